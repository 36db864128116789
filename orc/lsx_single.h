// Single-resource operations of the executor: the master's "n_rscop" start or
// stop of one resource of a service, with its escalation (a timed-out start
// is undone by a stop, a timed-out stop followed by a forced stop), the
// post-check that repeats until the resource is in the wanted state, and the
// reply "n_rscop_ret". The automatic resume runs its start the same way.
#pragma once

#include <glib.h>

#include "common/glue.h"

struct lsxd_op_rsc;

// on_msg_update_rsc (the "n_rscop" handler) is declared in orc/orc.h.

// Callback of a resource's single post-check timer (data: the operating-
// resource record). Always TRUE: the outcome of a check cancels it.
gboolean check_rsc_hook(gpointer oprsc);

// Completion handlers of the single runners (the tracked process's data is
// the operating-resource record).
void on_start_rsc_finished_single(ProcTrack* p, int status, int signo, int exitcode);
void on_stop_rsc_finished_single(ProcTrack* p, int status, int signo, int exitcode);
void on_forcestop_rsc_finished_single(ProcTrack* p, int status, int signo, int exitcode);
void on_check_rsc_finished_single(ProcTrack* p, int status, int signo, int exitcode);

// Ends a single operation: the service's processing flag cleared, the reply
// "n_rscop_ret" sent, the resource reset, the next postponed order replayed.
void update_rsc_done(lsxd_op_rsc* oprsc);
