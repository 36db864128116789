// Steps of the daemon that later units fill in; each succeeds and does
// nothing yet.
#include "common/glue.h"
#include "orc/hblink.h"
#include "orc/lsx_giveup.h"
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
