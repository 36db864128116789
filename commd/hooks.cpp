// The seams record of the daemon and the calls through it.
#include "commd/hooks.h"

namespace cvha {

namespace {

// Keeps one process-wide record of function pointers, empty until set_daemon_ops copies a whole
// new one over it; the ops_ calls look it up each time, so a replacement takes effect at the next
// call.
DaemonOps ops;

}  // namespace

void set_daemon_ops(const DaemonOps& o) { ops = o; }

const DaemonOps& daemon_ops() { return ops; }

int ops_send_cluster_msg(ha_msg* msg, msg_origin origin) {
    if (ops.send_cluster_msg != nullptr) return ops.send_cluster_msg(msg, origin);
    // Taking ownership here frees the message on return, as the caller has already given it up.
    const ha_msg_ptr unsent(msg);
    return 0;
}

void ops_send_to_media(const void* pkt, std::size_t len) {
    if (ops.send_to_media != nullptr) ops.send_to_media(pkt, len);
}

void ops_deliver(ha_msg* msg, int msgclass, const char* iface) {
    if (ops.deliver != nullptr) ops.deliver(msg, msgclass, iface);
}

longclock_t daemon_now() { return ops.now != nullptr ? ops.now() : time_longclock(); }

}  // namespace cvha
