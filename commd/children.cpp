// Child clients of the master: each respawn line's program is started once
// when communication comes up and never again; its death outside a shutdown
// ends the node's cluster software, and during a shutdown it lets the next
// client (in reverse start order) be stopped.
#include "commd/children.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <string>

#include "commd/api_server.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/nodes.h"
#include "commd/signals.h"

namespace cvha {

namespace {

// Raises of the advertised dead time not yet taken back.
int deadtime_raises = 0;

constexpr long DEADTIME_RAISE_MS = 2000;

void send_status() {
    if (daemon_hooks.send_local_status != nullptr) daemon_hooks.send_local_status();
}

void managed_child_registered(ProcTrack* p) {
    auto* client = static_cast<client_child*>(p->privatedata);
    if (client == nullptr) return;
    client->pid = p->pid;
    client->proctrack = p;
}

const char* managed_child_name(ProcTrack* p) {
    auto* client = static_cast<client_child*>(p->privatedata);
    return client != nullptr ? client->path.c_str() : "child client";
}

// The client before `client` in the list, or null at the start.
client_child* previous_client(client_child* client) {
    if (config == nullptr || client == nullptr) return nullptr;
    for (auto it = config->client_list.begin(); it != config->client_list.end(); ++it) {
        if (&*it != client) continue;
        if (it == config->client_list.begin()) return nullptr;
        return &*std::prev(it);
    }
    return nullptr;
}

[[noreturn]] void exec_child_client(const client_child& client) {
    if (setpgid(0, 0) < 0 && getpgrp() != getpid()) {
        cl_perror("Cannot setup child process %s", client.command.c_str());
        _exit(100);
    }
    if (debug_level > 0) {
        cl_log(LOG_DEBUG, "Starting \"%s\" as uid %d  gid %d (pid %d)", client.command.c_str(),
               static_cast<int>(client.u_runas), static_cast<int>(client.g_runas),
               static_cast<int>(getpid()));
    }
    const struct passwd* pw = getpwuid(client.u_runas);
    struct sigaction alrm {};
    if (pw == nullptr || initgroups(pw->pw_name, client.g_runas) < 0 || setgid(client.g_runas) < 0 ||
        setuid(client.u_runas) < 0 || sigaction(SIGALRM, nullptr, &alrm) < 0 ||
        (alrm.sa_flags |= SA_RESTART, sigaction(SIGALRM, &alrm, nullptr) < 0)) {
        if (pw == nullptr && errno == 0) errno = ENOENT;
        cl_perror("Cannot setup child process %s", client.command.c_str());
        _exit(100);
    }
    signal(SIGCHLD, SIG_DFL);
    alarm(0);
    signal(SIGALRM, SIG_IGN);
    close_range(0, ~0U, 0);
    for (int i = 0; i < 3; ++i) {
        if (open("/dev/null", O_RDWR) < 0) break;
    }
    const std::string cmd = "exec " + client.command;
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    cl_perror("Cannot exec %s", cmd.c_str());
    _exit(100);
}

void kill_managed_children(int sig) {
    if (config == nullptr) return;
    for (client_child& c : config->client_list) {
        if (c.proctrack != nullptr) hb_kill_tracked_process(c.proctrack, sig);
    }
}

}  // namespace

ProcTrack_ops ManagedChildTrackOps = {ManagedChildDied, managed_child_registered, managed_child_name};

void hb_push_deadtime() {
    if (config == nullptr || curnode == nullptr) return;
    const longclock_t raised = msto_longclock(config->deadtime_ms + DEADTIME_RAISE_MS);
    if (curnode->dead_time < raised) {
        curnode->dead_time = raised;
        send_status();
    }
    ++deadtime_raises;
}

void hb_pop_deadtime() {
    if (config == nullptr || curnode == nullptr) return;
    const int before = deadtime_raises--;
    if (before <= 1) {
        curnode->dead_time = msto_longclock(config->deadtime_ms);
        send_status();
        deadtime_raises = 0;
    }
}

int pending_deadtime_raises() { return deadtime_raises; }
void reset_pending_deadtime_raises() { deadtime_raises = 0; }

void start_a_child_client(client_child* client) {
    if (client == nullptr) return;
    if (debug_level > 0) {
        cl_log(LOG_DEBUG, "Starting child client \"%s\" (%d,%d)", client->command.c_str(),
               static_cast<int>(client->u_runas), static_cast<int>(client->g_runas));
    }
    if (client->pid != 0) {
        cl_log(LOG_ERR, "OOPS! client %s already running as pid %d", client->command.c_str(),
               static_cast<int>(client->pid));
    }
    if (access(client->path.c_str(), X_OK) < 0) {
        cl_perror("Cannot exec %s", client->command.c_str());
        return;
    }
    hb_push_deadtime();
    const pid_t pid = fork();
    if (pid < 0) {
        cl_log(LOG_ERR, "start_a_child_client: Cannot fork.");
        hb_pop_deadtime();
        return;
    }
    if (pid == 0) exec_child_client(*client);
    // Also here: a signal to the group must not miss a child that has not
    // yet made its own group.
    setpgid(pid, pid);
    NewTrackedProc(pid, 1, PT_LOGVERBOSE, client, &ManagedChildTrackOps);
    hb_pop_deadtime();
}

void start_client_children() {
    if (config == nullptr) return;
    for (client_child& c : config->client_list) start_a_child_client(&c);
}

int shutdown_last_clent_child() {
    if (config == nullptr) return 0;
    while (config->last_client != nullptr) {
        client_child* c = config->last_client;
        if (c->pid != 0 && c->proctrack != nullptr) {
            hb_kill_tracked_process(c->proctrack, SIGTERM);
            return 1;
        }
        if (debug_level > 0) cl_log(LOG_DEBUG, "client [%s] is not running.", c->command.c_str());
        config->last_client = previous_client(c);
    }
    return 0;
}

void ManagedChildDied(ProcTrack* p, int /*status*/, int /*signo*/, int /*exitcode*/,
                      int /*waslogged*/) {
    auto* client = static_cast<client_child*>(p != nullptr ? p->privatedata : nullptr);
    const int pid = p != nullptr ? static_cast<int>(p->pid) : 0;
    // Not running any more before the shutdown starts: its group is gone and
    // must not be signalled as the next client to stop.
    if (p != nullptr) p->privatedata = nullptr;
    if (client != nullptr) {
        client->pid = 0;
        client->proctrack = nullptr;
    }
    if (!shutdown_in_progress) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "An important child process(%d) of CorvaneHA died unexpectedly, and "
                      "reboot machine to resume it",
                      pid);
        if (!hb_kernel_panic_if_enabled(text)) {
            cl_log(LOG_ERR, "Managed corvaneha process %d died. shutdown HA now", pid);
        }
        // Also after the panic path: the client must never be started again.
        hb_initiate_shutdown();
    }
    api_remove_client_pid(pid, "died");
    if (client == nullptr) return;

    if (config == nullptr || client != config->last_client) {
        if (debug_level > 0) {
            cl_log(LOG_DEBUG, "client \"%s\" died early during shutdown.", client->command.c_str());
        }
        return;
    }
    config->last_client = previous_client(client);
    if (shutdown_last_clent_child() == 1) return;
    if (config->last_client != nullptr) {
        cl_log(LOG_ERR, "ManagedChildDied(): config->last_client != NULL");
    }
    if (debug_level > 0) cl_log(LOG_DEBUG, "Final client \"%s\" died.", client->command.c_str());
    hb_mcp_final_shutdown();
}

void install_children_hooks() {
    daemon_hooks.raise_advertised_deadtime = hb_push_deadtime;
    daemon_hooks.lower_advertised_deadtime = hb_pop_deadtime;
    daemon_hooks.start_client_children = start_client_children;
    daemon_hooks.shutdown_last_clent_child = shutdown_last_clent_child;
    daemon_hooks.kill_managed_children = kill_managed_children;
}

}  // namespace cvha
