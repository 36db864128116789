// orc's process frame: start-up in order, the start-up timers, the main loop,
// SIGTERM and the end of a shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "clients/model.h"
#include "clients/trap_producer.h"
#include "common/cfreader.h"
#include "common/drbd_state.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/msg_compress.h"
#include "common/paths.h"
#include "common/product_type.h"
#include "common/sysprobe.h"
#include "common/trap.h"
#include "common/util.h"
#include "orc/fence.h"
#include "orc/load.h"
#include "orc/lsx_service.h"
#include "orc/membership.h"
#include "orc/options.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"
#include "orc/signon.h"
#include "orc/startup.h"

namespace {

// Stays null until orc_main has finished every start-up step. orc_finish_shutdown relies on that
// to tell a shutdown with no loop to return to, where it exits at once, from one it can end by
// quitting the loop.
GMainLoop* mainloop = nullptr;

constexpr int DEPLOY_TICK_MS = 15000;
constexpr int SYNC_FLUSH_MS = 1000;
constexpr int PUBNIC_CHECK_MS = 10000;
constexpr int MIRROR_CHECK_MS = 1000;
// Both sign-ons sleep after each failed try, the last included, so giving up takes about 25 s (5
// tries of 5 s).
constexpr int SIGNON_TRIES = 5;
constexpr unsigned SIGNON_WAIT_S = 5;
constexpr int TAKEOVER_PROBES = 5;
constexpr unsigned TAKEOVER_PROBE_S = 3;

[[noreturn]] void startup_failed() {
    cl_log(LOG_ERR, "ERROR, error occured, exit now");
    std::exit(ORC_EXIT_STARTUP_FAILED);
}

// Locks the pid file, ending a running orc first.
void lock_pidfile_taking_over() {
    if (cl_lock_pidfile(cvha::ORC_PID) >= 0) return;
    const int pid = cl_read_pidfile_no_checking(cvha::ORC_PID);
    // The pid is checked against the process name before any kill, so an unrelated program is
    // never ended. A pid that no longer runs has no /proc entry and takes this branch too.
    if (pid > 0 && pid != getpid() && !pid_is_orc(pid)) {
        // A pid left by a crash and reused by another program: stale.
        unlink(cvha::ORC_PID);
    } else if (pid > 0 && pid != getpid()) {
        cl_log(LOG_ERR, "ERROR, process already running: [pid %d]. kill it", pid);
        // The file goes only when the old orc has ended. If it survives, the file stays and the
        // second lock attempt below decides whether the start fails.
        if (terminate_or_kill(pid, TAKEOVER_PROBES, TAKEOVER_PROBE_S)) unlink(cvha::ORC_PID);
    }
    if (cl_lock_pidfile(cvha::ORC_PID) < 0) {
        cl_log(LOG_ERR, "cl_log_pidfile() failed again, startup failed");
        startup_failed();
    }
}

// Must run after the takeover, or it would delete the file of an orc still running. A leftover
// file matters because current_document in orc/sync.cpp builds on whatever is there, so elements
// of an earlier run would show up again.
void remove_stale_online_status() {
    if (access(cvha::ONLINE_STATUS_XML, R_OK) == 0) (void)remove_online_status();
}

// Only begins the shutdown: the loop keeps running while resources are given up, and
// orc_finish_shutdown ends it later. The flag makes a repeated SIGTERM do nothing, and TRUE keeps
// the handler installed.
gboolean on_sigterm(int, gpointer) {
    if (g_cl.shutting_down) return TRUE;
    g_cl.shutting_down = 1;
    cl_log(LOG_INFO, "orc is shutting down");
    char text[SNMP_MESSAGE_WIDTH];
    std::snprintf(text, sizeof text, "node %s is going to exit cluster %s", g_cl.local_node.c_str(),
                  g_cl.clustername.c_str());
    snmp_construct_trap_msg(20, g_cl.system_type, 9, g_cl.local_node, g_cl.local_node, g_cl.clustername, text,
                            snmp_get_event_time());
    cl_log(LOG_INFO, "Event_Snmp: %s", text);
    lsx_giveup_resource();
    cl_log(LOG_INFO, "---orc notify snmp thread to terminate");
    g_cl.trap_thread_stop = 1;
    return TRUE;
}

// Signals: SIGTERM in the main loop, SIGINT and SIGPIPE ignored, children tracked.
void install_signals() {
    cl_signal_set_simple_handler(SIGINT, SIG_IGN, nullptr);
    cl_signal_set_simple_handler(SIGPIPE, SIG_IGN, nullptr);
    // Dispatched by the main loop rather than in signal context, so on_sigterm may log, build
    // strings and change g_cl like any other callback.
    G_main_add_SignalHandler(G_PRIORITY_HIGH, SIGTERM, on_sigterm, nullptr, nullptr);
    cl_signal_set_interrupt(SIGTERM, 1);
    cl_signal_set_interrupt(SIGCHLD, 1);
    cl_signal_set_interrupt(SIGHUP, 0);
    set_sigchld_proctrack(G_PRIORITY_HIGH, DEFAULT_MAXDISPATCHTIME);
}

// The membership sign-on, five tries five seconds apart.
void ccm_signon_with_retries() {
    for (int i = 0; i < SIGNON_TRIES; ++i) {
        if (orc_ccm_signon() == 1) return;
        sleep(SIGNON_WAIT_S);
    }
    startup_failed();
}

// Whether a lock disk is used, and when it is the lockdiskd sign-on.
void lockdisk_signon_with_retries() {
    g_cl.lockdisk_used = check_qdisk_enabled();
    if (g_cl.lockdisk_used == 0) return;
    for (int i = 0; i < SIGNON_TRIES; ++i) {
        if (signon_lockdiskd() == 1) return;
        sleep(SIGNON_WAIT_S);
    }
    cl_log(LOG_ERR, "signon LOCKDISKD failed, exiting");
    startup_failed();
}

// The trap thread, when CvhaService is configured.
void start_trap_thread_if_configured() {
    if (!g_cl.snmp_srv_configured) {
        cl_log(LOG_INFO, "you hadn't configured the cvhaservice");
        return;
    }
    cl_log(LOG_INFO, "you had configured the cvhaservice");
    // A thread that does not start is logged and no more: orc goes on without it, unlike the
    // sign-ons, which end the start.
    if (snmp_trap_thread_start() == 1) {
        cl_log(LOG_INFO, "startup snmp worker pthread successfully");
    } else {
        cl_log(LOG_ERR, "startup snmp worker pthread unsuccessfully");
    }
}

}  // namespace

// A process that is gone has no comm file, so the read fails and the answer is false. The name
// must match whole: "orc2" is not an orc.
bool pid_is_orc(int pid) {
    std::ifstream comm(std::string(cvha::PROC_DIR) + "/" + std::to_string(pid) + "/comm");
    std::string name;
    return static_cast<bool>(std::getline(comm, name)) && name == "orc";
}

// The first tick comes 15 s after arming, since a GLib timeout waits one full period. While
// first_start is set it renews the membership sign-on before deploying, then clears the flag so
// later ticks only deploy.
gboolean deploy_tick(gpointer) {
    if (g_cl.first_start) {
        cl_log(LOG_INFO, "enter first_time process");
        orc_ccm_signoff();
        orc_ccm_signon_again();
        g_cl.first_start = 0;
    }
    service_deploy_in_cluster();
    return TRUE;
}

gboolean sync_flush_tick(gpointer) {
    orc_flush_sync();
    return TRUE;
}

void arm_startup_timers(const timer_factory& add_timer) {
    add_timer(DEPLOY_TICK_MS, deploy_tick);
    add_timer(SYNC_FLUSH_MS, sync_flush_tick);
    // These two are not handed add_timer, so a caller that passes its own factory does not see
    // what they arm.
    if (g_cl.dep_mode) {
        delay_add_check_timer();
    } else {
        add_srv_check_timers();
    }
    add_timer(PUBNIC_CHECK_MS, pubnic_check_timer);
    // Without mirrors the function ends here, so a timer needed on every node has to be added
    // above this line.
    if (g_cl.mirror_list.empty()) return;
    // Recorded for the mirror checks: tools other than 8.3 report differently.
    drbd_tools_not83 = is_drbd83_version() == 1 ? 0 : 1;
    cl_log(LOG_INFO, "period check mirror enable");
    add_timer(MIRROR_CHECK_MS, mirror_check_timer);
    // A period of 0 leaves the congestion check out altogether.
    if (const guint period = mirror_congest_period_ms(); period > 0) add_timer(period, mirror_congest_timer);
}

int drbd_tools_not83 = 0;

GMainLoop* orc_mainloop() { return mainloop; }

// Returns 0 while services are still stopping, so it has to be called again until the stop list is
// empty; 1 means the loop was told to quit. Sign-offs come only after the last stop.
int orc_finish_shutdown() {
    lsx_giveup_one_resource(SNMP_SERVICE_NAME);  // once per process: CvhaService stops last
    if (lsx_stop_list_empty() == 0) return 0;

    cl_log(LOG_INFO, "sign off ccm");
    orc_ccm_signoff();
    orc_hb_signoff();
    if (cl_unlock_pidfile(cvha::ORC_PID) == 0) cl_log(LOG_INFO, "%s stopped", "orc");

    if (mainloop == nullptr || !g_main_loop_is_running(mainloop)) std::exit(0);
    // Quitting only marks the loop: g_main_loop_run returns after the current callback, so the
    // releases below are done before orc_main continues.
    g_main_loop_quit(mainloop);
    lsx_destroy_srvlist();
    destroy_remote_mac();
    g_cl.trap_addr_list.clear();
    if (g_cl.dep_mode) {
        ha_destroy_tree(g_cl.srvdep_tree);
        g_cl.srvdep_names.clear();
    }
    orc_fence_release();
    if (access(cvha::ONLINE_STATUS_XML, R_OK) == 0) {
        const bool removed = unlink(cvha::ONLINE_STATUS_XML) == 0;
        cl_log(LOG_INFO, removed ? "Event_TEST: remove %s success" : "Event_TEST: remove %s fail!",
               cvha::ONLINE_STATUS_XML);
    }
    return 1;
}

int orc_main() {
    // Logging, and the environment of every command run.
    cvha::log_init("orc", LOG_LOCAL6, 0, false);
    cl_inherit_logging_environment(0);
    cvha::log_set_facility(LOG_LOCAL6);
    setenv("LINES", "80", 1);
    // A wide setting keeps tools that fit their output to the terminal width from cutting long
    // lines.
    setenv("COLUMNS", "512", 1);

    lock_pidfile_taking_over();

    if (debug_level > 2) debug_level = 2;
    cl_log(LOG_INFO, "debug_level: %d", debug_level);

    remove_stale_online_status();

    int product_type = 0;
    if (read_product_type_setting(&product_type) != 0) {
        cl_log(LOG_ERR, "Get product type failed.");
        startup_failed();
    }
    g_cl.product_type = static_cast<unsigned>(product_type);
    // Stopped first and started after a second's pause, so this product type begins with a freshly
    // started proxy.
    if (product_type == 5) {
        stop_drbdproxy();
        sleep(1);
        start_drbdproxy();
    }

    cl_make_realtime(-1, -1, 64, 64);

    if (cl_lock_pidfile(cvha::ORC_PID) < 0) {
        cl_log(LOG_ERR, "%s already running: [pid %d].", "orc", cl_read_pidfile(cvha::ORC_PID));
        cl_log(LOG_ERR, "Startup aborted (already running).  Shutting down.");
        startup_failed();
    }

    const char* ha_dir = std::getenv("HA_DIR");
    if (ha_dir == nullptr || *ha_dir == '\0') {
        cl_log(LOG_ERR, "get HADIR error");
        startup_failed();
    }
    // Cut to at most MODEL_PATH_MAX characters; an unset or empty HA_DIR has already ended the
    // start.
    g_cl.ha_dir = std::string(ha_dir).substr(0, MODEL_PATH_MAX);

    if (init_orc() != 1) startup_failed();
    // Large messages arrive bzip2-compressed: the compressor before the sign-on.
    (void)init_msg_compression();
    if (orc_hb_signon() != 1) startup_failed();

    (void)get_service_from_xml();
    (void)get_trapsrv_config();
    (void)snmp_store_system_type();
    start_trap_thread_if_configured();

    get_blockdisk_from_xml();
    (void)get_wklink_from_xml();
    (void)get_hblink_from_hacf();

    // A failed list is a failed start like any other (not a silent 0).
    if (get_pubnic_list() != 1) startup_failed();

    install_signals();
    ccm_signon_with_retries();
    if (config_srvlist() != 1 || generate_pubnic_op_list() != 1) startup_failed();
    install_lsx_service_hooks();
    lockdisk_signon_with_retries();
    if (orc_cmd_sockets_init() != 1) startup_failed();
    if (g_cl.product_type == 1) {
        const int fence_type = ha_get_fence_type_from_hacf();
        // A negative type skips the fencing set-up and the start goes on; a type that is set but
        // cannot be initialised ends it.
        if (fence_type >= 0 && orc_fence_init(fence_type) != 1) startup_failed();
    }

    // The source ids are dropped, so a timer added here ends only when its handler returns FALSE.
    arm_startup_timers([](guint period, GSourceFunc fn) { g_timeout_add(period, fn, nullptr); });

    mainloop = g_main_loop_new(nullptr, FALSE);
    cl_log(LOG_INFO, "%s: started, run the loop...", "mainloop_run");
    g_main_loop_run(mainloop);

    orc_cmd_sockets_destroy();
    // orc_finish_shutdown unlocks the pid file before it quits the loop; this call covers a loop
    // ended in another way, as orc_mainloop hands the loop out.
    if (cl_unlock_pidfile(cvha::ORC_PID) == 0) cl_log(LOG_INFO, "%s: %s stopped", "mainloop_run", "orc");
    return 1;
}
