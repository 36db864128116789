// Domains of a remote disaster-recovery cluster: groups of nodes that share
// a lock disk of their own, one `domain_node` line of ha.cf each, added or
// deleted whole.
#pragma once

#include <string>
#include <vector>

#include "common/nodeinfo.h"  // node_iplist_t

// Adds a domain of the blank-separated node names (mode 0); device, when not
// empty, is its lock disk, formatted first on the first named node. 0, -1 on
// any refusal, or the result of the line add.
[[nodiscard]] int cli_add_domain_node(const std::string& nodes, const std::string& device, int mode);

// Removes the domain holding the first node named (mode 0): 0 (also without
// ha.cf), 2 when no domain holds it, -1 on error.
[[nodiscard]] int cli_delete_domain_node(const std::string& nodes, int mode);

// Formats device as a lock disk on node (mode 0) by running cvhacluster
// there: its exit status, or -1 when the device is missing or the cluster
// runs. nodes null: the nodes of ha.cf.
[[nodiscard]] int format_qdisk_on_node(const std::vector<node_iplist_t>* nodes, const std::string& device,
                                       const std::string& node, int mode);
