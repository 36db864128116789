// Switching the work-link heartbeat on and off: the master writes each
// work-link medium's disable flag in the shared page, and the medium's write
// child reads it before every packet.
#include "commd/worklink.h"

#include "commd/config.h"
#include "commd/daemon_state.h"
#include "commd/daemon_config.h"
#include "commd/hooks.h"

namespace cvha {

namespace {

int state = WORKLINK_OFF;

// Each named link of node, in order, up to the first unused one.
template <typename F>
void for_links(node_info* node, F f) {
    for (int l = 0; l < node->link_count && l < MAXMEDIA; ++l) {
        if (node->links[l].name.empty()) break;
        if (!f(node->links[l])) break;
    }
}

void set_flags(int from, int to, const char* verb) {
    if (curnode == nullptr) return;
    for_links(curnode, [&](hb_link& link) {
        if (link.wl_disable != nullptr && *static_cast<volatile int*>(link.wl_disable) == from) {
            cl_log(LOG_INFO, "%s %s %s send worklink heartbeat.", verb, curnode->nodename.c_str(), link.name.c_str());
            *static_cast<volatile int*>(link.wl_disable) = to;
        }
        return true;
    });
}

}  // namespace

void enable_pubnic_heartbeat() { set_flags(1, 0, "Enable"); }
void disable_pubnic_heartbeat() { set_flags(0, 1, "Disable"); }

int active_heartbeat(const node_info* node) {
    int count = 0;
    for_links(const_cast<node_info*>(node), [&](hb_link& link) {
        if (link.wl_disable == nullptr && link.status != "dead") ++count;
        return true;
    });
    return count;
}

int is_active_worklink_hb() {
    for (int i = 0; i < daemoncfg::node_count(); ++i) {
        const node_info* node = daemoncfg::node(i);
        if (node != curnode && active_heartbeat(node) < 2) return 1;
    }
    return 0;
}

void worklink_link_changed() {
    if (is_active_worklink_hb()) {
        enable_pubnic_heartbeat();
        state = WORKLINK_LINKS;
    } else if (state != WORKLINK_LATE) {
        disable_pubnic_heartbeat();
        state = WORKLINK_OFF;
    }
}

void worklink_check(longclock_t now) {
    const long warn_ms = comm_up ? config->warntime_ms : config->initdead_ms;
    const longclock_t warn = msto_longclock(static_cast<unsigned long>(warn_ms > 0 ? warn_ms : 0));
    const longclock_t cutoff = now > warn ? now - warn : 0;
    bool started = false;
    for (int i = 0; i < daemoncfg::node_count() && !started; ++i) {
        node_info* node = daemoncfg::node(i);
        if (node == curnode || node->link_count < 1) continue;
        bool all_late = true;
        for_links(node, [&](hb_link& link) {
            if (now < link.last_arrival) link.last_arrival = 0;  // the clock went back
            if (link.wl_disable != nullptr) return true;
            if (link.last_arrival >= cutoff || link.status == "dead") {
                all_late = false;
                return false;
            }
            return true;
        });
        if (!all_late) continue;
        enable_pubnic_heartbeat();
        // A peer short of live links keeps the heartbeat on until a link
        // change says otherwise: only a link change leaves that state.
        if (state != WORKLINK_LINKS) state = WORKLINK_LATE;
        started = true;
    }
    if (!started && state == WORKLINK_LATE) {
        disable_pubnic_heartbeat();
        state = WORKLINK_OFF;
    }
}

int get_worklink_state() { return state; }
void reset_worklink_state() { state = WORKLINK_OFF; }

}  // namespace cvha
