// The master's side of the forwarded tool commands: the common checks, the
// preparation of the node states and the queued operations.
#include "orc/tool_cmds.h"

// ---------------------------------------------------------------- seams

int t_cli_trans_cbk_dep(ha_msg*) { return 0; }
int t_cli_opsrv_cbk_dep(ha_msg*) { return 0; }
int t_cli_opinst_cbk_dep(ha_msg*) { return 0; }
int t_cli_instance_mr_cbk_dep(srv_struct*, const char*, const char*) { return 0; }
int do_srv_mgmt_dep(srv_struct*, int) { return 0; }
int check_manual_stop_srvdep(srv_struct*) { return 1; }
