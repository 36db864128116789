// The status table of cvhastat: one block of 80-column rows per node of the
// cluster state file with its state, heartbeat links, the services that have
// a state there, its lock disk and its mirrors, and the legend of the fault
// letters shown.
#pragma once

#include <ctime>
#include <string>

// Builds the table into out, dated now; the mirror note is shown for product
// types 2, 3 and 5. 0, or -1 with a warning on standard error when the state
// file cannot be read.
[[nodiscard]] int cvhastat_status_table(std::string& out, std::time_t now, int product_type);

// The text of a service's state on a node: its state word, a suffix for a
// failed operation and the letters of the failed resources.
[[nodiscard]] std::string srv_status_text(int status, int result, int fail_rsc);
