// The process table of the daemon: one SysV shared-memory segment shared by
// the master control process and every child it forks (media, FIFO, lock
// disk), with each process's type, state, pid and message statistics, and the
// per-medium work-link disable flags in the page after the table.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "commd/media.h"
#include "common/glue.h"

namespace cvha {

enum ProcessType : int32_t {
    PROCTYPE_UNDEF = 0,
    PROCTYPE_MST_CONTROL = 1,
    PROCTYPE_HBREAD = 2,
    PROCTYPE_HBWRITE = 3,
    PROCTYPE_HBFIFO = 4,
    PROCTYPE_PPP = 5,
    PROCTYPE_WATCHDOG = 6,
    PROCTYPE_LOCKDISKD = 7,
};

enum ProcessState : int32_t { PROCSTATE_FORKED = 1, PROCSTATE_RUNNING = 2 };

inline constexpr int MAXPROCS = 131;

struct process_info {
    int32_t type;
    int32_t state;
    int32_t pid;
    hb_msg_stats_t msgstats;
};

struct pstat_shm {
    int32_t entry_count;
    process_info info[MAXPROCS];
};

// The attached table (null before create_procinfo) and the calling process's entry.
extern volatile pstat_shm* procinfo;
extern volatile process_info* curproc;
// Pids of the core processes by entry index (the master is entry 0).
extern pid_t processes[MAXPROCS];
// Core processes still alive, the master included.
extern int core_proc_count;

// Creates, attaches, zeroes and marks for removal the segment. False (after
// logging the reason) when that fails: the daemon cannot go on then.
[[nodiscard]] bool create_procinfo();

// The work-link disable flag of the medium at `index` in the medium table
// (null outside 0..MAXMEDIA-1 or before the table exists).
[[nodiscard]] volatile int32_t* worklink_flag(int index);

// The same flag as the configuration's media refer to it.
[[nodiscard]] int* worklink_flag_int(int index);

// Name of a process type for logs.
const char* core_proc_name(int type);

// Clears the table for a new start: entry_count 0, core process count 0.
void reset_process_table();

// Takes the next entry for a process of `type`, in the master just before the
// fork; the entry index or -1 when the table is full.
[[nodiscard]] int new_process_entry(int type);

// In the child right after the fork: the entry becomes curproc and holds the
// child's message statistics.
void adopt_process_entry(int entry);

// In a child: polls once a second until its entry shows its own pid.
void wait_for_own_entry();

// SIGTERMs every registered core process other than the caller: a start that
// fails after forking must not leave children behind.
void kill_registered_children();

}  // namespace cvha
