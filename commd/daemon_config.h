// What start-up and the main loop need from the configuration record, the
// node tables and the authentication unit, behind one small interface so the
// process model does not depend on the record's layout.
#pragma once

#include <cstdint>
#include <string>

namespace cvha::daemoncfg {

// Installs the two message-authentication hooks (checker and computation).
void install_auth_hooks();

// The local node name (the common library's local-node lookup).
std::string local_node_name();

// Stores a parameter (also exported as HA_<name>).
void set_parameter(const char* name, const char* value);

// Creates the uuid and name tables; false on failure.
bool create_node_tables();

// Reads /etc/ha.d/ha.cf and authkeys into the record: true when valid.
// `restarting` tells the reader it runs in restart mode.
bool read_configuration(bool restarting);

// Rereads the test-option file.
void parse_test_opts();

long keepalive_ms();
long deadtime_ms();
long deadping_ms();
int memreserve_kb();
int realtime_prio();
bool log_facility_configured();
std::string facility_name();
std::string logfile();     // empty when none is in use
std::string debugfile();   // empty when none is in use
std::string lockdisk_device();  // empty without a lock disk

void set_generation(uint64_t generation);
// Obtains the local uuid, enters it in the uuid table and the local node
// record; false on failure.
bool set_local_uuid();

int node_count();
std::string node_name(int index);
bool node_is_dead(int index);
void set_nodes_last_status_now();

// Modification time of ha.cf recorded when it was read.
long hacf_mtime();

}  // namespace cvha::daemoncfg
