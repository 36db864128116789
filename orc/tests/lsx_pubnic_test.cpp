// PubNIC check cycles in the executor box: agent states, the watchdog on a
// recording clock (killing a hung agent), the work-link list applied and sent,
// and cycles that start no agent.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "orc/lsx_pubnic.h"
#include "orc/orc.h"
#include "orc/tests/lsx_box.h"

namespace {

struct fake_timer {
    guint ms;
    GSourceFunc fn;
    gpointer data;
};
std::vector<fake_timer> g_timers;
int g_forks = 0;
bool g_fork_fails = false;

guint fake_timeout_add(guint ms, GSourceFunc fn, gpointer data) {
    g_timers.push_back({ms, fn, data});
    return static_cast<guint>(1000000 + g_timers.size());
}
void fake_source_remove(guint) {}
pid_t counting_fork() {
    ++g_forks;
    return g_fork_fails ? -1 : ::fork();
}
int real_kill(pid_t pid, int sig) { return ::kill(pid, sig); }
constexpr lsx_sys_ops kOps{counting_fork, real_kill, fake_timeout_add, fake_source_remove};

class PubNic : public lsx_box::Box {
protected:
    void SetUp() override {
        Box::SetUp();
        lsx_set_sys_ops(&kOps);
        g_timers.clear();
        g_forks = 0;
        g_fork_fails = false;
        pubnic_check_record() = pubnic_check{};
    }
    void TearDown() override {
        orc_test::run_until([] {
            for (const auto& r : pubnic_op_list)
                if (r->pid > 0) return false;
            return true;
        });
        pubnic_op_list.clear();
        pubnic_check_record() = pubnic_check{};
        lsx_set_sys_ops(nullptr);
        Box::TearDown();
    }

    // PubNICs of "web" whose status answers the codes, each on eth0 and eth1,
    // with their work links on n1; the operating lists built.
    void nics(const std::vector<std::pair<std::string, std::string>>& codes) {
        node_struct* n1 = find_node_by_name("n1");
        for (const auto& [name, code] : codes) {
            lsx_rsc* r = resource(name, RSC_KIND_PUBNIC, code);
            r->status = {dir + "/status", name, "-d", "eth0", "-d", "eth1", "-o", "status"};
            auto l = malloc_link_struct("eth0 eth1", n1);
            l->linkid = name;
            l->services = {"web"};
            n1->links.push_back(std::move(l));
        }
        build();
        ASSERT_EQ(generate_pubnic_op_list(), 1);
    }
    static lsxd_op_rsc* nic(const char* name) {
        for (auto& r : pubnic_op_list)
            if (r->name == name) return r.get();
        return nullptr;
    }
    static bool cycle_done() { return pubnic_check_record().checking == 0; }
    static int link_status(const char* name) {
        return node_linklist_lookup(find_node_by_name("n1"), name, nullptr)->status;
    }
};

// One cycle on a node that is not the master: an agent that hangs is killed
// by the watchdog and counts as up; the list is applied here and sent.
TEST_F(PubNic, HungAgentIsKilledAndReportedUp) {
    g_cl.master = "n2";
    nics({{"up", "0"}, {"down", "1"}, {"hung", "hang"}, {"gone", "152"}});
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    ASSERT_EQ(g_timers.size(), 1u);
    EXPECT_EQ(g_timers[0].ms, 16000u);
    EXPECT_EQ(g_forks, 4);
    ASSERT_TRUE(orc_test::run_until([] { return nic("gone")->progress == RSC_PROGRESS_DONE &&
                                                nic("up")->progress == RSC_PROGRESS_DONE &&
                                                nic("down")->progress == RSC_PROGRESS_DONE; }));
    // The cycle still runs: a tick starts nothing.
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    EXPECT_EQ(g_forks, 4);
    EXPECT_EQ(sent_count("c_lnkst"), 0u);

    const pid_t hung = nic("hung")->pid;
    ASSERT_GT(hung, 1);
    EXPECT_EQ(g_timers[0].fn(g_timers[0].data), FALSE);
    ASSERT_TRUE(orc_test::run_until(cycle_done));
    EXPECT_EQ(lines("Event_Nic: check pubnic hung time out pid " + std::to_string(hung)), 1u);
    EXPECT_EQ(lines("Event_Nic: finsh checking hung exitcode"), 1u);

    EXPECT_EQ(nic("up")->state, RSC_RUNNING);
    EXPECT_EQ(nic("down")->state, RSC_STOPPED);
    EXPECT_EQ(nic("hung")->state, RSC_NOT_CHECKED);
    EXPECT_EQ(nic("gone")->state, RSC_NOT_CHECKED);
    EXPECT_EQ(sent_count("n_rsc_update_st"), 4u);

    ASSERT_EQ(sent_count("c_lnkst"), 1u);
    const ops_test::sent_msg* m = lsx_box::sent("c_lnkst");
    EXPECT_EQ(m->node, "n2");
    EXPECT_EQ(lsx_box::field(m, orc_field::ORIG), "n1");
    EXPECT_EQ(lsx_box::field(m, orc_field::TO), "n2");
    EXPECT_EQ(lsx_box::field(m, orc_field::CLISEQ), std::to_string(g_cl.orc_seq));
    const std::string list = lsx_box::field(m, orc_field::LINKLIST);
    for (const char* want : {"<linkroot>", R"(<link rscid="up" linkid="eth0 eth1" status="1" type="1"/>)",
                             R"(<link rscid="down" linkid="eth0 eth1" status="0" type="1"/>)",
                             R"(<link rscid="hung" linkid="eth0 eth1" status="1" type="1"/>)",
                             R"(<link rscid="gone" linkid="eth0 eth1" status="1" type="1"/>)"})
        EXPECT_NE(list.find(want), std::string::npos) << want << " in " << list;
    // Applied to the local record too.
    EXPECT_EQ(link_status("up"), 1);
    EXPECT_EQ(link_status("down"), 0);
    EXPECT_EQ(link_status("hung"), 1);

    // The next tick starts a new cycle.
    set_code("hung", "0");
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    EXPECT_EQ(g_forks, 8);
}

// The master leaves the list to the message it sends itself.
TEST_F(PubNic, MasterDoesNotApplyBeforeSending) {
    nics({{"down", "1"}});
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    ASSERT_TRUE(orc_test::run_until(cycle_done));
    ASSERT_EQ(sent_count("c_lnkst"), 1u);
    EXPECT_EQ(lsx_box::sent("c_lnkst")->node, "n1");
    EXPECT_EQ(link_status("down"), LINK_NOT_REPORTED);
}

// Cycles that start no agent, and a watchdog that finds none checking, leave
// the checks running; a node without PubNICs ends the timer.
TEST_F(PubNic, CyclesWithoutAgents) {
    nics({{"a", "0"}, {"b", "0"}});
    g_fork_fails = true;
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    EXPECT_EQ(g_forks, 2);
    EXPECT_EQ(lines("Event_Nic: check resource error."), 2u);
    EXPECT_TRUE(cycle_done());
    EXPECT_TRUE(g_timers.empty());
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    EXPECT_EQ(g_forks, 4);

    pubnic_check_record().checking = 1;
    EXPECT_EQ(pubnic_watchdog_timer(nullptr), FALSE);
    EXPECT_TRUE(cycle_done());
    EXPECT_EQ(sent_count("c_lnkst"), 0u);

    g_cl.shutting_down = 1;
    g_fork_fails = false;
    EXPECT_EQ(pubnic_check_timer(nullptr), TRUE);
    EXPECT_EQ(g_forks, 4);
    EXPECT_EQ(lines("Event_Nic: shutdown in process"), 1u);
    g_cl.shutting_down = 0;

    pubnic_op_list.clear();
    EXPECT_EQ(pubnic_check_timer(nullptr), FALSE);
    EXPECT_EQ(sent_count("c_lnkst"), 0u);
}

}  // namespace
