// The dependency scheduler of the master: with service dependencies
// configured, operations are queued as groups covering a branch of the
// service tree (dependents stopped before what they rely on, relied services
// started first). Groups run one at a time, their operations one at a time.
#pragma once

#include <functional>
#include <string>

#include "clients/model.h"
#include "common/deptree.h"

// Link codes of a tree node to its parent.
inline constexpr int SRVDEP_LOCAL = 1;
inline constexpr int SRVDEP_REMOTE = 2;
inline constexpr int SRVDEP_FORCED = 1;
inline constexpr int SRVDEP_FIXED = 2;

// ---- Tree helpers

// The service's first tree node, or null.
[[nodiscard]] ha_gnode* srvdep_gnode(const std::string& name);
// The service the node's parent stands for; null under the root.
[[nodiscard]] srv_struct* srvdep_parent_srv(const ha_gnode* g);
[[nodiscard]] bool srvdep_is_root(const ha_gnode* g);
[[nodiscard]] bool srvdep_local_forced(const ha_gnode* g);
// Walks the subtree (node included) in pre- or post-order; the visitor
// returns false to end the walk. false when the walk was ended.
bool srvdep_walk(ha_gnode* g, int order, const std::function<bool(ha_gnode*)>& visit);

// ---- Groups

// Discards any group being built and starts a new one: false when none could be made.
bool start_group_op();
// Moves the group being built, when it holds operations, to the waiting groups.
void close_group_op(const char* label);
// The pending group (after the plain builders) to the waiting groups.
void insert_grp_op_to_op_buf();

// ---- Generators (tree-traversal steps; the root is ignored)

void gen_stop_service_opnew(ha_gnode* g);
void gen_start_service_opnew(ha_gnode* g);
void gen_stop_srv_opnew_inst(ha_gnode* g);

// ---- Queues

// First operation of the service in the group: kind -1 any, 1 a start, 0 a stop.
[[nodiscard]] s_op* get_sop_by_srvname(group_op* grp, const char* srv, int kind);
// 1 an equivalent start or stop is queued, 2 a partial match of instances, 0 none.
[[nodiscard]] int chk_duplicate_dep_op(srv_struct* srv);
// 1 when the waiting group holding the service's matching operation went to the end.
[[nodiscard]] int reinsert_group_op_to_buf_dep(srv_struct* srv);
// The node of a queued start of the service: select mode (1) takes it as the
// selection when the service may run there; test mode (0) compares it with
// the selection. 1 found, else 0.
[[nodiscard]] int select_node_from_op_queue(srv_struct* srv, int mode);
// The node of a queued start of that instance: 1 with *node set.
[[nodiscard]] int get_instance_node_from_op_queue(srv_struct* srv, int instance, std::string* node);

// ---- Checks shared with the commands

// 1 with the first descendant (pre-order, the node excluded) that runs
// (cond 1) or is unstable (cond 4), its name in *name when given.
[[nodiscard]] int is_child_service_running(const ha_gnode* g, int cond, std::string* name);
// The same over every place of the service in the tree.
[[nodiscard]] int srv_child_in_state(const std::string& srv, int cond, std::string* name);
// 1 when the service runs on the node; without a node, on a node other than
// `excluded` (anywhere when none); 0 when both are given.
[[nodiscard]] int chk_srv_running_(const char* srv, const char* node, const char* excluded);
