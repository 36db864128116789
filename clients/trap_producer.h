// The resource manager's side of trap reporting: the producer that every
// event source calls, the system description kept in the cluster record,
// and the texts taken from work links.
#pragma once

#include <optional>
#include <string>

#include "clients/model.h"
#include "common/ha_msg_ptr.h"

// Where the producer queues a finished message; the trap ring sets it. The
// callee owns the message. While unset, messages are dropped (debug log).
using trap_ring_enqueue_fn = void (*)(cvha::ha_msg_ptr msg);
extern trap_ring_enqueue_fn trap_ring_enqueue;

// Builds an "snmp_trap" message for the event and queues it; does nothing
// when CvhaService is not configured (g_cl.snmp_srv_configured) or the
// entity is CvhaService itself. Main thread only.
void snmp_construct_trap_msg(int kind, const std::string& entity_subtype, int reason,
                             const std::string& entity_name, const std::string& occur_node,
                             const std::string& container_name, const std::string& message,
                             const std::string& event_time);

// Reads the system description (snmp_get_system_type) into g_cl.system_type
// and returns it.
[[nodiscard]] const std::string& snmp_store_system_type();

// The link's name up to (not including) its last ','. None, with an error
// log, for a null link or an empty g_cl.nic_list; none for a name without ','.
[[nodiscard]] std::optional<std::string> snmp_get_resource_name_by_link(const link_struct* link);

// The names of the link's related services joined by ','. None, with an
// error log, for a null link or a link without services; none when no name
// was written.
[[nodiscard]] std::optional<std::string> snmp_get_service_name_by_link(const link_struct* link);
