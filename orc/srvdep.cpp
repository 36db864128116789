// The dependency scheduler: group operations, their holders (being built,
// waiting, in process), the generators over the service tree, the release
// of finished operations and the check made before each node operation.
#include "orc/srvdep.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "common/glue.h"
#include "orc/membership.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/placement.h"

namespace {

void null_error(const char* func, const char* what) { cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, what); }

// Takes the group over by value, so a holder such as g_cl.op_proc_dep is null as soon as the call
// is made. Each operation goes through free_srv_op instead of just being destroyed with the
// vector; a null group is accepted, which lets start_group_op call this without a test.
void free_group(std::unique_ptr<group_op> grp) {
    if (!grp) return;
    for (auto& op : grp->ops) free_srv_op(std::move(op));
}

// The service of a tree node other than the root; null (logged) when unknown.
srv_struct* gnode_service(const ha_gnode* g, const char* func) {
    srv_struct* srv = find_srv_by_name(g->name().c_str());
    if (srv == nullptr) null_error(func, "srv");
    return srv;
}

// The generators' common skips.
bool skip_generation(const srv_struct* srv, const char* what) {
    // The administrator's flag is tested before stability, so a service that is both disabled and
    // unstable is logged as disabled. Either one keeps the service out of the group without
    // stopping the generation for other services.
    if (srv->mgmt == 0) {
        cl_log(LOG_DEBUG, "service %s is disabled, skip %s op generation", srv->name.c_str(), what);
        return true;
    }
    if (srv->control == 0) {
        cl_log(LOG_DEBUG, "service %s is unstable, skip %s op generation", srv->name.c_str(), what);
        return true;
    }
    return false;
}

// A service for which no node had anything to do ends here quietly; sop_insert_op_new would log a
// warning for the same case. Such an operation must not enter a group, where it would have nothing
// to send.
void insert_or_free(std::unique_ptr<s_op> op) {
    if (op->nodeops.empty()) {
        free_srv_op(std::move(op));
        return;
    }
    (void)sop_insert_op_new(op, op->type);  // always taken in dependency mode
}

// The generators' one shape: the root is skipped, the service found and
// checked (`leave_out` may skip it too), then one step per active node
// state; a start targets the service's selection.
template <typename LeaveOut, typename Step>
void generate_deploy(ha_gnode* g, const char* func, bool start, LeaveOut&& leave_out, Step&& step) {
    // A null node counts as the root too, so the steps below, and the leave_out callbacks that
    // read g's dependency data, run only for a node that has a parent.
    if (srvdep_is_root(g)) return;
    srv_struct* srv = gnode_service(g, func);
    if (srv == nullptr || skip_generation(srv, start ? "start" : "stop") || leave_out(g, srv)) return;
    std::unique_ptr<s_op> op = new_srv_op(srv, SOP_DEPLOY);
    // The target is what later tells starts from stops: get_sop_by_srvname and the log lines read
    // an empty target_node as a stop. A start generated while selected_node is empty would
    // therefore be taken for a stop.
    if (start) op->target_node = srv->selected_node.substr(0, MODEL_NAME_MAX);
    for (const auto& nst : srv->nodest_list) {
        if (node_is_active(nst->name)) step(srv, nst.get(), op.get());
    }
    insert_or_free(std::move(op));
}

bool keep_all(const ha_gnode*, const srv_struct*) { return false; }

// Whether the named service stands in the subtree of one of the nodes.
bool in_subtree(ha_gnode* g, const std::string& name) {
    if (g == nullptr) return false;
    // The visitor returns false on the wanted name, which ends the walk early with false; hence
    // the negation. The node g itself belongs to its subtree, so a service is found under its own
    // node.
    return !srvdep_walk(g, DEP_PRE_ORDER, [&](ha_gnode* n) { return n->name() != name; });
}

// A service can stand at several places in the tree, and a dependent may hang under just one of
// them, so each place is searched. A failed lookup counts as not found.
bool in_any_subtree(const std::string& srv, const std::string& name) {
    std::vector<ha_gnode*> places;
    if (ha_read_all_gnode_by_name(g_cl.srvdep_tree.get(), srv.c_str(), 1, &places) != 0) return false;
    return std::any_of(places.begin(), places.end(), [&](ha_gnode* g) { return in_subtree(g, name); });
}

// The type-1 operation of the service searched from the group's end.
s_op* last_deploy_of(group_op& grp, const std::string& name) {
    // Searching backwards gives the deploy queued last in the group, the one that decides where
    // the service ends up. For a group holding a stop and then a start of the service, the start
    // is returned.
    for (auto it = grp.ops.rbegin(); it != grp.ops.rend(); ++it) {
        if ((*it)->type == SOP_DEPLOY && (*it)->name == name) return it->get();
    }
    return nullptr;
}

// Node operations of the deploy whose node state is marked for a start of that very instance.
int count_marked_instances(const s_op* op) {
    int n = 0;
    for (const auto& nop : op->nodeops) {
        const nodest* nst = nop->nst;
        // An instance_id of -1 stands for no particular instance, as in the stops made by
        // gen_stop_srv_opnew_inst, and is never counted.
        if (nst != nullptr && nst->deploy == 1 && nst->chosen_inst != nullptr && nop->instance_id >= 0 &&
            nst->chosen_inst->id == nop->instance_id) {
            ++n;
        }
    }
    return n;
}

// Compares the queued deploy of a multi-instance service with the present marks: 0 when nothing
// queued matches, 1 when the matches equal srv->deployed, 2 when only part of them do. With
// deployed at 3, three matching node operations give 1 and two give 2.
int chk_inst_duplicate_dep_op(srv_struct* srv) {
    const s_op* found = nullptr;
    // The first waiting group that holds a deploy of the service decides; the group in process is
    // consulted only when no waiting one does.
    for (auto& grp : g_cl.op_buf_dep) {
        if ((found = last_deploy_of(*grp, srv->name)) != nullptr) break;
    }
    if (found == nullptr && g_cl.op_proc_dep) found = last_deploy_of(*g_cl.op_proc_dep, srv->name);
    if (found == nullptr) return 0;
    for (const auto& nop : found->nodeops) {
        if (nop->nst == nullptr) {
            null_error(__func__, "nodest");
            return 0;
        }
    }
    const int n = count_marked_instances(found);
    if (n == 0) return 0;
    return n == srv->deployed ? 1 : 2;
}

// One node state of every other active node has the service stopped.
int others_inactive(srv_struct* srv) {
    // The selected node is left out because the service is expected there, and nodes that are not
    // active are passed over whatever state is recorded for them. A node missing from the node
    // list gives 0, so the caller does not treat the deployment as already done.
    for (const auto& nst : srv->nodest_list) {
        if (nst->name == srv->selected_node) continue;
        const node_struct* node = find_node_by_name(nst->name.c_str());
        if (node == nullptr) {
            null_error("chk_duplicate_dep_op", "p_node");
            return 0;
        }
        if (node->status != NODE_ACTIVE) continue;
        if (nst->srvst != SRV_STOPPED) {
            cl_log(LOG_WARNING, "service %s status is not inactive on node %s, need re-deployment.",
                   srv->name.c_str(), nst->name.c_str());
            return 0;
        }
    }
    return 1;
}

// Drops the node's node operations from each operation of the group; an
// operation left without any is freed.
void adjust_group(group_op& grp, const char* node, const char* queue) {
    for (auto it = grp.ops.begin(); it != grp.ops.end();) {
        (void)drop_node_ops(**it, node);
        if ((*it)->nodeops.empty()) {
            cl_log(LOG_DEBUG, "release s_op %s from %s queue", (*it)->name.c_str(), queue);
            // The operation is moved out before its slot is erased, and erase supplies the next
            // valid iterator. The log line above has to come first, since it reads the name
            // through the slot.
            std::unique_ptr<s_op> done = std::move(*it);
            it = grp.ops.erase(it);
            free_srv_op(std::move(done));
        } else {
            ++it;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- tree helpers

ha_gnode* srvdep_gnode(const std::string& name) {
    // Gives one node per name, while a service may have several places in the tree; code that
    // needs all of them uses ha_read_all_gnode_by_name instead.
    const auto it = g_cl.srvdep_names.find(name);
    return it != g_cl.srvdep_names.end() ? it->second : nullptr;
}

// Null is treated as the root, so callers can pass a parent pointer unchecked and still skip
// everything that is not a service.
bool srvdep_is_root(const ha_gnode* g) { return g == nullptr || g->parent == nullptr; }

// The root is not a service, so a node directly below it has no relied service and gives null,
// just as the root does. The result is also null when the parent's name is not in the service
// list.
srv_struct* srvdep_parent_srv(const ha_gnode* g) {
    if (srvdep_is_root(g) || srvdep_is_root(g->parent)) return nullptr;
    return find_srv_by_name(g->parent->name().c_str());
}

bool srvdep_local_forced(const ha_gnode* g) {
    return g != nullptr && g->srv() != nullptr && g->srv()->relationship == SRVDEP_LOCAL &&
           g->srv()->dependency_type == SRVDEP_FORCED;
}

// Returns true when the walk ran to its end and false when a visit stopped it, and that false
// passes up through every level. Any order other than DEP_POST_ORDER visits the node before its
// children. For A with children B and C, pre-order gives A, B, C and post-order B, C, A.
bool srvdep_walk(ha_gnode* g, int order, const std::function<bool(ha_gnode*)>& visit) {
    if (g == nullptr) return true;
    if (order != DEP_POST_ORDER && !visit(g)) return false;
    // A visit may not change the tree: children are walked by index.
    for (std::size_t i = 0; i < g->children.size(); ++i) {
        if (!srvdep_walk(g->children[i].get(), order, visit)) return false;
    }
    return order != DEP_POST_ORDER || visit(g);
}

// ---------------------------------------------------------------- groups

bool start_group_op() {
    // A group that was being built but never closed is discarded with its operations, so
    // close_group_op has to be called before the next group is started.
    free_group(std::move(g_cl.op_new));
    g_cl.op_new = std::make_unique<group_op>();
    g_cl.op_new->seq = g_cl.grp_seq;
    // Group numbers stay within 16 bits: after 65535 comes 0.
    g_cl.grp_seq = (g_cl.grp_seq + 1) % 65536;
    return true;
}

void close_group_op(const char* label) {
    // An empty group is not queued but stays in op_new, where the next sop_insert_op_new fills it
    // under the same number.
    if (!g_cl.op_new || g_cl.op_new->ops.empty()) return;
    cl_log(LOG_DEBUG, "insert %s op %X to op buffer", label, static_cast<unsigned>(g_cl.op_new->seq));
    // The move leaves op_new null, so a later insertion opens a new group. Waiting groups are
    // appended here and taken from the front by process_srv_group_op, which keeps them in order.
    g_cl.op_buf_dep.push_back(std::move(g_cl.op_new));
}

void insert_grp_op_to_op_buf() { close_group_op("service stable"); }

// Takes the operation over on every path: after the call op is null, whether it was queued or
// freed. The result is 1 in each case, so it means that the operation was dealt with, not that it
// was queued. The type only picks the word for the log.
int sop_insert_op_new(std::unique_ptr<s_op>& op, int type) {
    if (!op) return 1;
    if (op->nodeops.empty()) {
        cl_log(LOG_WARNING, "%s: service %s node_op length is 0", __func__, op->name.c_str());
        free_srv_op(std::move(op));
        return 1;
    }
    if (op->srv == nullptr) {
        cl_log(LOG_WARNING, "%s: s_op %s srv is NULL", __func__, op->name.c_str());
        free_srv_op(std::move(op));
        return 1;
    }
    // A caller with a single operation, such as rsc_deploy_op_buf, need not open a group first; it
    // only has to close it afterwards.
    if (!g_cl.op_new) (void)start_group_op();
    const char* word = "";
    switch (type) {
    case SOP_MGMT:
    case 4:
        word = op->sw == 1 ? "ENABLE" : "DISABLE";
        break;
    case SOP_STABLE:
        word = op->target_state == SRV_UNSTABLE ? "UNSTABLE" : "INACTIVE";
        break;
    case SOP_DEPLOY:
    case SOP_RSC:
        if (op->srv->multinstance != 0) {
            word = "operation";
        } else {
            word = op->target_node.empty() ? "STOP" : "START";
        }
        break;
    default:
        break;
    }
    cl_log(LOG_DEBUG, "insert service %s %s sop into op_new", op->name.c_str(), word);
    g_cl.op_new->ops.push_back(std::move(op));
    return 1;
}

// ---------------------------------------------------------------- generators

void gen_stop_service_opnew(ha_gnode* g) {
    // A local dependent already on its selected node beside an instance of
    // its multi-instance relied service stays.
    auto stays = [](const ha_gnode* n, const srv_struct* srv) {
        // The run_node test for empty matters because a stopped service without a selection has
        // both names empty, and they would compare equal. The last test asks for an instance of
        // the relied service on that same node; an instance elsewhere does not help a local
        // dependent.
        srv_struct* parent = srvdep_parent_srv(n);
        if (n->srv()->relationship != SRVDEP_LOCAL || srv->auto_run != 1 || parent == nullptr ||
            parent->multinstance == 0 || srv->run_node.empty() || srv->run_node != srv->selected_node ||
            instance_is_running(parent, -1, srv->selected_node.c_str()) != 1) {
            return false;
        }
        cl_log(LOG_DEBUG, "srv %s is running on the node %s which relied srv %s is running on, skip stop op generation",
               srv->name.c_str(), srv->selected_node.c_str(), parent->name.c_str());
        return true;
    };
    // No start is generated, so target_node is not set from the selection and the operation is not
    // aimed at the selected node.
    generate_deploy(g, __func__, false, stays,
                    [](srv_struct*, nodest* nst, s_op* op) { _malloc_srv_nodeop_stop(nst, op); });
}

// No service is left out here beyond the common skips: even one already on its selected node gets
// an operation, and _malloc_srv_nodeop is called for each active node.
void gen_start_service_opnew(ha_gnode* g) {
    generate_deploy(g, __func__, true, keep_all, [](srv_struct*, nodest* nst, s_op* op) { _malloc_srv_nodeop(nst, op); });
}

// The stop pass for a changed placement. A single-instance service already on its selected node is
// left running; a multi-instance one is stopped only on nodes whose deploy mark is 2. If no active
// node has that mark, the operation stays empty and insert_or_free drops it.
void gen_stop_srv_opnew_inst(ha_gnode* g) {
    auto stays = [](const ha_gnode*, const srv_struct* srv) {
        if (srv->multinstance != 0 || srv->run_node.empty() || srv->run_node != srv->selected_node) return false;
        cl_log(LOG_DEBUG, "service %s is select running node %s, skip stop op generation", srv->name.c_str(),
               srv->selected_node.c_str());
        return true;
    };
    generate_deploy(g, __func__, false, stays, [](srv_struct* srv, nodest* nst, s_op* op) {
        if (srv->multinstance == 0) {
            _malloc_srv_nodeop_stop(nst, op);
        } else if (nst->deploy == 2) {
            (void)add_srv_nodeop(op, nst, 0, -1, true);
        }
    });
}

// ---------------------------------------------------------------- processing

int process_srv_group_op() {
    // Only one group is in process at a time. The next one is taken when the holder is empty,
    // which release_sop_from_op_proc_dep brings about once the last operation of the group is
    // gone.
    if (!g_cl.op_proc_dep) {
        if (!g_cl.op_buf_dep.empty()) {
            g_cl.op_proc_dep = std::move(g_cl.op_buf_dep.front());
            g_cl.op_buf_dep.erase(g_cl.op_buf_dep.begin());
            cl_log(LOG_DEBUG, "insert group_op %X from op_buf_dep to op_proc_dep",
                   static_cast<unsigned>(g_cl.op_proc_dep->seq));
        }
        orc_send_sync();
    }
    if (!g_cl.op_proc_dep) return 1;
    // A group can lose its last operation without a release, when op_adjust_by_node_status_dep
    // drops the node operations of a node. It is freed here, and the next waiting group is taken
    // at the following call.
    if (g_cl.op_proc_dep->ops.empty()) {
        cl_log(LOG_WARNING, "%s: sop_list is NULL", __func__);
        free_group(std::move(g_cl.op_proc_dep));
        return 1;
    }
    // Sending may release (and free) the operation: nothing touches it after.
    process_srv_op(g_cl.op_proc_dep->ops.front().get());
    return 1;
}

// Removes operations from the group in process after one has ended. With failed at 0 just one
// operation of the service goes; otherwise those of the service, of everything below it and of a
// forced local parent go as well. The string behind srv must not belong to an operation of the
// group: it is still logged after they are freed, which is why check_op_srvdep passes its own
// copy.
int release_sop_from_op_proc_dep(const char* srv, int failed, int state) {
    const char* func = "release_sop_from_op_proc_dep";
    if (!g_cl.op_proc_dep || srv == nullptr) {
        null_error(func, !g_cl.op_proc_dep ? "op_proc_dep" : "del_sop");
        cl_log(LOG_DEBUG, "release %s sop finish", srv != nullptr ? srv : "");
        return 1;
    }
    cl_log(LOG_DEBUG, "begin release %s sop", srv);
    ha_gnode* gnode = srvdep_gnode(srv);
    if (gnode == nullptr) {
        null_error(func, "del_node");
        cl_log(LOG_DEBUG, "release %s sop finish", srv);
        return 1;
    }
    const std::string name = srv;
    const bool forced_parent = srvdep_local_forced(gnode) && srvdep_parent_srv(gnode) != nullptr;
    const std::string parent = forced_parent ? gnode->parent->name() : std::string();
    ha_gnode* top = nullptr;
    // When the failure left the service unstable, the release widens to the whole branch below the
    // root that contains it, so services beside it in that branch lose their operations too.
    if (failed != 0 && state == SRV_UNSTABLE) {
        top = ha_get_second_root_by_gnode(g_cl.srvdep_tree.get(), gnode);
        if (top == nullptr) top = gnode;  // the service itself hangs under the root
    }
    auto& ops = g_cl.op_proc_dep->ops;
    bool own_released = false;
    for (auto it = ops.begin(); it != ops.end();) {
        const std::string& opname = (*it)->name;
        if (srvdep_gnode(opname) == nullptr) {
            null_error(func, "gnode");
            break;
        }
        bool release = false;
        // For a group of A stop, B stop, B start, A start, a finished A removes only the first
        // entry. B stop is then at the front and A start still gets its turn.
        if (failed == 0) {
            // Only the finished one: a later operation of the service still has to run.
            release = opname == name && !own_released;
            own_released = own_released || release;
        } else if (opname == name || in_any_subtree(name, opname) || (forced_parent && opname == parent)) {
            release = true;
        } else if (top != nullptr && in_subtree(top, opname)) {
            cl_log(LOG_DEBUG, "release service %s sop due to dependent service %s unstable.", opname.c_str(), srv);
            release = true;
        }
        if (!release) {
            ++it;
            continue;
        }
        cl_log(LOG_DEBUG, "release service %s %s s_op from op_proc_dep", opname.c_str(),
               (*it)->target_node.empty() ? "STOP" : "START");
        // opname refers to the name inside the operation, so it may be used up to free_srv_op and
        // not after it. Erasing the slot first keeps a freed operation from being reachable
        // through the group.
        std::unique_ptr<s_op> done = std::move(*it);
        it = ops.erase(it);
        free_srv_op(std::move(done));
    }
    // As long as operations remain, the group stays in process and holds back the waiting ones.
    // Freeing it makes room for the next group, and the check timer is added only at this point.
    if (ops.empty()) {
        cl_log(LOG_DEBUG, "release group_op %X from op_proc_dep", static_cast<unsigned>(g_cl.op_proc_dep->seq));
        free_group(std::move(g_cl.op_proc_dep));
        delay_add_check_timer();
    }
    cl_log(LOG_DEBUG, "release %s sop finish", srv);
    return 1;
}

// ---------------------------------------------------------------- checks

int is_child_service_running(const ha_gnode* g, int cond, std::string* name) {
    // Looks through all levels below g, not just its direct children, and stops at the first hit,
    // whose name goes to *name. With SRV_UNSTABLE a hit is a service whose control is 0; any other
    // cond asks whether it runs. *name is left unchanged when nothing is found.
    if (g == nullptr) return 0;
    int found = 0;
    (void)srvdep_walk(const_cast<ha_gnode*>(g), DEP_PRE_ORDER, [&](ha_gnode* n) {
        if (n == g) return true;
        srv_struct* s = find_srv_by_name(n->name().c_str());
        // A tree node without a service in the list cannot block anything, so the walk goes on
        // past it.
        if (s == nullptr) return true;
        const bool hit = cond == SRV_UNSTABLE ? s->control == 0
                                              : (s->multinstance != 0 ? instance_is_running(s, -1, nullptr) == 1
                                                                      : !s->run_node.empty());
        if (!hit) return true;
        if (name != nullptr) *name = n->name();
        found = 1;
        return false;
    });
    return found;
}

int srv_child_in_state(const std::string& srv, int cond, std::string* name) {
    std::vector<ha_gnode*> places;
    if (ha_read_all_gnode_by_name(g_cl.srvdep_tree.get(), srv.c_str(), 1, &places) != 0) return 0;
    // The same service may have different dependents at each of its places, so one place with a
    // hit is enough and the rest are not searched.
    for (ha_gnode* g : places) {
        if (is_child_service_running(g, cond, name) == 1) return 1;
    }
    return 0;
}

// With node it asks whether the service runs there, with excluded whether it runs anywhere else,
// and with neither whether it runs at all; giving both yields 0. For instances on n1 and n2,
// excluding n2 gives 1 because of n1; for one on n2 alone it gives 0.
int chk_srv_running_(const char* srv, const char* node, const char* excluded) {
    srv_struct* s = srv != nullptr ? find_srv_by_name(srv) : nullptr;
    if (s == nullptr) {
        null_error(__func__, "srv");
        return 0;
    }
    if (node != nullptr && excluded != nullptr) return 0;
    if (s->multinstance != 0) {
        if (node != nullptr) return instance_is_running(s, -1, node);
        for (const auto& inst : s->instances) {
            if (inst->run_node != nullptr && (excluded == nullptr || inst->run_node->name != excluded)) return 1;
        }
        return 0;
    }
    if (node != nullptr) return s->run_node == node ? 1 : 0;
    return !s->run_node.empty() && (excluded == nullptr || s->run_node != excluded) ? 1 : 0;
}

// Decides whether a node operation may go out now: 1 lets it go, 0 refuses it. A refusal may
// already have released and freed op, so the caller must not use op after a 0. Missing tree or
// service data lets the operation pass.
int check_op_srvdep(s_op* op, int start, const char* node) {
    if (g_cl.dep_mode == 0 || op == nullptr || node == nullptr) return 1;
    const char* func = "check_op_srvdep";
    ha_gnode* g = srvdep_gnode(op->name);
    if (g == nullptr) {
        null_error(func, "g_node");
        return 1;
    }
    srv_struct* srv = op->srv != nullptr ? op->srv : find_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        null_error(func, "srv");
        return 1;
    }
    // This points into the service, not the operation, so it stays valid for the log line after
    // the release below.
    const char* s = srv->name.c_str();
    std::string blocking;
    srv_struct* unstable_parent = nullptr;
    if (start == 1) {
        // A service directly under the root relies on no other, so its start needs no check.
        if (srvdep_is_root(g->parent)) return 1;
        srv_struct* p = find_srv_by_name(g->parent->name().c_str());
        if (p == nullptr) {
            null_error(func, "p_srv");
            return 1;
        }
        const char* pn = p->name.c_str();
        if (p->control == 0) {
            cl_log(LOG_WARNING, "relied service %s is unstable, service %s start is cancelled", pn, s);
            unstable_parent = p;
        } else if (g->srv()->relationship == SRVDEP_LOCAL) {
            // A local dependent needs the relied service on the very node it starts on; for other
            // relationships, in the branch below, it is enough that the relied service runs on
            // some node.
            if (chk_srv_running_(pn, node, nullptr) == 1) return 1;
            cl_log(LOG_WARNING, "relied service %s is not running on node %s, service %s start is cancelled", pn, node,
                   s);
        } else {
            if (chk_srv_running_(pn, nullptr, nullptr) == 1) return 1;
            cl_log(LOG_WARNING, "relied service %s is not running, service %s start is cancelled", pn, s);
        }
        blocking = p->name;
    } else {
        std::string child;
        // A running dependent normally blocks the stop. The exception is one instance of a
        // multi-instance service: with instances on n1 and n2 and the dependent running on n2, the
        // instance on n1 may stop, because the dependent is not on n1 and another instance
        // remains.
        if (is_child_service_running(g, SRV_RUNNING, &child) == 1 &&
            !(srv->multinstance != 0 && chk_srv_running_(child.c_str(), node, nullptr) == 0 &&
              chk_srv_running_(s, nullptr, node) == 1)) {
            cl_log(LOG_WARNING, "dependent service %s is still running, service %s stop is cancelled", child.c_str(),
                   s);
            blocking = child;
        } else if (is_child_service_running(g, SRV_UNSTABLE, &child) == 1) {
            cl_log(LOG_WARNING, "dependent service %s is unstable, service %s stop is cancelled", child.c_str(), s);
            blocking = child;
        } else {
            return 1;
        }
    }
    // The operation waits when the blocking service's own one is still to
    // run in this group; otherwise it is given up.
    const std::string refused = op->name;
    // A refused start looks for the relied service's start in the group, a refused stop for the
    // dependent's stop. The release passes failed as 0, so only this service's first operation
    // goes and the rest of the group continues.
    if (g_cl.op_proc_dep && get_sop_by_srvname(g_cl.op_proc_dep.get(), blocking.c_str(), start == 1 ? 1 : 0) == nullptr) {
        (void)release_sop_from_op_proc_dep(refused.c_str(), 0, -1);
    }
    // Only an unstable relied service passes its state on; one that is merely not running cancels
    // the start and leaves this service's stability alone. From here on srv is used, not op, which
    // may be freed.
    if (unstable_parent != nullptr) {
        cl_log(LOG_DEBUG, "set service %s to be unstable due to relied service %s is unstable", s,
               unstable_parent->name.c_str());
        do_srv_stable(srv, SRV_UNSTABLE);
    }
    return 0;
}

// ---------------------------------------------------------------- queues

s_op* get_sop_by_srvname(group_op* grp, const char* srv, int kind) {
    if (grp == nullptr) {
        null_error(__func__, "group_op");
        return nullptr;
    }
    if (srv == nullptr) {
        null_error(__func__, "srvid");
        return nullptr;
    }
    for (const auto& op : grp->ops) {
        if (op->name != srv) continue;
        // Kind -1 accepts any operation, 1 a start and other values a stop. With kind 0 and an
        // empty target both sides are false, so the stop matches. The type is not looked at, so
        // resource and management operations can match as well.
        if (kind == -1 || (kind == 1) == !op->target_node.empty()) return op.get();
    }
    return nullptr;
}

// Tells whether deploying the service to its selected node would repeat something queued, running
// or already reached. Multi-instance services can also give 2, for a partial match.
int chk_duplicate_dep_op(srv_struct* srv) {
    if (srv == nullptr) return 0;
    if (srv->multinstance != 0) return chk_inst_duplicate_dep_op(srv);
    bool found = false;
    for (auto& grp : g_cl.op_buf_dep) {
        const s_op* op = last_deploy_of(*grp, srv->name);
        if (op == nullptr) continue;
        // A stop has an empty target, so it counts as a duplicate when the service has no selected
        // node.
        if (op->target_node == srv->selected_node) return 1;
        found = true;
    }
    if (g_cl.op_proc_dep) {
        if (const s_op* op = last_deploy_of(*g_cl.op_proc_dep, srv->name)) {
            // The deploy in process settles the answer at once; the recorded run node is not
            // consulted, since this operation is about to change it.
            return op->target_node == srv->selected_node ? 1 : 0;
        }
    }
    // A queued deploy to another node rules out the shortcut through the present state. With the
    // service running on n1, n1 selected and a start on n2 queued, the answer is 0, because the
    // queue would still move it away.
    if (found || srv->run_node.empty() || srv->run_node != srv->selected_node) return 0;
    if (find_srv_nodest(srv, srv->selected_node.c_str()) == nullptr) {
        null_error(__func__, "p_nodest");
        return 0;
    }
    return others_inactive(srv);
}

// Moves the waiting group that already contains the wanted deployment to the end of the queue,
// behind groups queued since. Returns 1 if one was moved and 0 otherwise; the group in process is
// not touched.
int reinsert_group_op_to_buf_dep(srv_struct* srv) {
    if (srv == nullptr) return 0;
    int counted = 0;
    for (auto it = g_cl.op_buf_dep.begin(); it != g_cl.op_buf_dep.end(); ++it) {
        const s_op* op = last_deploy_of(**it, srv->name);
        if (op == nullptr) continue;
        bool match = false;
        if (srv->multinstance != 0) {
            counted += count_marked_instances(op);
            // The count runs on over the groups passed so far: with deployed at 3, one match in
            // the first group and two in the second make the second the one moved. The test
            // against 0 keeps a service with nothing deployed from matching the first group.
            match = counted != 0 && counted == srv->deployed;
        } else {
            match = op->target_node == srv->selected_node;
        }
        if (!match) continue;
        std::unique_ptr<group_op> grp = std::move(*it);
        // The iterator is invalid after the erase and the push_back, so the loop has to end with
        // this move.
        g_cl.op_buf_dep.erase(it);
        cl_log(LOG_DEBUG, "Reinsert the group_op %X of service %s to op_buf_dep", static_cast<unsigned>(grp->seq),
               srv->name.c_str());
        g_cl.op_buf_dep.push_back(std::move(grp));
        return 1;
    }
    return 0;
}

int select_node_from_op_queue(srv_struct* srv, int mode) {
    if (srv == nullptr) return 0;
    // A queued start's node: taken (select) or compared (test).
    auto take = [&](const s_op* op) {
        nodest* nst = find_srv_nodest(srv, op->target_node.c_str());
        // In select mode a node that is not available does not end the search; the next queued
        // start is tried. Only this mode writes selected_node.
        if (mode == 1) {
            if (node_available_for_service(srv, nst, -1) != 1) return false;
            srv->selected_node = op->target_node;
            return true;
        }
        return op->target_node == srv->selected_node;
    };
    // Only the service's last deploy in a group counts. If that is a stop, the group is passed
    // over even when an earlier start of the service stands in it.
    auto first_deploy = [&](group_op& grp) -> const s_op* {
        for (auto it = grp.ops.rbegin(); it != grp.ops.rend(); ++it) {
            if ((*it)->type == SOP_DEPLOY && (*it)->name == srv->name) return it->get();
        }
        return nullptr;
    };
    if (g_cl.dep_mode == 0) {
        for (const s_op* op : waiting_deploys(srv)) {
            if (!op->target_node.empty() && take(op)) return 1;
        }
    }
    for (auto& grp : g_cl.op_buf_dep) {
        const s_op* op = first_deploy(*grp);
        if (op != nullptr && !op->target_node.empty() && take(op)) return 1;
    }
    if (g_cl.op_proc_dep) {
        const s_op* op = first_deploy(*g_cl.op_proc_dep);
        if (op != nullptr && !op->target_node.empty() && take(op)) return 1;
    }
    return 0;
}

int get_instance_node_from_op_queue(srv_struct* srv, int instance, std::string* node) {
    // Instances are looked up only in the dependency groups, so without dependency mode there is
    // nothing to find.
    if (srv == nullptr || node == nullptr || g_cl.dep_mode == 0) return 0;
    const s_op* found = nullptr;
    // Unlike select_node_from_op_queue, this settles on the first group with a deploy of the
    // service: if that one has no available node for the instance, later groups are not tried.
    for (auto& grp : g_cl.op_buf_dep) {
        if ((found = last_deploy_of(*grp, srv->name)) != nullptr) break;
    }
    if (found == nullptr && g_cl.op_proc_dep) found = last_deploy_of(*g_cl.op_proc_dep, srv->name);
    if (found == nullptr) return 0;
    for (const auto& nop : found->nodeops) {
        if (nop->target != 1 || nop->instance_id != instance) continue;
        nodest* nst = nop->nst != nullptr ? nop->nst : find_srv_nodest(srv, nop->node.c_str());
        if (node_available_for_service(srv, nst, instance) == 1) {
            *node = nst->name;
            return 1;
        }
    }
    return 0;
}

int get_buffer_node_dep(srv_struct* srv, int instance, std::string* node) {
    if (srv == nullptr || node == nullptr) return 0;
    // An instance number from 0 up asks for that instance's node; a negative one asks for the
    // whole service, and then a successful search also changes srv->selected_node.
    if (instance >= 0) return get_instance_node_from_op_queue(srv, instance, node);
    if (select_node_from_op_queue(srv, 1) != 1) return 0;
    *node = srv->selected_node;
    return 1;
}

// Removes a node's share from all queued work, in process and waiting. Groups emptied this way
// keep their place in the holders until process_srv_group_op reaches and frees them.
void op_adjust_by_node_status_dep(const char* node) {
    if (node == nullptr) return;
    if (g_cl.op_proc_dep) adjust_group(*g_cl.op_proc_dep, node, "process");
    for (auto& grp : g_cl.op_buf_dep) adjust_group(*grp, node, "buffer");
}
