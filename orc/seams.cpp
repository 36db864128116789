// Steps of the daemon that later units fill in; each succeeds and does
// nothing yet.
#include "common/glue.h"
#include "orc/hblink.h"
#include "orc/lsx_giveup.h"
#include "orc/orc.h"

// The dependency scheduler's shutdown: not taken, the plain give-up runs.
int giveup_resource_dep() { return 0; }

// Dependency-aware placement check.
int running_on_appropriate_node(const char*) { return 1; }
