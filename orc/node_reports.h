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

// Applies a node's public-NIC states (its `lnklist` document) to its work
// links: 1 when a link changed state, else 0.
int update_node_linkst(const char* lnklist, const char* node);
// 1 when the fence record uses SCSI reservations and the local key is not
// registered yet, else 0.
[[nodiscard]] int fence_key_unregistered(const orc_fence* fence);
// The peer node of the fence record.
[[nodiscard]] std::string fence_peer_node(const orc_fence* fence);
// Registers the local SCSI key: 1 registered (or already), 0 on failure.
[[nodiscard]] int register_fence(orc_fence* fence);
