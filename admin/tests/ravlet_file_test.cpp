// File distribution through ravlet -f (common library) on the loopback
// cluster: reachable addresses, retries of failed targets, fetching.
#include "common/ravlet_file.h"

#include "admin/tests/admin_fixture.h"

namespace {

using admin_test::ClusterTest;
using cvha_test::read_file;
using cvha_test::write_file;

using RavletFileTest = ClusterTest;

// The all-node send turns to -1 as soon as one target fails, even if the other nodes got the file.
// The single-node send judges only the node it names.
TEST_F(RavletFileTest, SendsToEveryOtherNodeAtAnAddressThatAnswers) {
    start_peers();
    // n2's first address does not answer ping: its second one is used.
    write_file(cvha::HA_CF, "node n1 127.0.0.1\nnode n2 198.51.100.9 127.0.0.2\nnode n3 127.0.0.3\n");
    // A shell would split or expand a path with a quote, a space, a dollar sign and backquotes, so
    // it arrives intact only if it is quoted wherever a shell handles it.
    const std::string path = "/etc/ha.d/it's $a `file`";
    write_file(path, "content\n", 0640);
    EXPECT_EQ(ravlet_send_file_to_all_node(path, path, nullptr), 0);
    EXPECT_EQ(read_file(on(2, path)), "content\n");
    EXPECT_EQ(read_file(on(3, path)), "content\n");

    EXPECT_EQ(send_file_to_node(path, "/etc/ha.d/one", "n3", nullptr), 0);
    EXPECT_EQ(read_file(on(3, "/etc/ha.d/one")), "content\n");
    EXPECT_EQ(send_file_to_node(path, "/etc/ha.d/none", "n1", nullptr), 0);  // this node
    // A missing source gives 0 when one node is named and -1 when sending to all, so the 0 of the
    // single-node call does not prove that a file arrived.
    EXPECT_EQ(send_file_to_node("/etc/ha.d/missing", "/etc/ha.d/x", "n3", nullptr), 0);
    EXPECT_EQ(ravlet_send_file_to_all_node("/etc/ha.d/missing", "/etc/ha.d/x", nullptr), -1);

    n3_.stop();
    EXPECT_EQ(ravlet_send_file_to_all_node(path, path, nullptr), -1);
    EXPECT_EQ(send_file_to_node(path, path, "n3", nullptr), -1);
}

// Having no target counts as failure for the all-node send, whereas naming this node is a success.
TEST_F(RavletFileTest, OneNodeClusterHasNoTarget) {
    write_file(cvha::HA_CF, "node n1 127.0.0.1\n");
    write_file("/etc/ha.d/f", "x");
    EXPECT_EQ(ravlet_send_file_to_all_node("/etc/ha.d/f", "/etc/ha.d/f", nullptr), -1);
    EXPECT_EQ(send_file_to_node("/etc/ha.d/f", "/etc/ha.d/f", "n1", nullptr), 0);
}

TEST_F(RavletFileTest, FailedTargetIsRetriedThroughItsAddressesInOrder) {
    // n3's first address answers ping but has no ravden; its second has.
    n2_.start("127.0.0.2", roots_[0]);
    n3_.start("127.0.0.4", roots_[1]);
    write_file(cvha::HA_CF, "node n1 127.0.0.1\nnode n2 127.0.0.2\nnode n3 127.0.0.3 127.0.0.4\n");
    write_file("/etc/ha.d/f", "retried\n");
    EXPECT_EQ(ravlet_send_file_to_all_node("/etc/ha.d/f", "/etc/ha.d/f", nullptr), 0);
    EXPECT_EQ(read_file(on(2, "/etc/ha.d/f")), "retried\n");
    EXPECT_EQ(read_file(on(3, "/etc/ha.d/f")), "retried\n");

    // A name missing from the list is skipped and the others still retried.
    std::vector<node_iplist_t> nodes;
    ASSERT_EQ(get_node_name_and_ip_list(cvha::HA_CF, nodes), 0);
    write_file("/etc/ha.d/g", "again\n");
    EXPECT_EQ(resend_file_to_failed_nodes("/etc/ha.d/g", "/etc/ha.d/g", nodes, {"ghost", "n3"}), 0);
    EXPECT_EQ(read_file(on(3, "/etc/ha.d/g")), "again\n");
    n3_.stop();
    // The unknown name is passed over as before; the -1 comes from n3, which no longer answers on
    // either address.
    EXPECT_EQ(resend_file_to_failed_nodes("/etc/ha.d/g", "/etc/ha.d/g", nodes, {"ghost", "n3"}), -1);
}

TEST_F(RavletFileTest, FetchesFromANode) {
    start_peers();
    write_file(on(2, "/etc/ha.d/ha.cf"), "peer copy\n", 0600);
    EXPECT_EQ(get_file_from_node("/etc/ha.d/ha.cf", "/var/run/corvaneha/ha.cf.n2", "n2", nullptr), 0);
    EXPECT_EQ(read_file("/var/run/corvaneha/ha.cf.n2"), "peer copy\n");
    EXPECT_EQ(get_file_from_node("/etc/ha.d/x", "/tmp/x", "n1", nullptr), 0);  // this node

    testing::internal::CaptureStderr();
    EXPECT_EQ(get_file_from_node("/etc/ha.d/ha.cf", "/tmp/x", "n9", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Node n9 does not exist on /etc/ha.d/ha.cf.\n");
    EXPECT_EQ(get_file_from_node("/etc/ha.d/absent", "/tmp/x", "n2", nullptr), -1);
    // Neither the fetch from this node nor the two failed ones may leave a destination file
    // behind.
    EXPECT_FALSE(std::filesystem::exists("/tmp/x"));
}

TEST_F(RavletFileTest, ReachableAddress) {
    std::string address;
    node_iplist_t n{"n2", {"198.51.100.9", "127.0.0.2"}};
    EXPECT_EQ(check_node_can_communicate(&n, "n2", &address), 0);
    EXPECT_EQ(address, "127.0.0.2");
    // Without a node record the address is looked up by name, so an unknown or empty name ends in
    // -1.
    EXPECT_EQ(check_node_can_communicate(nullptr, "n3", &address), 0);
    EXPECT_EQ(address, "127.0.0.3");
    EXPECT_EQ(check_node_can_communicate(nullptr, "n9", &address), -1);
    EXPECT_EQ(check_node_can_communicate(nullptr, "", &address), -1);
    // The output pointer may be null when the caller only wants to know whether an address
    // answers.
    node_iplist_t dead{"n4", {"198.51.100.10"}};
    EXPECT_EQ(check_node_can_communicate(&dead, "n4", nullptr), -1);
}

}  // namespace
