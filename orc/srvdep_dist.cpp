// Automatic distribution in dependency mode: a service is placed together
// with the services of its branch, each link's relationship (local or
// remote) and type (forced or fixed) respected, and one group queued.
#include "orc/srvdep_dist.h"

#include <string>
#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/glue.h"
#include "common/trap.h"
#include "orc/opbuf.h"
#include "orc/placement.h"
#include "orc/srvdep.h"

namespace {

constexpr int TRAP_SRV_NOWHERE = 10;
constexpr int TRAP_REASON_NOWHERE = 2;

void null_error(const char* func, const char* what) { cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, what); }

// Decides the order in general_selection: when true the running node is tried before the preferred
// nodes, otherwise after them.
bool current_node_first() { return g_cl.product_type == 2 || g_cl.product_type == 3 || g_cl.product_type == 5; }

// An empty name is refused before any lookup, so callers may pass a run_node that was never set.
// Only a result of 1 counts as available; the last argument is -1 here, where multi_instance_step
// passes an instance id.
bool may_run(srv_struct* srv, const std::string& node) {
    return !node.empty() && node_available_for_service(srv, find_srv_nodest(srv, node.c_str()), -1) == 1;
}

// Only reports; the selection and the running node are left for the caller to clear.
void nowhere_trap(const srv_struct* srv) {
    const std::string text = "service " + srv->name + " faulted and nowhere to failover";
    cl_log(LOG_ERR, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(TRAP_SRV_NOWHERE, "failover", TRAP_REASON_NOWHERE, srv->name, g_cl.local_node,
                            g_cl.clustername, text, snmp_get_event_time());
}

// Whether the parent's node state on the node is marked for an instance start.
bool marked_start(srv_struct* p, const std::string& node) {
    // A node the parent has no entry for counts as not marked.
    const nodest* nst = find_srv_nodest(p, node.c_str());
    return nst != nullptr && nst->deploy == 1;
}

// The constant true lets a caller store the node and report success in one statement.
bool select(srv_struct* s, const std::string& node) {
    s->selected_node = node;
    return true;
}

// Step 4: S or its parent P is multi-instance.
void multi_instance_step(srv_struct* s, srv_struct* p) {
    const char* sn = s->name.c_str();
    if (s->multinstance != 0) {
        cl_log(LOG_INFO, "begin depend multi-instance service %s auto distribution", sn);
        // Happens ahead of the checks below, so the flags are cleared even when this call then
        // returns without placing anything.
        clear_service_deploy_flag(s);
    } else {
        cl_log(LOG_INFO, "begin depend service %s auto distribution", sn);
    }
    if (p == nullptr) {
        (void)instance_auto_distribute(s);  // queues nothing in dependency mode
        return;
    }
    // Of the pairs with a parent, only a single-instance S under a multi-instance P gets past
    // these two checks. The others return with no node selected, since the caller has already
    // cleared selected_node.
    if (p->multinstance == 0) {
        cl_log(LOG_ERR, "relied srv %s is not a multi-instance service", p->name.c_str());
        return;
    }
    if (s->multinstance != 0) {
        cl_log(LOG_ERR, "dependent srv %s is a multi-instance service", sn);
        return;
    }
    // A node taken from the queue is kept only if the parent is marked to start there. Otherwise
    // it is cleared again, because the exits further down that find nothing must leave S without a
    // node.
    if (select_node_from_op_queue(s, 1) == 1) {
        if (marked_start(p, s->selected_node)) {
            cl_log(LOG_DEBUG, "service %s select node %s as same as op in buffer", sn, s->selected_node.c_str());
            return;
        }
        s->selected_node.clear();
    }
    // Staying on the running node comes before any search, but only where the parent is marked
    // too; being available to S alone is not enough.
    if (!s->run_node.empty() && marked_start(p, s->run_node) && may_run(s, s->run_node)) {
        cl_log(LOG_DEBUG, "service %s select running node %s", sn, s->run_node.c_str());
        select(s, s->run_node);
        return;
    }
    // The reference node decides which instance of the parent is looked at: the previous running
    // node, or the first entry of the node list if S has none.
    std::string ref = s->prev_run_node;
    if (ref.empty() && !s->nodest_list.empty()) ref = s->nodest_list.front()->name;
    srv_instance* inst = find_instance_by_domain_node(p, ref.c_str());
    if (inst == nullptr) {
        cl_log(LOG_ERR, "can't find srv %s instance for node %s", p->name.c_str(), ref.c_str());
    } else if (inst->frozen != 0) {
        cl_log(LOG_DEBUG, "instance %d of srv %s is frozen, cannot distribute node for srv %s", inst->id,
               p->name.c_str(), sn);
    } else {
        // First pass over the instance's domain: join the parent where it is already marked, which
        // changes nothing in the parent.
        for (const auto& d : inst->domain) {
            if (marked_start(p, d->nodename) && may_run(s, d->nodename)) {
                cl_log(LOG_DEBUG, "service %s select relied multi-instance srv %s running node %s", sn,
                       p->name.c_str(), d->nodename.c_str());
                select(s, d->nodename);
                return;
            }
        }
        // Second pass, when no marked node suits S: find a node that both S and this instance can
        // use, and place the instance there too. With domain n1, n2, if S cannot run on n1 but
        // both can use n2, the instance is marked on n2 and S selects n2.
        for (const auto& d : inst->domain) {
            nodest* pst = find_srv_nodest(p, d->nodename.c_str());
            if (!may_run(s, d->nodename) || node_available_for_service(p, pst, inst->id) != 1) continue;
            cl_log(LOG_DEBUG, "service %s and instance %d of relied service %s select node %s, local-forced mode", sn,
                   inst->id, p->name.c_str(), d->nodename.c_str());
            // The reset has to precede the new marks. Once deploy is set, marked_start is true for
            // this node, so other services relying on the same parent and handled later can join
            // it.
            instance_deploy_reset(inst);
            inst->chosen = 1;
            pst->deploy = 1;
            pst->chosen_inst = inst;
            select(s, d->nodename);
            return;
        }
    }
    if (g_cl.auto_failover == 0) {
        cl_log(LOG_DEBUG, "auto_failover is FALSE, cannot distribute remote node to srv %s", sn);
        return;
    }
    // Outside the reference instance's domain S may only follow marks that already exist; no
    // instance is moved for it here.
    for (const auto& pst : p->nodest_list) {
        if (pst->deploy == 1 && may_run(s, pst->name)) {
            cl_log(LOG_DEBUG, "service %s select relied multi-instance-srv %s running node %s", sn, p->name.c_str(),
                   pst->name.c_str());
            select(s, pst->name);
            return;
        }
    }
    cl_log(LOG_WARNING, "there are no nodes available for service %s selection", sn);
}

// The order of the preferred list decides, and null means that none of its nodes can take the
// service.
const nodest* first_preferred(srv_struct* s) {
    for (const auto& p : s->preferred) {
        if (may_run(s, p)) return find_srv_nodest(s, p.c_str());
    }
    return nullptr;
}

// Step 7: the general selection. false when the distribution of S ends
// without the fix-up against the parent.
bool general_selection(srv_struct* s) {
    const char* sn = s->name.c_str();
    // An operation already in the queue outranks every other choice, so a repeated distribution
    // agrees with what is pending.
    if (select_node_from_op_queue(s, 1) == 1) {
        cl_log(LOG_DEBUG, "service %s select node %s as same as op in buffer", sn, s->selected_node.c_str());
        return true;
    }
    // With auto_failover off, preferred nodes count only for a service without a previous running
    // node. For example, auto_failover 0 and prev_run_node n1 skip both preferred steps and leave
    // the running node, then the domain of n1.
    const bool may_prefer = g_cl.auto_failover != 0 || s->prev_run_node.empty();
    if (may_prefer && !current_node_first()) {
        if (const nodest* p = first_preferred(s)) {
            cl_log(LOG_DEBUG, "service %s select prefer node %s", sn, p->name.c_str());
            return select(s, p->name);
        }
    }
    if (may_run(s, s->run_node)) {
        cl_log(LOG_DEBUG, "service %s select running node %s", sn, s->run_node.c_str());
        return select(s, s->run_node);
    }
    // Counterpart of the preferred step above; current_node_first lets just one of the two run.
    if (may_prefer && current_node_first()) {
        if (const nodest* p = first_preferred(s)) {
            cl_log(LOG_DEBUG, "service %s select prefer node %s", sn, p->name.c_str());
            return select(s, p->name);
        }
    }
    // Remembered separately because ref may be replaced by the first listed node, and the log
    // texts must still tell the two cases apart.
    const bool has_prev = !s->prev_run_node.empty();
    std::string ref = s->prev_run_node;
    if (!has_prev && !s->nodest_list.empty()) ref = s->nodest_list.front()->name;
    if (!ref.empty()) {
        if (const std::vector<std::string>* domain = find_domain_of_node(ref.c_str())) {
            // Candidates are tried in node list order, not domain order: with list n1, n2, n3 and
            // domain n3, n2, node n2 is tried first. If none fits, control goes on to the
            // auto_failover check.
            for (const auto& nst : s->nodest_list) {
                if (find_str_in_list(*domain, nst->name.c_str()) == nullptr || !may_run(s, nst->name)) continue;
                cl_log(LOG_DEBUG, "service %s select domain node %s %s", sn, nst->name.c_str(),
                       has_prev ? "of prev runnode" : "");
                select(s, nst->name);
                return false;
            }
        } else if (may_run(s, ref)) {
            cl_log(LOG_DEBUG, "service %s select node %s of %s", sn, ref.c_str(),
                   has_prev ? "prev runnode" : "the first nodelist");
            select(s, ref);
            srv_distribute_op_buf(s, ref.c_str());
            return false;
        }
    }
    // Nodes beyond the reference node and its domain are a failover, so with the switch off S ends
    // here with no node.
    if (g_cl.auto_failover == 0) {
        cl_log(LOG_DEBUG, "auto_failover is FALSE, cannot distribute remote node to srv %s", sn);
        return false;
    }
    for (const auto& nst : s->nodest_list) {
        if (!may_run(s, nst->name)) continue;
        cl_log(LOG_DEBUG, "service %s select ealiest start node %s", sn, nst->name.c_str());
        return select(s, nst->name);
    }
    // Returns true with an empty selection so that the fix-up still runs: on a local-forced link
    // the parent then loses its node as well.
    cl_log(LOG_DEBUG, "no node can select, service %s stopped in cluster", sn);
    nowhere_trap(s);
    return true;
}

// Step 8: the fix-up of the link to a parent service.
void fix_up(ha_gnode* g, srv_struct* s, srv_struct* p) {
    if (p == nullptr) return;
    // The link's relationship and type are stored on the dependent service's tree node, not on the
    // parent's.
    const int rel = g->srv()->relationship;
    const int type = g->srv()->dependency_type;
    const char* sn = s->name.c_str();
    if (rel == SRVDEP_LOCAL && type == SRVDEP_FORCED) {
        if (!s->selected_node.empty() && !p->selected_node.empty()) {
            // The parent's node has priority, then the dependent's, and if neither is usable by
            // the other both stop. With S on n2 and P on n1: both go to n1 if S may run there,
            // else both to n2 if P may run there, else both are cleared.
            if (may_run(s, p->selected_node)) {
                if (s->selected_node != p->selected_node) {
                    cl_log(LOG_DEBUG, "service %s select relied service runnode %s, local-forced mode", sn,
                           p->selected_node.c_str());
                }
                s->selected_node = p->selected_node;
            } else if (may_run(p, s->selected_node)) {
                cl_log(LOG_DEBUG, "relied service %s select dependent service runnode %s, local-forced mode",
                       p->name.c_str(), s->selected_node.c_str());
                p->selected_node = s->selected_node;
            } else {
                cl_log(LOG_DEBUG, "service %s to be stopped, relied service select another node, local-forced mode",
                       sn);
                s->selected_node.clear();
                p->selected_node.clear();
            }
        } else if (p->selected_node.empty()) {
            // Also reached when both selections are empty, where clearing changes nothing.
            cl_log(LOG_DEBUG, "service %s to be stopped, by relied service to be stopped, local-forced mode", sn);
            s->selected_node.clear();
        } else {
            // Forced works in both directions: a dependent service without a node takes the node
            // away from its parent.
            cl_log(LOG_DEBUG, "service %s to be stopped, as same as dependent service, local-forced mode",
                   p->name.c_str());
            p->selected_node.clear();
        }
    } else if (rel == SRVDEP_LOCAL && type == SRVDEP_FIXED) {
        // On a fixed link only the dependent service gives way; the parent keeps its selection.
        if (s->selected_node != p->selected_node && !s->selected_node.empty()) {
            cl_log(LOG_DEBUG, "service %s to be stopped, by select node %s differ from relied service, local-fixed mode",
                   sn, s->selected_node.c_str());
            s->selected_node.clear();
        }
    } else if (rel == SRVDEP_REMOTE && type == SRVDEP_FIXED) {
        // The emptiness test keeps two stopped services from being taken for a clash on the same
        // node. A remote link that is not fixed matches no branch and leaves both selections
        // alone.
        if (!s->selected_node.empty() && s->selected_node == p->selected_node) {
            cl_log(LOG_DEBUG, "service %s to be stopped, by select node is the same as relied service, remote-fixed mode",
                   sn);
            s->selected_node.clear();
        }
    }
}

// Steps 6 and 7 of the distribution for the service of node g and its subtree.
void queue_branch_group(ha_gnode* g, srv_struct* s) {
    bool no_stops = false;
    if (chk_duplicate_dep_op(s) == 1) {
        // A result of 1 ends the work here. With any other result a new group is built, but
        // without stop operations.
        if (reinsert_group_op_to_buf_dep(s) == 1) return;
        cl_log(LOG_DEBUG, "service %s is in op_proc_dep", s->name.c_str());
        no_stops = true;
    }
    if (!start_group_op()) return;
    if (!no_stops) {
        // Post-order stops dependent services before the service they rely on.
        cl_log(LOG_DEBUG, "generate service stop oplist");
        (void)srvdep_walk(g, DEP_POST_ORDER, [](ha_gnode* n) {
            gen_stop_service_opnew(n);
            return true;
        });
    }
    // A multi-instance service is placed through marks on its node entries and not through
    // selected_node, so an empty selection does not mean it has nothing to start. For a
    // single-instance service without a node, no starts are generated for the whole subtree.
    if (!s->selected_node.empty() || s->multinstance != 0) {
        // Pre-order starts the relied service before those depending on it.
        cl_log(LOG_DEBUG, "generate service start oplist");
        (void)srvdep_walk(g, DEP_PRE_ORDER, [](ha_gnode* n) {
            gen_start_service_opnew(n);
            return true;
        });
    }
    close_group_op("service deploy");
}

}  // namespace

// Places one service relative to its parent, whose selected_node must already be settled; hence
// callers need to visit parents first. It may also change the parent, through fix_up or by marking
// one of its instances.
void single_srv_distribute_dep(ha_gnode* g, const ha_gnode* leave_out) {
    if (srvdep_is_root(g) || g == leave_out) return;
    srv_struct* s = find_srv_by_name(g->name().c_str());
    if (s == nullptr) {
        null_error(__func__, "srv");
        return;
    }
    const char* sn = s->name.c_str();
    if (s->frozen != 0) {
        // The trap is sent only if there was a node to lose. Clearing both fields sends later
        // passes to the quiet branch for as long as they stay empty.
        if (!s->selected_node.empty() || !s->run_node.empty()) {
            cl_log(LOG_INFO, "service %s frozen and stop in cluster", sn);
            nowhere_trap(s);
            s->selected_node.clear();
            s->run_node.clear();
        } else {
            cl_log(LOG_DEBUG, "service %s is frozen, skip distribution", sn);
        }
        return;
    }
    // Cleared before the auto_run check, so a manually stopped service ends without a node and its
    // dependents see a stopped parent.
    s->selected_node.clear();
    if (s->auto_run == 0) {
        cl_log(LOG_DEBUG, "service %s is stop manually, skip single distribute", sn);
        return;
    }
    srv_struct* p = srvdep_parent_srv(g);
    if (p == nullptr) {
        if (s->multinstance != 0) {
            multi_instance_step(s, nullptr);
        } else {
            (void)general_selection(s);
        }
        return;
    }
    if (s->multinstance != 0 || p->multinstance != 0) {
        multi_instance_step(s, p);
        return;
    }
    // S is already cleared and fix_up cannot give it a node while the parent has none, so S stays
    // stopped whatever the link type.
    if (p->selected_node.empty()) {
        cl_log(LOG_DEBUG, "service %s to be stopped due to relied service %s is stopped", sn, p->name.c_str());
        fix_up(g, s, p);
        return;
    }
    const int rel = g->srv()->relationship;
    const int type = g->srv()->dependency_type;
    bool placed = false;
    if (rel == SRVDEP_LOCAL) {
        // If the parent's node is unusable, general_selection looks for another and fix_up settles
        // the difference. With P on n1 and S sent to n2, a forced link can move P to n2, while a
        // fixed link drops S.
        if (may_run(s, p->selected_node)) {
            cl_log(LOG_DEBUG, "service %s select relied service running node %s in local-%s mode", sn,
                   p->selected_node.c_str(), type == SRVDEP_FORCED ? "forced" : "fixed");
            placed = select(s, p->selected_node);
        }
    } else if (rel == SRVDEP_REMOTE && type == SRVDEP_FIXED) {
        // Takes the first usable node other than the parent's. Should general_selection later fall
        // back to the parent's node, fix_up clears it.
        for (const auto& nst : s->nodest_list) {
            if (nst->name == p->selected_node || !may_run(s, nst->name)) continue;
            cl_log(LOG_DEBUG, "service %s select node %s in remote-fixed mode", sn, nst->name.c_str());
            placed = select(s, nst->name);
            break;
        }
    }
    if (!placed && !general_selection(s)) return;
    fix_up(g, s, p);
}

// Queues the node together with its subtree. When called for each node of a branch, a lower
// service is visited again after its ancestor's group, which is where the duplicate check in
// queue_branch_group matters.
void insert_srvdep_to_op_buf(ha_gnode* g) {
    if (srvdep_is_root(g)) return;
    srv_struct* s = find_srv_by_name(g->name().c_str());
    if (s == nullptr) {
        null_error(__func__, "insert_srvdep_to_op_buf");
        return;
    }
    queue_branch_group(g, s);
}

// Returns 0 only when there is no service or it is not in the tree. Every other path returns 1,
// even when the distribution is cancelled, so 1 does not mean that a node was found.
int service_auto_distribute_dep(srv_struct* srv) {
    const char* func = "service_auto_distribute_dep";
    if (srv == nullptr) return 0;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        // A service outside the tree is placed on its own.
        null_error(func, "gnode");
        return 0;
    }
    if (g->parent == nullptr) {
        null_error(func, "g_parent");
        return 1;
    }
    ha_gnode* start = g;
    // A local-forced link can change the parent's node, so the parent is distributed again too,
    // which brings in its other dependents. The step goes one level up and never to the root.
    if (srvdep_local_forced(g) && !srvdep_is_root(g->parent)) start = g->parent;
    cl_log(LOG_INFO, "begin service %s depend auto distribution", srv->name.c_str());
    // The walk breaks off at the first service whose control is 0; names without a service do not
    // block. This runs over the whole branch before any selection is touched, so a cancelled
    // distribution leaves the earlier selections intact.
    const bool unstable = !srvdep_walk(start, DEP_PRE_ORDER, [](ha_gnode* n) {
        const srv_struct* s = find_srv_by_name(n->name().c_str());
        return s == nullptr || s->control != 0;
    });
    if (unstable) {
        cl_log(LOG_DEBUG, "dependent service is unstable, service %s distribute is cancelled", srv->name.c_str());
        cl_log(LOG_DEBUG, "Set service %s to be unstable state due to dependent service is unstable.",
               srv->name.c_str());
        do_srv_stable(srv, SRV_UNSTABLE);
        return 1;
    }
    (void)srvdep_walk(start, DEP_PRE_ORDER, [](ha_gnode* n) {
        // Pre-order matters: each service reads the selection its parent received earlier in this
        // same walk.
        single_srv_distribute_dep(n, nullptr);
        return true;
    });
    // The parent may have moved, so operations are queued from the start node down.
    if (srvdep_local_forced(g)) {
        (void)srvdep_walk(start, DEP_PRE_ORDER, [](ha_gnode* n) {
            insert_srvdep_to_op_buf(n);
            return true;
        });
        return 1;
    }
    // For the other link types fix_up leaves the parent's selection alone, so one group for this
    // service and its subtree is enough.
    queue_branch_group(g, srv);
    return 1;
}
