// The commands and checks of dependency mode: refusals that would break a
// dependency (each logs its warning, changes nothing and queues nothing),
// accepted commands turned into one group over the branch, management and
// settling over a branch, and the ordered stop at shutdown.
#include "orc/srvdep_cmds.h"

#include <algorithm>
#include <string>
#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "common/glue.h"
#include "common/trap.h"
#include "orc/lsx_giveup.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/placement.h"
#include "orc/srvdep.h"
#include "orc/srvdep_dist.h"
#include "orc/tool_cmds.h"

namespace {

// Returns nothing, so a void function can log and leave in one statement, as
// srv_migr_distribute_dep does with "return null_error(...)". The line goes out at debug level
// although its text says ERROR.
void null_error(const char* func, const char* what) { cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, what); }

// Both bits go together, for the given instance; callers that mean the whole service pass -1.
void clear_software_storage(nodest* nst, int instance) {
    clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, instance);
    clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, instance);
}

// The ancestors (root excluded) of every place of the service in the tree.
std::vector<srv_struct*> relied_services(const std::string& name) {
    // Order is by place, then nearest ancestor first. For a service standing under A/B and under
    // A/C the result is B, A, C: the second climb adds C and finds A already listed.
    std::vector<srv_struct*> out;
    std::vector<ha_gnode*> places;
    // A failed lookup gives an empty list, so the callers then have nothing to clean and carry on.
    if (ha_read_all_gnode_by_name(g_cl.srvdep_tree.get(), name.c_str(), 1, &places) != 0) return out;
    for (const ha_gnode* g : places) {
        // The climb starts at the parent, so the service itself is not listed unless it is also
        // its own ancestor's name, and it ends before the root, which stands for no service.
        for (const ha_gnode* p = g->parent; !srvdep_is_root(p); p = p->parent) {
            srv_struct* s = find_srv_by_name(p->name().c_str());
            // A name without a service is passed over without ending the climb, so ancestors above
            // it are still collected.
            if (s != nullptr && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
        }
    }
    return out;
}

// Clears the software and storage bits of the relied services on the node
// (every node when none), with the debug line of each.
void clean_relied_flags(const srv_struct* srv, const char* node, const char* func, int instance) {
    for (srv_struct* r : relied_services(srv->name)) {
        cl_log(LOG_DEBUG, "%s: clean depended server(%s)'s software err flag", func, r->name.c_str());
        for (const auto& nst : r->nodest_list) {
            if (node == nullptr || nst->name == node) clear_software_storage(nst.get(), instance);
        }
    }
}

// The fields of a forwarded command, read once the master-only checks pass.
struct dep_cmd {
    // The strings are borrowed pointers that this struct does not free. They stay null where the
    // command kind does not carry the field.
    const char* service = nullptr;
    const char* node = nullptr;  // optional
    const char* from = nullptr;
    const char* to = nullptr;
    // 1 asks for a start; the commands treat any other value as a stop.
    int st = 0;
    // Filled for an instance command only; -1 otherwise.
    int id = -1;
    // Null until find_cmd_service has succeeded, so that call has to come before any use.
    srv_struct* srv = nullptr;
};

// The values index log_names in read_dep_cmd, so the order here and there must stay the same.
enum class cmd_kind { trans, opsrv, opinst };

// false (logged where the message is bad) when the command stops here.
bool read_dep_cmd(ha_msg* msg, cmd_kind kind, const char* func, dep_cmd& c) {
    static constexpr const char* log_names[] = {"T_CLI_TRANS", "T_CLI_OPSRV", "T_CLI_OPINST"};
    // This test comes before any field is read, so a node that should not act on the command
    // leaves without judging its contents.
    if (orc_msg_for_master(msg, log_names[static_cast<int>(kind)]) != 1) return false;
    c.service = orc_msg_value(msg, orc_field::SERVICE);
    if (c.service == nullptr) return false;
    if (kind == cmd_kind::trans) {
        c.from = orc_msg_value(msg, orc_field::FROMNODE);
        c.to = orc_msg_value(msg, orc_field::TONODE);
        // A migration needs both nodes and has neither a state nor an instance, so reading ends
        // here.
        return c.from != nullptr && c.to != nullptr;
    }
    const auto st = orc_msg_int(msg, orc_field::SRVST, func);
    // The range is tested before the cast. Without it a value such as 4294967297 would typically
    // narrow to 1 and be taken for a start.
    if (!st || *st < INT32_MIN || *st > INT32_MAX) return false;
    c.st = static_cast<int>(*st);
    if (kind == cmd_kind::opinst) {
        const auto id = orc_msg_int(msg, orc_field::INSTANCEID, func);
        if (!id || *id < INT32_MIN || *id > INT32_MAX) return false;
        c.id = static_cast<int>(*id);
    }
    // A missing node does not reject the message: null is kept, and the commands read it as "no
    // particular node".
    c.node = ha_msg_value(msg, orc_field_name(orc_field::NODE));
    return true;
}

// The command's service: false (logged) when unknown.
bool find_cmd_service(dep_cmd& c, const char* func) {
    c.srv = find_srv_by_name(c.service);
    if (c.srv == nullptr) null_error(func, "srv");
    return c.srv != nullptr;
}

// Expects the target of each service in the branch to be chosen already. For A with child B and
// grandchild C, the post-order walk gives stops for C, B, A, and the pre-order walk then gives
// starts for A, B, C. Both walks share one group, so all stops stand ahead of the starts. The stop
// generator is a parameter because instance migrations use another one.
void build_branch_group(ha_gnode* start, const char* label, void (*stop_gen)(ha_gnode*)) {
    // Without a group nothing is generated; the selections made by the caller stay as they are.
    if (!start_group_op()) return;
    cl_log(LOG_DEBUG, "generate service stop oplist");
    (void)srvdep_walk(start, DEP_POST_ORDER, [stop_gen](ha_gnode* n) {
        stop_gen(n);
        return true;
    });
    cl_log(LOG_DEBUG, "generate service start oplist");
    (void)srvdep_walk(start, DEP_PRE_ORDER, [](ha_gnode* n) {
        gen_start_service_opnew(n);
        return true;
    });
    // A group that received no operations is not queued, so a branch with nothing to do leaves no
    // trace in the waiting groups.
    close_group_op(label);
}

}  // namespace

// ---------------------------------------------------------------- checks

int check_manual_start_srvdep(srv_struct* srv, const char* node) {
    // Returns 1 to allow and 0 to refuse. Only the direct parent at the service's first place in
    // the tree is looked at. Missing arguments, a service outside the tree or an unknown parent
    // give 1, so this check blocks only on a proven conflict.
    const char* func = "check_manual_start_srvdep";
    if (srv == nullptr || node == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        null_error(func, "g_node");
        return 1;
    }
    // A service directly under the root relies on nothing, so it may start on any node as far as
    // dependencies go.
    if (srvdep_is_root(g->parent)) return 1;
    srv_struct* p = find_srv_by_name(g->parent->name().c_str());
    if (p == nullptr) {
        null_error(func, "p_srv");
        return 1;
    }
    const int rel = g->srv()->relationship;
    // A multi-instance service is judged by its instances, a single one by run_node, where empty
    // means not running.
    const bool runs_anywhere = p->multinstance != 0 ? instance_is_running(p, -1, nullptr) == 1 : !p->run_node.empty();
    if (!runs_anywhere) {
        cl_log(LOG_WARNING, "relied service %s is not running, service-start is cancelled", p->name.c_str());
        return 0;
    }
    const bool runs_here = p->multinstance != 0 ? instance_is_running(p, -1, node) == 1 : p->run_node == node;
    // With a single relied service on n1, a local dependent is refused on n2 and a remote one is
    // refused on n1. Any other relationship value passes once the relied service runs somewhere.
    if (rel == SRVDEP_LOCAL && !runs_here) {
        cl_log(LOG_WARNING, "node %s is not same as relied service, service-start is cancelled in local mode", node);
        return 0;
    }
    if (rel == SRVDEP_REMOTE && runs_here) {
        cl_log(LOG_WARNING, "node %s is the same as relied service, service-start is cancelled in remote mode", node);
        return 0;
    }
    return 1;
}

// Returns 0 only when a dependent is running at some place of the service in the tree. Outside
// dependency mode the answer is 1 without looking at the tree.
int check_manual_stop_srvdep(srv_struct* srv) {
    if (srv == nullptr || g_cl.dep_mode == 0) return 1;
    if (srvdep_gnode(srv->name) == nullptr) {
        null_error("check_manual_stop_srvdep", "g_node");
        return 1;
    }
    // Running is tested first because it alone refuses; the unstable test below just adds a
    // warning.
    if (srv_child_in_state(srv->name, SRV_RUNNING, nullptr) == 1) {
        cl_log(LOG_WARNING, "dependent service is still running, manual stop %s is cancelled", srv->name.c_str());
        return 0;
    }
    // An unstable dependent does not hold the stop back (the tool refuses it itself).
    if (srv_child_in_state(srv->name, SRV_UNSTABLE, nullptr) == 1) {
        cl_log(LOG_WARNING, "dependent service is unstable, manual stop %s is cancelled", srv->name.c_str());
    }
    return 1;
}

// Stricter than the manual stop check: an unstable dependent refuses too, and so do a missing
// service or target. It only reads state, so the caller can run it before taking any selection.
int check_srvdep_migrate(srv_struct* srv, const char* src, const char* dst) {
    (void)src;
    const char* func = "check_srvdep_migrate";
    if (srv == nullptr || dst == nullptr) return 0;
    const char* s = srv->name.c_str();
    if (srv_child_in_state(srv->name, SRV_RUNNING, nullptr) == 1) {
        cl_log(LOG_WARNING, "dependent service is still running, service %s migration is cancelled", s);
        return 0;
    }
    if (srv_child_in_state(srv->name, SRV_UNSTABLE, nullptr) == 1) {
        cl_log(LOG_WARNING, "dependent service is unstable, service %s migration is cancelled", s);
        return 0;
    }
    ha_gnode* g = srvdep_gnode(srv->name);
    // With nothing above it in the tree, the service has no relationship that could limit the
    // move.
    if (g == nullptr || srvdep_is_root(g->parent)) return 1;
    srv_struct* p = find_srv_by_name(g->parent->name().c_str());
    if (p == nullptr) {
        null_error(func, "p_srv");
        return 0;
    }
    const int rel = g->srv()->relationship;
    const int type = g->srv()->dependency_type;
    const bool p_runs = p->multinstance != 0 ? instance_is_running(p, -1, nullptr) == 1 : !p->run_node.empty();
    // In local-forced mode the relied service moves along with this one, so the target is tested
    // for the relied service. The caller has already tested it for the service itself.
    if (rel == SRVDEP_LOCAL && type == SRVDEP_FORCED) {
        if (node_available_for_service(p, find_srv_nodest(p, dst), -1) == 1) {
            cl_log(LOG_DEBUG, "service %s/%s select node %s to run, local-forced mode", s, p->name.c_str(), dst);
            return 1;
        }
        cl_log(LOG_WARNING, "node %s is not available to run %s/%s, migration is cancelled", dst, s, p->name.c_str());
        return 0;
    }
    // In fixed mode the dependent may not pull the relied service along, so a local service stays
    // where it is as long as the relied one runs. Once that one is stopped, the move is allowed.
    if (rel == SRVDEP_LOCAL && type == SRVDEP_FIXED && p_runs) {
        cl_log(LOG_WARNING, "relied service %s is running in current node, service %s migration is cancelled in local-fixed mode",
               p->name.c_str(), s);
        return 0;
    }
    if (rel == SRVDEP_REMOTE && type == SRVDEP_FIXED && p_runs) {
        cl_log(LOG_WARNING, "relied service %s is running in remote node, service %s migration is cancelled in remote-fixed mode",
               p->name.c_str(), s);
        return 0;
    }
    // What is left is allowed, for example remote with forced, or a fixed type whose relied
    // service is not running.
    return 1;
}

// Returns 0, with a warning, when the present placement contradicts the dependency, else 1. A
// service that is unknown, outside the tree or at the top level counts as well placed.
int running_on_appropriate_node(const char* name) {
    if (name == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(name);
    if (g == nullptr || srvdep_is_root(g->parent)) return 1;
    srv_struct* s = find_srv_by_name(name);
    srv_struct* p = find_srv_by_name(g->parent->name().c_str());
    if (s == nullptr || p == nullptr) return 1;
    const bool s_runs = s->multinstance != 0 ? instance_is_running(s, -1, nullptr) == 1 : !s->run_node.empty();
    const bool p_runs = p->multinstance != 0 ? instance_is_running(p, -1, nullptr) == 1 : !p->run_node.empty();
    // This mode demands the same node for both. With the relied service on n1 and this one on n2
    // the result is 0.
    if (srvdep_local_forced(g)) {
        if (s->run_node.empty()) {
            cl_log(LOG_WARNING, "srv %s is not running, in local-forced mode.", s->name.c_str());
            return 0;
        }
        if (p->multinstance == 0 && p->run_node.empty()) {
            cl_log(LOG_WARNING, "srv %s is not running, in local-forced mode.", p->name.c_str());
            return 0;
        }
        if (p->multinstance == 0 && p->run_node != s->run_node) {
            cl_log(LOG_WARNING, "relied service %s running on %s, but service %s running on %s.", p->name.c_str(),
                   p->run_node.c_str(), s->name.c_str(), s->run_node.c_str());
            return 0;
        }
        // One instance of the relied service on this service's node is enough; instances elsewhere
        // do not matter.
        if (p->multinstance != 0 && instance_is_running(p, -1, s->run_node.c_str()) == 0) {
            cl_log(LOG_WARNING, "service %s running on %s, but relied service %s running on other node.",
                   s->name.c_str(), s->run_node.c_str(), p->name.c_str());
            return 0;
        }
    }
    // Holds for the other modes as well: a dependent must not run without what it relies on. Both
    // stopped, or only the relied service running, is accepted.
    if (!p_runs && s_runs) {
        cl_log(LOG_WARNING, "relied service %s is not running, but service %s is running.", p->name.c_str(),
               s->name.c_str());
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- migration

void srv_migr_distribute_dep(ha_gnode* g, const char* src, const char* dst) {
    // One step of the migration walk: it chooses targets and queues nothing. A single service gets
    // its choice in selected_node, a multi-instance one as deploy marks on its nodes, 2 for a stop
    // and 1 for a start of chosen_inst.
    const char* func = "srv_migr_distribute_dep";
    if (srvdep_is_root(g) || src == nullptr || dst == nullptr) return;
    srv_struct* s = find_srv_by_name(g->name().c_str());
    if (s == nullptr) return null_error(func, "srv");
    // Cleared ahead of the lookups below, so an early return leaves no old selection behind.
    s->selected_node.clear();
    cl_log(LOG_DEBUG, "srv %s dep migrate distribute, from %s to %s", s->name.c_str(), src, dst);
    if (!srvdep_is_root(g->parent) && find_srv_by_name(g->parent->name().c_str()) == nullptr) {
        return null_error(func, "p_srv");
    }
    if (s->multinstance == 0) {
        // Only what runs on the source moves. When migrating from n1 to n2, a dependent running on
        // n3 keeps n3, while one on n1, or one not running at all, gets n2.
        if (!s->run_node.empty() && s->run_node != src) {
            cl_log(LOG_DEBUG, "srv %s is not running at source node %s, don't migrate, select runnode %s",
                   s->name.c_str(), src, s->run_node.c_str());
            s->selected_node = s->run_node;
        } else {
            cl_log(LOG_DEBUG, "srv %s select node %s to run", s->name.c_str(), dst);
            s->selected_node = dst;
        }
        return;
    }
    srv_instance* from = find_srv_instance_on_node(s, src);
    if (from == nullptr) return null_error(func, "from_instance");
    // The instance to start is the one whose domain holds the target; it need not be the one
    // running on the source.
    srv_instance* to = find_instance_by_domain_node(s, dst);
    if (to == nullptr) return null_error(func, "to_instance");
    // The target already has an instance of this service, so the marks are reset and neither a
    // stop nor a start is chosen.
    if (srv_instance* here = find_srv_instance_on_node(s, dst)) {
        cl_log(LOG_DEBUG, "instance %d of srv %s is running on node %s, instance %d no need to migrate", here->id,
               s->name.c_str(), dst, from->id);
        reset_instance_deploy(s);
        return;
    }
    reset_instance_deploy(s);
    srv_instance* inst = find_srv_instance_by_id(s, to->id);
    if (inst == nullptr) return null_error(func, "instance");
    nodest* src_nst = find_srv_nodest(s, src);
    // Gives false for a node the service does not have, so both uses below can end the step.
    auto mark_stop = [&](nodest* nst) {
        if (nst == nullptr) return false;
        nst->deploy = 2;
        nst->chosen_inst = nullptr;
        return true;
    };
    // When the source lies in the domain of the instance to start, only the source is marked for a
    // stop. Otherwise its whole domain is marked: with domain n2, n3 and source n1, both n2 and n3
    // get 2.
    if (check_nodeid_in_instdomain(inst, src_nst) == 1) {
        if (!mark_stop(src_nst)) return null_error("instance_mr_op", "from_nodest");
    } else {
        for (const auto& d : inst->domain) {
            if (!mark_stop(find_srv_nodest(s, d->nodename.c_str()))) return null_error("instance_mr_op", "from_nodest");
        }
    }
    nodest* to_nst = find_srv_nodest(s, dst);
    if (to_nst == nullptr) return null_error("instance_mr_op", "to_nodest");
    // The old failure bits of this instance are dropped first, so that they do not count in the
    // availability test that follows.
    clear_software_storage(to_nst, inst->id);
    if (node_available_for_service(s, to_nst, inst->id) == 1) {
        // Set after the stop marks on purpose: a target inside the domain may have just been given
        // 2, and the start has to replace it.
        to_nst->deploy = 1;
        to_nst->chosen_inst = inst;
        inst->chosen = 1;
    }
}

// Migration of a branch in which the service or its relied service has instances. It returns 1 on
// each path, so a refusal shows only in the log.
int t_cli_instance_mr_cbk_dep(srv_struct* srv, const char* src, const char* dst) {
    const char* func = "t_cli_instance_mr_cbk_dep";
    if (srv == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        null_error(func, "g_node");
        return 1;
    }
    ha_gnode* start = g;
    if (!srvdep_is_root(g->parent)) {
        srv_struct* p = find_srv_by_name(g->parent->name().c_str());
        if (p == nullptr) {
            null_error(func, "p_srv");
            return 1;
        }
        // Only local-forced moves the relied service too. Starting from the parent also brings in
        // its other dependents, which have to stop before it.
        if (srvdep_local_forced(g)) start = g->parent;
        // With a relied service present, exactly one of the two must be multi-instance; two of the
        // same kind are refused before any target is chosen. A top-level service skips this test.
        if (srv->multinstance != 0 && p->multinstance != 0) {
            cl_log(LOG_WARNING, "srv %s and srv %s are multi-instance", srv->name.c_str(), p->name.c_str());
            return 1;
        }
        if (srv->multinstance == 0 && p->multinstance == 0) {
            cl_log(LOG_WARNING, "srv %s and srv %s are not multi-instance", srv->name.c_str(), p->name.c_str());
            return 1;
        }
    }
    (void)srvdep_walk(start, DEP_PRE_ORDER, [src, dst](ha_gnode* n) {
        // The whole branch gets its targets before the group is built, since the generators work
        // through the same nodes afterwards.
        srv_migr_distribute_dep(n, src, dst);
        return true;
    });
    build_branch_group(start, "service migrate", gen_stop_srv_opnew_inst);
    return 1;
}

// The checks run from cheap to costly, and the selection is taken last. The result is 1 whether
// the migration was queued or refused, so it tells the caller nothing about success.
int t_cli_trans_cbk_dep(ha_msg* msg) {
    const char* func = "t_cli_trans_cbk_dep";
    dep_cmd c;
    if (!read_dep_cmd(msg, cmd_kind::trans, func, c)) return 1;
    const char* from = c.from;
    const char* to = c.to;
    cl_log(LOG_INFO, "service %s migrate from %s to %s", c.service, from, to);
    if (!find_cmd_service(c, func)) return 1;
    srv_struct* srv = c.srv;
    nodest* from_nst = find_srv_nodest(srv, from);
    if (from_nst == nullptr) {
        null_error(func, "from_nodest");
        return 1;
    }
    nodest* to_nst = find_srv_nodest(srv, to);
    if (to_nst == nullptr) {
        null_error(func, "to_nodest");
        return 1;
    }
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled, migration is cancelled", s);
        return 1;
    }
    if (srv->control == 0) {
        cl_log(LOG_DEBUG, "service %s is unstable, migration is cancelled", s);
        return 1;
    }
    // A service still starting on the source may be moved as well as a running one.
    if (from_nst->srvst != SRV_RUNNING && from_nst->srvst != SRV_STARTING) {
        cl_log(LOG_WARNING, "service %s not running on node %s, migrate is cancelled", s, from);
        return 1;
    }
    // The failure bits of the service and of those it relies on are cleared on the target only.
    // This has to precede the availability test, for an earlier failure there should not rule out
    // a node picked by hand.
    clean_relied_flags(srv, to_nst->name.c_str(), func, -1);
    clear_software_storage(to_nst, -1);
    orc_send_sync();
    if (node_available_for_service(srv, to_nst, -1) != 1) {
        cl_log(LOG_DEBUG, "node %s invalid, service %s migration is cancelled", to, s);
        return 1;
    }
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        null_error(func, "g_node");
        return 1;
    }
    cl_log(LOG_DEBUG, "service %s location %d type %d", s, g->srv()->relationship, g->srv()->dependency_type);
    // The selection is taken only once every check has passed: a refusal changes nothing.
    if (check_srvdep_migrate(srv, from_nst->name.c_str(), to_nst->name.c_str()) != 1) return 1;
    // A multi-instance service has no single target; its nodes are marked later in
    // srv_migr_distribute_dep.
    if (srv->multinstance == 0) srv->selected_node = to_nst->name;
    ha_gnode* start = g;
    if (!srvdep_is_root(g->parent)) {
        srv_struct* p = find_srv_by_name(g->parent->name().c_str());
        if (p == nullptr) {
            null_error(func, "p_srv");
            return 1;
        }
        if (srvdep_local_forced(g)) {
            // The relied service has to land on the same node, and the walk has to begin with it
            // so that it is stopped last and started first.
            p->selected_node = to_nst->name;
            start = g->parent;
        }
        // Instances on either side need deploy marks instead of a plain selection, so the rest is
        // handed over with the checks already passed.
        if (srv->multinstance != 0 || p->multinstance != 0) {
            return t_cli_instance_mr_cbk_dep(srv, from_nst->name.c_str(), to_nst->name.c_str());
        }
    } else if (srv->multinstance != 0) {
        return t_cli_instance_mr_cbk_dep(srv, from_nst->name.c_str(), to_nst->name.c_str());
    }
    (void)srvdep_walk(start, DEP_PRE_ORDER, [start](ha_gnode* n) {
        single_srv_distribute_dep(n, start);
        return true;
    });
    build_branch_group(start, "service migrate", gen_stop_service_opnew);
    return 1;
}

// ---------------------------------------------------------------- manual start and stop

int t_cli_opsrv_cbk_dep(ha_msg* msg) {
    // Start and stop share the tests up to the state check. A start picks a node and queues this
    // service alone; a stop first asks whether running dependents allow it.
    const char* func = "t_cli_opsrv_cbk_dep";
    dep_cmd c;
    if (!read_dep_cmd(msg, cmd_kind::opsrv, func, c)) return 1;
    const char* node = c.node;
    cl_log(LOG_INFO, "manually %s service %s in %s", c.st == 1 ? "start" : "stop", c.service,
           node != nullptr ? node : "cluster");
    if (!find_cmd_service(c, func)) return 1;
    srv_struct* srv = c.srv;
    const char* s = srv->name.c_str();
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        cl_log(LOG_ERR, "%s: srvdep_hashtable have not %s node", func, s);
        return 1;
    }
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled in cluster, manually op is ignored", s);
        return 1;
    }
    // A control of 0 marks the service unstable, as do_srv_stable_dep sets it; it takes no manual
    // command until it is settled.
    if (srv->control == 0) {
        cl_log(LOG_DEBUG, "service %s is unstable, manually op is ignored", s);
        return 1;
    }
    if (c.st == 1) {
        if (!srv->run_node.empty()) {
            cl_log(LOG_WARNING, "service %s already running", s);
            return 1;
        }
        srv->selected_node.clear();
        // Cleared on all its nodes even when the command names one, and likewise for the relied
        // services, before any node is tested.
        for (const auto& nst : srv->nodest_list) clear_software_storage(nst.get(), -1);
        clean_relied_flags(srv, nullptr, func, -1);
        orc_send_sync();
        if (srv->multinstance != 0) {
            for (const auto& inst : srv->instances) {
                if (inst == nullptr) {
                    null_error(func, "instance");
                    return 1;
                }
                set_instance_autorun(inst.get(), 1);
            }
            (void)instance_auto_distribute(srv);  // marks the chosen nodes; queues nothing here
        } else {
            // The first node in cluster order that fits wins. With n1 unavailable and n2 and n3
            // both fitting, n2 is selected. A node named in the command is the only candidate.
            for (const auto& n : g_cl.node_list) {
                if (node != nullptr && n->name != node) continue;
                nodest* nst = find_srv_nodest(srv, n->name.c_str());
                if (nst == nullptr || node_available_for_service(srv, nst, -1) != 1) {
                    // A named node that cannot take the service ends the command before autorun is
                    // set or a group is started; without a name the search goes on.
                    if (node != nullptr) return 1;
                    continue;
                }
                if (node == nullptr && check_manual_start_srvdep(srv, n->name.c_str()) != 1) continue;
                cl_log(LOG_DEBUG, "%s service-start to node %s", s, n->name.c_str());
                srv->selected_node = n->name;
                break;
            }
        }
        set_service_autorun(srv, 1);
        if (!start_group_op()) return 1;
        // Called for this node alone and not through a walk, so the dependents are not started
        // along with it.
        gen_start_service_opnew(g);
        close_group_op("service start manually");
        return 1;
    }
    srv->selected_node.clear();
    // The command's node comes first, then the node the service runs on. An empty result means
    // there is nothing to stop.
    std::string target = node != nullptr ? node : srv->run_node;
    if (target.empty()) {
        cl_log(LOG_WARNING, "service %s is stopped already, manual service-stop is cancelled", s);
        return 1;
    }
    // Asked before autorun is switched off, so a refused stop leaves the service's autorun setting
    // alone.
    if (check_manual_stop_srvdep(srv) != 1) return 1;
    cl_log(LOG_DEBUG, "execute %s service-stop to node %s", s, target.c_str());
    set_service_autorun(srv, 0);
    if (srv->multinstance != 0) clear_service_deploy_flag(srv);
    if (!start_group_op()) return 1;
    gen_stop_service_opnew(g);
    close_group_op("service stop manually");
    return 1;
}

// An instance start needs a node from the command; a stop finds the node from the instance itself.
// Both record their choice as marks and let instance_distribute_op_buf turn them into operations.
int t_cli_opinst_cbk_dep(ha_msg* msg) {
    const char* func = "t_cli_opinst_cbk_dep";
    dep_cmd c;
    if (!read_dep_cmd(msg, cmd_kind::opinst, func, c)) return 1;
    const char* node = c.node;
    cl_log(LOG_INFO, "manually %s instance %d of service %s on %s", c.st == 1 ? "start" : "stop", c.id, c.service,
           node != nullptr ? node : "cluster");
    if (c.st == 1 && node == nullptr) {
        cl_log(LOG_WARNING, "Instance %d has no node to start.", c.id);
        return 1;
    }
    if (!find_cmd_service(c, func)) return 1;
    srv_struct* srv = c.srv;
    srv_instance* inst = find_srv_instance_by_id(srv, c.id);
    if (inst == nullptr) {
        null_error(func, "instance");
        return 1;
    }
    // A node that was given must exist, also for a stop, although the stop then acts on the
    // instance's own run_node.
    if (node != nullptr && find_node_by_name(node) == nullptr) return 1;
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled in cluster, manually op is ignored", s);
        return 1;
    }
    if (c.st != 1) {
        nodest* nst = inst->run_node;
        if (nst == nullptr) {
            cl_log(LOG_WARNING, "the instance %d of service %s has stopped", inst->id, s);
            return 1;
        }
        if (check_manual_stop_srvdep(srv) != 1) return 1;
        // Autorun goes off together with the stop, so the setting agrees with the operator's wish
        // that the instance stay down.
        set_instance_autorun(inst, 0);
        inst->chosen = 0;
        // The same mark as in a migration: 2 with no chosen instance asks for a stop. It must be
        // in place before the call that queues from it.
        nst->deploy = 2;
        nst->chosen_inst = nullptr;
        instance_distribute_op_buf(srv, nst, inst);
        return 1;
    }
    nodest* nst = find_srv_nodest(srv, node);
    if (nst == nullptr) {
        null_error(func, "nodest");
        return 1;
    }
    if (inst->run_node != nullptr) {
        cl_log(LOG_WARNING, "instance %d of service %s already running", inst->id, s);
        return 1;
    }
    if (inst->frozen != 0) {
        cl_log(LOG_WARNING, "instance %d is frozen, manual start is ignored", inst->id);
        return 1;
    }
    // An instance may run only on nodes of its domain, so a node that merely belongs to the
    // service is not enough.
    if (check_nodeid_in_instdomain(inst, nst) != 1) {
        cl_log(LOG_WARNING, "node %s is not in the domain of instance %d, manual start is ignored", node, inst->id);
        return 1;
    }
    set_instance_autorun(inst, 1);
    for (const auto& n : srv->nodest_list) clear_software_storage(n.get(), inst->id);
    // Uses -1 since the instance number belongs to this service and means nothing for the ones it
    // relies on.
    clean_relied_flags(srv, nullptr, func, -1);
    orc_send_sync();
    if (node_available_for_service(srv, nst, inst->id) != 1) return 1;
    if (check_manual_start_srvdep(srv, nst->name.c_str()) != 1) return 1;
    // The three marks belong together: the instance is chosen, and the node is to start exactly
    // that instance.
    inst->chosen = 1;
    nst->deploy = 1;
    nst->chosen_inst = inst;
    instance_distribute_op_buf(srv, nst, inst);  // one group of its own in dependency mode
    return 1;
}

// ---------------------------------------------------------------- management and settling

int do_srv_mgmt_dep(srv_struct* srv, int sw) {
    // Enabling (sw 1) goes from the service down, disabling from the leaves up, so a dependent is
    // not left managed while what it relies on is already disabled. The branch below the service
    // is included in both cases.
    if (srv == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        null_error("do_srv_mgmt_dep", "gnode");
        return 1;
    }
    if (!start_group_op()) return 1;
    (void)srvdep_walk(g, sw == 1 ? DEP_PRE_ORDER : DEP_POST_ORDER, [sw](ha_gnode* n) {
        srv_struct* s = find_srv_by_name(n->name().c_str());
        if (s == nullptr) return true;
        if (sw == 1) {
            const srv_struct* p = srvdep_parent_srv(n);
            // Within the walk a parent has just been enabled by the step before, so this mostly
            // concerns the first service, whose parent lies outside the walk. With A disabled,
            // enabling its dependent B is refused; enabling A brings B along.
            if (p != nullptr && p->mgmt == 0) {
                cl_log(LOG_WARNING, "relied service %s is disabled, service %s enable is cancelled", p->name.c_str(),
                       s->name.c_str());
                // Ends the walk; when the first service is refused the group is still empty and is
                // not queued.
                return false;
            }
            cl_log(LOG_INFO, "service %s is under control in HA now", s->name.c_str());
            s->mgmt = 1;
        } else {
            cl_log(LOG_INFO, "service %s is ignored by HA now", s->name.c_str());
            s->mgmt = 0;
            for (const auto& nst : s->nodest_list) {
                cl_log(LOG_DEBUG, "%s: set srv %s on node %s to UNKNOWN", "do_srv_mgmt_dep", s->name.c_str(),
                       nst->name.c_str());
                // The last known state is no longer kept up to date for an unmanaged service, so
                // it is replaced by unknown on each node.
                nst->srvst = SRV_UNKNOWN;
            }
        }
        orc_send_sync();
        // Comes after the new management value and node states are set, and follows the walk order
        // inside the one group.
        srv_mgmt_op_buf(s, sw);
        return true;
    });
    close_group_op("service mgmt");
    return 1;
}

// Marks a branch unstable, or settles it again for any other state. Disabled services in it are
// left alone.
int do_srv_stable_dep(srv_struct* srv, int state) {
    const char* func = "do_srv_stable_dep";
    if (srv == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) {
        null_error(func, "gnode");
        return 1;
    }
    if (g->parent == nullptr) {
        null_error(func, "g_parent");
        return 1;
    }
    cl_log(LOG_DEBUG, "set service %s to %s", srv->name.c_str(), state == SRV_UNSTABLE ? "UNSTABLE" : "INACTIVE");
    ha_gnode* start = g;
    // Any local relationship takes in the relied service, not just the forced one as in migration.
    // With B and C under A and B local, a call for B covers B, C and then A.
    if (g->srv()->relationship == SRVDEP_LOCAL && !srvdep_is_root(g->parent)) start = g->parent;
    if (!start_group_op()) return 1;
    (void)srvdep_walk(start, DEP_POST_ORDER, [state](ha_gnode* n) {
        srv_struct* s = find_srv_by_name(n->name().c_str());
        if (s == nullptr) return true;
        if (s->mgmt == 0) {
            cl_log(LOG_DEBUG, "service %s is disabled, skip do stable %d", s->name.c_str(), state);
            return true;
        }
        if (state == SRV_UNSTABLE) {
            set_srv_nodes_unstable(s);
            s->control = 0;
        } else {
            // A service with no running node when it is settled loses its autorun. This must be
            // read before run_node is cleared below, or it would hold for each service.
            if (s->run_node.empty()) s->auto_run = 0;
            s->control = 1;
        }
        s->run_node.clear();
        srv_stable_op_buf(s, state);
        return true;
    });
    close_group_op("service stable");
    // Called after the walk has finished, so that placement sees the new control, autorun and
    // run_node values of the whole branch.
    service_deploy_in_cluster();
    return 1;
}

// Returns 0 only for a service outside the tree; a null service gives 1. The two node filters are
// optional, and with both null the flags go on all nodes.
int clean_srv_fault_flag_dep(srv_struct* srv, const char* exclude, const char* include, int instance) {
    (void)instance;  // the branch is cleaned for every instance
    if (srv == nullptr) return 1;
    ha_gnode* g = srvdep_gnode(srv->name);
    if (g == nullptr) return 0;
    cl_log(LOG_DEBUG, "begin clear srvdep service %s", srv->name.c_str());
    // Cleaning starts at the branch's top service just under the root, so it reaches relied
    // services and siblings too, not only the dependents.
    ha_gnode* top = ha_get_second_root_by_gnode(g_cl.srvdep_tree.get(), g);
    if (top == nullptr) top = g;
    (void)srvdep_walk(top, DEP_PRE_ORDER, [exclude, include](ha_gnode* n) {
        srv_struct* s = find_srv_by_name(n->name().c_str());
        if (s == nullptr) return true;
        for (const auto& nst : s->nodest_list) {
            // With an excluded node, the others are cleaned only if their last result is
            // OP_CHECK_FAILED. Excluding n1, a node n2 with that result is cleaned and n3 with
            // another result is skipped.
            if (exclude != nullptr && (nst->name == exclude || nst->result != OP_CHECK_FAILED)) continue;
            if (include != nullptr && nst->name != include) continue;
            clear_software_storage(nst.get(), -1);
            cl_log(LOG_INFO, "clean service %s fault flag on node %s", s->name.c_str(), nst->name.c_str());
        }
        return true;
    });
    return 1;
}

// ---------------------------------------------------------------- shutdown

int giveup_resource_dep() {
    // Builds the shutdown list from the local service records, dependents first, then sets the
    // stops going. Returns 0 without a tree, after emptying the list, and 1 otherwise.
    const char* func = "add_stop_srvlist";
    lsx_stop_list_clear();
    if (!g_cl.srvdep_tree) return 0;
    // Remembers what went into the list across all branches, since one service may stand in
    // several.
    std::vector<const lsxd_op_srv*> listed;
    // Each top-level branch has a walk of its own, so one that ends early does not hold back the
    // others.
    for (const auto& top : g_cl.srvdep_tree->children) {
        // An unstable service ends the stops of the rest of its branch.
        (void)srvdep_walk(top.get(), DEP_POST_ORDER, [func, &listed](ha_gnode* n) {
            const lsx_srv* srv = find_lsx_srv_by_name(n->name().c_str());
            if (srv == nullptr) {
                cl_log(LOG_ERR, "%s: ERROR %s is NULL", func, "srv_temp");
                // An unknown name is logged and passed over, so the rest of the branch is still
                // stopped.
                return true;
            }
            if (srv->state == SRV_STOPPED) return true;
            if (srv->state == SRV_UNSTABLE) {
                cl_log(LOG_INFO, "srv %s is %s, skip insert into stop_srv_list", srv->name.c_str(), "unstable");
                // In post-order what the unstable service relies on comes later, so ending here
                // keeps it from being stopped underneath. With B and C under A and B unstable,
                // neither C nor A is listed.
                return false;
            }
            if (!srv->enabled || srv->name == SNMP_SERVICE_NAME) return true;
            lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, srv->name.c_str());
            // Once, also for a service standing twice in the tree.
            if (op == nullptr || std::find(listed.begin(), listed.end(), op) != listed.end()) return true;
            cl_log(LOG_INFO, "add service %s to stop_srv_list", srv->name.c_str());
            // A service X under both A and B is added once, in the first branch: the list becomes
            // X, A, B, which still stops X before either of them.
            lsx_stop_list_add(op);
            listed.push_back(op);
            return true;
        });
    }
    // Started only when the list is complete, so the order across all branches is settled before
    // the first stop.
    lsx_stop_list_stop_first();
    return 1;
}
