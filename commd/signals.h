// Signal handling of every daemon process (handlers only set pending bits;
// the loops act on them), the master's phased shutdown, the emergency
// shutdown, and the deaths of core processes and child clients.
#pragma once

#include <signal.h>

#include "common/glue.h"

namespace cvha {

// Bits of the pending-signal word.
inline constexpr int PENDING_TERM = 2;
inline constexpr int PENDING_USR1 = 4;
inline constexpr int PENDING_USR2 = 8;
inline constexpr int PENDING_MST_USR1 = 16;
inline constexpr int PENDING_MST_USR2 = 32;
inline constexpr int PENDING_HUP = 64;
inline constexpr int PENDING_ALRM = 128;

extern volatile sig_atomic_t pending_handlers;
// 0 not started, 1 stopping clients, 2 stopping core processes.
extern int shutdown_phase;

// Installation; false when a step failed (already logged; callers carry on).
[[nodiscard]] bool hb_signal_set_common(sigset_t* set);
[[nodiscard]] bool hb_signal_set_master_control_process(sigset_t* set);
[[nodiscard]] bool hb_signal_set_write_child(sigset_t* set);
[[nodiscard]] bool hb_signal_set_read_child(sigset_t* set);
[[nodiscard]] bool hb_signal_set_fifo_child(sigset_t* set);

// Hands the master's SIGCHLD to the child tracker's main-loop source (once).
void hb_signal_track_children();

// Runs the actions of the pending bits (called by every loop and source).
void hb_signal_process_pending();

void hb_initiate_shutdown();
void hb_mcp_final_shutdown();
void hb_emergency_shutdown();
// With kernel-panic handling on, runs the panic path (trap to the peers,
// panic, reboot) for the text and returns true; otherwise false.
bool hb_kernel_panic_if_enabled(const char* text);
void hb_kill_tracked_process(ProcTrack* p, int sig);
void hb_kill_core_children(int sig);
void hb_kill_managed_children(int sig);

// Child tracker callback for a core process.
void CoreProcessDied(ProcTrack* p, int status, int signo, int exitcode, int waslogged);

// Signals the client at the shutdown position (walking back over clients that
// do not run): 1 when one was signalled, 0 when the start of the list was
// passed.
int shutdown_last_clent_child();

// Child tracker callback for a child client.
void ManagedChildDied(ProcTrack* p, int status, int signo, int exitcode, int waslogged);

// The tracker operations for child clients.
extern ProcTrack_ops ManagedChildTrackOps;

// The child tracker's operations for core processes; a death runs
// CoreProcessDied.
extern ProcTrack_ops CoreProcessTrackOps;

// The master's entry 0: type MST_CONTROL, registered as a core process, running.
void register_master_entry();

// Records a forked child in its entry and registers it with the child-process
// tracker as a core process. The child waits for exactly this.
void register_core_process(int entry, pid_t pid);

}  // namespace cvha
