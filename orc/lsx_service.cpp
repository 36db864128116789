// Service start, stop and forced stop in dependency order: one agent child
// per service at a time, each completion handler starting the next resource;
// the rules on failures, criticality and time-outs; the forced-unmount
// children of a failed forced stop and the kernel-panic end.
#include "orc/lsx_service.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/kernel_panic.h"
#include "common/res_type.h"
#include "common/trap.h"
#include "orc/lsx_check.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_run.h"
#include "orc/lsx_single.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/umount.h"

namespace {

// Runs a service's resource agents as a chain of child processes, without a loop that waits.
// start_server, stop_server or forcestop_server picks the first resource that needs an agent, has
// it started and returns; the handler called at that child's end records the outcome and starts
// the next. When nothing is left, begin_post_check hands over to check_srv_hook. A failure that is
// not tolerated leads from start to stop, from stop to forced stop, and from there to
// forcestop_failed. The chain's position lives in the operating record: its op_timer slot holds
// the time-out, and a resource pid of -1 means that no child is awaited.
constexpr int SIGNO_KILLED = 9;
constexpr const char* CVHA_SERVICE = "CvhaService";
constexpr int KERNEL_PANIC_REBOOT = 242;
constexpr int TRAP_RSC_NOT_OFFLINE = 1;
constexpr int TRAP_SYSTEM_FAULTED = 18;
constexpr int TRAP_REASON_NONE = 0;
constexpr unsigned KERNEL_PANIC_WAIT_US = 2 * G_USEC_PER_SEC;

// Compares for equality and does not test bits, so a record whose kind held several bits would
// match none of the single kinds.
bool is_kind(const lsxd_op_rsc* rsc, rsc_kind_bits kind) { return rsc->kind == static_cast<int>(kind); }

// Whether an agent run failed, by the resource's kind: Application and
// RawDisk leave the judgement of other exits to the post-operation check.
bool run_failed(const lsxd_op_rsc* rsc, int signo, int exitcode) {
    // Signal 9 counts as a time-out and fails the run for every kind, before the exit code is
    // looked at. Without it, exit code 1 fails a DiskMount but neither an Application, which fails
    // on 153, nor a RawDisk, which fails on no exit code.
    if (signo == SIGNO_KILLED) return true;
    if (is_kind(rsc, RSC_KIND_APPLICATION)) return exitcode == LSX_EXIT_APP_FAILED;
    if (is_kind(rsc, RSC_KIND_RAWDISK)) return false;
    return exitcode != 0;
}

// Every state change during a sequence goes to the master at once; a report
// that cannot be sent is logged by the report unit and changes nothing here.
void report(lsxd_op_rsc* rsc) { (void)_report_one_rsc_status(rsc); }

// Gives a borrowed pointer: the list keeps ownership, and the index is not checked, so callers
// must stay below the list's size.
lsxd_op_rsc* rsc_at(lsxd_op_srv* op, std::size_t i) { return op->rsc_list[i].get(); }

// Finds the position by comparing pointers, not names. A record that is not in the list yields the
// list's size, one past the last valid index, so the result must be compared with the size before
// it is used to index.
std::size_t index_of(const lsxd_op_srv* op, const lsxd_op_rsc* rsc) {
    std::size_t i = 0;
    while (i < op->rsc_list.size() && op->rsc_list[i].get() != rsc) ++i;
    return i;
}

// A critical resource that the sequence has not reached yet: later in the
// list for a start, earlier for a stop. Looked for only when the failed
// resource is itself not critical.
bool critical_still_to_do(lsxd_op_srv* op, const lsxd_op_rsc* rsc, bool later) {
    // A critical resource gets false here because the callers test its own flag beside this
    // result; false therefore does not mean that the failure may be ignored.
    if (rsc->critical) return false;
    const std::size_t at = index_of(op, rsc);
    const std::size_t n = op->rsc_list.size();
    // k is the distance from the failed resource. With three resources and a failure at index 1, a
    // start looks at index 2 and ends as 1 + 2 is not below 3; a stop looks at index 0 and ends as
    // 2 exceeds 1. The bound k <= at also keeps the unsigned at - k from wrapping below zero.
    for (std::size_t k = 1; later ? at + k < n : k <= at; ++k) {
        const lsxd_op_rsc* other = rsc_at(op, later ? at + k : at - k);
        if (!other->critical) continue;
        cl_log(LOG_INFO, "critical resource %s not yet executed, treat as fail", other->name.c_str());
        return true;
    }
    return false;
}

// The record of a finished child, or null (logged) when the record no longer
// waits for a child or its service has left the executor's list.
lsxd_op_rsc* finished_record(ProcTrack* p, const char* handler, bool start) {
    // The start flag selects the wording of the log lines and nothing else. The handlers must
    // return at once on null, since they go on to use the service's record through rsc->srv.
    auto* rsc = p != nullptr ? static_cast<lsxd_op_rsc*>(proctrack_data(p)) : nullptr;
    if (rsc == nullptr || rsc->pid == -1 || rsc->srv == nullptr) {
        if (start) {
            cl_log(LOG_ERR, "%s:ERROR: the oprsc_temp was freed.", handler);
        } else {
            cl_log(LOG_ERR, "ERROR, %s: the oprsc_temp was freed.", handler);
        }
        return nullptr;
    }
    // Cleared before the service is looked up, so the child counts as finished even when null is
    // returned below. A second completion for the same record would then be turned away by the pid
    // test above.
    rsc->pid = -1;
    if (find_lsx_srv_by_name(rsc->srv->name.c_str()) == nullptr) {
        if (start) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", handler, "srv_temp");
        } else {
            cl_log(LOG_ERR, "ERROR %s: Can't find service %s in lsx_srvlist", handler, rsc->srv->name.c_str());
        }
        return nullptr;
    }
    return rsc;
}

// Leaves the state alone: callers set it before or after, and a forced stop relies on this to keep
// the state of resources it passes over.
void mark_done(lsxd_op_rsc* rsc) {
    rsc->result = 0;
    rsc->progress = RSC_PROGRESS_DONE;
}

// For resources passed over without running an agent. Their state becomes RSC_NOT_CHECKED, so they
// are not presented as stopped by this sequence.
void mark_skipped(lsxd_op_rsc* rsc) {
    mark_done(rsc);
    rsc->state = RSC_NOT_CHECKED;
}

// The service is looked up again by name because startanyway belongs to the service entry and not
// to the operating record. A service that is no longer listed gets the normal period.
guint post_check_period(const lsxd_op_srv* op) {
    const lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    return srv != nullptr && srv->startanyway != 0 ? LSX_POST_CHECK_FAST_MS : LSX_POST_CHECK_MS;
}

// The last resource is done: the post-operation check decides the rest. After
// a stop it runs once at once; the timer is armed first so that a check that
// ends the operation at once also cancels it.
void begin_post_check(lsxd_op_srv* op, bool at_once) {
    // These fields are set before the hook can run, because with at_once it is called directly
    // from here and not from the main loop. The sequence is over at this point, hence the idle
    // progress.
    op->op_ret = 1;
    op->progress = SRV_PROGRESS_IDLE;
    op->check_mode = 2;
    lsx_arm_timer(&op->post_check_timer, post_check_period(op), check_srv_hook, op);
    if (at_once) (void)check_srv_hook(op);  // TRUE only asks to be called again
}

// Ends the operation of the record according to its op type.
void finish_by_op_type(lsxd_op_srv* op) {
    // The operation that began the sequence decides the reply, not the step that ended it: a start
    // that failed and went on to a forced stop is still answered as a start as long as op_type is
    // LSX_OP_START.
    switch (op->op_type) {
        case LSX_OP_START: update_srv_done(op, LSX_REPLY_START); return;
        case LSX_OP_STOP: update_srv_done(op, LSX_REPLY_STOP); return;
        case LSX_OP_CHECK: check_srv_done(op); return;
        case LSX_OP_STABLE: stable_srv_done(op); return;
        case LSX_OP_MGMT: mgmt_srv_done(op); return;
        default:
            cl_log(LOG_WARNING, "forced stop service %s: op type is %d", op->name.c_str(), op->op_type);
            update_srv_done(op, LSX_REPLY_STOP);
            return;
    }
}

// A sequence that found nothing to run ends at once in the given state.
void finish_empty(lsxd_op_srv* op, int state) {
    // The state is set first because the finishing functions work on the record as it stands.
    // start_server passes SRV_RUNNING here, the two stopping sequences SRV_STOPPED.
    op->state = state;
    finish_by_op_type(op);
}

// ---- forced unmount children

const char* umount_proctype(ProcTrack* p) {
    // The buffer is static, so the returned name holds until the next call and must not be kept or
    // freed. snprintf cuts a long name to the buffer, at most 271 characters and the terminator.
    static char name[256 + 16];
    const auto* rsc = p != nullptr ? static_cast<const lsxd_op_rsc*>(proctrack_data(p)) : nullptr;
    if (rsc == nullptr) return "*unknown*";
    std::snprintf(name, sizeof name, "forcedumount%s", rsc->name.c_str());
    return name;
}

// The child never writes on the channel it inherited: its result is its
// exit status, and the parent reports the resource as stopped.
void umount_finished(lsxd_op_rsc* rsc, int signo, int exitcode) {
    // A failed unmount leaves the resource's state as it was and sends no report; a normal exit
    // with code 0 is what marks it stopped. The service's own sequence is not moved on from here,
    // as these children run beside it.
    if (rsc == nullptr) return;
    if (signo != 0 || exitcode != 0) {
        cl_log(LOG_ERR, "forced umount %s failed", rsc->name.c_str());
        return;
    }
    rsc->state = RSC_STOPPED;
    report(rsc);
}

void umount_died(ProcTrack* p, int /*status*/, int signo, int exitcode, int /*waslogged*/) {
    umount_finished(static_cast<lsxd_op_rsc*>(proctrack_data(p)), signo, exitcode);
    reset_proctrack_data(p);  // the record is the service's, not the tracker's
}

// Kept at namespace scope because the tracker is given its address and calls through it when the
// child ends, long after fork_forced_umounts has returned. The null entry is the registration
// callback, which is not needed here.
ProcTrack_ops umount_ops{umount_died, nullptr, umount_proctype};

// Starts one child per DiskMount resource of the service without waiting between them, whatever
// resource had failed and whether or not it is managed. A failed fork costs that one mount its
// attempt and the loop goes on with the next.
void fork_forced_umounts(lsxd_op_srv* op, const char* handler) {
    for (auto& r : op->rsc_list) {
        lsxd_op_rsc* rsc = r.get();
        if (!is_kind(rsc, RSC_KIND_DISKMOUNT)) continue;
        // The device and the mount point are the second and third entries of the stop command, so
        // at least three entries are needed. With a shorter command both are passed on empty.
        const std::string dev = rsc->stop.size() > 2 ? rsc->stop[1] : std::string();
        const std::string mp = rsc->stop.size() > 2 ? rsc->stop[2] : std::string();
        const pid_t pid = lsx_sys().fork();
        if (pid < 0) {
            cl_log(LOG_ERR, "%s: fork failed", handler);
            continue;
        }
        // The child must not return into the executor's main loop, so it ends here. _exit also
        // skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be run or written a second time. Result 0 becomes exit status 0 and anything
        // else 255, which umount_finished reads as a failure.
        if (pid == 0) {
            cl_log(LOG_WARNING, "forced umount %s due to forcedstop failure", rsc->name.c_str());
            ::_exit(forcestop_mountpoint(dev, mp) == 0 ? 0 : 255);
        }
        NewTrackedProc(pid, 1, PT_LOGNONE, rsc, &umount_ops);
    }
}

// ---- failed forced stop

[[noreturn]] void reboot_node(const lsxd_op_rsc* rsc, const lsxd_op_srv* op, const std::string& inst) {
    // Never returns. The text is built once and serves as trap, log line and panic message alike.
    const std::string text = "resource " + rsc->name + " of service " + op->name + inst +
                             " cannot be stopped forcibly on node " + g_cl.local_node +
                             " until service stops timeout, and reboot machine now";
    snmp_construct_trap_msg(TRAP_SYSTEM_FAULTED, g_cl.system_type, TRAP_REASON_NONE, g_cl.local_node,
                            g_cl.local_node, g_cl.clustername, text, snmp_get_event_time());
    cl_log(LOG_ERR, "Event_Snmp: %s", text.c_str());
    // The trap thread gets its time to send the trap before the node goes.
    g_usleep(KERNEL_PANIC_WAIT_US);
    // Together with the sleep before it this makes 2 * 2000000 microseconds, four seconds. The
    // calling thread is blocked meanwhile, so no timer or child completion is handled by it before
    // the panic.
    g_usleep(KERNEL_PANIC_WAIT_US);
    (void)kernel_panic(KERNEL_PANIC_REBOOT, text.c_str(), static_cast<int>(text.size()));
    // Reached if kernel_panic comes back; the process must still end here, because the function is
    // declared noreturn and its caller has no path for a return.
    std::exit(255);
}

void forcestop_failed(lsxd_op_rsc* rsc, lsxd_op_srv* op) {
    // Instance 0 is a real instance and gives "(instance_id=0)"; a negative id stands for none and
    // adds nothing to the text.
    const std::string inst = op->instance_id >= 0 ? "(instance_id=" + std::to_string(op->instance_id) + ")" : "";
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    // The reboot needs three things: kernel panic configured, the service still listed, and a
    // stable state that is known. If one is missing, the service is declared unstable below
    // instead.
    if (g_cl.kernel_panic && srv != nullptr && srv->stable_state != SRV_UNKNOWN) reboot_node(rsc, op, inst);

    const std::string text = "resource " + rsc->name + " of service " + op->name + inst +
                             " cannot be stopped forcibly on node " + g_cl.local_node +
                             " until service stops timeout, and service is about to be unstable";
    cl_log(LOG_WARNING, "%s", text.c_str());
    snmp_construct_trap_msg(TRAP_RSC_NOT_OFFLINE, snmp_get_entitysubtype(rsc->kind), TRAP_REASON_NONE, rsc->name,
                            g_cl.local_node, op->name, text, snmp_get_event_time());
    rsc->result = 2;
    rsc->progress = RSC_PROGRESS_DONE;
    rsc->state = RSC_STOPPING_ADMIN;
    report(rsc);
    // The return code, the unstable state and the failed kind must be in the record before
    // make_op_srv_result is called, and the result must be made before finish_by_op_type ends the
    // operation. The kind is OR-ed in, so kinds noted earlier in fail_rsc are kept.
    op->op_ret = 4;
    op->state = SRV_UNSTABLE;
    op->fail_rsc |= static_cast<unsigned>(rsc->kind);
    lsx_cancel_timer(&op->spare_timer);
    if (srv != nullptr && srv->restartaftercheckfail) op->restart_pending = 0;
    make_op_srv_result(op, op->op_type);
    lsx_cancel_timer(&op->op_timer);
    finish_by_op_type(op);
}

// Shared by the stop and forced-stop handlers. Exit code 152 gets a line of its own but is not
// handled here; run_failed decides what it means for the resource's kind.
void log_finished(const char* handler, const lsxd_op_rsc* rsc, int signo, int exitcode) {
    cl_log(LOG_INFO, "%s: rsc_id = %s;signo = %d;exitcode = %d", handler, rsc->name.c_str(), signo, exitcode);
    if (exitcode == LSX_EXIT_NOT_EXECUTED) {
        cl_log(LOG_ERR, "ERROR %s: the executing script is not exist, please check the resource script", handler);
    }
}

}  // namespace

// ---------------------------------------------------------------- start

int start_server(lsxd_op_srv* op) {
    if (op == nullptr) {
        cl_log(LOG_ERR, "ERROR, start_server:paras error.");
        return 0;
    }
    // A post-check left over from an earlier operation must not fire while agents run, as it would
    // judge resources that are halfway through a change.
    lsx_cancel_timer(&op->post_check_timer);
    clean_operat_result(op);
    cl_log(LOG_INFO, "start service %s, instance id %d.", op->name.c_str(), op->instance_id);
    op->start_stamp = g_get_monotonic_time();
    for (auto& r : op->rsc_list) {
        lsxd_op_rsc* rsc = r.get();
        // A resource that does not belong to this instance is left untouched, with neither state
        // nor progress changed. An unmanaged one is marked done instead and stays at RSC_UNKNOWN.
        if (!find_rsc_in_instance(op->name.c_str(), rsc->name.c_str(), op->instance_id)) continue;
        rsc->state = RSC_UNKNOWN;
        if (!rsc->managed) {
            mark_done(rsc);
            continue;
        }
        op->progress = SRV_PROGRESS_STARTING;
        op->state = SRV_STARTING;
        update_lsx_srv(op);
        // start_timeout is in seconds and the timer takes milliseconds, so 60 becomes 60000. The
        // start handler arms no new timer for the following resources, so this time is shared by
        // the whole sequence and is not granted to each agent anew.
        lsx_arm_timer(&op->op_timer, static_cast<guint>(op->start_timeout) * 1000, start_server_timer_out, op);
        rsc->state = RSC_STARTING;
        report(rsc);
        // The loop ends at the first resource that needs an agent; the rest is the work of
        // on_start_rsc_finished. A 0 from the runner is passed on with the timer already armed and
        // the state already reported as starting.
        return start_resource(rsc);
    }
    cl_log(LOG_WARNING, "start_server %s: oprsc_list is empty, done anyway", op->name.c_str());
    finish_empty(op, SRV_RUNNING);
    return 1;
}

void on_start_rsc_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    static constexpr const char* fn = "on_start_rsc_finished";
    lsxd_op_rsc* rsc = finished_record(p, fn, true);
    if (rsc == nullptr) return;
    lsxd_op_srv* op = rsc->srv;
    cl_log(LOG_INFO, "%s: rsc_id = %s;signo = %d;exitcode = %d, instance %d", fn, rsc->name.c_str(), signo, exitcode,
           op->instance_id);
    if (exitcode == LSX_EXIT_NOT_EXECUTED) cl_log(LOG_ERR, "%s: script is not exist", rsc->name.c_str());
    const bool killed = signo == SIGNO_KILLED;

    if (run_failed(rsc, signo, exitcode)) {
        cl_log(LOG_ERR, "start resource %s %s.", rsc->name.c_str(), killed ? "timeout" : "failed");
        const bool critical_later = critical_still_to_do(op, rsc, true);
        // Only a time-out can be tolerated, and only when neither this resource nor a later one is
        // critical. An agent that fails by its exit code always brings the service down, even for
        // a non-critical resource.
        if (killed && !rsc->critical && !critical_later) {
            cl_log(LOG_WARNING, "resource %s is non-critical, startup timeout ignored", rsc->name.c_str());
        } else {
            // The failure is written into the record and turned into a result before stop_server
            // runs, because stop_server begins with clean_operat_result and then sets states and
            // progress of its own.
            rsc->result = 2;
            rsc->state = RSC_UNKNOWN;
            rsc->progress = RSC_PROGRESS_DONE;
            op->op_ret = 2;
            op->fail_rsc |= static_cast<unsigned>(rsc->kind);
            make_op_srv_result(op, killed ? LSX_OP_START : op->op_type);
            cl_log(LOG_ERR, "resource %s startup failed. service %s must stopped", rsc->name.c_str(),
                   op->name.c_str());
            op->restart_pending = 0;
            if (!stop_server(op)) cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
            return;
        }
    }

    // A tolerated time-out comes through here as well and is recorded like a success. An
    // Application is merely pending, because its agent's exit does not yet prove that it runs; the
    // post-start check has to settle that.
    rsc->state = is_kind(rsc, RSC_KIND_APPLICATION) ? RSC_RUNNING_PENDING : RSC_RUNNING;
    report(rsc);
    mark_done(rsc);
    for (std::size_t i = index_of(op, rsc) + 1; i < op->rsc_list.size(); ++i) {
        lsxd_op_rsc* next = rsc_at(op, i);
        if (!find_rsc_in_instance(op->name.c_str(), next->name.c_str(), op->instance_id)) continue;
        next->state = RSC_UNKNOWN;
        // After a tolerated time-out no further agent is started: the remaining resources, none of
        // them critical, are marked done and the loop runs on to the post-check. Otherwise the
        // first managed one is started and the handler returns.
        if (next->managed && !killed) {
            next->state = RSC_STARTING;
            report(next);
            (void)start_resource(next);  // a fork failure leaves it to the master's time-out
            return;
        }
        mark_done(next);
    }
    // Unlike the two stopping sequences, a start does not check at once but leaves the first check
    // to the timer, which gives the resources time to come up.
    begin_post_check(op, false);
    cl_log(LOG_INFO, "service %s's resource post-start check will be started.", op->name.c_str());
}

// ---------------------------------------------------------------- stop

int stop_server(lsxd_op_srv* op) {
    if (op == nullptr) {
        cl_log(LOG_ERR, "ERROR, stop_server:paras error.");
        return 0;
    }
    // For this one service the trap and SNMP flags are cleared before its first agent runs, so
    // they read as down for the whole stop and not just after it.
    if (op->name == CVHA_SERVICE) {
        cl_log(LOG_INFO, "cvhaservice be going to stop");
        g_cl.trap_srv_running = 0;
        g_cl.snmp_srv_up = 0;
    }
    lsx_cancel_timer(&op->post_check_timer);
    clean_operat_result(op);
    cl_log(LOG_INFO, "stop service %s.", op->name.c_str());
    op->stop_stamp = g_get_monotonic_time();
    // Walks from last to first, the reverse of the start, so that dependants go before what they
    // depend on. The test reads i and then lowers it: a size of 3 visits 2, 1 and 0, and an empty
    // list is not entered, without the unsigned index wrapping inside the body.
    for (std::size_t i = op->rsc_list.size(); i-- > 0;) {
        lsxd_op_rsc* rsc = rsc_at(op, i);
        rsc->state = RSC_UNKNOWN;
        // A PubNIC is never stopped by an agent here, managed or not. The same test stands in
        // on_stop_rsc_finished and must be kept in step with this one, since either place can
        // choose the next resource.
        if (is_kind(rsc, RSC_KIND_PUBNIC) || !rsc->managed) {
            mark_skipped(rsc);
            continue;
        }
        op->progress = SRV_PROGRESS_STOPPING;
        op->state = SRV_STOPPING;
        update_lsx_srv(op);
        // Uses the same timer slot as the start, so after a failed start the stop runs under
        // stop_timeout.
        lsx_arm_timer(&op->op_timer, static_cast<guint>(op->stop_timeout) * 1000, stop_server_timer_out, op);
        rsc->state = RSC_STOPPING;
        report(rsc);
        return stop_resource(rsc);
    }
    cl_log(LOG_WARNING, "stop_server %s: oprsc_list is empty, done anyway", op->name.c_str());
    finish_empty(op, SRV_STOPPED);
    return 1;
}

void on_stop_rsc_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    static constexpr const char* fn = "on_stop_rsc_finished";
    lsxd_op_rsc* rsc = finished_record(p, fn, false);
    if (rsc == nullptr) return;
    lsxd_op_srv* op = rsc->srv;
    log_finished(fn, rsc, signo, exitcode);
    const bool killed = signo == SIGNO_KILLED;

    // The check record keeps a current and a previous value per disk. After a clean unmount of a
    // local disk the current value moves to prev and cur becomes 0; network storage and failed or
    // killed agents leave both as they are.
    if (is_kind(rsc, RSC_KIND_DISKMOUNT) && !rsc->netstorage && !killed && exitcode == 0) {
        if (lsxd_op_srv* chk = find_lsxd_op_srv_by_name(&chk_srv_list, op->name.c_str())) {
            for (auto& d : chk->disks) {
                if (d.rsc != rsc->name) continue;
                d.prev = d.cur;
                d.cur = 0;
            }
        }
    }

    if (run_failed(rsc, signo, exitcode)) {
        cl_log(LOG_ERR, "stop resource %s %s.", rsc->name.c_str(), killed ? "timeout" : "failed");
        const bool critical_earlier = critical_still_to_do(op, rsc, false);
        if (killed && !rsc->critical && !critical_earlier) {
            cl_log(LOG_WARNING, "resource %s is non-critical, timeout ignored", rsc->name.c_str());
        } else {
            // forcestop_server passes over resources in state RSC_STOPPED, so the failed one must
            // not be left looking stopped or its forced agent would not be run.
            rsc->state = RSC_UNKNOWN;
            cl_log(LOG_ERR, "stop resource %s failed, do service forcedstop.", rsc->name.c_str());
            if (!forcestop_server(op)) cl_log(LOG_ERR, "ERROR, forcestop service %s error.", op->name.c_str());
            return;
        }
    }

    rsc->state = is_kind(rsc, RSC_KIND_APPLICATION) ? RSC_STOPPED_PENDING : RSC_STOPPED;
    report(rsc);
    mark_done(rsc);
    // Records how the resource went down: 1 for a normal stop, 2 for a forced one.
    rsc->stop_kind = 1;
    rsc->check_timeout_count = 0;
    for (std::size_t i = index_of(op, rsc); i-- > 0;) {
        lsxd_op_rsc* prev = rsc_at(op, i);
        prev->state = RSC_UNKNOWN;
        // As in the start, a tolerated time-out starts no further agent; the resources still ahead
        // are marked skipped and the post-stop check follows.
        if (!is_kind(prev, RSC_KIND_PUBNIC) && prev->managed && !killed) {
            prev->state = RSC_STOPPING;
            report(prev);
            (void)stop_resource(prev);  // a fork failure leaves it to the master's time-out
            return;
        }
        mark_skipped(prev);
    }
    cl_log(LOG_INFO, "service %s post-stop check will be started.", op->name.c_str());
    begin_post_check(op, true);
}

// ---------------------------------------------------------------- forced stop

int forcestop_server(lsxd_op_srv* op) {
    if (op == nullptr) {
        cl_log(LOG_ERR, "ERROR, forcestop_server:paras error.");
        return 0;
    }
    lsx_cancel_timer(&op->post_check_timer);
    clean_operat_result(op);
    cl_log(LOG_INFO, "forcestop service %s.", op->name.c_str());
    op->forcestop_stamp = g_get_monotonic_time();
    for (std::size_t i = op->rsc_list.size(); i-- > 0;) {
        lsxd_op_rsc* rsc = rsc_at(op, i);
        if (is_kind(rsc, RSC_KIND_PUBNIC)) {
            mark_skipped(rsc);
            continue;
        }
        // Forced stop usually follows a stop that got part of the way, so resources already at
        // RSC_STOPPED are not run again. RSC_STOPPED_PENDING does not match, so an Application
        // whose stop is unconfirmed gets its forced agent.
        if (!rsc->managed || rsc->state == RSC_STOPPED) {
            mark_done(rsc);
            continue;
        }
        op->progress = SRV_PROGRESS_FORCESTOPPING;
        op->state = SRV_FSTOPPING;
        update_lsx_srv(op);
        lsx_arm_timer(&op->op_timer, static_cast<guint>(op->forcestop_timeout) * 1000, forcestop_server_timer_out,
                      op);
        rsc->state = RSC_STOPPING;
        report(rsc);
        return forcestop_resource(rsc);
    }
    cl_log(LOG_DEBUG, "Event_ST: you are coming! My God!");
    cl_log(LOG_WARNING, "forcestop_server %s: oprsc_list is empty, done anyway", op->name.c_str());
    finish_empty(op, SRV_STOPPED);
    return 1;
}

void on_forcestop_rsc_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    static constexpr const char* fn = "on_forcestop_rsc_finished";
    lsxd_op_rsc* rsc = finished_record(p, fn, false);
    if (rsc == nullptr) return;
    lsxd_op_srv* op = rsc->srv;
    log_finished(fn, rsc, signo, exitcode);
    const bool killed = signo == SIGNO_KILLED;

    if (run_failed(rsc, signo, exitcode)) {
        cl_log(LOG_ERR, "forcedstop resource %s %s.", rsc->name.c_str(), killed ? "timeout" : "failed");
        const bool critical_earlier = critical_still_to_do(op, rsc, false);
        // The unmount children are forked before the failure is judged, so they also run when the
        // time-out is tolerated. Exit code 153 is the one failure that does not start them.
        if (exitcode != LSX_EXIT_APP_FAILED) fork_forced_umounts(op, fn);
        if (killed && !rsc->critical && !critical_earlier) {
            cl_log(LOG_WARNING, "resource %s is non-critical, forcedstop timeout ignored", rsc->name.c_str());
        } else {
            forcestop_failed(rsc, op);
            return;
        }
    }

    rsc->state = is_kind(rsc, RSC_KIND_APPLICATION) ? RSC_STOPPED_PENDING : RSC_STOPPED;
    report(rsc);
    mark_done(rsc);
    rsc->stop_kind = 2;
    // Resources already stopped are passed over here as at the start.
    for (std::size_t i = index_of(op, rsc); i-- > 0;) {
        lsxd_op_rsc* prev = rsc_at(op, i);
        if (is_kind(prev, RSC_KIND_PUBNIC)) {
            mark_skipped(prev);
            continue;
        }
        if (prev->managed && prev->state != RSC_STOPPED && !killed) {
            prev->state = RSC_STOPPING;
            report(prev);
            (void)forcestop_resource(prev);  // a fork failure leaves it to the master's time-out
            return;
        }
        // Keeps the state, unlike mark_skipped, so a resource that was already stopped still
        // counts as stopped.
        mark_done(prev);
    }
    cl_log(LOG_INFO, "service %s's resource post-forcestop check will be started.", op->name.c_str());
    begin_post_check(op, true);
}

void install_lsx_service_hooks() {
    // The handlers are matched to the fields of lsx_run_handlers by position. They share one type,
    // so two swapped entries would compile and send completions to the wrong handler; the order
    // must follow the struct.
    install_lsx_run_handlers({on_start_rsc_finished, on_stop_rsc_finished, on_forcestop_rsc_finished,
                              on_check_rsc_finished_single, on_start_rsc_finished_single,
                              on_stop_rsc_finished_single, on_forcestop_rsc_finished_single});
}
