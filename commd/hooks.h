// Seams of the daemon's start-up and main loop. The units that come later
// (media loops and send path, reception, liveness, client API, child clients,
// watchdog, lock disk, kernel panic) set these in main.cpp before
// corvaneha_main runs; a hook left null has the safe default noted beside it.
#pragma once

#include <sys/types.h>

#include "common/glue.h"

struct comm_medium;
struct hb_link;

namespace cvha {

struct DaemonHooks {
    // Start-up: registers the daemon's own message handlers ("NS_rexmit",
    // "status", "NS_st", "query-cstatus", "snmp_kp_trap"). Null: none.
    void (*register_message_handlers)() = nullptr;

    // Master control process.
    // Sends one local status message. Null: the local node counts as having
    // heard itself (what the local delivery of the message would do).
    void (*send_local_status)() = nullptr;
    // Sets the local status ("up" at start, "active" when communication is
    // up), sending a status message when it changed. Null: send_local_status.
    void (*set_local_status)(const char* status) = nullptr;
    void (*check_liveness)() = nullptr;                // every 250 ms, before check_comm_up
    // Input from a read child (user data: the comm_medium). Null: ignored.
    gboolean (*read_child_dispatch)(IPC_Channel* ch, gpointer medium) = nullptr;
    // A message from the FIFO child, sent as a cluster message; takes
    // ownership. Null: the message is dropped.
    int (*send_cluster_msg)(struct ha_msg* msg) = nullptr;
    void (*client_audit)() = nullptr;                  // every 9000 ms
    // A client connecting on the registration socket; takes ownership of ch.
    // Null: the connection is closed.
    gboolean (*client_connect)(IPC_Channel* ch) = nullptr;
    void (*init_message_history)() = nullptr;          // before the loop runs
    void (*raise_advertised_deadtime)() = nullptr;     // before the loop runs
    void (*lower_advertised_deadtime)() = nullptr;     // once, 5000 ms later
    void (*start_client_children)() = nullptr;         // when communication is up

    // Shutdown.
    // Stops the next child client: 1 when one was signalled (its death calls
    // hb_mcp_final_shutdown again), 0 when none is left. Null: none.
    int (*shutdown_last_clent_child)() = nullptr;
    void (*kill_managed_children)(int sig) = nullptr;  // every child client
    // The 120 s timer after communication came up (kernel_panic setting).
    // Null: logs "kernel panic Disabled now".
    void (*kernel_panic_timer)() = nullptr;
    bool (*kernel_panic_enabled)() = nullptr;          // null: off
    // Trap to the peers, panic and reboot for a core process that died.
    void (*kernel_panic_path)(const char* text) = nullptr;
    void (*reboot_node)() = nullptr;                   // emergency with panic handling on

    // Watchdog: clear its record at start, check the configuration (false
    // fails the start), start it, tell whether it runs, stop it, progress.
    void (*watchdog_clear)() = nullptr;
    bool (*watchdog_check)() = nullptr;
    bool (*watchdog_start)() = nullptr;
    bool (*watchdog_running)() = nullptr;
    bool (*watchdog_stop)() = nullptr;
    void (*watchdog_set_progress)(int step) = nullptr;

    // Validates a configured lock-disk device (disk check, lock-disk ID)
    // before lockdiskd starts; false, after logging, fails the start. Null:
    // a configured lock disk fails the start, as it cannot be checked.
    bool (*lockdisk_check)(const char* device) = nullptr;

    // Loops of a medium's write and read child (they never return). While
    // either is null no medium child is started.
    void (*write_child)(::comm_medium* mp) = nullptr;
    void (*read_child)(::comm_medium* mp) = nullptr;

    // Reception: every message the master receives or sends itself; the link
    // may be null (a locally sent message). Does not take ownership. Null:
    // the origin only counts as heard.
    void (*process_clustermsg)(struct ha_msg* msg, struct hb_link* lnk) = nullptr;
    // Keeps a sent sequenced message in the message history; takes ownership.
    // Null: the message is freed.
    void (*add2_xmit_hist)(struct ha_msg* msg) = nullptr;

    // Work-link heartbeat (called only when worklink_hb is on): a link of
    // another node changed its status; a liveness pass, after the dead-node
    // check. Null: nothing.
    void (*worklink_link_changed)() = nullptr;
    void (*worklink_check)() = nullptr;

    // Loads the ipv6 module when it is not loaded. Null: nothing.
    void (*load_ipv6)() = nullptr;
};

extern DaemonHooks daemon_hooks;

}  // namespace cvha
