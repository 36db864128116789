// Driver of the trap sender for the multi-node tests (not installed): reads
// lines "KIND MESSAGE" from standard input and sends each as the trap thread
// does, printing "sent" or "lost" per line. One process keeps its AgentX
// registration across the lines, as the resource manager does.
#include <cstdlib>
#include <iostream>
#include <string>

#include "agent/trap_sender.h"
#include "common/glue.h"

int main(int argc, char** argv) {
    // The wait before the first registration (the resource manager waits 10 s).
    const unsigned wait_s = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 10U;
    cl_log_set_entity("trap_send");
    cl_log_set_facility(-1);
    cl_log_set_logfile("/var/log/ha-log");
    cl_log_enable_stderr(TRUE);
    int registered = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto blank = line.find(' ');
        const int kind = std::atoi(line.substr(0, blank).c_str());
        const std::string text = blank == std::string::npos ? "" : line.substr(blank + 1);
        const snmp_trap_event_t ev = snmp_make_trap_event("failover", "web", "n1", "cluster", text, "2026/12/17 10:00:00");
        const int rc = snmp_cvha_trap(kind, ev, 1, &registered, wait_s);
        std::cout << (rc == 1 ? "sent" : "lost") << std::endl;
    }
    return 0;
}
