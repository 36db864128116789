// The local node's name, the configured nodes with their addresses, and the
// domains (groups of nodes sharing a lock disk) of ha.cf. Read on every call;
// nothing is cached.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Widths at which names are cut.
inline constexpr std::size_t LOCALNODE_NAME_MAX = 131;  // ha_get_localnode
inline constexpr std::size_t NODE_NAME_MAX = 135;       // node_iplist_t::node
inline constexpr std::size_t NODE_ADDR_MAX = 127;       // a node's first address
inline constexpr std::size_t LOCKDISK_DEV_MAX = 255;    // a lock-disk device

// One `node` line of ha.cf: the name and its addresses in line order.
struct node_iplist_t {
    std::string node;
    std::vector<std::string> iplist;
};

// One `domain_node` line: its node names and its lock-disk device.
struct domain_node_t {
    std::vector<std::string> nodes;
    std::string lockdisk;
};

// The local node's name (at most 131 characters): the system node name, or
// in same-host mode the first line of nodeinfo, else the first ha.cf node
// whose first address is on a local interface. Never fails.
[[nodiscard]] std::string ha_get_localnode();

// One record per ha.cf-style `node` line of at least three words. 0 if out is
// not empty, else -1; "File %s does not exist.\n", "Can not read file %s.\n"
// or "Can not open file %s.\n" on standard error.
[[nodiscard]] int get_node_name_and_ip_list(const std::string& path, std::vector<node_iplist_t>& out);

// Appends words[first..] to list.
void append_iplist(std::vector<std::string>& list, std::size_t first,
                   const std::vector<std::string>& words);

// Empties the address list of every record.
void free_ip_list(std::vector<node_iplist_t>& list);

// The name of every `node` line of at least two words. 0 if out is not empty,
// else -1; "Can not find file %s.\n", "Can not read file %s.\n" or "Can not
// open file %s.\n" on standard error.
[[nodiscard]] int get_node_name_list(const std::string& path, std::vector<std::string>& out);

// 1 if ha.cf has a `domain_node` value (prefix rule), else 0.
[[nodiscard]] int is_domain_node_exist();

// One record per `domain_node` line; empty without domains or on a failed read.
[[nodiscard]] std::vector<domain_node_t> get_domainnodet_list();

// The node-name text of every domain (the value before the word "lockdisk").
[[nodiscard]] std::vector<std::string> get_domain_nodes_list();

// The node-name text of the first domain that lists node as a whole word.
[[nodiscard]] std::optional<std::string> get_domain_nodes(const std::string& node);

// The local node followed by the first node of every domain other than the
// local node's; empty when the local node is in no domain.
[[nodiscard]] std::vector<std::string> get_local_and_domain_first_node_list();

// 1 if some domain_node line has "lockdisk"; else 0 if a lockdisk directive
// exists; else -1.
[[nodiscard]] int check_qdisk_in_domain(const std::string& path);

// The lock disk of node's domain (node nullopt: the local node), or the
// cluster's `lockdisk` when no domain has one: 0 with device set (at most 255
// characters) and, when nodes is given, the domain's (or all) node names
// appended; -1 otherwise.
int read_qdisk_from_hacf(const std::string& path, std::string& device,
                         const std::optional<std::string>& node = std::nullopt,
                         std::vector<std::string>* nodes = nullptr);
