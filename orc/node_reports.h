// The master's handling of the reports the executors send on their own
// (faults, checks, probes, resource states, disk resumption, mirror states,
// public-NIC states): none is matched to a node operation.
#pragma once

#include <string>

#include "clients/model.h"

// The handlers (t_lsx_abnormal_cbk, t_lsx_chksrv_cbk, t_lsx_probe_cbk,
// t_lsx_rsc_status_cbk, t_lsx_diskresume_cbk, t_lsx_drbd_cbk,
// t_cli_linkst_cbk) are declared in orc/messages.h.
