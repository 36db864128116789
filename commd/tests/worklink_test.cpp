// The work-link heartbeat's switching, driven through the liveness unit's
// link changes and the late-links pass: each scenario is a sequence of
// events with the work-link flag and state expected after each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/liveness.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"
#include "commd/worklink.h"

namespace {

// LINK_UP and LINK_DEAD can switch the work-link at once. ARRIVE and ADVANCE only move arrival
// times and the test clock, so their effect shows no earlier than the next PASS.
enum kind { LINK_UP, LINK_DEAD, ARRIVE, ADVANCE, PASS };

struct event {
    kind what;
    int arg;       // link index (0, 1 ordinary, 2 work-link) or milliseconds
    int flag;      // expected flag afterwards (1 = silent)
    // 0 goes with a silent work-link, 1 with a peer short of live ordinary links, 2 with ordinary
    // links that a pass found late.
    int state;     // expected state afterwards
    int node = 2;  // the peer whose link changes or hears (n2 or n3)
};

class Worklink : public cvha_test::DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        // The two limits lie far apart so that one silence can tell them apart: 7000 ms is past
        // warntime but well short of initdead.
        config->initdead_ms = 20000;
        config->warntime_ms = 6000;
        config->worklink_hb = 1;
        for (const char* dev : {"eth0", "eth1", "eth2"}) add_test_medium(dev);
        flag_ = 1;
        sysmedia[2]->wl_disable = &flag_;
        add_test_nodes({"n1", "n2", "n3"});
        n2 = cvha::lookup_node("n2");
        n3 = cvha::lookup_node("n3");
        now_ = msto_longclock(1000000);
        // n2 starts silent; n3 is a healthy peer whose messages keep coming.
        for (int l = 0; l < 3; ++l) {
            n2->links[l].last_arrival = now_;
            n3->links[l].last_arrival = now_;
            // Set directly rather than through set_link_status, so no switching runs during
            // set-up. With n3 complete, n2 alone decides until a scenario touches n3.
            n3->links[l].status = "up";
        }
        cvha::reset_worklink_state();
        cvha::comm_up = 1;
    }
    void apply(const event& e) {
        node_info* peer = e.node == 3 ? n3 : n2;
        switch (e.what) {
            case LINK_UP: cvha::set_link_status(peer, &peer->links[e.arg], "up"); break;
            case LINK_DEAD: cvha::set_link_status(peer, &peer->links[e.arg], "dead"); break;
            case ARRIVE: peer->links[e.arg].last_arrival = now_; break;
            case ADVANCE:
                now_ += msto_longclock(static_cast<unsigned long>(e.arg));
                // n3 stays fresh however far the clock moves; otherwise its links would go late
                // too and blur what n2's arrivals are meant to show.
                for (int l = 0; l < 3; ++l) n3->links[l].last_arrival = now_;
                break;
            case PASS: cvha::worklink_check(now_); break;
        }
    }
    node_info* n2 = nullptr;
    node_info* n3 = nullptr;
    int flag_ = 1;
    longclock_t now_ = 0;
};

// In the second scenario n2's links were last heard at time 0. The pass at 5000 ms is under the
// 6000 ms warning time and changes nothing; the one at 7000 ms finds both late and gives flag 0,
// state 2. An arrival on link 1 alone leaves that as it is until the next pass, which returns to
// flag 1, state 0.
TEST_F(Worklink, SwitchesOnAndOffByLinkChangesAndLateLinks) {
    struct scenario {
        const char* name;
        int comm_up;
        std::vector<event> events;
    } scenarios[] = {
        {"one of two ordinary links lost and back; work-link links do not count",
         1,
         {{LINK_UP, 2, 0, 1}, {LINK_UP, 0, 0, 1}, {LINK_UP, 1, 1, 0}, {LINK_DEAD, 1, 0, 1}, {LINK_UP, 1, 1, 0}}},
        {"all ordinary links late past the warning time, then one fresh",
         1,
         {{LINK_UP, 0, 0, 1}, {LINK_UP, 1, 1, 0}, {ARRIVE, 0, 1, 0}, {ARRIVE, 1, 1, 0}, {ADVANCE, 5000, 1, 0},
          {PASS, 0, 1, 0}, {ADVANCE, 2000, 1, 0}, {PASS, 0, 0, 2}, {ARRIVE, 1, 0, 2}, {PASS, 0, 1, 0}}},
        {"before communication is up the warning time is initdead",
         0,
         {{LINK_UP, 0, 0, 1}, {LINK_UP, 1, 1, 0}, {ARRIVE, 0, 1, 0}, {ARRIVE, 1, 1, 0}, {ADVANCE, 7000, 1, 0},
          {PASS, 0, 1, 0}, {ADVANCE, 14000, 1, 0}, {PASS, 0, 0, 2}}},
        {"state 2 is left by a pass only, not by a link change",
         1,
         {{LINK_UP, 0, 0, 1}, {LINK_UP, 1, 1, 0}, {ADVANCE, 7000, 1, 0}, {PASS, 0, 0, 2}, {LINK_UP, 1, 0, 2},
          {ARRIVE, 0, 0, 2}, {PASS, 0, 1, 0}}},
        {"a peer short of live links keeps it on while another peer's links go late and fresh",
         1,
         {{LINK_UP, 0, 0, 1}, {LINK_UP, 1, 1, 0}, {LINK_DEAD, 1, 0, 1, 3}, {ADVANCE, 7000, 0, 1}, {PASS, 0, 0, 1},
          {ARRIVE, 0, 0, 1}, {PASS, 0, 0, 1}, {LINK_UP, 1, 1, 0, 3}}},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Each scenario starts from a fresh fixture. The framework also calls SetUp before the
        // loop and TearDown after it, so both must bear running twice in a row.
        SetUp();
        // Has to follow SetUp, which sets comm_up to 1.
        cvha::comm_up = s.comm_up;
        for (size_t i = 0; i < s.events.size(); ++i) {
            SCOPED_TRACE("event " + std::to_string(i));
            apply(s.events[i]);
            EXPECT_EQ(flag_, s.events[i].flag);
            EXPECT_EQ(cvha::get_worklink_state(), s.events[i].state);
        }
        TearDown();
    }
}

// The peer's links change, but the lines name n1, whose own eth2 starts or stops sending. The
// "Link n2:eth2 up." line serves as a marker: the enable line must come before it and not again
// after it.
TEST_F(Worklink, LogsEachSwitchOnceWithNodeAndMedium) {
    cvha::set_link_status(n2, &n2->links[0], "up");
    cvha::set_link_status(n2, &n2->links[2], "up");  // already on: no second line
    cvha::set_link_status(n2, &n2->links[1], "up");
    const std::string log = cvha_test::log_text();
    const std::string enable = "Enable n1 eth2 send worklink heartbeat.";
    const std::string disable = "Disable n1 eth2 send worklink heartbeat.";
    const size_t e = log.find(enable);
    const size_t on_again = log.find("Link n2:eth2 up.");
    const size_t d = log.find(disable);
    ASSERT_NE(e, std::string::npos) << log;
    ASSERT_NE(on_again, std::string::npos) << log;
    ASSERT_NE(d, std::string::npos) << log;
    EXPECT_LT(e, on_again);
    EXPECT_EQ(log.substr(on_again).find(enable), std::string::npos) << log;  // no second switch
    EXPECT_LT(on_again, d);
    EXPECT_EQ(flag_, 1);
}

TEST_F(Worklink, NothingRunsWithTheSwitchOffOrForTheLocalNodesLinks) {
    cvha::set_link_status(curnode, &curnode->links[0], "up");  // local link: no change
    EXPECT_EQ(flag_, 1);
    config->worklink_hb = 0;
    // With the switch on, this same call turns the work-link on, as the logging test shows, so an
    // unchanged flag here comes from worklink_hb being 0.
    cvha::set_link_status(n2, &n2->links[0], "up");
    EXPECT_EQ(flag_, 1);
    EXPECT_EQ(cvha::get_worklink_state(), 0);
    EXPECT_EQ(cvha_test::log_text().find("worklink heartbeat."), std::string::npos);
}

}  // namespace
