// The node list of ha.cf: the local node, the two-node limit, names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

// Names are copied in list order, so comparing the result also checks the order in which nodes
// were added.
std::vector<std::string> node_names() {
    std::vector<std::string> names;
    for (const auto& n : g_cl.node_list) names.push_back(n->name);
    return names;
}

class NodeList : public OrcTest {};

TEST_F(NodeList, LinesNameNodesAndTheLocalNode) {
    // Lines that must add nothing are mixed in: a comment, a bare "node", the longer word
    // "nodename", and "node" as a later word. Indentation and quotes around n5 must not matter.
    write(cvha::HA_CF,
          "# node n0\nkeepalive 1\nnode n1 192.0.2.1\nnode n2 n3 n4\nnodename x\nnode\nnode N1 192.0.2.9\n"
          "  node   'n5'\nucast eth0 node\n");
    ASSERT_EQ(get_node_list(cvha::HA_CF, "n2"), 1) << log();
    // A line naming several nodes contributes its first; N1 repeats n1.
    EXPECT_EQ(node_names(), (std::vector<std::string>{"n1", "n2", "n5"}));
    EXPECT_EQ(g_cl.local_node, "n2");
    EXPECT_TRUE(logged("add n5 to g_cl.node_list"));
    EXPECT_TRUE(logged("localnode: n2"));
    EXPECT_TRUE(logged("get node_list success"));
}

TEST_F(NodeList, Failures) {
    // The rows fail on a third node with product type 1, a local name absent from the list, and an
    // unclosed quote.
    const struct {
        unsigned product_type;
        const char* hacf;
        const char* local;
        const char* line;
    } cases[] = {
        {1, "node n1\nnode n2\nnode n3\n", "n1", "node config error, node number 3"},
        {4, "node n1\nnode n2\n", "n9", "Cannot find localnode"},
        {4, "node n1\nnode 'n2\n", "n1", "get_node_list: node config line error:"},
    };
    for (const auto& c : cases) {
        // Gives each row a fresh start, so nodes from the previous row are not counted.
        SetUp();
        g_cl.product_type = c.product_type;
        write(cvha::HA_CF, c.hacf);
        EXPECT_EQ(get_node_list(cvha::HA_CF, c.local), 0) << c.hacf;
        EXPECT_TRUE(logged(c.line)) << log();
    }
    // The accepted side of the limit: type 1 takes two nodes.
    SetUp();
    g_cl.product_type = 1;
    write(cvha::HA_CF, "node n1\nnode n2\n");
    EXPECT_EQ(get_node_list(cvha::HA_CF, "n1"), 1);

    // This file was not written by the test, so opening it must fail.
    EXPECT_EQ(get_node_list("/etc/ha.d/none.cf", "n1"), 0);
    EXPECT_TRUE(logged("config file /etc/ha.d/none.cf open err"));
}

// A node name of 255 characters is a node like any other.
TEST_F(NodeList, LongNames) {
    // The same string is passed as the local name, so a shortened copy would not match it.
    const std::string name(255, 'a');
    write(cvha::HA_CF, "node " + name + "\n");
    ASSERT_EQ(get_node_list(cvha::HA_CF, name), 1) << log();
    EXPECT_EQ(g_cl.local_node, name);
}

}  // namespace
