// Fencing of the two-node cluster: the fence record set up at start, the
// registration of the local SCSI key, the master's reservation, its release
// at shutdown, and the fence timer that runs after a peer lost every
// heartbeat link.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "clients/model.h"

// Fence types of ha.cf.
inline constexpr int FENCE_TYPE_IPMILAN = 0;
inline constexpr int FENCE_TYPE_SCSI = 1;

struct orc_fence {
    std::string local_key;  // 256
    std::string peer_key;   // 256
    std::string device;     // the volume group of an LVM path, else as written
    std::string peer_node;  // 256
    int fence_type = -1;
    int registered = 0;
    int peer_fenced = 0;  // 1 from a successful fence until the peer is a member again
    int peer_master = 0;  // 1 when the peer was master at the last settlement it was a member of
};

// Sets up g_cl.fence for the fence type: 1, or 0 (logged) when the start-up
// must end.
[[nodiscard]] int orc_fence_init(int fence_type);
// Releases the reservation held through the registered local key and frees
// the record.
void orc_fence_release();

// Registers the local key (SCSI only): 1 registered (or already, or another
// fence type), 0 on failure or without a record.
[[nodiscard]] int register_fence(orc_fence* fence);
// 1 when the record uses SCSI reservations and the local key is not
// registered yet, else 0.
[[nodiscard]] int fence_key_unregistered(const orc_fence* fence);
// The peer node of the record.
[[nodiscard]] std::string fence_peer_node(const orc_fence* fence);
// The master reserves the device with the local key.
void do_reserve_fence_key();

// The fence agent fenced the peer: a peer already out of the membership lets
// every service run again, unfrozen and distributed anew.
void fence_peer_done();
// A settled membership change on the master, after the node states: a fence
// peer that left unfenced may still run its services, so it is set unknown
// with them frozen until it is fenced or comes back.
void fence_hold_departed_peer(const std::vector<std::string>& changed);
// A settled membership with the fence peer as a member: a later departure
// needs a fence again, and whether the peer is master is kept.
void fence_note_members();
// 1 when the peer was master while it was last a member: then it fences at
// once and this node only through the timer, even when it is master now
// because the peer left.
[[nodiscard]] int fence_peer_was_master(const orc_fence* fence);

// One tick of the fence timer: false when it ends.
gboolean fence_timer_cbk(gpointer data);

// What fencing uses of the SCSI commands, the fence agent, the panic and the
// links; tests replace it. Handed over once (null restores the system's).
struct fence_ops {
    int (*check_key)(const char* key, const char* vgname);  // 1 registered, 0 not, 2 error
    int (*register_key)(const char* key, const char* vgname);
    int (*write_key_file)(const char* key);
    int (*reserve_key)(const char* key, const char* vgname, int type);
    int (*release_key)(const char* key, const char* vgname);
    int (*run_fence_node)(const char* node);  // 1 fenced
    int (*kernel_panic)(int type, const char* message, int length);
    int (*hblinks_up)(const char* node);
    int (*auto_distribute)(srv_struct* srv);
};
void fence_set_ops(const fence_ops* ops);
