// Control fields of outgoing cluster messages: the `defaults` table of
// generators, the message sequence counter and the kept-open /proc/loadavg.
#include "commd/control_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/nodes.h"
#include "common/paths.h"

namespace {

constexpr int NOT_FOR_NS = 1;  // not added to "NS_" messages
constexpr int UUID_FIELD = 2;  // the generator yields 16 uuid bytes
// gen_ld's buffer is one byte larger, which leaves room for the terminating NUL after a full read.
constexpr size_t LOADAVG_MAX = 63;

// Reads the globals at each call instead of copying them, so the one instance can exist before
// `config` is set. While `config` is null it yields zeros and an empty uuid.
class comm_config_env : public control_field_env {
public:
    std::string local_node_name() const override { return localnodename; }
    cl_uuid_t local_uuid() const override { return config != nullptr ? config->uuid : cl_uuid_t{}; }
    std::uint64_t generation() const override { return config != nullptr ? config->generation : 0; }
    int node_count() const override { return config != nullptr ? config->nodecount : 0; }
    int hopfudge() const override { return config != nullptr ? config->hopfudge : 0; }
    // The leading `::` is needed: without it the name would mean this member function and not the
    // global variable. The two lookups below need it for the same reason.
    bool netstring_format() const override { return ::netstring_format != 0; }
    int nodename2uuid(const char* nodename, cl_uuid_t* out) const override { return ::nodename2uuid(nodename, out); }
    std::optional<std::string> uuid2nodename(const cl_uuid_t* uuid) const override { return ::uuid2nodename(uuid); }
};

const comm_config_env daemon_env;
const control_field_env* field_env = &daemon_env;
std::uint64_t next_seq = 1;
int loadavg_fd = -1;

// Lower-case hexadecimal without prefix or padding: 255 gives "ff", 0 gives "0". A 64-bit value
// takes at most 16 digits.
std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIx64, v);
    return buf;
}

std::string gen_src(const control_field_env& env) { return env.local_node_name(); }

// The 16 raw bytes travel in a std::string built with an explicit length, because a uuid may
// contain zero bytes. UUID_FIELD tells set_field not to treat them as C text.
std::string gen_srcuuid(const control_field_env& env) {
    cl_uuid_t uuid = env.local_uuid();
    return std::string(reinterpret_cast<const char*>(uuid.uuid), sizeof uuid.uuid);
}

// Each call uses up a number, so it must run only when the field is going to be set. An "NS_"
// message skips this row before the call and leaves no gap in the sequence.
std::string gen_seq(const control_field_env&) { return hex(next_seq++); }

std::string gen_hg(const control_field_env& env) { return hex(env.generation()); }

std::string gen_ts(const control_field_env&) { return hex(static_cast<std::uint64_t>(std::time(nullptr))); }

std::string gen_ld(const control_field_env&) {
    // Opened on first use and kept for later messages. A failed open leaves -1, so the next
    // message tries again.
    if (loadavg_fd < 0) loadavg_fd = open(cvha::PROC_LOADAVG, O_RDONLY | O_CLOEXEC);
    if (loadavg_fd < 0) return "n/a";
    char buf[LOADAVG_MAX + 1];
    // Reading at offset 0 gives fresh figures each time; a plain read on the kept descriptor would
    // go on from where the last one ended.
    ssize_t n = pread(loadavg_fd, buf, LOADAVG_MAX, 0);
    if (n <= 0) return "n/a";
    buf[n] = '\0';
    buf[std::strcspn(buf, "\r\n")] = '\0';
    return buf;
}

// Decimal, unlike the hexadecimal fields above: 3 nodes with a hopfudge of 1 give "4".
std::string gen_ttl(const control_field_env& env) { return std::to_string(env.node_count() + env.hopfudge()); }

struct default_field {
    const char* name;
    std::string (*generate)(const control_field_env&);
    int flags;
};

// Rows are applied from top to bottom. A new generator that returns raw bytes needs UUID_FIELD, or
// set_field would cut its value at the first zero byte.
const default_field defaults[] = {
    {F_ORIG, gen_src, 0},
    {F_ORIGUUID, gen_srcuuid, UUID_FIELD},
    {F_SEQ, gen_seq, NOT_FOR_NS},
    {F_HBGENERATION, gen_hg, 0},
    {F_TIME, gen_ts, 0},
    {F_LOAD, gen_ld, NOT_FOR_NS},
    {F_TTL, gen_ttl, 0},
};

bool has_field(const ha_msg* m, const char* name) {
    for (int i = 0; i < m->nfields; ++i) {
        if (m->names[i] != nullptr && std::strcmp(m->names[i], name) == 0) return true;
    }
    return false;
}

// Sets field `name`, replacing every earlier field of that name: a reader
// takes the first one, so no copy may be left in front of ours.
[[nodiscard]] bool set_field(ha_msg* m, const default_field& row, const std::string& value) {
    // A removal that fails ends the loop with false; ignoring it would leave has_field true and
    // the loop endless.
    while (has_field(m, row.name)) {
        if (cl_msg_remove(m, row.name) != HA_OK) return false;
    }
    if (row.flags & UUID_FIELD) {
        cl_uuid_t uuid{};
        if (value.size() != sizeof uuid.uuid) return false;
        std::memcpy(uuid.uuid, value.data(), sizeof uuid.uuid);
        return ha_msg_adduuid(m, row.name, &uuid) == HA_OK;
    }
    return ha_msg_add(m, row.name, value.c_str()) == HA_OK;
}

// A destination name that resolves wins and overwrites the uuid field. Otherwise the uuid field,
// if there is one, supplies the name, even over a name that did not resolve. With neither, the
// message stays as it is. Failures are logged and do not stop the message.
void complete_destination(ha_msg* m, const control_field_env& env) {
    const char* dest = cl_get_string(m, F_TO);
    cl_uuid_t uuid{};
    if (dest != nullptr && env.nodename2uuid(dest, &uuid) == 1) {
        if (cl_msg_moduuid(m, F_TOUUID, &uuid) != HA_OK) cl_log(LOG_WARNING, " adding field to message failed");
        return;
    }
    if (cl_get_uuid(m, F_TOUUID, &uuid) != HA_OK) return;
    std::optional<std::string> name = env.uuid2nodename(&uuid);
    if (!name) {
        cl_log(LOG_WARNING, " nodename not found for uuid");
        return;
    }
    if (cl_msg_modstring(m, F_TO, name->c_str()) != HA_OK) cl_log(LOG_WARNING, " adding field to message failed");
}

}  // namespace

const control_field_env& config_control_field_env() { return daemon_env; }

void set_control_field_env(const control_field_env* env) { field_env = env != nullptr ? env : &daemon_env; }

// Signing comes last because a field changed after it would no longer match the signature. The
// function owns the message, so each `return nullptr` also frees it.
cvha::ha_msg_ptr add_control_msg_fields(cvha::ha_msg_ptr msg, msg_origin origin) {
    if (!msg) return msg;
    const control_field_env& env = *field_env;
    ha_msg* m = msg.get();

    complete_destination(m, env);
    const char* type = cl_get_string(m, F_TYPE);
    if (type == nullptr) {
        cl_log(LOG_ERR, "No type (add_control_msg_fields): ");
        return nullptr;
    }
    // Messages are not dumped: a client's may carry a signature.
    if (debug_level > 4) cl_log(LOG_DEBUG, "add_control_msg_fields: input packet");

    const bool ns_msg = std::strncmp(type, NOSEQ_PREFIX, std::strlen(NOSEQ_PREFIX)) == 0;
    // A client cannot choose the origin, generation or time of what it sends.
    const bool keep_present = ns_msg && origin == msg_origin::daemon;
    for (const default_field& row : defaults) {
        if (ns_msg && (row.flags & NOT_FOR_NS)) continue;
        // Tested before the generator runs, so a field that is kept costs no generator call.
        if (keep_present && has_field(m, row.name)) continue;
        if (!set_field(m, row, row.generate(env))) {
            cl_log(LOG_ERR, "add_control_msg_fields: cannot add field %s", row.name);
            return nullptr;
        }
    }

    // Netstring messages are signed by the message library through the hook.
    if (env.netstring_format() || must_use_netstring(m)) return msg;

    if (add_msg_auth(m) != 1) {
        cl_log(LOG_ERR, "add_control_msg_fields: cannot sign the message");
        return nullptr;
    }
    if (debug_level > 4) cl_log(LOG_DEBUG, "add_control_msg_fields: packet returned");
    return msg;
}

namespace cvha {

wire_text msg2wire(ha_msg* m, size_t* len) {
    // msg2wirefmt always renders netstring: it is for what the library signs.
    if (netstring_format != 0 || must_use_netstring(m)) return wire_text(msg2wirefmt(m, len));
    // `text` owns this first rendering. If it proves too long, it is freed on return and *len is
    // overwritten by the second rendering.
    wire_text text(msg2wirefmt_noac(m, len));
    // Beyond this size the library sends a message compressed, as netstring.
    if (!text || *len <= 2 * MAXMSG / 3) return text;
    return wire_text(msg2wirefmt(m, len));
}

}  // namespace cvha
