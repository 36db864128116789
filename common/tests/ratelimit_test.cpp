// Rate-limited log lines: one line per key and interval, with the number of
// lines held back, and a bounded number of keys whatever the senders.
#include "common/ratelimit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using cvha::LogLimiter;

TEST(LogLimiter, OneLinePerKeyAndIntervalWithTheHeldBackCount) {
    LogLimiter lim(10s);
    const auto t0 = LogLimiter::clock::time_point{} + 1h;
    unsigned long held = 99;
    EXPECT_TRUE(lim.allow("a", &held, t0));
    EXPECT_EQ(held, 0u);
    EXPECT_FALSE(lim.allow("a", &held, t0 + 1s));
    EXPECT_FALSE(lim.allow("a", &held, t0 + 9s));
    EXPECT_TRUE(lim.allow("b", &held, t0 + 9s));  // keys are apart
    EXPECT_EQ(held, 0u);
    EXPECT_TRUE(lim.allow("a", &held, t0 + 10s));
    EXPECT_EQ(held, 2u);
    EXPECT_FALSE(lim.allow("a", &held, t0 + 11s));
    EXPECT_EQ(lim.suppressed_total(), 3u);
}

// A flood from ever new senders (spoofed addresses) still yields a bounded
// number of lines per interval: keys beyond the table share one.
TEST(LogLimiter, ManyKeysAreBounded) {
    LogLimiter lim(10s, 8);
    const auto t0 = LogLimiter::clock::time_point{} + 1h;
    int lines = 0;
    for (int i = 0; i < 10000; ++i) {
        unsigned long held = 0;
        if (lim.allow("sender" + std::to_string(i), &held, t0 + std::chrono::milliseconds(i / 10))) ++lines;
    }
    EXPECT_LE(lines, 9);
    // After the interval, stale keys make room for new ones.
    unsigned long held = 0;
    EXPECT_TRUE(lim.allow("late", &held, t0 + 30s));
}

}  // namespace
