// The master's handling of the tool commands that the nodes' orc forward to
// it: service and instance migration, manual start and stop of services and
// instances, the management switch, clearing a serious fault, and one
// resource's start or stop. Each handler checks the command against the
// service's state and queues the operation; refusals change nothing.
#pragma once

#include "clients/model.h"
#include "common/glue.h"

// The handlers themselves (t_cli_trans_cbk, t_cli_opsrv_cbk, t_cli_opinst_cbk,
// t_cli_inst_migrate_cbk, t_cli_mgmtsrv_cbk, t_cli_clrfault_cbk,
// t_cli_oprsc_cbk) are declared in orc/messages.h.

// ---- The dependency scheduler's variants (orc/srvdep_cmds.cpp).

// "c_trans", "c_opsrv", "c_opinst" in dependency mode: 1 handled, 0 not taken.
[[nodiscard]] int t_cli_trans_cbk_dep(ha_msg* msg);
[[nodiscard]] int t_cli_opsrv_cbk_dep(ha_msg* msg);
[[nodiscard]] int t_cli_opinst_cbk_dep(ha_msg* msg);
// The group of an instance migration from src to dst: 1 handled, 0 not taken.
[[nodiscard]] int t_cli_instance_mr_cbk_dep(srv_struct* srv, const char* src, const char* dst);
// The management switch over the service's branch: 1 handled, 0 not taken.
[[nodiscard]] int do_srv_mgmt_dep(srv_struct* srv, int sw);
// 1 when the service may be stopped by hand (no running dependent), else 0.
[[nodiscard]] int check_manual_stop_srvdep(srv_struct* srv);
