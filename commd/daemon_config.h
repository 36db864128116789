// What start-up and the main loop need from the configuration record, the
// node tables, the parameters and the authentication unit, gathered in one
// small interface so the process model does not spread over the record.
#pragma once

#include <string>

struct node_info;

namespace cvha::daemoncfg {

// Installs the message-authentication hooks (checker and computation) and
// the shutdown to run when a reread of authkeys fails.
void install_auth_hooks();

// authkeys against the time recorded when it was read: -1 cannot be
// examined (logged), 0 unchanged, 1 changed.
[[nodiscard]] int authkeys_changed();
// Sets the authentication-changed flag; apply_auth_change rereads at once.
void request_auth_reread();
void apply_auth_change();

// Reads /etc/ha.d/ha.cf and authkeys into the record: true when valid.
// `restarting` (-R) and `parse_only` (-r) quiet the start-up banner.
[[nodiscard]] bool read_configuration(bool restarting, bool parse_only);

long keepalive_ms();
long deadtime_ms();
long deadping_ms();
int memreserve_kb();
int realtime_prio();
// Asks realtime scheduling for a medium or FIFO child: the configured
// priority less 1 when that is 2 or more, else the default priority.
void make_child_realtime(int heap_kb);
bool log_facility_configured();
std::string facility_name();
std::string logfile();     // empty when none is in use
std::string debugfile();   // empty when none is in use
std::string lockdisk_device();  // empty without a lock disk

// Obtains the local uuid, enters it in the uuid table and copies it into the
// local node record; false on failure.
[[nodiscard]] bool set_local_uuid();

int node_count();
node_info* node(int index);
void set_nodes_last_status_now();

// Modification time of ha.cf recorded when it was read.
long hacf_mtime();

}  // namespace cvha::daemoncfg
