// Rate-limited log lines for input that others control (packets, client
// requests): one line per key and interval, with the number of lines held
// back since the last one, so a flood cannot grow the log without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace cvha {

class LogLimiter {
public:
    using clock = std::chrono::steady_clock;

    // At most one line per key every interval; at most max_keys keys are
    // tracked (beyond that, new keys share one overflow key).
    explicit LogLimiter(std::chrono::milliseconds interval = std::chrono::seconds(10),
                        std::size_t max_keys = 256);

    // True when a line for key may be written now; *held_back is the number
    // of lines refused for that key since its last line.
    [[nodiscard]] bool allow(const std::string& key, unsigned long* held_back,
                             clock::time_point now = clock::now());

    // Writes one cl_log line (prio, printf format) for key when allowed; a
    // line after held-back ones ends with " (N similar lines suppressed)".
    void log(const std::string& key, int prio, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));

    // The total of lines refused so far, over all keys.
    unsigned long suppressed_total() const { return total_held_; }

private:
    struct Entry {
        clock::time_point last{};
        unsigned long held = 0;
        bool seen = false;
    };
    std::chrono::milliseconds interval_;
    std::size_t max_keys_;
    std::map<std::string, Entry> entries_;
    unsigned long total_held_ = 0;
};

}  // namespace cvha
