// Adapter between the daemon's start-up and the configuration record.
// Interim form: defaults only, one node (this host), until the configuration,
// node-table and authentication units are merged.
#include "commd/daemon_config.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "common/paths.h"

namespace cvha::daemoncfg {

namespace {
uint64_t stored_generation = 0;
long stored_hacf_mtime = 0;
}  // namespace

void install_auth_hooks() {}

std::string local_node_name() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return u.nodename;
}

void set_parameter(const char* name, const char* value) {
    if (name != nullptr && *name != '\0') setenv((std::string("HA_") + name).c_str(), value, 1);
}

bool create_node_tables() { return true; }

bool read_configuration(bool /*restarting*/) {
    struct stat st {};
    if (stat(HA_CF, &st) != 0) return false;
    stored_hacf_mtime = st.st_mtime;
    return true;
}

void parse_test_opts() {}

long keepalive_ms() { return 1000; }
long deadtime_ms() { return 30000; }
long deadping_ms() { return 30000; }
int memreserve_kb() { return 6500; }
int realtime_prio() { return 0; }
bool log_facility_configured() { return false; }
std::string facility_name() { return {}; }
std::string logfile() { return HA_LOG; }
std::string debugfile() { return {}; }
std::string lockdisk_device() { return {}; }

void set_generation(uint64_t generation) { stored_generation = generation; }
bool set_local_uuid() { return true; }

int node_count() { return 1; }
std::string node_name(int /*index*/) { return local_node_name(); }
bool node_is_dead(int /*index*/) { return false; }
void set_nodes_last_status_now() {}

long hacf_mtime() { return stored_hacf_mtime; }

}  // namespace cvha::daemoncfg
