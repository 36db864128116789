// The master's handling of the executors' own reports. Every report is read
// whole before anything is applied: a malformed one, or one about a service,
// node or mirror the master does not know, changes nothing.
#include "orc/node_reports.h"

#include <strings.h>

#include <optional>
#include <string>
#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/trap.h"
#include "orc/fence.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/placement.h"

namespace {

// Each handler checks the fields and names of one kind of report before it changes the model in
// g_cl. The three service reports share read_report, store the state through update_srv_nodest and
// then call orc_send_sync. Disk reports go to disk_resume, which records or clears storage faults
// and may place the service again. Service, disk and link reports end in
// service_deploy_in_cluster, even when the report was refused; resource and mirror reports do not.
constexpr int TRAP_DISK_RESUME = 14;
constexpr int REASON_DISK_RESUME = 19;

// The fields common to "n_ab", "n_chksrv" and "n_probe".
struct srv_report {
    // The numbers keep these defaults unless the whole report was readable, while service and src
    // are set as they are read.
    int ret = 0;
    int srvst = SRV_UNKNOWN;
    int fail_rsc = 0;
    int instance = -1;
    const char* service = nullptr;
    const char* src = nullptr;
};

// Reads the report in the handler's order ("n_chksrv" has no `seqno`): false
// (logged) at the first field missing or not a number.
bool read_srv_report(const ha_msg* msg, const char* func, bool with_seqno, srv_report& r) {
    // The numbers wait in local optionals and reach r only at the end, so a report refused halfway
    // leaves the numbers in r unchanged.
    const auto ret = orc_msg_int(msg, orc_field::RETURN, func);
    if (!ret) return false;
    r.service = orc_msg_value(msg, orc_field::SERVICE);
    if (r.service == nullptr) return false;
    r.src = orc_msg_value(msg, orc_field::ORIG);
    // The resource text only has to be present; its content is not used for these reports.
    if (r.src == nullptr || orc_msg_value(msg, orc_field::RSCINFO) == nullptr) return false;
    // The sequence number has to be a number, but its value is dropped.
    if (with_seqno && !orc_msg_int(msg, orc_field::SEQNO, func)) return false;
    const auto srvst = orc_msg_int(msg, orc_field::SRVST, func);
    if (!srvst) return false;
    const auto fail = orc_msg_int(msg, orc_field::FAILRSC, func);
    if (!fail) return false;
    const auto instance = orc_msg_int(msg, orc_field::INSTANCEID, func);
    if (!instance) return false;
    r.ret = static_cast<int>(*ret);
    r.srvst = static_cast<int>(*srvst);
    r.fail_rsc = static_cast<int>(*fail);
    r.instance = static_cast<int>(*instance);
    return true;
}

// Reads the report and logs it (log_line): the service and the reporting
// node's state of it, or null after the line naming what is missing.
template <typename LogLine>
nodest* read_report(const ha_msg* msg, const char* func, bool with_seqno, srv_report& r, srv_struct** srv,
                    LogLine log_line) {
    if (msg == nullptr || !read_srv_report(msg, func, with_seqno, r)) return nullptr;
    // Has to come after the read, because the callers' lambdas print r by reference. It comes
    // before the lookups, so a report about an unknown service is still logged.
    log_line();
    *srv = find_srv_by_name(r.service);
    if (*srv == nullptr) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "srv");
        return nullptr;
    }
    nodest* nst = find_srv_nodest(*srv, r.src);
    // *srv is already set when the node is missing, so callers have to test the returned node and
    // not srv.
    if (nst == nullptr) cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "nodest");
    return nst;
}

// Lookups that stay silent: an unknown name in a disk report is no error.
srv_struct* find_srv_quietly(const char* name) {
    for (const auto& s : g_cl.srv_list) {
        // Service names match without regard to case, whereas disk_resume compares node names
        // exactly.
        if (strcasecmp(s->name.c_str(), name) == 0) return s.get();
    }
    return nullptr;
}

// Counts the nodes whose status is exactly NODE_ACTIVE; disk_resume takes 1 to mean that this
// cluster has a single working node.
int active_node_count() {
    int n = 0;
    for (const auto& node : g_cl.node_list) {
        if (node->status == NODE_ACTIVE) ++n;
    }
    return n;
}

// The node's disk flag; a 3 is never overwritten.
void store_disk_flag(srv_struct* srv, nodest* nst, int status) {
    // An unchanged flag returns as well, so the log line below shows real changes only.
    if (nst->disk_flag == LINK_DISKMASK || nst->disk_flag == status) return;
    cl_log(LOG_DEBUG, "Event_SR: device of service %s(%s -> %s) on node %s", srv->name.c_str(),
           linkst_to_str(nst->disk_flag), linkst_to_str(status), nst->name.c_str());
    nst->disk_flag = status;
}

// The node's storage failed: the service's state there records it.
void record_storage_failure(nodest* nst) {
    // The result tells what the failure interrupted: a starting service gets OP_START_FAILED, a
    // stopping one OP_STOP_FAILED, both keeping their state. A running one gets OP_CHECK_FAILED
    // and moves to SRV_STOPPING. In other states only the check failure is recorded.
    int state = nst->srvst;
    int result = OP_CHECK_FAILED;
    if (state == SRV_STARTING) {
        result = OP_START_FAILED;
    } else if (state == SRV_STOPPING) {
        result = OP_STOP_FAILED;
    } else if (state == SRV_RUNNING) {
        state = SRV_STOPPING;  // update_srv_nodest logs the change
    }
    update_srv_nodest(nst, state, static_cast<int>(FAIL_RSC_STORAGE), result, -1);
}

// Storage came back after a failure: places the service again unless it
// still runs, is on its way, or a membership change is being settled.
void disk_resume_restart(srv_struct* srv) {
    const char* s = srv->name.c_str();
    bool found_running = false;
    for (const auto& nst : srv->nodest_list) {
        cl_log(LOG_INFO, "Event_SR: service %s %s on %s", s, srvst_to_str(nst->srvst), nst->name.c_str());
        // A single-instance service has to be stopped on all its nodes: stopped on one and
        // starting on another ends the function here. For a multi-instance service one running or
        // starting node is enough to end the loop.
        if (srv->multinstance == 0) {
            if (nst->srvst != SRV_STOPPED) return;
        } else if (nst->srvst == SRV_RUNNING || nst->srvst == SRV_STARTING) {
            found_running = true;
            break;
        }
    }
    // With one instance configured and one found running there is nothing to place. With two or
    // more the function goes on, since another instance may still be down.
    if (srv->multinstance != 0 && srv->instances.size() == 1 && found_running) return;
    if (g_cl.settle != nullptr && g_cl.settle->dealing != 0) return;

    cl_log(LOG_INFO, "Event_SR: service %s invoke disk resume process", s);
    // A service that runs nowhere, has control 0 and failed through storage or work link is
    // stabilised as stopped first, so that the distribution below starts from a settled state.
    if (srv->run_node.empty() && srv->control == 0 &&
        check_service_fail_rsc(srv, static_cast<int>(FAIL_RSC_STORAGE | FAIL_RSC_WORKLINK)) == 1) {
        cl_log(LOG_DEBUG, "service %s is unstable, do stable first", s);
        do_srv_stable(srv, SRV_STOPPED);
    }
    const int queued = service_auto_distribute(srv);
    // The trap needs a queued placement and, for a single-instance service, a selected node.
    // Without either, no restart is announced.
    if (queued == 1 && (srv->multinstance != 0 || !srv->selected_node.empty())) {
        const std::string text = "service " + srv->name + " try to restart because of disks resume";
        snmp_construct_trap_msg(TRAP_DISK_RESUME, "failover", REASON_DISK_RESUME, srv->name, g_cl.local_node,
                                g_cl.clustername, text, snmp_get_event_time());
        cl_log(LOG_INFO, "Event_Snmp: %s", text.c_str());
    }
}

// Acts on the change from the stored disk flag to the reported status. Going offline records a
// failure, coming back from offline clears the faults and tries a restart, and turning online from
// another value only clears the storage fault.
void disk_resume(const char* service, int status, const char* src) {
    srv_struct* srv = find_srv_quietly(service);
    if (srv == nullptr || find_node_by_name(src) == nullptr) return;
    // Tested before anything is touched, so with one active node the disk flag and the fence
    // registration stay as they are.
    if (active_node_count() == 1) {
        cl_log(LOG_DEBUG, "Event_SR: single node active in cluster, disk resume is ignored");
        return;
    }
    cl_log(LOG_INFO, "Event_SR: service %s storage %s on %s", srv->name.c_str(), linkst_to_str(status), src);

    // Comes before the comparison with the old flag, so a repeated online report can also register
    // a missing fence key. It needs at least one heartbeat link up to the peer.
    if (status == LINK_ONLINE && g_cl.fence != nullptr && fence_key_unregistered(g_cl.fence) == 1 &&
        count_node_hblinks_up(fence_peer_node(g_cl.fence).c_str()) > 0) {
        cl_log(LOG_DEBUG, "register SCSI fence by disk resume");
        // A failed registration is logged by it; the next resume or link change tries again.
        (void)register_fence(g_cl.fence);
    }

    nodest* nst = nullptr;
    for (const auto& n : srv->nodest_list) {
        if (n == nullptr) {
            cl_log(LOG_ERR, "NO such node");
            return;
        }
        if (n->name == src) {
            nst = n.get();
            break;
        }
    }
    if (nst == nullptr) {
        cl_log(LOG_ERR, "Can not found node %s", src);
        return;
    }
    // Read before the branches, because store_disk_flag may change the field and the choice
    // depends on the value before this report.
    const int old = nst->disk_flag;
    // A repeated or unknown status ends here, so a node that keeps reporting online does not
    // restart the service each time.
    if (status == old || status == LINK_UNKNOWN) return;
    if (status == LINK_OFFLINE) {
        record_storage_failure(nst);
        store_disk_flag(srv, nst, status);
    } else if (status == LINK_ONLINE && old != LINK_OFFLINE) {
        // No restart follows, since this node was not known to be offline. With an old flag of
        // LINK_DISKMASK the storage fault is cleared too, but store_disk_flag leaves the flag
        // alone.
        clean_srv_storage_fault(srv, src);
        store_disk_flag(srv, nst, status);
    } else if (status == LINK_ONLINE) {
        // The flag and the faults are brought up to date before disk_resume_restart, so that the
        // placement does not work from the old failure.
        store_disk_flag(srv, nst, status);
        clean_srv_fault_flag(srv, nullptr, src, -1);
        clean_srv_storage_fault(srv, src);
        disk_resume_restart(srv);
    }
}

}  // namespace

// ---------------------------------------------------------------- n_ab

void t_lsx_abnormal_cbk(ha_msg* msg) {
    srv_report r;
    srv_struct* srv = nullptr;
    nodest* nst = read_report(msg, __func__, true, r, &srv, [&r] {
        cl_log(LOG_WARNING, "service %s status abnormal on node %s, ret_val %d, fail_rsc %d, srvst %d,instance %d",
               r.service, r.src, r.ret, r.fail_rsc, r.srvst, r.instance);
    });
    if (nst != nullptr) {
        // The scheduler always moves a faulted service on.
        const int state = g_cl.dep_mode != 0 ? SRV_STOPPING : r.srvst;
        // In dep_mode the reported state is replaced: a report of SRV_UNSTABLE is stored as
        // SRV_STOPPING, so the code below distributes the service and does not stabilise it.
        update_srv_nodest(nst, state, r.fail_rsc, r.ret, r.instance);
        // The reporting node keeps its flags. On the other nodes the software and storage failure
        // flags of this instance are cleared before a new place is sought.
        for (const auto& other : srv->nodest_list) {
            if (other.get() == nst) continue;
            clear_srv_dep_flag(other.get(), SOFTWARE_FAIL_FLAG, r.instance);
            clear_srv_dep_flag(other.get(), STORAGE_FAIL_FLAG, r.instance);
        }
        // Sent once the fault is in the model and before placement starts to work on it.
        orc_send_sync();
        // An unstable service with fail_rsc 0 takes neither branch; only its state is stored and
        // sent.
        if (state != SRV_UNSTABLE) {
            (void)service_auto_distribute(srv);  // queued or not, the deploy below follows
        } else if (r.fail_rsc != 0) {
            do_srv_stable(srv, SRV_UNSTABLE);
        }
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- n_chksrv

void t_lsx_chksrv_cbk(ha_msg* msg) {
    srv_report r;
    srv_struct* srv = nullptr;
    nodest* nst = read_report(msg, __func__, false, r, &srv, [&r] {
        cl_log(LOG_DEBUG, "Event_Cluster: service %s on node %s status %s, ret_val %d, fail_rsc %d, instance %d",
               r.service, r.src, srvst_to_str(r.srvst), r.ret, r.fail_rsc, r.instance);
    });
    if (nst != nullptr) {
        // The state is stored as reported, without the guards of the probe handler and without
        // asking for a new distribution of this service.
        update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
        orc_send_sync();
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- n_probe

void t_lsx_probe_cbk(ha_msg* msg) {
    srv_report r;
    srv_struct* srv = nullptr;
    nodest* nst = read_report(msg, __func__, true, r, &srv, [&r] {
        cl_log(LOG_DEBUG, "Event_Cluster: get a msg from %s probe, update srv %s status %s, instance %d", r.src,
               r.service, srvst_to_str(r.srvst), r.instance);
    });
    if (nst != nullptr) {
        const char* s = srv->name.c_str();
        // A probe counts only for a service at rest. One that is disabled, unstable or being
        // started or stopped keeps its state, so a probe taken during an operation does not
        // overwrite that operation's progress.
        if (srv->mgmt == 0) {
            cl_log(LOG_DEBUG, "service %s is disabled, skip probe status update", s);
        } else if (srv->control == 0) {
            cl_log(LOG_DEBUG, "service %s is unstable, skip probe status update", s);
        } else if (nst->srvst == SRV_STARTING || nst->srvst == SRV_STOPPING || nst->srvst == SRV_FSTOPPING) {
            cl_log(LOG_DEBUG, "service %s is processing, skip probe status update", s);
        } else {
            // The log line knows three words, but the number is stored as it came, whatever its
            // value.
            cl_log(LOG_DEBUG, "service %s probe from node %s, status %s", s, r.src,
                   r.srvst == SRV_STOPPED ? "stopped" : (r.srvst == SRV_RUNNING ? "running" : "unknown"));
            update_srv_nodest(nst, r.srvst, r.fail_rsc, r.ret, r.instance);
            orc_send_sync();
        }
    }
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- n_rsc_update_st

void t_lsx_rsc_status_cbk(ha_msg* msg) {
    // The sequence number is only checked for being present and numeric.
    if (msg == nullptr || !orc_msg_int(msg, orc_field::SEQNO, __func__)) return;
    const char* service = orc_msg_value(msg, orc_field::SERVICE);
    if (service == nullptr) return;
    const char* host = orc_msg_value(msg, orc_field::HOSTNAME);
    if (host == nullptr) return;
    // Read without orc_msg_value because the field is optional: its absence selects the report
    // about the whole service and is not logged as an error.
    const char* rscid = ha_msg_value(msg, orc_field_name(orc_field::RSCID));
    const char* info = orc_msg_value(msg, orc_field::RSCINFO);
    if (info == nullptr) return;

    srv_struct* srv = find_srv_by_name(service);
    if (srv == nullptr || find_node_by_name(host) == nullptr) return;
    std::vector<rsc_struct*> records;
    // Cut to MODEL_NAME_MAX characters, so that a longer id can still match a resource name of
    // that length.
    const std::string wanted = rscid != nullptr ? std::string(rscid).substr(0, MODEL_NAME_MAX) : std::string();
    for (const auto& r : srv->rsc_list) {
        // With an id the first resource of exactly that name is taken and the search stops.
        // Without one, all resources of the service are collected, ignoring case.
        if (rscid != nullptr ? r->rsc_name == wanted : strcasecmp(r->srv_name.c_str(), service) == 0) {
            records.push_back(r.get());
            if (rscid != nullptr) break;
        }
    }
    if (records.empty()) return;
    // Every state is read before any is stored: a report that does not parse changes nothing.
    std::vector<int> states;
    // If three resources are collected and the third has no readable state, the first two are not
    // updated either.
    for (const rsc_struct* r : records) {
        int state = 0;
        if (rsc_status_find(info, r->rsc_name.c_str(), r->kind, &state) != 0) return;
        states.push_back(state);
    }
    // Both vectors were filled in the same order, so states[k] belongs to records[k].
    for (std::size_t k = 0; k < records.size(); ++k) {
        rsc_struct* r = records[k];
        // A resource that the node did not check keeps its last known state.
        if (states[k] == RSC_NOT_CHECKED) continue;
        // The names fill the array from the front, so the first empty one ends the list;
        // RSC_MAX_NODES stops the loop when the array is full.
        for (std::size_t i = 0; i < RSC_MAX_NODES && !r->nodes[i].empty(); ++i) {
            // Only the reporting node's entry is touched, and an equal state is skipped so that
            // the log shows changes only.
            if (r->nodes[i] != host || r->state[i] == states[k]) continue;
            cl_log(LOG_INFO, "Event_ST: resource %s(%s -> %s) of %s on %s", r->rsc_name.c_str(),
                   rscst_to_str(r->state[i]), rscst_to_str(states[k]), r->srv_name.c_str(), host);
            r->state[i] = states[k];
        }
    }
    if (rscid == nullptr) {
        // Parsed above already: cannot fail here.
        (void)update_rsc_blockdisk_status(info, service, host);
    }
    // Sent even when no state differed, since the loop keeps no note of a change.
    orc_send_sync();
}

// ---------------------------------------------------------------- n_disk_resume

void t_lsx_diskresume_cbk(ha_msg* msg) {
    // Each read depends on the one before, so only the first unreadable field is logged, and the
    // deploy at the end is reached either way.
    const char* service = msg != nullptr ? orc_msg_value(msg, orc_field::SERVICE) : nullptr;
    const auto status = service != nullptr ? orc_msg_int(msg, orc_field::DISKSTATUS, __func__) : std::nullopt;
    const char* src = status ? orc_msg_value(msg, orc_field::ORIG) : nullptr;
    if (src != nullptr) disk_resume(service, static_cast<int>(*status), src);
    service_deploy_in_cluster();
}

// ---------------------------------------------------------------- n_chkdrbd

void t_lsx_drbd_cbk(ha_msg* msg) {
    const char* func = __func__;
    if (msg == nullptr) return;
    const char* name = orc_msg_value(msg, orc_field::MIRRORNAME);
    // The device only has to be present; the mirror is found by its name.
    if (name == nullptr || orc_msg_value(msg, orc_field::DEVICE) == nullptr) return;
    const char* nodeid = orc_msg_value(msg, orc_field::NODEID);
    if (nodeid == nullptr) return;
    const auto cs = orc_msg_int(msg, orc_field::CSTATE, func);
    if (!cs) return;
    const auto ds = orc_msg_int(msg, orc_field::DSTATE, func);
    if (!ds) return;
    const auto role = orc_msg_int(msg, orc_field::ROLE, func);
    if (!role) return;
    const auto redist = orc_msg_int(msg, orc_field::REDIST, func);
    if (!redist) return;

    mirror_struct* m = find_mirror_by_name(name);
    if (m == nullptr) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "mirr");
        return;
    }
    drbdnodest* st = nullptr;
    for (const auto& n : m->nodes) {
        if (n->nodename == nodeid) st = n.get();
    }
    if (st == nullptr) {
        cl_log(LOG_DEBUG, "%s: ERROR %s is NULL", func, "drbdnodest");
        return;
    }
    const int new_cs = static_cast<int>(*cs);
    const int new_ds = static_cast<int>(*ds);
    const int new_role = static_cast<int>(*role);
    // A report without news normally ends here, with no sync. With redist 1 it goes on although
    // the three states match, because the redistribution at the end is still wanted.
    if (new_cs == st->cstate && new_ds == st->dstate && new_role == st->role) {
        if (*redist != 1) return;
        // Nothing is about to change, so the line prints the last change from the model: the
        // previous connection state and the current one.
        cl_log(LOG_INFO, "mirror %s cs update (%s -> %s) on node %s", m->name.c_str(),
               drbd_cstate_to_str(st->prev_cstate), drbd_cstate_to_str(st->cstate), nodeid);
    } else {
        cl_log(LOG_DEBUG, "Event_Cluster: get a msg from mirror %s check, update mirror %s cs %s, ds %s, role %s, distribute %d",
               m->name.c_str(), m->name.c_str(), drbd_cstate_to_str(new_cs), drbd_dstate_to_str(new_ds),
               drbd_role_to_str(new_role), static_cast<int>(*redist));
    }
    // The old value moves to its prev field before it is overwritten, separately for each state.
    // If only the connection goes from Connected to WFConnection, prev_cstate becomes Connected
    // while prev_dstate and prev_role stay.
    if (new_cs != st->cstate) {
        cl_log(LOG_DEBUG, "mirror %s cstate update (%s -> %s) on node %s", m->name.c_str(),
               drbd_cstate_to_str(st->cstate), drbd_cstate_to_str(new_cs), nodeid);
        st->prev_cstate = st->cstate;
        st->cstate = new_cs;
    }
    if (new_ds != st->dstate) {
        cl_log(LOG_DEBUG, "mirror %s dstate update (%s -> %s) on node %s", m->name.c_str(),
               drbd_dstate_to_str(st->dstate), drbd_dstate_to_str(new_ds), nodeid);
        st->prev_dstate = st->dstate;
        st->dstate = new_ds;
    }
    if (new_role != st->role) {
        cl_log(LOG_DEBUG, "mirror %s role update (%s -> %s) on node %s", m->name.c_str(),
               drbd_role_to_str(st->role), drbd_role_to_str(new_role), nodeid);
        st->prev_role = st->role;
        st->role = new_role;
    }
    // Called after all three states are stored, so that neither function sees a mix of old and new
    // ones.
    update_mirror_splitbrain(m);
    set_drbd_outdate(m);
    orc_send_sync();
    // Needs redist to be exactly 1 and a service that owns the mirror. The faults are cleared
    // first, so that the distribution does not start with them still recorded.
    if (*redist == 1 && m->srv != nullptr) {
        clean_srv_fault_flag(m->srv, nullptr, nullptr, -1);
        srv_distribute_by_mirror_connected(m->srv, m);
    }
}

// ---------------------------------------------------------------- c_lnkst

void t_cli_linkst_cbk(ha_msg* msg) {
    // The link list is read only when the sender is known, and the model is updated only when both
    // are there.
    const char* src = msg != nullptr ? orc_msg_value(msg, orc_field::ORIG) : nullptr;
    const char* list = src != nullptr ? orc_msg_value(msg, orc_field::LINKLIST) : nullptr;
    if (list != nullptr) (void)update_node_linkst(list, src);  // a change is placed by the deploy below
    service_deploy_in_cluster();
}
