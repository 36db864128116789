// rsctest: checks a resource agent on this node without the cluster software.
// It builds the executor's records of the services that may run here, starts
// the named service, runs thirteen start/check/stop/forced-stop steps on its
// last resource, stops the service again and exits with a value naming the
// first failed step. Agents write their standard output to the test log.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/qdisk_client.h"
#include "clients/rsc_builder.h"
#include "common/config_check.h"
#include "common/fd.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

constexpr const char* TEST_LOG = "/tmp/test_script.log";
constexpr const char* CHECK_CONFIG = "Please check the configuration file haservices.xml.\n";
// Reserved for the forked child: an agent that exits with 152 itself is taken as one that could
// not run.
constexpr int EXIT_NOT_EXECUTED = 152;  // the child could not run the agent
constexpr int SETUP_FAILED = 255;
constexpr int STEP_COUNT = 13;
constexpr std::size_t LINE_MAX_CHARS = 63;
constexpr guint STOP_PAUSE_MS = 5000;
constexpr guint CHECK_PAUSE_MS = 1000;

enum class step_op { start, stop, forcedstop, check };

struct step_def {
    step_op op;
    bool expect_running;  // checks only
    const char* line;
};

// Entry 0 lends only its line: the service start has already started the resource, and stepping
// begins at 1. The last entry must be a check, because check_done alone tests for the end of the
// table; the other handlers go straight on to the next entry.
const step_def kSteps[STEP_COUNT] = {
    {step_op::start, false, "Start resource %s:"},
    {step_op::check, true, "Check resource %s when running:"},
    {step_op::start, false, "Start resource %s when running:"},
    {step_op::check, true, "Check resource %s when running:"},
    {step_op::stop, false, "Stop resource %s when running:"},
    {step_op::check, false, "Check resource %s when stopped:"},
    {step_op::stop, false, "Stop resource %s when stopped:"},
    {step_op::check, false, "Check resource %s when stopped:"},
    {step_op::start, false, "Start resource %s:"},
    {step_op::forcedstop, false, "Forcedstop resource %s when running:"},
    {step_op::check, false, "Check resource %s when stopped:"},
    {step_op::forcedstop, false, "Forcedstop resource %s when stopped:"},
    {step_op::check, false, "Check resource %s when stopped:"},
};

// How an agent child ended.
struct child_end {
    bool not_executed = false;  // exec failed
    bool killed = false;        // by one of our timers
    bool ok = false;            // exit status 0
};
using end_handler = std::function<void(const child_end&)>;

// The one agent child running at a time.
struct agent_child {
    pid_t pid = 0;
    bool killed = false;
    guint timer = 0;  // its own time limit, when it has one
    end_handler done;
};

// The callbacks and handlers share this one object, g, and run one at a time from the main loop,
// so it needs no lock. srv and tested point into services, which must not lose an entry once they
// are set.
struct run_state {
    GMainLoop* loop = nullptr;
    int log_fd = -1;
    std::vector<std::unique_ptr<lsx_srv>> services;
    lsx_srv* srv = nullptr;
    lsx_rsc* tested = nullptr;
    std::size_t next_rsc = 0;  // service start
    int step = 0;
    bool first_attempt = true;
    gint64 last_start_us = 0;
    gint64 last_stop_us = 0;
    int failed_step = -1;
    int result = 0;
    agent_child child;
    guint srv_timer = 0;
    guint end_timers[2] = {0, 0};
    std::size_t end_left = 0;  // resources of the end phase not yet stopped
};

run_state g;
int g_qdisk = 0;

int qdisk_enabled() { return g_qdisk; }

void flush() { std::fflush(stdout); }

// The step's line in its 64-character field, without the verdict.
void print_line(const char* fmt, const std::string& name) {
    char line[LINE_MAX_CHARS + 1];
    // A long name is cut so that the line keeps to 63 characters; padded to 64, it still has a
    // blank before the verdict.
    std::snprintf(line, sizeof line, fmt, name.c_str());
    std::printf("%-64s", line);
    flush();
}
void verdict(const char* word) {
    std::printf("%s\n", word);
    flush();
}

// Quitting only asks the loop to return; rsctest_main then hands result back as the exit status,
// so a caller must start nothing after this.
void finish(int status) {
    g.result = status;
    g_main_loop_quit(g.loop);
}

// The exit status of the run: 1 << step for steps 0 to 7; steps 8 to 12
// would not fit an exit status, so they give 240 + step.
int test_result() {
    if (g.failed_step < 0) {
        cl_log(LOG_INFO, "exit value %d", 0);
        return 0;
    }
    cl_log(LOG_INFO, "exit value %d", 1 << g.failed_step);
    // Step 3 gives 8 and step 7 gives 128. 1 << 8 would be 256, which an exit status cuts to 0, so
    // step 8 gives 248 and step 12 gives 252.
    return g.failed_step <= 7 ? 1 << g.failed_step : 240 + g.failed_step;
}

void fail_step() {
    if (g.failed_step < 0) g.failed_step = g.step;
}

gboolean kill_child(gpointer) {
    // Without a child pid is 0, and kill would then hit this program's own group. The negative pid
    // reaches the agent's whole process group, including helpers still in it. child_died passes
    // the flag on, which is how a handler tells a timeout from another death.
    if (g.child.pid > 0) {
        g.child.killed = true;
        (void)kill(-g.child.pid, SIGKILL);
    }
    return FALSE;
}
gboolean child_time_up(gpointer) {
    // Returning FALSE destroys this source, so its id is cleared first; child_died would otherwise
    // remove it a second time.
    g.child.timer = 0;
    return kill_child(nullptr);
}

void remove_source(guint& id) {
    if (id != 0) g_source_remove(id);
    id = 0;
}

void child_died(ProcTrack* p, int /*status*/, int signo, int exitcode, int /*waslogged*/) {
    reset_proctrack_data(p);
    remove_source(g.child.timer);
    child_end end;
    end.killed = g.child.killed;
    end.not_executed = signo == 0 && exitcode == EXIT_NOT_EXECUTED;
    end.ok = signo == 0 && exitcode == 0;
    // The handler is moved out and the record cleared before the call, because the handler may
    // start the next child and fill g.child again. Clearing afterwards would lose that child's
    // pid, timer and handler.
    end_handler done = std::move(g.child.done);
    g.child = agent_child{};
    if (done) done(end);
}

const char* child_name(ProcTrack*) { return "rsctest agent"; }
ProcTrack_ops child_ops{child_died, nullptr, child_name};

// Forks the agent in a process group of its own with standard output on the
// test log; limit_s > 0 arms its own SIGKILL timer.
bool spawn(const std::vector<std::string>& vec, int limit_s, end_handler done) {
    if (vec.empty()) return false;
    std::vector<std::string> args = vec;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    flush();
    const pid_t pid = fork();
    if (pid < 0) {
        cl_log(LOG_ERR, "fork of %s failed: %s", vec.front().c_str(), std::strerror(errno));
        return false;
    }
    if (pid == 0) {
        (void)setpgid(0, 0);
        // dup2 leaves close-on-exec off on the new descriptor, so the agent keeps its standard
        // output though log_fd itself closes at execv.
        if (dup2(g.log_fd, STDOUT_FILENO) < 0) _exit(EXIT_NOT_EXECUTED);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the
        // fork copied from the parent.
        _exit(EXIT_NOT_EXECUTED);
    }
    (void)setpgid(pid, pid);  // so a timer never misses the group
    g.child.pid = pid;
    g.child.killed = false;
    g.child.done = std::move(done);
    NewTrackedProc(pid, 1, PT_LOGNONE, &g.child, &child_ops);
    if (limit_s > 0) g.child.timer = g_timeout_add(static_cast<guint>(limit_s) * 1000U, child_time_up, nullptr);
    return true;
}

// A child that could not be forked ends like one that could not run.
void spawn_or_fail(const std::vector<std::string>& vec, int limit_s, end_handler done) {
    // done is passed by copy, so it is still callable when spawn fails. It then runs at once,
    // inside this call rather than from the loop, so callers must have their state ready
    // beforehand.
    if (spawn(vec, limit_s, done)) return;
    child_end end;
    end.not_executed = true;
    done(end);
}

// A one-shot wait. The lambda captures nothing, as a C callback requires, so fn travels in the
// data pointer. The id is not kept, so a wait cannot be called off; no agent runs during one.
void after(guint ms, void (*fn)()) {
    g_timeout_add(ms, [](gpointer data) -> gboolean {
        reinterpret_cast<void (*)()>(data)();
        return FALSE;
    }, reinterpret_cast<gpointer>(fn));
}

// ---- End phase: every resource stopped, last first.

void stop_previous();

// The exit status of a forced stop is ignored and the next resource follows. If the second timer
// kills it, the run ends there without stopping the resources before it.
void end_forced_done(lsx_rsc* r, const child_end& e) {
    if (e.not_executed) {
        std::printf("%s: the excuting script %s is not exist.\n", "on_forcestop_rsc_finished_adv",
                    r->forcedstop.front().c_str());
        finish(test_result());
    } else if (e.killed) {
        std::printf("Forcedstop resource %s timeout.\n", r->name.c_str());
        finish(test_result());
    } else {
        stop_previous();
    }
}

// A stop killed by a timer is followed by a forced stop of the same resource; any other ending of
// a script that ran moves on. Nothing here alters failed_step, so the exit status stays that of
// the thirteen steps.
void end_stop_done(lsx_rsc* r, const child_end& e) {
    if (e.not_executed) {
        std::printf("%s: the excuting script %s is not exist.\n", "on_stop_rsc_finished_adv", r->stop.front().c_str());
        finish(test_result());
    } else if (e.killed) {
        std::printf("Stop resource %s timeout.\n", r->name.c_str());
        spawn_or_fail(r->forcedstop, 0, [r](const child_end& f) { end_forced_done(r, f); });
    } else {
        stop_previous();
    }
}

void stop_previous() {
    // Tested before the decrement, as end_left is unsigned. With three resources the indexes are
    // 2, 1 and 0, and the fourth call finishes.
    if (g.end_left == 0) {
        remove_source(g.end_timers[0]);
        remove_source(g.end_timers[1]);
        finish(test_result());
        return;
    }
    lsx_rsc* r = g.srv->rsc_list[--g.end_left].get();
    spawn_or_fail(r->stop, 0, [r](const child_end& e) { end_stop_done(r, e); });
}

gboolean end_timer_fired(gpointer data) {
    *static_cast<guint*>(data) = 0;
    return kill_child(nullptr);
}

void end_phase() {
    std::printf("\nEnd to test resource\n");
    flush();
    // Both timers cover the whole phase, not one resource, so its children are spawned with limit
    // 0. With stop_timeout 30 the first kills the agent running at 30 s and the second the one
    // running at 60 s. A stop_timeout of 0 sets no timers, and the phase waits as long as the
    // agents take.
    const guint limit_ms = static_cast<guint>(g.srv->stop_timeout) * 1000U;
    if (limit_ms > 0) {
        g.end_timers[0] = g_timeout_add(limit_ms, end_timer_fired, &g.end_timers[0]);
        g.end_timers[1] = g_timeout_add(2 * limit_ms, end_timer_fired, &g.end_timers[1]);
    }
    g.end_left = g.srv->rsc_list.size();
    stop_previous();
}

// ---- The thirteen steps on the tested resource.

void run_step();

void next_step() {
    g.first_attempt = true;
    ++g.step;
    run_step();
}

// Ends the steps: the failure is recorded and no further entry is run. Starts and stops wait 5 s
// before the end phase, checks and forced stops do not.
void step_timeout(bool pause) {
    verdict("timeout");
    fail_step();
    if (pause) {
        after(STOP_PAUSE_MS, end_phase);
    } else {
        end_phase();
    }
}

void step_not_executed(const char* fn) {
    std::printf("%s: the excuting script is not exist.\n", fn);
    finish(SETUP_FAILED);
}

// Only running and ending in time count here; the exit status is not looked at. Whether the
// resource really came up is left to the check steps.
void start_done(const child_end& e) {
    if (e.not_executed) return step_not_executed("on_start_rsc_finished_test");
    if (e.killed) return step_timeout(true);
    verdict("pass");
    next_step();
}

void stop_done(const child_end& e) {
    if (e.not_executed) return step_not_executed("on_stop_rsc_finished_test");
    if (e.killed) return step_timeout(true);
    verdict("pass");
    after(STOP_PAUSE_MS, next_step);
}

void forced_done(const child_end& e) {
    if (e.not_executed) return step_not_executed("on_forcestop_rsc_finished_test");
    if (e.killed) return step_timeout(false);
    verdict("pass");
    next_step();
}

void check_done(const child_end& e) {
    if (e.not_executed) {
        std::printf("%s: the excuting script %s is not exist.\n", "on_check_rsc_finished_test",
                    g.tested->status.front().c_str());
        finish(SETUP_FAILED);
        return;
    }
    if (e.killed) return step_timeout(false);
    const step_def& s = kSteps[g.step];
    // Exit status 0 means running. At step 5, which expects a stopped resource, a nonzero status
    // makes both sides false and passes.
    if (e.ok == s.expect_running) {
        verdict("pass");
        if (g.step == STEP_COUNT - 1) {
            end_phase();
        } else {
            next_step();
        }
        return;
    }
    // The agent may still be settling: ask again within the start (or stop) limit.
    const gint64 since = s.expect_running ? g.last_start_us : g.last_stop_us;
    const int limit_s = s.expect_running ? g.srv->start_timeout : g.srv->stop_timeout;
    // The window runs from the last start or stop, not from the first check. With start_timeout
    // 30, a wrong answer 12 s after the start is asked again 1 s later, and one after 30 s is
    // final. A limit of 0 allows no second try.
    if (g_get_monotonic_time() - since < static_cast<gint64>(limit_s) * G_USEC_PER_SEC) {
        g.first_attempt = false;
        after(CHECK_PAUSE_MS, run_step);
        return;
    }
    verdict("failed");
    fail_step();
    end_phase();
}

void run_step() {
    const step_def& s = kSteps[g.step];
    const lsx_rsc* r = g.tested;
    switch (s.op) {
        case step_op::start:
            print_line(s.line, r->name);
            g.last_start_us = g_get_monotonic_time();
            spawn_or_fail(r->start, g.srv->start_timeout, start_done);
            break;
        case step_op::stop:
            print_line(s.line, r->name);
            g.last_stop_us = g_get_monotonic_time();
            spawn_or_fail(r->stop, g.srv->stop_timeout, stop_done);
            break;
        case step_op::forcedstop:
            print_line(s.line, r->name);
            spawn_or_fail(r->forcedstop, g.srv->forcestop_timeout, forced_done);
            break;
        case step_op::check:
            if (g.first_attempt) print_line(s.line, r->name);
            spawn_or_fail(r->status, g.srv->check_timeout, check_done);
            break;
    }
}

// ---- Service start: every resource in record order under one timer.

void start_next_resource();

// The exit status is ignored here too. A kill means the time for the whole service start ran out:
// it is booked as a failure of step 0, giving exit status 1, and the end phase then goes through
// every resource, started or not.
void service_start_done(lsx_rsc* r, const child_end& e) {
    if (e.not_executed) {
        std::printf("%s: the excuting script %s may be bad script or not exist.\n", "on_start_rsc_finished_adv",
                    r->start.front().c_str());
        finish(SETUP_FAILED);
        return;
    }
    if (e.killed) {
        remove_source(g.srv_timer);
        print_line(kSteps[0].line, r->name);
        verdict("timeout");
        g.step = 0;
        fail_step();
        end_phase();
        return;
    }
    ++g.next_rsc;
    start_next_resource();
}

void start_next_resource() {
    // The last resource in the list is the tested one, so once all have been started, step 0 is
    // reported as passed without running its start again.
    if (g.next_rsc == g.srv->rsc_list.size()) {
        remove_source(g.srv_timer);
        std::printf("\nBegin to test resource script......\n");
        print_line(kSteps[0].line, g.tested->name);
        verdict("pass");
        g.step = 0;
        next_step();
        return;
    }
    lsx_rsc* r = g.srv->rsc_list[g.next_rsc].get();
    // Limit 0, because srv_timer bounds all the starts together: a slow first resource leaves less
    // time for the others.
    spawn_or_fail(r->start, 0, [r](const child_end& e) { service_start_done(r, e); });
}

gboolean service_time_up(gpointer) {
    g.srv_timer = 0;
    return kill_child(nullptr);
}

void start_service() {
    // The service start counts as the last start step, so step 1 may retry.
    g.last_start_us = g_get_monotonic_time();
    if (g.srv->start_timeout > 0)
        g.srv_timer = g_timeout_add(static_cast<guint>(g.srv->start_timeout) * 1000U, service_time_up, nullptr);
    g.next_rsc = 0;
    start_next_resource();
}

// ---- Set-up.

// The test log: appended to, never through a link, and only a root-owned
// regular file with one name (anyone may create names in /tmp).
int open_test_log() {
    const int fd = open(TEST_LOG, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0220);
    if (fd < 0) return -1;
    struct stat st{};
    // The test is made on the open descriptor, so it holds for the very file that will be written,
    // whatever happens to the name meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// The records of every valid service of this node: true, or false after
// its message.
bool build_services() {
    if (access(cvha::HASERVICES_XML, R_OK) != 0) {
        cl_log(LOG_DEBUG, "WARNING, access %s failed: %s", cvha::HASERVICES_XML, std::strerror(errno));
        std::printf("%s", CHECK_CONFIG);
        return false;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        std::printf("%s", CHECK_CONFIG);
        return false;
    }
    // An invalid service or resource is passed over. A record that cannot be built weighs more:
    // for a service it ends the loop with those already collected, for a resource it fails the
    // set-up.
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service") || ha_check_service_config_valid(s, nullptr, nullptr, 0) != 0 ||
            ha_check_srv_on_local_node(s, nullptr) != 1)
            continue;
        auto srv = get_lsx_srv_from_xml(s);
        if (!srv) {
            cl_log(LOG_DEBUG, "ERROR, %s: get lsx service error.", "config_srvlist_test");
            break;
        }
        cl_log(LOG_DEBUG, "%s get lsx service: %s", "config_srvlist_test", srv->name.c_str());
        for (xmlNodePtr r : cvha::xml_children(s)) {
            if (!cvha::xml_is_element(r) || cvha::xml_is_element(r, "resdep") || cvha::xml_is_element(r, "Instance") ||
                ha_check_resource_config_valid(r, nullptr) != 0)
                continue;
            if (get_lsx_rsc_from_xml(srv.get(), r) != 1) {
                cl_log(LOG_ERR, "ERROR, %s: get srv %s's lsx_rsc error", "config_srvlist_test", srv->name.c_str());
                std::printf("%s", CHECK_CONFIG);
                return false;
            }
        }
        if (srv->name == "CvhaService") {
            g.services.insert(g.services.begin(), std::move(srv));
        } else {
            g.services.push_back(std::move(srv));
        }
    }
    cl_log(LOG_DEBUG, "%s: lsx service num: %d", "config_srvlist_test", static_cast<int>(g.services.size()));
    if (g.services.empty()) {
        std::fprintf(stderr, "No services can run on this node.\n");
        std::printf("%s", CHECK_CONFIG);
        return false;
    }
    return true;
}

int rsctest_main(int argc, char** argv) {
    std::string prog_copy = argv[0];
    const char* base = basename(prog_copy.data());
    cvha::log_init(base, 8, 0, false);
    std::string qdisk_dev;
    g_qdisk = check_qdisk_enabled(qdisk_dev);  // logs what it found

    g.log_fd = open_test_log();
    if (g.log_fd < 0) {
        std::printf("Can't open file: %s\n", TEST_LOG);
        return SETUP_FAILED;
    }
    cvha::Fd log_fd(g.log_fd);
    if (argc != 3) {
        std::printf("usage: %s  servicename\n", argv[0]);
        return SETUP_FAILED;
    }
    lsx_set_build_env({ha_get_localnode(), qdisk_enabled});
    if (!build_services()) return SETUP_FAILED;
    for (auto& s : g.services)
        if (s->name == argv[1]) g.srv = s.get();
    // An empty list is refused here because back() below needs at least one entry.
    if (g.srv == nullptr || g.srv->rsc_list.empty()) {
        std::printf("Service %s cannot be run on this node.\n", argv[1]);
        return SETUP_FAILED;
    }
    g.tested = g.srv->rsc_list.back().get();

    g.loop = g_main_loop_new(nullptr, FALSE);
    // Child tracking must be in place before the first fork, which start_service makes from the
    // loop.
    set_sigchld_proctrack(G_PRIORITY_HIGH, DEFAULT_MAXDISPATCHTIME);
    // Started from the loop, so an early end can always quit it.
    g_idle_add([](gpointer) -> gboolean {
        start_service();
        return FALSE;
    }, nullptr);
    g_main_loop_run(g.loop);
    g_main_loop_unref(g.loop);
    flush();
    return g.result;
}

}  // namespace

int main(int argc, char** argv) { return rsctest_main(argc, argv); }
