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
int send_cluster_msg(struct ha_msg* msg);
// The same for a message built by a local client: its control fields are
// always replaced.
int send_cluster_msg(struct ha_msg* msg, msg_origin origin);

// The wire form of a message that add_control_msg_fields completed: classic
// text with its auth field, unless `msgfmt netstring` is configured or the
// message library must send it as netstring (nested or compressed data, or
// too large for classic text), where the library renders and signs it. Null
// when it cannot be rendered; the caller frees the text.
char* msg2wire(struct ha_msg* m, std::size_t* len);

// Queues one wire packet to every medium's write child (never blocking);
// failures are counted and logged at their rates. 1 when at least one
// medium took it (or there is no medium), 0 when every medium refused it.
int hb_new_ipcmsg(const void* data, std::size_t len);

// Flow control of local senders: the media queues are backlogged when a
// write child's queue is half full. A sender's source is then held (paused)
// until every write child has taken its queue below a quarter; the master's
// own messages still fit in the rest of the queue.
bool media_backlogged();
// Holds src (made by add_channel_source) until the media drain.
void hold_until_media_drain(GCHSource* src);
// Output to a write child made progress: resumes held senders once drained.
void media_output_progress();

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

// Sends the local node's status with its advertised dead time: 1, or 0.
int send_local_status();
// Sets the local status (2 to 31 characters, different from the current one)
// and sends it: 1, or 0 when refused.
int update_local_status(const char* status);

// Sets the daemon hooks of this unit (send, media children, read intake,
// local status).
void install_send_hooks();

// Counters of the master's media distribution (tests reset them).
void reset_send_counters();

}  // namespace cvha
