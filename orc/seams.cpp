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

// The dependency scheduler's shutdown: not taken, the plain give-up runs.
int giveup_resource_dep() { return 0; }

// Dependency-aware placement check.
int running_on_appropriate_node(const char*) { return 1; }
