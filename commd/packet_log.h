// The limiter of the per-packet log lines of reception and retransmission.
#pragma once

#include "common/ratelimit.h"

namespace cvha {

// Per-packet log lines of reception and retransmission go through one
// limiter: at most one line per key every 10 s. A line names the fault and
// the sender, never a digest or the message itself.
LogLimiter& packet_log_limiter();

}  // namespace cvha
