// Adapter between the daemon's start-up and the configuration record,
// node tables and authentication unit.
#include "commd/daemon_config.h"

#include "commd/config.h"
#include "commd/nodes.h"
#include "common/paths.h"

namespace cvha::daemoncfg {

// Serves start-up and the main loop with plain values taken from the configuration record. The
// getters read the global record at each call and fall back while it is null, for example to 1000
// ms for the keepalive or an empty string for a path. The restart and parse-only flags are
// globals, so they are set before init_config runs, and only a result of 1 counts as valid.
bool read_configuration(bool restarting, bool parse_only) {
    hb_restart_mode = restarting;
    hb_parse_only = parse_only;
    return init_config(cvha::HA_CF) == 1;
}

long keepalive_ms() { return config != nullptr ? config->keepalive_ms : 1000; }
long deadtime_ms() { return config != nullptr ? config->deadtime_ms : 30000; }
long deadping_ms() { return config != nullptr ? config->deadping_ms : 30000; }
int memreserve_kb() { return config != nullptr ? config->memreserve : 0; }
int realtime_prio() { return hb_realtime_prio; }
bool log_facility_configured() { return config != nullptr && config->log_facility > 0; }
std::string facility_name() { return config != nullptr ? config->facilityname : std::string(); }

std::string logfile() {
    return config != nullptr && config->use_logfile ? config->logfile : std::string();
}

std::string debugfile() {
    return config != nullptr && config->use_dbgfile ? config->dbgfile : std::string();
}

std::string lockdisk_device() { return config != nullptr ? config->lockdisk : std::string(); }

// Needs a loaded record. With no curnode the uuid stays in the record alone, and the result is
// still true.
bool set_local_uuid() {
    if (config == nullptr || !GetUUID(config, localnodename.c_str(), &config->uuid)) return false;
    if (curnode != nullptr) {
        add_uuidtable(&config->uuid, curnode);
        cl_uuid_copy(&curnode->uuid, &config->uuid);
    }
    return true;
}

int node_count() { return config != nullptr ? config->nodecount : 0; }

node_info* node(int index) {
    if (config == nullptr || index < 0 || index >= config->nodecount) return nullptr;
    return &config->nodes[static_cast<size_t>(index)];
}

void set_nodes_last_status_now() {
    // One clock reading serves the whole table, so all nodes start with the same time.
    const longclock_t now = time_longclock();
    for (int i = 0; i < node_count(); ++i) node(i)->last_status_time = now;
}

long hacf_mtime() { return config != nullptr ? static_cast<long>(config->cfg_time) : 0; }

void make_child_realtime(int heap_kb) {
    const int prio = realtime_prio();
    // A configured 5 asks for 4 and 2 asks for 1; 1 or less passes -1, as subtracting would give
    // 0.
    cl_make_realtime(-1, prio >= 2 ? prio - 1 : -1, 16, heap_kb);
}

}  // namespace cvha::daemoncfg
