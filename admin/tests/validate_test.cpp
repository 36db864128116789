// Value validators: every validator's verdict and the exact line it prints,
// as tables of cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/validate.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// One row of the table. The callable takes just the text, so validators with further parameters
// are wrapped to fit, and the validator name is used solely to label a failure.
struct Case {
    const char* validator;
    std::function<int(const char*)> fn;
    const char* text;  // null: a null text
    int result;
    std::string err;   // standard error
    // Empty by default, since only refusals by check_limitation_percent write to standard output;
    // the other validators' messages go to standard error.
    std::string out = "";  // standard output
};

// Shared by check_name_chars and check_name. An empty name gets a different line, and a null one
// given to check_name gets none.
const std::string kName = "The value must be make up by a-z, A-Z, 0-9, '-' and '_'.\n";
// check_count_or_yes_no prints this too, for text that is not a plain number, such as "5x" or
// "maybe".
const std::string kYesNo = "The value must be \"yes\" or \"no\".\n";
// Covers a wrong length or a digit out of range, as in "75" or "758". A letter, as in "7a5", is
// refused without a message.
const std::string kMode = "Invalid mode. It must make up by 3 or 4 numbers between 0 and 7.\n";
// A refused prefix prints both lines, whether it is empty, negative or too large.
const std::string kPrefix = "Invalid netprefix.\nThe value must between 0 and 128.\n";
// Printed for numbers outside 2 to 10, such as "1", "11" or one too long for an integer type.
const std::string kCount = "The value must be between 2 to 10 digits, or between \"yes\" and \"no\".\n";

// Binds the bounds, both inclusive, and leaves the text as the one argument.
auto range(int lo, int hi) {
    return [lo, hi](const char* t) { return check_int_range(t, lo, hi); };
}
// With cls 1 an IPv6 address must also be of an accepted class; with 0, fe80::1 passes. verbose 0
// silences the message without changing the result.
auto ip(int cls, int verbose) {
    return [cls, verbose](const char* t) { return check_ip_addr(t, cls, verbose); };
}
// The closure holds its own copy of the list, so it stays valid after this call returns.
auto in_list(std::vector<std::string> list) {
    return [list](const char* t) { return check_str_in_list(list, t); };
}

// Several rows guard against integer wrap-around. 4294967297 is 2^32 + 1 and 18446744073709551617
// is 2^64 + 1; cut to 32 or 64 bits, both would become 1 and pass the range 1 to 10. Likewise
// 4294967360 is 2^32 + 64 and would pass as prefix 64. An empty text passes check_int_range where
// 0 lies in the range, as in 0 to 10, and fails for 1 to 10.
std::vector<Case> cases() {
    return {
        {"check_str_not_empty", check_str_not_empty, "x", 0, ""},
        {"check_str_not_empty", check_str_not_empty, "", -1, ""},
        {"check_str_not_empty", check_str_not_empty, nullptr, -1, ""},

        {"check_name_chars", check_name_chars, "Svc-01_a", 0, ""},
        {"check_name_chars", check_name_chars, "", -1, "The name can't be empty.\n"},
        {"check_name_chars", check_name_chars, "a b", -1, kName},
        {"check_name_chars", check_name_chars, "a.b", -1, kName},
        {"check_name_chars", check_name_chars, "a;touch x", -1, kName},
        {"check_name_chars", check_name_chars, "caf\xc3\xa9", -1, kName},
        {"check_name", check_name, "n1", 0, ""},
        {"check_name", check_name, nullptr, -1, ""},
        {"check_name", check_name, "a/b", -1, kName},

        {"check_str_in_list", in_list({"eth0", "eth1"}), "eth1", 0, ""},
        {"check_str_in_list", in_list({"eth0", "eth1"}), "eth", -1, ""},
        {"check_str_in_list", in_list({"eth0", "eth1"}), "eth10", -1, ""},
        {"check_str_in_list", in_list({}), "eth0", -1, ""},

        {"check_abs_path", check_abs_path, "/data/x", 0, ""},
        {"check_abs_path", check_abs_path, "/", -1, "The file path is not absolutely.\n"},
        {"check_abs_path", check_abs_path, "data/x", -1, "The file path is not absolutely.\n"},
        {"check_abs_path", check_abs_path, "/data/", -1, "The file path is not absolutely.\n"},
        {"check_abs_path", check_abs_path, "", -1, "The file path is not absolutely.\n"},

        {"check_yes_no", check_yes_no, "yes", 0, ""},
        {"check_yes_no", check_yes_no, "No", 0, ""},
        {"check_yes_no", check_yes_no, "YES", 0, ""},
        {"check_yes_no", check_yes_no, "y", -1, kYesNo},
        {"check_yes_no", check_yes_no, "", -1, kYesNo},
        {"check_multinstance_value", check_multinstance_value, "Mirror", 0, ""},
        {"check_multinstance_value", check_multinstance_value, "no", 0, ""},
        {"check_multinstance_value", check_multinstance_value, "mirrors", -1,
         "The value must be \"yes\", \"no\" or \"mirror\".\n"},

        {"check_count_or_yes_no", check_count_or_yes_no, "2", 0, ""},
        {"check_count_or_yes_no", check_count_or_yes_no, "10", 0, ""},
        {"check_count_or_yes_no", check_count_or_yes_no, "YES", 0, ""},
        {"check_count_or_yes_no", check_count_or_yes_no, "1", -1, kCount},
        {"check_count_or_yes_no", check_count_or_yes_no, "11", -1, kCount},
        {"check_count_or_yes_no", check_count_or_yes_no, "99999999999999999999999", -1, kCount},
        {"check_count_or_yes_no", check_count_or_yes_no, "maybe", -1, kYesNo},
        {"check_count_or_yes_no", check_count_or_yes_no, "5x", -1, kYesNo},

        {"check_int_range", range(0, 10), "", 0, ""},
        {"check_int_range", range(1, 10), "", -1, "Warning: The value must be between 1 and 10.\n"},
        {"check_int_range", range(1, 10), "10", 0, ""},
        {"check_int_range", range(1, 10), "007", 0, ""},
        {"check_int_range", range(1, 10), "12a", -1, "Warning: The value must be between 1 and 10.\n"},
        {"check_int_range", range(1, 10), "-1", -1, "Warning: The value must be between 1 and 10.\n"},
        {"check_int_range", range(1, 10), "4294967297", -1, "Warning: The value must be between 1 and 10.\n"},
        {"check_int_range", range(1, 10), "18446744073709551617", -1,
         "Warning: The value must be between 1 and 10.\n"},
        {"check_int_range", range(20, 1200), "1200", 0, ""},

        {"check_limitation_percent", check_limitation_percent, "100", 0, ""},
        {"check_limitation_percent", check_limitation_percent, "", 0, ""},
        {"check_limitation_percent", check_limitation_percent, "0", 0, ""},
        {"check_limitation_percent", check_limitation_percent, "101", -1, "", "percentage mustn't exceed 100\n"},
        {"check_limitation_percent", check_limitation_percent, "1000", -1, "", "The max limitation length is 3\n"},
        {"check_limitation_percent", check_limitation_percent, "9a", -1, "",
         "input string is not an digit string\n"},

        {"check_file_mode", check_file_mode, "755", 0, ""},
        {"check_file_mode", check_file_mode, "0755", 0, ""},
        {"check_file_mode", check_file_mode, "1777", 0, ""},
        {"check_file_mode", check_file_mode, "4755", 0, ""},
        {"check_file_mode", check_file_mode, "2755", -1, kMode},
        {"check_file_mode", check_file_mode, "758", -1, kMode},
        {"check_file_mode", check_file_mode, "75", -1, kMode},
        {"check_file_mode", check_file_mode, "07555", -1, kMode},
        {"check_file_mode", check_file_mode, "7a5", -1, ""},

        {"check_netprefix", check_netprefix, "0", 0, ""},
        {"check_netprefix", check_netprefix, "128", 0, ""},
        {"check_netprefix", check_netprefix, "129", -1, kPrefix},
        {"check_netprefix", check_netprefix, "-1", -1, kPrefix},
        {"check_netprefix", check_netprefix, "", -1, kPrefix},
        {"check_netprefix", check_netprefix, "4294967360", -1, kPrefix},

        {"check_ipv4_addr", check_ipv4_addr, "10.0.0.1", 0, ""},
        {"check_ipv4_addr", check_ipv4_addr, "10.0.0.254", 0, ""},
        {"check_ipv4_addr", check_ipv4_addr, "10.0.0.0", -1, "Invalid IPv4 address: 10.0.0.0.\n"},
        {"check_ipv4_addr", check_ipv4_addr, "10.0.0.255", -1, "Invalid IPv4 address: 10.0.0.255.\n"},
        {"check_ipv4_addr", check_ipv4_addr, "10.0.0", -1, "Invalid IPv4 address: 10.0.0.\n"},
        {"check_ipv4_addr", check_ipv4_addr, "2001:db8::1", -1, "Invalid IPv4 address: 2001:db8::1.\n"},
        {"check_ipv6_addr", check_ipv6_addr, "2001:db8::1", 0, ""},
        {"check_ipv6_addr", check_ipv6_addr, "fe80::1", 0, ""},
        {"check_ipv6_addr", check_ipv6_addr, "2001:db8::g", -1, "Invalid IPv6 address: 2001:db8::g.\n"},

        {"check_netmask", check_netmask, "255.255.255.255", 0, ""},
        {"check_netmask", check_netmask, "255.0.0.0", 0, ""},
        {"check_netmask", check_netmask, "255.255.255.128", 0, ""},
        {"check_netmask", check_netmask, "254.0.0.0", -1, "Invalid netmask.\n"},
        {"check_netmask", check_netmask, "0.0.0.0", -1, "Invalid netmask.\n"},
        {"check_netmask", check_netmask, "255.0.255.0", -1, "Invalid netmask.\n"},
        {"check_netmask", check_netmask, "24", -1, "Invalid netmask.\n"},

        {"check_ip_addr", ip(1, 1), "192.0.2.1", 0, ""},
        {"check_ip_addr", ip(1, 1), "192.0.2.255", -1, "Invalid IP address: 192.0.2.255.\n"},
        {"check_ip_addr", ip(1, 1), "nothing", -1, "Invalid IP address: nothing\n"},
        {"check_ip_addr", ip(1, 0), "nothing", -1, ""},
        {"check_ip_addr", ip(1, 1), "2001:db8::1", 0, ""},
        {"check_ip_addr", ip(1, 1), "fec0::1", 0, ""},
        {"check_ip_addr", ip(1, 1), "::ffff:10.0.0.1", 0, ""},
        {"check_ip_addr", ip(1, 1), "::10.0.0.1", 0, ""},
        {"check_ip_addr", ip(1, 1), "fe80::1", -1,
         "'fe80::1' is a(an) link-local address, which is invalid,  please input a aggregatable global unicast "
         "address or site-local address.\n"},
        {"check_ip_addr", ip(1, 1), "::1", -1,
         "'::1' is a(an) loopback address, which is invalid,  please input a aggregatable global unicast "
         "address or site-local address.\n"},
        {"check_ip_addr", ip(1, 1), "::", -1,
         "'::' is a(an) unspecified address, which is invalid,  please input a aggregatable global unicast "
         "address or site-local address.\n"},
        {"check_ip_addr", ip(1, 1), "ff02::1", -1,
         "'ff02::1' is a(an) multicast address, which is invalid,  please input a aggregatable global unicast "
         "address or site-local address.\n"},
        {"check_ip_addr", ip(1, 0), "fe80::1", -1, ""},
        {"check_ip_addr", ip(0, 1), "fe80::1", 0, ""},
    };
}

TEST(Validators, EveryCaseGivesItsResultAndExactMessage) {
    cvha_test::reset_sandbox();
    for (const auto& c : cases()) {
        // Both streams are captured for every row, so a message on the wrong one fails the row
        // even if its text is right.
        CaptureStderr();
        CaptureStdout();
        const int r = c.fn(c.text);
        // Both captures end before the expectations, so the test framework's own failure output is
        // not swallowed.
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        // A null text is shown as NULL, because building a string from a null pointer is
        // undefined.
        const std::string what = std::string(c.validator) + "(" + (c.text ? c.text : "NULL") + ")";
        EXPECT_EQ(r, c.result) << what;
        EXPECT_EQ(err, c.err) << what;
        EXPECT_EQ(out, c.out) << what;
    }
}

struct NodelistCase {
    const char* value;
    bool given;  // the allowed list {n1, n2, n3} instead of ha.cf
    int result;
    std::string err;
};

TEST(Validators, NodeListAgainstClusterOrGivenList) {
    cvha_test::reset_sandbox();
    // n10 begins with n1, so a match by prefix would be exposed. The comment line must be skipped
    // when the nodes are read.
    cvha_test::write_file(cvha::HA_CF, "# nodes\nnode n1 192.0.2.1\nnode n2 192.0.2.2\nnode n10 192.0.2.10\n");
    // The two sources disagree on purpose: n3 is only in this list and n10 only in ha.cf, so each
    // row shows which one was consulted.
    const std::vector<std::string> allowed = {"n1", "n2", "n3"};
    // Quotes are removed before names are compared, so 'n2' and "n10" pass. A repeated node is
    // refused even though it is known, and "n" does not match n1. The empty forms fail at
    // different stages: null and "" count as no parameter, blanks alone yield no node, and an
    // unclosed quote stops the parsing.
    const NodelistCase table[] = {
        {"n1 n2", false, 0, ""},
        {"'n2' \"n10\"", false, 0, ""},
        {"n1 n2 n1", false, -1, "Warning: The node n1 is repeated.\n"},
        {"n1 n3", false, -1, "Warning: The node 'n3' does not in cluster.\n"},
        {"n1 n3", true, 0, ""},
        {"n1 n10", true, -1, "Warning: The node 'n10' does not in service nodelist.\n"},
        {"n", false, -1, "Warning: The node 'n' does not in cluster.\n"},
        {"", false, -1, "Warning: Parameter is null.\n"},
        {nullptr, true, -1, "Warning: Parameter is null.\n"},
        {"   ", false, -1, "Parameter error.\n"},
        {"n1 'n2", false, -1, "parse_argv failed.\n"},
    };
    for (const auto& c : table) {
        CaptureStderr();
        // A null list makes the validator take the nodes from ha.cf.
        const int r = check_nodelist_value(c.value, c.given ? &allowed : nullptr);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(r, c.result) << (c.value ? c.value : "NULL");
        EXPECT_EQ(err, c.err) << (c.value ? c.value : "NULL");
    }
    // n1 was accepted before, so with the file gone the failure can come only from the cluster
    // list being unavailable.
    std::remove(cvha::HA_CF);
    CaptureStderr();
    EXPECT_EQ(check_nodelist_value("n1", nullptr), -1);
    const std::string err = GetCapturedStderr();
    // Looks for this line within the output, since reading the missing file may print more.
    EXPECT_NE(err.find("Error: Get node list of the cluster failed.\n"), std::string::npos) << err;
}

TEST(Validators, StripLineEndRemovesEveryTrailingCrLf) {
    // Trailing CR and LF go in any mix and number, as in "a\n\n\r", but a CR inside the text
    // stays: "a\rb\n" loses its last character alone. A text made up of line ends becomes empty.
    const std::pair<std::string, std::string> table[] = {
        {"node n1\r\n", "node n1"}, {"a\n\n\r", "a"}, {"a\rb\n", "a\rb"}, {"", ""}, {"\r\n", ""}, {"x", "x"}};
    // Binds to a copy of each pair, which lets strip_line_end edit the string in place although
    // the table is const.
    for (auto [in, want] : table) {
        strip_line_end(in);
        EXPECT_EQ(in, want);
    }
}

}  // namespace
