// Running resource agents: each action on a resource forks its agent as a
// child tracked by cluster-glue's process tracker; the child's end is handed
// to the completion handler chosen by the runner. The executor never waits.
#pragma once

#include <sys/types.h>

#include <glib.h>

#include "common/glue.h"

struct lsxd_op_rsc;

// Exit codes every completion handler relies on.
inline constexpr int LSX_EXIT_NOT_EXECUTED = 152;  // the agent could not be run
inline constexpr int LSX_EXIT_APP_FAILED = 153;    // Application: immediate failure

// The process and clock calls of the executor, replaced by tests; handed
// over once (null restores the system's).
struct lsx_sys_ops {
    pid_t (*fork)();
    int (*kill)(pid_t pid, int sig);
    guint (*timeout_add)(guint ms, GSourceFunc fn, gpointer data);
    void (*source_remove)(guint id);
};
void lsx_set_sys_ops(const lsx_sys_ops* ops);
[[nodiscard]] const lsx_sys_ops& lsx_sys();

// A completion handler: the tracked process (its data is the operating-
// resource record), wait status, signal number and exit code.
using lsx_done_fn = void (*)(ProcTrack* p, int status, int signo, int exitcode);

// The completion handlers of the runners, installed once by the units that
// own them; a runner whose handler is not installed reaps its child only.
struct lsx_run_handlers {
    lsx_done_fn on_start_rsc_finished;
    lsx_done_fn on_stop_rsc_finished;
    lsx_done_fn on_forcestop_rsc_finished;
    lsx_done_fn on_check_rsc_finished_single;
    lsx_done_fn on_start_rsc_finished_single;
    lsx_done_fn on_stop_rsc_finished_single;
    lsx_done_fn on_forcestop_rsc_finished_single;
};
void install_lsx_run_handlers(const lsx_run_handlers& handlers);

// Tracker names: service, resource and op-type name run together; the PubNIC
// check's "pubniccheck<resource>"; "*unknown*" without a record or pid.
[[nodiscard]] const char* lsx_rsc_proctype(ProcTrack* p);
[[nodiscard]] const char* lsx_pubnic_proctype(ProcTrack* p);

// Runners: 1 when the child was started, 0 when it could not be (fork
// failed, or no record); the caller then marks the resource done.
[[nodiscard]] int check_resource(lsxd_op_rsc* rsc, ProcTrack_ops* ops);
[[nodiscard]] int start_resource(lsxd_op_rsc* rsc);
[[nodiscard]] int stop_resource(lsxd_op_rsc* rsc);
[[nodiscard]] int forcestop_resource(lsxd_op_rsc* rsc);
[[nodiscard]] int check_resource_single(lsxd_op_rsc* rsc);
[[nodiscard]] int start_resource_single(lsxd_op_rsc* rsc);
[[nodiscard]] int stop_resource_single(lsxd_op_rsc* rsc);
[[nodiscard]] int forcestop_resource_single(lsxd_op_rsc* rsc);
