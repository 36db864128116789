// The delayed distribution after a membership change: armed by the
// settlement, it runs at the first tick when every wanted service is settled
// on every active node, waits up to its maximum while a state stays above 1,
// runs at once with performance level one, and is cancelled while a change
// is being settled. Its run shows as the distribution's log line.
#include <gtest/gtest.h>

#include <string>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "commd/tests/test_log.h"
#include "orc/delay.h"
#include "orc/membership.h"
#include "orc/tests/state_fixture.h"
#include "tests/support/sandbox.h"
#include "orc/tests/reset.h"

namespace {

constexpr const char* kRan = "begin service delay auto distribution due to node deal.";

// Lines of the log holding the text; a line the logger wrote to both of its
// files (one file here) counts once.
std::size_t count(const std::string& log, const std::string& what) {
    std::size_t n = 0;
    std::string prev;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        const auto body = line.find("]: ");
        if (body != std::string::npos) line = line.substr(body);
        if (line != prev && line.find(what) != std::string::npos) ++n;
        prev = line;
        start = end + 1;
    }
    return n;
}

class Delay : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::build_cluster();
        // Every service settled everywhere: web runs on n1, db's instance on n2.
        for (const auto& s : g_cl.srv_list) {
            for (const auto& nst : s->nodest_list) nst->srvst = SRV_STOPPED;
        }
        find_srv_nodest(orc_test::web(), "n1")->srvst = SRV_RUNNING;
        find_srv_nodest(orc_test::db(), "n2")->srvst = SRV_RUNNING;
    }
    void TearDown() override {
        clear_timer(&g_cl.delay_timer, "delay distribute");
        clear_timer(&orc_settle_record().timer, "nodes deal timer");
        orc_test::reset_cluster();
    }

    // The settlement of the current membership on the master, which arms the delay.
    static void settle() {
        g_cl.first_start = 1;
        g_cl.first_deploy = 1;
        do_set_unstable_to_inactive({});
    }
    static std::string log() { return cvha_test::log_text(); }
    // Ticks until the delay stops; the number of ticks it took.
    static int ticks_until_done(int limit = 30) {
        for (int i = 1; i <= limit; ++i) {
            if (delay_auto_distribute(g_cl.delay_kind) == 0) return i;
        }
        return -1;
    }
};

TEST_F(Delay, SettledStatesRunAtTheFirstTick) {
    settle();
    EXPECT_NE(g_cl.delay_timer, 0u);
    EXPECT_EQ(count(log(), kRan), 0u);  // armed, not run
    EXPECT_EQ(ticks_until_done(), 1);
    EXPECT_EQ(count(log(), kRan), 1u) << log();
    EXPECT_EQ(g_cl.delay_timer, 0u);
    EXPECT_EQ(g_cl.delay_active, 0);
    EXPECT_EQ(g_cl.delay_kind, 0);
}

TEST_F(Delay, OneNodeStillProbingWaitsForTheMaximum) {
    const struct {
        const char* name;
        const char* srv;
        const char* node;
        int state;
        int ticks;
    } cases[] = {
        {"starting on an active node", "web", "n2", SRV_STARTING, 10},
        {"unknown on an active node", "db", "n3", SRV_UNKNOWN, 10},
        {"unknown on a dead node", "web", "n3", SRV_UNKNOWN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (std::string(c.name).find("dead") != std::string::npos) {
            // n3 leaves: the settlement marks it dead and its states unknown.
            g_cl.member_list.pop_back();
        }
        settle();
        find_srv_nodest(find_srv_by_name(c.srv), c.node)->srvst = c.state;
        EXPECT_EQ(ticks_until_done(), c.ticks);
        EXPECT_EQ(count(log(), "not yet recv peer probe"), static_cast<std::size_t>(c.ticks - 1));
        EXPECT_EQ(count(log(), kRan), 1u);
        TearDown();
    }
}

TEST_F(Delay, ServicesNotWantedDoNotHoldItBack) {
    const struct {
        const char* name;
        void (*change)(srv_struct*);
    } cases[] = {
        {"unmanaged", [](srv_struct* s) { s->mgmt = 0; }},
        {"unstable", [](srv_struct* s) { s->control = 0; }},
        {"stopped by hand", [](srv_struct* s) { s->auto_run = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settle();
        c.change(orc_test::web());
        find_srv_nodest(orc_test::web(), "n2")->srvst = SRV_STOPPING;
        EXPECT_EQ(ticks_until_done(), 1);
        EXPECT_NE(log().find("Event_Dep: service web is unstable/disable/manally stopped, ignore it."), std::string::npos);
        TearDown();
    }
}

TEST_F(Delay, PerformanceLevelOneRunsAtOnce) {
    g_cl.op_level_one = 1;
    find_srv_nodest(orc_test::web(), "n2")->srvst = SRV_STARTING;  // not even a probe is awaited
    settle();
    EXPECT_EQ(g_cl.delay_timer, 0u);
    EXPECT_EQ(count(log(), kRan), 1u) << log();
    EXPECT_NE(log().find("Event_Orc: set max delay time: 0"), std::string::npos);
}

TEST_F(Delay, PublicNicModeWaitsItsMaximum) {
    set_delay_max_time(5);
    g_cl.delay_active = 1;
    g_cl.delay_kind = 1;
    EXPECT_EQ(ticks_until_done(), 5);
    EXPECT_EQ(count(log(), "begin service delay auto distribution due to pubnic."), 1u);
}

TEST_F(Delay, CancelledOrSkipped) {
    const struct {
        const char* name;
        void (*change)();
        const char* line;
    } cases[] = {
        {"a change being settled", [] { orc_settle_record().dealing = 1; }, "nodes dealing and cancel delay distribute timers"},
        {"not armed", [] { g_cl.delay_active = 0; }, "delay distribute should be FALSE."},
        {"not the master", [] { g_cl.local_node = "n2"; }, nullptr},
        {"split brain", [] { g_cl.split_brain = 1; }, "delay_auto_distribute: split-brain condition"},
        {"first start", [] { g_cl.first_start = 1; }, "delay_auto_distribute: first_start is TRUE"},
        {"first deployment pending", [] { g_cl.first_deploy = 1; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        settle();
        c.change();
        EXPECT_EQ(delay_auto_distribute(g_cl.delay_kind), 0);
        if (c.line != nullptr) {
            EXPECT_NE(log().find(c.line), std::string::npos) << log();
        }
        EXPECT_EQ(count(log(), kRan), 0u);
        EXPECT_EQ(g_cl.delay_active, 0);
        EXPECT_EQ(g_cl.delay_timer, 0u);
        TearDown();
    }
}

}  // namespace
