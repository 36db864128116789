// Periodic check rounds, the probe and the automatic resume of floating
// addresses, with the executor in a box: how status codes and time-outs are
// judged, when a failed service is stopped, restarted or reported, which
// services are skipped, the disk report, and the resume limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "orc/lsx_check.h"
#include "orc/lsx_resume.h"
#include "orc/membership.h"
#include "orc/orc.h"
#include "orc/tests/lsx_box.h"

namespace {

using lsx_box::count;
using lsx_box::field;
using lsx_box::run_until;
using lsx_box::sent;

// Calls the check timer's callback directly instead of waiting for an interval, then turns the
// loop until the work it began has ended. The fixtures for status codes, time-outs, skips, probes
// and resumes build on these two helpers.
class Periodic : public lsx_box::Box {
protected:
    // One periodic round of "web", run to its end.
    void round() {
        // The callback has the signature of a GLib timer function, so the name goes in as a
        // non-const pointer and TRUE means the timer stays armed. The tests below expect TRUE for
        // skipped rounds as well.
        ASSERT_EQ(srv_check_timer(const_cast<char*>("web")), TRUE);
        // Only the check record and the agents are looked at, not processing. A test that expects
        // the round to begin a stop or restart therefore calls settle() afterwards.
        ASSERT_TRUE(run_until([this] { return chk()->progress == SRV_PROGRESS_IDLE && !agents_running(); })) << log();
    }
    // Runs the loop until the check record is idle again after a stop or restart.
    void settle() {
        // A stop or restart begun by a check holds processing, so that flag has to fall too. An
        // idle record with no agent alive at this instant would not prove that the operation is
        // over.
        ASSERT_TRUE(run_until([this] {
            return chk()->progress == SRV_PROGRESS_IDLE && !srv()->processing && !agents_running();
        })) << log();
    }
};

// ---- Judging one round

struct round_case {
    const char* name;
    unsigned kind;
    // 0 makes a mounted disk local: it gets a disk entry and its state is reported. With 1 there
    // is no report, and codes 16 and 32 count as failures of the service instead.
    int netstorage;
    // Decides whether code 6 of a mounted disk is tolerated (0) or fails the round (1); the disk
    // entry and the report are the same either way.
    int stop_when_ro;
    const char* code;
    bool fails;              // the round counts as a failed one
    // 0 is down and 1 is up. 2 is an entry that is neither, and the report sent for it is still
    // "1".
    int disk;                // the local disk entry afterwards; -1 none
    const char* diskstatus;  // the disk report sent; "" none
};

class Rounds : public Periodic, public ::testing::WithParamInterface<round_case> {};

TEST_P(Rounds, StatusCodesOfARunningService) {
    const auto c = GetParam();
    lsx_rsc* r = resource("rsc", c.kind, c.code);
    r->netstorage = c.netstorage;
    r->stop_when_ro = c.stop_when_ro;
    // A limit of 2 keeps a single failed round below the point where the service is stopped, so
    // the verdict shows in err_count alone. For example, code "1" leaves err_count at 1 and the
    // agent log empty.
    srv()->maxerrcount = 2;
    build();
    round();
    EXPECT_EQ(chk()->err_count, c.fails ? 1 : 0) << log();
    EXPECT_EQ(sent(T_LSX_ABNORMAL), nullptr);
    EXPECT_EQ(agent_log(), "");  // nothing stopped after one round
    // With -1 the entries are not looked at; such a case only proves that no disk report was sent.
    if (c.disk >= 0) {
        ASSERT_EQ(chk()->disks.size(), 1U);
        EXPECT_EQ(chk()->disks[0].cur, c.disk);
    }
    if (*c.diskstatus == '\0') {
        EXPECT_EQ(sent(T_LSX_DISKRESUME), nullptr);
    } else {
        EXPECT_EQ(field(sent(T_LSX_DISKRESUME), orc_field::DISKSTATUS), c.diskstatus);
        EXPECT_EQ(field(sent(T_LSX_DISKRESUME), orc_field::SERVICE), "web");
    }
    // 152 is 128 + 16 + 8, so it contains the 16 that means a disk is down when it comes alone.
    // The missing agent has to be recognised first, which is why the disk-down line must not
    // appear for it.
    const bool missing_agent = std::string(c.code) == "152";
    EXPECT_EQ(logged("maybe the script is not exist"), missing_agent);
    if (missing_agent) {
        EXPECT_FALSE(logged("disk rsc is down"));
    }
}

// The pairs differ in one setting each. Code 16 on a local disk gives entry 0, report "0" and no
// failure, while on network storage it gives no report and a failed round. Case names become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, Rounds,
    ::testing::Values(round_case{"running", RSC_KIND_APPLICATION, 1, 0, "0", false, -1, ""},
                      round_case{"stopped", RSC_KIND_APPLICATION, 1, 0, "1", true, -1, ""},
                      round_case{"fs_ro_and_full", RSC_KIND_DISKMOUNT, 0, 0, "6", false, 2, "1"},
                      round_case{"fs_ro_stop_when_ro", RSC_KIND_DISKMOUNT, 0, 1, "6", true, 2, "1"},
                      round_case{"fs_read_failed", RSC_KIND_DISKMOUNT, 1, 0, "8", true, -1, ""},
                      round_case{"local_disk_down", RSC_KIND_DISKMOUNT, 0, 0, "16", false, 0, "0"},
                      round_case{"network_disk_down", RSC_KIND_DISKMOUNT, 1, 0, "16", true, -1, ""},
                      round_case{"local_disk_back", RSC_KIND_DISKMOUNT, 0, 0, "32", false, 1, "1"},
                      round_case{"network_disk_back", RSC_KIND_DISKMOUNT, 1, 0, "32", true, -1, ""},
                      // 152 carries bits 0x10 and 0x8: the missing agent is
                      // judged, the disk entry is left alone.
                      round_case{"fs_agent_missing", RSC_KIND_DISKMOUNT, 0, 0, "152", false, 2, "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The disk report over two local disks

struct walk_case {
    const char* first;
    const char* second;
    int expect;  // diskstatus sent
};

class DiskWalk : public Periodic, public ::testing::WithParamInterface<walk_case> {};

// The resources are added in the order d1, d2, and the walk follows that order. With "32" then
// "16" the first disk is up, the walk goes on and finds the second down, so 0 is sent. With "0"
// then "16" the first entry is unknown, the walk ends there and 1 is sent although d2 is down.
TEST_P(DiskWalk, ReportsDownWhenAnySeenDiskIsDown) {
    const auto c = GetParam();
    resource("d1", RSC_KIND_DISKMOUNT, c.first)->netstorage = 0;
    resource("d2", RSC_KIND_DISKMOUNT, c.second)->netstorage = 0;
    build();
    round();
    EXPECT_EQ(field(sent(T_LSX_DISKRESUME), orc_field::DISKSTATUS), std::to_string(c.expect)) << log();
}

INSTANTIATE_TEST_SUITE_P(Entries, DiskWalk,
                         ::testing::Values(walk_case{"32", "32", 1}, walk_case{"32", "16", 0},
                                           walk_case{"16", "32", 0},
                                           // An unknown entry ends the walk at once.
                                           walk_case{"32", "0", 1}, walk_case{"0", "16", 1},
                                           walk_case{"0", "0", 1}),
                         [](const auto& info) {
                             return std::string("d1_") + info.param.first + "_d2_" + info.param.second;
                         });

// A disk entry marked down by a stop: a healthy mounted status brings it
// back up (reported 1); an unmounted one leaves it down.
struct marked_down_case {
    const char* code;
    int disk;
    const char* diskstatus;
};

class MarkedDown : public Periodic, public ::testing::WithParamInterface<marked_down_case> {};

TEST_P(MarkedDown, MountedDiskIsUpAgain) {
    const auto c = GetParam();
    resource("fs", RSC_KIND_DISKMOUNT, c.code)->netstorage = 0;
    // Codes "1" and "8" may fail the round; a limit of 5 keeps that from starting a stop, which
    // would disturb the entry under test.
    srv()->maxerrcount = 5;
    build();
    ASSERT_EQ(chk()->disks.size(), 1U);
    // Written by hand after build(), when the entry exists, to put it in the state a stop leaves
    // behind. The starting value matters: code "6" raises an entry from 0 to 1, but in the round
    // cases above it leaves a fresh entry at 2.
    chk()->disks[0].cur = 0;
    round();
    EXPECT_EQ(chk()->disks[0].cur, c.disk) << log();
    EXPECT_EQ(field(sent(T_LSX_DISKRESUME), orc_field::DISKSTATUS), c.diskstatus);
}

INSTANTIATE_TEST_SUITE_P(Periodic, MarkedDown,
                         ::testing::Values(marked_down_case{"0", 1, "1"}, marked_down_case{"6", 1, "1"},
                                           marked_down_case{"1", 0, "0"}, marked_down_case{"8", 0, "0"}));

// ---- Failed rounds: maxerrcount, stop, restart, dependency mode

TEST_F(Periodic, FailedRoundsStopAfterMaxerrcountAndReportAbnormal) {
    // The first failed round only counts: no agent runs and the one message sent is the resource
    // status. The second reaches maxerrcount 2, so the service is stopped and T_LSX_ABNORMAL goes
    // out.
    resource("app", RSC_KIND_APPLICATION, "1");
    srv()->maxerrcount = 2;
    build();
    round();
    EXPECT_EQ(agent_log(), "");
    EXPECT_EQ(ops_test::g_sent.size(), 1U);  // the resource status update only
    // An ASSERT that fails inside round() returns from round() alone and the test would carry on.
    // This wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(round());
    settle();
    EXPECT_TRUE(logged("service web is abnormal, stop it"));
    EXPECT_EQ(agent_log(), "app stop\n");
    ASSERT_NE(sent(T_LSX_ABNORMAL), nullptr) << log();
    EXPECT_EQ(srv()->state, SRV_STOPPED);
}

TEST_F(Periodic, RestartAfterCheckFailRestartsOnTheSameNode) {
    resource("app", RSC_KIND_APPLICATION, "1");
    srv()->maxerrcount = 2;
    srv()->restartaftercheckfail = 1;
    build();
    round();
    EXPECT_EQ(agent_log(), "");
    round();
    // The log is awaited before settle() because settle() looks at flags and agents only, and
    // would not by itself show that the start followed the stop.
    ASSERT_TRUE(run_until([this] { return agent_log() == "app stop\napp start\n"; })) << log();
    settle();
    EXPECT_TRUE(logged("Event_Snmp: service web restart when it is abnormal"));
    EXPECT_EQ(std::count(ops_test::g_trap_kinds.begin(), ops_test::g_trap_kinds.end(), 11), 1);
    EXPECT_EQ(sent(T_LSX_ABNORMAL), nullptr);
    EXPECT_EQ(srv()->state, SRV_RUNNING);
}

TEST_F(Periodic, DependencyModeReportsAbnormalInsteadOfStopping) {
    // In this mode the first failed round is enough for the report, and the empty agent log shows
    // that the executor ran no stop of its own.
    g_cl.dep_mode = 1;
    resource("app", RSC_KIND_APPLICATION, "1");
    build();
    round();
    EXPECT_TRUE(logged("service web report abnormal due to status fail"));
    EXPECT_NE(sent(T_LSX_ABNORMAL), nullptr);
    EXPECT_EQ(agent_log(), "");
}

TEST_F(Periodic, OrderDuringACheckTriggeredRestartRunsAfterIt) {
    resource("app", RSC_KIND_APPLICATION, "1");
    srv()->restartaftercheckfail = 1;
    // A slow stop agent keeps the restart in its first half long enough for the order to arrive
    // while processing is 1. With a quick one the order could find the service free and never be
    // queued.
    set_file("app.stop", "slow");
    build();
    ASSERT_EQ(srv_check_timer(const_cast<char*>("web")), TRUE);
    ASSERT_TRUE(run_until([this] { return srv()->processing == 1 && agents_running(); })) << log();
    // The sequence number is sent in decimal and logged in hexadecimal, so 77 appears as 4D in the
    // line below.
    process_msg(order(T_LSX_SRV, {{"service", "web"}, {"seqno", "77"}, {"srvst", "0"}, {"instanceid", "-1"}}));
    EXPECT_TRUE(logged("insert op 4D into process buffer, service web is processing")) << log();
    // The reply belongs to the queued order, so waiting for it carries the test past the restart
    // and into the ordered stop. Waiting for an idle service alone could end between the two.
    ASSERT_TRUE(run_until([this] { return sent(T_LSX_SRV_RET) != nullptr; })) << log();
    settle();
    // The restart ran whole before the ordered stop; never two agents at once.
    EXPECT_EQ(agent_log(), "app stop\napp start\napp stop\n");
    EXPECT_EQ(srv()->state, SRV_STOPPED);
    EXPECT_EQ(field(sent(T_LSX_SRV_RET), orc_field::SRVST), "0");
}

// ---- Check time-outs

struct timeout_case {
    // How many timed-out checks it takes before one is judged a failure; with 0, none of the three
    // rounds is.
    int faultonchecktimeouts;
    int fails_at;  // round that counts as failed; 0 none of three
};

class CheckTimeouts : public Periodic, public ::testing::WithParamInterface<timeout_case> {};

TEST_P(CheckTimeouts, CountAsFailureOnlyAtTheConfiguredTimeOut) {
    const auto c = GetParam();
    // The status agent hangs, so each round can end only through the check time-out of 1 set
    // below. The maxerrcount of 5 leaves room for the counted failure without a stop.
    resource("app", RSC_KIND_APPLICATION, "hang")->faultonchecktimeouts = c.faultonchecktimeouts;
    srv()->check_timeout = 1;
    srv()->maxerrcount = 5;
    build();
    for (int i = 1; i <= 3; ++i) {
        round();
        const bool failed = i == c.fails_at;
        // With a limit of 3 the error count over the rounds runs 0, 0, 1; with a limit of 0 it
        // stays 0, 0, 0. The resource is RSC_UNKNOWN just in the round that counts and
        // RSC_NOT_CHECKED in the others.
        EXPECT_EQ(chk()->err_count, c.fails_at != 0 && i >= c.fails_at ? 1 : 0) << "round " << i;
        EXPECT_EQ(chk_rsc("app")->state, failed ? RSC_UNKNOWN : RSC_NOT_CHECKED) << "round " << i;
    }
    // The log line and the trap come with every time-out, whether or not it is counted as a
    // failure.
    EXPECT_EQ(lines("check resource app time out. check it"), 3U);
    EXPECT_EQ(std::count(ops_test::g_trap_kinds.begin(), ops_test::g_trap_kinds.end(), 0), 3);
}

INSTANTIATE_TEST_SUITE_P(Limits, CheckTimeouts, ::testing::Values(timeout_case{3, 3}, timeout_case{0, 0}),
                         [](const auto& info) { return "fault_after_" + std::to_string(info.param.faultonchecktimeouts); });

// ---- Services the round skips

struct skip_case {
    const char* name;
    // A plain function pointer, so the lambdas given here must capture nothing. Some of them
    // change g_cl and leave the service alone.
    void (*set)(lsx_srv*);
    const char* line;
    // Whether a resource status update leaves although no agent ran; of these cases, just the
    // disabled service with srv_disabled_show unset sends one.
    bool status_sent;
};

class Skips : public Periodic, public ::testing::WithParamInterface<skip_case> {};

TEST_P(Skips, NoAgentRuns) {
    const auto c = GetParam();
    resource("app", RSC_KIND_APPLICATION, "0");
    resource("nic", RSC_KIND_PUBNIC, "0");
    build();
    c.set(srv());
    ASSERT_EQ(srv_check_timer(const_cast<char*>("web")), TRUE);
    EXPECT_FALSE(agents_running());
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_EQ(sent(T_LSX_RSC_UPDATE_ST) != nullptr, c.status_sent);
    if (c.status_sent) {
        // Skipping a disabled service still rewrites its resource states: the application becomes
        // unknown, while the public network card is marked as not checked.
        EXPECT_EQ(chk_rsc("app")->state, RSC_UNKNOWN);
        EXPECT_EQ(chk_rsc("nic")->state, RSC_NOT_CHECKED);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, Skips,
    ::testing::Values(
        skip_case{"disabled", [](lsx_srv* s) { s->enabled = 0; }, "service web is disabled, period check ignored",
                  true},
        skip_case{"disabled_hidden",
                  [](lsx_srv* s) {
                      s->enabled = 0;
                      g_cl.srv_disabled_show = 1;
                  },
                  "service web is disabled, period check ignored", false},
        skip_case{"unstable", [](lsx_srv* s) { s->state = SRV_UNSTABLE; }, "service web is unstable, period check ignored.",
                  false},
        skip_case{"processing", [](lsx_srv* s) { s->processing = 1; },
                  "op in process, service web period check ignored, consumed 1 seconds", false},
        skip_case{"shutting_down", [](lsx_srv*) { g_cl.shutting_down = 1; },
                  "shutdown in progress, service web period check ignored", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Periodic, ServiceProcessingForHalfAnHourIsReleased) {
    resource("app", RSC_KIND_APPLICATION, "0");
    // Each round that finds the service processing adds the check interval to busy_seconds. The
    // first gives 900 and leaves the lock; the second gives 1800, half an hour, which releases the
    // service, and the same round goes on to check it.
    srv()->check_interval = 900;
    build();
    srv()->processing = 1;
    ASSERT_EQ(srv_check_timer(const_cast<char*>("web")), TRUE);
    EXPECT_TRUE(logged("consumed 900 seconds"));
    EXPECT_EQ(srv()->processing, 1);
    round();
    EXPECT_TRUE(logged("service web op take too long, unlock it"));
    EXPECT_EQ(srv()->processing, 0);
    EXPECT_EQ(srv()->busy_seconds, 0);
    EXPECT_TRUE(logged("period checking service: web, status: running"));
}

TEST_F(Periodic, StateChangeIsReportedOnceAndStoppedServiceWithRunningResourceIsStopped) {
    resource("app", RSC_KIND_APPLICATION, "0");
    srv()->state = SRV_UNKNOWN;
    build();
    round();
    EXPECT_EQ(field(sent(T_LSX_CHKSRV), orc_field::SRVST), "1") << log();
    // The captured messages are emptied so that the next check sees the second round's messages
    // alone; the first round's report would otherwise still be found.
    ops_test::g_sent.clear();
    round();
    EXPECT_EQ(sent(T_LSX_CHKSRV), nullptr);  // unchanged: not reported

    // The status agent still answers "0", running, so the recorded state and the resource now
    // contradict each other. The round resolves this by stopping the resource, not by marking the
    // service as running.
    srv()->state = SRV_STOPPED;
    round();
    settle();
    EXPECT_TRUE(logged("service web is stopped, but its resource app is running, abnormal"));
    EXPECT_EQ(agent_log(), "app stop\n");
    EXPECT_TRUE(logged("Service web resources stopped successfully due to resource automatic running on node n1"));
}

TEST_F(Periodic, ProbeReportsEveryEnabledService) {
    resource("app", RSC_KIND_APPLICATION, "0");
    srv()->state = SRV_UNKNOWN;
    build();
    probe_service_status();
    ASSERT_TRUE(run_until([] { return sent(T_LSX_PROBE) != nullptr; })) << log();
    EXPECT_EQ(field(sent(T_LSX_PROBE), orc_field::SRVST), "1");
    EXPECT_TRUE(logged("probe service web, status running"));
    EXPECT_EQ(srv()->state, SRV_RUNNING);
    EXPECT_EQ(chk()->op_type, LSX_OP_NONE);
    // The report can arrive before the last agent has gone. Waiting here makes sure that the agent
    // check after the second probe judges that probe and not a leftover of the first.
    run_until([] { return !agents_running(); });

    ops_test::g_sent.clear();
    srv()->enabled = 0;
    probe_service_status();
    EXPECT_FALSE(agents_running());
    EXPECT_EQ(sent(T_LSX_PROBE), nullptr);
}

// A probe arriving while a check-begun stop or restart runs leaves the
// record to it: the stop completes and reports, the service is not held.
struct busy_probe_case {
    int restartaftercheckfail;
    const char* agents;  // what ran, in order
    int state;
    bool abnormal;  // n_ab sent
};

class BusyProbe : public Periodic, public ::testing::WithParamInterface<busy_probe_case> {};

TEST_P(BusyProbe, CheckBegunStopOrRestartCompletes) {
    const auto c = GetParam();
    resource("app", RSC_KIND_APPLICATION, "1");
    srv()->restartaftercheckfail = c.restartaftercheckfail;
    // The slow stop leaves time for the probe to arrive while processing is 1. The probe is then
    // dropped for this service, so no T_LSX_PROBE is sent even after the operation ends.
    set_file("app.stop", "slow");
    build();
    ASSERT_EQ(srv_check_timer(const_cast<char*>("web")), TRUE);
    ASSERT_TRUE(run_until([this] { return srv()->processing == 1 && agents_running(); })) << log();
    probe_service_status();
    EXPECT_TRUE(logged("service web is processing, probe ignored"));
    settle();
    EXPECT_EQ(agent_log(), c.agents) << log();
    EXPECT_EQ(srv()->state, c.state);
    EXPECT_EQ(srv()->processing, 0);
    EXPECT_EQ(chk()->op_type, LSX_OP_NONE);
    EXPECT_EQ(sent(T_LSX_ABNORMAL) != nullptr, c.abnormal);
    EXPECT_EQ(sent(T_LSX_PROBE), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Periodic, BusyProbe,
                         ::testing::Values(busy_probe_case{0, "app stop\n", SRV_STOPPED, true},
                                           busy_probe_case{1, "app stop\napp start\n", SRV_RUNNING, false}));

TEST_F(Periodic, ProbeLeavesAServiceUnderAnOrderedOperation) {
    resource("app", RSC_KIND_APPLICATION, "0");
    build();
    // Set by hand with no agent running, so a probe that took over the record or released the
    // service would show at once in op_type or processing.
    srv()->processing = 1;
    probe_service_status();
    EXPECT_FALSE(agents_running());
    EXPECT_EQ(chk()->op_type, LSX_OP_NONE);
    EXPECT_EQ(srv()->processing, 1);
}

TEST_F(Periodic, CheckTimersArmOnlyForServicesOfThisNode) {
    resource("app", RSC_KIND_APPLICATION, "0");
    auto other = std::make_unique<lsx_srv>();
    other->name = "mail";
    other->check_interval = 5;
    lsx_srvlist.push_back(std::move(other));
    // The second service has a check interval but no state for n1, which shows that an interval
    // alone does not arm a timer.
    add_srv_check_timers();
    EXPECT_EQ(lsx_check_timer_armed("web"), 1);
    EXPECT_EQ(lsx_check_timer_armed("mail"), 0);  // no node state for n1
    lsx_check_timers_clear();
    EXPECT_EQ(lsx_check_timer_armed("web"), 0);
}

// ---- Automatic resume of a non-critical floating address

class Resume : public Periodic {
protected:
    // Describes one address twice: as a resource of the executor and as a resource of the
    // configuration, under the same service and resource names. The address names its link by link
    // id, and that link is up. build() is left to the tests, so they can still change the resource
    // before it.
    void SetUp() override {
        Periodic::SetUp();
        ip = resource("ip", RSC_KIND_IP, "1");
        ip->critical = 0;
        ip->max_auto_resume = 2;
        srv()->maxerrcount = 2;  // a critical address failing once stops nothing
        resource("app", RSC_KIND_APPLICATION, "0");
        srv_struct* s = g_cl.srv_list.front().get();
        auto r = malloc_rsc_struct();
        r->srv_name = "web";
        r->rsc_name = "ip";
        r->kind = static_cast<int>(RSC_KIND_IP);
        r->addrs.push_back({"203.0.113.5", "nic", "n1", 4});
        s->rsc_list.push_back(std::move(r));
        node_struct* n1 = g_cl.node_list.front().get();
        auto link = malloc_link_struct("veth0", n1);
        link->linkid = "nic";
        link->status = 1;
        n1->links.push_back(std::move(link));
    }
    // A round that finds the address gone, and the resume it may start run to its end.
    void failing_round() {
        // The code is set again each time, so the round finds the address gone whatever the
        // previous resume did to it.
        set_code("ip", "1");
        round();
        settle();
    }
    // Counts log lines since the start of the test, so the result is a running total and not the
    // resumes of the last round.
    std::size_t resumes() { return lines("begin auto resume"); }
    lsx_rsc* ip = nullptr;
};

// With a limit of 2 the total runs 1, 2, 2: the third failing round is refused and logged.
// Clearing the counts allows resumes again, and the next failing round brings the total to 3.
TEST_F(Resume, RestartsUpToTheLimitUntilAnOrderClearsTheCount) {
    build();
    failing_round();
    EXPECT_EQ(resumes(), 1U);
    EXPECT_EQ(field(sent(T_LSX_RSC_OP_RET), orc_field::RETURN), "0") << log();
    failing_round();
    EXPECT_EQ(resumes(), 2U);
    failing_round();
    EXPECT_EQ(resumes(), 2U);
    EXPECT_TRUE(logged("rsc ip auto_resume_count is 2, has reached the max count of auto resume."));
    EXPECT_EQ(agent_log(), "ip start\nip start\n");
    EXPECT_EQ(srv()->state, SRV_RUNNING);  // the service ran throughout

    clean_rsc_resume_counts(srv(), nullptr, 1);  // as an "n_srv" order does
    failing_round();
    EXPECT_EQ(resumes(), 3U);
}

TEST_F(Resume, NoLimitResumesEveryTime) {
    // -1 removes the limit, while 0 turns automatic resume off, as the refusal cases below show.
    ip->max_auto_resume = -1;
    build();
    for (int i = 0; i < 3; ++i) failing_round();
    EXPECT_EQ(resumes(), 3U);
}

TEST_F(Resume, AddressNamingTheLinkByDeviceIsResumedWithoutAnError) {
    // Replaces the link id "nic" with the device name "veth0"; both must lead to the same link.
    g_cl.srv_list.front()->rsc_list.back()->addrs.front().pubnic = "veth0";
    build();
    failing_round();
    EXPECT_EQ(resumes(), 1U) << log();
    EXPECT_FALSE(logged("can't find link"));
}

struct refusal_case {
    const char* name;
    void (*set)(lsx_rsc* ip);
};

class ResumeRefused : public Resume, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ResumeRefused, NoStart) {
    // Applied before build() to a fixture that would otherwise resume the address, so the one
    // changed condition accounts for the refusal. The critical case fails a round, but the
    // maxerrcount of 2 keeps that from starting a stop.
    GetParam().set(ip);
    build();
    set_code("ip", "1");
    round();
    EXPECT_EQ(resumes(), 0U) << log();
    EXPECT_EQ(agent_log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, ResumeRefused,
    ::testing::Values(refusal_case{"critical", [](lsx_rsc* r) { r->critical = 1; }},
                      refusal_case{"disabled", [](lsx_rsc* r) { r->max_auto_resume = 0; }},
                      refusal_case{"link_down",
                                   [](lsx_rsc*) { g_cl.node_list.front()->links.front()->status = 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A resume from a work link that came back never runs beside an operation.
TEST_F(Resume, BusyServiceOrResourceIsNotResumed) {
    build();
    // The states are set by hand so that ip_auto_resume() can be called without a check round. It
    // returns 0 when it refuses and 1 when it has begun a start.
    chk()->state = SRV_RUNNING;
    chk_rsc("ip")->state = RSC_STOPPED;
    srv()->processing = 1;
    EXPECT_EQ(ip_auto_resume("web", "ip"), 0);
    srv()->processing = 0;
    // The service is free now, but the address itself is already being started; that alone is
    // enough to refuse.
    op_rsc("ip")->progress = RSC_PROGRESS_STARTING;
    EXPECT_EQ(ip_auto_resume("web", "ip"), 0);
    EXPECT_EQ(resumes(), 0U);
    op_rsc("ip")->progress = RSC_PROGRESS_CLEARED;
    ASSERT_EQ(ip_auto_resume("web", "ip"), 1);
    // The resume takes the processing flag like an ordered operation, so other work for this
    // service has to wait until it ends.
    EXPECT_EQ(srv()->processing, 1);
    EXPECT_NE(opr()->op_timer, LSX_NO_TIMER);  // under the start time-out
    settle();
    EXPECT_EQ(agent_log(), "ip start\n");
}

TEST_F(Resume, CountsAreForgivenAfterFiveRoundsPerAllowedResume) {
    build();
    ip->auto_resume_count = 2;
    chk()->state = SRV_RUNNING;
    chk_rsc("ip")->state = RSC_RUNNING;
    // Five rounds for each of the 2 allowed resumes makes 10, and the count has to go beyond that.
    // Ten good rounds leave both counters standing at 2 and 10; the eleventh sets both to 0.
    for (int i = 0; i < 10; ++i) add_rsc_period_run_count("web", "ip");
    EXPECT_EQ(ip->auto_resume_count, 2);
    EXPECT_EQ(ip->period_run_count, 10);
    add_rsc_period_run_count("web", "ip");
    EXPECT_EQ(ip->auto_resume_count, 0);
    EXPECT_EQ(ip->period_run_count, 0);
    EXPECT_TRUE(logged("rsc ip of srv web auto_resume_count and period_run_count clean 0"));
}

}  // namespace

namespace {

// One recorded timer request. The service name is copied into a string, so the test can read it
// without depending on how long the caller's pointer stays valid.
struct fake_timer {
    guint ms;
    GSourceFunc fn;
    std::string data;
};
std::vector<fake_timer> g_fake_timers;
// Records the request and schedules nothing; the test calls the function itself. The id is the
// size after the insertion, so it starts at 1 and is never 0, which GLib does not use as a source
// id.
guint fake_timeout_add(guint ms, GSourceFunc fn, gpointer data) {
    g_fake_timers.push_back({ms, fn, static_cast<const char*>(data)});
    return static_cast<guint>(g_fake_timers.size());
}
// Does nothing, so clearing the timers leaves the recorded list as it is.
void fake_source_remove(guint) {}

// Builds one node of the dependency tree. Without a parent the node goes to *owner, which must
// then be non-null; with a parent, the parent's children own it and owner is not touched. The
// returned pointer stays valid because moving a unique_ptr does not move the object. Only nodes
// with a parent are entered by name, so the root is not.
ha_gnode* tree_node(const char* name, ha_gnode* parent, ha_tree* owner) {
    auto g = std::make_unique<ha_gnode>();
    auto d = std::make_shared<srvdep_gnodedata>();
    d->name = name;
    g->data = d;
    g->parent = parent;
    ha_gnode* raw = g.get();
    if (parent == nullptr) {
        *owner = std::move(g);
    } else {
        parent->children.push_back(std::move(g));
    }
    if (parent != nullptr) g_cl.srvdep_names[name] = raw;
    return raw;
}

// Dependency mode: each service's check starts after depth × 2 s, then runs
// at its check interval.
TEST_F(Periodic, StaggeredChecksFollowTheServiceTree) {
    // The root counts as depth 1. That puts web at depth 2 and db, its child, at depth 3, giving
    // first delays of 4000 and 6000 ms. The mail node has no service here, so it logs an error and
    // gets no timer.
    resource("app", RSC_KIND_APPLICATION, "0");
    auto db = std::make_unique<lsx_srv>();
    db->name = "db";
    db->check_interval = 7;
    lsx_srvlist.push_back(std::move(db));
    auto s = malloc_srv_struct();
    s->name = "db";
    s->nodest_list.push_back(malloc_nodest_struct("n1", s.get()));
    g_cl.srv_list.push_back(std::move(s));
    ha_gnode* root = tree_node("root", nullptr, &g_cl.srvdep_tree);
    ha_gnode* web = tree_node("web", root, nullptr);
    tree_node("db", web, nullptr);
    tree_node("mail", root, nullptr);  // not a service of this executor

    const lsx_sys_ops& real = lsx_sys();
    // Only the two timer calls are replaced; fork and kill stay as they were.
    const lsx_sys_ops fake{real.fork, real.kill, fake_timeout_add, fake_source_remove};
    lsx_set_sys_ops(&fake);
    g_fake_timers.clear();
    delay_add_check_timer();
    ASSERT_EQ(g_fake_timers.size(), 2U) << log();
    EXPECT_EQ(g_fake_timers[0].data, "web");
    EXPECT_EQ(g_fake_timers[0].ms, 4000U);
    EXPECT_EQ(g_fake_timers[1].data, "db");
    EXPECT_EQ(g_fake_timers[1].ms, 6000U);
    EXPECT_TRUE(logged("delay_add_check_timer: ERROR srv_temp is NULL"));

    // Taken as a copy because the callback adds a timer to g_fake_timers, and growing the vector
    // could leave a reference into it dangling.
    const fake_timer db_start = g_fake_timers[1];
    // FALSE ends the delay timer after one run. Before returning it arms the repeating check at
    // the service's own interval, 7 s or 7000 ms.
    EXPECT_EQ(db_start.fn(const_cast<char*>(db_start.data.c_str())), FALSE);
    ASSERT_EQ(g_fake_timers.size(), 3U);
    EXPECT_EQ(g_fake_timers[2].ms, 7000U);
    EXPECT_EQ(g_fake_timers[2].fn, srv_check_timer);
    // The timers are cleared while the fake calls are still installed, because their ids are known
    // to the fakes alone and would mean nothing to GLib. The fake table is a local object, so it
    // is replaced before the test returns.
    lsx_check_timers_clear();
    lsx_set_sys_ops(nullptr);
}

}  // namespace
