// Cluster state queries against hand-written state files: running, stopped,
// starting, unknown service / resource / node, no cluster, combined states
// and the instance that covers a node.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "admin/online_status.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One state file serves all fixture tests, and several entries are traps. idle has a node with
// status 1 but an empty run_node. n3 appears under services but has no node element of its own.
// One node element has no name, and one instance has no id although its nodelist is n1. The short
// services such as s33 and u3 exist for the combined status.
const char* kState = R"(<?xml version="1.0"?>
<syncroot>
  <service srvid="web" mgmt="1" run_node="n1">
    <rsc name="ip" mgmt="1"><node nodeid="n1" status="1"/></rsc>
    <rsc name="app" mgmt="0"/>
    <srvnode nodeid="n1" status="1"/>
    <srvnode nodeid="n2" status="1"/>
  </service>
  <service srvid="idle" mgmt="0" run_node="">
    <srvnode nodeid="n1" status="1"/>
    <srvnode nodeid="n2" status="0"/>
  </service>
  <service srvid="boot" mgmt="2" run_node="n2">
    <srvnode nodeid="n1" status="0"/>
    <srvnode nodeid="n2" status="2"/>
  </service>
  <service srvid="s33" run_node="n1"><srvnode nodeid="n1" status="3"/><srvnode nodeid="n2" status="3"/></service>
  <service srvid="s05"><srvnode nodeid="n1" status="0"/><srvnode nodeid="n2" status="5"/></service>
  <service srvid="u3"><srvnode nodeid="n1" status="0"/><srvnode nodeid="n2" status="0"/><srvnode nodeid="n3" status="4"/></service>
  <service srvid="e3"><srvnode nodeid="n1" status="3"/><srvnode nodeid="n2" status="3"/><srvnode nodeid="n3" status="3"/></service>
  <service srvid="one"><srvnode nodeid="n1" status="3"/></service>
  <service srvid="multi" multinstance="yes" run_node="n2">
    <instance id="0" name="i0" nodelist="n10 n2" run_node="n10"/>
    <instance name="noid" nodelist="n1"/>
    <instance id="1" name="i1" nodelist="n3 n1" run_node="n3"/>
  </service>
  <node status="1"/>
  <node name="n1" status="1"/>
  <node name="n2" status="1"/>
</syncroot>
)";

// Gives each test a freshly written state file and its parsed tree. Queries that take a root use
// root_; those without one read the same file from disk, so both see equal data.
class OnlineStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, kState);
        doc_ = xml_get_doc(cvha::ONLINE_STATUS_XML);
        root_ = xml_get_root_node(doc_.get());
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
        // null root.
        ASSERT_NE(root_, nullptr);
    }
    // Owns the parsed tree. root_ points into it and is valid only as long as doc_ is.
    xml_doc_ptr doc_;
    xmlNodePtr root_ = nullptr;
};

// Two result styles are mixed here: the check_ functions give 0 for yes and -1 for no, while the
// is_ functions give 1, 0, or -1 for an unknown name.
TEST_F(OnlineStatusTest, KnownAndManaged) {
    EXPECT_EQ(check_online_status_exists(), 0);
    // boot has mgmt="2", and that counts as not managed, like 0. n3 is refused as a node even
    // though u3 and e3 list it, because only the top-level node elements count. A null root gives
    // -1 without a message.
    struct Case {
        std::function<int()> query;
        int result;
        const char* err;
    } cases[] = {
        {[&] { return check_srv_controlled(root_, "web", nullptr); }, 0, ""},
        {[&] { return check_srv_controlled(root_, "web", "n2"); }, 0, ""},
        {[&] { return check_srv_controlled(root_, "web", "n3"); }, -1,
         "Warning: Service 'web' is not controlled on node 'n3'.\n"},
        {[&] { return check_srv_controlled(root_, "nope", nullptr); }, -1,
         "Warning: Service 'nope' is not controlled by the HA system.\n"},
        {[&] { return check_rsc_controlled(root_, "web", "ip"); }, 0, ""},
        {[&] { return check_rsc_controlled(root_, "web", "dm"); }, -1,
         "Warning: Resource 'dm' is not controlled by the HA system.\n"},
        {[&] { return check_rsc_controlled(root_, "nope", "ip"); }, -1,
         "Warning: Service 'nope' is not controlled by the HA system.\n"},
        {[&] { return check_node_controlled(root_, "n2"); }, 0, ""},
        {[&] { return check_node_controlled(root_, "n3"); }, -1,
         "Warning: Node 'n3' is not controlled by the HA system.\n"},
        {[&] { return is_srv_mgmt_on(root_, "web"); }, 1, ""},
        {[&] { return is_srv_mgmt_on(root_, "boot"); }, 0, ""},
        {[&] { return is_srv_mgmt_on(root_, "nope"); }, -1,
         "Warning: Service 'nope' is not controlled by the HA system.\n"},
        {[&] { return is_rsc_mgmt_on("ip"); }, 1, ""},
        {[&] { return is_rsc_mgmt_on("app"); }, 0, ""},
        {[&] { return is_rsc_mgmt_on("dm"); }, -1, "Warning: Resource 'dm' is not controlled by the HA system.\n"},
        {[&] { return check_srv_controlled(nullptr, "web", nullptr); }, -1, ""},
    };
    // The trace adds the row index to a failure, since the lambdas cannot be printed.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        CaptureStderr();
        EXPECT_EQ(cases[i].query(), cases[i].result);
        EXPECT_EQ(GetCapturedStderr(), cases[i].err);
    }
}

TEST_F(OnlineStatusTest, Running) {
    std::vector<std::string> nodes;
    // run_node names only n1, but both srvnode entries have status 1, so the list is built from
    // the srvnode entries, in file order.
    EXPECT_EQ(check_srv_running(root_, "web", 0, &nodes), 0);
    EXPECT_EQ(nodes, (std::vector<std::string>{"n1", "n2"}));
    // Empty run_node: not running although a srvnode says running.
    EXPECT_EQ(check_srv_running(root_, "idle", 0, nullptr), -1);
    // boot has run_node n2, but its status there is 2, starting. With 0 as the third argument that
    // is not enough; with 1, as below, it counts and n2 is returned.
    EXPECT_EQ(check_srv_running(root_, "boot", 0, nullptr), -1);
    // Drops the names left from web, so the comparison below sees only what the boot query adds.
    nodes.clear();
    EXPECT_EQ(check_srv_running(root_, "boot", 1, &nodes), 0);
    EXPECT_EQ(nodes, (std::vector<std::string>{"n2"}));
    // Without a root the file itself is read.
    EXPECT_EQ(check_srv_running(nullptr, "web", 0, nullptr), 0);
    CaptureStderr();
    EXPECT_EQ(check_srv_running(root_, "nope", 1, nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Service 'nope' is not controlled by the HA system.\n");
}

// Reduces the statuses of all nodes to one value. From the rows: 1 and 0 give 1, 0 and 2 give 2,
// 0, 0 and 4 give 4, and 3 results when each node has 3.
TEST_F(OnlineStatusTest, CombinedStatus) {
    struct Case {
        const char* srv;
        int result;
    } cases[] = {{"web", 1}, {"idle", 1}, {"boot", 2}, {"s33", 3}, {"s05", 42},
                 // every node counts: an unstable third node is not missed
                 {"u3", 4}, {"e3", 3}, {"one", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srv);
        // 42 is no valid state, so it reveals whether the call wrote anything. For s05, with
        // statuses 0 and 5, the call returns 0 but leaves 42 in place: callers must preset the
        // variable.
        int state = 42;
        EXPECT_EQ(get_srv_combined_status(root_, c.srv, &state), 0);
        EXPECT_EQ(state, c.result);
    }
    int state = 42;
    CaptureStderr();
    // An unknown service differs from an undecided state: the return value is -1 instead of 0.
    EXPECT_EQ(get_srv_combined_status(root_, "nope", &state), -1);
    GetCapturedStderr();
}

TEST_F(OnlineStatusTest, InstanceOnNodeByWholeName) {
    // n1 must get instance 1: the nodelist "n10 n2" only contains it as a prefix, and the entry
    // without an id is passed over. n4 is in no list; the call still returns 0 and leaves both
    // outputs as they were, -7 and "-".
    struct Case {
        const char* node;
        int id;
        const char* run_node;
    } cases[] = {{"n1", 1, "n3"}, {"n2", 0, "n10"}, {"n10", 0, "n10"}, {"n4", -7, "-"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        int id = -7;
        std::string run = "-";
        EXPECT_EQ(get_srv_instance_on_node(root_, "multi", c.node, &id, &run), 0);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(run, c.run_node);
    }
}

TEST_F(OnlineStatusTest, SubtreeRunning) {
    // In a member element the parent is the service that relies on the child. Here web relies on
    // idle and boot relies on web, so in the tree the dependants hang below the service they need.
    const char* services = R"(<haservices>
  <service name="web"/><service name="idle"/><service name="boot"/>
  <srvdep>
    <member parent="web" child="idle" relationship="global" dependency-type="fixed"/>
    <member parent="boot" child="web" relationship="global" dependency-type="fixed"/>
  </srvdep>
</haservices>
)";
    cvha_test::write_file("/tmp/srv.xml", services);
    xml_doc_ptr sdoc = xml_get_doc("/tmp/srv.xml");
    ha_tree tree;
    ASSERT_EQ(ha_create_srvdep_tree(xml_get_root_node(sdoc.get()), &tree, nullptr), 0);
    // idle's subtree holds web (running) and boot (starting).
    EXPECT_EQ(is_srvdep_subtree_running(root_, ha_get_gnode_by_name(tree.get(), "idle", 1), 0), 1);
    // web's subtree holds only boot, which is starting.
    EXPECT_EQ(is_srvdep_subtree_running(root_, ha_get_gnode_by_name(tree.get(), "web", 1), 0), 0);
    // Same node as the line before, but with 1 as the last argument a starting service counts as
    // running, so boot changes the answer from 0 to 1.
    EXPECT_EQ(is_srvdep_subtree_running(root_, ha_get_gnode_by_name(tree.get(), "web", 1), 1), 1);
    ha_destroy_tree(tree);
}

// Stands outside the fixture because the fixture writes the state file. The reset sandbox has
// none, and that absence is what the queries take as a cluster that is not running.
TEST(OnlineStatusNoCluster, NotRunning) {
    cvha_test::reset_sandbox();
    EXPECT_EQ(check_online_status_exists(), -1);
    // A null root sends the query to the file, which does not exist, so the answer is -1 even with
    // starting services counted.
    EXPECT_EQ(check_srv_running(nullptr, "web", 1, nullptr), -1);
    CaptureStderr();
    EXPECT_EQ(is_rsc_mgmt_on("ip"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: The HA system is not running now, please start it first.\n");
}

}  // namespace
