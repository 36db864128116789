// Trap events of the resource manager: the producer of trap messages, the
// system description of the cluster record and the work-link texts.
#include "clients/trap_producer.h"

#include <ctime>

#include "common/glue.h"
#include "common/trap.h"

// Turns events of the resource manager into trap messages and hands them to whatever function
// trap_ring_enqueue points to. The pointer starts out null, so a message built before it is set is
// dropped. The other functions supply texts: one refreshes the system description in the shared
// record g_cl, two derive names from a work link and give none when there is nothing to name.
trap_ring_enqueue_fn trap_ring_enqueue = nullptr;

void snmp_construct_trap_msg(int kind, const std::string& entity_subtype, int reason,
                             const std::string& entity_name, const std::string& occur_node,
                             const std::string& container_name, const std::string& message,
                             const std::string& event_time) {
    if (!g_cl.snmp_srv_configured || entity_name == SNMP_SERVICE_NAME) return;
    cl_log(LOG_DEBUG, "ORC generate a trap msg");
    const snmp_trap_args event{kind,       entity_subtype, reason,  entity_name,
                               occur_node, container_name, message, event_time};
    // The build can give no message, so the result is tested before it is moved into the queue.
    cvha::ha_msg_ptr msg = snmp_build_trap_msg(event, g_cl.local_node, std::time(nullptr));
    if (!msg) return;
    if (trap_ring_enqueue == nullptr) {
        cl_log(LOG_DEBUG, "%s: no trap ring, trap msg dropped", "snmp_construct_trap_msg");
        return;
    }
    trap_ring_enqueue(std::move(msg));
}

// The reference is to the field in g_cl, so a later call changes the text that an earlier caller
// still holds.
const std::string& snmp_store_system_type() {
    g_cl.system_type = snmp_get_system_type();
    return g_cl.system_type;
}

std::optional<std::string> snmp_get_resource_name_by_link(const link_struct* link) {
    static const char* const fn = "snmp_get_resource_name_by_link";
    if (link == nullptr) {
        cl_log(LOG_ERR, "%s: link is NULL or resource name is NULL", fn);
        return std::nullopt;
    }
    if (g_cl.nic_list.empty()) {
        cl_log(LOG_ERR, "%s: g_cl.nic_list is NULL", fn);
        return std::nullopt;
    }
    // The search runs from the end, so commas inside the name survive: "a,b,c" gives "a,b".
    const auto comma = link->linkid.rfind(',');
    if (comma == std::string::npos) return std::nullopt;
    return link->linkid.substr(0, comma);
}

std::optional<std::string> snmp_get_service_name_by_link(const link_struct* link) {
    static const char* const fn = "snmp_get_service_name_by_link";
    if (link == nullptr) {
        cl_log(LOG_ERR, "%s: link is NULL or service name is NULL", fn);
        return std::nullopt;
    }
    if (link->services.empty()) {
        cl_log(LOG_ERR, "%s: link->rela_srv is NULL", fn);
        return std::nullopt;
    }
    std::string names;
    for (const auto& srv : link->services) {
        if (srv.empty()) continue;
        // The comma depends on what was already written, not on the position, so skipped empty
        // names leave no stray comma: "", "a", "", "b" gives "a,b".
        if (!names.empty()) names += ',';
        names += srv;
    }
    if (names.empty()) return std::nullopt;
    return names;
}
