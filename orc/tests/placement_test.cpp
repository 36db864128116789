// Placement on the master: the order of candidates for a single-instance
// service by product type, automatic failover, running and previous node,
// domains, failure bits and syncing mirrors; the refusals; the frozen and
// the homeless service with trap 10; the instance passes; the availability
// rules of an instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orc/tests/ops_fixture.h"

namespace {

using ops_test::g_trap_kinds;

// Drives service_auto_distribute and the helpers beneath it against a small cluster held in the
// global g_cl. A test adds a service over some of the nodes A, B and C, bends fields of g_cl, the
// service or its node states, and makes the call. The decision is then read from the return value,
// the deploy left in g_cl.op_buf, the captured log and the recorded traps. All records belong to
// g_cl, so a pointer from add_service is good only until the next SetUp or TearDown, and a test
// that starts over has to add its service again.
constexpr const char* NO_OP = "<no op>";

class Placement : public ops_test::OpsTest {
protected:
    // The single deploy in the buffer: its target node, or NO_OP.
    static std::string queued_target() {
        // NO_OP and an empty string are different answers: NO_OP means nothing was queued, while a
        // queued deploy with an empty target stops the service on every node.
        if (g_cl.op_buf.empty()) return NO_OP;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // do not compile in a function returning a string.
        EXPECT_EQ(g_cl.op_buf.size(), 1u);
        EXPECT_EQ(g_cl.op_buf[0]->type, SOP_DEPLOY);
        return g_cl.op_buf[0]->target_node;
    }

    // Gives the service a mirror in mid-sync: the named node is the sync source and the other two
    // are targets. The service must span A, B and C for the mirror to match it.
    static void add_mirror(srv_struct* s, const char* source) {
        auto m = std::make_unique<mirror_struct>();
        m->name = "r0";
        m->srv = s;
        for (const char* n : {"A", "B", "C"}) {
            auto d = std::make_unique<drbdnodest>();
            d->nodename = n;
            // The std::string makes this a comparison of text; comparing the two const char
            // pointers would compare addresses.
            d->cstate = std::string(n) == source ? CS_SYNCSOURCE : CS_SYNCTARGET;
            m->nodes.push_back(std::move(d));
        }
        // g_cl.mirror_list owns the mirror and the service only borrows a pointer. The pointer has
        // to be taken before the move below, after which m is null.
        s->mirrors.push_back(m.get());
        g_cl.mirror_list.push_back(std::move(m));
    }
};

TEST_F(Placement, SingleInstanceCandidates) {
    // Each row is one cluster situation and the node expected to win. In the first two rows the
    // service runs on B and prefers A, then B: product type 4 moves it to A, type 2 leaves it on
    // B. The line column is matched as a substring anywhere in the log, so it may name a node that
    // was rejected on the way to the target.
    const struct {
        const char* what;
        unsigned product_type;
        int auto_failover;
        const char* run_node;
        const char* prev_run_node;
        std::vector<std::string> preferred;
        std::vector<unsigned> srv_dep;  // A, B, C
        std::vector<std::vector<std::string>> domains;
        const char* syncsource;  // data security with a mirror syncing from there
        int result;
        const char* target;
        const char* line;
    } cases[] = {
        {"type 4: preferred before running", 4, 1, "B", "", {"A", "B"}, {0, 0, 0}, {}, nullptr, 1, "A",
         "service web select prefer node A"},
        {"type 2: running before preferred", 2, 1, "B", "", {"A", "B"}, {0, 0, 0}, {}, nullptr, 1, "B",
         "service web select running node B"},
        {"type 2: running unavailable, then preferred", 2, 1, "B", "", {"C", "A"}, {0, WORKLINK_FAIL, 0}, {}, nullptr,
         1, "C", "service web(instance -1) on node B worklink err-flag enabled"},
        {"auto_failover off keeps the running node", 4, 0, "B", "A", {"A"}, {0, 0, 0}, {}, nullptr, 1, "B",
         "Event_Cluster: service web in case 2"},
        {"auto_failover off: the previous node's domain", 4, 0, "", "B", {"A"}, {0, NON_NET_STORAGE_FAIL_FLAG, 0},
         {{"B", "C"}}, nullptr, 1, "C", "service web select domain node C of prev runnode"},
        {"auto_failover off: nowhere", 4, 0, "", "B", {"A"}, {0, NON_NET_STORAGE_FAIL_FLAG, 0}, {}, nullptr, 0, NO_OP,
         "auto_failover is FALSE, cannot distribute remote node to srv web"},
        {"storage bit 16 is unavailable", 4, 0, "", "B", {}, {0, NON_NET_STORAGE_FAIL_FLAG, 0}, {}, nullptr, 0, NO_OP,
         "service web(instance -1) on node B storage err-flag enabled"},
        {"the previous run node", 4, 1, "", "B", {}, {0, 0, 0}, {}, nullptr, 1, "B",
         "service web select node B of prev runnode"},
        {"the first node state", 4, 1, "", "", {}, {0, 0, 0}, {}, nullptr, 1, "A",
         "service web select node A of the first nodelist"},
        {"case 3: the first available in configured order", 4, 1, "", "", {}, {STORAGE_FAIL_FLAG, 0, 0}, {}, nullptr,
         1, "B", "service web select ealiest start node B"},
        {"data security: only the sync source", 4, 1, "", "", {"B", "C"}, {0, 0, 0}, {}, "A", 1, "A",
         "Mirror r0 is synchronizing, but B is not sync source"},
        {"data security: or its domain", 4, 1, "", "", {"B", "C"}, {0, 0, 0}, {{"A", "C"}}, "A", 1, "C",
         "service web select prefer node C"},
        {"no node at all: stopped everywhere", 4, 1, "B", "", {"B"}, {1, 1, 1}, {}, nullptr, 1, "",
         "no node can select, service web stopped in cluster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has already run SetUp once for the whole test. Running it again per row empties
        // g_cl and the log, so that a line logged for an earlier row cannot satisfy this one.
        SetUp();
        // The row's settings go in after SetUp, which puts product_type back to 4 and would wipe
        // them.
        g_cl.product_type = c.product_type;
        g_cl.auto_failover = c.auto_failover;
        g_cl.domain_list = c.domains;
        srv_struct* web = add_service("web", {"A", "B", "C"});
        web->run_node = c.run_node;
        web->prev_run_node = c.prev_run_node;
        web->preferred = c.preferred;
        // srv_dep follows the order of the node names given to add_service, so {0, WORKLINK_FAIL,
        // 0} marks B alone.
        for (std::size_t i = 0; i < 3; ++i) web->nodest_list[i]->srv_dep = c.srv_dep[i];
        if (c.syncsource != nullptr) {
            // Both parts are needed for the data security rows. With A as source and B, C
            // preferred, B is refused and A wins; once A and C share a domain, C becomes
            // acceptable and wins as a preferred node.
            g_cl.maximization = 1;
            add_mirror(web, c.syncsource);
        }
        EXPECT_EQ(service_auto_distribute(web), c.result);
        EXPECT_EQ(queued_target(), c.target);
        EXPECT_TRUE(logged(c.line)) << log();
        // On success the choice is also stored in the service, including the empty name when it is
        // stopped everywhere.
        if (c.result == 1) {
            EXPECT_EQ(web->selected_node, c.target);
        }
        // Trap 10 goes with the empty target only. NO_OP is not an empty string, so the rows that
        // queue nothing expect no trap.
        EXPECT_EQ(g_trap_kinds, std::string(c.target).empty() ? std::vector<int>{10} : std::vector<int>{});
        TearDown();
    }
}

TEST_F(Placement, HomelessServiceIsStoppedOnEveryActiveNode) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_RUNNING);
    for (auto& n : web->nodest_list) n->srv_dep = SOFTWARE_FAIL_FLAG;
    // C is both failed and dead. The dead node gets no stop, which is why the plan below has
    // entries for B and A but none for C.
    find_node_by_name("C")->status = NODE_DEAD;
    ASSERT_EQ(service_auto_distribute(web), 1);
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    // In a plan "-" marks a stop and "+" a start. The order is compared as well: B is stopped
    // before A.
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-B", "-A"}));
    EXPECT_TRUE(logged("Event_Snmp: service web faulted and nowhere to failover"));
}

TEST_F(Placement, FrozenService) {
    srv_struct* web = add_service("web", {"A", "B"}, SRV_RUNNING);
    web->frozen = 1;
    // Without a recorded run node the frozen service is left alone: the call returns 0 and queues
    // nothing.
    EXPECT_EQ(service_auto_distribute(web), 0);
    EXPECT_TRUE(logged("service web was frozen, skip auto distribution"));
    EXPECT_TRUE(g_cl.op_buf.empty());

    // With a run node recorded, the same frozen service is instead stopped on all its nodes, which
    // counts as a placement (result 1), raises trap 10 and clears both names.
    web->run_node = "B";
    web->selected_node = "B";
    EXPECT_EQ(service_auto_distribute(web), 1);
    EXPECT_TRUE(logged("service web frozen and stop in cluster"));
    EXPECT_EQ(queued_target(), "");
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-B", "-A"}));
    EXPECT_EQ(g_trap_kinds, std::vector<int>{10});
    EXPECT_EQ(web->run_node, "");
    EXPECT_EQ(web->selected_node, "");
}

TEST_F(Placement, WaitingDeployKeepsItsNode) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    web->preferred = {"A"};
    // Queues a deploy to C by hand. A is preferred and available, so without this waiting deploy
    // the call below would have picked A.
    srv_distribute_op_buf(web, "C");
    EXPECT_EQ(service_auto_distribute(web), 1);
    EXPECT_TRUE(logged("service web select node C as same as op in buffer"));
    // queued_target also checks that the buffer holds one operation, so the second request did not
    // add a deploy beside the waiting one.
    EXPECT_EQ(queued_target(), "C");

    // Once the waiting node fails, the usual order applies.
    web->nodest_list[2]->srv_dep = SOFTWARE_FAIL_FLAG;
    EXPECT_EQ(service_auto_distribute(web), 1);
    // The deploy to C was replaced, not joined: there is still a single operation, now aimed at A.
    EXPECT_EQ(queued_target(), "A");
}

TEST_F(Placement, Refusals) {
    // Each row breaks one precondition of an otherwise placeable service. The lambdas capture
    // nothing, which lets them convert to the plain function pointer in the table.
    const struct {
        const char* what;
        void (*set)(srv_struct*);
        const char* line;  // null: silent
    } cases[] = {
        {"not the master", [](srv_struct*) { g_cl.master = "B"; }, nullptr},
        {"first start", [](srv_struct*) { g_cl.first_start = 1; }, "service_auto_distribute: first_start is TRUE"},
        {"first deploy", [](srv_struct*) { g_cl.first_deploy = 1; }, nullptr},
        {"delay pending", [](srv_struct*) { g_cl.delay_sec = 10; },
         "Event_Cl: service delay distribute is processing, just ignore."},
        {"disabled", [](srv_struct* s) { s->mgmt = 0; }, "service web is disabled, skip auto distribution"},
        {"stopped by hand", [](srv_struct* s) { s->auto_run = 0; }, "service web is stopped manually, skip auto distribution"},
        {"unstable", [](srv_struct* s) { s->control = 0; }, "service web is unstable, skip auto distribution"},
        {"mirror frozen", [](srv_struct* s) { s->mirror_frozen = 1; },
         "service web mirror_frozen is TRUE, skip auto distribution"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        srv_struct* web = add_service("web", {"A", "B"});
        // Applied last, since some rows change g_cl and SetUp would undo that.
        c.set(web);
        EXPECT_EQ(service_auto_distribute(web), 0);
        EXPECT_TRUE(g_cl.op_buf.empty());
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << log();
        }
        // The absent line shows that the refusal came before the search for a node began.
        EXPECT_FALSE(logged("begin service web auto distribution"));
        TearDown();
    }
}

TEST_F(Placement, TwoOfThreeInstancesPlaced) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    // The lists are the instances' domains. Preferred node B fits only instance 1, instance 0 then
    // takes A, and instance 2, whose sole node A is now occupied, is left over with chosen at 0.
    add_instances(web, {{"A"}, {"B"}, {"A"}});
    web->preferred = {"B"};
    ASSERT_EQ(service_auto_distribute(web), 1);
    EXPECT_TRUE(logged("Instance 1 of service web select prefer-node B"));
    EXPECT_TRUE(logged("Instance 0 of service web select domain-node A"));
    EXPECT_TRUE(logged("service web, only 2 instances distributed, instance number is 3"));
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    const s_op* op = g_cl.op_buf[0].get();
    EXPECT_EQ(plan(op), (std::vector<std::string>{"-C", "+A", "+B"}));
    // The stop of C comes first in the plan, so the two starts are at positions 1 and 2.
    EXPECT_EQ(op->nodeops[1]->instance_id, 0);
    EXPECT_EQ(op->nodeops[2]->instance_id, 1);
    EXPECT_EQ(web->instances[2]->chosen, 0);

    // A running instance stays where it runs; a disabled one is skipped.
    SetUp();
    web = add_service("web", {"A", "B", "C"});
    add_instances(web, {{"A", "B", "C"}, {"A", "B", "C"}});
    // The link between a running instance and its node is kept on both sides, so both pointers are
    // set.
    web->instances[0]->run_node = web->nodest_list[2].get();
    web->nodest_list[2]->run_inst = web->instances[0].get();
    web->instances[1]->auto_run = 0;
    ASSERT_EQ(service_auto_distribute(web), 1);
    EXPECT_TRUE(logged("Instance 0 of service web select running node C"));
    EXPECT_TRUE(logged("instance 1 of service web is stopped manually, skip auto distribution"));
    // Only instance 0 is placed, on C; A and B are not used by any instance and get stops.
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-B", "-A", "+C"}));
}

TEST_F(Placement, InstanceAvailability) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    add_instances(web, {{"A", "B"}, {"A", "B", "C"}});
    nodest* a = web->nodest_list[0].get();
    nodest* b = web->nodest_list[1].get();
    nodest* c = web->nodest_list[2].get();
    b->run_inst = web->instances[1].get();
    // The mark is on instance 1's own domain entry for A, yet instance 0 is expected to be refused
    // on A too, with a log line naming instance 1.
    web->instances[1]->domain[0]->srv_dep = SOFTWARE_FAIL_FLAG;  // instance 1 on A
    // An instance of -1 asks about the service as a whole. B refuses instance 0 because instance 1
    // runs there, but accepts instance 1 itself. Index 9 lies beyond the two instances and is
    // reported as a null instance.
    const struct {
        nodest* nst;
        int instance;
        int result;
        const char* line;
    } cases[] = {
        {b, 0, 0, "Instance 0 of service web can't run on node B, because instance 1 has been running on it"},
        {c, 0, 0, "node C is not in (web)instance 0 domain"},
        {a, 0, 0, "instance 1 on node A software err-flag enabled"},
        {b, 1, 1, nullptr},
        {c, 1, 1, nullptr},
        {c, 9, 0, "node_available_for_service: ERROR instance is NULL"},
        {nullptr, -1, 0, nullptr},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(node_available_for_service(web, t.nst, t.instance), t.result) << t.instance;
        if (t.line != nullptr) {
            EXPECT_TRUE(logged(t.line)) << t.line;
        }
    }
    EXPECT_EQ(node_available_for_service(nullptr, a, -1), 0);
    EXPECT_TRUE(logged("node_available_for_service: ERROR srv is NULL"));
}

TEST_F(Placement, DeployFlagsResetToRunningInstances) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    add_instances(web, {{"A", "B"}, {"B", "C"}});
    web->instances[1]->run_node = web->nodest_list[2].get();
    // A stale plan: A is marked for deployment and instance 0 as chosen, although the only running
    // instance is instance 1, on C.
    web->nodest_list[0]->deploy = 1;
    web->instances[0]->chosen = 1;
    reset_instance_deploy(web);
    // After the reset deploy is 1 where an instance runs and 2 on a node without one, so A drops
    // from 1 to 2, C gets 1 and the deployed count is 1.
    EXPECT_EQ(web->nodest_list[0]->deploy, 2);
    EXPECT_EQ(web->nodest_list[2]->deploy, 1);
    EXPECT_EQ(web->nodest_list[2]->chosen_inst, web->instances[1].get());
    EXPECT_EQ(web->deployed, 1);
    EXPECT_EQ(web->instances[0]->chosen, 0);
    // Takes back a single instance: its node returns to 2 and the instance is no longer chosen.
    instance_deploy_reset(web->instances[1].get());
    EXPECT_EQ(web->nodest_list[2]->deploy, 2);
    EXPECT_EQ(web->instances[1]->chosen, 0);
}

}  // namespace
