// The master's service operations: their builders, the operation buffer and
// the in-process table (one operation in process per service), the senders
// of the node operations with their "LSX" time-out timers, the sequence
// table of the node operations awaiting a reply, and the fault-flag helpers.
#pragma once

#include <glib.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/model.h"
#include "common/ha_msg_ptr.h"

// Service-operation types.
enum s_op_type : int {
    SOP_DEPLOY = 1,
    SOP_MGMT = 2,
    SOP_STABLE = 3,
    SOP_RSC = 5,
};

// The clock of the "LSX" timers: arms a one-shot main-loop timer. Tests
// replace it to see and fire the timers; g_timeout_add by default.
using lsx_timer_add_fn = guint (*)(guint interval_ms, GSourceFunc fn, gpointer data);
extern lsx_timer_add_fn lsx_timer_add;

// ---- Builders

// An order message with the fields in the given order; empty after
// "create remote msg common failed" (led by "<func>: " when func is given).
[[nodiscard]] cvha::ha_msg_ptr build_order(std::initializer_list<std::pair<const char*, std::string>> fields,
                                           const char* func = nullptr);

// Deploy of the service: a single-instance service runs on `node` (null:
// stopped everywhere); a multi-instance service runs its chosen instances.
void srv_distribute_op_buf(srv_struct* srv, const char* node);
// Deploy of one instance on the node state (a run when it is chosen, else a stop).
void instance_distribute_op_buf(srv_struct* srv, nodest* nst, srv_instance* inst);
// Migration of an instance from src to dst: 1 queued, 0 bad arguments.
[[nodiscard]] int instance_migrate_op_buf(srv_struct* srv, nodest* src, nodest* dst, srv_instance* inst);
// Management (switch 1 enable, else disable) on the service's active nodes.
void srv_mgmt_op_buf(srv_struct* srv, int sw);
// Settles the service in `state` on its active nodes.
void srv_stable_op_buf(srv_struct* srv, int state);
// The service set unstable (state 4) or inactive, its run node cleared, the
// stable operation queued and the buffer moved on.
void do_srv_stable(srv_struct* srv, int state);
// Every active node state of the service unstable; its deploys dropped.
void set_srv_nodes_unstable(srv_struct* srv);
// A new operation of the type for the service, with its total time-out.
[[nodiscard]] std::unique_ptr<s_op> new_srv_op(srv_struct* srv, int type);
// The deploy node operation of the node state, by the service's choice.
void _malloc_srv_nodeop(nodest* nst, s_op* op);
// A stop node operation for the node state unless it is the one chosen to run.
void _malloc_srv_nodeop_stop(nodest* nst, s_op* op);

// ---- Processing

// Sends the operation's node operations by its type.
void process_srv_op(s_op* op);
// The operation in process for the service is finished: out of the table, freed.
void srv_op_finish(const std::string& srv);
// The service's deploy operations waiting in the buffer, then the one in process.
[[nodiscard]] std::vector<const s_op*> waiting_deploys(const srv_struct* srv);
// Registers a sent node operation under its number; an older entry of the
// same number only leaves the table (its service operation still owns it).
void insert_nop_to_seqtable(srv_nodeop* nop);

// ---- Node operations, shared with the resource operations

// A new node operation of the operation for the node state, numbered from
// the counter; at the front of the list when `front`, else at its end.
srv_nodeop* add_srv_nodeop(s_op* op, nodest* nst, int target, int instance, bool front);
// An order with the fields in the given order; empty after "create remote
// msg common failed".
[[nodiscard]] cvha::ha_msg_ptr build_node_order(std::initializer_list<std::pair<const char*, std::string>> fields);
// Sends the order to its node: false (logged) when it did not go out.
[[nodiscard]] bool send_node_order(ha_msg* msg, const std::string& node);
// A sent node operation: marked sent, its "LSX" timer re-armed with the
// operation's time-out, registered under its number.
void node_op_sent(s_op* op, srv_nodeop* nop);

// ---- Fault flags

// Clears the software and storage bits of the service's qualifying node
// states (not `exclude`, only `include` when given; result 3 unless a node
// is given) for the instance.
void clean_srv_fault_flag(srv_struct* srv, const char* exclude, const char* include, int instance);
// The node's storage came back: its storage and software bits and the
// storage failure of its state cleared.
void clean_srv_storage_fault(srv_struct* srv, const char* node);

// ---- The dependency scheduler's side (orc/srvdep*.cpp): 0 not taken, the
// plain path goes on; the check: 1 passes.

// Takes the operation into the pending group: 1 taken (op moved), 0 not.
[[nodiscard]] int sop_insert_op_new(std::unique_ptr<s_op>& op, int type);
// Runs the group in process: 1 done, 0 not taken.
[[nodiscard]] int process_srv_group_op();
// Releases a finished operation from the group in process: 1 done, 0 not taken.
[[nodiscard]] int release_sop_from_op_proc_dep(const char* srv, int failed, int state);
// Dependency check before a node operation is sent (start 1, stop 0): 1 passes.
[[nodiscard]] int check_op_srvdep(s_op* op, int start, const char* node);
// The stable step of the scheduler: 1 done, 0 not taken.
[[nodiscard]] int do_srv_stable_dep(srv_struct* srv, int state);
// The fault-flag clearing of the scheduler: 1 done, 0 not taken.
[[nodiscard]] int clean_srv_fault_flag_dep(srv_struct* srv, const char* exclude, const char* include, int instance);
// Sends a resource operation's next node operation (orc/rsc_deploy.cpp).
void process_rsc_deploy(s_op* op);
