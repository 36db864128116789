// The operations through which the resource manager changes its cluster
// record: flag setters, per-node dependency-failure bits, the application of
// a node's service report, the run-node bookkeeping, the mirror split-brain
// and outdate rules, resource-report readers, resource counting, operation
// release and node fencing.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>

#include "clients/model.h"

// ---- Setters and small updates

void set_service_autorun(srv_struct* srv, int value);
void set_instance_autorun(srv_instance* inst, int value);
void set_srv_frozen(srv_struct* srv, int value);
void set_srv_mirror_frozen(srv_struct* srv, int value);
void set_mirror_splitbrain(mirror_struct* mirror, int value);
void set_mirror_outdated(mirror_struct* mirror, int value);
// Mirror frozen := 1 when any of the service's mirrors is in split brain.
void update_srv_mirror_frozen(srv_struct* srv);
// Instances of that id (any when id < 0), running on node when one is given.
void set_instance_frozen(srv_struct* srv, int id, const char* node, int value);
// The node's block-disk record and every service's disk flag for that node
// (unless the record holds 3); services without a state for the node are skipped.
void set_node_blockdisk_status(int value, const char* node);
void reset_drbdnodest(drbdnodest* st);
void clear_mirror_ip_switched(mirror_struct* mirror);
// Removes the main-loop timer when *id is not 0 and zeroes *id.
void clear_timer(guint* id, const char* name);
void remove_nodeop_seqno(uint32_t seqno);
// Removes the node operation's number from the sequence table when the entry
// is that node operation: true when it was removed.
bool remove_nodeop_from_seqtable(const srv_nodeop* nop);
void remove_pending_cli_by_seq(int seq);
// Drops the operation's node operations from the sequence table, clears their
// timers and frees everything.
void free_srv_op(std::unique_ptr<s_op> op);
// Releases the operation of that type of the service: in process and buffered.
void release_srv_op(const char* srv, int type);
[[nodiscard]] int is_valid_ipaddr(const char* text);
// 1 when the address of a work link of the node answers a ping, else 0.
[[nodiscard]] int remote_ip_exist(const char* node);
// Runs the fence agent for the node (3 tries): 1 fenced, 0 failed.
[[nodiscard]] int run_fence_node(const char* node);

// ---- Per-node dependency-failure bits (NODE_FAIL_FLAG ... NON_NET_STORAGE_FAIL_FLAG)

void set_srv_dep_flag(nodest* nst, unsigned bit, int instance);
void clear_srv_dep_flag(nodest* nst, unsigned bit, int instance);

// ---- Where a service runs

void set_srv_running_on_node(srv_struct* srv, nodest* nst, int instance);
void clear_srv_running_on_node(srv_struct* srv, const char* node);

// Applies a node's report: the new state, the failed-resource bits and the
// result (both -1: a clean report; bits -1 alone: no bits). 0.
int update_srv_nodest(nodest* nst, int new_state, int fail_bits, int result, int instance);

// ---- Mirror rules

void update_mirror_splitbrain(mirror_struct* mirror);
void set_drbd_outdate(mirror_struct* mirror);

// ---- Resource reports (root holding `rsc` elements with name, type, status)

// *state := the status of the resource of that kind and name (0 when absent):
// 0, or -1 when the report does not parse.
[[nodiscard]] int rsc_status_find(const char* report, const char* rsc, int kind, int* state);
// Disk flag of the service on the node from the report's DiskMount states
// (a flag of 3 stays): 0, or -1 when the report does not parse.
[[nodiscard]] int update_rsc_blockdisk_status(const char* report, const char* srv, const char* node);
void reset_srv_rsc_status_on_node(const char* srv, const char* node);

// Valid resources of the class index (0..4) in the named service of the
// file; 0 for an empty file or another root; -1 for bad arguments or a file
// that does not parse.
[[nodiscard]] int count_valid_rsc_of_type(const char* file, const char* srv, int index);
