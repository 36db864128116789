// Heartbeat-link supervision and split brain: keeps each node's heartbeat
// links and break times from "ifstat", raises the link traps, and fences or
// declares split brain when a peer has lost all its heartbeats.
#include "orc/hblink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "clients/model_update.h"
#include "clients/trap_producer.h"
#include "common/trap.h"
#include "orc/fence.h"
#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/node_reports.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"

namespace {

constexpr int TRAP_SPLIT_BRAIN = 17;
constexpr int TRAP_LINK_UP = 21;
constexpr int TRAP_LINK_DOWN = 22;
constexpr int REASON_HB_UP = 4;
constexpr int REASON_HB_DOWN = 5;
constexpr int REASON_WHB_UP = 6;
constexpr int REASON_WHB_DOWN = 7;
constexpr int REASON_SPLIT_BRAIN = 8;
constexpr int HBLINK_SERIAL = 4;

// Seconds a peer's links must have broken apart before its silence counts
// as split brain rather than a dead node; with the work-link heartbeat the
// last link must break within this window after that heartbeat broke.
constexpr long SPLIT_BRAIN_GAP = 20;
constexpr long WHB_WINDOW_MIN = 21;
constexpr long WHB_WINDOW_MAX = 599;

std::time_t system_now() { return std::time(nullptr); }

const hblink_ops kSystemOps = {system_now,          check_qdisk_enabled, fence_key_unregistered, fence_peer_node,
                               register_fence,      run_fence_node,      g_timeout_add};
const hblink_ops* g_ops = &kSystemOps;

// Fewer than two ordinary links of the node were up before the last change
// handled with the work-link heartbeat.
int g_few_hblinks = 0;

// Peers whose split-brain ping runs in a child: a ping can take about a
// second per address, too long to hold the main loop. One per peer.
std::set<std::string> g_pinging;

struct ifstat_msg {
    node_struct* node;
    std::string ifname;
    std::string st;
    bool up;
};

// The fields of "ifstat" and its node; none (logged) when one is missing or
// the node is unknown.
std::optional<ifstat_msg> read_ifstat(const ha_msg* msg) {
    const char* ifname = orc_msg_value(msg, orc_field::IFNAME);
    const char* st = orc_msg_value(msg, orc_field::STATUS);
    const char* name = orc_msg_value(msg, orc_field::NODENAME);
    if (ifname == nullptr || st == nullptr || name == nullptr) return std::nullopt;
    node_struct* node = find_node_by_name_nocase(name);
    if (node == nullptr) {
        cl_log(LOG_ERR, "node %s is NULL", name);
        return std::nullopt;
    }
    // Only the first four characters are compared.
    return ifstat_msg{node, ifname, st, std::strncmp(st, "dead", 4) != 0};
}

bool is_peer(const node_struct* node) { return node->name != g_cl.local_node; }
bool local_is_master() { return !g_cl.local_node.empty() && g_cl.master == g_cl.local_node; }
bool fencing_configured() { return g_cl.fence != nullptr; }
bool qdisk_in_use() { return g_ops->qdisk_enabled() != 0; }

void raise_trap(int kind, const std::string& subtype, int reason, const std::string& entity, const std::string& text,
                int prio) {
    cl_log(prio, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(kind, subtype, reason, entity, g_cl.local_node, g_cl.clustername, text,
                            snmp_get_event_time());
}

// The new status of the node's link; a serial line is one link seen from both
// ends, so the local node's link of that name follows.
void store_hblink_status(hblink* link, bool up) {
    const int status = up ? 1 : 0;
    if (link->type == HBLINK_SERIAL) {
        if (hblink* mine = find_node_hblink(g_cl.local_node.c_str(), link->name.c_str())) {
            mine->prev_status = mine->status;
            mine->status = status;
        }
    }
    link->status = status;
}

// A link that came back lets an unregistered SCSI key be registered again.
void register_fence_on_link_up(const node_struct* node, bool up) {
    if (!up || !is_peer(node) || !fencing_configured() || g_ops->fence_key_unregistered(g_cl.fence) != 1) return;
    cl_log(LOG_DEBUG, "hblink active, register fence");
    // A failed registration is logged by it; the next link change tries again.
    (void)g_ops->register_fence(g_cl.fence);
}

// The trap of an ordinary link; a local link's trap only with the work-link
// heartbeat on, a debug line otherwise.
void ordinary_link_trap(const node_struct* node, const std::string& link, bool up) {
    const int kind = up ? TRAP_LINK_UP : TRAP_LINK_DOWN;
    const int reason = up ? REASON_HB_UP : REASON_HB_DOWN;
    const int prio = up ? LOG_INFO : LOG_WARNING;
    if (is_peer(node)) {
        raise_trap(kind, "multicast", reason, link, node->name + " heartbeat " + link + (up ? " online" : " offline"),
                   prio);
        return;
    }
    const std::string text = "node " + node->name + " heartbeat NIC " + link + (up ? " up" : " down");
    if (g_cl.worklink_hb) {
        raise_trap(kind, "multicast", reason, link, text, prio);
    } else {
        cl_log(LOG_DEBUG, "Event_Snmp: %s", text.c_str());
    }
}

void worklink_trap(const node_struct* node, const std::string& link, bool up) {
    const char* word = up ? "online" : "offline";
    const std::string text = is_peer(node) ? "Worklink heartbeat " + link + " between " + g_cl.local_node + " and " +
                                                 node->name + " is " + word + " "
                                           : node->name + " worklink heartbeat " + link + " " + word;
    raise_trap(up ? TRAP_LINK_UP : TRAP_LINK_DOWN, "multicast", up ? REASON_WHB_UP : REASON_WHB_DOWN, link, text,
               up ? LOG_INFO : LOG_WARNING);
}

// The work-link heartbeat reports the local node's PubNIC devices.
bool is_worklink_medium(const std::string& ifname) {
    const node_struct* self = find_node_by_name(g_cl.local_node.c_str());
    if (self == nullptr) return false;
    for (const auto& l : self->links) {
        if (l->device == ifname) return true;
    }
    return false;
}

// The answer of the ping of a peer that lost its last link. Taken only
// while no link of the peer came back and no lock disk arbitrates.
void split_brain_ping_done(const std::string& name, bool answered) {
    node_struct* node = find_node_by_name(name.c_str());
    if (node == nullptr || !answered) return;
    if (count_node_hblinks_up(node->name.c_str()) != 0 || qdisk_in_use()) {
        cl_log(LOG_INFO, "%s: %s is heard again, split brain not declared", "hblink_status_cbk", node->name.c_str());
        return;
    }
    cl_log(LOG_ERR, "%s: Remote worklink ip_exist,split-brain occured", "hblink_status_cbk");
    raise_trap(TRAP_SPLIT_BRAIN, g_cl.system_type, REASON_SPLIT_BRAIN, g_cl.local_node,
               "HA believes remote node is still active, even though all heartbeats have broken", LOG_ERR);
    hblink_declare_splitbrain(node);
}

void ping_child_died(ProcTrack* p, int, int signo, int exitcode, int) {
    std::unique_ptr<std::string> name(static_cast<std::string*>(proctrack_data(p)));
    reset_proctrack_data(p);
    if (!name) return;
    g_pinging.erase(*name);
    split_brain_ping_done(*name, signo == 0 && exitcode == 0);
}
const char* ping_child_type(ProcTrack*) { return "split-brain ping"; }
ProcTrack_ops g_ping_ops{ping_child_died, nullptr, ping_child_type};

// Pings the peer's work-link addresses in a child; its end is handled on the
// main loop. Without a child the ping runs here, as it must run somewhere.
void start_split_brain_ping(const node_struct* node) {
    if (!g_pinging.insert(node->name).second) return;
    const pid_t pid = fork();
    if (pid == 0) _exit(remote_ip_exist(node->name.c_str()) == 1 ? 0 : 1);
    if (pid < 0) {
        cl_log(LOG_ERR, "%s: fork failed (%s)", __func__, std::strerror(errno));
        g_pinging.erase(node->name);
        split_brain_ping_done(node->name, remote_ip_exist(node->name.c_str()) == 1);
        return;
    }
    NewTrackedProc(pid, 1, PT_LOGNONE, new std::string(node->name), &g_ping_ops);
}

// The rule set without the work-link heartbeat.
void hblink_status_plain(const ifstat_msg& m) {
    node_struct* node = m.node;
    hblink* link = find_node_hblink(node->name.c_str(), m.ifname.c_str());
    if (link == nullptr) {
        cl_log(LOG_ERR, "hblink %s is NULL", m.ifname.c_str());
        return;
    }
    store_hblink_status(link, m.up);
    const int count = count_node_hblinks_up(node->name.c_str());
    register_fence_on_link_up(node, m.up);
    cl_log(LOG_INFO, "%s heartbeat link %s is %s, active count: %d", node->name.c_str(), m.ifname.c_str(),
           m.st.c_str(), count);
    ordinary_link_trap(node, m.ifname, m.up);

    if (fencing_configured() && count == 0 && is_peer(node)) {
        cl_log(LOG_ERR, "%s: All hb-link had broken, fence occured", "hblink_status_cbk");
        hblink_fence_step(node);
        return;
    }
    if (g_cl.local_hblink_count == 1) return;
    if (m.up) {
        cl_log(LOG_INFO, "hblink name %s, status %s", m.ifname.c_str(), m.st.c_str());
        if (count > 1) node->last_breaktime = 0;
        return;
    }
    const std::time_t now = g_ops->now();
    if (node->last_breaktime != 0 && now - node->last_breaktime > SPLIT_BRAIN_GAP && count == 0 && is_peer(node)) {
        cl_log(LOG_ERR, "%s: All hb-link had broken", "hblink_status_cbk");
        // A lock disk arbitrates instead: the ping and the declaration are skipped.
        if (!qdisk_in_use()) start_split_brain_ping(node);
    }
    node->last_breaktime = now;
}

}  // namespace

void hblink_set_ops(const hblink_ops* ops) { g_ops = ops != nullptr ? ops : &kSystemOps; }

std::size_t hblink_pings_running() { return g_pinging.size(); }

void hblink_declare_splitbrain(node_struct* node) { set_node_unknown_by_peer(node->name.c_str()); }

void hblink_fence_step(node_struct* peer) {
    if (g_cl.fence == nullptr) return;
    if (g_ops->fence_key_unregistered(g_cl.fence) == 1) {
        cl_log(LOG_WARNING, "local has no register fence, the fence process is cancelled");
        return;
    }
    int countdown = FENCE_COUNTDOWN;
    // Both sides of a split may be master of their own membership: only the
    // former master fences at once, or each would fence the other.
    if (local_is_master() && fence_peer_was_master(g_cl.fence) == 0) {
        if (g_ops->run_fence_node(g_ops->fence_peer_node(g_cl.fence).c_str()) == 1) {
            fence_peer_done();
            return;
        }
        hblink_declare_splitbrain(peer);
        countdown += FENCE_FAIL_EXTRA;
        cl_log(LOG_DEBUG, "fence fail, set fence timer %d", countdown);
    } else {
        hblink_declare_splitbrain(peer);
        cl_log(LOG_INFO, "local node is not master, set fence timer %d", countdown);
    }
    // One fence timer at a time, and each arming starts a full grace time.
    clear_timer(&g_cl.fence_timer, "fence timer");
    g_cl.fence_elapsed = 0;
    g_cl.fence_period = countdown;
    g_cl.fence_timer = g_ops->timeout_add(FENCE_TIMER_MS, fence_timer_cbk, nullptr);
}

void worklink_hblink_status(ha_msg* msg) {
    const auto m = read_ifstat(msg);
    if (!m) return;
    node_struct* node = m->node;
    const int count = count_node_hblinks_up(node->name.c_str());
    cl_log(LOG_INFO, "%s active hb_link count %d", node->name.c_str(), count);
    g_few_hblinks = count < 2 ? 1 : 0;
    const std::time_t now = g_ops->now();

    if (hblink* link = find_node_hblink(node->name.c_str(), m->ifname.c_str())) {
        cl_log(LOG_INFO, "%s original heartbeat %s status turn to %s", node->name.c_str(), m->ifname.c_str(),
               m->st.c_str());
        cl_log(LOG_INFO, "curtime %lu, last_breaktime %lu, whb_breaktime %lu", static_cast<unsigned long>(now),
               static_cast<unsigned long>(node->last_breaktime), static_cast<unsigned long>(node->whb_breaktime));
        store_hblink_status(link, m->up);
        register_fence_on_link_up(node, m->up);
        ordinary_link_trap(node, m->ifname, m->up);
        if (m->up) {
            node->last_breaktime = 0;
            return;
        }
        if (node->whb_breaktime != 0 && count == 1 && is_peer(node)) {
            if (fencing_configured()) {
                cl_log(LOG_ERR, "heartbeat break finally, fence occured");
                hblink_fence_step(node);
                return;
            }
            const long interval = now - node->whb_breaktime;
            cl_log(LOG_DEBUG, "last break interval %lu", static_cast<unsigned long>(interval));
            if (interval >= WHB_WINDOW_MIN && interval <= WHB_WINDOW_MAX && !qdisk_in_use()) {
                cl_log(LOG_ERR, "heartbeat break finally, split-brain occured");
                hblink_declare_splitbrain(node);
            }
        }
        node->last_breaktime = now;
        return;
    }

    if (!is_worklink_medium(m->ifname)) {
        cl_log(LOG_ERR, "hblink %s is NULL", m->ifname.c_str());
        return;
    }
    if (g_cl.worklink_hb_trap) {
        if (is_peer(node)) {
            cl_log(LOG_INFO, "Worklink heartbeat %s(%s --- %s) status turn to %s", m->ifname.c_str(),
                   g_cl.local_node.c_str(), node->name.c_str(), m->st.c_str());
        } else {
            cl_log(LOG_INFO, "%s worklink heartbeat %s status turn to %s", node->name.c_str(), m->ifname.c_str(),
                   m->st.c_str());
        }
        cl_log(LOG_INFO, "curtime %lu, last_breaktime %lu", static_cast<unsigned long>(now),
               static_cast<unsigned long>(node->last_breaktime));
        worklink_trap(node, m->ifname, m->up);
    }
    if (m->up) {
        node->whb_breaktime = 0;
        return;
    }
    if (count == 0 && is_peer(node)) {
        if (fencing_configured()) {
            cl_log(LOG_ERR, "worklink heartbeat break finally, fence occured");
            hblink_fence_step(node);
            return;
        }
        if (node->last_breaktime != 0 && now - node->last_breaktime > SPLIT_BRAIN_GAP && !qdisk_in_use()) {
            cl_log(LOG_ERR, "worklink heartbeat break finally, split-brain occured");
            hblink_declare_splitbrain(node);
        }
    }
    node->whb_breaktime = g_few_hblinks ? now : 0;
}

void hblink_status_cbk(ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: msg is NULL", __func__);
        orc_send_sync();
        return;
    }
    cl_log(LOG_INFO, "worklink_hb is %s", g_cl.worklink_hb ? "enabled" : "disabled");
    if (g_cl.worklink_hb) {
        worklink_hblink_status(msg);
    } else if (const auto m = read_ifstat(msg)) {
        hblink_status_plain(*m);
    }
    orc_send_sync();
}
