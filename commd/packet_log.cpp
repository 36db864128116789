// Per-packet log lines of reception and retransmission: one limiter for all
// of them, so that a flood of one refused kind costs one line.
#include "commd/packet_log.h"

#include <cstdarg>
#include <cstdio>

namespace cvha {

LogLimiter& packet_log_limiter() {
    static LogLimiter limiter;
    return limiter;
}

void packet_log(const std::string& key, const ha_msg* dump, int prio, const char* fmt, ...) {
    LogLimiter& limiter = packet_log_limiter();
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    const unsigned long held_before = limiter.suppressed_total();
    limiter.log(key, prio, "%s", line);
    // The message follows its line only when the line was written.
    if (dump != nullptr && limiter.suppressed_total() == held_before) cl_log_message(prio, dump);
}

}  // namespace cvha
