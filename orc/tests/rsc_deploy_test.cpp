// Resource operations of the master: the node order and one node operation
// at a time, answers that do not match the node operation in flight change
// nothing, the per-node marks and the management flag the last answer sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/rsc_deploy.h"
#include "orc/tests/ops_fixture.h"

namespace {

using ops_test::g_sent;

struct answer {
    const char* service = "web";
    const char* resource = "vip";
    const char* src = "B";
    std::uint32_t seqno = 0;
    int ret = 0;
    int rscst = 1;
};

class RscDeploy : public ops_test::OpsTest {
protected:
    // Service web on A, B, C running on B, with resource vip (managed).
    srv_struct* web_on_b() {
        srv_struct* s = add_service("web", {"A", "B", "C"});
        find_srv_nodest(s, "B")->srvst = SRV_RUNNING;
        s->run_node = "B";
        add_vip(s);
        return s;
    }

    static rsc_struct* add_vip(srv_struct* s) {
        auto r = malloc_rsc_struct();
        r->srv_name = s->name;
        r->rsc_name = "vip";
        r->mgmt = 1;
        for (std::size_t i = 0; i < s->nodest_list.size(); ++i) r->nodes[i] = s->nodest_list[i]->name;
        s->rsc_list.push_back(std::move(r));
        return s->rsc_list.back().get();
    }

    static int fail_op(const srv_struct* s, const char* node) {
        const rsc_struct* r = s->rsc_list.front().get();
        for (std::size_t i = 0; i < RSC_MAX_NODES; ++i) {
            if (r->nodes[i] == node) return r->fail_op[i];
        }
        return -1;
    }

    static void reply(const answer& a) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        const std::vector<std::pair<const char*, std::string>> fields = {
            {F_TYPE, T_LSX_RSC_OP_RET}, {"src_app", "orc"},     {"dst_app", "orc"},
            {"service", a.service},     {"resource", a.resource}, {"seqno", std::to_string(a.seqno)},
            {"rscst", std::to_string(a.rscst)}, {"hostname", a.src}, {"ret", std::to_string(a.ret)},
            {F_ORIG, a.src},            {F_TO, "A"},
        };
        for (const auto& [k, v] : fields) EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
        t_lsx_rsc_ret_cbk(m.get());
    }

    static std::uint32_t seq(const ops_test::sent_msg& m) {
        return static_cast<std::uint32_t>(std::stoul(m.get("seqno")));
    }

    // Answers every node operation as it goes out: ret and rscst per node.
    static void answer_all(int ret_on_b = 0, int rscst_on_b = 1, int ret_elsewhere = 0) {
        for (std::size_t done = 0; done < g_sent.size() && done < 8; ++done) {
            const auto& m = g_sent[done];
            const bool b = m.node == "B";
            reply({.src = m.node.c_str(), .seqno = seq(m), .ret = b ? ret_on_b : ret_elsewhere,
                   .rscst = b ? rscst_on_b : 0});
        }
    }

    static std::vector<std::string> sent_plan() {
        std::vector<std::string> out;
        for (const auto& m : g_sent) out.push_back((m.get("rscst") == "1" ? "+" : "-") + m.node);
        return out;
    }
};

// A start stops the resource on the other nodes first (in reverse node
// order) and starts it on the run node last, each after the previous answer.
TEST_F(RscDeploy, StartGoesNodeByNodeEndingOnTheRunNode) {
    srv_struct* web = web_on_b();
    rsc_deploy_op_buf(web, "vip", "B");
    service_deploy_in_cluster();
    ASSERT_EQ(g_sent.size(), 1u);
    const auto& first = g_sent[0];
    EXPECT_EQ(first.names(), (std::vector<std::string>{"t", "rscst", "enable", "seqno", "instanceid", "service",
                                                       "resource", "src_app", "dst_app", "src", "dest"}));
    EXPECT_EQ(first.get("t"), "n_rscop");
    EXPECT_EQ(first.get("enable"), "1");
    EXPECT_EQ(first.get("resource"), "vip");
    EXPECT_EQ(first.get("instanceid"), "-1");
    EXPECT_EQ(g_cl.seq_lsx.count(seq(first)), 1u);
    EXPECT_EQ(ops_test::g_cluster_sends, 1);  // the state goes out before the first node operation
    service_deploy_in_cluster();  // nothing more while one is in flight
    EXPECT_EQ(g_sent.size(), 1u);

    answer_all();
    EXPECT_EQ(sent_plan(), (std::vector<std::string>{"-C", "-A", "+B"}));
    EXPECT_EQ(in_process("web"), nullptr);
    EXPECT_TRUE(g_cl.seq_lsx.empty());
    EXPECT_EQ(web->rsc_list[0]->mgmt, 1);
    for (const char* n : {"A", "B", "C"}) EXPECT_EQ(fail_op(web, n), 1) << n;
}

// Also in dependency mode, where the operation may sit in either buffer.
TEST_F(RscDeploy, StopGoesToEveryActiveNode) {
    for (int dep_mode : {0, 1}) {
        SCOPED_TRACE(dep_mode);
        g_cl.srv_list.clear();
        g_sent.clear();
        g_cl.dep_mode = dep_mode;
        srv_struct* web = web_on_b();
        g_cl.node_list[2]->status = NODE_DEAD;  // C
        rsc_deploy_op_buf(web, "vip", "");
        service_deploy_in_cluster();
        for (std::size_t i = 0; i < g_sent.size() && i < 4; ++i) {
            reply({.src = g_sent[i].node.c_str(), .seqno = seq(g_sent[i]), .rscst = 0});
        }
        EXPECT_EQ(sent_plan(), (std::vector<std::string>{"-B", "-A"}));
        EXPECT_EQ(g_sent[0].get("enable"), "0");
        EXPECT_EQ(web->rsc_list[0]->mgmt, 0);
        EXPECT_EQ(in_process("web"), nullptr);
    }
}

// Only nodes whose first running instance carries the resource take part;
// with none the operation is not queued at all (it would never finish).
TEST_F(RscDeploy, MultiInstanceNodesCarryingTheResource) {
    srv_struct* db = add_service("db", {"A", "B", "C"});
    add_instances(db, {{"A"}, {"B"}, {"C"}});
    db->instances[0]->members = {"vip"};
    db->instances[1]->members = {"other"};
    db->instances[2]->members = {"vip"};
    db->instances[0]->run_node = find_srv_nodest(db, "A");
    db->instances[1]->run_node = find_srv_nodest(db, "B");
    add_vip(db);

    rsc_deploy_op_buf(db, "vip", "B");
    const s_op* op = g_cl.op_buf.back().get();
    EXPECT_EQ(plan(op), (std::vector<std::string>{"+A"}));
    EXPECT_EQ(op->nodeops[0]->instance_id, 0);
    g_cl.op_buf.clear();

    rsc_deploy_op_buf(db, "vip", "");
    EXPECT_EQ(plan(g_cl.op_buf.back().get()), (std::vector<std::string>{"-A"}));
    g_cl.op_buf.clear();

    rsc_deploy_op_buf(db, "other", "");
    rsc_deploy_op_buf(db, "none", "B");
    EXPECT_EQ(plan(g_cl.op_buf.back().get()), (std::vector<std::string>{"-B"}));
    EXPECT_EQ(g_cl.op_buf.size(), 1u);

    rsc_deploy_op_buf(nullptr, "vip", "B");
    rsc_deploy_op_buf(db, nullptr, "B");
    rsc_deploy_op_buf(db, "vip", nullptr);
    EXPECT_EQ(g_cl.op_buf.size(), 1u);
    EXPECT_TRUE(logged("ERROR resurce is NULL"));
}

// An answer that is not the one the operation waits for leaves the
// registration and the "LSX" timer of every node operation alone; the
// genuine answer then moves the operation on.
TEST_F(RscDeploy, MismatchedAnswersChangeNothing) {
    struct mismatch {
        const char* what;
        const char* service;
        const char* src;
        bool other_seq;  // the number of another service's registered node operation
        std::uint32_t seq_offset;
    };
    const std::vector<mismatch> table = {
        {"number of another operation", "web", "C", true, 0},
        {"unregistered number", "web", "C", false, 1000},
        {"other service", "db", "C", false, 0},
        {"other node", "web", "B", false, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        g_cl.op_buf.clear();
        g_cl.op_proc.clear();
        g_cl.seq_lsx.clear();
        g_cl.srv_list.clear();
        g_sent.clear();
        srv_struct* web = web_on_b();
        srv_struct* db = add_service("db", {"A", "B", "C"});
        add_vip(db);
        rsc_deploy_op_buf(web, "vip", "B");
        srv_mgmt_op_buf(db, 1);
        service_deploy_in_cluster();
        const s_op* op = in_process("web");
        ASSERT_NE(op, nullptr);
        const srv_nodeop* in_flight = op->nodeops.front().get();
        const std::uint32_t s = in_flight->seqno;
        const guint timer = in_flight->lsx_timer;
        const s_op* other = in_process("db");
        ASSERT_NE(other, nullptr);
        const std::uint32_t other_seq = other->nodeops.front()->seqno;
        const guint other_timer = other->nodeops.front()->lsx_timer;
        const std::size_t registered = g_cl.seq_lsx.size();
        const std::size_t sent = g_sent.size();

        reply({.service = c.service, .src = c.src, .seqno = c.other_seq ? other_seq : s + c.seq_offset});
        EXPECT_EQ(g_cl.seq_lsx.size(), registered);
        EXPECT_EQ(g_cl.seq_lsx.count(s), 1u);
        EXPECT_EQ(g_cl.seq_lsx.count(other_seq), 1u);
        EXPECT_EQ(in_flight->lsx_timer, timer);
        EXPECT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
        EXPECT_NE(g_main_context_find_source_by_id(nullptr, other_timer), nullptr);
        EXPECT_EQ(op->nodeops.size(), 3u);
        EXPECT_EQ(fail_op(web, "C"), 0);
        EXPECT_EQ(g_sent.size(), sent);

        reply({.src = "C", .seqno = s, .rscst = 0});
        EXPECT_EQ(g_cl.seq_lsx.count(s), 0u);
        EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
        EXPECT_EQ(fail_op(web, "C"), 1);
        ASSERT_EQ(g_sent.size(), sent + 1);
        EXPECT_EQ(g_sent.back().node, "A");
    }
    EXPECT_TRUE(logged("wrong vip RSC_RET, seqno should be"));
}

// The mark follows the node operation's own target (a failed stop on
// another node during a start is a failed stop); the management flag
// follows the last answer (B for a start, A for a stop).
TEST_F(RscDeploy, MarksAndManagementFlag) {
    struct outcome {
        const char* what;
        const char* node;  // run node ("" for a stop)
        int ret_last;
        int rscst_last;
        int ret_others;
        int mgmt_before;
        int mgmt_after;
        int mark_last;
        int mark_c;
    };
    const std::vector<outcome> table = {
        {"start ok", "B", 0, 1, 0, 0, 1, 1, 1},
        {"start timed out", "B", 2, 0, 0, 1, 0, 0, 1},
        {"start failed", "B", 1, 0, 0, 1, 1, 0, 1},
        {"start ok but not running", "B", 0, 0, 0, 1, 0, 1, 1},
        {"start ok, resource stopping", "B", 0, 5, 0, 0, 0, 1, 1},
        {"stop elsewhere failed during a start", "B", 0, 1, 1, 0, 1, 1, 2},
        {"stop failed", "", 1, 1, 1, 1, 1, 2, 2},
        {"stop timed out", "", 2, 1, 0, 1, 0, 2, 1},
        {"stop ok", "", 0, 0, 0, 1, 0, 1, 1},
        {"stop finds it running", "", 0, 1, 0, 1, 1, 1, 1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        g_cl.op_proc.clear();
        g_cl.seq_lsx.clear();
        g_cl.srv_list.clear();
        g_sent.clear();
        srv_struct* web = web_on_b();
        web->rsc_list[0]->mgmt = c.mgmt_before;
        rsc_deploy_op_buf(web, "vip", c.node);
        service_deploy_in_cluster();
        const std::string last = *c.node != '\0' ? "B" : "A";
        for (std::size_t i = 0; i < g_sent.size() && i < 4; ++i) {
            const auto& m = g_sent[i];
            const bool is_last = m.node == last;
            reply({.src = m.node.c_str(), .seqno = seq(m), .ret = is_last ? c.ret_last : c.ret_others,
                   .rscst = is_last ? c.rscst_last : 0});
        }
        EXPECT_EQ(g_sent.size(), 3u);
        EXPECT_EQ(g_sent.back().node, last);
        EXPECT_EQ(in_process("web"), nullptr);
        EXPECT_EQ(fail_op(web, last.c_str()), c.mark_last);
        EXPECT_EQ(fail_op(web, "C"), c.mark_c);
        EXPECT_EQ(web->rsc_list[0]->mgmt, c.mgmt_after);
    }
}

}  // namespace
