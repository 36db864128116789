// Messages from the membership daemon ccm to its local clients: one IPC
// message each, native 32-bit integers. The daemon builds them here and the
// client parses them here, every count and length checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct IPC_CHANNEL;

namespace cvha {

// Message types (the first 32-bit integer of every body).
inline constexpr std::int32_t CCM_MSG_EVICTED = 1;
inline constexpr std::int32_t CCM_MSG_MEMBERSHIP = 2;
inline constexpr std::int32_t CCM_MSG_NOT_PRIMARY = 3;
inline constexpr std::int32_t CCM_MSG_NODE_TABLE = 4;

// A node-table entry on the wire: {id int32, name char[256]}.
inline constexpr std::size_t CCM_NODE_NAME_LEN = 256;
inline constexpr std::size_t CCM_NODE_ENTRY_SIZE = 4 + CCM_NODE_NAME_LEN;
// Node table header: type, count, own index; membership header: type,
// count, instance, quorum; a member: id, born-on.
inline constexpr std::size_t CCM_NODE_TABLE_HEAD = 12;
inline constexpr std::size_t CCM_MEMBERSHIP_HEAD = 16;
inline constexpr std::size_t CCM_MEMBER_SIZE = 8;
// A cluster has at most this many nodes; a larger table is malformed.
inline constexpr std::size_t CCM_MAX_NODES = 256;

struct ccm_node {
    std::int32_t id = 0;
    std::string name;
};

struct ccm_node_table {
    std::int32_t own_index = 0;
    std::vector<ccm_node> nodes;
};

struct ccm_member {
    std::int32_t id = 0;
    std::int32_t born_on = 0;
};

struct ccm_membership {
    std::int32_t instance = 0;
    std::int32_t quorum = 0;
    std::vector<ccm_member> members;
};

// The type of a message body; false when it is shorter than a type.
[[nodiscard]] bool ccm_msg_type(const void* data, std::size_t len, std::int32_t* type);

// Parses a node-table message (type 4). False, with *why set, unless the body
// is exactly the header and count entries, the count is 0..CCM_MAX_NODES, the
// own index names an entry, every name ends within its 256 bytes and no id
// repeats.
[[nodiscard]] bool ccm_parse_node_table(const void* data, std::size_t len, ccm_node_table* out,
                                        std::string* why);

// Parses a membership message (type 2) against the held node table. False,
// with *why set, unless the body is exactly the header and count members, the
// count is 0..table size and no member id repeats. Ids missing from the table
// are the caller's to handle.
[[nodiscard]] bool ccm_parse_membership(const void* data, std::size_t len,
                                        const ccm_node_table& table, ccm_membership* out,
                                        std::string* why);

// Message bodies as the daemon sends them. Names longer than 255 bytes are cut.
[[nodiscard]] std::vector<char> ccm_build_node_table(const ccm_node_table& table);
[[nodiscard]] std::vector<char> ccm_build_membership(const ccm_membership& m);
// A body of the type alone (evicted, not primary).
[[nodiscard]] std::vector<char> ccm_build_simple(std::int32_t type);

// Queues one body as one IPC message on ch (non-blocking when the channel
// is); false when the channel refused it.
[[nodiscard]] bool ccm_send(IPC_CHANNEL* ch, const std::vector<char>& body);

}  // namespace cvha
