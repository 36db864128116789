// orc's tool command server: the command and callback sockets (root and
// hacluster only), registration on both, the forwarding of tool commands to
// the master under orc's own sequence number with the immediate answer, the
// pending-client list and the linkfail handshake watch. Owns every client
// record and every channel accepted on the two sockets.
#include "orc/cmd_server.h"

#include <pwd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/orc_client.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/c_ptr.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"
#include "common/paths.h"
#include "common/ratelimit.h"
#include "common/trap.h"
#include "common/wire_check.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

using cvha::ha_msg_ptr;
using ipc_auth_ptr = cvha::c_ptr<IPC_Auth, ipc_destroy_auth>;

constexpr std::size_t TYPE_CMP = 32;
constexpr guint HANDSHAKE_WATCH_MS = 30000;
constexpr const char* HACLUSTER_USER = "hacluster";

// A connection to the callback socket; owner_pid is 0 until its registration.
struct cbk_conn {
    IPC_Channel* ch = nullptr;
    GCHSource* src = nullptr;
    int owner_pid = 0;
};

ipc_auth_ptr sock_auth;
GWCSource* cmd_listener = nullptr;
GWCSource* cbk_listener = nullptr;
// Every connection to the command socket, registered or not.
std::map<orc_client_t*, std::unique_ptr<orc_client_t>> connections;
// Registered clients by pid.
std::map<int, orc_client_t*> client_table;
std::map<cbk_conn*, std::unique_ptr<cbk_conn>> cbk_conns;
int lnkpid = 0;
guint handshake_timer = 0;

cvha::LogLimiter& req_log() {
    static cvha::LogLimiter limiter;
    return limiter;
}

// The request's message, read after the framing check; null when none.
ha_msg_ptr read_request(IPC_Channel* ch) {
    ha_msg* msg = nullptr;
    std::string why;
    if (cvha::msg_from_ipc_checked(ch, 0, &msg, &why) == cvha::ipc_read::malformed) {
        req_log().log("malformed", LOG_WARNING, "%s: dropped a malformed message: %s", "orc_cmd", why.c_str());
    }
    return ha_msg_ptr(msg);
}

bool same_type(const char* a, const char* b) { return std::strncmp(a, b, TYPE_CMP) == 0; }

bool local_is_master() {
    const node_struct* self = find_node_by_name(g_cl.local_node.c_str());
    return self != nullptr && self->role == ROLE_MASTER;
}

// The pid of a message's `pid` field, when it is a plain decimal number.
std::optional<int> msg_pid(const ha_msg* msg) {
    const auto pid = cvha::dec_field(msg, F_ORC_PID);
    if (!pid || *pid <= 0 || *pid > INT32_MAX) return std::nullopt;
    return static_cast<int>(*pid);
}

// A whole message is queued to read (the library also calls a lost channel
// "pending").
bool has_message(IPC_Channel* ch) { return ch->ops->is_message_pending(ch) && ch->recv_queue->current_qlen > 0; }

// The peer's own process id, where the socket reports it, must be the one claimed.
bool pid_matches_peer(const IPC_Channel* ch, int pid) { return ch->farside_pid <= 0 || ch->farside_pid == pid; }

void remove_source(GCHSource*& src) {
    if (src != nullptr) G_main_del_IPC_Channel(src);  // closes its channel
    src = nullptr;
}

// Takes the client out of the table and the pending list (every entry of it).
void drop_client_entries(orc_client_t* client) {
    if (!client->registered) return;
    client->registered = false;
    const auto it = client_table.find(client->pid);
    if (it != client_table.end() && it->second == client) {
        client_table.erase(it);
        cl_log(LOG_INFO, "%s: client %s [pid:%d] is unregistered", "unregister_client", client->app_name.c_str(),
               client->pid);
    } else {
        cl_log(LOG_WARNING, "can not find client %s [pid %d] when try to unregister it.", client->app_name.c_str(),
               client->pid);
    }
    std::erase_if(g_cl.pending_cli, [client](const orc_pending_cli& c) { return c.pid == client->pid; });
}

// Unregisters the client and frees it with its callback channel (its command
// source is gone or going).
void unregister_client(orc_client_t* client) {
    drop_client_entries(client);
    remove_source(client->src_cbk);
    client->ch_cbk = nullptr;
    connections.erase(client);
    cl_log(LOG_DEBUG, "client is free");
}

// Destroy notification of a command channel's source.
void on_cmd_source_gone(gpointer data) { unregister_client(static_cast<orc_client_t*>(data)); }

// Destroy notification of a callback channel's source.
void on_cbk_source_gone(gpointer data) {
    auto* conn = static_cast<cbk_conn*>(data);
    if (conn->owner_pid != 0) {
        const auto it = client_table.find(conn->owner_pid);
        if (it != client_table.end() && it->second->src_cbk == conn->src) {
            it->second->src_cbk = nullptr;
            it->second->ch_cbk = nullptr;
        }
    }
    cbk_conns.erase(conn);
}

gboolean on_handshake_timeout(gpointer) {
    handshake_timer = 0;
    cl_log(LOG_ERR, "linkfail send handshake timeout!!!");
    return FALSE;
}

// The forward rows: the master gets the request with orc_seq, src and dest.
int forward_to_master(orc_client_t* client, ha_msg* msg) {
    const char* type = ha_msg_value(msg, F_TYPE);
    if (type == nullptr) {
        cl_log(LOG_ERR, "get %s field from msg failed", "F_TYPE");
        return 0;
    }
    if (const auto seq = cvha::dec_field(msg, F_ORC_CLISEQ)) client->seq = static_cast<int>(*seq);
    client->seq = next_orc_seq();
    remove_pending_cli_by_seq(client->seq);
    g_cl.pending_cli.insert(g_cl.pending_cli.begin(), orc_pending_cli{client->seq, client->pid});
    // Replaced, not added: a client's own src or dest must not travel on.
    if (ha_msg_mod(msg, F_ORC_SEQ, std::to_string(client->seq).c_str()) != HA_OK ||
        ha_msg_mod(msg, F_ORIG, g_cl.local_node.c_str()) != HA_OK ||
        ha_msg_mod(msg, F_TO, g_cl.master.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "fill %s msg failed", type);
        return 0;
    }
    // A command that reaches no master is answered as refused, so the tool
    // does not report a request that went nowhere as sent.
    int sent = 0;
    hb_handle* hb = g_cl.hb;
    if (g_cl.master.empty()) {
        cl_log(LOG_WARNING, "%s: no master known, %s not sent", "forward_to_master", type);
    } else if (hb == nullptr || hb->ops == nullptr || hb->ops->sendnodemsg(hb, msg, g_cl.master.c_str()) != HA_OK) {
        cl_log(LOG_WARNING, "%s: failed to send %s to master %s", "forward_to_master", type, g_cl.master.c_str());
    } else {
        sent = 1;
    }
    send_ret_to_client(client, type, sent);
    return 1;
}

int handle_register(orc_client_t* client, ha_msg* msg) { return orc_client_register(client, msg); }

const struct {
    const char* type;
    int (*handler)(orc_client_t*, ha_msg*);
} cmd_table[] = {
    {T_ORC_REGISTER, handle_register},
    {T_CLI_TRANS, forward_to_master},
    {T_CLI_OPSRV, forward_to_master},
    {T_CLI_MGMTSRV, forward_to_master},
    {T_CLI_CLRFAULT, forward_to_master},
    {T_CLI_LINKST, forward_to_master},
    {T_CLI_LNK_HANDSHAKE, orc_handshake_to_linkfail},
    {T_CLI_OPRSC, forward_to_master},
    {T_G_LINK_ST, forward_to_master},
    {T_CLI_INST_MIGR, forward_to_master},
    {T_CLI_OPINST, forward_to_master},
};

// c_trans must name its nodes and service; it raises the switch trap.
bool check_trans(const ha_msg* msg) {
    const char* from = orc_msg_value(msg, orc_field::FROMNODE);
    if (from == nullptr) return false;
    const char* to = orc_msg_value(msg, orc_field::TONODE);
    if (to == nullptr) return false;
    const char* srv = orc_msg_value(msg, orc_field::SERVICE);
    if (srv == nullptr) return false;
    cl_log(LOG_INFO, "service %s initiating for migrate from %s to %s", srv, from, to);
    char text[SNMP_MESSAGE_WIDTH];
    std::snprintf(text, sizeof text, "service %s initiating for switching from %s to %s", srv, from, to);
    snmp_construct_trap_msg(12, "failover", 3, srv, g_cl.local_node, g_cl.clustername, text, snmp_get_event_time());
    cl_log(LOG_INFO, "Event_Snmp: %s", text);
    return true;
}

// A callback channel's input: its first message is the registration
// (read here, not in the accept, so a silent peer holds up nothing); later
// input is read and dropped.
bool receive_cbk(IPC_Channel* ch, cbk_conn* conn) {
    if (!has_message(ch)) return ch->ch_status != IPC_DISCONNECT;
    if (conn->owner_pid != 0) {
        while (has_message(ch)) {
            if (!read_request(ch)) break;
        }
        return ch->ch_status != IPC_DISCONNECT;
    }
    ha_msg_ptr msg = read_request(ch);
    const char* type = msg ? ha_msg_value(msg.get(), F_TYPE) : nullptr;
    const std::optional<int> pid = msg ? msg_pid(msg.get()) : std::nullopt;
    orc_client_t* client = pid ? orc_find_client(*pid) : nullptr;
    if (!msg) {
        req_log().log("cbk-recv", LOG_ERR, "can not receive msg");
    } else if (type == nullptr || std::strcmp(type, T_ORC_REGISTER) != 0) {
        req_log().log("cbk-type", LOG_ERR, "received a message which is not known by orc.");
    } else if (!pid) {
        req_log().log("cbk-pid", LOG_ERR, "can not get pid from the message.");
    } else if (client == nullptr || !pid_matches_peer(ch, *pid)) {
        req_log().log("cbk-client", LOG_ERR, "donnot find the client [pid:%d] in internal client list. ", *pid);
    } else {
        remove_source(client->src_cbk);
        client->ch_cbk = ch;
        client->src_cbk = conn->src;
        conn->owner_pid = *pid;
        (void)send_ret_msg(ch, 1);  // a failed answer is logged; the client's wait fails on its own
        return true;
    }
    (void)send_ret_msg(ch, 0);  // logged when it fails; the channel closes either way
    return false;
}

// A new connection from an allowed user; any other is closed.
bool accepted(IPC_Channel* ch) {
    if (ch == nullptr) {
        cl_log(LOG_ERR, "channel is null");
        return false;
    }
    if (sock_auth && ch->ops->verify_auth(ch, sock_auth.get()) != IPC_OK) {
        req_log().log("auth", LOG_WARNING, "%s: refused a connection of a user not allowed", "orc_cmd");
        ch->ops->destroy(ch);
        return false;
    }
    return true;
}

// Removes a source from its own dispatch: the library's sources are not
// finalized (their channel stays open) when the dispatch returns FALSE.
gboolean drop_source(GCHSource* src) {
    if (src != nullptr) G_main_del_IPC_Channel(src);  // closes the channel once the dispatch is over
    return TRUE;
}

gboolean on_receive_cbk(IPC_Channel* ch, gpointer data) {
    auto* conn = static_cast<cbk_conn*>(data);
    return receive_cbk(ch, conn) ? TRUE : drop_source(conn->src);
}

gboolean on_accept_cmd(IPC_Channel* ch, gpointer) {
    if (!accepted(ch)) return TRUE;
    auto owned = std::make_unique<orc_client_t>();
    orc_client_t* client = owned.get();
    client->ch_cmd = ch;
    connections.emplace(client, std::move(owned));
    client->src_cmd = G_main_add_IPC_Channel(G_PRIORITY_DEFAULT, ch, FALSE, on_receive_cmd, client, on_cmd_source_gone);
    if (client->src_cmd == nullptr) {
        connections.erase(client);
        ch->ops->destroy(ch);
    }
    return TRUE;
}

gboolean on_accept_cbk(IPC_Channel* ch, gpointer) {
    if (!accepted(ch)) return TRUE;
    auto owned = std::make_unique<cbk_conn>();
    cbk_conn* conn = owned.get();
    conn->ch = ch;
    cbk_conns.emplace(conn, std::move(owned));
    conn->src = G_main_add_IPC_Channel(G_PRIORITY_DEFAULT, ch, FALSE, on_receive_cbk, conn, on_cbk_source_gone);
    if (conn->src == nullptr) {
        cbk_conns.erase(conn);
        ch->ops->destroy(ch);
    }
    return TRUE;
}

GWCSource* make_listener(const char* path, gboolean (*accept)(IPC_Channel*, gpointer)) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(path));
    IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    if (wc == nullptr) return nullptr;
    // The user check is made in the accept (accepted()), which closes a refused connection.
    GWCSource* src = G_main_add_IPC_WaitConnection(G_PRIORITY_HIGH, wc, nullptr, FALSE, accept, nullptr, nullptr);
    if (src == nullptr) wc->ops->destroy(wc);
    return src;
}

[[noreturn]] void abort_startup(const char* what) {
    cl_log(LOG_ERR, "main: can not create wait connection for %s.", what);
    cl_log(LOG_ERR, "Startup aborted (can't create comm channel).  Shutting down.");
    std::exit(ORC_EXIT_CMD_SOCKET);
}

}  // namespace

int orc_cmd_sockets_init() {
    // The uid table: root, and hacluster when it exists.
    uid_t uids[2] = {0, 0};
    int nuids = 1;
    if (const passwd* pw = getpwnam(HACLUSTER_USER); pw != nullptr) {
        uids[nuids++] = pw->pw_uid;
    } else {
        cl_log(LOG_ERR, "Can't get the uid of %s", HACLUSTER_USER);
    }
    sock_auth.reset(ipc_set_auth(uids, nullptr, nuids, 0));
    if (!sock_auth) {
        cl_log(LOG_ERR, "MALLOCT (IPC_AUTH) failed.");
        return 0;
    }
    cmd_listener = make_listener(cvha::ORC_CMD_SOCK, on_accept_cmd);
    if (cmd_listener == nullptr) abort_startup("command");
    cbk_listener = make_listener(cvha::ORC_CALLBACK_SOCK, on_accept_cbk);
    if (cbk_listener == nullptr) abort_startup("callback");
    return 1;
}

void orc_cmd_sockets_destroy() {
    // Removing a source frees its record through the destroy notification.
    std::vector<GCHSource*> sources;
    for (const auto& [client, owned] : connections) {
        if (client->src_cmd != nullptr) sources.push_back(client->src_cmd);
    }
    for (const auto& [conn, owned] : cbk_conns) sources.push_back(conn->src);
    for (auto& [client, owned] : connections) client->src_cbk = nullptr;
    for (GCHSource* src : sources) G_main_del_IPC_Channel(src);
    connections.clear();
    cbk_conns.clear();
    client_table.clear();
    if (cmd_listener != nullptr) G_main_del_IPC_WaitConnection(cmd_listener);
    if (cbk_listener != nullptr) G_main_del_IPC_WaitConnection(cbk_listener);
    cmd_listener = cbk_listener = nullptr;
    if (handshake_timer != 0) g_source_remove(handshake_timer);
    handshake_timer = 0;
    lnkpid = 0;
    sock_auth.reset();
}

int orc_client_register(orc_client_t* client, ha_msg* msg) {
    if (client == nullptr) {
        cl_log(LOG_ERR, "%s: param error, client is NULL", "orc_client_register");
        return 0;
    }
    const char* app = ha_msg_value(msg, F_ORC_SRC_APP);
    if (app == nullptr) {
        req_log().log("reg-app", LOG_ERR, "didnot get app_name from the ha message.");
        return 0;
    }
    const std::optional<int> pid = msg_pid(msg);
    if (!pid) {
        req_log().log("reg-pid", LOG_ERR, "didnot get pid from the ha message.");
        return 0;
    }
    if (client->ch_cmd != nullptr && !pid_matches_peer(client->ch_cmd, *pid)) {
        req_log().log("reg-peer", LOG_WARNING, "%s: pid %d is not the peer's pid %d", "orc_client_register", *pid,
                      client->ch_cmd->farside_pid);
        return 0;
    }
    // A second registration on the same connection leaves its old entry.
    drop_client_entries(client);
    if (orc_client_t* old = orc_find_client(*pid); old != nullptr) {
        cl_log(LOG_NOTICE, "the client [pid:%d] already exists in internal client list, let remove it at first.",
               *pid);
        drop_client_entries(old);
        if (old->src_cmd != nullptr) {
            GCHSource* src = old->src_cmd;
            old->src_cmd = nullptr;
            G_main_del_IPC_Channel(src);  // its destroy notification frees the old client
        } else {
            unregister_client(old);
        }
    }
    client->app_name = app;
    client->pid = *pid;
    client->registered = true;
    client_table[*pid] = client;
    cl_log(LOG_INFO, "client %s [%d] registered", app, *pid);
    return 1;
}

int send_ret_msg(IPC_Channel* ch, int value) {
    if (ch == nullptr) {
        cl_log(LOG_ERR, "%s: param error, IPC_Channel is NULL", "send_ret_msg");
        return 0;
    }
    ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "%s: ha_msg_new:out of memory", "send_ret_msg");
        return 0;
    }
    if (ha_msg_add(msg.get(), F_TYPE, T_ORC_RETURN) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_RET, std::to_string(value).c_str()) != HA_OK) {
        cl_log(LOG_ERR, "ha_msg_add failed.");
        return 0;
    }
    if (msg2ipcchan(msg.get(), ch) != HA_OK) {
        req_log().log("ret-send", LOG_ERR, "ERR: can not send the ret msg");
        return 0;
    }
    return 1;
}

void send_ret_to_client(orc_client_t* client, const char* type, int ret) {
    if (client == nullptr) {
        cl_log(LOG_ERR, "%s: param error, client is NULL", "send_ret_to_client");
        return;
    }
    const char* ret_type = orc_cmd_ret_type(type);
    if (ret_type == nullptr) return;
    ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "can not create a ret message with create_lrm_ret.");
        return;
    }
    if (ha_msg_add(msg.get(), F_TYPE, ret_type) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_RET, std::to_string(ret).c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_CLISEQ, std::to_string(client->seq).c_str()) != HA_OK) {
        cl_log(LOG_ERR, "ha_msg_add failed.");
        return;
    }
    if (client->ch_cmd == nullptr || msg2ipcchan(msg.get(), client->ch_cmd) != HA_OK) {
        req_log().log("ret-client", LOG_ERR, "send ret msg to client failed");
    }
}

int orc_handshake_to_linkfail(orc_client_t* client, ha_msg* msg) {
    if (ha_msg_value(msg, F_TYPE) == nullptr) {
        cl_log(LOG_ERR, "get %s field from msg failed", "F_TYPE");
        return 0;
    }
    const char* cli_seq = ha_msg_value(msg, F_ORC_CLISEQ);
    if (const auto seq = cvha::dec_field(msg, F_ORC_CLISEQ)) client->seq = static_cast<int>(*seq);
    if (const auto pid = cvha::dec_field(msg, F_ORC_LNKPID)) lnkpid = static_cast<int>(*pid);
    ha_msg_ptr ret = cvha::make_ha_msg();
    if (!ret) {
        cl_log(LOG_ERR, "can not create a ret message .");
        return 0;
    }
    if (ha_msg_add(ret.get(), F_TYPE, T_CLI_LNK_HANDSHAKE_RET) != HA_OK ||
        ha_msg_add(ret.get(), F_ORC_RET, "1") != HA_OK ||
        ha_msg_add(ret.get(), F_ORC_CLISEQ, cli_seq != nullptr ? cli_seq : std::to_string(client->seq).c_str()) !=
            HA_OK ||
        ha_msg_add(ret.get(), F_ORC_ORCPID, std::to_string(getpid()).c_str()) != HA_OK) {
        cl_log(LOG_ERR, "%s: ha_msg_add failed.", "orc_handshake_to_linkfail");
        return 0;
    }
    if (handshake_timer != 0) g_source_remove(handshake_timer);
    handshake_timer = 0;
    if (client->ch_cmd == nullptr || msg2ipcchan(ret.get(), client->ch_cmd) != HA_OK) {
        cl_log(LOG_ERR, "%s: send ret msg to client failed", "orc_handshake_to_linkfail");
        return 0;
    }
    handshake_timer = g_timeout_add(HANDSHAKE_WATCH_MS, on_handshake_timeout, nullptr);
    return 1;
}

namespace {

// A command channel's input: false ends the client.
bool receive_cmd(IPC_Channel* ch, orc_client_t* client) {
    if (ch->ch_status == IPC_DISCONNECT) {
        cl_log(LOG_INFO, "%s: the IPC to client [pid:%d] disconnected.", "on_receive_cmd", client->pid);
        return false;
    }
    if (!has_message(ch)) {
        // Woken without a whole message (only part of one arrived yet).
        return ch->ch_status != IPC_DISCONNECT;
    }
    ha_msg_ptr msg = read_request(ch);
    if (!msg) {
        req_log().log("recv", LOG_ERR, "can not receive messages.");
        return false;
    }
    if (g_cl.shutting_down) {
        (void)send_ret_msg(ch, 0);  // the channel closes either way
        cl_log(LOG_INFO, "%s: return HA_FAIL because orc is in shutdown.", "on_receive_cmd");
        return false;
    }
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    if (type != nullptr && same_type(type, T_CLI_TRANS) && !check_trans(msg.get())) return false;
    int (*handler)(orc_client_t*, ha_msg*) = nullptr;
    for (const auto& row : cmd_table) {
        if (type != nullptr && same_type(type, row.type)) handler = row.handler;
    }
    if (handler == nullptr) {
        req_log().log("unknown", LOG_ERR, "%s: received an unknown msg:%s", "on_receive_cmd",
                      type != nullptr ? type : "(null)");
        return true;
    }
    if (same_type(type, T_CLI_LINKST) && !local_is_master()) {
        const char* lnklist = orc_msg_value(msg.get(), orc_field::LINKLIST);
        if (lnklist == nullptr) return false;
        (void)update_node_linkst(lnklist, g_cl.local_node.c_str());  // 1 only says that a link changed
    }
    const int result = handler(client, msg.get());
    if (handler == handle_register) (void)send_ret_msg(ch, result);  // a failed answer is logged
    return result == 1;
}

}  // namespace

gboolean on_receive_cmd(IPC_Channel* ch, gpointer data) {
    auto* client = static_cast<orc_client_t*>(data);
    if (ch == nullptr || client == nullptr) {
        cl_log(LOG_ERR, "%s: param error", "on_receive_cmd");
        return FALSE;
    }
    if (receive_cmd(ch, client)) return TRUE;
    GCHSource* src = client->src_cmd;
    client->src_cmd = nullptr;
    return drop_source(src);
}

orc_client_t* orc_find_client(int pid) {
    const auto it = client_table.find(pid);
    return it == client_table.end() ? nullptr : it->second;
}

std::size_t orc_client_count() { return client_table.size(); }

int orc_linkfail_pid() { return lnkpid; }
