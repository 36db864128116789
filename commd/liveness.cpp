// Node and link liveness: a node is dead when no status message of it was
// accepted for its dead time (initdead before communication is up), a link
// when nothing came through it for that node's dead time; the local node's
// links follow their interfaces.
#include "commd/liveness.h"

#include <cerrno>

#include <glib-unix.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "commd/api_server.h"
#include "commd/config.h"
#include "commd/daemon_config.h"
#include "commd/daemon_state.h"
#include "commd/hooks.h"
#include "commd/mcast.h"
#include "commd/nodes.h"
#include "commd/retransmit.h"
#include "commd/signals.h"
#include "commd/watchdog.h"
#include "commd/worklink.h"
#include "common/eth.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"

namespace cvha {

namespace {

// Judges nodes and links by comparing times of last contact with a cut-off. HBDoMsg_T_STATUS
// renews a node's last_status_time, and check_liveness, the periodic step, marks what has fallen
// behind as dead and tells local clients through ops_deliver. Local links take another path:
// netlink events or the tick lead to update_local_links. After a stall of the main loop,
// credit_loop_stall moves the stored times forward, which helps only if it runs before the next
// check.
constexpr unsigned long EMERGENCY_SHUTDOWN_MS = 3600000;
time_t last_wallclock = 0;
bool clock_jumped = false;

// Compares whole seconds of wall-clock time; the first call has nothing to compare with. The flag
// holds for one pass, since the next call measures from the new, lower time.
void read_clock() {
    const time_t now = time(nullptr);
    if (last_wallclock != 0 && now < last_wallclock) {
        cl_log(LOG_WARNING, "Clock jumped backwards. Compensating.");
        clock_jumped = true;
    } else {
        clock_jumped = false;
    }
    last_wallclock = now;
}

gboolean emergency_shutdown(gpointer) {
    hb_emergency_shutdown();
    return FALSE;
}

// The local links follow their interfaces. Asking the kernel about an
// interface takes its network lock, so the liveness tick asks nothing: the
// kernel reports every change of a link or an address to a netlink socket,
// and only then are the local links (and the kept IGMP reports, which carry
// a device's addresses) looked at again. Without that socket, every tick asks.
constexpr int LINK_EVENTS_UNOPENED = -2;
// -2 means not tried yet, -1 that opening failed, and any other value is the open socket.
int link_events_fd = LINK_EVENTS_UNOPENED;
bool local_links_stale = true;

void update_local_links() {
    // Comes before the test of curnode, so kept reports are dropped even while the local node is
    // not set.
    igmp_reports_stale();
    if (curnode == nullptr) return;
    for (int l = 0; l < curnode->link_count && l < MAXMEDIA; ++l) {
        hb_link* link = &curnode->links[l];
        if (link->name.empty()) break;
        if (eth_is_if_running(link->name) != 1) {
            if (link->status != "dead") set_link_status(curnode, link, "dead");
        } else if (link->status != "up") {
            set_link_status(curnode, link, "up");
        }
    }
    // Without a socket the flag stays true, which is what makes each later tick ask again.
    local_links_stale = link_events_fd < 0;
}

gboolean on_link_event(gint fd, GIOCondition, gpointer) {
    // The events are emptied out unread: data left in the socket would make the main loop call
    // this again at once.
    char buf[8192];
    // Whatever changed (or was lost to a full socket), the links are asked again.
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    update_local_links();
    return G_SOURCE_CONTINUE;
}

void watch_link_events() {
    // Tried once: a failure sets -1, so later ticks neither retry nor log again.
    if (link_events_fd != LINK_EVENTS_UNOPENED) return;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        cl_log(LOG_WARNING, "cannot watch link changes (%s): local links are checked every tick",
               std::strerror(errno));
        if (fd >= 0) close(fd);
        link_events_fd = -1;
        return;
    }
    // Kept for the life of the process, as the main loop's source is.
    link_events_fd = fd;
    g_unix_fd_add(fd, G_IO_IN, on_link_event, nullptr);
}

// Moves a time forward by the credit, but not past now. With a credit of 30, a time of 100 becomes
// 130 at now 150, and 120 at now 120. Zero stays zero, and a time at or after now is left alone.
longclock_t credited(longclock_t when, longclock_t credit, longclock_t now) {
    if (when == 0 || when >= now) return when;
    return now - when > credit ? when + credit : now;
}

std::string cut(const char* text) { return std::string(text).substr(0, STATUSLENG - 1); }

// Per-node cut-off: each node's links are judged by that node's dead time.
longclock_t cutoff_for(const node_info* node, longclock_t now) {
    const longclock_t dead = comm_up ? node->dead_time
                                     : msto_longclock(static_cast<unsigned long>(config->initdead_ms));
    // While the clock reads less than the dead time the cut-off is 0, as with now 50 and a dead
    // time of 80, and no time lies before it. A plain subtraction would wrap if the type is
    // unsigned.
    return now > dead ? now - dead : 0;
}

}  // namespace

void HBDoMsg_T_STATUS(const char*, node_info* fromnode, std::uint64_t msgtime, std::uint64_t seqno, const char* iface,
                      ha_msg* msg) {
    const char* st = ha_msg_value(msg, F_STATUS);
    if (st == nullptr) {
        cl_log(LOG_ERR, "HBDoMsg_T_STATUS: status update without st field");
        return;
    }
    // Dropped only if both the time and the number are older. With 100 and 7 stored, 90 and 5 is
    // dropped, but 110 and 1 is accepted, so a sender whose count began again still gets through.
    if (msgtime < fromnode->status_stamp && seqno < fromnode->status_number) return;
    // The local node's own status is not taken over here, so its messages go out as
    // DELIVER_NOCHANGE.
    if (strcasecmp(st, fromnode->status.c_str()) != 0 && fromnode != curnode) {
        cl_log(LOG_INFO, "node %s: status %s", fromnode->nodename.c_str(), st);
        fromnode->status = cut(st);
        ops_deliver(msg, DELIVER_ACCEPTED, iface);
    } else {
        ops_deliver(msg, DELIVER_NOCHANGE, iface);
    }
    // The sender announces its own dead time in hexadecimal milliseconds; without the field the
    // former value stays in force for cutoff_for.
    if (const auto ms = hex_field(msg, F_DT)) fromnode->dead_time = msto_longclock(static_cast<unsigned long>(*ms));
    // Here the watchdog is fed by the local node's own accepted status, so it also depends on
    // those messages still being processed.
    if (fromnode == curnode && watchdog_running()) watchdog_tickle();
    fromnode->status_stamp = msgtime;
    // Silence is measured on this node's monotonic clock; msgtime comes from the sender and serves
    // only to order messages.
    fromnode->last_status_time = daemon_now();
    fromnode->status_number = seqno;
}

// Makes a status message with the dead node as its origin, so clients learn of the death in the
// form of an ordinary status. If a field cannot be added, nothing is delivered.
void notify_client_node_dead(node_info* node) {
    const ha_msg_ptr m = make_ha_msg();
    char ts[32];
    std::snprintf(ts, sizeof ts, "%lx", static_cast<unsigned long>(time(nullptr)));
    if (!m || ha_msg_add(m.get(), F_TYPE, T_STATUS) != HA_OK || ha_msg_add(m.get(), F_SEQ, "1") != HA_OK ||
        ha_msg_add(m.get(), F_TIME, ts) != HA_OK || ha_msg_add(m.get(), F_ORIG, node->nodename.c_str()) != HA_OK ||
        ha_msg_add(m.get(), F_STATUS, "dead") != HA_OK) {
        cl_log(LOG_ERR, "malloc memory error");
        return;
    }
    ops_deliver(m.get(), DELIVER_ACCEPTED, "<internal>");
}

void set_link_status(node_info* node, hb_link* link, const char* status) {
    const ha_msg_ptr m = make_ha_msg();
    if (!m) {
        cl_log(LOG_ERR, "no memory to mark link dead");
        return;
    }
    // Set before the message is filled in, so the new state holds even if clients cannot be told.
    // Without memory for the message itself the old status stays, and a later check can try again.
    link->status = cut(status);
    cl_log(LOG_INFO, "Link %s:%s %s.", node->nodename.c_str(), link->name.c_str(), status);
    if (ha_msg_add(m.get(), F_TYPE, "ifstat") != HA_OK ||
        ha_msg_add(m.get(), "node", node->nodename.c_str()) != HA_OK ||
        ha_msg_add(m.get(), "ifname", link->name.c_str()) != HA_OK || ha_msg_add(m.get(), F_STATUS, status) != HA_OK) {
        cl_log(LOG_ERR, "no memory to change link status");
        return;
    }
    ops_deliver(m.get(), DELIVER_ACCEPTED, "<internal>");
    if (config != nullptr && config->worklink_hb && node != curnode) worklink_link_changed();
}

void check_liveness() {
    read_clock();
    cl_realtime_malloc_check();
    hb_signal_process_pending();
    const longclock_t now = daemon_now();
    // After a backward jump the whole judgement is left out for this pass, links included.
    if (!clock_jumped) {
        for (int i = 0; i < daemoncfg::node_count(); ++i) {
            node_info* node = daemoncfg::node(i);
            const longclock_t cutoff = cutoff_for(node, now);
            // Skipping nodes already dead makes each death be logged and reported once.
            if (node->last_status_time >= cutoff || node->status == "dead") continue;
            cl_log(LOG_WARNING, "node %s: is dead", node->nodename.c_str());
            if (node == curnode) {
                cl_log(LOG_ERR, "No local corvaneha. Forcing restart.");
                // The local node is not marked dead, so this branch is reached again on later
                // ticks; the flag keeps a running shutdown from being started twice. The timer
                // forces the end after 3600000 ms, one hour.
                if (!shutdown_in_progress) {
                    hb_initiate_shutdown();
                    Gmain_timeout_add(EMERGENCY_SHUTDOWN_MS, emergency_shutdown, nullptr);
                }
                continue;
            }
            node->status = "dead";
            // With a stamp of 0 no message time counts as older, so the first status of a
            // returning node is accepted whatever its sequence number.
            node->status_stamp = 0;
            node->heard = 0;
            reset_node_tracking(node);
            notify_client_node_dead(node);
        }
        if (config->worklink_hb) worklink_check(daemon_now());
        // The watch is opened before the links are read, so a change in between is queued as an
        // event and not lost.
        watch_link_events();
        if (local_links_stale) update_local_links();
        for (int i = 0; i < daemoncfg::node_count(); ++i) {
            node_info* node = daemoncfg::node(i);
            const longclock_t cutoff = cutoff_for(node, now);
            for (int l = 0; l < node->link_count && l < MAXMEDIA; ++l) {
                hb_link* link = &node->links[l];
                if (link->name.empty()) break;
                if (node == curnode) continue;
                // An arrival later than now cannot be judged; 0 puts it before any cut-off above
                // zero.
                if (now < link->last_arrival) link->last_arrival = 0;
                if (link->last_arrival < cutoff && link->status != "dead") {
                    set_link_status(node, link, "dead");
                }
            }
        }
    }
}

void credit_loop_stall(unsigned long stalled_ms) {
    cl_log(LOG_WARNING, "main loop stalled for %lu ms: the silence of the nodes meanwhile is not held against them",
           stalled_ms);
    const longclock_t credit = msto_longclock(stalled_ms);
    const longclock_t now = daemon_now();
    for (int i = 0; i < daemoncfg::node_count(); ++i) {
        node_info* node = daemoncfg::node(i);
        // The local node gets no credit, and a dead node comes back through a new status message,
        // not through a moved time.
        if (node == curnode || node->status == "dead") continue;
        node->last_status_time = credited(node->last_status_time, credit, now);
        for (int l = 0; l < node->link_count && l < MAXMEDIA; ++l) {
            hb_link* link = &node->links[l];
            if (link->name.empty()) break;
            link->last_arrival = credited(link->last_arrival, credit, now);
        }
    }
}

}  // namespace cvha
