// The master's side of the node operations: a reply is matched to the node
// operation registered under its number (and must name that operation's
// service and node before the registration is touched), the node's new
// service state is recorded, and the service operation completes, fails
// (and the service is placed again) or, on a time-out, ends.
#include "orc/replies.h"

#include <algorithm>
#include <string>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/trap.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"
#include "orc/placement.h"

namespace {

constexpr int TRAP_SPLITBRAIN = 17;
constexpr int REASON_SPLITBRAIN = 12;
constexpr int TRAP_OP_TIMEOUT = 15;
constexpr int REASON_OP_TIMEOUT = 13;

// A reply's fields with the defaults they have before reading.
struct reply {
    // The service reply handler takes exactly 1 as success and sends every other value, this
    // default included, down the failure path.
    int ret = 0;
    std::uint32_t seqno = 0;
    int fail_rsc = 0;
    int srvst = SRV_UNKNOWN;
    // -1 stands for the whole service; 0 and above name one instance.
    int instance = -1;
    int mgmt_stat = 0;
    // Both names are bare pointers that the reply does not own, so a value needed after an
    // operation is released is copied into a string first.
    const char* service = nullptr;
    const char* src = nullptr;
};

// Reads the listed numeric fields into the reply: false (logged) at the first missing one.
bool read_ints(const ha_msg* msg, const char* func, reply& r, std::initializer_list<orc_field> fields) {
    // Fields are stored in list order, so when a later one is missing the earlier ones are already
    // filled in; callers give up on false and do not use the partly read reply. A field without a
    // case below has to be present but its value is dropped.
    for (orc_field f : fields) {
        const auto v = orc_msg_int(msg, f, func);
        if (!v) return false;
        switch (f) {
        case orc_field::RETURN: r.ret = static_cast<int>(*v); break;
        case orc_field::SEQNO: r.seqno = static_cast<std::uint32_t>(*v); break;
        case orc_field::FAILRSC: r.fail_rsc = static_cast<int>(*v); break;
        case orc_field::SRVST: r.srvst = static_cast<int>(*v); break;
        case orc_field::INSTANCEID: r.instance = static_cast<int>(*v); break;
        case orc_field::MGMTSTAT: r.mgmt_stat = static_cast<int>(*v); break;
        default: break;
        }
    }
    return true;
}

// Both names must be there before matches() is called, since it builds a string from the service
// and compares the node without testing for null.
bool read_names(const ha_msg* msg, reply& r) {
    r.service = orc_msg_value(msg, orc_field::SERVICE);
    if (r.service == nullptr) return false;
    r.src = orc_msg_value(msg, orc_field::ORIG);
    return r.src != nullptr;
}

// The reply answers this node operation: same service and same node.
bool matches(const srv_nodeop* nop, const reply& r) {
    // The name from the message is cut to MODEL_NAME_MAX characters before the comparison, so a
    // longer one still matches an operation named by its first MODEL_NAME_MAX characters. The node
    // name is compared whole.
    const std::string service = std::string(r.service).substr(0, MODEL_NAME_MAX);
    return nop->op != nullptr && nop->op->name == service && nop->node == r.src;
}

// Takes a matching reply's node operation out of the table and stops its timer.
void unregister(srv_nodeop* nop) {
    // The timer goes together with the table entry, so lsx_op_timeout does not run for an
    // operation that has been answered. The node operation itself stays alive in its service
    // operation until drop_nodeop.
    if (remove_nodeop_from_seqtable(nop)) cl_log(LOG_INFO, "remove %X from seq_lsx", nop->seqno);
    clear_timer(&nop->lsx_timer, "LSX");
}

// Removes the node operation from its service operation and frees it: the
// number of node operations left.
std::size_t drop_nodeop(srv_nodeop* nop) {
    // The owner is fetched first because the erase destroys nop. Callers must not touch nop
    // afterwards; a result of 0 tells them that the last node has answered and the service
    // operation can be finished.
    s_op* op = nop->op;
    std::erase_if(op->nodeops, [nop](const std::unique_ptr<srv_nodeop>& p) { return p.get() == nop; });
    return op->nodeops.size();
}

// The service operation ends in failure, whatever node operations remain.
void release_failed_op(const std::string& srv, int srvst) {
    // In dependency mode the scheduler is asked first, and only its answer 1 means that it has
    // dealt with the operation. With any other answer, or outside that mode, the operation is
    // finished here.
    if (g_cl.dep_mode != 0 && release_sop_from_op_proc_dep(srv.c_str(), 1, srvst) == 1) return;
    srv_op_finish(srv);
}

nodest* nodest_of(srv_nodeop* nop, srv_struct* srv, const char* node) {
    // The node state kept in the operation wins; the search by node name is the fallback. The
    // result can be null when neither gives one.
    if (nop != nullptr && nop->nst != nullptr) return nop->nst;
    return srv != nullptr ? find_srv_nodest(srv, node) : nullptr;
}

std::string instance_suffix(int instance) {
    // Instance 2 gives "(instance_id=2)"; -1 gives an empty string, so texts about a whole service
    // carry no suffix.
    return instance >= 0 ? "(instance_id=" + std::to_string(instance) + ")" : std::string();
}

// Part of the lock disk: the service placed again some time after the
// master's own node failed to lock it.
gboolean lock_fail_redistribute(gpointer data) {
    auto* nst = static_cast<nodest*>(data);
    if (nst == nullptr || nst->srv == nullptr) {
        cl_log(LOG_ERR, "lock disk timer out error");
    } else {
        srv_struct* srv = nst->srv;
        // Zeroed before anything else can look at it, so that a later clear_timer does not try to
        // remove a source that has already ended.
        srv->lock_timer = 0;  // this source ends with the call
        cl_log(LOG_INFO, "after lock service %s failed, the timer timed out, distribute it", srv->name.c_str());
        clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, -1);
        (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
    }
    service_deploy_in_cluster();
    // FALSE makes GLib drop the source, so each armed timer fires once.
    return FALSE;
}

// Seconds before a service whose lock failed is placed again.
int lock_fail_delay(const srv_struct* srv) {
    // With a check time-out of 10, 3 allowed errors and a stop time-out of 20 the wait is 10 * 3 +
    // 2 * 20 = 70 seconds. A service that is not in the list falls back to its total time-out.
    if (const lsx_srv* l = find_lsx_srv_by_name(srv->name.c_str())) {
        return l->check_timeout * l->maxerrcount + 2 * l->stop_timeout;
    }
    return srv->total_timeout;
}

// The highest ancestor in the service dependency tree that does not run,
// or whose run node is stopping it; null when none.
srv_struct* highest_stopped_ancestor(const srv_struct* srv) {
    const auto it = g_cl.srvdep_names.find(srv->name);
    const ha_gnode* gnode = it != g_cl.srvdep_names.end() ? it->second : nullptr;
    if (gnode == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "lsx_opfail_process", "gnode");
        return nullptr;
    }
    srv_struct* found = nullptr;
    // The walk goes up to the root but does not test the root itself, the node without a parent. A
    // running ancestor does not end it, and each later hit replaces the earlier one: with root > A
    // > B > service and both A and B stopped, the result is A.
    for (const ha_gnode* p = gnode->parent; p != nullptr && p->parent != nullptr; p = p->parent) {
        srv_struct* a = find_srv_by_name(p->name().c_str());
        if (a == nullptr) continue;
        const nodest* on_run = a->run_node.empty() ? nullptr : find_srv_nodest(a, a->run_node.c_str());
        // A run node that is set but has no node state in the service counts as running here,
        // since nothing shows that it is stopping.
        if (a->run_node.empty() || (on_run != nullptr && on_run->srvst == SRV_STOPPING)) found = a;
    }
    return found;
}

}  // namespace

// ---------------------------------------------------------------- n_srv_ret

void t_lsx_srv_ret_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: msg is NULL", __func__);
        return;
    }
    reply r;
    // A missing field drops the reply before any state changes. The resource information only has
    // to be present; its value is not used here.
    if (!read_ints(msg, __func__, r, {orc_field::RETURN, orc_field::FAILRSC}) || !read_names(msg, r) ||
        !read_ints(msg, __func__, r, {orc_field::SEQNO, orc_field::SRVST}) ||
        orc_msg_value(msg, orc_field::RSCINFO) == nullptr || !read_ints(msg, __func__, r, {orc_field::INSTANCEID})) {
        return;
    }
    cl_log(LOG_DEBUG, "Event_Cluster: service:%s, node:%s, status:%s, ret_val %d, fail_rsc %d, lsx_seq %X, instance %d",
           r.service, r.src, srvst_to_str(r.srvst), r.ret, r.fail_rsc, r.seqno, r.instance);
    srv_struct* srv = find_srv_by_name(r.service);
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: srv NULL", __func__);
        return;
    }
    // Outside dependency mode LSX_LOCAL_STOP_SEQNO marks a stop that no registered operation asked
    // for, handled at the end. In dependency mode that number is looked up in the table like any
    // other.
    if (g_cl.dep_mode != 0 || r.seqno != LSX_LOCAL_STOP_SEQNO) {
        srv_nodeop* nop = find_nodeop_by_seqno(r.seqno);
        // The registered operation keeps its entry and its timer, so its real reply or its
        // time-out can still settle it.
        if (nop != nullptr && !matches(nop, r)) {
            cl_log(LOG_ERR, "%s: ERR, F_SERVICE srvid or nodeid difference from F_SEQNO relative", __func__);
            return;
        }
        if (nop != nullptr) {
            // Done before the two handlers below, because both destroy the node operation.
            unregister(nop);
            if (r.ret == 1) {
                cl_log(LOG_DEBUG, "service %s operation success on node %s", r.service, r.src);
                lsx_opsuccess_process(msg, nop);
            } else {
                cl_log(LOG_ERR, "service %s operation failed on node %s", r.service, r.src);
                lsx_opfail_process(msg, nop);
            }
            return;
        }
        cl_log(LOG_WARNING, "Event_Cl: service (%s) op (%X) on node %s has deleted from g_cl.seq_lsx before.",
               r.service, r.seqno, r.src);
        // A late reply, for instance after lsx_op_timeout removed the entry. No operation is left
        // to complete, so only the node's state is brought up to date, and a sync goes out only if
        // it changed.
        nodest* nst = find_srv_nodest(srv, r.src);
        if (nst != nullptr && nst->srvst != r.srvst) {
            update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
            orc_send_sync();
        }
        // This is the report that a service frozen by lsx_op_timeout waits for, so the freeze is
        // lifted even when the state is unchanged.
        set_srv_frozen(srv, 0);
        return;
    }
    // A node stopped the service on its own (its work link failed).
    if (r.srvst == SRV_UNSTABLE) {
        // The service's deploy operation is released before the stable operation is requested.
        release_srv_op(srv->name.c_str(), SOP_DEPLOY);
        do_srv_stable(srv, SRV_UNSTABLE);
    }
    if (nodest* nst = find_srv_nodest(srv, r.src)) {
        update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
        orc_send_sync();
    }
}

void lsx_opsuccess_process(ha_msg* msg, srv_nodeop* nop) {
    if (msg == nullptr || nop == nullptr || nop->op == nullptr) {
        cl_log(LOG_ERR, "%s: param error", __func__);
        return;
    }
    reply r;
    if (!read_ints(msg, __func__, r, {orc_field::SRVST})) return;
    r.src = orc_msg_value(msg, orc_field::ORIG);
    if (r.src == nullptr || !read_ints(msg, __func__, r, {orc_field::INSTANCEID})) return;

    s_op* op = nop->op;
    // Copied because finishing the operation below ends the life of op and its name.
    const std::string name = op->name;
    srv_struct* srv = op->srv != nullptr ? op->srv : find_srv_by_name(name.c_str());
    nodest* nst = nodest_of(nop, srv, r.src);
    if (nst != nullptr) {
        // A stop that succeeded on a node that had failed keeps its failure
        // marks, as does a node left unstable.
        const bool keep_marks = (nst->result != OP_SUCCESS && r.srvst == SRV_STOPPED) || r.srvst == SRV_UNSTABLE;
        if (nst->srvst != r.srvst) {
            cl_log(LOG_INFO, "Event_ST: service %s(%s -> %s) on %s", name.c_str(), srvst_to_str(nst->srvst),
                   srvst_to_str(r.srvst), nst->name.c_str());
            nst->srvst = r.srvst;
        }
        cl_log(LOG_DEBUG, "Event_Cluster: get a msg from %s op success, service:%s, status:%s, instance %d", r.src,
               name.c_str(), srvst_to_str(r.srvst), r.instance);
        // One success starts the count of lock failures afresh, so lsx_opfail_process may again
        // delay up to max_lock times.
        if (srv != nullptr) srv->lock_fail = 0;
        update_srv_nodest(nst, r.srvst, keep_marks ? 0 : -1, keep_marks ? 0 : -1, r.instance);
    }
    // While other nodes still owe an answer the service operation stays open and only the new
    // state is sent out.
    if (drop_nodeop(nop) != 0) {
        orc_send_sync();
    } else {
        srv = find_srv_by_name(name.c_str());
        if (srv == nullptr) {
            cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", __func__, "srv");
        } else if (!srv->run_node.empty() && srv->auto_run == 0) {
            cl_log(LOG_WARNING, "service %s is running now, enable auto_run, disk_resume", srv->name.c_str());
            set_service_autorun(srv, 1);
        }
        srv_op_finish(name);
        orc_send_sync();
    }
    service_deploy_in_cluster();
}

void lsx_opfail_process(ha_msg* msg, srv_nodeop* nop) {
    if (msg == nullptr || nop == nullptr || nop->op == nullptr) {
        cl_log(LOG_ERR, "%s: param error", __func__);
        return;
    }
    reply r;
    if (!read_ints(msg, __func__, r, {orc_field::FAILRSC, orc_field::RETURN, orc_field::SRVST})) return;
    r.src = orc_msg_value(msg, orc_field::ORIG);
    if (r.src == nullptr || !read_ints(msg, __func__, r, {orc_field::INSTANCEID})) return;

    // Everything the release frees is copied first.
    const std::string name = nop->op->name;
    const std::string src = r.src;
    srv_struct* srv = nop->op->srv != nullptr ? nop->op->srv : find_srv_by_name(name.c_str());
    nodest* nst = nodest_of(nop, srv, r.src);
    cl_log(LOG_DEBUG, "%s: node %s", __func__, src.c_str());
    cl_log(LOG_DEBUG, "Event_Cluster: get a msg from %s op fail, service:%s, status:%s, failrsc %d, instance %d",
           src.c_str(), name.c_str(), srvst_to_str(r.srvst), r.fail_rsc, r.instance);
    // Recorded before the service is placed again, so the choice of a node is made with this
    // failure already in the model.
    if (nst != nullptr) update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);

    // The count is ignored: one failed node ends the whole service operation in the next call.
    drop_nodeop(nop);
    release_failed_op(name, r.srvst);

    // The reasons are bits. Split brain is tested as one bit among others, while the lock case
    // below needs an exact match, so a lock failure combined with another reason is not given the
    // delayed retry.
    const unsigned fail = static_cast<unsigned>(r.fail_rsc);
    if ((fail & FAIL_RSC_SPLITBRAIN) != 0) {
        cl_log(LOG_ERR, "%s IP-exist, split-brain occured", name.c_str());
        const std::string text = "HA believes service " + name + instance_suffix(r.instance) +
                                 " is online on the other node, service is canceled";
        snmp_construct_trap_msg(TRAP_SPLITBRAIN, g_cl.system_type, REASON_SPLITBRAIN, g_cl.local_node, g_cl.local_node,
                                g_cl.clustername, text, snmp_get_event_time());
        cl_log(LOG_ERR, "Event_Snmp: %s", text.c_str());
        adjust_splitbrain_by_srvname(name.c_str(), r.instance);
    }
    if (srv == nullptr) {
        service_deploy_in_cluster();
        return;
    }
    clean_srv_fault_flag(srv, src.c_str(), nullptr, r.instance);
    orc_send_sync();

    // An unstable service is not placed again here: with a failure reason it gets a stable
    // operation, and with none nothing is queued.
    if (r.srvst != SRV_UNSTABLE) {
        // With max_lock 3, failures counted at 0, 1 and 2 wait for the timer, and the next one, at
        // 3, is distributed at once. Failures on other nodes are not delayed.
        if (fail == FAIL_RSC_LOCK && src == g_cl.local_node && srv->lock_fail < srv->max_lock) {
            const int delay = lock_fail_delay(srv);
            // An earlier timer is removed first; otherwise its id would be overwritten and two
            // redistributions could be pending for one service.
            clear_timer(&srv->lock_timer, "lock_timer");
            // The timer takes milliseconds, so 70 seconds become 70000. A negative delay is raised
            // to 0 before the conversion to unsigned, which would turn it into a huge wait.
            srv->lock_timer = lsx_timer_add(static_cast<guint>(std::max(delay, 0)) * 1000U, lock_fail_redistribute, nst);
            ++srv->lock_fail;
            cl_log(LOG_DEBUG, "lock srv %s failed, after %d seconds redistribute it", name.c_str(), delay);
        } else {
            (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
        }
    } else if (fail != 0) {
        do_srv_stable(srv, SRV_UNSTABLE);
        // A stopped ancestor depends on the outcome too, so the topmost one is given a stable
        // operation as well.
        if (srv_struct* a = highest_stopped_ancestor(srv)) {
            cl_log(LOG_INFO, "Service %s is abnormal, set it to be unstable due to dependent service is unstable.",
                   a->name.c_str());
            do_srv_stable(a, SRV_UNSTABLE);
        }
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- time-out

void lsx_op_timeout(std::uint32_t seqno) {
    // No entry means that a reply came first and there is nothing to time out.
    const auto it = g_cl.seq_lsx.find(seqno);
    if (it == g_cl.seq_lsx.end() || it->second == nullptr) return;
    srv_nodeop* nop = it->second;
    // Removed at once, so a reply that arrives later takes the path for deleted operations in
    // t_lsx_srv_ret_cbk.
    g_cl.seq_lsx.erase(it);

    const node_struct* node = find_node_by_name(nop->node.c_str());
    if (node == nullptr) return;
    if (node->status != NODE_ACTIVE) {
        cl_log(LOG_DEBUG, "%s: node %s already dead, op_timeout ignored", __func__, nop->node.c_str());
        return;
    }
    srv_struct* srv = nop->op != nullptr ? nop->op->srv : nullptr;
    if (srv == nullptr) {
        cl_log(LOG_DEBUG, "%s: srv NULL", __func__);
        return;
    }
    // The release below frees the node operation: keep what is used after it.
    const std::string node_name = nop->node;
    const std::string name = nop->op->name;
    const int instance = nop->instance_id;
    nodest* nst = nodest_of(nop, srv, node_name.c_str());
    // The kind of operation is taken from the node's recorded state; anything but SRV_STARTING, a
    // missing node state included, is handled as a stop.
    const bool starting = nst != nullptr && nst->srvst == SRV_STARTING;

    // For instance 2 of a service db on node n1 a start gives "service db(instance_id=2) start
    // timeout on node n1".
    const std::string text = "service " + name + instance_suffix(instance) + " " + (starting ? "start" : "stop") +
                             " timeout on node " + node_name;
    snmp_construct_trap_msg(TRAP_OP_TIMEOUT, "failover", REASON_OP_TIMEOUT, name, g_cl.local_node, g_cl.clustername,
                            text, snmp_get_event_time());
    cl_log(LOG_WARNING, "Event_Snmp: %s", text.c_str());

    // The old operation is ended before the branches below, one of which places the service again.
    release_failed_op(name, nst != nullptr ? nst->srvst : SRV_UNKNOWN);

    if (g_cl.lockdisk_used != 0) {
        // An instance is locked under its own key.
        const std::string key = qdisk_lock_key(name, instance);
        // The lock stands in for the reply that did not come. A start with the lock held counts as
        // running, a start without it as failed, and a stop without it as stopped; a stop with the
        // lock still held proves nothing and falls through to the freeze.
        const bool locked = qdisk_service_status(key.c_str(), node_name.c_str()) == 1;
        if (starting) {
            if (locked) {
                update_srv_nodest(nst, SRV_RUNNING, -1, -1, instance);
            } else {
                // Marked as a failed start before distributing, so the new placement is made with
                // the time-out on record.
                update_srv_nodest(nst, SRV_STOPPED, static_cast<int>(FAIL_RSC_TIMEOUT), OP_START_FAILED, instance);
                (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
                service_deploy_in_cluster();
            }
            orc_send_sync();
            return;
        }
        if (!locked) {
            update_srv_nodest(nst, SRV_STOPPED, -1, -1, instance);
            orc_send_sync();
            return;
        }
    }
    // Where the service stands is unknown: keep it as it is until a node reports.
    cl_log(LOG_DEBUG, "%s: LSXD op %X timeout, frozen srv %s", __func__, seqno, name.c_str());
    // Reached without a lock disk, or when a stop timed out with the lock still held. A late
    // service reply from a node lifts the freeze.
    set_srv_frozen(srv, 1);
    orc_send_sync();
}

// ---------------------------------------------------------------- n_mgmt_ret

void t_lsx_mgmt_ret_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: msg is NULL", __func__);
        return;
    }
    reply r;
    if (!read_ints(msg, __func__, r, {orc_field::RETURN}) || !read_names(msg, r) ||
        !read_ints(msg, __func__, r,
                   {orc_field::SEQNO, orc_field::SRVST, orc_field::FAILRSC, orc_field::INSTANCEID, orc_field::MGMTSTAT})) {
        return;
    }
    cl_log(LOG_DEBUG,
           "Event_Cluster: get a msg form  node %s mgmt ret, service %s, srvst %s, res %d, fail_rsc %d, instance %d, "
           "mgmt_stat %d",
           r.src, r.service, srvst_to_str(r.srvst), r.ret, r.fail_rsc, r.instance, r.mgmt_stat);
    srv_nodeop* nop = find_nodeop_by_seqno(r.seqno);
    // Unlike a late service reply, a late management reply changes nothing, not even the node's
    // state.
    if (nop == nullptr) return;
    if (!matches(nop, r)) {
        cl_log(LOG_ERR, "F_SERVICE srvid difference from F_SEQNO relative");
        return;
    }
    unregister(nop);
    s_op* op = nop->op;
    const std::string name = op->name;
    srv_struct* srv = op->srv != nullptr ? op->srv : find_srv_by_name(name.c_str());
    if (srv == nullptr) return;
    nodest* nst = nodest_of(nop, srv, r.src);
    // One unstable node takes the service out of control for the whole operation: later good
    // replies update their own node but do not set these flags back.
    if (r.srvst == SRV_UNSTABLE) {
        srv->control = 0;
        op->controllable = 0;
        set_srv_nodes_unstable(srv);
        update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
    } else {
        update_srv_nodest(nst, r.srvst, -1, -1, r.instance);
    }
    // Every reply but the last only records its node; what follows judges the service once all
    // nodes have answered.
    if (drop_nodeop(nop) != 0) return;

    cl_log(LOG_DEBUG, "service %s mgmt op complete", name.c_str());
    // Both values are taken before srv_op_finish ends the operation that holds them.
    const int sw = op->sw;
    const bool controllable = op->controllable != 0;
    srv_op_finish(name);

    if (sw == 0) {
        cl_log(LOG_INFO, "service %s is disabled successfully", name.c_str());
        // After a disable no node's state is claimed to be known, and with no run node left the
        // service is not distributed from here.
        for (const auto& n : srv->nodest_list) {
            update_srv_nodest(n.get(), SRV_UNKNOWN, -1, -1, -1);
            cl_log(LOG_DEBUG, "%s: set srv %s on node %s to UNKNOWN", __func__, name.c_str(), n->name.c_str());
        }
        srv->run_node.clear();
        return;
    }
    if (!controllable) {
        cl_log(LOG_INFO, "service %s is out of control", name.c_str());
        // The reason is that of the last reply, the one that completed the operation; earlier
        // replies left theirs in the node states.
        if (r.fail_rsc != 0) do_srv_stable(srv, SRV_UNSTABLE);
        return;
    }
    // The name kept is that of the last running node found, which is used only when the count is
    // exactly 1. Two running nodes of a single-instance service lead to the last branch, where the
    // run node is cleared and the service placed again.
    int running = 0;
    std::string run_node;
    for (const auto& n : srv->nodest_list) {
        if (n->srvst == SRV_RUNNING) {
            ++running;
            run_node = n->name;
        }
    }
    if (running == 1) {
        // Set before the check below, which is given just the service name and so has to find the
        // node through the model.
        srv->run_node = run_node;
        if (g_cl.dep_mode != 0 && running_on_appropriate_node(name.c_str()) == 0) {
            cl_log(LOG_WARNING, "service %s not running on appropriate node", name.c_str());
            srv->run_node.clear();
            (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
        } else {
            cl_log(LOG_INFO, "service %s is enabled successful on node %s", name.c_str(), run_node.c_str());
        }
    } else if (running == 0) {
        cl_log(LOG_DEBUG, "service %s currently not running in cluster", name.c_str());
        srv->run_node.clear();
        // Nothing runs, and a positive status in the last reply asks for a new placement.
        // Otherwise the service is left stopped.
        if (r.mgmt_stat > 0) {
            cl_log(LOG_DEBUG, "service %s status abnormal on %s", name.c_str(), r.src);
            (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
        }
    } else if (srv->multinstance != 0) {
        cl_log(LOG_INFO, "service %s is enabled successful", name.c_str());
    } else {
        cl_log(LOG_WARNING, "service %s running on at least two node", name.c_str());
        srv->run_node.clear();
        (void)service_auto_distribute(srv);  // queued or not, the deploy tick follows
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- n_srv_stable_ret

void t_lsx_srvstable_ret_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: msg is NULL", __func__);
        return;
    }
    reply r;
    if (!read_ints(msg, __func__, r, {orc_field::RETURN}) || !read_names(msg, r) ||
        !read_ints(msg, __func__, r, {orc_field::SEQNO, orc_field::SRVST, orc_field::FAILRSC, orc_field::INSTANCEID})) {
        return;
    }
    cl_log(LOG_DEBUG, "STABLE_RET: service %s node %s srvst %s ret %d failrsc %d", r.service, r.src,
           srvst_to_str(r.srvst), r.ret, r.fail_rsc);
    // A reply whose operation is gone leaves the node's state alone; only the deploy tick at the
    // end follows.
    if (srv_nodeop* nop = find_nodeop_by_seqno(r.seqno)) {
        if (!matches(nop, r)) {
            cl_log(LOG_ERR, "%s: F_SERVICE srvid difference from F_SEQNO relative", __func__);
            return;
        }
        unregister(nop);
        s_op* op = nop->op;
        const std::string name = op->name;
        srv_struct* srv = find_srv_by_name(name.c_str());
        bool unstable = false;
        if (srv != nullptr) {
            nodest* nst = nodest_of(nop, srv, r.src);
            if (r.srvst == SRV_UNSTABLE) {
                update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
                // Remembered past the end of the operation. An unstable state without a failure
                // reason does not ask for another stable operation.
                unstable = r.fail_rsc != 0;
            } else {
                update_srv_nodest(nst, r.srvst, -1, -1, r.instance);
            }
        }
        // Read now for the log line, since op is gone once srv_op_finish has run.
        const int target = op->target_state;
        if (drop_nodeop(nop) == 0) {
            cl_log(LOG_DEBUG, "service %s stable op complete, op type:%d", name.c_str(), target);
            // Finished even when the service is no longer found, so the operation does not outlive
            // its last node operation.
            srv_op_finish(name);
        }
        // Queued after this operation is settled: it moves on its deploy tick.
        if (unstable) do_srv_stable(srv, SRV_UNSTABLE);
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- node states

void set_srv_on_node_unknown(srv_struct* srv, nodest* nst) {
    if (srv == nullptr || nst == nullptr) return;
    // The last -1 applies the state to the whole service, not one instance. No sync is sent from
    // here; that is left to the caller.
    update_srv_nodest(nst, SRV_UNKNOWN, -1, -1, -1);
    cl_log(LOG_DEBUG, "set service %s on node %s to UNKNOWN", srv->name.c_str(), nst->name.c_str());
}
