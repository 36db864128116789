// The options orc reads at start: hide.cf switches, ha.cf values, the trap
// sinks and SNMP switches, the trap services, and the mirror congestion period.
#pragma once

#include <glib.h>

// The reading part of init_orc: resets the cluster record to its initial
// values and fills the options from hide.cf, ha.cf and CVHA-agent.conf.
// Touches neither the standard streams nor the process state.
void init_orc_options();

// The whole start-up initialisation: standard streams on /dev/null, the
// options, core dumps, the complete service-dependency tree. 1, or 0.
[[nodiscard]] int init_orc();

// The complete service-dependency tree of haservices.xml into the cluster
// record; a file with the built-in service as its only service gets a tree
// of that service. The builder's result (0, 1 nothing to build, -1).
int orc_build_srvdep_tree();

// The five hide.cf switches (when hide.cf is readable).
void read_hide_switches();

// Trap sinks of CVHA-agent.conf and the SNMP switches of hide.cf: 0, or -1
// when the file cannot be opened or names no sink.
[[nodiscard]] int get_trapip_config();

// The trap services of hide.cf's `snmptrapsrv` line (services loaded first):
// 0, or -1 when hide.cf cannot be opened.
int get_trapsrv_config();

// The period of the mirror congestion tick from hide.cf's `mirror_congest`:
// 0 (no tick) for 0 or a missing value, 15000 ms for 1 to 4, else the value
// in seconds.
[[nodiscard]] guint mirror_congest_period_ms();
