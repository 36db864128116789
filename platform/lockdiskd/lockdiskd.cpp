// lockdiskd: keeps this node's heartbeat and the service locks on the lock
// disk, and answers orc's sign-ons and requests on its two sockets. Started
// by corvaneha; ends on SIGTERM (freeing its locks) or with the shell that
// started it.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "clients/qdisk_client.h"
#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "common/hacf_values.h"
#include "common/log.h"
#include "common/msg_field.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/qdisk.h"
#include "common/ratelimit.h"
#include "common/replace_file.h"
#include "platform/lockdiskd/arbiter.h"

namespace {

using cvha::ha_msg_ptr;
using ipc_auth_ptr = cvha::c_ptr<IPC_Auth, ipc_destroy_auth>;

// Runs a main loop with two jobs: a timer beats the arbiter every keepalive, and two listening
// sockets take clients whose lock requests go straight to the same global arbiter. An accepted
// connection passes the user check, then must sign on with its first message; after that, requests
// are served on the command socket only. The order in main matters: the disk is opened and the
// arbiter started before the sockets exist, so no request can meet an arbiter without its tables.
// The arbiter is also stopped before the disk is closed, because freeing its locks still needs the
// disk.
constexpr long DEFAULT_KEEPALIVE_MS = 1000;
constexpr long DEFAULT_DEADTIME_MS = 30000;

// The lock disk through the raw I/O of the common library.
class raw_disk : public cvha::lock_disk_io {
public:
    explicit raw_disk(qdisk_dev* dev) : dev_(dev) {}
    bool read(off_t offset, void* buf, std::size_t len) override {
        // A short read counts as a failure just like an error, so the arbiter never works on part
        // of a record.
        return qdisk_read(dev_, offset, buf, len) == static_cast<ssize_t>(len);
    }
    bool write(off_t offset, const void* buf, std::size_t len) override {
        return qdisk_write(dev_, offset, buf, len) == static_cast<ssize_t>(len);
    }

private:
    qdisk_dev* dev_;
};

struct client_conn {
    // Needed by on_message to take the connection out of the loop; null until accept_client has
    // registered the channel.
    GCHSource* src = nullptr;
    // Set once by a valid sign-on and never cleared; a client that comes back does so on a new
    // connection with a new client_conn.
    bool signed_on = false;
    bool command = false;  // on the command socket
};

qdisk_dev g_dev;
// Keeps using the raw_disk handed to start, which lives on main's stack, so it may be used only
// while main is still running.
cvha::lock_arbiter g_arbiter;
ipc_auth_ptr g_auth;
GMainLoop* g_loop = nullptr;
// Keyed by the raw pointer that is also the callback data, so on_conn_gone can free an entry from
// that pointer alone.
std::map<client_conn*, std::unique_ptr<client_conn>> g_conns;

cvha::LogLimiter& limiter() {
    static cvha::LogLimiter l;
    return l;
}

void write_status_file() {
    const std::string text = g_arbiter.lockdisk_xml();
    // An empty text leaves the last written file in place instead of replacing it with an empty
    // one.
    if (text.empty()) return;
    if (!cvha::replace_file(cvha::LOCKDISK_XML, text)) {
        limiter().log("status-file", LOG_ERR, "lockdiskd: can not write %s", cvha::LOCKDISK_XML);
    }
}

// Only the first configured value counts. A value that converts to zero or less is treated like a
// missing one, so the result is positive whenever the fallback is, and the beat timer never gets
// an interval of 0.
long hacf_time_ms(const char* name, long fallback) {
    const std::vector<std::string> values = ha_get_value_from_hacf(name);
    if (values.empty()) return fallback;
    const long ms = cvha::time_value_ms(values.front().c_str());
    return ms > 0 ? ms : fallback;
}

// Null type, seqno or info leaves that field out: the sign-on answer carries nothing but the
// result. False means the answer was not built or not sent, and the callers then drop the client.
bool send_answer(IPC_Channel* ch, const char* type, const char* seqno, int ret, const std::string* info) {
    ha_msg_ptr m = cvha::make_ha_msg();
    if (!m) return false;
    if (type != nullptr && ha_msg_add(m.get(), F_TYPE, type) != HA_OK) return false;
    if (seqno != nullptr && ha_msg_add(m.get(), F_QDISK_SEQNO, seqno) != HA_OK) return false;
    if (ha_msg_add(m.get(), F_QDISK_RET, std::to_string(ret).c_str()) != HA_OK) return false;
    if (info != nullptr && ha_msg_add(m.get(), F_QDISKINFO, info->c_str()) != HA_OK) return false;
    return msg2ipcchan(m.get(), ch) == HA_OK;
}

// One request of a signed-on client on the command socket: false drops the client.
bool serve_request(IPC_Channel* ch, const ha_msg* msg) {
    const char* type = ha_msg_value(msg, F_TYPE);
    const char* seqno = ha_msg_value(msg, F_QDISK_SEQNO);
    // The number serves only for the range check; the answer echoes the client's own text of it,
    // so the client gets back exactly what it sent.
    const auto number = cvha::dec_field(msg, F_QDISK_SEQNO);
    if (type == nullptr || seqno == nullptr || !number || *number < 0 || *number >= QDISK_SEQNO_MOD) {
        limiter().log("malformed", LOG_WARNING, "lockdiskd: request without type or sequence number dropped");
        // True keeps the connection: a bad request gets no answer, but the client may go on with
        // the next one.
        return true;
    }
    const char* key = ha_msg_value(msg, F_QDISK_SERVICE);
    const std::string ret_type = std::string(type) + "_ret";
    if (std::strcmp(type, T_QDISK_INFO) == 0) {
        const std::string info = g_arbiter.qinfo_xml();
        return send_answer(ch, ret_type.c_str(), seqno, info.empty() ? 0 : 1, &info);
    }
    const bool lock = std::strcmp(type, T_QDISK_LOCKSRV) == 0 || std::strcmp(type, T_QDISK_LOCKMASTER) == 0;
    const bool unlock = std::strcmp(type, T_QDISK_UNLOCKSRV) == 0 || std::strcmp(type, T_QDISK_UNLOCKMASTER) == 0;
    if (!lock && !unlock) {
        limiter().log("type", LOG_WARNING, "lockdiskd: request of unknown type dropped");
        return true;
    }
    const bool master = std::strcmp(type, T_QDISK_LOCKMASTER) == 0 || std::strcmp(type, T_QDISK_UNLOCKMASTER) == 0;
    // The longest key accepted is one byte shorter than the name field on the disk.
    if (!master && (key == nullptr || std::strlen(key) >= QH_NAME_SIZE)) {
        limiter().log("key", LOG_WARNING, "lockdiskd: %s without a usable lock key dropped", type);
        return true;
    }
    // A service field in a master request is ignored. For the other types the check above has
    // already ruled out a null key, which std::string could not take.
    const std::string k = master ? QDISK_MASTER_KEY : key;
    const int ret = lock ? g_arbiter.lock(k) : g_arbiter.unlock(k);
    cl_log(LOG_INFO, "lockdiskd: %s %s: %d", type, k.c_str(), ret);
    return send_answer(ch, ret_type.c_str(), seqno, ret, nullptr);
}

// Every whole message queued on the channel: false when the client goes.
bool serve_channel(IPC_Channel* ch, client_conn* conn) {
    // The queue length is tested as well, so that msgfromIPC is called only when a message is
    // really there.
    while (ch->ops->is_message_pending(ch) && ch->recv_queue->current_qlen > 0) {
        ha_msg_ptr msg(msgfromIPC(ch, MSG_ALLOWINTR));
        if (!msg) return false;
        if (!conn->signed_on) {
            const char* type = ha_msg_value(msg.get(), F_TYPE);
            const char* dst = ha_msg_value(msg.get(), F_QDISK_DST_APP);
            const bool ok = type != nullptr && dst != nullptr && std::strcmp(type, T_QDISK_SIGNON) == 0 &&
                            std::strcmp(dst, QDISK_APP) == 0;
            // The answer goes out before the decision to drop, so a refused client still reads a
            // 0. If a 1 cannot be sent, the client goes too, without ever being marked as signed
            // on.
            if (!send_answer(ch, nullptr, nullptr, ok ? 1 : 0, nullptr) || !ok) {
                limiter().log("signon", LOG_WARNING, "lockdiskd: refused a client without a sign-on");
                return false;
            }
            conn->signed_on = true;
            continue;
        }
        if (!conn->command) {
            limiter().log("callback", LOG_WARNING, "lockdiskd: message on the callback channel dropped");
            continue;
        }
        if (!serve_request(ch, msg.get())) return false;
    }
    return IPC_ISRCONN(ch);
}

gboolean on_message(IPC_Channel* ch, gpointer data) {
    auto* conn = static_cast<client_conn*>(data);
    if (serve_channel(ch, conn)) return TRUE;
    // The removal leads to on_conn_gone, which frees conn, so conn must not be touched after this
    // call.
    G_main_del_IPC_Channel(conn->src);
    return TRUE;
}

void on_conn_gone(gpointer data) { g_conns.erase(static_cast<client_conn*>(data)); }

gboolean accept_client(IPC_Channel* ch, bool command) {
    if (ch == nullptr) return TRUE;
    if (ch->ops->verify_auth(ch, g_auth.get()) != IPC_OK) {
        limiter().log("auth", LOG_WARNING, "lockdiskd: refused a connection of a user not allowed");
        ch->ops->destroy(ch);
        return TRUE;
    }
    ch->should_send_block = TRUE;
    auto owned = std::make_unique<client_conn>();
    client_conn* conn = owned.get();
    conn->command = command;
    // The entry must exist before the channel is registered, because the loop only gets the raw
    // pointer and the map is what owns it.
    g_conns.emplace(conn, std::move(owned));
    conn->src = G_main_add_IPC_Channel(G_PRIORITY_DEFAULT, ch, FALSE, on_message, conn, on_conn_gone);
    // Without a source no callback will ever clean up, so both the entry and the channel are
    // released here.
    if (conn->src == nullptr) {
        g_conns.erase(conn);
        ch->ops->destroy(ch);
    }
    return TRUE;
}

gboolean on_accept_cmd(IPC_Channel* ch, gpointer) { return accept_client(ch, true); }
gboolean on_accept_cbk(IPC_Channel* ch, gpointer) { return accept_client(ch, false); }

bool listen_on(const char* path, gboolean (*accept)(IPC_Channel*, gpointer)) {
    unlink(path);  // a socket left by an earlier run
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(path));
    IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    // The table was made without destroy functions, so this frees the table and leaves the two
    // strings alone.
    g_hash_table_destroy(attrs);
    if (wc == nullptr) return false;
    // Once registered, wc belongs to the main loop; it is destroyed by hand only when the
    // registration fails.
    if (G_main_add_IPC_WaitConnection(G_PRIORITY_HIGH, wc, nullptr, FALSE, accept, nullptr, nullptr) == nullptr) {
        wc->ops->destroy(wc);
        return false;
    }
    return true;
}

gboolean on_beat(gpointer) {
    // The file is rewritten only when a node's status changed, so beats in a steady cluster cause
    // no file writes.
    if (g_arbiter.beat()) write_status_file();
    return TRUE;
}

gboolean on_sigterm(int, gpointer) {
    cl_log(LOG_INFO, "lockdiskd [%d] received SIGTERM, exiting", static_cast<int>(getpid()));
    // Only ends the loop; freeing the locks and closing the disk are left to main after
    // g_main_loop_run returns.
    if (g_loop != nullptr) g_main_loop_quit(g_loop);
    return TRUE;
}

}  // namespace

int main() {
    cvha::log_init("lockdiskd", LOG_LOCAL6, 0, false);
    // The starter's mask may block SIGTERM, which ends us through the main loop.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    // corvaneha tracks the shell; a shell killed alone must not leave us behind.
    const pid_t starter = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the prctl call. If the starter died
    // between the first getppid and prctl, the parent id has changed by now and no signal would
    // ever come, so the daemon leaves at once.
    if (getppid() != starter) return 0;
    cl_log(LOG_INFO, "lockdiskd [%d] started", static_cast<int>(getpid()));

    std::string device;
    if (read_qdisk_from_hacf(cvha::HA_CF, device) != 0 || device.empty()) {
        cl_log(LOG_ERR, "lockdiskd: no lock disk configured for this node, exiting");
        return 1;
    }
    g_dev.path = device;
    if (qdisk_open(&g_dev) != 0) {
        cl_log(LOG_ERR, "lockdiskd: lock disk %s can not be used, exiting", device.c_str());
        return 1;
    }
    raw_disk disk(&g_dev);
    const long keepalive = hacf_time_ms("keepalive", DEFAULT_KEEPALIVE_MS);
    const long deadtime = hacf_time_ms("deadtime", DEFAULT_DEADTIME_MS);
    if (!g_arbiter.start(&disk, ha_get_localnode(), deadtime, cvha::system_arbiter_env())) {
        cl_log(LOG_ERR, "lockdiskd: lock disk %s does not list this node, exiting", device.c_str());
        return 1;
    }
    // Needed once here, since on_beat writes only on a change and might not do so for a long time.
    write_status_file();

    uid_t root = 0;
    // One user id and no groups: only root passes verify_auth in accept_client.
    g_auth.reset(ipc_set_auth(&root, nullptr, 1, 0));
    mkdir("/var/lib/corvaneha", 0755);
    if (!g_auth || !listen_on(cvha::QDISK_CMD_SOCK, on_accept_cmd) ||
        !listen_on(cvha::QDISK_CALLBACK_SOCK, on_accept_cbk)) {
        cl_log(LOG_ERR, "lockdiskd: can not listen on its sockets, exiting");
        // The heartbeat block is already on the disk, so leaving without stop would make this node
        // look alive to the others until their deadtime ran out.
        g_arbiter.stop();
        return 1;
    }
    g_loop = g_main_loop_new(nullptr, FALSE);
    G_main_add_SignalHandler(G_PRIORITY_HIGH, SIGTERM, on_sigterm, nullptr, nullptr);
    g_timeout_add(static_cast<guint>(keepalive), on_beat, nullptr);
    g_main_loop_run(g_loop);

    g_arbiter.stop();
    write_status_file();
    (void)qdisk_close(&g_dev);  // exiting: nothing left to do with a close error
    return 0;
}
