// The work-link heartbeat: the multicast media on the service interfaces
// (PubNIC devices) stay silent while every peer is well reachable over the
// ordinary media, and are switched on while a peer has fewer than two live
// ordinary links or all its ordinary links are late.
#pragma once

#include "common/glue.h"

struct node_info;

namespace cvha {

// Why the work-link heartbeat is on: 0 off, 1 a link change left a peer with
// fewer than two live ordinary links, 2 all ordinary links of a peer are late.
enum worklink_state : int { WORKLINK_OFF = 0, WORKLINK_LINKS = 1, WORKLINK_LATE = 2 };

// Clears the disable flag of every work-link link of the local node that has
// it set, logging "Enable <node> <medium> send worklink heartbeat.".
void enable_pubnic_heartbeat();
// Sets the flag of every work-link link of the local node that has it clear,
// logging "Disable <node> <medium> send worklink heartbeat.".
void disable_pubnic_heartbeat();

// The number of ordinary (not work-link) links of node that are not "dead".
int active_heartbeat(const node_info* node);
// 1 when some node other than the local node has fewer than two of them.
int is_active_worklink_hb();

// A link of another node changed its status.
void worklink_link_changed();
// One liveness pass at time now: the late-links rule.
void worklink_check(longclock_t now);

int get_worklink_state();
void reset_worklink_state();

}  // namespace cvha
