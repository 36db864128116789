// The trap thread's set-up (snmp_trap_thread_start, declared with the
// daemon's steps in orc.h) and the main thread's answer to it.
#pragma once

#include <optional>
#include <string>

// The node where CvhaService runs, from the service list; none when it runs
// nowhere or the services are not loaded yet. Main thread only.
[[nodiscard]] std::optional<std::string> cvhaservice_run_node();
