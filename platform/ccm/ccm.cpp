// ccm: the membership daemon that corvaneha starts. It derives the cluster's
// membership from what corvaneha reports and the born-on values the nodes'
// ccm exchange, and tells its local clients (orc) over its socket. A node
// counts as a member only once a local client has activated.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "common/ccm_proto.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/ratelimit.h"
#include "platform/ccm/membership.h"

namespace {

using cvha::ccm::membership_state;

// Local clients are few (orc, a tool); more connections are refused, and a
// client that does not read its messages is dropped when its queue is full.
constexpr std::size_t MAX_CLIENTS = 16;
constexpr int CLIENT_SENDQ = 32;
// Messages a client may send per dispatch (clients have nothing to say).
constexpr int CLIENT_READS = 8;
constexpr int SIGNON_TRIES = 10;

struct client {
    IPC_Channel* ch = nullptr;
    GCHSource* src = nullptr;
    bool dead = false;
};

GMainLoop* mainloop = nullptr;
hb_handle* hb = nullptr;
membership_state* state = nullptr;
std::list<client> clients;
guint choose_timer = 0;
int choose_rounds = 0;
// A node takes part in the membership only once a local client (its orc) has
// activated: before that, the master's first orders to it would be lost.
bool activated = false;
int exit_code = 0;
bool term_requested = false;
bool socket_made = false;

cvha::LogLimiter& limiter() {
    static cvha::LogLimiter l;
    return l;
}

void quit(int code) {
    exit_code = code;
    if (mainloop != nullptr) g_main_loop_quit(mainloop);
}

// --- local clients ------------------------------------------------------------

void activate();

void drop_dead_clients() {
    for (auto it = clients.begin(); it != clients.end();) {
        if (!it->dead) {
            ++it;
            continue;
        }
        GCHSource* src = it->src;
        it = clients.erase(it);
        G_main_del_IPC_Channel(src);  // closes the channel too
    }
}

void send_to_clients(const std::vector<char>& body) {
    for (client& c : clients) {
        if (c.dead) continue;
        if (!cvha::ccm_send(c.ch, body)) {
            limiter().log("client-send", LOG_WARNING, "ccm: dropping a client that does not read its messages");
            c.dead = true;
        }
    }
    drop_dead_clients();
}

gboolean client_input(IPC_Channel* ch, gpointer data) {
    auto* c = static_cast<client*>(data);
    // Clients send nothing; whatever comes is read and thrown away, a bounded
    // number per dispatch.
    for (int i = 0; i < CLIENT_READS && ch->ops->is_message_pending(ch); ++i) {
        IPC_Message* m = nullptr;
        if (ch->ops->recv(ch, &m) != IPC_OK || m == nullptr) break;
        m->msg_done(m);
    }
    if (ch->ch_status == IPC_DISCONNECT) {
        c->dead = true;
        for (auto it = clients.begin(); it != clients.end(); ++it) {
            if (&*it == c) {
                clients.erase(it);
                break;
            }
        }
        return FALSE;  // the source goes, closing the channel
    }
    return TRUE;
}

gboolean client_connect(IPC_Channel* ch, gpointer auth) {
    if (ch == nullptr) return TRUE;
    if (ch->ops->verify_auth(ch, static_cast<IPC_Auth*>(auth)) != IPC_OK) {
        limiter().log("client-auth", LOG_WARNING, "ccm: refused a client that is not root");
        ch->ops->destroy(ch);
        return TRUE;
    }
    if (clients.size() >= MAX_CLIENTS) {
        limiter().log("client-max", LOG_WARNING, "ccm: refused a client: %zu clients connected", clients.size());
        ch->ops->destroy(ch);
        return TRUE;
    }
    ch->should_send_block = FALSE;
    ch->ops->set_send_qlen(ch, CLIENT_SENDQ);
    cvha::ccm_node_table t;
    t.own_index = state->own_id();
    for (std::size_t i = 0; i < state->table().size(); ++i) {
        t.nodes.push_back({static_cast<std::int32_t>(i), state->table()[i]});
    }
    cvha::ccm_membership m;
    if (!cvha::ccm_send(ch, cvha::ccm_build_node_table(t)) ||
        (state->current(&m) && !cvha::ccm_send(ch, cvha::ccm_build_membership(m)))) {
        ch->ops->destroy(ch);
        return TRUE;
    }
    clients.emplace_back();
    client& c = clients.back();
    c.ch = ch;
    c.src = G_main_add_IPC_Channel(G_PRIORITY_DEFAULT, ch, FALSE, client_input, &c, nullptr);
    if (c.src == nullptr) {
        clients.pop_back();
        ch->ops->destroy(ch);
        return TRUE;
    }
    if (!activated) activate();
    return TRUE;
}

// The socket's directory belongs to root, mode 0755; a stale socket goes.
bool open_client_socket(IPC_Auth* auth) {
    if (mkdir(cvha::CCM_SOCK_DIR, 0755) < 0 && errno != EEXIST) {
        cl_perror("ccm: cannot create %s", cvha::CCM_SOCK_DIR);
        return false;
    }
    struct stat st {};
    if (lstat(cvha::CCM_SOCK_DIR, &st) < 0 || !S_ISDIR(st.st_mode)) {
        cl_log(LOG_ERR, "ccm: %s is not a directory", cvha::CCM_SOCK_DIR);
        return false;
    }
    if ((st.st_uid != 0 || st.st_gid != 0) && chown(cvha::CCM_SOCK_DIR, 0, 0) < 0) {
        cl_perror("ccm: cannot give %s to root", cvha::CCM_SOCK_DIR);
        return false;
    }
    if ((st.st_mode & 07777) != 0755 && chmod(cvha::CCM_SOCK_DIR, 0755) < 0) {
        cl_perror("ccm: cannot set the mode of %s", cvha::CCM_SOCK_DIR);
        return false;
    }
    if (unlink(cvha::CCM_SOCK) < 0 && errno != ENOENT) {
        cl_perror("ccm: cannot remove %s", cvha::CCM_SOCK);
        return false;
    }
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::CCM_SOCK));
    char mode[] = "0600";
    g_hash_table_insert(attrs, const_cast<char*>(IPC_MODE_ATTR), mode);
    const mode_t old_mask = umask(0177);
    IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    umask(old_mask);
    g_hash_table_destroy(attrs);
    if (wc == nullptr) {
        cl_log(LOG_ERR, "ccm: cannot listen on %s", cvha::CCM_SOCK);
        return false;
    }
    socket_made = true;
    if (G_main_add_IPC_WaitConnection(G_PRIORITY_DEFAULT, wc, auth, FALSE, client_connect, auth, nullptr) ==
        nullptr) {
        cl_log(LOG_ERR, "ccm: cannot watch %s", cvha::CCM_SOCK);
        return false;
    }
    return true;
}

// --- the membership -----------------------------------------------------------

void log_membership(const cvha::ccm_membership& m) {
    std::string line;
    for (const cvha::ccm_member& mb : m.members) {
        line += ' ' + state->table()[static_cast<std::size_t>(mb.id)] + '(' + std::to_string(mb.id) + ',' +
                std::to_string(mb.born_on) + ')';
    }
    cl_log(LOG_INFO, "ccm: membership instance %d:%s", m.instance, line.c_str());
}

void send_bornon(int ask, const char* node) {
    cvha::ha_msg_ptr m = cvha::ccm::make_bornon(state->own_born_on(), ask, state->own_id(),
                                                cvha::ccm::join_node_list(state->table()));
    if (!m) {
        cl_log(LOG_ERR, "ccm: cannot build a born-on message");
        return;
    }
    const int rc = node == nullptr ? hb->ops->sendclustermsg(hb, m.get()) : hb->ops->sendnodemsg(hb, m.get(), node);
    if (rc != 1) limiter().log("send", LOG_ERR, "ccm: cannot send a born-on message: %s", hb->ops->errmsg(hb).c_str());
}

void choose_now();
void settle();
gboolean choose_timeout(gpointer);

// The first local client: the born-on is chosen once every awaited node was
// heard, or after the rounds of the wait.
void activate() {
    activated = true;
    cl_log(LOG_INFO, "ccm: a local client activated, taking part in the membership");
    choose_timer = g_timeout_add(static_cast<guint>(cvha::ccm::born_on_wait_ms(hb->ops->get_keepalive(hb))),
                                 choose_timeout, nullptr);
    settle();
}

void choose_now() {
    if (choose_timer != 0) {
        g_source_remove(choose_timer);
        choose_timer = 0;
    }
    if (!state->choose()) return;
    cl_log(LOG_INFO, "ccm: born-on %d", state->own_born_on());
    send_bornon(0, nullptr);
}

// After every change: the own born-on once everyone active was heard, then
// a new membership when the members changed.
void settle() {
    if (activated && !state->chosen() && state->all_awaited_heard()) choose_now();
    cvha::ccm_membership m;
    if (!state->next_membership(&m)) return;
    log_membership(m);
    send_to_clients(cvha::ccm_build_membership(m));
}

// A loaded node may answer late: an awaited node still unheard is asked
// again each round, and only after the last round is it done without.
gboolean choose_timeout(gpointer) {
    const std::vector<int> unheard = state->unheard_awaited();
    if (!unheard.empty() && ++choose_rounds < cvha::ccm::BORN_ON_ROUNDS) {
        for (int id : unheard) send_bornon(1, state->table()[static_cast<std::size_t>(id)].c_str());
        return TRUE;
    }
    for (int id : unheard) {
        cl_log(LOG_WARNING, "ccm: no born-on from %s after %d rounds, choosing without it",
               state->table()[static_cast<std::size_t>(id)].c_str(), choose_rounds);
    }
    choose_timer = 0;
    choose_now();
    settle();
    return FALSE;
}

void on_bornon_msg(ha_msg* msg, void*) {
    cvha::ccm::bornon_msg b;
    std::string why;
    if (!cvha::ccm::parse_bornon(msg, cvha::CCM_MAX_NODES * cvha::CCM_NODE_NAME_LEN, &b, &why)) {
        limiter().log("bad-bornon", LOG_WARNING, "ccm: malformed %s dropped: %s", cvha::ccm::T_CCM_BORNON,
                      why.c_str());
        return;
    }
    const int id = state->id_of(b.src);
    if (id < 0) {
        limiter().log("bornon-src", LOG_WARNING, "ccm: %s from %s, a node not in the table, dropped",
                      cvha::ccm::T_CCM_BORNON, b.src.c_str());
        return;
    }
    if (id == state->own_id()) return;
    bool first_mismatch = false;
    if (!state->on_bornon(id, b, &first_mismatch) && first_mismatch) {
        const std::string list = cvha::ccm::join_node_list(state->table());
        cl_log(LOG_ERR, "ccm: node %s has another node table (id %d, nodes \"%s\"; here id %d, nodes \"%s\"): it never counts",
               b.src.c_str(), b.nodeid, b.nodelist.c_str(), id, list.c_str());
    }
    if (b.ask == 1) send_bornon(0, b.src.c_str());
    settle();
}

void on_node_status(const char* node, const char* status, void*) {
    if (node == nullptr || status == nullptr) return;
    const int id = state->id_of(node);
    if (id < 0 || id == state->own_id()) return;
    if (state->set_status(id, status)) send_bornon(1, node);
    settle();
}

void on_client_status(const char* node, const char* client, const char* status, void*) {
    if (node == nullptr || client == nullptr || status == nullptr) return;
    if (std::strcmp(client, "ccm") != 0 || std::strcmp(status, "leave") != 0) return;
    const int id = state->id_of(node);
    if (id < 0 || id == state->own_id()) return;
    state->client_left(id);
    settle();
}

gboolean hb_input(IPC_Channel*, gpointer) {
    while (hb->ops->msgready(hb) == 1) {
        cvha::ha_msg_ptr m = hb->ops->readmsg(hb, 0);  // unhandled types are dropped
        (void)m;
    }
    if (hb->ops->chan_is_connected(hb) == 0) {
        cl_log(LOG_ERR, "ccm lost its connection to corvaneha, exiting");
        quit(1);
    }
    return TRUE;
}

gboolean on_sigterm(int, gpointer) {
    term_requested = true;
    if (mainloop != nullptr) g_main_loop_quit(mainloop);
    return TRUE;
}

// Lets a pending SIGTERM be seen outside the main loop.
void poll_signals() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool sign_on() {
    for (int attempt = 0; attempt < SIGNON_TRIES; ++attempt) {
        poll_signals();
        if (term_requested) return false;
        if (hb->ops->signon(hb, "ccm") == 1) return true;
        for (int i = 0; i < 10 && !term_requested; ++i) {
            usleep(100 * 1000);
            poll_signals();
        }
    }
    if (!term_requested) cl_log(LOG_ERR, "ccm: cannot sign on to corvaneha: %s", hb->ops->errmsg(hb).c_str());
    return false;
}

// The node table from ha.cf; empty on failure.
std::vector<std::string> read_node_table() {
    std::vector<std::string> names;
    if (get_node_name_list(cvha::HA_CF, names) != 0) return {};
    for (const std::string& n : names) {
        if (n.empty() || n.size() >= cvha::CCM_NODE_NAME_LEN) return {};
    }
    if (names.size() > cvha::CCM_MAX_NODES) return {};
    return cvha::ccm::sort_node_table(std::move(names));
}

int run() {
    std::vector<std::string> table = read_node_table();
    if (table.empty()) {
        cl_log(LOG_ERR, "ccm: no usable node names in %s", cvha::HA_CF);
        return 1;
    }
    hb = ll_hb_new("corvaneha");
    if (hb == nullptr) return 1;
    if (!sign_on()) return term_requested ? 0 : 1;
    const std::string local = hb->ops->get_mynodeid(hb);
    auto it = std::find(table.begin(), table.end(), local);
    if (it == table.end()) {
        cl_log(LOG_ERR, "ccm: local node %s is not in the node table", local.c_str());
        (void)hb->ops->signoff(hb, 1);  // exiting either way
        return 1;
    }
    membership_state st(table, static_cast<int>(it - table.begin()));
    state = &st;
    cl_log(LOG_INFO, "ccm: node %s has id %d of %zu", local.c_str(), st.own_id(), table.size());

    if (hb->ops->set_msg_callback(hb, cvha::ccm::T_CCM_BORNON, on_bornon_msg, nullptr) != 1 ||
        hb->ops->set_nstatus_callback(hb, on_node_status, nullptr) != 1 ||
        hb->ops->set_cstatus_callback(hb, on_client_status, nullptr) != 1) {
        cl_log(LOG_ERR, "ccm: cannot set callbacks: %s", hb->ops->errmsg(hb).c_str());
        return 1;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<int>(i) == st.own_id()) continue;
        auto s = hb->ops->node_status(hb, table[i].c_str());
        if (s) (void)st.set_status(static_cast<int>(i), *s);  // nobody to ask yet
    }

    uid_t root = 0;
    IPC_Auth* auth = ipc_set_auth(&root, nullptr, 1, 0);
    if (auth == nullptr || !open_client_socket(auth)) return 1;
    if (G_main_add_IPC_Channel(G_PRIORITY_HIGH, hb->ops->ipcchan(hb), FALSE, hb_input, nullptr, nullptr) ==
        nullptr) {
        cl_log(LOG_ERR, "ccm: cannot watch the channel to corvaneha");
        return 1;
    }
    send_bornon(1, nullptr);
    // Messages read while the queries waited are held in the library.
    (void)hb_input(nullptr, nullptr);
    settle();
    if (exit_code == 0 && !term_requested) g_main_loop_run(mainloop);
    if (term_requested) {
        (void)hb->ops->signoff(hb, 0);  // exiting either way
        return 0;
    }
    return exit_code;
}

}  // namespace

int main() {
    cvha::log_init("ccm", LOG_LOCAL6, 0, false);
    cl_log(LOG_INFO, "ccm started (pid %d)", static_cast<int>(getpid()));
    mainloop = g_main_loop_new(nullptr, FALSE);
    G_main_add_SignalHandler(G_PRIORITY_HIGH, SIGTERM, on_sigterm, nullptr, nullptr);
    const int rc = run();
    if (socket_made) unlink(cvha::CCM_SOCK);
    if (term_requested) cl_log(LOG_INFO, "ccm got SIGTERM, exiting");
    // The channel to corvaneha belongs to a main-loop source: the process
    // ends without tearing the loop down.
    _exit(rc);
}
