// Membership of the cluster as ccm reports it, and the master derived from
// it on every node alike: sign-on to ccm and its input source, the event
// handler, settling a burst of changes, the processing of a settled change
// (node states, traps, failed-over services) and the split-brain adjustments.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clients/ccm_client.h"
#include "clients/model.h"
#include "orc/delay.h"

// Settle bookkeeping: one per process (g_cl.settle).
struct orc_settle {
    int dealing = 0;                     // a change is being settled
    std::vector<std::string> old_list;   // members before the first unsettled change
    std::vector<std::string> changed;    // nodes that changed at the last settlement
    int member_count = 0;                // member count of the last event
    int ticks = 0;                       // ticks to wait
    int tick_count = 0;                  // ticks passed
    int period_ms = 1000;                // tick period
    guint timer = 0;                     // "nodes deal timer"
};

// Resets the process's settle record (period 1000 ms, not dealing) and
// points g_cl.settle at it.
void orc_settle_init();
// The process's settle record (initialised on first use).
[[nodiscard]] orc_settle& orc_settle_record();

// ---- Sign-on

// Signs on to ccm and adds its descriptor to the main loop at high
// priority: 1 ("Sign on ccm success") or 0 ("WARN: Sign on ccm failed").
[[nodiscard]] int orc_ccm_signon();
// The deploy tick's variant: the same steps, no logs, no result.
void orc_ccm_signon_again();
// Signs off from ccm and removes the input source.
void orc_ccm_signoff();

// ---- Events and settling

// Membership event handler (the ccm client's callback).
void ccm_msg_callback(oc_ed_t event, void* cookie, std::size_t size, const void* data);
// Rebuilds the member list from an event and (re)starts the settle timer.
void nodes_deal_to_update_ccm_node_list(const oc_ev_membership_t* ev);
// One tick of the settle timer: true while it keeps ticking.
gboolean nodes_deal_timer(gpointer data);
// Nodes that left (in old, not in cur) followed by those that joined.
[[nodiscard]] std::vector<std::string> get_changed_nodes(const std::vector<std::string>& old_list,
                                                         const std::vector<std::string>& cur);
// Processing of a settled change.
void do_set_unstable_to_inactive(const std::vector<std::string>& changed);
// Node-status processing of one node record.
void node_status_process(node_struct* node);
// Unfreezes the services that the newly active node lets run again.
void check_srv_unfreeze(const node_struct* node);
// Drops the node's operations from the operations in process and buffered.
void op_adjust_by_node_status(const char* node);

// ---- Split-brain adjustments

// The peer and the services on it set to unknown, its services frozen.
void set_node_unknown_by_peer(const char* peer);
// The service (instance id < 0) or one instance frozen; its inactive nodes
// set to unknown.
void adjust_splitbrain_by_srvname(const char* srv, int instance);

// Drops the operation's node operations addressed to the node (out of the
// sequence table, timers cleared): true when one was dropped.
bool drop_node_ops(s_op& op, const char* node);
// The dependency scheduler's side (orc/srvdep.cpp): the node's node
// operations dropped from every group; the pending group to the buffer.
void op_adjust_by_node_status_dep(const char* node);
void insert_grp_op_to_op_buf();

// ---- Seams: steps of later units, named after them; each does nothing yet.

void probe_service_status();                           // executor probe of every local service
void orc_do_srv_inactive(srv_struct* srv, int state);  // inactive stable operation
