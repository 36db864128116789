// Signals of every daemon process, the master's orderly and emergency
// shutdown, and what happens when a core process or a child client dies.
#include "commd/signals.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commd/daemon_state.h"
#include "commd/daemon_config.h"
#include "commd/api_server.h"
#include "commd/config_record.h"
#include "commd/local_status.h"
#include "commd/panic.h"
#include "commd/proctable.h"
#include "commd/testopts.h"
#include "commd/watchdog.h"
#include "common/paths.h"

namespace cvha {

// Signal handlers here do no more than set a bit in pending_handlers; hb_signal_process_pending
// later acts on the bits in normal context, so each process has to call it regularly. In the
// master, SIGTERM, a changed configuration file or the unexpected death of a child leads to
// hb_initiate_shutdown. From there shutdown_phase records the progress: managed clients are
// stopped one at a time from the end of the list, each death reported to ManagedChildDied starting
// the next, and then the core children are signalled together. CoreProcessDied ends the master
// when only its own entry is left. Timers fall back to hb_emergency_shutdown if a step hangs.
volatile sig_atomic_t pending_handlers = 0;
// 0 before the final shutdown begins, 1 while managed clients are being stopped, 2 once the core
// children have been signalled. It only moves forward, and each step sets it before sending
// signals, so a death reported afterwards sees the new phase.
int shutdown_phase = 0;

namespace {

bool sigchld_tracked = false;
// Copy of the signal set from the latest successful setup; hb_signal_process_pending blocks it
// while it takes the pending bits. Until handler_mask_set is true there is nothing to block.
sigset_t handler_mask;
bool handler_mask_set = false;

// A bit holds no count: two SIGUSR1 that arrive before the next processing pass raise the debug
// level by one, not two.
void set_pending(int bit) { pending_handlers = pending_handlers | bit; }
void term_sig(int) { set_pending(PENDING_TERM); }
void usr1_sig(int) { set_pending(PENDING_USR1); }
void usr2_sig(int) { set_pending(PENDING_USR2); }
void mst_usr1_sig(int) { set_pending(PENDING_MST_USR1); }
void mst_usr2_sig(int) { set_pending(PENDING_MST_USR2); }
void hup_sig(int) { set_pending(PENDING_HUP); }
void alrm_sig(int) { set_pending(PENDING_ALRM); }
// Unlike SIG_IGN, a caught signal can interrupt a blocking system call. The empty body sets no
// bit, so such an alarm is not logged as unexpected.
void nothing_sig(int) {}

// A forked child may inherit the table but has another pid, so this turns false in it without any
// extra step.
bool is_master() {
    return processes[0] > 0 && processes[0] == getpid();
}

// Stored by value because callers may pass a set that lives on their own stack.
void remember_mask(sigset_t* set) {
    if (set != nullptr) {
        handler_mask = *set;
        handler_mask_set = true;
    }
}

// The common setup has to come first: it empties the set and installs alrm_sig for SIGALRM, which
// the second table then replaces. A failure in the first step is logged but does not skip the
// second; the result is true only if both worked.
[[nodiscard]] bool set_alarm_interrupts_only(sigset_t* set, const char* who_common, const char* who_mode) {
    bool ok = true;
    if (!hb_signal_set_common(set)) {
        cl_log(LOG_ERR, "%s", who_common);
        ok = false;
    }
    const cl_signal_mode_t mode[] = {{SIGALRM, nothing_sig, 1}, {0, nullptr, 0}};
    if (cl_signal_set_handler_mode(mode, set) < 0) {
        cl_log(LOG_ERR, "%s", who_mode);
        ok = false;
    }
    return ok;
}

// Negative levels are clamped, so SIGUSR2 at level 0 stays at 0. HA_DEBUG follows the level for
// programs that inherit this environment, and at level 0 it is removed rather than set to "0".
void set_debug_level(int level) {
    debug_level = level < 0 ? 0 : level;
    if (debug_level > 0) {
        setenv("HA_DEBUG", std::to_string(debug_level).c_str(), 1);
    } else {
        unsetenv("HA_DEBUG");
    }
}

void hup_in_master() {
    struct stat st {};
    if (stat(HA_CF, &st) < 0) {
        cl_log(LOG_ERR, "Cannot stat %s", HA_CF);
        return;
    }
    if (debug_level > 0) {
        cl_log(LOG_DEBUG, "stat of %s: %lu versus old %lu", HA_CF,
               static_cast<unsigned long>(st.st_mtime),
               static_cast<unsigned long>(daemoncfg::hacf_mtime()));
    }
    // A new modification time of the configuration file is not reloaded in place: it starts a
    // shutdown, and the authentication file is then not looked at.
    if (static_cast<long>(st.st_mtime) != daemoncfg::hacf_mtime()) {
        hb_initiate_shutdown();
        return;
    }
    bool auth_changed = false;
    switch (daemoncfg::authkeys_changed()) {
        case 0: cl_log(LOG_INFO, "Configuration unchanged."); break;
        case 1:
            auth_changed = true;
            daemoncfg::request_auth_reread();
            cl_log(LOG_INFO, "Rereading authentication file.");
            break;
        default: break;
    }
    ParseTestOpts();
    // Children are told to reread when the keys changed, or when the testing file exists, since
    // they parse the test options in their own SIGHUP handling.
    if (auth_changed || access(ONLY_FOR_TESTING, F_OK) == 0) {
        return_to_orig_privs();
        const pid_t self = getpid();
        for (int i = 0; procinfo != nullptr && i < procinfo->entry_count && i < MAXPROCS; ++i) {
            const pid_t pid = procinfo->info[i].pid;
            // Entries without a pid must be skipped: kill() with 0 would signal the whole process
            // group of the caller. The master skips itself, or it would handle its own SIGHUP
            // again.
            if (pid > 0 && pid != self) kill(pid, SIGHUP);
        }
        return_to_dropped_privs();
    }
}

void hup_in_child() {
    cl_log(LOG_INFO, "Child rereading authentication file.");
    daemoncfg::request_auth_reread();
    daemoncfg::apply_auth_change();
    ParseTestOpts();
}

// Returning FALSE removes the timeout source, so the timer fires once.
gboolean emergency_timer(gpointer) {
    hb_emergency_shutdown();
    return FALSE;
}

void kill_one(ProcTrack* p, gpointer data) { hb_kill_tracked_process(p, *static_cast<int*>(data)); }

// Every process of the master's process group but the master itself: the
// group includes the master, which must live on to exit with its status.
void kill_own_group_but_self(int sig) {
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are entirely a positive number are processes: "1234" is taken, "self"
        // and "12a" are not.
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        // The group id is compared with the master's pid, so this relies on the master leading its
        // group. A process that vanished meanwhile makes getpgid return -1, which matches nothing.
        if (getpgid(static_cast<pid_t>(pid)) == self) kill(static_cast<pid_t>(pid), sig);
    }
    closedir(proc);
}

void shutdown_complete() {
    cl_log(LOG_INFO, "%s: CorvaneHA shutdown complete.", "CoreProcessDied");
    for (const char* path : {ONLINE_STATUS_XML, ONLINE_STATUS_BAK}) unlink(path);
    cl_unlock_pidfile(CORVANEHA_PID);
    cleanexit(0);
}

// The master registers itself as a core process too, so the count includes it and a value of 1
// means that no core child is left.
void core_registered(ProcTrack* /*p*/) { ++core_proc_count; }

const char* core_proctype(ProcTrack* p) {
    auto* entry = static_cast<volatile process_info*>(p->privatedata);
    if (entry == nullptr) return "Core corvaneha process";
    return core_proc_name(entry->type);
}

// Links the client to its tracker entry. The shutdown code treats a client without this link as
// not running, and ManagedChildDied clears it again.
void managed_child_registered(ProcTrack* p) {
    auto* client = static_cast<client_child*>(p->privatedata);
    if (client == nullptr) return;
    client->pid = p->pid;
    client->proctrack = p;
}

const char* managed_child_name(ProcTrack* p) {
    auto* client = static_cast<client_child*>(p->privatedata);
    return client != nullptr ? client->path.c_str() : "child client";
}

// The client before `client` in the list, or null at the start.
client_child* previous_client(client_child* client) {
    if (config == nullptr || client == nullptr) return nullptr;
    for (auto it = config->client_list.begin(); it != config->client_list.end(); ++it) {
        if (&*it != client) continue;
        if (it == config->client_list.begin()) return nullptr;
        return &*std::prev(it);
    }
    return nullptr;
}

}  // namespace

bool hb_signal_set_common(sigset_t* set) {
    sigset_t local;
    if (set == nullptr) set = &local;
    if (CL_SIGEMPTYSET(set) < 0) {
        cl_perror("hb_signal_set_common(): CL_SIGEMPTYSET()");
        return false;
    }
    // The master's SIGCHLD belongs to the child tracker once it is installed.
    const bool keep_chld = sigchld_tracked && is_master();
    // Signal number 0 ends the table. When SIGCHLD is to be kept, its row becomes an early end
    // marker, so it must stay the last real row: anything placed after it would be dropped in that
    // case.
    const cl_signal_mode_t mode[] = {
        {SIGHUP, hup_sig, 1},
        {SIGPIPE, SIG_IGN, 0},
        {SIGTTOU, SIG_IGN, 0},
        {SIGTTIN, SIG_IGN, 0},
        {SIGINT, SIG_IGN, 0},
        {SIGTERM, term_sig, 1},
        {SIGALRM, alrm_sig, 1},
        {SIGUSR1, usr1_sig, 1},
        {SIGUSR2, usr2_sig, 1},
        {keep_chld ? 0 : SIGCHLD, SIG_DFL, 0},
        {0, nullptr, 0},
    };
    if (cl_signal_set_handler_mode(mode, set) < 0) {
        cl_log(LOG_ERR, "hb_signal_set_common(): cl_signal_set_handler_mode()");
        return false;
    }
    if (cl_signal_set_interrupt(SIGINT, 0) < 0) {
        cl_log(LOG_ERR, "hb_signal_set_common(): cl_signal_set_interrupt()");
        return false;
    }
    if (cl_signal_block(SIG_BLOCK, SIGINT, nullptr) < 0) {
        cl_log(LOG_ERR, "hb_signal_set_common(): cl_signal_block()");
        return false;
    }
    remember_mask(set);
    return true;
}

bool hb_signal_set_master_control_process(sigset_t* set) {
    sigset_t local;
    if (set == nullptr) set = &local;
    if (!hb_signal_set_common(set)) {
        cl_log(LOG_ERR, "hb_signal_set_master_control_process(): hb_signal_set_common()");
        return false;
    }
    const cl_signal_mode_t mode[] = {
        {SIGTERM, term_sig, 1},
        {SIGALRM, alrm_sig, 1},
        {SIGUSR1, mst_usr1_sig, 1},
        {SIGUSR2, mst_usr2_sig, 1},
        {0, nullptr, 0},
    };
    if (cl_signal_set_handler_mode(mode, set) < 0) {
        cl_log(LOG_ERR, "hb_signal_set_master_control_process(): cl_signal_set_handler_mode()");
        return false;
    }
    // The common setup remembered the set before the master's table was applied, so it is
    // remembered again here.
    remember_mask(set);
    hb_signal_track_children();
    return true;
}

void hb_signal_track_children() {
    if (sigchld_tracked) return;
    set_sigchld_proctrack(G_PRIORITY_HIGH, DEFAULT_MAXDISPATCHTIME);
    sigchld_tracked = true;
}

bool hb_signal_set_write_child(sigset_t* set) {
    sigset_t local;
    return set_alarm_interrupts_only(set != nullptr ? set : &local,
                                     "hb_signal_set_write_child(): hb_signal_set_common()",
                                     "hb_signal_set_write_child(): cl_signal_set_handler_mode()");
}

bool hb_signal_set_fifo_child(sigset_t* set) {
    sigset_t local;
    return set_alarm_interrupts_only(set != nullptr ? set : &local,
                                     "hb_signal_set_fifo_child(): hb_signal_set_common()",
                                     "hb_signal_set_fifo_child(): cl_signal_set_handler_mode()");
}

// No local set is needed for null, since the common setup supplies its own. SIGALRM keeps the
// common handler here, so an alarm in a read child is logged as unexpected.
bool hb_signal_set_read_child(sigset_t* set) {
    if (!hb_signal_set_common(set)) {
        cl_log(LOG_ERR, "hb_signal_set_read_child(): hb_signal_set_common()");
        return false;
    }
    return true;
}

void hb_signal_process_pending() {
    // Loops because a signal can arrive while earlier bits are being handled.
    while (pending_handlers != 0) {
        sigset_t saved;
        const bool masked = handler_mask_set;
        if (masked && cl_signal_block_set(SIG_BLOCK, &handler_mask, &saved) < 0) {
            cl_log(LOG_ERR, "hb_signal_process_pending(): cl_signal_block_set(): "
                            "Could not block signals");
        }
        // Copy and clear must happen with the signals blocked: a bit set between the two lines
        // would be wiped without ever being handled.
        const int handlers = pending_handlers;
        pending_handlers = 0;
        if (masked && cl_signal_block_set(SIG_SETMASK, &saved, nullptr) < 0) {
            cl_log(LOG_ERR, "hb_signal_process_pending(): cl_signal_block_set(): "
                            "Could not unblock signals");
        }

        if (handlers & PENDING_TERM) {
            return_to_orig_privs();
            cl_make_normaltime();
            if (watchdog_running()) {
                cl_log(LOG_INFO, "Stopping watchdog in corvaneha...");
                if (watchdog_stop()) {
                    cl_log(LOG_INFO, "Stopped watchdog in corvaneha...");
                }
            }
            if (debug_level > 0) cl_log(LOG_DEBUG, "Process %d processing SIGTERM",
                                        static_cast<int>(getpid()));
            if (is_master()) {
                hb_initiate_shutdown();
            } else {
                // A process other than the master ends here, so other bits taken in the same pass
                // are dropped with it.
                cleanexit(15);
            }
        }
        // Raising comes before lowering, which matters at the clamp: from level 0 with both
        // pending, the level goes to 1 and back to 0, while the reverse order would end at 1.
        if (handlers & PENDING_USR1) set_debug_level(debug_level + 1);
        if (handlers & PENDING_USR2) set_debug_level(debug_level - 1);
        if (handlers & PENDING_HUP) {
            if (is_master()) {
                hup_in_master();
            } else {
                hup_in_child();
            }
        }
        if (handlers & PENDING_ALRM) {
            cl_log(LOG_INFO, "Unexpected alarm in process %d", static_cast<int>(getpid()));
        }
    }
}

void hb_initiate_shutdown() {
    if (debug_level > 0) cl_log(LOG_DEBUG, "hb_initiate_shutdown() called.");
    if (shutdown_in_progress) {
        if (debug_level > 0) {
            cl_log(LOG_DEBUG, "hb_initiate_shutdown(): shutdown already in progress");
        }
        return;
    }
    // Set before the startup check, so a request made too early is remembered. Later calls then
    // return at the check above, so such a delayed shutdown has to be carried on through
    // hb_mcp_final_shutdown.
    shutdown_in_progress = 1;
    if (!startup_complete) {
        cl_log(LOG_WARNING, "Shutdown delayed until Communication is up.");
        return;
    }
    (void)send_local_status();  // the shutdown goes on either way
    // 600000 ms is the ten-minute limit for the whole shutdown, clients included.
    Gmain_timeout_add(600000, emergency_timer, nullptr);
    if (debug_level > 0) {
        cl_log(LOG_DEBUG, "EmergencyShutdown will be called after 10 mins when HA NOT shutdowned.");
    }
    hb_mcp_final_shutdown();
}

// Called once to begin and again by ManagedChildDied when the last client is gone. With no client
// running, the first call falls through and does both steps at once; a call after phase 2 was
// reached turns into an emergency shutdown.
void hb_mcp_final_shutdown() {
    if (debug_level > 0) cl_log(LOG_DEBUG, "%s: phase %d", "hb_mcp_final_shutdown", shutdown_phase);
    DisableProcLogging();
    // The group kill below also reaches the master, which must survive it to collect its children.
    cl_signal_set_simple_handler(SIGTERM, SIG_IGN, nullptr);
    switch (shutdown_phase) {
        case 0:
            shutdown_phase = 1;
            (void)send_local_status();  // the shutdown goes on either way
            // 1 means a client was signalled and its death has to be awaited; ManagedChildDied
            // then resumes at phase 1.
            if (shutdown_last_clent_child() == 1) return;
            [[fallthrough]];
        case 1:
            shutdown_phase = 2;
            (void)send_local_status();  // the shutdown goes on either way
            return_to_orig_privs();
            kill(-getpid(), SIGTERM);
            hb_kill_core_children(SIGTERM);
            return_to_dropped_privs();
            // Core children get 30 s to exit before the emergency path takes over.
            Gmain_timeout_add(30000, emergency_timer, nullptr);
            // Without children nothing would die to finish the shutdown.
            if (core_proc_count <= 1) shutdown_complete();
            return;
        default:
            hb_emergency_shutdown();
            return;
    }
}

// True tells the caller that the reboot path was taken and its own handling can be skipped; false
// means nothing was done.
bool hb_kernel_panic_if_enabled(const char* text) {
    if (!kernel_panic_enabled()) return false;
    kernel_panic_path(text);
    hb_initiate_shutdown();
    reboot_node();
    return true;
}

void hb_emergency_shutdown() {
    if (kernel_panic_enabled()) {
        hb_initiate_shutdown();
        reboot_node();
        return;
    }
    // Keeps the SIGTERM sent to the whole group below from reaching the master before it has
    // finished the SIGKILL round.
    cl_signal_set_simple_handler(SIGTERM, SIG_IGN, nullptr);
    cl_log(LOG_CRIT, "Emergency Shutdown: Attempting to kill everything ourselves");
    return_to_orig_privs();
    hb_kill_managed_children(SIGTERM);
    hb_kill_core_children(SIGTERM);
    // Gives processes three seconds to exit on SIGTERM before SIGKILL follows.
    sleep(3);
    kill(-getpid(), SIGTERM);
    hb_kill_managed_children(SIGKILL);
    hb_kill_core_children(SIGKILL);
    sleep(2);
    unlink(ONLINE_STATUS_XML);
    unlink(ONLINE_STATUS_BAK);
    kill_own_group_but_self(SIGKILL);
    cleanexit(EXIT_EMERGENCY);
}

void hb_kill_tracked_process(ProcTrack* p, int sig) {
    if (p == nullptr) return;
    const pid_t pid = p->pid;
    // The master's own tracker entry is among the core processes, so hb_kill_core_children arrives
    // here with it as well.
    if (!p->isapgrp && pid == getpid()) return;  // never signal ourselves
    const char* name = p->ops != nullptr && p->ops->proctype != nullptr ? p->ops->proctype(p) : "?";
    // Logged first, so the log shows it before whatever the signal causes.
    cl_log(LOG_INFO, "killing %s %s %d with signal %d", name,
           p->isapgrp ? "process group" : "process", static_cast<int>(pid), sig);
    return_to_orig_privs();
    // A negative pid addresses the whole process group, so helpers a client started in its group
    // are signalled too.
    kill(p->isapgrp ? -pid : pid, sig);
    return_to_dropped_privs();
}

void hb_kill_core_children(int sig) { ForEachProc(&CoreProcessTrackOps, kill_one, &sig); }

void hb_kill_managed_children(int sig) {
    if (config == nullptr) return;
    for (client_child& c : config->client_list) {
        if (c.proctrack != nullptr) hb_kill_tracked_process(c.proctrack, sig);
    }
}

void CoreProcessDied(ProcTrack* p, int /*status*/, int /*signo*/, int /*exitcode*/,
                     int /*waslogged*/) {
    --core_proc_count;
    const int pid = p != nullptr ? static_cast<int>(p->pid) : 0;
    if (p != nullptr) p->privatedata = nullptr;
    if (shutdown_in_progress) {
        if (debug_level > 0) {
            cl_log(LOG_DEBUG, "Core process %d exited. %d remaining", pid, core_proc_count);
        }
        // While child clients are still being stopped the master stays to
        // stop them; the last phase completes the shutdown itself.
        if (core_proc_count <= 1 && shutdown_phase >= 2) shutdown_complete();
        return;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "A core process(%d) of CorvaneHA died unexpectedly, and reboot machine to "
                  "resume it",
                  pid);
    if (hb_kernel_panic_if_enabled(text)) return;
    cl_log(LOG_ERR, "Core corvaneha process %d died. shutdown HA now", pid);
    hb_initiate_shutdown();
}

ProcTrack_ops CoreProcessTrackOps = {CoreProcessDied, core_registered, core_proctype};

// is_master() looks only at slot 0, so the master must take its entry first, right after the table
// is reset, and before any core child is registered.
void register_master_entry() {
    reset_process_table();
    const int index = new_process_entry(PROCTYPE_MST_CONTROL);
    if (index < 0) return;
    adopt_process_entry(index);
    const pid_t self = getpid();
    procinfo->info[index].pid = self;
    processes[index] = self;
    NewTrackedProc(self, 0, PT_LOGVERBOSE, const_cast<process_info*>(&procinfo->info[index]),
                   &CoreProcessTrackOps);
    procinfo->info[index].state = PROCSTATE_RUNNING;
}

void register_core_process(int entry, pid_t pid) {
    if (procinfo == nullptr || entry < 0 || entry >= MAXPROCS) return;
    procinfo->info[entry].pid = pid;
    processes[entry] = pid;
    NewTrackedProc(pid, 0, PT_LOGVERBOSE, const_cast<process_info*>(&procinfo->info[entry]),
                   &CoreProcessTrackOps);
}

ProcTrack_ops ManagedChildTrackOps = {ManagedChildDied, managed_child_registered, managed_child_name};

// Walks backwards from last_client and signals at most one client. Returns 1 when one was
// signalled and its death must be awaited, 0 when none is left running. If c is not running but b
// is, last_client moves to b and b gets SIGTERM.
int shutdown_last_clent_child() {
    if (config == nullptr) return 0;
    while (config->last_client != nullptr) {
        client_child* c = config->last_client;
        if (c->pid != 0 && c->proctrack != nullptr) {
            hb_kill_tracked_process(c->proctrack, SIGTERM);
            return 1;
        }
        if (debug_level > 0) cl_log(LOG_DEBUG, "client [%s] is not running.", c->command.c_str());
        config->last_client = previous_client(c);
    }
    return 0;
}

void ManagedChildDied(ProcTrack* p, int /*status*/, int /*signo*/, int /*exitcode*/,
                      int /*waslogged*/) {
    auto* client = static_cast<client_child*>(p != nullptr ? p->privatedata : nullptr);
    const int pid = p != nullptr ? static_cast<int>(p->pid) : 0;
    // Not running any more before the shutdown starts: its group is gone and
    // must not be signalled as the next client to stop.
    if (p != nullptr) p->privatedata = nullptr;
    if (client != nullptr) {
        client->pid = 0;
        client->proctrack = nullptr;
    }
    if (!shutdown_in_progress) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "An important child process(%d) of CorvaneHA died unexpectedly, and "
                      "reboot machine to resume it",
                      pid);
        if (!hb_kernel_panic_if_enabled(text)) {
            cl_log(LOG_ERR, "Managed corvaneha process %d died. shutdown HA now", pid);
        }
        // Also after the panic path: the client must never be started again.
        hb_initiate_shutdown();
    }
    api_remove_client_pid(pid, "died");
    if (client == nullptr) return;

    // Only the death of the client being waited for moves the shutdown on. Any other one is
    // already marked as not running, and the backward walk passes over it when it gets there.
    if (config == nullptr || client != config->last_client) {
        if (debug_level > 0) {
            cl_log(LOG_DEBUG, "client \"%s\" died early during shutdown.", client->command.c_str());
        }
        return;
    }
    // Must step back before the next call, so that the walk continues with the client in front of
    // the dead one.
    config->last_client = previous_client(client);
    if (shutdown_last_clent_child() == 1) return;
    if (config->last_client != nullptr) {
        cl_log(LOG_ERR, "ManagedChildDied(): config->last_client != NULL");
    }
    if (debug_level > 0) cl_log(LOG_DEBUG, "Final client \"%s\" died.", client->command.c_str());
    hb_mcp_final_shutdown();
}

}  // namespace cvha
