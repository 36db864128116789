// Operations on one resource of a running service: the master queues one
// node operation per active node, sends them one at a time as "n_rscop" and
// records each node's answer in the service's resource-status record.
#pragma once

#include "clients/model.h"
#include "common/glue.h"

// Queues a start of the resource on `node` (the service's run node) or, with
// an empty node name, a stop on every active node. Null arguments are
// logged and queue nothing.
void rsc_deploy_op_buf(srv_struct* srv, const char* rsc, const char* node);

// Adds the node's node operation to the resource operation (if the node takes part).
void _malloc_rsc_nodeop(nodest* nst, s_op* op);

// process_rsc_deploy (orc/opbuf.h) sends the next node operation;
// t_lsx_rsc_ret_cbk (orc/messages.h) records a node's answer.
