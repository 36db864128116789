// Work links on the cluster record: a node's link list ("c_lnkst") applied to
// its work links and to the node states of the services that use them, with
// the work-link traps, the redistribution and the local stop after a failed
// link; and the status of the heartbeat links as corvaneha reports it.
#pragma once

struct link_struct;
struct node_struct;
struct hblink;

// update_node_linkst and orc_query_hblink_status, which the rest of the
// daemon calls, are declared in orc/orc.h.

// The node states of the link's services on the node after the link changed.
void srv_adjust_by_linkst_change(const char* node, link_struct* link);

// Redistributes the link's services that depend on it critically.
void srv_autodist_by_linkst_change(link_struct* link);

// 1 when the link's resource has a critical ancestor in the service's
// resource tree (or the executor does not know the service), else 0.
[[nodiscard]] int srv_link_critical_dep(const char* srv, const link_struct* link);

// Stops, through the local executor, every managed service with a critical
// reference to the local node's failed link.
void stop_service_by_linkdead(link_struct* link);

// Sets the heartbeat link's status (value 0 or 1), or asks corvaneha for it
// (any other value); a change is synchronised and logged.
void update_hblink_status(node_struct* node, hblink* link, int value);
