// The shared flags of the daemon and its exit.
#include "commd/daemon_state.h"

#include <syslog.h>

#include <cstdlib>

#include "commd/daemon_config.h"

namespace cvha {

int shutdown_in_progress = 0;
int startup_complete = 0;
int comm_up = 0;
int registration_open = 0;
void (*localdie)(int) = nullptr;

void cleanexit(int status) {
    if (localdie != nullptr) localdie(status);
    if (daemoncfg::log_facility_configured()) closelog();
    std::exit(status);
}

}  // namespace cvha
