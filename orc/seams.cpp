// Steps of the daemon that later units fill in; each succeeds and does
// nothing yet.
#include "common/glue.h"
#include "orc/hblink.h"
#include "orc/orc.h"

// Lock disk: whether one is used, and the lockdiskd sign-on.
int check_qdisk_enabled() { return 0; }
int orc_qdisk_signon() { return 1; }
int orc_qdisk_lock_srv(const char*) { return HA_OK; }
int orc_qdisk_unlock_srv(const char*) { return HA_OK; }
int qdisk_service_status(const char*, const char*) { return 0; }

// Fencing.
int orc_fence_init(int) { return 1; }
void orc_fence_release() {}
gboolean fence_timer_cbk(gpointer) { return TRUE; }

// Public-NIC, mirror state and mirror congestion ticks.
gboolean pubnic_check_timer(gpointer) { return TRUE; }
gboolean mirror_check_timer(gpointer) { return TRUE; }
gboolean mirror_congest_timer(gpointer) { return TRUE; }

// Executor at shutdown: nothing runs yet, so the give-up finds its stop list
// empty and ends the shutdown at once.
void lsx_giveup_resource() { orc_finish_shutdown(); }
void lsx_stop_cvhaservice() {}
int lsx_stop_list_empty() { return 1; }
int lsx_stop_list_remove(lsxd_op_srv*) { return -1; }
void lsx_stop_list_stop_first() {}

// Dependency-aware placement check.
int running_on_appropriate_node(const char*) { return 1; }

// Heartbeat-link status query.
void orc_query_hblink_status(node_struct*, hblink*) {}

// Work-link states of a node's "c_lnkst" list: nothing changes yet.
int update_node_linkst(const char*, const char*) { return 0; }
