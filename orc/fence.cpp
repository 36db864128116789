// Fencing of the two-node cluster: set-up, key registration, the master's
// reservation and its release, and the fence timer. The SCSI commands are
// the client library's; this unit decides when they run.
#include "orc/fence.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "clients/fence_scsi.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "common/glue.h"
#include "common/kernel_panic.h"
#include "common/res_attr.h"
#include "common/sysprobe.h"
#include "orc/membership.h"
#include "orc/placement.h"

namespace {

constexpr int kRegisterTries = 3;
constexpr useconds_t kRegisterPauseUs = 200;
// The timer callback adds this much per tick, so it must match the interval the timer is armed
// with, or fence_period no longer counts seconds.
constexpr int kTickSeconds = 2;
constexpr int kPanicReboot = 242;
constexpr const char* kPanicText = "kernel_panic reboot";

const fence_ops kSystemOps = {fence_scsi_check_key,  fence_scsi_register_key, fence_scsi_write_key_file,
                              fence_scsi_reserve_key, fence_scsi_release_key,  run_fence_node,
                              kernel_panic,           count_node_hblinks_up,   service_auto_distribute};
// Holds a pointer, not a copy: a table passed to fence_set_ops must stay alive while it is in use.
const fence_ops* g_ops = &kSystemOps;

bool is_scsi(const orc_fence* fence) { return fence != nullptr && fence->fence_type == FENCE_TYPE_SCSI; }

// The device of the local node's entry: its volume group when it is an LVM path.
std::string fence_device(const std::string& dev) {
    // Only a name with a slash is probed as a path. If either lookup does not return 1, the device
    // stays as written, and that string is what the key commands receive.
    std::string vg;
    if (dev.find('/') != std::string::npos && ha_get_diskmount_type_by_dev(dev) == 1 &&
        ha_get_lvm_vgname(dev, vg) == 1) {
        return vg;
    }
    return dev;
}

void free_fence() {
    delete g_cl.fence;
    g_cl.fence = nullptr;
}

// A fenced peer lets every service run again: unfrozen and distributed anew.
void redistribute_all() {
    // Unfreezing comes before distribution, so that each service is already released when its
    // placement is decided.
    for (const auto& srv : g_cl.srv_list) {
        set_srv_frozen(srv.get(), 0);
        if (srv->multinstance != 0) set_instance_frozen(srv.get(), -1, nullptr, 0);
        (void)g_ops->auto_distribute(srv.get());
    }
}

}  // namespace

void fence_peer_done() {
    orc_fence* fence = g_cl.fence;
    if (fence == nullptr) return;
    // Set even while the peer is still a member: when its departure settles later,
    // fence_hold_departed_peer sees the flag and does not freeze the services.
    fence->peer_fenced = 1;
    const node_struct* peer = find_node_by_name_nocase(fence->peer_node.c_str());
    // A peer still a member is handled as dead when the membership settles.
    if (peer != nullptr && peer->status != NODE_ACTIVE) redistribute_all();
}

void fence_hold_departed_peer(const std::vector<std::string>& changed) {
    const orc_fence* fence = g_cl.fence;
    // A peer that is already fenced cannot still run services, so nothing needs to be held.
    if (fence == nullptr || fence->peer_fenced != 0) return;
    const node_struct* peer = find_node_by_name_nocase(fence->peer_node.c_str());
    if (peer == nullptr || peer->status == NODE_ACTIVE) return;
    // Member names are as the membership service reports them.
    const auto left = [peer](const std::string& name) { return strcasecmp(name.c_str(), peer->name.c_str()) == 0; };
    if (std::any_of(changed.begin(), changed.end(), left)) set_node_unknown_by_peer(peer->name.c_str());
}

void fence_note_members() {
    orc_fence* fence = g_cl.fence;
    if (fence == nullptr) return;
    const node_struct* peer = find_node_by_name_nocase(fence->peer_node.c_str());
    // Returning here for a departed peer keeps peer_master at its last value. If the peer was
    // master and left, and this node took over, it stays 1, and hblink_fence_step uses the timer
    // instead of fencing at once.
    if (peer == nullptr || peer->status != NODE_ACTIVE) return;
    fence->peer_fenced = 0;
    fence->peer_master = g_cl.master == peer->name ? 1 : 0;
}

int fence_peer_was_master(const orc_fence* fence) { return fence != nullptr ? fence->peer_master : 0; }

void fence_set_ops(const fence_ops* ops) { g_ops = ops != nullptr ? ops : &kSystemOps; }

// A missing record or another fence type gives 0, so callers that test for 1 never try to register
// a key there.
int fence_key_unregistered(const orc_fence* fence) { return is_scsi(fence) && fence->registered == 0 ? 1 : 0; }

std::string fence_peer_node(const orc_fence* fence) { return fence != nullptr ? fence->peer_node : std::string(); }

int orc_fence_init(int fence_type) {
    fence_info_t info;
    if (ha_read_fence_attr_info(&info, nullptr) != 0) {
        cl_log(LOG_ERR, "Read fence config fail");
        return 0;
    }
    // Owned locally until complete: a key failure below frees the record and leaves g_cl.fence
    // untouched.
    auto fence = std::make_unique<orc_fence>();
    for (const fence_args& a : info.args) {
        // Any entry not named exactly like the local node is taken as the peer's; with several
        // such entries the last one wins.
        if (a.nodename == g_cl.local_node) {
            fence->device = fence_device(a.device);
        } else {
            fence->peer_node = a.nodename;
        }
    }
    fence->fence_type = fence_type;
    // Other fence types use no keys, so the record is complete here and registered stays 0.
    if (fence_type != FENCE_TYPE_SCSI) {
        g_cl.fence = fence.release();
        return 1;
    }
    if (fence_scsi_make_key(fence->peer_node.c_str(), g_cl.clustername.c_str(), &fence->peer_key) != 1) {
        cl_log(LOG_ERR, "get remote fence key fail");
        return 0;
    }
    if (fence_scsi_make_key(g_cl.local_node.c_str(), g_cl.clustername.c_str(), &fence->local_key) != 1) {
        cl_log(LOG_ERR, "get local fence key fail");
        return 0;
    }
    g_cl.fence = fence.release();
    // With no link to the peer and the peer's key on the device, the peer
    // holds the device alone: registering now would undo its fencing.
    if (g_ops->hblinks_up(g_cl.fence->peer_node.c_str()) == 0 &&
        g_ops->check_key(g_cl.fence->peer_key.c_str(), g_cl.fence->device.c_str()) == 1) {
        return 1;
    }
    // A failed registration is logged; a returning link or disk tries again.
    (void)register_fence(g_cl.fence);
    // A result of 1 means the record exists, not that the key is registered;
    // fence_key_unregistered tells the two apart.
    return 1;
}

void orc_fence_release() {
    orc_fence* fence = g_cl.fence;
    if (fence == nullptr) return;
    // Without a registration made or found by this process there is nothing to release.
    if (is_scsi(fence) && fence->registered == 1) {
        // Released or not, the process is ending; the result is logged.
        (void)g_ops->release_key(fence->local_key.c_str(), fence->device.c_str());
    }
    free_fence();
}

int register_fence(orc_fence* fence) {
    if (fence == nullptr) return 0;
    if (fence->fence_type != FENCE_TYPE_SCSI || fence->registered == 1) return 1;
    const char* key = fence->local_key.c_str();
    const char* dev = fence->device.c_str();
    cl_log(LOG_INFO, "begin register SCSI key %s, device %s", key, dev);
    // A key already on the device, for instance from an earlier run, counts as registered; neither
    // the registration nor the key file is repeated.
    if (g_ops->check_key(key, dev) == 1) {
        cl_log(LOG_WARNING, "the key %s has already been registered", key);
    } else {
        bool ok = false;
        // Up to three attempts with a 200 microsecond pause between them, none before the first.
        // Only a result of 1 counts as success.
        for (int i = 0; i < kRegisterTries && !ok; ++i) {
            if (i != 0) usleep(kRegisterPauseUs);
            ok = g_ops->register_key(key, dev) == 1;
        }
        if (!ok) {
            cl_log(LOG_WARNING, "register key %s fail", key);
            cl_log(LOG_WARNING, "register fence fail, key: %s, device: %s", key, dev);
            return 0;
        }
        if (g_ops->write_key_file(key) != 1) {
            cl_log(LOG_WARNING, "write key %s fail", key);
            cl_log(LOG_WARNING, "register fence fail, key: %s, device: %s", key, dev);
            return 0;
        }
    }
    // Reached only when the key was found or both steps succeeded; after a failure it stays 0, so
    // a later call tries again.
    fence->registered = 1;
    cl_log(LOG_INFO, "register fence OK, key: %s, device: %s", key, dev);
    return 1;
}

void do_reserve_fence_key() {
    const orc_fence* fence = g_cl.fence;
    if (!is_scsi(fence)) return;
    cl_log(LOG_INFO, "begin do_reserve fence key: %s , device: %s", fence->local_key.c_str(), fence->device.c_str());
    if (g_ops->reserve_key(fence->local_key.c_str(), fence->device.c_str(), FENCE_SCSI_RESERVE_TYPE) == 1) {
        cl_log(LOG_INFO, "do_reserve fence ok");
    }
}

gboolean fence_timer_cbk(gpointer) {
    orc_fence* fence = g_cl.fence;
    if (fence == nullptr) {
        clear_timer(&g_cl.fence_timer, "fence timer");
        return FALSE;
    }
    // hblink_fence_step zeroes this count when arming. With a period of 10 the ticks give 2, 4, 6,
    // 8, 10 and the fifth expires; a period of 9 also ends on the fifth.
    g_cl.fence_elapsed += kTickSeconds;
    cl_log(LOG_DEBUG, "fence period check");
    const bool scsi = is_scsi(fence);
    // Types without keys get 1, the "still registered" value, so they pass both SCSI checks below
    // and only wait for expiry.
    const int key_state = scsi ? g_ops->check_key(fence->local_key.c_str(), fence->device.c_str()) : 1;

    bool expired = false;
    if (g_cl.fence_elapsed >= g_cl.fence_period) {
        cl_log(LOG_INFO, "fence_seconds is %d and clear timer", g_cl.fence_period);
        // The timer state is reset before any fencing, and the callback must then return FALSE so
        // that the ended source does not run on.
        g_cl.fence_elapsed = 0;
        g_cl.fence_period = 0;
        clear_timer(&g_cl.fence_timer, "fence timer");
        expired = true;
    }
    const gboolean again = expired ? FALSE : TRUE;

    // A missing key (0) panics on any tick. A read error (2) is tolerated while time remains and
    // panics only at expiry, when this node still cannot show that it holds its key.
    if (scsi && (key_state == 0 || (expired && key_state == 2))) {
        // The peer removed this node's key: it has been fenced.
        cl_log(LOG_ERR, "%s", kPanicText);
        (void)g_ops->kernel_panic(kPanicReboot, kPanicText, static_cast<int>(std::strlen(kPanicText)));
        return again;
    }
    // A read error before expiry ends up here: keep ticking and check again.
    if (scsi && key_state != 1) return again;

    // Only a master fences, and only after the full wait. A node that became master because the
    // peer left thus gives the former master time to remove its key first.
    if (expired && !g_cl.local_node.empty() && g_cl.master == g_cl.local_node) {
        const std::string peer = fence->peer_node;
        cl_log(LOG_INFO, "begin fence node %s", peer.c_str());
        // On failure peer_fenced stays 0 and services are not released, since the peer may still
        // be running them.
        if (g_ops->run_fence_node(peer.c_str()) != 1) return again;
        fence->peer_fenced = 1;
        redistribute_all();
    }
    return again;
}
