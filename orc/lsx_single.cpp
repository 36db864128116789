// Single-resource operations: the master's start or stop of one resource of
// a running service on the operating record, its escalation when an agent
// times out, the post-check that repeats until the resource is in the
// wanted state, and the reply.
#include "orc/lsx_single.h"

#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/states.h"
#include "common/res_type.h"
#include "orc/lsx_check.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_order.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_run.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

// Carries out a request to start or stop one resource while the rest of its service is left alone.
// on_msg_update_rsc checks the message and finds the records, single_start or single_stop starts
// the agent, and its completion handler arms check_rsc_hook, which repeats until
// on_check_rsc_finished_single sees the requested state. An agent ended by a signal escalates from
// start to stop to forced stop. update_rsc_done is the common end: it stops the timers, replies,
// resets the record and replays postponed work. The time-out uses the service's op_timer, so a
// single operation and a service sequence share that slot.
constexpr int SINGLE_START = 1;
constexpr int SINGLE_STOP = 2;

// Looks the service up by name at each use, so an entry that has left the list gives null and not
// a stale pointer. Callers have to handle that null.
lsx_srv* srv_of(const lsxd_op_rsc* rsc) { return rsc->srv != nullptr ? find_lsx_srv_by_name(rsc->srv->name.c_str()) : nullptr; }

bool is_app(const lsxd_op_rsc* rsc) { return rsc->kind == RSC_KIND_APPLICATION; }

void report(lsxd_op_rsc* rsc) {
    (void)_report_one_rsc_status(rsc);  // a lost update is corrected by the next check
}

// The operating record and the check record each hold their own copy of the flag. Both must change
// together, or the periodic side and the operating side would disagree on whether the resource is
// managed.
void set_managed(lsxd_op_rsc* rsc, lsxd_op_rsc* ckrsc, int enable) {
    rsc->managed = enable;
    ckrsc->managed = enable;
}

// The timer belongs to the resource, unlike the time-out, which sits in the service's record. A
// service that is not found gets the normal period.
void arm_post_check(lsxd_op_rsc* rsc, const char* what) {
    const lsx_srv* srv = srv_of(rsc);
    const guint ms = srv != nullptr && srv->startanyway != 0 ? LSX_POST_CHECK_FAST_MS : LSX_POST_CHECK_MS;
    lsx_arm_timer(&rsc->post_check_timer, ms, check_rsc_hook, rsc);
    cl_log(LOG_INFO, "resource %s's %s check will be started.", rsc->name.c_str(), what);
}

// The callback's data is the resource record, while the service sequences arm the same slot with
// the service record. The function passed here must therefore be one that expects a resource.
// Seconds become milliseconds, so 30 is armed as 30000.
void arm_op_timer(lsxd_op_rsc* rsc, int seconds, GSourceFunc fn) {
    lsx_arm_timer(&rsc->srv->op_timer, static_cast<guint>(seconds) * 1000U, fn, rsc);
}

void cancel_timers(lsxd_op_rsc* rsc) {
    lsx_cancel_timer(&rsc->post_check_timer);
    lsx_cancel_timer(&rsc->srv->op_timer);
}

// The record of a completion, with its pid cleared; null when the record
// was cleaned meanwhile.
lsxd_op_rsc* finished_rsc(ProcTrack* p, const char* fn) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    if (rsc == nullptr || rsc->pid == -1 || rsc->srv == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: the oprsc_temp was freed.", fn);
        return nullptr;
    }
    // From here on the record waits for no child; a further completion that finds -1 is refused by
    // the test above.
    rsc->pid = -1;
    return rsc;
}

// A timed-out start or stop: its result recorded as failed, the record made
// ready for the next step of the escalation.
void record_timed_out(lsxd_op_rsc* rsc) {
    // The result must be made while it still reads 2 for timed out, since the lines after it reset
    // the same fields. Both timers are cancelled last, so the caller has to arm the time-out of
    // the next step after this call, not before.
    rsc->result = 2;
    rsc->state = RSC_NOT_CHECKED;
    rsc->progress = RSC_PROGRESS_DONE;
    make_op_rsc_result(rsc);
    rsc->progress = RSC_PROGRESS_CLEARED;
    rsc->result = 0;
    rsc->stop_kind = 0;
    rsc->pid = -1;
    cancel_timers(rsc);
}

// Result 3 marks a request that was refused without running an agent; the managed flags stay as
// they were.
void refuse_unstable(lsxd_op_rsc* rsc, const std::string& service) {
    cl_log(LOG_WARNING, "service %s is unstable, resource %s op ignored", service.c_str(), rsc->name.c_str());
    rsc->result = 3;
    rsc->progress = RSC_PROGRESS_DONE;
    rsc->state = RSC_UNKNOWN;
    update_rsc_done(rsc);
}

// Counts as a success, and the managed flag is still applied: a request for a running resource
// with enable 0 starts nothing but leaves the resource unmanaged in both records.
void already(lsxd_op_rsc* rsc, lsxd_op_rsc* ckrsc, int enable, const char* state) {
    cl_log(LOG_INFO, "resource %s is already %s, operation is cancelled", rsc->name.c_str(), state);
    rsc->result = 0;
    rsc->progress = RSC_PROGRESS_DONE;
    set_managed(rsc, ckrsc, enable);
    update_rsc_done(rsc);
}

void single_start(lsx_srv* srv, lsxd_op_srv* op, lsxd_op_rsc* rsc, lsxd_op_rsc* ckrsc, int enable) {
    rsc->single_op_state = RSC_SINGLE_START;
    rsc->single_op = SINGLE_START;
    // Tested before the unstable state, so a resource that already runs is answered with success
    // even in an unstable service.
    if (rsc->state == RSC_RUNNING) return already(rsc, ckrsc, enable, "started");
    if (srv->state == SRV_UNSTABLE) return refuse_unstable(rsc, srv->name);
    // A startanyway of exactly 1 skips the search for the service on another node; other values
    // run it and are passed along. An empty list of remote MAC addresses is handed over as null.
    if (srv->startanyway != 1) {
        std::string node;
        std::string ip;
        const std::vector<std::string>* macs = g_cl.remote_mac_list.empty() ? nullptr : &g_cl.remote_mac_list;
        if (float_ip_exist(srv->name.c_str(), macs, node, op->instance_id, ip, srv->startanyway) == 1) {
            cl_log(LOG_WARNING, "service %s is running on node %s", srv->name.c_str(), node.c_str());
            // Refused in the same way as for an unstable service, but the resource's state is
            // kept. No timer or managed flag has been touched yet.
            rsc->result = 3;
            rsc->progress = RSC_PROGRESS_DONE;
            update_rsc_done(rsc);
            return;
        }
    }
    cl_log(LOG_INFO, "resource %s is starting", rsc->name.c_str());
    // The old timers must go first: cancel_timers also clears the op_timer slot, so calling it
    // after arm_op_timer would remove the new time-out.
    cancel_timers(rsc);
    arm_op_timer(rsc, op->start_timeout, start_resource_timer_out);
    // Marks the service as busy until update_rsc_done clears it again, which is why each way out
    // of the operation has to pass through that function.
    srv->processing = 1;
    set_managed(rsc, ckrsc, enable);
    rsc->state = RSC_STARTING;
    report(rsc);
    if (start_resource_single(rsc) == 0) {
        cl_log(LOG_ERR, "ERROR, start resource %s error .", rsc->name.c_str());
        // Answered as failed: nothing was started.
        rsc->result = 1;
        rsc->progress = RSC_PROGRESS_DONE;
        update_rsc_done(rsc);
    }
}

void single_stop(lsx_srv* srv, lsxd_op_srv* op, lsxd_op_rsc* rsc, lsxd_op_rsc* ckrsc, int enable) {
    rsc->single_op_state = RSC_SINGLE_STOP;
    rsc->single_op = SINGLE_STOP;
    // Mirrors single_start without the search on other nodes, as a stop cannot make the service
    // run twice. RSC_STOPPED_PENDING does not count as stopped, so the agent is run for it.
    if (rsc->state == RSC_STOPPED) return already(rsc, ckrsc, enable, "stopped");
    if (srv->state == SRV_UNSTABLE) return refuse_unstable(rsc, srv->name);
    cl_log(LOG_INFO, "resource %s is stopping", rsc->name.c_str());
    cancel_timers(rsc);
    arm_op_timer(rsc, op->stop_timeout, stop_resource_timer_out);
    srv->processing = 1;
    set_managed(rsc, ckrsc, enable);
    rsc->state = RSC_STOPPING;
    report(rsc);
    // With no child there will be no completion to finish the operation, so it is answered right
    // here with result 1. update_rsc_done also removes the time-out armed above.
    if (stop_resource_single(rsc) == 0) {
        cl_log(LOG_ERR, "ERROR, stop resource %s error.", rsc->name.c_str());
        rsc->result = 1;
        rsc->progress = RSC_PROGRESS_DONE;
        update_rsc_done(rsc);
    }
}

}  // namespace

void on_msg_update_rsc(ha_msg* msg) {
    constexpr const char* fn = "on_msg_update_rsc";
    if (msg == nullptr) return;
    // The service name, the wanted status and the other fields are checked before a record is
    // changed; a message that fails is dropped without calling update_rsc_done.
    const char* service = ha_msg_value(msg, orc_field_name(orc_field::SERVICE));
    lsx_srv* srv = service != nullptr ? find_lsx_srv_by_name(service) : nullptr;
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR, Can't find service %s in lsx_srvlist.", fn, service != nullptr ? service : "<null>");
        return;
    }
    const auto rscst = orc_msg_int(msg, orc_field::RSCST, fn);
    // 1 asks for a start and 0 for a stop. Other numbers are turned away here, so the plain else
    // at the end can only mean a stop.
    if (!rscst || (*rscst != 0 && *rscst != 1)) {
        cl_log(LOG_WARNING, "WARNING, bad parameter: service status");
        return;
    }
    const char* resource = orc_msg_value(msg, orc_field::RESOURCE);
    const auto enable = orc_msg_int(msg, orc_field::ENABLE, fn);
    const auto seqno = orc_msg_int(msg, orc_field::SEQNO, fn);
    if (resource == nullptr || !enable || !seqno) return;
    // The check record is needed as well as the operating one, because set_managed writes to both.
    // Without it the request goes no further.
    lsxd_op_srv* chk = find_lsxd_op_srv_by_name(&chk_srv_list, service);
    if (chk == nullptr) {
        cl_log(LOG_ERR, "ERROR, Can't find service %s in client->chk_srv_list.", service);
        return;
    }
    lsxd_op_rsc* ckrsc = find_lsxd_op_rsc_by_id(chk, resource);
    if (ckrsc == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR, rsc %s not find in chk_opsrv", fn, resource);
        return;
    }
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, service);
    if (op == nullptr) {
        cl_log(LOG_ERR, "ERROR, Can't find service %s in client->op_srv_list.", service);
        return;
    }
    clean_operat_result(op);
    lsxd_op_rsc* rsc = find_lsxd_op_rsc_by_id(op, resource);
    if (rsc == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR, rsc %s not find", fn, resource);
        return;
    }
    rsc->single_op_seq = static_cast<std::uint32_t>(*seqno);
    // Folds any non-zero value to 1, so the flag stored in the records is 0 or 1.
    const int managed = *enable != 0 ? 1 : 0;
    if (*rscst == 1) {
        single_start(srv, op, rsc, ckrsc, managed);
    } else {
        single_stop(srv, op, rsc, ckrsc, managed);
    }
}

void on_start_rsc_finished_single(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    constexpr const char* fn = "on_start_rsc_finished_single";
    lsxd_op_rsc* rsc = finished_rsc(p, fn);
    if (rsc == nullptr) return;
    const char* n = rsc->name.c_str();
    cl_log(LOG_INFO, "%s: rsc_id = %s;signo = %d;exitcode = %d", fn, n, signo, exitcode);
    if (exitcode == LSX_EXIT_NOT_EXECUTED)
        cl_log(LOG_ERR, "ERROR the executing script is not exist, please check the resource script");
    // Any signal counts as a time-out here, not just signal 9 as in the service sequences. A
    // non-zero exit code without a signal is not treated as a failure: the post-start check finds
    // out whether the resource runs.
    if (signo != 0) {
        record_timed_out(rsc);
        cl_log(LOG_WARNING, "start resource %s time out. stop it.", n);
        // Comes after record_timed_out, which cancels this slot. The stop gets the full
        // stop_timeout and not what was left of the start's time.
        arm_op_timer(rsc, rsc->srv->stop_timeout, stop_resource_timer_out);
        rsc->state = RSC_STOPPING;
        report(rsc);
        if (stop_resource_single(rsc) == 0) {
            cl_log(LOG_ERR, "ERROR, stop resource %s error.", n);
            update_rsc_done(rsc);
        }
        return;
    }
    cl_log(LOG_INFO, "start resource %s successful", n);
    rsc->result = 0;
    rsc->progress = RSC_PROGRESS_DONE;
    // An Application stays pending until a check confirms it, since its agent may end before the
    // program is up.
    rsc->state = is_app(rsc) ? RSC_RUNNING_PENDING : RSC_RUNNING;
    report(rsc);
    arm_post_check(rsc, "post-start");
}

void on_stop_rsc_finished_single(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    constexpr const char* fn = "on_stop_rsc_finished_single";
    lsxd_op_rsc* rsc = finished_rsc(p, fn);
    if (rsc == nullptr) return;
    const char* n = rsc->name.c_str();
    if (exitcode == LSX_EXIT_NOT_EXECUTED) cl_log(LOG_ERR, "%s: ERROR, the executing script is not exist", fn);
    // Second step of the escalation, reached from a requested stop or from a start that timed out.
    // As above, a plain exit code does not fail the stop.
    if (signo != 0) {
        record_timed_out(rsc);
        cl_log(LOG_WARNING, "%s: stop resource %s time out.", fn, n);
        arm_op_timer(rsc, rsc->srv->forcestop_timeout, forcedstop_resource_timer_out);
        rsc->state = RSC_STOPPING;
        report(rsc);
        if (forcestop_resource_single(rsc) == 0) {
            cl_log(LOG_ERR, "ERROR, force stop resource %s error.", n);
            update_rsc_done(rsc);
        }
        return;
    }
    cl_log(LOG_INFO, "stop resource %s successfully", n);
    rsc->result = 0;
    // 1 notes a normal stop, where the forced-stop handler writes 2.
    rsc->stop_kind = 1;
    rsc->progress = RSC_PROGRESS_DONE;
    rsc->state = is_app(rsc) ? RSC_STOPPED_PENDING : RSC_STOPPED;
    report(rsc);
    arm_post_check(rsc, "post-stop");
}

void on_forcestop_rsc_finished_single(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    constexpr const char* fn = "on_forcestop_rsc_finished_single";
    lsxd_op_rsc* rsc = finished_rsc(p, fn);
    if (rsc == nullptr) return;
    const char* n = rsc->name.c_str();
    if (exitcode == LSX_EXIT_NOT_EXECUTED)
        cl_log(LOG_ERR, "ERROR %s: the executing script is not exist, please check the resource script", fn);
    // The last step of the escalation: nothing stronger is left to try, so the operation ends with
    // result 2 and the resource in RSC_STOPPING_ADMIN. The state is reported before
    // update_rsc_done sends the reply.
    if (signo != 0) {
        rsc->result = 2;
        rsc->progress = RSC_PROGRESS_DONE;
        rsc->state = RSC_STOPPING_ADMIN;
        report(rsc);
        cancel_timers(rsc);
        cl_log(LOG_WARNING, "%s: force stop resource %s time out.", fn, n);
        update_rsc_done(rsc);
        return;
    }
    cl_log(LOG_INFO, "forcedstop resource %s successfully", n);
    rsc->result = 0;
    rsc->progress = RSC_PROGRESS_DONE;
    rsc->stop_kind = 2;
    rsc->state = is_app(rsc) ? RSC_STOPPED_PENDING : RSC_STOPPED;
    report(rsc);
    arm_post_check(rsc, "post-forcestop");
}

// Timer callback. Returning TRUE keeps the GLib source alive, so each skipped or failed attempt is
// simply tried again after the next period; the timer ends when another function cancels it.
gboolean check_rsc_hook(gpointer data) {
    auto* rsc = static_cast<lsxd_op_rsc*>(data);
    if (rsc == nullptr || rsc->srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "check_rsc_hook", rsc == nullptr ? "oprsc" : "opsrv");
        return TRUE;
    }
    const lsx_srv* srv = srv_of(rsc);
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "check_rsc_hook", "srv_temp");
        return TRUE;
    }
    if (!srv->enabled) {
        cl_log(LOG_INFO, "service %s is disabled. skip resource check", srv->name.c_str());
        return TRUE;
    }
    if (srv->state == SRV_UNSTABLE) {
        cl_log(LOG_INFO, "service %s is unstable. skip resource check", srv->name.c_str());
        return TRUE;
    }
    // A resource whose start or stop has not finished is not checked, as the answer would describe
    // a passing state.
    if (rsc->progress != RSC_PROGRESS_DONE) {
        cl_log(LOG_INFO, "resource %s is op checking single.", rsc->name.c_str());
        return TRUE;
    }
    cl_log(LOG_INFO, "checking resource %s single.", rsc->name.c_str());
    // Only a child that really started is waited for (and may be killed):
    // after a failed fork the record's pid is an old, reaped one.
    if (check_resource_single(rsc) == 0) {
        cl_log(LOG_ERR, "ERROR, check resource %s error .", rsc->name.c_str());
        return TRUE;
    }
    // check_timeout is in seconds and limits this one check. It takes the op_timer slot again,
    // which on_check_rsc_finished_single or update_rsc_done frees.
    arm_op_timer(rsc, rsc->srv->check_timeout, check_resource_single_timer_out);
    return TRUE;
}

void on_check_rsc_finished_single(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    constexpr const char* fn = "on_check_rsc_finished_single";
    lsxd_op_rsc* rsc = finished_rsc(p, fn);
    if (rsc == nullptr) return;
    const char* n = rsc->name.c_str();
    const bool after_start = rsc->single_op == SINGLE_START;
    // A kill and a missing agent come first: 152 carries DiskMount bits.
    int code = exitcode;
    // A DiskMount agent's exit code is first translated, so that the code below can read 0 as
    // running for it as for the other kinds. After a stop the translation is told SRV_STOPPING in
    // place of the service's own state.
    if (signo == 0 && code != LSX_EXIT_NOT_EXECUTED && rsc->kind == RSC_KIND_DISKMOUNT)
        code = lsx_diskmount_code(rsc, after_start ? rsc->srv->state : SRV_STOPPING, code);
    // A check that was killed says nothing about the resource, so the state becomes unknown and
    // the operation ends as failed without another attempt.
    if (signo != 0) {
        rsc->result = 1;
        rsc->progress = RSC_PROGRESS_DONE;
        rsc->state = RSC_UNKNOWN;
        report(rsc);
        cl_log(LOG_WARNING, "check resource %s time out. op failed", n);
        lsx_cancel_timer(&rsc->post_check_timer);
        update_rsc_done(rsc);
        return;
    }
    // A missing agent would be missing on the next attempt too, so the operation ends here and the
    // check is not repeated.
    if (code == LSX_EXIT_NOT_EXECUTED) {
        rsc->result = 1;
        rsc->progress = RSC_PROGRESS_DONE;
        rsc->state = RSC_NOT_CHECKED;
        cl_log(LOG_WARNING, "ERROR check resource %s error,maybe the script is not exist.", n);
        lsx_cancel_timer(&rsc->post_check_timer);
        update_rsc_done(rsc);
        return;
    }
    // The check has ended, so its time-out must not fire any more. The repeating timer goes as
    // well and is armed again below if the resource is not yet as requested.
    lsx_cancel_timer(&rsc->srv->op_timer);
    lsx_cancel_timer(&rsc->post_check_timer);
    rsc->result = 0;
    rsc->progress = RSC_PROGRESS_DONE;
    rsc->state = code == 0 ? RSC_RUNNING : RSC_STOPPED;
    // True when the finding matches the request. Start with code 0 gives true == true and stop
    // with code 1 gives false == false, both wanted; start with code 1 gives false == true, so the
    // check is repeated.
    const bool wanted = (code == 0) == after_start;
    if (code == 0) {
        cl_log(LOG_INFO, after_start ? "resource post-start check, %s is running."
                                     : "resource post-stop check, %s is NOT stopped.",
               n);
    } else {
        cl_log(LOG_INFO, after_start ? "resource post-start check, %s is NOT running."
                                     : "resource post-stop check, %s is stopped.",
               n);
    }
    if (!wanted) {
        // The repeat uses the normal period even where arm_post_check chose the fast one. Neither
        // a report nor a reply is sent until a later check finds the wanted state.
        lsx_arm_timer(&rsc->post_check_timer, LSX_POST_CHECK_MS, check_rsc_hook, rsc);
        return;
    }
    report(rsc);
    update_rsc_done(rsc);
}

void update_rsc_done(lsxd_op_rsc* rsc) {
    constexpr const char* fn = "update_rsc_done";
    if (rsc == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "oprsc");
        return;
    }
    if (rsc->srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "opsrv");
        return;
    }
    // The entry is needed to clear its processing flag and to replay postponed work, so without it
    // the function returns before a timer or field is touched.
    lsx_srv* srv = srv_of(rsc);
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", fn, "srv_temp");
        return;
    }
    lsx_cancel_timer(&rsc->srv->op_timer);
    lsx_cancel_timer(&rsc->post_check_timer);
    srv->processing = 0;
    // The result is made and sent before the reset below, which wipes the result, the stop kind
    // and the requested operation.
    make_op_rsc_result(rsc);
    (void)report_updatersc_result(rsc);  // a lost reply is covered by the master's time-out
    rsc->progress = RSC_PROGRESS_CLEARED;
    rsc->result = 0;
    rsc->stop_kind = 0;
    rsc->single_op = 0;
    // With the pid at -1, a late completion of an old child is refused by finished_rsc and cannot
    // disturb the next operation.
    rsc->pid = -1;
    rsc->single_start_result = 0;
    rsc->single_other_result = 0;
    rsc->single_start_seq = LSX_NO_SEQ;
    rsc->single_other_seq = LSX_NO_SEQ;
    // Must stay last: replayed work may start a new operation, and it has to find processing
    // cleared and the record reset, not have its own values wiped afterwards.
    replay_postponed(srv);
}
