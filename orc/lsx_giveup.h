// Giving up the local services when orc shuts down: the stop list of the
// services being stopped on the executor's own authority, the stops that fill
// it, and the end of the shutdown once it is empty. CvhaService is left out
// of the round and stopped last, so traps still go out while the rest stops.
#pragma once

struct lsxd_op_srv;

// lsx_giveup_resource, lsx_giveup_one_resource and lsx_stop_list_empty are
// declared in orc/orc.h (the shutdown handler and its end call them).

// Ends a stop when orc shuts down (update_srv_done, reply kind stop). A
// record of the stop list leaves it, with no reply (the master ordered
// nothing): the shutdown ends when the list is empty, and in dependency mode
// the next service stops. 1 when the record was in the list, else 0 (an
// ordered stop, answered as usual).
[[nodiscard]] int lsx_stop_list_done(lsxd_op_srv* op);

// For the dependency scheduler's shutdown, which fills the list in its own
// order: empties the stop list; appends a record marked as a stop of the
// shutdown, not started yet.
void lsx_stop_list_clear();
void lsx_stop_list_add(lsxd_op_srv* op);
// Stops the first record of the list not started yet (unlock and LVM
// deactivation first). A stop that cannot be started leaves the list and the
// next one is tried; an empty list ends the shutdown.
void lsx_stop_list_stop_first();

// Seam of the dependency scheduler: fills the stop list in dependency order
// and stops the first (1), or 0 while it is not built and the plain
// give-up runs.
[[nodiscard]] int giveup_resource_dep();

// The end of the shutdown the executor calls (orc_finish_shutdown); tests
// put a recorder in its place.
using lsx_finish_shutdown_fn = int (*)();
extern lsx_finish_shutdown_fn lsx_finish_shutdown;

// Forgets the stop list and the once-per-process guard of
// lsx_giveup_one_resource (tests).
void lsx_giveup_reset();
