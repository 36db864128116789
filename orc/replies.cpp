// The master's handling of the node operations' replies and time-outs.
#include "orc/replies.h"

#include "orc/messages.h"

void t_lsx_srv_ret_cbk(ha_msg*) {}
void t_lsx_mgmt_ret_cbk(ha_msg*) {}
void t_lsx_srvstable_ret_cbk(ha_msg*) {}
void lsx_op_timeout(std::uint32_t) {}
void lsx_opsuccess_process(ha_msg*, srv_nodeop*) {}
void lsx_opfail_process(ha_msg*, srv_nodeop*) {}
void set_srv_on_node_unknown(srv_struct*, nodest*) {}
