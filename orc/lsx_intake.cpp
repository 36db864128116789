// The executor's intake of the master's orders: one operation per service,
// the postponed orders of busy services in arrival order, and the completion
// functions that end an ordered operation and answer the master.
#include "orc/lsx_intake.h"

#include <cstring>
#include <list>
#include <string>
#include <utility>

#include "clients/model.h"
#include "common/glue.h"
#include "common/ratelimit.h"
#include "orc/lsx_giveup.h"
#include "orc/lsx_order.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"

namespace {

constexpr std::size_t ORDER_TYPE_CMP = 32;
constexpr std::size_t SENDER_MAX = 256;

struct order_entry {
    const char* type;
    void (*handler)(ha_msg* msg);
};

// Searched in this order.
const order_entry kOrders[] = {
    {T_LSX_SRV, on_msg_srv},
    {T_LSX_SRV_STABLE, on_msg_srv_stable},
    {T_LSX_MGMT, on_msg_srv_mgmt},
    {T_LSX_RSC_OP, on_msg_update_rsc},
};

struct postponed_order {
    std::string service;
    cvha::ha_msg_ptr msg;
};

// One list for all services, in arrival order.
std::list<postponed_order> g_postponed;

cvha::LogLimiter& intake_log() {
    static cvha::LogLimiter limiter;
    return limiter;
}

const order_entry* find_order(const char* type) {
    if (type == nullptr) return nullptr;
    for (const auto& o : kOrders) {
        if (std::strncmp(o.type, type, ORDER_TYPE_CMP) == 0) return &o;
    }
    return nullptr;
}

bool has_postponed(const std::string& service) {
    for (const auto& p : g_postponed) {
        if (p.service == service) return true;
    }
    return false;
}

std::string lock_key(const lsxd_op_srv* op) {
    return qdisk_lock_key(op->name, op->instance_id);
}

const char* ha_result_text(int rc) { return rc == HA_OK ? "HA_OK" : "HA_FAIL"; }

void clean_slots(lsxd_op_srv* op, int last_type) {
    for (int t = LSX_OP_START; t <= last_type; ++t) clean_op_srv_result(op, t);
}

// The common end of a completion function once the reply is out: the record
// idle, its result slots up to last_type cleaned, the next order replayed.
void end_order(lsx_srv* srv, lsxd_op_srv* op, int sent, int last_type) {
    if (sent != 1) cl_log(LOG_WARNING, "service %s: reply not sent", op->name.c_str());
    op->op_type = LSX_OP_NONE;
    clean_slots(op, last_type);
    replay_postponed(srv);
}

// The service of a completion function, or null after its error line.
lsx_srv* completion_srv(lsxd_op_srv* op, const char* func) {
    if (op == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: bad parameter--opsrv", func);
        return nullptr;
    }
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) cl_log(LOG_ERR, "ERROR %s: Can't find service %s in lsx_srvlist", func, op->name.c_str());
    return srv;
}

}  // namespace

void process_msg(cvha::ha_msg_ptr msg) {
    if (g_cl.shutting_down) return;
    if (!msg) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "process_msg", "msg");
        return;
    }
    const auto seqno = orc_msg_int(msg.get(), orc_field::SEQNO, "process_msg");
    if (!seqno) return;
    const char* service = orc_msg_value(msg.get(), orc_field::SERVICE);
    if (service == nullptr) return;
    const char* src = orc_msg_value(msg.get(), orc_field::ORIG);
    if (src == nullptr) return;
    const auto seq = static_cast<unsigned>(*seqno);

    lsx_srv* srv = find_lsx_srv_by_name(service);
    if (srv == nullptr) {
        intake_log().log(std::string("nosrv:") + service, LOG_ERR, "%s: ERROR %s is NULL", "process_msg", "srv_temp");
        return;
    }
    if (srv->processing) {
        cl_log(LOG_INFO, "insert op %X into process buffer, service %s is processing", seq, service);
        g_postponed.push_back({service, std::move(msg)});
        return;
    }
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    const order_entry* order = find_order(type);
    if (order == nullptr) {
        intake_log().log(std::string("type:") + (type != nullptr ? type : ""), LOG_ERR,
                         "%s: ERROR: received an unknown msg: %s", "process_msg", type != nullptr ? type : "(null)");
        return;
    }
    lsxd_op_srv* opsrv = find_lsxd_op_srv_by_name(&op_srv_list, service);
    if (opsrv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "process_msg", "opsrv");
        return;
    }
    // Any node's orc may order this executor (a former master is answered
    // too); the cluster's authentication is the boundary, so an order from
    // another node than the known master is carried out with a warning. The
    // local stop after a work-link failure comes from this node itself.
    const bool local_stop = seq == LSX_LOCAL_STOP_SEQNO && g_cl.local_node == src;
    if (!local_stop && g_cl.master != src) {
        intake_log().log(std::string("notmaster:") + src, LOG_WARNING,
                         "order %s for service %s from %s, which is not the master %s", type, service, src,
                         g_cl.master.c_str());
    }
    opsrv->sender.assign(src, strnlen(src, SENDER_MAX));
    cl_log(LOG_INFO, "handle msg %s, seq num: %X", type, seq);
    order->handler(msg.get());
}

void replay_postponed(lsx_srv* srv) {
    if (srv == nullptr) return;
    const std::string name = srv->name;
    // A replayed order that is dropped ends no operation, so nothing would
    // replay the next one: go on while the service is idle and has orders.
    while (!srv->processing) {
        auto it = g_postponed.begin();
        while (it != g_postponed.end() && it->service != name) ++it;
        if (it == g_postponed.end()) return;
        cvha::ha_msg_ptr msg = std::move(it->msg);
        g_postponed.erase(it);
        process_msg(std::move(msg));
        if (!has_postponed(name)) return;
    }
}

void update_srv_done(lsxd_op_srv* opsrv, int kind) {
    if (opsrv == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: bad parameter--opsrv", "update_srv_done");
        return;
    }
    lsx_srv* srv = find_lsx_srv_by_name(opsrv->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR update_srv_done: Can't find service %s in lsx_srvlist", opsrv->name.c_str());
        return;
    }
    srv->processing = 0;

    if (g_cl.lockdisk_used && opsrv->state == 0) {
        lsx_unlock_service(opsrv);
        inactive_lvm_resource(opsrv);
    }

    // A stop of the shutdown's own is answered to nobody.
    if (g_cl.shutting_down && kind == LSX_RET_STOP && lsx_stop_list_done(opsrv) == 1) return;

    update_lsx_srv(opsrv);
    end_order(srv, opsrv, report_start_result(opsrv, kind), LSX_OP_MGMT);
}

void stable_srv_done(lsxd_op_srv* opsrv) {
    lsx_srv* srv = completion_srv(opsrv, "stable_srv_done");
    if (srv == nullptr) return;
    srv->processing = 0;
    update_lsx_srv(opsrv);
    end_order(srv, opsrv, report_stable_result(opsrv), LSX_OP_PROBE);
}

void mgmt_srv_done(lsxd_op_srv* opsrv) {
    lsx_srv* srv = completion_srv(opsrv, "mgmt_srv_done");
    if (srv == nullptr) return;
    update_lsx_srv(opsrv);
    if (opsrv->op_type == LSX_OP_MGMT && g_cl.lockdisk_used) {
        if (opsrv->state == 1) {
            const std::string key = lock_key(opsrv);
            cl_log(LOG_INFO, "Lock service %s %s", key.c_str(), ha_result_text(orc_qdisk_lock_srv(key.c_str())));
        } else {
            lsx_unlock_service(opsrv);
        }
    }
    const int sent = report_mgmt_result(opsrv);
    srv->processing = 0;
    opsrv->mgmt_status = 0;
    end_order(srv, opsrv, sent, LSX_OP_PROBE);
}

void lsx_unlock_service(const lsxd_op_srv* op) {
    const std::string key = lock_key(op);
    cl_log(LOG_INFO, "Unlock service %s %s", key.c_str(), ha_result_text(orc_qdisk_unlock_srv(key.c_str())));
}

std::size_t lsx_postponed_count() { return g_postponed.size(); }

void lsx_postponed_clear() { g_postponed.clear(); }
