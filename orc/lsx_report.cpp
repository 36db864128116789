// The executor's reports to the master: builders, routing and result traps.
#include "orc/lsx_report.h"

int op_result_to_sender(ha_msg*, const char*) { return 0; }
cvha::ha_msg_ptr create_lsx_updatesrv_ret_msg(const lsxd_op_srv*, const char*, int) { return {}; }
cvha::ha_msg_ptr create_lsx_srv_mgmt_ret_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_srv_stable_ret_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_updatersc_ret_msg(lsxd_op_rsc*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_abnormal_report_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_checksrv_report_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_probe_report_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr _create_lsx_rsc_status_report_msg(const lsxd_op_rsc*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_rsc_status_report_msg(const lsxd_op_srv*, const char*) { return {}; }
cvha::ha_msg_ptr create_lsx_checkdrbd_report_msg(mirror_struct*, const char*) { return {}; }
std::optional<std::string> build_srv_rscinfo(const lsxd_op_srv*) { return std::nullopt; }
std::optional<std::string> build_rsc_rscinfo(const lsxd_op_rsc*) { return std::nullopt; }
int report_start_result(lsxd_op_srv*, int) { return 0; }
int srv_result_snmp(const lsxd_op_srv*, int) { return 0; }
int report_mgmt_result(lsxd_op_srv*) { return 0; }
int report_stable_result(lsxd_op_srv*) { return 0; }
int report_updatersc_result(lsxd_op_rsc*) { return 0; }
int report_checksrv_abnormal_result(lsxd_op_srv*) { return 0; }
int report_checksrv_result(lsxd_op_srv*) { return 0; }
int report_probesrv_result(lsxd_op_srv*) { return 0; }
int _report_one_rsc_status(lsxd_op_rsc*) { return 0; }
int report_oprsc_status(lsxd_op_rsc*) { return 0; }
int report_checkrsc_result(lsxd_op_srv*, int) { return 0; }
int report_checkdrbd_result(mirror_struct*) { return 0; }
void set_oprsc_states(lsxd_op_srv* opsrv, int state) {
    if (opsrv == nullptr) return;
    for (auto& r : opsrv->rsc_list) r->state = state;
}
int restore_rsc_enable_info(const char*, lsxd_op_srv*) { return 0; }
