// FIFO child process and the master's end of its channel.
#include "commd/fifo_child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "commd/channel_source.h"
#include "commd/daemon_config.h"
#include "commd/hooks.h"
#include "commd/proctable.h"
#include "commd/signals.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"

namespace cvha {

namespace {

// Forks a child that reads messages from the FIFO and passes them over an IPC channel to the
// master, which sends them to the cluster. The child blocks in a read for about a second at a
// time, so that between reads it can handle pending signals and check that the master still lives.
// The two pointers here belong to the master's side: they are set when the child is started and
// cleared on disconnect or before a new start.
IPC_Channel* fifo_channel = nullptr;  // the master's end
GCHSource* fifo_source = nullptr;

// Master end: every message is sent as a cluster message.
gboolean FIFO_child_msg_dispatch(IPC_Channel* ch, gpointer) {
    while (ch->ops->is_message_pending(ch)) {
        if (ch->ch_status == IPC_DISCONNECT) break;
        struct ha_msg* msg = msgfromIPC_noauth(ch);
        if (msg == nullptr) break;
        (void)ops_send_cluster_msg(msg);  // the send path logs a message it cannot send
    }
    hb_signal_process_pending();
    // Returning FALSE makes the main loop drop the source, so the pointers are cleared first;
    // otherwise the next start_fifo_child would delete a source already gone.
    if (ch->ch_status == IPC_DISCONNECT) {
        fifo_source = nullptr;
        fifo_channel = nullptr;
        return FALSE;
    }
    return TRUE;
}

void fifo_source_gone(gpointer) {}

// When the master is gone the FIFO child takes every other process down.
void check_master_alive() {
    const pid_t master = processes[0];
    // Signal 0 only probes. ESRCH alone proves the master gone; a failure such as EPERM means that
    // the process exists.
    if (master <= 0 || kill(master, 0) == 0 || errno != ESRCH) return;
    return_to_orig_privs();
    cl_log(LOG_CRIT, "Emergency Shutdown: Master Control process died.");
    const pid_t self = getpid();
    for (int i = 0; i < procinfo->entry_count && i < MAXPROCS; ++i) {
        const pid_t pid = procinfo->info[i].pid;
        // A pid of 0 or below would make kill address a whole process group or more. Our own pid
        // waits until after the loop, so the others are signalled first.
        if (pid <= 0 || pid == self || pid == master) continue;
        cl_log(LOG_CRIT, "Killing pid %d with SIGTERM", static_cast<int>(pid));
        kill(pid, SIGTERM);
    }
    cl_log(LOG_CRIT, "Emergency Shutdown(MCP dead): Killing ourselves.");
    kill(self, SIGTERM);
}

[[noreturn]] void fifo_child(IPC_Channel* chan) {
    wait_for_own_entry();
    if (!hb_signal_set_fifo_child(nullptr)) {
        cl_log(LOG_DEBUG, "ERROR, hb_signal_set_fifo_child() failed, Soldiering on...");
    }
    daemoncfg::make_child_realtime(8);
    cl_cdtocoredir();
    cl_set_all_coredump_signal_handlers();
    drop_privs(0, 0);
    curproc->state = PROCSTATE_RUNNING;

    // The FIFO was checked at start (root's, 0600); never follow a link to it.
    return_to_orig_privs();
    // O_NONBLOCK lets this open return before any writer exists. It also has to come before the
    // writer's open below, which would otherwise block waiting for a reader.
    const int fd = open(FIFO, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        cl_perror("FIFO open (O_RDONLY) failed.");
        std::exit(1);
    }
    // Our own writer keeps the FIFO from reporting end-of-file while nobody writes.
    const int keep_writer = open(FIFO, O_WRONLY | O_NOFOLLOW);
    (void)keep_writer;
    return_to_dropped_privs();
    const int flags = fcntl(fd, F_GETFL);
    // Back to blocking reads, so that the loop sleeps while the FIFO is empty instead of spinning.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        cl_perror("FIFO fdopen failed.");
        std::exit(1);
    }

    for (;;) {
        // The alarm interrupts a read that gets no data, so a dead master is noticed even when
        // nobody writes.
        alarm(1);
        const ha_msg_ptr msg(msgfromstream(stream));
        alarm(0);
        check_master_alive();
        hb_signal_process_pending();
        if (msg) {
            msg2ipcchan(msg.get(), chan);
            check_master_alive();
            hb_signal_process_pending();
            chan->ops->waitout(chan);
            check_master_alive();
            hb_signal_process_pending();
        } else if (std::feof(stream)) {
            break;
        } else {
            std::clearerr(stream);  // an interrupted read leaves the error flag set
        }
        cl_realtime_malloc_check();
        check_master_alive();
        hb_signal_process_pending();
    }
    check_master_alive();
    // Reached only on end-of-file; failures while opening the FIFO exit with 1 instead.
    std::exit(2);
}

}  // namespace

void start_fifo_child() {
    // On a repeated start the old source is removed first, so that only the new channel is
    // dispatched.
    if (fifo_source != nullptr) {
        G_main_del_IPC_Channel(fifo_source);
        fifo_source = nullptr;
        fifo_channel = nullptr;
    }
    IPC_Channel* pair[2] = {nullptr, nullptr};
    if (ipc_channel_pair(pair) != IPC_OK) {
        cl_perror("cannot create FIFO ipc channel");
        return;
    }
    const int entry = new_process_entry(PROCTYPE_HBFIFO);
    const pid_t pid = fork();
    if (pid < 0) {
        cl_perror("Can't fork FIFO process!");
        pair[0]->ops->destroy(pair[0]);
        pair[1]->ops->destroy(pair[1]);
        return;
    }
    // The child gives up the master's end and enters fifo_child, which does not return, so
    // everything below runs in the parent alone.
    if (pid == 0) {
        adopt_process_entry(entry);
        pair[0]->ops->destroy(pair[0]);
        fifo_child(pair[1]);
    }
    pair[0]->farside_pid = pid;
    register_core_process(entry, pid);
    cl_log(LOG_INFO, "FIFO child process [%d] started", static_cast<int>(pid));
    // The parent keeps only its own end; the child holds its copy of the other since the fork.
    pair[1]->ops->destroy(pair[1]);
    fifo_channel = pair[0];
    const long keepalive = daemoncfg::keepalive_ms();
    fifo_source = add_channel_source(-102, fifo_channel, FIFO_child_msg_dispatch, nullptr, fifo_source_gone);
    if (fifo_source != nullptr) {
        G_main_setdescription(reinterpret_cast<GSource*>(fifo_source), "FIFO");
        G_main_setmaxdispatchdelay(reinterpret_cast<GSource*>(fifo_source),
                                   static_cast<unsigned long>(keepalive));
        G_main_setmaxdispatchtime(reinterpret_cast<GSource*>(fifo_source), 50);
    }
}

}  // namespace cvha
