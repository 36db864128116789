// Applying a node's work-link states to the cluster record and acting on a
// change: node-state bits, traps on the reporting node, redistribution on
// the master, the local stop on the node whose link failed; and heartbeat
// link states asked from corvaneha.
#include "orc/worklink.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/glue.h"
#include "common/ratelimit.h"
#include "common/trap.h"
#include "common/xml.h"
#include "orc/delay.h"
#include "orc/lsx_record.h"
#include "orc/lsx_resume.h"
#include "orc/lsx_srvlist.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/opbuf.h"
#include "orc/orc.h"
#include "orc/placement.h"
#include "orc/sync.h"

namespace {

constexpr int TRAP_WORKLINK_FAULT = 3;
constexpr int TRAP_WORKLINK_RECOVERY = 4;
constexpr int TRAP_RESTART = 14;
constexpr int REASON_WORKLINK_RESUME = 19;
constexpr int HBLINK_SERIAL = 4;
// A peer's list: its faults are reported by the rate-limited lines only.
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// One limiter serves the whole unit because it is a function-local static, built on first use.
// Callers separate their lines by key ("split", "parse", "nolink").
cvha::LogLimiter& link_log() {
    static cvha::LogLimiter limiter;
    return limiter;
}

const char* link_state_name(int status) {
    switch (status) {
        case LINK_ONLINE: return "online";
        case LINK_OFFLINE: return "offline";
        default: return "unknown";
    }
}

// The empty test matters: while no master is known, an empty name must not match an equally empty
// local name. The comparison is exact, unlike same_name, which ignores case.
bool is_master() { return !g_cl.master.empty() && g_cl.master == g_cl.local_node; }

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The service's own reference to the link is critical.
bool critical_reference(const srv_struct* srv, const link_struct* link) {
    for (const auto& w : srv->wklinks)
        if (w.rsc_name == link->linkid && w.critical != 0) return true;
    return false;
}

// The link counts as critical for the service (its reference, or a critical
// resource depending on it).
bool link_critical_for(const srv_struct* srv, const link_struct* link) {
    // The service's own reference is tried first, and the resource tree is searched only when that
    // reference is not critical. A service the executor does not know counts as critical through
    // the second test.
    return critical_reference(srv, link) || srv_link_critical_dep(srv->name.c_str(), link) == 1;
}

// The same text goes to the log and into the trap, and the trap's origin is the local node, so
// callers must raise it only for events this node may report.
void raise_trap(int kind, const std::string& subtype, int reason, const std::string& entity,
                const std::string& container, const std::string& text, int prio) {
    cl_log(prio, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(kind, subtype, reason, entity, g_cl.local_node, container, text, snmp_get_event_time());
}

// Traps 3 and 4 of the local node's link; the entity is the link's own name.
void worklink_traps(const link_struct* link, int old_status, int new_status) {
    const std::string container = snmp_get_service_name_by_link(link).value_or("");
    const std::string& node = link->node != nullptr ? link->node->name : g_cl.local_node;
    // Going offline from any other state raises the fault trap, but the recovery trap needs a
    // previous offline state. A link that goes from unknown to online therefore raises neither.
    if (new_status == LINK_OFFLINE) {
        raise_trap(TRAP_WORKLINK_FAULT, "pubnic", 0, link->linkid, container,
                   "PubNIC resource " + link->linkid + " faulted, " + node + " worklink " + link->device + " offline",
                   LOG_WARNING);
    } else if (old_status == LINK_OFFLINE) {
        raise_trap(TRAP_WORKLINK_RECOVERY, "pubnic", 0, link->linkid, container,
                   "PubNIC resource " + link->linkid + " fault recovery, " + node + " worklink " + link->device +
                       " online",
                   LOG_INFO);
    }
}

// The master redistributes at once, or in dependency mode after the delay.
void redistribute(link_struct* link) {
    // Nothing is redistributed on a node that is not the master, or while first_start is set.
    if (!is_master() || g_cl.first_start != 0) return;
    if (g_cl.dep_mode == 0) {
        // Without dependency mode the services are distributed inside this call, unless a settle
        // record exists and is marked as dealing; then this change starts no distribution of its
        // own.
        if (g_cl.settle == nullptr || g_cl.settle->dealing == 0) srv_autodist_by_linkst_change(link);
        return;
    }
    (void)delay_distribute_by_pubnic();  // false: the running tick covers this change
}

// Trap 14 for each of the link's services that runs nowhere.
void restart_traps(const link_struct* link) {
    for (const auto& name : link->services) {
        srv_struct* srv = find_srv_by_name(name.c_str());
        // Services that still have a run node are skipped, so the trap names only those for which
        // the returning link can mean a restart.
        if (srv == nullptr || !srv->run_node.empty()) continue;
        raise_trap(TRAP_RESTART, "failover", REASON_WORKLINK_RESUME, srv->name, g_cl.clustername,
                   "service " + srv->name + " try to restart because of worklink " + link->linkid + " resume",
                   LOG_INFO);
    }
}

// One `link` element applied: true when its link changed state.
bool apply_link(node_struct* node, bool local, xmlNodePtr e) {
    const auto rscid = xml_get_prop(e, "rscid");
    // An element without rscid, or with one the node does not have, changes nothing and does not
    // stop the rest of the list.
    link_struct* link = rscid ? node_linklist_lookup(node, rscid->c_str(), nullptr) : nullptr;
    if (link == nullptr) return false;
    // Only the exact text "1" means online. "0", a missing status and any other text all become
    // offline.
    const int new_status = xml_get_prop(e, "status").value_or("") == "1" ? LINK_ONLINE : LINK_OFFLINE;
    const int old_status = link->status;
    // This return keeps repeated reports harmless: a peer may send the same list again and no
    // trap, node-state change, distribution or stop follows.
    if (new_status == old_status) return false;
    cl_log(LOG_INFO, "Event_Nic: worklink %s(%s -> %s) on node %s", link->linkid.c_str(), link_state_name(old_status),
           link_state_name(new_status), node->name.c_str());
    if (local) worklink_traps(link, old_status, new_status);
    // The new status must be stored before the next call, because srv_adjust_by_linkst_change
    // reads link->status to choose between clearing and setting the failure flags. The node states
    // are then already adjusted when redistribute runs.
    link->status = new_status;
    srv_adjust_by_linkst_change(node->name.c_str(), link);
    redistribute(link);
    // As with the recovery trap, only offline to online counts here; a first report that turns
    // unknown into online announces no restart.
    if (new_status == LINK_ONLINE && old_status == LINK_OFFLINE && is_master()) restart_traps(link);
    // The stop comes last, after the node states carry the failure. It applies to this node's own
    // link only, and not in dependency mode.
    if (new_status == LINK_OFFLINE && local && g_cl.dep_mode == 0) stop_service_by_linkdead(link);
    return true;
}

}  // namespace

// Returns 1 when at least one link changed state, and 0 otherwise, which includes bad parameters,
// an unknown node, a skipped list and unreadable XML.
int update_node_linkst(const char* lnklist, const char* nodename) {
    constexpr const char* fn = "update_node_linkst";
    if (lnklist == nullptr || nodename == nullptr) {
        cl_log(LOG_ERR, "%s: param error", fn);
        return 0;
    }
    node_struct* node = find_node_by_name_nocase(nodename);
    if (node == nullptr) return 0;
    const bool local = same_name(node->name, g_cl.local_node);
    // During a split brain only the local node's own list is accepted; a peer's list is dropped
    // before it is parsed.
    if (g_cl.split_brain != 0 && !local) {
        link_log().log("split", LOG_WARNING, "%s: split_brain==TRUE, skip it", fn);
        return 0;
    }
    // The document owns root and every element visited below, so doc has to live until the loop
    // has ended.
    xml_doc_ptr doc(xmlReadMemory(lnklist, static_cast<int>(std::strlen(lnklist)), nullptr, nullptr, kParseOptions));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        link_log().log("parse", LOG_ERR, "%s: xml string is wrong", fn);
        return 0;
    }
    int changed = 0;
    for (xmlNodePtr e : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(e)) continue;
        // A foreign element ends the walk, but links applied before it stay applied and still
        // count in the result. With link, link, other, link, the first two take effect and the
        // last is not read.
        if (!cvha::xml_is_element(e, "link")) {
            link_log().log("nolink", LOG_ERR, "can't find link node from linkstring xml");
            break;
        }
        if (apply_link(node, local, e)) changed = 1;
    }
    // This step runs for every list that parsed, even when no link changed. The master sends its
    // record to the others, while another node only saves its own copy.
    if (is_master()) {
        orc_send_sync();
    } else {
        (void)save_online_status(1);  // a failed write is logged; the master's next document rewrites it
    }
    return changed;
}

void srv_adjust_by_linkst_change(const char* node, link_struct* link) {
    if (node == nullptr || link == nullptr) return;
    const bool local = same_name(node, g_cl.local_node);
    for (const auto& name : link->services) {
        srv_struct* srv = find_srv_by_name(name.c_str());
        nodest* nst = srv != nullptr ? find_srv_nodest(srv, node) : nullptr;
        if (nst == nullptr) break;
        // A returning link clears the software and storage failure flags along with the work-link
        // one, and leaves the service state itself untouched.
        if (link->status == LINK_ONLINE) {
            clear_srv_dep_flag(nst, WORKLINK_FAIL, -1);
            clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, -1);
            clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, -1);
            // Only this node's executor holds the addresses the link carries.
            if (local && find_lsx_srv_by_name(srv->name.c_str()) != nullptr) rsc_auto_resume_process(srv->name.c_str());
            continue;
        }
        bool critical = critical_reference(srv, link);
        if (!critical) {
            cl_log(LOG_INFO, "Service %s pubnic device %s(%s) is not critical resource", srv->name.c_str(),
                   link->device.c_str(), link->linkid.c_str());
            // The second chance for criticality: the reference is not critical, yet a critical
            // resource above the link in the service's tree makes the failure count all the same.
            critical = srv_link_critical_dep(srv->name.c_str(), link) == 1;
            cl_log(LOG_INFO, critical ? "Event_Nic: but there are other cretical resource depending on it. so set "
                                        "worklink fail flag."
                                      : "Event_Nic: it won't set worklink_fail_flag");
        }
        // The result must be taken before the state is changed below. A running service gets
        // OP_CHECK_FAILED and then moves to SRV_STOPPING; computed after that move, it would
        // wrongly read OP_STOP_FAILED.
        const int result = nst->srvst == SRV_STARTING   ? OP_START_FAILED
                           : nst->srvst == SRV_STOPPING ? OP_STOP_FAILED
                                                        : OP_CHECK_FAILED;
        if (critical && nst->srvst == SRV_RUNNING) {
            cl_log(LOG_INFO, "Event_ST: service %s(%s -> %s) on %s", srv->name.c_str(), srvst_to_str(nst->srvst),
                   srvst_to_str(SRV_STOPPING), nst->name.c_str());
            nst->srvst = SRV_STOPPING;
        }
        // The flag is set only for a critical link, but the node state is updated in both cases;
        // for a link that is not critical the failed resource is passed as 0.
        if (critical) set_srv_dep_flag(nst, WORKLINK_FAIL, -1);
        (void)update_srv_nodest(nst, nst->srvst, critical ? static_cast<int>(FAIL_RSC_WORKLINK) : 0, result, -1);
    }
    (void)save_online_status(1);  // a failed write is logged; the next change rewrites it
}

void srv_autodist_by_linkst_change(link_struct* link) {
    if (link == nullptr) return;
    for (const auto& name : link->services) {
        srv_struct* srv = find_srv_by_name(name.c_str());
        if (srv == nullptr) continue;
        if (link_critical_for(srv, link)) {
            (void)service_auto_distribute(srv);  // queues or logs its own outcome
        } else {
            cl_log(LOG_INFO, "Event_Nic: srv %s netcard %s is not critical, status change is ignored",
                   srv->name.c_str(), link->device.c_str());
        }
    }
}

int srv_link_critical_dep(const char* srv, const link_struct* link) {
    if (srv == nullptr || link == nullptr) return 0;
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, srv);
    // A service unknown to the executor has no tree to search, so the cautious answer is 1 and the
    // link is treated as critical.
    if (op == nullptr) return 1;
    lsxd_op_rsc* rsc = find_lsxd_op_rsc_by_id(op, link->linkid.c_str());
    // Here the service is known but its tree has no resource with the link's id, so nothing in it
    // can depend on the link.
    if (rsc == nullptr) {
        cl_log(LOG_INFO, "Event_Nic: can not find the op srv or res");
        return 0;
    }
    return ancestor_is_critical_rsc2(op, rsc);
}

void stop_service_by_linkdead(link_struct* link) {
    constexpr const char* fn = "stop_service_by_linkdead";
    if (link == nullptr) return;
    for (const auto& name : link->services) {
        srv_struct* srv = find_srv_by_name(name.c_str());
        // Only the service's direct critical reference counts here, not srv_link_critical_dep. A
        // service that is critical only through its resource tree is marked as failed but gets no
        // stop order from this function.
        if (srv == nullptr || srv->mgmt == 0 || !critical_reference(srv, link)) continue;
        cl_log(LOG_INFO, "stop service %s first due to localnode worklink fail", srv->name.c_str());
        // The stop is written as an ordinary service order with the local node as both origin and
        // target, so it can go straight into process_msg. That call takes over the message, which
        // is built anew for each service.
        cvha::ha_msg_ptr msg = build_order({{F_TYPE, T_LSX_SRV},
                                            {"srvst", "0"},
                                            {"seqno", std::to_string(LSX_LOCAL_STOP_SEQNO)},
                                            {"service", srv->name},
                                            {"src_app", "orc"},
                                            {"dst_app", "orc"},
                                            {F_ORIG, g_cl.local_node},
                                            {"enableinfo", build_enableinfo(srv)},
                                            {F_TO, g_cl.local_node},
                                            {"instanceid", "-1"}},
                                           fn);
        if (!msg) return;
        process_msg(std::move(msg));
    }
}

void update_hblink_status(node_struct* node, hblink* link, int value) {
    constexpr const char* fn = "update_hblink_status";
    if (node == nullptr || link == nullptr) return;
    int status = value;
    if (value != 0 && value != 1) {
        // The local end of a serial line tells nothing: the peer's view counts.
        const char* asked = node->name.c_str();
        // When no other node is found, the question falls back to the node itself.
        if (link->type == HBLINK_SERIAL && node->name == g_cl.local_node) {
            if (const char* peer = get_other_node_name(g_cl.local_node.c_str())) asked = peer;
        }
        hb_handle* hb = g_cl.hb;
        std::optional<std::string> answer;
        if (hb != nullptr && hb->ops != nullptr && hb->ops->if_status != nullptr)
            answer = hb->ops->if_status(hb, asked, link->name.c_str());
        // Without an answer both the current and the previous status stay as they were, so a
        // failed query is not taken for a dead link.
        if (!answer) {
            cl_log(LOG_ERR, "ERROR, %s: if_status is NULL", fn);
            return;
        }
        // This tests for a prefix: an answer that begins with "dead" gives 0, and any other
        // answer, even an empty one, gives 1.
        status = answer->rfind("dead", 0) == 0 ? 0 : 1;
    }
    // The previous status is overwritten on every update, changed or not. With status 1, a first
    // "dead" gives previous 1 and status 0, which is synchronised and logged; a second gives 0 and
    // 0 and returns early.
    link->prev_status = link->status;
    link->status = status;
    if (link->prev_status == link->status) return;
    orc_send_sync();
    cl_log(LOG_INFO, "%s hblink %s turn to %s", node->name.c_str(), link->name.c_str(),
           status == 1 ? "active" : "dead");
}

// The value -1 lies outside 0 and 1, which is what makes update_hblink_status ask instead of
// storing it.
void orc_query_hblink_status(node_struct* node, hblink* link) { update_hblink_status(node, link, -1); }
