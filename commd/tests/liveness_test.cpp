// Liveness: a silent node is dead after initdead before communication is up
// and after its own advertised dead time afterwards; an old status changes
// nothing; remote links die after their node's dead time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/receive.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"
#include "commd/watchdog.h"

namespace {

longclock_t fake_now = 0;
longclock_t clock_now() { return fake_now; }
std::vector<std::string> notices;

void record_delivery(ha_msg* msg, int, const char*) {
    const char* t = ha_msg_value(msg, F_TYPE);
    const char* st = ha_msg_value(msg, F_STATUS);
    notices.push_back(std::string(t ? t : "") + ":" + (st ? st : ""));
}

class Liveness : public cvha_test::DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        config->initdead_ms = 20000;
        add_test_medium("eth1");
        add_test_nodes({"n1", "n2"});
        n2 = cvha::lookup_node("n2");
        fake_now = msto_longclock(1000000);
        for (int i = 0; i < config->nodecount; ++i) {
            config->nodes[static_cast<size_t>(i)].last_status_time = fake_now;
            config->nodes[static_cast<size_t>(i)].dead_time = msto_longclock(2000);
        }
        cvha::DaemonOps ops;
        ops.now = clock_now;
        ops.deliver = record_delivery;
        cvha::set_daemon_ops(ops);
        notices.clear();
        cvha::shutdown_in_progress = 1;  // the local node's death must not start a real shutdown here
    }

    void status_from_n2(const char* st, std::uint64_t ts, std::uint64_t seq, const char* dt = nullptr) {
        ha_msg* m = ha_msg_new(0);
        ha_msg_add(m, F_TYPE, T_STATUS);
        ha_msg_add(m, F_STATUS, st);
        if (dt != nullptr) ha_msg_add(m, F_DT, dt);
        cvha::HBDoMsg_T_STATUS(T_STATUS, n2, ts, seq, "eth1", m);
        ha_msg_del(m);
    }
    void advance(unsigned long ms) {
        fake_now += msto_longclock(ms);
        curnode->last_status_time = fake_now;  // the local node keeps hearing itself
    }
    node_info* n2 = nullptr;
};

TEST_F(Liveness, DeadTimeIsInitdeadBeforeCommunicationAndTheAdvertisedOneAfter) {
    struct row {
        int comm_up;
        const char* dt;        // advertised by n2, null: none
        unsigned long alive;   // still alive this long after its last status
        unsigned long dead;    // dead by then
    } rows[] = {
        {0, nullptr, 19000, 21000},
        {1, nullptr, 1500, 2500},
        {1, "1388", 4500, 5500},  // 5000 ms advertised
    };
    for (const row& r : rows) {
        SetUp();
        cvha::comm_up = r.comm_up;
        status_from_n2("active", 10, 10, r.dt);
        EXPECT_EQ(n2->status, "active");
        advance(r.alive);
        cvha::check_liveness();
        EXPECT_EQ(n2->status, "active") << r.alive;
        advance(r.dead - r.alive);
        cvha::check_liveness();
        EXPECT_EQ(n2->status, "dead") << r.dead;
        EXPECT_EQ(n2->heard, 0);
        EXPECT_EQ(notices.back(), "status:dead");
        TearDown();
    }
    EXPECT_NE(cvha_test::log_text().find("node n2: is dead"), std::string::npos);
}

TEST_F(Liveness, OlderStatusChangesNothingAndMissingStIsLogged) {
    status_from_n2("active", 10, 10);
    status_from_n2("standby", 9, 9);
    EXPECT_EQ(n2->status, "active");
    EXPECT_EQ(n2->status_number, 10u);
    status_from_n2("standby", 11, 9);  // newer in ts: taken
    EXPECT_EQ(n2->status, "standby");
    ha_msg* m = ha_msg_new(0);
    ha_msg_add(m, F_TYPE, T_STATUS);
    cvha::HBDoMsg_T_STATUS(T_STATUS, n2, 20, 20, "eth1", m);
    ha_msg_del(m);
    EXPECT_NE(cvha_test::log_text().find("HBDoMsg_T_STATUS: status update without st field"), std::string::npos);
}

TEST_F(Liveness, RemoteLinkDiesAfterItsNodesDeadTimeAndLocalNodeDeathIsReported) {
    cvha::comm_up = 1;
    hb_link* lnk = cvha::lookup_iface(n2, "eth1");
    ASSERT_NE(lnk, nullptr);
    lnk->status = "up";
    lnk->last_arrival = fake_now;
    advance(1500);
    status_from_n2("active", 10, 10);
    cvha::check_liveness();
    EXPECT_EQ(lnk->status, "up");
    advance(1000);
    cvha::check_liveness();
    EXPECT_EQ(lnk->status, "dead");
    EXPECT_NE(cvha_test::log_text().find("Link n2:eth1 dead."), std::string::npos);
    EXPECT_NE(std::find(notices.begin(), notices.end(), "ifstat:dead"), notices.end());

    // The local node that stops hearing itself is dead (its status is kept).
    fake_now += msto_longclock(5000);
    cvha::check_liveness();
    EXPECT_NE(cvha_test::log_text().find("No local corvaneha. Forcing restart."), std::string::npos);
    EXPECT_NE(curnode->status, "dead");
}

// After a stall of the master's own loop, the silence of the stall is not
// held against a node; what it was silent before the stall still counts.
TEST_F(Liveness, ALoopStallIsCreditedToNodesAndLinksBeforeTheyAreJudged) {
    struct row {
        unsigned long before;  // silent before the stall
        unsigned long stall;
        unsigned long after;   // then silent this long after the stall
        bool dead;
    } rows[] = {
        {1500, 5000, 0, false},
        {1500, 5000, 1000, true},  // 2500 ms of counted silence
        {2100, 3000, 0, true},     // already past its dead time when the stall began
        {0, 15000, 1500, false},
    };
    for (const row& r : rows) {
        SetUp();
        cvha::comm_up = 1;
        status_from_n2("active", 10, 10);
        hb_link* lnk = cvha::lookup_iface(n2, "eth1");
        ASSERT_NE(lnk, nullptr);
        lnk->status = "up";
        lnk->last_arrival = fake_now;
        advance(r.before + r.stall);
        cvha::credit_loop_stall(r.stall);
        advance(r.after);
        cvha::check_liveness();
        EXPECT_EQ(n2->status, r.dead ? "dead" : "active") << r.before << "+" << r.stall << "+" << r.after;
        EXPECT_EQ(lnk->status, r.dead ? "dead" : "up") << r.before << "+" << r.stall << "+" << r.after;
        TearDown();
    }
    EXPECT_NE(cvha_test::log_text().find("main loop stalled for 15000 ms"), std::string::npos);
}

TEST_F(Liveness, OnlyTheLocalNodesStatusTicklesARunningWatchdog) {
    // The real watchdog record, on a pipe instead of the device; with this
    // keepalive every status message tickles it once.
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_NONBLOCK), 0);
    config->keepalive_ms = 30000;
    ASSERT_EQ(cvha::watchdog_tickle_divisor(config->keepalive_ms, cvha::WD_DEFAULT_MARGIN), 1);
    struct row {
        bool local;
        bool running;
        int tickled;
    } rows[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}};
    std::uint64_t seq = 10;
    for (const row& r : rows) {
        cvha::g_wd_conf = cvha::wd_conf{};
        if (r.running) {
            cvha::g_wd_conf.fd = pipefd[1];
            cvha::g_wd_conf.state = cvha::WD_STATE_RUNNING;
            cvha::g_wd_conf.progress = cvha::WD_PROGRESS_RUNNING;
            cvha::g_wd_conf.owner = getpid();
        }
        ha_msg* m = ha_msg_new(0);
        ha_msg_add(m, F_TYPE, T_STATUS);
        ha_msg_add(m, F_STATUS, "active");
        ++seq;
        cvha::HBDoMsg_T_STATUS(T_STATUS, r.local ? curnode : n2, seq, seq, "eth1", m);
        ha_msg_del(m);
        char buf[8];
        const ssize_t tickles = read(pipefd[0], buf, sizeof buf);
        EXPECT_EQ(tickles < 0 ? 0 : static_cast<int>(tickles), r.tickled)
            << "local " << r.local << ", running " << r.running;
    }
    cvha::g_wd_conf = cvha::wd_conf{};
    close(pipefd[0]);
    close(pipefd[1]);
}

}  // namespace
