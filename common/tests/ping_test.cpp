// Address family and ping probes inside the sandbox's network namespace.
#include "common/ping.h"

#include <gtest/gtest.h>

#include "common/shellword.h"

namespace {

TEST(PingTest, FamilyOfAnAddressText) {
    int family = 0;
    EXPECT_EQ(read_iptype_by_ipaddr("192.0.2.1", &family, 0), 0);
    EXPECT_EQ(family, 4);
    EXPECT_EQ(read_iptype_by_ipaddr("2001:db8::1", &family, 0), 0);
    EXPECT_EQ(family, 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_iptype_by_ipaddr("10.0.0.300", &family, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid IP address: 10.0.0.300\n");
    EXPECT_EQ(read_iptype_by_ipaddr("10.0.0.1", nullptr, 0), -1);
}

TEST(PingTest, AnswersOrNot) {
    EXPECT_EQ(ping_host("127.0.0.1"), 0);
    EXPECT_EQ(ping_host("::1"), 0);
    EXPECT_EQ(ping_host("198.51.100.9"), 1);  // no route in the sandbox
    EXPECT_EQ(ping_host(""), -1);
    // Not an address: refused before any command is built from it.
    EXPECT_EQ(ping_host("127.0.0.1; touch /tmp/pwned"), -1);
    EXPECT_EQ(access("/tmp/pwned", F_OK), -1);
}

TEST(ShellWordTest, QuotedValueIsOneWord) {
    const std::string value = "a'b\"c $HOME `x`; y \\";
    FILE* p = popen(("printf %s " + cvha::shell_quote(value)).c_str(), "r");
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), value);
}

}  // namespace
