// The daemon's seams at its process boundaries and its clock: what runs in a
// medium's child processes and at the master's end of their channels, the
// send path that hands cluster messages and packets to the media, delivery to
// the local client processes, and the time. main.cpp hands the real ones over
// once at start; the test program and the unit tests hand over stand-ins. A
// member left null has the default noted beside it.
#pragma once

#include <cstddef>

#include "commd/control_fields.h"
#include "common/glue.h"

struct comm_medium;

namespace cvha {

struct DaemonOps {
    // Loops of a medium's write and read child (they never return). While
    // either is null no medium child is started.
    void (*write_child)(::comm_medium* mp) = nullptr;
    void (*read_child)(::comm_medium* mp) = nullptr;
    // Input from a read child (user data: the comm_medium). Null: ignored.
    gboolean (*read_child_dispatch)(IPC_Channel* ch, gpointer medium) = nullptr;
    // Sends a cluster message to the media; always takes ownership. 1 sent,
    // 0 not. `origin` is client for a local client's own message. Null: the
    // message is freed, not sent.
    int (*send_cluster_msg)(struct ha_msg* msg, msg_origin origin) = nullptr;
    // Hands one wire packet to every medium's write child. Null: dropped.
    void (*send_to_media)(const void* pkt, std::size_t len) = nullptr;
    // Hands a message to the local clients whose filter has msgclass (one
    // of the delivery classes of common/hb_api_proto.h); the message stays
    // the caller's. Null: nothing.
    void (*deliver)(struct ha_msg* msg, int msgclass, const char* iface) = nullptr;
    // Monotonic time. Null: cluster-glue's time_longclock.
    longclock_t (*now)() = nullptr;
};

// Hands the seams over (the start, or a test's set-up).
void set_daemon_ops(const DaemonOps& ops);
const DaemonOps& daemon_ops();

// Calls through the seams, with their null defaults.
[[nodiscard]] int ops_send_cluster_msg(struct ha_msg* msg, msg_origin origin = msg_origin::daemon);
void ops_send_to_media(const void* pkt, std::size_t len);
void ops_deliver(struct ha_msg* msg, int msgclass, const char* iface);
longclock_t daemon_now();

}  // namespace cvha
