// The master's service operations: built per decision, buffered until the
// service has none in process, then sent node operation by node operation;
// every sent node operation is registered under its number with a time-out.
#include "orc/opbuf.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/srvdep.h"
#include "orc/sync.h"

// Turns decisions about a service (deploy, management switch, stable state) into orders for its
// nodes and keeps track of those orders. A builder fills an s_op with node operations and passes
// it to queue_srv_op, which gives it to the dependency scheduler or to g_cl.op_buf; process_srv_op
// then sends the node operations still unsent. An s_op owns its node operations, while
// g_cl.seq_lsx and the timers hold bare pointers to them. For each order, node_op_sent must follow
// the send, since it marks, times and registers the node operation. Timers start through
// lsx_timer_add, which counts in milliseconds like g_timeout_add.
lsx_timer_add_fn lsx_timer_add = g_timeout_add;

namespace {

constexpr const char* ORC_APP = "orc";

// A new node operation for the node state, numbered from the counter; a
// stop goes in front of the list, anything else at its end.
srv_nodeop* add_nodeop(s_op* op, nodest* nst, int target, int instance, bool front) {
    // The operation's list owns the node operation; the returned pointer, like those in the timer
    // and the number table, is only good while it stays in that list. The back pointer to op stays
    // right when the operation moves between queues, because only the unique_ptr moves, not the
    // s_op itself.
    auto nop = std::make_unique<srv_nodeop>();
    nop->seqno = next_nodeop_seq();
    nop->node = nst->name.substr(0, MODEL_NAME_MAX);
    nop->target = target;
    nop->op = op;
    nop->nst = nst;
    nop->instance_id = instance;
    srv_nodeop* raw = nop.get();
    if (front) {
        op->nodeops.insert(op->nodeops.begin(), std::move(nop));
    } else {
        op->nodeops.push_back(std::move(nop));
    }
    return raw;
}

// Queues the operation: the scheduler takes it in dependency mode; else an
// older buffered operation of the service and type gives way to it.
void queue_srv_op(std::unique_ptr<s_op> op, const std::string& inserted) {
    if (g_cl.dep_mode != 0) {
        // A caller building a group (management, settling over a branch)
        // closes it itself; an operation on its own is a group of its own.
        const bool own_group = !g_cl.op_new;
        (void)sop_insert_op_new(op, op->type);
        if (own_group) close_group_op("service deploy");
        return;
    }
    // Only an operation of the same type is displaced: a new deploy leaves a buffered MGMT or
    // STABLE operation of the same service in place. The old one is moved out before the erase, so
    // that erasing destroys an empty pointer and free_srv_op gets the operation itself.
    for (auto it = g_cl.op_buf.begin(); it != g_cl.op_buf.end();) {
        if ((*it)->type == op->type && (*it)->name == op->name) {
            cl_log(LOG_INFO, "service %s previous deploy op released from buffer", op->name.c_str());
            std::unique_ptr<s_op> old = std::move(*it);
            it = g_cl.op_buf.erase(it);
            free_srv_op(std::move(old));
        } else {
            ++it;
        }
    }
    g_cl.op_buf.push_back(std::move(op));
    cl_log(LOG_INFO, "%s", inserted.c_str());
}

// Orders carry numbers as decimal text while the log prints sequence numbers in hexadecimal:
// number 26 travels as "26" and is logged as 1A.
std::string num(long long v) { return std::to_string(v); }

// Sends the order to its node through corvaneha: false when it did not go out.
bool send_order(ha_msg* msg, const std::string& node) {
    hb_handle* hb = g_cl.hb;
    if (hb == nullptr || hb->ops == nullptr || hb->ops->sendnodemsg(hb, msg, node.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "send op to node %s failed", node.c_str());
        return false;
    }
    return true;
}

// GLib calls this from the main loop once the time of a sent node operation is over. It works on
// the bare pointer given to the timer, so the node operation must not be freed while its timer
// still runs.
gboolean lsx_timer_expired(gpointer data) {
    auto* nop = static_cast<srv_nodeop*>(data);
    // Zeroed first, so that a later clear_timer on this node operation does not try to remove a
    // source that has already ended.
    nop->lsx_timer = 0;  // the source ends with this call
    const auto it = g_cl.seq_lsx.find(nop->seqno);
    // Both the number and the pointer must match: insert_nop_to_seqtable lets a newer node
    // operation take over a number, and the old timer must not time out the newer one. After
    // lsx_op_timeout nop is not read again, so handling the time-out may release it.
    if (it != g_cl.seq_lsx.end() && it->second == nop) {
        lsx_op_timeout(nop->seqno);
    } else {
        // Its number went to a newer node operation: that one keeps its own timer.
        cl_log(LOG_WARNING, "op %X timed out, no longer in g_cl.seq_lsx", nop->seqno);
    }
    // FALSE makes GLib drop the source, so the timer fires once.
    return FALSE;
}

}  // namespace

// srv must not be null. The operation keeps a bare pointer to the service besides the copied name,
// and takes its time-out, in seconds, from the service's total_timeout; node_op_sent uses that
// value for each node operation.
std::unique_ptr<s_op> new_srv_op(srv_struct* srv, int type) {
    auto op = std::make_unique<s_op>();
    op->name = srv->name.substr(0, MODEL_NAME_MAX);
    op->type = type;
    op->timeout = srv->total_timeout;
    op->srv = srv;
    return op;
}

// Adds the fields in the order given and stops at the first failure. The result is either a
// complete message or an empty pointer, so callers test it before sending; a half-built message is
// released on return.
cvha::ha_msg_ptr build_order(std::initializer_list<std::pair<const char*, std::string>> fields, const char* func) {
    cvha::ha_msg_ptr msg = cvha::make_ha_msg();
    bool ok = static_cast<bool>(msg);
    for (const auto& [name, value] : fields) {
        if (!ok) break;
        ok = ha_msg_add(msg.get(), name, value.c_str()) == HA_OK;
    }
    if (!ok) {
        if (func != nullptr) {
            cl_log(LOG_ERR, "%s: create remote msg common failed", func);
        } else {
            cl_log(LOG_ERR, "create remote msg common failed");
        }
        return {};
    }
    return msg;
}

// Called after the send attempt whether or not it succeeded, so an order that never left ends by
// time-out just like one whose reply was lost. With sent set, later passes over the operation do
// not send it again.
void node_op_sent(s_op* op, srv_nodeop* nop) {
    nop->sent = 1;
    // A timer left from an earlier sending is removed first; otherwise its identifier would be
    // overwritten and it would fire alongside the new one.
    clear_timer(&nop->lsx_timer, "LSX");
    // A negative time-out counts as zero, since converting it to unsigned would give a huge delay.
    // A time-out of 30 becomes 30000 milliseconds; zero fires as soon as the main loop gets to it.
    const int secs = std::max(op->timeout, 0);
    nop->lsx_timer = lsx_timer_add(static_cast<guint>(secs) * 1000U, lsx_timer_expired, nop);
    insert_nop_to_seqtable(nop);
}

namespace {

// The node state before a deploy node operation goes out: starting for a
// run, stopping for a stop. false when the dependency check refuses it.
bool prepare_deploy_node(s_op* op, srv_nodeop* nop) {
    nodest* nst = nop->nst;
    if (nst == nullptr) return true;
    // Kept before the state is changed below, so that the state from before this order remains
    // known.
    nop->prev_state = nst->srvst;
    // A node already running is not marked as starting and needs no dependency check, yet it still
    // gets its order; the same holds for a stop on a stopped node. In the other cases the check
    // comes before the state change, so a refusal leaves the node state as it was.
    if (nop->target == 1 && nst->srvst != SRV_RUNNING) {
        if (check_op_srvdep(op, 1, nop->node.c_str()) != 1) return false;
        update_srv_nodest(nst, SRV_STARTING, 0, 0, nop->instance_id);
        cl_log(LOG_INFO, "service %s is prepared starting on node %s, instance %d", op->name.c_str(),
               nop->node.c_str(), nop->instance_id);
        orc_send_sync();
    } else if (nop->target == 0 && nst->srvst != SRV_STOPPED) {
        if (check_op_srvdep(op, 0, nop->node.c_str()) != 1) return false;
        update_srv_nodest(nst, SRV_STOPPING, 0, 0, nop->instance_id);
        cl_log(LOG_INFO, "service %s is prepared stopping on node %s, instance %d", op->name.c_str(),
               nop->node.c_str(), nop->instance_id);
        orc_send_sync();
    }
    return true;
}

// A run that a mirror syncing towards its node forbids: the mirror, or null.
const mirror_struct* synctarget_mirror(const srv_struct* srv, const srv_nodeop* nop) {
    for (const mirror_struct* m : srv->mirrors) {
        for (const auto& d : m->nodes) {
            if (d->nodename == nop->node && d->cstate == CS_SYNCTARGET) return m;
        }
    }
    return nullptr;
}

// May be called again for the same operation: node operations already sent are passed over or,
// when one goes at a time, hold back the rest.
void send_deploy_op(s_op* op) {
    if (op->nodeops.empty()) return;
    srv_struct* srv = op->srv;
    if (srv != nullptr && !srv->mirrors.empty()) {
        for (const auto& nop : op->nodeops) {
            // The mirror check concerns only starts still to be sent on nodes where the service is
            // not running yet. It covers all of them before any order goes out in this pass, so
            // one forbidden start drops the whole operation.
            if (nop->sent != 0 || nop->target != 1 || (nop->nst != nullptr && nop->nst->srvst == SRV_RUNNING)) {
                continue;
            }
            if (const mirror_struct* m = synctarget_mirror(srv, nop.get())) {
                cl_log(LOG_WARNING, "mirror %s cs is '%s' on %s, and the srv %s can't start on it, needs to be redistributed.",
                       m->name.c_str(), drbd_cstate_to_str(CS_SYNCTARGET), nop->node.c_str(), op->name.c_str());
                // This may free op, so nothing may touch it afterwards and the function returns at
                // once.
                srv_op_finish(op->name);
                return;
            }
        }
    }
    // One node operation in flight for a single-instance service or a migration.
    const bool one_at_a_time = (srv != nullptr && srv->multinstance == 0) || op->migrate != 0;
    std::vector<srv_nodeop*> to_send;
    if (one_at_a_time) {
        // While the front node operation is in flight nothing else goes; the next can be sent only
        // after the front one has left the list. As stops stand in front, a single-instance
        // service is stopped on the other nodes before it is started on its target.
        if (op->nodeops.front()->sent != 0) return;
        to_send.push_back(op->nodeops.front().get());
    } else {
        for (const auto& nop : op->nodeops) {
            if (nop->sent == 0) to_send.push_back(nop.get());
        }
    }
    const std::string enableinfo = build_enableinfo(srv);
    for (srv_nodeop* nop : to_send) {
        // A refusal ends the pass. Orders sent before it in this loop stay in flight, while this
        // node operation and those after it keep sent at 0 and can be taken up by a later call.
        if (!prepare_deploy_node(op, nop)) return;
        cvha::ha_msg_ptr msg = build_order({{F_TYPE, T_LSX_SRV},
                                            {"srvst", num(nop->target)},
                                            {"seqno", num(nop->seqno)},
                                            {"service", op->name},
                                            {"src_app", ORC_APP},
                                            {"dst_app", ORC_APP},
                                            {F_ORIG, g_cl.local_node},
                                            {"enableinfo", enableinfo},
                                            {F_TO, nop->node},
                                            {"instanceid", num(nop->instance_id)}});
        if (!msg) return;
        // A send that fails is left to the time-out, like a lost reply.
        (void)send_order(msg.get(), nop->node);
        cl_log(LOG_INFO, "send service %s DEPLOY op to node %s, seq %X", op->name.c_str(), nop->node.c_str(),
               nop->seqno);
        node_op_sent(op, nop);
    }
}

// Goes to all unsent nodes in one pass, as a management switch needs no order between nodes. The
// value sent is the node operation's target, which srv_mgmt_op_buf filled with the switch.
void send_mgmt_op(s_op* op) {
    cl_log(LOG_INFO, "set service %s MGMT atribute to %s", op->name.c_str(), op->sw == 1 ? "ENABLE" : "DISABLE");
    for (const auto& nop : op->nodeops) {
        if (nop->sent != 0) continue;
        cvha::ha_msg_ptr msg = build_order({{F_TYPE, T_LSX_MGMT},
                                            {"switch", num(nop->target)},
                                            {"seqno", num(nop->seqno)},
                                            {"service", op->name},
                                            {"src_app", ORC_APP},
                                            {"dst_app", ORC_APP},
                                            {F_ORIG, g_cl.local_node},
                                            {F_TO, nop->node},
                                            {"instanceid", num(nop->instance_id)}});
        if (!msg) return;
        (void)send_order(msg.get(), nop->node);  // a failed send ends by time-out
        cl_log(LOG_INFO, "send service %s MGMT op to node %s, seq %X", op->name.c_str(), nop->node.c_str(),
               nop->seqno);
        node_op_sent(op, nop.get());
    }
}

// Here srvst comes from the node operation's state, not from its target as in a deploy;
// srv_stable_op_buf leaves the target at 0.
void send_stable_op(s_op* op) {
    for (const auto& nop : op->nodeops) {
        if (nop->sent != 0) continue;
        cvha::ha_msg_ptr msg = build_order({{F_TYPE, T_LSX_SRV_STABLE},
                                            {"service", op->name},
                                            {"srvst", num(nop->state)},
                                            {"seqno", num(nop->seqno)},
                                            {F_ORIG, g_cl.local_node},
                                            {F_TO, nop->node},
                                            {"src_app", ORC_APP},
                                            {"dst_app", ORC_APP}});
        if (!msg) return;
        (void)send_order(msg.get(), nop->node);  // a failed send ends by time-out
        cl_log(LOG_INFO, "send service %s STABLE op to node %s, seq %X", op->name.c_str(), nop->node.c_str(),
               nop->seqno);
        node_op_sent(op, nop.get());
    }
}

}  // namespace

// ---------------------------------------------------------------- builders

void _malloc_srv_nodeop(nodest* nst, s_op* op) {
    // Decides between start and stop for one node. A multi-instance service follows the node
    // state: deploy at 1 with a chosen instance starts that instance, anything else is a stop with
    // instance -1. A single-instance service starts only on the operation's target_node. Because
    // stops are put in front, nodes A, B, C with target B give the list C stop, A stop, B start.
    if (nst == nullptr || op == nullptr) return;
    const srv_struct* srv = op->srv;
    if (srv != nullptr && srv->multinstance != 0) {
        if (nst->deploy == 1 && nst->chosen_inst != nullptr) {
            add_nodeop(op, nst, 1, nst->chosen_inst->id, false);
        } else {
            add_nodeop(op, nst, 0, -1, true);
        }
        return;
    }
    if (!op->target_node.empty() && nst->name == op->target_node) {
        add_nodeop(op, nst, 1, -1, false);
    } else {
        add_nodeop(op, nst, 0, -1, true);
    }
}

// Adds a stop for the node unless the service is about to be started there, so that a stop does
// not work against a deploy already decided. The service comes from the operation or, if that has
// none, from the node state.
void _malloc_srv_nodeop_stop(nodest* nst, s_op* op) {
    if (nst == nullptr || op == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, nst == nullptr ? "nodest" : "op");
        return;
    }
    srv_struct* srv = op->srv != nullptr ? op->srv : nst->srv;
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "srv");
        return;
    }
    bool chosen = false;
    if (srv->multinstance != 0) {
        chosen = nst->deploy == 1;
    } else if (!srv->selected_node.empty() && nst->name == srv->selected_node) {
        // The waiting deploys are the scheduler's groups in dependency mode.
        if (g_cl.dep_mode != 0) {
            chosen = select_node_from_op_queue(srv, 0) == 1;
        } else {
            const std::vector<const s_op*> waiting = waiting_deploys(srv);
            chosen = std::any_of(waiting.begin(), waiting.end(),
                                 [srv](const s_op* op) { return op->target_node == srv->selected_node; });
        }
    }
    // The stop is skipped only for a service with auto_run set; otherwise it is added even on a
    // chosen node.
    if (srv->auto_run != 0 && chosen) {
        cl_log(LOG_INFO, "service %s prepare start on node %s, skip stop op on %s", srv->name.c_str(),
               srv->multinstance != 0 ? nst->name.c_str() : srv->selected_node.c_str(), nst->name.c_str());
        return;
    }
    add_nodeop(op, nst, 0, -1, true);
}

// For a single-instance service, a null or empty node leaves target_node empty, so that every
// active node gets a stop. A multi-instance service ignores the argument and follows the deploy
// and chosen_inst values of its node states, which must be set before the call.
void srv_distribute_op_buf(srv_struct* srv, const char* node) {
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: param error, srv is NULL", __func__);
        return;
    }
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_DEPLOY);
    if (srv->multinstance == 0) {
        if (node != nullptr && *node != '\0') {
            cl_log(LOG_INFO, "service %s select running on node %s", srv->name.c_str(), node);
            op->target_node = std::string(node).substr(0, MODEL_NAME_MAX);
        } else {
            cl_log(LOG_INFO, "no node can select, service %s stopped in cluster", srv->name.c_str());
        }
    }
    for (const auto& nst : srv->nodest_list) {
        if (node_is_active(nst->name)) _malloc_srv_nodeop(nst.get(), op.get());
    }
    if (op->nodeops.empty()) return;  // nothing to deploy: the operation goes
    queue_srv_op(std::move(op), "insert service " + srv->name + " s_op into op buffer");
}

void instance_distribute_op_buf(srv_struct* srv, nodest* nst, srv_instance* inst) {
    if (srv == nullptr || nst == nullptr || inst == nullptr) {
        cl_log(LOG_ERR, "%s: param error, srv=%p, nodest=%p, instance=%p", __func__, static_cast<void*>(srv),
               static_cast<void*>(nst), static_cast<void*>(inst));
        return;
    }
    // Only a deploy value of 1 means start; any other value, such as the 2 set on a migration
    // source, leads to a stop of this instance.
    const bool start = nst->deploy == 1;
    cl_log(LOG_INFO, "insert instance %d of service %s into op_buf to %s", inst->id, srv->name.c_str(),
           start ? "start" : "stop");
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_DEPLOY);
    if (!node_is_active(nst->name)) return;  // a deploy without node operations goes
    add_nodeop(op.get(), nst, start ? 1 : 0, inst->id, !start);
    queue_srv_op(std::move(op),
                 "insert instance " + std::to_string(inst->id) + " of service " + srv->name + " s_op into op buffer");
}

// Moves one instance with a single operation. The source's stop stands in front and the
// destination's start at the end, both with the same instance number, and the migrate flag makes
// send_deploy_op send one at a time even for a multi-instance service. Returns 1 once queued, or 0
// on a null argument with nothing changed.
int instance_migrate_op_buf(srv_struct* srv, nodest* src, nodest* dst, srv_instance* inst) {
    if (srv == nullptr || src == nullptr || dst == nullptr || inst == nullptr) {
        cl_log(LOG_ERR, "%s: param error, srv=%p, srcnodest=%p, dstnodest=%p, instance=%p", __func__,
               static_cast<void*>(srv), static_cast<void*>(src), static_cast<void*>(dst), static_cast<void*>(inst));
        return 0;
    }
    if (srv->instances.empty()) cl_log(LOG_WARNING, "service %s has no instance", srv->name.c_str());
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_DEPLOY);
    op->migrate = 1;
    src->deploy = 2;
    src->chosen_inst = nullptr;
    add_nodeop(op.get(), src, 0, inst->id, true);
    dst->deploy = 1;
    dst->chosen_inst = inst;
    add_nodeop(op.get(), dst, 1, inst->id, false);
    queue_srv_op(std::move(op), "insert service " + srv->name + " s_op into op buffer");
    return 1;
}

void srv_mgmt_op_buf(srv_struct* srv, int sw) {
    if (srv == nullptr || srv->nodest_list.empty()) return;
    cl_log(LOG_INFO, "%s: srv %s, sw %s", __func__, srv->name.c_str(), sw == 1 ? "TRUE" : "FALSE");
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_MGMT);
    op->sw = sw;
    for (const auto& nst : srv->nodest_list) {
        if (node_is_active(nst->name)) add_nodeop(op.get(), nst.get(), sw, -1, false);
    }
    queue_srv_op(std::move(op), "insert service " + srv->name + " MGMT sop to op_buf");
}

// Tells the active nodes the state to settle on. The state is stored on each node operation as
// well as on the operation, because send_stable_op reads it from there.
void srv_stable_op_buf(srv_struct* srv, int state) {
    if (srv == nullptr) return;
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_STABLE);
    op->target_state = state;
    for (const auto& nst : srv->nodest_list) {
        if (!node_is_active(nst->name)) continue;
        srv_nodeop* nop = add_nodeop(op.get(), nst.get(), 0, -1, false);
        nop->state = state;
        cl_log(LOG_INFO, "append n_op %s status %s to s_op %s", nop->node.c_str(), srvst_to_str(state),
               srv->name.c_str());
    }
    queue_srv_op(std::move(op), "insert stable s_op " + srv->name + " status " + srvst_to_str(state) +
                                    " into g_cl.op_buf");
}

// Unlike do_srv_stable, this leaves the control value alone and does not start a new deployment
// round.
void orc_do_srv_inactive(srv_struct* srv, int state) {
    if (srv == nullptr) return;
    cl_log(LOG_INFO, "%s: begin to set service %s to be %s", __func__, srv->name.c_str(), "SRV_INACTIVE");
    srv->run_node.clear();
    srv_stable_op_buf(srv, state);
}

// Settles the service, then lets the cluster deploy again. In dependency mode do_srv_stable_dep
// may take over the whole job by returning 1. Otherwise SRV_UNSTABLE sets control to 0 and drops
// pending deploys, and any other state sets control to 1.
void do_srv_stable(srv_struct* srv, int state) {
    if (srv == nullptr) return;
    if (g_cl.dep_mode != 0 && do_srv_stable_dep(srv, state) == 1) return;
    if (state == SRV_UNSTABLE) {
        cl_log(LOG_INFO, "%s: begin to set service %s to be %s", __func__, srv->name.c_str(), "SRV_UNSTABLE");
        srv->control = 0;
        // Comes before the stable operation is queued and before service_deploy_in_cluster, so the
        // release of old deploys cannot hit one created by the new round.
        set_srv_nodes_unstable(srv);
    } else {
        cl_log(LOG_INFO, "%s: begin to set service %s to be %s", __func__, srv->name.c_str(), "SRV_INACTIVE");
        srv->control = 1;
    }
    srv->run_node.clear();
    srv_stable_op_buf(srv, state);
    service_deploy_in_cluster();
}

void set_srv_nodes_unstable(srv_struct* srv) {
    if (srv == nullptr) return;
    for (const auto& nst : srv->nodest_list) {
        const node_struct* node = find_node_by_name(nst->name.c_str());
        if (node == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "node");
            return;
        }
        // Nodes that are not active keep their last recorded state.
        if (node->status == NODE_ACTIVE) update_srv_nodest(nst.get(), SRV_UNSTABLE, 0, 0, -1);
    }
    cl_log(LOG_INFO, "service %s is unstable, release op_proc and op_buf of deployed", srv->name.c_str());
    release_srv_op(srv->name.c_str(), SOP_DEPLOY);
}

// ---------------------------------------------------------------- processing

void process_srv_op(s_op* op) {
    if (op == nullptr) return;
    switch (op->type) {
    case SOP_DEPLOY:
        send_deploy_op(op);
        break;
    case SOP_MGMT:
        send_mgmt_op(op);
        break;
    case SOP_STABLE:
        send_stable_op(op);
        break;
    case SOP_RSC:
        process_rsc_deploy(op);
        break;
    default:
        cl_log(LOG_ERR, "%s: wrong type %d", __func__, op->type);
        break;
    }
}

// Ends the operation in process for the service; g_cl.op_proc is keyed by service name and so
// holds at most one for each. A service without an entry is left alone.
void srv_op_finish(const std::string& srv) {
    if (g_cl.dep_mode != 0 && release_sop_from_op_proc_dep(srv.c_str(), 0, -1) == 1) return;
    const auto it = g_cl.op_proc.find(srv);
    if (it == g_cl.op_proc.end()) return;
    cl_log(LOG_INFO, "service %s all operation completed, remove from op_proc", srv.c_str());
    std::unique_ptr<s_op> done = std::move(it->second);
    g_cl.op_proc.erase(it);
    // The name passed in may be the operation's own, as in send_deploy_op, so it must not be read
    // after this call. The entry has already left the table when the operation is released.
    free_srv_op(std::move(done));
}

void insert_nop_to_seqtable(srv_nodeop* nop) {
    if (nop == nullptr) {
        cl_log(LOG_ERR, "%s: param error", __func__);
        return;
    }
    const auto it = g_cl.seq_lsx.find(nop->seqno);
    if (it != g_cl.seq_lsx.end() && it->second != nop) {
        // The older node operation only leaves the table: its service operation owns it.
        cl_log(LOG_WARNING, "op %X already exist in g_cl.seq_lsx, delete it", nop->seqno);
    }
    // The table does not own what it points to. When a number is taken over, the older node
    // operation keeps its timer, and lsx_timer_expired recognises it by the pointer that no longer
    // matches.
    g_cl.seq_lsx[nop->seqno] = nop;
    cl_log(LOG_INFO, "insert srv_nodeop %X to g_cl.seq_lsx list", nop->seqno);
}

// Returns the buffered deploys first, then the one in process. The pointers are borrowed and must
// be used before either queue changes. A null service gives an empty list.
std::vector<const s_op*> waiting_deploys(const srv_struct* srv) {
    std::vector<const s_op*> ops;
    if (srv == nullptr) return ops;
    for (const auto& op : g_cl.op_buf) {
        if (op->type == SOP_DEPLOY && op->name == srv->name) ops.push_back(op.get());
    }
    const auto it = g_cl.op_proc.find(srv->name);
    if (it != g_cl.op_proc.end() && it->second != nullptr && it->second->type == SOP_DEPLOY) {
        ops.push_back(it->second.get());
    }
    return ops;
}

// ---------------------------------------------------------------- node operations

srv_nodeop* add_srv_nodeop(s_op* op, nodest* nst, int target, int instance, bool front) {
    return add_nodeop(op, nst, target, instance, front);
}

cvha::ha_msg_ptr build_node_order(std::initializer_list<std::pair<const char*, std::string>> fields) {
    return build_order(fields);
}

bool send_node_order(ha_msg* msg, const std::string& node) { return send_order(msg, node); }

// ---------------------------------------------------------------- fault flags

void clean_srv_fault_flag(srv_struct* srv, const char* exclude, const char* include, int instance) {
    if (srv == nullptr) return;
    if (g_cl.dep_mode != 0 && clean_srv_fault_flag_dep(srv, exclude, include, instance) == 1) return;
    // With neither name given, every node is cleaned; with include, only that node, whatever its
    // result. With exclude alone, the other nodes are cleaned only if their result is
    // OP_CHECK_FAILED: for nodes A, B, C with A excluded and only B failed, just B is cleaned.
    const bool no_node = exclude == nullptr && include == nullptr;
    for (const auto& nst : srv->nodest_list) {
        if (exclude != nullptr && nst->name == exclude) continue;
        if (include != nullptr && nst->name != include) continue;
        if (nst->result != OP_CHECK_FAILED && !no_node && include == nullptr) continue;
        clear_srv_dep_flag(nst.get(), SOFTWARE_FAIL_FLAG, instance);
        clear_srv_dep_flag(nst.get(), STORAGE_FAIL_FLAG, instance);
        cl_log(LOG_INFO, "clean service %s fault flag on node %s", srv->name.c_str(), nst->name.c_str());
    }
}

void clean_srv_storage_fault(srv_struct* srv, const char* node) {
    if (srv == nullptr || node == nullptr) return;
    nodest* nst = find_srv_nodest(srv, node);
    if (nst == nullptr) return;
    clear_srv_dep_flag(nst, NON_NET_STORAGE_FAIL_FLAG, -1);
    clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, -1);
    clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, -1);
    cl_log(LOG_INFO, "Event_SR: service %s clean S fault flag in node %s", srv->name.c_str(), nst->name.c_str());
    // Only the storage bit is removed. The result returns to OP_SUCCESS only when no other failed
    // resource remains, so clearing a storage fault does not hide another one.
    nst->fail_rsc &= ~FAIL_RSC_STORAGE;
    if (nst->fail_rsc == 0) nst->result = OP_SUCCESS;
    cl_log(LOG_INFO, "Event_SR: clean nodest %s's fail_rsc %d", nst->name.c_str(), static_cast<int>(FAIL_RSC_STORAGE));
    // Sent last, after the flags, fail_rsc and the result have all been updated.
    orc_send_sync();
}
