// ccm's client messages: see ccm_proto.h.
#include "common/ccm_proto.h"

#include "common/glue.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace cvha {
namespace {

// Copies the bytes instead of casting the pointer, since a field in a message body need not be
// aligned for a 32-bit integer.
std::int32_t get_int(const char* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Appends the integer in the host's byte order, the same form get_int reads back.
void put_int(std::vector<char>& out, std::int32_t v) {
    const char* p = reinterpret_cast<const char*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// msg_body points into msg_buf, so freeing the buffer releases the body too. It must match the two
// allocations made in ccm_send.
void free_body(IPC_Message* m) {
    g_free(m->msg_buf);
    g_free(m);
}

// Always returns false, so a parser can record the reason and fail in one statement; a null why
// drops the text.
bool refuse(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

}  // namespace

bool ccm_msg_type(const void* data, std::size_t len, std::int32_t* type) {
    if (data == nullptr || len < sizeof(std::int32_t)) return false;
    *type = get_int(static_cast<const char*>(data));
    return true;
}

bool ccm_parse_node_table(const void* data, std::size_t len, ccm_node_table* out,
                          std::string* why) {
    const char* p = static_cast<const char*>(data);
    // The header length is checked first because the reads at offsets 0, 4 and 8 rely on it.
    if (p == nullptr || len < CCM_NODE_TABLE_HEAD) {
        return refuse(why, "node table of " + std::to_string(len) + " bytes is truncated");
    }
    if (get_int(p) != CCM_MSG_NODE_TABLE) return refuse(why, "not a node table");
    const std::int32_t count = get_int(p + 4);
    const std::int32_t own = get_int(p + 8);
    // The sign is tested before the cast, as a negative count would turn into a huge unsigned
    // value.
    if (count < 0 || static_cast<std::size_t>(count) > CCM_MAX_NODES) {
        return refuse(why, "node table count " + std::to_string(count) + " out of range");
    }
    // The count is bounded, so the product cannot overflow.
    if (len != CCM_NODE_TABLE_HEAD + static_cast<std::size_t>(count) * CCM_NODE_ENTRY_SIZE) {
        return refuse(why, "node table count " + std::to_string(count) + " does not match " +
                               std::to_string(len) + " bytes");
    }
    // With a count of 0 no index fits, so an empty table is refused here as well.
    if (own < 0 || own >= count) {
        return refuse(why, "own index " + std::to_string(own) + " outside a table of " +
                               std::to_string(count));
    }
    // The table is built locally and moved to *out only after every entry has passed, so a refused
    // message leaves the caller's table as it was.
    ccm_node_table t;
    t.own_index = own;
    std::set<std::int32_t> ids;
    for (std::int32_t i = 0; i < count; ++i) {
        // Entries are 260 bytes each after the 12-byte header: entry 1 starts at 272, and a table
        // of two is exactly 532 bytes long.
        const char* e = p + CCM_NODE_TABLE_HEAD + static_cast<std::size_t>(i) * CCM_NODE_ENTRY_SIZE;
        ccm_node n;
        n.id = get_int(e);
        const char* name = e + 4;
        // The search stops at the end of the name field, so a name lacking its terminator cannot
        // run into the next entry. Bytes after the terminator are ignored.
        const void* end = std::memchr(name, '\0', CCM_NODE_NAME_LEN);
        if (end == nullptr) return refuse(why, "node table entry " + std::to_string(i) + ": unterminated name");
        n.name.assign(name, static_cast<const char*>(end) - name);
        // insert reports false in second when the id is already in the set.
        if (!ids.insert(n.id).second) return refuse(why, "node id " + std::to_string(n.id) + " repeated");
        t.nodes.push_back(std::move(n));
    }
    *out = std::move(t);
    return true;
}

bool ccm_parse_membership(const void* data, std::size_t len, const ccm_node_table& table,
                          ccm_membership* out, std::string* why) {
    const char* p = static_cast<const char*>(data);
    if (p == nullptr || len < CCM_MEMBERSHIP_HEAD) {
        return refuse(why, "membership of " + std::to_string(len) + " bytes is truncated");
    }
    if (get_int(p) != CCM_MSG_MEMBERSHIP) return refuse(why, "not a membership");
    const std::int32_t count = get_int(p + 4);
    // The table only limits the count here; member ids are not looked up in it. A count of 0 is
    // accepted and gives a membership without members.
    if (count < 0 || static_cast<std::size_t>(count) > table.nodes.size()) {
        return refuse(why, "member count " + std::to_string(count) + " outside a table of " +
                               std::to_string(table.nodes.size()));
    }
    // Three members need exactly 16 + 3 * 8 = 40 bytes; both shorter and longer bodies are
    // refused.
    if (len != CCM_MEMBERSHIP_HEAD + static_cast<std::size_t>(count) * CCM_MEMBER_SIZE) {
        return refuse(why, "member count " + std::to_string(count) + " does not match " +
                               std::to_string(len) + " bytes");
    }
    ccm_membership m;
    m.instance = get_int(p + 8);
    m.quorum = get_int(p + 12);
    std::set<std::int32_t> ids;
    for (std::int32_t i = 0; i < count; ++i) {
        // Each member is a pair of integers, the id at offset 0 and born_on at offset 4.
        const char* e = p + CCM_MEMBERSHIP_HEAD + static_cast<std::size_t>(i) * CCM_MEMBER_SIZE;
        ccm_member mb{get_int(e), get_int(e + 4)};
        if (!ids.insert(mb.id).second) return refuse(why, "member id " + std::to_string(mb.id) + " repeated");
        m.members.push_back(mb);
    }
    *out = std::move(m);
    return true;
}

// Writes the fields in the order ccm_parse_node_table reads them; a change to the layout must be
// made in both, and in the size constants.
std::vector<char> ccm_build_node_table(const ccm_node_table& table) {
    std::vector<char> out;
    out.reserve(CCM_NODE_TABLE_HEAD + table.nodes.size() * CCM_NODE_ENTRY_SIZE);
    put_int(out, CCM_MSG_NODE_TABLE);
    put_int(out, static_cast<std::int32_t>(table.nodes.size()));
    put_int(out, table.own_index);
    for (const ccm_node& n : table.nodes) {
        put_int(out, n.id);
        // The zeroed buffer pads the name to its full 256 bytes. Copying at most 255 keeps the
        // last byte zero, so a 300-character name is cut to 255 and still parses as terminated.
        char name[CCM_NODE_NAME_LEN] = {};
        std::memcpy(name, n.name.data(), std::min(n.name.size(), CCM_NODE_NAME_LEN - 1));
        out.insert(out.end(), name, name + sizeof name);
    }
    return out;
}

// The counterpart of ccm_parse_membership: the four header integers make up its 16 bytes, followed
// by 8 bytes for each member.
std::vector<char> ccm_build_membership(const ccm_membership& m) {
    std::vector<char> out;
    out.reserve(CCM_MEMBERSHIP_HEAD + m.members.size() * CCM_MEMBER_SIZE);
    put_int(out, CCM_MSG_MEMBERSHIP);
    put_int(out, static_cast<std::int32_t>(m.members.size()));
    put_int(out, m.instance);
    put_int(out, m.quorum);
    for (const ccm_member& mb : m.members) {
        put_int(out, mb.id);
        put_int(out, mb.born_on);
    }
    return out;
}

std::vector<char> ccm_build_simple(std::int32_t type) {
    std::vector<char> out;
    put_int(out, type);
    return out;
}

bool ccm_send(IPC_CHANNEL* ch, const std::vector<char>& body) {
    auto* m = static_cast<IPC_Message*>(g_malloc0(sizeof(IPC_Message)));
    // The buffer starts with msgpad bytes that the channel asks for ahead of the body, so msg_body
    // and msg_len describe only the part after them.
    m->msg_buf = g_malloc(ch->msgpad + body.size());
    m->msg_body = static_cast<char*>(m->msg_buf) + ch->msgpad;
    if (!body.empty()) std::memcpy(m->msg_body, body.data(), body.size());
    m->msg_len = body.size();
    // Set before sending, because the message may outlive this call once it is queued and must
    // carry its own way to be freed.
    m->msg_done = free_body;
    m->msg_ch = ch;
    if (ch->ops->send(ch, m) != IPC_OK) {
        // A refused message was not taken over by the channel, so it is released here; after a
        // successful send this function must not touch it again.
        m->msg_done(m);
        return false;
    }
    return true;
}

}  // namespace cvha
