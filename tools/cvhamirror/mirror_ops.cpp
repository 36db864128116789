// Resource operations of cvhamirror (up, down, resize, format, the service
// script, the mirror-mode advice) and the mirror-mode switch.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/drbd_conf.h"
#include "admin/mirror_check.h"
#include "admin/mirror_ctl.h"
#include "admin/mirror_init.h"
#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/product_type.h"
#include "common/shellword.h"
#include "common/util.h"
#include "tools/cvhamirror/mirror_tool.h"

namespace {

// Drives resources through drbdadm, mkfs, mount and ping, and rewrites the configuration when the
// mirror mode changes. User-given names go through mirror_resolve or get_drbd_res_and_dev before
// they reach a shell command. Several operations first note whether the kernel module or the
// resource was already running, because that decides what they start and what they stop again. The
// mode switch runs in two stages, the global configuration first and then the resource files one
// by one, and stops at the first stage that fails.
constexpr const char* HACF = "/etc/ha.d/ha.cf";
constexpr const char* SCRIPT_TEMPLATE = "/etc/ha.d/resource.d/cvha_drbd.sh";
constexpr const char* PING_LOG = "/var/corvaneha/cvha_ping.log";

// Types 3 and 5 are the ones for which the DRBD proxy is started alongside a resource.
bool proxied_type() { return com_product_type == 3 || com_product_type == 5; }

// Runs "drbdadm <verb> <res> >/dev/null 2>&1" for every resource: the first
// non-zero status, so that one failed resource is not hidden by the others.
int for_every_resource(const char* verb) {
    std::vector<std::string> names;
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX + 1)) <= 0) {
        std::fprintf(stderr, "has no mirror resources");
        return -1;
    }
    int first = 0;
    for (const auto& n : names) {
        const int rc = ha_popen(std::string("drbdadm ") + verb + " " + cvha::shell_quote(n) + " >/dev/null 2>&1", 1);
        // The loop continues after a failure, so the remaining resources still get their turn.
        // Results of 0, 3 and 1 give 3.
        if (first == 0) first = rc;
    }
    return first;
}

}  // namespace

// A null res means every resource. A given name is resolved first, so an unknown one fails before
// any service is started.
int mirror_up(const std::string* res) {
    std::string name;
    if (res != nullptr) {
        name = mirror_resolve(*res);
        if (name.empty()) return -1;
    }
    // The proxy is started ahead of drbdadm, and only when the local check does not find it
    // running.
    if (proxied_type() && check_drbdproxy_local() != 0) (void)ha_system("/usr/bin/drbdproxy", 1, 0);
    const int rc = res != nullptr
                       ? ha_popen("drbdadm up " + cvha::shell_quote(name) + " >/dev/null 2>&1", 1)
                       : for_every_resource("up");
    if (mirror_module_loaded()) return rc;
    // The module was not loaded: the mirror service loads it and brings
    // every resource up; only the named one is to stay up.
    (void)start_mirror({}, com_local_node);
    sleep(1);
    if (res == nullptr) return rc;
    (void)ha_system("cvhamirror -down", 1, 0);
    sleep(1);
    // This result replaces that of the first attempt, which was made without the module.
    return ha_popen("drbdadm up " + cvha::shell_quote(name), 1);
}

int mirror_down(const std::string* res) {
    // Without the module no resource can be up, so this is a success, even for a name that would
    // not resolve.
    if (!mirror_module_loaded()) return 0;
    if (res == nullptr) return for_every_resource("down");
    const std::string name = mirror_resolve(*res);
    if (name.empty()) return -1;
    return ha_popen("drbdadm down " + cvha::shell_quote(name), 1);
}

// A null size leaves the choice of size to drbdadm.
int mirror_resize(const std::string& res, const std::string* size) {
    const std::string name = mirror_resolve(res);
    if (name.empty()) return -1;
    if (size != nullptr) {
        // The option stands behind "--" because drbdadm hands such options on to the lower-level
        // tool instead of reading them itself.
        return ha_popen("drbdadm -- --size=" + cvha::shell_quote(*size) + " resize " + cvha::shell_quote(name), 1);
    }
    return ha_popen("drbdadm resize " + cvha::shell_quote(name), 1);
}

// Brings the resource up, makes it primary, then makes the file system and mounts it, each as far
// as it was asked for. An empty fstype skips mkfs, so an existing file system can just be mounted.
int mirror_format(const mirror_cmd& c) {
    if (!c.has_res || c.res.empty()) return -1;
    std::string name;
    std::string dev;
    if (get_drbd_res_and_dev(c.res, &name, &dev) != 0) return -1;
    if (_check_drbd_node_valid(name, com_local_node, false) != 0) {
        std::fprintf(stderr, "The mirror %s is invalid on local node and cannot be formatted", name.c_str());
        return -1;
    }
    // Both states must be read before the proxy or the resource is started, as the cleanup below
    // uses them to stop only what was not running earlier.
    const bool loaded = mirror_module_loaded();
    const bool running = check_drbd_res_running(name) == 0;
    if (proxied_type()) (void)start_drbd_proxy({}, com_local_node);
    if (!running && mirror_updown_resource(name.c_str(), 0, 1) != 0) {
        std::printf("start mirror %s failed\n", name.c_str());
        return -1;
    }
    // DRBD refuses writes to a secondary device, so the role has to change before mkfs and mount.
    if (set_resource_role(dev.c_str(), 1) != 0) {
        std::printf("set primary failed, please manually execute.\n");
        return -1;
    }
    if (!c.fstype.empty()) {
        const std::string mkfs = "mkfs -t " + cvha::shell_quote(c.fstype) + " " + cvha::shell_quote(dev) + " >/dev/null 2>&1";
        if (ha_system(mkfs, 1, 0) != 0) {
            // The full command is printed so that it can be repeated by hand; the resource is
            // still up and primary at this point.
            std::printf("'%s' failed, please manually execute.\n", mkfs.c_str());
            return -1;
        }
    }
    sleep(1);
    // Without a mount point nothing needs the device any longer, so what was started here is
    // stopped again. With one, the resource must stay up under the mount.
    if (!c.has_mnt) {
        if (!running) (void)mirror_updown_resource(name.c_str(), 1, 1);
        if (!loaded) {
            (void)ha_system("/etc/init.d/drbd stop >/dev/null 2>&1", 1, 0);
            (void)ha_system("/etc/init.d/drbd-proxy stop >/dev/null 2>&1", 1, 0);
        }
        return 0;
    }
    const std::string mount = "mount " + cvha::shell_quote(dev) + " " + cvha::shell_quote(c.mnt) + " >/dev/null 2>&1";
    if (ha_system(mount, 1, 0) != 0) {
        std::printf("'%s' failed, please manually execute.\n", mount.c_str());
        return -1;
    }
    return 0;
}

int mirror_create_script(const std::string& res) {
    const std::string name = mirror_resolve(res);
    if (name.empty()) return -1;
    // For a resource named web this gives web_drbd.sh, in which each "r0" of the template is
    // replaced by "web".
    const std::string path = "/etc/ha.d/resource.d/" + name + "_drbd.sh";
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(HACF, nodes) != 0) {
        std::fprintf(stderr, "Get node list of the cluster error.\n");
        return -1;
    }
    // A missing script only shows when the mirror service starts: report it now.
    // The name holds only letters, digits, '-' and '_', so it is safe in sed.
    if (copy_file(SCRIPT_TEMPLATE, path) != 0 ||
        ha_system("sed -i " + cvha::shell_quote("s/r0/" + name + "/g") + "  " + cvha::shell_quote(path), 3, 0) != 0) {
        std::fprintf(stderr, "Error: create mirror script %s failed.\n", path.c_str());
        return -1;
    }
    // The local script is complete by now; a failed transfer is returned but does not remove it.
    return send_drbd_file_to_peer(path);
}

// Averages the values behind "time=", so replies of 4 and 8 ms give 6. Lost packets have no such
// text and do not count. Without a usable value the result is false and *average is left unset.
bool mirror_ping_average(const std::string& log_text, float* average) {
    std::istringstream in(log_text);
    std::string line;
    float sum = 0;
    int count = 0;
    while (std::getline(in, line)) {
        const auto at = line.find("time=");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 5);
        // The number is cut at the next blank: "time=0.42 ms" yields 0.42. Text that is no number
        // becomes 0 and is skipped by the test below.
        const float v = std::strtof(rest.substr(0, rest.find(' ')).c_str(), nullptr);
        if (v > 0) {
            sum += v;
            ++count;
        }
    }
    if (count == 0) return false;
    *average = sum / static_cast<float>(count);
    return true;
}

// Accepts an IP address or a resource name; for a name, check_mirror_link supplies the address to
// test.
int mirror_detect_mode(const std::string& arg) {
    if (arg.empty()) return -1;
    std::string addr;
    char family = 0;
    if (read_iptype_by_ipaddr(arg, family, 0) == 0) {
        addr = arg;
    } else {
        const std::string name = mirror_resolve(arg);
        if (name.empty()) return -1;
        if (const int rc = check_mirror_link(name.c_str(), &addr); rc != 0) return rc;
        (void)read_iptype_by_ipaddr(addr, family, 0);
    }
    std::printf("Network detection...\n");
    std::fflush(stdout);
    std::string cmd;
    if (family == 6) {
        std::string ifname;
        // The interface found by the trial ping is passed on with -I, since an IPv6 link-local
        // address is ambiguous without one.
        if (ha_ping6(addr, &ifname) == 0) {
            cmd = "ping6 -w 60 -c 60 " + cvha::shell_quote(addr) + " -I " + cvha::shell_quote(ifname) + " > " + PING_LOG;
        }
    } else if (ping_host(addr) == 0) {
        cmd = "ping -w 60 -c 60 " + cvha::shell_quote(addr) + " > " + PING_LOG;
    }
    // The command is built only after a trial ping succeeded, so an empty one means the address
    // does not answer, and the minute-long measurement is not started.
    if (cmd.empty()) {
        std::fprintf(stderr, "Cannot ping %s\n", addr.c_str());
        return -1;
    }
    (void)ha_system(cmd, 1, 0);
    // The exit status of ping is ignored; the measurement is judged by what the log contains.
    if (access(PING_LOG, R_OK) != 0) {
        cl_log(LOG_ERR, "Can not read file %s", PING_LOG);
        std::fprintf(stderr, "check network '%s' failed.\n", addr.c_str());
        return -1;
    }
    std::vector<std::string> lines;
    std::string text;
    if (read_file_line(PING_LOG, lines, true) == 0) {
        // The lines are joined without a separator, so splitting them again relies on the line
        // ends kept by the reader.
        for (const auto& l : lines) text += l;
    }
    float average = 0;
    if (!mirror_ping_average(text, &average)) {
        std::fprintf(stderr, "check network '%s' failed.\n", addr.c_str());
        return -1;
    }
    // The limit itself still counts as synchronous: 5.0 ms gives synchronous, 5.2 ms asynchronous.
    std::printf("CVHA recommends that the network %s use the mirror-mode: %s\n", addr.c_str(),
                average > 5.0F ? "asynchronous" : "synchronous");
    (void)unlink(PING_LOG);
    return 0;
}

namespace {

int copy_conf(int kind) {
    if (com_install_drbd_global_template(kind) != 0) {
        std::fprintf(stderr, "copy global file failed.\n");
        return -1;
    }
    if (kind != 2 && kind != 3 && kind != 5) return 0;
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(HACF, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "copy_conf", HACF);
        return -1;
    }
    // A failure here is only reported and the work goes on, whereas the result of the resync
    // handlers below decides the return value.
    if (add_drbd_split_brain_policy(nodes) != 0) {
        std::fprintf(stderr, "config data security and service availability error\n");
    }
    const int rc = add_drbd_resync_handlers(nodes);
    if (rc != 0) std::fprintf(stderr, "config lvm snapshot error\n");
    return rc;
}

// Kind 2 drops the proxy memory limit from the resource; any other kind adds it together with the
// plugin.
int rewrite_one(const std::string& name, int kind) {
    if (kind != 2) {
        std::string memlimit;
        // A limit that is already there means the file has its proxy section, so it is left as it
        // is, including a value set by hand.
        if (get_drbd_res_value(name, "resource " + name, "proxy", "memlimit", memlimit) == 0) return 0;
    }
    drbd_res_t rec;
    if (read_drbd_res(name, rec, 1) != 0) return -1;
    // A whole-file rewrite must not move the link in use back to the first address.
    drbd_res_active_address_first(rec);
    if (kind == 2) {
        rec.memlimit.clear();
    } else {
        rec.memlimit = "200M";
        rec.plugin = "zlib";
    }
    if (write_drbd_resource(rec) != 0) {
        std::fprintf(stderr, "Error: write mirror ktx resource file fail.\n");
        return -1;
    }
    return 0;
}

int mode_rewrite_mirror_resources(int kind) {
    if (com_product_type != 2 && com_product_type != 3 && com_product_type != 5) return 0;
    std::vector<std::string> names;
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX + 1)) <= 0) {
        std::printf("WARN: Have no mirror resource!\n");
        return -1;
    }
    for (const auto& n : names) {
        // The hosts are taken from the file before it is rewritten, because each of them is opened
        // again on the new file afterwards.
        std::vector<std::string> hosts;
        (void)_read_drbd_node(n, hosts, false);
        const int rc = rewrite_one(n, kind);
        // The reopening runs even when the rewrite failed, and ahead of the return below. The
        // commands lack -single, so the other nodes are updated as well.
        for (const auto& h : hosts) {
            (void)ha_system("cvhamirror -open-node " + cvha::shell_quote(n) + " -node " + cvha::shell_quote(h) +
                                " -nonlog >/dev/null 2>&1",
                            1, 0);
        }
        if (rc != 0) {
            std::fprintf(stderr, "ERROR: modify drbd resource %s failed!\n", n.c_str());
            return rc;
        }
    }
    return 0;
}

}  // namespace

// Returns 0 on success. The mode word is compared without regard to case.
int switch_mirror_mode(const std::string& mode) {
    if (mode.empty()) return -1;
    int type = 0;
    // The product type is read from the setting, and a type other than 3 or 5 is refused before
    // any file is changed.
    if (read_product_type_setting(&type) != 0) {
        std::fprintf(stderr, "Get product type failed.\n");
        std::printf("Switch mirror-mode failed.\n");
        return -1;
    }
    if (type != 3 && type != 5) {
        std::fprintf(stderr, "Only KTX or PWV products can switch mirror-mode.\n");
        return -1;
    }
    int kind = 0;
    if (strcasecmp(mode.c_str(), "sync") == 0) {
        // Sync uses kind 2 whatever the product is, while async returns to the product's own kind,
        // so type 5 gives kind 5.
        kind = 2;
    } else if (strcasecmp(mode.c_str(), "async") == 0) {
        kind = type;
    } else {
        std::fprintf(stderr, "Mirror-mode '%s' error, mirror-mode is: 'sync' or 'async'.\n", mode.c_str());
        return -1;
    }
    int rc = copy_conf(kind);
    // The resource files are touched only once the global configuration is in place. A failure
    // here leaves that configuration and the resources already rewritten in the new mode.
    if (rc == 0) rc = mode_rewrite_mirror_resources(kind);
    if (rc == 0) {
        std::printf("Switch mirror-mode success.\n");
        return 0;
    }
    if (rc == -1) std::printf("Switch mirror-mode failed.\n");
    return rc;
}
