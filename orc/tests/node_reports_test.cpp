// The master's handling of the executors' own reports: a malformed report,
// or one about an unknown service, node or mirror, changes nothing; the
// fault, probe, resource-state, disk and mirror rules of each report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clients/model_update.h"
#include "clients/trap_producer.h"
#include "commd/tests/test_log.h"
#include "common/trap.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/node_reports.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/tests/state_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using orc_test::cluster_sends;
using orc_test::web;
using fields = std::vector<std::pair<std::string, std::string>>;

// Trap types in the order they were raised. SetUp empties the list, so each test or table row sees
// just its own traps.
std::vector<int> g_traps;

// Stands in for the real trap queue. It takes the message by value, so the message is released on
// return and only its numeric type is kept. A trap without a type field is recorded as -1 rather
// than dropped, so it still shows up in a comparison of the whole list.
void capture_trap(cvha::ha_msg_ptr msg) {
    const char* kind = ha_msg_value(msg.get(), F_SNMP_TRAP_TYPE);
    g_traps.push_back(kind != nullptr ? std::atoi(kind) : -1);
}

// Builds the resource document of a report for the two resources of the service. The arguments end
// up as the status attributes, so rscinfo(0, 1) reports vip with status 0 and data with status 1.
std::string rscinfo(int vip, int data) {
    return "<syncroot><rsc name=\"vip\" type=\"1\" status=\"" + std::to_string(vip) +
           "\"/><rsc name=\"data\" type=\"4\" status=\"" + std::to_string(data) + "\"/></syncroot>";
}

// Builds a report and hands ownership to the caller. Callers pass make(...).get() straight to a
// handler, which works because the temporary lives until the whole call expression ends. The
// checks are EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning
// void.
cvha::ha_msg_ptr make(const char* type, const fields& f) {
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    EXPECT_EQ(ha_msg_add(m.get(), F_TYPE, type), HA_OK);
    for (const auto& [k, v] : f) EXPECT_EQ(ha_msg_add(m.get(), k.c_str(), v.c_str()), HA_OK);
    return m;
}

// One report type: its handler and a well-formed report that changes the
// fixture's record.
struct report_kind {
    const char* type;
    void (*handler)(ha_msg*);
    fields good;
    std::vector<std::string> optional;  // fields whose absence is no error
};

// The table is built on the first call and shared afterwards. Each good report has to differ from
// the state SetUp leaves, otherwise the rejection test has nothing to compare with. The disk
// report, for instance, carries diskstatus 0 because SetUp gives n2 a disk_flag of 1. A new report
// type belongs here with every required field, since the malformed variants are derived from this
// list.
const std::vector<report_kind>& report_kinds() {
    static const std::vector<report_kind> kinds = {
        {T_LSX_ABNORMAL, t_lsx_abnormal_cbk,
         {{"seqno", "43947"}, {"service", "web"}, {"rscinfo", rscinfo(0, 1)}, {"srvst", "0"}, {"ret", "2"},
          {"fail_rsc", "2"}, {"instanceid", "-1"}, {"src", "n2"}},
         {}},
        {T_LSX_CHKSRV, t_lsx_chksrv_cbk,
         {{"service", "web"}, {"rscinfo", rscinfo(1, 1)}, {"srvst", "1"}, {"ret", "1"}, {"fail_rsc", "0"},
          {"instanceid", "-1"}, {"src", "n2"}},
         {}},
        {T_LSX_PROBE, t_lsx_probe_cbk,
         {{"seqno", "43948"}, {"service", "web"}, {"rscinfo", rscinfo(1, 1)}, {"srvst", "1"}, {"ret", "1"},
          {"fail_rsc", "0"}, {"instanceid", "-1"}, {"src", "n2"}},
         {}},
        {T_LSX_RSC_UPDATE_ST, t_lsx_rsc_status_cbk,
         {{"seqno", "43949"}, {"service", "web"}, {"rscid", "vip"}, {"rscinfo", rscinfo(1, 1)}, {"hostname", "n2"}},
         {"rscid"}},
        {T_LSX_DISKRESUME, t_lsx_diskresume_cbk, {{"service", "web"}, {"diskstatus", "0"}, {"src", "n2"}}, {}},
        {T_LSX_CHKDRBD, t_lsx_drbd_cbk,
         {{"mirror_name", "r0"}, {"device", "/dev/drbd0"}, {"nodeid", "n2"}, {"cstate", "16"}, {"dstate", "8"},
          {"role", "1"}, {"redistribute", "0"}},
         {}},
    };
    return kinds;
}

// Fields naming a service, node or mirror, with a name the master does not know.
const std::vector<std::pair<std::string, std::string>> kUnknownNames = {
    {"service", "nosuch"}, {"src", "n9"}, {"hostname", "n9"}, {"rscid", "nosuch"},
    {"mirror_name", "r9"}, {"nodeid", "n9"},
};

class NodeReports : public ::testing::Test {
protected:
    // Besides gtest, the table-driven tests call this themselves, always after TearDown, to give
    // each row a fresh cluster.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::build_cluster();
        // The service starts out stopped on every node. Tests that expect a placement or restart
        // depend on this, and rows that need a running or starting node set it themselves.
        for (const auto& s : g_cl.srv_list) {
            for (const auto& nst : s->nodest_list) nst->srvst = SRV_STOPPED;
        }
        // With the flag at 1, a report of failed storage counts as a change.
        nst("n2")->disk_flag = 1;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = capture_trap;
        g_traps.clear();
        orc_flush_sync();  // nothing pending from an earlier test
        // Cleared after the flush, not before, because the flush itself may send a document that
        // would then be counted against the test.
        cluster_sends().clear();
    }

    // Operations are handed to free_srv_op before the record is replaced, and the containers are
    // cleared at once because their entries have been moved from. Pointers into g_cl obtained
    // before this call are dangling afterwards.
    void TearDown() override {
        for (auto& [name, op] : g_cl.op_proc) free_srv_op(std::move(op));
        g_cl.op_proc.clear();
        for (auto& op : g_cl.op_buf) free_srv_op(std::move(op));
        g_cl.op_buf.clear();
        trap_ring_enqueue = nullptr;
        g_cl = orc_cluster{};
    }

    // Looks the node up afresh on each call. Tests that reset the cluster between rows rely on
    // this, as a stored pointer would not survive TearDown.
    static nodest* nst(const char* node) { return find_srv_nodest(web(), node); }
    static std::string log() { return cvha_test::log_text(); }

    // What a report may change: service and node states, resource states,
    // mirror states, and queued operations.
    static std::string snapshot() {
        // The record is flattened to text so that a single string comparison covers all of it, and
        // a failure prints both versions. A field that is not appended here can change without the
        // rejection test noticing, so new state that reports may touch should be added.
        std::string out;
        for (const auto& s : g_cl.srv_list) {
            out += s->name + " c" + std::to_string(s->control) + " f" + std::to_string(s->frozen) + " r" + s->run_node +
                   " s" + s->selected_node + ";";
            for (const auto& n : s->nodest_list) {
                out += n->name + ":" + std::to_string(n->srvst) + "/" + std::to_string(n->result) + "/" +
                       std::to_string(n->fail_rsc) + "/" + std::to_string(n->srv_dep) + "/" +
                       std::to_string(n->disk_flag) + ";";
            }
            for (const auto& r : s->rsc_list) {
                out += r->rsc_name + " m" + std::to_string(r->mgmt);
                // The slots are per node, and the resource test uses slot 1 for n2. The bound of 3
                // fits a three-node fixture; a larger cluster would need a larger bound here.
                for (std::size_t i = 0; i < 3; ++i) {
                    out += " " + std::to_string(r->state[i]) + "/" + std::to_string(r->fail_op[i]);
                }
                out += ";";
            }
        }
        for (const auto& m : g_cl.mirror_list) {
            out += m->name + " sb" + std::to_string(m->splitbrain) + " o" + std::to_string(m->outdated);
            for (const auto& d : m->nodes) {
                out += " " + d->nodename + ":" + std::to_string(d->prev_cstate) + "," + std::to_string(d->cstate) + "," +
                       std::to_string(d->dstate) + "," + std::to_string(d->role);
            }
            out += ";";
        }
        // Operations are compared by number, not content: replacing one queued operation with
        // another leaves the snapshot the same.
        out += " buf" + std::to_string(g_cl.op_buf.size()) + " proc" + std::to_string(g_cl.op_proc.size());
        return out;
    }

    // The state documents that went out to the cluster since the last call.
    static std::size_t syncs_sent() {
        // Pending state is pushed out first; otherwise it would be missing from this count and
        // turn up in the next one.
        orc_flush_sync();
        const std::size_t n = cluster_sends().size();
        cluster_sends().clear();
        return n;
    }

    // The message is freed as soon as the handler returns, so nothing may hold on to its pointer.
    static void deliver(const report_kind& k, const fields& f) { k.handler(make(k.type, f).get()); }

    // Delivers a disk report for the service. As the table in DiskResume labels them, status 0 is
    // failed, 1 is usable and 2 is unknown.
    static void disk(const char* node, int status) {
        t_lsx_diskresume_cbk(
            make(T_LSX_DISKRESUME, {{"service", "web"}, {"diskstatus", std::to_string(status)}, {"src", node}}).get());
    }

    // True if a deployment waiting for the service targets this node. The operations are borrowed
    // from the queue and are not freed here.
    static bool deploy_queued(const char* node) {
        std::vector<const s_op*> ops = waiting_deploys(web());
        for (const s_op* op : ops) {
            if (op->target_node == node) return true;
        }
        return false;
    }
};

// Each field of each report left out, made unreadable, or naming something
// unknown: the record stays as it was.
TEST_F(NodeReports, MalformedOrUnknownReportsChangeNothing) {
    for (const auto& k : report_kinds()) {
        SCOPED_TRACE(k.type);
        // The intact report has to change the record first. Without this step, a handler that
        // ignored everything would pass all the variants below.
        const std::string before = snapshot();
        deliver(k, k.good);
        ASSERT_NE(snapshot(), before) << "the well-formed report must change something";

        std::vector<std::pair<std::string, fields>> variants;
        // Each field gives up to three variants: left out, unknown name, bad number. The disk
        // report has three fields and yields six: three omissions, an unknown service, an unknown
        // src, and diskstatus "0x".
        for (std::size_t i = 0; i < k.good.size(); ++i) {
            const std::string& name = k.good[i].first;
            fields without = k.good;
            without.erase(without.begin() + static_cast<long>(i));
            // Leaving out an optional field gives another valid report. Without rscid, the
            // resource report is the whole-service form, which does change the record.
            if (std::find(k.optional.begin(), k.optional.end(), name) == k.optional.end()) {
                variants.emplace_back("without " + name, without);
            }
            for (const auto& [field, unknown] : kUnknownNames) {
                if (field != name) continue;
                fields f = k.good;
                f[i].second = unknown;
                variants.emplace_back(name + " unknown", f);
            }
            // A value counts as numeric if it starts with a digit or a minus sign, so names, paths
            // and the resource document are passed over. The suffix turns "43947" into "43947x"
            // and "-1" into "-1x", which still begin with a valid number: a parser that stops at
            // the first bad character would accept them.
            const std::string& v = k.good[i].second;
            if (!v.empty() && (std::isdigit(static_cast<unsigned char>(v[0])) != 0 || v[0] == '-')) {
                fields f = k.good;
                f[i].second = v + "x";
                variants.emplace_back(name + " not a number", f);
            }
        }
        for (const auto& [what, f] : variants) {
            SCOPED_TRACE(what);
            // Each variant starts from a new cluster, so a change made by one cannot hide or cause
            // a difference in the next.
            TearDown();
            SetUp();
            const std::string start = snapshot();
            deliver(k, f);
            EXPECT_EQ(snapshot(), start);
            // The handlers that end with a deployment publish the (unchanged) state.
            const bool deploys = k.handler != t_lsx_rsc_status_cbk && k.handler != t_lsx_drbd_cbk;
            // Resource and mirror reports are held to the stricter rule that a rejected one sends
            // nothing at all.
            if (!deploys) {
                EXPECT_EQ(syncs_sent(), 0u);
            }
        }
        // The last variant leaves its cluster behind, and the next report type needs the starting
        // state for its own good report.
        TearDown();
        SetUp();
    }
}

TEST_F(NodeReports, FaultReportRecordsAndRedistributes) {
    // dep_mode is set on the cluster, srvst and fail_rsc go into the report, and the last three
    // columns are expectations. unstable_after stands for a service whose control has become 0.
    struct fault_case {
        const char* what;
        int dep_mode;
        int srvst;
        int fail_rsc;
        int recorded;
        bool unstable_after;
        bool redistributed;
    };
    // Neighbouring rows isolate one input each. Rows two and three both report SRV_UNSTABLE, and
    // only the one with fail_rsc 2 sets control to 0. Row four repeats the report of row two with
    // dep_mode 1: the node is then recorded as SRV_STOPPING and the service is placed on another
    // node.
    const std::vector<fault_case> table = {
        {"stopped: placed again", 0, SRV_STOPPED, 2, SRV_STOPPED, false, true},
        {"unstable with a failure: settled unstable", 0, SRV_UNSTABLE, 2, SRV_UNSTABLE, true, false},
        {"unstable without a failure: left", 0, SRV_UNSTABLE, 0, SRV_UNSTABLE, false, false},
        {"dependency mode: stopping and placed again", 1, SRV_UNSTABLE, 2, SRV_STOPPING, false, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Set after SetUp, because TearDown replaces the whole cluster record and would discard
        // it.
        g_cl.dep_mode = c.dep_mode;
        nst("n2")->srvst = SRV_RUNNING;
        web()->run_node = "n2";
        // The flags are put on a node other than the reporting one, to show that a fault on n2
        // gives n3 a new chance. They are expected to be gone in all four rows, including those
        // that place nothing.
        set_srv_dep_flag(nst("n3"), SOFTWARE_FAIL_FLAG, -1);
        set_srv_dep_flag(nst("n3"), STORAGE_FAIL_FLAG, -1);
        t_lsx_abnormal_cbk(make(T_LSX_ABNORMAL, {{"seqno", "1"},
                                                 {"service", "web"},
                                                 {"rscinfo", rscinfo(0, 1)},
                                                 {"srvst", std::to_string(c.srvst)},
                                                 {"ret", "2"},
                                                 {"fail_rsc", std::to_string(c.fail_rsc)},
                                                 {"instanceid", "-1"},
                                                 {"src", "n2"}})
                               .get());
        EXPECT_EQ(nst("n2")->srvst, c.recorded);
        EXPECT_EQ(nst("n3")->srv_dep & (SOFTWARE_FAIL_FLAG | STORAGE_FAIL_FLAG), 0u);
        EXPECT_EQ(web()->control == 0, c.unstable_after);
        // The empty check is needed because an empty selection also differs from "n2" and would
        // pass for a placement.
        EXPECT_EQ(!web()->selected_node.empty() && web()->selected_node != "n2", c.redistributed)
            << web()->selected_node;
        EXPECT_GE(syncs_sent(), 1u);
    }
}

// Every row delivers the same report of a running service. The rows that must be ignored each
// differ from the settled one in a single column: node state, mgmt or control. A failing row
// therefore points at the condition that was not honoured.
TEST_F(NodeReports, ProbeSkipsBusyDisabledAndUnstableServices) {
    struct probe_case {
        const char* what;
        int node_state;
        int mgmt;
        int control;
        bool applied;
    };
    const std::vector<probe_case> table = {
        {"starting", SRV_STARTING, 1, 1, false}, {"stopping", SRV_STOPPING, 1, 1, false},
        {"forced stop", SRV_FSTOPPING, 1, 1, false}, {"disabled", SRV_UNKNOWN, 0, 1, false},
        {"unstable", SRV_UNKNOWN, 1, 0, false},   {"settled", SRV_UNKNOWN, 1, 1, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        nst("n2")->srvst = c.node_state;
        web()->mgmt = c.mgmt;
        web()->control = c.control;
        t_lsx_probe_cbk(make(T_LSX_PROBE, {{"seqno", "1"},
                                           {"service", "web"},
                                           {"rscinfo", rscinfo(1, 1)},
                                           {"srvst", "1"},
                                           {"ret", "1"},
                                           {"fail_rsc", "0"},
                                           {"instanceid", "-1"},
                                           {"src", "n2"}})
                            .get());
        // An ignored report leaves the node in the state the row gave it. The settled row starts
        // from SRV_UNKNOWN, so the move to SRV_RUNNING can be seen.
        EXPECT_EQ(nst("n2")->srvst, c.applied ? SRV_RUNNING : c.node_state);
    }
}

TEST_F(NodeReports, ResourceStatesPerNode) {
    // These pointers are held for the whole test, which is possible because it does not reset the
    // cluster.
    rsc_struct* vip = web()->rsc_list[0].get();
    rsc_struct* data = web()->rsc_list[1].get();
    // Slot 1 is the one for n2. Both resources start as running so that a wrongly applied
    // "stopped" would show.
    vip->state[1] = RSC_RUNNING;
    data->state[1] = RSC_RUNNING;

    // Not checked keeps the recorded state; the single form touches only its resource.
    t_lsx_rsc_status_cbk(make(T_LSX_RSC_UPDATE_ST, {{"seqno", "1"},
                                                    {"service", "web"},
                                                    {"rscid", "vip"},
                                                    {"rscinfo", rscinfo(RSC_NOT_CHECKED, RSC_STOPPED)},
                                                    {"hostname", "n2"}})
                             .get());
    // The report names vip but gives it as not checked, so running stays. It also lists data as
    // stopped, which must be ignored because rscid selects vip alone.
    EXPECT_EQ(vip->state[1], RSC_RUNNING);
    EXPECT_EQ(data->state[1], RSC_RUNNING);
    // Still the value from SetUp: the single form leaves the disk flag alone.
    EXPECT_EQ(nst("n2")->disk_flag, 1);

    // The whole-service form updates every resource and the node's disk flag.
    t_lsx_rsc_status_cbk(make(T_LSX_RSC_UPDATE_ST, {{"seqno", "2"},
                                                    {"service", "web"},
                                                    {"rscinfo", rscinfo(RSC_STOPPED, RSC_STOPPED)},
                                                    {"hostname", "n2"}})
                             .get());
    EXPECT_EQ(vip->state[1], RSC_STOPPED);
    EXPECT_EQ(data->state[1], RSC_STOPPED);
    EXPECT_EQ(vip->state[0], 0);  // other nodes' slots untouched
    EXPECT_EQ(nst("n2")->disk_flag, 0);
    EXPECT_NE(log().find("Event_ST: resource vip(running -> stopped) of web on n2"), std::string::npos);
    EXPECT_TRUE(g_cl.op_buf.empty());  // no deployment from a resource report
}

// Storage of a service on a node fails or comes back: the node's state and
// disk flag, a restart only where the service runs nowhere, and a flag of 3
// that is never overwritten.
TEST_F(NodeReports, DiskResume) {
    // An empty prepare or check means that the row needs no setup or no further assertions.
    struct disk_case {
        const char* what;
        std::function<void()> prepare;
        int flag_before;
        int status;
        int flag_after;
        bool restarted;
        std::function<void()> check;
    };
    // Leaves n2 as after a storage failure, with failed resource, result and dependency flag all
    // set, so that fault_cleared can verify that each of the three is reset.
    auto storage_fault_on_n2 = [] {
        nodest* n = nst("n2");
        n->fail_rsc = FAIL_RSC_STORAGE;
        n->result = OP_CHECK_FAILED;
        set_srv_dep_flag(n, NON_NET_STORAGE_FAIL_FLAG, -1);
    };
    auto fault_cleared = [] {
        EXPECT_EQ(nst("n2")->fail_rsc, 0u);
        EXPECT_EQ(nst("n2")->result, OP_SUCCESS);
        EXPECT_EQ(nst("n2")->srv_dep & NON_NET_STORAGE_FAIL_FLAG, 0u);
    };
    // A restart needs the flag to go from 0 to 1 with the service active nowhere: the second row
    // queues one, while the first goes from 2 to 1 and merely clears the fault. For failures, the
    // recorded result follows what the node was doing: running gives OP_CHECK_FAILED, starting
    // OP_START_FAILED and stopping OP_STOP_FAILED.
    const std::vector<disk_case> table = {
        {"unknown disks usable: fault cleared, no restart", storage_fault_on_n2, 2, 1, 1, false, fault_cleared},
        {"back after a failure, stopped everywhere: restarted", storage_fault_on_n2, 0, 1, 1, true, fault_cleared},
        {"back after a failure, running elsewhere", [] { nst("n1")->srvst = SRV_RUNNING; web()->run_node = "n1"; },
         0, 1, 1, false, nullptr},
        {"back after a failure, stopping elsewhere", [] { nst("n3")->srvst = SRV_STOPPING; }, 0, 1, 1, false, nullptr},
        {"back while a membership change settles", [] { orc_settle_record().dealing = 1; }, 0, 1, 1, false, nullptr},
        {"single active node: ignored", [] { g_cl.node_list[2]->status = NODE_DEAD;
                                             // With two of the nodes dead a single one is left,
                                             // and the report is dropped: the flag stays at 0
                                             // although the status is 1.
                                             g_cl.node_list[0]->status = NODE_DEAD; },
         0, 1, 0, false, nullptr},
        {"failed while running: stopping", [] { nst("n2")->srvst = SRV_RUNNING; }, 1, 0, 0, false,
         [] {
             EXPECT_EQ(nst("n2")->srvst, SRV_STOPPING);
             EXPECT_EQ(nst("n2")->result, OP_CHECK_FAILED);
             EXPECT_EQ(nst("n2")->fail_rsc, FAIL_RSC_STORAGE);
         }},
        {"failed while starting", [] { nst("n2")->srvst = SRV_STARTING; }, 2, 0, 0, false,
         [] { EXPECT_EQ(nst("n2")->result, OP_START_FAILED); }},
        {"failed while stopping", [] { nst("n2")->srvst = SRV_STOPPING; }, 1, 0, 0, false,
         [] { EXPECT_EQ(nst("n2")->result, OP_STOP_FAILED); }},
        {"same status", nullptr, 0, 0, 0, false, [] { EXPECT_EQ(nst("n2")->fail_rsc, 0u); }},
        {"status unknown", nullptr, 1, 2, 1, false, nullptr},
        {"flag 3, failed: recorded, flag kept", [] { nst("n2")->srvst = SRV_RUNNING; }, 3, 0, 3, false,
         [] { EXPECT_EQ(nst("n2")->srvst, SRV_STOPPING); }},
        {"flag 3, usable: fault cleared, flag kept", storage_fault_on_n2, 3, 1, 3, false, fault_cleared},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The flag is set after the reset and before the report, since the outcome depends on the
        // step from the old flag to the new status.
        nst("n2")->disk_flag = c.flag_before;
        if (c.prepare) c.prepare();
        disk("n2", c.status);
        EXPECT_EQ(nst("n2")->disk_flag, c.flag_after);
        // A deployment waiting for any of the three nodes counts as a restart, so the test does
        // not fix where the service is placed.
        EXPECT_EQ(deploy_queued("n2") || deploy_queued("n1") || deploy_queued("n3"), c.restarted);
        // A restart must raise exactly one trap, of type 14. For the other rows this only demands
        // that the list is not exactly that; it does not demand an empty list.
        EXPECT_EQ(g_traps == std::vector<int>{14}, c.restarted);
        if (c.check) c.check();
    }
}

TEST_F(NodeReports, MirrorStates) {
    // Both pointers reach into the cluster record and stay valid because this test never resets
    // it.
    mirror_struct* r0 = g_cl.mirror_list[0].get();
    drbdnodest* n2 = r0->nodes[1].get();
    // Built from the values currently recorded, so the first report repeats what is known. The
    // order of the fields matters: the steps below overwrite entry 3, cstate, and entry 6,
    // redistribute, by position.
    const fields same = {{"mirror_name", "r0"}, {"device", "/dev/drbd0"}, {"nodeid", "n2"},
                         {"cstate", std::to_string(n2->cstate)}, {"dstate", std::to_string(n2->dstate)},
                         {"role", std::to_string(n2->role)}, {"redistribute", "0"}};
    const std::string before = snapshot();
    t_lsx_drbd_cbk(make(T_LSX_CHKDRBD, same).get());
    EXPECT_EQ(snapshot(), before);
    // A repeated mirror state is not sent to the cluster again.
    EXPECT_EQ(syncs_sent(), 0u);

    fields changed = same;
    changed[3].second = std::to_string(CS_SYNCSOURCE);
    t_lsx_drbd_cbk(make(T_LSX_CHKDRBD, changed).get());
    // The old connection state moves to prev_cstate before the new one is stored.
    EXPECT_EQ(n2->prev_cstate, CS_CONNECTED);
    EXPECT_EQ(n2->cstate, CS_SYNCSOURCE);
    EXPECT_EQ(syncs_sent(), 1u);

    // The same states asking for redistribution: a service that runs nowhere is placed.
    changed[6].second = "1";
    // Set on a node that is not the reporting one; the redistribution has to clear it.
    set_srv_dep_flag(nst("n1"), SOFTWARE_FAIL_FLAG, -1);
    t_lsx_drbd_cbk(make(T_LSX_CHKDRBD, changed).get());
    EXPECT_EQ(nst("n1")->srv_dep & SOFTWARE_FAIL_FLAG, 0u);
    EXPECT_FALSE(web()->selected_node.empty());
    // The mirror states are the same as in the previous report, so this document comes from the
    // redistribution.
    EXPECT_EQ(syncs_sent(), 1u);
}

}  // namespace
