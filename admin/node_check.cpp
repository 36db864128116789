// Checks on the cluster nodes. The local half looks at this node; the remote
// half runs one short command on the named node through ravlet. Every
// operator value enters a command as one shell-quoted word, and matches are
// exact (whole user and group names, whole addresses, whole mount fields).
#include "admin/node_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "admin/com_init.h"
#include "admin/kvfile.h"
#include "admin/macinfo.h"
#include "admin/remote_exec.h"
#include "admin/validate.h"
#include "common/c_ptr.h"
#include "common/eth.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

using cvha::shell_quote;

namespace {

// Looks the name up on first use and keeps it in the shared global com_local_node, so later calls
// only compare strings. The name is cut to COM_LOCAL_NODE_MAX characters, and it is this cut form
// that every comparison below uses. An empty result is not remembered: the next call asks again.
const std::string& local_node() {
    if (com_local_node.empty()) com_local_node = ha_get_localnode().substr(0, COM_LOCAL_NODE_MAX);
    return com_local_node;
}

// The message is printed here, so callers just turn false into their own -1.
bool read_cluster_nodes(std::vector<node_iplist_t>& nodes) {
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "Get node list of the cluster error.\n");
        return false;
    }
    return true;
}

// Status of cmd on the named node; -1 when it cannot be reached.
int run_on(const std::string& cmd, const std::vector<node_iplist_t>& cluster, const std::string& node) {
    return com_execute_command_on_remote(cmd, &cluster, node, nullptr, 0, 0);
}

// The per-node loop: with no list only the local test; else the local test
// for this node and cmd on every other listed node (stopping at an empty
// name). At the first failure on another node, fail_msg(node) is printed.
int per_node(const node_names_t* nodes, const std::function<int()>& local, const std::string& cmd,
             const std::function<void(const std::string&)>& fail_msg) {
    // Without a list the local result goes back unchanged, before ha.cf is read, so a check on
    // this node alone does not depend on the node list.
    if (nodes == nullptr) return local();
    std::vector<node_iplist_t> cluster;
    // Read once for the whole loop, because run_on needs the cluster list to reach a node by name.
    // An unreadable ha.cf refuses the check even when the list names only this node.
    if (!read_cluster_nodes(cluster)) return -1;
    for (const auto& name : *nodes) {
        // With {"n1", "", "n2"} only n1 is tested. An empty list, or one that begins with an empty
        // name, is accepted with nothing tested.
        if (name.empty()) break;
        if (name == local_node()) {
            // The local test prints its own message, so fail_msg is not called here, and its
            // non-zero values all become -1.
            if (local() != 0) return -1;
        } else if (run_on(cmd, cluster, name) != 0) {
            fail_msg(name);
            return -1;
        }
    }
    return 0;
}

// Status of cmd on every node of ha.cf: here, then each other node in turn.
// Any node that lacks the thing or cannot be reached decides (not only the
// last one).
int on_every_node(const std::string& cmd) {
    std::vector<node_iplist_t> cluster;
    if (!read_cluster_nodes(cluster)) return -1;
    // The status of this node seeds r, so a failure here ends the loop before any remote run. If
    // this node gives 0 and the next one 1, the nodes after that are not asked and 1 is returned.
    int r = com_execute_command_on_local(cmd, nullptr, 0, 0, 0);
    for (const auto& n : cluster) {
        if (r != 0) break;
        // This node has already answered through the local run above.
        if (n.node == local_node()) continue;
        r = run_on(cmd, cluster, n.node);
    }
    return r;
}

void trim_blanks(std::string& s) {
    const char* blanks = " \t\r\n";
    const auto b = s.find_first_not_of(blanks);
    // Text of blanks only must leave here: substr with npos as its start would throw.
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    // For "  ab \n" the first non-blank is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2
    // and "ab" remains.
    s = s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

int check_block_device_local(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a block device is accepted, just as "test -b"
    // accepts it on the other nodes.
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) std::fprintf(stderr, "Device %s does not exist.\n", path.c_str());
        else std::fprintf(stderr, "Get the status of device %s error.\n", path.c_str());
        return -1;
    }
    if (!S_ISBLK(st.st_mode)) {
        std::fprintf(stderr, "The device %s is not a block device.\n", path.c_str());
        return -1;
    }
    return 0;
}

int check_device_on_nodes(const std::string& kind, const std::string& path, const node_names_t* nodes) {
    // An interface is no file, so it must branch off before the path test is built. The node list
    // plays no part here, and a refusal prints nothing.
    if (kind == "PubNIC") return check_nic_local(path);
    // The remote form of the local test (a block device at that path).
    const std::string cmd = "test -b " + shell_quote(path) + " > /dev/null 2>&1";
    return per_node(nodes, [&] { return check_block_device_local(path); }, cmd, [&](const std::string& n) {
        std::fprintf(stderr, "Warning: Device %s does not exist on node %s.\n", path.c_str(), n.c_str());
    });
}

int check_dir_local(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) std::fprintf(stderr, "mountpoint: %s is not exist.\n", path.c_str());
        else std::fprintf(stderr, "mountpoint: stat %s error.\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mountpoint: %s is not a directory.\n", path.c_str());
        return -1;
    }
    return 0;
}

int check_mountpoint_on_nodes(const std::string& path, const node_names_t* nodes) {
    // "test -d" follows links as the stat in check_dir_local does, so both halves accept the same
    // things. Only the exit status counts; the output is dropped.
    const std::string cmd = "test -d " + shell_quote(path) + " > /dev/null 2>&1";
    return per_node(nodes, [&] { return check_dir_local(path); }, cmd, [&](const std::string& n) {
        std::fprintf(stderr, "Warning: Mountpoint %s does not exist or is not a directory on node %s.\n",
                     path.c_str(), n.c_str());
    });
}

int check_lvm_device_on_nodes(const std::string& dev, const node_names_t* nodes) {
    const std::string cmd = "lvdisplay " + shell_quote(dev) + " >/dev/null 2>&1";
    // One command serves both halves: ha_system runs it here and ravlet runs it elsewhere. It has
    // no message of its own because its output is discarded, so each half prints a warning.
    auto local = [&] {
        if (ha_system(cmd, 1, 0) == 0) return 0;
        std::fprintf(stderr, "Warning: '%s' is not a LVM device.\n", dev.c_str());
        return -1;
    };
    return per_node(nodes, local, cmd, [&](const std::string& n) {
        std::fprintf(stderr, "Warning: '%s' is not a LVM device on node %s.\n", dev.c_str(), n.c_str());
    });
}

int check_devfile_on_nodes(const std::string& path) {
    if (path.empty()) {
        std::fprintf(stderr, "Empty devfile.\n");
        return -1;
    }
    // A relative path would depend on the working directory of whatever process runs the test,
    // which can differ from node to node.
    if (check_abs_path(path.c_str()) != 0) return -1;
    // "test -f" wants a regular file, so a device node at this path is refused.
    if (on_every_node("test -f " + shell_quote(path) + " >> /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "Device file %s is not exist on some node in the cluster.\n", path.c_str());
        return -1;
    }
    return 0;
}

int check_mounted_on_node(const std::string& text, const std::string& node) {
    // An empty node name means this node. The result has three outcomes, so a caller must not read
    // every non-zero value as "not mounted".
    if (node.empty() || node == local_node()) return _check_disk_mounted(text);
    std::vector<node_iplist_t> cluster;
    if (!read_cluster_nodes(cluster)) return -1;
    // The other node runs the tool's own mount check, and its status is handed back unconverted so
    // that 1 keeps its meaning.
    return run_on("cvhacluster -check -mount " + shell_quote(text) + " -nonlog", cluster, node);
}

int check_user_on_nodes(const std::string& user) {
    // cut leaves only the name field; -x wants the whole line and -F takes the text literally, so
    // "ha" does not match "hacluster" and "a.b" does not match "axb". The "--" keeps a name that
    // starts with a dash from being read as an option. The pipeline's status is that of grep. Only
    // the passwd file is read, so an account known solely to a directory service is not found.
    const int r = on_every_node("cut -f1 -d: /etc/passwd | grep -qxF -- " + shell_quote(user) + " >> /dev/null 2>&1");
    if (r != 0) std::fprintf(stderr, "User %s is not exist on some node in the cluster.\n", user.c_str());
    return r;
}

int check_group_on_nodes(const std::string& group) {
    // Works as the user test does, on the first field of the group file.
    const int r = on_every_node("cut -f1 -d: /etc/group | grep -qxF -- " + shell_quote(group) + " >> /dev/null 2>&1");
    if (r != 0) std::fprintf(stderr, "Group %s is not exist on some node in the cluster.\n", group.c_str());
    return r;
}

int check_script_on_nodes(const std::string& path, const node_names_t* nodes) {
    // per_node does not fit here, since another node gets two commands with a message for each.
    // The interpreter line is examined by this local test alone.
    auto local = [&] {
        if (ha_check_script_format(path.c_str()) == 0) return 0;
        std::fprintf(stderr, "Script %s on local node may not been executed!\n", path.c_str());
        return nodes == nullptr ? 1 : -1;
    };
    if (nodes == nullptr) return local();
    std::vector<node_iplist_t> cluster;
    if (!read_cluster_nodes(cluster)) return -1;
    const std::string word = shell_quote(path);
    for (const auto& name : *nodes) {
        if (name.empty()) break;
        if (name == local_node()) {
            if (local() != 0) return -1;
            continue;
        }
        // Must precede the -x test, which a directory can also pass. Two runs tell a missing
        // script from one that cannot be executed; a node that cannot be reached already stops at
        // this one.
        if (run_on("test -f " + word + " >> /dev/null 2>&1", cluster, name) != 0) {
            std::fprintf(stderr, "Script %s does not exist on node %s.\n", path.c_str(), name.c_str());
            return -1;
        }
        if (run_on("test -x " + word + " >> /dev/null 2>&1", cluster, name) != 0) {
            std::fprintf(stderr, "Script %s can't execute on node %s.\n", path.c_str(), name.c_str());
            return -1;
        }
    }
    return 0;
}

int ha_check_script_format(const char* path) {
    if (path == nullptr) return 1;
    cvha::file_ptr fp(std::fopen(path, "r"));
    if (!fp) {
        std::fprintf(stderr, "fopen %s error: %s\n", path, std::strerror(errno));
        return 1;
    }
    char buf[1024] = "";
    // An empty file leaves an empty line, which the length test below refuses. At most 1023
    // characters of the first line are read.
    if (std::fgets(buf, sizeof buf, fp.get()) == nullptr) buf[0] = '\0';
    std::string line = buf;
    // Has to run before trim_blanks, which would strip the "\r\n" and hide the DOS line ending.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        std::fprintf(stderr, "%s format error, use command dos2unix to convert it.\n", path);
        return 1;
    }
    trim_blanks(line);
    // After trimming, more than four characters are needed: "#!/a" has 4 and is refused, "#!/sh"
    // has 5 and goes on.
    if (line.size() <= 4 || line.compare(0, 2, "#!") != 0) {
        std::fprintf(stderr, "%s format error, first line must be start with '#!' \n", path);
        return 1;
    }
    // The whole rest of the line is taken as one path; the second trim turns "#! /bin/sh" into
    // "/bin/sh".
    std::string interp = line.substr(2);
    trim_blanks(interp);
    struct stat st;
    if (stat(interp.c_str(), &st) != 0) {
        std::fprintf(stderr, "%s first line '%s' is bad interpreter.\n", path, line.c_str());
        return 1;
    }
    // Links are followed, so an interpreter that is a link to a regular file passes, while a
    // directory does not.
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s first line '%s' maybe a bad interpreter.\n", path, line.c_str());
        return 1;
    }
    // One execute bit is enough, whether for owner, group or others; it need not be the one that
    // applies to the current user.
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        std::printf("%s first line '%s' isn't execute interpreter.\n", path, line.c_str());
        return 1;
    }
    return 0;
}

int check_nic_local(const std::string& nic) { return eth_does_if_exist2(nic) == 0 ? 0 : -1; }

int check_nic_on_node(const std::string& nic, const std::string& node) {
    std::vector<nic_info_t> records;
    // The answer comes from the MAC file on this node, not from the node itself, so the node need
    // not be up and the result is as current as the file.
    if (com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, node, records, "") != 0) {
        std::fprintf(stderr, "Error: Get NIC list error from mac file.\n");
        return -1;
    }
    // Names are compared whole: "eth1" is not found in a record for "eth10".
    for (const auto& r : records)
        if (r.name == nic) return 0;
    std::fprintf(stderr, "Warning: NIC %s does not exist on %s.\n", nic.c_str(), node.c_str());
    return -1;
}

int check_nic_exists(const std::string& nic, const node_names_t* /*list*/, const std::string& node) {
    return node.empty() ? check_nic_local(nic) : check_nic_on_node(nic, node);
}

int check_ip_on_node(const std::string& ip, const std::string& node) {
    if (node.empty() || node == local_node()) return eth_does_addr_exist(ip) == 0 ? 0 : -1;
    std::vector<node_iplist_t> cluster;
    if (!read_cluster_nodes(cluster)) return -1;
    // Unlike the mount check, every non-zero status is folded into -1, an unreachable node
    // included.
    return run_on("cvhacluster -check -ip " + shell_quote(ip) + " -nonlog", cluster, node) == 0 ? 0 : -1;
}

int check_node_has_ip(const std::string& node, const std::string& ip) {
    if (check_ip_addr(ip.c_str(), 1, 1) != 0) return -1;
    // A reply shows only that some host holds the address. The check after it ties the address to
    // this node, and since that one is silent the message is printed here.
    if (ping_host(ip) != 0) {
        std::fprintf(stderr, "Cannot ping %s.\n", ip.c_str());
        return -1;
    }
    if (check_ip_on_node(ip, node) != 0) {
        std::fprintf(stderr, "%s has no ip: %s\n", node.c_str(), ip.c_str());
        return -1;
    }
    return 0;
}

int check_ip_answers(const std::string& ip) {
    if (check_ip_addr(ip.c_str(), 1, 1) != 0) return -1;
    if (ping_host(ip) != 0) {
        std::fprintf(stderr, "IP address %s is not active.\n", ip.c_str());
        return -1;
    }
    return 0;
}

int check_network_host_ip(const std::string& ip) {
    char family = 0;
    // The family is not used afterwards; the call serves to refuse text that is no address.
    if (read_iptype_by_ipaddr(ip, family, 1) != 0) return -1;
    // The sense is inverted: 0 means the address was found among the node lines, and that is the
    // refusal.
    if (check_ip_in_node_lines(cvha::HA_CF, ip) == 0) {
        std::fprintf(stderr, "Warning: The network host IP is node IP.\n");
        return -1;
    }
    return 0;
}

int check_ip_active(const std::string& ip, const std::string& nic, int family) {
    int answer = 1;
    // Any family other than 4 takes the IPv6 branches.
    if (family == 4) {
        answer = ping_host(ip);
    } else if (!nic.empty()) {
        // The host route through the interface stays; a device name that is
        // not an interface name builds no command.
        (void)ha_add_route(ip, nic, 6);
        answer = ping6_host(ip, nic);
    } else {
        answer = ha_ping6(ip, nullptr);
    }
    // A ping returns 0 when someone answers, so the result is turned round: answer 0 gives -1
    // (taken), any other answer gives 0 (free).
    if (answer != 0) return 0;
    std::fprintf(stderr, "Warning: IP address %s is active now.\n", ip.c_str());
    return -1;
}

int check_float_ip(const std::string& ip, const std::string& nic, int family) {
    if (family == 6) {
        // check_ip_active can probe IPv6 without an interface, but a floating IPv6 address is
        // refused without one.
        if (nic.empty()) {
            std::fprintf(stderr, "Warning: Has no NIC, maybe property '%s' has no value.\n", "PubNICResName");
            return -1;
        }
        if (check_ipv6_addr(ip.c_str()) != 0) return -1;
        return check_ip_active(ip, nic, 6);
    }
    // Any family other than 6 is handled as IPv4. The form is checked before the probe, so
    // malformed text is never pinged, and nic is ignored.
    if (check_ipv4_addr(ip.c_str()) != 0) return -1;
    return check_ip_active(ip, "", 4);
}
