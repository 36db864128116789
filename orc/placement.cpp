// Placement on the master: one availability rule for a node (or an instance
// on a node), the fixed order of candidates of the automatic distribution,
// the passes that place the instances of a multi-instance service, and the
// deploy tick that moves buffered operations into processing.
#include "orc/placement.h"

#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/glue.h"
#include "common/trap.h"
#include "orc/opbuf.h"
#include "orc/orc.h"

namespace {

constexpr int TRAP_SRV_NOWHERE = 10;   // service faulted and nowhere to failover
constexpr int TRAP_REASON_NOWHERE = 2;

bool is_master() { return !g_cl.local_node.empty() && g_cl.master == g_cl.local_node; }

// Product types whose services stay where they run before preferred nodes are tried.
bool current_node_first() { return g_cl.product_type == 2 || g_cl.product_type == 3 || g_cl.product_type == 5; }

// One line per failure bit, in the order software, storage, work link, node.
template <typename Line>
void log_dep_bits(unsigned bits, Line line) {
    if ((bits & SOFTWARE_FAIL_FLAG) != 0) line("software");
    if ((bits & (STORAGE_FAIL_FLAG | NON_NET_STORAGE_FAIL_FLAG)) != 0) line("storage");
    if ((bits & WORKLINK_FAIL) != 0) line("worklink");
    if ((bits & NODE_FAIL_FLAG) != 0) line("node-status");
}

// Queues the deploy towards the node, which becomes the service's selection.
int distribute_to(srv_struct* srv, const std::string& node) {
    srv->selected_node = node;
    srv_distribute_op_buf(srv, node.c_str());
    return 1;
}

// Stops the service everywhere and raises the "nowhere to failover" trap.
void stop_everywhere_with_trap(srv_struct* srv) {
    const std::string text = "service " + srv->name + " faulted and nowhere to failover";
    cl_log(LOG_ERR, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(TRAP_SRV_NOWHERE, "failover", TRAP_REASON_NOWHERE, srv->name, g_cl.local_node,
                            g_cl.clustername, text, snmp_get_event_time());
    srv_distribute_op_buf(srv, nullptr);
}

nodest* first_available_preferred(srv_struct* srv) {
    for (const auto& p : srv->preferred) {
        nodest* nst = find_srv_nodest(srv, p.c_str());
        if (nst != nullptr && node_available_for_service(srv, nst, -1) == 1) return nst;
    }
    return nullptr;
}

void choose(srv_struct* srv, nodest* nst, srv_instance* inst) {
    inst->chosen = 1;
    nst->chosen_inst = inst;
    nst->deploy = 1;
    ++srv->deployed;
}

bool placeable(const srv_instance* inst) { return inst->auto_run != 0 && inst->chosen == 0 && inst->frozen == 0; }

void log_stopped_manually(const srv_struct* srv, const srv_instance* inst) {
    cl_log(LOG_INFO, "instance %d of service %s is stopped manually, skip auto distribution", inst->id,
           srv->name.c_str());
}

// The first preferred node state, not chosen, in the instance's domain and
// available for it.
nodest* preferred_for_instance(srv_struct* srv, srv_instance* inst) {
    for (const auto& p : srv->preferred) {
        nodest* nst = find_srv_nodest(srv, p.c_str());
        if (nst == nullptr || nst->deploy == 1 || check_nodeid_in_instdomain(inst, nst) != 1) continue;
        if (node_available_for_service(srv, nst, inst->id) == 1) return nst;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- availability

int node_available_for_service(srv_struct* srv, nodest* nst, int instance) {
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "srv");
        return 0;
    }
    if (nst == nullptr) return 0;
    const char* s = srv->name.c_str();
    const char* n = nst->name.c_str();
    if (nst->srv_dep != 0) {
        cl_log(LOG_INFO, "can't run service %s(instance %d) on node %s, some dependency not meet", s, instance, n);
        log_dep_bits(nst->srv_dep, [&](const char* what) {
            cl_log(LOG_INFO, "service %s(instance %d) on node %s %s err-flag enabled", s, instance, n, what);
        });
        return 0;
    }
    if (!srv->mirrors.empty() && g_cl.mirror_remote_mount == 0 && g_cl.maximization != 0) {
        mirror_struct* mirror = nullptr;
        const drbdnodest* source = find_srv_syncsource_mirror(srv, &mirror);
        if (source != nullptr && source->nodename != nst->name &&
            is_node_in_same_domain(source->nodename.c_str(), n) != 1) {
            cl_log(LOG_INFO, "Mirror %s is synchronizing, but %s is not sync source", mirror->name.c_str(), n);
            return 0;
        }
    }
    if (instance < 0) return 1;
    srv_instance* inst = find_srv_instance_by_id(srv, instance);
    if (inst == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "instance");
        return 0;
    }
    if (nst->run_inst != nullptr && nst->run_inst != inst) {
        cl_log(LOG_INFO, "Instance %d of service %s can't run on node %s, because instance %d has been running on it",
               instance, s, n, nst->run_inst->id);
        return 0;
    }
    if (check_nodeid_in_instdomain(inst, nst) != 1) {
        cl_log(LOG_INFO, "node %s is not in (%s)instance %d domain", n, s, instance);
        return 0;
    }
    for (const auto& other : srv->instances) {
        const instdomain_node* d = find_instdomain_node(other.get(), nst);
        if (d == nullptr || d->srv_dep == 0) continue;
        cl_log(LOG_INFO, "can't run service %s instance on node %s, some dependency not meet,", s, n);
        log_dep_bits(d->srv_dep, [&](const char* what) {
            cl_log(LOG_INFO, "instance %d on node %s %s err-flag enabled", other->id, n, what);
        });
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- single instance

bool distribution_held(const char* func) {
    if (g_cl.split_brain != 0) {
        cl_log(LOG_INFO, "%s: split-brain condition", func);
        return true;
    }
    if (g_cl.first_start != 0) {
        cl_log(LOG_INFO, "%s: first_start is TRUE", func);
        return true;
    }
    return false;
}

int service_auto_distribute(srv_struct* srv) {
    if (srv == nullptr || !is_master()) return 0;
    if (distribution_held(__func__)) return 0;
    if (g_cl.first_deploy != 0) return 0;
    if (g_cl.delay_sec != 0 && g_cl.dep_mode == 0) {
        cl_log(LOG_INFO, "Event_Cl: service delay distribute is processing, just ignore.");
        return 0;
    }
    const char* s = srv->name.c_str();
    if (srv->frozen != 0) {
        if (srv->selected_node.empty() && srv->run_node.empty()) {
            cl_log(LOG_INFO, "service %s was frozen, skip auto distribution", s);
            return 0;
        }
        cl_log(LOG_INFO, "service %s frozen and stop in cluster", s);
        stop_everywhere_with_trap(srv);
        srv->selected_node.clear();
        srv->run_node.clear();
        return 1;
    }
    if (srv->mgmt == 0) {
        cl_log(LOG_INFO, "service %s is disabled, skip auto distribution", s);
        return 0;
    }
    if (srv->auto_run == 0) {
        cl_log(LOG_INFO, "service %s is stopped manually, skip auto distribution", s);
        return 0;
    }
    if (srv->control == 0) {
        cl_log(LOG_INFO, "service %s is unstable, skip auto distribution", s);
        return 0;
    }
    if (srv->mirror_frozen != 0) {
        cl_log(LOG_INFO, "service %s mirror_frozen is TRUE, skip auto distribution", s);
        return 0;
    }
    if (g_cl.dep_mode != 0 && service_auto_distribute_dep(srv) == 1) return 0;
    if (srv->multinstance != 0) return instance_auto_distribute(srv);

    cl_log(LOG_INFO, "begin service %s auto distribution", s);
    std::string node;
    if (get_buffer_node(srv, -1, &node) == 1) {
        cl_log(LOG_INFO, "Event_Cluster: service %s in case 1", s);
        cl_log(LOG_INFO, "service %s select node %s as same as op in buffer", s, node.c_str());
        return distribute_to(srv, node);
    }
    const bool may_prefer = g_cl.auto_failover != 0 || srv->prev_run_node.empty();
    if (may_prefer && !current_node_first()) {
        if (const nodest* p = first_available_preferred(srv)) {
            cl_log(LOG_INFO, "service %s select prefer node %s", s, p->name.c_str());
            return distribute_to(srv, p->name);
        }
    }
    if (!srv->run_node.empty()) {
        nodest* running = find_srv_nodest(srv, srv->run_node.c_str());
        if (running != nullptr && node_available_for_service(srv, running, -1) == 1) {
            cl_log(LOG_INFO, "service %s select running node %s", s, running->name.c_str());
            cl_log(LOG_INFO, "Event_Cluster: service %s in case 2", s);
            return distribute_to(srv, running->name);
        }
    }
    if (may_prefer && current_node_first()) {
        if (const nodest* p = first_available_preferred(srv)) {
            cl_log(LOG_INFO, "service %s select prefer node %s", s, p->name.c_str());
            return distribute_to(srv, p->name);
        }
    }

    const bool has_prev = !srv->prev_run_node.empty();
    std::string ref = srv->prev_run_node;
    if (!has_prev && !srv->nodest_list.empty()) ref = srv->nodest_list.front()->name;
    if (!ref.empty()) {
        const std::vector<std::string>* domain = find_domain_of_node(ref.c_str());
        if (domain == nullptr) {
            nodest* nst = find_srv_nodest(srv, ref.c_str());
            if (nst != nullptr && node_available_for_service(srv, nst, -1) == 1) {
                cl_log(LOG_INFO, "service %s select node %s of %s", s, nst->name.c_str(),
                       has_prev ? "prev runnode" : "the first nodelist");
                return distribute_to(srv, nst->name);
            }
        } else {
            for (const auto& nst : srv->nodest_list) {
                if (find_str_in_list(*domain, nst->name.c_str()) == nullptr) continue;
                if (node_available_for_service(srv, nst.get(), -1) != 1) continue;
                cl_log(LOG_INFO, "service %s select domain node %s %s", s, nst->name.c_str(),
                       has_prev ? "of prev runnode" : "");
                return distribute_to(srv, nst->name);
            }
        }
    }
    if (g_cl.auto_failover == 0) {
        cl_log(LOG_INFO, "auto_failover is FALSE, cannot distribute remote node to srv %s", s);
        return 0;
    }

    srv->selected_node.clear();
    for (const auto& nst : srv->nodest_list) {
        cl_log(LOG_INFO, "Event_Cluster: service %s in case 3", s);
        if (srv->selected_node.empty() && node_available_for_service(srv, nst.get(), -1) == 1) {
            srv->selected_node = nst->name;
            cl_log(LOG_INFO, "Event_Cluster: service %s select %s", s, nst->name.c_str());
        }
    }
    if (srv->selected_node.empty()) {
        cl_log(LOG_INFO, "no node can select, service %s stopped in cluster", s);
        stop_everywhere_with_trap(srv);
        return 1;
    }
    cl_log(LOG_INFO, "service %s select ealiest start node %s", s, srv->selected_node.c_str());
    return distribute_to(srv, srv->selected_node);
}

// ---------------------------------------------------------------- instances

int instance_auto_distribute(srv_struct* srv) {
    if (srv == nullptr || srv->instances.empty()) return 0;
    const char* s = srv->name.c_str();
    cl_log(LOG_INFO, "begin multi-instance service %s auto distribution", s);
    clear_service_deploy_flag(srv);

    for (const auto& ip : srv->instances) {
        srv_instance* inst = ip.get();
        if (inst->auto_run == 0) {
            log_stopped_manually(srv, inst);
            continue;
        }
        if (inst->frozen != 0) {
            cl_log(LOG_INFO, "instance %d of service %s is frozen, skip auto distribution", inst->id, s);
            continue;
        }
        cl_log(LOG_INFO, "Instance id %d of srv %s select from buffer-node", inst->id, s);
        std::string node;
        if (get_buffer_node(srv, inst->id, &node) != 1) continue;
        nodest* nst = find_srv_nodest(srv, node.c_str());
        if (nst == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "nodest");
            return 0;
        }
        choose(srv, nst, inst);
        cl_log(LOG_INFO, "Instance %d of service %s select buffer-node %s", inst->id, s, nst->name.c_str());
    }

    if (!current_node_first()) (void)instance_select_prefer(srv);  // 1 for a service with instances

    for (const auto& ip : srv->instances) {
        srv_instance* inst = ip.get();
        if (inst->auto_run == 0) {
            log_stopped_manually(srv, inst);
            continue;
        }
        if (inst->chosen != 0 || inst->frozen != 0) continue;
        cl_log(LOG_INFO, "Instance id %d of srv %s select from running-node", inst->id, s);
        nodest* nst = inst->run_node;
        if (nst == nullptr || nst->deploy == 1) continue;
        cl_log(LOG_INFO, "%s: instance %d, nodest %s", __func__, inst->id, nst->name.c_str());
        if ((nst->run_inst == inst || nst->chosen_inst == inst) && node_available_for_service(srv, nst, inst->id) == 1) {
            choose(srv, nst, inst);
            cl_log(LOG_INFO, "Instance %d of service %s select running node %s", inst->id, s, nst->name.c_str());
        }
    }

    if (current_node_first()) (void)instance_select_prefer(srv);  // 1 for a service with instances

    for (const auto& ip : srv->instances) {
        srv_instance* inst = ip.get();
        if (!placeable(inst)) continue;
        cl_log(LOG_INFO, "Instance id %d of srv %s select from domain-node", inst->id, s);
        for (const auto& nst : srv->nodest_list) {
            if (nst->deploy == 1 || check_nodeid_in_instdomain(inst, nst.get()) != 1) continue;
            if (node_available_for_service(srv, nst.get(), inst->id) != 1) continue;
            choose(srv, nst.get(), inst);
            cl_log(LOG_INFO, "Instance %d of service %s select domain-node %s", inst->id, s, nst->name.c_str());
            break;
        }
    }

    if (srv->deployed != srv->inst_num) {
        cl_log(LOG_WARNING, "service %s, only %d instances distributed, instance number is %d", s, srv->deployed,
               srv->inst_num);
    }
    if (g_cl.dep_mode != 0 || srv->deployed == 0) return 0;
    srv_distribute_op_buf(srv, nullptr);
    return 1;
}

int instance_select_prefer(srv_struct* srv) {
    if (srv == nullptr || srv->instances.empty()) return 0;
    if (srv->preferred.empty()) return 1;
    const char* s = srv->name.c_str();
    // Instances that run nowhere first, then those with a run node.
    for (const bool with_run_node : {false, true}) {
        for (const auto& ip : srv->instances) {
            srv_instance* inst = ip.get();
            if ((inst->run_node != nullptr) != with_run_node) continue;
            if (inst->auto_run == 0) {
                log_stopped_manually(srv, inst);
                continue;
            }
            if (!placeable(inst)) continue;
            cl_log(LOG_INFO, "Instance id %d of srv %s select from prefer-node", inst->id, s);
            nodest* run = inst->run_node;
            if (run != nullptr && find_str_in_list(srv->preferred, run->name.c_str()) != nullptr) {
                if (node_available_for_service(srv, run, inst->id) == 1) {
                    choose(srv, run, inst);
                    cl_log(LOG_INFO, "Instance %d of service %s select running prefer-node %s", inst->id, s,
                           run->name.c_str());
                }
                continue;
            }
            if (nodest* nst = preferred_for_instance(srv, inst)) {
                choose(srv, nst, inst);
                cl_log(LOG_INFO, "Instance %d of service %s select prefer-node %s", inst->id, s, nst->name.c_str());
            }
        }
    }
    return 1;
}

int get_buffer_node(srv_struct* srv, int instance, std::string* node) {
    if (srv == nullptr || node == nullptr) return 0;
    if (g_cl.dep_mode != 0 && get_buffer_node_dep(srv, instance, node) == 1) return 1;
    for (const s_op* op : waiting_deploys(srv)) {
        if (instance < 0) {
            if (op->target_node.empty()) continue;
            nodest* nst = find_srv_nodest(srv, op->target_node.c_str());
            if (node_available_for_service(srv, nst, -1) == 1) {
                *node = nst->name;
                return 1;
            }
            continue;
        }
        for (const auto& nop : op->nodeops) {
            if (nop->target != 1 || nop->instance_id != instance) continue;
            nodest* nst = nop->nst != nullptr ? nop->nst : find_srv_nodest(srv, nop->node.c_str());
            if (node_available_for_service(srv, nst, instance) == 1) {
                *node = nst->name;
                return 1;
            }
        }
    }
    return 0;
}

void clear_service_deploy_flag(srv_struct* srv) {
    if (srv == nullptr) return;
    for (const auto& nst : srv->nodest_list) {
        if (nst == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "nodest");
            return;
        }
        nst->deploy = 2;
        nst->chosen_inst = nullptr;
    }
    srv->deployed = 0;
    for (const auto& inst : srv->instances) {
        if (inst == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "instance");
            return;
        }
        inst->chosen = 0;
    }
}

void instance_deploy_reset(srv_instance* inst) {
    if (inst == nullptr) return;
    inst->chosen = 0;
    for (const auto& d : inst->domain) {
        nodest* nst = find_srv_nodest(inst->srv, d->nodename.c_str());
        if (nst == nullptr) continue;
        nst->deploy = 2;
        nst->chosen_inst = nullptr;
    }
}

void reset_instance_deploy(srv_struct* srv) {
    if (srv == nullptr) return;
    clear_service_deploy_flag(srv);
    for (const auto& inst : srv->instances) {
        nodest* nst = inst->run_node;
        if (nst == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "nodest");
            continue;
        }
        choose(srv, nst, inst.get());
    }
}

void srv_distribute_by_mirror_connected(srv_struct* srv, const mirror_struct* mirror) {
    if (srv == nullptr || mirror == nullptr || !srv->run_node.empty()) return;
    cl_log(LOG_INFO, "Event_Cl: service %s distribute due to mirror %s cs status from sync to connected",
           srv->name.c_str(), mirror->name.c_str());
    (void)service_auto_distribute(srv);  // queued or not, nothing more to do here
}

// ---------------------------------------------------------------- deploy tick

void service_deploy_in_cluster() {
    if (!is_master() || distribution_held(__func__)) return;
    if (g_cl.dep_mode != 0 && process_srv_group_op() == 1) return;

    // Move the first buffered operation whose service has none in process,
    // then look again from the head.
    for (bool moved = true; moved;) {
        moved = false;
        for (auto it = g_cl.op_buf.begin(); it != g_cl.op_buf.end(); ++it) {
            const std::string name = (*it)->name;
            if (g_cl.op_proc.count(name) != 0) {
                cl_log(LOG_INFO, "service %s is processing", name.c_str());
                continue;
            }
            g_cl.op_proc[name] = std::move(*it);
            g_cl.op_buf.erase(it);
            cl_log(LOG_INFO, "move service %s from op_buf to op_proc", name.c_str());
            moved = true;
            break;
        }
    }

    if (g_cl.op_proc.empty()) {
        orc_send_sync();
        return;
    }
    // Sending may finish (and free) an operation: walk by name.
    std::vector<std::string> names;
    for (const auto& [name, op] : g_cl.op_proc) names.push_back(name);
    for (const auto& name : names) {
        const auto it = g_cl.op_proc.find(name);
        if (it != g_cl.op_proc.end()) process_srv_op(it->second.get());
    }
}
