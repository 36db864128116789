// Child clients of the master: each respawn line's program is started once
// when communication comes up and never again (the shutdown unit handles
// their deaths and stops them).
#include "commd/children.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commd/config.h"
#include "commd/local_status.h"
#include "commd/nodes.h"
#include "commd/signals.h"

namespace cvha {

namespace {

// Raises of the advertised dead time not yet taken back.
int deadtime_raises = 0;

constexpr long DEADTIME_RAISE_MS = 2000;

// A lost status is logged; the next keepalive carries the dead time again.
void send_status() { (void)send_local_status(); }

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

}  // namespace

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

}  // namespace cvha
