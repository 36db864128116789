// Commands and checks of dependency mode. The command variants, the
// management switch and the manual-stop check are declared in
// orc/tool_cmds.h, the settling and fault clearing in orc/opbuf.h, the
// shutdown in orc/lsx_giveup.h, the placement check in orc/orc.h.
#pragma once

#include "clients/model.h"
#include "common/deptree.h"

// 1 when the service may be started by hand on the node, else 0 (logged).
[[nodiscard]] int check_manual_start_srvdep(srv_struct* srv, const char* node);
// 1 when the service may migrate from src to dst, else 0 (logged).
[[nodiscard]] int check_srvdep_migrate(srv_struct* srv, const char* src, const char* dst);
// The selection of the node's service for a migration from src to dst
// (tree-traversal step; the root is ignored).
void srv_migr_distribute_dep(ha_gnode* g, const char* src, const char* dst);
