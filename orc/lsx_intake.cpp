// The executor's intake of the master's orders and the completion functions.
#include "orc/lsx_intake.h"

#include "orc/messages.h"

void process_msg(cvha::ha_msg_ptr msg) { (void)msg; }
void replay_postponed(lsx_srv*) {}
void update_srv_done(lsxd_op_srv*, int) {}
void stable_srv_done(lsxd_op_srv*) {}
void mgmt_srv_done(lsxd_op_srv*) {}
std::size_t lsx_postponed_count() { return 0; }
void lsx_postponed_clear() {}
