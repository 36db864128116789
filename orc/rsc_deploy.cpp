// Resource operations of the master: queued like service operations, sent
// node by node, each answer recorded per node.
#include "orc/rsc_deploy.h"

void rsc_deploy_op_buf(srv_struct*, const char*, const char*) {}
void _malloc_rsc_nodeop(nodest*, s_op*) {}
