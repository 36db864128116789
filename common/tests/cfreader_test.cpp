/*
 * Runs the configuration readers against real files in a sandbox and compares what they return.
 * The fixture puts fresh copies of two sample files at the fixed paths before each test. Some
 * readers take a path and others go to ha.cf by themselves, so a test changes the input by
 * overwriting the file before the call. The readers differ in how they match a key, by leading
 * part or exactly, and the cases pin that difference.
 */
#include "common/cfreader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using Strings = std::vector<std::string>;

std::string fixture(const char* name) {
    return (std::filesystem::path(CVHA_TESTS_DIR) / "fixtures" / name).string();
}

class CfReader : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes first: copy_file without options fails if the target already exists.
        cvha_test::reset_sandbox();
        std::filesystem::copy_file(fixture("hide.cf"), cvha::HIDE_CF);
        std::filesystem::copy_file(fixture("ha.cf"), cvha::HA_CF);
    }
};

// The prefix rule as intended: a line whose first word is a leading part of
// the key matches, so a resource named like a key prefix ("snmp", "mirror",
// "ip1") supplies a value for that key, ahead of the key's own line.
TEST_F(CfReader, ValueFromCffileUsesThePrefixRule) {
    const struct {
        std::optional<std::string> key;
        Strings values;
    } cases[] = {
        {"ip10", {"3", "5"}},
        {"ip1", {"3"}},
        {"snmpdelay", {"7", "10"}},
        {"snmptrapcheck", {"7", "1"}},
        {"mirror_fence", {"2", "0"}},
        {"mirror_congest", {"2"}},
        {"worklink_hb_trap", {"0"}},  // quotes group and are removed
        {"samehost", {}},             // one word adds nothing
        {"ip", {}},                   // a longer first word never matches
        {std::nullopt,
         {"ip1", "ip10", "snmp", "snmpdelay", "snmptrapcheck", "mirror", "mirror_fence", "samehost",
          "worklink_hb_trap"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ha_get_value_from_cffile(cvha::HIDE_CF, c.key), c.values) << c.key.value_or("(none)");
    }
    EXPECT_TRUE(ha_get_value_from_cffile(cvha::MIRROR_CONN, "mirror_conn").empty());  // no file

    cvha_test::write_file(cvha::SAME_HOSTNAME_CF, "1\n");
    // A file holding one bare word is read without a key, since a lookup by key needs a second
    // word.
    EXPECT_EQ(ha_get_value_from_cffile(cvha::SAME_HOSTNAME_CF, std::nullopt), Strings{"1"});
}

// No prefix rule here: ucast and ucast6 each get just their own interface.
TEST_F(CfReader, HacfValuesNeedTheExactDirective) {
    EXPECT_EQ(ha_get_value_from_hacf("ucast"), Strings{"eth0"});
    EXPECT_EQ(ha_get_value_from_hacf("ucast6"), Strings{"eth1"});
    EXPECT_EQ(ha_get_value_from_hacf("fence"), Strings{"ipmilan"});  // the bare line is ignored
    EXPECT_EQ(ha_get_value_from_hacf("node"), (Strings{"n1", "n2", "n10", "n3"}));
    EXPECT_TRUE(ha_get_value_from_hacf("dead").empty());
}

// A missing value, a longer directive and a type in capitals all give -1, whereas an unknown
// lower-case type gives 2.
TEST_F(CfReader, FenceType) {
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"fence ipmilan\n", 0}, {"fence scsi\n", 1}, {"fence other\n", 2},
        {"fence IPMILAN\n", -1}, {"fence\n", -1},    {"fencing ipmilan\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        cvha_test::write_file(cvha::HA_CF, c.text);
        EXPECT_EQ(ha_get_fence_type_from_hacf(), c.code) << c.text;
    }
}

// The value needs to begin with "on", so "only" enables and "o" does not. An earlier "off" does
// not block a later line that matches by prefix, as "k on" shows.
TEST_F(CfReader, KernelPanicSetting) {
    const struct {
        const char* text;
        int enabled;
    } cases[] = {
        {"kernel_panic off\n", 0},
        {"kernel_panic on\n", 1},
        {"kernel on\n", 1},  // prefix rule
        {"kernel_panic only\n", 1},
        {"kernel_panic o\n", 0},
        {"kernel_panics on\n", 0},
        {"#kernel_panic on\n", 0},
        {"kernel_panic off\nk on\n", 1},
        {"kernel_panic\n", 0},
    };
    for (const auto& c : cases) {
        cvha_test::write_file(cvha::HA_CF, c.text);
        EXPECT_EQ(is_kernel_panic_enabled(), c.enabled) << c.text;
    }
    std::filesystem::remove(cvha::HA_CF);
    EXPECT_EQ(is_kernel_panic_enabled(), 0);
}

TEST_F(CfReader, WholeLinesAndValuesByExactKey) {
    // Matches come back in file order, not sorted by node.
    EXPECT_EQ(read_file_line_by_key(cvha::HA_CF, "domain_node"),
              (Strings{"domain_node n10 n11 lockdisk /dev/sdc", "domain_node n1 n2 lockdisk /dev/sdb1"}));
    EXPECT_EQ(get_values_from_cf_by_key(cvha::HA_CF, "domain_node"),
              (Strings{"n10 n11 lockdisk /dev/sdc", "n1 n2 lockdisk /dev/sdb1"}));

    const std::string path = cvha_test::make_temp_dir() + "/kv";
    cvha_test::write_file(path,
                          "  key   'a b'  \"c\"  \r\n"
                          "key\n"
                          "keys x\n"
                          "# key y\n");
    // Outer blanks and the carriage return go, while inner spacing and quotes stay. A bare key
    // still counts as a match and yields an empty value.
    EXPECT_EQ(read_file_line_by_key(path, "key"), (Strings{"key   'a b'  \"c\"", "key"}));
    EXPECT_EQ(get_values_from_cf_by_key(path, "key"), (Strings{"'a b'  \"c\"", ""}));
    EXPECT_TRUE(read_file_line_by_key(path, "ke").empty());
    EXPECT_TRUE(read_file_line_by_key(path + ".missing", "key").empty());
    EXPECT_TRUE(get_values_from_cf_by_key(path + ".missing", "key").empty());
}

TEST_F(CfReader, KeyValuePairs) {
    const std::string path = cvha_test::make_temp_dir() + "/kv";
    cvha_test::write_file(path, "# comment\na b c d\nalone\nsnmpdelay 10\n");
    std::vector<kv_t> kvs;
    ASSERT_EQ(ha_read_kv_flie(path, kvs), 0);
    ASSERT_EQ(kvs.size(), 2u);
    EXPECT_EQ(kvs[0].key, "a");
    EXPECT_EQ(kvs[0].value, "b c d");
    EXPECT_EQ(kvs[1].key, "snmpdelay");
    EXPECT_EQ(kvs[1].value, "10");

    cvha_test::write_file(path, "# only\nalone\n");
    // kvs still holds the two pairs read above, so the empty result shows that a failed read
    // clears the caller's list.
    EXPECT_EQ(ha_read_kv_flie(path, kvs), -1);
    EXPECT_TRUE(kvs.empty());
    EXPECT_EQ(ha_read_kv_flie(path + ".missing", kvs), -1);
}

// An over-long line is cut at the limit; its tail is never read as a line of
// its own (where it could match a key).
TEST_F(CfReader, OverlongLinesAreCutNotSplit) {
    // "note " takes 5 characters, so head fills the limit exactly and "ip10 9" lies wholly beyond
    // it. Were the tail read as a line, the result would be 9 and 4.
    const std::string head = "note " + std::string(CF_LINE_MAX - 5, 'y');
    ASSERT_EQ(head.size(), CF_LINE_MAX);
    cvha_test::write_file(cvha::HIDE_CF, head + "ip10 9\nip10 4\n");
    EXPECT_EQ(ha_get_value_from_cffile(cvha::HIDE_CF, "ip10"), Strings{"4"});
    EXPECT_EQ(ha_get_value_from_cffile(cvha::HIDE_CF, std::nullopt), (Strings{"note", "ip10"}));

    // The value of a line within the limit is whole; beyond it, cut.
    cvha_test::write_file(cvha::HIDE_CF, "k " + std::string(CF_LINE_MAX - 2, 'v') + "vvvv\n");
    // "k " takes 2 characters, which leaves CF_LINE_MAX - 2 for the value; the last four are cut.
    EXPECT_EQ(ha_get_value_from_cffile(cvha::HIDE_CF, "k"),
              Strings{std::string(CF_LINE_MAX - 2, 'v')});

    const std::string long_head = "x " + std::string(CF_LONG_LINE_MAX - 2, 'y');
    cvha_test::write_file(cvha::HA_CF, long_head + "kernel_panic on\n");
    EXPECT_EQ(is_kernel_panic_enabled(), 0);
    cvha_test::write_file(cvha::HA_CF, std::string(1000, ' ') + "kernel_panic on\n");
    EXPECT_EQ(is_kernel_panic_enabled(), 1);  // 4095 for this reader
}

}  // namespace
