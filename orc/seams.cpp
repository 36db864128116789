// Steps of the daemon that later units fill in; each succeeds and does
// nothing yet.
#include "orc/orc.h"

// Trap ring, semaphores `mutex`/`nstored` and the trap thread.
int snmp_trap_thread_start() { return 1; }

// Lock disk: whether one is used, and the lockdiskd sign-on.
int check_qdisk_enabled() { return 0; }
int orc_qdisk_signon() { return 1; }

// Tool command sockets.
int orc_cmd_sockets_init() { return 1; }
void orc_cmd_sockets_destroy() {}

// Fencing.
int orc_fence_init(int) { return 1; }
void orc_fence_release() {}

// Periodic service checks, plain and staggered.
void add_srv_check_timers() {}
void delay_add_check_timer() {}

// Public-NIC, mirror state and mirror congestion ticks.
gboolean pubnic_check_timer(gpointer) { return TRUE; }
gboolean mirror_check_timer(gpointer) { return TRUE; }
gboolean mirror_congest_timer(gpointer) { return TRUE; }

// Executor at shutdown: nothing runs yet, so the give-up finds its stop list
// empty and ends the shutdown at once.
void lsx_giveup_resource() { orc_finish_shutdown(); }
void lsx_stop_cvhaservice() {}
int lsx_stop_list_empty() { return 1; }

// Heartbeat-link status query.
void orc_query_hblink_status(node_struct*, hblink*) {}
