// Read-only queries of the tools on the cluster state file
// /var/corvaneha/online_status.xml (parsed from its fresh private copy):
// whether the cluster runs, whether services, resources and nodes are known,
// managed and running, and where. Warnings go to standard error.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "common/deptree.h"  // ha_gnode

// 0 when the state file exists (the cluster software runs here), else -1.
[[nodiscard]] int check_online_status_exists();

// Queries on the root element of a parsed state file: 0 when known, else -1.
[[nodiscard]] int check_srv_controlled(xmlNodePtr root, const char* srv, const char* node);
[[nodiscard]] int check_rsc_controlled(xmlNodePtr root, const char* srv, const char* rsc);
[[nodiscard]] int check_node_controlled(xmlNodePtr root, const char* node);
// 1 managed, 0 not, -1 unknown service.
[[nodiscard]] int is_srv_mgmt_on(xmlNodePtr root, const char* srv);
// 0 when the service runs (status 1, or 2 with also_starting) on a node;
// those nodes are appended to nodes_out when given. A null root reads the
// state file itself.
[[nodiscard]] int check_srv_running(xmlNodePtr root, const char* srv, int also_starting, std::vector<std::string>* nodes_out);
// 1 when a service of the subtree other than the node's own runs, else 0.
[[nodiscard]] int is_srvdep_subtree_running(xmlNodePtr root, ha_gnode* srv_node, int also_starting);
// 0 with *state combined over all the service's srvnode states: their value
// when all are equal, else the first of 1, 2, 3, 4 that one has (left as the
// caller set it when none has); -1 for an unknown service.
[[nodiscard]] int get_srv_combined_status(xmlNodePtr root, const char* srv, int* state);
// 0 with the id and run node of the first instance whose node list names the
// node (whole names); untouched when none does. -1 for an unknown service.
int get_srv_instance_on_node(xmlNodePtr root, const char* srv, const char* node, int* inst_id,
                             std::string* run_node);
// Reads the state file: 1 when the resource is managed, 0 not, -1 unknown
// resource or the cluster not running.
[[nodiscard]] int is_rsc_mgmt_on(const char* rsc);
