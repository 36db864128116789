// Dispatch of cvhamirror and the commands that configure, start, stop and
// recover mirror resources through the administration library.
#include "tools/cvhamirror/mirror_tool.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "admin/drbd_conf.h"
#include "admin/drbd_edit.h"
#include "admin/mirror_check.h"
#include "admin/mirror_ctl.h"
#include "admin/mirror_init.h"
#include "admin/remote_exec.h"
#include "admin/validate.h"
#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

// The cluster's node list is read from this file by each command here that needs it.
constexpr const char* HACF = "/etc/ha.d/ha.cf";

// Fills nodes for the commands that work across the cluster. The first argument only labels the
// error message, so that the user can tell which command failed.
int read_nodes(const char* who, std::vector<node_iplist_t>& nodes) {
    if (get_node_name_and_ip_list(HACF, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", who, HACF);
        return -1;
    }
    return 0;
}

// Turns the library's "0 means found" into a plain bool, so that callers don't have to remember
// the reversed sense.
bool res_exists(const std::string& res) { return check_drbd_res_exist(res) == 0; }

void warn_missing(const std::string& res) {
    std::fprintf(stderr, "Warning: The mirror resource '%s' does not exist.\n", res.c_str());
}

// Adds one node's share of a mirror. The first call for a name creates the resource and a later
// call with the same name appends its node, so a two-node mirror takes two calls. Checks come
// first; nothing is handed to cli_add_drbd until they have passed.
int run_add(const mirror_cmd& c, bool* result_line) {
    *result_line = false;  // the early refusals end without it
    if (!c.has_res || !c.has_node || !c.has_ip || !c.has_disk) {
        std::printf("Parameter error!\n");
        return -1;
    }
    if (check_drbd_new_res_name(c.res) != 0) return -1;
    drbd_res_t rec;
    // The name is cut to 31 characters, and the later existence test and read use this shortened
    // form, not c.res.
    rec.name = c.res.substr(0, 31);
    if (c.has_port) {
        // Five digits at most keep std::stoi from overflowing: 99999 fits in an int, while
        // "123456" is refused.
        if (ha_is_digit_string(c.port) != 0 || c.port.size() > 5) {
            std::fprintf(stderr, "Error: port '%s' is not a digit string.\n", c.port.c_str());
            return -1;
        }
        rec.port = std::stoi(c.port);
    } else if (alloc_drbd_port(rec.name, &rec.port) != 0) {
        return -1;
    }
    // With 31 resource files present the command goes on; with 32 it stops.
    if (count_drbd_res_files() >= 32) {
        std::fprintf(stderr, "the maximum mirror resource number is 32, you can't config any more.\n");
        return -1;
    }
    int index = 0;
    if (alloc_drbd_device(&index, rec.name, rec.device) != 0) return -1;
    if (check_nodelist_value(c.node.c_str(), nullptr) != 0) return -1;
    res_node_t host;
    host.name = c.node.substr(0, 131);
    host.disk = c.disk.substr(0, 127);
    // In DRBD "internal" means that the metadata lives on the backing disk itself, so no separate
    // metadata device is asked for.
    host.meta_disk = "internal";
    if (ha_conver_value_to_list(c.ip, host.addresses) != 0) return -1;
    if (host.addresses.size() > static_cast<std::size_t>(DRBD_MAX_ADDRESSES)) {
        std::fprintf(stderr, "The number of IP is more than %d.\n", DRBD_MAX_ADDRESSES);
        return -1;
    }
    // A single address whose type can't be read refuses the command before the record is stored.
    for (const auto& a : host.addresses) {
        char family = 0;
        if (read_iptype_by_ipaddr(a, family, 1) != 0) return -1;
    }
    // Types 3 and 5 use the proxy unless the installation was switched to sync.
    if ((com_product_type == 3 || com_product_type == 5) && get_drbd_global_template_type() != 2) {
        // The memory limit is also what dump_xml goes by when it decides whether to print a proxy
        // section.
        rec.memlimit = "200M";
        rec.plugin = "zlib";
    }
    rec.nodes.push_back(host);
    *result_line = true;
    // result_line is true from here on, so a failure in this check or later is reported with the
    // result line, unlike the refusals above.
    if (check_drbd_res_record(rec) != 0) return -1;
    // A new name stores the record just built. For an existing one, the port, device and proxy
    // settings worked out above are dropped, and the stored ones stay in force.
    if (!res_exists(rec.name)) return cli_add_drbd(rec);
    drbd_res_t existing;
    if (read_drbd_res(rec.name, existing, 1) != 0) return -1;
    // Has to run before the push_back, so that it sees just the nodes already configured and not
    // the one being added.
    drbd_res_active_address_first(existing);
    existing.nodes.push_back(host);
    return cli_add_drbd(existing);
}

// Removes the configuration file and does not itself stop the mirror. A missing resource gives a
// warning and 0, so repeating the command is harmless.
int run_delete(const mirror_cmd& c) {
    if (!res_exists(c.res)) {
        warn_missing(c.res);
        return 0;
    }
    // The whole path is quoted as one word, so a space or shell character in the name stays part
    // of the file name. The redirection is added outside the quotes, where the shell still acts on
    // it.
    return com_execute_command_on_cluster("rm " + cvha::shell_quote("/etc/drbd.d/" + c.res + ".res") +
                                              " >/dev/null 2>&1",
                                          nullptr, "", nullptr, 0, 0, 1);
}

// Starts this same tool once per host as a separate process. The results are dropped: one host
// that fails neither stops the rest nor changes what run_modify returns.
void open_hosts(const std::string& res, const std::vector<std::string>& hosts) {
    for (const auto& h : hosts) {
        (void)ha_system("cvhamirror -open-node " + cvha::shell_quote(res) + " -node " + cvha::shell_quote(h) +
                            " -nonlog >/dev/null 2>&1",
                        1, 0);
    }
}

int run_modify(const mirror_cmd& c) {
    if (!c.has_key || !c.has_res) return -1;
    if (!res_exists(c.res)) {
        warn_missing(c.res);
        return 2;  // configuration does not exist
    }
    // Read before the edit, since the edit may change the node entries; open_hosts then works with
    // the nodes as they stood.
    std::vector<std::string> hosts;
    (void)_read_drbd_node(c.res, hosts, false);
    const int rc = cli_modify_drbd_resource(c.res, c.key, c.value);
    // Skipped after a failed edit, whose code is returned unchanged.
    if (rc == 0) open_hosts(c.res, hosts);
    return rc;
}

// section2 is not checked because it may be empty; the other three values are required.
int run_global_modify(const mirror_cmd& c) {
    if (!c.has_res || c.section1.empty() || c.key.empty() || c.value.empty()) return -1;
    // "global" is a reserved word here and is tested before the existence check, as it names the
    // common settings and not a resource.
    if (c.res == "global") return modify_drbd_global(c.section1, c.section2, c.key, c.value);
    if (!res_exists(c.res)) {
        warn_missing(c.res);
        return -1;
    }
    return modify_drbd_res(c.res, c.section1, c.section2, c.key, c.value);
}

int run_sync_rate(const mirror_cmd& c) {
    // Accepts 30 to 1000. The empty value is tested as well because std::stoi below throws on an
    // empty string.
    if (check_int_range(c.value.c_str(), 30, 1000) != 0 || c.value.empty()) {
        std::printf("sync rate '%s' error.\n", c.value.c_str());
        return -1;
    }
    std::string res;
    if (c.has_res) {
        res = mirror_resolve(c.res);
        if (res.empty()) return -1;
    }
    // Without a resource the name stays empty and the last argument is 0; with one, the resolved
    // name goes along with 1.
    return modify_drbd_syncer_rate(res, std::stoi(c.value), c.has_res ? 1 : 0);
}

// Start and stop share their checks and then part ways: without a resource the library handles the
// whole mirror service, while with one this tool's own -up or -down is run on the hosts.
int run_start_stop(const mirror_cmd& c, bool start) {
    std::vector<node_iplist_t> nodes;
    if (read_nodes(start ? "cvhadrbd_start" : "cvhadrbd_stop", nodes) != 0) return -1;
    if (c.has_res && !res_exists(c.res)) {
        warn_missing(c.res);
        return -1;
    }
    if (c.has_node) {
        // The checker's own code is returned, so the caller sees its reason and not a general -1.
        if (const int rc = check_nodelist_value(c.node.c_str(), nullptr); rc != 0) return rc;
    }
    const std::string node = c.has_node ? c.node : "";
    if (!c.has_res) return start ? start_mirror(nodes, node) : stop_mirror(nodes, node);
    const std::string quoted = cvha::shell_quote(c.res);
    // The check takes no node argument, so it can't answer for a node named by the user. That is
    // why a start with -node sends the command without looking at it.
    const bool running = check_drbd_res_running(c.res) == 0;
    if (start) {
        const std::string cmd = "cvhamirror -up " + quoted;
        // The remote status is the result: a failed start is not a success.
        if (c.has_node) return com_execute_command_on_cluster(cmd, &nodes, node, nullptr, 0, 0, 1);
        if (running) return 0;
        // Without a node, the command goes to the nodes of this resource and not to the whole
        // cluster list.
        return com_execute_command_on_res_nodes(c.res, cmd, nullptr, 0, 0, 1);
    }
    if (!running) return 0;
    return com_execute_command_on_cluster("cvhamirror -down " + quoted, &nodes, node, nullptr, 0, 0, 1);
}

// Changes the role in one of two ways: the forced one works on the device through
// set_resource_role, the normal one works on the name and the node list.
int run_set(const mirror_cmd& c) {
    std::string name;
    std::string dev;
    if (get_drbd_res_and_dev(c.res, &name, &dev) != 0) return -1;
    if (check_drbd_res_running(name) != 0) {
        std::fprintf(stderr, "Error: Mirror %s is not running, cannot set role.\n", name.c_str());
        return -1;
    }
    // The forced call needs a device, so dev is read again from the resolved resource name,
    // whatever the lookup above put in it.
    if (c.force && _read_drbd_device(name, dev) != 0) {
        std::printf("Error: read resource %s mirror device failed.\n", name.c_str());
        return -1;
    }
    std::vector<node_iplist_t> nodes;
    // Needed for the normal path, but read for both, so an unreadable node list also stops a
    // forced change.
    if (read_nodes("cvhadrbd_set_role", nodes) != 0) return -1;
    if (c.role == 1) return c.force ? set_resource_role(dev.c_str(), 1) : primary_resource(name.c_str(), &nodes);
    if (c.role == 2) return c.force ? set_resource_role(dev.c_str(), 2) : secondary_resource(name.c_str(), &nodes);
    std::printf("Error: %s role error, its value must be 'primary' or 'secondary'.\n", name.c_str());
    return -1;
}

// Copies the whole mirror again from the primary side and waits for the end, so a 0 means that the
// data has been synchronised and not merely that the copy began.
int run_full_sync(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    std::string roles;
    // Without a primary on either side there is nothing to tell which copy of the data should win.
    if (get_drbd_role(name, roles, nullptr) != 0 || roles.find("Primary") == std::string::npos) {
        std::fprintf(stderr, "please set resname %s primary first.\n", name.c_str());
        return -1;  // nothing was synchronised
    }
    // The local role stands first. "Primary/Secondary" starts with Primary, so the peer's data is
    // invalidated; "Secondary/Primary" invalidates the local data. If both are primary, the local
    // side is the source.
    const char* verb = roles.rfind("Primary", 0) == 0 ? "invalidate-remote" : "invalidate";
    if (ha_system(std::string("drbdadm ") + verb + " " + cvha::shell_quote(name) + " >/dev/null 2>&1", 1, 0) != 0) {
        std::printf("\nforce full synchronization failed\n");
        return -1;
    }
    // drbdadm merely starts the resync, so the outcome has to be waited for separately.
    if (wait_resource_sync(name.c_str(), nullptr) != 0) {
        std::printf("Error: %s synchronization fail\n", name.c_str());
        return -1;
    }
    return 0;
}

// The third argument of the recovery call depends on the named node: another node gives 1, while
// this node or no node gives 0.
int run_splitbrain(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    int source = 0;
    if (c.has_node) {
        if (const int rc = check_nodelist_value(c.node.c_str(), nullptr); rc != 0) return rc;
        // The cluster's own name: in same-host mode every node shares the kernel's.
        source = c.node != com_local_node ? 1 : 0;
    }
    std::vector<node_iplist_t> nodes;
    if (read_nodes("cvhadrbd_splitbrain_recovery", nodes) != 0) return -1;
    return manually_splitbrain_recovery(name.c_str(), &nodes, source);
}

// Prepares a stopped resource for use on one node: it opens the resource there and then creates
// its metadata. The node defaults to the local one.
int run_valid(const mirror_cmd& c) {
    (void)init_drbd84_ver(nullptr);
    if (!res_exists(c.res)) {
        warn_missing(c.res);
        return -1;
    }
    // Metadata is about to be created on the disk that a running resource would be using, so a
    // running one is refused.
    if (check_drbd_res_running(c.res) == 0) {
        std::fprintf(stderr, "Warning: The mirror resource '%s' is running.\n", c.res.c_str());
        return -1;
    }
    const std::string target = c.has_node ? c.node : com_local_node;
    // Tested ahead of read_nodes so that a machine with no cluster yet gets advice on what to do
    // and not a read error.
    if (access(HACF, F_OK) != 0) {
        std::fprintf(stderr, "ERROR: You haven't config cluster, please config cluster first(cluster-init).\n");
        return -1;
    }
    std::vector<node_iplist_t> nodes;
    if (read_nodes("valid_drbd", nodes) != 0) return -1;
    // A best-effort step whose result is dropped; the two calls below decide the outcome.
    if (check_proc_drbd_exists() == 0) (void)mirror_updown_resource(c.res.c_str(), 1, 0);
    const std::vector<std::string> resources{c.res};
    // The resource has to be opened on the target before the metadata is created, and a failure
    // ends the command with the library's code.
    if (const int rc = open_node_resources(resources, target, 0); rc != 0) return rc;
    return create_resource_metadata(&nodes, resources, target);
}

int run_check_link(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    // The library's code goes back unchanged, so a caller can tell its different failures apart.
    return check_mirror_link(name.c_str(), nullptr);
}

// The same command is run either through the cluster call or on this machine alone, depending on
// attach_everywhere.
int run_attach(const mirror_cmd& c) {
    const std::string name = mirror_resolve(c.res);
    if (name.empty()) return -1;
    const std::string cmd = "drbdadm attach " + cvha::shell_quote(name) + " >/dev/null 2>&1";
    if (c.attach_everywhere) return com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 1);
    return ha_popen(cmd, 1);
}

int run_proxy(const mirror_cmd& c, bool start) {
    std::string target;
    // "all" is a word of the command line and not a node name, so it skips the check and leaves
    // target empty, just as giving no node does.
    if (c.has_node && c.node != "all") {
        if (const int rc = check_nodelist_value(c.node.c_str(), nullptr); rc != 0) return rc;
        target = c.node;
    }
    // orc records a stopped proxy only after a 0 here: the status stays 0
    // so that a later start is not lost.
    (void)com_execute_command_on_cluster(std::string("/etc/init.d/drbd-proxy ") + (start ? "start" : "stop") +
                                             " >/dev/null 2>&1",
                                         nullptr, target, nullptr, 0, 0, 1);
    // Runs after the proxy has been started, because adjust brings the resources in line with
    // their configuration, and that may route them through the proxy. A stop needs no such step.
    if (start) (void)com_execute_command_on_cluster("drbdadm adjust all >/dev/null 2>&1", nullptr, target, nullptr, 0, 0, 1);
    return 0;
}

}  // namespace

// An empty string means failure. Callers must test for it before building a command, since drbdadm
// would otherwise be given an empty name.
std::string mirror_resolve(const std::string& mirror) {
    std::string name;
    if (get_drbd_res_and_dev(mirror, &name, nullptr) != 0) return {};
    return name;
}

// The DRBD driver creates this entry when it is loaded, so its presence is enough and the content
// need not be read.
bool mirror_module_loaded() { return access(cvha::PROC_DRBD, F_OK) == 0; }

// Runs one parsed command and returns its code. result_line starts as true and is handed on to
// run_add alone, so the other commands keep the result line.
int mirror_run(const mirror_cmd& c, bool* result_line) {
    *result_line = true;
    // Null stands for "no resource given", which status, up and down receive in place of an empty
    // string.
    const std::string* res = c.has_res ? &c.res : nullptr;
    switch (c.op) {
    case mirror_op::add: return run_add(c, result_line);
    case mirror_op::del: return run_delete(c);
    case mirror_op::modify: return run_modify(c);
    case mirror_op::global_modify: return run_global_modify(c);
    case mirror_op::sync_rate: return run_sync_rate(c);
    case mirror_op::start: return run_start_stop(c, true);
    case mirror_op::stop: return run_start_stop(c, false);
    case mirror_op::set: return run_set(c);
    case mirror_op::full_sync: return run_full_sync(c);
    case mirror_op::splitbrain: return run_splitbrain(c);
    case mirror_op::valid: return run_valid(c);
    case mirror_op::state: return mirror_state(c);
    case mirror_op::status: return mirror_status(res, c.detail);
    case mirror_op::display:
        return mirror_display(c.has_display ? &c.display : nullptr, c.has_display_res ? &c.display_res : nullptr);
    case mirror_op::add_link: return mirror_add_link(c);
    case mirror_op::switch_link: return mirror_switch_link(c);
    case mirror_op::open_node: return mirror_open_node(c);
    case mirror_op::get_valid_node: return mirror_get_valid_node(c);
    case mirror_op::up: return mirror_up(res);
    case mirror_op::down: return mirror_down(res);
    case mirror_op::resize: return mirror_resize(c.res, c.has_size ? &c.size : nullptr);
    case mirror_op::format: return mirror_format(c);
    case mirror_op::create_script: return mirror_create_script(c.res);
    case mirror_op::detect_mode: return mirror_detect_mode(c.res);
    case mirror_op::switch_mode: return switch_mirror_mode(c.mode);
    case mirror_op::check_link: return run_check_link(c);
    case mirror_op::attach: return run_attach(c);
    case mirror_op::proxy_stop: return run_proxy(c, false);
    case mirror_op::proxy_start: return run_proxy(c, true);
    // "none" leads to the -1 below. As the switch has no default label, a compiler can warn when a
    // new operation is added to the enumeration but not here.
    case mirror_op::none: break;
    }
    return -1;
}
