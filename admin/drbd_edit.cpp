// Mirror resource creation and editors. Every value from outside that
// reaches a file or a shell line is checked first; names and devices go into
// shell lines as single quoted words.
#include "admin/drbd_edit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "admin/com_init.h"
#include "admin/mirror_check.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

constexpr int kFirstPort = 7788;

bool digit(char c) { return c >= '0' && c <= '9'; }

std::string res_file(const std::string& res) {
    return std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
}

// Lists the configured resources that the conflict checks and the allocators walk. The status of
// the lookup is dropped, so callers see whatever names were stored and get no error.
std::vector<std::string> resources() {
    std::vector<std::string> names;
    (void)get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX) + 1);
    return names;
}

// The code links an attribute word to the switch in cli_modify_drbd_resource. A new modifiable
// entry needs its own case there, because the default branch stores the value as the plugin for
// any code other than 6.
struct property {
    const char* name;
    int code;
    bool per_host;
    bool modifiable;
};

// Entries with modifiable false (name, meta-disk, disk) are refused with the same message as a
// word that is not in the table. The word match is exact, so "IP" must be in capitals.
constexpr property kProperties[] = {
    {"name", 0, false, false},   {"device", 1, false, true}, {"meta-disk", 2, true, false},
    {"port", 3, false, true},    {"IP", 4, true, true},      {"disk", 5, true, false},
    {"memlimit", 6, false, true}, {"plugin", 7, false, true},
};

// Runs cmd on every node of ha.cf (results not tested).
void run_on_every_node(const std::string& cmd) {
    (void)com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 0);
}

// Shared by the resource and global editors. The order is backup, local edit, distribution, then
// adjust, so running mirrors are told to reread their configuration only after the file has been
// sent.
int set_key_with_backup(const std::string& path, const std::string& bak, const std::string& section,
                        const std::string& subsection, const std::string& key, const std::string& value) {
    (void)copy_file(path, bak);
    drbd_conf_query_t q;
    q.section = section;
    q.subsection = subsection;
    // An empty subsection means that the key sits directly in the section, so the query has to be
    // marked as one level deep.
    q.two_level = subsection.empty() ? 0 : 1;
    q.key = key;
    q.value = value;
    q.present = 1;
    q.has_value = 1;
    if (set_drbd_conf_value(path, q) != 0) {
        std::printf("set %s value to %s error!\n", key.c_str(), path.c_str());
        return -1;
    }
    // If the file cannot be sent, the backup is copied back over it, so this node does not go on
    // with a value whose distribution failed.
    if (send_drbd_file_to_peer(path) != 0) {
        std::printf("send file to peer error!\n");
        (void)copy_file(bak, path);
        return -1;
    }
    // A failing adjust does not change the result: by now the value is stored and distributed, and
    // that is what 0 reports.
    if (check_drbd_running(nullptr) == 0) (void)drbdadm_adjust_resources();
    return 0;
}

}  // namespace

// An existing resource keeps the port in its own file. The port found for a new one is not
// reserved: it counts as taken only once a resource file that holds it has been written.
int alloc_drbd_port(const std::string& res, int* port) {
    if (res.empty() || port == nullptr) return -1;
    if (check_drbd_res_exist(res) == 0) return get_drbd_port(res, *port);
    const int files = count_drbd_res_files();
    if (files < 0) return -1;
    // Starting past the base by the number of files skips ports that earlier resources probably
    // took. With three files the search begins at 7791, and if another resource has that port it
    // moves to 7792. The search does not go back to lower ports, and it ends at 65536, which
    // callers must recognise as no port because the result is still 0.
    int p = kFirstPort + files;
    while (p > 0 && p <= 65535 && check_drbd_port_free(p, res) != 0) ++p;
    *port = p;
    return 0;
}

// Compares with the ports in the other resources' files, not with sockets open on the machine. The
// resource itself is left out, so setting a port to its present value is accepted. A resource
// whose port cannot be read is passed over.
int check_drbd_port_free(int port, const std::string& res) {
    for (const auto& r : resources()) {
        int p = 0;
        if (r != res && get_drbd_port(r, p) == 0 && p == port) return -1;
    }
    return 0;
}

// The index belongs to the caller and is left on the device that was chosen, not on the one after
// it. A second call for another new resource therefore tries the same number again, and moves on
// only if a written resource uses it by then.
int alloc_drbd_device(int* index, const std::string& res, std::string& device) {
    if (index == nullptr || res.empty()) return -1;
    if (check_drbd_res_exist(res) == 0) {
        std::string dev;
        // An existing resource without a readable device falls through to the search and is given
        // one like a new resource.
        if (_read_drbd_device(res, dev) == 0 && !dev.empty()) {
            device = dev;
            return 0;
        }
    }
    // The bound gives 33 tries for 32 numbers, so each number is reached whatever the start. From
    // 30 the candidates are 30, 31, 0, 1 and so on; an index that is negative or has reached 32
    // restarts at 0.
    for (int tries = 0; tries <= DRBD_MAX_MINOR; ++tries) {
        if (*index >= DRBD_MAX_MINOR || *index < 0) *index = 0;
        const std::string candidate = std::string(DRBD_DEV_PREFIX) + std::to_string(*index);
        if (check_drbd_device_name(candidate) == 0 && check_drbd_device_unused(candidate, res) == 0) {
            device = candidate;
            return 0;
        }
        ++*index;
    }
    std::fprintf(stderr, "Error: No free mirror device, /dev/drbd0 to /dev/drbd31 are all used.\n");
    return -1;
}

// The length is tested first because the later tests read the characters at positions 9 and 10.
// "/dev/drbd7" has 10 characters and "/dev/drbd31" has 11; "/dev/drbd32" has the right form but
// fails the number limit.
int check_drbd_device_name(const std::string& device) {
    const std::string prefix(DRBD_DEV_PREFIX);
    const bool ok = (device.size() == 10 || device.size() == 11) && device.compare(0, prefix.size(), prefix) == 0 &&
                    digit(device[9]) && (device.size() == 10 || digit(device[10])) &&
                    std::atoi(device.c_str() + 9) < DRBD_MAX_MINOR;
    if (ok) return 0;
    std::printf("Drbd device name must be /dev/drbd0 /dev/drbd1 ...\n");
    std::printf("max drbd device number: 32\n");
    return -1;
}

// A resource whose device cannot be read counts as a conflict, since its device might be this one.
// One unreadable resource is therefore enough to refuse any device for the others.
int check_drbd_device_unused(const std::string& device, const std::string& res) {
    if (device.empty()) return -1;
    for (const auto& r : resources()) {
        if (r == res) continue;
        std::string dev;
        if (_read_drbd_device(r, dev) != 0 || dev == device) return -1;
    }
    return 0;
}

// Disks are compared per host, so the same disk path may appear on two different nodes, but not in
// two resources on one node.
int check_drbd_disk_free(const std::string& disk, const std::string& host, const drbd_res_t& res) {
    for (const auto& r : resources()) {
        if (r == res.name) continue;
        std::string d;
        if (_read_drbd_disk(r, host, d) == 0 && d == disk) return -1;
    }
    return 0;
}

// Used both for new records and for edited ones. The checks stop at the first failure and change
// nothing, so the caller can still drop the record or put an old file back.
int check_drbd_res_record(const drbd_res_t& res) {
    if (res.name.empty() || res.name.size() > 31 || check_drbd_new_res_name(res.name) != 0) return -1;
    // For a resource that already exists, the record is taken as a set of nodes to add, so a node
    // it already has is an error. A caller that rewrites a whole resource has to move the old file
    // away before this check.
    if (check_drbd_res_exist(res.name) == 0) {
        drbd_res_t old;
        if (read_drbd_res(res.name, old, 1) != 0) {
            std::fprintf(stderr, "get mirror %s information error.\n", res.name.c_str());
            return -1;
        }
        for (const auto& n : res.nodes) {
            for (const auto& o : old.nodes) {
                if (o.name == n.name) {
                    std::fprintf(stderr, "Error: node %s already exist.\n", n.name.c_str());
                    return -1;
                }
            }
        }
    }
    if (res.port < 1 || res.port > 65535) {
        std::fprintf(stderr, "Warning: The value must be between 1 and 65535.\n");
        return -1;
    }
    if (!res.memlimit.empty() && check_drbd_conf_word(res.memlimit) != 0) {
        std::fprintf(stderr, "Error: The value '%s' is not allowed.\n", res.memlimit.c_str());
        return -1;
    }
    for (const auto& n : res.nodes) {
        // These three values must be present and must pass as configuration words, unlike memlimit
        // and plugin, which may be empty. They are tested before the disk lookup, which uses the
        // disk and the node name.
        for (const std::string* v : {&n.disk, &n.meta_disk, &n.name}) {
            if (v->empty() || check_drbd_conf_word(*v) != 0) {
                std::fprintf(stderr, "Error: The value '%s' is not allowed.\n", v->c_str());
                return -1;
            }
        }
        if (check_drbd_disk_free(n.disk, n.name, res) != 0) {
            std::fprintf(stderr, "Disk %s has been used.\n", n.disk.c_str());
            return -1;
        }
        if (n.addresses.size() > static_cast<std::size_t>(DRBD_MAX_ADDRESSES)) {
            std::fprintf(stderr, "The number of IP is more than %d.\n", DRBD_MAX_ADDRESSES);
            return -1;
        }
        for (const auto& a : n.addresses) {
            char family = 0;
            // Used here only to learn whether the address has a recognised family; the family
            // itself is not kept.
            if (read_iptype_by_ipaddr(a, family, 1) != 0) return -1;
        }
    }
    if (!res.plugin.empty() && res.plugin != "zlib" && res.plugin != "lzma") {
        std::fprintf(stderr, "Warning: The proxy plugin value be 'zlib' or 'lzma'.\n");
        return -1;
    }
    return 0;
}

// The error is printed here, so callers can fail without a message of their own. An unreadable
// host list gives the same message as a missing node.
int check_node_on_drbd_res(const std::string& res, const std::string& node) {
    std::vector<std::string> hosts;
    if (_read_drbd_node(res, hosts, true) == 0) {
        for (const auto& h : hosts)
            if (h == node) return 0;
    }
    std::fprintf(stderr, "Error: node '%s' does not exist on mirror %s.\n", node.c_str(), res.c_str());
    return -1;
}

// The record must already have passed check_drbd_res_record, because nothing here tests it. The
// node list is read before anything is written, so a cluster without a usable ha.cf gets no
// resource file. If a later policy step fails, the resource file stays in place.
int cli_add_drbd(const drbd_res_t& res) {
    if (access(cvha::HA_CF, F_OK) != 0) {
        std::fprintf(stderr, "ERROR: You haven't config cluster, please config cluster first(cluster-init).\n");
        return -1;
    }
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "cli_add_drbd", cvha::HA_CF);
        return -1;
    }
    if (write_drbd_resource(res) != 0) {
        std::fprintf(stderr, "Error: write mirror resource file fail.\n");
        return -1;
    }
    (void)com_install_drbd_global_template(0);
    const int r = add_drbd_split_brain_policy(nodes);
    if (r != 0) {
        std::fprintf(stderr, "config data security and service availability error\n");
        return r;
    }
    return add_drbd_resync_handlers(nodes);
}

// Reads the whole resource, changes one field in memory, moves the old file to .bak, then checks
// and writes the new record. Up to the move, a failure leaves the file untouched; after it,
// failures go through the lambda that restores the backup.
int cli_modify_drbd_resource(const std::string& res, const std::string& attr, const std::string& value) {
    if (res.empty() || attr.empty()) return -1;
    std::vector<std::string> words;
    if (ha_conver_value_to_list(attr, words) != 0) {
        std::fprintf(stderr, "ERROR: g_shell_parse_argv attr error.\n");
        return -1;
    }
    if (words.size() != 1 && words.size() != 2) {
        std::fprintf(stderr, "Warning: The number of 'attr' can only be 1 or 2.\n");
        return -1;
    }
    // The attribute is the last word, so "port" and "n1 IP" are both looked up by their final
    // word, and a host comes first.
    const std::string& name = words.back();
    const property* prop = nullptr;
    for (const auto& p : kProperties)
        if (name == p.name) prop = &p;
    if (prop == nullptr || !prop->modifiable) {
        std::fprintf(stderr, "Error: The '%s' cannot be modified.\n", attr.c_str());
        return -1;
    }
    // The argument says whether the move to .bak succeeded. Without that test, a .bak left by an
    // earlier change could be copied over the current file. The backup is copied and not moved, so
    // it remains afterwards.
    const auto failed = [&](bool moved) {
        if (moved)
            (void)ha_system("scp " + cvha::shell_quote(res_file(res) + ".bak") + "  " +
                                cvha::shell_quote(res_file(res)) + " >/dev/null 2>&1",
                            1, 0);
        std::fprintf(stderr, "Error: modify mirror resource %s '%s' failed.\n", res.c_str(), attr.c_str());
        return -1;
    };
    if (check_drbd_res_exist(res) != 0) {
        std::fprintf(stderr, "Warning: The mirror resource '%s' does not exist.\n", res.c_str());
        return -1;
    }
    drbd_res_t r;
    if (read_drbd_res(res, r, 1) != 0) {
        std::fprintf(stderr, "Error: Read '%s' info failed.\n", res.c_str());
        return failed(false);
    }
    // A rewrite makes the first address active: keep the link in use.
    drbd_res_active_address_first(r);
    switch (prop->code) {
    case 1:
        // Passing res leaves this resource out of the comparison, so giving it the device it
        // already has is no conflict.
        if (check_drbd_device_name(value) != 0 || check_drbd_device_unused(value, res) != 0) return failed(false);
        r.device = value.substr(0, 31);
        break;
    case 3: {
        char* end = nullptr;
        const long p = std::strtol(value.c_str(), &end, 10);
        // The end pointer catches trailing text: "7789x" stops at the x and is refused. A number
        // too large for long comes back as the largest or smallest long, which the range test
        // rejects.
        if (value.empty() || *end != '\0' || p < 1 || p > 65535) {
            std::fprintf(stderr, "Warning: The value must be between 1 and 65535.\n");
            return failed(false);
        }
        if (check_drbd_port_free(static_cast<int>(p), res) != 0) {
            std::fprintf(stderr, "Error: The port %ld has been used.\n", p);
            return failed(false);
        }
        r.port = static_cast<int>(p);
        break;
    }
    case 4: {
        // The host is required here because each node has its own address list; "IP" alone is
        // refused.
        if (words.size() != 2 || check_node_on_drbd_res(res, words[0]) != 0) return failed(false);
        std::vector<std::string> addrs;
        if (ha_conver_value_to_list(value, addrs) != 0) return failed(false);
        if (addrs.size() > static_cast<std::size_t>(DRBD_MAX_ADDRESSES)) {
            std::fprintf(stderr, "The number of IP is more than %d.\n", DRBD_MAX_ADDRESSES);
            return failed(false);
        }
        // Each address must belong to the named node, and all are tested before the list is
        // replaced. The new list takes the place of the old one; it is not added to it.
        for (const auto& a : addrs)
            if (check_node_has_ip(words[0], a) != 0) return failed(false);
        for (auto& n : r.nodes)
            if (n.name == words[0]) n.addresses = addrs;
        break;
    }
    // Only memlimit and plugin arrive here, since the other codes have a case above or were
    // refused as not modifiable. Their content is checked later, by check_drbd_res_record.
    default:
        (prop->code == 6 ? r.memlimit : r.plugin) = value.substr(0, 63);
        break;
    }
    // The move has to come before the record check: check_drbd_res_record refuses nodes that the
    // existing resource already has, and an edited record keeps its nodes.
    const int moved = ha_system("mv -f " + cvha::shell_quote(res_file(res)) + "  " +
                                    cvha::shell_quote(res_file(res) + ".bak") + " >/dev/null 2>&1",
                                1, 0);
    if (check_drbd_res_record(r) != 0) return failed(moved == 0);
    if (write_drbd_resource(r) != 0) {
        std::fprintf(stderr, "Error: write mirror resource file fail.\n");
        return failed(moved == 0);
    }
    return 0;
}

int modify_drbd_res(const std::string& res, const std::string& section, const std::string& subsection,
                    const std::string& key, const std::string& value) {
    if (res.empty() || section.empty() || key.empty()) {
        std::fprintf(stderr, "%s: section1==%p, key==%p, value==%p\n", "modify_drbd_res",
                     static_cast<const void*>(section.c_str()), static_cast<const void*>(key.c_str()),
                     static_cast<const void*>(value.c_str()));
        return -1;
    }
    if (check_drbd_res_exist(res) != 0) {
        std::fprintf(stderr, "Warning: The mirror resource '%s' does not exist.\n", res.c_str());
        return -1;
    }
    return set_key_with_backup(res_file(res), res_file(res) + ".bak", section, subsection, key, value);
}

int modify_drbd_global(const std::string& section, const std::string& subsection, const std::string& key,
                       const std::string& value) {
    if (section.empty() || key.empty()) {
        std::fprintf(stderr, "%s: section1==%p, key==%p, value==%p\n", "modify_drbd_global",
                     static_cast<const void*>(section.c_str()), static_cast<const void*>(key.c_str()),
                     static_cast<const void*>(value.c_str()));
        return -1;
    }
    if (access(DRBD_GLOBAL_CONF, F_OK) != 0) {
        std::fprintf(stderr, "%s does not exist, please add first.\n", DRBD_GLOBAL_CONF);
        return -1;
    }
    return set_key_with_backup(DRBD_GLOBAL_CONF, DRBD_GLOBAL_CONF_BAK, section, subsection, key, value);
}

// Mode 0 edits and distributes the global file; mode 1 sends a command for the device of one
// resource and leaves the file alone. The checks before the branch apply to both, so even the
// permanent rate needs at least one resource.
int modify_drbd_syncer_rate(const std::string& res, int rate, int mode) {
    if (rate > 0 && (rate < 30 || rate > 1000)) {
        std::fprintf(stderr, "Warning: The syncer rate must be between %dM and %dM.\n", 30, 1000);
        return -1;
    }
    drbd_conf_query_t q;
    q.section = "common";
    q.two_level = 1;
    q.has_value = 1;
    q.present = 1;
    q.subsection = "syncer";
    q.key = "rate";
    // Finds which key the file already uses, so that the edit changes that one. The order is rate
    // in syncer, then c-max-rate in disk; if neither is found, resync-rate in disk is the key that
    // gets written.
    if (get_drbd_conf_value(DRBD_GLOBAL_CONF, q) != 0) {
        q.subsection = "disk";
        q.key = "c-max-rate";
        if (get_drbd_conf_value(DRBD_GLOBAL_CONF, q) != 0) q.key = "resync-rate";
    }
    std::vector<node_iplist_t> nodes;
    // The list is not used further down; reading it makes the call fail early when the cluster
    // file gives no nodes.
    if (get_node_name_and_ip_list(com_hacf_path, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "modify_drbd_syncer_rate",
                     com_hacf_path.c_str());
        return -1;
    }
    if (resources().empty()) {
        std::fprintf(stderr, "WARN: You have config no mirror resource!\n");
        return -1;
    }
    const std::string value = std::to_string(rate) + "M";
    if (mode == 0) {
        (void)copy_file(DRBD_GLOBAL_CONF, DRBD_GLOBAL_CONF_BAK);
        q.value = value;
        if (set_drbd_conf_value(DRBD_GLOBAL_CONF, q) != 0) {
            std::printf("syncer rate config error!\n");
            return -1;
        }
        if (send_drbd_file_to_peer(DRBD_GLOBAL_CONF) != 0) {
            std::printf("send file to peer error!\n");
            (void)copy_file(DRBD_GLOBAL_CONF_BAK, DRBD_GLOBAL_CONF);
            return -1;
        }
        if (check_drbd_running(nullptr) == 0) (void)drbdadm_adjust_resources();
    } else if (mode == 1) {
        std::string dev;
        if (_read_drbd_device(res, dev) != 0) return -1;
        const std::string q_dev = cvha::shell_quote(dev);
        // The drbdsetup syntax depends on the installed version: a rate of 100 becomes either
        // "--resync-rate=100M" under disk-options or "-r 100M" under syncer.
        run_on_every_node(com_drbd_version != 0 ? "drbdsetup disk-options " + q_dev + " --resync-rate=" + value
                                                : "drbdsetup " + q_dev + " syncer -r " + value);
    }
    std::printf("modify mirror syncer rate success.\n");
    return 0;
}

// Having no resources is a success and does not even need the node list. Otherwise 0 means that
// the command was issued; what drbdadm itself returned is not looked at.
int drbdadm_adjust_resources() {
    if (resources().empty()) return 0;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(com_hacf_path, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "drbdadm_adjust_resources",
                     com_hacf_path.c_str());
        return -1;
    }
    const std::string cmd = "drbdadm adjust all >/dev/null 2>&1";
    // One check covers the whole node list: if it fails, only this node is adjusted, and the
    // others keep their running settings until they are adjusted themselves.
    if (check_ravden_on_nodes(&nodes, "", 0) != 0)
        (void)com_execute_command_on_local(cmd, nullptr, 0, 0, 0);
    else
        (void)com_execute_command_on_cluster(cmd, &nodes, "", nullptr, 0, 0, 0);
    return 0;
}
