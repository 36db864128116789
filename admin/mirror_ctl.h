// Starting and stopping the mirror service (its init script) and the mirror
// proxy on one node or on every node, with the waits until the change shows.
#pragma once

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
