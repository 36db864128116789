// The kernel-panic trap message: its type, codes and texts in the fields
// that the other nodes' receivers read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "commd/panic.h"
#include "commd/tests/test_log.h"

namespace {

TEST(KernelPanicTrap, MessageFields) {
    cvha_test::capture_log();
    // Taken before the message is built; together with the clock read at the end it brackets the
    // time stamp, so the test needs no fixed clock.
    const time_t before = time(nullptr);
    cvha::ha_msg_ptr m = cvha::snmp_construct_trap_msg2(
        "Debian GNU/Linux 12", "n1", "n2", "A core process(42) of CorvaneHA died unexpectedly",
        "2026-12-17 04:55:00");
    ASSERT_TRUE(m);
    // The numeric codes are compared as text too, because the fields carry strings.
    const struct {
        const char* name;
        const char* value;
    } fields[] = {
        {F_TYPE, "snmp_kp_trap"},
        {"snmp_trap_type", "18"},
        {"snmp_occurReason", "14"},
        {"snmp_entitySubType", "Debian GNU/Linux 12"},
        {"snmp_entityName", "n1"},
        {"snmp_trapOccurNode", "n2"},
        {"snmp_message", "A core process(42) of CorvaneHA died unexpectedly"},
        {"snmp_eventTime", "2026-12-17 04:55:00"},
    };
    for (const auto& f : fields) {
        const char* v = ha_msg_value(m.get(), f.name);
        ASSERT_NE(v, nullptr) << f.name;
        EXPECT_STREQ(v, f.value) << f.name;
    }
    const char* occur = ha_msg_value(m.get(), "snmp_occur_time");
    ASSERT_NE(occur, nullptr);
    // atoll stops at the first character that is not a digit, so the number is turned back into
    // text and compared: "12ab" would read as 12 and fail, and so would a value with leading
    // zeros.
    const long long t = std::atoll(occur);
    EXPECT_EQ(std::to_string(t), occur);  // plain decimal
    EXPECT_GE(t, static_cast<long long>(before));
    EXPECT_LE(t, static_cast<long long>(time(nullptr)));
}

}  // namespace
