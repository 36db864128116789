// orc's use of the lock disk: whether one is used (decided once at start),
// the sign-on to lockdiskd with its callback channel in the main loop, the
// lock and unlock requests, and where the disk shows a service locked.
#include "orc/lockdisk.h"

#include <glib-unix.h>

#include <cstring>
#include <string>

#include "clients/model.h"
#include "clients/qdisk_client.h"
#include "common/glue.h"
#include "common/xml.h"
#include "orc/orc.h"

namespace {

// Longest part of a service key that qdisk_service_status compares.
constexpr std::size_t SERVICE_NAME_CMP = 256;

int lockdisk_answer = -1;  // the check at start; -1 until asked

// The watch stays apart from the channel, which the client library owns.
guint callback_watch = 0;

// Returning G_SOURCE_REMOVE makes GLib destroy the watch, so callback_watch is cleared first on
// both of those paths. Otherwise a later sign-on or sign-off would remove an id that no longer
// exists.
gboolean lockdiskd_output_dispatch(gint, GIOCondition, gpointer) {
    qdisk_handle* h = g_cl.qdisk;
    IPC_Channel* ch = h != nullptr ? h->ops->inputfd(h) : nullptr;
    if (ch == nullptr) {
        callback_watch = 0;
        return G_SOURCE_REMOVE;
    }
    (void)h->ops->rcvmsg(h, 0);  // lockdiskd pushes nothing we act on
    if (!IPC_ISRCONN(ch)) {
        cl_log(LOG_ERR, "lockdiskd callback channel lost");
        callback_watch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int check_qdisk_enabled() {
    // The inner call goes to the overload that takes a device string, not to this function. The
    // device it reports is not kept.
    if (lockdisk_answer < 0) {
        std::string device;
        lockdisk_answer = check_qdisk_enabled(device);
    }
    return lockdisk_answer;
}

void lockdisk_forget_check() { lockdisk_answer = -1; }

int signon_lockdiskd() {
    // The handle is created once and kept after a failed sign-on, so a new attempt reuses it.
    if (g_cl.qdisk == nullptr) g_cl.qdisk = ll_qdisk_new("lockdisk");
    qdisk_handle* h = g_cl.qdisk;
    if (h == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "signon_lockdiskd", "g_cl.qdisk");
        return 0;
    }
    if (h->ops->signon(h, "orc") != 1) {
        cl_log(LOG_WARNING, "WARN: connect to LOCKDISKD failed");
        return 0;
    }
    IPC_Channel* ch = h->ops->inputfd(h);
    // A repeated sign-on first drops the old watch, which leaves one watch at most.
    if (callback_watch != 0) g_source_remove(callback_watch);
    callback_watch = 0;
    // Without a channel or a usable descriptor no watch is made, and the sign-on is reported as
    // failed.
    const int fd = ch != nullptr ? ch->ops->get_recv_select_fd(ch) : -1;
    if (fd >= 0) {
        callback_watch = g_unix_fd_add_full(G_PRIORITY_HIGH, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                            lockdiskd_output_dispatch, nullptr, nullptr);
    }
    if (callback_watch == 0) {
        cl_log(LOG_ERR, "%s: G_main_add_IPC_Channel failed", "signon_lockdiskd");
        return 0;
    }
    cl_log(LOG_INFO, "connect to LOCKDISKD success");
    return 1;
}

void lockdisk_signoff() {
    // The watch goes before the handle is freed, because its callback works on g_cl.qdisk.
    if (callback_watch != 0) g_source_remove(callback_watch);
    callback_watch = 0;
    if (g_cl.qdisk != nullptr) {
        g_cl.qdisk->ops->signoff(g_cl.qdisk);
        (void)g_cl.qdisk->ops->del(g_cl.qdisk);  // a handle that exists is freed
        // With the pointer null, a second sign-off does nothing and lock requests return HA_FAIL.
        g_cl.qdisk = nullptr;
    }
}

// Only an answer of 1 counts as success. Without a handle or a key it fails without asking
// lockdiskd.
int orc_qdisk_lock_srv(const char* key) {
    qdisk_handle* h = g_cl.qdisk;
    if (h == nullptr || key == nullptr) return HA_FAIL;
    return h->ops->q_locksrv(h, key) == 1 ? HA_OK : HA_FAIL;
}

int orc_qdisk_unlock_srv(const char* key) {
    qdisk_handle* h = g_cl.qdisk;
    if (h == nullptr || key == nullptr) return HA_FAIL;
    return h->ops->q_unlocksrv(h, key) == 1 ? HA_OK : HA_FAIL;
}

// A 0 does not prove the service is unlocked: a failed query, a missing field and unreadable XML
// give 0 as well.
int qdisk_service_status(const char* srv, const char* node) {
    if (g_cl.lockdisk_used == 0 || srv == nullptr || node == nullptr) return 0;
    qdisk_handle* h = g_cl.qdisk;
    cvha::ha_msg_ptr reply = h != nullptr ? h->ops->q_info(h) : cvha::ha_msg_ptr();
    if (!reply) {
        cl_log(LOG_INFO, "get_qdisk_info return %s", "HA_FAIL");
        return 0;
    }
    cl_log(LOG_INFO, "get_qdisk_info return %s", "HA_OK");
    const char* info = ha_msg_value(reply.get(), F_QDISKINFO);
    if (info == nullptr) {
        cl_log(LOG_ERR, "get %s field from msg failed", F_QDISKINFO);
        return 0;
    }
    // info points into reply, so the reply has to live until the parse is done. XML_PARSE_NONET
    // keeps libxml2 from fetching over the network.
    xml_doc_ptr doc(xmlReadMemory(info, static_cast<int>(std::strlen(info)), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "qdisk_service_status", "doc");
        return 0;
    }
    const std::string want(srv, strnlen(srv, SERVICE_NAME_CMP));
    for (xmlNodePtr n : cvha::xml_children(root)) {
        // The first element with the wanted name decides. For the key "db:2" held by n1, asking
        // for n1 gives 1 and for n2 gives 0; a missing runnode also gives 0.
        if (!cvha::xml_is_element(n, "service") || xml_get_prop(n, "name") != want) continue;
        return xml_get_prop(n, "runnode") == std::string(node) ? 1 : 0;
    }
    return 0;
}
