// Per-packet log lines of reception and retransmission: one limiter for all
// of them, so that a flood of one refused kind costs one line.
#include "commd/packet_log.h"

namespace cvha {

LogLimiter& packet_log_limiter() {
    static LogLimiter limiter;
    return limiter;
}

}  // namespace cvha
