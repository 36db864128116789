// Single-resource operations with the executor in a box: the "n_rscop" order
// and its validation, a resource already in the wanted state, an unstable
// service, the post-check that repeats until the wanted state, the time-out
// escalations, and a post-check whose agent cannot be started.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "orc/lsx_check.h"
#include "orc/lsx_single.h"
#include "orc/orc.h"
#include "orc/tests/lsx_box.h"

namespace {

using lsx_box::count;
using lsx_box::field;
using lsx_box::run_until;
using lsx_box::sent;

// SetUp() only describes the service; each test calls build() itself. Changes to states, time-outs
// or resources therefore go before build(), which turns the description into the operating and
// check records.
class Single : public lsx_box::Box {
protected:
    void SetUp() override {
        Box::SetUp();
        resource("ip", RSC_KIND_IP, "0");
        resource("app", RSC_KIND_APPLICATION, "0");
    }
    // Starts from a complete valid order and lets extra change it: a field with a known name is
    // replaced, a new one is appended. Passing {"enable", ""} therefore empties that one field and
    // leaves the rest valid. An rscst of 1 asks for a start and 0 for a stop.
    static void rscop(const char* rsc, int rscst, std::vector<std::pair<const char*, std::string>> extra = {}) {
        std::vector<std::pair<const char*, std::string>> f{{"service", "web"}, {"resource", rsc},
                                                           {"rscst", std::to_string(rscst)}, {"enable", "1"},
                                                           {"instanceid", "-1"}, {"seqno", "4660"}};
        for (auto& e : extra) {
            bool replaced = false;
            for (auto& x : f)
                if (std::string(x.first) == e.first) {
                    x.second = e.second;
                    replaced = true;
                }
            if (!replaced) f.push_back(e);
        }
        process_msg(order(T_LSX_RSC_OP, f));
    }
    // The reply may arrive while an agent is still running, so the second wait lets the agents
    // end. The message is looked up again after that, once the main loop has stopped turning, so
    // the pointer belongs to the list as it then stands.
    const ops_test::sent_msg* wait_reply() {
        EXPECT_TRUE(run_until([] { return sent(T_LSX_RSC_OP_RET) != nullptr; })) << log();
        EXPECT_TRUE(run_until([] { return !agents_running(); }));
        return sent(T_LSX_RSC_OP_RET);
    }
};

TEST_F(Single, ResourceAlreadyInStateIsAnsweredAtOnce) {
    build();
    rscop("app", 1);
    // No main loop turn is needed: the reply is already there when rscop() returns. The empty
    // agent log shows that neither a start nor a status call was made.
    const auto* reply = sent(T_LSX_RSC_OP_RET);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(field(reply, orc_field::RETURN), "0");
    EXPECT_EQ(field(reply, orc_field::SEQNO), "4660");
    EXPECT_TRUE(logged("resource app is already started, operation is cancelled"));
    EXPECT_EQ(agent_log(), "");
    EXPECT_EQ(srv()->processing, 0);
}

TEST_F(Single, UnstableServiceIsRefused) {
    // The state is set before build(), so the operating records are made from a service that is
    // already unstable.
    srv()->state = SRV_UNSTABLE;
    build();
    rscop("app", 0);
    const auto* reply = sent(T_LSX_RSC_OP_RET);
    EXPECT_EQ(field(reply, orc_field::RETURN), "3");
    EXPECT_EQ(field(reply, orc_field::RSCST), "0");
    EXPECT_TRUE(logged("service web is unstable, resource app op ignored"));
    EXPECT_EQ(agent_log(), "");
}

TEST_F(Single, StopThenStartEndAfterTheirPostChecks) {
    build();
    rscop("app", 0);
    // The service is marked busy as soon as the order is accepted and is released only once the
    // post-check has confirmed the wanted state.
    EXPECT_EQ(srv()->processing, 1);
    const auto* reply = wait_reply();
    EXPECT_EQ(field(reply, orc_field::RETURN), "0");
    EXPECT_EQ(field(reply, orc_field::RSCST), "0");
    EXPECT_TRUE(logged("resource post-stop check, app is stopped."));
    EXPECT_EQ(srv()->processing, 0);

    // Without this, wait_reply() would find the stop's reply at once. The agent log is not
    // cleared, which is why it shows both actions at the end.
    ops_test::g_sent.clear();
    rscop("app", 1);
    reply = wait_reply();
    EXPECT_EQ(field(reply, orc_field::RETURN), "0");
    EXPECT_EQ(field(reply, orc_field::RSCST), "1");
    EXPECT_EQ(agent_log(), "app stop\napp start\n");
    EXPECT_EQ(op_rsc("app")->managed, 1);
}

// The start agent succeeds, yet the status code "1" keeps saying that the resource is down. Two
// "NOT running" lines prove that the check repeats, and during that time no reply goes out and the
// service stays busy. Changing the code to "0" lets the next check finish the order.
TEST_F(Single, StartThatDoesNotTakeIsCheckedAgainUntilItRuns) {
    set_file("app.nostart", "");
    // app is the last resource added by SetUp(), so back() is app here.
    srv()->rsc_list.back()->state = RSC_STOPPED;
    set_code("app", "1");
    build();
    rscop("app", 1);
    ASSERT_TRUE(run_until([] { return lines("resource post-start check, app is NOT running.") >= 2; })) << log();
    EXPECT_TRUE(logged("start resource app successful"));
    EXPECT_EQ(sent(T_LSX_RSC_OP_RET), nullptr);
    EXPECT_EQ(srv()->processing, 1);
    set_code("app", "0");
    const auto* reply = wait_reply();
    EXPECT_EQ(field(reply, orc_field::RETURN), "0");
    EXPECT_EQ(srv()->processing, 0);
}

// The hanging start runs into its limit of 1 and is followed by a stop. Result 2 is returned, and
// app becomes unmanaged in both the operating and the check list although the order carried enable
// "1".
TEST_F(Single, TimedOutStartIsUndoneAndTheResourceUnmanaged) {
    set_file("app.start", "hang");
    srv()->rsc_list.back()->state = RSC_STOPPED;
    srv()->start_timeout = 1;
    build();
    rscop("app", 1);
    const auto* reply = wait_reply();
    EXPECT_TRUE(logged("start resource app time out. stop it."));
    EXPECT_EQ(field(reply, orc_field::RETURN), "2");
    EXPECT_EQ(agent_log(), "app start\napp stop\n");
    EXPECT_EQ(op_rsc("app")->managed, 0);
    EXPECT_EQ(chk_rsc("app")->managed, 0);
}

// For fs the forced stop of a single resource runs "stop" again, so the log reads "fs stop" twice;
// app2 gets "stop" and then "forcedstop".
struct stop_timeout_case {
    const char* rsc;
    unsigned kind;
    const char* forced_action;  // the action the forced stop runs
};

class StopTimeout : public Single, public ::testing::WithParamInterface<stop_timeout_case> {};

TEST_P(StopTimeout, IsFollowedByAForcedStop) {
    const auto c = GetParam();
    resource(c.rsc, c.kind, "0");
    set_file(std::string(c.rsc) + ".stop", "hang");
    srv()->stop_timeout = 1;
    build();
    rscop(c.rsc, 0);
    const auto* reply = wait_reply();
    EXPECT_EQ(field(reply, orc_field::RETURN), "0") << log();
    EXPECT_EQ(agent_log(), std::string(c.rsc) + " stop\n" + c.rsc + " " + c.forced_action + "\n");
}

// The resource name doubles as the test name, so it must be unique within the list and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, StopTimeout,
                         ::testing::Values(stop_timeout_case{"fs", RSC_KIND_DISKMOUNT, "stop"},
                                           stop_timeout_case{"app2", RSC_KIND_APPLICATION, "forcedstop"}),
                         [](const auto& info) { return std::string(info.param.rsc); });

struct bad_order_case {
    const char* name;
    const char* rsc;
    std::vector<std::pair<const char*, std::string>> fields;
};

class BadOrder : public Single, public ::testing::WithParamInterface<bad_order_case> {};

// The same order without the changed field would stop app, so the silence comes from the one bad
// value. A number followed by other text, such as 4660x, is refused as a whole.
TEST_P(BadOrder, IsDroppedWithoutReply) {
    build();
    rscop(GetParam().rsc, 0, GetParam().fields);
    EXPECT_EQ(sent(T_LSX_RSC_OP_RET), nullptr);
    EXPECT_FALSE(agents_running());
    EXPECT_EQ(srv()->processing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, BadOrder,
    ::testing::Values(bad_order_case{"rscst_2", "app", {{"rscst", "2"}}},
                      bad_order_case{"rscst_text", "app", {{"rscst", "x"}}},
                      bad_order_case{"unknown_resource", "db", {}},
                      bad_order_case{"no_enable", "app", {{"enable", ""}}},
                      bad_order_case{"bad_seqno", "app", {{"seqno", "4660x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Single, UnknownServiceIsDroppedWithoutReply) {
    build();
    auto m = order(T_LSX_RSC_OP, {{"service", "mail"}, {"resource", "app"}, {"rscst", "0"}, {"enable", "1"},
                                   {"seqno", "1"}});
    // The handler is called directly instead of through process_msg(), and m still owns the
    // message afterwards.
    on_msg_update_rsc(m.get());
    EXPECT_TRUE(logged("on_msg_update_rsc: ERROR, Can't find service mail in lsx_srvlist."));
    EXPECT_EQ(sent(T_LSX_RSC_OP_RET), nullptr);
}

// A DiskMount whose status agent is missing after a start: exit 152 is not
// read as status bits.
TEST_F(Single, MissingStatusAgentFailsTheStart) {
    // The resource is added before build(), like any other change to the service, with 152 as the
    // code its status call gives.
    lsx_rsc* fs = resource("fs", RSC_KIND_DISKMOUNT, "152");
    fs->state = RSC_STOPPED;
    set_file("fs.nostart", "");
    build();
    rscop("fs", 1);
    const auto* reply = wait_reply();
    EXPECT_EQ(field(reply, orc_field::RETURN), "1");
    EXPECT_TRUE(logged("ERROR check resource fs error,maybe the script is not exist."));
    EXPECT_FALSE(logged("filesystem fs exit code"));
}

// ---- A post-check whose agent cannot be started

std::vector<pid_t> g_killed;
pid_t failing_fork() { return -1; }
// Reports success without sending anything, so a signal aimed at the old pid would be recorded and
// could not hit an unrelated process.
int recording_kill(pid_t pid, int) {
    g_killed.push_back(pid);
    return 0;
}

TEST_F(Single, PostCheckWithoutAChildArmsNoTimeOutAndKillsNothing) {
    build();
    lsxd_op_rsc* app = op_rsc("app");
    app->progress = RSC_PROGRESS_DONE;
    // If the check went on after the failed fork, this old pid would be taken for its child: a
    // time-out would be armed for it and would later kill it.
    app->pid = 4242;  // an agent reaped long ago
    const lsx_sys_ops& real = lsx_sys();
    // Only fork and kill are replaced. The table is a local variable, so the default operations
    // must be put back before the test returns.
    const lsx_sys_ops fake{failing_fork, recording_kill, real.timeout_add, real.source_remove};
    lsx_set_sys_ops(&fake);
    g_killed.clear();
    // TRUE keeps a GLib timer source alive, so the check will be tried again after a fork that
    // failed.
    EXPECT_EQ(check_rsc_hook(app), TRUE);
    EXPECT_EQ(opr()->op_timer, LSX_NO_TIMER);
    EXPECT_NE(app->progress, RSC_PROGRESS_CHECKING);
    EXPECT_TRUE(logged("ERROR, check resource app error ."));
    lsx_set_sys_ops(nullptr);
    // The made-up pid is taken back so that the fixture's clean-up does not find a child that
    // never existed.
    app->pid = -1;
    EXPECT_TRUE(g_killed.empty());
}

}  // namespace
