// init_orc's options: ha.cf values, hide.cf switches, trap sinks, and the
// start-up timers they select.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/hacf_values.h"
#include "orc/options.h"
#include "orc/orc.h"
#include "orc/startup.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

class Options : public OrcTest {
protected:
    // An empty hide leaves the hide.cf of an earlier call in place instead of removing it. Options
    // are read anew on each call, so one test can check several configurations in turn.
    void read_with(const std::string& hacf, const std::string& hide = "") {
        write(cvha::HA_CF, hacf);
        if (!hide.empty()) write(cvha::HIDE_CF, hide);
        init_orc_options();
    }
};

TEST_F(Options, KeepaliveSelectsThePerformanceLevel) {
    // Level one is chosen below 1 second and above 15 seconds. Both limits themselves, 1 and 15,
    // still give 0. A bare 999 counts as too long, yet a bare 1000 gives 0 again, the same result
    // as one second.
    const struct {
        const char* line;
        int level_one;
    } cases[] = {{"keepalive 500ms\n", 1}, {"keepalive 1\n", 0},   {"keepalive 16\n", 1},
                 {"keepalive 999\n", 1},   {"keepalive 1000\n", 0}, {"keepalive 15\n", 0}};
    for (const auto& c : cases) {
        read_with(c.line);
        EXPECT_EQ(g_cl.op_level_one, c.level_one) << c.line;
    }
    // A file without a keepalive line logs an error and falls back to level 0, even though the
    // previous row's file may have set another level.
    read_with("deadtime 10\n");
    EXPECT_EQ(g_cl.op_level_one, 0);
    EXPECT_TRUE(logged("init_orc: read cluster keepalive error."));
    EXPECT_TRUE(logged("The optimal performance of the cluster is OP_LEVEL_NONE"));
}

TEST_F(Options, DeadtimeIsWholeSecondsRoundedUp) {
    // Fractions round up, so 2500000us is 2.5 seconds and becomes 3, and 1ms becomes 1 rather than
    // 0. A value that is no number gives the default of 120.
    const struct {
        const char* value;
        unsigned seconds;
    } cases[] = {{"30000ms", 30}, {"1500ms", 2}, {"30", 30}, {"2500000us", 3}, {"1ms", 1}, {"soon", 120}};
    for (const auto& c : cases) {
        read_with(std::string("deadtime ") + c.value + "\n");
        EXPECT_EQ(g_cl.deadtime, c.seconds) << c.value;
    }
    // A missing line gives the same 120 as an unreadable value.
    read_with("keepalive 1\n");
    EXPECT_EQ(g_cl.deadtime, 120u);
    EXPECT_TRUE(logged("init_orc: read cluster dead time error."));
}

// The same rule as corvaneha's: on unless the last value word is "off".
TEST_F(Options, WorklinkSwitchFollowsTheDaemonsRule) {
    // The rows fix the parsing: a later line overrides an earlier one, a comma separates words so
    // "on,off" ends in off, text after # is ignored even if it ends in "on", and a longer keyword
    // such as worklink_hbx does not match.
    const struct {
        const char* hacf;
        int on;
    } cases[] = {{"keepalive 1\n", 1},
                 {"worklink_hb on 239.1.1.1\n", 1},
                 {"worklink_hb off\n", 0},
                 {"worklink_hb yes\n", 1},
                 {"  worklink_hb off # comment on\n", 0},
                 {"worklink_hb off\nworklink_hb on\n", 1},
                 {"worklink_hb on,off\n", 0},
                 {"#worklink_hb off\n", 1},
                 {"worklink_hbx off\n", 1}};
    for (const auto& c : cases) {
        read_with(c.hacf);
        EXPECT_EQ(g_cl.worklink_hb, c.on) << c.hacf;
        // The shared reader is run on the same file, so a change to one of the two parsers alone
        // fails here.
        EXPECT_EQ(cvha::read_worklink_hb_switch(cvha::HA_CF), c.on) << c.hacf;
    }
}

TEST_F(Options, ClusterValuesAndTheirDefaults) {
    read_with("clustername prod\nmaximization data-security\nauto_failover off\nauto_run on\n");
    EXPECT_EQ(g_cl.clustername, "prod");
    EXPECT_EQ(g_cl.maximization, 1);
    EXPECT_EQ(g_cl.auto_failover, 0);
    EXPECT_EQ(g_cl.auto_run, 1);
    EXPECT_TRUE(logged("auto_failover set to FALSE"));

    // Everything absent from this file has to return to its default instead of keeping the value
    // read above. The switch itself needs the word "on", so "yes" leaves auto_run at 0.
    read_with("auto_run yes\n");
    EXPECT_EQ(g_cl.clustername, "default-name");
    EXPECT_TRUE(logged("init_orc: read cluster name error."));
    EXPECT_EQ(g_cl.maximization, 0);
    EXPECT_TRUE(logged("maximization is service-availability"));
    EXPECT_EQ(g_cl.auto_failover, 1);
    EXPECT_EQ(g_cl.auto_run, 0);
}

TEST_F(Options, HideSwitches) {
    // Defaults without hide.cf.
    read_with("keepalive 1\n");
    EXPECT_EQ(g_cl.worklink_hb_trap, 1);
    EXPECT_EQ(g_cl.srv_disabled_show, 0);
    EXPECT_EQ(g_cl.mirror_fence, 1);
    EXPECT_EQ(g_cl.mirror_link_fast_switch, 0);
    EXPECT_EQ(g_cl.mirror_remote_mount, 0);

    // Every switch is given the opposite of its default, so a keyword that is not read shows up as
    // an unchanged value.
    read_with("keepalive 1\n",
              "worklink_hb_trap 0\nsrv_disabled_show 1\nmirror_fence 0\nmirror_link_fast_switch 1\n"
              "mirror_remote_mount 1\n");
    EXPECT_EQ(g_cl.worklink_hb_trap, 0);
    EXPECT_EQ(g_cl.srv_disabled_show, 1);
    EXPECT_EQ(g_cl.mirror_fence, 0);
    EXPECT_EQ(g_cl.mirror_link_fast_switch, 1);
    EXPECT_EQ(g_cl.mirror_remote_mount, 1);
    EXPECT_TRUE(logged("mirror_fence is FALSE"));
    EXPECT_TRUE(logged("mirror_remote_mount is TRUE"));

    // Only the exact value flips a switch.
    read_with("keepalive 1\n", "worklink_hb_trap 00\nsrv_disabled_show yes\nmirror_fence no\n");
    // The text is compared, not its number. Converted to integers, "00" and "no" would both be 0
    // and would turn off the trap and the mirror fence.
    EXPECT_EQ(g_cl.worklink_hb_trap, 1);
    EXPECT_EQ(g_cl.srv_disabled_show, 0);
    EXPECT_EQ(g_cl.mirror_fence, 1);
}

TEST_F(Options, TrapSinksAndSnmpSwitches) {
    // Three sinks survive, in file order: a plain one, an IPv6 one with community and port, and
    // one under the trap2sinkv2 keyword. The commented line, the word that is no address and the
    // line with too many words are skipped.
    write(cvha::AGENT_CONF,
          "# trap2sink 192.0.2.9\ntrap2sink 192.0.2.7\ntrap2sink 2001:db8::7 public 162\n"
          "trap2sink not-an-address\ntrap2sink 192.0.2.8 x y z\ntrap2sinkv2 198.51.100.1\n");
    read_with("keepalive 1\n", "snmpdelay 7\nsnmptrapcheck 1\n");
    EXPECT_EQ(g_cl.trap_addr_list, (std::vector<std::string>{"192.0.2.7", "2001:db8::7", "198.51.100.1"}));
    EXPECT_EQ(g_cl.snmpdelay, 7);
    EXPECT_EQ(g_cl.snmptrapcheck, 1);
    EXPECT_FALSE(logged("get alarmIP config fail"));

    write(cvha::AGENT_CONF, "rocommunity public\n");
    read_with("keepalive 1\n");
    // The list is rebuilt on each read, so the sinks found before do not linger once the file
    // names none.
    EXPECT_TRUE(g_cl.trap_addr_list.empty());
    EXPECT_TRUE(logged("get alarmIP config fail from /etc/ha.d/CVHA-agent.conf."));
}

TEST_F(Options, DomainsAreListed) {
    read_with("domain_node n1 n2 lockdisk /dev/sdb\ndomain_node n3 lockdisk /dev/sdc\n");
    // Each line yields one inner list holding the names up to the word lockdisk. The disk path
    // behind it is not a node.
    EXPECT_EQ(g_cl.domain_list, (std::vector<std::vector<std::string>>{{"n1", "n2"}, {"n3"}}));
    EXPECT_TRUE(logged("domain_node2"));
}

// The start-up timers and their periods, through a recording factory.
class Timers : public OrcTest {
protected:
    // The factory only notes what is asked for and creates no GLib source, so nothing fires. The
    // map is keyed by callback, so a callback armed twice would keep just its last period.
    std::map<GSourceFunc, guint> arm() {
        std::map<GSourceFunc, guint> armed;
        arm_startup_timers([&](guint period, GSourceFunc fn) { armed[fn] = period; });
        return armed;
    }
};

TEST_F(Timers, MirrorCongestionPeriod) {
    // The setting is in seconds: 5 and 20 are taken as they are, 1 and 3 give 15 seconds instead,
    // and 0 or no hide.cf arms nothing. Without a mirror there is no congestion tick whatever the
    // setting.
    const struct {
        const char* hide;  // null: no hide.cf
        bool mirror;
        guint period;     // 0: no congestion tick
    } cases[] = {{"mirror_congest 3\n", true, 15000}, {"mirror_congest 20\n", true, 20000},
                 {"mirror_congest 1\n", true, 15000}, {"mirror_congest 5\n", true, 5000},
                 {"mirror_congest 0\n", true, 0},     {nullptr, true, 0},
                 {"mirror_congest 3\n", false, 0}};
    for (const auto& c : cases) {
        // Removes the previous row's hide.cf, which the row without one would otherwise still
        // read. The mirror list is memory, not a file, and is cleared separately.
        cvha_test::reset_sandbox();
        if (c.hide != nullptr) write(cvha::HIDE_CF, c.hide);
        g_cl.mirror_list.clear();
        if (c.mirror) g_cl.mirror_list.push_back(std::make_unique<mirror_struct>());
        auto armed = arm();
        // Indexing inserts a period of 0 for a callback that was not armed, so a missing timer
        // fails the comparison. The optional timers are looked up with count and find, which
        // insert nothing.
        EXPECT_EQ(armed[deploy_tick], 15000u);
        EXPECT_EQ(armed[sync_flush_tick], 1000u);
        EXPECT_EQ(armed[pubnic_check_timer], 10000u);
        EXPECT_EQ(armed.count(mirror_check_timer), c.mirror ? 1u : 0u);
        const auto it = armed.find(mirror_congest_timer);
        EXPECT_EQ(it == armed.end() ? 0u : it->second, c.period) << (c.hide ? c.hide : "no hide.cf") << c.mirror;
    }
}

TEST_F(Timers, FirstDeployTickEndsTheFirstStartPhase) {
    ASSERT_EQ(g_cl.first_start, 1);
    // TRUE keeps a GLib timer running, so the tick that ends the first-start phase must still
    // return it or no deploy tick would follow.
    EXPECT_EQ(deploy_tick(nullptr), TRUE);
    EXPECT_EQ(g_cl.first_start, 0);
    EXPECT_TRUE(logged("enter first_time process"));
    // The text is copied so that the second tick can be compared with it. An unchanged log shows
    // that the first-start step is not entered again.
    const std::string after_first = log();
    EXPECT_EQ(deploy_tick(nullptr), TRUE);
    EXPECT_EQ(log(), after_first);
}

}  // namespace
