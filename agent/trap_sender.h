// The AgentX trap sender: the resource manager's trap thread registers once
// as sub-agent "CVHA-Trap-agent" of the local SNMP agent cvhaagent (the AgentX
// master, which forwards traps to its receivers) and hands it SNMPv2 traps
// built from trap event records. The SNMP agent sends its own traps with the
// same builder.
#pragma once

#include <net-snmp/net-snmp-config.h>

#include <chrono>

#include <net-snmp/net-snmp-includes.h>

#include "common/trap.h"

inline constexpr const char* SNMP_SUBAGENT_NAME = "CVHA-Trap-agent";
inline constexpr const char* SNMP_AGENTX_SOCKET = "tcp:localhost:10018";
inline constexpr const char* SNMP_AGENT_PROCESS = "cvhaagent";

// The variable bindings of a kind's trap (snmpTrapOID.0 first), or null for a
// kind without a table row. The caller frees the list (snmp_free_varbind).
[[nodiscard]] netsnmp_variable_list* cvha_trap_varbinds(int kind, const snmp_trap_event_t& event);

// Sends the kind's trap through the SNMP library: 0 sent, -1 for a kind
// without a table row ("find trap error: type:%d").
[[nodiscard]] int cvha_trap(int kind, const snmp_trap_event_t& event);

// Registers as AgentX sub-agent: 1 registered, 0 on failure.
[[nodiscard]] int snmp_trap_init2();

// 1 when cvhaagent runs as another process, else 0.
[[nodiscard]] int check_process_exist();

// Follows the library's reports of the AgentX session (lost, opened again);
// snmp_trap_init2 calls it. Safe to call more than once.
void agentx_watch_master();

// How often the sub-agent pings its master, so a restarted cvhaagent is
// found and the session opened again; and how long a send waits for the library
// to open a lost session again: the library retries on its own timer, seen
// to take up to 15 s on a test host, and a margin.
inline constexpr int AGENTX_PING_INTERVAL_S = 5;
inline constexpr std::chrono::milliseconds AGENTX_MASTER_WAIT{25 * 1000};

// The trap thread's send. The first send after CvhaService has run here
// (has_run_here) waits registration_wait_s seconds, checks the agent and
// registers (*registered set once it succeeds). A session the master dropped
// (cvhaagent restarted) is waited for up to master_wait. 1 when the trap went
// to the SNMP library; 0 when it was lost: no agent, registration failed, no
// registration exists, or the master did not come back.
[[nodiscard]] int snmp_cvha_trap(int kind, const snmp_trap_event_t& event, int has_run_here, int* registered,
                                 unsigned registration_wait_s = 10,
                                 std::chrono::milliseconds master_wait = AGENTX_MASTER_WAIT);
