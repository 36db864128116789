// Check rounds of the executor: the status action of every resource of a
// service run at once, its results turned into the service's real state.
// Owns the post-operation check (after a start, stop, forced stop or enable)
// that finishes, retries or escalates the operation, and the round mechanics
// the periodic checks share.
#pragma once

#include <glib.h>

#include "common/glue.h"

struct lsxd_op_srv;
struct lsxd_op_rsc;

// Callback of the post-operation check timer (data: the operating-service
// record); also called directly at the end of a stop. Starts the next round
// unless the service is disabled, unstable or still in a round. Always TRUE:
// the timer runs until an outcome of the round cancels it.
gboolean check_srv_hook(gpointer opsrv);

// Starts one check round on the record in its check mode (1 periodic or
// probe, 2 after an operation): 1, or 0 when an agent could not be started.
// In check mode 2 a round that starts no agent (every resource unmanaged or
// outside the instance) is judged before check_server returns, so the
// operation may already be finished (reply sent, post-check timer cancelled)
// when the caller gets 1; callers do nothing with the round after the call.
[[nodiscard]] int check_server(lsxd_op_srv* op);

// Completion handler of a status agent started by a check-mode-2 round
// (the tracked process's data is the operating-resource record).
void on_check_rsc_op_finished(ProcTrack* p, int status, int signo, int exitcode);

// End of a check with op type 3 (check after a check-triggered stop, or a
// periodic round): stores the state, sends the check result or the abnormal
// report, clears the service's processing flag and replays its postponed
// orders.
void check_srv_done(lsxd_op_srv* op);

// A running service's round failed: counts it and, after maxerrcount
// rounds, stops the service (to be restarted when restartaftercheckfail).
void check_srv_fail_count(lsxd_op_srv* op);

// The code a DiskMount status counts by after an operation (srv_state: the
// service's state, stopping or not): logs the status bits and keeps the disk
// down bit, read-only only for a resource that stops when read-only and read
// failures, both outside a stop. Not for a kill or exit 152.
[[nodiscard]] int lsx_diskmount_code(const lsxd_op_rsc* rsc, int srv_state, int code);

// ---- Periodic checks and probe

// Callback of a service's periodic check timer (data: the service name, a
// text owned by the check-timer table). Skips a processing, busy, disabled or
// unstable service, else starts a round in check mode 1. Always TRUE.
gboolean srv_check_timer(gpointer srv_name);

// Completion handler of a status agent started by a periodic round or a
// probe (the tracked process's data is the checking-resource record).
void on_check_rsc_finished(ProcTrack* p, int status, int signo, int exitcode);

// A running service failed maxerrcount rounds: restart pending (when
// restartaftercheckfail and no raw disk failed), then stop it; the service
// holds its processing flag until check_srv_done.
void stop_abnormal_service(lsxd_op_srv* op);

// End of a probe round: stores the state and sends the probe result.
void probe_srv_done(lsxd_op_srv* op);

// Removes every periodic check timer (executor teardown, tests).
void lsx_check_timers_clear();
// 1 when the service has a periodic check timer armed, else 0.
[[nodiscard]] int lsx_check_timer_armed(const char* srv_name);
