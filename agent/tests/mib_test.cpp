// The cluster MIB's values as read from ha.cf, haservices.xml and the
// cluster state file.
#include "agent/mib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::write_file;

// The sandbox is reset ahead of each test, so a file that a test does not write is absent instead
// of left over from the test before. The test of the defaults depends on this.
class Mib : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

constexpr const char* HA_CF_TWO_NODES =
    "clustername prod\n"
    "node n1\n"
    "node n2\n"
    "node\n"  // one word: not a node
    "mcast eth0 239.0.0.1 694 1 0\n"
    "serial /dev/ttyS0\n"
    "ucast eth1 10.0.0.2\n";

std::string state_with(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<syncroot>\n" + body + "</syncroot>\n";
}

// Rows follow the order of the node lines in ha.cf, and the state file only supplies each row's
// status, matched by node name.
TEST_F(Mib, NodeRowsCountMulticastAndSerialLinksAndMapTheManagersStates) {
    write_file(cvha::HA_CF, HA_CF_TWO_NODES);
    write_file(cvha::ONLINE_STATUS_XML,
               state_with("<node name=\"n1\" status=\"2\"/>\n<node name=\"n2\" status=\"3\"/>\n"));
    const std::vector<mib_node_row> rows = mib_build_node_rows();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].index, 0U);
    EXPECT_EQ(rows[0].name, "n1");
    EXPECT_EQ(rows[0].status, 1);  // active counts as up
    EXPECT_EQ(rows[1].name, "n2");
    EXPECT_EQ(rows[1].status, 2);  // dead
    // One mcast line and one serial line make 2; the ucast line adds nothing. Both rows carry the
    // same number because ha.cf names links for the cluster and not per node.
    EXPECT_EQ(rows[0].hblinknum, 2);
    EXPECT_EQ(rows[1].hblinknum, 2);
    EXPECT_EQ(mib_total_node_count(), 2U);
    EXPECT_EQ(mib_read_cluster_name(), "prod");
}

TEST_F(Mib, NodeStatesTable) {
    write_file(cvha::HA_CF, "node a\nnode b\nnode c\nnode d\nnode e\nnode f\n");
    write_file(cvha::ONLINE_STATUS_XML,
               state_with("<node name=\"a\" status=\"0\"/><node name=\"b\" status=\"1\"/>"
                          "<node name=\"c\" status=\"2\"/><node name=\"d\" status=\"3\"/>"
                          "<node name=\"e\" status=\"4\"/><node name=\"f\"/>"));
    // By state: 0 gives 0, 1 and 2 both give 1, 3 gives 2 and 4 gives 3. Node f is listed without
    // a status attribute and falls back to 0.
    const std::vector<int> want = {0, 1, 1, 2, 3, 0};
    const std::vector<mib_node_row> rows = mib_build_node_rows();
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].status, want[i]) << rows[i].name;
}

TEST_F(Mib, WithoutStateFileOrClusterNameTheDefaultsHold) {
    // One node line is enough for a row, since rows come from ha.cf; with no state file the row is
    // kept with status 0 and no links.
    write_file(cvha::HA_CF, "node n1\n");
    const std::vector<mib_node_row> rows = mib_build_node_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].hblinknum, 0);
    EXPECT_EQ(mib_read_cluster_name(), "default-name");
    EXPECT_EQ(mib_service_count(), 0U);
    EXPECT_TRUE(mib_build_service_rows().empty());
}

TEST_F(Mib, ServiceStatusOverEverySrvnode) {
    struct Case {
        std::vector<int> states;
        int want;
    };
    // The cases fit one order of tests: a 1 on some node gives 1 whatever the others hold; failing
    // that, a 5 gives 0; otherwise the result is 2. So {1, 5} gives 1, {0, 5} gives 0 and {0, 2,
    // 0} gives 2.
    const Case cases[] = {
        {{0, 1}, 1}, {{0, 0}, 2}, {{0, 5}, 0}, {{1, 5}, 1},
        {{0}, 0},           // the missing second node counts as 5
        {{}, 0},            // no service in the state file
        {{0, 0, 1}, 1},     // running only on the third node
        {{0, 2, 0}, 2},     {{0, 0, 5}, 0},
    };
    for (const Case& c : cases) {
        // The states joined as text serve only to show which case failed.
        std::string text;
        for (int s : c.states) text += std::to_string(s) + " ";
        EXPECT_EQ(mib_service_status(c.states), c.want) << text;
    }
}

TEST_F(Mib, ServiceRowsSkipIncompleteServicesAndReadTheStateFile) {
    write_file(cvha::HASERVICES_XML,
               "<?xml version=\"1.0\"?>\n<haservices>\n"
               "<service name=\"web\" enabled=\"YES\" nodelist=\"n1  n2 n3\"/>\n"
               "<service name=\"db\" enabled=\"yes\"/>\n"  // no node list: no row, but counted
               "<service name=\"mail\" enabled=\"No\" nodelist=\"n2\"/>\n"
               "<service name=\"odd\" enabled=\"maybe\" nodelist=\"n1 n2\"/>\n"
               "<other name=\"x\" enabled=\"yes\" nodelist=\"n1\"/>\n"
               "</haservices>\n");
    write_file(cvha::ONLINE_STATUS_XML,
               state_with("<service srvid=\"web\"><srvnode nodeid=\"n1\" status=\"0\"/>"
                          "<srvnode nodeid=\"n2\" status=\"0\"/><srvnode nodeid=\"n3\" status=\"1\"/></service>"
                          "<service srvid=\"mail\"><srvnode nodeid=\"n1\" status=\"0\"/>"
                          "<srvnode nodeid=\"n2\"/><srvnode nodeid=\"n3\" status=\"0\"/></service>"
                          "<service srvid=\"odd\"><srvnode nodeid=\"n1\" status=\"0\"/>"
                          "<srvnode nodeid=\"n2\" status=\"5\"/></service>"));
    // Counts web, db, mail and odd. The element called other is no service, and db counts although
    // it gets no row, so this number can exceed the number of rows.
    EXPECT_EQ(mib_service_count(), 4U);
    const std::vector<mib_service_row> rows = mib_build_service_rows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].index, 0U);
    EXPECT_EQ(rows[0].name, "web");
    // Enable is 2 for yes and 1 for no, whatever the letter case, and 0 for another word such as
    // maybe.
    EXPECT_EQ(rows[0].enable, 2U);
    // The two spaces between n1 and n2 in the file come out as one.
    EXPECT_EQ(rows[0].nodelist, "n1 n2 n3");
    EXPECT_EQ(rows[0].status, 1);  // runs on the third node
    // The index numbers the rows and not the services in the file: mail is the third service but
    // gets 1, because db was skipped.
    EXPECT_EQ(rows[1].index, 1U);
    EXPECT_EQ(rows[1].name, "mail");
    EXPECT_EQ(rows[1].enable, 1U);
    // What remains is {0, 0}, which gives 2; had the bare srvnode counted as 5, the result would
    // be 0.
    EXPECT_EQ(rows[1].status, 2);  // the srvnode without status is passed over
    EXPECT_EQ(rows[2].enable, 0U);
    // The states {0, 5} give 0.
    EXPECT_EQ(rows[2].status, 0);
}

TEST_F(Mib, LongNodeListIsCut) {
    std::string nodes;
    // The list grows to at least 3000 characters, so the test shows a cut only while
    // MIB_NODELIST_MAX stays below that.
    for (int i = 0; nodes.size() < 3000; ++i) nodes += "node" + std::to_string(i) + " ";
    write_file(cvha::HASERVICES_XML, "<?xml version=\"1.0\"?>\n<haservices><service name=\"big\" enabled=\"yes\" nodelist=\"" +
                                         nodes + "\"/></haservices>\n");
    const std::vector<mib_service_row> rows = mib_build_service_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].nodelist.size(), MIB_NODELIST_MAX);
}

}  // namespace
