// Check rounds and the post-operation check of the executor: a round runs the
// status action of every resource of a service at once; after an operation
// its result finishes the operation, waits for the agents to settle within
// the time-out and maxerrcount rounds, or escalates (start failed: stop; stop
// failed: forced stop; forced stop failed: unstable or reboot).
#include "orc/lsx_check.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/kernel_panic.h"
#include "common/res_type.h"
#include "common/trap.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_resume.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_run.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/membership.h"
#include "orc/orc.h"

namespace {

// DiskMount status exit bits.
constexpr int DM_USAGE_HIGH = 0x2;
constexpr int DM_READ_ONLY = 0x4;
constexpr int DM_READ_FAILED = 0x8;
constexpr int DM_DISK_DOWN = 0x10;
constexpr int DM_DISK_BACK = 0x20;
constexpr int DM_BITS = DM_USAGE_HIGH | DM_READ_ONLY | DM_READ_FAILED | DM_DISK_DOWN | DM_DISK_BACK;

constexpr int PANIC_REBOOT = 242;
constexpr int TRAP_RSC_NOT_OFFLINE = 1;
constexpr int TRAP_SYSTEM_FAULTED = 18;
constexpr unsigned PAUSE_BETWEEN_AGENTS_US = 200;

bool stopping(int s) { return s == SRV_STOPPING || s == SRV_FSTOPPING; }

std::string instance_suffix(const lsxd_op_srv* op) {
    return op->instance_id >= 0 ? "(instance_id=" + std::to_string(op->instance_id) + ")" : std::string();
}

// The code a DiskMount status counts by: logs its bits and keeps those that
// count after an operation (disk down always; read-only only for a resource
// that stops when read-only, and read failures, outside a stop).
int diskmount_code(const lsxd_op_rsc* rsc, int s, int code) {
    if (code == 0) return 0;
    const char* n = rsc->name.c_str();
    cl_log(LOG_INFO, "filesystem %s exit code %d", n, code);
    int counted = code & DM_DISK_DOWN;
    if (code & DM_READ_ONLY) {
        cl_log(LOG_WARNING, "filesystem %s can not be write", n);
        if (rsc->stop_when_ro && !stopping(s)) counted |= DM_READ_ONLY;
    }
    if (code & DM_USAGE_HIGH) cl_log(LOG_WARNING, "filesystem %s partition ratio is more than %d%%", n, rsc->limitation);
    if (code & DM_READ_FAILED) {
        cl_log(LOG_WARNING, "filesystem %s read failed", n);
        if (!stopping(s)) counted |= DM_READ_FAILED;
    }
    return (code & ~DM_BITS) | counted;
}

// Ends the operation the record was doing, by its op type.
bool finish_by_op_type(lsxd_op_srv* op) {
    switch (op->op_type) {
        case LSX_OP_START: update_srv_done(op, LSX_REPLY_START); return true;
        case LSX_OP_STOP: update_srv_done(op, LSX_REPLY_STOP); return true;
        case LSX_OP_CHECK: check_srv_done(op); return true;
        case LSX_OP_STABLE: stable_srv_done(op); return true;
        case LSX_OP_MGMT: mgmt_srv_done(op); return true;
        default: return false;
    }
}

// Whether a failed round is final: not before the time-out since the stamp
// has passed, and then only after maxerrcount such rounds.
bool failure_is_final(lsxd_op_srv* op, std::int64_t stamp, int timeout_s) {
    if (g_get_monotonic_time() - stamp <= static_cast<std::int64_t>(timeout_s) * G_USEC_PER_SEC) return false;
    op->err_count++;
    return op->err_count >= op->maxerrcount;
}

[[noreturn]] void panic_node(const std::string& text) {
    // Gives the trap thread its chance to send the trap before the node goes.
    sleep(2);
    sleep(2);
    (void)kernel_panic(PANIC_REBOOT, text.c_str(), static_cast<int>(text.size()));
    std::exit(255);
}

void forcestop_failed(lsxd_op_srv* op, lsx_srv* srv, const lsxd_op_rsc* last, int new_state) {
    const std::string& node = g_cl.local_node;
    const std::string rsc = last != nullptr ? last->name : std::string();
    if (!g_cl.kernel_panic || srv->stable_state == SRV_UNKNOWN) {
        const std::string text = "resource " + rsc + " of service " + op->name + instance_suffix(op) +
                                 " cannot be stopped forcibly on node " + node +
                                 " when service stops timeout.and service is about to be unstable";
        cl_log(LOG_WARNING, "Event_Snmp: %s", text.c_str());
        snmp_construct_trap_msg(TRAP_RSC_NOT_OFFLINE, snmp_get_entitysubtype(last != nullptr ? last->kind : 0), 0,
                                rsc, node, op->name, text, snmp_get_event_time());
        op->state = new_state;
        make_op_srv_result(op, op->op_type);
        lsx_cancel_timer(&op->post_check_timer);
        if (!finish_by_op_type(op))
            cl_log(LOG_WARNING, "service %s op check: forced stop fail, op type %d", op->name.c_str(), op->op_type);
        return;
    }
    const std::string text = "resource " + rsc + " of service " + op->name + instance_suffix(op) +
                             " cannot be stopped forcibly on node " + node +
                             " when service stops timeout, and reboot machine now";
    cl_log(LOG_ERR, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(TRAP_SYSTEM_FAULTED, g_cl.system_type, 0, node, node, g_cl.clustername, text,
                            snmp_get_event_time());
    panic_node(text);
}

void round_ok(lsxd_op_srv* op, lsx_srv* srv, lsxd_op_rsc* last, int s, int new_state) {
    if (s == SRV_STARTING || s == SRV_STOPPING || s == SRV_FSTOPPING) {
        op->err_count = 0;
        if ((s == SRV_STARTING && op->op_type == LSX_OP_START) || op->op_type == LSX_OP_STOP ||
            op->op_type == LSX_OP_STABLE)
            make_op_srv_result(op, op->op_type);
        // A lost status update is corrected by the next check.
        if (last != nullptr) (void)report_oprsc_status(last);
        lsx_cancel_timer(&op->post_check_timer);
        if (op->restart_pending && s == SRV_STARTING) {
            op->restart_pending = 0;
            srv->processing = 0;
            cl_log(LOG_INFO, "%s:service %s restart successful", "on_check_rsc_op_finished", op->name.c_str());
        }
        if (op->restartaftercheckfail && op->restart_pending && s != SRV_STARTING) {
            if (start_server(op) == 0) cl_log(LOG_ERR, "ERROR, start service %s error .", op->name.c_str());
            return;
        }
    }
    op->state = new_state;
    if (!finish_by_op_type(op))
        cl_log(LOG_WARNING, "service %s op check ok, op type %d", op->name.c_str(), op->op_type);
}

// Judges a finished round of check mode 2; last is the resource whose
// completion ended it (null when the round started no agent).
void judge_round(lsxd_op_srv* op, lsxd_op_rsc* last) {
    lsx_cancel_timer(&op->op_timer);
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR %s: Can't find service %s in lsx_srvlist", "on_check_rsc_op_finished",
               op->name.c_str());
        return;
    }
    const lsx_check_status st = get_checksrv_result_status(op);
    const int s = op->state;
    op->op_ret = st.op_ret;
    switch (st.op_ret) {
        case 1: round_ok(op, srv, last, s, st.state); return;
        case 2:
            if (s != SRV_STARTING || !failure_is_final(op, op->start_stamp, op->start_timeout)) return;
            op->err_count = 0;
            lsx_cancel_timer(&op->post_check_timer);
            if (op->restart_pending) {
                op->restart_pending = 0;
                op->op_ret = 3;
            }
            cl_log(LOG_ERR, "start service %s failed, stop it", op->name.c_str());
            make_op_srv_result(op, op->op_type);
            if (stop_server(op) == 0) cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
            return;
        case 3:
            if (s == SRV_STOPPED || s == SRV_UNKNOWN) {
                make_op_srv_result(op, LSX_OP_CHECK);
                clean_operat_result(op);
                if (op->op_type == LSX_OP_MGMT) op->mgmt_status = 1;
                cl_log(LOG_ERR, "service %s's resource is running, abnormal, stop it", op->name.c_str());
                if (stop_server(op) == 0) cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
            } else if (s == SRV_RUNNING) {
                make_op_srv_result(op, LSX_OP_CHECK);
                check_srv_fail_count(op);
            } else {
                cl_log(LOG_INFO, "service %s status is %s", op->name.c_str(), srvst_to_str(s));
            }
            return;
        case 4:
            if (!failure_is_final(op, op->stop_stamp, op->stop_timeout)) return;
            op->err_count = 0;
            lsx_cancel_timer(&op->post_check_timer);
            cl_log(LOG_ERR, "stop service %s time out, forcestop it", op->name.c_str());
            if (forcestop_server(op) == 0) cl_log(LOG_ERR, "ERROR, forcestop service %s error.", op->name.c_str());
            return;
        case 5:
            if (!failure_is_final(op, op->forcestop_stamp, op->forcestop_timeout)) return;
            op->err_count = 0;
            forcestop_failed(op, srv, last, st.state);
            return;
        default: return;
    }
}

// A status child of a periodic round ends here until periodic judging is
// built: the resource is marked done so the round can end.
void periodic_rsc_finished(ProcTrack* p, int, int, int) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    if (rsc == nullptr || rsc->srv == nullptr) return;
    rsc->pid = -1;
    rsc->progress = RSC_PROGRESS_DONE;
    if (is_service_check_done(rsc->srv) != 0) lsx_cancel_timer(&rsc->srv->op_timer);
}

void op_check_died(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    on_check_rsc_op_finished(p, status, signo, exitcode);
    reset_proctrack_data(p);  // the record is the service's, not the tracker's
}
void periodic_check_died(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    periodic_rsc_finished(p, status, signo, exitcode);
    reset_proctrack_data(p);
}

ProcTrack_ops op_check_ops{op_check_died, nullptr, lsx_rsc_proctype};
ProcTrack_ops periodic_check_ops{periodic_check_died, nullptr, lsx_rsc_proctype};

}  // namespace

gboolean check_srv_hook(gpointer data) {
    auto* op = static_cast<lsxd_op_srv*>(data);
    if (op == nullptr) {
        cl_log(LOG_ERR, "%s pointer 0x%lx is not allocated.", "opsrv", 0UL);
        return TRUE;
    }
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "check_srv_hook", "srv_temp");
        return TRUE;
    }
    if (!srv->enabled) {
        set_oprsc_states(op, 0);
        // Not sent during shutdown; a lost update is repeated by the next firing.
        if (!g_cl.shutting_down) (void)report_checkrsc_result(op, g_cl.shutting_down);
        cl_log(LOG_INFO, "service %s is disabled. skip service check", op->name.c_str());
        return TRUE;
    }
    if (srv->state == SRV_UNSTABLE) {
        cl_log(LOG_INFO, "service %s is unstable. skip service check", op->name.c_str());
        return TRUE;
    }
    if (op->progress != SRV_PROGRESS_IDLE) {
        cl_log(LOG_INFO, "service %s is processing, op check ignored", op->name.c_str());
        return TRUE;
    }
    if (op->op_type == LSX_OP_NONE) op->op_type = LSX_OP_CHECK;
    if (check_server(op) == 0) cl_log(LOG_ERR, "ERROR, check service %s error .", op->name.c_str());
    return TRUE;
}

int check_server(lsxd_op_srv* op) {
    if (op == nullptr) return 0;
    lsx_cancel_timer(&op->op_timer);
    clean_operat_result(op);
    if (find_lsx_srv_by_name(op->name.c_str()) == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "check_server", "srv_temp");
        return 1;
    }
    if (find_srv_by_name(op->name.c_str()) == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "check_server", "service");
        return 1;
    }
    const bool after_op = op->check_mode == 2;
    const bool starting = op->state == SRV_STARTING && op->op_type == LSX_OP_START;
    ProcTrack_ops* ops = after_op ? &op_check_ops : &periodic_check_ops;
    int started = 0;
    for (const auto& r : op->rsc_list) {
        if (after_op && op->op_type == LSX_OP_START &&
            find_rsc_in_instance(op->name.c_str(), r->name.c_str(), op->instance_id) == 0)
            continue;
        if (!r->managed) {
            r->result = 0;
            r->progress = RSC_PROGRESS_DONE;
            r->state = RSC_NOT_CHECKED;
            continue;
        }
        if (r->kind == RSC_KIND_PUBNIC && !g_cl.first_start && !starting) {
            r->result = 0;
            r->progress = RSC_PROGRESS_DONE;
            r->state = RSC_NOT_CHECKED;
            r->check_timeout_count = 0;
            continue;
        }
        r->progress = RSC_PROGRESS_CHECKING;
        if (check_resource(r.get(), ops) == 0) {
            r->progress = RSC_PROGRESS_DONE;
            cl_log(LOG_ERR, "check_server:check resource error.");
            return 0;
        }
        ++started;
        g_usleep(PAUSE_BETWEEN_AGENTS_US);
    }
    if (started == 0) {
        // Nothing will complete this round: judge it now, so the operation
        // (an enable above all) is finished and answered.
        if (after_op) judge_round(op, nullptr);
        return 1;
    }
    op->progress = SRV_PROGRESS_CHECKING;
    lsx_arm_timer(&op->op_timer, static_cast<guint>(op->check_timeout) * 1000U, check_server_timer_out, op);
    return 1;
}

void on_check_rsc_op_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    if (rsc == nullptr || rsc->pid <= 0 || rsc->srv == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: the oprsc_temp was freed.", "on_check_rsc_op_finished");
        return;
    }
    rsc->pid = -1;
    lsxd_op_srv* op = rsc->srv;
    if (find_lsx_srv_by_name(op->name.c_str()) == nullptr) {
        cl_log(LOG_ERR, "ERROR %s: Can't find service %s in lsx_srvlist", "on_check_rsc_op_finished",
               op->name.c_str());
        rsc->progress = RSC_PROGRESS_DONE;
        return;
    }
    const char* n = rsc->name.c_str();
    const int s = op->state;
    cl_log(LOG_INFO, "%s: finished op-check server %s's resource %s, exitcode %d", "on_check_rsc_op_finished",
           op->name.c_str(), n, exitcode);
    const auto kind = static_cast<unsigned>(rsc->kind);
    // A kill and a missing agent come first: 152 carries DiskMount bits.
    int code = exitcode;
    if (signo == 0 && code != LSX_EXIT_NOT_EXECUTED && rsc->kind == RSC_KIND_DISKMOUNT)
        code = diskmount_code(rsc, s, code);
    if (signo != 0) {
        rsc->result = 2;
        rsc->state = RSC_UNKNOWN;
        op->fail_rsc |= kind;
        cl_log(LOG_ERR, "op check resource %s time out", n);
        lsx_cancel_timer(&op->op_timer);
    } else if (code == LSX_EXIT_NOT_EXECUTED) {
        rsc->result = 1;
        rsc->state = RSC_UNKNOWN;
        op->fail_rsc |= kind;
        cl_log(LOG_ERR, "ERROR check resource %s error,maybe the script is not exist.", n);
    } else if (code != 0) {
        rsc->state = RSC_STOPPED;
        rsc->result = 0;
        if (s == SRV_RUNNING || s == SRV_STARTING) op->fail_rsc |= kind;
        if (s == SRV_RUNNING) cl_log(LOG_INFO, "check resource %s status...stopped", n);
        if (s == SRV_STARTING) cl_log(LOG_INFO, "resource post-start check, %s is NOT running.", n);
        if (s == SRV_STOPPING) cl_log(LOG_INFO, "resource post-stop check, %s is stopped.", n);
        if (s == SRV_FSTOPPING) cl_log(LOG_INFO, "resource post-forcestop check, %s is stopped.", n);
    } else {
        rsc->state = RSC_RUNNING;
        rsc->result = 0;
        if ((s == SRV_STOPPED || stopping(s)) && op->op_type != LSX_OP_MGMT) op->fail_rsc |= kind;
        if (s == SRV_STARTING) {
            cl_log(LOG_INFO, "resource post-start check, %s is running.", n);
            if (rsc->name == "snmp_app") {
                cl_log(LOG_INFO, "startup cvhaservice successfully");
                g_cl.snmp_srv_up = 1;
                g_cl.trap_srv_running = 1;
            }
        }
        if (s == SRV_STOPPING) cl_log(LOG_INFO, "resource post-stop check, %s is NOT stopped.", n);
        if (s == SRV_FSTOPPING) cl_log(LOG_INFO, "resource post-forcedstop check, %s is NOT stopped.", n);
    }
    rsc->progress = RSC_PROGRESS_DONE;
    if (is_service_check_done(op) != 0) judge_round(op, rsc);
}

void check_srv_done(lsxd_op_srv* op) {
    if (op == nullptr) return;
    lsx_cancel_timer(&op->op_timer);
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR check_srv_done: Can't find service %s in lsx_srvlist", op->name.c_str());
        return;
    }
    const int previous = srv->state;
    update_lsx_srv(op);
    const lsx_result_slot& slot = op->slots[LSX_OP_CHECK];
    // Reports that cannot be sent are logged by their builders; the next
    // periodic check reports again.
    if (slot.op_ret == 1 && op->state != previous) {
        cl_log(LOG_INFO, "service %s current status %s, update status %s", op->name.c_str(), srvst_to_str(previous),
               srvst_to_str(op->state));
        (void)report_checksrv_result(op);
    }
    if (slot.op_ret != 1) {
        inactive_lvm_resource(op);
        (void)report_checksrv_abnormal_result(op);
    }
    if (srv->auto_running && op->state == SRV_STOPPED) {
        srv->auto_running = 0;
        const std::string text = "Service " + op->name +
                                 " resources stopped successfully due to resource automatic running on node " +
                                 g_cl.local_node;
        cl_log(LOG_INFO, "Event_Snmp: %s", text.c_str());
        snmp_construct_trap_msg(4, "resource", 0, op->name, g_cl.local_node, g_cl.clustername, text,
                                snmp_get_event_time());
    }
    op->op_type = LSX_OP_NONE;
    for (int t = LSX_OP_START; t <= LSX_OP_PROBE; ++t) clean_op_srv_result(op, t);
    // A stop or restart begun by a check held the service; orders that came
    // meanwhile were postponed and run now.
    srv->processing = 0;
    replay_postponed(srv);
}

void check_srv_fail_count(lsxd_op_srv* op) {
    if (op == nullptr) return;
    op->err_count++;
    if (op->err_count < op->maxerrcount) {
        clean_op_srv_result(op, LSX_OP_CHECK);
        return;
    }
    op->err_count = 0;
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (op->restartaftercheckfail && (op->slots[LSX_OP_CHECK].fail_rsc & FAIL_RSC_RAWDISK) == 0) {
        op->restart_pending = 1;
        const std::string text = "service " + op->name + instance_suffix(op) + " restart when it is abnormal";
        cl_log(LOG_WARNING, "Event_Snmp: %s", text.c_str());
        snmp_construct_trap_msg(11, "failover", 0, op->name, g_cl.local_node, g_cl.clustername, text,
                                snmp_get_event_time());
        clean_op_srv_result(op, LSX_OP_CHECK);
    }
    cl_log(LOG_ERR, "service %s is abnormal, stop it", op->name.c_str());
    // Orders wait until the stop (and a restart) has ended.
    if (srv != nullptr) srv->processing = 1;
    if (stop_server(op) == 0) {
        cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
        if (srv != nullptr) srv->processing = 0;
    }
}

gboolean srv_check_timer(gpointer) { return TRUE; }
void on_check_rsc_finished(ProcTrack*, int, int, int) {}
void stop_abnormal_service(lsxd_op_srv*) {}
void probe_srv_done(lsxd_op_srv*) {}
void lsx_check_timers_clear() {}
int lsx_check_timer_armed(const char*) { return 0; }
void add_srv_check_timers() {}
void delay_add_check_timer() {}
void probe_service_status() {}
