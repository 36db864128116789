// The master's handling of the reports the executors send on their own
// (faults, checks, probes, resource states, disk resumption, mirror states,
// public-NIC states): none is matched to a node operation.
#pragma once

#include <string>

#include "clients/model.h"

// The handlers (t_lsx_abnormal_cbk, t_lsx_chksrv_cbk, t_lsx_probe_cbk,
// t_lsx_rsc_status_cbk, t_lsx_diskresume_cbk, t_lsx_drbd_cbk,
// t_cli_linkst_cbk) are declared in orc/messages.h.

// ---- Seams of later units, named after them; each does nothing yet.

// The public-NIC states of a node (its `lnklist` document) applied to its work links.
void update_node_linkst(const char* lnklist, const char* node);
// 1 when SCSI-reservation fencing is configured and the local key is not registered yet.
[[nodiscard]] int fence_key_unregistered();
// The peer node of the fence record, or empty without one.
[[nodiscard]] std::string fence_peer_node();
// Registers the local SCSI key.
void register_fence();
