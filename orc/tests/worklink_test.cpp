// Work-link lists applied to the cluster record: the node-state bits, the
// traps on the reporting node, the redistribution or delayed distribution on
// the master, the local stop of the node whose link failed; heartbeat-link
// states asked from corvaneha.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/trap.h"
#include "orc/load.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tests/orc_fixture.h"
#include "orc/worklink.h"

namespace {

using orc_test::OrcTest;

constexpr const char* kHacf = "keepalive 1\nucast eth0 192.0.2.2\nserial /dev/ttyS0\nnode n1\nnode n2\nnode n3\n";

// One service per kind of link: "crit" refers to its PubNIC as critical;
// "soft" and "anc" do not, but in "anc" a critical resource lies above the
// PubNIC in the resource tree, in "soft" only below it.
std::string service(const std::string& name, const std::string& rscs) {
    return "<service name=\"" + name +
           "\" enabled=\"yes\" multinstance=\"no\" starttimeout=\"60\" stoptimeout=\"30\" checkinterval=\"10\" "
           "checktimeout=\"7\" maxerrcount=\"2\" maxlockcount=\"4\" restartaftercheckfail=\"no\" startanyway=\"yes\" "
           "nodelist=\"n1 n2 n3\" autostartlist=\"n1 n2 n3\">\n" +
           rscs + "</service>\n";
}
std::string nic(const std::string& name, const char* critical) {
    return "<PubNIC name=\"" + name + "\" enable=\"yes\" critical=\"" + critical +
           "\" networkhostip=\"\" type=\"single\">\n"
           "<member nodename=\"n1\" device=\"eth2\"/><member nodename=\"n2\" device=\"eth2\"/>"
           "<member nodename=\"n3\" device=\"eth2\"/>\n</PubNIC>\n";
}
std::string app(const std::string& name, const char* critical) {
    return "<Application name=\"" + name + "\" enable=\"yes\" critical=\"" + critical +
           "\" script=\"/s\" faultonchecktimeouts=\"1\"/>\n";
}
const std::string kServices =
    "<?xml version=\"1.0\"?>\n<haservices>\n" + service("crit", nic("nic_c", "yes") + app("app_c", "yes")) +
    service("soft", nic("nic_s", "no") + app("app_s", "yes") +
                        "<resdep><member parent=\"nic_s\" child=\"app_s\"/></resdep>\n") +
    service("anc", nic("nic_a", "no") + app("app_a", "yes") +
                       "<resdep><member parent=\"app_a\" child=\"nic_a\"/></resdep>\n") +
    "</haservices>\n";

struct trap {
    int kind;
    std::string reason;
    std::string entity;
    std::string container;
    std::string text;
};
std::vector<trap> g_traps;
void capture(cvha::ha_msg_ptr msg) {
    auto v = [&](const char* f) {
        const char* s = ha_msg_value(msg.get(), f);
        return std::string(s != nullptr ? s : "");
    };
    g_traps.push_back({std::atoi(v(F_SNMP_TRAP_TYPE).c_str()), v(F_SNMP_OCCUR_REASON), v(F_SNMP_ENTITY_NAME),
                       v(F_SNMP_ENTITY_CONTAINER_NAME), v(F_SNMP_MESSAGE)});
}

// corvaneha's interface answers by "node/iface"; a missing key: no answer.
std::map<std::string, std::string> g_if_answers;
std::vector<std::string> g_if_asked;
std::optional<std::string> fake_if_status(hb_handle*, const char* node, const char* iface) {
    const std::string key = std::string(node) + "/" + iface;
    g_if_asked.push_back(key);
    const auto it = g_if_answers.find(key);
    if (it == g_if_answers.end()) return std::nullopt;
    return it->second;
}
const hb_ops kOps = [] {
    hb_ops ops = ops_test::kFakeOps;
    ops.if_status = fake_if_status;
    return ops;
}();

std::string lnklist(const std::string& rsc, int status) {
    return "<?xml version=\"1.0\"?>\n<linkroot><link rscid=\"" + rsc + "\" linkid=\"eth2\" status=\"" +
           std::to_string(status) + "\" type=\"1\"/></linkroot>\n";
}

class WorkLink : public OrcTest {
protected:
    void SetUp() override {
        OrcTest::SetUp();
        ASSERT_EQ(sethostname("n1", 2), 0);
        lsx_srvlist.clear();
        lsx_pubnic_list.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        configure(kHacf, kServices);
        ASSERT_EQ(get_service_from_xml(), 1) << log();
        ASSERT_EQ(get_wklink_from_xml(), 1) << log();
        ASSERT_EQ(config_srvlist(), 1) << log();
        for (auto& s : lsx_srvlist) s->state = SRV_STOPPED;  // a local stop is then answered at once
        for (auto& n : g_cl.node_list) n->status = NODE_ACTIVE;
        g_cl.first_start = 0;
        g_cl.first_deploy = 0;
        g_cl.hb = &handle_;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = capture;
        g_traps.clear();
        g_if_answers.clear();
        g_if_asked.clear();
        ops_test::g_sent.clear();
    }
    void TearDown() override {
        trap_ring_enqueue = nullptr;
        lsx_postponed_clear();
        lsx_srvlist.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        OrcTest::TearDown();
    }

    static link_struct* link(const char* node, const char* rsc) {
        return node_linklist_lookup(find_node_by_name(node), rsc, nullptr);
    }
    static nodest* nst(const char* srv, const char* node) { return find_srv_nodest(find_srv_by_name(srv), node); }
    // The service runs on the node, stopped elsewhere.
    static void running_on(const char* srv, const char* node) {
        srv_struct* s = find_srv_by_name(srv);
        for (auto& n : s->nodest_list) n->srvst = n->name == node ? SRV_RUNNING : SRV_STOPPED;
        s->run_node = node;
    }
    // The executor answered a stop that no master ordered.
    static bool local_stop_answered() {
        for (const auto& m : ops_test::g_sent)
            if (m.get(F_TYPE) == T_LSX_SRV_RET && m.get("seqno") == std::to_string(LSX_LOCAL_STOP_SEQNO)) return true;
        return false;
    }

    hb_handle handle_{nullptr, &kOps};
};

// Reporting node (local or remote) x master or not x dependency mode x the
// kind of link, each link going offline under a running service.
TEST_F(WorkLink, OfflineLinkOverEveryRole) {
    struct kind {
        const char* srv;
        const char* rsc;
        bool critical;  // work-link bit and failure mask
        bool direct;    // the service's own reference is critical
    };
    const kind kinds[] = {{"crit", "nic_c", true, true}, {"soft", "nic_s", false, false}, {"anc", "nic_a", true, false}};
    for (const char* reporter : {"n1", "n2"}) {
        for (const char* master : {"n1", "n2"}) {
            for (int dep : {0, 1}) {
                for (const kind& k : kinds) {
                    SCOPED_TRACE(std::string(k.srv) + " reported by " + reporter + ", master " + master +
                                 (dep ? ", dependency mode" : ""));
                    SetUp();
                    g_cl.master = master;
                    g_cl.dep_mode = dep;
                    running_on(k.srv, reporter);
                    link(reporter, k.rsc)->status = LINK_ONLINE;

                    EXPECT_EQ(update_node_linkst(lnklist(k.rsc, 0).c_str(), reporter), 1);

                    const bool local = std::string(reporter) == "n1";
                    const bool on_master = std::string(master) == "n1";
                    nodest* st = nst(k.srv, reporter);
                    EXPECT_EQ(link(reporter, k.rsc)->status, LINK_OFFLINE);
                    EXPECT_EQ((st->srv_dep & WORKLINK_FAIL) != 0, k.critical);
                    EXPECT_EQ((st->fail_rsc & FAIL_RSC_WORKLINK) != 0, k.critical);
                    EXPECT_EQ(st->srvst, k.critical ? SRV_STOPPING : SRV_RUNNING);
                    if (k.critical) {
                        EXPECT_EQ(st->result, OP_CHECK_FAILED);
                    }
                    // Traps only where the link is, the entity the link's own name;
                    // the local stop's own result trap follows.
                    const bool stopped_here = local && !dep && k.direct;
                    std::vector<int> kinds;
                    for (const auto& t : g_traps) kinds.push_back(t.kind);
                    const std::vector<int> want_kinds = stopped_here ? std::vector<int>{3, 6}
                                                        : local          ? std::vector<int>{3}
                                                                         : std::vector<int>{};
                    EXPECT_EQ(kinds, want_kinds);
                    if (local && !g_traps.empty()) {
                        EXPECT_EQ(g_traps[0].entity, k.rsc);
                        EXPECT_EQ(g_traps[0].container, k.srv);
                        EXPECT_EQ(g_traps[0].text,
                                  std::string("PubNIC resource ") + k.rsc + " faulted, n1 worklink eth2 offline");
                    }
                    const bool queued = !g_cl.op_buf.empty() || !g_cl.op_proc.empty();
                    EXPECT_EQ(queued, on_master && !dep && k.critical);
                    EXPECT_EQ(g_cl.delay_timer != 0, on_master && dep != 0);
                    if (on_master && dep) {
                        EXPECT_EQ(g_cl.delay_kind, 1);
                        EXPECT_EQ(g_cl.delay_sec, 5);
                    }
                    if (on_master && !dep && !k.critical) {
                        EXPECT_TRUE(logged("Event_Nic: srv soft netcard eth2 is not critical, status change is ignored"));
                    }
                    EXPECT_EQ(local_stop_answered(), stopped_here);
                    TearDown();
                }
            }
        }
    }
}

// Unchanged and first reports; a link coming back.
TEST_F(WorkLink, FirstUnchangedAndReturningReports) {
    g_cl.master = "n1";
    running_on("crit", "n2");
    // First report online: no trap, nothing to act on.
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 1).c_str(), "n1"), 1);
    EXPECT_TRUE(g_traps.empty());
    // The same again changes nothing.
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 1).c_str(), "n1"), 0);
    EXPECT_TRUE(g_traps.empty());
    // First report offline (from unknown) raises trap 3.
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 0).c_str(), "N3"), 1);  // node names are matched in any case
    EXPECT_TRUE(g_traps.empty()) << "n3 is not the local node";
    EXPECT_EQ(update_node_linkst(lnklist("nic_s", 0).c_str(), "n1"), 1);
    ASSERT_EQ(g_traps.size(), 1u);
    EXPECT_EQ(g_traps[0].kind, 3);

    // nic_c of n1 goes offline, then returns: trap 4, bits cleared, and on
    // the master trap 14 for the service that runs nowhere.
    g_traps.clear();
    find_srv_by_name("crit")->run_node.clear();
    nst("crit", "n2")->srvst = SRV_STOPPED;
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 0).c_str(), "n1"), 1);
    nodest* st = nst("crit", "n1");
    EXPECT_NE(st->srv_dep & WORKLINK_FAIL, 0u);
    st->srv_dep |= SOFTWARE_FAIL_FLAG | STORAGE_FAIL_FLAG;
    g_traps.clear();
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 1).c_str(), "n1"), 1);
    EXPECT_EQ(st->srv_dep, 0u);
    EXPECT_EQ(st->fail_rsc, 0u);
    ASSERT_EQ(g_traps.size(), 2u);
    EXPECT_EQ(g_traps[0].kind, 4);
    EXPECT_EQ(g_traps[0].text, "PubNIC resource nic_c fault recovery, n1 worklink eth2 online");
    EXPECT_EQ(g_traps[1].kind, 14);
    EXPECT_EQ(g_traps[1].reason, "19");
    EXPECT_EQ(g_traps[1].entity, "crit");
    EXPECT_EQ(g_traps[1].text, "service crit try to restart because of worklink nic_c resume");
}

// Lists that change nothing, each with its reason.
TEST_F(WorkLink, RefusedLists) {
    g_cl.master = "n1";
    link("n2", "nic_c")->status = LINK_ONLINE;
    EXPECT_EQ(update_node_linkst(nullptr, "n1"), 0);
    EXPECT_TRUE(logged("update_node_linkst: param error"));
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 0).c_str(), "n9"), 0);
    EXPECT_EQ(update_node_linkst("<linkroot><link", "n2"), 0);
    EXPECT_TRUE(logged("update_node_linkst: xml string is wrong"));
    EXPECT_EQ(update_node_linkst("<linkroot><other/><link rscid=\"nic_c\" status=\"0\"/></linkroot>", "n2"), 0);
    EXPECT_TRUE(logged("can't find link node from linkstring xml"));
    EXPECT_EQ(update_node_linkst(lnklist("nic_x", 0).c_str(), "n2"), 0);  // no such link: skipped
    g_cl.split_brain = 1;
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 0).c_str(), "n2"), 0);
    EXPECT_TRUE(logged("update_node_linkst: split_brain==TRUE, skip it"));
    EXPECT_EQ(link("n2", "nic_c")->status, LINK_ONLINE);
    // The local node's own list still counts during split brain.
    EXPECT_EQ(update_node_linkst(lnklist("nic_c", 0).c_str(), "n1"), 1);
}

// The critical dependency test by what the executor knows.
TEST_F(WorkLink, CriticalDependencyTest) {
    EXPECT_EQ(srv_link_critical_dep("anc", link("n1", "nic_a")), 1);
    EXPECT_EQ(srv_link_critical_dep("soft", link("n1", "nic_s")), 0);
    EXPECT_EQ(srv_link_critical_dep("soft", link("n1", "nic_c")), 0);  // not a resource of the service
    EXPECT_TRUE(logged("Event_Nic: can not find the op srv or res"));
    op_srv_list.clear();
    EXPECT_EQ(srv_link_critical_dep("soft", link("n1", "nic_s")), 1);  // a service the executor does not run
}

// Heartbeat links: set, asked, asked on the peer for a local serial line.
TEST_F(WorkLink, HeartbeatLinkStatus) {
    EXPECT_EQ(get_hblink_from_hacf(), 1);
    node_struct* n1 = find_node_by_name("n1");
    node_struct* n2 = find_node_by_name("n2");
    hblink* ucast2 = find_node_hblink("n2", "eth0");
    hblink* serial1 = find_node_hblink("n1", "/dev/ttyS0");
    ASSERT_NE(ucast2, nullptr);
    ASSERT_NE(serial1, nullptr);
    ucast2->status = 0;
    update_hblink_status(n2, ucast2, 1);
    EXPECT_EQ(ucast2->status, 1);
    EXPECT_EQ(ucast2->prev_status, 0);
    EXPECT_TRUE(logged("n2 hblink eth0 turn to active"));

    g_if_answers["n2/eth0"] = "dead";
    orc_query_hblink_status(n2, ucast2);
    EXPECT_EQ(ucast2->status, 0);
    EXPECT_TRUE(logged("n2 hblink eth0 turn to dead"));
    g_if_answers["n2/eth0"] = "up";
    orc_query_hblink_status(n2, ucast2);
    EXPECT_EQ(ucast2->status, 1);

    // No answer changes nothing.
    g_if_answers.clear();
    orc_query_hblink_status(n2, ucast2);
    EXPECT_EQ(ucast2->status, 1);
    EXPECT_TRUE(logged("ERROR, update_hblink_status: if_status is NULL"));

    // The local end of a serial line is asked on the peer.
    g_if_asked.clear();
    g_if_answers["n2//dev/ttyS0"] = "up";
    serial1->status = 0;
    orc_query_hblink_status(n1, serial1);
    EXPECT_EQ(g_if_asked, (std::vector<std::string>{"n2//dev/ttyS0"}));
    EXPECT_EQ(serial1->status, 1);
}

}  // namespace
