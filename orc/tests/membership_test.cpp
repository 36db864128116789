// Membership events driven straight into the event handler, with the settle
// ticks run by hand: tick counts and periods, settlement over a burst of
// events, the master's role, node states, traps, the unfreeze check and the
// repeat filter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "commd/tests/test_log.h"
#include "common/trap.h"
#include "orc/membership.h"
#include "orc/tests/reset.h"

namespace {

// One row of a test membership. A node is matched by id and born-on together: the tables below
// expect an event with both unchanged to be ignored once the cluster is deployed, while the same
// id with a new born-on is handled as a change.
struct member {
    const char* name;
    unsigned id;
    unsigned born_on;
};

// The defaulted comparison lets whole vectors of traps be compared at once, so a missing, extra or
// misplaced trap fails a test just as a wrong one does.
struct trap {
    int kind;
    std::string entity;
    bool operator==(const trap&) const = default;
};

// Filled by capture_trap and emptied by build(). A test that wants the traps of a later event
// alone clears it again after settling the first one.
std::vector<trap> g_traps;

// Takes the place of the real queue through trap_ring_enqueue. A missing kind is recorded as -1
// and a missing entity as an empty string, so an incomplete message shows up as a mismatch and not
// as a crash on a null pointer.
void capture_trap(cvha::ha_msg_ptr msg) {
    const char* kind = ha_msg_value(msg.get(), F_SNMP_TRAP_TYPE);
    const char* entity = ha_msg_value(msg.get(), F_SNMP_ENTITY_NAME);
    g_traps.push_back({kind ? std::atoi(kind) : -1, entity ? entity : ""});
}

// An event with these members; n_out nodes left, n_in joined.
oc_ev_membership_t event(const std::vector<member>& members, int n_out = 0, int n_in = 0) {
    // Counts on across all tests of the process, so two events made here differ in their instance
    // number even when their members are equal. The repeat filter is thus tested on ids and
    // born-on.
    static int instance = 0;
    oc_ev_membership_t ev;
    ev.m_instance = ++instance;
    ev.m_n_member = static_cast<int>(members.size());
    ev.m_n_out = n_out;
    ev.m_n_in = n_in;
    for (const member& m : members) ev.m_array.push_back({m.name, m.id, m.born_on});
    // Both indexes point just past the members, and no entries are stored there. With three
    // members and n_out 1, m_out_idx is 3 and m_array has 3 entries: the handler gets the number
    // of leavers but not their names.
    ev.m_in_idx = ev.m_n_member;
    ev.m_out_idx = ev.m_n_member;
    return ev;
}

// Each test starts with build(), and table tests call it once per row. The cluster, the settle
// record and the traps are global, so a row that skipped it would inherit the state of the row
// before.
class Membership : public ::testing::Test {
protected:
    // Nodes n1..n<nodes> with ids 1..n; the local node; every configured node.
    void build(int nodes, const char* local) {
        cvha_test::capture_log();
        orc_test::reset_cluster();
        orc_settle_init();
        g_cl.local_node = local;
        g_cl.clustername = "c1";
        g_cl.node_count = nodes;
        for (int i = 1; i <= nodes; ++i) {
            auto n = malloc_node_struct(("n" + std::to_string(i)).c_str());
            auto l = malloc_link_struct("eth0", n.get());
            // Starts online so that a later LINK_NOT_REPORTED can only come from the code under
            // test.
            l->linkid = "nic1";
            l->status = LINK_ONLINE;
            n->links.push_back(std::move(l));
            g_cl.node_list.push_back(std::move(n));
        }
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = capture_trap;
        g_traps.clear();
    }

    // The timers are cleared first, while their ids are still at hand in the settle record and
    // g_cl. Table tests also call this by hand after each row, and gtest then calls it once more,
    // so it has to work on an already cleared cluster.
    void TearDown() override {
        orc_settle& st = orc_settle_record();
        clear_timer(&st.timer, "nodes deal timer");
        clear_timer(&g_cl.delay_timer, "delay distribute");
        trap_ring_enqueue = nullptr;
        orc_test::reset_cluster();
    }

    // A service on the nodes given (node states in that order).
    static srv_struct* add_service(const char* name, std::initializer_list<const char*> nodes) {
        auto s = malloc_srv_struct();
        s->name = name;
        // The node state is given the service's address before the service moves into the list.
        // That stays valid, as moving the smart pointer leaves the object where it is.
        for (const char* n : nodes) s->nodest_list.push_back(malloc_nodest_struct(n, s.get()));
        g_cl.srv_list.push_back(std::move(s));
        return g_cl.srv_list.back().get();
    }

    // Calls the handler directly, without a main loop. An accepted event arms the settle timer and
    // may already change the master; node states and traps are checked after settle().
    static void send(const oc_ev_membership_t& ev) {
        ccm_msg_callback(OC_EV_MS_NEW_MEMBERSHIP, nullptr, sizeof ev, &ev);
    }

    // Runs the settle timer's ticks until it ends: the number of ticks run.
    static int settle() {
        orc_settle& st = orc_settle_record();
        int ticks = 0;
        // The limit of 100 stops a timer that never ends from hanging the test. The longest wait
        // expected here is 30 ticks, so a normal run stays well below it.
        while (st.timer != 0 && ticks < 100) {
            // Kept before the call, because the tick may clear or replace st.timer and the source
            // could then no longer be removed by its id.
            const guint id = st.timer;
            ++ticks;
            if (!nodes_deal_timer(nullptr)) g_source_remove(id);  // the main loop would end it
        }
        return ticks;
    }

    // Sends the event and settles it.
    static void settle_event(const oc_ev_membership_t& ev) {
        send(ev);
        settle();
    }

    static node_struct* node(const char* name) { return find_node_by_name(name); }
};

TEST_F(Membership, TicksAndPeriodsOfTheSettleTimer) {
    const struct {
        const char* name;
        int nodes;
        // With 0 the rows expect a period of 2000 ms whatever the tick count. With 1 they expect
        // 10 ms when there is nothing to wait for and 1000 ms otherwise.
        int level_one;
        std::vector<member> before;  // settled membership, empty for a start
        std::vector<member> now;
        int n_out;
        // Ticks times period gives the wait: 30 ticks of 1000 ms are 30 seconds for a cluster
        // starting incomplete, and 10 ticks are 10 seconds for one member left of a 4-node
        // cluster. Three left of four do not wait.
        int ticks;
        int period_ms;
    } cases[] = {
        {"2 nodes, peer fails, level one", 2, 1, {{"n1", 1, 1}, {"n2", 2, 1}}, {{"n1", 1, 1}}, 1, 0, 10},
        {"2 nodes, peer fails, level none", 2, 0, {{"n1", 1, 1}, {"n2", 2, 1}}, {{"n1", 1, 1}}, 1, 0, 2000},
        {"4 nodes, one fails", 4, 1, {{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}, {"n4", 4, 1}},
         {{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}, 1, 0, 10},
        {"4 nodes, one left of three", 4, 1, {{"n1", 1, 1}, {"n2", 2, 1}}, {{"n1", 1, 1}}, 1, 10, 1000},
        {"4 nodes starting, level one", 4, 1, {}, {{"n1", 1, 1}, {"n2", 2, 1}}, 0, 30, 1000},
        {"4 nodes starting, level none", 4, 0, {}, {{"n1", 1, 1}, {"n2", 2, 1}}, 0, 30, 2000},
        {"4 nodes complete at start", 4, 1, {}, {{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}, {"n4", 4, 1}}, 0, 0, 10},
    };
    for (const auto& c : cases) {
        build(c.nodes, "n1");
        g_cl.op_level_one = c.level_one;
        // An empty list leaves the cluster in its first deploy, which is what the starting rows
        // need. Otherwise the old membership is settled first, and the assertion makes sure the
        // row really tests a running cluster.
        if (!c.before.empty()) {
            oc_ev_membership_t ev;
            for (const member& m : c.before) ev.m_array.push_back({m.name, m.id, m.born_on});
            ev.m_n_member = static_cast<int>(c.before.size());
            settle_event(ev);
            ASSERT_EQ(g_cl.first_deploy, 0) << c.name;
        }
        oc_ev_membership_t ev;
        for (const member& m : c.now) ev.m_array.push_back({m.name, m.id, m.born_on});
        ev.m_n_member = static_cast<int>(c.now.size());
        ev.m_n_out = c.n_out;
        send(ev);
        // A reference to the live record, not a copy, so the check of dealing after settle() sees
        // the new value.
        const orc_settle& st = orc_settle_record();
        EXPECT_EQ(st.ticks, c.ticks) << c.name;
        EXPECT_EQ(st.period_ms, c.period_ms) << c.name;
        // With 0 ticks the change is processed at the first tick.
        EXPECT_EQ(settle(), c.ticks == 0 ? 1 : c.ticks) << c.name;
        EXPECT_EQ(st.dealing, 0) << c.name;
        TearDown();
    }
}

TEST_F(Membership, ABurstSettlesAgainstTheFirstEventsOldList) {
    build(4, "n1");
    send(event({{"n1", 1, 1}, {"n2", 2, 1}}, 0, 2));
    EXPECT_EQ(orc_settle_record().ticks, 30);
    // True means that the timer goes on: 5 of the 30 ticks are used up and the cluster is still
    // incomplete.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(nodes_deal_timer(nullptr));
    EXPECT_NE(cvha_test::log_text().find("not yet recv all nodes, 5 seconds delayed"), std::string::npos);
    // Completes the cluster in the middle of the wait. The remaining ticks are dropped and the
    // next tick settles both events together. Had the first event's members become the old list,
    // changed would hold just n3 and n4.
    send(event({{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}, {"n4", 4, 1}}, 0, 2));
    EXPECT_EQ(orc_settle_record().ticks, 0);
    EXPECT_EQ(settle(), 1);
    // The old list is the empty one from before the first event: all four joined.
    EXPECT_EQ(orc_settle_record().changed, (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
    for (const char* n : {"n1", "n2", "n3", "n4"}) EXPECT_EQ(node(n)->status, NODE_ACTIVE) << n;
    EXPECT_EQ(g_traps, (std::vector<trap>{{19, "n1"}, {19, "n2"}, {19, "n3"}, {19, "n4"}}));
    EXPECT_EQ(g_cl.first_start, 0);
    EXPECT_EQ(g_cl.first_deploy, 0);
}

TEST_F(Membership, FormerMasterKeepsItsRoleUntilSettlement) {
    build(3, "n3");
    settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}));
    ASSERT_EQ(g_cl.master, "n1");
    // The master's name moves to n2 as soon as the event arrives, but n1 loses its role at
    // settlement. Between the two steps, code that looks at roles finds two masters.
    send(event({{"n2", 2, 1}, {"n3", 3, 1}}, 1));
    EXPECT_NE(cvha_test::log_text().find("Event_Cl: update master(n1 -> n2)."), std::string::npos);
    EXPECT_EQ(g_cl.master, "n2");
    EXPECT_EQ(node("n2")->role, ROLE_MASTER);
    EXPECT_EQ(node("n1")->role, ROLE_MASTER);  // both act as master until the change settles
    settle();
    EXPECT_EQ(node("n1")->role, ROLE_UNKNOWN);
    EXPECT_EQ(node("n2")->role, ROLE_MASTER);
    EXPECT_EQ(node("n3")->role, ROLE_NORMAL);
    EXPECT_EQ(node("n3")->member_index, 2);
}

TEST_F(Membership, FrozenServiceUnfrozenWhenAPeerRunningItBecomesActive) {
    build(2, "n1");
    srv_struct* web = add_service("web", {"n1", "n2"});
    web->frozen = 1;
    // Set before the event, so that n2 turning active meets a service already running there. This
    // is the first of two ways to unfreeze.
    find_srv_nodest(web, "n2")->srvst = SRV_RUNNING;
    srv_struct* db = add_service("db", {"n1", "n2"});  // runs nowhere: stays frozen
    db->frozen = 1;
    settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}}));
    EXPECT_EQ(web->frozen, 0);
    EXPECT_NE(cvha_test::log_text().find("Event_Cl: Service web is running on n2."), std::string::npos);
    // The second way: nothing runs db, but both of its nodes are active, so no unseen node could
    // be running it.
    EXPECT_EQ(db->frozen, 0);  // every node of it active
    EXPECT_NE(cvha_test::log_text().find("Event_Cl: All system nodes of service db is running."), std::string::npos);

    // Resets the cluster in the middle of the test, so web and db must not be used from here on.
    // With n3 absent and app running nowhere, neither way to unfreeze applies.
    build(3, "n1");
    srv_struct* app = add_service("app", {"n1", "n2", "n3"});
    app->frozen = 1;
    settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}}));  // n3 not a member, nothing runs
    EXPECT_EQ(app->frozen, 1);
}

// Scripted changes of a 4-node cluster whose settled membership is n1, n2, n3
// with a service on n3.
TEST_F(Membership, ChangesWithinOneRound) {
    const struct {
        const char* name;
        std::vector<member> now;
        int n_out, n_in;
        // Whether the event starts a settlement at all. A row with false leaves the status map
        // empty.
        bool settled;
        std::map<std::string, int> status;  // expected node statuses
        // Compared in order: in the first row the leaving node's trap comes first, then the one
        // for its service, then the one for the joining node.
        std::vector<trap> traps;
    } cases[] = {
        {"n3 leaves and n4 joins",
         {{"n1", 1, 1}, {"n2", 2, 1}, {"n4", 4, 2}}, 1, 1, true,
         {{"n1", NODE_ACTIVE}, {"n2", NODE_ACTIVE}, {"n3", NODE_DEAD}, {"n4", NODE_ACTIVE}},
         {{20, "n3"}, {9, "web"}, {19, "n4"}}},
        {"unknown id first",
         {{"", 9, 1}, {"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}, 0, 1, true,
         {{"n1", NODE_ACTIVE}, {"n2", NODE_ACTIVE}, {"n3", NODE_ACTIVE}, {"n4", NODE_DEAD}},
         {}},
        {"unknown id in the middle",
         {{"n1", 1, 1}, {"nx", 9, 1}, {"n2", 2, 1}, {"n3", 3, 1}}, 0, 1, true,
         {{"n1", NODE_ACTIVE}, {"n2", NODE_ACTIVE}, {"n3", NODE_ACTIVE}, {"n4", NODE_DEAD}},
         {}},
        {"same ids and born-on", {{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}, 0, 0, false, {}, {}},
        {"n3 came back with a new born-on",
         {{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 5}}, 0, 0, true,
         {{"n1", NODE_ACTIVE}, {"n2", NODE_ACTIVE}, {"n3", NODE_ACTIVE}, {"n4", NODE_DEAD}},
         {}},
    };
    for (const auto& c : cases) {
        build(4, "n1");
        srv_struct* web = add_service("web", {"n3", "n1"});
        settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}));
        // Set after the first settlement, so that n3 runs web when the scripted event comes and
        // its death has a service to affect.
        web->run_node = "n3";
        find_srv_nodest(web, "n3")->srvst = SRV_RUNNING;
        // Drops the traps of the first three nodes joining, which would otherwise precede those of
        // the row.
        g_traps.clear();

        send(event(c.now, c.n_out, c.n_in));
        EXPECT_EQ(orc_settle_record().dealing, c.settled ? 1 : 0) << c.name;
        // Returns at once for an ignored event, as no timer is set.
        settle();
        EXPECT_EQ(g_cl.master, "n1") << c.name;
        EXPECT_EQ(node("n1")->role, ROLE_MASTER) << c.name;
        for (const auto& [n, st] : c.status) EXPECT_EQ(node(n.c_str())->status, st) << c.name << " " << n;
        EXPECT_EQ(g_traps, c.traps) << c.name;
        // Has to be tested first: the next branch looks up n3 with at(), which throws on the empty
        // map of an unsettled row. Every settled row must therefore list n3.
        if (!c.settled) {
            EXPECT_EQ(node("n3")->born_on, 1) << c.name;
        } else if (c.status.at("n3") == NODE_DEAD) {
            const nodest* nst = find_srv_nodest(web, "n3");
            EXPECT_EQ(nst->srvst, SRV_UNKNOWN) << c.name;
            EXPECT_NE(nst->srv_dep & NODE_FAIL_FLAG, 0u) << c.name;
            EXPECT_EQ(node("n3")->links[0]->status, LINK_NOT_REPORTED) << c.name;
            EXPECT_NE(cvha_test::log_text().find("node n3 is dead"), std::string::npos) << c.name;
        } else {
            // Takes the last member to be n3, so a new settled row that keeps n3 alive must list
            // it last. In the row with the new born-on the value goes from 1 to 5.
            EXPECT_EQ(node("n3")->born_on, static_cast<int>(c.now.back().born_on)) << c.name;
        }
        TearDown();
    }
}

TEST_F(Membership, FirstStartEndsOnlyWhenTheClusterIsComplete) {
    const struct {
        int nodes;
        std::vector<member> members;
        // Expected value after settling. One member of three still gets through the first deploy
        // once the wait is over, but first_start stays 1 until all configured nodes have been
        // seen.
        int first_start;
    } cases[] = {
        {1, {{"n1", 1, 1}}, 0},  // a one-node cluster is complete with itself
        {2, {{"n1", 1, 1}, {"n2", 2, 1}}, 0},
        {3, {{"n1", 1, 1}}, 1},
    };
    for (const auto& c : cases) {
        build(c.nodes, "n1");
        oc_ev_membership_t ev;
        for (const member& m : c.members) ev.m_array.push_back({m.name, m.id, m.born_on});
        ev.m_n_member = static_cast<int>(c.members.size());
        settle_event(ev);
        EXPECT_EQ(g_cl.first_start, c.first_start) << c.nodes << " nodes";
        EXPECT_EQ(g_cl.first_deploy, 0);
        TearDown();
    }
}

TEST_F(Membership, RepeatIgnoredOnlyAfterTheFirstDeploy) {
    build(2, "n1");
    send(event({{"n1", 1, 1}, {"n2", 2, 1}}));
    send(event({{"n1", 1, 1}, {"n2", 2, 1}}));  // still first deploy: taken
    EXPECT_EQ(orc_settle_record().dealing, 1);
    settle();
    // The length of the log so far is where the last search starts, so the master update logged by
    // the earlier events is not found again.
    const std::string before = cvha_test::log_text();
    send(event({{"n1", 1, 1}, {"n2", 2, 1}}));
    EXPECT_EQ(orc_settle_record().dealing, 0);
    EXPECT_EQ(orc_settle_record().timer, 0u);
    EXPECT_EQ(cvha_test::log_text().find("update master", before.size()), std::string::npos);
}

TEST_F(Membership, OtherEventsAndBadDataChangeNothing) {
    build(2, "n1");
    oc_ev_membership_t ev = event({{"n1", 1, 1}, {"n2", 2, 1}});
    ccm_msg_callback(OC_EV_MS_PRIMARY_RESTORED, nullptr, sizeof ev, &ev);
    EXPECT_NE(cvha_test::log_text().find("ccm_msg_callback: event type not suit"), std::string::npos);
    // Neither data nor size is given, so the handler must not read the event for this type.
    ccm_msg_callback(OC_EV_MS_INVALID, nullptr, 0, nullptr);
    // The type is now the right one, but the count claims 5 members while the array holds 2. The
    // event has to be refused before any state is touched, hence the empty member list and master
    // below.
    ev.m_n_member = 5;  // more members than entries
    send(ev);
    EXPECT_EQ(orc_settle_record().dealing, 0);
    EXPECT_TRUE(g_cl.member_list.empty());
    EXPECT_TRUE(g_cl.master.empty());
}

TEST_F(Membership, NodeLeavingDropsItsOperations) {
    build(2, "n1");
    settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}}));
    // In process: one operation on both nodes, one on n2 only, one without
    // node operations; buffered: one on n2.
    auto op = [](const char* srv, std::initializer_list<std::pair<uint32_t, const char*>> nops) {
        auto o = std::make_unique<s_op>();
        o->name = srv;
        o->type = 1;
        for (const auto& [seq, n] : nops) {
            auto nop = std::make_unique<srv_nodeop>();
            nop->seqno = seq;
            nop->node = n;
            // The operation owns the node operation, and this map holds a bare pointer to it.
            // Whoever drops a node operation must also remove its entry here, or the pointer
            // dangles.
            g_cl.seq_lsx[seq] = nop.get();
            o->nodeops.push_back(std::move(nop));
        }
        return o;
    };
    g_cl.op_proc["web"] = op("web", {{1, "n1"}, {2, "n2"}});
    g_cl.op_proc["db"] = op("db", {{3, "n2"}});
    g_cl.op_buf.push_back(op("app", {{4, "n2"}}));
    g_cl.op_proc["mgmt"] = op("mgmt", {});  // sent nothing: finished by the next processing
    // Takes n2 away. Of the sequence numbers 1 to 4 only 1, on n1, survives: web keeps one node
    // operation, while db and the buffered app lose their last one and disappear.
    settle_event(event({{"n1", 1, 1}}, 1));
    EXPECT_EQ(g_cl.op_proc.count("mgmt"), 0u);
    ASSERT_EQ(g_cl.op_proc.count("web"), 1u);
    EXPECT_EQ(g_cl.op_proc["web"]->nodeops.size(), 1u);
    EXPECT_EQ(g_cl.op_proc.count("db"), 0u);
    EXPECT_TRUE(g_cl.op_buf.empty());
    EXPECT_EQ(g_cl.seq_lsx.size(), 1u);
    EXPECT_EQ(g_cl.seq_lsx.count(1), 1u);
}

TEST_F(Membership, SplitBrainAdjustments) {
    build(3, "n1");
    srv_struct* web = add_service("web", {"n1", "n2"});
    srv_struct* db = add_service("db", {"n1", "n3"});
    settle_event(event({{"n1", 1, 1}, {"n2", 2, 1}, {"n3", 3, 1}}));
    // Makes web depend on n2, so it is frozen when n2 becomes unknown. db has no node state for n2
    // and runs on n1, so it stays unfrozen.
    web->run_node = "n2";
    find_srv_nodest(db, "n1")->srvst = SRV_RUNNING;
    set_node_unknown_by_peer("n2");
    EXPECT_EQ(web->frozen, 1);
    EXPECT_EQ(db->frozen, 0);
    EXPECT_EQ(node("n2")->status, NODE_UNKNOWN);
    EXPECT_EQ(node("n2")->prev_status, NODE_ACTIVE);
    EXPECT_EQ(find_srv_nodest(web, "n2")->srvst, SRV_UNKNOWN);
    EXPECT_EQ(node("n2")->links[0]->status, LINK_NOT_REPORTED);

    // Set by hand, without an event, to give the call below a dead node among those of db. It
    // turns n3 from dead to unknown and freezes db, while the active n1 keeps its status and its
    // running service state.
    node("n3")->status = NODE_DEAD;
    adjust_splitbrain_by_srvname("db", -1);
    EXPECT_EQ(db->frozen, 1);
    EXPECT_EQ(node("n3")->status, NODE_UNKNOWN);
    EXPECT_EQ(find_srv_nodest(db, "n3")->srvst, SRV_UNKNOWN);
    EXPECT_EQ(find_srv_nodest(db, "n1")->srvst, SRV_RUNNING);
    EXPECT_EQ(node("n1")->status, NODE_ACTIVE);
}

}  // namespace
