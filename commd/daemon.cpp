// corvaneha start-up: command line, the ordered start, forking of the core
// processes, and the master control process's main loop (the moment
// communication comes up is comm_up's).
#include "commd/daemon.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commd/api_server.h"
#include "commd/channel_source.h"
#include "commd/children.h"
#include "commd/comm_up.h"
#include "commd/config.h"
#include "commd/daemon_config.h"
#include "commd/fifo_child.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/local_status.h"
#include "commd/lockdisk.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/params.h"
#include "commd/proctable.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/media_flow.h"
#include "commd/signals.h"
#include "commd/testopts.h"
#include "commd/watchdog.h"
#include "common/fd.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/product_type.h"
#include "common/replace_file.h"

namespace cvha {


namespace {

GMainLoop* mainloop = nullptr;

// Write end of the pipe on which the daemon tells the starting command that
// it came up; -1 when nobody waits.
int started_fd = -1;

// Tells the starting command that the start succeeded.
void report_started() {
    // Closing the descriptor and setting it to -1 makes a second call do nothing. After a restart
    // in place no pipe was made, so it does nothing there either.
    if (started_fd < 0) return;
    const char ok = 1;
    if (write(started_fd, &ok, 1) != 1) cl_perror("Cannot report the start");
    close(started_fd);
    started_fd = -1;
}

// The starting command: waits until the daemon came up (0) or ended; a
// daemon that ended failed the start, with its own status where it has one.
[[noreturn]] void await_start(pid_t daemon, int ready_fd) {
    // Both the process and the pipe are watched. Children forked before report_started inherit the
    // write end, so end of file is no sure sign that the daemon ended; waitpid is. The 200 ms poll
    // limit bounds how late that is noticed.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(daemon, &status, WNOHANG);
        if (done == daemon) {
            // An exit status of 3 is passed on as 3. Status 0 without a report, or death by a
            // signal, becomes 1, since the start was never confirmed.
            _exit(WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) : 1);
        }
        if (done < 0 && errno != EINTR) _exit(1);
        pollfd p{ready_fd, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char ok = 0;
            // poll also wakes when the last write end is closed. The read then returns 0, and the
            // loop goes round to waitpid for the status.
            if (read(ready_fd, &ok, 1) == 1 && ok == 1) _exit(0);
        }
    }
}

void add_media_sources(long keepalive);

void cancel_glib_fatality() {
    // With an empty mask GLib's warnings and criticals no longer abort the process; GLib keeps its
    // error level fatal whatever the mask says.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(0));
    g_log_set_handler(nullptr,
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL |
                                                  G_LOG_FLAG_RECURSION),
                      cl_glib_msg_handler, nullptr);
}

// Keeps 0 to 2 and closes the rest up to the soft limit: a limit of 1024 closes 3 to 1023. An
// unlimited or unreadable limit falls back to 1024. It must run before anything whose descriptor
// is still needed is opened.
void close_inherited_descriptors() {
    struct rlimit lim {};
    long maxfd = 1024;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
        maxfd = static_cast<long>(lim.rlim_cur);
    }
    for (long fd = 3; fd < maxfd; ++fd) close(static_cast<int>(fd));
}

// "/usr/sbin/corvaneha" gives "corvaneha", and a path without a slash is returned whole. A null or
// empty path gives the default name.
std::string last_component(const char* path) {
    if (path == nullptr || *path == '\0') return "corvaneha";
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Reads errno as the failed step left it, so callers take the code before they log or clean up.
int failure_exit_code() { return (errno == EACCES || errno == EPERM) ? EXIT_NOPERM : 1; }

// -k: stop the running daemon, then sweep every process of the product name.
[[noreturn]] void kill_running_daemon(long running_hb_pid) {
    // A negative pid means that no daemon runs. Otherwise the wait after SIGTERM has no time
    // limit: it looks once a second until the pid is gone. The sweep below follows in all three
    // cases.
    if (running_hb_pid < 0) {
        std::fprintf(stderr, "DEBUG: CorvaneHA already stopped.\n");
    } else if (kill(static_cast<pid_t>(running_hb_pid), SIGTERM) < 0) {
        const int err = errno;
        std::fprintf(stderr, "ERROR: Could not kill pid %ld: %s\n", running_hb_pid,
                     std::strerror(err));
    } else {
        while (CL_PID_EXISTS(static_cast<pid_t>(running_hb_pid))) sleep(1);
    }
    std::fflush(stderr);

    // The pipeline is fixed text: nothing from outside reaches the shell.
    std::vector<pid_t> later;
    const pid_t self = getpid();
    if (FILE* ps = popen("ps -ef | grep corvaneha|grep -v ravden|grep -v cvhaagent", "r")) {
        char* line = nullptr;
        size_t cap = 0;
        while (getline(&line, &cap, ps) >= 0) {
            gint argc = 0;
            gchar** argv = nullptr;
            // A line that does not split as shell words, for example one with an unbalanced quote,
            // is skipped.
            if (!g_shell_parse_argv(line, &argc, &argv, nullptr)) continue;
            // `ps -ef` prints seven columns before the command, so eight words mean a command
            // without arguments. The grep processes of the pipeline have arguments and drop out
            // here.
            if (argc == 8) {
                char* end = nullptr;
                const long pid = std::strtol(argv[1], &end, 10);
                if (*end == '\0' && pid > 0 && pid != self) {
                    // Processes whose parent is pid 1 are killed at once. The others are collected
                    // and killed one second after the listing has been read.
                    if (std::strcmp(argv[2], "1") == 0) {
                        kill(static_cast<pid_t>(pid), SIGKILL);
                    } else {
                        later.push_back(static_cast<pid_t>(pid));
                    }
                }
            }
            g_strfreev(argv);
        }
        std::free(line);
        pclose(ps);
    }
    if (!later.empty()) {
        sleep(1);
        for (pid_t pid : later) kill(pid, SIGKILL);
    }
    cl_unlock_pidfile(CORVANEHA_PID);
    // The exit code is 0 even when the daemon was already stopped or could not be signalled.
    std::exit(0);
}

[[noreturn]] void report_status(long running_hb_pid) {
    if (running_hb_pid < 0) {
        std::printf("%s is stopped. No process\n", cmdname.c_str());
        std::fflush(stdout);
        // The negative result of the pid-file read doubles as the status: -3 exits with 3.
        std::exit(static_cast<int>(-running_hb_pid));
    }
    struct utsname u {};
    uname(&u);
    std::printf("%s OK [pid %ld et al] is running on %s [%s]...\n", cmdname.c_str(),
                running_hb_pid, u.nodename, localnodename.c_str());
    std::fflush(stdout);
    std::exit(0);
}

// Daemonising steps after the fork and the pid-file lock.
void make_daemon() {
    // Stops log output to stderr before descriptor 2 is pointed at /dev/null.
    cl_log_enable_stderr(FALSE);
    setenv("HA_DIR", HA_DIR, 1);
    setenv("HA_DATEFMT", "%Y/%m/%d_%T\t", 1);
    setenv("HA_FUNCS", SHELLFUNCS, 1);
    umask(022);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        // Descriptors 0 to 2 are redirected, not closed, so that a later open cannot land on one
        // of them and receive stray output.
        for (int fd = 0; fd <= 2; ++fd) dup2(devnull, fd);
        // If a standard descriptor was closed at the start, open may have returned 0, 1 or 2
        // itself; closing it then would undo the redirection.
        if (devnull > 2) close(devnull);
    }
    cl_cdtocoredir();
    if (!hb_signal_set_common(nullptr)) {
        cl_log(LOG_ERR, "ERROR, %s: hb_signal_set_common() failed, Soldiering on...",
               "make_daemon");
    }
    // setsid fails for a process that already leads its process group, which can be so after a
    // restart in place where no fork came before. That is logged and the start goes on.
    if (setsid() < 0) cl_perror("setsid() failure.");
    const std::string logfile = daemoncfg::logfile();
    const std::string debugfile = daemoncfg::debugfile();
    // The log variables are set only for what is configured; programs started later inherit them
    // through the environment.
    if (!logfile.empty()) setenv("HA_LOGFILE", logfile.c_str(), 1);
    if (!debugfile.empty()) setenv("HA_DEBUGLOG", debugfile.c_str(), 1);
    if (daemoncfg::log_facility_configured()) {
        setenv("HA_LOGFACILITY", daemoncfg::facility_name().c_str(), 1);
    }
}

// An empty name means that no such file is configured. A missing user or a failed chown is logged,
// and the start goes on.
void change_logfile_ownship() {
    const char* user = "hacluster";
    struct passwd* pw = getpwnam(user);
    if (pw == nullptr) {
        cl_log(LOG_ERR, "change_logfile_ownship: entry for user %s not found", user);
        return;
    }
    const std::string logfile = daemoncfg::logfile();
    const std::string debugfile = daemoncfg::debugfile();
    if (!logfile.empty() && chown(logfile.c_str(), pw->pw_uid, pw->pw_gid) < 0) {
        cl_log(LOG_WARNING, "change_logfile_ownship: failed to chown logfile");
    }
    if (!debugfile.empty() && chown(debugfile.c_str(), pw->pw_uid, pw->pw_gid) < 0) {
        cl_log(LOG_WARNING, "change_logfile_ownship: failed to chown dbgfile");
    }
}

void remove_online_status() {
    for (const char* path : {ONLINE_STATUS_XML, ONLINE_STATUS_BAK}) {
        // A file that is absent is passed over, so it is not logged as a failed removal.
        if (access(path, F_OK) != 0) continue;
        if (unlink(path) == 0) {
            cl_log(LOG_DEBUG, "remove %s succ!", path);
        } else {
            cl_log(LOG_DEBUG, "remove %s fail!", path);
        }
    }
}

// The lock-disk daemon child: checks the device, then runs lockdiskd.
[[nodiscard]] bool start_lockdisk_child() {
    const std::string device = daemoncfg::lockdisk_device();
    // Without a configured lock disk there is nothing to start, and that counts as success.
    if (device.empty()) return true;
    const char* ev = "Event_HB";
    if (!lockdisk_check(device.c_str())) {
        cl_log(LOG_ERR, "%s Setup lockdiskd failed, exit HA", ev);
        return false;
    }
    // The entry is reserved before the fork so that both sides know its index: the child adopts
    // it, and the parent registers the child's pid under it.
    const int entry = new_process_entry(PROCTYPE_LOCKDISKD);
    const pid_t pid = fork();
    if (pid < 0) {
        cl_perror("Can't fork Lockdiskd process!");
        cl_log(LOG_ERR, "%s Setup lockdiskd failed, exit HA", ev);
        return false;
    }
    if (pid == 0) {
        adopt_process_entry(entry);
        wait_for_own_entry();
        cl_make_realtime(-1, -1, 64, 64);
        cl_cdtocoredir();
        cl_set_all_coredump_signal_handlers();
        curproc->state = PROCSTATE_RUNNING;
        // A pending alarm and ignored signals survive an exec. SIGCHLD therefore goes back to its
        // default, the alarm is cancelled, and SIGALRM is left ignored for the program that
        // follows.
        signal(SIGCHLD, SIG_DFL);
        alarm(0);
        signal(SIGALRM, SIG_IGN);
        close_inherited_descriptors();
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        // open returns the lowest free descriptor, so three opens after closing everything fill 0,
        // 1 and 2 in turn.
        for (int i = 0; i < 3; ++i) {
            if (open("/dev/null", O_RDWR) < 0) break;
        }
        char cmd[4096];
        std::snprintf(cmd, sizeof cmd, "%s/%s", LIB_DIR, "lockdiskd");
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char*>(nullptr));
        cl_perror("Cannot exec %s", cmd);
        // Reached only when the exec failed. Leaving here keeps the child from returning into the
        // parent's start sequence.
        _exit(100);
    }
    register_core_process(entry, pid);
    cl_log(LOG_INFO, "%s Lockdiskd child process [%d] started", ev, static_cast<int>(pid));
    return true;
}

gboolean hb_pop_deadtime(gpointer) {
    // The qualified name picks the function of namespace cvha; the bare name would find this
    // wrapper. Returning FALSE removes the timer, so it fires once.
    cvha::hb_pop_deadtime();
    return FALSE;
}

// A tick that comes later than the dead time after the previous one shows a
// stall of this loop (the whole node stalled, for example on a kernel lock):
// the input that waited meanwhile is read before any node is judged.
gboolean liveness_check(gpointer) {
    static gint64 last_tick_us = 0;
    const gint64 now_us = g_get_monotonic_time();
    const gint64 previous_us = last_tick_us;
    last_tick_us = now_us;
    // The first tick has no predecessor and counts as a gap of 0.
    const auto gap = static_cast<unsigned long>(previous_us != 0 && now_us > previous_us ? (now_us - previous_us) / 1000 : 0);
    const long deadtime = daemoncfg::deadtime_ms();
    // With a dead time of 30000 ms a gap of 31000 ms is taken as a stall and one of exactly 30000
    // is not. A dead time of zero or less turns this test off.
    if (deadtime > 0 && gap > static_cast<unsigned long>(deadtime)) {
        // One tick of the gap is normal waiting, so only the rest is credited. Both checks are
        // left out in this pass and come back with the next timely tick.
        credit_loop_stall(gap - LIVENESS_TICK_MS);
    } else {
        check_liveness();
        check_missing_msgs();
    }
    check_comm_up();
    return TRUE;
}

gboolean hb_send_local_status(gpointer) {
    (void)send_local_status();  // logged; the timer sends it again
    return TRUE;
}

gboolean hb_client_audit(gpointer) {
    api_audit_clients();
    return TRUE;
}

gboolean hb_check_signals(gpointer) {
    // Pending signals are worked off here, inside the loop. The timer's period is the keepalive
    // time, so a signal can wait about that long for its effect.
    hb_signal_process_pending();
    return TRUE;
}

// The loop's timers are GLib's own: they read the monotonic clock without a
// system call, where the library's timers ask the kernel (times(2)) in every
// pass of the loop, for every timer.
guint add_timer(gint priority, guint interval, GSourceFunc fn) {
    return g_timeout_add_full(priority, interval, fn, nullptr, nullptr);
}

// The sources are attached first and the loop is started last. All callbacks registered here run
// one at a time in this loop, so one that blocks delays heartbeats, input and the liveness check
// alike.
[[noreturn]] void master_control_process() {
    init_msg_history();
    cl_log_set_uselogd(FALSE);
    if (!hb_signal_set_master_control_process(nullptr)) {
        cl_log(LOG_ERR,
               "master_control_process(): hb_signal_set_master_control_process(): "
               "Soldiering on...");
    }
    cl_make_realtime(-1, daemoncfg::realtime_prio(), 32, daemoncfg::memreserve_kb());
    cl_log(LOG_INFO, "Waiting for child processes to start");

    const long keepalive = daemoncfg::keepalive_ms();
    // The pushed dead time stays in force for the first five seconds; the one-shot timer below
    // then pops it.
    hb_push_deadtime();
    add_timer(G_PRIORITY_DEFAULT, 5000, hb_pop_deadtime);

    // Failures are logged; the local-status timer sends the status again.
    (void)update_local_status("up");
    (void)send_local_status();

    // In GLib a lower number is more urgent. Local status (-105) goes first, then write channels
    // (-104) and read channels (-103), then this check (-100), so waiting input is taken before
    // nodes are judged. The default-priority timers (0) and the client audit (302) follow.
    add_timer(-100, LIVENESS_TICK_MS, liveness_check);
    add_media_sources(keepalive);
    add_timer(-105, static_cast<guint>(keepalive), hb_send_local_status);
    add_timer(302, 9000, hb_client_audit);
    add_timer(G_PRIORITY_DEFAULT, static_cast<guint>(keepalive), hb_check_signals);
    // Silence is counted from this moment, so the time the start took is not held against a node.
    daemoncfg::set_nodes_last_status_now();
    if (watchdog_running()) {
        watchdog_set_progress(21);
        cl_log(LOG_INFO, "watchdog is running in corvaneha.");
    }
    // The null context is GLib's default one, to which g_timeout_add_full attached the timers
    // above.
    mainloop = g_main_loop_new(nullptr, TRUE);
    g_main_loop_run(mainloop);

    // Reached only if the loop ends, which counts as an error. The watchdog is stopped first
    // because this process is about to exit.
    if (watchdog_running()) {
        cl_log(LOG_INFO, "%s Stopping watchdog in corvaneha...", "Event_HB");
        if (watchdog_stop()) {
            cl_log(LOG_INFO, "%s Stopped watchdog in corvaneha...", "Event_HB");
        }
    }
    cl_log(LOG_ERR, "master_control_process exiting?");
    cleanexit(1);
}

// The channels, the children and the loop's sources all depend on this one test. If they
// disagreed, a child or a source could meet a channel that was never created.
bool media_children_wanted() {
    return nummedia > 0 && daemon_ops().write_child != nullptr && daemon_ops().read_child != nullptr;
}

// Runs before the first fork, so each child inherits its channels. The master keeps end 1 of both
// pairs; end 0 is for the medium's child.
[[nodiscard]] bool make_media_channels() {
    if (!media_children_wanted()) return true;
    for (int i = 0; i < nummedia; ++i) {
        comm_medium* mp = sysmedia[i];
        if (ipc_channel_pair(mp->wchan) != IPC_OK) {
            cl_perror("cannot create hb write channel IPC");
            return false;
        }
        if (ipc_channel_pair(mp->rchan) != IPC_OK) {
            cl_perror("cannot create hb read channel IPC");
            return false;
        }
    }
    return true;
}

}  // namespace

// A child's heartbeats must not wait behind ordinary load: every child runs
// realtime, one step below the master when a priority is configured (rtprio
// 2 or more), else at the facility's default priority.
namespace {

// The set-up every medium and FIFO child does before its loop.
void child_setup(int type, int heap_kb) {
    wait_for_own_entry();
    if (type == PROCTYPE_HBWRITE && !hb_signal_set_write_child(nullptr)) {
        cl_log(LOG_DEBUG, "ERROR, hb_signal_set_write_child failed, Soldiering on...");
    }
    if (type == PROCTYPE_HBREAD && !hb_signal_set_read_child(nullptr)) {
        cl_log(LOG_DEBUG, "ERROR, hb_signal_set_read_child() failed, Soldiering on...");
    }
    // Realtime scheduling usually needs root rights, so it is set up before drop_privs.
    daemoncfg::make_child_realtime(heap_kb);
    cl_cdtocoredir();
    cl_set_all_coredump_signal_handlers();
    drop_privs(0, 0);
    // Set last, so the running state is not shown before the set-up is finished.
    curproc->state = PROCSTATE_RUNNING;
}

// For each medium: open it, fork a writer and a reader, then close the master's copy. A failure
// returns at once and leaves earlier children alive; they are in the process table, and
// corvaneha_main kills them from there.
[[nodiscard]] bool start_media_children() {
    if (!media_children_wanted()) return true;
    for (int i = 0; i < nummedia; ++i) {
        comm_medium* mp = sysmedia[i];
        const char* type = mp->type.c_str();
        const char* name = mp->name.c_str();
        cl_log(LOG_INFO, "Begin to open %s %s", type, name);
        // Opened before the forks so that the writer and the reader share the same open medium.
        if (mp->vf->open(mp) != 1) {
            cl_log(LOG_ERR, "cannot open %s %s", type, name);
            return false;
        }
        int entry = new_process_entry(PROCTYPE_HBWRITE);
        pid_t pid = fork();
        if (pid < 0) {
            cl_perror("Can't fork write proc.");
            return false;
        }
        if (pid == 0) {
            adopt_process_entry(entry);
            child_setup(PROCTYPE_HBWRITE, 64);
            daemon_ops().write_child(mp);
            cl_log(LOG_ERR, "write process exiting");
            // Should the child's loop return, the child must end here; otherwise it would go on
            // with the master's loop and fork children of its own.
            cleanexit(1);
        }
        // The channel pair was made before the child existed, so the peer's pid has to be filled
        // in by hand.
        mp->wchan[1]->farside_pid = pid;
        register_core_process(entry, pid);
        // A serial medium gets a queue of 1000 messages in both directions; add_media_sources sets
        // the matching send queue.
        if (mp->type == "serial") mp->rchan[0]->ops->set_recv_qlen(mp->rchan[0], 1000);
        cl_log(LOG_INFO, "write child process [%d] started for %s %s", static_cast<int>(pid), type,
               name);

        entry = new_process_entry(PROCTYPE_HBREAD);
        pid = fork();
        if (pid < 0) {
            cl_perror("Can't fork read process");
            return false;
        }
        if (pid == 0) {
            adopt_process_entry(entry);
            child_setup(PROCTYPE_HBREAD, 64);
            daemon_ops().read_child(mp);
            cl_log(LOG_ERR, "read_child() exiting");
            cleanexit(1);
        }
        mp->rchan[1]->farside_pid = pid;
        cl_log(LOG_INFO, "read child process [%d] started for %s %s", static_cast<int>(pid), type,
               name);
        register_core_process(entry, pid);

        cl_log(LOG_INFO, "Begin to close %s %s", type, name);
        // By now both children hold their own copies, so closing the master's leaves them working.
        if (mp->vf->close(mp) != 1) {
            cl_log(LOG_ERR, "cannot close %s %s", type, name);
            return false;
        }
    }
    return true;
}

// Output to a write child made progress: senders held back may go on.
gboolean write_channel_dispatch(IPC_Channel*, gpointer) {
    media_output_progress();
    return TRUE;
}

gboolean read_channel_dispatch(IPC_Channel* ch, gpointer medium) {
    if (daemon_ops().read_child_dispatch != nullptr) {
        return daemon_ops().read_child_dispatch(ch, medium);
    }
    // With no handler installed the message stays unread, but the source is kept.
    return TRUE;
}

void set_limits(GCHSource* src, const char* description, unsigned long delay, unsigned long time) {
    // A channel source that could not be created arrives here as null and gets no limits.
    if (src == nullptr) return;
    G_main_setdescription(reinterpret_cast<GSource*>(src), description);
    G_main_setmaxdispatchdelay(reinterpret_cast<GSource*>(src), delay);
    G_main_setmaxdispatchtime(reinterpret_cast<GSource*>(src), time);
}

// The channels to the media children. Their receive queues keep the
// library's bound: a queue of length 0 is always full, and the loop would
// never poll a full channel for input (it was taken only when a timer woke
// the loop).
void add_media_sources(long keepalive) {
    if (!media_children_wanted()) return;
    // Milliseconds: a keepalive of 1000 allows a dispatch delay of 250. The dispatch time is
    // limited to 50 whatever the keepalive.
    const auto quarter = static_cast<unsigned long>(keepalive / 4);
    for (int i = 0; i < nummedia; ++i) {
        comm_medium* mp = sysmedia[i];
        IPC_Channel* wch = mp->wchan[1];
        if (mp->type == "serial") wch->ops->set_send_qlen(wch, 1000);
        set_limits(add_channel_source(-104, wch, write_channel_dispatch, mp, nullptr), "write child", quarter, 50);
        IPC_Channel* rch = mp->rchan[1];
        set_limits(add_channel_source(-103, rch, read_channel_dispatch, mp, nullptr), "read child", quarter, 50);
    }
}

// The process model: generation, uuid, FIFO, process table, children. Returns
// only on failure (errno tells the exit code); the master never returns.
[[nodiscard]] bool initialize_heartbeat() {
    localdie = nullptr;
    change_logfile_ownship();

    uint64_t generation = 0;
    if (!IncrGeneration(&generation)) {
        cl_log(LOG_ERR, "Cannot get/increment generation number");
        return false;
    }
    // From here on config_control_field_env supplies this number for the generation field of
    // outgoing messages.
    config->generation = generation;
    cl_log(LOG_INFO, "CorvaneHA generation: %lu", static_cast<unsigned long>(generation));

    if (!daemoncfg::set_local_uuid()) {
        cl_log(LOG_ERR, "getting uuid for the local node failed");
        return false;
    }
    if (!make_message_fifo()) return false;
    if (!make_media_channels()) return false;

    register_master_entry();

    if (!hb_signal_set_common(nullptr)) {
        cl_log(LOG_ERR, "ERROR, hb_signal_set_common() failed, Soldiering on...");
    }
    // Child deaths are reaped by the tracker's source from now on.
    hb_signal_track_children();
    // A state file left by an earlier run goes; none there is the usual case.
    (void)remove_online_status();

    load_ipv6();
    watchdog_clear();

    start_fifo_child();

    if (!start_lockdisk_child()) return false;

    if (!start_media_children()) return false;

    // The watchdog comes after the children, so an earlier step that fails leaves no watchdog
    // started by this run.
    if (!watchdog_check()) {
        std::printf("ERROR: check watchdog fail, please look at /var/log/ha-log for details!!\n");
        cl_log(LOG_ERR, "%s check watchdog fail!!", "Event_HB");
        return false;
    }
    if (!watchdog_start()) {
        cl_log(LOG_ERR, "%s watchdog enabled fail", "Event_HB");
        return false;
    }
    if (watchdog_running()) {
        cl_log(LOG_INFO, "%s Starting watchdog in corvaneha...", "Event_HB");
    }

    // Sent after the last step that can return false, so the starting command's 0 means that the
    // children were forked and the watchdog steps passed.
    report_started();
    master_control_process();
}

}  // namespace

std::optional<DaemonOptions> parse_options(int argc, char** argv) {
    DaemonOptions opts;
    bool error = false;
    // getopt's own messages are turned off because the caller prints the usage text. Setting
    // optind to 1 lets the function be called again in the same process.
    opterr = 0;
    optind = 1;
    int flag;
    while ((flag = getopt(argc, argv, DAEMON_OPTSTRING)) != -1) {
        switch (flag) {
            case 'k': opts.killrunninghb = true; break;
            case 'r': opts.RestartRequested = true; break;
            case 'R': opts.WeAreRestarting = true; break;
            case 's': opts.rpt_hb_status = true; break;
            case 'v': opts.verbose = true; break;
            case 'l': opts.no_realtime = true; break;
            case 'V': opts.print_version = true; break;
            default: error = true; break;  // d, D, M, W, C and unknown letters
        }
    }
    // Words left over after the options are an error too. An empty result stands for any fault,
    // and the caller does not learn which.
    if (optind < argc) error = true;
    if (error) return std::nullopt;
    return opts;
}

// Built from the option string, so the two cannot drift apart. "kr:s" gives "[-ks] [-r
// unknown-flag-argument]": letters without an argument share one bracket, and each of the others
// gets its own.
std::string usage_text(const std::string& name) {
    std::string text = "\nUsage: " + name + " [-";
    std::string with_arg;
    for (const char* p = DAEMON_OPTSTRING; *p != '\0'; ++p) {
        if (p[1] == ':') {
            with_arg += " [-";
            with_arg += *p;
            with_arg += " unknown-flag-argument]";
            // Skips the colon, so it is not listed as an option letter.
            ++p;
        } else {
            text += *p;
        }
    }
    text += "]" + with_arg + "\n";
    text += "\t-C only valid with -R\n";
    text += "\t-r is mutually exclusive with -R\n";
    return text;
}

// Adds one to the stored count and writes it back before handing it out. *generation is set only
// after the file was replaced, so on false the caller's value is untouched.
bool IncrGeneration(uint64_t* generation) {
    char buf[18] = {};
    const int rfd = open(HB_GENERATION, O_RDONLY | O_CLOEXEC);
    // Stays -1 both when the file cannot be opened and when the read fails. An empty file gives 0
    // and is reported as broken below.
    ssize_t got = -1;
    if (rfd >= 0) {
        got = read(rfd, buf, 17);
        close(rfd);
    }
    uint64_t value = 1;
    if (got < 0) {
        cl_log(LOG_INFO, "No Previous generation - starting at 1");
    } else {
        buf[got] = '\0';
        const char* p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        errno = 0;
        const unsigned long long old = std::strtoull(p, &end, 10);
        // strtoull accepts a sign and turns "-1" into a huge number, so signs are refused by hand.
        // Only blanks and line ends may follow the digits: "41\n" gives 42, while "41x" or a
        // number too large for the type starts again at 1.
        if (end == p || errno != 0 || *p == '-' || *p == '+' ||
            std::strspn(end, " \t\r\n") != std::strlen(end)) {
            cl_log(LOG_WARNING, "BROKEN previous generation - starting at 1");
        } else {
            value = static_cast<uint64_t>(old) + 1;
        }
    }

    // Replaced whole, so a crash never leaves a half-written count.
    char out[32];
    // Padded to 15 characters: 42 is written as 13 blanks, "42" and a newline. The 17-byte read
    // above covers that with one byte to spare.
    const int len = std::snprintf(out, sizeof out, "%15" PRIu64 "\n", value);
    const cvha::replace_result done =
        cvha::replace_file(HB_GENERATION, std::string_view(out, static_cast<size_t>(len)), cvha::file_mode{.mode = 0644});
    if (!done) {
        // Puts the cause of the failed step back into errno, which cl_perror reports.
        errno = done.error;
        if (std::strcmp(done.failed, "create") == 0) {
            cl_perror("Cannot create %s", HB_GENERATION);
        } else if (std::strcmp(done.failed, "rename") == 0 || std::strcmp(done.failed, "close") == 0) {
            cl_perror("close failure on %s", HB_GENERATION);
        } else {
            cl_perror("fsync failure on %s", HB_GENERATION);
        }
        return false;
    }
    *generation = value;
    return true;
}

bool make_message_fifo() {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is seen as a link and replaced, even if
    // it leads to a FIFO.
    const bool exists = lstat(FIFO, &st) == 0;
    // Anything but a root-owned FIFO (a file, a link, another owner's FIFO) is replaced.
    if (!exists || !S_ISFIFO(st.st_mode) || st.st_uid != 0) {
        cl_log(LOG_INFO, "Creating FIFO %s.", FIFO);
        // The result is not checked: a missing name is normal, and one that could not be removed
        // makes mkfifo fail.
        unlink(FIFO);
        if (mkfifo(FIFO, 0600) < 0) {
            cl_perror("Cannot make fifo %s.", FIFO);
            return false;
        }
    }
    // The mode is set through a descriptor of the FIFO itself: a name could
    // be a link swapped in meanwhile (O_NOFOLLOW refuses it).
    Fd fifo(open(FIFO, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // O_NONBLOCK lets the read-only open return at once; without it the open would wait for a
    // writer.
    if (fifo.get() < 0 || fstat(fifo.get(), &st) < 0) {
        cl_log(LOG_ERR, "FIFO %s does not exist", FIFO);
        return false;
    }
    // Corrects the mode of a FIFO that was already there, and of a new one whose bits the umask
    // reduced. A failure is only logged, because the mode test below decides.
    if (S_ISFIFO(st.st_mode) && fchmod(fifo.get(), 0600) < 0) {
        cl_perror("Cannot make fifo %s.", FIFO);
    }
    // Read again because the first fstat shows the mode from before fchmod.
    if (fstat(fifo.get(), &st) < 0) {
        cl_log(LOG_ERR, "FIFO %s does not exist", FIFO);
        return false;
    }
    if (!S_ISFIFO(st.st_mode)) {
        cl_log(LOG_ERR, "%s is not a FIFO", FIFO);
        return false;
    }
    // The mask includes the set-id and sticky bits, so a mode of 01600 is refused as well.
    if (st.st_uid != 0 || (st.st_mode & 07777) != 0600) {
        cl_log(LOG_ERR, "FIFO %s is not owned by root with mode 0600", FIFO);
        return false;
    }
    return true;
}

int corvaneha_main(int argc, char** argv) {
    long running_hb_pid = cl_read_pidfile(CORVANEHA_PID);
    // Must come before log_init and create_procinfo, or it would also close descriptors they open.
    close_inherited_descriptors();
    cancel_glib_fatality();

    cmdname = last_component(argc > 0 ? argv[0] : nullptr);
    log_init(cmdname.c_str(), LOG_DAEMON, 0, true);

    if (!create_procinfo()) return 1;
    // Comes after create_procinfo because the flags live in the table that call creates.
    set_worklink_flag_locator(worklink_flag_int);

    daemoncfg::install_auth_hooks();

    const std::optional<DaemonOptions> parsed = parse_options(argc, argv);
    if (!parsed) {
        std::fputs(usage_text(cmdname).c_str(), stderr);
        return EXIT_USAGE;
    }
    const DaemonOptions& opts = *parsed;
    if (opts.print_version) {
        std::printf("%s\n", HB_VERSION);
        return 0;
    }
    // Raises the level to 1 but keeps a higher one that is already set.
    if (opts.verbose) debug_level = debug_level > 0 ? debug_level : 1;
    if (opts.no_realtime) cl_disable_realtime();

    localnodename = ha_get_localnode();
    SetParameterValue("hbversion", HB_VERSION);
    register_message_handlers();

    // Neither call returns. They come before the product type and the configuration are read, so
    // stopping and status work with a broken ha.cf. With both options given, stopping wins.
    if (opts.killrunninghb) kill_running_daemon(running_hb_pid);
    if (opts.rpt_hb_status) report_status(running_hb_pid);

    int product_type = 0;
    if (read_product_type_setting(&product_type) != 0) {
        std::fprintf(stderr, "Get product type failed.\n");
        cl_log(LOG_ERR, "Get product type failed.");
        return EXIT_PRODUCT_TYPE;
    }

    if (!inittable()) return 1;

    const pid_t self = getpid();
    // Three ways to start. -R reads the configuration and goes on in this process; -r with a
    // running daemon checks it and signals that daemon; anything else, including -r with none
    // running, is an ordinary start.
    if (opts.WeAreRestarting) {
        if (!daemoncfg::read_configuration(true, false)) {
            // Taken before logging, which could change errno.
            const int code = failure_exit_code();
            cl_log(LOG_ERR, "Config errors: CorvaneHA NOT restarted");
            return code;
        }
        if (running_hb_pid < 0) {
            cl_log(LOG_ERR, "ERROR: %s is not running.", cmdname.c_str());
            return EXIT_CONFIG;
        }
        // A restart in place keeps its pid, so the pid file must name this very process; another
        // pid means that a different daemon runs.
        if (running_hb_pid != self) {
            cl_log(LOG_ERR, "ERROR: CorvaneHA already running [pid %ld].", running_hb_pid);
            return 1;
        }
    } else if (opts.RestartRequested && running_hb_pid > 0) {
        // The configuration is checked in this command first, so the running daemon gets SIGHUP
        // only when it can be read.
        if (!daemoncfg::read_configuration(false, true)) {
            const int code = failure_exit_code();
            cl_log(LOG_ERR, "Config errors: CorvaneHA pid %ld NOT restarted", running_hb_pid);
            return code;
        }
        if (kill(static_cast<pid_t>(running_hb_pid), SIGHUP) < 0) {
            cl_perror("Unable to send SIGHUP to pid %ld", running_hb_pid);
            return 1;
        }
        return 0;
    } else {
        if (!daemoncfg::read_configuration(false, false)) {
            // Unlike failure_exit_code, a fault other than missing permission gives EXIT_CONFIG
            // here.
            const int code = (errno == EACCES || errno == EPERM) ? EXIT_NOPERM : EXIT_CONFIG;
            cl_log(LOG_ERR, "Configuration error, corvaneha not started.");
            return code;
        }
    }
    cl_log(LOG_INFO, "HA configuration OK.  CorvaneHA starting.");

    // An ordinary start beside a running daemon is a success, but only after the configuration was
    // accepted.
    if (running_hb_pid > 0 && running_hb_pid != self) {
        cl_log(LOG_INFO, "%s: already running [pid %ld].", cmdname.c_str(), running_hb_pid);
        return 0;
    }

    // A restart in place skips the fork and so keeps the pid that the pid file names.
    if (!opts.WeAreRestarting) {
        // Empties the stdio buffers before the fork; otherwise both processes could write the same
        // text.
        std::fflush(nullptr);
        int ready[2];
        // Close-on-exec keeps programs started by the daemon from holding the pipe open.
        if (pipe2(ready, O_CLOEXEC) < 0) {
            cl_perror("%s: could not start daemon", cmdname.c_str());
            return 1;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            cl_log(LOG_ERR, "%s: could not start daemon", cmdname.c_str());
            cl_perror("fork");
            return 1;
        }
        if (pid > 0) {
            // The parent drops its own write end, which would otherwise keep the pipe from
            // reaching end of file.
            close(ready[1]);
            await_start(pid, ready[0]);
        }
        close(ready[0]);
        started_fd = ready[1];
    }
    // Done after the fork, so the file records the daemon's pid and not that of the starting
    // command.
    if (cl_lock_pidfile(CORVANEHA_PID) < 0) {
        cl_log(LOG_ERR, "%s: could not create pidfile [%s]", cmdname.c_str(), CORVANEHA_PID);
        return EXIT_NOPERM;
    }

    make_daemon();
    ParseTestOpts();
    cl_log(LOG_INFO, "Version %s", HB_VERSION);
    cl_log(LOG_INFO, "Event_NS: Deadping %ld Keepalive %ld", daemoncfg::deadping_ms(),
           daemoncfg::keepalive_ms());

    // Only a failed start comes back: no child may outlive it.
    const int code = initialize_heartbeat() ? 0 : failure_exit_code();
    // The exit code was taken from errno just above, before this clean-up could change it. The pid
    // file is released after the children are killed, so a new start does not find it free while
    // they still run.
    kill_registered_children();
    cl_unlock_pidfile(CORVANEHA_PID);
    return code;
}

}  // namespace cvha
