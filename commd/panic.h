// Kernel-panic handling of the master: the switch that the timer after
// communication came up turns on, the kernel-panic trap sent to the other
// nodes, and the panic and reboot that follow the death of a core process or
// a child client.
#pragma once

#include <string>

#include "common/ha_msg_ptr.h"

namespace cvha {

// The kernel-panic trap message {t=snmp_kp_trap, snmp_trap_type=18,
// snmp_occurReason=14, the texts given, snmp_occur_time=now}; empty when it
// cannot be made (logged).
[[nodiscard]] ha_msg_ptr snmp_construct_trap_msg2(const std::string& system_type, const std::string& node_name,
                                    const std::string& occur_node, const std::string& message,
                                    const std::string& event_time);

// The timer 120 s after communication came up: enables the handling when
// ha.cf sets kernel_panic on and the kernel has the SysRq key.
void kernel_panic_timer();
bool kernel_panic_enabled();
// Tests set the switch directly.
void set_kernel_panic_enabled(bool on);

// Trap to the other nodes, "Event_Snmp: <text>", panic; the shutdown and
// the reboot that follow are the caller's (hb_kernel_panic_if_enabled).
void kernel_panic_path(const char* text);

// Runs "reboot".
void reboot_node();


}  // namespace cvha
