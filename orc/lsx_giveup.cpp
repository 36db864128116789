// Giving up the local services when orc shuts down: the stop list, the stops
// begun on the executor's own authority (marked so that the master expects
// no answer), and the end of the shutdown once the list is empty.
#include "orc/lsx_giveup.h"

#include <algorithm>
#include <vector>

#include "clients/model.h"
#include "clients/states.h"
#include "common/glue.h"
#include "common/trap.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/orc.h"

lsx_finish_shutdown_fn lsx_finish_shutdown = orc_finish_shutdown;

namespace {

struct stop_entry {
    lsxd_op_srv* op;
    bool started;
};

// In the order the stops were begun (dependency mode: are to be begun).
std::vector<stop_entry> g_stop_list;
// While stops are being begun the list is still growing: a stop that ends at
// once must not end the shutdown. Holders nest.
int g_holding = 0;
bool g_one_done = false;

struct hold_list {
    hold_list() { ++g_holding; }
    ~hold_list() { --g_holding; }
    hold_list(const hold_list&) = delete;
    hold_list& operator=(const hold_list&) = delete;
};

std::vector<stop_entry>::iterator find_entry(const lsxd_op_srv* op) {
    return std::find_if(g_stop_list.begin(), g_stop_list.end(), [op](const stop_entry& e) { return e.op == op; });
}

void finish_if_empty() {
    if (g_holding == 0 && g_stop_list.empty()) (void)lsx_finish_shutdown();  // 0 only means not ended yet
}

// Unlocks the service and deactivates its volumes, then begins its stop.
// A stop that cannot begin would never complete: it leaves the list at once,
// so a failing service never keeps the node from stopping.
bool begin_stop(lsxd_op_srv* op, const char* fail_line, int fail_level) {
    hold_list hold;
    if (g_cl.lockdisk_used) lsx_unlock_service(op);
    inactive_lvm_resource(op);
    if (auto it = find_entry(op); it != g_stop_list.end()) it->started = true;
    if (stop_server(op) == 1) return true;
    cl_log(fail_level, fail_line, op->name.c_str());
    lsx_cancel_timer(&op->op_timer);
    op->op_type = LSX_OP_NONE;
    if (auto it = find_entry(op); it != g_stop_list.end()) g_stop_list.erase(it);
    return false;
}

bool held_back(const lsx_srv* srv) {
    return !srv->enabled || srv->state == SRV_STOPPED || srv->state == SRV_UNSTABLE;
}

}  // namespace

void lsx_stop_list_clear() { g_stop_list.clear(); }

void lsx_stop_list_add(lsxd_op_srv* op) {
    op->op_seq = LSX_LOCAL_STOP_SEQNO;
    op->slots[LSX_OP_STOP].seq = LSX_LOCAL_STOP_SEQNO;
    op->op_type = LSX_OP_STOP;
    if (find_entry(op) == g_stop_list.end()) g_stop_list.push_back({op, false});
}

int lsx_stop_list_empty() { return g_stop_list.empty() ? 1 : 0; }

void lsx_stop_list_stop_first() {
    {
        hold_list hold;
        for (;;) {
            auto it = std::find_if(g_stop_list.begin(), g_stop_list.end(), [](const stop_entry& e) { return !e.started; });
            if (it == g_stop_list.end() || begin_stop(it->op, "ERROR, stop service %s error.", LOG_ERR)) break;
        }
    }
    finish_if_empty();
}

int lsx_stop_list_done(lsxd_op_srv* op) {
    auto it = find_entry(op);
    if (it == g_stop_list.end()) return 0;
    g_stop_list.erase(it);
    update_lsx_srv(op);
    op->op_type = LSX_OP_NONE;
    if (g_stop_list.empty()) {
        if (g_holding == 0) {
            cl_log(LOG_INFO, "%s: final service is stopped, shutdown", "update_srv_done");
            (void)lsx_finish_shutdown();  // 0 only means not ended yet
        }
        return 1;
    }
    if (g_cl.dep_mode) lsx_stop_list_stop_first();
    return 1;
}

void lsx_giveup_resource() {
    if (g_cl.dep_mode && giveup_resource_dep() == 1) return;
    {
        hold_list hold;
        for (const auto& rec : op_srv_list) {
            lsxd_op_srv* op = rec.get();
            const lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
            if (srv == nullptr) {
                cl_log(LOG_ERR, "%s: ERROR %s is NULL", "lsx_giveup_resource", "srv_temp");
                break;
            }
            // CvhaService stops last, from the end of the shutdown.
            if (held_back(srv) || op->name == SNMP_SERVICE_NAME) continue;
            lsx_stop_list_add(op);
            (void)begin_stop(op, "ERROR, stop service %s error.", LOG_ERR);  // a failed one has left the list
        }
    }
    finish_if_empty();
}

void lsx_giveup_one_resource(const char* name) {
    if (g_one_done) return;
    g_one_done = true;
    if (name == nullptr) {
        cl_log(LOG_ERR, "Event_GN: srvname is null in %s.", "lsx_giveup_one_resource");
        return;
    }
    const lsx_srv* srv = find_lsx_srv_by_name(name);
    if (srv == nullptr || held_back(srv)) return;
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, name);
    if (op == nullptr) {
        cl_log(LOG_WARNING, "Event_GN, opsrv is null when stopping %s", name);
        return;
    }
    lsx_stop_list_add(op);
    // The caller, the end of the shutdown, looks at the list next.
    (void)begin_stop(op, "Event_GN: stop service %s fail.", LOG_WARNING);
}

void lsx_giveup_reset() {
    g_stop_list.clear();
    g_holding = 0;
    g_one_done = false;
}
