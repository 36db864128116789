// Mirror service control through the init scripts of the mirror and its
// proxy, run here or on the nodes through the remote runner.
#include "admin/mirror_ctl.h"

#include <unistd.h>

#include <cstdio>

#include "admin/com_init.h"
#include "admin/mirror_check.h"
#include "admin/node_check.h"
#include "admin/remote_exec.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

constexpr int kPolls = 20;
constexpr const char* kProxyInit = "/etc/init.d/drbd-proxy";
constexpr const char* kProxyPid = "/var/run/drbdproxy.pid";
constexpr const char* kProxyProgram = "/usr/bin/drbdproxy";

// Polls once a second until done() holds, at most 20 times, with a "." for
// each failed poll.
template <typename F>
bool wait_for(F done) {
    // done() is tested before each wait, so a state already reached costs no second; success at
    // the third poll prints two dots. After 20 failures ok still holds the last answer, false.
    bool ok = false;
    for (int i = 0; i < kPolls && !(ok = done()); ++i) {
        std::printf(".");
        std::fflush(stdout);
        sleep(1);
    }
    std::printf("\n");
    return ok;
}

int run(const std::vector<node_iplist_t>& nodes, const std::string& node, const std::string& cmd) {
    return com_execute_command_on_cluster(cmd, &nodes, node, nullptr, 0, 0, 1);
}

std::string init_cmd(const char* verb, const char* redirect) {
    return std::string(com_drbd_version != 0 ? "bash " : "") + "/etc/init.d/drbd " + verb + " " + redirect +
           " /var/log/ha-log 2>&1";
}

// An empty name means this node, as does a name with "localhost" in it, such as
// "localhost.localdomain".
bool is_remote(const std::string& node) {
    return !node.empty() && node != ha_get_localnode() && node.find("localhost") == std::string::npos;
}

// A device mounted on the node refuses the start.
int check_not_mounted(const std::string& res, const std::string& host) {
    std::string disk, meta;
    if (_read_drbd_disk(res, host, disk) != 0) {
        std::fprintf(stderr, "get resource:%s mirror disk error!\n", res.c_str());
        return -1;
    }
    if (check_mounted_on_node(disk, host) == 0) {
        std::printf("\nerror: device %s has been mounted, please umount it first!\n", disk.c_str());
        return -1;
    }
    if (_read_drbd_mdisk(res, host, meta) != 0) {
        std::fprintf(stderr, "get resource:%s mirror metadisk error!\n", res.c_str());
        return -1;
    }
    // "internal" metadata lies on the data disk, which has been checked above.
    if (meta != "internal") {
        // An index in brackets is cut off: "/dev/sdb1[0]" becomes "/dev/sdb1". Without a bracket
        // find gives npos and the whole string stays.
        const std::string dev = meta.substr(0, meta.find('['));
        if (check_mounted_on_node(dev, host) == 0) {
            std::printf("\nerror: meta disk %s has been mounted, please umount it first!\n", dev.c_str());
            return -1;
        }
    }
    return 0;
}

void report_node_failure(const std::string& cmd, const std::string& host, int verbose, bool always_log) {
    if (verbose > 0) std::fprintf(stderr, "domain execute cmd '%s' failed on node %s.\n", cmd.c_str(), host.c_str());
    // With verbose 0 nothing goes to stderr, and the log gets the line just when always_log asks
    // for it, as the domain variant does.
    if (verbose > 0 || always_log)
        cl_log(LOG_ERR, "domain execute cmd '%s' failed on node %s.", cmd.c_str(), host.c_str());
}

// The pid file of the proxy exists on node (empty or this node: here).
bool proxy_pid_file_on(const std::string& node) {
    // The pid file stands for the running proxy, looked up by access here and by test -e
    // elsewhere; a node where the command fails counts as having none.
    if (!is_remote(node)) return access(kProxyPid, F_OK) == 0;
    return com_execute_command_on_cluster(std::string("test -e ") + kProxyPid, nullptr, node, nullptr, 0, 0, 0) == 0;
}

// This node's name, the peer of res, and the result of the argument check.
bool role_args(const char* what, const char* res, const std::vector<node_iplist_t>* nodes, std::string& peer) {
    if (res == nullptr || nodes == nullptr) {
        std::printf("%s: ERROR resource or nodelist is NULL", what);
        return false;
    }
    return get_drbd_remote_node(res, peer) == 0;
}

}  // namespace

// Stops at the first host that fails and returns its status; the hosts after it do not get the
// command.
int com_execute_command_on_res_nodes(const std::string& res, const std::string& cmd, std::string* out,
                                     std::size_t outlen, int wait, int verbose) {
    std::vector<std::string> hosts;
    if (_read_drbd_node(res, hosts, false) != 0) {
        std::printf("get node from mirror %s failed.\n", res.c_str());
        return -1;
    }
    for (const auto& h : hosts) {
        const int rc = com_execute_command_on_cluster(cmd, nullptr, h, out, outlen, wait, verbose);
        if (rc != 0) {
            report_node_failure(cmd, h, verbose, false);
            return rc;
        }
    }
    return 0;
}

// One failed host does not keep the others from getting the command; the -1 says that at least one
// failed, or that the host list was empty.
int com_execute_command_on_domain_first_nodes(const std::string& cmd, std::string* out, std::size_t outlen,
                                              int wait, int verbose) {
    const auto hosts = get_local_and_domain_first_node_list();
    if (hosts.empty()) return -1;
    int rc = 0;
    for (const auto& h : hosts) {
        if (com_execute_command_on_cluster(cmd, nullptr, h, out, outlen, wait, verbose) != 0) {
            report_node_failure(cmd, h, verbose, true);
            rc = -1;
        }
    }
    return rc;
}

// A null res is passed as an empty quoted word. A failure of whatever kind becomes -1; verbose
// must be exactly 1 for the log and stderr lines.
int mirror_updown_resource(const char* res, int down, int verbose) {
    const std::string cmd = std::string(down != 0 ? "cvhamirror -down " : "cvhamirror -up ") +
                            cvha::shell_quote(res != nullptr ? res : "") + " >/dev/null 2>&1";
    std::string out;
    if (com_execute_command_on_local(cmd, &out, COM_OUTPUT_MAX, 0, 0) == 0) return 0;
    if (verbose == 1) {
        cl_log(LOG_ERR, "execute cmd '%s' failed, outbuf = '%s'", cmd.c_str(), out.c_str());
        std::fprintf(stderr, "'%s' failed!\n", cmd.c_str());
    }
    return -1;
}

int set_resource_role(const char* device, int primary) {
    if (device == nullptr) {
        std::printf("%s: ERROR device is NULL\n", "set_resource_role");
        return -1;
    }
    const std::string dev = cvha::shell_quote(device);
    const char* role = primary != 0 ? "primary" : "secondary";
    // With com_drbd_version not 0 the role comes before the device on the drbdsetup line,
    // otherwise the device comes first.
    const std::string cmd = com_drbd_version != 0 ? std::string("drbdsetup ") + role + " " + dev + " --force=yes"
                                                  : "drbdsetup " + dev + " " + role + " -o";
    return com_execute_command_on_local(cmd, nullptr, 0, 0, 0) == 0 ? 0 : -1;
}

// Mode 0 leaves the work to the init script; another mode kills the process and starts the program
// directly. The pid file is looked up once, before anything is changed, and decides between
// restart and start, or whether there is anything to kill.
int restart_drbd_proxy(const std::string& node, int mode) {
    const bool running = proxy_pid_file_on(node);
    const auto on_node = [&node](const std::string& cmd) {
        return com_execute_command_on_cluster(cmd, nullptr, node, nullptr, 0, 0, 1);
    };
    if (mode == 0)
        return on_node(std::string(kProxyInit) + (running ? " restart" : " start") + " 2>> /var/log/ha-log 2>&1");
    if (running) {
        // The && keeps the pid file when killall fails, and the return then prevents a second
        // proxy. The file has to be removed here because a process ended with -9 cannot clean up
        // after itself.
        const int rc = on_node(std::string("killall -9 drbdproxy && rm -rf ") + kProxyPid);
        if (rc != 0) return rc;
    }
    sleep(1);
    return on_node(kProxyProgram);
}

int open_node_resources(const std::vector<std::string>& resources, const std::string& node, int single) {
    // Without domains there is nothing to open, and that is a success, not an error.
    if (is_domain_node_exist() != 1) return 0;
    const std::string suffix = single == 1 ? "-single" : "";
    // A named node is the single target; an empty name is replaced by the list from
    // get_local_and_domain_first_node_list.
    std::vector<std::string> targets{node};
    if (node.empty()) {
        targets = get_local_and_domain_first_node_list();
        if (targets.empty()) return -1;
    }
    for (const auto& n : targets) {
        for (const auto& r : resources) {
            std::string cmd = "cvhamirror -open-node " + cvha::shell_quote(r) + " -node " + cvha::shell_quote(n);
            if (!suffix.empty()) cmd += " " + suffix;
            const int rc = com_execute_command_on_local(cmd, nullptr, 0, 0, 1);
            if (rc != 0) {
                std::fprintf(stderr, "cmd '%s' failed.\n", cmd.c_str());
                return rc;
            }
        }
    }
    return 0;
}

int init_drbd84_ver(const std::vector<node_iplist_t>* nodes) {
    if (com_drbd_version != 1) return 0;
    std::vector<std::string> names;
    if (nodes != nullptr) {
        for (const auto& n : *nodes) names.push_back(n.node);
    } else if (get_node_name_list(cvha::HA_CF, names) != 0) {
        std::printf("%s: ERROR Get nodelist from file %s error.\n", "init_drbd84_ver", cvha::HA_CF);
        return -1;
    }
    // No set-uid bit: it would let any member of haclient run the tools as
    // root, and drbdmeta writes any block device. Every caller here (the
    // tools, orc, dopd) runs as root already.
    const std::string cmd =
        "chgrp haclient /usr/sbin/drbdsetup && chmod o-x /usr/sbin/drbdsetup && "
        "chgrp haclient /usr/sbin/drbdmeta && chmod o-x /usr/sbin/drbdmeta";
    // The chain stops at its first failing command on a node, but the result is dropped: a node
    // that fails does not keep the others from being set, and the function still returns 0.
    for (const auto& n : names) (void)com_execute_command_on_cluster(cmd, nodes, n, nullptr, 0, 0, 1);
    return 0;
}

// The peer is made secondary first, since DRBD in its usual single-primary mode refuses a second
// primary. That step may fail without ending the call; the result is that of the local drbdadm
// primary.
int primary_resource(const char* res, const std::vector<node_iplist_t>* nodes) {
    std::string peer;
    if (!role_args("primary_resource", res, nodes, peer)) return -1;
    const std::string q = cvha::shell_quote(res);
    (void)com_execute_command_on_cluster("drbdadm secondary " + q + " >/dev/null 2>&1", nodes, peer, nullptr, 0, 0, 1);
    const int rc = com_execute_command_on_local("drbdadm primary " + q + " >/dev/null 2>&1", nullptr, 0, 0, 0);
    std::printf("\nresource %s set primary on node %s %s\n", res, ha_get_localnode().c_str(),
                rc == 0 ? "successful" : "failed");
    return rc;
}

int secondary_resource(const char* res, const std::vector<node_iplist_t>* nodes) {
    std::string peer, device;
    if (!role_args("secondary_resource", res, nodes, peer)) return -1;
    // The device is needed for the mount test below: DRBD cannot demote a device in use, so a
    // mounted one is refused with a clear message before drbdadm is called.
    if (_read_drbd_device(res, device) != 0) return -1;
    // A whole-word match: /dev/drbd1 must not match a mounted /dev/drbd10.
    if (com_execute_command_on_local("df -k | grep -w -- " + cvha::shell_quote(device) +
                                         " | grep -v grep >/dev/null 2>&1",
                                     nullptr, 0, 0, 0) == 0) {
        std::printf("\nerror: device %s has been mounted, please umount first!\n", device.c_str());
        return -1;
    }
    const int rc =
        com_execute_command_on_local("drbdadm secondary " + cvha::shell_quote(res) + " >/dev/null 2>&1", nullptr, 0, 0, 0);
    std::printf("\nresource %s set secondary on node %s %s\n", res, ha_get_localnode().c_str(),
                rc == 0 ? "successful" : "failed");
    return rc;
}

int com_execute_command_on_drbd_nodes(const std::string& cmd, int verbose) {
    const auto hosts = get_drbd_all_node();
    if (hosts.empty()) return -1;
    int rc = 0;
    for (const auto& h : hosts) {
        if (com_execute_command_on_cluster(cmd, nullptr, h, nullptr, 0, 0, verbose) != 0) {
            report_node_failure(cmd, h, verbose, false);
            rc = -1;
        }
    }
    return rc;
}

int stop_drbd_proxy(const std::vector<node_iplist_t>& nodes, const std::string& node) {
    std::printf("\nstopping mirror proxy ...");
    std::fflush(stdout);
    (void)run(nodes, node, std::string(kProxyInit) + " stop 2>> /var/log/ha-log 2>&1");
    sleep(2);
    // The status of the stop script is ignored; what counts is that the process is gone. With an
    // empty node n is null and check_drbdproxy_running looks through the nodes of ha.cf, so one
    // node that still reports a proxy keeps the polling going.
    const char* n = node.empty() ? nullptr : node.c_str();
    if (wait_for([n] { return check_drbdproxy_running(n) != 0; })) {
        std::printf("stop proxy success.\n");
        return 0;
    }
    std::printf("Warning: stop proxy fail.\n");
    return -1;
}

int start_drbd_proxy(const std::vector<node_iplist_t>& nodes, const std::string& node) {
    std::printf("\nWaiting for mirror proxy starting...");
    std::fflush(stdout);
    const std::string cmd = std::string(kProxyInit) + " start 2>> /var/log/ha-log 2>&1";
    if (!node.empty()) {
        (void)run(nodes, node, cmd);
        sleep(3);
        std::printf("start proxy success.\n");
        return 0;
    }
    // With domains the command goes to the hosts of the mirrors, otherwise to the whole cluster,
    // which is what an empty node stands for in run().
    const bool domains = is_domain_node_exist() == 1;
    if (domains)
        (void)com_execute_command_on_drbd_nodes(cmd, 1);
    else
        (void)run(nodes, "", cmd);
    sleep(3);
    // check_drbdproxy_local looks at this node, so it is asked when the command went to the whole
    // cluster and thus here as well; with domains this node need not be a mirror host.
    if (domains || check_drbdproxy_local() == 0) {
        std::printf("start proxy success.\n");
        return 0;
    }
    std::printf("Warning: start proxy fail.\n");
    return -1;
}

int start_mirror(const std::vector<node_iplist_t>& nodes, const std::string& node) {
    // The proxy comes up before the mirror whose connection runs through it, and its result does
    // not stop the start. stop_mirror takes the two down in the reverse order.
    if (com_product_type == 3 || com_product_type == 5) (void)start_drbd_proxy(nodes, node);
    std::vector<std::string> names;
    if (get_node_name_list(cvha::HA_CF, names) != 0) {
        std::fprintf(stderr, "Error: get node list failed from %s.\n", cvha::HA_CF);
        return -1;
    }
    std::vector<std::string> resources;
    if (get_drbd_resources(resources, static_cast<int>(DRBD_RES_NAME_MAX) + 1) <= 0) {
        std::printf("warning: you have config no mirror resource, please config a mirror resource first!\n");
        return -1;
    }
    // The hosts are checked before the first start command goes out, so a mounted device on one of
    // them leaves the mirror unstarted on all.
    for (const auto& r : resources) {
        for (const auto& n : names) {
            if (!node.empty() && n != node) continue;
            // A node that is no host of the resource has nothing to check.
            if (_check_drbd_node_valid(r, n, false) != 0) continue;
            if (check_not_mounted(r, n) != 0) return -1;
        }
    }
    std::printf("\nWaiting for mirror starting...");
    std::fflush(stdout);
    const std::string cmd = init_cmd("start", "2>>");
    const bool domains = is_domain_node_exist() == 1;
    int rc;
    if (!node.empty())
        rc = run(nodes, node, cmd);
    else if (domains)
        rc = com_execute_command_on_drbd_nodes(cmd, 1);
    else
        rc = run(nodes, "", cmd);
    if (rc != 0) return -1;
    sleep(3);
    // A remote node is judged by the status of the start command; the polling below looks at this
    // node or at the first mirror host.
    if (is_remote(node)) {
        std::printf("start mirror success.\n");
        return 0;
    }
    bool ok;
    if (domains) {
        const auto hosts = get_drbd_all_node();
        const std::string first = hosts.empty() ? std::string() : hosts.front();
        ok = wait_for([&first] { return check_drbd_running(first.c_str()) == 0; });
    } else {
        ok = wait_for([] { return check_proc_drbd_exists() == 0; });
    }
    std::printf(ok ? "start mirror success.\n" : "Warning: start mirror fail.\n");
    return ok ? 0 : -1;
}

int stop_mirror(const std::vector<node_iplist_t>& nodes, const std::string& node) {
    std::printf("\nstopping mirror ...");
    std::fflush(stdout);
    if (run(nodes, node, init_cmd("stop", ">>")) != 0) {
        std::printf("Warning: stop mirror fail.\n");
        return -1;
    }
    sleep(2);
    const char* n = node.empty() ? nullptr : node.c_str();
    // With n null check_drbd_running tries this node's file and then the nodes of ha.cf, so one
    // node that still runs the mirror keeps the polling going.
    if (!wait_for([n] { return check_drbd_running(n) != 0; })) {
        std::printf("Warning: stop mirror fail.\n");
        return -1;
    }
    std::printf("stop mirror success.\n");
    // Reached after the mirror is gone, so no connection still needs the proxy; its result then
    // becomes the result of the whole stop.
    if (com_product_type == 3 || com_product_type == 5) return stop_drbd_proxy(nodes, node);
    return 0;
}
