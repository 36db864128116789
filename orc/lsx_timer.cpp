// Operation timers: arming and cancelling the slots, and the expiry
// callbacks that kill the agent child an operation is waiting for.
#include "orc/lsx_timer.h"

#include <cerrno>
#include <csignal>

#include "common/glue.h"
#include "orc/lsx_run.h"

namespace {

// Keeps one-shot main-loop time-outs in slots and, when one expires, kills the agent child being
// waited for. Each expiry callback fetches its record, empties the service's op_timer slot, kills
// a child whose progress still matches and returns FALSE so that the source ends. The callbacks
// leave progress alone and start no next step, which is left to the child's completion handler.
// Service and resource callbacks clear the same slot in the service record, so that slot can track
// one timer at a time.
lsxd_op_srv* service_of(gpointer data, const char* fn) {
    auto* op = static_cast<lsxd_op_srv*>(data);
    if (op == nullptr) cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "opsrv");
    return op;
}

// The resource record of a resource timer, with its service's operation
// timer cancelled; null (logged) when either is missing.
lsxd_op_rsc* resource_of(gpointer data, const char* fn) {
    auto* rsc = static_cast<lsxd_op_rsc*>(data);
    if (rsc == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "oprsc");
        return nullptr;
    }
    // The service is required because the timer slot belongs to it, not to the resource.
    if (rsc->srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "opsrv");
        return nullptr;
    }
    lsx_cancel_timer(&rsc->srv->op_timer);
    return rsc;
}

// Kills the child of the first resource in that progress, searching from the
// first or from the last; a match without a child ends the search.
void kill_first_in(lsxd_op_srv* op, int progress, bool from_last) {
    const auto n = op->rsc_list.size();
    for (std::size_t i = 0; i < n; ++i) {
        // With three resources and from_last set, i = 0, 1, 2 visits the indexes 2, 1, 0. The stop
        // callbacks search this way and the start callback from the front.
        const auto& rsc = op->rsc_list[from_last ? n - 1 - i : i];
        if (rsc->progress != progress) continue;
        if (rsc->pid >= 2) lsx_kill_child(rsc->pid);
        return;
    }
}

}  // namespace

void lsx_arm_timer(lsx_timer_slot* slot, guint ms, GSourceFunc fn, gpointer data) {
    // Must come before the slot is overwritten, or the old source would still fire with no slot
    // knowing its id.
    lsx_cancel_timer(slot);
    *slot = static_cast<lsx_timer_slot>(lsx_sys().timeout_add(ms, fn, data));
}

void lsx_cancel_timer(lsx_timer_slot* slot) {
    if (*slot == LSX_NO_TIMER) return;
    const auto id = static_cast<guint>(*slot);
    *slot = LSX_NO_TIMER;
    // The source now running ends itself by returning FALSE.
    GSource* current = g_main_current_source();
    // A callback that cancels its own slot therefore has to return FALSE; with TRUE its source
    // would go on firing untracked.
    if (current != nullptr && !g_source_is_destroyed(current) && g_source_get_id(current) == id) return;
    lsx_sys().source_remove(id);
}

void lsx_kill_child(pid_t pid) {
    // For kill(), 0 and negative values address process groups or all processes, and 1 is the init
    // process.
    if (pid <= 1) return;
    // ESRCH means the child ended just before the time-out, which needs no message.
    if (lsx_sys().kill(pid, SIGKILL) != 0 && errno != ESRCH) cl_log(LOG_ERR, "Cannot kill pid %d", static_cast<int>(pid));
}

gboolean check_server_timer_out(gpointer data) {
    lsxd_op_srv* op = service_of(data, "check_server_timer_out");
    if (op == nullptr) return FALSE;
    lsx_cancel_timer(&op->op_timer);
    cl_log(LOG_ERR, "check service %s time out", op->name.c_str());
    // The loop does not stop at the first match, since several resources may be in checking at
    // once.
    for (const auto& rsc : op->rsc_list) {
        if (rsc->progress != RSC_PROGRESS_CHECKING) continue;
        // Stored before the kill, so it is in place when the completion handler sees the child
        // end.
        rsc->result = 2;
        lsx_kill_child(rsc->pid);
    }
    return FALSE;
}

gboolean start_server_timer_out(gpointer data) {
    lsxd_op_srv* op = service_of(data, "start_server_timer_out");
    if (op == nullptr) return FALSE;
    lsx_cancel_timer(&op->op_timer);
    cl_log(LOG_ERR, "start service %s time out", op->name.c_str());
    kill_first_in(op, RSC_PROGRESS_STARTING, false);
    return FALSE;
}

gboolean stop_server_timer_out(gpointer data) {
    lsxd_op_srv* op = service_of(data, "stop_server_timer_out");
    if (op == nullptr) return FALSE;
    lsx_cancel_timer(&op->op_timer);
    cl_log(LOG_ERR, "stop service %s time out", op->name.c_str());
    kill_first_in(op, RSC_PROGRESS_STOPPING, true);
    return FALSE;
}

gboolean forcestop_server_timer_out(gpointer data) {
    lsxd_op_srv* op = service_of(data, "forcestop_server_timer_out");
    if (op == nullptr) return FALSE;
    lsx_cancel_timer(&op->op_timer);
    cl_log(LOG_ERR, "forcedstop service %s time out", op->name.c_str());
    // A forced stop shares the progress value of a normal stop, so the same search finds its
    // child.
    kill_first_in(op, RSC_PROGRESS_STOPPING, true);
    return FALSE;
}

gboolean start_resource_timer_out(gpointer data) {
    lsxd_op_rsc* rsc = resource_of(data, "start_resource_timer_out");
    // The progress test keeps a late timer from killing a child that belongs to another step.
    if (rsc != nullptr && rsc->progress == RSC_PROGRESS_STARTING) lsx_kill_child(rsc->pid);
    return FALSE;
}

gboolean stop_resource_timer_out(gpointer data) {
    lsxd_op_rsc* rsc = resource_of(data, "stop_resource_timer_out");
    if (rsc == nullptr) return FALSE;
    cl_log(LOG_ERR, "stop resource %s time out, forcestop it", rsc->name.c_str());
    // Only the running stop is ended here; the forced stop named in the message is not started by
    // this callback.
    if (rsc->progress == RSC_PROGRESS_STOPPING) lsx_kill_child(rsc->pid);
    return FALSE;
}

gboolean forcedstop_resource_timer_out(gpointer data) {
    lsxd_op_rsc* rsc = resource_of(data, "forcedstop_resource_timer_out");
    if (rsc == nullptr) return FALSE;
    cl_log(LOG_ERR, "forcedstop resource %s time out", rsc->name.c_str());
    if (rsc->progress == RSC_PROGRESS_STOPPING) lsx_kill_child(rsc->pid);
    return FALSE;
}

gboolean check_resource_single_timer_out(gpointer data) {
    lsxd_op_rsc* rsc = resource_of(data, "check_resource_single_timer_out");
    if (rsc == nullptr) return FALSE;
    cl_log(LOG_DEBUG, "checking resource %s single timeout, kill it.", rsc->name.c_str());
    if (rsc->progress == RSC_PROGRESS_CHECKING) lsx_kill_child(rsc->pid);
    return FALSE;
}
