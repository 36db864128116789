// Starting and stopping the mirror service (its init script) and the mirror
// proxy on one node or on every node, with the waits until the change shows;
// single resources up or down, role changes, opening a node's resources in a
// domain configuration, and commands on the hosts of the mirrors.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/nodeinfo.h"

// node empty: every node (with domains, every mirror host). 0, or -1.
[[nodiscard]] int start_drbd_proxy(const std::vector<node_iplist_t>& nodes, const std::string& node);
[[nodiscard]] int stop_drbd_proxy(const std::vector<node_iplist_t>& nodes, const std::string& node);

// Refuses while a backing disk or meta-data device is mounted on a host of
// its resource; then starts the mirror and waits until its module is loaded.
// 0, or -1.
[[nodiscard]] int start_mirror(const std::vector<node_iplist_t>& nodes, const std::string& node);

// Stops the mirror (and for types 3 and 5 the proxy) and waits until the
// module is gone. 0, or -1.
[[nodiscard]] int stop_mirror(const std::vector<node_iplist_t>& nodes, const std::string& node);

// Runs cmd on the distinct hosts of every resource file; -1 when one failed
// (the others still run), or when there is no host.
[[nodiscard]] int com_execute_command_on_drbd_nodes(const std::string& cmd, int verbose);

// Runs cmd on each enabled host of res in file order; the first failure
// stops the walk and its status is returned. -1 when res has no host.
[[nodiscard]] int com_execute_command_on_res_nodes(const std::string& res, const std::string& cmd, std::string* out,
                                                   std::size_t outlen, int wait, int verbose);

// Runs cmd here and on the first node of every other domain; a failure is
// always logged and the walk goes on. -1 when one failed or there is none.
[[nodiscard]] int com_execute_command_on_domain_first_nodes(const std::string& cmd, std::string* out,
                                                            std::size_t outlen, int wait, int verbose);

// "cvhamirror -up|-down <res>" here: 0, or -1 (reported when verbose is 1).
[[nodiscard]] int mirror_updown_resource(const char* res, int down, int verbose);

// Forces this node's role of a mirror device: 0, or -1.
[[nodiscard]] int set_resource_role(const char* device, int primary);

// Mode 0 restarts the proxy through its init script (starts it when no pid
// file is on the target node); otherwise kills it there and runs the proxy
// program. The status of the last command.
[[nodiscard]] int restart_drbd_proxy(const std::string& node, int mode);

// With domains, "cvhamirror -open-node" for each resource on node, or on
// this node and the first node of every other domain. 0, -1, or the status
// of the first failing command.
[[nodiscard]] int open_node_resources(const std::vector<std::string>& resources, const std::string& node, int single);

// Version class 1: gives the mirror tools to the group of the cluster
// software, closed to others (never set-uid), on every node of nodes (null:
// of ha.cf). 0, or -1.
[[nodiscard]] int init_drbd84_ver(const std::vector<node_iplist_t>* nodes);

// This node becomes primary of res after the peer is asked to step down; or
// secondary, refused while the mirror's device is mounted here. 0, -1 or the
// status of the role command.
[[nodiscard]] int primary_resource(const char* res, const std::vector<node_iplist_t>* nodes);
[[nodiscard]] int secondary_resource(const char* res, const std::vector<node_iplist_t>* nodes);
