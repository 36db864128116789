// cvhaagent: the cluster's SNMP agent. A net-snmp master agent serving the
// cluster MIB and the standard modules, and the AgentX master through which
// orc's trap thread sends the cluster's traps to the configured receivers.
#include <net-snmp/net-snmp-config.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/mib_modules.h>

#include "agent/mib.h"
#include "agent/trap_sender.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/sysprobe.h"
#include "common/trap.h"

namespace {

constexpr const char* APP_NAME = "CVHA-agent";
constexpr const char* PID_FILE = "/var/run/cvhaagent.pid";
// net-snmp's persistent store (engine boots, USM users) stays with the
// product's state rather than the machine-wide default.
constexpr const char* STATE_DIR = "/var/lib/corvaneha/snmp";
constexpr int TAKEOVER_PROBES = 5;
constexpr unsigned TAKEOVER_PROBE_S = 3;
// The kind of the mirror split-brain trap.
constexpr int SPLIT_BRAIN_TRAP = 3;
// A library log line longer than this is cut.
constexpr int LIB_LOG_MAX = 1024;

volatile sig_atomic_t g_run = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_reload = 0;
volatile sig_atomic_t g_trap = 0;
int g_wake[2] = {-1, -1};

// Handlers only note the signal and wake the loop: the work is done there,
// outside the library's request handling.
void on_signal(int sig) {
    const int saved = errno;
    if (sig == SIGTERM) g_stop = 1;
    else if (sig == SIGHUP) g_reload = 1;
    else if (sig == SIGUSR1) g_trap = 1;
    const char b = 0;
    (void)!write(g_wake[1], &b, 1);
    errno = saved;
}

void drain_wake(int fd, void*) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The library's log lines, into the cluster log (the message is the
// callback's server argument).
int library_log(int, int, void* message, void*) {
    const auto* m = static_cast<const snmp_log_message*>(message);
    if (m == nullptr || m->msg == nullptr) return 0;
    int len = static_cast<int>(strnlen(m->msg, LIB_LOG_MAX));
    while (len > 0 && (m->msg[len - 1] == '\n' || m->msg[len - 1] == '\r')) --len;
    cl_log(m->priority, "%.*s", len, m->msg);
    return 0;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "Usage: cvhaagent -d\n");
    cl_log(LOG_ERR, "Usage: cvhaagent -d");
    std::exit(1);
}

// Locks the pid file, ending a running agent first.
void lock_pidfile_taking_over() {
    if (cl_lock_pidfile(PID_FILE) >= 0) return;
    const int pid = cl_read_pidfile_no_checking(PID_FILE);
    if (pid > 1 && pid != getpid()) {
        cl_log(LOG_DEBUG, "process already running: [pid %d]. kill it", pid);
        if (terminate_or_kill(pid, TAKEOVER_PROBES, TAKEOVER_PROBE_S)) cl_unlock_pidfile(PID_FILE);
    }
    if (cl_lock_pidfile(PID_FILE) < 0) {
        cl_log(LOG_ERR, "cl_log_pidfile() failed again, startup failed");
        std::exit(-1);
    }
}

void install_signals() {
    sigset_t blocked;
    sigfillset(&blocked);
    sigdelset(&blocked, SIGTERM);
    sigdelset(&blocked, SIGHUP);
    sigdelset(&blocked, SIGUSR1);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the blocking pass returns at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
}

void send_split_brain_trap() {
    const snmp_trap_event_t event = snmp_make_trap_event("mirrorlink", "mirror", mib_kernel_node_name(), "all service",
                                                         "Mirror Link Data split brain!", snmp_get_event_time());
    (void)cvha_trap(SPLIT_BRAIN_TRAP, event);
}

// What the signals asked for, done between two passes.
void handle_signals() {
    if (g_stop != 0) {
        g_stop = 0;
        cl_log(LOG_WARNING, "stopping server..");
        g_run = 0;
    }
    if (g_reload != 0) {
        g_reload = 0;
        cl_log(LOG_INFO, "Reloading snmp configuration ...");
        update_config();
    }
    if (g_trap != 0) {
        g_trap = 0;
        send_split_brain_trap();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    cvha::log_init("cvhaagent", LOG_LOCAL6, 0, false);
    bool debug = false;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "dka")) != -1;) {
        switch (c) {
            case 'd': debug = true; break;
            case 'k':
                cl_log(LOG_INFO, "user restarting cvhaagent ...");
                (void)kill_process(SNMP_AGENT_PROCESS, SIGKILL);
                return 0;
            case 'a': cl_log(LOG_ERR, "mirror split brain occured"); return 0;
            default: usage();
        }
    }

    if (debug) cvha::log_init("cvhaagent", LOG_LOCAL6, 0, true);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, library_log, nullptr);
    snmp_enable_calllog();
    // The agent answers by number and needs no MIB text; loading the
    // machine's MIB files would only log what they miss.
    setenv("MIBS", "", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OPTIONALCONFIG, cvha::AGENT_CONF);
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, STATE_DIR);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, SNMP_AGENTX_SOCKET);
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 1);
    // The library would log every packet it accepts: anyone who can reach
    // the port could fill the cluster log.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS, 1);

    // With -d standard error stays as given; otherwise it goes to /dev/null.
    if (netsnmp_daemonize(1, debug ? 1 : 0) != 0) {
        cl_log(LOG_ERR, "CVHA-agent run in background failure..");
        return 1;
    }
    if (init_agent(APP_NAME) != 0) {
        cl_log(LOG_ERR, "CVHA-agent initialization failure..");
        return 100;
    }
    lock_pidfile_taking_over();
    init_mib_modules();  // the standard modules, VACM and USM among them
    init_cvha_mib();
    init_snmp(APP_NAME);
    if (init_master_agent() != 0) {
        cl_log(LOG_ERR, "CVHA-agent initialization failure..");
        cl_unlock_pidfile(PID_FILE);
        return 100;
    }

    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        cl_log(LOG_ERR, "CVHA-agent initialization failure..");
        cl_unlock_pidfile(PID_FILE);
        return 100;
    }
    register_readfd(g_wake[0], drain_wake, nullptr);
    g_run = 1;
    install_signals();

    cl_log(LOG_INFO, "CVHA-agent is up and running");
    while (g_run != 0) {
        (void)agent_check_and_process(1);
        handle_signals();
    }

    cl_log(LOG_INFO, "CVHA-agent is shutdown.");
    unregister_readfd(g_wake[0]);
    snmp_shutdown(APP_NAME);
    shutdown_cvha_mib();
    shutdown_master_agent();
    if (cl_unlock_pidfile(PID_FILE) != 0) cl_log(LOG_DEBUG, "unlock CVHA-agent pid file failure..");
    return 0;
}
