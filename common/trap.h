// The vocabulary of trap reporting: the event record handed to the trap
// sender, the table of trap kinds with their texts, severities and
// identifiers, and the texts that describe an event's time and the system.
#pragma once

#include <string>

// The current local time as "YYYY/MM/DD hh:mm:ss".
std::string snmp_get_event_time();

// The system description: the first line of the os_info file (at most 255
// characters), else the first line printed by the release files, else
// "unknow system vision".
std::string snmp_get_system_type();
