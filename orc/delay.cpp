// Delayed distribution on the master: the tick waits while a node's probe
// result is outstanding (mode 2) or for a fixed time (mode 1), then runs the
// automatic distribution of every service once. A membership change being
// settled cancels it; the settlement arms it again.
#include "orc/delay.h"

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/glue.h"
#include "orc/membership.h"
#include "orc/placement.h"

namespace {

constexpr int DELAY_MODE_PUBNIC = 1;
constexpr int DELAY_MODE_MEMBERSHIP = 2;

void reset_delay() {
    set_delay_max_time(0);
    g_cl.delay_active = 0;
    g_cl.delay_elapsed = 0;
    g_cl.delay_kind = 0;
    clear_timer(&g_cl.delay_timer, "delay distribute");
}

// True while a wanted service is still starting, stopping, unstable or
// unknown on an active node: its probe result has not arrived yet.
bool probe_outstanding() {
    bool outstanding = false;
    for (const auto& s : g_cl.srv_list) {
        if (s->mgmt == 0 || s->control == 0 || s->auto_run == 0) {
            cl_log(LOG_DEBUG, "Event_Dep: service %s is unstable/disable/manally stopped, ignore it.", s->name.c_str());
            continue;
        }
        for (const auto& n : g_cl.node_list) {
            if (n->status != NODE_ACTIVE) continue;
            const nodest* nst = find_srv_nodest(s.get(), n->name.c_str());
            if (nst != nullptr && nst->srvst > SRV_RUNNING) outstanding = true;
        }
    }
    return outstanding;
}

// One more second waited: true while below the maximum.
bool keep_waiting() {
    ++g_cl.delay_elapsed;
    if (g_cl.delay_elapsed >= g_cl.delay_sec) return false;
    cl_log(LOG_DEBUG, "not yet recv peer probe, %d seconds delayed", g_cl.delay_elapsed);
    return true;
}

constexpr int PUBNIC_DELAY_MAX_S = 5;
constexpr guint DELAY_TICK_MS = 1000;

gboolean pubnic_delay_tick(gpointer) {
    if (delay_auto_distribute(DELAY_MODE_PUBNIC) != 0) return TRUE;
    g_cl.delay_timer = 0;
    return FALSE;
}

}  // namespace

bool delay_distribute_by_pubnic() {
    if (g_cl.delay_timer != 0) return false;
    set_delay_max_time(PUBNIC_DELAY_MAX_S);
    g_cl.delay_active = 1;
    g_cl.delay_elapsed = 0;
    g_cl.delay_kind = DELAY_MODE_PUBNIC;
    g_cl.delay_timer = g_timeout_add(DELAY_TICK_MS, pubnic_delay_tick, nullptr);
    return true;
}

void set_delay_max_time(int seconds) {
    g_cl.delay_sec = seconds;
    cl_log(LOG_INFO, "Event_Orc: set max delay time: %d", seconds);
}

int delay_auto_distribute(int mode) {
    if (g_cl.delay_active == 0) {
        reset_delay();
        cl_log(LOG_WARNING, "delay distribute should be FALSE.");
        return 0;
    }
    if (g_cl.settle != nullptr && g_cl.settle->dealing != 0) {
        cl_log(LOG_INFO, "nodes dealing and cancel delay distribute timers");
        reset_delay();
        return 0;
    }
    if (mode == DELAY_MODE_MEMBERSHIP) {
        if (probe_outstanding()) {
            if (keep_waiting()) return 1;
        } else {
            cl_log(LOG_DEBUG, "Event_Dep: The status of all services updated and cancel delay distribute timers");
        }
    } else if (mode == DELAY_MODE_PUBNIC && keep_waiting()) {
        return 1;
    }

    set_delay_max_time(0);
    g_cl.delay_active = 0;
    g_cl.delay_elapsed = 0;
    clear_timer(&g_cl.delay_timer, "delay distribute");
    if (g_cl.master.empty() || g_cl.master != g_cl.local_node) return 0;
    if (distribution_held(__func__)) return 0;
    if (g_cl.first_deploy != 0) {
        cl_log(LOG_INFO, "%s: first deployment pending", __func__);
        return 0;
    }
    cl_log(LOG_INFO, mode == DELAY_MODE_PUBNIC ? "begin service delay auto distribution due to pubnic."
                                               : "begin service delay auto distribution due to node deal.");
    g_cl.delay_kind = 0;
    for (const auto& s : g_cl.srv_list) (void)service_auto_distribute(s.get());  // each queues or logs its own outcome
    return 0;
}
