// The master's side of the forwarded tool commands: the common checks, the
// refusals that leave every state as it was, the preparation of the node
// states and the queued operations. The tool was answered by its own node
// already; only "c_clrf" is answered again, by this master.
#include "orc/tool_cmds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/placement.h"
#include "orc/rsc_deploy.h"

namespace {

// Takes a tool command that a node passed on and turns it into changed service, instance and node
// states plus operations queued for the cluster. The command handlers read the message fields,
// look up the service and, where they need them, the instance and node states, refuse on what they
// find, then mark the states and queue. In dependency mode a variant is offered most of these
// commands first, and its answer 1 ends the plain path. All of them work on the shared g_cl and
// service records without a lock of their own. Clearing a fault also resets this node's executor
// records and answers the sender before it syncs.
bool local_is_master() {
    const node_struct* self = find_node_by_name(g_cl.local_node.c_str());
    return self != nullptr && self->role == ROLE_MASTER;
}

// Returns nothing so that a void handler can log and leave in one statement, return
// null_error(...). The line goes out at debug level although its text says ERROR.
void null_error(const char* func, const char* what) { cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, what); }

// Every handler ends by moving the buffered operations on (nothing happens
// on a node that is not master).
struct deploy_at_end {
    deploy_at_end() = default;
    // Copying is deleted so that one guard in a handler means exactly one deploy call.
    deploy_at_end(const deploy_at_end&) = delete;
    deploy_at_end& operator=(const deploy_at_end&) = delete;
    // Runs on every way out of a handler, refusals included. The guard is each handler's first
    // local, so it is destroyed last, after the state changes and queue calls are done.
    ~deploy_at_end() { service_deploy_in_cluster(); }
};

// The checks of the service and instance commands, in their order: false
// when the command stops here (or the dependency-mode variant took it).
bool common_checks(ha_msg* msg, const char* func, const char* log_name, int (*dep_variant)(ha_msg*)) {
    // Mastership and a held distribution are tested before the message is even looked at, so a
    // node that is not master stops here without logging a null message.
    if (!local_is_master() || distribution_held(func)) return false;
    if (msg == nullptr) {
        null_error(func, "msg");
        return false;
    }
    // The variant runs before the orc_msg_for_master test, and only its answer 1 stops the plain
    // path; with 0 the command goes on as if there were no dependency mode. A null variant skips
    // the step, as instance migration needs.
    if (g_cl.dep_mode != 0 && dep_variant != nullptr && dep_variant(msg) == 1) return false;
    return orc_msg_for_master(msg, log_name) == 1;
}

// The message's decimal field as an int; none (logged) when missing or not a number.
std::optional<int> int_field(const ha_msg* msg, orc_field f, const char* func) {
    const auto v = orc_msg_int(msg, f, func);
    // The range is tested before the cast: 2147483648 gives no value instead of wrapping to a
    // negative int. Callers treat none as the end of the command.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

// The software and storage bits of the node state, for the instance (-1: all).
void clear_software_storage(nodest* nst, int instance) {
    // Service commands pass -1 here and instance commands pass the instance's id, so one
    // instance's command leaves the bits of the others alone.
    clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, instance);
    clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, instance);
}

// Every value but 1 reads as stop, which matches the handlers: a state of 0, 2 or -1 takes their
// stop branch too.
const char* start_stop(int st) { return st == 1 ? "start" : "stop"; }

// A migration's names, and the service with its states on both nodes.
struct move_cmd {
    // Filled in two steps: read_move sets the three names, then find_move uses them to set the
    // three pointers. Nothing here is owned or freed by the struct.
    const char* from = nullptr;
    const char* to = nullptr;
    const char* service = nullptr;
    srv_struct* srv = nullptr;
    nodest* from_nst = nullptr;
    nodest* to_nst = nullptr;
};

// A service whose management is off or that is unstable is not migrated.
bool may_migrate(const srv_struct* srv) {
    const char* s = srv->name.c_str();
    // Management is tested first, so a service that is both disabled and unstable is logged as
    // disabled.
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled, migration is cancelled", s);
        return false;
    }
    if (srv->control == 0) {
        cl_log(LOG_DEBUG, "service %s is unstable, migration is cancelled", s);
        return false;
    }
    return true;
}

// The three names of a migration: false (logged) when one is missing.
bool read_move(const ha_msg* msg, move_cmd& m) {
    // All three names are fetched before the test, so one missing name does not keep the others
    // from being looked up.
    m.from = orc_msg_value(msg, orc_field::FROMNODE);
    m.to = orc_msg_value(msg, orc_field::TONODE);
    m.service = orc_msg_value(msg, orc_field::SERVICE);
    return m.from != nullptr && m.to != nullptr && m.service != nullptr;
}

// The service and its states on both nodes: false (logged) when one is unknown.
bool find_move(move_cmd& m, const char* func) {
    // Needs the names of a successful read_move, since none is tested for null here. On failure
    // the pointers not yet reached stay null, so the caller must not go on with them.
    m.srv = find_srv_by_name(m.service);
    if (m.srv == nullptr) {
        null_error(func, "srv");
        return false;
    }
    m.from_nst = find_srv_nodest(m.srv, m.from);
    if (m.from_nst == nullptr) {
        null_error(func, "from_nodest");
        return false;
    }
    m.to_nst = find_srv_nodest(m.srv, m.to);
    if (m.to_nst == nullptr) {
        null_error(func, "to_nodest");
        return false;
    }
    return true;
}

// The one instance of the service that runs on the node, other than inst.
srv_instance* other_instance_on(srv_struct* srv, const srv_instance* inst, const char* node) {
    for (const auto& i : srv->instances) {
        // The instance itself is skipped by address, and one that runs nowhere is skipped before
        // its node's name is read. With instance 0 on node A and 1 on node B, asking for 0 and B
        // returns instance 1.
        if (i.get() == inst || i->run_node == nullptr) continue;
        if (i->run_node->name == node) return i.get();
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- c_trans

void t_cli_trans_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    if (!common_checks(msg, __func__, "T_CLI_TRANS", t_cli_trans_cbk_dep)) return;
    move_cmd m;
    if (!read_move(msg, m)) return;
    cl_log(LOG_INFO, "service %s migrate from %s to %s", m.service, m.from, m.to);
    if (!find_move(m, __func__)) return;
    srv_struct* srv = m.srv;
    const char* s = srv->name.c_str();
    // A service with several instances has no single place to move from; its instances are moved
    // one by one, by id, in t_cli_inst_migrate_cbk.
    if (srv->multinstance != 0) {
        cl_log(LOG_WARNING, "%s is mult-instance service, migration is cancelled", s);
        return;
    }
    if (!may_migrate(srv)) return;
    // A service that is still starting on the source may be moved as well; any other state there
    // means there is nothing to move.
    if (m.from_nst->srvst != SRV_RUNNING && m.from_nst->srvst != SRV_STARTING) {
        cl_log(LOG_WARNING, "service %s not running on node %s, migrate ignored", s, m.from);
        return;
    }
    // The target's bits are dropped before the availability test, so that test sees the node
    // without its earlier software and storage failures.
    clear_software_storage(m.to_nst, -1);
    if (node_available_for_service(srv, m.to_nst, -1) == 1) {
        srv_distribute_op_buf(srv, m.to_nst->name.c_str());
    } else {
        cl_log(LOG_DEBUG, "node %s invalid, service %s migration is cancelled", m.to, s);
    }
}

// ---------------------------------------------------------------- c_opsrv

void t_cli_opsrv_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    if (!common_checks(msg, __func__, "T_CLI_OPSRV", t_cli_opsrv_cbk_dep)) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const auto st = int_field(msg, orc_field::SRVST, __func__);
    if (!st) return;
    // The node is optional, unlike the service and the state: without one the command is meant for
    // the whole cluster, so a null here does not end the handler.
    const char* node = ha_msg_value(msg, orc_field_name(orc_field::NODE));
    cl_log(LOG_INFO, "manually %s service %s in %s", start_stop(*st), service, node != nullptr ? node : "cluster");

    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr) return null_error(__func__, "srv");
    // A named node must be known to the cluster even for a stop, although the stop below makes no
    // further use of it.
    if (node != nullptr && find_node_by_name(node) == nullptr) return;
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled in cluster, manually op is ignored", s);
        return;
    }

    // The stop is queued with a null node, where a start passes a node's name. It does not look at
    // run_node, so it is queued for a service that runs nowhere too.
    if (*st != 1) {
        set_service_autorun(srv, 0);
        if (srv->multinstance != 0) clear_service_deploy_flag(srv);
        srv_distribute_op_buf(srv, nullptr);
        return;
    }
    // The service's run_node is a name, and empty means it runs nowhere; an instance's run_node is
    // a pointer and is tested against null instead.
    if (!srv->run_node.empty()) {
        cl_log(LOG_WARNING, "service %s already running", s);
        return;
    }
    if (srv->frozen != 0) {
        cl_log(LOG_WARNING, "service %s is frozen, manual start is ignored", s);
        return;
    }
    set_service_autorun(srv, 1);
    // The bits go on every node state, not just on the named one, because a start without a node
    // leaves the choice among them to the automatic distribution.
    for (const auto& nst : srv->nodest_list) clear_software_storage(nst.get(), -1);
    if (node == nullptr) {
        if (srv->multinstance != 0) {
            // Instances carry an autorun flag of their own beside the service's, so each is
            // switched on before the distribution runs. An empty slot ends the command before
            // anything is distributed.
            for (const auto& inst : srv->instances) {
                if (inst == nullptr) return null_error(__func__, "instance");
                set_instance_autorun(inst.get(), 1);
            }
        }
        (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
        return;
    }
    // The node was found in the cluster above, but it may still have no state for this service,
    // hence the second lookup.
    nodest* nst = find_srv_nodest(srv, node);
    if (nst == nullptr) return null_error(__func__, "nodest");
    if (node_available_for_service(srv, nst, -1) == 1) srv_distribute_op_buf(srv, nst->name.c_str());
}

// ---------------------------------------------------------------- c_opinst

void t_cli_opinst_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    if (!common_checks(msg, __func__, "T_CLI_OPINST", t_cli_opinst_cbk_dep)) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const auto st = int_field(msg, orc_field::SRVST, __func__);
    if (!st) return;
    const auto id = int_field(msg, orc_field::INSTANCEID, __func__);
    if (!id) return;
    const char* node = ha_msg_value(msg, orc_field_name(orc_field::NODE));
    cl_log(LOG_INFO, "manually %s instance %d of service %s on %s", start_stop(*st), *id, service,
           node != nullptr ? node : "cluster");
    // A start must say where; a stop need not, as it takes the node from the instance itself. The
    // test stands before the lookups because it needs only the message.
    if (*st == 1 && node == nullptr) {
        cl_log(LOG_WARNING, "Instance %d has no node to start.", *id);
        return;
    }

    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr) return null_error(__func__, "srv");
    srv_instance* inst = find_srv_instance_by_id(srv, *id);
    if (inst == nullptr) return null_error(__func__, "instance");
    if (node != nullptr && find_node_by_name(node) == nullptr) return;
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled in cluster, manually op is ignored", s);
        return;
    }

    if (*st == 1) {
        // The node cannot be null here, since a start without one was refused above.
        nodest* nst = find_srv_nodest(srv, node);
        if (nst == nullptr) return null_error(__func__, "nodest");
        if (inst->run_node != nullptr) {
            cl_log(LOG_WARNING, "instance %d of service %s already running", inst->id, s);
            return;
        }
        if (inst->frozen != 0) {
            cl_log(LOG_WARNING, "instance %d is frozen, manual start is ignored", inst->id);
            return;
        }
        // Only the answer 1 puts the node in the instance's domain; any other result refuses the
        // start.
        if (check_nodeid_in_instdomain(inst, nst) != 1) {
            cl_log(LOG_WARNING, "node %s is not in the domain of instance %d, manual start is ignored", node, inst->id);
            return;
        }
        // Cleared on all nodes of the service but for this instance's id only, so failures
        // recorded for its sister instances stay.
        for (const auto& n : srv->nodest_list) clear_software_storage(n.get(), inst->id);
        if (node_available_for_service(srv, nst, inst->id) != 1) return;
        // The reset comes first and the marks are set afresh after it. Instance and node state
        // must agree when the operation is queued: the instance is chosen, the node's deploy is 1
        // and its chosen instance is this one.
        instance_deploy_reset(inst);
        set_instance_autorun(inst, 1);
        inst->chosen = 1;
        nst->deploy = 1;
        nst->chosen_inst = inst;
        instance_distribute_op_buf(srv, nst, inst);
        return;
    }
    // The stop goes to the node where the instance runs. It is read before the reset, so it does
    // not depend on what the reset does to the instance.
    nodest* nst = inst->run_node;
    if (nst == nullptr) {
        cl_log(LOG_WARNING, "the instance %d of service %s has stopped", inst->id, s);
        return;
    }
    instance_deploy_reset(inst);
    set_instance_autorun(inst, 0);
    inst->chosen = 0;
    // The mirror of the start: deploy is 2 instead of 1, the instance is no longer chosen and the
    // node has no chosen instance.
    nst->deploy = 2;
    nst->chosen_inst = nullptr;
    instance_distribute_op_buf(srv, nst, inst);
}

// ---------------------------------------------------------------- c_inst_migr

void t_cli_inst_migrate_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    // No variant is passed, because the one for instances wants the service and both node names
    // already resolved; it is asked near the end instead.
    if (!common_checks(msg, __func__, "T_CLI_INST_MIGR", nullptr)) return;
    move_cmd m;
    if (!read_move(msg, m)) return;
    const auto id = int_field(msg, orc_field::INSTANCEID, __func__);
    if (!id) return;
    cl_log(LOG_INFO, "instance %d of service %s migrate from %s to %s", *id, m.service, m.from, m.to);
    // Instance ids are 0..99; any other is not an instance of any service.
    if (*id < 0 || *id > 99) {
        cl_log(LOG_ERR, "instance id %d error", *id);
        return;
    }
    if (!find_move(m, __func__)) return;
    srv_struct* srv = m.srv;
    srv_instance* inst = find_srv_instance_by_id(srv, *id);
    if (inst == nullptr) return null_error(__func__, "instance");

    const char* s = srv->name.c_str();
    if (!may_migrate(srv)) return;
    if (inst->run_node == nullptr) {
        cl_log(LOG_WARNING, "instance %d not running, migrate ignored", inst->id);
        return;
    }
    // Both sides point to node states of the same service, so comparing addresses is enough.
    if (inst->run_node != m.from_nst) {
        cl_log(LOG_WARNING, "instance %d not running on node %s, migrate ignored", inst->id, m.from);
        return;
    }
    // A node runs at most one instance of a service by this path. If instance 1 already runs on
    // the target, moving instance 0 there is refused, whatever the domains say.
    if (const srv_instance* other = other_instance_on(srv, inst, m.to_nst->name.c_str())) {
        cl_log(LOG_WARNING, "instance %d of srv %s is running on node %s, instance %d migrate ignored", other->id, s,
               m.to, inst->id);
        return;
    }
    if (check_nodeid_in_instdomain(inst, m.to_nst) != 1) {
        cl_log(LOG_WARNING, "node %s is not in the domain of instance %d, manual migrate is ignored", m.to, inst->id);
        return;
    }
    clear_software_storage(m.to_nst, inst->id);
    if (node_available_for_service(srv, m.to_nst, inst->id) != 1) return;
    // Asked only when every check has passed. On 1 the variant has dealt with the whole group, and
    // queuing the single migration as well would handle this instance twice.
    if (g_cl.dep_mode != 0 &&
        t_cli_instance_mr_cbk_dep(srv, m.from_nst->name.c_str(), m.to_nst->name.c_str()) == 1) {
        return;
    }
    (void)instance_migrate_op_buf(srv, m.from_nst, m.to_nst, inst);  // the arguments are all checked above
}

// ---------------------------------------------------------------- c_mgsrv

void t_cli_mgmtsrv_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    // This handler does not go through common_checks, so a held distribution does not stop the
    // switch here.
    if (msg == nullptr || orc_msg_for_master(msg, "T_CLI_MGMTSRV") != 1) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const auto sw = int_field(msg, orc_field::SWITCH, __func__);
    if (!sw) return;
    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr) return;
    const char* s = srv->name.c_str();
    // An unstable service is refused in both directions, on and off, before the dependency variant
    // is asked.
    if (srv->control == 0) {
        cl_log(LOG_DEBUG, "%s: service %s out of control, so do nothing", __func__, s);
        return;
    }
    // Any value but 1 switches management off, so 0 and 2 do the same; the variant, the record and
    // the queue all get this normalised value.
    const int on = *sw == 1 ? 1 : 0;
    if (g_cl.dep_mode != 0 && do_srv_mgmt_dep(srv, on) == 1) return;
    cl_log(LOG_INFO, on == 1 ? "service %s is under control in HA now" : "service %s is ignored by HA now", s);
    srv->mgmt = on;
    // Once management is off the recorded states are no longer kept up, so each node goes to
    // UNKNOWN. Switching on leaves the states as they are.
    if (on == 0) {
        for (const auto& nst : srv->nodest_list) {
            cl_log(LOG_DEBUG, "%s: set srv %s on node %s to UNKNOWN", __func__, s, nst->name.c_str());
            update_srv_nodest(nst.get(), SRV_UNKNOWN, -1, -1, -1);
        }
    }
    // Sent after the switch and the node states are written, so the sync follows the change and
    // comes ahead of the queued operation.
    orc_send_sync();
    srv_mgmt_op_buf(srv, on);
}

// ---------------------------------------------------------------- c_clrf

namespace {

// The master's own executor: its flag and records of the service back to
// idle. false when a record is missing (the command stops there).
bool reset_local_executor(const char* service, const char* func) {
    lsx_srv* l = find_lsx_srv_by_name(service);
    // A service with no executor record on this node has nothing to reset, which counts as success
    // and lets the command go on.
    if (l == nullptr) return true;
    if (l->processing != 0) {
        cl_log(LOG_WARNING, "re-set service %s op_in_process to FALSE", service);
        l->processing = 0;
    }
    // Both records are looked up before either is changed, so a missing one leaves the other's
    // progress alone. The processing flag above has been cleared by then in any case.
    lsxd_op_srv* chk = find_lsxd_op_srv_by_name(&chk_srv_list, service);
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, service);
    if (chk == nullptr || op == nullptr) {
        null_error(func, "opsrv");
        return false;
    }
    if (chk->progress != SRV_PROGRESS_IDLE) {
        cl_log(LOG_WARNING, "re-set service %s check status to OP_SRV_OVER", service);
        chk->progress = SRV_PROGRESS_IDLE;
    }
    if (op->progress != SRV_PROGRESS_IDLE) {
        cl_log(LOG_WARNING, "re-set service %s op status to OP_SRV_OVER", service);
        op->progress = SRV_PROGRESS_IDLE;
    }
    return true;
}

// "c_clrf_ret" to the node the command came from: false when it could not be built.
bool send_clrf_ret(const char* to, long long orc_seq) {
    cvha::ha_msg_ptr ret = cvha::make_ha_msg();
    const std::string seq = std::to_string(orc_seq);
    // The null test comes first and the chain stops at the first failure, so no field is added to
    // a message that was not made. The sender's sequence number is echoed to let it match the
    // answer; ret frees the message on every return.
    if (!ret || ha_msg_add(ret.get(), F_TYPE, T_CLI_CLRFAULT_RET) != HA_OK ||
        ha_msg_add(ret.get(), F_ORIG, g_cl.local_node.c_str()) != HA_OK || ha_msg_add(ret.get(), F_TO, to) != HA_OK ||
        ha_msg_add(ret.get(), orc_field_name(orc_field::RETURN), "1") != HA_OK ||
        ha_msg_add(ret.get(), orc_field_name(orc_field::CLISEQ), seq.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "ha_msg_add failed.");
        return false;
    }
    hb_handle* hb = g_cl.hb;
    // A failed send is logged but still ends in true: false is kept for a message that could not
    // be built, so the caller goes on to sync and settle the service.
    if (hb == nullptr || hb->ops == nullptr || hb->ops->sendnodemsg == nullptr ||
        hb->ops->sendnodemsg(hb, ret.get(), to) != HA_OK) {
        cl_log(LOG_ERR, "%s: send %s to node %s failed", "t_cli_clrfault_cbk", T_CLI_CLRFAULT_RET, to);
    }
    return true;
}

}  // namespace

// Clears the flags, resets the local executor, answers the sender, syncs and then settles a
// stopped service, in that order. A refusal on the way to the answer returns without sending one.
void t_cli_clrfault_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    if (msg == nullptr || orc_msg_for_master(msg, "T_CLI_CLRFAULT") != 1) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const char* node = ha_msg_value(msg, orc_field_name(orc_field::NODE));
    const bool all = node != nullptr && std::string(node) == "all";
    cl_log(LOG_INFO, "clear service %s's serious fault flag in %s", service,
           all ? "cluster" : (node != nullptr ? node : "(none)"));
    // A missing or unreadable sequence number becomes 0 and is sent back as 0; it does not stop
    // the command.
    const long long orc_seq = cvha::dec_field(msg, orc_field_name(orc_field::CLISEQ)).value_or(0);
    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr) return;
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "service %s is disabled, clear-fault is cancelled", s);
        return;
    }
    if (node == nullptr) return;

    // One node or all of them end up in the same list, so a single loop serves both. The pointers
    // are borrowed from the service's own list.
    std::vector<nodest*> targets;
    if (all) {
        for (const auto& nst : srv->nodest_list) targets.push_back(nst.get());
    } else if (nodest* nst = find_srv_nodest(srv, node)) {
        targets.push_back(nst);
    } else {
        return;
    }
    for (nodest* nst : targets) {
        clear_srv_dep_flag(nst, NON_NET_STORAGE_FAIL_FLAG, -1);
        cl_log(LOG_DEBUG, "Event_SR: service %s clean S fault flag in node %s", s, nst->name.c_str());
        // Only the storage bit is taken out, so other failed resources stay recorded. The update
        // below passes the node's current state back in, as the command clears a fault and does
        // not change what runs.
        nst->fail_rsc &= ~FAIL_RSC_STORAGE;
        update_srv_nodest(nst, nst->srvst, -1, -1, -1);
    }
    // A service that runs nowhere loses its autorun here; a manual start through t_cli_opsrv_cbk
    // sets it again.
    if (srv->run_node.empty()) set_service_autorun(srv, 0);
    if (!reset_local_executor(s, __func__)) return;

    const char* src = orc_msg_value(msg, orc_field::ORIG);
    if (src == nullptr) return;
    if (!send_clrf_ret(src, orc_seq)) return;
    cl_log(LOG_DEBUG, "%s: send T_CLI_CLRFAULT_RET to node %s", __func__, src);
    orc_send_sync();

    // Only a service that runs nowhere is settled as stopped. With control back at 1, migration
    // and the management switch, which refuse on 0, accept it again. A running service keeps its
    // control value.
    if (srv->run_node.empty()) {
        cl_log(LOG_DEBUG, "%s: service %s control FALSE become stable", __func__, s);
        do_srv_stable(srv, SRV_STOPPED);
        srv->control = 1;
    }
}

// ---------------------------------------------------------------- c_oprsc

void t_cli_oprsc_cbk(ha_msg* msg) {
    deploy_at_end deploy;
    if (msg == nullptr) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const char* rsc = orc_msg_value(msg, orc_field::RESOURCE);
    if (rsc == nullptr) return;
    const auto st = int_field(msg, orc_field::RSCST, __func__);
    if (!st) return;
    cl_log(LOG_INFO, "manually %s resource %s", start_stop(*st), rsc);
    // Tested after the fields are read and logged, so the log line appears even where the message
    // turns out not to be for this master.
    if (orc_msg_for_master(msg, "T_CLI_OPRSC") != 1) return;

    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr) return null_error(__func__, "srv");
    const char* s = srv->name.c_str();
    if (srv->mgmt == 0) {
        cl_log(LOG_WARNING, "%s: service %s is disabled, cmd ignored", __func__, s);
        return;
    }
    // A resource is handled only inside a running service: a start needs the service's node as its
    // target, and without one there is none to give.
    if (srv->run_node.empty()) {
        cl_log(LOG_WARNING, "%s: service %s is not running, resource %s %s operation ignored", __func__, s, rsc,
               start_stop(*st));
        return;
    }
    if (*st == 1) {
        cl_log(LOG_DEBUG, "%s:start node %s ", __func__, srv->run_node.c_str());
        rsc_deploy_op_buf(srv, rsc, srv->run_node.c_str());
        return;
    }
    // Stopping a resource can pull the ground from under dependent services, so this needs the
    // check's answer 1, while a start does not. The empty node name sets a stop apart from a start
    // in the queue.
    if (check_manual_stop_srvdep(srv) == 1) rsc_deploy_op_buf(srv, rsc, "");
}
