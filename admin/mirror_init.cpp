// Mirror initialisation and recovery: destructive steps (zeroing, discarding
// one side's data) run only after every check before them has passed.
#include "admin/mirror_init.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "admin/com_init.h"
#include "admin/drbd_conf.h"
#include "admin/mirror_check.h"
#include "admin/remote_exec.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

// dd takes this as its count with bs=1M, so 128 MiB are overwritten from the start of the target.
constexpr int kZeroMiB = 128;
constexpr std::size_t kCreateOutput = 10240;

// Compares exact text, so two device paths match only when the resource files spell them alike.
bool listed(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The device of a meta-disk value: the text before any "[index]".
std::string meta_device(const std::string& meta) { return meta.substr(0, meta.find('[')); }

// The external meta-data devices on host of every configured resource not
// being initialised; resources without a block for host keep nothing there.
int protected_devices(const std::vector<std::string>& resources, const std::string& host,
                      std::vector<std::string>& out) {
    // The name limit leaves room for a terminating zero. If no resource is found, the list stays
    // empty and nothing is kept back from zeroing.
    std::vector<std::string> all;
    (void)get_drbd_resources(all, static_cast<int>(DRBD_RES_NAME_MAX) + 1);  // none: nothing to protect
    for (const auto& r : all) {
        // Resources being initialised are skipped because their own devices have to be zeroed.
        // Kept here, such a device would be passed over by zero_metadata.
        if (listed(resources, r) || _check_drbd_node_valid(r, host, false) != 0) continue;
        std::string meta;
        // A device that cannot be read cannot be protected either, so this is an error and not a
        // skip. The caller then stops before anything has been zeroed.
        if (_read_drbd_mdisk(r, host, meta) != 0) {
            std::printf("Error: get %s meta-disk node %s.\n", r.c_str(), host.c_str());
            return -1;
        }
        // The index is dropped: for "/dev/sdc1[2]" the whole of "/dev/sdc1" is kept, since zeroing
        // from its start could hit the slots of other resources.
        if (meta != "internal") out.push_back(meta_device(meta));
    }
    return 0;
}

// Zeroes the meta-data area of res on host unless it was zeroed already in
// this call or belongs to another resource. 0, or -1.
int zero_metadata(const std::vector<node_iplist_t>* nodes, const std::string& res, const std::string& host,
                  std::vector<std::string>& zeroed, const std::vector<std::string>& kept) {
    std::string meta, target;
    if (_read_drbd_mdisk(res, host, meta) != 0) {
        std::printf("Error: get %s meta-disk node %s.\n", res.c_str(), host.c_str());
        return -1;
    }
    // With internal meta-data the target is the backing disk itself, so the zeroing overwrites its
    // first 128 MiB.
    const bool internal = meta == "internal";
    if (internal) {
        if (_read_drbd_disk(res, host, target) != 0) {
            std::printf("Error: get %s disk node %s.\n", res.c_str(), host.c_str());
            return -1;
        }
    } else {
        target = meta_device(meta);
    }
    // Skipping counts as success, so the meta-data is still created. Take r0 on "/dev/sdc1[0]" and
    // r1 on "/dev/sdc1[1]", initialised together: r0 zeroes the device, and a second dd for r1
    // would wipe the meta-data just created for r0.
    if (listed(zeroed, target) || listed(kept, target)) return 0;
    char count[16];
    std::snprintf(count, sizeof count, "%d", kZeroMiB);
    const std::string cmd = "dd if=/dev/zero of=" + cvha::shell_quote(target) + " bs=1M count=" + count +
                            " >> /var/log/ha-log 2>&1";
    if (com_execute_command_on_cluster(cmd, nodes, host, nullptr, 0, 0, 1) != 0) {
        std::printf("Error: dd disk of %s on %s fail.\n", target.c_str(), host.c_str());
        cl_log(LOG_ERR, "execute cmd '%s' failed", cmd.c_str());
        return -1;
    }
    // Remembered only after dd has succeeded, and only for external devices, which several
    // resources can share through indexes.
    if (!internal) zeroed.push_back(target);
    return 0;
}

// Runs cmd here through the shell or on the peer through the remote runner.
int run_on_side(const std::string& cmd, bool here, const std::vector<node_iplist_t>* nodes,
                const std::string& peer) {
    if (here) return com_execute_command_on_local(cmd, nullptr, 0, 0, 0);
    return com_execute_command_on_cluster(cmd, nodes, peer, nullptr, 0, 0, 1);
}

// Searching backwards from position 0 tests the start alone, so text after the prefix, such as a
// line end, does no harm.
bool begins(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Each resource is zeroed and given its meta-data before the next one is touched. A failure
// therefore leaves the earlier resources initialised and the later ones unchanged.
int create_resource_metadata(const std::vector<node_iplist_t>* nodes, const std::vector<std::string>& resources,
                             const std::string& node) {
    if (nodes == nullptr) return -1;
    const std::string host = node.empty() ? ha_get_localnode() : node;
    // The devices kept are those of the node being zeroed, which may be
    // another node than this one.
    std::vector<std::string> kept, zeroed;
    if (protected_devices(resources, host, kept) != 0) return -1;
    for (const auto& r : resources) {
        std::vector<std::string> hosts;
        bool ok;
        // The host list only has to be obtainable and, with domains, not empty. The commands below
        // still run on the one chosen host.
        if (is_domain_node_exist() == 1) {
            hosts = get_local_and_domain_first_node_list();
            ok = !hosts.empty();
        } else {
            ok = _read_drbd_node(r, hosts, false) == 0;
        }
        if (!ok) {
            std::fprintf(stderr, "get node for mirror %s failed.\n", r.c_str());
        } else if (zero_metadata(nodes, r, host, zeroed, kept) != 0) {
            std::fprintf(stderr, "dd %s meta disk fail on %s.\n", r.c_str(), host.c_str());
            ok = false;
        }
        if (!ok) {
            std::printf("Error: dd meta disk for resource %s fail.\n", r.c_str());
            return -1;
        }
        std::printf("\nCreating meta-data for resource %s...\n", r.c_str());
        const std::string cmd =
            "drbdadm -- DRBDMETA-OPTION -f create-md " + cvha::shell_quote(r) + " >> /var/log/ha-log 2>&1";
        std::string out;
        if (com_execute_command_on_cluster(cmd, nodes, host, &out, kCreateOutput, 0, 1) != 0) {
            std::printf("Error: create metadata for resource %s fail.\n", r.c_str());
            cl_log(LOG_ERR, "execute cmd '%s' failed, outbuf='%s'", cmd.c_str(), out.c_str());
            return -1;
        }
        std::printf("\nCreate meta-data for resource %s success\n", r.c_str());
    }
    usleep(100 * 1000);
    return 0;
}

// Polls once a second. A running resynchronisation prints progress, two up-to-date disks end the
// wait, and any other state uses up the idle allowance.
int wait_resource_sync(const char* res, const char* node) {
    if (res == nullptr) {
        std::printf("Error: resource is NULL");
        return -1;
    }
    std::string device;
    if (_read_drbd_device(res, device) != 0) {
        std::printf("Error: read resource %s mirror device fail.\n", res);
        return -1;
    }
    // Counted in polls, so the wait outside a resynchronisation lasts at least this many seconds.
    const int limit = (com_product_type == 3 || com_product_type == 5) ? 120 : 30;
    const bool remote = node != nullptr && ha_get_localnode() != node;
    const std::string status_cmd =
        "drbdsetup " + cvha::shell_quote(device) + " sh-status | grep _resynced_percent 2>/dev/null";
    constexpr const char* kKey = "_resynced_percent";
    // The idle count is not reset by a resynchronisation: with a limit of 30, 20 idle polls before
    // one leave 10 after it, and the next gives up.
    for (int idle = 0;;) {
        sleep(1);
        std::string cs, ds;
        if (get_mirror_cstate(res, cs, node) != 0) {
            std::printf("Error: get mirror resource %s cstate error\n", res);
            return -1;
        }
        // While a resynchronisation runs there is no time limit, because this branch goes round
        // again without counting.
        if (cs.find("SyncSource") != std::string::npos || cs.find("SyncTarget") != std::string::npos) {
            std::string out;
            if (remote)
                (void)com_execute_command_on_remote(status_cmd, nullptr, node, &out, COM_OUTPUT_MAX, 0);
            else
                (void)com_execute_command_on_local(status_cmd, &out, COM_OUTPUT_MAX, 0, 0);
            std::string line = out;
            remove_crlf(line);
            remove_space(line);
            const auto at = line.find(kKey);
            if (at == std::string::npos) continue;  // no progress shown yet
            const std::size_t after = at + std::char_traits<char>::length(kKey);
            // From "_resynced_percent=45.3" the value is "45.3". A key without '=' directly behind
            // it is treated as unreadable status.
            if (after >= line.size() || line[after] != '=') return -1;
            const std::string value = line.substr(after + 1);
            if (!value.empty()) {
                // The padded blank clears 50 columns first, so a shorter text leaves no remains of
                // a longer one.
                std::printf("\r%*c\r%s Resynced percentage: %s %%", 50, ' ', res, value.c_str());
                std::fflush(stdout);
            }
            continue;
        }
        if (get_drbd_dstate(res, ds, node) != 0) {
            std::printf("Error: get mirror resource %s dstate error\n", res);
            return -1;
        }
        // The local disk comes first, the peer's second. "UpToDate/Inconsistent" does not match
        // and counts as idle.
        if (begins(ds, "UpToDate/UpToDate")) {
            std::printf("\r%*c\r%s Resynced percentage: 100.0 %%\n", 50, ' ', res);
            std::fflush(stdout);
            usleep(300 * 1000);
            return 0;
        }
        if (++idle > limit) {
            std::printf("\nCurrent cstate:%s, dstate: %s\n", cs.c_str(), ds.c_str());
            std::printf("synchronization error, please check it\n");
            return -1;
        }
    }
}

int check_mirror_link(const char* res, std::string* peer_ip) {
    if (res == nullptr) return -1;
    drbd_res_t rec;
    if (read_drbd_res(res, rec, 0) != 0) {
        std::fprintf(stderr, "Error: Read '%s' info failed.\n", res);
        return -1;
    }
    const std::string self = ha_get_localnode();
    for (const auto& host : rec.nodes) {
        // Only the first host that is not this node is examined, since each path below returns.
        if (host.name == self) continue;
        // A peer without a replication address cannot be checked.
        if (host.addresses.empty()) {
            std::fprintf(stderr, "Error: Read '%s' info failed.\n", res);
            return -1;
        }
        const std::string& addr = host.addresses.front();
        if (ping_host(addr) != 0) {
            std::fprintf(stderr, "Error: The mirror link(%s) is blocked.\n", addr.c_str());
            return 100;
        }
        if (peer_ip != nullptr) *peer_ip = addr;
        return 0;
    }
    // Reached when the resource lists no other host: there is no link to test, and *peer_ip is
    // left as it was.
    return 0;
}

// All checks come before the first command that changes a mirror. After that, a failing command
// ends the recovery where it stands, without undoing the earlier ones.
int manually_splitbrain_recovery(const char* res, const std::vector<node_iplist_t>* nodes, int source) {
    if (res == nullptr || nodes == nullptr) {
        std::printf("%s: ERROR resource or nodelist is NULL", "manually_splitbrain_recovery");
        return -1;
    }
    std::string cmd;
    // Holds cmd by reference, so it prints the command current at the time of failure, or an empty
    // one if the peer's name could not be found.
    const auto failed = [&cmd](int rc) {
        std::printf("cmd: %s error", cmd.c_str());
        std::printf("\nManually split-brain recover failed");
        return rc;
    };
    std::string peer;
    if (get_drbd_remote_node(res, peer) != 0) return failed(-1);
    std::string local_cs, peer_cs;
    // A state that cannot be read is no split brain to act on.
    (void)get_mirror_cstate(res, local_cs, nullptr);
    (void)get_drbd_remote_cstate(res, peer_cs);
    // An unreadable state is an empty string and matches neither prefix, so the recovery ends with
    // -2.
    const auto cut = [](const std::string& cs) { return begins(cs, "StandAlone") || begins(cs, "WFConnection"); };
    if (!cut(local_cs) || !cut(peer_cs)) {
        std::printf("no split-brain occured, exit!");
        return -2;
    }
    // Two sides in WFConnection are both still trying to connect, which points to the link.
    // StandAlone on one side with WFConnection on the other goes on.
    if (!begins(local_cs, "StandAlone") && !begins(peer_cs, "StandAlone")) {
        std::printf("no split-brain occured, maybe mirror link is down!");
        return -2;
    }
    if (const int rc = check_mirror_link(res, nullptr); rc != 0) return rc;
    const std::string q = cvha::shell_quote(res);
    // Any source other than 1 makes the peer give up its changes.
    const bool victim_here = source == 1;
    // The side giving up its data must be secondary before it can discard it. If the role change
    // is refused, for instance because the device is in use, nothing has been discarded yet.
    cmd = "drbdadm secondary " + q + " >/dev/null 2>&1";
    if (const int rc = run_on_side(cmd, victim_here, nodes, peer); rc != 0) return failed(rc);
    (void)run_on_side("drbdadm disconnect " + q + " >/dev/null 2>&1", victim_here, nodes, peer);
    // The disconnect before this clears a side still waiting in WFConnection. Its status is
    // ignored because the side may be StandAlone already.
    cmd = "drbdadm -- --discard-my-data connect " + q + " >/dev/null 2>&1";
    if (const int rc = run_on_side(cmd, victim_here, nodes, peer); rc != 0) return failed(rc);
    // These states were read before the commands above. A survivor in WFConnection is already
    // waiting for its peer, so only a StandAlone one has to be told to connect.
    const std::string& survivor_cs = victim_here ? peer_cs : local_cs;
    if (begins(survivor_cs, "StandAlone")) {
        cmd = "drbdadm connect " + q + " >/dev/null 2>&1";
        if (const int rc = run_on_side(cmd, !victim_here, nodes, peer); rc != 0) return failed(rc);
    }
    // Success means the commands were accepted. The resynchronisation they start is not awaited
    // here.
    std::printf("\nManually split-brain recover successful");
    return 0;
}
