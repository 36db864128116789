// A fake lockdiskd for unit tests, forked from the test process: it signs
// one client on both sockets, then answers each request on the command
// channel as the test's script says (late, stale, of another type, or not).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/qdisk_client.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"
#include "common/paths.h"

namespace cvha_test {

// One answer the fake sends: after delay_ms, of type (none when empty), with
// seqno (none when negative), ret and, when given, qinfo.
struct Reply {
    int delay_ms;
    std::string type;
    long seqno;
    int ret;
    const char* info = nullptr;
};
// The answers to the n-th request (from 0) of type with number seqno.
using Script = std::function<std::vector<Reply>(int n, const std::string& type, long seqno)>;

inline IPC_WaitConnection* listen_on(const char* path) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(path));
    IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    return wc;
}

inline IPC_Channel* accept_one(IPC_WaitConnection* wc) {
    pollfd pfd{wc->ops->get_select_fd(wc), POLLIN, 0};
    if (poll(&pfd, 1, 20000) <= 0) _exit(3);
    IPC_Channel* ch = wc->ops->accept_connection(wc, nullptr);
    if (ch == nullptr) _exit(3);
    return ch;
}

inline cvha::ha_msg_ptr read_msg(IPC_Channel* ch) {
    while (!ch->ops->is_message_pending(ch) || ch->recv_queue->current_qlen == 0) {
        if (!IPC_ISRCONN(ch)) _exit(0);
        ch->ops->waitin(ch);
    }
    return cvha::ha_msg_ptr(msgfromIPC(ch, MSG_ALLOWINTR));
}

inline void send_ret(IPC_Channel* ch, const Reply& r) {
    if (r.delay_ms > 0) usleep(static_cast<useconds_t>(r.delay_ms) * 1000U);
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    if (!r.type.empty()) ha_msg_add(m.get(), F_TYPE, r.type.c_str());
    if (r.seqno >= 0) ha_msg_add(m.get(), F_QDISK_SEQNO, std::to_string(r.seqno).c_str());
    ha_msg_add(m.get(), F_QDISK_RET, std::to_string(r.ret).c_str());
    if (r.info != nullptr) ha_msg_add(m.get(), F_QDISKINFO, r.info);
    msg2ipcchan(m.get(), ch);
}

// The fake daemon: signs the client on both channels, then answers each
// request on the command channel as the script says.
[[noreturn]] inline void serve(const Script& script) {
    IPC_WaitConnection* cmd = listen_on(cvha::QDISK_CMD_SOCK);
    IPC_WaitConnection* cbk = listen_on(cvha::QDISK_CALLBACK_SOCK);
    if (cmd == nullptr || cbk == nullptr) _exit(2);
    IPC_Channel* ch = accept_one(cmd);
    ch->should_send_block = TRUE;
    auto reg = read_msg(ch);
    send_ret(ch, {0, "", -1, 1});
    IPC_Channel* cb = accept_one(cbk);
    cb->should_send_block = TRUE;
    reg = read_msg(cb);
    send_ret(cb, {0, "", -1, 1});
    for (int n = 0;; ++n) {
        auto req = read_msg(ch);
        if (!req) _exit(0);
        const char* type = ha_msg_value(req.get(), F_TYPE);
        const auto seqno = cvha::dec_field(req.get(), F_QDISK_SEQNO);
        for (const Reply& r : script(n, type != nullptr ? type : "", seqno ? static_cast<long>(*seqno) : -1)) {
            send_ret(ch, r);
        }
    }
}

// The fake as a child process, ended with its owner.
class FakeLockdiskd {
public:
    FakeLockdiskd() = default;
    FakeLockdiskd(const FakeLockdiskd&) = delete;
    FakeLockdiskd& operator=(const FakeLockdiskd&) = delete;
    ~FakeLockdiskd() { stop(); }
    // Forks the fake and waits until it listens; false when it ended first.
    bool start(const Script& script) {
        child_ = fork();
        if (child_ < 0) return false;
        if (child_ == 0) serve(script);
        while (access(cvha::QDISK_CALLBACK_SOCK, F_OK) != 0) {
            if (waitpid(child_, nullptr, WNOHANG) != 0) {
                child_ = -1;
                return false;
            }
            usleep(10000);
        }
        return true;
    }
    void stop() {
        if (child_ <= 0) return;
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
};

}  // namespace cvha_test
