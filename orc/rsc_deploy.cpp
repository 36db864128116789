// Resource operations of the master: one node operation per active node
// that takes part (stops first, the start on the run node last), sent one at
// a time; each answer is matched to the node operation in flight before it
// is accepted, and recorded as the node's `fail_op` mark; the last answer
// decides the resource's management flag.
#include "orc/rsc_deploy.h"

#include <algorithm>
#include <memory>
#include <string>

#include "clients/model_update.h"
#include "clients/states.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/srvdep.h"

namespace {

constexpr const char* ORC_APP = "orc";

// `fail_op` marks of a node's resource slots.
constexpr int FAIL_OP_START_FAILED = 0;
constexpr int FAIL_OP_SUCCESS = 1;
constexpr int FAIL_OP_STOP_FAILED = 2;

// Answer of the executor whose agent ran past its time-out.
constexpr int RSC_RET_TIMEOUT = 2;

// The first instance of the service that runs on the node state's node.
srv_instance* first_instance_on(const srv_struct* srv, const nodest* nst) {
    for (const auto& inst : srv->instances) {
        if (inst->run_node == nst) return inst.get();
    }
    return nullptr;
}

// The resource operation of the service in process, or null. In dependency
// mode the group in process holds it, unless the scheduler left it to the
// plain buffers.
s_op* rsc_op_in_process(const std::string& service) {
    if (g_cl.dep_mode != 0 && g_cl.op_proc_dep) {
        for (const auto& op : g_cl.op_proc_dep->ops) {
            if (op->name == service) return op.get();
        }
    }
    const auto it = g_cl.op_proc.find(service);
    return it != g_cl.op_proc.end() ? it->second.get() : nullptr;
}

// An "n_rscop_ret" with the fields the master reads.
struct rsc_answer {
    int ret = 0;
    int rscst = 0;
    std::uint32_t seqno = 0;
    std::string service;
    std::string resource;
    std::string src;
};

bool read_answer(const ha_msg* msg, rsc_answer& a) {
    const char* func = "t_lsx_rsc_ret_cbk";
    const auto ret = orc_msg_int(msg, orc_field::RETURN, func);
    if (!ret) return false;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return false;
    const char* resource = orc_msg_value(msg, orc_field::RESOURCE);
    if (resource == nullptr) return false;
    const auto seq = orc_msg_int(msg, orc_field::SEQNO, func);
    if (!seq) return false;
    const auto rscst = orc_msg_int(msg, orc_field::RSCST, func);
    if (!rscst) return false;
    const char* src = orc_msg_value(msg, orc_field::ORIG);
    if (src == nullptr) return false;
    a.ret = static_cast<int>(*ret);
    a.rscst = static_cast<int>(*rscst);
    a.seqno = static_cast<std::uint32_t>(*seq);
    a.service = std::string(service).substr(0, MODEL_NAME_MAX);
    a.resource = std::string(resource).substr(0, MODEL_NAME_MAX);
    a.src = src;
    return true;
}

// The answer is the one the operation waits for: the registered node
// operation of its number, that operation's node operation in flight, of
// the same service and node. Anything else leaves the registration alone.
srv_nodeop* match_answer(const rsc_answer& a) {
    const char* func = "t_lsx_rsc_ret_cbk";
    srv_nodeop* nop = find_nodeop_by_seqno(a.seqno);
    if (nop == nullptr) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "n_op");
        return nullptr;
    }
    s_op* op = rsc_op_in_process(a.service);
    if (op == nullptr || op->type != SOP_RSC) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "sop_proc");
        return nullptr;
    }
    const srv_nodeop* in_flight = op->nodeops.empty() ? nullptr : op->nodeops.front().get();
    if (in_flight == nullptr || in_flight->sent == 0 || in_flight->seqno != a.seqno || nop != in_flight) {
        cl_log(LOG_ERR, "%s: wrong %s RSC_RET, seqno should be %X", func, a.resource.c_str(),
               in_flight != nullptr ? in_flight->seqno : 0U);
        return nullptr;
    }
    if (op->name != a.service) {
        cl_log(LOG_DEBUG, "%s: ERROR, srvid is different", func);
        return nullptr;
    }
    if (nop->node != a.src) {
        cl_log(LOG_ERR, "%s: RSC_RET %X from node %s, sent to node %s", func, a.seqno, a.src.c_str(),
               nop->node.c_str());
        return nullptr;
    }
    return nop;
}

// The node's mark in every slot of the resource's record.
void set_fail_op(srv_struct* srv, const std::string& rsc, const std::string& node, int mark) {
    rsc_struct* r = srv != nullptr ? find_srv_rsc_by_name(srv, rsc.c_str()) : nullptr;
    if (r == nullptr) return;
    for (std::size_t i = 0; i < RSC_MAX_NODES && !r->nodes[i].empty(); ++i) {
        if (r->nodes[i] == node) r->fail_op[i] = mark;
    }
}

// The management flag after the operation's last answer (target: of the
// node operation answered).
void settle_mgmt(srv_struct* srv, const std::string& rsc_name, const s_op* op, int target, const rsc_answer& a) {
    rsc_struct* r = srv != nullptr ? find_srv_rsc_by_name(srv, rsc_name.c_str()) : nullptr;
    if (r == nullptr) return;
    const char* name = rsc_name.c_str();
    if (a.ret == RSC_RET_TIMEOUT) {
        cl_log(LOG_INFO, "Event_ResOp: resource %s %s timeout.", name, target == 1 ? "start" : "stop");
        r->mgmt = 0;
        return;
    }
    if (a.ret != 0) return;
    cl_log(LOG_DEBUG, "Event_ResOp: resource %s op (rscst %d sw %d)", name, a.rscst, op->sw);
    if (a.rscst == 1) {
        if (op->sw == 1 && target == 1) {
            r->mgmt = 1;
        } else if (op->sw != 1) {
            cl_log(LOG_WARNING, "Event_ResOp: resource %s op start has something wrong.", name);
        } else {
            cl_log(LOG_WARNING, "Event_ResOp: resource %s op %s has something wrong.", name, "STOP");
        }
    } else if (a.rscst == 0) {
        if (target == 1) {
            cl_log(LOG_DEBUG, "Event_ResOp: resource %s start fail (%s).", name, r->mgmt == 1 ? "enable" : "disable");
        }
        r->mgmt = 0;
    } else {
        cl_log(LOG_WARNING, "Event_ResOp: resource %s op %s has something wrong.", name, target == 1 ? "START" : "STOP");
    }
}

}  // namespace

// ---------------------------------------------------------------- queueing

void rsc_deploy_op_buf(srv_struct* srv, const char* rsc, const char* node) {
    if (srv == nullptr || rsc == nullptr || node == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__,
               srv == nullptr ? "srv" : (rsc == nullptr ? "resurce" : "runnode_id"));
        return;
    }
    const bool start = *node != '\0';
    if (srv->multinstance != 0) {
        cl_log(LOG_DEBUG, "%s: srv %s, resource %s, %s", __func__, srv->name.c_str(), rsc, start ? "start" : "stop");
    } else {
        cl_log(LOG_DEBUG, "%s: srv %s, resource %s, runnode %s", __func__, srv->name.c_str(), rsc, node);
    }
    if (srv->nodest_list.empty()) return;
    auto op = std::make_unique<s_op>();
    op->name = srv->name.substr(0, MODEL_NAME_MAX);
    op->type = SOP_RSC;
    op->target_node = std::string(node).substr(0, MODEL_NAME_MAX);
    op->sw = start ? 1 : 0;
    op->timeout = srv->total_timeout;
    op->srv = srv;
    op->rsc = std::string(rsc).substr(0, MODEL_NAME_MAX);
    for (const auto& nst : srv->nodest_list) {
        if (node_is_active(nst->name)) _malloc_rsc_nodeop(nst.get(), op.get());
    }
    // An operation without node operations would never finish and would
    // hold back every later operation of the service.
    if (op->nodeops.empty()) {
        cl_log(LOG_INFO, "%s: no node takes part in the %s of resource %s of %s", __func__, start ? "start" : "stop",
               rsc, srv->name.c_str());
        return;
    }
    if (g_cl.dep_mode != 0 && sop_insert_op_new(op, SOP_RSC) == 1) {
        close_group_op("resource deploy");
        return;
    }
    cl_log(LOG_DEBUG, "%s: add to op_buf: insert %s in g_cl.op_buf", __func__, op->name.c_str());
    g_cl.op_buf.push_back(std::move(op));
}

void _malloc_rsc_nodeop(nodest* nst, s_op* op) {
    if (nst == nullptr || op == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "_malloc_rsc_nodeop", nst == nullptr ? "nodest" : "op");
        return;
    }
    const srv_struct* srv = op->srv != nullptr ? op->srv : nst->srv;
    if (srv == nullptr || srv->multinstance == 0) {
        const bool run_here = !op->target_node.empty() && nst->name == op->target_node;
        (void)add_srv_nodeop(op, nst, run_here ? 1 : 0, -1, !run_here);
        return;
    }
    const srv_instance* inst = first_instance_on(srv, nst);
    if (inst == nullptr || std::find(inst->members.begin(), inst->members.end(), op->rsc) == inst->members.end()) {
        return;
    }
    if (op->sw == 1) {
        (void)add_srv_nodeop(op, nst, 1, inst->id, false);
    } else {
        (void)add_srv_nodeop(op, nst, 0, -1, true);
    }
}

// ---------------------------------------------------------------- sending

void process_rsc_deploy(s_op* op) {
    if (op == nullptr || op->nodeops.empty()) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", __func__, "node_op");
        return;
    }
    srv_nodeop* nop = op->nodeops.front().get();
    if (nop->sent != 0) {
        cl_log(LOG_DEBUG, "%s: resource %s op processing", __func__, op->rsc.c_str());
        return;
    }
    const bool single_start = op->sw == 1 && (op->srv == nullptr || op->srv->multinstance == 0);
    cl_log(LOG_DEBUG, "%s: srv %s's resource %s begin %s on %s", __func__, op->name.c_str(), op->rsc.c_str(),
           op->sw == 1 ? "starting" : "stopping", single_start ? op->target_node.c_str() : "cluster");
    orc_send_sync();
    orc_flush_sync();

    if (const nodest* nst = nop->nst) {
        const bool already = nop->target == 1 ? nst->srvst == SRV_RUNNING : nst->srvst == SRV_STOPPED;
        if (already) {
            cl_log(LOG_INFO, "resource %s is prepared %d on node %s", op->rsc.c_str(), nop->target, nop->node.c_str());
        } else {
            cl_log(LOG_INFO, "resource %s is prepared %s on node %s", op->rsc.c_str(),
                   nop->target == 1 ? "starting" : "stopping", nop->node.c_str());
        }
        orc_send_sync();
    }

    cvha::ha_msg_ptr msg = build_node_order({{F_TYPE, T_LSX_RSC_OP},
                                             {"rscst", std::to_string(nop->target)},
                                             {"enable", std::to_string(op->sw)},
                                             {"seqno", std::to_string(nop->seqno)},
                                             {"instanceid", std::to_string(nop->instance_id)},
                                             {"service", op->name},
                                             {"resource", op->rsc},
                                             {"src_app", ORC_APP},
                                             {"dst_app", ORC_APP},
                                             {F_ORIG, g_cl.local_node},
                                             {F_TO, nop->node}});
    if (!msg) return;
    (void)send_node_order(msg.get(), nop->node);  // a send that fails ends by time-out
    cl_log(LOG_DEBUG, "%s: send op: %s's %s T_LSX_RSC_OP to node %s, seq %X", __func__, op->name.c_str(),
           op->rsc.c_str(), nop->node.c_str(), nop->seqno);
    node_op_sent(op, nop);
}

// ---------------------------------------------------------------- answers

void t_lsx_rsc_ret_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", __func__, "msg");
        return;
    }
    rsc_answer a;
    if (read_answer(msg, a)) {
        cl_log(LOG_DEBUG, "Event_ResOp: resource %s, status %s, ret_val %d, seq %X", a.resource.c_str(),
               rscst_to_str(a.rscst), a.ret, a.seqno);
        if (srv_nodeop* nop = match_answer(a)) {
            (void)remove_nodeop_from_seqtable(nop);  // it is the entry: matched above
            clear_timer(&nop->lsx_timer, "LSX");
            s_op* op = nop->op;
            const int target = nop->target;
            const std::string node = nop->node;
            cl_log(LOG_DEBUG, "resource %s operation %s on node %s", a.resource.c_str(), a.ret == 0 ? "success" : "failed",
                   node.c_str());
            std::erase_if(op->nodeops, [nop](const std::unique_ptr<srv_nodeop>& p) { return p.get() == nop; });

            srv_struct* srv = op->srv != nullptr ? op->srv : find_srv_by_name(op->name.c_str());
            // Decided by the node operation: a stop elsewhere during a start that fails is a failed stop.
            const int mark = a.ret == 0 ? FAIL_OP_SUCCESS : (target == 1 ? FAIL_OP_START_FAILED : FAIL_OP_STOP_FAILED);
            set_fail_op(srv, op->rsc, node, mark);
            // The next node operation goes out with the deployment below.
            if (op->nodeops.empty()) {
                cl_log(LOG_DEBUG, "%s: resource %s op complete", __func__, op->rsc.c_str());
                settle_mgmt(srv, op->rsc, op, target, a);
                orc_send_sync();
                const std::string name = op->name;  // the release frees op
                srv_op_finish(name);
            }
        }
    }
    service_deploy_in_cluster();
}
