// Steps of the daemon that later units fill in; each succeeds and does nothing yet.
#include "orc/orc.h"

// Placement and deployment of the services (filled by the engine's placement).
void service_deploy_in_cluster() {}

// State synchronisation to the other nodes (filled by the synchronisation unit).
void orc_send_sync() {}
