// The cluster messages between the orc daemons: message types with their log
// names, field names with their labels, the registration of the handlers,
// the master-only and `dest` checks, checked field readers and the sequence
// counters the messages carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "orc/sync.h"

// ---- Message types (value of `t`). "ifstat" is cluster-glue's T_IFSTATUS,
// "snmp_trap" and "snmp_kp_trap" are common/trap.h's.

inline constexpr const char* T_ORC_SRVSYN = "g_srvsyn";
inline constexpr const char* T_LSX_SRV = "n_srv";
inline constexpr const char* T_LSX_SRV_RET = "n_srv_ret";
inline constexpr const char* T_LSX_MGMT = "n_mgmt";
inline constexpr const char* T_LSX_MGMT_RET = "n_mgmt_ret";
inline constexpr const char* T_LSX_ABNORMAL = "n_ab";
inline constexpr const char* T_LSX_ABNORMAL_RET = "n_ab_ret";
inline constexpr const char* T_LSX_CHKSRV = "n_chksrv";
inline constexpr const char* T_LSX_PROBE = "n_probe";
inline constexpr const char* T_LSX_SRV_STABLE = "n_srv_stable";
inline constexpr const char* T_LSX_SRV_STABLE_RET = "n_srv_stable_ret";
inline constexpr const char* T_LSX_OP_TIMEOUT = "n_op_timeout";
inline constexpr const char* T_LSX_RSC_OP = "n_rscop";
inline constexpr const char* T_LSX_RSC_OP_RET = "n_rscop_ret";
inline constexpr const char* T_LSX_RSC_UPDATE_ST = "n_rsc_update_st";
inline constexpr const char* T_LSX_DISKRESUME = "n_disk_resume";
inline constexpr const char* T_LSX_CHKDRBD = "n_chkdrbd";
inline constexpr const char* T_LSX_SRV_CHANGE = "n_srv_change";  // no builder, no handler
inline constexpr const char* T_CLI_INST_MIGR = "c_inst_migr";
inline constexpr const char* T_CLI_INST_MIGR_RET = "c_inst_migr_ret";
inline constexpr const char* T_CLI_OPINST = "c_opinst";
inline constexpr const char* T_CLI_OPINST_RET = "c_opinst_ret";
inline constexpr const char* T_CLI_TRANS = "c_trans";
inline constexpr const char* T_CLI_TRANS_RET = "c_trans_ret";
inline constexpr const char* T_CLI_OPSRV = "c_opsrv";
inline constexpr const char* T_CLI_OPSRV_RET = "c_opsrv_ret";
inline constexpr const char* T_CLI_MGMTSRV = "c_mgsrv";
inline constexpr const char* T_CLI_MGMTSRV_RET = "c_mgsrv_ret";
inline constexpr const char* T_CLI_CLRFAULT = "c_clrf";
inline constexpr const char* T_CLI_CLRFAULT_RET = "c_clrf_ret";
inline constexpr const char* T_CLI_LINKST = "c_lnkst";
inline constexpr const char* T_CLI_LINKST_RET = "c_lnkst_ret";
inline constexpr const char* T_CLI_OPRSC = "c_oprsc";
inline constexpr const char* T_CLI_OPRSC_RET = "c_oprsc_ret";

// One registered type: its `t`, the name its log lines print, its handler
// and the check the message passes before the handler sees it.
struct orc_msg_type {
    const char* type;
    const char* log_name;
    void (*handler)(ha_msg* msg);  // the message stays the caller's
    int gate;                      // ORC_GATE_*
    const char* gate_name;         // name in the master-only warning; null: log_name
};

enum orc_msg_gate : int {
    ORC_GATE_NONE = 0,
    ORC_GATE_MASTER = 1,  // master only, `dest` must name the master
    ORC_GATE_IFSTAT = 2,  // only the local daemon's link reports
};

// The types in registration order.
extern const orc_msg_type orc_msg_types[];
extern const std::size_t orc_msg_type_count;

// The log name of a type; the type itself for a type not in the catalogue.
[[nodiscard]] const char* orc_msg_log_name(const char* type);

// Registers every handler with the communication daemon (g_cl.hb) in
// catalogue order: 1, or 0 after "Cannot set %s callback" at the first refusal.
[[nodiscard]] int register_orc_callbacks();

// ---- Fields and their labels (the labels name a missing field in the log)

enum class orc_field : int {
    TYPE, ORIG, TO, SERVICE, SEQNO, SRVST, RETURN, FAILRSC, INSTANCEID, RSCINFO, MGMTSTAT,
    SWITCH, RESOURCE, RSCST, HOSTNAME, DISKSTATUS, MIRRORNAME, DEVICE, NODEID, CSTATE, DSTATE,
    ROLE, REDIST, FROMNODE, TONODE, NODE, LINKLIST, IFNAME, STATUS, NODENAME, CLISEQ,
    // Fields without a label of their own in the handlers' messages.
    SRC_APP, DST_APP, ENABLEINFO, ENABLE, RSCID, SYNCINFO,
    COUNT_
};

struct orc_field_def {
    const char* name;   // field name in the message
    const char* label;  // how the log names it
};

[[nodiscard]] const orc_field_def& orc_field_of(orc_field f);
[[nodiscard]] inline const char* orc_field_name(orc_field f) { return orc_field_of(f).name; }

// The field's text; null after "get %s field from msg failed" with its label.
[[nodiscard]] const char* orc_msg_value(const ha_msg* msg, orc_field f);

// The field's decimal number; none after "%s: failed get %s value" with the
// caller's name and the field's label (a missing field and one that is not a
// plain decimal integer alike).
[[nodiscard]] std::optional<std::int64_t> orc_msg_int(const ha_msg* msg, orc_field f, const char* func);

// The master-only check: 1 when the local node's role is master and `dest`
// names the master; else 0 after "not Master recved %s, ignored" (with
// log_name), "get F_TO field from msg failed" or "not send to us(Master),
// ignored".
[[nodiscard]] int orc_msg_for_master(const ha_msg* msg, const char* log_name);

// ---- Handlers of this unit

// Hands a copy of an order ("n_srv", "n_mgmt", "n_srv_stable", "n_rscop")
// to the executor's intake, whatever the local node's role.
void lsx_msg_intake(ha_msg* msg);
// A tool command's reply: drops the pending-client entry of its `orc_seq`.
void t_cli_ret_cbk(ha_msg* msg);
// The master's state document: applied when `src` is the current master
// and not the local node; the local state file is rewritten in every case.
void t_orc_srvsync_cbk(ha_msg* msg);
// Master only: a node operation's time-out reported by message.
void t_lsx_op_timeout_cbk(ha_msg* msg);
// "n_ab_ret": no node sends it.
void t_lsx_abnormal_ret_cbk(ha_msg* msg);

// ---- Seams: steps of later units, named after them; each does nothing yet
// (a debug line where a message reaches it).

void t_lsx_srv_ret_cbk(ha_msg* msg);
void t_lsx_mgmt_ret_cbk(ha_msg* msg);
void t_lsx_srvstable_ret_cbk(ha_msg* msg);
void t_lsx_rsc_ret_cbk(ha_msg* msg);
void t_lsx_abnormal_cbk(ha_msg* msg);
void t_lsx_chksrv_cbk(ha_msg* msg);
void t_lsx_probe_cbk(ha_msg* msg);
void t_lsx_rsc_status_cbk(ha_msg* msg);
void t_lsx_diskresume_cbk(ha_msg* msg);
void t_lsx_drbd_cbk(ha_msg* msg);
void t_cli_linkst_cbk(ha_msg* msg);
void t_cli_trans_cbk(ha_msg* msg);
void t_cli_opsrv_cbk(ha_msg* msg);
void t_cli_mgmtsrv_cbk(ha_msg* msg);
void t_cli_clrfault_cbk(ha_msg* msg);
void t_cli_oprsc_cbk(ha_msg* msg);
void t_cli_inst_migrate_cbk(ha_msg* msg);
void t_cli_opinst_cbk(ha_msg* msg);
void t_snmp_trap_cbk(ha_msg* msg);
void t_snmp_kp_trap_cbk(ha_msg* msg);
// The executor's intake; owns the copy.
void process_msg(cvha::ha_msg_ptr msg);
// A node operation that timed out.
void lsx_op_timeout(std::uint32_t seqno);
// restore_online_status and save_online_status: orc/sync.h.

// ---- Sequence numbers

inline constexpr std::uint32_t ORC_SEQ_START = 24816;
inline constexpr std::uint32_t REPORT_SEQ_START = 43947;
inline constexpr std::uint32_t NODEOP_SEQ_BASE = 41201;
inline constexpr std::uint32_t NODEOP_SEQ_SPREAD = 4096;
// `seqno` of an "n_srv" stop that no master ordered.
inline constexpr std::uint32_t LSX_LOCAL_STOP_SEQNO = 0xffddeeff;

// Seeds the node-operation number: NODEOP_SEQ_BASE plus a random number
// below NODEOP_SEQ_SPREAD, the generator seeded with the current time.
void seed_nodeop_seq();
// The next node-operation number (16 bits, wraps to 0).
[[nodiscard]] std::uint32_t next_nodeop_seq();
// The next report number (32 bits; the master never matches it).
[[nodiscard]] std::uint32_t next_report_seq();
// The next `orc_seq` (16 bits, wraps to 0); "c_lnkst" sends g_cl.orc_seq as it is.
[[nodiscard]] int next_orc_seq();
