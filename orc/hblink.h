// Heartbeat-link supervision: the state of every node's heartbeat links as
// the local communication daemon reports them ("ifstat"), their traps, and
// what happens when a peer can no longer be heard on any link: fencing when
// it is configured, else split brain when the peer still looks alive.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "clients/model.h"
#include "common/glue.h"

// Handler of "ifstat": applies the rule set that `worklink_hb` selects, then
// sends the state. The message stays the caller's.
void hblink_status_cbk(ha_msg* msg);
// The rule set with `worklink_hb`: ordinary links and the work-link
// heartbeat, decided by the times each kind broke.
void worklink_hblink_status(ha_msg* msg);

// The fencing step for a peer that lost all its heartbeats: the master fences
// at once; a failed fence, or any other node, declares split brain and arms
// the fence timer (one timer at a time, each arming a full grace time).
void hblink_fence_step(node_struct* peer);

// Split brain declared for the node: its services frozen, its node, service
// and work-link states unknown.
void hblink_declare_splitbrain(node_struct* node);

// What the supervision uses of the clock, the lock disk, fencing and the main
// loop; tests replace it. Handed over once (null restores the system's).
struct hblink_ops {
    std::time_t (*now)();
    int (*qdisk_enabled)();                               // 1 when a lock disk is in use
    int (*fence_key_unregistered)(const orc_fence* fence);  // SCSI fencing, local key not registered
    std::string (*fence_peer_node)(const orc_fence* fence);
    int (*register_fence)(orc_fence* fence);
    int (*run_fence_node)(const char* node);              // 1 fenced
    guint (*timeout_add)(guint ms, GSourceFunc fn, gpointer data);
};
void hblink_set_ops(const hblink_ops* ops);

// Split-brain pings still running in their children (their answers are
// taken on the main loop).
std::size_t hblink_pings_running();

// Period of the fence timer's ticks.
inline constexpr guint FENCE_TIMER_MS = 2000;
// Grace time of a fencing step, and what a failed fence on the master adds.
inline constexpr int FENCE_COUNTDOWN = 30;
inline constexpr int FENCE_FAIL_EXTRA = 10;
