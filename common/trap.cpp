// Trap kinds, the event record and the texts and fields that go into trap
// messages.
#include "common/trap.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/paths.h"
#include "common/res_type.h"
#include "common/util.h"

namespace {

constexpr std::size_t kDescriptionWidth = 256;  // 255 characters and the end
constexpr std::size_t kOsInfoLine = 1024;       // first line read up to 1023 characters

// 1.3.6.1.4.1.32473.1.900 followed by a three-part suffix.
constexpr std::array<unsigned long, SNMP_TRAP_OID_LEN> trap_oid(unsigned long a, unsigned long b,
                                                                unsigned long c) {
    // Nine fixed numbers plus the three arguments fill all twelve places of SNMP_TRAP_OID_LEN. For
    // example, trap_oid(2, 0, 13) gives 1.3.6.1.4.1.32473.1.900.2.0.13.
    return {1, 3, 6, 1, 4, 1, 32473, 1, 900, a, b, c};
}

// width counts an end character that a std::string doesn't need, so at most width - 1 characters
// stay. With width 256, a text of 255 characters comes back whole and one of 256 loses its last
// character.
std::string cut(const std::string& text, std::size_t width) {
    return text.size() < width ? text : text.substr(0, width - 1);
}

}  // namespace

// Position and kind number differ in part of the table: index 8 holds kind 9, and kind 8 sits at
// index 15 after kind 15. Rows must therefore be found through snmp_find_trap_kind, not by
// indexing. A new row also needs the array size raised here and in the header, and must stand
// before the end row.
const std::array<snmp_trap_kind_t, 24> snmp_trap_table = {{
    {0, 1, "resource", "service", "Resource monitor timeout", trap_oid(1, 0, 2)},
    {1, 2, "resource", "service", "Resource not going offline", trap_oid(1, 0, 3)},
    {2, 1, "resource", "service", "Resource online by itself", trap_oid(1, 0, 5)},
    {3, 2, "resource", "service", "Resource has faulted", trap_oid(1, 0, 6)},
    {4, 0, "resource", "service", "Resource fault recovery", trap_oid(1, 0, 11)},
    {5, 0, "service", "CorvaneHA", "Service online", trap_oid(2, 0, 1)},
    {6, 0, "service", "CorvaneHA", "Service offline", trap_oid(2, 0, 2)},
    {7, 0, "service", "CorvaneHA", "Service disable", trap_oid(2, 0, 3)},
    {9, 2, "service", "CorvaneHA", "Service faulted", trap_oid(2, 0, 4)},
    {10, 3, "service", "CorvaneHA", "Service faulted and nowhere to failover", trap_oid(2, 0, 5)},
    {11, 1, "service", "CorvaneHA", "Service restarting", trap_oid(2, 0, 6)},
    {12, 0, "service", "CorvaneHA", "Service is being switched", trap_oid(2, 0, 7)},
    {13, 3, "service", "CorvaneHA", "Service concurency violation", trap_oid(2, 0, 8)},
    {14, 0, "service", "CorvaneHA",
     "Service restarting in response to persistent resource online", trap_oid(2, 0, 9)},
    {15, 2, "service", "CorvaneHA", "Service operation timeout", trap_oid(2, 0, 12)},
    {8, 0, "service", "CorvaneHA", "Service enable", trap_oid(2, 0, 13)},
    {16, 1, "system", "CorvaneHA", "System restarting", trap_oid(3, 0, 2)},
    {17, 2, "system", "CorvaneHA", "System in danger", trap_oid(3, 0, 3)},
    {18, 3, "system", "CorvaneHA", "System faulted", trap_oid(3, 0, 4)},
    {19, 0, "system", "CorvaneHA", "System join cluster", trap_oid(3, 0, 5)},
    {20, 0, "system", "CorvaneHA", "System exit cluster manually", trap_oid(3, 0, 6)},
    {21, 0, "heartbeat", "CorvaneHA", "Heartbeat online", trap_oid(4, 0, 1)},
    {22, 1, "heartbeat", "CorvaneHA", "Heartbeat offline", trap_oid(4, 0, 2)},
    {SNMP_TRAP_KIND_END, 0, "", "", "", {}},
}};

const snmp_trap_kind_t* snmp_find_trap_kind(int kind) {
    for (const auto& row : snmp_trap_table) {
        // This test comes before the comparison, so asking for kind 23 gives null and not the end
        // row with its empty texts.
        if (row.kind == SNMP_TRAP_KIND_END) break;
        // The pointer leads into the constant table, so the caller must not free it and it stays
        // valid while the program runs.
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

snmp_trap_event_t snmp_make_trap_event(const std::string& entitySubType,
                                       const std::string& entityName,
                                       const std::string& systemName,
                                       const std::string& entityContainerName,
                                       const std::string& message, const std::string& eventTime) {
    // The values are matched to the record's members by position. All are strings, so the compiler
    // would not notice two swapped lines. Only message has the larger width and keeps up to 511
    // characters.
    return snmp_trap_event_t{
        SNMP_TRAP_ORIGIN,
        cut(entitySubType, SNMP_TEXT_WIDTH),
        cut(entityName, SNMP_TEXT_WIDTH),
        cut(systemName, SNMP_TEXT_WIDTH),
        cut(entityContainerName, SNMP_TEXT_WIDTH),
        cut(message, SNMP_MESSAGE_WIDTH),
        cut(eventTime, SNMP_TEXT_WIDTH),
    };
}

bool snmp_add_msg_fields(ha_msg* msg, std::initializer_list<snmp_msg_field> fields) {
    for (const auto& f : fields) {
        // A null msg fails on the first field and is logged with that field's tag. Fields added
        // before a failure stay in msg, so the caller has to discard it.
        if (msg == nullptr || ha_msg_add(msg, f.name, f.value.c_str()) != HA_OK) {
            cl_log(LOG_ERR, "ha_msg_add %s failed", f.tag);
            return false;
        }
    }
    return true;
}

cvha::ha_msg_ptr snmp_build_trap_msg(const snmp_trap_args& event, const std::string& local_node,
                                     std::time_t now) {
    cvha::ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "ERROR, %s: ha_msg_new error", "snmp_construct_trap_msg");
        return nullptr;
    }
    // The same now is sent under one of two names: on the node of the event it is the time of
    // occurrence, on any other node the time of arrival.
    const bool here = event.occurNode == local_node;
    // Numbers travel as decimal text. The texts go in at full length, since the cutting to width
    // is done in snmp_make_trap_event, and the kind is not looked up in the table.
    const bool ok = snmp_add_msg_fields(
        msg.get(),
        {
            {F_TYPE, "F_TYPE", T_SNMP_TRAP},
            here ? snmp_msg_field{F_SNMP_OCCUR_TIME, "SNMP_OCCUR_TIME", std::to_string(now)}
                 : snmp_msg_field{F_SNMP_ARRIVAL_TIME, "SNMP_ARRIVAL_TIME", std::to_string(now)},
            {F_SNMP_TRAP_TYPE, "SNMP_TRAP_TYPE", std::to_string(event.kind)},
            {F_SNMP_OCCUR_REASON, "SNMP_OCCUR_REASON", std::to_string(event.reason)},
            {F_SNMP_ENTITY_SUBTYPE, "SNMP_ENTITY_SUBTYPE", event.entitySubType},
            {F_SNMP_ENTITY_NAME, "SNMP_ENTITY_NAME", event.entityName},
            {F_SNMP_TRAP_OCCUR_NODE, "SNMP_TRAP_OCCUR_NODE", event.occurNode},
            {F_SNMP_ENTITY_CONTAINER_NAME, "SNMP_ENTITY_CONTAINER_NAME",
             event.entityContainerName},
            {F_SNMP_MESSAGE, "SNMP_MESSAGE", event.message},
            {F_SNMP_EVENT_TIME, "SNMP_EVENT_TIME", event.eventTime},
        });
    // The message may already hold some of the fields here, so the caller gets nothing instead of
    // a partial event.
    if (!ok) return nullptr;
    return msg;
}

const char* snmp_get_entitysubtype(int kind_bit) {
    // The whole value is compared, not single bits: a combination such as 1 | 2 = 3 matches no
    // case and gives "".
    switch (kind_bit) {
        case RSC_KIND_IP: return "ip";
        case RSC_KIND_APPLICATION: return "application";
        case RSC_KIND_DISKMOUNT: return "diskmount";
        case RSC_KIND_PUBNIC: return "pubnic";
        case RSC_KIND_RAWDISK: return "rawdisk";
        default: return "";
    }
}

std::string snmp_get_event_time() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are printed as 2024 and 01.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string snmp_get_system_type() {
    std::string desc;
    // This check alone chooses the source. If the file is readable but its first line is empty, or
    // opening it fails, the command below is not tried and the default text is used.
    if (access(cvha::OS_INFO, R_OK) == 0) {
        std::ifstream in(cvha::OS_INFO);
        if (!in) {
            cl_log(LOG_ERR, "fopen %s failed", cvha::OS_INFO);
        } else {
            std::string line;
            std::getline(in, line);
            if (line.size() > kOsInfoLine - 1) line.resize(kOsInfoLine - 1);
            // getline has already dropped the LF; this removes the CR left by a CRLF line end, so
            // a line holding nothing else counts as empty.
            remove_crlf(line);
            desc = cut(line, kDescriptionWidth);
        }
    } else {
        std::string line;
        // mysystem itself cuts the line to 255 characters and strips its end. It ignores the exit
        // code, so a line printed by a failing command is still used.
        if (mysystem(cvha::RELEASE_FILES_CMD, line, kDescriptionWidth) == 0) desc = line;
    }
    if (desc.empty()) desc = "unknow system vision";
    return desc;
}
