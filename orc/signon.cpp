// orc's sign-on to corvaneha and the node list.
#include "orc/signon.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/glue.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

constexpr std::size_t NODE_LINE_MAX = 1023;

// One message without blocking: its handler runs; a message no handler took
// is freed. A lost connection ends the main loop: nothing would ever arrive
// again, and the source would fire without end.
gboolean read_hb_msg(IPC_Channel*, gpointer) {
    hb_handle* h = g_cl.hb;
    if (h == nullptr) return TRUE;  // signed off at the end of shutdown; the loop is ending
    if (h->ops->chan_is_connected(h) == 0) {
        cl_log(LOG_ERR, "Lost connection to corvaneha, orc exits.");
        if (GMainLoop* loop = orc_mainloop()) g_main_loop_quit(loop);
        return FALSE;
    }
    cvha::ha_msg_ptr unhandled = h->ops->readmsg(h, 0);
    return TRUE;
}

}  // namespace

int get_node_list(const std::string& path, const std::string& local_name) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        cl_log(LOG_ERR, "config file %s open err", path.c_str());
        return 0;
    }
    cvha::file_ptr file(f);
    const std::string local = local_name.substr(0, MODEL_NAME_CMP);
    node_struct* local_node = nullptr;
    std::string line;
    while (cf_read_line(f, NODE_LINE_MAX, line)) {
        if (line.find("node") == std::string::npos) continue;
        gchar** argv = nullptr;
        GError* err = nullptr;
        if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, &err)) {
            // An empty line holding "node" only in a comment is no error.
            const bool empty = err != nullptr && err->code == G_SHELL_ERROR_EMPTY_STRING;
            if (!empty) cl_log(LOG_ERR, "%s: node config line error: %s", "get_node_list", err ? err->message : "");
            if (err != nullptr) g_error_free(err);
            if (empty) continue;
            return 0;
        }
        cvha::c_ptr<gchar*, g_strfreev> words(argv);
        if (std::strcmp(argv[0], "node") != 0 || argv[1] == nullptr) continue;
        const char* name = argv[1];
        if (find_node_by_name_nocase(name) != nullptr) continue;
        auto node = malloc_node_struct(name);
        if (!node) return 0;
        cl_log(LOG_INFO, "add %s to g_cl.node_list", node->name.c_str());
        if (node->name == local) local_node = node.get();
        g_cl.node_list.push_back(std::move(node));
    }
    const int n = static_cast<int>(g_cl.node_list.size());
    if (g_cl.product_type == 1 && n > 2) {
        cl_log(LOG_ERR, "node config error, node number %d", n);
        return 0;
    }
    if (local_node == nullptr) {
        cl_log(LOG_ERR, "Cannot find localnode");
        return 0;
    }
    g_cl.local_node = local_node->name;
    cl_log(LOG_INFO, "localnode: %s", g_cl.local_node.c_str());
    cl_log(LOG_INFO, "get node_list success");
    return 1;
}

int orc_hb_signon() {
    hb_handle* h = ll_hb_new("corvaneha");
    if (h == nullptr) {
        cl_log(LOG_ERR, "Cannot sign on with corvaneha");
        return 0;
    }
    g_cl.hb = h;
    cl_log(LOG_INFO, "Signing in with corvaneha");
    if (h->ops->signon(h, "orc") != 1) {
        cl_log(LOG_ERR, "Cannot sign on with corvaneha");
        cl_log(LOG_ERR, "REASON: %s", h->ops->errmsg(h).c_str());
        return 0;
    }
    const std::string me = h->ops->get_mynodeid(h);
    if (me.empty()) {
        cl_log(LOG_ERR, "get_mynodeid failed");
        return 0;
    }
    if (get_node_list(g_cl.ha_dir + "/ha.cf", me) != 1) return 0;
    g_cl.node_count = static_cast<int>(g_cl.node_list.size());
    cl_log(LOG_INFO, "Num of total nodes is %d", g_cl.node_count);
    if (register_orc_callbacks() != 1) return 0;
    G_main_add_IPC_Channel(G_PRIORITY_HIGH, h->ops->ipcchan(h), FALSE, read_hb_msg, nullptr, nullptr);
    return 1;
}

void orc_hb_signoff() {
    hb_handle* h = g_cl.hb;
    if (h == nullptr) return;
    // The channel's source stays until the loop ends: removing it would
    // destroy the channel that the sign-off closes.
    if (h->ops->signoff(h, 1) != 1) {
        cl_log(LOG_ERR, "Cannot sign off from corvaneha.");
        cl_log(LOG_ERR, "REASON: %s", h->ops->errmsg(h).c_str());
    }
    if (h->ops->delete_handle(h) != 1) {
        cl_log(LOG_ERR, "Cannot delete API object.");
        cl_log(LOG_ERR, "REASON: %s", h->ops->errmsg(h).c_str());
    }
    g_cl.hb = nullptr;
}
