// NIC inventory: lookups in a NIC list file, and the gathering of every
// node's list on a loopback cluster (n1 here, n2 and n3 served by ravden; a
// stand-in hwaddrq writes a fixed list per node).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "admin/macinfo.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A record is a node, a NIC, a hardware address and then any number of IP addresses. The odd lines
// each serve a case: a commented record, a NIC without addresses, a line with too few fields,
// extra spaces, a word that is no address, and n10, whose name starts with n1.
const char* kGlobal =
    "n1 eth0 02:00:00:00:01:00 192.0.2.1 2001:db8::1\n"
    "# n1 old 02:00:00:00:01:09 10.0.0.1\n"
    "n1 eth1 02:00:00:00:01:01\n"
    "n1 short\n"
    "  n2\teth0   02:00:00:00:02:00 2001:db8::2 192.0.2.2 192.0.2.22\n"
    "n2 eth2 02:00:00:00:02:02 not-an-address 198.51.100.2\n"
    "n10 eth0 02:00:00:00:10:00 192.0.2.10\n";

// Flattens the records in list order to name/hwaddr/number of addresses, each followed by a space,
// so that one string comparison covers both content and order.
std::string names(const std::vector<nic_info_t>& recs) {
    std::string out;
    for (const auto& r : recs) {
        out += r.name + "/" + r.hwaddr + "/" + std::to_string(r.ipaddrs.size()) + " ";
    }
    return out;
}

TEST(MacFile, RecordsByNodeAndExceptNode) {
    cvha_test::reset_sandbox();
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, kGlobal);
    struct Case {
        std::string node, except, want;
    };
    // An empty node selects all records and an empty exception leaves none out. Names match in
    // full: "n1" does not bring in n10, and "n" finds nothing, which is still a success with an
    // empty list. The count of 2 for eth2 shows that reading does not check addresses, since
    // "not-an-address" is included.
    const Case table[] = {
        {"", "", "eth0/02:00:00:00:01:00/2 eth1/02:00:00:00:01:01/0 eth0/02:00:00:00:02:00/3 "
                 "eth2/02:00:00:00:02:02/2 eth0/02:00:00:00:10:00/1 "},
        {"n1", "", "eth0/02:00:00:00:01:00/2 eth1/02:00:00:00:01:01/0 "},
        {"n2", "", "eth0/02:00:00:00:02:00/3 eth2/02:00:00:00:02:02/2 "},
        {"n", "", ""},
        {"", "n1", "eth0/02:00:00:00:02:00/3 eth2/02:00:00:00:02:02/2 eth0/02:00:00:00:10:00/1 "},
    };
    for (const auto& c : table) {
        std::vector<nic_info_t> recs;
        ASSERT_EQ(com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, c.node, recs, c.except), 0);
        EXPECT_EQ(names(recs), c.want) << c.node << "/" << c.except;
    }
    std::vector<nic_info_t> recs;
    ASSERT_EQ(com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, "n2", recs, ""), 0);
    EXPECT_EQ(recs[0].ipaddrs, (std::vector<std::string>{"2001:db8::2", "192.0.2.2", "192.0.2.22"}));
}

TEST(MacFile, LongLineIsCutAt511Characters) {
    cvha_test::reset_sandbox();
    const std::string pad(600, 'x');
    // The text before the padding is 36 characters long, so a cut at 511 leaves 475 of the 600 x's
    // as the last address. The remaining 125 must not turn into a record of their own, and the
    // eth1 line after them must still be read.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n1 eth0 02:00:00:00:01:00 192.0.2.1 " + pad + "\nn1 eth1 m\n");
    std::vector<nic_info_t> recs;
    ASSERT_EQ(com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, "n1", recs, ""), 0);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].ipaddrs.back().size(), 511u - std::string("n1 eth0 02:00:00:00:01:00 192.0.2.1 ").size());
    EXPECT_EQ(recs[1].name, "eth1");
}

TEST(MacFile, FirstAddressOfEachFamily) {
    cvha_test::reset_sandbox();
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, kGlobal);
    struct Case {
        const char* nic;
        const char* node;
        bool want4, want6;
        int result;
        std::string v4, v6, err;
    };
    auto w = [&](const char* nic, const char* node) {
        return "Warning: NIC '" + std::string(nic) + "' does not exist or hasn't configured IP address on " +
               node + ".\n";
    };
    const Case table[] = {
        {"eth0", "n2", true, true, 0, "192.0.2.2", "2001:db8::2", ""},
        {"eth0", "n1", true, false, 0, "192.0.2.1", "", ""},
        {"eth2", "n2", true, true, 0, "198.51.100.2", "", ""},
        {"eth2", "n2", false, true, -1, "", "", w("eth2", "n2")},
        {"eth1", "n1", true, true, -1, "", "", w("eth1", "n1")},
        {"eth9", "n1", true, false, -1, "", "", w("eth9", "n1")},
        {"eth0", "n3", true, false, -1, "", "", w("eth0", "n3")},
    };
    for (const auto& c : table) {
        std::string v4, v6;
        CaptureStderr();
        // A null pointer means that the family is not wanted. With both null there is nothing to
        // look for and the call fails, as the check after the loop shows.
        const int r = com_get_if_ipaddr_by_name(c.nic, c.node, c.want4 ? &v4 : nullptr, c.want6 ? &v6 : nullptr);
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.nic << "@" << c.node;
        EXPECT_EQ(r, c.result) << c.nic << "@" << c.node;
        EXPECT_EQ(v4, c.v4) << c.nic << "@" << c.node;
        EXPECT_EQ(v6, c.v6) << c.nic << "@" << c.node;
    }
    EXPECT_EQ(com_get_if_ipaddr_by_name("eth0", "n1", nullptr, nullptr), -1);
    std::string v4;
    EXPECT_EQ(com_get_if_ipaddr_by_name("", "n1", &v4, nullptr), -1);
}

// ---- Gathering on the loopback cluster.

class Gather : public admin_test::ClusterTest {
protected:
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        // The stand-in lists a fixed interface set per node, named by the
        // node's file root (no root: this node).
        cvha_test::write_file(cvha::HWADDRQ_BIN,
                              "#!/bin/sh\n"
                              "r=\"${RAVDEN_ROOT:-}\"\n"
                              "n=$(cat \"$r/etc/ha.d/name\" 2>/dev/null || echo n1)\n"
                              "mkdir -p \"$r/var/corvaneha\"\n"
                              "printf '%s eth0 02:00:00:00:00:01 192.0.2.9\\n%s eth1 02:00:00:00:00:02\\n' "
                              "\"$n\" \"$n\" > \"$r/var/corvaneha/mac_local.cf\"\n",
                              0755);
        cvha_test::write_file(on(2, "/etc/ha.d/name"), "n2");
        cvha_test::write_file(on(3, "/etc/ha.d/name"), "n3");
    }
    // Repeats the output of the script above for one node, so the two must be changed together.
    static std::string lines(const std::string& node) {
        return node + " eth0 02:00:00:00:00:01 192.0.2.9\n" + node + " eth1 02:00:00:00:00:02\n";
    }
};

TEST_F(Gather, GlobalFileListsEveryNodeInNodeOrderOnEveryNode) {
    start_peers();
    // ha.cf order n3 before n2: the local node comes first, then ha.cf order.
    cvha_test::write_file(cvha::HA_CF, "node n3 127.0.0.3\nnode n1 127.0.0.1\nnode n2 127.0.0.2\n");
    ASSERT_EQ(com_gather_mac_info(cvha::HA_CF, nullptr), 0);
    // n1 stands second in ha.cf but comes first here; n3 and n2 then follow in file order. The
    // peers must hold the same text, not lists that start with themselves.
    const std::string want = lines("n1") + lines("n3") + lines("n2");
    EXPECT_EQ(cvha_test::read_file(cvha::MAC_GLOBAL_CF), want);
    EXPECT_EQ(cvha_test::read_file(on(2, cvha::MAC_GLOBAL_CF)), want);
    EXPECT_EQ(cvha_test::read_file(on(3, cvha::MAC_GLOBAL_CF)), want);
    EXPECT_FALSE(std::filesystem::exists(cvha::MAC_TMP_CF));

    std::string v4;
    EXPECT_EQ(com_get_if_ipaddr_by_name("eth0", "n3", &v4, nullptr), 0);
    EXPECT_EQ(v4, "192.0.2.9");
}

TEST_F(Gather, ANodeWhoseListCannotBeFetchedIsLeftOut) {
    // n2's server is down (the run's status is the last node's, n3's).
    start_peers();
    n2_.stop();
    // The gathering still returns 0 because n3, the last node, succeeds. A result of 0 therefore
    // does not prove that every node is in the list; a caller has to look for the node's records.
    ASSERT_EQ(com_gather_mac_info(cvha::HA_CF, nullptr), 0);
    EXPECT_EQ(cvha_test::read_file(cvha::MAC_GLOBAL_CF), lines("n1") + lines("n3"));
    EXPECT_EQ(cvha_test::read_file(on(3, cvha::MAC_GLOBAL_CF)), lines("n1") + lines("n3"));
}

TEST_F(Gather, NoOtherNodeFailsButRefreshesThisNode) {
    // The peers were not started. This node's own list is written before the others are asked, so
    // it is up to date even though the call fails.
    EXPECT_EQ(com_gather_mac_info(cvha::HA_CF, nullptr), -1);
    EXPECT_EQ(cvha_test::read_file(cvha::MAC_LOCAL_CF), lines("n1"));

    // Without a global file, a lookup gathers first and fails with it.
    std::vector<nic_info_t> recs;
    CaptureStderr();
    // The fresh local list does hold records for n1, but it is not used in place of the missing
    // global file.
    EXPECT_EQ(com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, "n1", recs, ""), -1);
    EXPECT_NE(GetCapturedStderr().find("Error: File /var/corvaneha/mac_global.cf does not exist.\n"),
              std::string::npos);

    std::remove(cvha::HA_CF);
    testing::internal::CaptureStdout();
    // Without ha.cf there are no nodes to ask. This message goes to standard output, unlike the
    // warnings and errors of the lookups.
    EXPECT_EQ(com_gather_mac_info(cvha::HA_CF, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot get NODE INFO from /etc/ha.d/ha.cf\nPlease re-run cluster-init to initialize Cluster "
              "Configuration.\n");
    EXPECT_EQ(com_gather_mac_info("", nullptr), -1);
}

TEST_F(Gather, HwaddrqFailureStopsTheGathering) {
    start_peers();
    // The old text shows whether the global file was touched. The peers are running, so the
    // failing script is the only thing that can stop the gathering, and it must do so before the
    // file is replaced.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "old\n");
    cvha_test::write_file(cvha::HWADDRQ_BIN, "#!/bin/sh\nexit 3\n", 0755);
    EXPECT_EQ(com_gather_mac_info(cvha::HA_CF, nullptr), -1);
    EXPECT_EQ(cvha_test::read_file(cvha::MAC_GLOBAL_CF), "old\n");
}

}  // namespace
