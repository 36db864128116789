// Membership and master election: every orc takes the first member that ccm
// reports as master; after a change has settled the nodes that left are
// marked dead, those that joined active, their traps raised and the services
// of lost nodes set unknown before the delayed redistribution.
#include "orc/membership.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/glue.h"
#include "common/trap.h"
#include "orc/fence.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

// Follows the ccm membership and turns its events into node states, a master and a redistribution
// of services. A main-loop watch feeds ccm_msg_callback; nodes_deal_to_update_ccm_node_list then
// stores the members, picks a provisional master and restarts a settle timer, so a burst of events
// is handled once. On expiry the members are compared with those saved when the burst began, and
// do_set_unstable_to_inactive rebuilds the node states. Non-masters stop there, while the master
// raises traps, cleans up operations and distributes services. The split-brain functions at the
// end work apart from this path. Shared state lives in g_cl and the settle record.
constexpr int CCM_SIGNON_RETRIES = 5;
constexpr unsigned CCM_RETRY_PAUSE_S = 3;

orc_settle g_settle;
// Id of the current ccm watch, 0 when there is none; orc_ccm_signoff needs it to remove the watch.
guint g_ccm_source = 0;

const char* tf(bool v) { return v ? "true" : "false"; }

// Null counts as not active, so the result of a node lookup can be passed in directly.
bool node_active(const node_struct* n) { return n != nullptr && n->status == NODE_ACTIVE; }

std::vector<std::string> member_names() {
    std::vector<std::string> names;
    for (const auto& m : g_cl.member_list) names.push_back(m.name);
    return names;
}

// The event's members, or none when its indexes do not fit its entries.
const oc_node_t* event_members(const oc_ev_membership_t* ev) {
    // Negative values are ruled out first, so the casts cannot wrap. An index of 2 with 3 members
    // needs at least 5 entries.
    if (ev == nullptr || ev->m_n_member < 0 || ev->m_memb_idx < 0 ||
        static_cast<std::size_t>(ev->m_memb_idx) + static_cast<std::size_t>(ev->m_n_member) > ev->m_array.size()) {
        return nullptr;
    }
    // Points into the event's own array and is valid no longer than the event.
    return ev->m_array.data() + ev->m_memb_idx;
}

// The event repeats the current members: same ids and born-on values in the same order.
bool same_membership(const oc_ev_membership_t* ev, const oc_node_t* members) {
    // Equal counts keep the index below inside member_list.
    if (static_cast<std::size_t>(ev->m_n_member) != g_cl.member_list.size()) return false;
    for (int i = 0; i < ev->m_n_member; ++i) {
        const orc_member& m = g_cl.member_list[static_cast<std::size_t>(i)];
        // The born-on value exposes a node that left and came back under the same id. Order
        // matters too, because the master is taken from the front of the list.
        if (m.node_id != static_cast<int>(members[i].node_id) || m.born_on != static_cast<int>(members[i].node_born_on)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- ccm channel

gboolean ccm_input(GIOChannel*, GIOCondition cond, gpointer);

void add_ccm_source(int fd) {
    GIOChannel* ch = g_io_channel_unix_new(fd);  // the descriptor stays the library's
    // Hang-up and error are watched as well, so that a lost connection reaches ccm_input and
    // starts the reconnect.
    g_ccm_source = g_io_add_watch_full(ch, G_PRIORITY_HIGH, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       ccm_input, nullptr, nullptr);
    // The watch holds its own reference, so the channel lives as long as the watch does.
    g_io_channel_unref(ch);
}

// Registers, sets the callback, special mode, activates: 1, or 0 with
// nothing left registered.
int ccm_signon_steps() {
    oc_ev_t token = 0;
    if (oc_ev_register_client(&token) != OC_EV_OK) return 0;
    if (oc_ev_set_callback(token, OC_EV_MEMB_CLASS, ccm_msg_callback, nullptr) != OC_EV_OK) {
        (void)oc_ev_unregister_client(token);  // nothing more to undo
        return 0;
    }
    oc_ev_special_request(token, OC_EV_MEMB_CLASS, 0);
    int fd = -1;
    if (oc_ev_activate_client(token, &fd) != OC_EV_OK || fd < 0) {
        (void)oc_ev_unregister_client(token);  // nothing more to undo
        return 0;
    }
    // The globals are written after the last step that can fail; a failed attempt leaves the
    // earlier token and descriptor values untouched.
    g_cl.ccm_token = token;
    g_cl.ccm_fd = fd;
    add_ccm_source(fd);
    return 1;
}

void ccm_drop_client() {
    (void)oc_ev_unregister_client(static_cast<oc_ev_t>(g_cl.ccm_token));  // an unknown token is already gone
    // -1 marks the connection as dropped, which keeps orc_ccm_signoff from unregistering a second
    // time.
    g_cl.ccm_fd = -1;
}

gboolean ccm_input(GIOChannel*, GIOCondition cond, gpointer) {
    int rc = oc_ev_handle_events(static_cast<oc_ev_t>(g_cl.ccm_token));
    // A hang-up with nothing to read would wake the loop forever.
    if (rc == 0 && (cond & (G_IO_HUP | G_IO_ERR)) != 0 && (cond & G_IO_IN) == 0) rc = -1;
    if (rc == 0) return TRUE;
    // The old descriptor is gone with its class: a watch on it would spin,
    // and a new sign-on brings its own source.
    ccm_drop_client();
    // Has to be cleared before the sign-on below, which stores the id of the new watch in the same
    // variable.
    g_ccm_source = 0;
    if (g_cl.shutting_down) return FALSE;
    cl_log(LOG_ERR, "ERR: CCM connection failed: rc=%d.", rc);
    cl_log(LOG_INFO, "try to reconn CCM");
    // sleep() blocks the main loop: with 5 failed tries of 3 seconds each, about 15 seconds pass
    // in which no timer or input is served.
    for (int i = 0; i < CCM_SIGNON_RETRIES; ++i) {
        // FALSE ends the old watch even after success, since ccm_signon_steps has already added a
        // new one.
        if (ccm_signon_steps() == 1) return FALSE;
        sleep(CCM_RETRY_PAUSE_S);
    }
    return FALSE;
}

// ---------------------------------------------------------------- settled change

void raise_trap(int kind, const std::string& subtype, int reason, const std::string& entity,
                const std::string& occur, const std::string& text, int prio) {
    cl_log(prio, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(kind, subtype, reason, entity, occur, g_cl.clustername, text, snmp_get_event_time());
}

void raise_node_traps(const std::string& name) {
    // The node's status must already be the settled one, because it decides between the joined and
    // the exited trap.
    node_struct* node = find_node_by_name(name.c_str());
    if (node == nullptr) {
        cl_log(LOG_WARNING, "Event_Cl: can not find the node %s in nodelist", name.c_str());
        return;
    }
    if (node_active(node)) {
        raise_trap(19, g_cl.system_type, 11, node->name, node->name,
                   "node " + node->name + " joined cluster " + g_cl.clustername, LOG_INFO);
        return;
    }
    raise_trap(20, g_cl.system_type, 10, node->name, node->name,
               "node " + node->name + " exited cluster " + g_cl.clustername, LOG_INFO);
    for (const auto& s : g_cl.srv_list) {
        // A dead node gets one more trap for each service that was recorded as running there or
        // had an instance running there.
        if (s->run_node == node->name || instance_is_running(s.get(), -1, node->name.c_str()) == 1) {
            raise_trap(9, "failover", 1, s->name, node->name,
                       "service " + s->name + " faulted, because service running node " + node->name + " is dead",
                       LOG_WARNING);
        }
    }
}

// The node and its service states unknown, its work links unknown, its operations dropped.
void set_node_states_unknown(node_struct* node) {
    // Saved before the change, so the previous state is still known afterwards.
    node->prev_status = node->status;
    node->status = NODE_UNKNOWN;
    cl_log(LOG_INFO, "set node %s to UNKNOWN", node->name.c_str());
    for (const auto& s : g_cl.srv_list) {
        if (nodest* nst = find_srv_nodest(s.get(), node->name.c_str())) {
            nst->srvst = SRV_UNKNOWN;
            cl_log(LOG_INFO, "set service %s on node %s to UNKNOWN", s->name.c_str(), node->name.c_str());
        }
    }
    for (const auto& l : node->links) {
        l->status = LINK_NOT_REPORTED;
        cl_log(LOG_INFO, "set link %s on node %s to unknown", l->linkid.c_str(), node->name.c_str());
    }
    // Comes after the status change: without dependency mode, operations are dropped only for a
    // node that is no longer active.
    op_adjust_by_node_status(node->name.c_str());
}

gboolean delay_distribute_tick(gpointer) {
    // Non-zero means the distribution is not finished, so the tick stays armed for another second.
    if (delay_auto_distribute(g_cl.delay_kind) != 0) return TRUE;
    // The source ends with this return; a kept id would later make clear_timer act on a source
    // that is gone.
    g_cl.delay_timer = 0;
    return FALSE;
}

// Delayed distribution after a membership change (mode 2).
void restart_delay_distribute() {
    // A newer membership change starts the delay over, with the elapsed count back at 0.
    clear_timer(&g_cl.delay_timer, "delay distribute");
    g_cl.delay_active = 1;
    g_cl.delay_elapsed = 0;
    g_cl.delay_kind = 2;
    // With op_level_one the distribution runs at once with a maximum of 0; otherwise it is ticked
    // each second with the maximum set to 10.
    if (g_cl.op_level_one) {
        set_delay_max_time(0);
        (void)delay_auto_distribute(g_cl.delay_kind);  // an immediate run leaves nothing to tick
    } else {
        set_delay_max_time(10);
        g_cl.delay_timer = g_timeout_add(1000, delay_distribute_tick, nullptr);
    }
}

}  // namespace

bool drop_node_ops(s_op& op, const char* node) {
    bool dropped = false;
    for (auto it = op.nodeops.begin(); it != op.nodeops.end();) {
        if ((*it)->node != node) {
            ++it;
            continue;
        }
        // The sequence table entry and the timer go before the erase, since both refer to this
        // nodeop and would otherwise outlive it.
        if (remove_nodeop_from_seqtable(it->get())) cl_log(LOG_INFO, "remove %X from seq_lsx", (*it)->seqno);
        clear_timer(&(*it)->lsx_timer, "LSX");
        cl_log(LOG_INFO, "clear service %s node %s n_op", op.name.c_str(), node);
        // erase returns the following element, so the loop must not advance the iterator as well.
        it = op.nodeops.erase(it);
        dropped = true;
    }
    return dropped;
}

// ---------------------------------------------------------------- settle record

void orc_settle_init() {
    // This also wipes the stored timer id, so no settle timer may be running when it is called.
    g_settle = orc_settle{};
    g_cl.settle = &g_settle;
}

orc_settle& orc_settle_record() {
    // Sets the record up on first use, so callers get a valid one even if orc_settle_init has not
    // run.
    if (g_cl.settle == nullptr) orc_settle_init();
    return *g_cl.settle;
}

// ---------------------------------------------------------------- sign-on

int orc_ccm_signon() {
    if (ccm_signon_steps() != 1) {
        cl_log(LOG_WARNING, "WARN: Sign on ccm failed");
        return 0;
    }
    cl_log(LOG_INFO, "Sign on ccm success");
    return 1;
}

void orc_ccm_signon_again() { (void)ccm_signon_steps(); }  // the deploy tick goes on either way

void orc_ccm_signoff() {
    // The watch goes before the client, so it cannot fire on a descriptor that the library has
    // given up.
    if (g_ccm_source != 0) {
        g_source_remove(g_ccm_source);
        g_ccm_source = 0;
    }
    if (g_cl.ccm_fd >= 0) ccm_drop_client();
}

// ---------------------------------------------------------------- events

void ccm_msg_callback(oc_ed_t event, void* cookie, std::size_t, const void* data) {
    static const char* const fn = "ccm_msg_callback";
    const auto* ev = static_cast<const oc_ev_membership_t*>(data);
    const oc_node_t* members = event_members(ev);
    if (event != OC_EV_MS_NEW_MEMBERSHIP && event != OC_EV_MS_INVALID) {
        cl_log(LOG_INFO, "%s: event type not suit", fn);
    } else if (members == nullptr) {
        cl_log(LOG_ERR, "%s: membership event without usable data", fn);
    } else {
        cl_log(LOG_INFO, "Event_Cl: m_n_out: %d m_n_in:%d m_n_member:%d m_instance:%d", ev->m_n_out, ev->m_n_in,
               ev->m_n_member, ev->m_instance);
        cl_log(LOG_INFO, "first_deploy:%s prev_node_num:%d m_n_member:%d g_cl.master:%s NODE_UNAME:%s",
               tf(g_cl.first_deploy != 0), g_cl.member_count, ev->m_n_member, g_cl.master.c_str(),
               ev->m_n_member > 0 ? members[0].node_uname.c_str() : "");
        // Only a true repeat is ignored: a swap of members keeps count and master.
        if (g_cl.first_deploy == 0 && same_membership(ev, members)) {
            cl_log(LOG_INFO, "%s: membership unchanged, ignored", fn);
        } else {
            // During the first deploy even a repeated membership comes here and restarts the
            // settle time.
            nodes_deal_to_update_ccm_node_list(ev);
        }
    }
    // Done on all paths, including ignored and unusable events. The event data must not be touched
    // after this call.
    if (cookie != nullptr) oc_ev_callback_done(cookie);
}

void nodes_deal_to_update_ccm_node_list(const oc_ev_membership_t* ev) {
    orc_settle& st = orc_settle_record();
    const oc_node_t* members = event_members(ev);
    if (members == nullptr) return;
    // Only the first event of a burst saves the old names, and it does so before member_list is
    // cleared. If A, B becomes A and then A, C before the timer ends, the comparison is A, B
    // against A, C and finds B and C.
    if (st.dealing == 0) {
        st.dealing = 1;
        st.old_list = member_names();
    }
    st.member_count = ev->m_n_member;
    // A further event restarts the wait; two settle timers would process the same change twice.
    clear_timer(&st.timer, "nodes deal timer");
    clear_timer(&g_cl.member_timer, "CCM_TIMER");
    g_cl.member_list.clear();

    bool master_set = false;
    for (int i = 0; i < ev->m_n_member; ++i) {
        const oc_node_t& m = members[i];
        g_cl.member_list.push_back(
            orc_member{m.node_uname.substr(0, MODEL_NAME_MAX), static_cast<int>(m.node_born_on), static_cast<int>(m.node_id)});
        // The loop goes on after the master is found, because the remaining members still have to
        // be stored.
        if (master_set) continue;
        // The master is the first member this node knows.
        node_struct* node = find_node_by_name_nocase(m.node_uname.c_str());
        if (node == nullptr) continue;
        cl_log(LOG_INFO, "Event_Cl: update master(%s -> %s).", g_cl.master.c_str(), node->name.c_str());
        // Provisional: do_set_unstable_to_inactive clears all roles and chooses again from the
        // stored members. If no member is known here, the old master name stays.
        g_cl.master = node->name;
        node->role = ROLE_MASTER;
        master_set = true;
    }

    probe_service_status();

    const int n = ev->m_n_member;
    if (ev->m_n_out > 0) {
        // After a loss, a two-node cluster acts without delay when one node is left, whereas a
        // larger cluster waits 10 ticks when it shrinks to one node and otherwise does not wait.
        if (g_cl.node_count == 2) {
            st.ticks = n == 1 ? 0 : 10;
        } else {
            st.ticks = n == 1 ? 10 : 0;
        }
    } else if (n == g_cl.node_count) {
        st.ticks = 0;
    } else {
        // Some configured nodes are still absent and nobody left, so more may join; the first
        // deploy gives them three times as long.
        st.ticks = g_cl.first_deploy != 0 ? 30 : 10;
    }
    // With ticks 0 the timer still fires once, after 10 ms or 2000 ms. On a first deploy with
    // nodes absent and op_level_one unset, 30 ticks of 2000 ms make 60 seconds.
    st.period_ms = g_cl.op_level_one != 0 ? (st.ticks == 0 ? 10 : 1000) : 2000;
    st.tick_count = 0;
    st.timer = g_timeout_add(static_cast<guint>(st.period_ms), nodes_deal_timer, nullptr);
}

gboolean nodes_deal_timer(gpointer) {
    orc_settle& st = orc_settle_record();
    if (st.dealing != 0) {
        ++st.tick_count;
        // The count is raised before the test, so with ticks 10 the first nine expiries wait and
        // the tenth goes on; with ticks 0 the first one does.
        if (st.tick_count < st.ticks) {
            cl_log(LOG_INFO, "not yet recv all nodes, %d seconds delayed", st.tick_count);
            return TRUE;
        }
    }
    st.ticks = 0;
    st.tick_count = 0;
    // Ends the burst, so that the next event saves a fresh old list.
    st.dealing = 0;
    st.timer = 0;  // returning false ends the source
    st.changed = get_changed_nodes(st.old_list, member_names());
    do_set_unstable_to_inactive(st.changed);
    return FALSE;
}

std::vector<std::string> get_changed_nodes(const std::vector<std::string>& old_list,
                                           const std::vector<std::string>& cur) {
    cl_log(LOG_INFO, "old nodes num %zu, new nodes num: %zu", old_list.size(), cur.size());
    std::vector<std::string> changed;
    // Both sides: a settlement may hold nodes that left and nodes that joined.
    auto collect = [&changed](const std::vector<std::string>& from, const std::vector<std::string>& other) {
        // One pass finds names of one list that the other lacks. Called in both directions, it
        // puts the nodes that left before those that joined.
        for (const auto& name : from) {
            if (std::find(other.begin(), other.end(), name) == other.end()) {
                cl_log(LOG_INFO, "add node %s to list", name.c_str());
                changed.push_back(name);
            }
        }
    };
    collect(old_list, cur);
    collect(cur, old_list);
    return changed;
}

void do_set_unstable_to_inactive(const std::vector<std::string>& changed) {
    // The state is rebuilt from nothing: all nodes become unknown first, then the members are
    // marked active. prev_status keeps the old value for the comparison in node_status_process.
    g_cl.member_count = 0;
    for (const auto& n : g_cl.node_list) {
        n->prev_status = n->status;
        n->status = NODE_UNKNOWN;
        n->role = ROLE_UNKNOWN;
        n->born_on = -1;
        n->node_id = -1;
    }
    g_cl.master.clear();
    for (const auto& m : g_cl.member_list) {
        node_struct* node = find_node_by_name_nocase(m.name.c_str());
        if (node == nullptr) {
            // An unknown member must not hide the members after it.
            cl_log(LOG_WARNING, "Event_Cl: can not find the node %s in nodelist", m.name.c_str());
            continue;
        }
        ++g_cl.member_count;
        cl_log(LOG_INFO, "Event_Cl: ccm %d node %s", g_cl.member_count, node->name.c_str());
        // Same rule as in nodes_deal_to_update_ccm_node_list: the first member found in the node
        // list becomes master, and the later ones get the normal role.
        if (g_cl.master.empty()) {
            node->role = ROLE_MASTER;
            g_cl.master = node->name;
        } else {
            node->role = ROLE_NORMAL;
        }
        node->status = NODE_ACTIVE;
        node->member_index = g_cl.member_count;
        node->born_on = m.born_on;
        node->node_id = m.node_id;
        cl_log(LOG_INFO, "Event_Cluster: node %s set status %s bornon %d uuid %d", node->name.c_str(),
               nodest_to_str(node->status), node->born_on, node->node_id);
        // Needs this node's status set to active already. Members further down the list are still
        // unknown at this point, so a service that waits for all its nodes is released when the
        // last of them is handled.
        check_srv_unfreeze(node);
    }
    fence_note_members();

    if (g_cl.master != g_cl.local_node) {
        // A node that is not master gives up its first-start state as well, so becoming master
        // later does not count as a first start.
        g_cl.first_start = 0;
        g_cl.first_deploy = 0;
        return;
    }

    if (g_cl.fence != nullptr) do_reserve_fence_key();

    // Raised before node_status_process sets the service states of lost nodes to unknown.
    for (const auto& name : changed) raise_node_traps(name);

    // A cluster whose every configured node is a member starts its services too.
    if ((g_cl.member_count > 1 || g_cl.member_count == g_cl.node_count) && g_cl.first_start != 0) {
        // With three configured nodes and one member, first_start stays set for a later
        // settlement; with a single configured node that one member is enough.
        cl_log(LOG_INFO, "enter first_time process");
        g_cl.first_start = 0;
    }

    // Nodes left unknown by the rebuild are turned to dead here, and their operations are
    // adjusted.
    for (const auto& n : g_cl.node_list) node_status_process(n.get());
    // Before any distribution: a peer that left unfenced may still run its services.
    fence_hold_departed_peer(changed);

    for (const auto& s : g_cl.srv_list) {
        for (const auto& nst : s->nodest_list) {
            // Lost nodes had their service states set to unknown in the step before, so what is
            // still unstable belongs to nodes that remain.
            if (nst->srvst != SRV_UNSTABLE) continue;
            s->control = 1;
            cl_log(LOG_INFO, "Event_ST: service %s(%s -> %s) on %s", s->name.c_str(), srvst_to_str(SRV_UNSTABLE),
                   srvst_to_str(SRV_STOPPED), nst->name.c_str());
            // The state is changed before orc_do_srv_inactive runs for it.
            nst->srvst = SRV_STOPPED;
            orc_do_srv_inactive(s.get(), SRV_STOPPED);
        }
    }

    if (g_cl.dep_mode != 0) insert_grp_op_to_op_buf();

    // Peers are sent the settled states before the distribution below begins.
    orc_send_sync();

    if (g_cl.first_deploy != 0) {
        cl_log(LOG_INFO, "Event_Cl: set first_deploy %d", 0);
        // From here on ccm_msg_callback ignores events that repeat the current membership.
        g_cl.first_deploy = 0;
    }

    restart_delay_distribute();
    service_deploy_in_cluster();
}

void node_status_process(node_struct* node) {
    if (node == nullptr) return;
    const bool active = node_active(node);
    // Anything but active counts as dead here, including the unknown state set during the rebuild.
    if (!active) node->status = NODE_DEAD;
    cl_log(LOG_INFO, "Event_Cl: node %s status %s", node->name.c_str(), nodest_to_str(node->status));

    const bool is_master = node->name == g_cl.master;
    bool any_state = false;
    for (const auto& s : g_cl.srv_list) {
        nodest* nst = find_srv_nodest(s.get(), node->name.c_str());
        if (nst == nullptr) continue;
        any_state = true;
        if (active) {
            clear_srv_dep_flag(nst, NODE_FAIL_FLAG, -1);
            // The software and storage failure flags are cleared for the master's node alone;
            // other active nodes lose just the node failure flag.
            if (is_master) {
                clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, -1);
                clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, -1);
            }
        } else {
            reset_srv_rsc_status_on_node(s->name.c_str(), node->name.c_str());
            nst->srvst = SRV_UNKNOWN;
            set_srv_dep_flag(nst, NODE_FAIL_FLAG, -1);
        }
        // An unmanaged service is set back to unknown on active nodes too, with its result and
        // failed resource cleared.
        if (s->mgmt == 0) {
            nst->srvst = SRV_UNKNOWN;
            nst->result = 0;
            nst->fail_rsc = 0;
        }
        s->control = 1;
    }
    // Skipped for a node on which no service has a state.
    if (!active && any_state) set_node_blockdisk_status(0, node->name.c_str());

    // prev_status was saved at the start of the rebuild, so a node that stayed active logs nothing
    // and keeps its link states.
    if (node->status != node->prev_status) {
        if (active) {
            cl_log(LOG_INFO, "node %s is active", node->name.c_str());
        } else {
            cl_log(LOG_INFO, "node %s is dead", node->name.c_str());
            for (const auto& l : node->links) l->status = LINK_NOT_REPORTED;
        }
    }

    op_adjust_by_node_status(node->name.c_str());
    for (const auto& h : node->hblinks) orc_query_hblink_status(node, h.get());
    orc_send_sync();
}

void check_srv_unfreeze(const node_struct* node) {
    if (node == nullptr) return;
    for (const auto& sp : g_cl.srv_list) {
        srv_struct* s = sp.get();
        // Services that are not frozen, or that have no state on this node, are left as they are.
        if ((s->frozen == 0 && s->inst_frozen == 0) || find_srv_nodest(s, node->name.c_str()) == nullptr) continue;
        int inactive = 0;
        bool unfrozen = false;
        for (const auto& nst : s->nodest_list) {
            const node_struct* n = find_node_by_name_nocase(nst->name.c_str());
            if (!node_active(n)) {
                ++inactive;
                continue;
            }
            // A single-instance service seen running on another active node is released at once,
            // even if some of its nodes are inactive. Running on the local node is not enough: it
            // then waits until all its nodes are active.
            if (s->multinstance == 0 && nst->srvst == SRV_RUNNING && nst->name != g_cl.local_node) {
                cl_log(LOG_INFO, "Event_Cl: Service %s is running on %s.", s->name.c_str(), nst->name.c_str());
                set_srv_frozen(s, 0);
                unfrozen = true;
                break;
            }
        }
        // One inactive node keeps the service frozen. With nodes A, B and C, C inactive and the
        // service stopped, nothing changes until C is active.
        if (unfrozen || inactive != 0) continue;
        if (s->multinstance != 0) {
            set_instance_frozen(s, -1, nullptr, 0);
            continue;
        }
        // This choice affects the log text only; the service is released in both cases.
        const nodest* last = s->nodest_list.empty() ? nullptr : s->nodest_list.back().get();
        if (last != nullptr && last->name == g_cl.local_node && last->srvst == SRV_RUNNING) {
            cl_log(LOG_INFO, "Event_Cl: Service %s is running on %s.", s->name.c_str(), last->name.c_str());
        } else {
            cl_log(LOG_INFO, "Event_Cl: All system nodes of service %s is running.", s->name.c_str());
        }
        set_srv_frozen(s, 0);
    }
}

void op_adjust_by_node_status(const char* node) {
    if (node == nullptr) return;
    // Dependency mode has its own handling and uses nothing of what follows.
    if (g_cl.dep_mode != 0) {
        op_adjust_by_node_status_dep(node);
        return;
    }
    // Only a node that is gone loses its operations: an active node still answers them.
    const bool gone = !node_active(find_node_by_name_nocase(node));
    for (auto it = g_cl.op_proc.begin(); it != g_cl.op_proc.end();) {
        s_op* op = it->second.get();
        if (op != nullptr && gone) drop_node_ops(*op, node);
        // Also an operation that had none: nothing else would ever finish it.
        if (op == nullptr || op->nodeops.empty()) {
            cl_log(LOG_INFO, "service %s all operation completed, remove from op_proc", it->first.c_str());
            // The operation is moved out first, so erasing the map entry does not destroy it
            // before free_srv_op takes it over.
            std::unique_ptr<s_op> done = std::move(it->second);
            it = g_cl.op_proc.erase(it);
            free_srv_op(std::move(done));
        } else {
            ++it;
        }
    }
    for (auto it = g_cl.op_buf.begin(); it != g_cl.op_buf.end();) {
        // Stricter than the loop above: a buffered operation goes when this call removed its last
        // nodeop, whereas one that was empty before stays in the buffer.
        if (gone && drop_node_ops(**it, node) && (*it)->nodeops.empty()) {
            cl_log(LOG_INFO, "release s_op %s from g_cl.op_buf", (*it)->name.c_str());
            std::unique_ptr<s_op> done = std::move(*it);
            it = g_cl.op_buf.erase(it);
            free_srv_op(std::move(done));
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- split brain

void set_node_unknown_by_peer(const char* peer) {
    node_struct* node = find_node_by_name_nocase(peer);
    if (node == nullptr) return;
    for (const auto& s : g_cl.srv_list) {
        if (find_srv_nodest(s.get(), node->name.c_str()) == nullptr) continue;
        // A multi-instance service is frozen for this node alone. A single-instance one is frozen
        // as a whole, but only if the node runs it or is selected for it.
        if (s->multinstance != 0) {
            set_instance_frozen(s.get(), -1, node->name.c_str(), 1);
        } else if (s->frozen == 0 && (s->selected_node == node->name || s->run_node == node->name)) {
            set_srv_frozen(s.get(), 1);
        }
    }
    // Follows the freezing and covers all services with a state on the node, frozen or not.
    set_node_states_unknown(node);
    save_online_status(1);
}

void adjust_splitbrain_by_srvname(const char* srv, int instance) {
    cl_log(LOG_INFO, "%s: set all status to unknown", __func__);
    srv_struct* s = find_srv_by_name(srv);
    if (s == nullptr) return;
    // A negative instance means the whole service; otherwise just that instance is frozen.
    if (instance < 0) {
        set_srv_frozen(s, 1);
    } else {
        set_instance_frozen(s, instance, nullptr, 1);
    }
    std::vector<node_struct*> inactive;
    for (const auto& nst : s->nodest_list) {
        node_struct* n = find_node_by_name_nocase(nst->name.c_str());
        // Active nodes keep their state. The others are collected first, so this walk is over
        // before set_node_states_unknown changes service and operation data.
        if (n != nullptr && !node_active(n)) inactive.push_back(n);
    }
    // This reaches beyond the named service: the states of other services on these nodes become
    // unknown too.
    for (node_struct* n : inactive) set_node_states_unknown(n);
    save_online_status(1);
}
