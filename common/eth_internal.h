// Seams of the interface library for tests: the netlink datagram walker, and
// the interface-flag, carrier and bonding queries that eth_is_if_link_up uses
// (bonding masters cannot be made everywhere, so tests replace the queries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/eth.h"

// Result of one walked datagram: an answer (0 or 1), a failure (-1), or
// kEthWalkNext when the next datagram must be read.
inline constexpr int kEthWalkNext = 2;

// Walks one datagram of a link dump received on h from sender_pid. truncated
// is the datagram's MSG_TRUNC mark. Prints the messages the dump reader
// prints.
int eth_walk_link_datagram(const eth_rtnl_handle& h, const void* data, std::size_t len,
                           std::uint32_t sender_pid, bool truncated, const std::string& ifname);

// Queries used by eth_is_if_link_up. Each returns 0 on success, -1 on failure.
struct eth_if_ops {
    int (*get_flags)(const std::string& ifname, unsigned* flags);
    int (*bond_slave_count)(const std::string& master, int* count);
    int (*bond_slave_name)(const std::string& master, int index, std::string* slave);
    int (*lower_up)(const std::string& ifname);  // as eth_is_if_lower_up
};

// The queries of the running system.
const eth_if_ops& eth_system_if_ops();

// Replaces the queries (nullptr restores the system's).
void eth_set_if_ops(const eth_if_ops* ops);
