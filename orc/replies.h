// The master's side of the node operations' replies: matching "n_srv_ret",
// "n_mgmt_ret" and "n_srv_stable_ret" to the registered node operation,
// recording the node's service state, completing or abandoning the service
// operation, redistributing after a failure, and the "LSX" time-out.
#pragma once

#include "clients/model.h"
#include "common/glue.h"

// t_lsx_srv_ret_cbk, t_lsx_mgmt_ret_cbk, t_lsx_srvstable_ret_cbk and
// lsx_op_timeout are declared in orc/messages.h.

// A node's start or stop succeeded; the registration is already gone.
void lsx_opsuccess_process(ha_msg* msg, srv_nodeop* nop);
// A node's start or stop failed; the registration is already gone.
void lsx_opfail_process(ha_msg* msg, srv_nodeop* nop);
// The node's state of the service set unknown, its failure marks cleared.
void set_srv_on_node_unknown(srv_struct* srv, nodest* nst);
