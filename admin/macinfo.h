// NIC inventory: every node lists its own interfaces in mac_local.cf (written
// by hwaddrq); the lists are gathered, this node's first and then the other
// nodes' in ha.cf order, into mac_global.cf on every node, and questions
// about a node's interfaces are answered from that file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/nodeinfo.h"

inline constexpr std::size_t NIC_NAME_MAX = 131;
inline constexpr std::size_t NIC_HWADDR_MAX = 47;
inline constexpr std::size_t MAC_LINE_MAX = 511;

// One line of a NIC list file: "<node> <nic> <hwaddr> [<address>...]".
struct nic_info_t {
    std::string name;                 // at most 131 characters
    std::string hwaddr;               // at most 47 characters
    std::vector<std::string> ipaddrs; // in line order
};

// Runs hwaddrq on every node and rebuilds mac_global.cf here and on the other
// nodes. The node list is nodes, or (nodes null) the node lines of path. 0,
// or -1 when hwaddrq failed or no other node's list could be fetched.
[[nodiscard]] int com_gather_mac_info(const std::string& path, const std::vector<node_iplist_t>* nodes);

// The records of a NIC list file: only node's lines when node is not empty,
// every line but except_node's when that is not empty. A missing file is
// gathered first. 0 (the list may be empty), or -1.
int com_get_nic_info_from_macfile(const std::string& path, const std::string& node,
                                  std::vector<nic_info_t>& records, const std::string& except_node);

// The first IPv4 (into *ipv4) and/or IPv6 (into *ipv6) address of node's
// nic in mac_global.cf: 0 when one wanted address was found, else -1.
int com_get_if_ipaddr_by_name(const std::string& nic, const std::string& node, std::string* ipv4,
                              std::string* ipv6);
