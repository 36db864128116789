// Operating records of the executor: building them from the service list,
// their look-ups and result slots, and the service state derived from the
// resource states of a finished round.
#include "orc/lsx_record.h"

#include <cstring>

#include "clients/model.h"
#include "common/glue.h"
#include "common/res_type.h"
#include "orc/lsx_srvlist.h"
#include "orc/orc.h"
#include "orc/umount.h"

// The lists own their records through unique_ptr, so a record keeps its address when a vector
// grows. The raw srv pointers in the resource records rely on that. Records in pubnic_op_list
// point into op_srv_list, so they must be rebuilt whenever op_srv_list is cleared.
lsxd_op_list op_srv_list;
lsxd_op_list chk_srv_list;
std::vector<std::unique_ptr<lsxd_op_rsc>> pubnic_op_list;

namespace {

// The type is used as an index into the seven result slots, so 0 and anything above 6 must be
// turned away before the access.
bool valid_type(int type) { return type >= LSX_OP_START && type <= LSX_OP_PROBE; }
bool is_pubnic(const lsxd_op_rsc& r) { return r.kind == static_cast<int>(RSC_KIND_PUBNIC); }

// The service runs on this node: its run node, or one of its instances.
bool service_runs_here(const char* srv_name) {
    srv_struct* srv = find_srv_by_name(srv_name);
    if (srv == nullptr) return false;
    return srv->run_node == g_cl.local_node || instance_is_running(srv, -1, g_cl.local_node.c_str()) == 1;
}

// The record of that name in a list of owned records, or null.
template <typename List>
auto by_name(const List& list, const char* name) -> decltype(list.front().get()) {
    // The name must not be null, because it is compared with a std::string; the callers test for
    // that first. If a name occurs twice, the first record in list order wins.
    for (const auto& e : list)
        if (e->name == name) return e.get();
    return nullptr;
}

// With a negative instance_id each resource counts as a member, since find_rsc_in_instance answers
// 1 before it looks anything up.
bool in_instance(const lsxd_op_srv* op, const lsxd_op_rsc& r) {
    return find_rsc_in_instance(op->name.c_str(), r.name.c_str(), op->instance_id) == 1;
}

}  // namespace

// Copies the configuration and the present state only. Sequence number, sender, timers and result
// slots keep the defaults of the struct, so a new record holds no operation.
std::unique_ptr<lsxd_op_srv> lsxd_op_srv_new(const lsx_srv& srv) {
    auto op = std::make_unique<lsxd_op_srv>();
    op->name = srv.name;
    op->state = srv.state;
    op->start_timeout = srv.start_timeout;
    op->stop_timeout = srv.stop_timeout;
    op->forcestop_timeout = srv.forcestop_timeout;
    op->check_timeout = srv.check_timeout;
    op->maxerrcount = srv.maxerrcount;
    op->restartaftercheckfail = srv.restartaftercheckfail;
    op->instance_id = srv.instance_id;
    return op;
}

// srv is a plain back pointer that the record does not own, and it may be null. Result and
// progress keep their "new" defaults until a first run.
std::unique_ptr<lsxd_op_rsc> lsxd_op_rsc_new(const lsx_rsc& rsc, lsxd_op_srv* srv) {
    auto r = std::make_unique<lsxd_op_rsc>();
    r->name = rsc.name;
    r->state = rsc.state;
    r->kind = rsc.kind;
    r->dir = rsc.dir;
    r->start = rsc.start;
    r->stop = rsc.stop;
    r->forcedstop = rsc.forcedstop;
    r->status = rsc.status;
    r->srv = srv;
    r->managed = rsc.managed;
    r->critical = rsc.critical;
    r->stop_when_ro = rsc.stop_when_ro;
    r->limitation = rsc.limitation;
    r->faultonchecktimeouts = rsc.faultonchecktimeouts;
    r->netstorage = rsc.netstorage;
    return r;
}

// The outcome is all or nothing: when one service fails, the whole list is emptied, so a caller
// that gets 0 never sees half of the services.
int generate_op_srv_list(lsxd_op_list& list) {
    list.clear();
    for (const auto& srv : lsx_srvlist) {
        auto op = lsxd_op_srv_new(*srv);
        cl_log(LOG_INFO, "generate the service %s op_list", srv->name.c_str());
        for (const auto& rsc : srv->rsc_list) {
            // The builders never make a longer vector; one that slipped by
            // is refused here rather than cut.
            for (const auto* v : {&rsc->start, &rsc->stop, &rsc->forcedstop, &rsc->status}) {
                // A vector of exactly LSX_ARGV_MAX - 1 elements still passes; one more fails the
                // whole list.
                if (v->size() > LSX_ARGV_MAX - 1) {
                    cl_log(LOG_ERR, "generate op_rsc_list failed.");
                    list.clear();
                    return 0;
                }
            }
            // The back pointer stays valid after op is moved into the list below, because the move
            // passes on the unique_ptr and leaves the record itself where it is.
            op->rsc_list.push_back(lsxd_op_rsc_new(*rsc, op.get()));
            cl_log(LOG_INFO, "insert %s to the op_rsc_list", rsc->name.c_str());
        }
        if (op->rsc_list.empty()) {
            cl_log(LOG_ERR, "generate op_rsc_list failed.");
            list.clear();
            return 0;
        }
        // Only local mounts are tracked: a DiskMount with netstorage 0 gets an entry whose prev
        // and cur both start at 2 (unknown), while one with netstorage 1 gets none.
        for (const auto& r : op->rsc_list)
            if (r->kind == static_cast<int>(RSC_KIND_DISKMOUNT) && r->netstorage == 0) op->disks.push_back({r->name});
        list.push_back(std::move(op));
    }
    return 1;
}

// Run this after generate_op_srv_list has filled op_srv_list, since each new record takes its srv
// pointer from there. A service not found in that list leaves the pointer null.
int generate_pubnic_op_list() {
    cl_log(LOG_INFO, "generate pubnic op_list");
    pubnic_op_list.clear();
    for (const auto& srv : lsx_srvlist) {
        lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, srv->name.c_str());
        for (const auto& rsc : srv->rsc_list)
            if (rsc->kind == static_cast<int>(RSC_KIND_PUBNIC)) pubnic_op_list.push_back(lsxd_op_rsc_new(*rsc, op));
    }
    return 1;
}

lsx_srv* find_lsx_srv_by_name(const char* srv_name) {
    if (srv_name == nullptr) {
        cl_log(LOG_ERR, "ERROR, find_lsx_srv_by_name: bad parameter--srv_name");
        return nullptr;
    }
    return by_name(lsx_srvlist, srv_name);
}

lsxd_op_srv* find_lsxd_op_srv_by_name(const lsxd_op_list* list, const char* srv_name) {
    if (srv_name == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR, srv_name is NULL", "find_lsxd_op_srv_by_name");
        return nullptr;
    }
    if (list == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR, op_srv_list is NULL", "find_lsxd_op_srv_by_name");
        return nullptr;
    }
    return by_name(*list, srv_name);
}

lsx_rsc* find_lsxd_rsc_by_id(lsx_srv* srv, const char* rsc_name) {
    if (srv == nullptr || rsc_name == nullptr) {
        cl_log(LOG_ERR, "ERROR, find_lsxd_rsc_by_id: bad parameter");
        return nullptr;
    }
    return by_name(srv->rsc_list, rsc_name);
}

lsxd_op_rsc* find_lsxd_op_rsc_by_id(lsxd_op_srv* op, const char* rsc_name) {
    if (op == nullptr || rsc_name == nullptr) {
        cl_log(LOG_ERR, "ERROR, find_lsxd_op_srv_by_name: bad parameter");
        return nullptr;
    }
    return by_name(op->rsc_list, rsc_name);
}

int find_rsc_in_instance(const char* srv_name, const char* rsc_name, int inst_id) {
    if (srv_name == nullptr || rsc_name == nullptr) {
        cl_log(LOG_ERR, "ERROR, find_rsc_in_instance: bad parameter");
        return 0;
    }
    // A negative id means there is no instance to narrow by, so the answer is 1 even for a service
    // that find_srv_by_name would not know.
    if (inst_id < 0) return 1;
    srv_struct* srv = find_srv_by_name(srv_name);
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s is NULL in g_cl.srv_list", srv_name);
        return 0;
    }
    const srv_instance* inst = find_srv_instance_by_id(srv, inst_id);
    if (inst == nullptr) return 0;
    for (const auto& m : inst->members)
        if (m == rsc_name) return 1;
    return 0;
}

void make_op_srv_result(lsxd_op_srv* op, int type) {
    if (op == nullptr) return;
    if (!valid_type(type)) {
        cl_log(LOG_ERR, "service %s op type %d", op->name.c_str(), type);
        return;
    }
    // The sequence number of the slot is not touched here, so the reports that read it send
    // whatever was stored there before.
    op->slots[type].op_ret = op->op_ret;
    op->slots[type].fail_rsc = op->fail_rsc;
}

void clean_op_srv_result(lsxd_op_srv* op, int type) {
    if (op == nullptr) return;
    if (!valid_type(type)) {
        cl_log(LOG_ERR, "%s: type is %d", "clean_op_srv_result", type);
        return;
    }
    // A fresh slot reads as sequence LSX_NO_SEQ, op_ret 1 and no failed resource, so an emptied
    // slot looks like a success.
    op->slots[type] = lsx_result_slot{};
    op->progress = SRV_PROGRESS_IDLE;
}

// Readies the record for a new round. The slots, the states and the timers stay as they are, and a
// child is merely forgotten by setting pid to -1, not ended.
void clean_operat_result(lsxd_op_srv* op) {
    if (op == nullptr) return;
    op->op_ret = 0;
    op->fail_rsc = 0;
    op->progress = SRV_PROGRESS_IDLE;
    for (auto& r : op->rsc_list) {
        r->progress = RSC_PROGRESS_CLEARED;
        r->result = 0;
        r->pid = -1;
        r->stop_kind = 0;
    }
}

void make_op_rsc_result(lsxd_op_rsc* rsc) {
    if (rsc == nullptr) return;
    // Start results and all other single operations have separate fields, so a later stop does not
    // overwrite the result of an earlier start. The sequence number is stored beside the result it
    // belongs to.
    if (rsc->single_op == 1) {
        rsc->single_start_result = rsc->result;
        rsc->single_start_seq = rsc->single_op_seq;
    } else {
        rsc->single_other_result = rsc->result;
        rsc->single_other_seq = rsc->single_op_seq;
    }
}

void update_lsx_srv(const lsxd_op_srv* op) {
    if (op == nullptr) return;
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR update_lsx_srvlist: Can't find service %s in lsx_srvlist", op->name.c_str());
        return;
    }
    srv->state = op->state;
    // This must come before stable_state is updated, or a change would compare equal to itself.
    // With stable_state 0, state 2 gives changed 1 and keeps 0; state 1 then gives changed 1 and
    // sets stable_state to 1; a further update with 1 gives changed 0.
    srv->changed = srv->state != srv->stable_state ? 1 : 0;
    if (op->state == 0 || op->state == 1 || op->state == 5) srv->stable_state = op->state;
}

void inactive_lvm_resource(const lsxd_op_srv* op) {
    if (op == nullptr) return;
    for (const auto& r : op->rsc_list) {
        // The stop vector is the agent's: device at 1, type at 3.
        if (r->kind != static_cast<int>(RSC_KIND_DISKMOUNT) || r->stop.size() < 4) continue;
        // This is a prefix test, so "lvm" and "lvm2" both match.
        if (r->stop[3].rfind("lvm", 0) != 0) continue;
        // A volume that stays active is logged by lvm_deactivate; the stop goes on.
        (void)lvm_deactivate(r->stop[1]);
        cl_log(LOG_INFO, "service %s inactive lvm resource %s", op->name.c_str(), r->name.c_str());
    }
}

// The service's progress is set to idle only once no resource is left in the checking state; until
// then the record is not changed.
int is_service_check_done(lsxd_op_srv* op) {
    for (const auto& r : op->rsc_list)
        if (r->progress == RSC_PROGRESS_CHECKING) return 0;
    op->progress = SRV_PROGRESS_IDLE;
    return 1;
}

// States 0 (unknown) and 1 (running) both count as not stopped, so a resource whose check was
// inconclusive keeps the service from being called inactive. An empty list gives null.
const lsxd_op_rsc* first_rsc_not_stopped(const lsxd_op_srv* op) {
    for (const auto& r : op->rsc_list)
        if (r->managed && r->critical && !is_pubnic(*r) && (r->state == 0 || r->state == 1)) return r.get();
    return nullptr;
}

int is_service_disactive(const lsxd_op_srv* op) { return first_rsc_not_stopped(op) == nullptr ? 1 : 0; }

int is_service_active(const lsxd_op_srv* op) {
    for (const auto& r : op->rsc_list) {
        const bool member = in_instance(op, *r);
        // A resource outside this instance should not be up here, so finding it in state 1 or 4
        // denies the active state. The PubNIC is exempt.
        if (!member && !is_pubnic(*r) && (r->state == 1 || r->state == 4)) return 0;
        if (!member) continue;
        // A critical member that is unknown or stopped is enough to deny the active state, but
        // unmanaged ones are passed over.
        if (r->managed && r->critical && (r->state == 0 || r->state == 2)) return 0;
        // A stopped resource that is not critical counts only if something critical lies above it
        // in the tree and the service runs on this node. The tree walk comes last because it is
        // the costly, logging part.
        if (!r->critical && r->state == 2 && service_runs_here(op->name.c_str()) &&
            ancestor_is_critical_rsc2(op, r.get()) == 1)
            return 0;
    }
    return 1;
}

int ancestor_is_critical_rsc2(const lsxd_op_srv* op, const lsxd_op_rsc* rsc) {
    cl_log(LOG_INFO, "in server %s, failed resource is %s", op->name.c_str(), rsc->name.c_str());
    lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
    std::vector<ha_gnode*> nodes;
    if (srv == nullptr || ha_read_all_gnode_by_name(srv->rsc_tree.get(), rsc->name.c_str(), 0, &nodes) != 0) {
        cl_log(LOG_INFO, "%s: no any resource", "ancestor_is_critical_rsc2");
        return 0;
    }
    // A resource may stand at several places in the tree, so each of its nodes is followed up to
    // the root. The walk starts at the parent, which leaves the resource's own critical flag out.
    for (const ha_gnode* node : nodes) {
        for (const ha_gnode* up = node->parent; up != nullptr; up = up->parent) {
            cl_log(LOG_DEBUG, "failed resource(%s)'s ancestor is %s", rsc->name.c_str(), up->name().c_str());
            for (const auto& r : op->rsc_list) {
                if (r->name == up->name() && r->critical) {
                    cl_log(LOG_INFO, "failed resource %s has critical ancestor %s", rsc->name.c_str(),
                           up->name().c_str());
                    return 1;
                }
            }
        }
    }
    cl_log(LOG_INFO, "failed resource %s has no critical ancestor", rsc->name.c_str());
    return 0;
}

lsx_check_status get_checksrv_result_status(const lsxd_op_srv* op) {
    // While the service is being processed, a periodic check could catch it half way, so the old
    // state is returned with op_ret 1 and the check changes nothing.
    if (op->check_mode == 1) {
        const lsx_srv* srv = find_lsx_srv_by_name(op->name.c_str());
        if (srv != nullptr && srv->processing) {
            cl_log(LOG_INFO, "%s: op_in_process, ignore period check result", op->name.c_str());
            return {op->state, 1};
        }
    }
    const int s = op->state;
    // The value 4 (unstable) stays when the resources fit neither the active nor the inactive
    // picture.
    int n = 4;
    // Both tests can hold at once, for example when no resource is managed and critical, so their
    // order decides. A service in state 1, 2 or 4 is then taken as active (1), one in any other
    // state as inactive (0).
    if (s == 1 || s == 2 || s == 4) {
        if (is_service_active(op)) {
            n = 1;
        } else if (is_service_disactive(op)) {
            n = 0;
        }
    } else {
        if (is_service_disactive(op)) {
            n = 0;
        } else if (is_service_active(op)) {
            n = 1;
        }
    }
    // An op_ret of 1 means the resources match what the state called for. A service in state 2
    // (starting) found active gives {1, 1}; found inactive it gives {0, 2}. State 5 accepts either
    // clear answer and gives 3 only for 4.
    int ret = 1;
    switch (s) {
        case 2: ret = n == 1 ? 1 : 2; break;
        case 1: ret = n == 1 ? 1 : 3; break;
        case 0: ret = n == 0 ? 1 : 3; break;
        case 3: ret = n == 0 ? 1 : 4; break;
        case 6: ret = n == 0 ? 1 : 5; break;
        case 5: ret = n == 4 ? 3 : 1; break;
        default: break;
    }
    return {n, ret};
}
