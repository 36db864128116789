// Lock-disk client: the handle and its operations over the daemon's command
// and callback channels, and the test of whether a lock disk is used. Every
// wait polls the channel with a bound; no alarm, no signal handler.
#include "clients/qdisk_client.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "common/ipc_connect.h"
#include "common/msg_field.h"
#include "common/nodeinfo.h"
#include "common/paths.h"

namespace {

using cvha::ha_msg_ptr;

// Talks to the lock-disk daemon over two IPC channels. ll_qdisk_new returns a handle whose ops
// table leads to the functions here, and signon has to succeed before a request can be sent. The
// lock, unlock and info requests all pass through exchange on the command channel, which numbers
// each one and matches the reply by type and number. Messages on the callback channel are drained
// by q_rcvmsg and handed to the registered callback. The channels, the signed-on flag, the
// callback and the timing are shared by the whole process; a handle carries little more than its
// sequence counter.
constexpr const char* EVENT = "Event_Nq:";

qdisk_client_timing timing;

// Both pointers are null while signed off. exchange, q_msgready and q_rcvmsg test for null to
// refuse work without a connection, so nothing may leave a destroyed channel in them.
IPC_Channel* ch_cmd = nullptr;
IPC_Channel* ch_cbk = nullptr;
// Set only after both channels have been answered with 1, so a sign-on that fails half way leaves
// it 0.
int signed_on = 0;
qdisk_msg_callback msg_callback = nullptr;
void* msg_callback_data = nullptr;

// Pairs each request type with the type its reply must carry. A new request needs a row here
// before it goes through exchange, because read_answer compares the reply's type with this text.
const struct {
    const char* type;
    const char* ret;
} ret_types[] = {
    {T_QDISK_INFO, "q_info_ret"},
    {T_QDISK_LOCKMASTER, "q_lockmaster_ret"},
    {T_QDISK_UNLOCKMASTER, "q_unlockmaster_ret"},
    {T_QDISK_LOCKSRV, "q_locksrv_ret"},
    {T_QDISK_UNLOCKSRV, "q_unlocksrv_ret"},
};

const char* ret_type_of(const char* type) {
    for (const auto& r : ret_types) {
        if (std::strcmp(r.type, type) == 0) return r.ret;
    }
    return nullptr;
}

// Takes the pointer by reference so that the shared variable itself becomes null. That makes a
// repeated call harmless and lets q_signoff run at any stage of a sign-on.
void destroy_channel(IPC_Channel*& ch) {
    if (ch != nullptr) ch->ops->destroy(ch);
    ch = nullptr;
}

// A whole message is queued on ch (the library also calls a lost channel
// "pending").
bool message_queued(IPC_Channel* ch) {
    return ch->ops->is_message_pending(ch) && ch->recv_queue->current_qlen > 0;
}

// Waits up to ms for a message on ch; true when one can be read (or the
// channel is lost, which the read then reports).
bool wait_message(IPC_Channel* ch, int ms) {
    // The deadline is fixed once, so wakeups that bring only part of a message do not extend the
    // wait. The steady clock keeps it unaffected by changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Bytes waiting on the socket have to be moved into the receive queue first: poll reports
        // bytes, while message_queued looks for whole messages.
        if (ch->ops->resume_io != nullptr) ch->ops->resume_io(ch);
        if (message_queued(ch)) return true;
        if (ch->ch_status == IPC_DISCONNECT || ch->ch_status == IPC_DISC_PENDING) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Tested after the queue, so even a wait of 0 ms still finds a message that has already
        // arrived.
        if (left <= 0) return false;
        pollfd pfd{ch->ops->get_recv_select_fd(ch), POLLIN, 0};
        // poll ignores a negative descriptor and would just sleep out the time; the caller's read
        // finds out the state instead.
        if (pfd.fd < 0) return true;
        // Only a hang-up or error ends the wait here. Plain input, a timeout or an interrupted
        // poll goes round the loop again, where the queue and the remaining time are checked
        // afresh.
        if (poll(&pfd, 1, static_cast<int>(left)) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
            // Collects what the peer sent before it closed, so a last answer is not lost.
            if (ch->ops->resume_io != nullptr) ch->ops->resume_io(ch);
            return true;
        }
    }
}

void pause_ms(int ms) {
    if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000U);
}

// The handle is not used or freed; the shared channels are closed for every handle. It may be
// called when signed off or half signed on.
int q_signoff(qdisk_handle*) {
    destroy_channel(ch_cmd);
    destroy_channel(ch_cbk);
    signed_on = 0;
    return 1;
}

// Builds the registration that q_signon sends unchanged on both channels, so both carry the same
// client name and process id. The result is empty if any field could not be added.
ha_msg_ptr create_qdisk_reg_msg(const char* name) {
    ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg || ha_msg_add(msg.get(), F_QDISK_SRC_APP, name) != HA_OK ||
        ha_msg_add(msg.get(), F_QDISK_DST_APP, QDISK_APP) != HA_OK ||
        ha_msg_add(msg.get(), F_TYPE, T_QDISK_SIGNON) != HA_OK ||
        ha_msg_add(msg.get(), F_QDISK_PID, std::to_string(getpid()).c_str()) != HA_OK) {
        cl_log(LOG_ERR, "%s: ha_msg_add failed", "create_qdisk_reg_msg");
        return {};
    }
    return msg;
}

// The sign-on answer on ch: its `ret`, or 0.
int get_ret_from_ch(IPC_Channel* ch, const char* who) {
    bool ready = false;
    // With the defaults of 31 checks and 1000 ms, the first 30 checks wait up to a second each and
    // the last only looks, so an answer has about 30 s to arrive. A lost channel also ends the
    // loop, and the read below then reports it.
    for (int i = 0; i < timing.signon_checks && !ready; ++i) {
        if (ch->ops->resume_io != nullptr) ch->ops->resume_io(ch);
        ready = message_queued(ch);
        if (!ready && i + 1 < timing.signon_checks) ready = wait_message(ch, timing.pause_ms);
    }
    if (!ready) {
        cl_log(LOG_ERR, "ERROR, %s: waiting for lockdiskd msg return timeout", who);
        return 0;
    }
    ha_msg_ptr reply(msgfromIPC(ch, MSG_ALLOWINTR));
    if (!reply) {
        cl_log(LOG_ERR, "ERROR %s(%d): failed to receive message with function msgfromIPC", who, __LINE__);
        return 0;
    }
    const auto ret = cvha::dec_field(reply.get(), F_QDISK_RET);
    if (!ret) {
        cl_log(LOG_ERR, "%s: ha_msg_value_int failed", who);
        return 0;
    }
    return static_cast<int>(*ret);
}

// Signs on in a fixed order: the command channel is connected, registered and answered, then the
// same is done for the callback channel. Each failure after the parameter check goes through
// q_signoff, so the caller gets either two working channels or none.
int q_signon(qdisk_handle* h, const char* name) {
    if (h == nullptr || name == nullptr) {
        cl_log(LOG_ERR, "ERROR, qdisk_cli_signon: wrong parameter");
        return 0;
    }
    // The old channels are closed first; otherwise the assignments below would overwrite the only
    // pointers to them.
    if (signed_on) {
        cl_log(LOG_ERR, "ERROR qdisk_cli_signon: the client is alreay signed on, re-sign");
        q_signoff(h);
    }
    ch_cmd = cvha::unix_client_channel(cvha::QDISK_CMD_SOCK);
    if (ch_cmd == nullptr) {
        cl_log(LOG_ERR, "%s %s can not connect to qdisk for cmd channel", EVENT, name);
        q_signoff(h);
        return 0;
    }
    if (ch_cmd->ops->initiate_connection(ch_cmd) != IPC_OK) {
        cl_log(LOG_ERR, "%s %s can not initiate connection", EVENT, name);
        q_signoff(h);
        return 0;
    }
    ha_msg_ptr reg = create_qdisk_reg_msg(name);
    if (!reg) {
        cl_log(LOG_ERR, "ERROR, qdisk_cli_signon: failed to create a register message");
        q_signoff(h);
        return 0;
    }
    if (msg2ipcchan(reg.get(), ch_cmd) != HA_OK) {
        q_signoff(h);
        cl_log(LOG_ERR, "%s: msg2ipcchan to ch_cmd failed", "qdisk_cli_signon");
        return 0;
    }
    if (get_ret_from_ch(ch_cmd, "qdisk_cli_signon") != 1) {
        cl_log(LOG_ERR, "%s: get ret from ch_cmd failed", "qdisk_cli_signon");
        q_signoff(h);
        return 0;
    }
    ch_cbk = cvha::unix_client_channel(cvha::QDISK_CALLBACK_SOCK);
    if (ch_cbk == nullptr) {
        cl_log(LOG_ERR, "ERROR, qdisk_cli_signon: failed to construct a callback channel to lockdiskd");
        q_signoff(h);
        return 0;
    }
    if (ch_cbk->ops->initiate_connection(ch_cbk) != IPC_OK) {
        cl_log(LOG_ERR, "ERROR qdisk_cli_signon: failed to initiate the callback channel.");
        q_signoff(h);
        return 0;
    }
    if (msg2ipcchan(reg.get(), ch_cbk) != HA_OK) {
        q_signoff(h);
        cl_log(LOG_ERR, "%s: msg2ipcchan to ch_cbk failed", "qdisk_cli_signon");
        return 0;
    }
    if (get_ret_from_ch(ch_cbk, "qdisk_cli_signon") != 1) {
        q_signoff(h);
        cl_log(LOG_ERR, "recv T_QDISK_SIGNON ret failed");
        return 0;
    }
    cl_log(LOG_INFO, "%s %s signed on lockdiskd", EVENT, name);
    signed_on = 1;
    return 1;
}

// Frees the handle alone. The shared channels stay open until q_signoff, and the handle must come
// from ll_qdisk_new, which allocates it with new.
int q_delete(qdisk_handle* h) {
    if (h == nullptr) {
        cl_log(LOG_ERR, "ERROR, qdisk_cli_delete: the parameter is a null pointer.");
        return 0;
    }
    delete h;
    return 1;
}

// Replaces the callback for the whole process. With a null fn, q_rcvmsg still reads and counts
// messages but drops them.
int q_set_callback(qdisk_handle*, qdisk_msg_callback fn, void* data) {
    msg_callback = fn;
    msg_callback_data = data;
    return 1;
}

// The channel stays owned here and is destroyed by the next sign-off, so a caller must not keep
// the pointer beyond that.
IPC_Channel* q_inputfd(qdisk_handle*) {
    if (ch_cbk == nullptr) cl_log(LOG_ERR, "ERROR, qdisk_inputfd: callback channel is null.");
    return ch_cbk;
}

int q_msgready(qdisk_handle*) {
    if (ch_cbk == nullptr) {
        cl_log(LOG_ERR, "ERROR, qdisk_cli_msgready: callback channel is null.");
        return 0;
    }
    if (ch_cbk->ops->resume_io != nullptr) ch_cbk->ops->resume_io(ch_cbk);
    return message_queued(ch_cbk) ? 1 : 0;
}

// Drains the callback channel and returns how many messages were read, whether or not a callback
// is set.
int q_rcvmsg(qdisk_handle* h, int blocking) {
    if (ch_cbk == nullptr) return 0;
    int count = 0;
    if (blocking && !message_queued(ch_cbk)) ch_cbk->ops->waitin(ch_cbk);
    // q_msgready looks at the shared pointer anew on each pass, so the loop also ends when the
    // callback has signed off.
    while (q_msgready(h) == 1) {
        ha_msg_ptr msg(msgfromIPC(ch_cbk, MSG_ALLOWINTR));
        if (!msg) break;
        ++count;
        // The message is freed at the end of this pass; the callback must not keep the pointer.
        if (msg_callback != nullptr) msg_callback(msg.get(), msg_callback_data);
    }
    return count;
}

// What one read of the command channel gave.
enum class answer { matched, retry_read, attempt_failed };

// retry_read tells exchange to read on for the same request, attempt_failed to send a new one.
answer read_answer(const char* ret_type, long seqno, ha_msg_ptr& out) {
    if (!wait_message(ch_cmd, timing.reply_wait_ms)) cl_log(LOG_WARNING, "qdisk query timeout");
    ha_msg_ptr msg;
    // The queue is checked again because wait_message is also true for a lost channel; after a
    // timeout or a loss no read is tried and the attempt fails.
    if (message_queued(ch_cmd)) msg.reset(msgfromIPC(ch_cmd, MSG_ALLOWINTR));
    if (!msg) {
        cl_log(LOG_WARNING, "lsxd-lockdiskd: get msg fail");
        return answer::attempt_failed;
    }
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    if (type == nullptr) {
        cl_log(LOG_ERR, "lsxd-lockdiskd: get F_TYPE from msg fail");
        pause_ms(timing.pause_ms);
        return answer::retry_read;
    }
    if (std::strcmp(type, ret_type) != 0) {
        cl_log(LOG_WARNING, "%s get type %s, expect %s", EVENT, type, ret_type);
        pause_ms(timing.pause_ms);
        return answer::retry_read;
    }
    const auto got = cvha::dec_field(msg.get(), F_QDISK_SEQNO);
    // A missing number becomes -1, which matches no request, since those run from 0 to 65535.
    const long number = got ? static_cast<long>(*got) : -1;
    if (number == seqno) {
        out = std::move(msg);
        return answer::matched;
    }
    cl_log(LOG_WARNING, "%s get seqno %ld, expect %ld", EVENT, number, seqno);
    // A later number means the awaited answer will not come any more, so the attempt ends. An
    // earlier one is left over from a previous attempt and is skipped: while waiting for 8434, an
    // 8433 leads to another read.
    if (got && *got >= 0 && *got < QDISK_SEQNO_MOD && qdisk_seqno_after(number, seqno)) {
        return answer::attempt_failed;
    }
    pause_ms(timing.pause_ms);
    return answer::retry_read;
}

// One request with up to three attempts: the matching answer, or null.
ha_msg_ptr exchange(qdisk_handle* h, const char* type, const char* key) {
    if (h == nullptr || ch_cmd == nullptr) return {};
    const char* ret_type = ret_type_of(type);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ha_msg_ptr msg = cvha::make_ha_msg();
        if (!msg || ha_msg_add(msg.get(), F_TYPE, type) != HA_OK) return {};
        if (key != nullptr && ha_msg_add(msg.get(), F_QDISK_SERVICE, key) != HA_OK) return {};
        // Every attempt takes a new number, so a late answer to the previous attempt cannot pass
        // for this one. The first number sent is 8433, and 65535 is followed by 0.
        h->seqno = (h->seqno + 1) % QDISK_SEQNO_MOD;
        const long seqno = h->seqno;
        if (ha_msg_add(msg.get(), F_QDISK_SEQNO, std::to_string(seqno).c_str()) != HA_OK) return {};
        if (key != nullptr) {
            cl_log(LOG_INFO, "%s send msg %s %s to lockdiskd :seqno = %ld", EVENT, type, key, seqno);
        } else {
            cl_log(LOG_INFO, "%s send msg %s to lockdiskd :seqno = %ld", EVENT, type, seqno);
        }
        // A channel whose daemon has gone is not written to: the library
        // would keep the unsent message for ever.
        if (ch_cmd->ops->resume_io != nullptr) ch_cmd->ops->resume_io(ch_cmd);
        // A failed send ends the whole exchange; only a missing or unusable answer leads to
        // another attempt.
        if (!IPC_ISWCONN(ch_cmd) || msg2ipcchan(msg.get(), ch_cmd) != HA_OK) {
            cl_log(LOG_ERR, "lsxd-lockdiskd: msg2ipcchan error");
            return {};
        }
        ha_msg_ptr reply;
        // The reply bound applies to each read, so skipped answers lengthen an attempt. Three
        // attempts with no answer at all take about 30 s by default.
        answer a = answer::retry_read;
        while (a == answer::retry_read) a = read_answer(ret_type, seqno, reply);
        if (a == answer::matched) return reply;
        cl_log(LOG_WARNING, "%s get msg timeout, it takes 10s.", EVENT);
    }
    return {};
}

// A missing reply, a missing field and a returned 0 all give 0, so callers cannot tell a refusal
// from a failed exchange.
int ret_of(const ha_msg_ptr& reply) {
    if (!reply) return 0;
    const auto ret = cvha::dec_field(reply.get(), F_QDISK_RET);
    return ret ? static_cast<int>(*ret) : 0;
}

ha_msg_ptr q_info(qdisk_handle* h) { return exchange(h, T_QDISK_INFO, nullptr); }

int keyed(qdisk_handle* h, const char* type, const char* key) {
    if (key == nullptr) {
        cl_log(LOG_ERR, "lsxd-lockdiskd: value is null");
        return 0;
    }
    return ret_of(exchange(h, type, key));
}

int q_locksrv(qdisk_handle* h, const char* key) { return keyed(h, T_QDISK_LOCKSRV, key); }
int q_unlocksrv(qdisk_handle* h, const char* key) { return keyed(h, T_QDISK_UNLOCKSRV, key); }
// The argument is only tested for null; the key sent is the fixed QDISK_MASTER_KEY, here and in
// q_unlockmaster.
int q_lockmaster(qdisk_handle* h, const char* any) {
    return any == nullptr ? 0 : keyed(h, T_QDISK_LOCKMASTER, QDISK_MASTER_KEY);
}
int q_unlockmaster(qdisk_handle* h, const char* any) {
    return any == nullptr ? 0 : keyed(h, T_QDISK_UNLOCKMASTER, QDISK_MASTER_KEY);
}

// The order must follow qdisk_ops. The four lock and unlock slots share one signature, so the
// compiler would accept a swap.
const qdisk_ops kOps = {q_signon,  q_signoff,  q_delete,  q_set_callback, q_inputfd,   q_msgready,
                        q_rcvmsg,  q_info,     q_locksrv, q_unlocksrv,    q_lockmaster, q_unlockmaster};

}  // namespace

// The new handle is not signed on yet, and its owner releases it through ops->del.
qdisk_handle* ll_qdisk_new(const char* type) {
    if (type == nullptr || std::strcmp(type, QDISK_APP) != 0) {
        cl_log(LOG_DEBUG, "ERROR, ll_qdisk_new: wrong parameter %s", type != nullptr ? type : "(null)");
        return nullptr;
    }
    auto* h = new (std::nothrow) qdisk_handle;
    if (h == nullptr) {
        cl_log(LOG_ERR, "ERROR, ll_qdisk_new: can not allocate memory");
        return nullptr;
    }
    h->ops = &kOps;
    return h;
}

std::string qdisk_lock_key(const std::string& service, int instance) {
    return instance >= 0 ? service + ":" + std::to_string(instance) : service;
}

void qdisk_client_set_timing(const qdisk_client_timing& t) { timing = t; }

bool qdisk_seqno_after(long answer, long request) {
    // The second modulo is needed because % keeps the sign of a negative difference. Answer 5 to
    // request 65530 gives -65525, then 11, which is below 32768 and so later; the reverse gives
    // 65525, which is not. Numbers exactly 32768 apart count as not later in either direction.
    const long d = ((answer - request) % QDISK_SEQNO_MOD + QDISK_SEQNO_MOD) % QDISK_SEQNO_MOD;
    return d != 0 && d < QDISK_SEQNO_MOD / 2;
}

int check_qdisk_enabled(std::string& device) {
    std::string found;
    // A failed read and an empty value are treated alike: the node counts as having no lock disk.
    if (read_qdisk_from_hacf(cvha::HA_CF, found) != 0 || found.empty()) {
        device.clear();
        cl_log(LOG_INFO, "%s qdisk is disabled", EVENT);
        return 0;
    }
    device = found.substr(0, QDISK_DEVICE_MAX);
    cl_log(LOG_INFO, "%s qdisk enabled, device %s", EVENT, device.c_str());
    return 1;
}
