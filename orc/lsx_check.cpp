// Check rounds and the post-operation check of the executor: a round runs the
// status action of every resource of a service at once; after an operation
// its result finishes the operation, waits for the agents to settle within
// the time-out and maxerrcount rounds, or escalates (start failed: stop; stop
// failed: forced stop; forced stop failed: unstable or reboot).
#include "orc/lsx_check.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/deptree.h"
#include "common/ha_msg_ptr.h"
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
#include "orc/mirror_sup.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"

namespace {

// DiskMount status exit bits; 1 alone is "not mounted".
constexpr int DM_NOT_MOUNTED = 0x1;
constexpr int DM_USAGE_HIGH = 0x2;
constexpr int DM_READ_ONLY = 0x4;
constexpr int DM_READ_FAILED = 0x8;
constexpr int DM_DISK_DOWN = 0x10;
constexpr int DM_DISK_BACK = 0x20;
// All named bits except DM_NOT_MOUNTED. Both code functions clear this set and put back only the
// bits that count, so "not mounted" and unnamed bits pass through unchanged.
constexpr int DM_BITS = DM_USAGE_HIGH | DM_READ_ONLY | DM_READ_FAILED | DM_DISK_DOWN | DM_DISK_BACK;

constexpr int PANIC_REBOOT = 242;
constexpr int TRAP_RSC_NOT_OFFLINE = 1;
constexpr int TRAP_SYSTEM_FAULTED = 18;
// check_server waits this long after each agent it starts; the wait blocks the main loop, so it
// has to stay short.
constexpr unsigned PAUSE_BETWEEN_AGENTS_US = 200;

bool stopping(int s) { return s == SRV_STOPPING || s == SRV_FSTOPPING; }

// A negative instance id means the service has no instance and gives an empty text; id 2 gives
// "(instance_id=2)".
std::string instance_suffix(const lsxd_op_srv* op) {
    return op->instance_id >= 0 ? "(instance_id=" + std::to_string(op->instance_id) + ")" : std::string();
}

// Ends the operation the record was doing, by its op type.
bool finish_by_op_type(lsxd_op_srv* op) {
    // Types without a case, such as LSX_OP_PROBE and LSX_OP_NONE, return false and the callers
    // only log them.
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
    // The stamp is monotonic time in microseconds, so clock changes do not matter. With a time-out
    // of 60 s and maxerrcount 3, failed rounds at 50, 61, 71 and 81 s count 0, 1, 2 and 3, and the
    // one at 81 s is final. The callers set err_count back to 0 once they act on it.
    if (g_get_monotonic_time() - stamp <= static_cast<std::int64_t>(timeout_s) * G_USEC_PER_SEC) return false;
    op->err_count++;
    return op->err_count >= op->maxerrcount;
}

[[noreturn]] void panic_node(const std::string& text) {
    // Gives the trap thread its chance to send the trap before the node goes.
    sleep(2);
    // A signal can end a sleep early; the second one then still leaves the trap some time.
    sleep(2);
    (void)kernel_panic(PANIC_REBOOT, text.c_str(), static_cast<int>(text.size()));
    // Reached only if kernel_panic returns. The process ends here, so the callers may rely on not
    // getting control back.
    std::exit(255);
}

// The resource the forced stop could not stop. The round's last finished
// check may be one that did stop (checks run side by side).
const lsxd_op_rsc* still_running(const lsxd_op_srv* op, const lsxd_op_rsc* last) {
    const lsxd_op_rsc* r = first_rsc_not_stopped(op);
    return r != nullptr ? r : last;
}

// Last step of the escalation. The node is rebooted only when g_cl.kernel_panic is set and the
// service's stable_state is known; otherwise the service takes new_state and the operation is
// finished, so whoever ordered it gets an end. In both cases the trap is built first, because
// panic_node does not return.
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
        // The state has to be set before finish_by_op_type, since the functions it calls publish
        // the record's state.
        op->state = new_state;
        make_op_srv_result(op, op->op_type);
        // check_srv_hook returns TRUE on all its paths, so a post-operation check keeps repeating
        // until its timer is cancelled.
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

// s is the state the operation was in when the round ended, new_state the one the round
// established. Outside an operation only the last step applies: take the state and finish by op
// type.
void round_ok(lsxd_op_srv* op, lsx_srv* srv, lsxd_op_rsc* last, int s, int new_state) {
    if (s == SRV_STARTING || s == SRV_STOPPING || s == SRV_FSTOPPING) {
        op->err_count = 0;
        // A start that failed and is now being stopped still has op type LSX_OP_START but is no
        // longer in SRV_STARTING. No new result is made for it, so the successful stop does not
        // replace the failed start that judge_round recorded.
        if ((s == SRV_STARTING && op->op_type == LSX_OP_START) || op->op_type == LSX_OP_STOP ||
            op->op_type == LSX_OP_STABLE)
            make_op_srv_result(op, op->op_type);
        // A lost status update is corrected by the next check.
        if (last != nullptr) (void)report_oprsc_status(last);
        lsx_cancel_timer(&op->post_check_timer);
        // The start half of a restart begun by a check has succeeded, so the service is released
        // for orders again.
        if (op->restart_pending && s == SRV_STARTING) {
            op->restart_pending = 0;
            srv->processing = 0;
            cl_log(LOG_INFO, "%s:service %s restart successful", "on_check_rsc_op_finished", op->name.c_str());
        }
        // The stop half of such a restart is done. The start follows at once, and the return skips
        // finish_by_op_type, because check_srv_done would release the service between the two
        // halves.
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
    // op_ret 1 means the resources are as the state demands, 2 a start that is not complete, 3
    // resources that do not fit a settled state, 4 a stop and 5 a forced stop that is not
    // complete. For 2, 4 and 5 a failure that is not yet final just returns; the post-operation
    // timer stays armed for another round.
    switch (st.op_ret) {
        case 1: round_ok(op, srv, last, s, st.state); return;
        case 2:
            if (s != SRV_STARTING || !failure_is_final(op, op->start_stamp, op->start_timeout)) return;
            // The count starts at 0 again, so the stop that follows has its own maxerrcount
            // rounds.
            op->err_count = 0;
            lsx_cancel_timer(&op->post_check_timer);
            // A failed restart is recorded as an abnormal check, op_ret 3, and not as a failed
            // start. Clearing restart_pending keeps round_ok from starting the service again after
            // the stop, which would loop.
            if (op->restart_pending) {
                op->restart_pending = 0;
                op->op_ret = 3;
            }
            cl_log(LOG_ERR, "start service %s failed, stop it", op->name.c_str());
            make_op_srv_result(op, op->op_type);
            if (stop_server(op) == 0) cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
            return;
        case 3:
            // Resources run although the service is stopped or its state unknown, so they are
            // stopped. The result is recorded before clean_operat_result clears the record's
            // working fields.
            if (s == SRV_STOPPED || s == SRV_UNKNOWN) {
                make_op_srv_result(op, LSX_OP_CHECK);
                clean_operat_result(op);
                if (op->op_type == LSX_OP_MGMT) op->mgmt_status = 1;
                cl_log(LOG_ERR, "service %s's resource is running, abnormal, stop it", op->name.c_str());
                if (stop_server(op) == 0) cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
            } else if (s == SRV_RUNNING) {
                // The result has to exist before check_srv_fail_count, which either cleans it
                // again or lets stop_abnormal_service read the failed resource kinds from it.
                make_op_srv_result(op, LSX_OP_CHECK);
                check_srv_fail_count(op);
            } else {
                cl_log(LOG_INFO, "service %s status is %s", op->name.c_str(), srvst_to_str(s));
            }
            return;
        case 4:
            // Measured from the stop's own stamp and time-out. After the last allowed failure the
            // forced stop takes over, again with the count at 0.
            if (!failure_is_final(op, op->stop_stamp, op->stop_timeout)) return;
            op->err_count = 0;
            lsx_cancel_timer(&op->post_check_timer);
            cl_log(LOG_ERR, "stop service %s time out, forcestop it", op->name.c_str());
            if (forcestop_server(op) == 0) cl_log(LOG_ERR, "ERROR, forcestop service %s error.", op->name.c_str());
            return;
        case 5:
            if (!failure_is_final(op, op->forcestop_stamp, op->forcestop_timeout)) return;
            op->err_count = 0;
            // The trap should name a resource that is still running, which need not be the one
            // whose check finished last.
            forcestop_failed(op, srv, still_running(op, last), st.state);
            return;
        default: return;
    }
}

void op_check_died(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    on_check_rsc_op_finished(p, status, signo, exitcode);
    reset_proctrack_data(p);  // the record is the service's, not the tracker's
}
void periodic_check_died(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    on_check_rsc_finished(p, status, signo, exitcode);
    reset_proctrack_data(p);
}

// Seconds an operation may hold a service before srv_check_timer releases it.
constexpr int BUSY_RELEASE_S = 1800;
constexpr guint STAGGER_MS = 2000;

bool is_drbd_device(const lsxd_op_rsc* rsc) {
    // The second word of the status command is taken as the device. rfind from position 0 is a
    // prefix test, and a command with fewer than two words is not drbd.
    return rsc->status.size() > 1 && rsc->status[1].rfind("/dev/drbd", 0) == 0;
}

// The mirror's state at a check of its DiskMount, kept by the mirror
// supervision; a record it cannot use is logged there and changes nothing.
void record_drbd_status_of(lsxd_op_rsc* rsc) { (void)record_drbd_status(rsc); }

void rsc_trap(int trap_kind, const lsxd_op_rsc* rsc, const std::string& text) {
    snmp_construct_trap_msg(trap_kind, snmp_get_entitysubtype(rsc->kind), 0, rsc->name, g_cl.local_node,
                            rsc->srv != nullptr ? rsc->srv->name : std::string(), text, snmp_get_event_time());
}

// The result points into op->disks, so it must not be kept across a change of that list; null
// means the resource has no entry.
lsx_disk* find_disk(lsxd_op_srv* op, const std::string& rsc) {
    for (auto& d : op->disks)
        if (d.rsc == rsc) return &d;
    return nullptr;
}

// The code a DiskMount status counts by in a periodic round: logs its bits,
// keeps the local disk's up/down entry, and keeps the bits that count.
int periodic_diskmount_code(lsxd_op_srv* op, const lsxd_op_rsc* rsc, int code) {
    // Mounted and readable: a disk marked down (by a stop, which does not
    // probe it) is up again, or the disk report would take this node's
    // storage for failed while the service runs on it.
    if (!rsc->netstorage && (code & (DM_NOT_MOUNTED | DM_READ_FAILED | DM_DISK_DOWN | DM_DISK_BACK)) == 0) {
        lsx_disk* d = find_disk(op, rsc->name);
        if (d != nullptr && d->cur == 0) {
            d->prev = d->cur;
            d->cur = 1;
        }
    }
    // Code 0 is a good mount and needs no log; the disk entry above has been updated by then.
    if (code == 0) return 0;
    const char* n = rsc->name.c_str();
    cl_log(LOG_INFO, "%s diskmount exit code %d", n, code);
    if (code & DM_READ_ONLY) cl_log(LOG_WARNING, "filesystem can not be write");
    if (code & DM_USAGE_HIGH)
        cl_log(LOG_WARNING, "service %s partition ratio is more than %d%%", op->name.c_str(), rsc->limitation);
    const bool drbd = is_drbd_device(rsc);
    if (!rsc->netstorage) {
        lsx_disk* d = find_disk(op, rsc->name);
        // For a local disk "back" is tested before "down" and its bit is removed, so a returned
        // disk does not count as a failure. For network storage this block is skipped, no entry is
        // kept and both bits stay in the code.
        if (code & DM_DISK_BACK) {
            if (d != nullptr) {
                d->prev = d->cur;
                d->cur = 1;
            }
            code &= ~DM_DISK_BACK;
        } else if (code & DM_DISK_DOWN) {
            bool changed = false;
            if (d != nullptr) {
                d->prev = d->cur;
                d->cur = 0;
                changed = d->prev != d->cur;
            }
            cl_log(LOG_WARNING, "disk %s is down", n);
            // Sent once per change and only for a stopped service. While the service runs,
            // on_check_rsc_finished sends the trap when the resource goes from running to stopped.
            if (op->state == SRV_STOPPED && changed)
                rsc_trap(3, rsc, "resource " + rsc->name + " of service " + op->name + instance_suffix(op) +
                                     " faulted on node " + g_cl.local_node);
            // On a plain local disk the bit serves only the disk entry, so 0x11 is reduced to 0x1,
            // not mounted. On a drbd device it stays and counts.
            if (!drbd) code &= ~DM_DISK_DOWN;
        }
    }
    // Code 0x7, which is not mounted, high usage and read-only, gives 0x5 with stop_when_ro and
    // 0x1 without it. Code 0x2 gives 0: high usage is only a warning.
    int counted = code & (DM_READ_FAILED | DM_DISK_DOWN | DM_DISK_BACK);
    if ((code & DM_READ_ONLY) && rsc->stop_when_ro) counted |= DM_READ_ONLY;
    return (code & ~DM_BITS) | counted;
}

// A stop begun by a check holds the service: orders that arrive meanwhile
// wait until check_srv_done, so no ordered operation runs beside it.
void stop_held(lsxd_op_srv* op, lsx_srv* srv) {
    if (srv != nullptr) srv->processing = 1;
    // If the stop cannot be started, no end of an operation will come to release the service, so
    // it is released here.
    if (stop_server(op) == 0) {
        cl_log(LOG_ERR, "ERROR, stop service %s error.", op->name.c_str());
        if (srv != nullptr) srv->processing = 0;
    }
}

// The disk report of a finished round: diskstatus 0 when a disk of the
// instance is down, 1 when all seen are up; sent when an entry was seen or
// an entry not yet known ends the walk.
void disk_auto_resume_process(lsxd_op_srv* op) {
    int diskstatus = 1;
    bool send = false;
    for (const auto& d : op->disks) {
        // Disks of other instances are passed over; they say nothing about this one.
        if (find_rsc_in_instance(op->name.c_str(), d.rsc.c_str(), op->instance_id) != 1) continue;
        if (d.cur == 1) {
            send = true;
        } else if (d.cur == 0) {
            send = true;
            diskstatus = 0;
        } else {
            send = true;
            break;
        }
    }
    // A service without disks in this instance sends no report.
    if (!send) return;
    cvha::ha_msg_ptr msg = cvha::make_ha_msg();
    // The chain stops at the first field that cannot be added, and an incomplete message is not
    // sent.
    if (!msg || ha_msg_add(msg.get(), F_TYPE, T_LSX_DISKRESUME) != HA_OK ||
        ha_msg_add(msg.get(), orc_field_name(orc_field::SERVICE), op->name.c_str()) != HA_OK ||
        ha_msg_add(msg.get(), orc_field_name(orc_field::DISKSTATUS), std::to_string(diskstatus).c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_ORIG, g_cl.local_node.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "%s: service %s cannot create the disk resume mesage", "disk_auto_resume_process",
               op->name.c_str());
        return;
    }
    (void)op_result_to_sender(msg.get(), "");  // a lost report is sent again by the next round
}

// Judges a finished periodic round or probe.
void periodic_round_done(lsxd_op_srv* op, lsx_srv* srv) {
    // Ends a round of check mode 1. The resource states are reported first, then the round is
    // judged, its result stored and the disks reported; only after that may the service be
    // stopped, so the reports show what the round found.
    lsx_cancel_timer(&op->op_timer);
    (void)report_checkrsc_result(op, 0);  // a lost update is repeated by the next round
    const lsx_check_status st = get_checksrv_result_status(op);
    op->op_ret = st.op_ret;
    // Has to precede the branches below, because check_srv_done and stop_abnormal_service read
    // this result from op->slots.
    make_op_srv_result(op, op->op_type);
    if (st.op_ret != 1)
        cl_log(LOG_INFO, "%s: opsrv->op_ret %d, operationtype %d", op->name.c_str(), st.op_ret, op->op_type);
    disk_auto_resume_process(op);
    const int s = op->state;
    if (op->op_type == LSX_OP_CHECK) {
        if (st.op_ret == 1) {
            // One good round clears the count, so only failures in a row lead to action on a
            // running service.
            op->err_count = 0;
            op->state = st.state;
            check_srv_done(op);
        } else if (s == SRV_STOPPED || s == SRV_UNKNOWN) {
            if (s == SRV_STOPPED) clean_op_srv_result(op, LSX_OP_CHECK);
            cl_log(LOG_ERR, "service %s's resource is running, abnormal, stop it", op->name.c_str());
            stop_held(op, srv);
        } else if (s == SRV_RUNNING) {
            check_srv_fail_count(op);
        } else {
            cl_log(LOG_INFO, "%s: opsrv_temp->serverstatus is %d", op->name.c_str(), s);
        }
    } else if (op->op_type == LSX_OP_PROBE) {
        // A probe only looks: a service found partly running is logged and nothing is stopped.
        if (st.op_ret == 1) {
            op->state = st.state;
            probe_srv_done(op);
        } else {
            cl_log(LOG_INFO, "service %s should be in partial status", op->name.c_str());
        }
    } else {
        cl_log(LOG_INFO, "service %s resource %s operation type %d", op->name.c_str(),
               op->rsc_list.empty() ? "" : op->rsc_list.back()->name.c_str(), op->op_type);
    }
}

// Periodic check timers by service; the map's key is the timer's data.
std::map<std::string, lsx_timer_slot> g_check_timers;

void arm_check_timer_ms(const std::string& name, guint ms, GSourceFunc fn) {
    // A std::map does not move its keys, so the key's text stays valid as timer data while the
    // entry exists. An existing entry is reused with its slot.
    auto it = g_check_timers.try_emplace(name, LSX_NO_TIMER).first;
    lsx_arm_timer(&it->second, ms, fn, const_cast<char*>(it->first.c_str()));
}

void arm_check_timer(const std::string& name, int interval_s, GSourceFunc fn) {
    // An interval of 0 or less would make a timer that fires without pause, so none is armed.
    if (interval_s <= 0) {
        cl_log(LOG_WARNING, "service %s checkinterval %d, no period check", name.c_str(), interval_s);
        return;
    }
    arm_check_timer_ms(name, static_cast<guint>(interval_s) * 1000U, fn);
}

void remove_check_timer(const std::string& name) {
    const auto it = g_check_timers.find(name);
    // Only the timer is cancelled. The entry stays, so the name handed to a timer callback remains
    // readable.
    if (it != g_check_timers.end()) lsx_cancel_timer(&it->second);
}

// The staggered start of a service's periodic check in dependency mode.
gboolean delayed_check_start(gpointer data) {
    // Runs once per service. It clears its own slot, arms the periodic timer in the same slot and
    // returns FALSE, so the delay ends while the periodic timer goes on. A service that has left
    // lsx_srvlist gets no timer.
    const std::string name = static_cast<const char*>(data);
    remove_check_timer(name);
    if (lsx_srv* srv = find_lsx_srv_by_name(name.c_str())) arm_check_timer(name, srv->check_interval, srv_check_timer);
    return FALSE;
}

// check_server picks one of these two by check mode. The table thus decides whether a finished
// agent is judged as part of an operation or as part of a periodic round.
ProcTrack_ops op_check_ops{op_check_died, nullptr, lsx_rsc_proctype};
ProcTrack_ops periodic_check_ops{periodic_check_died, nullptr, lsx_rsc_proctype};

}  // namespace

// The code a DiskMount status counts by: logs its bits and keeps those that
// count after an operation (disk down always; read-only only for a resource
// that stops when read-only, and read failures, outside a stop).
int lsx_diskmount_code(const lsxd_op_rsc* rsc, int s, int code) {
    if (code == 0) return 0;
    const char* n = rsc->name.c_str();
    cl_log(LOG_INFO, "filesystem %s exit code %d", n, code);
    // A disk that is down counts even during a stop: 0x10 stays nonzero, and
    // on_check_rsc_op_finished takes the mount as stopped.
    int counted = code & DM_DISK_DOWN;
    if (code & DM_READ_ONLY) {
        cl_log(LOG_WARNING, "filesystem %s can not be write", n);
        if (rsc->stop_when_ro && !stopping(s)) counted |= DM_READ_ONLY;
    }
    if (code & DM_USAGE_HIGH) cl_log(LOG_WARNING, "filesystem %s partition ratio is more than %d%%", n, rsc->limitation);
    if (code & DM_READ_FAILED) {
        cl_log(LOG_WARNING, "filesystem %s read failed", n);
        // During a stop a read failure alone, 0x8, is reduced to 0, so a mount that is still there
        // counts as running and the stop is not taken for complete. With 0x9 the result is 0x1,
        // stopped.
        if (!stopping(s)) counted |= DM_READ_FAILED;
    }
    return (code & ~DM_BITS) | counted;
}

// Starts the next round of a post-operation check. It returns TRUE on all paths, so skipping a
// round does not end the series; that takes a cancel of the timer.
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
    // The last round is still open. A second one would overwrite the progress and results its
    // agents are about to fill in.
    if (op->progress != SRV_PROGRESS_IDLE) {
        cl_log(LOG_INFO, "service %s is processing, op check ignored", op->name.c_str());
        return TRUE;
    }
    // Without a type finish_by_op_type would end nothing, so a record that has none is treated as
    // a check.
    if (op->op_type == LSX_OP_NONE) op->op_type = LSX_OP_CHECK;
    if (check_server(op) == 0) cl_log(LOG_ERR, "ERROR, check service %s error .", op->name.c_str());
    return TRUE;
}

// Starts the status agents for a round and returns; the round is judged later, when the last agent
// has finished. 0 means a null record or an agent that could not be started. A service missing
// from one of the two service lists gives 1 although nothing was started.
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
    // Check mode 2 is the check after an operation; other modes use the periodic handlers.
    const bool after_op = op->check_mode == 2;
    const bool starting = op->state == SRV_STARTING && op->op_type == LSX_OP_START;
    ProcTrack_ops* ops = after_op ? &op_check_ops : &periodic_check_ops;
    int started = 0;
    for (const auto& r : op->rsc_list) {
        // After a start, resources outside the instance are not expected to run, so they are left
        // out of the round.
        if (after_op && op->op_type == LSX_OP_START &&
            find_rsc_in_instance(op->name.c_str(), r->name.c_str(), op->instance_id) == 0)
            continue;
        // An unmanaged resource is marked done at once. No agent will report for it, and the round
        // would otherwise wait for one.
        if (!r->managed) {
            r->result = 0;
            r->progress = RSC_PROGRESS_DONE;
            r->state = RSC_NOT_CHECKED;
            continue;
        }
        // A PubNIC is checked only during the first start and while the service is starting. In
        // other rounds it is marked done without an agent, in the same way as an unmanaged
        // resource.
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
    // One time limit for the whole round, not per agent; check_timeout is in seconds.
    lsx_arm_timer(&op->op_timer, static_cast<guint>(op->check_timeout) * 1000U, check_server_timer_out, op);
    return 1;
}

void on_check_rsc_op_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    // A pid that is not positive means this result was already taken. The pid is set to -1 just
    // below, so a second call for the same run is ignored.
    if (rsc == nullptr || rsc->pid <= 0 || rsc->srv == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: the oprsc_temp was freed.", "on_check_rsc_op_finished");
        return;
    }
    rsc->pid = -1;
    lsxd_op_srv* op = rsc->srv;
    if (find_lsx_srv_by_name(op->name.c_str()) == nullptr) {
        cl_log(LOG_ERR, "ERROR %s: Can't find service %s in lsx_srvlist", "on_check_rsc_op_finished",
               op->name.c_str());
        // Marked done although nobody judges the round, so the resource does not look as if it
        // were still being checked.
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
        code = lsx_diskmount_code(rsc, s, code);
    // A killed agent says nothing about the resource, so its state is unknown and it counts as
    // failed in whatever state the service is.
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
        // A resource that is not running is a fault only if the service should be up. While
        // stopping it is the wanted result.
        if (s == SRV_RUNNING || s == SRV_STARTING) op->fail_rsc |= kind;
        if (s == SRV_RUNNING) cl_log(LOG_INFO, "check resource %s status...stopped", n);
        if (s == SRV_STARTING) cl_log(LOG_INFO, "resource post-start check, %s is NOT running.", n);
        if (s == SRV_STOPPING) cl_log(LOG_INFO, "resource post-stop check, %s is stopped.", n);
        if (s == SRV_FSTOPPING) cl_log(LOG_INFO, "resource post-forcestop check, %s is stopped.", n);
    } else {
        rsc->state = RSC_RUNNING;
        rsc->result = 0;
        // The reverse case: a running resource is a fault when the service should be down. Under
        // LSX_OP_MGMT it is accepted, since the service may be running when it is put under
        // management.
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
    // Must be set before is_service_check_done, which looks at the progress of all resources; the
    // one that finishes last judges the round.
    rsc->progress = RSC_PROGRESS_DONE;
    if (is_service_check_done(op) != 0) judge_round(op, rsc);
}

// Ends a check, including a stop or restart that a check began: it publishes the state, reports
// it, unlocks a stopped service, clears the record and lets waiting orders run.
void check_srv_done(lsxd_op_srv* op) {
    if (op == nullptr) return;
    lsx_cancel_timer(&op->op_timer);
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR check_srv_done: Can't find service %s in lsx_srvlist", op->name.c_str());
        return;
    }
    // Kept because update_lsx_srv overwrites the service's state, and the report below depends on
    // a change.
    const int previous = srv->state;
    update_lsx_srv(op);
    // A reference, so it has to be used before the loop further down cleans the slots.
    const lsx_result_slot& slot = op->slots[LSX_OP_CHECK];
    // Reports that cannot be sent are logged by their builders; the next
    // periodic check reports again.
    if (slot.op_ret == 1 && op->state != previous) {
        cl_log(LOG_INFO, "service %s current status %s, update status %s", op->name.c_str(), srvst_to_str(previous),
               srvst_to_str(op->state));
        (void)report_checksrv_result(op);
    }
    if (slot.op_ret != 1) {
        // The lock is given up only when the service is stopped here; until then another node must
        // not take it. The key includes the instance where there is one, and a failed unlock is
        // only logged.
        if (g_cl.lockdisk_used && op->state == SRV_STOPPED) {
            const std::string key = qdisk_lock_key(op->name, op->instance_id);
            const int rc = orc_qdisk_unlock_srv(key.c_str());
            cl_log(LOG_INFO, "Unlock service %s %s", key.c_str(), rc == HA_OK ? "HA_OK" : "HA_FAIL");
        }
        inactive_lvm_resource(op);
        (void)report_checksrv_abnormal_result(op);
    }
    // auto_running is set by on_check_rsc_finished when it finds a resource running where it
    // should not. Clearing it here sends the trap once per incident.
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
    // Relies on the operation types from LSX_OP_START to LSX_OP_PROBE being consecutive numbers.
    for (int t = LSX_OP_START; t <= LSX_OP_PROBE; ++t) clean_op_srv_result(op, t);
    // A stop or restart begun by a check held the service; orders that came
    // meanwhile were postponed and run now.
    srv->processing = 0;
    // Comes last, because a replayed order may begin a new operation and needs the type, the slots
    // and the processing flag already cleared.
    replay_postponed(srv);
}

// Counts failed checks of a running service. With maxerrcount 3 the first two only clean the check
// result and the third acts; with 0 or 1 the first one acts.
void check_srv_fail_count(lsxd_op_srv* op) {
    if (op == nullptr) return;
    op->err_count++;
    if (op->err_count < op->maxerrcount) {
        clean_op_srv_result(op, LSX_OP_CHECK);
        return;
    }
    op->err_count = 0;
    // In dependency mode the service is not stopped from here: the abnormal result stays in its
    // slot and check_srv_done reports it.
    if (g_cl.dep_mode) {
        cl_log(LOG_WARNING, "service %s report abnormal due to status fail", op->name.c_str());
        check_srv_done(op);
        return;
    }
    stop_abnormal_service(op);
}

void stop_abnormal_service(lsxd_op_srv* op) {
    if (op == nullptr) return;
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    // A restart is tried only when it is configured and no raw disk is among the failed kinds;
    // otherwise the service is just stopped.
    if (op->restartaftercheckfail && (op->slots[LSX_OP_CHECK].fail_rsc & FAIL_RSC_RAWDISK) == 0) {
        // Read by round_ok after the stop to begin the start. The stop itself is the same with and
        // without a restart.
        op->restart_pending = 1;
        const std::string text = "service " + op->name + instance_suffix(op) + " restart when it is abnormal";
        cl_log(LOG_WARNING, "Event_Snmp: %s", text.c_str());
        snmp_construct_trap_msg(11, "failover", 0, op->name, g_cl.local_node, g_cl.clustername, text,
                                snmp_get_event_time());
        clean_op_srv_result(op, LSX_OP_CHECK);
    }
    cl_log(LOG_ERR, "service %s is abnormal, stop it", op->name.c_str());
    stop_held(op, srv);
}

// ---------------------------------------------------------------- periodic checks

gboolean srv_check_timer(gpointer data) {
    const char* name = static_cast<const char*>(data);
    lsx_srv* srv = name != nullptr ? find_lsx_srv_by_name(name) : nullptr;
    if (srv == nullptr) {
        cl_log(LOG_WARNING, "service %s do not found in lsx_srvlist.", name != nullptr ? name : "<null>");
        return TRUE;
    }
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&chk_srv_list, name);
    if (op == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "srv_check_timer", "opsrv");
        return TRUE;
    }
    if (srv->processing) {
        // The busy time is estimated by adding the interval at each firing. With an interval of 60
        // s the 29th firing reaches 1740 and is ignored; the 30th reaches 1800 and releases the
        // service. That firing then goes on to the tests below instead of returning.
        srv->busy_seconds += srv->check_interval;
        if (srv->busy_seconds < BUSY_RELEASE_S) {
            cl_log(LOG_INFO, "op in process, service %s period check ignored, consumed %d seconds", name,
                   srv->busy_seconds);
            return TRUE;
        }
        cl_log(LOG_WARNING, "service %s op take too long, unlock it", name);
        srv->processing = 0;
        srv->busy_seconds = 0;
        replay_postponed(srv);
    }
    if (op->progress != SRV_PROGRESS_IDLE) {
        cl_log(LOG_INFO, "service %s is processing by pre-period check, period check ignored", name);
        return TRUE;
    }
    if (g_cl.shutting_down) {
        cl_log(LOG_INFO, "shutdown in progress, service %s period check ignored", name);
        return TRUE;
    }
    const lsxd_op_srv* ordered = find_lsxd_op_srv_by_name(&op_srv_list, name);
    // A service has one record for checks and another for ordered operations. Either may have a
    // post-operation check under way, so both timers are looked at.
    if (op->post_check_timer != LSX_NO_TIMER || (ordered != nullptr && ordered->post_check_timer != LSX_NO_TIMER)) {
        cl_log(LOG_INFO, "opration is checking, service %s period check ignored", name);
        return TRUE;
    }
    if (!srv->enabled) {
        // No agent runs for a disabled service, so its states are set to values that claim nothing
        // before they are reported.
        for (auto& r : op->rsc_list) r->state = r->kind == RSC_KIND_PUBNIC ? RSC_NOT_CHECKED : RSC_UNKNOWN;
        // A lost update is repeated by the next round.
        if (g_cl.srv_disabled_show != 1) (void)report_checkrsc_result(op, 0);
        cl_log(LOG_INFO, "service %s is disabled, period check ignored", name);
        return TRUE;
    }
    if (srv->state == SRV_UNSTABLE) {
        cl_log(LOG_INFO, "service %s is unstable, period check ignored.", name);
        return TRUE;
    }
    // Reached only when nothing holds the service, so busy time does not add up across separate
    // operations.
    srv->busy_seconds = 0;
    const std::string inst = srv->instance_id >= 0 ? "(instance " + std::to_string(srv->instance_id) + ")" : "";
    cl_log(LOG_INFO, "period checking service: %s%s, status: %s", name, inst.c_str(), srvst_to_str(srv->state));
    // Results of the last round are wiped, so is_service_check_done does not take an old "done"
    // for a new one.
    for (auto& r : op->rsc_list) {
        r->state = RSC_NOT_CHECKED;
        r->progress = RSC_PROGRESS_CLEARED;
        r->result = 0;
    }
    op->op_type = LSX_OP_CHECK;
    op->check_mode = 1;
    // The round is judged against the service's current state: it decides whether a running or a
    // stopped resource is the fault.
    op->state = srv->state;
    if (check_server(op) == 0) cl_log(LOG_ERR, "ERROR, check service %s error .", name);
    return TRUE;
}

void on_check_rsc_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    if (rsc == nullptr || rsc->pid <= 0 || rsc->srv == nullptr) {
        cl_log(LOG_WARNING, "Warning, %s: the oprsc_temp was freed.", "on_check_rsc_finished");
        return;
    }
    rsc->pid = -1;
    lsxd_op_srv* op = rsc->srv;
    const char* n = rsc->name.c_str();
    const char* sn = op->name.c_str();
    // Done before the tests below, so the mirror's state is recorded even when the result itself
    // is ignored.
    if (rsc->kind == RSC_KIND_DISKMOUNT && is_drbd_device(rsc) &&
        (g_cl.product_type == 2 || g_cl.product_type == 3 || g_cl.product_type == 5))
        record_drbd_status_of(rsc);
    lsx_srv* srv = find_lsx_srv_by_name(sn);
    // Each of these texts takes the same three strings in the same order, because one cl_log call
    // serves them all.
    const char* ignored = nullptr;
    if (srv == nullptr) {
        ignored = "%s: service %s is missing, period-check resource %s ignored";
    } else if (srv->processing) {
        ignored = "%s: server %s period-check resource %s, but op_in_process = TRUE, so cancel this period-check "
                  "result processing";
    } else if (!srv->enabled) {
        ignored = "%s: service %s is disabled, period-check resource %s ignored";
    } else if (g_cl.shutting_down) {
        ignored = "%s: shutdown in progress, service %s period-check resource %s ignored";
    }
    if (ignored != nullptr) {
        cl_log(LOG_DEBUG, ignored, "on_check_rsc_finished", sn, n);
        // An ignored result still closes its resource, and the last one cancels the round's timer;
        // the round then ends without being judged.
        rsc->progress = RSC_PROGRESS_DONE;
        if (is_service_check_done(op) != 0) lsx_cancel_timer(&op->op_timer);
        return;
    }
    const auto kind = static_cast<unsigned>(rsc->kind);
    const int s = op->state;
    const bool in_instance = find_rsc_in_instance(sn, n, op->instance_id) == 1;
    // A kill and a missing agent come first: 152 carries DiskMount bits.
    int code = exitcode;
    if (signo == 0 && code != LSX_EXIT_NOT_EXECUTED && rsc->kind == RSC_KIND_DISKMOUNT)
        code = periodic_diskmount_code(op, rsc, code);
    if (signo != 0) {
        // With faultonchecktimeouts 3, the first two time-outs raise the count to 1 and 2 and
        // leave the resource as not checked; the third finds 2 >= 2, counts as a fault and resets
        // the count. With 0 a time-out does not count as a fault at all.
        const bool counts = rsc->faultonchecktimeouts > 0 && rsc->check_timeout_count >= rsc->faultonchecktimeouts - 1;
        if (counts) {
            rsc->check_timeout_count = 0;
            rsc->result = 2;
            rsc->state = RSC_UNKNOWN;
            op->fail_rsc |= kind;
        } else {
            rsc->check_timeout_count++;
            rsc->result = 0;
            rsc->state = RSC_NOT_CHECKED;
        }
        cl_log(LOG_INFO, "oprsc_temp = %s, oncheck_timeout_cnt = %d", n, rsc->check_timeout_count);
        cl_log(LOG_WARNING, "check resource %s time out. check it", n);
        rsc_trap(0, rsc, "resource " + rsc->name + " of service " + op->name + instance_suffix(op) +
                             " checks timeout on node " + g_cl.local_node);
        lsx_cancel_timer(&op->op_timer);
    } else if (code == LSX_EXIT_NOT_EXECUTED) {
        rsc->result = 1;
        rsc->state = RSC_NOT_CHECKED;
        op->fail_rsc |= kind;
        cl_log(LOG_ERR, "ERROR check resource %s error,maybe the script is not exist.", n);
    } else if (code != 0) {
        rsc->result = 0;
        rsc->state = RSC_STOPPED;
        // A stopped resource is a fault only if it belongs to this instance and the service should
        // be up.
        if ((s == SRV_RUNNING || s == SRV_STARTING) && in_instance) op->fail_rsc |= kind;
        // The trap is sent on the change from running to stopped, not at each round that finds the
        // resource stopped.
        if (rsc->last_check_state == RSC_RUNNING) {
            rsc->last_check_state = RSC_STOPPED;
            std::string text = "resource " + rsc->name + " of service " + op->name + instance_suffix(op) +
                               " faulted on node " + g_cl.local_node;
            if (s == SRV_RUNNING) text += " when service running";
            rsc_trap(3, rsc, text);
        }
        if (s == SRV_RUNNING) {
            cl_log(LOG_INFO, "check resource %s status...stopped", n);
            // A non-critical IP address is brought back without stopping the service. This may
            // begin an operation in the middle of the round, which the processing test near the
            // end takes into account.
            if (rsc->kind == RSC_KIND_IP && !rsc->critical) rsc_auto_resume_process(sn);
        }
        if (s == SRV_UNKNOWN && in_instance) cl_log(LOG_INFO, "resource post-enable check, %s is stopped.", n);
    } else {
        rsc->result = 0;
        rsc->state = RSC_RUNNING;
        rsc->last_check_state = RSC_RUNNING;
        rsc->check_timeout_count = 0;
        // A PubNIC may be up in whatever state the service is, so it is not held against it.
        if (rsc->kind != RSC_KIND_PUBNIC) {
            if (s != SRV_STOPPED && !in_instance) {
                op->fail_rsc |= kind;
                cl_log(LOG_WARNING,
                       "resource %s does not belong to the instance %d of service %s, but it is running, abnormal, "
                       "stop it",
                       n, op->instance_id, sn);
                rsc_trap(2, rsc, "resource " + rsc->name + " is running on node " + g_cl.local_node +
                                     ", but it does not belong to the instance " + std::to_string(op->instance_id) +
                                     " of service " + op->name);
                // srv is not null here, since a missing service was ignored above. The flag leads
                // to the trap in check_srv_done once the resources are stopped.
                srv->auto_running = 1;
            } else if (s == SRV_STOPPED) {
                op->fail_rsc |= kind;
                cl_log(LOG_WARNING, "service %s is stopped, but its resource %s is running, abnormal", sn, n);
                rsc_trap(2, rsc, "resource " + rsc->name + " is running when service " + op->name +
                                     " is stopped on node " + g_cl.local_node);
                srv->auto_running = 1;
            }
        }
        if (s == SRV_UNKNOWN) cl_log(LOG_INFO, "resource post-enable check, %s is running.", n);
        add_rsc_period_run_count(sn, n);
    }
    rsc->progress = RSC_PROGRESS_DONE;
    if (is_service_check_done(op) == 0) return;
    // An operation begun during the round (a resume) owns the service now;
    // the next round judges it.
    if (srv->processing) {
        lsx_cancel_timer(&op->op_timer);
        return;
    }
    periodic_round_done(op, srv);
}

// Ends a probe whose resources agreed: the state is published and reported, then the record is
// freed for the next check and waiting orders run.
void probe_srv_done(lsxd_op_srv* op) {
    if (op == nullptr) return;
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "probe_srv_done", "srv_temp");
        return;
    }
    update_lsx_srv(op);
    (void)report_probesrv_result(op);  // a lost probe result is corrected by the next check
    op->op_type = LSX_OP_NONE;
    clean_op_srv_result(op, LSX_OP_PROBE);
    cl_log(LOG_INFO, "probe service %s, status %s", op->name.c_str(),
           op->state == SRV_STOPPED   ? "stopped"
           : op->state == SRV_RUNNING ? "running"
                                      : "partial");
    replay_postponed(srv);
}

void probe_service_status() {
    cl_log(LOG_INFO, "Event_Cl: probing service status");
    for (const auto& srv : lsx_srvlist) {
        if (!srv->enabled) continue;
        lsxd_op_srv* op = find_lsxd_op_srv_by_name(&chk_srv_list, srv->name.c_str());
        if (op == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", "probe_service_status", "opsrv");
            return;
        }
        // A check round, a stop or restart a check began, or an ordered
        // operation owns the record or the service; its end reports the state.
        if (srv->processing || op->progress != SRV_PROGRESS_IDLE || op->post_check_timer != LSX_NO_TIMER) {
            cl_log(LOG_INFO, "service %s is processing, probe ignored", srv->name.c_str());
            continue;
        }
        // The type leads periodic_round_done to probe_srv_done. Check mode 1 selects the periodic
        // handlers, so a probe shares their time-out and fault rules.
        op->op_type = LSX_OP_PROBE;
        op->check_mode = 1;
        op->state = srv->state;
        if (check_server(op) == 0) cl_log(LOG_ERR, "ERROR, check service %s error .", srv->name.c_str());
    }
}

// ---------------------------------------------------------------- check timers

void add_srv_check_timers() {
    for (const auto& srv : lsx_srvlist) {
        // Only services with a node state for the local node are checked here.
        if (find_nodest_by_name(srv->name.c_str(), g_cl.local_node.c_str()) == nullptr) continue;
        arm_check_timer(srv->name, srv->check_interval, srv_check_timer);
    }
}

void delay_add_check_timer() {
    std::vector<std::string> names;
    if (ha_get_traverse_node_from_tree(g_cl.srvdep_tree.get(), DEP_PRE_ORDER, 1, &names) < 0) return;
    for (const auto& name : names) {
        if (name == "root") continue;
        lsx_srv* srv = find_lsx_srv_by_name(name.c_str());
        if (srv == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", "delay_add_check_timer", "srv_temp");
            continue;
        }
        // Removed before the node test, so a service that does not belong to this node ends up
        // without a timer.
        remove_check_timer(name);
        if (find_nodest_by_name(name.c_str(), g_cl.local_node.c_str()) == nullptr) continue;
        // Each step up to the top adds one. A service directly below the top gets depth 2 and
        // starts after 4 s, one below that gets depth 3 and starts after 6 s, so upper services
        // are checked first. A name missing from srvdep_names stays at 1 and starts after 2 s.
        int depth = 1;
        const auto it = g_cl.srvdep_names.find(name);
        for (const ha_gnode* g = it != g_cl.srvdep_names.end() ? it->second : nullptr; g != nullptr && g->parent != nullptr;
             g = g->parent)
            ++depth;
        arm_check_timer_ms(name, static_cast<guint>(depth) * STAGGER_MS, delayed_check_start);
    }
}

void lsx_check_timers_clear() {
    // The timers are cancelled before the map is cleared, because their data points at its keys.
    for (auto& [name, slot] : g_check_timers) lsx_cancel_timer(&slot);
    g_check_timers.clear();
}

int lsx_check_timer_armed(const char* srv_name) {
    // A null name finds nothing and gives 0, as does an entry whose timer was cancelled.
    const auto it = srv_name != nullptr ? g_check_timers.find(srv_name) : g_check_timers.end();
    return it != g_check_timers.end() && it->second != LSX_NO_TIMER ? 1 : 0;
}
