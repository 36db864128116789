// The limiter of the per-packet log lines of reception and retransmission.
#pragma once

#include <string>

#include "common/glue.h"
#include "common/ratelimit.h"

namespace cvha {

// Per-packet log lines of reception and retransmission go through one
// limiter: at most one line per key every 10 s. packet_log writes one
// (cl_log's printf format) and, when `dump` is given, the message after it.
LogLimiter& packet_log_limiter();
void packet_log(const std::string& key, const ha_msg* dump, int prio, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace cvha
