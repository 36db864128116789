// Communication coming up in the master: owns the registration socket's
// source and the timer that turns the kernel-panic handling on.
#include "commd/comm_up.h"

#include <grp.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>

#include "commd/api_server.h"
#include "commd/children.h"
#include "commd/daemon_config.h"
#include "commd/daemon_state.h"
#include "commd/local_status.h"
#include "commd/node_record.h"
#include "commd/panic.h"
#include "commd/signals.h"
#include "common/paths.h"

namespace cvha {

namespace {

// The group whose members may use the client API besides root.
constexpr const char* API_GROUP = "haclient";

gboolean kernel_panic_timer(gpointer) {
    cvha::kernel_panic_timer();
    return FALSE;
}

gboolean APIregistration_dispatch(IPC_Channel* ch, gpointer) {
    if (ch == nullptr) return TRUE;
    return api_client_connect(ch);
}

void open_registration_socket() {
    // The socket's directory is made here when the installation did not.
    if (mkdir(VAR_RUN_DIR, 0755) < 0 && errno != EEXIST) {
        cl_perror("Cannot create %s", VAR_RUN_DIR);
    }
    // Only root and the group haclient may connect: the socket is made with
    // no access for others (umask) and then given to the group.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR),
                        const_cast<char*>(API_REGISTER_SOCK));
    char sockmode[] = "0660";
    g_hash_table_insert(attrs, const_cast<char*>(IPC_MODE_ATTR), sockmode);
    const mode_t old_mask = umask(0177);
    IPC_WaitConnection* wconn =
        ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    umask(old_mask);
    g_hash_table_destroy(attrs);
    if (wconn == nullptr) {
        cl_log(LOG_ERR, "Cannot open registration socket at %s", API_REGISTER_SOCK);
        cleanexit(EXIT_NOPERM);
    }
    const struct group* gr = getgrnam(API_GROUP);
    if (gr == nullptr) {
        cl_log(LOG_WARNING, "group %s not found: only root may use %s", API_GROUP, API_REGISTER_SOCK);
    } else if (lchown(API_REGISTER_SOCK, 0, gr->gr_gid) < 0) {
        cl_perror("Cannot give %s to group %s", API_REGISTER_SOCK, API_GROUP);
    }
    GWCSource* src = G_main_add_IPC_WaitConnection(300, wconn, nullptr, FALSE,
                                                   APIregistration_dispatch, nullptr, nullptr);
    if (src == nullptr) {
        cl_log(LOG_ERR, "Cannot create registration source from IPC");
        cleanexit(1);
    }
    G_main_setdescription(reinterpret_cast<GSource*>(src), "client registration");
    G_main_setmaxdispatchdelay(reinterpret_cast<GSource*>(src),
                               static_cast<unsigned long>(daemoncfg::deadtime_ms()));
    G_main_setmaxdispatchtime(reinterpret_cast<GSource*>(src), 20);
}

}  // namespace

void check_comm_up() {
    if (comm_up) return;
    const int count = daemoncfg::node_count();
    for (int i = 0; i < count; ++i) {
        const node_info* n = daemoncfg::node(i);
        if (!n->heard && n->status != "dead") return;
    }
    comm_up = 1;
    if (!registration_open) {
        registration_open = 1;
        cl_log(LOG_DEBUG, "updating status to active");
        (void)update_local_status("active");  // refused only when already set (logged)
        open_registration_socket();
    }
    if (!shutdown_in_progress) start_client_children();
    if (startup_complete) return;
    startup_complete = 1;
    if (shutdown_in_progress) {
        // The delayed shutdown runs now: the flag it tests is cleared first.
        shutdown_in_progress = 0;
        hb_initiate_shutdown();
    } else {
        cl_log(LOG_INFO, "do panic option after 2 minutes.");
        g_timeout_add_full(G_PRIORITY_DEFAULT, 120000, kernel_panic_timer, nullptr, nullptr);
    }
}

}  // namespace cvha
