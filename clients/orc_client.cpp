// Client library of orc's tool command sockets: sign-on on both sockets,
// one command message per request and the wait for its immediate answer.
// The two channels are process-wide, as the daemon knows a client by pid.
#include "clients/orc_client.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/ha_msg_ptr.h"
#include "common/ipc_connect.h"
#include "common/msg_field.h"
#include "common/paths.h"

namespace {

using cvha::ha_msg_ptr;

// Equals the initial cli_seq of orc_handle, so the first command of a new handle follows the
// registration number directly.
constexpr int CLI_SEQ_START = 8432;
constexpr int RET_CHECKS = 6;           // checks for a pending answer ...
constexpr int RET_CHECK_GAP_MS = 1000;  // ... this far apart (5 s in all)
constexpr std::size_t TYPE_CMP = 32;

// Both channels are open exactly while signed_on is 1; every failed sign-on leaves both null. All
// handles share them, so signing on or off through one handle affects the others.
IPC_Channel* ch_cmd = nullptr;
IPC_Channel* ch_cbk = nullptr;
int signed_on = 0;
// Stays 1 through sign-off and through later sign-ons under other names; only a new sign-on as
// "linkfail" resets it.
int linkfail = 0;

// A command needs a row here, or get_ret_from_orc gives 0 even though its answer arrived. The rows
// for c_lnkst and c_lnk_handshake have no slot in the operation table.
const struct {
    const char* type;
    const char* ret;
} ret_types[] = {
    {"c_trans", "c_trans_ret"},   {"c_opsrv", "c_opsrv_ret"},
    {"c_mgsrv", "c_mgsrv_ret"},   {"c_clrf", "c_clrf_ret"},
    {"c_lnkst", "c_lnkst_ret"},   {"c_lnk_handshake", "c_lnk_handshake_ret"},
    {"c_oprsc", "c_oprsc_ret"},   {"c_inst_migr", "c_inst_migr_ret"},
    {"c_opinst", "c_opinst_ret"},
};

// Takes the pointer by reference to null it, so a second call does nothing instead of destroying
// the channel twice.
void destroy_channel(IPC_Channel*& ch) {
    if (ch != nullptr) ch->ops->destroy(ch);
    ch = nullptr;
}

void close_channels() {
    destroy_channel(ch_cmd);
    destroy_channel(ch_cbk);
}

// Waits until a message is pending on ch: RET_CHECKS checks, the wait
// between two of them bounded by RET_CHECK_GAP_MS (it ends early on input).
bool wait_pending(IPC_Channel* ch) {
    for (int i = 0; i < RET_CHECKS; ++i) {
        // Asked before any waiting, because a message may already sit in the channel's own queue,
        // where poll on the descriptor would not see it.
        if (ch->ops->is_message_pending(ch)) return true;
        // No wait follows the last check, as nobody would look at its outcome: 6 checks have 5
        // gaps.
        if (i + 1 == RET_CHECKS) break;
        pollfd pfd{ch->ops->get_recv_select_fd(ch), POLLIN, 0};
        // Without a usable descriptor, or when poll fails, a plain sleep takes its place;
        // otherwise the checks would run through at once and the timeout would shrink to nothing.
        // revents starts at 0, so a skipped poll is not taken for a hang-up.
        if (pfd.fd < 0 || poll(&pfd, 1, RET_CHECK_GAP_MS) < 0) usleep(RET_CHECK_GAP_MS * 1000);
        if (pfd.revents & (POLLHUP | POLLERR)) {
            // A peer that closed has nothing more to send once the buffer is read.
            return ch->ops->is_message_pending(ch);
        }
    }
    return false;
}

ha_msg_ptr create_register_msg(const char* name) {
    if (name == nullptr || *name == '\0') return {};
    ha_msg_ptr msg = cvha::make_ha_msg();
    // The chain stops at the first field that cannot be added, and the smart pointer frees the
    // partly filled message on return.
    if (!msg || ha_msg_add(msg.get(), F_TYPE, T_ORC_REGISTER) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_PID, std::to_string(getpid()).c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_SRC_APP, name) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_CLISEQ, std::to_string(CLI_SEQ_START).c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_ORC_DST_APP, "orc") != HA_OK) {
        cl_log(LOG_ERR, "%s: ha_msg_add failed", "create_register_msg");
        return {};
    }
    return msg;
}

bool send_msg_to_orc(IPC_Channel* ch, ha_msg* msg, const char* type, const char* chname) {
    // The caller keeps the message, which lets orc_signon send the same one twice. True means only
    // that the channel took it; the answer is awaited separately.
    if (ch == nullptr || msg2ipcchan(msg, ch) != HA_OK) {
        cl_log(LOG_ERR, "ERR: failed to send a %s message to orcd via %s channel.", type, chname);
        return false;
    }
    return true;
}

// The register answer: its `ret`, or 0.
int get_ret_from_ch(IPC_Channel* ch) {
    if (!wait_pending(ch)) {
        cl_log(LOG_ERR, "ERR: %s: waiting for orc msg return timeout", "get_ret_from_ch");
        return 0;
    }
    ha_msg_ptr reply(msgfromIPC(ch, MSG_ALLOWINTR));
    if (!reply) {
        cl_log(LOG_ERR, "%s: failed to recv msg with msgfromIPC", "get_ret_from_ch");
        return 0;
    }
    // A missing field ends in 0, just like a timeout or an answer of 0. The caller need not tell
    // them apart, since it accepts nothing but 1.
    const auto ret = cvha::dec_field(reply.get(), F_ORC_RET);
    if (!ret) {
        cl_log(LOG_ERR, "%s: failed to get value of field %s from a ha_msg", "get_ret_from_ch", F_ORC_RET);
        return 0;
    }
    return static_cast<int>(*ret);
}

bool register_on(IPC_Channel* ch, ha_msg* reg, const char* chname) {
    if (!send_msg_to_orc(ch, reg, T_ORC_REGISTER, chname)) return false;
    if (get_ret_from_ch(ch) != 1) {
        cl_log(LOG_ERR, "ERR: failed to receive a reply message of %s.", T_ORC_REGISTER);
        return false;
    }
    return true;
}

int orc_signon(orc_handle* h, const char* name) {
    if (h == nullptr || name == nullptr) {
        cl_log(LOG_ERR, "%s: wrong parameter", "orc_signon");
        return 0;
    }
    const bool is_linkfail = std::strcmp(name, "linkfail") == 0;
    // Cleared before the first step that can fail, so an unsuccessful sign-on as "linkfail" leaves
    // 0.
    if (is_linkfail) linkfail = 0;
    // The old connection is given up before the new one is tried: if the new sign-on fails, the
    // process ends up signed off.
    if (signed_on) {
        cl_log(LOG_WARNING, "WARN: the client is alreay signed on, re-sign");
        close_channels();
        signed_on = 0;
    }
    ch_cmd = cvha::unix_client_channel(cvha::ORC_CMD_SOCK);
    if (ch_cmd == nullptr) {
        cl_log(LOG_WARNING, "WARN: can not connect to orcd for cmd channel");
        return 0;
    }
    if (ch_cmd->ops->initiate_connection(ch_cmd) != IPC_OK) {
        cl_log(LOG_WARNING, "WARN: can not initiate connection");
        destroy_channel(ch_cmd);
        return 0;
    }
    // One message serves both sockets, so the two registrations carry the same pid, name and
    // sequence number.
    ha_msg_ptr reg = create_register_msg(name);
    if (!reg) {
        cl_log(LOG_ERR, "failed to create a register message");
        close_channels();
        return 0;
    }
    // The command channel must be registered and answered before the callback channel is opened.
    if (!register_on(ch_cmd, reg.get(), "ch_cmd")) {
        close_channels();
        return 0;
    }
    ch_cbk = cvha::unix_client_channel(cvha::ORC_CALLBACK_SOCK);
    if (ch_cbk == nullptr) {
        cl_log(LOG_ERR, "%s: failed to construct a callback channel to orcd", "orc_signon");
        close_channels();
        return 0;
    }
    if (ch_cbk->ops->initiate_connection(ch_cbk) != IPC_OK) {
        cl_log(LOG_ERR, "%s: ERR, failed to initiate the callback channel", "orc_signon");
        close_channels();
        return 0;
    }
    // Sign-on is all or nothing: a refusal here also closes the command channel that was already
    // accepted.
    if (!register_on(ch_cbk, reg.get(), "ch_cbk")) {
        close_channels();
        return 0;
    }
    if (is_linkfail) linkfail = 1;
    // Set last, once both sockets have answered with 1.
    signed_on = 1;
    return 1;
}

// The handle is not used, so null is accepted, and signing off without having signed on also gives
// 1.
int orc_signoff(orc_handle*) {
    close_channels();
    signed_on = 0;
    return 1;
}

int orc_delete(orc_handle* h) {
    if (h == nullptr) {
        cl_log(LOG_ERR, "%s: the parameter is a null pointer", "orc_delete");
        return 0;
    }
    // Frees the handle only. The channels belong to the process and stay open until signoff is
    // called.
    delete h;
    return 1;
}

IPC_Channel* orc_ipcchan(orc_handle*) {
    if (ch_cbk == nullptr) cl_log(LOG_ERR, "%s: callback channel is null", "orc_ipcchan");
    // The channel remains the library's property; the pointer goes stale at sign-off or at the
    // next sign-on.
    return ch_cbk;
}

int orc_msgready(orc_handle* h) {
    if (h == nullptr) {
        cl_log(LOG_ERR, "%s: orc is NULL", "orc_msgready");
        return 0;
    }
    if (ch_cbk == nullptr) {
        cl_log(LOG_ERR, "%s: callback channel is null", "orc_msgready");
        return 0;
    }
    // A result of 0 can mean an empty queue or an error; only the errors leave a log line.
    return ch_cbk->ops->is_message_pending(ch_cbk) ? 1 : 0;
}

int orc_rcvmsg(orc_handle* h, int block) {
    if (orc_msgready(h) == 0) {
        // orc_msgready gives 0 for bad arguments as well as for an empty queue, so the null cases
        // are sorted out before ch_cbk is used for waiting.
        if (ch_cbk == nullptr || h == nullptr) return 0;
        if (!block) {
            cl_log(LOG_ERR, "%s: no message and non-block", "orc_rcvmsg");
            return 0;
        }
        (void)ch_cbk->ops->waitin(ch_cbk);  // a failed wait ends in the loop's checks below
    }
    int count = 0;
    while (ch_cbk->ops->is_message_pending(ch_cbk) && ch_cbk->ch_status != IPC_DISCONNECT) {
        // Each message is freed at the end of its pass, so the caller learns how many arrived but
        // not what they held.
        ha_msg_ptr msg(msgfromIPC(ch_cbk, MSG_ALLOWINTR));
        if (!msg) {
            cl_log(LOG_WARNING, "%s: WARN, receive a null message with msgfromIPC", "orc_rcvmsg");
            break;
        }
        ++count;
    }
    return count;
}

// A command message with its header fields; the handle's cli_seq advances
// even when a later step fails.
ha_msg_ptr create_new_api_msg(orc_handle* h, const char* type) {
    if (h == nullptr) {
        cl_log(LOG_ERR, "%s: orc is NULL", "create_new_api_msg");
        return {};
    }
    // Wraps to stay within 16 bits: 65535 is followed by 0.
    h->cli_seq = (h->cli_seq + 1) % 65536;
    if (ch_cmd == nullptr) {
        cl_log(LOG_ERR, "%s: ch_cmd is a null pointer", "create_new_api_msg");
        return {};
    }
    ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) return {};
    // The values are std::string so that the text of the sequence number lives until the loop has
    // added it.
    const struct {
        const char* name;
        const char* label;
        std::string value;
    } header[] = {
        {F_TYPE, "F_TYPE", type},
        {F_ORC_CLISEQ, "F_CLISEQ", std::to_string(h->cli_seq)},
        {F_ORC_SRC_APP, "F_FROMAPP", "cli"},
        {F_ORC_DST_APP, "F_TOAPP", "orc"},
    };
    for (const auto& f : header) {
        if (ha_msg_add(msg.get(), f.name, f.value.c_str()) != HA_OK) {
            cl_log(LOG_ERR, "ha_msg_add %s failed", f.label);
            return {};
        }
    }
    return msg;
}

// One field of a command: its name, the label its failure logs, and its
// text (null leaves an optional field out).
struct cmd_field {
    const char* name;
    const char* label;
    // Borrowed text: it must live until run_command returns, which is why the commands below keep
    // their converted numbers in local strings.
    const char* text;
};

// The answer to a command sent on the command channel: 1 when it is the
// expected type with a `ret` (then in h->state), else 0.
int get_ret_from_orc(orc_handle* h, const char* type) {
    if (!wait_pending(ch_cmd)) {
        cl_log(LOG_ERR, "waiting for orc msg %s return timeout", type);
        return 0;
    }
    ha_msg_ptr reply(msgfromIPC(ch_cmd, MSG_ALLOWINTR));
    if (!reply) {
        cl_log(LOG_ERR, "ERR: failed to receive a reply message of %s.", type);
        return 0;
    }
    // Looked up after the receive, so the answer to a type missing from the table is still taken
    // off the channel.
    const char* expected = orc_cmd_ret_type(type);
    bool ok = false;
    if (expected == nullptr) {
        cl_log(LOG_ERR, "%s: can't find %s correspond ret_type", "get_ret_from_orc", type);
    } else {
        const char* got = ha_msg_value(reply.get(), F_TYPE);
        const auto ret = cvha::dec_field(reply.get(), F_ORC_RET);
        // Letter case is ignored here, while the table lookup by command name respects it.
        if (got == nullptr || strcasecmp(got, expected) != 0) {
            cl_log(LOG_ERR, "msg type %s err: %s", expected, got == nullptr ? "(null)" : got);
        } else if (!ret) {
            cl_log(LOG_ERR, "failed get msg field");
        } else {
            // Written only on success. After a result of 0 the handle still holds the value of an
            // earlier command, so read state only after a 1.
            h->state = static_cast<int>(*ret);
            ok = true;
        }
    }
    if (!ok) {
        cl_log(LOG_ERR, "%s: got a return code HA_FAIL from ORC, msg_type %s", "get_ret_from_orc", type);
        return 0;
    }
    return 1;
}

int run_command(orc_handle* h, const char* type, std::initializer_list<cmd_field> fields) {
    // Creating the message also rejects a null handle and a missing command channel, so the steps
    // after it can rely on both.
    ha_msg_ptr msg = create_new_api_msg(h, type);
    if (!msg) return 0;
    for (const cmd_field& f : fields) {
        if (f.text == nullptr) continue;
        if (ha_msg_add(msg.get(), f.name, f.text) != HA_OK) {
            cl_log(LOG_ERR, "ha_msg_add %s failed", f.label);
            return 0;
        }
    }
    if (!send_msg_to_orc(ch_cmd, msg.get(), type, "ch_cmd")) return 0;
    return get_ret_from_orc(h, type);
}

std::string num(int v) { return std::to_string(v); }

// Each of the three names may be null and is then left out of the message.
int c_trans(orc_handle* h, const char* srcnode, const char* dstnode, const char* service) {
    return run_command(h, "c_trans",
                       {{"srcnode", "F_FROMNODE", srcnode}, {"dstnode", "F_TONODE", dstnode},
                        {"service", "F_SERVICE", service}});
}

int c_opsrv(orc_handle* h, const char* service, int srvst, const char* node) {
    const std::string st = num(srvst);
    return run_command(h, "c_opsrv",
                       {{"service", "F_SERVICE", service}, {"srvst", "F_SRVST", st.c_str()}, {"node", "F_NODE", node}});
}

int c_mgsrv(orc_handle* h, const char* service, int sw) {
    // Numbers, unlike names, are always sent: 0 travels as the text "0".
    const std::string s = num(sw);
    return run_command(h, "c_mgsrv", {{"service", "F_SERVICE", service}, {"switch", "F_SWITCH", s.c_str()}});
}

int c_clrf(orc_handle* h, const char* service, const char* node) {
    return run_command(h, "c_clrf", {{"service", "F_SERVICE", service}, {"node", "F_NODE", node}});
}

int c_oprsc(orc_handle* h, const char* service, const char* resource, int rscst) {
    const std::string st = num(rscst);
    return run_command(h, "c_oprsc",
                       {{"service", "F_SERVICE", service}, {"resource", "F_RESOURCE", resource},
                        {"rscst", "F_RSCST", st.c_str()}});
}

int c_inst_migr(orc_handle* h, const char* srcnode, const char* dstnode, const char* service, int instanceid) {
    // A negative id is passed on as well, -1 as "-1"; no range is checked on this side.
    const std::string id = num(instanceid);
    return run_command(h, "c_inst_migr",
                       {{"srcnode", "F_FROMNODE", srcnode}, {"dstnode", "F_TONODE", dstnode},
                        {"instanceid", "F_INSTANCEID", id.c_str()}, {"service", "F_SERVICE", service}});
}

int c_opinst(orc_handle* h, const char* service, int srvst, const char* node, int instanceid) {
    const std::string st = num(srvst);
    const std::string id = num(instanceid);
    return run_command(h, "c_opinst",
                       {{"service", "F_SERVICE", service}, {"srvst", "F_SRVST", st.c_str()},
                        {"instanceid", "F_INSTANCEID", id.c_str()}, {"node", "F_NODE", node}});
}

// Filled by position, so the order must follow the slots of orc_ops. signoff, delete_handle and
// msgready have the same signature, and swapping them would compile without an error.
const orc_ops ops_table = {
    orc_signon, orc_signoff, orc_delete, orc_ipcchan, orc_msgready, orc_rcvmsg, c_trans,
    c_opsrv,    c_mgsrv,     c_clrf,     c_oprsc,     c_inst_migr,  c_opinst,
};

}  // namespace

orc_handle* ll_orc_new(const char* type) {
    if (type == nullptr) {
        cl_log(LOG_ERR, "%s: param error, llctype is NULL", "ll_orc_new");
        return nullptr;
    }
    if (std::strcmp(type, "orc") != 0) {
        cl_log(LOG_ERR, "%s: wrong parameter", "ll_orc_new");
        return nullptr;
    }
    // The nothrow form gives null when memory is short, so the caller gets a log line and a null
    // handle instead of an exception.
    auto* h = new (std::nothrow) orc_handle;
    if (h == nullptr) {
        cl_log(LOG_ERR, "new orc struct, can not allocate memory");
        return nullptr;
    }
    // All handles point to the one constant table. No connection exists yet; that takes a call of
    // signon.
    h->ops = &ops_table;
    return h;
}

const char* orc_cmd_ret_type(const char* type) {
    if (type == nullptr) return nullptr;
    for (const auto& r : ret_types) {
        // Every name in the table is shorter than 32 characters, so the comparison reaches the
        // terminating zero and only a full match counts: "c_opsrvx" does not find "c_opsrv".
        if (std::strncmp(type, r.type, TYPE_CMP) == 0) return r.ret;
    }
    return nullptr;
}

int orc_client_linkfail() { return linkfail; }
