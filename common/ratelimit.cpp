// Rate-limited log lines: see ratelimit.h.
#include "common/ratelimit.h"

#include <cstdarg>
#include <cstdio>

#include "common/glue.h"

namespace cvha {

// Decides per key whether a log line may go out and counts those refused. log asks allow first,
// formats only when permitted, and appends the count that allow hands back; a key limit of 0 is
// raised to 1.
LogLimiter::LogLimiter(std::chrono::milliseconds interval, std::size_t max_keys)
    : interval_(interval), max_keys_(max_keys == 0 ? 1 : max_keys) {}

bool LogLimiter::allow(const std::string& key, unsigned long* held_back, clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // Forget keys whose interval has passed before refusing new ones.
        if (entries_.size() >= max_keys_) {
            for (auto e = entries_.begin(); e != entries_.end();) {
                // A key with refused lines stays, since erasing it would lose the count its next
                // line reports.
                if (e->second.held == 0 && now - e->second.last >= interval_) {
                    e = entries_.erase(e);
                } else {
                    ++e;
                }
            }
        }
        const std::string& k = entries_.size() >= max_keys_ ? std::string("(other)") : key;
        it = entries_.try_emplace(k).first;
    }
    Entry& e = it->second;
    // With a 10 s interval, calls at 0, 3, 7 and 12 s give true, false, false, then true with
    // *held_back 2.
    if (e.seen && now - e.last < interval_) {
        ++e.held;
        ++total_held_;
        return false;
    }
    if (held_back != nullptr) *held_back = e.held;
    e.seen = true;
    e.last = now;
    e.held = 0;
    return true;
}

void LogLimiter::log(const std::string& key, int prio, const char* fmt, ...) {
    unsigned long held = 0;
    if (!allow(key, &held)) return;
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (held > 0) {
        cl_log(prio, "%s (%lu similar lines suppressed)", line, held);
    } else {
        cl_log(prio, "%s", line);
    }
}

}  // namespace cvha
