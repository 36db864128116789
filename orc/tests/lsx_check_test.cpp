// The post-operation check with stub status agents in the main loop: a slow
// start within its time-out and maxerrcount rounds, a stop and a forced stop
// that do not take, the restart after a check failure, an enable round, and
// how DiskMount status bits and a missing agent are judged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>

#include "clients/hb_api.h"
#include "clients/states.h"
#include "common/res_type.h"
#include "orc/lsx_check.h"
#include "orc/lsx_record.h"
#include "orc/lsx_run.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/tests/lsx_box.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tests/orc_fixture.h"

namespace {

using lsx_box::count;
using lsx_box::field;
using lsx_box::run_until;
using lsx_box::sent;

// Fixture with one service "web" and one operating record, which op points at. A test adds
// resources, puts the record into the middle of an operation by setting state, op_type, time-outs
// and stamp, and starts a check through the timer, check_srv_hook or check_server. It then runs
// the main loop until a log line, a captured message or a record field shows the verdict.
class PostCheck : public orc_test::OrcTest {
protected:
    static void SetUpTestSuite() { orc_test::track_children(); }
    void SetUp() override {
        OrcTest::SetUp();
        g_cl.local_node = "n1";
        g_cl.master = "n1";
        g_cl.first_start = 0;
        g_cl.hb = &handle_;
        // The capture is global and outlives a test. A reply left from an earlier test would end a
        // wait for sent(...) != nullptr at once.
        ops_test::g_sent.clear();
        install_lsx_service_hooks();
        dir = cvha_test::make_temp_dir();
        status_agent = dir + "/status";
        // <name>.delay, when present, holds the check back that many seconds.
        write(status_agent, "#!/bin/sh\n[ -e " + dir + "/$1.delay ] && sleep \"$(cat " + dir +
                                "/$1.delay)\"\ncode=$(cat " + dir + "/$1.code 2>/dev/null || echo 1)\nexit $code\n");
        ASSERT_EQ(chmod(status_agent.c_str(), 0755), 0);
        // Start makes the status answer 0, stop and forced stop 1.
        agent = dir + "/agent";
        // The operations steer the checks through the code file: "start app" writes 0 to app.code,
        // so the next "status app" exits 0, while stop and forcedstop both take the second branch
        // and write 1. The agent exits 0 in each case, so whether an operation took is learned
        // from the status alone.
        write(agent, "#!/bin/sh\ncase \"$2\" in start) echo 0 >" + dir + "/$1.code;; *) echo 1 >" + dir +
                         "/$1.code;; esac\nexit 0\n");
        ASSERT_EQ(chmod(agent.c_str(), 0755), 0);

        // The service, its cluster entry and the operating record are separate objects joined here
        // only by the name "web". Tests change enabled and the service's own state through srv(),
        // and the running operation through op.
        auto srv = std::make_unique<lsx_srv>();
        srv->name = "web";
        srv->enabled = 1;
        srv->state = SRV_RUNNING;
        srv->stable_state = SRV_RUNNING;
        lsx_srvlist.push_back(std::move(srv));
        auto s = malloc_srv_struct();
        s->name = "web";
        g_cl.srv_list.push_back(std::move(s));
        auto o = std::make_unique<lsxd_op_srv>();
        o->name = "web";
        o->check_mode = 2;
        o->check_timeout = 30;
        o->start_timeout = 30;
        o->stop_timeout = 30;
        o->forcestop_timeout = 30;
        op_srv_list.push_back(std::move(o));
        // The list owns the record and op only borrows it, so the pointer is good until TearDown
        // clears op_srv_list.
        op = op_srv_list.back().get();
    }
    void TearDown() override {
        // Agents still running would complete into freed records.
        run_until([this] {
            // A pid above 0 means an agent is still running; -1 is what the tests expect when none
            // was started.
            for (const auto& r : op->rsc_list)
                if (r->pid > 0) return false;
            return true;
        });
        // The post-check timer carries op as its argument, so it has to go before the list frees
        // the record, or a later firing would use freed memory.
        lsx_cancel_timer(&op->post_check_timer);
        lsx_cancel_timer(&op->op_timer);
        op_srv_list.clear();
        lsx_srvlist.clear();
        OrcTest::TearDown();
    }

    lsx_srv* srv() { return lsx_srvlist.front().get(); }

    // A resource whose status exits with the code in <dir>/<name>.code (1 when missing).
    lsxd_op_rsc* resource(const std::string& name, unsigned kind, int code) {
        auto r = std::make_unique<lsxd_op_rsc>();
        r->name = name;
        r->kind = static_cast<int>(kind);
        // The completion callback is handed only the resource, so this back pointer is its way to
        // the record whose fail_rsc and state it updates.
        r->srv = op;
        r->status = {status_agent, name};
        r->start = {agent, name, "start"};
        r->stop = {agent, name, "stop"};
        r->forcedstop = {agent, name, "forcedstop"};
        op->rsc_list.push_back(std::move(r));
        set_code(name, code);
        return op->rsc_list.back().get();
    }
    // The status script reads the file on each run, so a new code counts from the next check on.
    // This is how a test lets a resource come up halfway through.
    void set_code(const std::string& name, int code) { write(dir + "/" + name + ".code", std::to_string(code)); }

    // Arms the post-operation check as the end of a start or stop does.
    void arm_post_check() { lsx_arm_timer(&op->post_check_timer, LSX_POST_CHECK_FAST_MS, check_srv_hook, op); }

    // Tells the end of the rounds only after arm_post_check has been called; before that there is
    // no armed timer whose end it could show.
    static bool post_check_stopped(const lsxd_op_srv* o) { return o->post_check_timer == LSX_NO_TIMER; }
    // The division drops the fraction, so 1.9 seconds count as 1 and a test for at least 2 needs
    // two full seconds. The stamp must come from the same monotonic clock.
    static std::int64_t seconds_since(std::int64_t stamp) { return (g_get_monotonic_time() - stamp) / G_USEC_PER_SEC; }

    hb_handle handle_{nullptr, &ops_test::kFakeOps};
    std::string dir;
    std::string status_agent;
    std::string agent;
    lsxd_op_srv* op = nullptr;
};

// ---- Start

struct slow_start_case {
    // Failed rounds tolerated once the time-out has passed. The failing rows expect at least
    // maxerrcount + 1 "NOT running" lines: one for 0, two for 1.
    int maxerrcount;
    bool comes_up;  // the application answers after the first counted round
};

class SlowStart : public PostCheck, public ::testing::WithParamInterface<slow_start_case> {};

TEST_P(SlowStart, SucceedsWithinTimeOutPlusMaxerrcountRounds) {
    const auto c = GetParam();
    // The address answers as running from the start, so the outcome hangs on the application
    // alone.
    resource("ip", RSC_KIND_IP, 0);
    resource("app", RSC_KIND_APPLICATION, 1);
    op->state = SRV_STARTING;
    op->op_type = LSX_OP_START;
    op->start_timeout = 2;
    op->maxerrcount = c.maxerrcount;
    // The time-out is measured from this stamp, so it is taken right before the timer is armed.
    op->start_stamp = g_get_monotonic_time();
    arm_post_check();

    if (c.comes_up) {
        // Rounds before the time-out and the first counted one only wait.
        ASSERT_TRUE(run_until([&] { return op->err_count == 1; })) << log();
        EXPECT_GE(seconds_since(op->start_stamp), 2);
        EXPECT_FALSE(post_check_stopped(op));
        // One failed round of the two allowed has been counted, so the start is still open and the
        // next status run finds the application up.
        set_code("app", 0);
        ASSERT_TRUE(run_until([&] { return post_check_stopped(op); })) << log();
        EXPECT_TRUE(logged("resource post-start check, app is running."));
        EXPECT_FALSE(logged("start service web failed, stop it"));
        EXPECT_EQ(op->state, SRV_RUNNING);
        // Success clears the count, so failures of this start are not carried into a later
        // operation.
        EXPECT_EQ(op->err_count, 0);
        const auto* reply = sent(T_LSX_SRV_RET);
        // The replies in these tests carry RETURN 1 for success, 2 for a failed start and 5 for a
        // forced stop that failed. SRVST is the service state as a number: 0 stopped, 1 running, 4
        // unstable.
        EXPECT_EQ(field(reply, orc_field::RETURN), "1");
        EXPECT_EQ(field(reply, orc_field::SRVST), "1");
    } else {
        ASSERT_TRUE(run_until([] { return logged("start service web failed, stop it"); })) << log();
        EXPECT_GE(seconds_since(op->start_stamp), 2);
        // Only a lower bound can be checked, because rounds before the time-out log the same line
        // and the capture may hold a line twice.
        EXPECT_GE(count("resource post-start check, app is NOT running."), static_cast<std::size_t>(c.maxerrcount) + 1);
        EXPECT_EQ(op->err_count, 0);
        // The stop that follows ends the start, which is answered as failed.
        ASSERT_TRUE(run_until([] { return sent(T_LSX_SRV_RET) != nullptr; })) << log();
        // The pointer leads into the capture itself, so it is read before the main loop runs again
        // and can add messages.
        const auto* reply = sent(T_LSX_SRV_RET);
        EXPECT_EQ(field(reply, orc_field::RETURN), "2");
        // The reply names the failed resource by its kind number, not by its name.
        EXPECT_EQ(field(reply, orc_field::FAILRSC), std::to_string(RSC_KIND_APPLICATION));
        EXPECT_EQ(field(reply, orc_field::SRVST), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, SlowStart,
                         ::testing::Values(slow_start_case{2, true}, slow_start_case{0, false},
                                           slow_start_case{1, false}));

// ---- Stop and forced stop

TEST_F(PostCheck, StopThatDoesNotTakeEscalatesOnlyAfterTimeOutAndMaxerrcountRounds) {
    // For a stop the codes turn round: 1 is the wanted answer and 0 means the resource is still
    // there. No stop agent has run here, so app.code keeps 0 until the forced stop writes 1.
    resource("ip", RSC_KIND_IP, 1);
    resource("app", RSC_KIND_APPLICATION, 0);  // still running after its stop
    op->state = SRV_STOPPING;
    op->op_type = LSX_OP_STOP;
    op->stop_timeout = 2;
    op->maxerrcount = 1;
    op->stop_stamp = g_get_monotonic_time();
    // The end of a stop runs one round at once, then arms the timer.
    EXPECT_EQ(check_srv_hook(op), TRUE);
    arm_post_check();
    ASSERT_TRUE(run_until([] { return logged("stop service web time out, forcestop it"); })) << log();
    EXPECT_GE(seconds_since(op->stop_stamp), 2);
    EXPECT_GE(count("resource post-stop check, app is NOT stopped."), 2u);
    EXPECT_EQ(op->err_count, 0);
    // The forced stop takes, and the stop is answered as done.
    ASSERT_TRUE(run_until([] { return sent(T_LSX_SRV_RET) != nullptr; })) << log();
    // Either verdict of a round after the forced stop is accepted here; the state in the reply
    // settles that the service ended stopped.
    EXPECT_TRUE(logged("resource post-forcedstop check, app is NOT stopped.") ||
                logged("resource post-forcestop check, app is stopped."));
    EXPECT_EQ(field(sent(T_LSX_SRV_RET), orc_field::SRVST), "0");
}

struct forced_stop_case {
    int kernel_panic;
    int stable_state;
};

class ForcedStopFails : public PostCheck, public ::testing::WithParamInterface<forced_stop_case> {};

// With kernel panic off, or a service whose stable state is unknown, the
// node stays up and the service ends unstable. The event names the resource
// still running, even when the stopped address's check finishes last.
TEST_P(ForcedStopFails, EndsUnstable) {
    const auto c = GetParam();
    g_cl.kernel_panic = c.kernel_panic;
    srv()->stable_state = c.stable_state;
    resource("ip", RSC_KIND_IP, 1);
    resource("app", RSC_KIND_APPLICATION, 0);
    // The address is checked first but answers half a second late, so the healthy resource
    // completes after the failing one. An event built from the last completion would name ip
    // instead of app.
    write(dir + "/ip.delay", "0.5");
    op->state = SRV_FSTOPPING;
    // A forced stop is a phase of the stop and not an operation type of its own, which is why the
    // answer is still the ordinary T_LSX_SRV_RET.
    op->op_type = LSX_OP_STOP;
    op->forcestop_timeout = 2;
    op->maxerrcount = 0;
    op->forcestop_stamp = g_get_monotonic_time();
    arm_post_check();
    ASSERT_TRUE(run_until([&] { return post_check_stopped(op); })) << log();
    EXPECT_GE(seconds_since(op->forcestop_stamp), 2);
    EXPECT_EQ(op->state, SRV_UNSTABLE);
    const auto* reply = sent(T_LSX_SRV_RET);
    EXPECT_EQ(field(reply, orc_field::RETURN), "5");
    EXPECT_EQ(field(reply, orc_field::SRVST), "4");
    EXPECT_TRUE(logged("Event_Snmp: resource app of service web cannot be stopped forcibly on node n1 when service "
                       "stops timeout.and service is about to be unstable"))
        << log();
}

// Either value is enough to keep the node up: the first row has panic off with a known stable
// state, the second has panic on with an unknown one.
INSTANTIATE_TEST_SUITE_P(Safe, ForcedStopFails,
                         ::testing::Values(forced_stop_case{0, SRV_RUNNING}, forced_stop_case{1, SRV_UNKNOWN}));

// ---- Restart after a failed check

TEST_F(PostCheck, CheckFailureStopsAndRestartsTheServiceAfterItsPostStopCheck) {
    // An enable finds the running service broken: with maxerrcount 0 it is
    // stopped at once, held, and started again once its stop is confirmed.
    resource("ip", RSC_KIND_IP, 0);
    resource("app", RSC_KIND_APPLICATION, 1);
    op->state = SRV_RUNNING;
    op->op_type = LSX_OP_MGMT;
    op->maxerrcount = 0;
    op->restartaftercheckfail = 1;
    // The return of 1 says only that the round was begun. The status agents finish later in the
    // main loop, and the verdict is drawn there.
    ASSERT_EQ(check_server(op), 1);
    ASSERT_TRUE(run_until([] { return logged("service web is abnormal, stop it"); })) << log();
    EXPECT_TRUE(logged("Event_Snmp: service web restart when it is abnormal"));
    EXPECT_EQ(op->restart_pending, 1);
    // The service stays marked as processing from the failed check until the restart has ended,
    // across both the stop and the start.
    EXPECT_EQ(srv()->processing, 1);

    ASSERT_TRUE(run_until([] { return logged("service web restart successful"); })) << log();
    const std::string text = log();
    // Positions in the log stand for time. Each find gives the first occurrence, so the comparison
    // fails if a start was logged before the stop had been confirmed.
    const auto stopped = text.find("resource post-stop check, app is stopped.");
    const auto started = text.find("start service web, instance id");
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(stopped, started);
    EXPECT_EQ(op->restart_pending, 0);
    EXPECT_EQ(srv()->processing, 0);
    EXPECT_EQ(op->state, SRV_RUNNING);
    // The stop and start in between do not change what is answered: the order was an enable, so
    // its own reply type carries the final state.
    EXPECT_EQ(field(sent(T_LSX_MGMT_RET), orc_field::SRVST), "1");
}

// ---- Enable

TEST_F(PostCheck, EnableOfAStoppedServiceWithEverythingStoppedIsOk) {
    resource("ip", RSC_KIND_IP, 1);
    resource("app", RSC_KIND_APPLICATION, 1);
    op->state = SRV_STOPPED;
    op->op_type = LSX_OP_MGMT;
    ASSERT_EQ(check_server(op), 1);
    // This wait relies on check_server having moved progress away from idle before it returned;
    // otherwise it would end before any agent had answered.
    ASSERT_TRUE(run_until([&] { return op->progress == SRV_PROGRESS_IDLE; })) << log();
    EXPECT_EQ(op->op_ret, 1);
    EXPECT_EQ(op->state, SRV_STOPPED);
    const auto* reply = sent(T_LSX_MGMT_RET);
    EXPECT_EQ(field(reply, orc_field::RETURN), "1");
    EXPECT_EQ(field(reply, orc_field::SRVST), "0");
    // MGMTSTAT says whether the enable found a resource running: 0 here, 1 in the test where the
    // address of a stopped service is still up.
    EXPECT_EQ(field(reply, orc_field::MGMTSTAT), "0");
}

TEST_F(PostCheck, EnableRoundWithoutAgentsIsJudgedAtOnce) {
    lsxd_op_rsc* r = resource("ip", RSC_KIND_IP, 1);
    // An unmanaged resource gets no agent, so no completion will ever come to judge the round.
    // check_server has to do it before returning, which is why no main loop run follows.
    r->managed = 0;
    op->state = SRV_STOPPED;
    op->op_type = LSX_OP_MGMT;
    // Cleared first, so that the 1 expected below can only come from this round.
    op->op_ret = 0;
    ASSERT_EQ(check_server(op), 1);
    // No agent ran, and the round is already judged.
    EXPECT_EQ(r->pid, -1);
    EXPECT_EQ(op->op_ret, 1);
    EXPECT_EQ(op->op_timer, LSX_NO_TIMER);
    EXPECT_EQ(field(sent(T_LSX_MGMT_RET), orc_field::RETURN), "1");
}

TEST_F(PostCheck, EnableFindingAResourceRunningOfAStoppedServiceStopsIt) {
    // One running resource is enough to make a stopped service abnormal. The stop that follows
    // writes 1 to ip.code, so the reply can report the service as stopped.
    resource("ip", RSC_KIND_IP, 0);
    resource("app", RSC_KIND_APPLICATION, 1);
    op->state = SRV_STOPPED;
    op->op_type = LSX_OP_MGMT;
    ASSERT_EQ(check_server(op), 1);
    ASSERT_TRUE(run_until([] { return logged("service web's resource is running, abnormal, stop it"); })) << log();
    // The stop ends the enable; the reply says a resource was found running.
    ASSERT_TRUE(run_until([] { return sent(T_LSX_MGMT_RET) != nullptr; })) << log();
    EXPECT_EQ(field(sent(T_LSX_MGMT_RET), orc_field::MGMTSTAT), "1");
    EXPECT_EQ(field(sent(T_LSX_MGMT_RET), orc_field::SRVST), "0");
}

// ---- Exit codes: a kill and 152 before the DiskMount bits

struct code_case {
    const char* name;
    int srv_state;
    int stop_when_ro;
    // The signal that ended the agent, or 0 for a normal exit. It outranks the exit code: the
    // "Killed" row passes code 0, which alone would read as a running resource.
    int signo;
    // For a DiskMount the code is a set of bits, so 0x6 is usage above the limit (0x2) together
    // with read-only (0x4).
    int exitcode;
    // The same code can be judged by direction: with stop_when_ro set, 0x4 counts as stopped
    // during a start but as running during a stop, and so fails both.
    int rsc_state;
    // 0 when the status was judged, 1 when the agent could not be executed, 2 when it was killed.
    int result;
    // Follows from state and direction: a resource found stopped fails a start but not a stop, as
    // the 0x18 row shows. An unknown state fails either.
    bool fails;
    const char* log_line;
};

// GoogleTest finds these overloads by argument type and prints a readable case in its messages
// instead of the raw bytes of the struct.
void PrintTo(const code_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const slow_start_case& c, std::ostream* os) { *os << "maxerrcount " << c.maxerrcount; }
void PrintTo(const forced_stop_case& c, std::ostream* os) { *os << "kernel_panic " << c.kernel_panic; }

class ExitCodes : public PostCheck, public ::testing::WithParamInterface<code_case> {};

TEST_P(ExitCodes, JudgedPerState) {
    const auto c = GetParam();
    lsxd_op_rsc* fs = resource("fs", RSC_KIND_DISKMOUNT, 0);
    // A second resource still checking keeps the round open: only the one
    // completion is judged.
    lsxd_op_rsc* other = resource("ip", RSC_KIND_IP, 0);
    other->progress = RSC_PROGRESS_CHECKING;
    fs->stop_when_ro = c.stop_when_ro;
    fs->limitation = 80;
    fs->progress = RSC_PROGRESS_CHECKING;
    // No process stands behind this number; it only makes the resource look as if its agent were
    // running when the completion is delivered by hand.
    fs->pid = 4242;
    op->state = c.srv_state;
    op->op_type = c.srv_state == SRV_STARTING ? LSX_OP_START : LSX_OP_STOP;
    ProcTrack p{};
    p.privatedata = fs;
    on_check_rsc_op_finished(&p, 0, c.signo, c.exitcode);
    EXPECT_EQ(fs->state, c.rsc_state) << log();
    EXPECT_EQ(fs->result, c.result);
    EXPECT_EQ(fs->progress, RSC_PROGRESS_DONE);
    EXPECT_EQ(op->fail_rsc != 0, c.fails);
    EXPECT_TRUE(logged(c.log_line)) << log();
    // 152 is 0x98, which contains the bits 0x10 and 0x8. If it were not recognised before the bits
    // are read, a missing script would be reported as a disk that is down with a failed read.
    if (c.signo != 0 || c.exitcode == LSX_EXIT_NOT_EXECUTED) {
        EXPECT_FALSE(logged("filesystem fs exit code"));
        EXPECT_FALSE(logged("read failed"));
    }
    other->progress = RSC_PROGRESS_DONE;
}

INSTANTIATE_TEST_SUITE_P(
    DiskMount, ExitCodes,
    ::testing::Values(
        code_case{"Missing", SRV_STARTING, 0, 0, 152, RSC_UNKNOWN, 1, true, "maybe the script is not exist"},
        code_case{"MissingWhileStopping", SRV_STOPPING, 0, 0, 152, RSC_UNKNOWN, 1, true,
                  "maybe the script is not exist"},
        code_case{"Killed", SRV_STARTING, 0, SIGKILL, 0, RSC_UNKNOWN, 2, true, "op check resource fs time out"},
        code_case{"UsageAboveLimit", SRV_STARTING, 0, 0, 0x2, RSC_RUNNING, 0, false,
                  "filesystem fs partition ratio is more than 80%"},
        code_case{"ReadOnlyUsageHigh", SRV_STARTING, 0, 0, 0x6, RSC_RUNNING, 0, false, "filesystem fs can not be write"},
        code_case{"ReadOnlyStopsWhenRo", SRV_STARTING, 1, 0, 0x4, RSC_STOPPED, 0, true,
                  "resource post-start check, fs is NOT running."},
        code_case{"ReadOnlyWhileStopping", SRV_STOPPING, 1, 0, 0x4, RSC_RUNNING, 0, true,
                  "resource post-stop check, fs is NOT stopped."},
        code_case{"DiskDown", SRV_STARTING, 0, 0, 0x10, RSC_STOPPED, 0, true,
                  "resource post-start check, fs is NOT running."},
        code_case{"ReadFailedWhileStopping", SRV_STOPPING, 0, 0, 0x8, RSC_RUNNING, 0, true,
                  "resource post-stop check, fs is NOT stopped."},
        code_case{"DiskDownReadFailedWhileStopping", SRV_STOPPING, 0, 0, 0x18, RSC_STOPPED, 0, false,
                  "resource post-stop check, fs is stopped."},
        code_case{"DiskBack", SRV_STARTING, 0, 0, 0x20, RSC_RUNNING, 0, false,
                  "resource post-start check, fs is running."},
        code_case{"Failed", SRV_STARTING, 0, 0, 1, RSC_STOPPED, 0, true, "filesystem fs exit code 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostCheck, MissingAgentIsReportedAsSuch) {
    // A status vector naming no program: the runner's child exits 152.
    lsxd_op_rsc* fs = resource("fs", RSC_KIND_DISKMOUNT, 0);
    // Replaces the working vector set by resource(), so a real child fails to execute and the code
    // 152 travels through the process tracker instead of being passed in by the test.
    fs->status = {dir + "/no-such-agent", "fs"};
    op->state = SRV_STARTING;
    op->op_type = LSX_OP_START;
    op->start_timeout = 30;
    op->start_stamp = g_get_monotonic_time();
    ASSERT_EQ(check_server(op), 1);
    ASSERT_TRUE(run_until([&] { return op->progress == SRV_PROGRESS_IDLE; })) << log();
    EXPECT_TRUE(logged("ERROR check resource fs error,maybe the script is not exist."));
    EXPECT_FALSE(logged("filesystem fs read failed"));
    EXPECT_EQ(fs->result, 1);
}

// ---- Skipped firings

TEST_F(PostCheck, FiringsSkipDisabledUnstableAndBusyServices) {
    resource("ip", RSC_KIND_IP, 0);
    op->state = SRV_STARTING;
    srv()->enabled = 0;
    // TRUE is what a GLib timer callback returns to stay armed, so a skipped firing costs one
    // round and the next one tries again.
    EXPECT_EQ(check_srv_hook(op), TRUE);
    EXPECT_TRUE(logged("service web is disabled. skip service check"));
    EXPECT_EQ(op->rsc_list[0]->state, 0);
    srv()->enabled = 1;
    // The skip looks at the service's own state; the record stays in SRV_STARTING throughout.
    srv()->state = SRV_UNSTABLE;
    EXPECT_EQ(check_srv_hook(op), TRUE);
    EXPECT_TRUE(logged("service web is unstable. skip service check"));
    // Takes the service out of the unstable state, so that the record's busy progress is the only
    // reason left to skip.
    srv()->state = SRV_STARTING;
    op->progress = SRV_PROGRESS_CHECKING;
    EXPECT_EQ(check_srv_hook(op), TRUE);
    EXPECT_TRUE(logged("service web is processing, op check ignored"));
    EXPECT_EQ(op->rsc_list[0]->pid, -1);
    op->progress = SRV_PROGRESS_IDLE;
}

}  // namespace
