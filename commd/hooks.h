// Seams of the daemon's start-up and main loop: the units that come later
// (media and send path, reception, liveness, client API, child clients,
// watchdog, kernel panic) fill these in; until then each has a safe default.
#pragma once

#include <sys/types.h>

#include "common/glue.h"

struct comm_medium;

namespace cvha {

struct DaemonHooks {
    // Start-up step: the daemon's own message handlers ("NS_rexmit",
    // "status", "NS_st", "query-cstatus", "snmp_kp_trap") are registered here.
    void (*register_message_handlers)() = nullptr;
    // Part of the master's main loop.
    void (*send_local_status)() = nullptr;             // one local status message
    void (*set_local_status)(const char* status) = nullptr;  // "up", "active"
    void (*check_liveness)() = nullptr;                // every 250 ms
    // Input from a read child; user data is the comm_medium.
    gboolean (*read_child_dispatch)(IPC_Channel* ch, gpointer medium) = nullptr;
    // A message from the FIFO child, to be sent as a cluster message; takes ownership.
    int (*send_cluster_msg)(struct ha_msg* msg) = nullptr;
    void (*client_audit)() = nullptr;                  // every 9000 ms
    // A client connecting on the registration socket; takes ownership of ch.
    gboolean (*client_connect)(IPC_Channel* ch) = nullptr;
    void (*init_message_history)() = nullptr;          // before the loop
    void (*raise_advertised_deadtime)() = nullptr;     // before the loop
    void (*lower_advertised_deadtime)() = nullptr;     // 5000 ms after
    void (*start_client_children)() = nullptr;         // once communication is up
    // Stops the next child client; 1 when one was signalled (its death calls
    // hb_mcp_final_shutdown again), 0 when none is left.
    int (*shutdown_last_clent_child)() = nullptr;
    void (*kill_managed_children)(int sig) = nullptr;
    // The 120 s timer after communication came up: reads kernel_panic.
    void (*kernel_panic_timer)() = nullptr;
    bool (*kernel_panic_enabled)() = nullptr;
    // The kernel-panic path for a process that died (trap, panic, reboot).
    void (*kernel_panic_path)(const char* text) = nullptr;
    // Reboots through the kernel-panic path (never on a test machine).
    void (*reboot_node)() = nullptr;
    // Watchdog (Part of a later unit): check configuration at start, start,
    // stop, progress. check returns false to fail the start.
    bool (*watchdog_check)() = nullptr;
    bool (*watchdog_start)() = nullptr;
    bool (*watchdog_running)() = nullptr;
    bool (*watchdog_stop)() = nullptr;
    void (*watchdog_set_progress)(int step) = nullptr;
    // Lock disk: validates the device before lockdiskd is started; false
    // (after logging) fails the start.
    bool (*lockdisk_check)(const char* device) = nullptr;
    // Loops of a medium's write and read child (they never return); while
    // either is missing no medium child is started.
    void (*write_child)(::comm_medium* mp) = nullptr;
    void (*read_child)(::comm_medium* mp) = nullptr;
    // ipv6 module check/load at start.
    void (*load_ipv6)() = nullptr;
};

extern DaemonHooks daemon_hooks;

}  // namespace cvha
