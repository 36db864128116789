// The cluster configuration commands on a loopback cluster (n1 here, n2 and
// n3 served by ravden): building ha.cf from nothing, the refusals that leave
// every copy as it was, modify rules, deletes, and domains.
#include "admin/cluster_cfg.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "admin/domain.h"
#include "admin/hacf.h"
#include "admin/hacf_hb.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"

namespace {

using admin_test::ClusterTest;
using cvha_test::read_file;
using cvha_test::write_file;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The commands run on n1 and change its ha.cf, then the tests read the copies below the roots of
// n2 and n3 to see what was distributed. Most tests start the peers, lay down a known file with
// three_nodes and call the commands through quiet, which returns the result with the warning text.
// Besides 0 and -1 the commands return 1 for some duplicates and 2 for some missing entries. The
// product type is a global that decides which operations are allowed, so tests set it before the
// call it affects.
const char* kHacf = "/etc/ha.d/ha.cf";

class ClusterCfgTest : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        // The base SetUp has just written a three-node ha.cf. The build test has to start without
        // one, and the other tests that need a cluster file write their own.
        std::filesystem::remove(kHacf);
        // Every loopback node reports this machine's host name.
        write_file(cvha::SAME_HOSTNAME_CF, "1\n");
        // Tests change this global to 1 or 5, so it is set again for each one. Type 4 accepts a
        // third node, type 1 stops at two, and the domain commands want 5.
        com_product_type = 4;
    }
    // A three-node file as the tools leave it, on every node.
    void three_nodes(const std::string& extra = "") {
        // extra ends the file, after kernel_panic, and has to bring its own newline because
        // commands may append another line behind it.
        const std::string text = "clustername c1\nnode n1 127.0.0.1\nnode n2 127.0.0.2\nnode n3 127.0.0.3\n"
                                 "logfile /var/log/ha-log\nkeepalive 1\ndeadtime 60\nwatchdog off\n"
                                 "worklink_hb on 226.0.3.4\nkernel_panic off\n" +
                                 extra;
        write_everywhere(kHacf, text);
    }
    // Runs f with standard error captured; the result and the text.
    template <class F>
    std::pair<int, std::string> quiet(F f) {
        // Only standard error is captured, and f must not capture it again. Standard output passes
        // through.
        CaptureStderr();
        const int r = f();
        return {r, GetCapturedStderr()};
    }
};

TEST_F(ClusterCfgTest, BuildsTheClusterFileStepByStep) {
    start_peers();
    // A leftover id file, planted so that its removal can be checked once the first node is in.
    write_file(cvha::HB_UUID, "old");
    ASSERT_EQ(cli_add_cluster("clustername", "c1", 0), 0);
    EXPECT_EQ(read_file(kHacf), "clustername c1\n");
    EXPECT_EQ(quiet([] { return cli_add_cluster("clustername", "c2", 0); }),
              std::make_pair(1, std::string("Warning: cluster configuration already exist.\n")));
    // Refused while the file has no node at all; the same call is refused again below with one
    // node.
    EXPECT_EQ(quiet([] { return cli_add_cluster("mcast", "lo", 0); }).first, -1);

    // The first node: here only.
    ASSERT_EQ(quiet([] { return cli_add_cluster("node", "n1 127.0.0.1", 0); }).first, 0);
    EXPECT_EQ(read_file(kHacf), "clustername c1\nnode n1 127.0.0.1\n");
    EXPECT_FALSE(std::filesystem::exists(on(2, kHacf)));
    EXPECT_FALSE(std::filesystem::exists(cvha::HB_UUID));
    EXPECT_EQ(quiet([] { return cli_add_cluster("mcast", "lo", 0); }),
              std::make_pair(-1, std::string("Warning: At least 2 nodes, please add node and IP first.\n")));

    // The second node brings the default block and reaches n2.
    g_random_set_seed(11);
    // Seeding GLib's generator twice with the same number makes the command draw the very group
    // this direct call returns, so the whole file can be compared. That holds only while the
    // command takes no other random number before the group.
    const std::string group = get_random_mcast_group(4);
    g_random_set_seed(11);
    ASSERT_EQ(quiet([] { return cli_add_cluster("node", "n2 127.0.0.2", 0); }).first, 0);
    const std::string two = "clustername c1\nnode n1 127.0.0.1\nnode n2 127.0.0.2\nlogfile /var/log/ha-log\n"
                            "keepalive 1\ndeadtime 60\nwatchdog off\nworklink_hb on " +
                            group + "\nkernel_panic off\n";
    EXPECT_EQ(read_file(kHacf), two);
    EXPECT_EQ(read_file(on(2, kHacf)), two);
    // n3 is not in the file yet, so its running server must not receive a copy.
    EXPECT_FALSE(std::filesystem::exists(on(3, kHacf)));

    // The third adds only its line, and reaches all three.
    ASSERT_EQ(quiet([] { return cli_add_cluster("node", "n3 127.0.0.3", 0); }).first, 0);
    std::string three = two;
    // find stops at the first "logfile", which is the start of that line, so the new node is
    // expected right behind the last one.
    three.insert(three.find("logfile"), "node n3 127.0.0.3\n");
    EXPECT_EQ(read_file(kHacf), three);
    EXPECT_EQ(read_file(on(3, kHacf)), three);

    // A multicast link, completed, before worklink_hb.
    g_random_set_seed(12);
    const std::string mgroup = get_random_mcast_group(4);
    g_random_set_seed(12);
    ASSERT_EQ(quiet([] { return cli_add_cluster("mcast", "lo", 0); }).first, 0);
    // Only the device lo was given; the command fills in the group, 694, 1 and 0 itself.
    three.insert(three.find("worklink_hb"), "mcast lo " + mgroup + " 694 1 0\n");
    EXPECT_EQ(read_file(kHacf), three);
    EXPECT_EQ(read_file(on(2, kHacf)), three);
    // The device is taken now.
    EXPECT_EQ(quiet([] { return cli_add_cluster("mcast", "lo", 0); }),
              std::make_pair(-1, std::string("Warning: The device 'lo' is already used for mcast.\n")));
    EXPECT_EQ(read_file(on(3, kHacf)), three);
}

TEST_F(ClusterCfgTest, RefusedAddsLeaveEveryCopy) {
    start_peers();
    three_nodes("mcast lo 226.0.5.9 694 1 0\n");
    const std::string before = read_file(kHacf);
    // type is the product type set for the row, want the result, and message a part of the
    // warning; an empty message leaves the text unchecked.
    struct Case {
        const char* key;
        const char* value;
        int type;
        int want;
        std::string message;
    };
    // The first row has five words, a name and four addresses, against a limit of four; the second
    // has one where two are needed. A repeated address or name gives 1, not -1. The row with type
    // 1 fails on the count alone, as the file already holds three nodes and that type allows two.
    const Case table[] = {
        {"node", "n4 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7", 4, -1, "The max parameter numbers is 4.\n"},
        {"node", "n4", 4, -1,
         "Parameter numbers isn't enough.\nThe first parameter is node name and the second is node IP.\n"},
        {"node", "n4 127.0.0.2", 4, 1, "Node IP 127.0.0.2 repeated.\n"},
        {"node", "n2 127.0.0.9", 4, 1, "Node name n2 repeated.\n"},
        {"node", "n4 198.51.100.250", 4, -1, "IP address 198.51.100.250 is not active.\n"},
        {"node", "n4 127.0.0.4", 1, -1, "Warning: Has reached the maximum 2 nodes.\n"},
        {"node", "bad.name 127.0.0.4", 4, -1, ""},
        {"fence", "ipmilan", 4, -1, "Warning: The key 'fence' can't add.\n"},
        {"serial", "/dev/null", 4, -1, "Warning: Can not open /dev/null.\n"},
        {"lockdisk", "/tmp/no-such-disk", 4, -1, ""},  // not a device: nothing formatted
        {"clustername", "c2", 4, 1, "Warning: cluster configuration already exist.\n"},
    };
    // The rows share one file and rely on each refusal leaving it untouched, so a row that wrote
    // something would upset those after it.
    for (const auto& c : table) {
        com_product_type = c.type;
        const auto [r, err] = quiet([&] { return cli_add_cluster(c.key, c.value, 0); });
        EXPECT_EQ(r, c.want) << c.key << " " << c.value;
        if (!c.message.empty()) {
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
        EXPECT_EQ(read_file(kHacf), before) << c.value;
        EXPECT_EQ(read_file(on(2, kHacf)), before) << c.value;
    }
    // A second multicast device repeating the group clashes (1), except
    // under product type 4, where every line shares the first one's group.
    ASSERT_EQ(std::system("ip link add hb0 type veth peer name hb1 && ip link set hb0 up"), 0);
    com_product_type = 1;
    EXPECT_EQ(quiet([] { return cli_add_cluster("mcast", "hb0 226.0.5.9", 0); }),
              std::make_pair(1, std::string("Warning: The multicast IP address '226.0.5.9' is already used.\n")));
    EXPECT_EQ(quiet([] { return cli_add_cluster("mcast", "nosuchnic", 0); }).first, -1);
    EXPECT_EQ(read_file(on(3, kHacf)), before);
    com_product_type = 4;
    ASSERT_EQ(quiet([] { return cli_add_cluster("mcast", "hb0", 0); }).first, 0);
    EXPECT_NE(read_file(on(3, kHacf)).find("mcast lo 226.0.5.9 694 1 0\nmcast hb0 226.0.5.9 694 1 0\n"),
              std::string::npos);
    // Only the local file goes; n2 and n3 keep theirs, and the command still reports that there is
    // no cluster.
    std::filesystem::remove(kHacf);
    EXPECT_EQ(quiet([] { return cli_add_cluster("node", "n4 127.0.0.4", 0); }),
              std::make_pair(2, std::string("Warning: cluster does not exist, please add clustername first.\n")));
}

TEST_F(ClusterCfgTest, ModifyRulesAndCheckOnly) {
    start_peers();
    three_nodes();
    ASSERT_EQ(cli_modify_cluster("deadtime", "15", 0, false), 0);
    std::string now = read_file(kHacf);
    EXPECT_NE(now.find("\ndeadtime 15\n"), std::string::npos);
    EXPECT_EQ(read_file(on(3, kHacf)), now);
    struct Case {
        const char* key;
        const char* value;
        std::string message;
    };
    // Checked against deadtime 15 and keepalive 1. A keepalive of 8 fails because 2*8 = 16 is not
    // below 15. A deadtime of 14 is well above twice the keepalive, so a lower limit stops it and
    // not the half rule. The switches are case-sensitive: "ON" is refused.
    const Case refused[] = {
        {"keepalive", "8", "The value must less than half of deadtime.\n"},
        {"keepalive", "11", ""},
        {"deadtime", "14", ""},
        {"deadtime", "301", ""},
        {"node", "n9 127.0.0.9", "Warning: The key 'node' can't be modified.\n"},
        {"mcast", "lo", "Warning: The key 'mcast' can't be modified.\n"},
        {"logfile", "/tmp/x", "Warning: The key 'logfile' can't be modified.\n"},
        {"watchdog", "yes", "Warning: The value must be on or off.\n"},
        {"kernel_panic", "ON", "Warning: The value must be on or off.\n"},
        {"maximization", "data", "Warning: The value must be 'data-security' or 'service-availability'.\n"},
        {"udpport", "695", "Warning: The key 'udpport' does not exist or it can't be modified.\n"},
        {"clustername", "bad name", ""},
        {"auto_failover", "on", "Warning: The key 'auto_failover' does not exist.\n"},
    };
    for (const auto& c : refused) {
        const auto [r, err] = quiet([&] { return cli_modify_cluster(c.key, c.value, 0, false); });
        EXPECT_EQ(r, -1) << c.key << " " << c.value;
        if (!c.message.empty()) {
            // Unlike in the table of refused adds, the warning must match in full, so nothing else
            // may be printed.
            EXPECT_EQ(err, c.message) << c.key;
        }
        EXPECT_EQ(read_file(kHacf), now);
        EXPECT_EQ(read_file(on(2, kHacf)), now);
    }
    // 2*7 < 15: half of an odd deadtime is not rounded down against the operator.
    ASSERT_EQ(cli_modify_cluster("keepalive", "7", 0, false), 0);
    now = read_file(kHacf);
    EXPECT_EQ(quiet([] { return cli_modify_cluster("deadtime", "14", 0, false); }).first, -1);
    // 15 is the lowest deadtime accepted here, and it still fits keepalive 7, since 2*7 = 14.
    EXPECT_EQ(quiet([] { return cli_modify_cluster("deadtime", "15", 0, false); }).first, 0);
    EXPECT_EQ(quiet([] { return cli_modify_cluster("keepalive", "7", 0, true); }).first, 0);
    EXPECT_EQ(
        quiet([] { return cli_modify_cluster("deadtime", "14", 0, true); }).first, -1);
    CaptureStderr();
    CaptureStdout();
    // With the last argument true the value is only checked: 3 is valid and gives 0, yet nothing
    // is printed and the file keeps keepalive 7.
    EXPECT_EQ(cli_modify_cluster("keepalive", "3", 0, true), 0);
    EXPECT_EQ(GetCapturedStdout() + GetCapturedStderr(), "");
    EXPECT_EQ(read_file(kHacf), now);

    // worklink_hb on: a new group every time, of the heartbeat family.
    ASSERT_EQ(cli_modify_cluster("worklink_hb", "on", 0, false), 0);
    const std::string first = read_file(kHacf);
    ASSERT_EQ(cli_modify_cluster("worklink_hb", "on", 0, false), 0);
    EXPECT_NE(read_file(kHacf), first);
    EXPECT_NE(read_file(kHacf).find("\nworklink_hb on 226.0."), std::string::npos);
    ASSERT_EQ(cli_modify_cluster("worklink_hb", "off", 0, false), 0);
    // Switching off also drops the group, so the line ends right after "off".
    EXPECT_NE(read_file(on(2, kHacf)).find("\nworklink_hb off\n"), std::string::npos);
}

TEST_F(ClusterCfgTest, WorklinkGroupFollowsAnIpv6OnlyFile) {
    start_peers();
    three_nodes("mcast6 lo ff18::1234:1234 694 1 0\n");
    ASSERT_EQ(cli_modify_cluster("worklink_hb", "on", 0, false), 0);
    EXPECT_NE(read_file(kHacf).find("\nworklink_hb on ff18::"), std::string::npos) << read_file(kHacf);
}

TEST_F(ClusterCfgTest, DeletesOnePair) {
    start_peers();
    three_nodes("mcast lo 226.0.5.9 694 1 0\n");
    EXPECT_EQ(quiet([] { return cli_delete_hacf_key("mcast", "eth9", 0); }),
              std::make_pair(2, std::string("Warning: The value 'eth9' does not exist.\n")));
    // The device alone identifies the line; group, port and the rest need not be given.
    ASSERT_EQ(cli_delete_hacf_key("mcast", "lo", 0), 0);
    EXPECT_EQ(read_file(kHacf).find("mcast"), std::string::npos);
    EXPECT_EQ(read_file(on(3, kHacf)), read_file(kHacf));
    ASSERT_EQ(cli_delete_hacf_key("node", "n3", 0), 0);
    EXPECT_EQ(read_file(kHacf).find("n3"), std::string::npos);
    // An empty value is an error, -1, and not the 2 of a value that is not found.
    EXPECT_EQ(cli_delete_hacf_key("node", "", 0), -1);
}

TEST_F(ClusterCfgTest, DomainsAddedAndDeletedWhole) {
    start_peers();
    three_nodes();
    const std::string before = read_file(kHacf);
    // The product type is still 4 here, and domains are refused before the node names matter.
    EXPECT_EQ(quiet([] { return cli_add_domain_node("n1 n2", "", 0); }),
              std::make_pair(-1, std::string("The product is not remote disaster recovery.\n")));
    com_product_type = 5;
    struct Case {
        const char* nodes;
        std::string message;
    };
    // Three names equal the node count of three, and a domain must stay below it. In the last row
    // the quote is never closed; the message puts its own quotes around the text, hence the two in
    // a row.
    const Case refused[] = {
        {"n1 n2 n3", "Error: The number of domain nodes must be less than the number of nodes.\n"},
        {"n1 n4", "Error: The node n4 does not exist in cluster.\n"},
        {"'n1", "Error: nodes ''n1' error.\n"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(quiet([&] { return cli_add_domain_node(c.nodes, "", 0); }), std::make_pair(-1, c.message));
        EXPECT_EQ(read_file(kHacf), before);
    }
    ASSERT_EQ(quiet([] { return cli_add_domain_node("n2 n1", "", 0); }).first, 0);
    EXPECT_EQ(read_file(kHacf), before + "domain_node n2 n1\n");
    EXPECT_EQ(read_file(on(3, kHacf)), before + "domain_node n2 n1\n");
    // One shared node is enough for a refusal, although n3 is free.
    EXPECT_EQ(quiet([] { return cli_add_domain_node("n3 n2", "", 0); }),
              std::make_pair(-1, std::string("Error: The node n2 already exists in other domains.\n")));
    // The domain was added as n2 n1, so the names are matched regardless of their order.
    ASSERT_EQ(quiet([] { return cli_delete_domain_node("n1 n2", 0); }).first, 0);
    EXPECT_EQ(read_file(kHacf), before);
    EXPECT_EQ(read_file(on(2, kHacf)), before);
    EXPECT_EQ(quiet([] { return cli_delete_domain_node("n1", 0); }).first, 2);
}

TEST_F(ClusterCfgTest, DomainMembersCompareAsWholeNames) {
    start_peers();
    com_product_type = 5;
    // n11 begins with n1. A plain substring search would take n1 for a member of this domain and
    // refuse the add below.
    three_nodes("domain_node n11 n2 lockdisk /dev/sdc1\n");
    ASSERT_EQ(quiet([] { return cli_add_domain_node("n1", "", 0); }).first, 0);
    EXPECT_NE(read_file(kHacf).find("domain_node n11 n2 lockdisk /dev/sdc1\ndomain_node n1\n"), std::string::npos);
    // n2 is a whole word of the first domain line, so it is found even with the lockdisk part
    // behind it.
    EXPECT_EQ(quiet([] { return cli_add_domain_node("n2", "", 0); }),
              std::make_pair(-1, std::string("Error: The node n2 already exists in other domains.\n")));
}

TEST_F(ClusterCfgTest, NodeHostNameComesFromTheNode) {
    start_peers();
    // SetUp wrote 1 into this file, which stops the host name comparison; without it the node is
    // really asked.
    std::filesystem::remove(cvha::SAME_HOSTNAME_CF);
    // Every loopback node answers with this machine's host name, n1.
    EXPECT_EQ(check_node_hostname("n1", "127.0.0.2 "), 0);
    CaptureStderr();
    EXPECT_EQ(check_node_hostname("n2", "127.0.0.2 "), -1);
    EXPECT_EQ(GetCapturedStderr(), "Node name 'n2' and host name 'n1(127.0.0.2 )' are different.\n");
    n2_.stop();
    CaptureStderr();
    EXPECT_EQ(check_node_hostname("n2", "127.0.0.2 "), -1);
    // Its status decides, whatever ravlet printed.
    EXPECT_NE(GetCapturedStderr().find("ravlet fail,please check ravden of host(127.0.0.2 )!\n"), std::string::npos);
    // singleNIC of hide.cf switches it off only when same_hostname.cf cannot be read.
    write_file(cvha::HIDE_CF, "singleNIC 1\n");
    // n2 is still stopped, so the 0 can only come from the check being switched off.
    EXPECT_EQ(check_node_hostname("n2", "127.0.0.2 "), 0);
    // The file is readable again and says 0, so singleNIC no longer counts and the stopped n2
    // makes the check fail.
    write_file(cvha::SAME_HOSTNAME_CF, "0\n");
    EXPECT_EQ(quiet([] { return check_node_hostname("n2", "127.0.0.2 "); }).first, -1);
}

}  // namespace
