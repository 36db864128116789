// PubNIC checks of the executor: every 10 s the status action of each PubNIC
// of the node under a 16 s watchdog, then the node's work-link list
// ("c_lnkst", a `linkroot` document) applied locally and sent to the master.
#pragma once

#include <optional>
#include <string>

#include "common/glue.h"
#include "orc/lsx_record.h"

// The node's PubNIC check record; the PubNICs are pubnic_op_list.
struct pubnic_check {
    lsx_timer_slot watchdog = LSX_NO_TIMER;
    int checking = 0;  // 1 while a cycle runs
};
[[nodiscard]] pubnic_check& pubnic_check_record();

// pubnic_check_timer, the 10 s cycle, is declared in orc/orc.h.

// The watchdog, one-shot 16 s after a cycle started: kills the agents still
// checking. Always FALSE.
gboolean pubnic_watchdog_timer(gpointer data);

// Completion of one PubNIC agent (the tracked process's data is the record).
void on_pubnic_check_finished(ProcTrack* p, int status, int signo, int exitcode);

// The `linkroot` document of every PubNIC of the list; none when it cannot be built.
[[nodiscard]] std::optional<std::string> build_linkinfo();

// Sends "c_lnkst" with the list to the master: 1 sent, else 0.
[[nodiscard]] int report_linkinfo_master(const std::string& lnklist);
