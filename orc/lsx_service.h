// Starting, stopping and forcing down one service: its resources' agents run
// one after another in dependency order (start first to last, stop and forced
// stop last to first), each completion starting the next; a failed stop
// escalates to a forced stop, a failed forced stop to an unstable service or,
// with kernel panic configured, to a reboot.
#pragma once

#include "common/glue.h"

struct lsxd_op_srv;

// Each returns 1 when the sequence is under way or finished at once, 0 when
// no record is given or the first agent could not be started (the caller then
// finishes the operation).
[[nodiscard]] int start_server(lsxd_op_srv* op);
[[nodiscard]] int stop_server(lsxd_op_srv* op);
[[nodiscard]] int forcestop_server(lsxd_op_srv* op);

// Completion handlers of the service runners (the tracked process's data is
// the operating-resource record).
void on_start_rsc_finished(ProcTrack* p, int status, int signo, int exitcode);
void on_stop_rsc_finished(ProcTrack* p, int status, int signo, int exitcode);
void on_forcestop_rsc_finished(ProcTrack* p, int status, int signo, int exitcode);

// Installs the three handlers above and the single-resource ones into the
// agent runners (one place installs them all); once, at start.
void install_lsx_service_hooks();
