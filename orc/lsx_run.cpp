// The eight agent runners: fork, set up the child (scheduling, process group,
// standard output, environment) and execute the agent's vector without a
// shell; the parent registers the child with the process tracker.
#include "orc/lsx_run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/res_type.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"

// Starts resource agents as child processes and passes their end on to the installed handlers.
// Each public runner picks a command vector and a constant runner description and gives both to
// run, which prepares arguments and environment, forks, waits until the child has executed or
// failed, and registers it with the tracker. When the child ends, the tracker calls procdied for
// its slot, which calls the handler and then detaches the record. The handlers and the system call
// table are shared by the whole process, and a completion whose handler is not installed is passed
// over silently.
extern char** environ;

namespace {

pid_t sys_fork() { return ::fork(); }
int sys_kill(pid_t pid, int sig) { return ::kill(pid, sig); }
guint sys_timeout_add(guint ms, GSourceFunc fn, gpointer data) { return g_timeout_add(ms, fn, data); }
void sys_source_remove(guint id) { (void)g_source_remove(id); }

constexpr lsx_sys_ops system_ops{sys_fork, sys_kill, sys_timeout_add, sys_source_remove};
// Points at the table in use. Only the pointer is kept, so a table given to lsx_set_sys_ops must
// live as long as it is installed; passing null goes back to system_ops.
const lsx_sys_ops* sys_ops = &system_ops;

lsx_run_handlers handlers{};

constexpr std::size_t JOINED_MAX = 1024;
// Indexed by a service's op_type in lsx_rsc_proctype, so the order must follow the LSX_OP_ values
// and LSX_OP_PROBE must remain a valid index.
constexpr const char* const OP_TYPE_NAMES[] = {"do_nothing",     "start_service", "stop_service", "check_service",
                                               "stable_service", "mgmt_service",  "ill_op_type"};

// What the child reports through its close-on-exec pipe before it executes.
struct child_report {
    int what;  // REPORT_STDOUT or REPORT_EXEC
    // The errno of the failed call, taken in the child, where the parent could not read it.
    int err;
};
constexpr int REPORT_STDOUT = 1;
constexpr int REPORT_EXEC = 2;

// One slot for each runner that has a fixed completion handler. check_resource has none, because
// its caller supplies the tracker operations.
enum class handler_slot { start, stop, forcestop, check_single, start_single, stop_single, forcestop_single };

// Looked up when the child ends, not when it is forked, so newly installed handlers also serve
// children that are already running.
lsx_done_fn handler_of(handler_slot slot) {
    switch (slot) {
        case handler_slot::start: return handlers.on_start_rsc_finished;
        case handler_slot::stop: return handlers.on_stop_rsc_finished;
        case handler_slot::forcestop: return handlers.on_forcestop_rsc_finished;
        case handler_slot::check_single: return handlers.on_check_rsc_finished_single;
        case handler_slot::start_single: return handlers.on_start_rsc_finished_single;
        case handler_slot::stop_single: return handlers.on_stop_rsc_finished_single;
        case handler_slot::forcestop_single: return handlers.on_forcestop_rsc_finished_single;
    }
    return nullptr;
}

template <handler_slot slot>
void procdied(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    // The handler runs before the data is reset, so it can still reach the resource record through
    // proctrack_data.
    if (lsx_done_fn fn = handler_of(slot)) fn(p, status, signo, exitcode);
    reset_proctrack_data(p);  // the record is the service's, not the tracker's
}

// One operations table per slot with static storage, so the pointer given to the tracker stays
// valid however long the child runs.
template <handler_slot slot>
ProcTrack_ops ops_for{procdied<slot>, nullptr, lsx_rsc_proctype};

// How one runner runs its child.
struct runner {
    const char* name;
    int progress;
    // A value of 0 leaves the record's single_op as it was; it does not clear it.
    int single_op;          // 0: none
    const char* pre_log;    // null: none
    // Also logged when the pipe cannot be created. The name is passed either way, and a format
    // without "%s" ignores it.
    const char* fork_fail;  // "%s" takes the runner's name where present
    bool check;             // no vector log; the check form of the exec line
    bool realtime_kept;     // the child keeps orc's scheduling
};

// The vector as one text of at most JOINED_MAX characters.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& e : v) {
        if (!out.empty()) out += ' ';
        out += e;
    }
    // Only the logged text is cut; the child receives the full arguments.
    if (out.size() > JOINED_MAX) out.resize(JOINED_MAX);
    return out;
}

// Writes the report whole; only async-signal-safe calls.
void report(int fd, int what, int err) {
    const child_report r{what, err};
    const char* p = reinterpret_cast<const char*>(&r);
    std::size_t left = sizeof r;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // The child has no other way to report, so it gives up and carries on.
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The child between fork and exec: only async-signal-safe calls; everything
// it needs was prepared by the parent.
[[noreturn]] void child_main(const runner& r, char* const* argv, char* const* envp, int report_fd) {
    if (!r.realtime_kept) {
        // SCHED_OTHER accepts only priority 0.
        sched_param sp{};
        sp.sched_priority = 0;
        (void)sched_setscheduler(0, SCHED_OTHER, &sp);
        (void)munlockall();
    }
    (void)setpgid(0, 0);
    // Opened before the descriptors are swept, since the copy on standard output survives the
    // sweep. A failure is reported but the agent is still executed. With report_fd 7, the two
    // sweeps close 3 to 6 and 8 upward, which leaves 7 for the report after a failed execve.
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) report(report_fd, REPORT_STDOUT, errno);
    // orc's sockets and files are no business of an agent (a detached
    // application would otherwise hold them open for as long as it runs).
    if (report_fd > 3) (void)::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    (void)::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
    ::execve(argv[0], argv, envp);
    // Reached only when execve fails, since on success it does not return. The exit code then
    // tells the completion side that the agent never ran.
    report(report_fd, REPORT_EXEC, errno);
    ::_exit(LSX_EXIT_NOT_EXECUTED);
}

// Logs what the child reported before it executed (or failed to).
void log_child_reports(const runner& r, int fd) {
    child_report rep{};
    for (;;) {
        // Blocks until a report arrives or the write end closes, which happens when the child
        // executes or exits. One child can send two reports, first for standard output and then
        // for the failed execve, hence the loop.
        const ssize_t n = ::read(fd, &rep, sizeof rep);
        if (n < 0 && errno == EINTR) continue;
        // End of file gives 0 and ends the loop here, as does a read error or an incomplete
        // report.
        if (n != static_cast<ssize_t>(sizeof rep)) return;
        if (rep.what == REPORT_STDOUT) {
            cl_log(LOG_ERR, "%s::%d:open stdout failed, errno=%d", "child_process_set_write_description", 4919,
                   rep.err);
        } else if (r.check) {
            cl_log(LOG_ERR, "ERROR, %s: the errno of execv(): %d", r.name, rep.err);
        } else {
            cl_log(LOG_ERR, "%s: the errno of Execv(): %d", r.name, rep.err);
        }
    }
}

// The environment of an agent: orc's, with HA_LOGD=yes.
std::vector<std::string> agent_environment() {
    std::vector<std::string> env;
    // An inherited HA_LOGD is dropped so that the agent sees one value only. The comparison
    // includes the equals sign, so a variable such as HA_LOGD_X is kept.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "HA_LOGD=", 8) != 0) env.emplace_back(*e);
    env.emplace_back("HA_LOGD=yes");
    return env;
}

// The result points into the strings of v, so v must outlive it and stay unchanged. execve needs
// the closing null.
std::vector<char*> c_vector(std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Returns 1 once a child was forked and registered, even when its execve failed; that failure
// arrives later as the child's exit code. Returns 0 for a null record, an empty vector, or a
// failed pipe or fork, and then leaves the record's progress, single_op and pid untouched.
int run(const runner& r, lsxd_op_rsc* rsc, const std::vector<std::string>& vec, ProcTrack_ops* ops) {
    if (rsc == nullptr) {
        cl_log(LOG_ERR, "%s pointer 0x%lx is not allocated.", "oprsc", 0UL);
        return 0;
    }
    if (r.pre_log != nullptr) cl_log(LOG_INFO, r.pre_log, rsc->name.c_str());
    // Copied because execve takes non-const strings. Everything is built before the fork, since
    // the child must not allocate memory.
    std::vector<std::string> args = vec;
    std::vector<std::string> env = agent_environment();
    std::vector<char*> argv = c_vector(args);
    std::vector<char*> envp = c_vector(env);
    if (args.empty()) return 0;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        cl_log(LOG_DEBUG, r.fork_fail, r.name);
        return 0;
    }
    cvha::Fd rd(fds[0]);
    cvha::Fd wr(fds[1]);
    const pid_t pid = lsx_sys().fork();
    if (pid < 0) {
        cl_log(LOG_DEBUG, r.fork_fail, r.name);
        return 0;
    }
    // child_main never returns, so the code below runs in the parent alone.
    if (pid == 0) child_main(r, argv.data(), envp.data(), wr.get());

    // The parent's own write end must be closed before reading, or the read would never see end of
    // file and orc would hang here.
    wr.reset();
    log_child_reports(r, rd.get());
    // The child has already been through its process group setup, because the pipe closes only at
    // its execve or exit.
    NewTrackedProc(pid, 1, PT_LOGNONE, rsc, ops);
    rsc->progress = r.progress;
    if (r.single_op != 0) rsc->single_op = r.single_op;
    // A pid above 0 marks the resource as having an agent; ip_auto_resume defers while it is set.
    rsc->pid = pid;
    if (!r.check) cl_log(LOG_INFO, "%s:%s", r.name, joined(vec).c_str());
    return 1;
}

// In a service-wide forced stop these kinds use the forcedstop vector, while the others fall back
// to the ordinary stop vector.
bool forced_vector_for_service(const lsxd_op_rsc* rsc) {
    return rsc->kind == static_cast<int>(RSC_KIND_DISKMOUNT) || rsc->kind == static_cast<int>(RSC_KIND_APPLICATION);
}

// Gives the runners a vector to refer to when the record is null, so the null case reaches run and
// is logged there. It is static because a reference to it is returned.
const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
}

}  // namespace

void lsx_set_sys_ops(const lsx_sys_ops* ops) { sys_ops = ops != nullptr ? ops : &system_ops; }
const lsx_sys_ops& lsx_sys() { return *sys_ops; }

// The handlers are copied, so the caller's structure need not outlive the call.
void install_lsx_run_handlers(const lsx_run_handlers& h) { handlers = h; }

// The tracker keeps the name it was given while it calls the handler, which
// may ask for another name: the text lives in a buffer that is never freed.
const char* lsx_rsc_proctype(ProcTrack* p) {
    // Each call overwrites the previous name, and a text too long for the buffer is cut by
    // snprintf.
    static char name[3 * 256 + 16];
    const auto* rsc = p != nullptr ? static_cast<const lsxd_op_rsc*>(proctrack_data(p)) : nullptr;
    if (rsc == nullptr || rsc->pid == -1) return "*unknown*";
    // A resource without a service is named as LSX_OP_NONE, and an op_type outside the table takes
    // the LSX_OP_PROBE entry.
    const int type = rsc->srv != nullptr ? rsc->srv->op_type : LSX_OP_NONE;
    const char* type_name = type >= 0 && type <= LSX_OP_PROBE ? OP_TYPE_NAMES[type] : OP_TYPE_NAMES[LSX_OP_PROBE];
    // The parts are joined without separators: service "web", resource "ip1" and op_type 1 give
    // "webip1start_service".
    std::snprintf(name, sizeof name, "%s%s%s", rsc->srv != nullptr ? rsc->srv->name.c_str() : "", rsc->name.c_str(),
                  type_name);
    return name;
}

const char* lsx_pubnic_proctype(ProcTrack* p) {
    // A buffer of its own, so a name from lsx_rsc_proctype is not overwritten. The tracker data is
    // read as an lsxd_op_rsc here too, so a tracker using this function must carry such a record.
    static char name[256 + 16];
    const auto* rsc = p != nullptr ? static_cast<const lsxd_op_rsc*>(proctrack_data(p)) : nullptr;
    if (rsc == nullptr || rsc->pid == -1) return "*unknown*";
    std::snprintf(name, sizeof name, "pubniccheck%s", rsc->name.c_str());
    return name;
}

// The caller's operations decide what happens when the check ends, and they must stay valid until
// then.
int check_resource(lsxd_op_rsc* rsc, ProcTrack_ops* ops) {
    static constexpr runner r{"check_resource", RSC_PROGRESS_CHECKING, 0, nullptr,
                              "ERROR check_resource:start_a_child_client: Cannot fork.", true, false};
    return run(r, rsc, rsc != nullptr ? rsc->status : none(), ops);
}

int start_resource(lsxd_op_rsc* rsc) {
    static constexpr runner r{"start_resource", RSC_PROGRESS_STARTING, 0, "start resource %s",
                              "ERROR %s:start_a_child_client: Cannot fork.", false, false};
    return run(r, rsc, rsc != nullptr ? rsc->start : none(), &ops_for<handler_slot::start>);
}

int stop_resource(lsxd_op_rsc* rsc) {
    static constexpr runner r{"stop_resource", RSC_PROGRESS_STOPPING, 0, "stop resource %s",
                              "ERROR stop_resource:start_a_child_client: Cannot fork.", false, false};
    return run(r, rsc, rsc != nullptr ? rsc->stop : none(), &ops_for<handler_slot::stop>);
}

int forcestop_resource(lsxd_op_rsc* rsc) {
    static constexpr runner r{"forcestop_resource", RSC_PROGRESS_STOPPING, 0, "force stop resource %s",
                              "ERROR forcestop_resource:start_a_child_client: Cannot fork.", false, false};
    const auto& vec = rsc == nullptr ? none() : forced_vector_for_service(rsc) ? rsc->forcedstop : rsc->stop;
    return run(r, rsc, vec, &ops_for<handler_slot::forcestop>);
}

// The only runner whose child keeps orc's scheduling. Its progress is the same as that of
// check_resource, but its end goes to the installed single-check handler.
int check_resource_single(lsxd_op_rsc* rsc) {
    static constexpr runner r{"check_resource_single", RSC_PROGRESS_CHECKING, 0, nullptr,
                              "ERROR check_resource:start_a_child_client: Cannot fork.", true, true};
    return run(r, rsc, rsc != nullptr ? rsc->status : none(), &ops_for<handler_slot::check_single>);
}

// Marks the record with single_op 1, while the single stop uses 2 and the single forced stop 3.
// Progress alone would not tell a single start from one that belongs to a service start.
int start_resource_single(lsxd_op_rsc* rsc) {
    static constexpr runner r{"start_resource_single", RSC_PROGRESS_STARTING, 1, "start resource %s only",
                              "ERROR %s:start_a_child_client: Cannot fork.", false, false};
    return run(r, rsc, rsc != nullptr ? rsc->start : none(), &ops_for<handler_slot::start_single>);
}

int stop_resource_single(lsxd_op_rsc* rsc) {
    static constexpr runner r{"stop_resource_single", RSC_PROGRESS_STOPPING, 2, "stop resource %s only",
                              "%s: ERROR stop_a_child_client: Cannot fork.", false, false};
    return run(r, rsc, rsc != nullptr ? rsc->stop : none(), &ops_for<handler_slot::stop_single>);
}

int forcestop_resource_single(lsxd_op_rsc* rsc) {
    static constexpr runner r{"forcestop_resource_single", RSC_PROGRESS_STOPPING, 3, "force stop resource %s only",
                              "%s: ERROR Cannot fork.", false, false};
    // Unlike the service-wide forced stop, only an application uses forcedstop here; a disk mount
    // is stopped with its ordinary stop vector.
    const auto& vec = rsc == nullptr                                              ? none()
                      : rsc->kind == static_cast<int>(RSC_KIND_APPLICATION) ? rsc->forcedstop
                                                                                : rsc->stop;
    return run(r, rsc, vec, &ops_for<handler_slot::forcestop_single>);
}
