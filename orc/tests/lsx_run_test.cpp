// Agent runners and operation timers with stub agents written into a temp
// directory: the child's set-up, exit codes, signals, programs that cannot
// run, the vector each runner picks, and the time-outs that kill by pid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/res_type.h"
#include "orc/lsx_record.h"
#include "orc/lsx_run.h"
#include "orc/lsx_timer.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

// What a completion handler was given.
struct done {
    // The name bound into the handler that ran, which tells the tests which completion path the
    // runner chose.
    std::string handler;
    std::string rsc;
    std::string proctype;
    // 0 after a normal exit. After a death by signal it holds the signal and exitcode is 0.
    int signo;
    int exitcode;
};
// Handlers are plain function pointers without a user argument, so they report through this
// global. It is emptied in SetUp and again before each table row, which lets the checks use index
// 0.
std::vector<done> finished;

// The name is a template argument, so each instantiation is a distinct plain function that knows
// its own label. The tracked data must be an lsxd_op_rsc, since it is cast without a check.
template <const char* name>
void record(ProcTrack* p, int, int signo, int exitcode) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    finished.push_back({name, rsc->name, p->ops->proctype(p), signo, exitcode});
    // Marks the child as gone. Tests that need the pid after the exit have to copy it first.
    rsc->pid = -1;
}
// Named arrays with static storage, because a string literal cannot be a template argument for a
// `const char*` parameter.
constexpr char kStart[] = "start", kStop[] = "stop", kForce[] = "forcestop", kCheckSingle[] = "check_single",
               kStartSingle[] = "start_single", kStopSingle[] = "stop_single", kForceSingle[] = "forcestop_single",
               kCheck[] = "check";
// check_resource receives its callbacks as an argument instead of through
// install_lsx_run_handlers. The object is global so that it is still there when the child ends,
// long after the runner has returned.
ProcTrack_ops check_ops{[](ProcTrack* p, int s, int sig, int code, int) { record<kCheck>(p, s, sig, code); }, nullptr,
                        lsx_pubnic_proctype};

// The tests fork real children and collect their exits in the main loop. `srv` owns the resources
// and `dir` holds the stub scripts, both fresh for each test.
class Agents : public OrcTest {
protected:
    static void SetUpTestSuite() { orc_test::track_children(); }
    void SetUp() override {
        OrcTest::SetUp();
        finished.clear();
        // The seven handlers share one signature, so the compiler would accept them in a wrong
        // order; EachRunnerPicksItsVector is what detects a swap.
        install_lsx_run_handlers({record<kStart>, record<kStop>, record<kForce>, record<kCheckSingle>,
                                  record<kStartSingle>, record<kStopSingle>, record<kForceSingle>});
        dir = cvha_test::make_temp_dir();
        srv.name = "web";
        // lsx_rsc_proctype builds its name from this field, not from the runner called, so
        // "stop_service" in ChildSetUp comes from here.
        srv.op_type = LSX_OP_STOP;
    }
    void TearDown() override {
        // Takes out the table a test may have installed; otherwise later tests, which need real
        // children, would meet the stub's failing fork or its recorded kills.
        lsx_set_sys_ops(nullptr);
        OrcTest::TearDown();
    }
    // A stub agent: /bin/sh with the body, made executable unless told not.
    std::string stub(const std::string& name, const std::string& body, mode_t mode = 0755) {
        const std::string path = dir + "/" + name;
        write(path, "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    // A resource of the service whose four vectors run program with the action last.
    lsxd_op_rsc* resource(const std::string& name, unsigned kind, const std::string& program) {
        auto r = std::make_unique<lsxd_op_rsc>();
        r->name = name;
        r->kind = static_cast<int>(kind);
        r->srv = &srv;
        using slot = std::pair<std::vector<std::string>*, const char*>;
        // "arg one" holds a space on purpose: a runner that joined the vector into a shell command
        // would split it into two arguments.
        for (auto [v, action] : {slot{&r->start, "start"}, slot{&r->stop, "stop"},
                                 slot{&r->forcedstop, "forcedstop"}, slot{&r->status, "status"}})
            *v = {program, "arg one", action};
        // The disk mount agent's action word is "forcestop", without the d. The differing word
        // also shows in the output which kind's vector was run.
        if (kind == RSC_KIND_DISKMOUNT) r->forcedstop.back() = "forcestop";
        srv.rsc_list.push_back(std::move(r));
        // The pointer survives later additions, because the list holds unique_ptrs, but not a
        // clear() of the list.
        return srv.rsc_list.back().get();
    }
    // Runs the main loop until n children have been handled (bounded).
    static bool wait_finished(std::size_t n) {
        return orc_test::run_until([n] { return finished.size() >= n; });
    }
    // Polls the file system for up to 60 seconds without running the main loop, so no child exit
    // or timer is handled while it waits.
    static bool wait_file(const std::string& path) {
        const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (access(path.c_str(), F_OK) != 0 && g_get_monotonic_time() < end) g_usleep(10000);
        return access(path.c_str(), F_OK) == 0;
    }
    std::string dir;
    lsxd_op_srv srv;
};

TEST_F(Agents, ChildSetUp) {
    // Set to "no" in the parent so that the "yes" seen by the agent can only have come from the
    // runner.
    setenv("HA_LOGD", "no", 1);
    // A descriptor orc holds open must not reach the agent.
    // A high number, clear of the descriptors the agent's shell opens itself.
    const int opened = open("/dev/zero", O_RDONLY);
    ASSERT_GE(opened, 0);
    // Takes the lowest free descriptor from 200 up. F_DUPFD leaves close-on-exec off, so the copy
    // would pass through exec unless the runner deals with it.
    const int held = fcntl(opened, F_DUPFD, 200);
    ASSERT_GE(held, 200);
    close(opened);
    const std::string out = dir + "/seen";
    // The two links are read before the output is redirected, as descriptor 1 would otherwise be
    // the result file. `$$` stays the main shell's pid inside `$(...)`, and field 5 of its stat
    // line is the process group. Writing to a .tmp name and renaming it makes the result appear
    // complete or not at all.
    const std::string prog =
        stub("agent", "o=$(readlink /proc/$$/fd/1); h=$(readlink /proc/$$/fd/" + std::to_string(held) +
                          " || echo closed)\n{ echo \"$HA_LOGD\"; echo $$; cut -d' ' -f5 /proc/$$/stat; echo \"$o\";"
                          " echo \"$h\"; echo \"$1|$2\"; } >" + out + ".tmp; mv " + out + ".tmp " + out);
    lsxd_op_rsc* r = resource("r1", RSC_KIND_APPLICATION, prog);
    ASSERT_EQ(stop_resource(r), 1);
    EXPECT_GT(r->pid, 1);
    EXPECT_EQ(r->progress, RSC_PROGRESS_STOPPING);
    // Copied now, because the handler sets r->pid to -1 when the child ends.
    const pid_t pid = r->pid;
    ASSERT_TRUE(wait_finished(1)) << log();
    // Kept open until the agent has finished, so "closed" in its output reflects the child's
    // set-up and not this call.
    close(held);
    unsetenv("HA_LOGD");

    std::vector<std::string> lines;
    std::string text = cvha_test::read_file(out);
    // Collects lines that end in a newline; a cut-off last line would not be added and the count
    // below would fail.
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_EQ(lines[0], "yes");
    EXPECT_EQ(lines[1], std::to_string(pid));
    EXPECT_EQ(lines[2], std::to_string(pid)) << "own process group";
    EXPECT_EQ(lines[3], "/dev/null");
    EXPECT_EQ(lines[4], "closed");
    EXPECT_EQ(lines.back(), "arg one|stop") << "one argument per entry, no shell";
    EXPECT_EQ(finished[0].exitcode, 0);
    EXPECT_EQ(finished[0].signo, 0);
    EXPECT_EQ(finished[0].handler, "stop");
    // Service, resource and operation run together without a separator.
    EXPECT_EQ(finished[0].proctype, "webr1stop_service");
    EXPECT_TRUE(logged("stop resource r1"));
    EXPECT_TRUE(logged("stop_resource:" + prog + " arg one stop"));
}

TEST_F(Agents, ExitCodesSignalsAndProgramsThatCannotRun) {
    struct Case {
        const char* what;
        std::string program;
        int exitcode;
        int signo;
        const char* line;
    };
    // Exit codes, 153 included, arrive unchanged. When exec itself fails, the child logs the errno
    // and exits with 152: 2 is ENOENT for the missing file, 13 is EACCES for the stub with mode
    // 0644. The runner still returns 1 in those rows, because the fork succeeded.
    const std::vector<Case> cases = {
        {"exit 0", stub("ok", "exit 0"), 0, 0, nullptr},
        {"exit 1", stub("one", "exit 1"), 1, 0, nullptr},
        {"exit 2", stub("two", "exit 2"), 2, 0, nullptr},
        {"exit 153", stub("app", "exit 153"), 153, 0, nullptr},
        {"killed by a signal", stub("sig", "kill -TERM $$; sleep 100"), 0, SIGTERM, nullptr},
        {"missing program", dir + "/missing", 152, 0, "start_resource: the errno of Execv(): 2"},
        {"not executable", stub("noexec", "exit 0", 0644), 152, 0, "start_resource: the errno of Execv(): 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        finished.clear();
        lsxd_op_rsc* r = resource(c.what, RSC_KIND_APPLICATION, c.program);
        ASSERT_EQ(start_resource(r), 1);
        ASSERT_TRUE(wait_finished(1));
        EXPECT_EQ(finished[0].exitcode, c.exitcode);
        EXPECT_EQ(finished[0].signo, c.signo);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << log();
        }
    }
    // The check runners log the other form.
    finished.clear();
    lsxd_op_rsc* r = resource("chk", RSC_KIND_IP, dir + "/missing");
    ASSERT_EQ(check_resource(r, &check_ops), 1);
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(finished[0].exitcode, 152);
    EXPECT_EQ(finished[0].handler, "check");
    // Comes from the proctype function in check_ops, so it names neither the service nor its
    // operation.
    EXPECT_EQ(finished[0].proctype, "pubniccheckchk");
    EXPECT_TRUE(logged("ERROR, check_resource: the errno of execv(): 2"));
    // stop_resource logs its command line, as ChildSetUp shows, but this runner does not. The exec
    // error has a blank after the colon and so does not match.
    EXPECT_FALSE(logged("check_resource:" + dir));
}

TEST_F(Agents, EachRunnerPicksItsVector) {
    const std::string out = dir + "/actions";
    // Appends the action word, the second argument, so an agent run twice would leave two lines
    // and fail the comparison.
    const std::string prog = stub("agent", "echo \"$2\" >>" + out);
    struct Case {
        const char* what;
        int (*runner)(lsxd_op_rsc*);
        unsigned kind;
        const char* action;
        const char* handler;
        int progress;
        int single_op;
        const char* pre_log;
    };
    // For the whole-service forced stop, RawDisk, IP and PubNIC run the stop vector, while
    // DiskMount and Application run the forcedstop vector. The single forced stop differs for
    // DiskMount, which runs plain stop there. Progress is 1 for check, 2 for start and 3 for
    // either stop. single_op is 1, 2 or 3 for the single start, stop and forced stop, and stays 0
    // for the others, the single check included.
    const std::vector<Case> cases = {
        {"start", start_resource, RSC_KIND_IP, "start", kStart, 2, 0, "start resource "},
        {"stop", stop_resource, RSC_KIND_IP, "stop", kStop, 3, 0, "stop resource "},
        {"forced stop of RawDisk", forcestop_resource, RSC_KIND_RAWDISK, "stop", kForce, 3, 0, "force stop resource "},
        {"forced stop of IP", forcestop_resource, RSC_KIND_IP, "stop", kForce, 3, 0, nullptr},
        {"forced stop of PubNIC", forcestop_resource, RSC_KIND_PUBNIC, "stop", kForce, 3, 0, nullptr},
        {"forced stop of DiskMount", forcestop_resource, RSC_KIND_DISKMOUNT, "forcestop", kForce, 3, 0, nullptr},
        {"forced stop of Application", forcestop_resource, RSC_KIND_APPLICATION, "forcedstop", kForce, 3, 0, nullptr},
        {"single check", check_resource_single, RSC_KIND_IP, "status", kCheckSingle, 1, 0, nullptr},
        {"single start", start_resource_single, RSC_KIND_IP, "start", kStartSingle, 2, 1, " only"},
        {"single stop", stop_resource_single, RSC_KIND_IP, "stop", kStopSingle, 3, 2, " only"},
        {"single forced stop of DiskMount", forcestop_resource_single, RSC_KIND_DISKMOUNT, "stop", kForceSingle, 3, 3,
         nullptr},
        {"single forced stop of Application", forcestop_resource_single, RSC_KIND_APPLICATION, "forcedstop",
         kForceSingle, 3, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        finished.clear();
        // Removes the previous row's action, since the stub appends.
        unlink(out.c_str());
        // The row's index, which works because `c` is a reference into the vector; with a copy the
        // pointer difference would be meaningless.
        const std::string name = std::string("r") + std::to_string(&c - cases.data());
        lsxd_op_rsc* r = resource(name, c.kind, prog);
        ASSERT_EQ(c.runner(r), 1);
        // Read before the main loop runs, so these are the values the runner set, not ones left by
        // a completion handler.
        EXPECT_EQ(r->progress, c.progress);
        EXPECT_EQ(r->single_op, c.single_op);
        ASSERT_TRUE(wait_finished(1));
        EXPECT_EQ(finished[0].handler, c.handler);
        EXPECT_EQ(cvha_test::read_file(out), std::string(c.action) + "\n");
        if (c.pre_log != nullptr) {
            // A text with a leading blank goes after the name, as in "r8 only"; the others go
            // before it, as in "start resource r0".
            const std::string line = std::string(c.pre_log).starts_with(" ") ? name + c.pre_log : c.pre_log + name;
            EXPECT_TRUE(logged(line)) << line;
        }
    }
}

TEST_F(Agents, NamesAndForkFailure) {
    lsxd_op_rsc* r = resource("r1", RSC_KIND_IP, "/bin/true");
    ProcTrack p{};
    p.privatedata = r;
    EXPECT_STREQ(lsx_rsc_proctype(&p), "*unknown*");  // no pid
    r->pid = 4242;
    // Operation types 0 to 5 have names, and 6 lies past them and gives the fallback
    // "ill_op_type".
    const std::vector<std::pair<int, const char*>> names = {
        {0, "webr1do_nothing"},    {1, "webr1start_service"},  {2, "webr1stop_service"}, {3, "webr1check_service"},
        {4, "webr1stable_service"}, {5, "webr1mgmt_service"}, {6, "webr1ill_op_type"},
    };
    for (const auto& [type, name] : names) {
        srv.op_type = type;
        EXPECT_STREQ(lsx_rsc_proctype(&p), name);
    }
    p.privatedata = nullptr;
    EXPECT_STREQ(lsx_rsc_proctype(&p), "*unknown*");
    // Back to "no child", so the check after the failed fork shows that the runner left the field
    // alone.
    r->pid = -1;

    // Static because the table stays installed until TearDown, which runs after this function's
    // locals are gone.
    static const lsx_sys_ops no_fork{[]() -> pid_t {
                                         errno = EAGAIN;
                                         return -1;
                                     },
                                     ::kill, g_timeout_add, [](guint id) { (void)g_source_remove(id); }};
    lsx_set_sys_ops(&no_fork);
    EXPECT_EQ(start_resource(r), 0);
    EXPECT_EQ(r->pid, -1);
    // A failed fork leaves the progress as it was, so the resource does not look as if an agent
    // were busy with it. The three runners word their log lines differently, and each form is
    // checked.
    EXPECT_EQ(r->progress, RSC_PROGRESS_NEW);
    EXPECT_TRUE(logged("ERROR start_resource:start_a_child_client: Cannot fork."));
    EXPECT_EQ(stop_resource_single(r), 0);
    EXPECT_TRUE(logged("stop_resource_single: ERROR stop_a_child_client: Cannot fork."));
    EXPECT_EQ(check_resource(r, &check_ops), 0);
    EXPECT_TRUE(logged("ERROR check_resource:start_a_child_client: Cannot fork."));
}

// ---- Operation timers

std::vector<std::pair<pid_t, int>> kills;
std::vector<guint> removed;
// 0 lets the fake kill succeed; another value makes it fail with that errno.
int kill_errno = 0;
// The kill is recorded instead of sent, which is what allows made-up pids such as 101. Adding a
// timer schedules nothing and returns the interval as its id, so a slot holding 2000 was armed for
// 2000 ms. The tests call the callbacks themselves.
const lsx_sys_ops fake_ops{::fork,
                           [](pid_t pid, int sig) {
                               kills.emplace_back(pid, sig);
                               if (kill_errno == 0) return 0;
                               errno = kill_errno;
                               return -1;
                           },
                           [](guint ms, GSourceFunc, gpointer) { return ms; },
                           [](guint id) { removed.push_back(id); }};

class OpTimers : public Agents {
protected:
    void SetUp() override {
        Agents::SetUp();
        kills.clear();
        removed.clear();
        kill_errno = 0;
        // Installed after the base set-up; the inherited TearDown takes it out again.
        lsx_set_sys_ops(&fake_ops);
    }
    // Three resources with these progresses and pids 101, 102, 103.
    lsxd_op_srv* with(std::vector<int> progress, std::vector<pid_t> pids = {101, 102, 103}) {
        // Destroys the resources of the previous case, so pointers taken from an earlier call are
        // dead afterwards. It is the same `srv` that is returned each time.
        srv.rsc_list.clear();
        for (std::size_t i = 0; i < progress.size(); ++i) {
            lsxd_op_rsc* r = resource("r" + std::to_string(i), RSC_KIND_APPLICATION, "/bin/true");
            r->progress = progress[i];
            // `pids` must be at least as long as `progress`; the default covers up to three
            // resources.
            r->pid = pids[i];
            r->result = 0;
        }
        // A made-up source id that the callbacks are expected to remove and replace with
        // LSX_NO_TIMER.
        srv.op_timer = 55;
        return &srv;
    }
};

TEST_F(OpTimers, WhichChildIsKilled) {
    struct Case {
        const char* what;
        GSourceFunc fn;
        std::vector<int> progress;
        std::vector<pid_t> pids;
        std::vector<pid_t> killed;
        const char* line;
    };
    // 1, 2 and 3 mean checking, starting and stopping, and 0 and 5 match no time-out. With
    // progress {5, 2, 2} the start callback kills 102, the first match, while stop with {3, 3, 5}
    // kills 102 as the last. In the third row the first match has pid 1, which does not count as a
    // child; the search ends there and 102 is spared.
    const std::vector<Case> cases = {
        {"check: every checking agent", check_server_timer_out, {1, 5, 1}, {101, 102, 103}, {101, 103},
         "check service web time out"},
        {"start: the first starting one", start_server_timer_out, {5, 2, 2}, {101, 102, 103}, {102},
         "start service web time out"},
        {"start: a match without a child ends the search", start_server_timer_out, {2, 2, 2}, {1, 102, 103}, {},
         nullptr},
        {"stop: the last stopping one", stop_server_timer_out, {3, 3, 5}, {101, 102, 103}, {102},
         "stop service web time out"},
        {"forced stop: the last stopping one", forcestop_server_timer_out, {3, 3, 0}, {101, 102, 103}, {102},
         "forcedstop service web time out"},
        {"late: nothing in progress", stop_server_timer_out, {5, 5, 5}, {101, 102, 103}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kills.clear();
        removed.clear();
        lsxd_op_srv* op = with(c.progress, c.pids);
        // FALSE tells GLib not to run the timer again.
        EXPECT_EQ(c.fn(op), FALSE);
        std::vector<pid_t> got;
        for (const auto& [pid, sig] : kills) {
            got.push_back(pid);
            EXPECT_EQ(sig, SIGKILL);
        }
        EXPECT_EQ(got, c.killed);
        EXPECT_EQ(op->op_timer, LSX_NO_TIMER);
        // Exactly one removal is expected in each row, also where nothing was killed: the slot is
        // cleared before or regardless of the search.
        EXPECT_EQ(removed, std::vector<guint>{55});
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line));
        }
    }
    // The check time-out marks the agents it kills as failed.
    lsxd_op_srv* op = with({1, 5, 1});
    (void)check_server_timer_out(op);
    // with() sets each result to 0, so the 2 comes from the callback, and the resource that was
    // not checking keeps its 0.
    EXPECT_EQ(op->rsc_list[0]->result, 2);
    EXPECT_EQ(op->rsc_list[1]->result, 0);
    EXPECT_EQ(op->rsc_list[2]->result, 2);

    // Single-resource callbacks kill their resource in the matching progress only.
    struct Single {
        GSourceFunc fn;
        int progress;
        bool kill;
        const char* line;
    };
    const std::vector<Single> singles = {
        {start_resource_timer_out, 2, true, nullptr},
        {start_resource_timer_out, 5, false, nullptr},
        {stop_resource_timer_out, 3, true, "stop resource r0 time out, forcestop it"},
        {stop_resource_timer_out, 1, false, nullptr},
        {forcedstop_resource_timer_out, 3, true, "forcedstop resource r0 time out"},
        {check_resource_single_timer_out, 1, true, "checking resource r0 single timeout, kill it."},
        {check_resource_single_timer_out, 2, false, nullptr},
    };
    for (const auto& s : singles) {
        SCOPED_TRACE(std::to_string(&s - singles.data()));
        kills.clear();
        removed.clear();
        lsxd_op_srv* o = with({s.progress});
        EXPECT_EQ(s.fn(o->rsc_list[0].get()), FALSE);
        EXPECT_EQ(kills.size(), s.kill ? 1u : 0u);
        // The callback is given a resource, yet the slot it clears belongs to the service, reached
        // through r->srv.
        EXPECT_EQ(o->op_timer, LSX_NO_TIMER);
        if (s.line != nullptr) {
            EXPECT_TRUE(logged(s.line));
        }
    }
}

TEST_F(OpTimers, SlotsMissingRecordsAndKillFailures) {
    lsx_timer_slot slot = LSX_NO_TIMER;
    lsx_arm_timer(&slot, 60000, start_server_timer_out, &srv);
    EXPECT_EQ(slot, 60000);
    EXPECT_TRUE(removed.empty());
    lsx_arm_timer(&slot, 2000, start_server_timer_out, &srv);
    EXPECT_EQ(slot, 2000);
    // Arming a slot in use removes the old source, so one slot never has two timers pending: 60000
    // goes when 2000 comes in.
    EXPECT_EQ(removed, std::vector<guint>{60000});
    lsx_cancel_timer(&slot);
    EXPECT_EQ(slot, LSX_NO_TIMER);
    lsx_cancel_timer(&slot);
    // The second cancel finds LSX_NO_TIMER and removes nothing, leaving the two entries 60000 and
    // 2000.
    EXPECT_EQ(removed.size(), 2u);

    EXPECT_EQ(stop_server_timer_out(nullptr), FALSE);
    EXPECT_TRUE(logged("stop_server_timer_out: ERROR opsrv is NULL"));
    EXPECT_EQ(stop_resource_timer_out(nullptr), FALSE);
    EXPECT_TRUE(logged("stop_resource_timer_out: ERROR oprsc is NULL"));
    // Progress 3 and pid 300 would qualify for a kill; the missing service is what stops the
    // callback, and `kills` stays empty.
    lsxd_op_rsc orphan;
    orphan.progress = 3;
    orphan.pid = 300;
    EXPECT_EQ(forcedstop_resource_timer_out(&orphan), FALSE);
    EXPECT_TRUE(logged("forcedstop_resource_timer_out: ERROR opsrv is NULL"));
    EXPECT_TRUE(kills.empty());

    // ESRCH means that the process has already gone, an ordinary race at a time-out, so it is not
    // logged. EPERM leaves a live process behind and is.
    kill_errno = ESRCH;
    (void)start_server_timer_out(with({2}));
    EXPECT_FALSE(logged("Cannot kill pid"));
    kill_errno = EPERM;
    (void)start_server_timer_out(with({2}));
    EXPECT_TRUE(logged("Cannot kill pid 101"));
}

TEST_F(Agents, TimeOutKillsTheHungAgentByPidOnly) {
    // The agent starts a helper in its own process group, then hangs.
    const std::string helper_pid = dir + "/helper";
    // The final exec turns the shell into the hanging sleep, so the pid orc tracks is the process
    // that hangs. The helper's pid is renamed into place to be read whole.
    const std::string prog = stub("hang", "sleep 1000 & echo $! >" + helper_pid + ".tmp; mv " + helper_pid + ".tmp " +
                                               helper_pid + "; exec sleep 1000");
    lsxd_op_rsc* r = resource("r1", RSC_KIND_APPLICATION, prog);
    // Never started, so it has no child; it is there to show that the time-out picks out r1.
    resource("r2", RSC_KIND_APPLICATION, prog);
    srv.start_timeout = 1;
    ASSERT_EQ(start_resource(r), 1);
    ASSERT_TRUE(wait_file(helper_pid));
    const pid_t helper = std::atoi(cvha_test::read_file(helper_pid).c_str());
    // atoi gives 0 for unreadable text, and kill(0, ...) further down would then hit the test's
    // own process group.
    ASSERT_GT(helper, 1);
    // Armed only once the helper exists, so the one-second time-out cannot strike before the agent
    // has started it. The configured time is in seconds and the timer takes milliseconds: 1
    // becomes 1000.
    lsx_arm_timer(&srv.op_timer, static_cast<guint>(srv.start_timeout) * 1000, start_server_timer_out, &srv);
    ASSERT_TRUE(wait_finished(1)) << log();
    EXPECT_EQ(finished[0].signo, SIGKILL);
    EXPECT_EQ(finished[0].rsc, "r1");
    EXPECT_EQ(srv.op_timer, LSX_NO_TIMER);
    EXPECT_TRUE(logged("start service web time out"));
    // The signal went to the agent alone, not to its group.
    EXPECT_EQ(kill(helper, 0), 0);

    // A timer firing after its child ended finds nothing to kill: the pid
    // left in a finished record (here the live helper) is spared.
    r->progress = RSC_PROGRESS_DONE;
    r->pid = helper;
    EXPECT_EQ(start_server_timer_out(&srv), FALSE);
    EXPECT_EQ(kill(helper, 0), 0);
    // The helper outlived its parent by design, so it is ended here instead of sleeping on after
    // the test.
    kill(helper, SIGKILL);
}

}  // namespace
