// Fencing: set-up from fence.xml, key registration, the master's reservation
// and its release, and the fence timer driven tick by tick, with fakes for
// the SCSI commands, the fence agent and the panic.
#include "orc/fence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "clients/fence_scsi.h"
#include "clients/states.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "orc/hblink.h"
#include "orc/lockdisk.h"
#include "orc/tests/reset.h"
#include "orc/tests/state_fixture.h"
#include "tests/support/sandbox.h"

namespace {

// What the fakes answer and what they saw.
struct fake_state {
    int check = 1;            // answer of the key check
    int peer_check = 0;       // answer for the peer's key
    int register_ok_at = 1;   // the registration succeeds from this attempt on (0: never)
    int key_file_ok = 1;
    int fence_ok = 1;
    int links_up = 1;
    std::string peer_key;
    std::vector<std::string> calls;
    int registers = 0;
    int panics = 0;
    int arms = 0;  // fence timers armed by the supervision
    std::vector<std::string> distributed;
};
fake_state g;

const fence_ops kFakes = {
    [](const char* key, const char* dev) {
        g.calls.push_back(std::string("check ") + key + " " + dev);
        return key == g.peer_key ? g.peer_check : g.check;
    },
    [](const char* key, const char* dev) {
        g.calls.push_back(std::string("register ") + key + " " + dev);
        ++g.registers;
        return g.register_ok_at != 0 && g.registers >= g.register_ok_at ? 1 : 0;
    },
    [](const char* key) {
        g.calls.push_back(std::string("keyfile ") + key);
        return g.key_file_ok;
    },
    [](const char* key, const char* dev, int type) {
        g.calls.push_back(std::string("reserve ") + key + " " + dev + " " + std::to_string(type));
        return 1;
    },
    [](const char* key, const char* dev) {
        g.calls.push_back(std::string("release ") + key + " " + dev);
        return 1;
    },
    [](const char* node) {
        g.calls.push_back(std::string("fence_node ") + node);
        return g.fence_ok;
    },
    [](int type, const char* text, int) {
        EXPECT_EQ(type, 242);
        EXPECT_STREQ(text, "kernel_panic reboot");
        ++g.panics;
        return 0;
    },
    [](const char*) { return g.links_up; },
    [](srv_struct* srv) {
        g.distributed.push_back(srv->name);
        return 1;
    },
};

// The supervision's own fencing step reaches the same recording agent.
const hblink_ops kLinkOps = {
    [] { return std::time(nullptr); },
    check_qdisk_enabled,
    fence_key_unregistered,
    fence_peer_node,
    register_fence,
    [](const char* node) { return kFakes.run_fence_node(node); },
    [](guint ms, GSourceFunc fn, gpointer data) {
        ++g.arms;
        return g_timeout_add(ms, fn, data);
    },
};

std::string key_of(const char* node) {
    std::string key;
    EXPECT_EQ(fence_scsi_make_key(node, "c1", &key), 1);
    return key;
}

std::string fence_xml(const char* type, const char* local_dev) {
    return std::string("<fenceconfig><fencedevices><fencedevice type=\"") + type +
           "\" agent=\"fence_x\"/></fencedevices><clusternodes>"
           "<clusternode name=\"n1\"><fence><agentpara type=\"" +
           type + "\" device=\"" + local_dev + "\" passwd=\"pw\"/></fence></clusternode>" +
           "<clusternode name=\"n2\"><fence><agentpara type=\"" + type +
           "\" device=\"vg02\"/></fence></clusternode></clusternodes></fenceconfig>\n";
}

class Fence : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::build_cluster("n1");
        g = fake_state{};
        g.peer_key = key_of("n2");
        fence_set_ops(&kFakes);
        hblink_set_ops(&kLinkOps);
    }
    void TearDown() override {
        delete g_cl.fence;
        g_cl.fence = nullptr;
        fence_set_ops(nullptr);
        hblink_set_ops(nullptr);
        orc_test::reset_cluster();
    }

    // A record as set-up leaves it for the local node n1 and the peer n2.
    static orc_fence* make_record(int type, int registered) {
        auto* f = new orc_fence;
        f->fence_type = type;
        f->registered = registered;
        f->peer_node = "n2";
        f->device = "vg01";
        f->local_key = key_of("n1");
        f->peer_key = key_of("n2");
        g_cl.fence = f;
        return f;
    }

    // Arms a real (never dispatched) source as the timer, as the fencing step does.
    static void arm(int seconds) {
        g_cl.fence_elapsed = 0;
        g_cl.fence_period = seconds;
        g_cl.fence_timer = g_timeout_add(FENCE_TIMER_MS, fence_timer_cbk, nullptr);
    }

    // Ticks until the timer ends (bounded); the number of ticks it ran.
    static int run_timer() {
        int ticks = 0;
        while (ticks < 100) {
            ++ticks;
            if (fence_timer_cbk(nullptr) == FALSE) break;
        }
        return ticks;
    }
    // One "ifstat" from the communication daemon.
    static void ifstat(const char* node, const char* link, const char* st) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        ASSERT_EQ(ha_msg_add(m.get(), F_TYPE, "ifstat"), HA_OK);
        ASSERT_EQ(ha_msg_add(m.get(), "node", node), HA_OK);
        ASSERT_EQ(ha_msg_add(m.get(), "ifname", link), HA_OK);
        ASSERT_EQ(ha_msg_add(m.get(), "st", st), HA_OK);
        hblink_status_cbk(m.get());
    }
    // A settled membership of n1 and n3: n2 left.
    static void settle_without_n2() {
        oc_ev_membership_t ev;
        ev.m_n_member = 2;
        ev.m_n_out = 1;
        ev.m_array = {{"n1", 1, 1}, {"n3", 3, 1}};
        ev.m_in_idx = ev.m_out_idx = 2;
        settle(ev);
    }
    // The event, and its settle ticks run by hand.
    static void settle(const oc_ev_membership_t& ev) {
        ccm_msg_callback(OC_EV_MS_NEW_MEMBERSHIP, nullptr, sizeof ev, &ev);
        orc_settle& st = orc_settle_record();
        for (int ticks = 0; st.timer != 0 && ticks < 100; ++ticks) {
            const guint id = st.timer;
            if (!nodes_deal_timer(nullptr)) g_source_remove(id);  // the main loop would end it
        }
    }
    static int count(const std::string& prefix) {
        int n = 0;
        for (const auto& c : g.calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(Fence, TimerTable) {
    const struct {
        const char* what;
        int type;
        const char* local;  // the master is n1
        int check;          // the local key's check on every tick
        int fence_ok;
        int period;
        int panics;
        int fences;
        bool distributed;
    } cases[] = {
        {"ipmi master, fence works", FENCE_TYPE_IPMILAN, "n1", 1, 1, 30, 0, 1, true},
        {"ipmi master, fence fails", FENCE_TYPE_IPMILAN, "n1", 1, 0, 30, 0, 1, false},
        {"ipmi non-master", FENCE_TYPE_IPMILAN, "n2", 1, 1, 30, 0, 0, false},
        {"scsi master after a failed fence", FENCE_TYPE_SCSI, "n1", 1, 1, 40, 0, 1, true},
        {"scsi non-master, key removed", FENCE_TYPE_SCSI, "n2", 0, 1, 30, 15, 0, false},
        {"scsi master, key removed", FENCE_TYPE_SCSI, "n1", 0, 1, 30, 15, 0, false},
        {"scsi check error", FENCE_TYPE_SCSI, "n1", 2, 1, 30, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = fake_state{};
        g.check = c.check;
        g.fence_ok = c.fence_ok;
        g_cl.local_node = c.local;
        for (const auto& s : g_cl.srv_list) s->frozen = 1;
        make_record(c.type, 1);
        arm(c.period);
        EXPECT_EQ(run_timer(), c.period / 2);  // one 2-second tick after another to the grace time
        EXPECT_EQ(g_cl.fence_timer, 0u);
        EXPECT_EQ(g.panics, c.panics);
        EXPECT_EQ(count("fence_node n2"), c.fences);
        EXPECT_EQ(g.distributed.size(), c.distributed ? g_cl.srv_list.size() : 0u);
        for (const auto& s : g_cl.srv_list) EXPECT_EQ(s->frozen, c.distributed ? 0 : 1) << s->name;
        EXPECT_EQ(count("check"), c.type == FENCE_TYPE_SCSI ? c.period / 2 : 0);
        delete g_cl.fence;
        g_cl.fence = nullptr;
    }
}

// The key removed by the peer panics on the very next tick, long before the
// grace time; an error panics only once it has expired.
TEST_F(Fence, RemovedKeyPanicsAtOnceAndAnErrorOnlyAtExpiry) {
    g_cl.local_node = "n2";
    make_record(FENCE_TYPE_SCSI, 1);
    arm(30);
    g.check = 0;
    EXPECT_EQ(fence_timer_cbk(nullptr), TRUE);
    EXPECT_EQ(g.panics, 1);
    EXPECT_NE(cvha_test::log_text().find("kernel_panic reboot"), std::string::npos);

    g.panics = 0;
    g.check = 2;
    for (int tick = 2; tick < 15; ++tick) EXPECT_EQ(fence_timer_cbk(nullptr), TRUE);
    EXPECT_EQ(g.panics, 0);
    EXPECT_EQ(fence_timer_cbk(nullptr), FALSE);
    EXPECT_EQ(g.panics, 1);
    EXPECT_NE(cvha_test::log_text().find("fence_seconds is 30 and clear timer"), std::string::npos);
}

TEST_F(Fence, TimerWithoutRecordEnds) {
    arm(30);
    EXPECT_EQ(fence_timer_cbk(nullptr), FALSE);
    EXPECT_EQ(g_cl.fence_timer, 0u);
}

// A second fencing step while the timer runs leaves one timer and a full
// grace time; the master's fence after it runs once.
TEST_F(Fence, ArmedTwiceKeepsOneTimerAndAFullGraceTime) {
    g_cl.local_node = "n2";  // not master: the step only arms the timer
    make_record(FENCE_TYPE_IPMILAN, 0)->peer_node = "n1";
    node_struct* peer = find_node_by_name("n1");
    hblink_fence_step(peer);
    const guint first = g_cl.fence_timer;
    ASSERT_NE(first, 0u);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(fence_timer_cbk(nullptr), TRUE);
    hblink_fence_step(peer);
    EXPECT_NE(g_cl.fence_timer, first);
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr);
    EXPECT_EQ(g_cl.fence_elapsed, 0);
    g_cl.master = "n2";  // master by the time the grace time expires
    EXPECT_EQ(run_timer(), 15);
    EXPECT_EQ(g.calls, std::vector<std::string>{"fence_node n1"});
}

// A node that starts second, while no link to the master is up yet and the
// master's key is on the device, registers nothing at start; the first
// link-up report registers its key, so that losing every link afterwards
// arms the timer. Without that report the step is cancelled.
TEST_F(Fence, NodeStartingSecondRegistersAtTheFirstLinkUp) {
    for (const bool link_reported : {true, false}) {
        SCOPED_TRACE(link_reported ? "link reported up" : "no link report");
        TearDown();
        SetUp();
        g_cl.local_node = "n2";  // n1 is master
        g.peer_key = key_of("n1");
        g.check = 0;
        g.peer_check = 1;
        g.links_up = 0;
        find_node_by_name("n1")->hblinks[0]->status = 0;  // not reported yet
        cvha_test::write_file(cvha::FENCE_XML, fence_xml("scsi", "vg01"), 0600);
        ASSERT_EQ(orc_fence_init(FENCE_TYPE_SCSI), 1);
        ASSERT_NE(g_cl.fence, nullptr);
        EXPECT_EQ(g_cl.fence->peer_node, "n1");
        EXPECT_EQ(g_cl.fence->device, "vg02");
        EXPECT_EQ(g_cl.fence->registered, 0);
        EXPECT_EQ(g.registers, 0);

        if (link_reported) {
            ifstat("n1", "hb1", "up");
            EXPECT_EQ(g_cl.fence->registered, 1);
            EXPECT_EQ(g.registers, 1);
        }
        g.check = 1;
        ifstat("n1", "hb1", "dead");
        if (!link_reported) {
            EXPECT_NE(cvha_test::log_text().find("local has no register fence, the fence process is cancelled"),
                      std::string::npos);
            EXPECT_EQ(g_cl.fence_timer, 0u);
            EXPECT_EQ(count("fence_node"), 0);
            continue;
        }
        ASSERT_NE(g_cl.fence_timer, 0u);
        EXPECT_EQ(g_cl.fence_period, FENCE_COUNTDOWN);
        EXPECT_EQ(count("fence_node"), 0);  // not master: the step only arms the timer
        g_cl.master = "n2";                 // its own side's master by the time the grace time expires
        EXPECT_EQ(run_timer(), FENCE_COUNTDOWN / 2);
        EXPECT_EQ(g_cl.fence_timer, 0u);
        EXPECT_EQ(count("fence_node n1"), 1);
        EXPECT_EQ(g.panics, 0);
    }
}

// The fence agent failing everywhere: a node that is master when its last
// link to the peer breaks tries at once and once more at expiry; a node
// that becomes master only during the grace time tries once, at expiry.
// Then the timer is gone and the services stay where they were.
TEST_F(Fence, FailingAgentIsTriedOncePerTimer) {
    for (const bool master_at_break : {true, false}) {
        SCOPED_TRACE(master_at_break ? "master at the break" : "master by the expiry");
        TearDown();
        SetUp();
        g_cl.local_node = "n2";
        g_cl.master = master_at_break ? "n2" : "n1";
        g.fence_ok = 0;
        make_record(FENCE_TYPE_SCSI, 1)->peer_node = "n1";
        ifstat("n1", "hb1", "dead");
        EXPECT_EQ(count("fence_node n1"), master_at_break ? 1 : 0);
        ASSERT_NE(g_cl.fence_timer, 0u);
        g_cl.master = "n2";
        EXPECT_EQ(run_timer(), (master_at_break ? FENCE_COUNTDOWN + FENCE_FAIL_EXTRA : FENCE_COUNTDOWN) / 2);
        EXPECT_EQ(g_cl.fence_timer, 0u);
        EXPECT_EQ(count("fence_node n1"), master_at_break ? 2 : 1);
        EXPECT_EQ(g.panics, 0);
        EXPECT_TRUE(g.distributed.empty());
        EXPECT_EQ(find_node_by_name("n1")->status, NODE_UNKNOWN);
    }
}

// A peer that left the membership unfenced is held like a split brain,
// whichever comes first, the membership's loss of it or the loss of its last
// link: its service is not started here until a fence succeeds, and the fence
// timer is armed once.
TEST_F(Fence, DepartedPeerHeldUntilFenced) {
    const struct {
        const char* what;
        bool membership_first;
        int fence_at_once;    // the master's attempt when the last link breaks
        int fence_at_expiry;  // the timer's attempt
    } cases[] = {
        {"membership first, fence fails", true, 0, 0},
        {"link first, fence fails", false, 0, 0},
        {"membership first, fenced at expiry", true, 0, 1},
        {"link first, fenced at expiry", false, 0, 1},
        {"membership first, fenced at once", true, 1, 1},
        {"link first, fenced at once", false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        g_cl.op_level_one = 1;  // the membership's distribution runs at once
        make_record(FENCE_TYPE_SCSI, 1);
        srv_struct* web = find_srv_by_name("web");
        web->run_node = "n2";
        web->selected_node = "n2";
        find_srv_nodest(web, "n2")->srvst = SRV_RUNNING;
        g.fence_ok = c.fence_at_once;

        if (c.membership_first) settle_without_n2();
        ifstat("n2", "hb1", "dead");
        if (!c.membership_first) settle_without_n2();
        EXPECT_EQ(count("fence_node n2"), 1);

        if (c.fence_at_once == 1) {
            // Fenced: the service goes on without the peer, and no timer runs.
            EXPECT_EQ(g.arms, 0);
            EXPECT_EQ(web->frozen, 0);
            EXPECT_EQ(find_node_by_name("n2")->status, c.membership_first ? NODE_UNKNOWN : NODE_DEAD);
            // Redistributed once: by the fence when the peer had already left,
            // else by the membership's own distribution.
            EXPECT_EQ(g.distributed.size(), c.membership_first ? g_cl.srv_list.size() : 0u);
            continue;
        }
        EXPECT_EQ(g.arms, 1);
        EXPECT_EQ(web->frozen, 1);
        EXPECT_NE(web->selected_node, "n1");
        EXPECT_NE(find_srv_nodest(web, "n1")->srvst, SRV_STARTING);
        EXPECT_EQ(find_node_by_name("n2")->status, NODE_UNKNOWN);
        EXPECT_TRUE(g.distributed.empty());

        g.fence_ok = c.fence_at_expiry;
        EXPECT_EQ(run_timer(), (FENCE_COUNTDOWN + FENCE_FAIL_EXTRA) / 2);
        EXPECT_EQ(g.arms, 1);
        EXPECT_EQ(count("fence_node n2"), 2);
        EXPECT_EQ(web->frozen, c.fence_at_expiry == 1 ? 0 : 1);
        EXPECT_EQ(g.distributed.size(), c.fence_at_expiry == 1 ? g_cl.srv_list.size() : 0u);
        EXPECT_EQ(g.panics, 0);
    }
}

// Fenced once, the peer that comes back and leaves again is held again.
TEST_F(Fence, ReturningPeerNeedsAFenceAgain) {
    g_cl.op_level_one = 1;
    make_record(FENCE_TYPE_SCSI, 1);
    srv_struct* web = find_srv_by_name("web");
    ifstat("n2", "hb1", "dead");
    settle_without_n2();
    ASSERT_EQ(g_cl.fence->peer_fenced, 1);

    oc_ev_membership_t back;
    back.m_n_member = 3;
    back.m_n_in = 1;
    back.m_array = {{"n1", 1, 1}, {"n2", 2, 2}, {"n3", 3, 1}};
    settle(back);
    EXPECT_EQ(g_cl.fence->peer_fenced, 0);

    web->run_node = "n2";
    web->selected_node = "n2";
    find_srv_nodest(web, "n2")->srvst = SRV_RUNNING;
    settle_without_n2();
    EXPECT_EQ(web->frozen, 1);
    EXPECT_EQ(find_node_by_name("n2")->status, NODE_UNKNOWN);
}

// Each side of a split becomes master of its own membership; only the node
// that was master before fences at once, the other waits for its timer.
TEST_F(Fence, OnlyTheFormerMasterFencesAtOnce) {
    for (const char* local : {"n1", "n2"}) {
        SCOPED_TRACE(local);
        TearDown();
        SetUp();
        g_cl.local_node = local;
        const char* peer = std::string(local) == "n1" ? "n2" : "n1";
        make_record(FENCE_TYPE_IPMILAN, 1)->peer_node = peer;
        oc_ev_membership_t all;
        all.m_n_member = 3;
        all.m_n_in = 1;
        all.m_array = {{"n1", 1, 2}, {"n2", 2, 2}, {"n3", 3, 2}};  // a new round: born-on values move
        settle(all);
        ASSERT_EQ(g_cl.master, "n1");

        oc_ev_membership_t split;
        split.m_n_member = 2;
        split.m_n_out = 1;
        split.m_array = {{local, 1, 1}, {"n3", 3, 1}};
        settle(split);
        ASSERT_EQ(g_cl.master, local);
        ifstat(peer, "hb1", "dead");
        const bool former_master = std::string(local) == "n1";
        EXPECT_EQ(count("fence_node"), former_master ? 1 : 0);
        EXPECT_EQ(g.arms, former_master ? 0 : 1);
        if (former_master) continue;
        EXPECT_EQ(g_cl.fence_period, FENCE_COUNTDOWN);
        EXPECT_EQ(run_timer(), FENCE_COUNTDOWN / 2);
        EXPECT_EQ(count(std::string("fence_node ") + peer), 1);
        EXPECT_EQ(g.distributed.size(), g_cl.srv_list.size());
    }
}

TEST_F(Fence, RegisterTable) {
    const std::string k1 = key_of("n1");
    const struct {
        const char* what;
        int type;
        int registered;
        int check;
        int register_ok_at;
        int key_file_ok;
        int result;
        int now_registered;
        std::vector<std::string> calls;
    } cases[] = {
        {"ipmi needs nothing", FENCE_TYPE_IPMILAN, 0, 0, 1, 1, 1, 0, {}},
        {"already marked", FENCE_TYPE_SCSI, 1, 0, 1, 1, 1, 1, {}},
        {"already on the device", FENCE_TYPE_SCSI, 0, 1, 1, 1, 1, 1, {"check " + k1 + " vg01"}},
        {"second attempt", FENCE_TYPE_SCSI, 0, 0, 2, 1, 1, 1,
         {"check " + k1 + " vg01", "register " + k1 + " vg01", "register " + k1 + " vg01", "keyfile " + k1}},
        {"three failures", FENCE_TYPE_SCSI, 0, 0, 0, 1, 0, 0,
         {"check " + k1 + " vg01", "register " + k1 + " vg01", "register " + k1 + " vg01",
          "register " + k1 + " vg01"}},
        {"key file not written", FENCE_TYPE_SCSI, 0, 2, 1, 0, 0, 0,
         {"check " + k1 + " vg01", "register " + k1 + " vg01", "keyfile " + k1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = fake_state{};
        g.check = c.check;
        g.register_ok_at = c.register_ok_at;
        g.key_file_ok = c.key_file_ok;
        orc_fence* f = make_record(c.type, c.registered);
        EXPECT_EQ(register_fence(f), c.result);
        EXPECT_EQ(f->registered, c.now_registered);
        EXPECT_EQ(fence_key_unregistered(f), c.type == FENCE_TYPE_SCSI && c.now_registered == 0 ? 1 : 0);
        EXPECT_EQ(g.calls, c.calls);
        delete g_cl.fence;
        g_cl.fence = nullptr;
    }
    EXPECT_EQ(register_fence(nullptr), 0);
    EXPECT_NE(cvha_test::log_text().find("register fence fail, key: " + k1 + ", device: vg01"), std::string::npos);
}

TEST_F(Fence, SetUpFromTheConfiguration) {
    const std::string k1 = key_of("n1");
    const std::string k2 = key_of("n2");
    const struct {
        const char* what;
        const char* type;
        int links_up;
        int peer_check;
        int registered;
    } cases[] = {
        {"links up: register", "scsi", 1, 1, 1},
        {"no link, the peer holds the device alone", "scsi", 0, 1, 0},
        {"no link, the peer is not registered", "scsi", 0, 0, 1},
        {"ipmilan", "ipmilan", 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g = fake_state{};
        g.peer_key = k2;
        g.check = 0;
        g.links_up = c.links_up;
        g.peer_check = c.peer_check;
        cvha_test::write_file(cvha::FENCE_XML, fence_xml(c.type, "vg01"), 0600);
        ASSERT_EQ(orc_fence_init(std::string(c.type) == "scsi" ? FENCE_TYPE_SCSI : FENCE_TYPE_IPMILAN), 1);
        ASSERT_NE(g_cl.fence, nullptr);
        EXPECT_EQ(g_cl.fence->peer_node, "n2");
        EXPECT_EQ(g_cl.fence->device, "vg01");
        EXPECT_EQ(g_cl.fence->registered, c.registered);
        if (std::string(c.type) == "scsi") {
            EXPECT_EQ(g_cl.fence->local_key, k1);
            EXPECT_EQ(g_cl.fence->peer_key, k2);
        }
        delete g_cl.fence;
        g_cl.fence = nullptr;
    }
    // The start copy is read first.
    cvha_test::write_file(cvha::FENCE_START_BAK, fence_xml("scsi", "vg07"), 0600);
    ASSERT_EQ(orc_fence_init(FENCE_TYPE_SCSI), 1);
    EXPECT_EQ(g_cl.fence->device, "vg07");
    delete g_cl.fence;
    g_cl.fence = nullptr;

    std::remove(cvha::FENCE_START_BAK);
    std::remove(cvha::FENCE_XML);
    EXPECT_EQ(orc_fence_init(FENCE_TYPE_SCSI), 0);
    EXPECT_EQ(g_cl.fence, nullptr);
    EXPECT_NE(cvha_test::log_text().find("Read fence config fail"), std::string::npos);
    EXPECT_EQ(cvha_test::log_text().find("pw\""), std::string::npos);
}

TEST_F(Fence, ReserveAndRelease) {
    const std::string k1 = key_of("n1");
    make_record(FENCE_TYPE_SCSI, 1);
    do_reserve_fence_key();
    orc_fence_release();
    EXPECT_EQ(g_cl.fence, nullptr);
    EXPECT_EQ(g.calls, (std::vector<std::string>{"reserve " + k1 + " vg01 5", "release " + k1 + " vg01"}));

    // An unregistered key holds nothing; another fence type reserves nothing.
    g.calls.clear();
    make_record(FENCE_TYPE_SCSI, 0);
    orc_fence_release();
    make_record(FENCE_TYPE_IPMILAN, 1);
    do_reserve_fence_key();
    orc_fence_release();
    EXPECT_TRUE(g.calls.empty());
    EXPECT_EQ(g_cl.fence, nullptr);
}

}  // namespace
