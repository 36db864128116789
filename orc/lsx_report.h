// The executor's reports to the master: the builders of every reply and
// report message from the operating records, their routing to the ordering
// node and the master, the service result traps, and the application of the
// master's management flags to the operating records.
#pragma once

#include <optional>
#include <string>

#include "common/ha_msg_ptr.h"
#include "orc/lsx_record.h"

struct mirror_struct;

// Reply kinds of "n_srv_ret".
inline constexpr int LSX_RET_DEPLOY = 0;
inline constexpr int LSX_RET_START = 1;
inline constexpr int LSX_RET_STOP = 2;

// `single_op_state` of a resource answering a single start or stop.
inline constexpr int RSC_SINGLE_START = 8;
inline constexpr int RSC_SINGLE_STOP = 9;

// ---- Routing

// Stamps `src` (local node) and `dest` (sender) on a reply or report and
// sends it to the master, and also to the sender when that is another node
// (a former master). An empty sender (a report without an order) addresses
// the master alone. 1 sent to the master, 0 otherwise (unknown type, a field
// that could not be set, a refused send).
[[nodiscard]] int op_result_to_sender(ha_msg* msg, const char* sender);

// ---- Builders: the new message, or null (logged) when a field cannot be added.

[[nodiscard]] cvha::ha_msg_ptr create_lsx_updatesrv_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app, int kind);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_srv_mgmt_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_srv_stable_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_updatersc_ret_msg(lsxd_op_rsc* oprsc, const char* dst_app);
// Also queues the service's fault trap.
[[nodiscard]] cvha::ha_msg_ptr create_lsx_abnormal_report_msg(const lsxd_op_srv* opsrv, const char* dst_app);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_checksrv_report_msg(const lsxd_op_srv* opsrv, const char* dst_app);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_probe_report_msg(const lsxd_op_srv* opsrv, const char* dst_app);
// "n_rsc_update_st" (no application fields) of every resource of the
// resource's service, and of every resource of the service.
[[nodiscard]] cvha::ha_msg_ptr _create_lsx_rsc_status_report_msg(const lsxd_op_rsc* oprsc);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_rsc_status_report_msg(const lsxd_op_srv* opsrv);
[[nodiscard]] cvha::ha_msg_ptr create_lsx_checkdrbd_report_msg(mirror_struct* mirr, const char* dst_app);

// `rscinfo`: a `syncroot` document with one `rsc` per resource; none when
// the document cannot be built.
[[nodiscard]] std::optional<std::string> build_srv_rscinfo(const lsxd_op_srv* opsrv);
[[nodiscard]] std::optional<std::string> build_rsc_rscinfo(const lsxd_op_rsc* oprsc);

// ---- Reports: 1 built and handed to op_result_to_sender, 0 otherwise.

// The result trap, then "n_srv_ret" of the kind to the operation's sender.
[[nodiscard]] int report_start_result(lsxd_op_srv* opsrv, int kind);
// The trap of a start or stop result: 1, or 0 without the service's executor record.
[[nodiscard]] int srv_result_snmp(const lsxd_op_srv* opsrv, int kind);
[[nodiscard]] int report_mgmt_result(lsxd_op_srv* opsrv);
// A stopped service's trap, then "n_srv_stable_ret" to the sender.
[[nodiscard]] int report_stable_result(lsxd_op_srv* opsrv);
// "n_rscop_ret" to the sender of the resource's service operation.
[[nodiscard]] int report_updatersc_result(lsxd_op_rsc* oprsc);
[[nodiscard]] int report_checksrv_abnormal_result(lsxd_op_srv* opsrv);
[[nodiscard]] int report_checksrv_result(lsxd_op_srv* opsrv);
[[nodiscard]] int report_probesrv_result(lsxd_op_srv* opsrv);
// "n_rsc_update_st" of one resource (with `rscid`) to the master.
[[nodiscard]] int _report_one_rsc_status(lsxd_op_rsc* oprsc);
[[nodiscard]] int report_oprsc_status(lsxd_op_rsc* oprsc);
// Not sent while orc shuts down (shutting_down 1).
[[nodiscard]] int report_checkrsc_result(lsxd_op_srv* opsrv, int shutting_down);
[[nodiscard]] int report_checkdrbd_result(mirror_struct* mirr);

// ---- Records

// Every resource of the service set to the state.
void set_oprsc_states(lsxd_op_srv* opsrv, int state);

// Applies the master's `enableinfo` management flags to the service's
// resources: 0 applied (or nothing for this service), -1 not XML, 0 with a
// log for null arguments.
[[nodiscard]] int restore_rsc_enable_info(const char* enableinfo, lsxd_op_srv* opsrv);
