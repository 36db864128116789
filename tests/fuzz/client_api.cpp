// Fuzz target: one request of a local client as the daemon reads it: the
// framing check, then the bytes as one message on a signed-on client's
// channel of the registration socket, read and served by the client API
// server (msgfromIPC_noauth, request table) on the fixture cluster. A request
// that ends the client's connection is followed by a new sign-on. Linked
// with --wrap=kill (below).
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "commd/api_server.h"
#include "commd/config.h"
#include "commd/hooks.h"
#include "common/ha_msg_ptr.h"
#include "common/hb_api_proto.h"
#include "common/paths.h"
#include "common/wire_check.h"
#include "tests/fuzz/commd_fixture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

IPC_Channel* client = nullptr;

int no_send(ha_msg* msg, msg_origin) {
    cvha::ha_msg_ptr drop(msg);
    return HA_OK;
}

IPC_Channel* socket_channel() {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
    IPC_Channel* ch = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    return ch;
}

// Runs the server's sources until nothing is ready any more.
void pump() {
    for (int i = 0; i < 4; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

// Reads and drops whatever the server sent the client.
void drain() {
    client->ops->resume_io(client);
    while (client->ops->is_message_pending(client)) {
        ha_msg* m = msgfromIPC_noauth(client);
        if (m == nullptr) break;
        ha_msg_del(m);
    }
}

void close_client() {
    if (client == nullptr) return;
    drain();
    client->ops->destroy(client);
    client = nullptr;
    pump();
}

// A new connection signed on as the named client "fuzz" (apiauth of the fixture).
void sign_on() {
    close_client();
    client = socket_channel();
    if (client == nullptr || client->ops->initiate_connection(client) != IPC_OK) std::abort();
    pump();
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, T_APIREQ);
    ha_msg_add(m.get(), F_APIREQ, API_SIGNON);
    ha_msg_add(m.get(), F_FROMID, "fuzz");
    ha_msg_add(m.get(), F_PID, std::to_string(getpid()).c_str());
    ha_msg_add(m.get(), F_UID, std::to_string(geteuid()).c_str());
    ha_msg_add(m.get(), F_GID, std::to_string(getegid()).c_str());
    if (msg2ipcchan(m.get(), client) != HA_OK) std::abort();
    pump();
    drain();
    if (client->ch_status != IPC_CONNECT) std::abort();
}

}  // namespace

// The client is this process: a signal a request asks to be notified with
// (setsignal) is not sent to it, whatever its number.
extern "C" {
int __real_kill(pid_t pid, int sig);
int __wrap_kill(pid_t pid, int sig) { return pid == getpid() && sig != 0 ? 0 : __real_kill(pid, sig); }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    cvha_fuzz::register_standin_media();
    cvha_fuzz::write_fixture_files();
    if (cvha_fuzz::load_config(cvha_fuzz::fixture_hacf() + "apiauth fuzz uid=root\n") != 1) std::abort();
    cvha::DaemonOps ops;
    ops.send_cluster_msg = no_send;
    cvha::set_daemon_ops(ops);
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
    IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    if (wc == nullptr) std::abort();
    GWCSource* source = G_main_add_IPC_WaitConnection(
        300, wc, nullptr, FALSE, [](IPC_Channel* ch, gpointer) { return api_client_connect(ch); }, nullptr, nullptr);
    if (source == nullptr) std::abort();
    sign_on();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!cvha::wire_frame_ok(reinterpret_cast<const char*>(data), size)) return 0;
    if (client == nullptr || client->ch_status != IPC_CONNECT) sign_on();
    IPC_Message* msg = wirefmt2ipcmsg(const_cast<std::uint8_t*>(data), size, client);
    if (msg == nullptr) return 0;
    if (client->ops->send(client, msg) != IPC_OK) {
        if (msg->msg_done != nullptr) msg->msg_done(msg);
        sign_on();
        return 0;
    }
    (void)client->ops->waitout(client);  // a full socket shows as a closed client below
    pump();
    drain();
    if (client->ch_status != IPC_CONNECT || api_total_client_count() == 0) sign_on();
    return 0;
}
