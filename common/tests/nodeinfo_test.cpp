/*
 * Checks how the local node's name is found and how node, domain and lock-disk records are read
 * from ha.cf. A test writes the configuration files, host name and loopback addresses it needs,
 * calls a reader and compares the result, so the state of the system is the input. NodeInfo puts
 * that state back to a known start before each test, and Domains adds the ha.cf fixture on top.
 * Host name and addresses are really changed, so the tests need the rights for it and must not run
 * side by side in one namespace.
 */
#include "common/nodeinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

// An ASSERT in a helper leaves only the helper: after a failure here the test is marked as failed
// but its body runs on.
void set_hostname(const std::string& name) {
    ASSERT_EQ(sethostname(name.c_str(), name.size()), 0);
}

// Addresses are added to loopback inside the test's own network namespace.
void add_address(const std::string& cidr) {
    // With nodad an IPv6 address skips duplicate address detection. If ip refuses that form, the
    // address is added without the flag, and only this second try shows its error output.
    const std::string cmd = "ip addr add " + cidr + " dev lo nodad 2>/dev/null || ip addr add " +
                            cidr + " dev lo";
    // The shell returns the status of the last command it ran, so 0 means that one of the two
    // forms worked.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cidr;
}

class NodeInfo : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        set_hostname("sysname");
        ASSERT_EQ(std::system("ip addr flush dev lo scope global"), 0);
    }
};

// Every way the local node's name is found, for two nodes of one cluster.
TEST_F(NodeInfo, LocalNodeResolution) {
    const std::string hacf =
        "node n0\n"                      // no address: passed over
        "#node n9 192.0.2.12\n"          // comment
        "node n1 192.0.2.1\n"            // a leading part of n2's address
        "node n2 192.0.2.12 198.51.100.12\n"
        "nod n5 192.0.2.15\n"            // "nod" is a leading part of "node"
        "node n6 2001:db8:0::6\n";
    // For the file contents nullptr and "" differ: nullptr leaves the file out, while "" creates
    // an empty one.
    struct Case {
        const char* name;
        const char* same_hostname;  // nullptr: no file
        const char* hide;
        const char* nodeinfo;
        const char* address;  // local address added, or nullptr
        std::string expected;
    };
    // The rows follow the order of decision. same_hostname, when its file exists, decides alone
    // whether same-host mode is on, even if it is empty; otherwise hide decides. With the mode off
    // the host name is returned, although nodeinfo and the addresses would give n7 or n2. With it
    // on, nodeinfo comes first, then the ha.cf node whose first address is local, then the host
    // name as the last resort.
    const Case cases[] = {
        {"no files", nullptr, nullptr, "n7\n", "192.0.2.12/24", "sysname"},
        {"same_hostname 0 wins over hide", "0\n", "samehost 1\n", "n7\n", nullptr, "sysname"},
        {"same_hostname empty", "", "samehost 1\n", "n7\n", nullptr, "sysname"},
        {"same_hostname 1, nodeinfo", "1\n", nullptr, "n7\n", nullptr, "n7"},
        {"hide samehost 1, nodeinfo", nullptr, "samehost 1\n", "n7\n", nullptr, "n7"},
        {"hide samehost 0", nullptr, "samehost 0\n", "n7\n", nullptr, "sysname"},
        {"hide prefix rule", nullptr, "same 1\n", "n7\n", nullptr, "n7"},
        {"nodeinfo without line feed: ha.cf", "1\n", nullptr, "n7", "192.0.2.12/24", "n2"},
        {"nodeinfo empty line: ha.cf", "1\n", nullptr, "\n", "192.0.2.12/24", "n2"},
        {"no nodeinfo: ha.cf", "1\n", nullptr, nullptr, "192.0.2.12/24", "n2"},
        {"second address is not the first", "1\n", nullptr, nullptr, "198.51.100.12/24", "sysname"},
        {"exact address, not a prefix", "1\n", nullptr, nullptr, "192.0.2.1/24", "n1"},
        {"prefix of the node word", "1\n", nullptr, nullptr, "192.0.2.15/24", "n5"},
        {"ipv6 by value", "1\n", nullptr, nullptr, "2001:db8::6/64", "n6"},
        {"no local address", "1\n", nullptr, nullptr, nullptr, "sysname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::reset_sandbox();
        // An address left from the row before would still match. The last row, which adds none,
        // would then find n6 through 2001:db8::6 and not fall back to the host name.
        ASSERT_EQ(std::system("ip addr flush dev lo scope global"), 0);
        // ha.cf is there in every row, so a "sysname" result in same-host mode means that no entry
        // matched, not that the file was absent.
        cvha_test::write_file(cvha::HA_CF, hacf);
        if (c.same_hostname) cvha_test::write_file(cvha::SAME_HOSTNAME_CF, c.same_hostname);
        if (c.hide) cvha_test::write_file(cvha::HIDE_CF, c.hide);
        if (c.nodeinfo) cvha_test::write_file(cvha::NODEINFO, c.nodeinfo);
        if (c.address) add_address(c.address);
        EXPECT_EQ(ha_get_localnode(), c.expected);
    }
}

// Linux allows 64 characters in a host name, and such a name must come back whole. Names from
// nodeinfo and ha.cf can be longer and are cut to LOCALNODE_NAME_MAX.
TEST_F(NodeInfo, LocalNodeNamesAreCut) {
    set_hostname(std::string(64, 'h'));
    EXPECT_EQ(ha_get_localnode(), std::string(64, 'h'));

    cvha_test::write_file(cvha::SAME_HOSTNAME_CF, "1\n");
    // The line feed is the 201st character, within the 255 that are looked at, so the line is
    // accepted first and cut afterwards.
    cvha_test::write_file(cvha::NODEINFO, std::string(200, 'a') + "\n");
    EXPECT_EQ(ha_get_localnode(), std::string(LOCALNODE_NAME_MAX, 'a'));

    // A first line without its line feed inside 255 characters is not used.
    cvha_test::write_file(cvha::NODEINFO, std::string(255, 'a') + "\n");
    // Here the line feed of nodeinfo is the 256th character, so the search goes on to ha.cf. The
    // different letter shows which file the name came from.
    cvha_test::write_file(cvha::HA_CF, "node " + std::string(140, 'b') + " 192.0.2.30\n");
    add_address("192.0.2.30/24");
    EXPECT_EQ(ha_get_localnode(), std::string(LOCALNODE_NAME_MAX, 'b'));
}

// The two list readers treat a node without an address differently: the one with addresses leaves
// n3 out, the one with names keeps it. Both keep the order of the file, so n10 stands before n3.
TEST_F(NodeInfo, NodeLists) {
    std::vector<node_iplist_t> nodes;
    ASSERT_EQ(get_node_name_and_ip_list(fixture("ha.cf"), nodes), 0);
    ASSERT_EQ(nodes.size(), 3u);  // n3 has no address
    EXPECT_EQ(nodes[0].node, "n1");
    EXPECT_EQ(nodes[0].iplist, (Strings{"192.0.2.11", "198.51.100.11"}));
    EXPECT_EQ(nodes[1].node, "n2");
    EXPECT_EQ(nodes[2].node, "n10");
    // Only the addresses are dropped. The records stay, so the vector still has its three entries.
    free_ip_list(nodes);
    EXPECT_TRUE(nodes[0].iplist.empty());
    EXPECT_EQ(nodes.size(), 3u);

    Strings names;
    ASSERT_EQ(get_node_name_list(fixture("ha.cf"), names), 0);
    EXPECT_EQ(names, (Strings{"n1", "n2", "n10", "n3"}));

    const std::string dir = cvha_test::make_temp_dir();
    // Three near misses: a longer word, a comment and a leading part of "node". The lookup of the
    // local node accepts "nod", but these two readers do not.
    cvha_test::write_file(dir + "/ha.cf", "nodes n1 192.0.2.1\n#node n2 192.0.2.2\nnod n3 1.2.3.4\n");
    // nodes still holds the three records of the first read, so the check for an empty vector
    // shows that a failing read clears its output.
    EXPECT_EQ(get_node_name_and_ip_list(dir + "/ha.cf", nodes), -1);  // exact first word
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(get_node_name_list(dir + "/ha.cf", names), -1);

    // One capture spans both calls, so the expected text is their two different messages in the
    // order of the calls.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_node_name_and_ip_list(dir + "/none", nodes), -1);
    EXPECT_EQ(get_node_name_list(dir + "/none", names), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "File " + dir + "/none does not exist.\nCan not find file " + dir + "/none.\n");

    // The 2 is the index of the first word to take: "node" and "n1" are passed over, "x" and "y"
    // are added behind the "a" already there.
    Strings ips = {"a"};
    append_iplist(ips, 2, {"node", "n1", "x", "y"});
    EXPECT_EQ(ips, (Strings{"a", "x", "y"}));
}

class Domains : public NodeInfo {
protected:
    void SetUp() override {
        // The base must run first: copy_file throws when its target exists, so the copy relies on
        // the reset having removed the ha.cf of the test before.
        NodeInfo::SetUp();
        std::filesystem::copy_file(fixture("ha.cf"), cvha::HA_CF);
    }
};

TEST_F(Domains, DomainRecordsAndNodeTexts) {
    EXPECT_EQ(is_domain_node_exist(), 1);
    const auto domains = get_domainnodet_list();
    ASSERT_EQ(domains.size(), 2u);  // "domain_nodes" is another directive
    EXPECT_EQ(domains[0].nodes, (Strings{"n10", "n11"}));
    EXPECT_EQ(domains[0].lockdisk, "/dev/sdc");
    EXPECT_EQ(domains[1].nodes, (Strings{"n1", "n2"}));
    EXPECT_EQ(domains[1].lockdisk, "/dev/sdb1");
    // A node text is the names of one domain joined by single blanks, without the lock disk. The
    // domains keep the order of the file.
    EXPECT_EQ(get_domain_nodes_list(), (Strings{"n10 n11", "n1 n2"}));

    // Whole names: n1 belongs to "n1 n2", never to "n10 n11".
    EXPECT_EQ(get_domain_nodes("n1"), std::optional<std::string>("n1 n2"));
    EXPECT_EQ(get_domain_nodes("n11"), std::optional<std::string>("n10 n11"));
    EXPECT_EQ(get_domain_nodes("n3"), std::nullopt);
    EXPECT_EQ(get_domain_nodes(""), std::nullopt);

    // Only the exact word "lockdisk" ends the node names, so "lockdiskx" counts as a node. Of the
    // two devices behind the word, the later one overwrites the first.
    cvha_test::write_file(cvha::HA_CF, "domain_node a lockdiskx b lockdisk /dev/x /dev/y\n");
    const auto odd = get_domainnodet_list();
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].nodes, (Strings{"a", "lockdiskx", "b"}));
    EXPECT_EQ(odd[0].lockdisk, "/dev/y");  // the last word after lockdisk stays
    EXPECT_EQ(get_domain_nodes_list(), Strings{"a lockdiskx b"});

    // An ha.cf without any domain is a normal answer, with 0 and empty lists.
    cvha_test::write_file(cvha::HA_CF, "node n1 192.0.2.1\n");
    EXPECT_EQ(is_domain_node_exist(), 0);
    EXPECT_TRUE(get_domainnodet_list().empty());
    EXPECT_TRUE(get_domain_nodes_list().empty());

    // The existence test follows the prefix rule, the value reader the exact
    // key: the read then fails with its message.
    cvha_test::write_file(cvha::HA_CF, "domain n1 lockdisk /dev/x\n");
    EXPECT_EQ(is_domain_node_exist(), 1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(get_domainnodet_list().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Get domain_node values failed from ha.cf.\n");
}

// The list starts with the local node, which stands for its own domain, followed by the first node
// of every other domain. For n2 that gives n2, n10, n20, and n1 is left out although it is first
// in n2's domain. The name n1x in the third domain must not be taken for n1, or n20 would be
// missing from the first result. A node in no domain gets an empty list.
TEST_F(Domains, LocalAndFirstNodes) {
    cvha_test::write_file(cvha::HA_CF,
                          "domain_node n10 n11 lockdisk /dev/sdc\n"
                          "domain_node n1 n2 lockdisk /dev/sdb\n"
                          "domain_node n20 n1x lockdisk /dev/sdd\n");
    set_hostname("n1");
    EXPECT_EQ(get_local_and_domain_first_node_list(), (Strings{"n1", "n10", "n20"}));
    set_hostname("n2");
    EXPECT_EQ(get_local_and_domain_first_node_list(), (Strings{"n2", "n10", "n20"}));
    set_hostname("n11");
    EXPECT_EQ(get_local_and_domain_first_node_list(), (Strings{"n11", "n1", "n20"}));
    set_hostname("n3");
    EXPECT_TRUE(get_local_and_domain_first_node_list().empty());
}

TEST_F(Domains, LockDiskOfANode) {
    // A node of std::nullopt asks for the lock disk of the local node.
    struct Case {
        const char* name;
        std::string hacf;
        std::optional<std::string> node;
        int result;
        std::string device;
        Strings nodes;
    };
    // The domain of n10 and n11 stands first, so a search for n1 by leading part would wrongly
    // return /dev/sdc.
    const std::string two_domains =
        "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n10 192.0.2.10\n"
        "domain_node n10 n11 lockdisk /dev/sdc\n"
        "domain_node n1 n2 lockdisk /dev/sdb\n"
        "lockdisk /dev/sda9\n";
    // Once a domain line has the word lockdisk, only domain lines count: a node outside them gets
    // -1 even if a separate lockdisk line exists. Without such a domain line the separate lockdisk
    // applies to any node, even the unlisted n9, and the node list comes back as n1 and n2. In the
    // last row the 5 characters of "/dev/" and 250 of the 300 letters make up the 255 that are
    // kept.
    const Case cases[] = {
        {"n1 not in n10's domain", two_domains, "n1", 0, "/dev/sdb", {"n1", "n2"}},
        {"n10", two_domains, "n10", 0, "/dev/sdc", {"n10", "n11"}},
        {"in no domain, lockdisk ignored", two_domains, "n3", -1, "", {}},
        {"name only in the device", "domain_node n2 lockdisk /dev/n1disk\nlockdisk /dev/sda\n", "n1",
         -1, "", {}},
        {"no lock disk after the word", "domain_node n1 n2 lockdisk\n", "n1", -1, "", {}},
        {"domains without lock disks", "node n1 a\nnode n2 b\ndomain_node n1 n2\nlockdisk /dev/sda9\n",
         "n1", 0, "/dev/sda9", {"n1", "n2"}},
        {"no domains", "node n1 a\nnode n2\nlockdisk /dev/sda9\n", "n9", 0, "/dev/sda9", {"n1", "n2"}},
        {"nothing", "node n1 a\n", "n1", -1, "", {}},
        {"local node", two_domains, std::nullopt, 0, "/dev/sdc", {"n10", "n11"}},
        {"device cut at 255", "domain_node n1 lockdisk /dev/" + std::string(300, 'd') + "\n", "n1", 0,
         "/dev/" + std::string(250, 'd'), {"n1"}},
    };
    // Matters only for the row without a node name: n11 belongs to the domain of n10, hence
    // /dev/sdc.
    set_hostname("n11");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::write_file(cvha::HA_CF, c.hacf);
        // Both outputs are new for each row, so the empty values expected with -1 show that a
        // failed search hands nothing out.
        std::string device;
        Strings nodes;
        EXPECT_EQ(read_qdisk_from_hacf(cvha::HA_CF, device, c.node, &nodes), c.result);
        EXPECT_EQ(device, c.device);
        EXPECT_EQ(nodes, c.nodes);
    }
    std::string device;
    // The node list is optional and is left out here.
    EXPECT_EQ(read_qdisk_from_hacf(fixture("ha.cf"), device, std::string("n2")), 0);
    EXPECT_EQ(device, "/dev/sdb1");
}

// The three results: 1 when a domain line holds the lock disk, as in the fixture, 0 when it stands
// on its own line, and -1 when there is none.
TEST_F(Domains, LockDiskPlacement) {
    EXPECT_EQ(check_qdisk_in_domain(cvha::HA_CF), 1);
    cvha_test::write_file(cvha::HA_CF, "domain_node n1 n2\nlockdisk /dev/sda\n");
    EXPECT_EQ(check_qdisk_in_domain(cvha::HA_CF), 0);
    cvha_test::write_file(cvha::HA_CF, "domain_node n1 n2\nnode n1 a\n");
    EXPECT_EQ(check_qdisk_in_domain(cvha::HA_CF), -1);
}

}  // namespace
