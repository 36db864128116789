// The executor's replies and reports: the fields of each type in the order
// the master reads them, the shared report numbers, the routing to a former
// master and to the master alone, the result traps, the management flags of
// `enableinfo` and of a failed single-resource operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/tests/ops_fixture.h"

namespace {

using ops_test::g_sent;
using ops_test::g_trap_kinds;
using names = std::vector<std::string>;

// Each test starts with three separate objects for the service "web": op_, which is passed to the
// report functions, a twin built the same way in chk_srv_list, and the executor's own lsx_srv in
// lsx_srvlist. The reports under test write into the captured g_sent and g_trap_kinds, and those
// are what the checks read.
class Report : public ops_test::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        g_cl.local_node = "C";  // the executor's node; "A" is the master
        auto srv = std::make_unique<lsx_srv>();
        srv->name = "web";
        lsx_srvlist.push_back(std::move(srv));
        op_ = make_op();
        // The twin shares no pointer with op_, so a change that shows up in it must have been
        // found through chk_srv_list. The single-operation test depends on this.
        chk_srv_list.push_back(make_op());
    }
    void TearDown() override {
        // Both lists are global. If an entry stayed behind, front() in the next test would return
        // the old record instead of the one its SetUp added.
        lsx_srvlist.clear();
        chk_srv_list.clear();
        OpsTest::TearDown();
    }

    // Each slot is {sequence number, result, failed-resource bits}, and the values differ between
    // start, stop and check on purpose: a report that read the wrong slot would show a foreign
    // number. Start gives seqno 41501, ret 2 and fail_rsc 2; stop gives 41502, 4 and 8. Check and
    // probe have sequence number 0, as their reports either draw a shared number or carry none.
    static std::unique_ptr<lsxd_op_srv> make_op() {
        auto op = std::make_unique<lsxd_op_srv>();
        op->name = "web";
        op->state = SRV_RUNNING;
        op->sender = "A";
        op->op_seq = 41500;
        for (const auto& [name, kind, state] : {std::tuple{"vip", 1, 1}, std::tuple{"app", 2, 10}}) {
            auto r = std::make_unique<lsxd_op_rsc>();
            r->name = name;
            r->kind = kind;
            r->state = state;
            // A raw back pointer to the heap object. It stays valid when the unique_ptr is moved
            // into op_ or chk_srv_list, because the move does not relocate the record itself.
            r->srv = op.get();
            op->rsc_list.push_back(std::move(r));
        }
        op->slots[LSX_OP_START] = {41501, 2, 0x2};
        op->slots[LSX_OP_STOP] = {41502, 4, 0x8};
        op->slots[LSX_OP_CHECK] = {0, 3, 0x1};
        op->slots[LSX_OP_STABLE] = {41503, 1, 0};
        op->slots[LSX_OP_MGMT] = {41504, 1, 0};
        op->slots[LSX_OP_PROBE] = {0, 1, 0};
        return op;
    }

    // Needs a non-empty list, so it must not be called once a test has cleared lsx_srvlist.
    static lsx_srv* srv() { return lsx_srvlist.front().get(); }

    std::unique_ptr<lsxd_op_srv> op_;
};

TEST_F(Report, EachTypeCarriesItsFieldsInOrderAndReportNumbersAreShared) {
    auto mirror = std::make_unique<mirror_struct>();
    // The one node entry is named "C" like the local node, which is what lets the mirror report
    // find a state to send; compare the last test, where the list is empty.
    mirror->name = "r0";
    mirror->device = "/dev/drbd0";
    mirror->redistribute = 1;
    auto st = std::make_unique<drbdnodest>();
    st->nodename = "C";
    st->cstate = 0;
    st->dstate = 4;
    st->role = 0;
    mirror->nodes.push_back(std::move(st));
    lsxd_op_rsc* app = op_->rsc_list[1].get();
    app->single_op_state = RSC_SINGLE_START;
    // The single-resource report takes its seqno from here, 41505, and not from the service's
    // op_seq or a slot.
    app->single_op_seq = 41505;

    // `fields` is the complete list of names in order, while `values` names just the fields whose
    // content is worth pinning for that row.
    struct golden {
        const char* what;
        std::function<int()> report;
        names fields;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const names stamp = {"src", "dest"};
    // Report numbers run on across the process: the n-th number after now.
    const std::uint32_t last = next_report_seq();
    // If the call above returned 7, seq(1) is "8", the number the next numbered report must carry.
    auto seq = [last](std::uint32_t n) { return std::to_string(last + n); };
    // Takes its argument by value and extends that copy; src and dest close the field list in
    // every row.
    auto with_stamp = [&](names n) {
        n.insert(n.end(), stamp.begin(), stamp.end());
        return n;
    };
    // The row order is part of the test. Abnormal, probe, one resource and resources draw the
    // shared numbers 1 to 4 after `last`, so moving, adding or removing a numbered report shifts
    // the later expectations. Check has no seqno field and draws none, which is why probe gets
    // seq(2). Deploy reads no slot: its seqno is op_seq, with ret 1 and fail_rsc 0 even though the
    // start slot holds 2 and 0x2.
    const std::vector<golden> table = {
        {"start", [&] { return report_start_result(op_.get(), LSX_RET_START); },
         with_stamp({"t", "src_app", "dst_app", "service", "rscinfo", "srvst", "instanceid", "ret", "fail_rsc", "seqno"}),
         {{"t", "n_srv_ret"}, {"ret", "2"}, {"fail_rsc", "2"}, {"seqno", "41501"}, {"srvst", "1"}}},
        {"stop", [&] { return report_start_result(op_.get(), LSX_RET_STOP); },
         with_stamp({"t", "src_app", "dst_app", "service", "rscinfo", "srvst", "instanceid", "ret", "fail_rsc", "seqno"}),
         {{"ret", "4"}, {"fail_rsc", "8"}, {"seqno", "41502"}}},
        {"deploy", [&] { return report_start_result(op_.get(), LSX_RET_DEPLOY); },
         with_stamp({"t", "src_app", "dst_app", "service", "rscinfo", "srvst", "instanceid", "ret", "fail_rsc", "seqno"}),
         {{"ret", "1"}, {"fail_rsc", "0"}, {"seqno", "41500"}}},
        {"mgmt", [&] { return report_mgmt_result(op_.get()); },
         with_stamp({"t", "src_app", "dst_app", "service", "srvst", "ret", "fail_rsc", "seqno", "instanceid", "mgmt_stat"}),
         {{"t", "n_mgmt_ret"}, {"seqno", "41504"}, {"mgmt_stat", "0"}}},
        {"stable", [&] { return report_stable_result(op_.get()); },
         with_stamp({"t", "src_app", "dst_app", "service", "srvst", "ret", "fail_rsc", "seqno", "instanceid"}),
         {{"t", "n_srv_stable_ret"}, {"seqno", "41503"}}},
        {"rscop", [&] { return report_updatersc_result(app); },
         with_stamp({"t", "src_app", "dst_app", "service", "resource", "seqno", "rscst", "hostname", "ret"}),
         {{"t", "n_rscop_ret"}, {"resource", "app"}, {"seqno", "41505"}, {"rscst", "0"}, {"hostname", "C"}}},
        {"abnormal", [&] { return report_checksrv_abnormal_result(op_.get()); },
         with_stamp({"t", "seqno", "src_app", "dst_app", "service", "rscinfo", "srvst", "ret", "fail_rsc", "instanceid"}),
         {{"t", "n_ab"}, {"seqno", seq(1)}, {"ret", "3"}, {"fail_rsc", "1"}}},
        {"check", [&] { return report_checksrv_result(op_.get()); },
         with_stamp({"t", "src_app", "dst_app", "service", "rscinfo", "srvst", "ret", "fail_rsc", "instanceid"}),
         {{"t", "n_chksrv"}}},
        {"probe", [&] { return report_probesrv_result(op_.get()); },
         with_stamp({"t", "seqno", "src_app", "dst_app", "service", "rscinfo", "srvst", "ret", "fail_rsc", "instanceid"}),
         {{"t", "n_probe"}, {"seqno", seq(2)}}},
        {"one resource", [&] { return _report_one_rsc_status(app); },
         with_stamp({"t", "seqno", "service", "rscid", "rscinfo", "hostname"}),
         {{"t", "n_rsc_update_st"}, {"seqno", seq(3)}, {"rscid", "app"}}},
        {"resources", [&] { return report_oprsc_status(app); },
         with_stamp({"t", "seqno", "service", "rscinfo", "hostname"}), {{"seqno", seq(4)}}},
        {"mirror", [&] { return report_checkdrbd_result(mirror.get()); },
         with_stamp({"t", "src_app", "dst_app", "mirror_name", "device", "nodeid", "cstate", "dstate", "role", "redistribute"}),
         {{"t", "n_chkdrbd"}, {"nodeid", "C"}, {"dstate", "4"}, {"redistribute", "1"}}},
    };
    for (const auto& g : table) {
        SCOPED_TRACE(g.what);
        // Emptied per row, so the count below is that of a single report.
        g_sent.clear();
        EXPECT_EQ(g.report(), 1);
        ASSERT_EQ(g_sent.size(), 1u);  // the sender is the master: one copy
        EXPECT_EQ(g_sent[0].node, "A");
        // Comparing whole vectors makes an extra, missing or swapped field fail, not just a wrong
        // value.
        EXPECT_EQ(g_sent[0].names(), g.fields);
        EXPECT_EQ(g_sent[0].get("src"), "C");
        EXPECT_EQ(g_sent[0].get("dest"), "A");
        for (const auto& [k, v] : g.values) EXPECT_EQ(g_sent[0].get(k), v) << k;
    }
}

TEST_F(Report, RscinfoListsEveryResourceInOrder) {
    ASSERT_EQ(report_start_result(op_.get(), LSX_RET_DEPLOY), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    // The text is compared byte for byte, line breaks and indentation included. Kind becomes
    // `type` and state becomes `status`, so app with kind 2 and state 10 gives type="2"
    // status="10".
    EXPECT_EQ(g_sent[0].get("rscinfo"),
              "<?xml version=\"1.0\"?>\n<syncroot>\n  <rsc name=\"vip\" type=\"1\" status=\"1\"/>\n"
              "  <rsc name=\"app\" type=\"2\" status=\"10\"/>\n</syncroot>\n");
    EXPECT_EQ(*build_rsc_rscinfo(op_->rsc_list[0].get()),
              "<?xml version=\"1.0\"?>\n<syncroot>\n  <rsc name=\"vip\" type=\"1\" status=\"1\"/>\n</syncroot>\n");
    EXPECT_TRUE(logged("service status: web running"));
}

TEST_F(Report, RoutingFormerMasterEmptySenderAndUnknownType) {
    // An order of a former master: its copy first, then the master's, both naming it.
    op_->sender = "B";
    ASSERT_EQ(report_start_result(op_.get(), LSX_RET_DEPLOY), 1);
    // The sender "B" differs from the master "A", hence two copies where the earlier tests, with
    // sender "A", get one.
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].node, "B");
    EXPECT_EQ(g_sent[1].node, "A");
    for (const auto& m : g_sent) {
        EXPECT_EQ(m.get("dest"), "B");
        EXPECT_EQ(m.get("src"), "C");
    }
    EXPECT_TRUE(logged("Event_Cl: sender is B, but master is A."));

    // A service never ordered: no copy to a node without a name.
    g_sent.clear();
    op_->sender.clear();
    ASSERT_EQ(report_checkrsc_result(op_.get(), 0), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].node, "A");
    // With no sender, dest falls back to the master's name instead of going out empty.
    EXPECT_EQ(g_sent[0].get("dest"), "A");

    // While orc shuts down nothing is sent.
    g_sent.clear();
    // The result is still 1, so a caller cannot tell from it that the report was held back.
    EXPECT_EQ(report_checkrsc_result(op_.get(), 1), 1);
    EXPECT_TRUE(g_sent.empty());

    // Only the types a node sends the master.
    cvha::ha_msg_ptr order = cvha::make_ha_msg();
    ASSERT_EQ(ha_msg_add(order.get(), F_TYPE, "n_srv"), HA_OK);
    // "n_srv" is not among the result types, so the call returns 0 before either copy is made,
    // although the node given is the master.
    EXPECT_EQ(op_result_to_sender(order.get(), "A"), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(logged("op_result_to_sender: received an unknown msg: n_srv"));
}

TEST_F(Report, ResultTraps) {
    // An empty `traps` means that none may be raised, and a null `text` skips the log check.
    struct trap_case {
        const char* what;
        int kind;
        int op_ret;
        int changed;
        int state;
        int stable;
        int instance;
        std::vector<int> traps;
        const char* text;
    };
    // Trap kinds here are 5 for started, 6 for stopped and 9 for failed. `changed` 0 suppresses
    // the trap even after a success. The last row differs from "stop failed" in its stable state:
    // state 4 with stable state 1 raises 9, whereas state 4 with stable state 5 raises nothing. An
    // instance of -1 leaves the instance_id part out of the text.
    const std::vector<trap_case> table = {
        {"started", LSX_RET_START, 1, 1, 1, 1, -1, {5}, "service web start success on node C"},
        {"stopped", LSX_RET_STOP, 1, 1, 0, 0, -1, {6}, "service web stop success on node C"},
        {"deploy of an instance", LSX_RET_DEPLOY, 2, 1, 1, 1, 2, {5}, "service web(instance_id=2) start success on node C"},
        {"unchanged", LSX_RET_START, 1, 0, 1, 1, -1, {}, nullptr},
        {"start failed", LSX_RET_START, 2, 1, 0, 0, -1, {9}, "service web start failed on node C"},
        {"stop failed", LSX_RET_STOP, 4, 1, 4, 1, -1, {9}, "service web stop failed on node C"},
        {"start failed, stable state unknown", LSX_RET_START, 2, 1, 4, 5, -1, {}, nullptr},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        g_trap_kinds.clear();
        cvha_test::capture_log();
        // A deploy has no slot of its own here, so its value goes into the start slot. Its row
        // puts 2 there and still expects the success trap, so that slot does not decide a deploy's
        // outcome.
        op_->slots[c.kind == LSX_RET_STOP ? LSX_OP_STOP : LSX_OP_START].op_ret = c.op_ret;
        op_->instance_id = c.instance;
        srv()->changed = c.changed;
        srv()->state = c.state;
        srv()->stable_state = c.stable;
        // Returns 1 for the rows without a trap too: the result says that the service's record was
        // found, not that a trap went out.
        EXPECT_EQ(srv_result_snmp(op_.get(), c.kind), 1);
        EXPECT_EQ(g_trap_kinds, c.traps);
        if (c.text != nullptr) {
            EXPECT_TRUE(logged(std::string("Event_Snmp: ") + c.text));
        }
    }

    // A fault found by a check, and a stable operation that stopped the service.
    g_trap_kinds.clear();
    op_->instance_id = -1;
    ASSERT_EQ(report_checksrv_abnormal_result(op_.get()), 1);
    EXPECT_TRUE(logged("Event_Snmp: service web faulted on node C"));
    op_->state = SRV_STOPPED;
    ASSERT_EQ(report_stable_result(op_.get()), 1);
    // The kinds add up over both reports: 9 from the abnormal check, then 6 from the stable result
    // with the state set to SRV_STOPPED.
    EXPECT_EQ(g_trap_kinds, (std::vector<int>{9, 6}));

    // Without the executor's record: no trap, and the reply still goes.
    lsx_srvlist.clear();
    g_trap_kinds.clear();
    g_sent.clear();
    EXPECT_EQ(srv_result_snmp(op_.get(), LSX_RET_START), 0);
    // The failed trap lookup does not hold up the reply, which is sent with result 1.
    EXPECT_EQ(report_start_result(op_.get(), LSX_RET_START), 1);
    EXPECT_TRUE(g_trap_kinds.empty());
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Report, EnableinfoSetsOnlyThisServicesFlags) {
    // An entry counts when service, name and type all match. The first row has the right name but
    // belongs to "db", the second names vip with type 2 while its kind is 1, and only the third
    // clears a flag, that of app.
    const char* doc =
        "<?xml version=\"1.0\"?>\n<syncroot>\n"
        "  <rsc name=\"app\" srvid=\"db\" type=\"2\" mgmt=\"0\"/>\n"
        "  <rsc name=\"vip\" srvid=\"web\" type=\"2\" mgmt=\"0\"/>\n"  // another kind
        "  <rsc name=\"app\" srvid=\"web\" type=\"2\" mgmt=\"0\"/>\n"
        "</syncroot>\n";
    EXPECT_EQ(restore_rsc_enable_info(doc, op_.get()), 0);
    EXPECT_EQ(op_->rsc_list[0]->managed, 1);
    EXPECT_EQ(op_->rsc_list[1]->managed, 0);

    auto other = make_op();
    // "db" is a prefix of "db2", so this also shows that the service name is compared in full.
    other->name = "db2";
    EXPECT_EQ(restore_rsc_enable_info(doc, other.get()), 0);
    for (const auto& r : other->rsc_list) EXPECT_EQ(r->managed, 1);

    // Text that does not parse gives -1, while a null document counts as nothing to restore and
    // gives 0.
    EXPECT_EQ(restore_rsc_enable_info("<syncroot>", op_.get()), -1);
    EXPECT_EQ(restore_rsc_enable_info(nullptr, op_.get()), 0);
}

TEST_F(Report, FailedSingleOperationUnmanagesTheResourceInBothRecords) {
    struct single_case {
        const char* what;
        int op_state;
        int start_result;
        int other_result;
        int managed_after;
    };
    // A start result of 2 or 3 clears the flag, and so does a stop result of 2. A stop result of 3
    // keeps it set, even after a failed start: start 2 with other 3 leaves managed at 1.
    const std::vector<single_case> table = {
        {"start succeeded", RSC_SINGLE_START, 0, 0, 1},
        {"start failed", RSC_SINGLE_START, 2, 0, 0},
        {"start refused", RSC_SINGLE_START, 3, 0, 0},
        {"start failed, stop refused", RSC_SINGLE_START, 2, 3, 1},
        {"stop failed", RSC_SINGLE_STOP, 0, 2, 0},
        {"stop refused", RSC_SINGLE_STOP, 0, 3, 1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        lsxd_op_rsc* app = op_->rsc_list[1].get();
        lsxd_op_rsc* chk = chk_srv_list.front()->rsc_list[1].get();
        // Set again for each row, since an earlier failed row leaves both flags at 0.
        app->managed = chk->managed = 1;
        app->single_op_state = c.op_state;
        app->single_start_result = c.start_result;
        app->single_other_result = c.other_result;
        EXPECT_EQ(report_updatersc_result(app), 1);
        EXPECT_EQ(app->managed, c.managed_after);
        EXPECT_EQ(chk->managed, c.managed_after);
    }
}

TEST_F(Report, MirrorWithoutLocalStateSendsNothing) {
    mirror_struct mirror;
    mirror.name = "r1";
    // The node list is empty, so there is no entry for the local node; the report gives up with 0
    // where a sent one returns 1.
    EXPECT_EQ(report_checkdrbd_result(&mirror), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(logged("get drbd r1 nodest failed"));
}

}  // namespace
