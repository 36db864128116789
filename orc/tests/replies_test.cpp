// The master's handling of node operation replies and time-outs: replies
// that do not match their registration change nothing, a node's new state
// with or without its failure marks, failures that place the service again
// (at once or after a lock failure's delay), time-outs, and the ends of the
// management and stable operations.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/replies.h"
#include "orc/tests/ops_fixture.h"

namespace {

using ops_test::g_sent;
using ops_test::g_timers;
using ops_test::g_trap_kinds;

// Puts operations in flight by hand, feeds the reply handlers made-up messages and looks at what
// is left in g_cl. in_flight stores an operation in g_cl.op_proc under the service name and
// registers its node operations by sequence number in g_cl.seq_lsx; a reply carries such a number
// back to srv_ret, mgmt_ret or stable_ret. An answered node operation leaves the front of its
// operation, so tests ask for seq_of(op, 0) again for each further reply. The last reply ends the
// operation, and op must not be touched after that. Time-outs are played by calling lsx_op_timeout
// directly, as the timers armed here have a callback that does nothing.
gboolean never_fires(gpointer) { return FALSE; }

// The defaults describe a good answer: B reports that web, without instances, is running. Tests
// name only what differs, in the order of these members, as designated initializers require. seqno
// has no useful default and is given by each caller.
struct reply_spec {
    const char* service = "web";
    const char* src = "B";
    std::uint32_t seqno = 0;
    int ret = 1;
    int srvst = SRV_RUNNING;
    int fail = 0;
    int instance = -1;
    int mgmt_stat = 0;
};

class Replies : public ops_test::OpsTest {
protected:
    void TearDown() override {
        // Lock timers are cleared while the services holding their ids still exist; the base
        // TearDown resets g_cl and the services with it.
        for (auto& s : g_cl.srv_list) clear_timer(&s->lock_timer, "lock_timer");
        OpsTest::TearDown();
    }

    // A service operation in process whose node operations were all sent
    // and registered, each with its "LSX" timer.
    static s_op* in_flight(srv_struct* s, int type, std::vector<std::pair<const char*, int>> nodes, int sw = 0) {
        auto op = std::make_unique<s_op>();
        op->name = s->name;
        op->type = type;
        op->srv = s;
        op->timeout = s->total_timeout;
        op->sw = sw;
        // Only a stable operation has a state to reach, and for it sw carries that state; for the
        // other types sw is passed through and the target state stays 0.
        op->target_state = type == SOP_STABLE ? sw : 0;
        for (const auto& [node, target] : nodes) {
            auto nop = std::make_unique<srv_nodeop>();
            nop->seqno = next_nodeop_seq();
            nop->node = node;
            nop->target = target;
            nop->state = target;
            // The back pointer stays good when op is moved into op_proc below, because moving a
            // unique_ptr does not move the object it owns.
            nop->op = op.get();
            nop->nst = find_srv_nodest(s, node);
            nop->sent = 1;
            // A deploy that has been sent leaves its node in a transitional state, SRV_STARTING
            // for target 1 and SRV_STOPPING otherwise. The lookup result is used unchecked here,
            // so the node must belong to the service.
            if (type == SOP_DEPLOY) nop->nst->srvst = target == 1 ? SRV_STARTING : SRV_STOPPING;
            // The time-out is in seconds and the timer in milliseconds: 310 becomes 310000.
            nop->lsx_timer = lsx_timer_add(static_cast<guint>(op->timeout) * 1000U, never_fires, nullptr);
            // The table gets a plain pointer and must be filled before the move below, which
            // leaves nop null.
            insert_nop_to_seqtable(nop.get());
            op->nodeops.push_back(std::move(nop));
        }
        s_op* raw = op.get();
        // Assigning under the service name destroys an operation already in process for that
        // service. The raw pointer was taken first, as op is null after the move.
        g_cl.op_proc[s->name] = std::move(op);
        return raw;
    }

    // Position 0 is the oldest node operation not yet answered. at() throws when none is left
    // instead of reading past the end.
    static std::uint32_t seq_of(const s_op* op, std::size_t i) { return op->nodeops.at(i)->seqno; }

    static cvha::ha_msg_ptr reply(const char* type, const reply_spec& r) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        // Numbers travel as text, so every value is turned into a string first. F_ORIG is the
        // sender that the handlers compare with the node registered for the number.
        const std::vector<std::pair<const char*, std::string>> fields = {
            {F_TYPE, type},
            {"service", r.service},
            {"rscinfo", "<syncroot/>"},
            {"srvst", std::to_string(r.srvst)},
            {"instanceid", std::to_string(r.instance)},
            {"ret", std::to_string(r.ret)},
            {"fail_rsc", std::to_string(r.fail)},
            {"seqno", std::to_string(r.seqno)},
            {"mgmt_stat", std::to_string(r.mgmt_stat)},
            {F_ORIG, r.src},
            {F_TO, "A"},
        };
        for (const auto& [k, v] : fields) EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
        return m;
    }

    // The message is a temporary and is freed once the handler has returned.
    static void srv_ret(const reply_spec& r) { t_lsx_srv_ret_cbk(reply(T_LSX_SRV_RET, r).get()); }
    static void mgmt_ret(const reply_spec& r) { t_lsx_mgmt_ret_cbk(reply(T_LSX_MGMT_RET, r).get()); }
    static void stable_ret(const reply_spec& r) { t_lsx_srvstable_ret_cbk(reply(T_LSX_SRV_STABLE_RET, r).get()); }

    static bool registered(std::uint32_t seq) { return g_cl.seq_lsx.count(seq) != 0; }
    // The node a new deploy of the service in process runs it on; empty when none.
    static std::string placed_on(const char* srv) {
        const s_op* op = in_process(srv);
        // Looks at operations in process only. An empty result therefore also covers an operation
        // of another type, or a deploy still waiting in g_cl.op_buf.
        if (op == nullptr || op->type != SOP_DEPLOY) return {};
        for (const auto& p : plan(op)) {
            if (p[0] == '+') return p.substr(1);
        }
        return {};
    }
};

// A reply naming another service or another node than its number's
// registration leaves the registration and its timer; the genuine reply
// then completes the operation.
TEST_F(Replies, MismatchedReplyLeavesRegistrationAndTimer) {
    struct mismatch_case {
        const char* what;
        int type;
        void (*handler)(const reply_spec&);
        const char* service;
        const char* src;
    };
    // Each of the three handlers is tried with the wrong service and then the wrong node. Both
    // "db" and "C" exist in the cluster, so the reply is refused for not matching and not for
    // naming something unknown.
    const std::vector<mismatch_case> table = {
        {"n_srv_ret, other service", SOP_DEPLOY, srv_ret, "db", "B"},
        {"n_srv_ret, other node", SOP_DEPLOY, srv_ret, "web", "C"},
        {"n_mgmt_ret, other service", SOP_MGMT, mgmt_ret, "db", "B"},
        {"n_mgmt_ret, other node", SOP_MGMT, mgmt_ret, "web", "C"},
        {"n_srv_stable_ret, other service", SOP_STABLE, stable_ret, "db", "B"},
        {"n_srv_stable_ret, other node", SOP_STABLE, stable_ret, "web", "C"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        // Rows share one SetUp, so services, operations and registrations of the previous row are
        // dropped here. The registrations hold plain pointers into the operations and have to go
        // along with them.
        g_cl.srv_list.clear();
        g_cl.op_proc.clear();
        g_cl.seq_lsx.clear();
        srv_struct* web = add_service("web", {"A", "B", "C"});
        add_service("db", {"A", "B", "C"});
        s_op* op = in_flight(web, c.type, {{"B", 1}}, c.type == SOP_STABLE ? SRV_STOPPED : 1);
        // Number and timer id are copied now, because the genuine reply ends the operation and op
        // can no longer be read.
        const std::uint32_t seq = seq_of(op, 0);
        const guint timer = op->nodeops[0]->lsx_timer;

        c.handler({.service = c.service, .src = c.src, .seqno = seq, .srvst = SRV_RUNNING});
        EXPECT_TRUE(registered(seq));
        EXPECT_EQ(op->nodeops.size(), 1u);
        EXPECT_EQ(op->nodeops[0]->lsx_timer, timer);
        // Asks glib itself whether the source is still alive; the id kept in the node operation
        // would look the same after a removal.
        EXPECT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);

        // A stable operation has to report the state it was asked for, SRV_STOPPED here, while the
        // other two report the service running.
        c.handler({.seqno = seq, .srvst = c.type == SOP_STABLE ? SRV_STOPPED : SRV_RUNNING});
        EXPECT_FALSE(registered(seq));
        EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
    }
}

TEST_F(Replies, SuccessKeepsOrClearsTheNodesFailureMarks) {
    struct marks_case {
        const char* what;
        int target;
        int srvst;
        int result_before;
        unsigned fail_before;
        int result_after;
        unsigned fail_after;
    };
    // All three replies report success, so the target decides. With target 0 the earlier
    // OP_START_FAILED and FAIL_RSC_APP stay on B; with target 1 they become OP_SUCCESS and 0.
    const std::vector<marks_case> table = {
        {"stop after a failure keeps them", 0, SRV_STOPPED, OP_START_FAILED, FAIL_RSC_APP, OP_START_FAILED, FAIL_RSC_APP},
        {"start clears them", 1, SRV_RUNNING, OP_START_FAILED, FAIL_RSC_APP, OP_SUCCESS, 0},
        {"stop after a success", 0, SRV_STOPPED, OP_SUCCESS, 0, OP_SUCCESS, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        g_cl.srv_list.clear();
        g_cl.op_proc.clear();
        srv_struct* web = add_service("web", {"A", "B", "C"});
        // A leftover lock failure, which a successful reply has to bring back to 0 for a stop as
        // well as for a start.
        web->lock_fail = 1;
        nodest* b = find_srv_nodest(web, "B");
        b->result = c.result_before;
        b->fail_rsc = c.fail_before;
        s_op* op = in_flight(web, SOP_DEPLOY, {{"B", c.target}});
        srv_ret({.seqno = seq_of(op, 0), .srvst = c.srvst});
        EXPECT_EQ(b->srvst, c.srvst);
        EXPECT_EQ(b->result, c.result_after);
        EXPECT_EQ(b->fail_rsc, c.fail_after);
        EXPECT_EQ(web->lock_fail, 0);
        EXPECT_EQ(in_process("web"), nullptr);
        EXPECT_TRUE(g_cl.seq_lsx.empty());
    }
}

TEST_F(Replies, NextNodeOperationGoesOutAfterASuccess) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_RUNNING);
    srv_distribute_op_buf(web, "B");
    // Goes through the real queue instead of in_flight: the waiting deploy moves into process and
    // only its first node operation is sent, so one message is captured.
    service_deploy_in_cluster();
    ASSERT_EQ(g_sent.size(), 1u);
    const s_op* op = in_process("web");
    ASSERT_NE(op, nullptr);
    // The number was assigned while sending, so it is read back from the captured message.
    const auto first = static_cast<std::uint32_t>(std::stoul(g_sent[0].get("seqno")));
    // The first message goes to a node that has to stop, and SRV_STOPPED is the answer that lets
    // the deploy move on to its next node.
    srv_ret({.src = g_sent[0].node.c_str(), .seqno = first, .srvst = SRV_STOPPED});
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].get("t"), "n_srv");
    EXPECT_FALSE(registered(first));
}

TEST_F(Replies, FailureRedistributesOrMakesTheServiceUnstable) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
    s_op* op = in_flight(web, SOP_DEPLOY, {{"B", 1}});
    // The failed start is recorded on B, and the same call already puts a new deploy in process. B
    // now carries the failure, so the service goes to A.
    srv_ret({.seqno = seq_of(op, 0), .ret = OP_START_FAILED, .srvst = SRV_STOPPED, .fail = FAIL_RSC_APP});
    EXPECT_TRUE(logged("service web operation failed on node B"));
    const nodest* b = find_srv_nodest(web, "B");
    EXPECT_EQ(b->result, OP_START_FAILED);
    EXPECT_EQ(b->fail_rsc, FAIL_RSC_APP);
    EXPECT_EQ(placed_on("web"), "A");  // placed again elsewhere

    // Reported unstable: no new placement, the service is settled unstable.
    g_cl.op_proc.clear();
    g_sent.clear();
    op = in_flight(web, SOP_DEPLOY, {{"C", 1}});
    // Same failure, but with the state SRV_UNSTABLE: control drops to 0 and the operation that
    // follows is SOP_STABLE instead of a deploy.
    srv_ret({.src = "C", .seqno = seq_of(op, 0), .ret = OP_START_FAILED, .srvst = SRV_UNSTABLE, .fail = FAIL_RSC_APP});
    EXPECT_EQ(web->control, 0);
    EXPECT_EQ(placed_on("web"), "");
    const s_op* now = in_process("web");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->type, SOP_STABLE);
}

TEST_F(Replies, LockFailureOnTheMasterDelaysRedistributionUpToMaxlockcount) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
    web->max_lock = 2;
    // With max_lock at 2, rounds 1 and 2 raise lock_fail to 1 and 2 and arm a timer each. Round 3
    // finds the limit reached: the count stays at 2 and the service is placed at once.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        g_cl.op_proc.clear();
        g_sent.clear();
        g_timers.clear();
        // Removes the failure that the previous round left on A, so every round starts from the
        // same node state.
        find_srv_nodest(web, "A")->result = OP_SUCCESS;
        s_op* op = in_flight(web, SOP_DEPLOY, {{"A", 1}});
        // Cleared a second time so that a timer armed by in_flight is not counted with the lock
        // timer expected below.
        g_timers.clear();
        // This fail value, reported by A, leads to the delayed path; FAIL_RSC_APP in the test
        // above leads to an immediate new placement.
        srv_ret({.src = "A", .seqno = seq_of(op, 0), .ret = OP_START_FAILED, .srvst = SRV_STOPPED, .fail = 0x200});
        if (round <= 2) {
            EXPECT_EQ(web->lock_fail, round);
            ASSERT_EQ(g_timers.size(), 1u);
            EXPECT_EQ(g_timers[0].interval_ms, 310u * 1000u);  // the service's total time-out
            EXPECT_EQ(web->lock_timer, g_timers[0].id);
            EXPECT_EQ(placed_on("web"), "");
        } else {
            EXPECT_EQ(web->lock_fail, 2);
            EXPECT_NE(placed_on("web"), "");
        }
    }
    // Any success resets the count.
    g_cl.op_proc.clear();
    s_op* op = in_flight(web, SOP_DEPLOY, {{"C", 1}});
    srv_ret({.src = "C", .seqno = seq_of(op, 0), .srvst = SRV_RUNNING});
    EXPECT_EQ(web->lock_fail, 0);
}

TEST_F(Replies, TimeOuts) {
    // A node that left: only the registration goes.
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
    s_op* op = in_flight(web, SOP_DEPLOY, {{"B", 1}});
    const std::uint32_t seq = seq_of(op, 0);
    // The node is dead when the time-out arrives, so nothing is concluded about the service: its
    // operation stays in process, it is not frozen and no trap is sent.
    find_node_by_name("B")->status = NODE_DEAD;
    lsx_op_timeout(seq);
    EXPECT_FALSE(registered(seq));
    EXPECT_EQ(in_process("web"), op);
    EXPECT_EQ(web->frozen, 0);
    EXPECT_TRUE(g_trap_kinds.empty());

    // Without a lock disk the service is frozen where it stands.
    find_node_by_name("B")->status = NODE_ACTIVE;
    g_cl.op_proc.clear();
    op = in_flight(web, SOP_DEPLOY, {{"B", 1}});
    lsx_op_timeout(seq_of(op, 0));
    EXPECT_EQ(in_process("web"), nullptr);
    EXPECT_EQ(web->frozen, 1);
    EXPECT_EQ(g_trap_kinds, (std::vector<int>{15}));
    EXPECT_TRUE(logged("Event_Snmp: service web start timeout on node B"));
    // in_flight had set B to SRV_STARTING. The state is left as it was, since without a lock disk
    // the time-out does not tell whether the start worked.
    EXPECT_EQ(find_srv_nodest(web, "B")->srvst, SRV_STARTING);

    // A later reply whose operation is gone records the state and thaws it.
    srv_ret({.seqno = 4242, .srvst = SRV_RUNNING});
    EXPECT_EQ(find_srv_nodest(web, "B")->srvst, SRV_RUNNING);
    EXPECT_EQ(web->frozen, 0);

    // With a lock disk that does not show the start: stopped, timed out, placed again.
    g_cl.lockdisk_used = 1;
    web->frozen = 0;
    find_srv_nodest(web, "B")->srvst = SRV_STOPPED;
    g_cl.op_proc.clear();
    g_sent.clear();
    // in_flight turns B back to SRV_STARTING, so the SRV_STOPPED checked below is written by the
    // time-out itself.
    op = in_flight(web, SOP_DEPLOY, {{"B", 1}});
    lsx_op_timeout(seq_of(op, 0));
    const nodest* b = find_srv_nodest(web, "B");
    EXPECT_EQ(b->srvst, SRV_STOPPED);
    // Only the time-out bit is tested, leaving room for other failure bits in the same field.
    EXPECT_EQ(b->fail_rsc & FAIL_RSC_TIMEOUT, FAIL_RSC_TIMEOUT);
    EXPECT_EQ(b->result, OP_START_FAILED);
    EXPECT_EQ(web->frozen, 0);
    EXPECT_EQ(placed_on("web"), "A");
}

TEST_F(Replies, LocalStopReport) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
    find_srv_nodest(web, "A")->srvst = SRV_RUNNING;
    // The special number belongs to no registration. The report is accepted without one, updates
    // A's state and starts no operation.
    srv_ret({.src = "A", .seqno = LSX_LOCAL_STOP_SEQNO, .srvst = SRV_STOPPED});
    EXPECT_EQ(find_srv_nodest(web, "A")->srvst, SRV_STOPPED);
    EXPECT_EQ(in_process("web"), nullptr);

    // Unstable: its deploy is dropped and the service settled unstable.
    in_flight(web, SOP_DEPLOY, {{"B", 1}});
    srv_ret({.src = "A", .seqno = LSX_LOCAL_STOP_SEQNO, .ret = 4, .srvst = SRV_UNSTABLE, .fail = FAIL_RSC_APP});
    const s_op* now = in_process("web");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->type, SOP_STABLE);
    EXPECT_EQ(find_srv_nodest(web, "A")->srvst, SRV_UNSTABLE);
}

TEST_F(Replies, DisableEndsWithEveryNodeUnknownAndNoRunNode) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
    find_srv_nodest(web, "A")->srvst = SRV_RUNNING;
    web->run_node = "A";
    s_op* op = in_flight(web, SOP_MGMT, {{"A", 0}, {"B", 0}, {"C", 0}}, 0);
    // A reports that it is still running, and the disable nevertheless ends with A unknown and no
    // run node, so the final states do not come from the answers.
    const std::vector<std::pair<const char*, int>> answers = {{"A", SRV_RUNNING}, {"B", SRV_STOPPED}, {"C", SRV_STOPPED}};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        mgmt_ret({.src = answers[i].first, .seqno = seq_of(op, 0), .srvst = answers[i].second});
        // After the first and second answer the operation must still be in process; only the third
        // may end it.
        if (i + 1 < answers.size()) {
            EXPECT_NE(in_process("web"), nullptr);
        }
    }
    EXPECT_EQ(in_process("web"), nullptr);
    for (const auto& n : web->nodest_list) EXPECT_EQ(n->srvst, SRV_UNKNOWN) << n->name;
    EXPECT_TRUE(web->run_node.empty());
}

TEST_F(Replies, EnableCountsTheRunningNodes) {
    struct enable_case {
        const char* what;
        bool multi;
        std::vector<int> states;  // A, B, C
        const char* run_node;
        bool redistributed;
        const char* line;
    };
    // The two middle rows have the same node states. For a single-instance service, two running
    // nodes mean an empty run node and a new placement; for a service with two instances this is
    // the normal result. A null run_node skips that check.
    const std::vector<enable_case> table = {
        {"one running", false, {SRV_STOPPED, SRV_RUNNING, SRV_STOPPED}, "B", false, "service web is enabled successful on node B"},
        {"two running", false, {SRV_RUNNING, SRV_RUNNING, SRV_STOPPED}, "", true, "service web running on at least two node"},
        {"two instances", true, {SRV_RUNNING, SRV_RUNNING, SRV_STOPPED}, nullptr, false, "service web is enabled successful"},
        {"none running", false, {SRV_STOPPED, SRV_STOPPED, SRV_STOPPED}, "", false, "service web currently not running in cluster"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        g_cl.srv_list.clear();
        g_cl.op_proc.clear();
        g_cl.op_buf.clear();
        g_sent.clear();
        // A fresh log is essential here: "service web is enabled successful" is the beginning of
        // the line from the first row and would be found there.
        cvha_test::capture_log();
        srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_STOPPED);
        if (c.multi) add_instances(web, {{"A", "B", "C"}, {"A", "B", "C"}});
        s_op* op = in_flight(web, SOP_MGMT, {{"A", 1}, {"B", 1}, {"C", 1}}, 1);
        const char* nodes[] = {"A", "B", "C"};
        for (std::size_t i = 0; i < 3; ++i) mgmt_ret({.src = nodes[i], .seqno = seq_of(op, 0), .srvst = c.states[i]});
        EXPECT_TRUE(logged(c.line));
        if (c.run_node != nullptr) {
            EXPECT_EQ(web->run_node, c.run_node);
        }
        // The management operation is over by now, so anything waiting or in process is a new
        // placement. Both places are checked because a deploy may already have left the buffer.
        const bool queued = !g_cl.op_buf.empty() || in_process("web") != nullptr;
        EXPECT_EQ(queued, c.redistributed);
    }
}

// One service's unstable answer does not take another service's enable out of control.
TEST_F(Replies, ControllableIsKeptPerManagementOperation) {
    srv_struct* web = add_service("web", {"A", "B"}, SRV_STOPPED);
    srv_struct* db = add_service("db", {"A", "B"}, SRV_STOPPED);
    // The two enables overlap: web gets its unstable answer first, then db finishes, then web
    // finishes. If the verdict were shared, db would inherit web's failure and not be reported as
    // enabled on B.
    s_op* web_op = in_flight(web, SOP_MGMT, {{"A", 1}, {"B", 1}}, 1);
    s_op* db_op = in_flight(db, SOP_MGMT, {{"B", 1}}, 1);
    mgmt_ret({.src = "A", .seqno = seq_of(web_op, 0), .srvst = SRV_UNSTABLE, .fail = FAIL_RSC_APP});
    mgmt_ret({.service = "db", .seqno = seq_of(db_op, 0), .srvst = SRV_RUNNING});
    EXPECT_EQ(db->run_node, "B");
    EXPECT_TRUE(logged("service db is enabled successful on node B"));
    // Position 0 is now the node operation of B. This last answer ends web's enable, and control
    // is checked as 0 after it.
    mgmt_ret({.seqno = seq_of(web_op, 0), .srvst = SRV_UNSTABLE, .fail = FAIL_RSC_APP});
    EXPECT_TRUE(logged("service web is out of control"));
    EXPECT_EQ(web->control, 0);
}

TEST_F(Replies, StableOperationCompletes) {
    srv_struct* web = add_service("web", {"A", "B"}, SRV_RUNNING);
    s_op* op = in_flight(web, SOP_STABLE, {{"A", SRV_UNSTABLE}, {"B", SRV_UNSTABLE}}, SRV_UNSTABLE);
    // One answer of two: the operation must remain in process until B has confirmed the state too.
    stable_ret({.src = "A", .seqno = seq_of(op, 0), .srvst = SRV_UNSTABLE});
    EXPECT_EQ(in_process("web"), op);
    stable_ret({.seqno = seq_of(op, 0), .srvst = SRV_UNSTABLE});
    EXPECT_TRUE(logged("service web stable op complete, op type:4"));
    EXPECT_EQ(find_srv_nodest(web, "A")->srvst, SRV_UNSTABLE);
    EXPECT_EQ(find_srv_nodest(web, "B")->srvst, SRV_UNSTABLE);
    EXPECT_EQ(in_process("web"), nullptr);

    // A number no longer registered changes nothing.
    stable_ret({.seqno = 4242, .srvst = SRV_STOPPED});
    EXPECT_EQ(find_srv_nodest(web, "B")->srvst, SRV_UNSTABLE);
}

}  // namespace
