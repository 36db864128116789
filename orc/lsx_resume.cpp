// Automatic resume of non-critical floating addresses: counting the resumes
// of each resource against its hide.cf limit, the rounds it has run since,
// and starting the resume as a single-resource start of the operating record.
#include "orc/lsx_resume.h"

#include <string>

#include "clients/model.h"
#include "clients/states.h"
#include "common/glue.h"
#include "common/res_type.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_run.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"

namespace {

// Decides in each check round whether a stopped floating address should be started again, and
// forgives past resumes once it has stayed up. rsc_auto_resume_process offers the resources of one
// service to ip_auto_resume, which judges them by the checking record in chk_srv_list but starts
// them through the operating record in op_srv_list. The counters live in the lsx_rsc entry, so
// both lists can be searched without touching them. add_rsc_period_run_count feeds the running
// rounds back, and clean_rsc_resume_counts resets the counters.
constexpr int NO_LIMIT = -1;
constexpr int RUN_ROUNDS_PER_RESUME = 5;

// Returns true when the pointer is null, so a caller can log and leave in one statement.
bool null_logged(const void* p, const char* func, const char* what) {
    if (p != nullptr) return false;
    cl_log(LOG_ERR, "%s: ERROR %s is NULL", func, what);
    return true;
}

// Both counters are reset together, because the running rounds only have meaning relative to a
// counted resume.
void clear_counts(lsx_srv* srv, lsx_rsc* rsc) {
    rsc->auto_resume_count = 0;
    rsc->period_run_count = 0;
    cl_log(LOG_INFO, "rsc %s of srv %s auto_resume_count and period_run_count clean 0", rsc->name.c_str(),
           srv->name.c_str());
}

// Whether the work link carrying the resource's address on this node is up.
bool work_link_up(const char* srv_name, const char* rsc_name) {
    constexpr const char* fn = "ip_auto_resume";
    node_struct* node = find_node_by_name(g_cl.local_node.c_str());
    if (null_logged(node, fn, "node")) return false;
    srv_struct* srv = find_srv_by_name(srv_name);
    if (null_logged(srv, fn, "srv")) return false;
    rsc_struct* rsc = find_srv_rsc_by_name(srv, rsc_name);
    if (null_logged(rsc, fn, "rsc")) return false;
    // The first address meant for this node decides, and later ones are not tried. An empty node
    // field matches whichever node runs this; without a match the link counts as down and no
    // resume is made.
    for (const auto& a : rsc->addrs) {
        if (!a.node.empty() && a.node != g_cl.local_node) continue;
        // The address names the link by its id or by its device; one look-up
        // takes either (a miss by id alone would be logged as an error).
        link_struct* link = node_linklist_lookup(node, a.pubnic.c_str(), a.pubnic.c_str());
        return link != nullptr && link->status == 1;
    }
    return false;
}

}  // namespace

void rsc_auto_resume_process(const char* srv_name) {
    constexpr const char* fn = "rsc_auto_resume_process";
    // A null srv_name leaves srv null, so passing the next check also proves that srv_name can be
    // used below.
    lsx_srv* srv = srv_name != nullptr ? find_lsx_srv_by_name(srv_name) : nullptr;
    if (null_logged(srv, fn, "srv")) return;
    lsxd_op_srv* ck = find_lsxd_op_srv_by_name(&chk_srv_list, srv_name);
    if (null_logged(ck, fn, "ckop_srv")) return;
    if (ck->state != SRV_RUNNING) return;
    // Names first: a resume may end at once and change the records.
    std::vector<std::string> names;
    for (const auto& r : ck->rsc_list)
        if (find_rsc_in_instance(srv_name, r->name.c_str(), ck->instance_id) == 1) names.push_back(r->name);
    // Each call looks its records up again by name, so nothing found for one resource is reused
    // for the next. Once a start has set srv->processing, the remaining names are deferred for as
    // long as it stays set. The result is dropped because a refusal is normal and a later round
    // tries again.
    for (const auto& n : names) (void)ip_auto_resume(srv_name, n.c_str());
}

int ip_auto_resume(const char* srv_name, const char* rsc_name) {
    constexpr const char* fn = "ip_auto_resume";
    if (srv_name == nullptr || rsc_name == nullptr) return 0;
    lsx_srv* srv = find_lsx_srv_by_name(srv_name);
    if (null_logged(srv, fn, "n_srv")) return 0;
    lsx_rsc* rsc = find_lsxd_rsc_by_id(srv, rsc_name);
    if (null_logged(rsc, fn, "n_rsc")) return 0;
    // A limit of 0 turns automatic resume off for the resource.
    if (rsc->max_auto_resume == 0) return 0;
    lsxd_op_srv* ck = find_lsxd_op_srv_by_name(&chk_srv_list, srv_name);
    if (null_logged(ck, fn, "ckop_srv")) return 0;
    lsxd_op_rsc* ckrsc = find_lsxd_op_rsc_by_id(ck, rsc_name);
    if (null_logged(ckrsc, fn, "ckoprsc")) return 0;
    // The checking record holds the observed state, so it decides here. The operating record
    // fetched further down only shows whether the resource is free and carries the start.
    if (ckrsc->kind != RSC_KIND_IP || ckrsc->critical || ckrsc->state != RSC_STOPPED) return 0;
    // With a limit of 3, counts 0, 1 and 2 let a resume through and count 3 refuses it until the
    // counters are cleared. NO_LIMIT skips the comparison, which -1 would otherwise make true at
    // once.
    if (rsc->max_auto_resume != NO_LIMIT && rsc->auto_resume_count >= rsc->max_auto_resume) {
        cl_log(LOG_INFO, "rsc %s auto_resume_count is %d, has reached the max count of auto resume.", rsc_name,
               rsc->auto_resume_count);
        return 0;
    }
    if (!work_link_up(srv_name, rsc_name)) return 0;
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, srv_name);
    if (null_logged(op, fn, "op_srv")) return 0;
    lsxd_op_rsc* oprsc = find_lsxd_op_rsc_by_id(op, rsc_name);
    if (null_logged(oprsc, fn, "oprsc ")) return 0;
    // Never beside an operation of the service or an agent of the resource:
    // the next check tries again.
    const bool busy = oprsc->progress != RSC_PROGRESS_DONE && oprsc->progress != RSC_PROGRESS_CLEARED &&
                      oprsc->progress != RSC_PROGRESS_NEW;
    if (srv->processing || busy || oprsc->pid > 0) {
        cl_log(LOG_INFO, "rsc %s of srv %s is busy, auto resume deferred", rsc_name, srv_name);
        return 0;
    }
    // The rounds start over at each resume, so those run before this stop do not help to clear the
    // count. The resume is counted before the start is tried, and a start that cannot be launched
    // still uses up one.
    rsc->period_run_count = 0;
    rsc->auto_resume_count++;
    cl_log(LOG_INFO, "non-critical IP rsc %s of srv %s begin auto resume, count %d.", rsc_name, srv_name,
           rsc->auto_resume_count);
    oprsc->single_op_state = RSC_SINGLE_START;
    lsx_cancel_timer(&oprsc->post_check_timer);
    // The timer and the processing flag cover the whole start. Both are taken back below when no
    // child could be launched, otherwise the service would stay marked busy. A start_timeout of 30
    // is passed as 30000.
    lsx_arm_timer(&op->op_timer, static_cast<guint>(op->start_timeout) * 1000U, start_resource_timer_out, oprsc);
    srv->processing = 1;
    if (start_resource_single(oprsc) == 0) {
        cl_log(LOG_ERR, "ERROR, start resource %s error .", rsc_name);
        lsx_cancel_timer(&op->op_timer);
        srv->processing = 0;
        return 0;
    }
    return 1;
}

void add_rsc_period_run_count(const char* srv_name, const char* rsc_name) {
    constexpr const char* fn = "add_rsc_period_run_count";
    if (srv_name == nullptr || rsc_name == nullptr) return;
    lsx_srv* srv = find_lsx_srv_by_name(srv_name);
    if (null_logged(srv, fn, "n_srv")) return;
    lsx_rsc* rsc = find_lsxd_rsc_by_id(srv, rsc_name);
    if (null_logged(rsc, fn, "n_rsc")) return;
    lsxd_op_srv* ck = find_lsxd_op_srv_by_name(&chk_srv_list, srv_name);
    if (null_logged(ck, fn, "ckop_srv")) return;
    lsxd_op_rsc* ckrsc = find_lsxd_op_rsc_by_id(ck, rsc_name);
    if (null_logged(ckrsc, fn, "ckoprsc")) return;
    // Both the service and the resource must be running in the checking record; a round that finds
    // either in another state counts nothing.
    if (ck->state != SRV_RUNNING || ckrsc->state != RSC_RUNNING) return;
    if (rsc->auto_resume_count > 0) {
        rsc->period_run_count++;
        // Logs rounds 1, 10, 20 and so on, to keep a long-running address from filling the log.
        if (rsc->period_run_count == 1 || rsc->period_run_count % 10 == 0)
            cl_log(LOG_INFO, "rsc %s of srv %s period_run_count is %d", rsc_name, srv_name, rsc->period_run_count);
    }
    clean_rsc_resume_counts(srv, rsc_name, 0);
}

void clean_rsc_resume_counts(lsx_srv* srv, const char* rsc_name, int force) {
    if (srv == nullptr) return;
    if (force) {
        for (auto& r : srv->rsc_list)
            if (r->auto_resume_count > 0) clear_counts(srv, r.get());
        return;
    }
    lsx_rsc* rsc = rsc_name != nullptr ? find_lsxd_rsc_by_id(srv, rsc_name) : nullptr;
    if (rsc == nullptr) return;
    // With a limit of 3 the bound is 15, so the sixteenth running round clears the counters. With
    // NO_LIMIT the bound is -5, so the first running round after a resume already does.
    if (rsc->period_run_count > RUN_ROUNDS_PER_RESUME * rsc->max_auto_resume && rsc->auto_resume_count > 0)
        clear_counts(srv, rsc);
}
