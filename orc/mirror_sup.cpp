// Supervision of the mirrors' replication links: timer handlers, the state
// record at DiskMount checks, reconnection and the link switch. Names and
// addresses reach every command as words of an argument vector.
#include "orc/mirror_sup.h"

#include <unistd.h>

#include <array>
#include <cstdio>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/trap.h"
#include "orc/lsx_mirror.h"
#include "orc/lsx_record.h"
#include "orc/orc.h"

namespace {

// Three callers drive this code: two timers and the DiskMount check. The congestion timer runs
// congest_tick on the mirrors where this node is primary. The DiskMount check calls
// record_drbd_status, which compares the mirror's states with those of the previous check, sends a
// trap when the connection changed, and then reconnects the mirror or has drbd_auto_switch_link
// move it to an address found by drbd_choose_link. Pings, commands, waits and process probes made
// here go through g_ops. The last state names live in the operating record; the counters and
// once-only marks live in the mirror.
constexpr int TRAP_MIRRORLINK_OFFLINE = 3;
constexpr int TRAP_MIRRORLINK_ONLINE = 4;
constexpr const char* MIRRORLINK_SUBTYPE = "mirrorlink";
constexpr int DRBDADM_TRIES = 3;
constexpr int PING_OK_CHECKS = 10;  // answering checks before the choice runs again
constexpr unsigned SWITCH_SETTLE_MS = 1000;
// Sizes the slot table of drbd_choose_link as well as its scans, so an address past the third
// position is neither pinged nor chosen.
constexpr std::size_t LINK_POSITIONS = 3;
constexpr std::size_t STATE_NAME_MAX = 63;
constexpr int ROUND_MAX = 100;
constexpr int RELIEF_TICKS = 3;  // ticks above this start the relief check

int sys_run(const std::vector<std::string>& argv, int tries, argv_output out) {
    return ha_run_argv(argv, tries, 0, out);
}
// Existence alone counts, not content; any failure of access() reads as no file.
bool sys_mirror_conn_exists() { return access(cvha::MIRROR_CONN, F_OK) == 0; }
bool sys_process_exists(pid_t pid) { return check_process_pid(pid) == 0; }
// g_usleep takes microseconds. The cast comes before the multiplication so that the product is
// computed as gulong, not as unsigned.
void sys_sleep_ms(unsigned ms) { g_usleep(static_cast<gulong>(ms) * 1000); }

// The order must follow the fields of mirror_sup_ops. The last two entries have the same type, so
// swapping them would compile and exchange the congestion and relief checks.
const mirror_sup_ops kSystemOps{ping_host,           sys_run,
                                sys_mirror_conn_exists, sys_process_exists,
                                sys_sleep_ms,        drbd_deal_with_congestion,
                                drbd_deal_with_not_congestion};
mirror_sup_ops g_ops = kSystemOps;

bool proxied_addresses() { return g_cl.product_type == 3 || g_cl.product_type == 5; }

// A check child that still runs keeps the mirror from a new check; one that
// ended (reported by the tracker, or gone from /proc) is forgotten.
bool child_busy(const mirror_struct* m, pid_t& pid, const char* what) {
    // 0 and negative values both mean that no child is recorded, so they never reach the process
    // probe.
    if (pid <= 0) return false;
    if (g_ops.process_exists(pid)) {
        cl_log(LOG_INFO, "mirror %s is checking by %s child process %d", m->name.c_str(), what,
               static_cast<int>(pid));
        return true;
    }
    // pid refers to the mirror's own field, so this clears the mirror's record and the next tick
    // may start a check.
    pid = -1;
    return false;
}

// One tick of the congestion cycle. While the file is missing, a tick starts the congestion check.
// While it exists, congest_ticks goes 1, 2, 3 without action, and the fourth tick (4 > 3) sets it
// back to 0 and starts the relief check.
void congest_tick(mirror_struct* m) {
    // Both children are tested before any counter moves, so a tick that finds a check still
    // running does not count towards relief.
    if (child_busy(m, m->not_congest_pid, "not-congestion")) return;
    if (child_busy(m, m->congest_pid, "congestion")) return;
    // Counting only while the file exists; a file removed mid-count (by an
    // operator, another node or another mirror's relief) starts it again,
    // or the checks of this mirror would stop for good.
    if (g_ops.mirror_conn_exists()) {
        ++m->congest_ticks;
    } else {
        m->congest_ticks = 0;
    }
    // round cycles through 1 to 100: 99 gives 100, and 100 gives 100 % 100 + 1 = 1.
    m->round = m->round % ROUND_MAX + 1;
    // The count is 0 here only when the file is missing, because an existing file has just raised
    // it.
    if (m->congest_ticks == 0) {
        (void)g_ops.deal_with_congestion(m);  // a failed fork is logged; the next tick tries again
    } else if (m->congest_ticks > RELIEF_TICKS) {
        // Reset before the start, so that a relief check that could not be started also waits four
        // more ticks.
        m->congest_ticks = 0;
        (void)g_ops.deal_with_not_congestion(m);
    }
}

// A state in neither this list nor that of is_link_up sends no trap, though record_drbd_status
// still stores it.
bool is_link_down(const std::string& cs) { return cs == "StandAlone" || cs == "WFConnection"; }
bool is_link_up(const std::string& cs) { return cs == "Connected" || cs == "SyncSource" || cs == "SyncTarget"; }

// Called when the connection's name changed, not when its side did: going from Connected to
// SyncSource sends another online trap.
void link_trap(const mirror_struct* m, const lsxd_op_rsc* rsc, const std::string& cs, const std::string& local_ip) {
    const bool down = is_link_down(cs);
    if (!down && !is_link_up(cs)) return;
    std::string nic;
    // Without an interface name the address takes its place, so the trap still goes out.
    if (ha_get_nic_by_ipaddr(local_ip, nic) != 0) {
        cl_log(LOG_WARNING, "ha_get_nic_by_ipaddr %s %s failed", local_ip.c_str(), m->name.c_str());
        nic = local_ip;
    }
    const std::string text = "MirrorLink " + nic + " of " + m->name + " is " + (down ? "offline" : "online") +
                             " on " + g_cl.local_node;
    cl_log(down ? LOG_WARNING : LOG_INFO, "Event_Snmp: %s", text.c_str());
    std::string container;
    // The mirror's own service is preferred, then the DiskMount's; with neither, the container in
    // the trap is empty.
    if (m->srv != nullptr) {
        container = m->srv->name;
    } else if (rsc->srv != nullptr) {
        container = rsc->srv->name;
    }
    snmp_construct_trap_msg(down ? TRAP_MIRRORLINK_OFFLINE : TRAP_MIRRORLINK_ONLINE, MIRRORLINK_SUBTYPE, 0, nic,
                            g_cl.local_node, container, text, snmp_get_event_time());
}

// drbdadm connect/adjust of the mirror, its output on standard error.
void drbdadm(const mirror_struct* m, const char* verb) {
    const std::string text = std::string("drbdadm ") + verb + " " + m->name;
    cl_log(LOG_INFO, "Event_mirror: %s", text.c_str());
    const int rc = g_ops.run({"drbdadm", verb, m->name}, DRBDADM_TRIES, argv_output::to_stderr);
    // The failure is not passed on. reconnect_standalone therefore returns true after a failed
    // connect and marks a failed adjust as done.
    if (rc != 0) cl_log(LOG_WARNING, "%s failed: %d", text.c_str(), rc);
}

// A StandAlone mirror without the proxy stopped for congestion: connect
// when the peer waits for us or holds the newer data (true: no link switch
// now), or adjust once per disconnection when the peer stands alone too.
bool reconnect_standalone(mirror_struct* m, const drbdnodest* local, const drbdnodest* remote,
                          const std::string& local_ip, const std::string& remote_ip) {
    // Both ends must answer before drbdadm is tried. False sends record_drbd_status on to the link
    // switch, which may find a working pair.
    if (g_ops.ping(remote_ip) != 0) {
        cl_log(LOG_WARNING, "Cannot ping remote IP %s", remote_ip.c_str());
        return false;
    }
    if (g_ops.ping(local_ip) != 0) {
        cl_log(LOG_WARNING, "Cannot ping local IP %s", local_ip.c_str());
        return false;
    }
    if (remote->cstate == CS_WFCONNECTION || (local->dstate == DS_OUTDATED && remote->dstate == DS_UPTODATE)) {
        drbdadm(m, "connect");
        return true;
    }
    // adjust_done is cleared once the link is up again, so a lasting StandAlone state gets one
    // adjust, not one per check. The result stays false, so the link switch is still tried in the
    // same check.
    if (remote->cstate == CS_STANDALONE && m->adjust_done == 0) {
        drbdadm(m, "adjust");
        m->adjust_done = 1;
    }
    return false;
}

}  // namespace

// The table is copied, so the caller's need not outlive the call. Its entries are called without a
// null test, so each must be set.
void mirror_set_sup_ops(const mirror_sup_ops* ops) { g_ops = ops != nullptr ? *ops : kSystemOps; }
const mirror_sup_ops& mirror_sup() { return g_ops; }

int mirror_addr(const mirror_struct* mirror, std::string& out, int which) {
    if (mirror == nullptr) return -1;
    return get_drbd_addr(mirror->name, out, which, proxied_addresses());
}

gboolean mirror_check_timer(gpointer) {
    // FALSE makes GLib remove the timer, so a mirror added later gets no round from it until it is
    // started again.
    if (g_cl.mirror_list.empty()) return FALSE;
    for (const auto& m : g_cl.mirror_list) drbd_check_mirror_state(m.get());
    return TRUE;
}

// Returns TRUE even for an empty list, unlike mirror_check_timer, so this timer goes on without
// mirrors.
gboolean mirror_congest_timer(gpointer) {
    for (const auto& m : g_cl.mirror_list) {
        if (is_local_drbd_primary(m.get()) == 1) congest_tick(m.get());
    }
    return TRUE;
}

int drbd_choose_link(mirror_struct* mirror, std::string& out, bool exclude_switched) {
    if (mirror == nullptr) return -1;
    std::array<drbdnodest*, 2> pair{};
    std::size_t found = 0;
    // Nodes that _check_drbd_node_valid refuses are passed over; with fewer than two left there is
    // no pair to compare.
    for (const auto& n : mirror->nodes) {
        if (found == pair.size()) break;
        if (_check_drbd_node_valid(mirror->name, n->nodename, false) == 0) pair[found++] = n.get();
    }
    if (found < pair.size()) return -1;
    // A slot stays 0 for an address that is absent, skipped or silent; only an answered ping sets
    // it to 1.
    std::array<std::array<int, LINK_POSITIONS>, 2> slots{};
    for (std::size_t i = 0; i < pair.size(); ++i) {
        for (std::size_t p = 0; p < LINK_POSITIONS && p < pair[i]->links.size(); ++p) {
            const drbd_linkaddr& l = pair[i]->links[p];
            if (exclude_switched && l.switched != 0) continue;
            slots[i][p] = g_ops.ping(l.addr) == 0 ? 1 : 0;
        }
    }
    for (std::size_t p = 0; p < LINK_POSITIONS; ++p) {
        // The first position where both ends answer wins. With slots 1,0,1 and 0,1,1 the choice is
        // the third position, although each node has two answering addresses.
        if (slots[0][p] != 1 || slots[1][p] != 1) continue;
        for (const drbdnodest* n : pair) {
            if (n->nodename == g_cl.local_node) {
                out = n->links[p].addr;
                return 0;
            }
        }
        // The pair lacks the local node, which no later position could change.
        return -1;
    }
    return -1;
}

int drbd_auto_switch_link(mirror_struct* mirror, int force) {
    if (mirror == nullptr) return -1;
    const char* name = mirror->name.c_str();
    if (mirror->srv == nullptr) {
        cl_log(LOG_WARNING, "mirror %s has no orc srv", name);
        return -1;
    }
    if (mirror->srv->mgmt == 0) {
        cl_log(LOG_INFO, "service %s is disabled, skip mirror %s auto switching", mirror->srv->name.c_str(), name);
        return -1;
    }
    if (mirror->splitbrain != 0) {
        cl_log(LOG_WARNING, "mirror %s data split-brain", name);
        return -1;
    }
    std::string remote_ip;
    if (mirror_addr(mirror, remote_ip, 0) != 0) {
        cl_log(LOG_WARNING, "read mirror %s remote IP failed", name);
        return -1;
    }
    if (g_ops.ping(remote_ip) == 0) {
        // The count rises before the comparison: answering checks 1 to 10 return here, and the
        // 11th resets it and searches for a link. A silent peer address skips this block and
        // leaves the count as it was.
        if (++mirror->link_check_count <= PING_OK_CHECKS) {
            cl_log(LOG_INFO, "mirror %s remote IP %s ping OK, do not need to switch. count %d", name,
                   remote_ip.c_str(), mirror->link_check_count);
            return 0;
        }
        mirror->link_check_count = 0;
    }
    std::string chosen;
    // The first search leaves out addresses marked switched, so links already used are avoided.
    // The second accepts them when nothing else answers on both nodes.
    if (drbd_choose_link(mirror, chosen, true) != 0 && drbd_choose_link(mirror, chosen, false) != 0) {
        if (force != 0) cl_log(LOG_WARNING, "mirror %s has no valid link", name);
        return -1;
    }
    std::string local_ip;
    if (mirror_addr(mirror, local_ip, 1) != 0) {
        cl_log(LOG_WARNING, "read mirror %s local IP failed", name);
        return -1;
    }
    drbd_linkaddr* target = find_mirror_ip(mirror, chosen.c_str());
    if (target == nullptr) {
        cl_log(LOG_WARNING, "get mirror %s IP %s from iplist failed", name, chosen.c_str());
        return -1;
    }
    // An address from the second search may already carry the mark; the command is then not
    // repeated and the call counts as a success.
    if (target->switched != 0) {
        cl_log(LOG_INFO, "Mirror %s link %s has been switched, do not need to switch", name, chosen.c_str());
        return 0;
    }
    cl_log(LOG_INFO, "Event_mirror: link of mirror %s switching from %s to %s", name, local_ip.c_str(),
           chosen.c_str());
    const int rc =
        g_ops.run({"cvhamirror", "-switch-link", mirror->name, "-ip", chosen, "-force", "-nonlog"}, 1,
                  argv_output::inherit);
    if (rc != 0) {
        cl_log(LOG_WARNING, "Event_mirror: link of mirror %s switching failed", name);
        return rc;
    }
    cl_log(LOG_INFO, "Event_mirror: link of mirror %s switching completed", name);
    // Blocks the caller for one second before the switch is marked as done.
    g_ops.sleep_ms(SWITCH_SETTLE_MS);
    // Set only after the command succeeded, so a failed address stays open to the first search of
    // the next attempt.
    target->switched = 1;
    mirror->link_switched = 1;
    return 0;
}

int record_drbd_status(lsxd_op_rsc* rsc) {
    if (rsc == nullptr || rsc->status.size() < 2 || rsc->status[1].empty()) {
        cl_log(LOG_ERR, "%s:drbd_devname is NULL", "record_drbd_status");
        return -1;
    }
    const std::string& device = rsc->status[1];
    mirror_struct* m = find_mirror_by_device(device.c_str());
    if (m == nullptr) {
        cl_log(LOG_WARNING, "get %s mirr NULL ", device.c_str());
        return -1;
    }
    const char* name = m->name.c_str();
    drbdnodest* local = get_drbdnodest(m, 1);
    if (local == nullptr) {
        cl_log(LOG_WARNING, "get %s local drbdnodest NULL ", name);
        return -1;
    }
    drbdnodest* remote = get_drbdnodest(m, 0);
    if (remote == nullptr) {
        cl_log(LOG_WARNING, "get %s remote drbdnodest NULL ", name);
        return -1;
    }
    const std::string cs = drbd_cstate_to_str(local->cstate);
    const std::string ds = drbd_dstate_to_str(local->dstate);
    const std::string ro = drbd_role_to_str(local->role);
    // Until all three states are known the record stays untouched, so the first complete set is
    // later seen as a change.
    if (local->cstate == CS_INIT || local->dstate == DS_INIT || local->role == ROLE_INIT) {
        cl_log(LOG_INFO, "mirror %s status: cstate:%s, dstate:%s, role:%s", name, cs.c_str(), ds.c_str(),
               ro.c_str());
        return -1;
    }
    if (_check_drbd_node_valid(m->name, g_cl.local_node, false) != 0) {
        cl_log(LOG_INFO, "mirror %s local node is invalid, record drbd status ignored", name);
        return -1;
    }
    std::string local_ip;
    std::string remote_ip;
    // A failed address lookup does not end the check; the states are still recorded below.
    if (mirror_addr(m, local_ip, 1) != 0) cl_log(LOG_INFO, "get mirror %s local IP failed", name);
    if (mirror_addr(m, remote_ip, 0) != 0) cl_log(LOG_INFO, "get mirror %s remote IP failed", name);

    // The record still holds the name from the previous check. Storing the new one before this
    // test would suppress the trap.
    if (cs != rsc->drbd_cstate) link_trap(m, rsc, cs, local_ip);
    if (local->cstate == CS_STANDALONE) {
        bool connected = false;
        // While the file exists the proxy is stopped for congestion, so no reconnection is tried
        // and the link switch comes directly.
        if (!g_ops.mirror_conn_exists()) connected = reconnect_standalone(m, local, remote, local_ip, remote_ip);
        // Failures are logged inside; the next check tries again.
        if (!connected) (void)drbd_auto_switch_link(m, 1);
    } else if (local->cstate == CS_WFCONNECTION) {
        (void)drbd_auto_switch_link(m, 1);
    } else if (local->cstate == CS_CONNECTED || local->cstate == CS_SYNCSOURCE || local->cstate == CS_SYNCTARGET) {
        // A working link ends the episode: the next disconnection starts with a fresh count, one
        // adjust to spend and the switched marks cleared.
        m->link_check_count = 0;
        m->adjust_done = 0;
        clear_mirror_ip_switched(m);
    }
    if (cs != rsc->drbd_cstate || ro != rsc->drbd_role || ds != rsc->drbd_dstate) {
        cl_log(LOG_INFO, "mirror %s status changed: cstate:%s role:%s dstate:%s", name, cs.c_str(), ro.c_str(),
               ds.c_str());
        rsc->drbd_cstate = cs.substr(0, STATE_NAME_MAX);
        rsc->drbd_role = ro.substr(0, STATE_NAME_MAX);
        rsc->drbd_dstate = ds.substr(0, STATE_NAME_MAX);
    }
    return 0;
}
