// The executor's intake and the service orders: message copies injected into
// process_msg, replies captured from the stand-in for corvaneha's send, agents
// that only leave a mark when they run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "common/ha_msg_ptr.h"
#include "common/res_type.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/tests/ops_fixture.h"
#include "common/tests/netpair.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;
using ops_test::g_sent;

class Intake : public OrcTest {
protected:
    static void SetUpTestSuite() { orc_test::track_children(); }
    void SetUp() override {
        OrcTest::SetUp();
        g_cl.local_node = "n1";
        g_cl.master = "n2";
        g_cl.clustername = "c1";
        g_cl.hb = &handle_;
        g_sent.clear();
        mark_ = cvha_test::make_temp_dir() + "/agent-ran";
        add_service("web", 1);
        add_service("db", 1);
    }
    void TearDown() override {
        orc_test::reap_children();
        lsx_postponed_clear();
        for (auto& o : op_srv_list) {
            lsx_cancel_timer(&o->op_timer);
            lsx_cancel_timer(&o->post_check_timer);
        }
        op_srv_list.clear();
        lsx_srvlist.clear();
        g_sent.clear();
        OrcTest::TearDown();
    }

    // A service of both lists, enabled, in the state, with one Application
    // whose every action leaves the mark.
    void add_service(const char* name, int state) {
        auto s = std::make_unique<lsx_srv>();
        s->name = name;
        s->state = state;
        s->enabled = 1;
        auto r = std::make_unique<lsx_rsc>();
        r->name = std::string(name) + "_app";
        r->kind = static_cast<int>(RSC_KIND_APPLICATION);
        for (auto* v : {&r->start, &r->stop, &r->forcedstop, &r->status}) {
            *v = {"/bin/sh", "-c", "echo ran >> " + mark_};
        }
        s->rsc_list.push_back(std::move(r));
        auto op = lsxd_op_srv_new(*s);
        ASSERT_NE(op, nullptr);
        op->state = state;
        op->start_timeout = 60;
        op->rsc_list.push_back(lsxd_op_rsc_new(*s->rsc_list.back(), op.get()));
        op_srv_list.push_back(std::move(op));
        lsx_srvlist.push_back(std::move(s));
    }
    static lsx_srv* srv(const char* name) { return find_lsx_srv_by_name(name); }
    static lsxd_op_srv* op(const char* name) { return find_lsxd_op_srv_by_name(&op_srv_list, name); }

    // An order as the master sends it.
    static cvha::ha_msg_ptr order(const char* type, const char* service, unsigned seq,
                                  std::vector<std::pair<const char*, std::string>> extra = {},
                                  const char* src = "n2") {
        auto m = cvha::make_ha_msg();
        EXPECT_EQ(ha_msg_add(m.get(), F_TYPE, type), HA_OK);
        EXPECT_EQ(ha_msg_add(m.get(), "src", src), HA_OK);
        EXPECT_EQ(ha_msg_add(m.get(), "service", service), HA_OK);
        EXPECT_EQ(ha_msg_add(m.get(), "seqno", std::to_string(seq).c_str()), HA_OK);
        for (const auto& [k, v] : extra) EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
        return m;
    }
    static void srv_order(const char* service, unsigned seq, int srvst, const char* src = "n2") {
        process_msg(order(T_LSX_SRV, service, seq, {{"srvst", std::to_string(srvst)}}, src));
    }
    static void mgmt_order(const char* service, unsigned seq, int sw) {
        process_msg(order(T_LSX_MGMT, service, seq, {{"switch", std::to_string(sw)}}));
    }

    // Sequence numbers of the "handle msg" lines, in log order.
    static std::vector<std::string> handled() {
        std::vector<std::string> out;
        const std::string text = log();
        const std::string key = "seq num: ";
        for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 1)) {
            const auto end = text.find_first_of("\n ", pos + key.size());
            out.push_back(text.substr(pos + key.size(), end - pos - key.size()));
        }
        // Each line reaches the captured file twice (log and debug file).
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // Replies of a type, in the order they left.
    static std::vector<ops_test::sent_msg> replies(const char* type) {
        std::vector<ops_test::sent_msg> out;
        for (const auto& m : g_sent) {
            if (m.get("t") == type) out.push_back(m);
        }
        return out;
    }
    bool agent_ran() const { return access(mark_.c_str(), F_OK) == 0; }

    hb_handle handle_{nullptr, &ops_test::kFakeOps};
    std::string mark_;
};

// Orders for a busy service wait in arrival order; another service's order
// runs at once; the waiting ones run one after another when the service's
// operation ends.
TEST_F(Intake, BusyServiceOrdersRunInArrivalOrderOthersAtOnce) {
    srv("web")->processing = 1;
    op("web")->op_type = LSX_OP_START;
    mgmt_order("web", 0x11, 0);   // disable: state 5
    srv_order("db", 0x21, 1);     // runs now
    mgmt_order("web", 0x12, 0);   // disabled already
    srv_order("web", 0x13, 4);    // unstable
    EXPECT_EQ(lsx_postponed_count(), 3u);
    EXPECT_TRUE(logged("insert op 11 into process buffer, service web is processing")) << log();
    EXPECT_EQ(handled(), (std::vector<std::string>{"21"}));
    EXPECT_EQ(srv("db")->processing, 0);

    update_srv_done(op("web"), LSX_RET_START);
    EXPECT_EQ(handled(), (std::vector<std::string>{"21", "11", "12", "13"}));
    EXPECT_EQ(lsx_postponed_count(), 0u);
    EXPECT_TRUE(logged("service web was disabled already.")) << log();
    EXPECT_EQ(srv("web")->state, 4);
    EXPECT_EQ(srv("web")->enabled, 1);
    EXPECT_EQ(srv("web")->processing, 0);
    EXPECT_FALSE(agent_ran());
}

// A replayed order that is dropped ends no operation: the next waiting order
// of the service still runs, and the other service's waiting order stays.
TEST_F(Intake, DroppedReplayedOrderDoesNotStallTheRest) {
    srv("web")->processing = 1;
    srv("db")->processing = 1;
    srv_order("web", 0x31, 7);                                  // bad srvst: dropped
    process_msg(order("n_bogus", "web", 0x32));                 // unknown type: dropped
    srv_order("db", 0x41, 4);
    srv_order("web", 0x33, 4);
    ASSERT_EQ(lsx_postponed_count(), 4u);

    update_srv_done(op("web"), LSX_RET_DEPLOY);
    EXPECT_TRUE(logged("WARNING, bad parameter: service status")) << log();
    EXPECT_TRUE(logged("ERROR: received an unknown msg: n_bogus")) << log();
    EXPECT_EQ(handled(), (std::vector<std::string>{"31", "33"}));
    EXPECT_EQ(srv("web")->state, 4);
    EXPECT_EQ(lsx_postponed_count(), 1u);  // db's, still waiting for db
    EXPECT_EQ(srv("db")->state, 1);
}

// Orders that cannot be handled are dropped, each with its line; during
// shutdown an order is dropped without a line and without a reply.
TEST_F(Intake, DroppedOrders) {
    struct Case {
        const char* what;
        std::function<cvha::ha_msg_ptr()> msg;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no seqno",
         [] {
             auto m = cvha::make_ha_msg();
             (void)ha_msg_add(m.get(), F_TYPE, T_LSX_SRV);
             (void)ha_msg_add(m.get(), "src", "n2");
             (void)ha_msg_add(m.get(), "service", "web");
             return m;
         },
         "process_msg: failed get F_SEQNO value"},
        {"unknown service", [] { return order(T_LSX_SRV, "mail", 5, {{"srvst", "1"}}); },
         "process_msg: ERROR srv_temp is NULL"},
        {"no record",
         [] {
             op_srv_list.clear();
             return order(T_LSX_SRV, "web", 5, {{"srvst", "1"}});
         },
         "process_msg: ERROR opsrv is NULL"},
    };
    for (const auto& c : cases) {
        cvha_test::capture_log();
        process_msg(c.msg());
        EXPECT_TRUE(logged(c.line)) << c.what << "\n" << log();
        EXPECT_TRUE(handled().empty()) << c.what;
    }
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Intake, OrderDuringShutdownIsDroppedSilently) {
    g_cl.shutting_down = 1;
    srv("web")->processing = 1;
    cvha_test::capture_log();
    srv_order("web", 0x51, 0);
    srv_order("db", 0x52, 0);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(lsx_postponed_count(), 0u);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(srv("db")->state, 1);
}

// An order from another node than the known master is carried out, with a
// warning; the node's own local stop is not warned about.
TEST_F(Intake, OrderFromOtherThanMasterRunsWithWarning) {
    srv_order("web", 0x61, 4, "n3");
    EXPECT_TRUE(logged("not the master n2")) << log();
    EXPECT_EQ(op("web")->sender, "n3");
    EXPECT_EQ(srv("web")->state, 4);

    cvha_test::capture_log();
    srv_order("db", LSX_LOCAL_STOP_SEQNO, 4, "n1");
    EXPECT_FALSE(logged("not the master")) << log();
}

// "n_srv" srvst 1 for a running service: acknowledged, no agent.
TEST_F(Intake, RunOrderForRunningServiceIsAcknowledged) {
    srv_order("web", 0x71, 1);
    EXPECT_EQ(srv("web")->processing, 0);
    EXPECT_EQ(op("web")->op_type, LSX_OP_NONE);
    EXPECT_FALSE(agent_ran());
    EXPECT_FALSE(logged("float ip")) << log();
    const auto r = replies(T_LSX_SRV_RET);
    ASSERT_EQ(r.size(), 1u) << log();
    EXPECT_EQ(r[0].get("ret"), "1");
    EXPECT_EQ(r[0].get("srvst"), "1");
    EXPECT_EQ(r[0].get("seqno"), std::to_string(0x71));
}

// "n_mgmt" switch 0 for a running service: disabled, answered as unknown.
TEST_F(Intake, DisableOfRunningServiceAnswersUnknown) {
    mgmt_order("web", 0x81, 0);
    EXPECT_EQ(srv("web")->enabled, 0);
    EXPECT_EQ(srv("web")->state, 5);
    EXPECT_EQ(srv("web")->processing, 0);
    EXPECT_TRUE(logged("disable the manageable of service web successfully")) << log();
    EXPECT_TRUE(logged("manually disable service web on node n1")) << log();
    const auto r = replies(T_LSX_MGMT_RET);
    ASSERT_EQ(r.size(), 1u) << log();
    EXPECT_EQ(r[0].get("srvst"), "5");
}

// The floating-address probe before a start is skipped with startanyway 1
// only; otherwise it runs with startanyway as its mode.
TEST_F(Intake, StartanywayOneMakesNoProbe) {
    for (int startanyway : {1, 0, 2}) {
        SCOPED_TRACE(startanyway);
        cvha_test::capture_log();
        srv("web")->state = 0;
        op("web")->state = 0;
        srv("web")->processing = 0;
        srv("web")->startanyway = startanyway;
        srv_order("web", 0x90 + static_cast<unsigned>(startanyway), 1);
        EXPECT_EQ(logged("check web float ip exist"), startanyway != 1) << log();
        EXPECT_EQ(op("web")->op_type, LSX_OP_START) << log();
        EXPECT_EQ(op("web")->slots[LSX_OP_START].seq, 0x90u + static_cast<unsigned>(startanyway));
    }
}

}  // namespace

namespace {

// The service's floating address is held by another node (a second network
// namespace whose MAC is in the remote MAC list): the start is refused with
// fail_rsc 0x80 and the IP agent never runs; with startanyway 1 the start
// goes on without a probe.
class FloatIp : public Intake {
protected:
    void SetUp() override {
        Intake::SetUp();
        ASSERT_TRUE(net_.up());
        ASSERT_EQ(net_.here_addr("192.0.2.1/24"), 0);
        ASSERT_EQ(net_.there_addr("192.0.2.50/24"), 0);
        g_cl.remote_mac_list = {cvha_test::kThereMac};
        auto s = malloc_srv_struct();
        s->name = "web";
        auto ip = malloc_rsc_struct();
        ip->srv_name = "web";
        ip->rsc_name = "web_ip";
        ip->kind = static_cast<int>(RSC_KIND_IP);
        ip->critical = 1;
        ip->addrs = {{"192.0.2.50", cvha_test::kHereIf, "n1", 4}, {"192.0.2.50", cvha_test::kThereIf, "n2", 4}};
        s->rsc_list.push_back(std::move(ip));
        g_cl.srv_list.push_back(std::move(s));
        srv("web")->state = 0;
        op("web")->state = 0;
    }
    void TearDown() override {
        net_.down();
        Intake::TearDown();
    }
    cvha_test::NetPair net_;
};

TEST_F(FloatIp, AddressAnsweringElsewhereRefusesTheStart) {
    srv_order("web", 0xa1, 1);
    EXPECT_TRUE(logged("remote n2 float-IP 192.0.2.50 exist, service web start failed")) << log();
    EXPECT_FALSE(logged("start service web")) << log();
    const auto r = replies(T_LSX_SRV_RET);
    ASSERT_EQ(r.size(), 1u) << log();
    EXPECT_EQ(r[0].get("ret"), "2");
    EXPECT_EQ(std::strtoul(r[0].get("fail_rsc").c_str(), nullptr, 0), 0x80u) << r[0].get("fail_rsc");
    EXPECT_EQ(srv("web")->processing, 0);
    // The host route towards the holder was added over the local interface.
    EXPECT_NE(cvha_test::sh_line("ip route show 192.0.2.50"), "");
    EXPECT_FALSE(agent_ran());

    cvha_test::capture_log();
    srv("web")->startanyway = 1;
    srv_order("web", 0xa2, 1);
    EXPECT_FALSE(logged("float ip exist")) << log();
    EXPECT_TRUE(logged("start service web")) << log();
}

}  // namespace
