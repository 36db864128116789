// The send path of the master and the media children: sending a cluster
// message (through the FIFO from any other process), handing one packet to
// every medium's write child, the write and read child loops, the master's
// intake from the read children and the local status heartbeat.
#pragma once

#include <cstddef>

#include "common/glue.h"
#include "commd/control_fields.h"
#include "commd/media.h"

namespace cvha {

// Sends a cluster message; always takes ownership. 1 sent (or handed to the
// FIFO), 0 not sent (no message, no type, could not be built, signed,
// converted or written).
[[nodiscard]] int send_cluster_msg(struct ha_msg* msg);
// The same for a message built by a local client: its control fields are
// always replaced.
[[nodiscard]] int send_cluster_msg(struct ha_msg* msg, msg_origin origin);

// Queues one wire packet to every medium's write child (never blocking);
// failures are counted and logged at their rates. 1 when at least one
// medium took it (or there is no medium), 0 when every medium refused it.
[[nodiscard]] int hb_new_ipcmsg(const void* data, std::size_t len);

// The loops of a medium's write and read child; they never return.
[[noreturn]] void write_child(comm_medium* mp);
[[noreturn]] void read_child(comm_medium* mp);

// One pass of each loop (the loops repeat them; tests run them singly).
void write_child_once(comm_medium* mp);
void read_child_once(comm_medium* mp);

// The master's end of a read channel: every message that passes the
// authentication check goes to reception with the origin's link for the
// medium.
gboolean read_child_dispatch(IPC_Channel* ch, gpointer medium);

// Counters of the master's media distribution (tests reset them).
void reset_send_counters();

}  // namespace cvha
