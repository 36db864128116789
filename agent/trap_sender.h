// The AgentX trap sender: the resource manager's trap thread registers once
// as sub-agent "CVHA-Trap-agent" of the local SNMP agent cvhaagent (the AgentX
// master, which forwards traps to its receivers) and hands it SNMPv2 traps
// built from trap event records. The SNMP agent sends its own traps with the
// same builder.
#pragma once

#include <net-snmp/net-snmp-config.h>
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

// The trap thread's send. The first send after CvhaService has run here
// (has_run_here) waits registration_wait_s seconds, checks the agent and
// registers (*registered set once it succeeds). 1 when the trap went to the
// SNMP library; 0 when it was lost: no agent, registration failed, or no
// registration exists.
[[nodiscard]] int snmp_cvha_trap(int kind, const snmp_trap_event_t& event, int has_run_here, int* registered,
                                 unsigned registration_wait_s = 10);
