// Supervision of the mirrors' replication links on every node: the handlers
// of the mirror check and congestion timers, the record of a mirror's state
// at each check of its DiskMount (link traps, reconnection), and the switch
// of a mirror to another replication address.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/util.h"

struct mirror_struct;
struct lsxd_op_rsc;

// The probes, commands and waits of the mirror supervision, replaced by
// tests; handed over once (null restores the system's).
struct mirror_sup_ops {
    int (*ping)(const std::string& addr);  // 0 when the address answers
    // Exit code of argv (retried while non-zero, tries runs at most).
    int (*run)(const std::vector<std::string>& argv, int tries, argv_output out);
    bool (*mirror_conn_exists)();          // /etc/ha.d/.mirror_conn is there
    bool (*process_exists)(pid_t pid);     // /proc/<pid> is there
    void (*sleep_ms)(unsigned ms);
    // Start the congestion or relief check of a mirror: 0, or -1.
    int (*deal_with_congestion)(mirror_struct* mirror);
    int (*deal_with_not_congestion)(mirror_struct* mirror);
};
void mirror_set_sup_ops(const mirror_sup_ops* ops);
[[nodiscard]] const mirror_sup_ops& mirror_sup();

// The timer handlers mirror_check_timer (one state round for every mirror;
// FALSE, ending the timer, when there is none) and mirror_congest_timer (on
// each mirror where this node is primary, the congestion check while the
// proxy runs and, while it is stopped for congestion, the relief check every
// fourth tick) are declared with the daemon's other handlers in orc/orc.h.

// Records the state of the mirror of a DiskMount at its check (rsc: the
// DiskMount's operating record): link traps on a connection change,
// reconnection of a StandAlone mirror and the link switch. 0, or -1 when
// the record or the mirror's states are not usable.
[[nodiscard]] int record_drbd_status(lsxd_op_rsc* rsc);

// Switches the mirror to another replication address when its peer's
// address stopped answering (and, every 11th answering check, to the first
// address pair that answers). 0 when no switch was needed or it succeeded,
// the switch command's exit code when it failed, -1 on any other failure;
// force 1 also logs that no link is left.
[[nodiscard]] int drbd_auto_switch_link(mirror_struct* mirror, int force);

// The local address at the first position (of the first three) whose
// addresses answer on both nodes the mirror's file names; with
// exclude_switched, addresses marked switched never count. 0 with out set,
// or -1.
[[nodiscard]] int drbd_choose_link(mirror_struct* mirror, std::string& out, bool exclude_switched);

// The replication address of this node (which 1) or of the peer (0), in
// the remote-site form for the product types with a proxied mirror: 0, or -1.
[[nodiscard]] int mirror_addr(const mirror_struct* mirror, std::string& out, int which);
