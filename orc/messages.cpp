// The catalogue of orc's cluster messages: one table of types with their
// log names, handlers and checks, registered with the communication daemon
// at start; the field table with the labels the log names; the checks every
// handler of a reply or report passes; the sequence counters.
#include "orc/messages.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/msg_field.h"
#include "common/ratelimit.h"
#include "common/trap.h"
#include "orc/hblink.h"

namespace {

// Every line below can be caused by a peer's message: one per key and interval.
cvha::LogLimiter& msg_log() {
    // Built on the first call and shared by every caller, so all keys live in one space. The
    // prefixes used here, such as "field:", "value:" and "notmaster:", keep different complaints
    // about the same name apart.
    static cvha::LogLimiter limiter;
    return limiter;
}

void dispatch(ha_msg* msg, void* data);

// Only the local daemon reports link states: a peer's client could otherwise
// make this node declare split brain or fence a node.
bool ifstat_from_local_daemon(const ha_msg* msg) {
    const char* src = ha_msg_value(msg, F_ORIG);
    if (src == nullptr || g_cl.local_node == src) return true;
    // The source node is part of the key, so repeated drops from one peer do not use up the log
    // interval of another.
    msg_log().log(std::string("ifstat:") + src, LOG_WARNING, "%s: ifstat from node %s dropped, not the local daemon",
                  "hblink_status_cbk", src);
    return false;
}

// Decides from the table entry alone whether the handler may run; the refusing check does its own
// logging.
bool passes_gate(const orc_msg_type& e, const ha_msg* msg) {
    switch (e.gate) {
    case ORC_GATE_MASTER:
        // gate_name replaces the log name only where the entry sets one: a refused T_CLI_LINKST is
        // logged as "lnklist", a refused T_LSX_PROBE under its own name.
        return orc_msg_for_master(msg, e.gate_name != nullptr ? e.gate_name : e.log_name) == 1;
    case ORC_GATE_IFSTAT:
        return ifstat_from_local_daemon(msg);
    // ORC_GATE_NONE ends up here, and so would a new gate value without its own case, so adding a
    // gate means adding a case above.
    default:
        return true;
    }
}

// The one callback registered for every type. The data pointer is the table entry given at
// registration, which is how a shared function finds the right gate and handler.
void dispatch(ha_msg* msg, void* data) {
    const auto* e = static_cast<const orc_msg_type*>(data);
    // The null tests must come first, because passes_gate dereferences the entry. A refused
    // message ends here, so handlers with a master gate need not repeat the role check.
    if (e == nullptr || msg == nullptr || !passes_gate(*e, msg)) return;
    e->handler(msg);
}

// Indexed by the numeric value of orc_field, so the rows must stand in the order of the
// enumerators. F_NODE and F_NODENAME share the wire name "node": both read the same field and
// differ only in the label that gets logged.
constexpr orc_field_def kFields[] = {
    {"t", "F_TYPE"},
    {"src", "F_ORIG"},
    {"dest", "F_TO"},
    {"service", "F_SERVICE"},
    {"seqno", "F_SEQNO"},
    {"srvst", "F_SRVST"},
    {"ret", "F_RETURN"},
    {"fail_rsc", "F_FAILRSC"},
    {"instanceid", "F_INSTANCEID"},
    {"rscinfo", "F_RSCINFO"},
    {"mgmt_stat", "F_MGMTSTAT"},
    {"switch", "F_SWITCH"},
    {"resource", "F_RESOURCE"},
    {"rscst", "F_RSCST"},
    {"hostname", "F_HOSTNAME"},
    {"diskstatus", "F_DISKSTATUS"},
    {"mirror_name", "F_MIRRORNAME"},
    {"device", "F_DEVICE"},
    {"nodeid", "F_NODEID"},
    {"cstate", "F_CSTATE"},
    {"dstate", "F_DSTATE"},
    {"role", "F_ROLE"},
    {"redistribute", "F_REDIST"},
    {"srcnode", "F_FROMNODE"},
    {"dstnode", "F_TONODE"},
    {"node", "F_NODE"},
    {"lnklist", "F_LINKLIST"},
    {"ifname", "F_IFNAME"},
    {"st", "F_STATUS"},
    {"node", "F_NODENAME"},
    {"orc_seq", "F_CLISEQ"},
    {"src_app", "F_SRC_APP"},
    {"dst_app", "F_DST_APP"},
    {"enableinfo", "F_ENABLEINFO"},
    {"enable", "F_ENABLE"},
    {"rscid", "F_RSCID"},
    {"syncinfo", "F_SYNCINFO"},
};
// Catches a row or enumerator added on one side only. Two swapped rows still compile and would
// make a field read under the wrong name.
static_assert(std::size(kFields) == static_cast<std::size_t>(orc_field::COUNT_));

}  // namespace

// Registration order is part of the protocol's start-up: keep it.
const orc_msg_type orc_msg_types[] = {
    {T_IFSTATUS, "T_IFSTATUS", hblink_status_cbk, ORC_GATE_IFSTAT, nullptr},
    {T_ORC_SRVSYN, "T_ORC_SRVSYN", t_orc_srvsync_cbk, ORC_GATE_NONE, nullptr},
    {T_LSX_SRV, "T_LSX_SRV", lsx_msg_intake, ORC_GATE_NONE, nullptr},
    {T_LSX_SRV_RET, "T_LSX_SRV_RET", t_lsx_srv_ret_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_MGMT, "T_LSX_MGMT", lsx_msg_intake, ORC_GATE_NONE, nullptr},
    {T_LSX_MGMT_RET, "T_LSX_MGMT_RET", t_lsx_mgmt_ret_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_ABNORMAL, "T_LSX_ABNORMAL", t_lsx_abnormal_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_ABNORMAL_RET, "T_LSX_ABNORMAL_RET", t_lsx_abnormal_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_LSX_CHKSRV, "T_LSX_CHKSRV", t_lsx_chksrv_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_PROBE, "T_LSX_PROBE", t_lsx_probe_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_SRV_STABLE, "T_LSX_SRV_STABLE", lsx_msg_intake, ORC_GATE_NONE, nullptr},
    {T_LSX_SRV_STABLE_RET, "T_LSX_SRV_STABLE_RET", t_lsx_srvstable_ret_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_OP_TIMEOUT, "T_LSX_OP_TIMEOUT", t_lsx_op_timeout_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_RSC_OP, "T_LSX_RSC_OP", lsx_msg_intake, ORC_GATE_NONE, nullptr},
    {T_LSX_RSC_OP_RET, "T_LSX_RSC_OP_RET", t_lsx_rsc_ret_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_RSC_UPDATE_ST, "T_LSX_RSC_UPDATE_ST", t_lsx_rsc_status_cbk, ORC_GATE_MASTER, nullptr},
    {T_LSX_DISKRESUME, "T_LSX_DISKRESUME", t_lsx_diskresume_cbk, ORC_GATE_MASTER, nullptr},
    {T_CLI_INST_MIGR, "T_CLI_INST_MIGR", t_cli_inst_migrate_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_INST_MIGR_RET, "T_CLI_INST_MIGR_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPINST, "T_CLI_OPINST", t_cli_opinst_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPINST_RET, "T_CLI_OPINST_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_TRANS, "T_CLI_TRANS", t_cli_trans_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_TRANS_RET, "T_CLI_TRANS_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPSRV, "T_CLI_OPSRV", t_cli_opsrv_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPSRV_RET, "T_CLI_OPSRV_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_MGMTSRV, "T_CLI_MGMTSRV", t_cli_mgmtsrv_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_MGMTSRV_RET, "T_CLI_MGMTSRV_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_CLRFAULT, "T_CLI_CLRFAULT", t_cli_clrfault_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_CLRFAULT_RET, "T_CLI_CLRFAULT_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_LINKST, "T_CLI_LINKST", t_cli_linkst_cbk, ORC_GATE_MASTER, "lnklist"},
    {T_CLI_LINKST_RET, "T_CLI_LINKST_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPRSC, "T_CLI_OPRSC", t_cli_oprsc_cbk, ORC_GATE_NONE, nullptr},
    {T_CLI_OPRSC_RET, "T_CLI_OPRSC_RET", t_cli_ret_cbk, ORC_GATE_NONE, nullptr},
    {T_SNMP_TRAP, "T_SNMP_TRAP", t_snmp_trap_cbk, ORC_GATE_NONE, nullptr},
    {T_SNMP_KP_TRAP, "T_SNMP_KP_TRAP", t_snmp_kp_trap_cbk, ORC_GATE_NONE, nullptr},
    {T_LSX_CHKDRBD, "T_LSX_CHKDRBD", t_lsx_drbd_cbk, ORC_GATE_MASTER, nullptr},
};
const std::size_t orc_msg_type_count = std::size(orc_msg_types);

// Searches the table by type string. An unlisted type is returned as the caller's own pointer, so
// the result may live no longer than the argument; null gives an empty string.
const char* orc_msg_log_name(const char* type) {
    if (type == nullptr) return "";
    for (const auto& e : orc_msg_types) {
        if (std::strcmp(e.type, type) == 0) return e.log_name;
    }
    return type;
}

// Registers in table order and stops at the first failure, returning 0 with the earlier types
// still registered. A missing handle or operations table counts as a failure of the first entry.
int register_orc_callbacks() {
    hb_handle* hb = g_cl.hb;
    for (const auto& e : orc_msg_types) {
        // The entry's address serves as callback data, which works because the table has static
        // storage. The const_cast only satisfies the void pointer parameter; dispatch casts back
        // to const.
        const bool ok = hb != nullptr && hb->ops != nullptr &&
                        hb->ops->set_msg_callback(hb, e.type, dispatch, const_cast<orc_msg_type*>(&e)) == 1;
        if (!ok) {
            cl_log(LOG_ERR, "Cannot set %s callback", e.log_name);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- fields

const orc_field_def& orc_field_of(orc_field f) { return kFields[static_cast<std::size_t>(f)]; }

// Null covers both a null message and an absent field, and both are logged. The key holds only the
// label, so a field missing from several message types shares one log interval.
const char* orc_msg_value(const ha_msg* msg, orc_field f) {
    const orc_field_def& d = orc_field_of(f);
    const char* v = msg != nullptr ? ha_msg_value(msg, d.name) : nullptr;
    if (v == nullptr) {
        msg_log().log(std::string("field:") + d.label, LOG_ERR, "get %s field from msg failed", d.label);
    }
    return v;
}

// An empty result means no usable number and has already been logged, so callers just return. The
// func argument names the caller in the text but is not part of the key.
std::optional<std::int64_t> orc_msg_int(const ha_msg* msg, orc_field f, const char* func) {
    const orc_field_def& d = orc_field_of(f);
    const auto v = cvha::dec_field(msg, d.name);
    if (!v) {
        msg_log().log(std::string("value:") + d.label, LOG_ERR, "%s: failed get %s value", func, d.label);
    }
    return v;
}

// Passes only when this node holds the master role and the message is addressed to the master by
// name. The role is tested first, so another node drops the message without looking at its
// destination.
int orc_msg_for_master(const ha_msg* msg, const char* log_name) {
    const node_struct* self = find_node_by_name(g_cl.local_node.c_str());
    // A local node not found in the model is treated like one that is not master.
    if (self == nullptr || self->role != ROLE_MASTER) {
        msg_log().log(std::string("notmaster:") + log_name, LOG_WARNING, "not Master recved %s, ignored", log_name);
        return 0;
    }
    const char* dest = orc_msg_value(msg, orc_field::TO);
    // The field read has logged the absence, and the comparison below needs a non-null string.
    if (dest == nullptr) return 0;
    if (g_cl.master != dest) {
        msg_log().log(std::string("notus:") + log_name, LOG_WARNING, "not send to us(Master), ignored");
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- handlers

void lsx_msg_intake(ha_msg* msg) {
    // The handler does not own the message it is given, while process_msg takes ownership of its
    // argument, so it gets a copy.
    cvha::ha_msg_ptr copy(ha_msg_copy(msg));
    if (!copy) {
        cl_log(LOG_ERR, "%s: ha_msg_copy failed", __func__);
        return;
    }
    process_msg(std::move(copy));
}

// Shared by all the T_CLI_..._RET types: the reply's kind does not matter, because the sequence
// number alone identifies the pending request to remove.
void t_cli_ret_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: msg is NULL", __func__);
        return;
    }
    const auto seq = orc_msg_int(msg, orc_field::CLISEQ, __func__);
    if (!seq) return;
    remove_pending_cli_by_seq(static_cast<int>(*seq));
}

void t_orc_srvsync_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "msg");
        return;
    }
    const char* src = orc_msg_value(msg, orc_field::ORIG);
    if (src == nullptr) return;
    // Only the current master's document counts; the master ignores its own.
    if (g_cl.master.compare(0, MODEL_NAME_CMP, src) != 0 || g_cl.local_node == src) return;
    const char* doc = ha_msg_value(msg, orc_field_name(orc_field::SYNCINFO));
    if (doc == nullptr || restore_online_status(doc) != 1) {
        cl_log(LOG_DEBUG, "ERROR, slave orc SYNC failed");
    }
    save_online_status(1);
}

// Looks up the node operation by its sequence number, stops its timer and hands the number on to
// lsx_op_timeout.
void t_lsx_op_timeout_cbk(ha_msg* msg) {
    const auto seq = orc_msg_int(msg, orc_field::SEQNO, __func__);
    if (!seq) return;
    // Must precede the narrowing cast. Otherwise 4294967296 would become 0 and -1 would become
    // 4294967295, and either could match an unrelated operation.
    if (*seq < 0 || *seq > static_cast<std::int64_t>(UINT32_MAX)) {
        // The same key that orc_msg_int builds for this field, so unreadable and out-of-range
        // values share one log interval.
        msg_log().log("value:F_SEQNO", LOG_ERR, "%s: failed get %s value", __func__, "F_SEQNO");
        return;
    }
    const auto seqno = static_cast<std::uint32_t>(*seq);
    srv_nodeop* nop = find_nodeop_by_seqno(seqno);
    // No operation carries this number, so there is nothing left to time out.
    if (nop == nullptr) return;
    // The timer is cleared while the pointer is known to be valid; the next call works from the
    // number, and nop is not used after it.
    clear_timer(&nop->lsx_timer, "LSX");
    lsx_op_timeout(seqno);
}

// The message needs no action; its table entry still gives the type a log name and a registered
// callback.
void t_lsx_abnormal_ret_cbk(ha_msg*) {}

// ---------------------------------------------------------------- sequence numbers

void seed_nodeop_seq() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The start value lies between NODEOP_SEQ_BASE and NODEOP_SEQ_BASE + NODEOP_SEQ_SPREAD - 1.
    // The first number handed out is one higher, since next_nodeop_seq increments before
    // returning.
    g_cl.nodeop_seq = static_cast<int>(NODEOP_SEQ_BASE + static_cast<std::uint32_t>(std::rand()) % NODEOP_SEQ_SPREAD);
}

std::uint32_t next_nodeop_seq() {
    // Numbers stay within 0 to 65535, and 65535 is followed by 0, so 0 is an ordinary number and
    // not a marker for none. The unsigned arithmetic keeps the result in range even for a negative
    // stored value: -1 gives 0.
    g_cl.nodeop_seq = static_cast<int>((static_cast<std::uint32_t>(g_cl.nodeop_seq) + 1) % 65536);
    return static_cast<std::uint32_t>(g_cl.nodeop_seq);
}

// Unlike the other two counters, this returns the value before the increment and applies no
// modulo.
std::uint32_t next_report_seq() { return g_cl.report_seq++; }

int next_orc_seq() {
    // Increments first, then wraps: 65535 is followed by 0.
    g_cl.orc_seq = (g_cl.orc_seq + 1) % 65536;
    return g_cl.orc_seq;
}
