// Automatic distribution in dependency mode (service_auto_distribute_dep is
// declared in orc/placement.h, which hands over to it).
#pragma once

#include "clients/model.h"
#include "common/deptree.h"

// Chooses the selection of the node's service (empty: to be stopped); the
// root and `leave_out` are ignored. Tree-traversal step.
void single_srv_distribute_dep(ha_gnode* g, const ha_gnode* leave_out);
// Queues one "service deploy" group for the service of g and its subtree,
// unless an equivalent operation is queued already. Tree-traversal step.
void insert_srvdep_to_op_buf(ha_gnode* g);
