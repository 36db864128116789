// Mirror usability for service migrations: connection states read through
// the mirror tool (here or on a node), the resynchronisation switch of
// hide.cf, the peer's answer to a ping, and the domain test.
#include "admin/mirror_check.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "admin/kvfile.h"
#include "admin/remote_exec.h"
#include "common/glue.h"
#include "common/ravlet_file.h"
#include "common/cfreader.h"
#include "common/drbd_res.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// The answers of the state queries that count as a connection state. The size must match the list:
// a larger one would leave null pointers at the end, which known_cstate would compare with a
// string.
constexpr std::array<const char*, 22> kCstates = {
    "Connected",    "StandAlone",   "Disconnecting", "Unconnected", "Timeout",     "BrokenPipe",
    "NetworkFailure", "ProtocolError", "TearDown",   "WFConnection", "WFReportParams", "StartingSyncS",
    "StartingSyncT", "WFBitMapS",   "WFBitMapT",     "WFSyncUUID",  "SyncSource",  "SyncTarget",
    "PausedSyncS",  "PausedSyncT",  "VerifyS",       "VerifyT",
};

bool known_cstate(const std::string& s) {
    for (const char* c : kCstates) {
        if (s == c) {
            return true;
        }
    }
    return false;
}

// Cuts at the first CR or LF, as known_cstate wants an exact match: "Connected\n" becomes
// "Connected". Output without a line end is kept whole.
std::string first_line(const std::string& out) {
    const auto end = out.find_first_of("\r\n");
    return end == std::string::npos ? out : out.substr(0, end);
}

bool begins(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Runs a command here or on node; its first output line.
std::string run_first_line(const std::string& cmd, const char* node, std::size_t size) {
    // Both statuses are dropped; the callers judge the line itself against their list of known
    // states, so an empty or foreign answer counts as no state.
    std::string out;
    if (node != nullptr && ha_get_localnode() != node) {
        (void)com_execute_command_on_remote(cmd, nullptr, node, &out, size, 0);  // no answer: no state
    } else {
        (void)com_execute_command_on_local(cmd, &out, size, 0, 0);
    }
    return first_line(out);
}

// Two ways to one answer: with online 0 the mirror tool is asked on node itself, else this node
// asks the tool about the nodes of ha.cf in turn. An empty string stands for no known state on
// either path.
std::string mirror_cstate(const std::string& res, int online, const char* node) {
    if (online == 0) {
        const std::string cs =
            run_first_line("cvhamirror -state " + cvha::shell_quote(res) + " cs 2>/dev/null", node, 512);
        return known_cstate(cs) ? cs : std::string();
    }
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "get cluster node failed, please check ha.cf\n");
        return {};
    }
    // With node null the first node with a known state wins; a node that ha.cf does not list
    // matches nothing and gives an empty string.
    for (const auto& n : nodes) {
        if (node != nullptr && n.node != node) {
            continue;
        }
        const std::string cs = run_first_line("cvhamirror -state " + cvha::shell_quote(res) + " cs onlinexml " +
                                                  cvha::shell_quote(n.node) + " 2>/dev/null",
                                              nullptr, 512);
        if (known_cstate(cs)) {
            return cs;
        }
    }
    return {};
}

constexpr const char* kRolePairs[] = {"Primary/Secondary", "Secondary/Primary", "Secondary/Secondary",
                                     "Primary/Unknown", "Secondary/Unknown"};
// Compared as prefixes: "UpToDate/Inconsistent" passes known_dstate on its first half, and the
// second half is not looked at.
constexpr const char* kDstates[] = {"Diskless", "Attaching", "Failed",   "Negotiating", "Inconsistent",
                                    "Outdated", "DUnknown",  "Consistent", "UpToDate"};

// Runs cmd on node (null or this node: here); its exit status.
int run_on(const std::string& cmd, const char* node) {
    if (node != nullptr && ha_get_localnode() != node) {
        return com_execute_command_on_remote(cmd, nullptr, node, nullptr, 0, 0);
    }
    return com_execute_command_on_local(cmd, nullptr, 0, 0, 0);
}

// Runs cmd on node, or on each node of ha.cf until one succeeds.
int run_on_some_node(const std::string& cmd, const char* node, const char* yes, const char* no) {
    if (node != nullptr) {
        const int rc = run_on(cmd, node);
        cl_log(LOG_DEBUG, rc == 0 ? yes : no, node);
        return rc;
    }
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "get cluster node failed, please check ha.cf\n");
        return -1;
    }
    // Stays -1 when the list is empty; otherwise the loop leaves the status of the last node
    // tried.
    int rc = -1;
    for (const auto& n : nodes) {
        rc = run_on(cmd, n.node.c_str());
        if (rc == 0) {
            cl_log(LOG_DEBUG, yes, n.node.c_str());
            return 0;
        }
    }
    return rc;
}

// The first line of a drbdadm query when it begins with one of the states
// (each a whole half for role and disk pairs).
int drbdadm_query(const char* what, const std::string& res, std::string& out, const char* node,
                  bool (*known)(const std::string&)) {
    const std::string line = run_first_line(std::string("drbdadm ") + what + " " + cvha::shell_quote(res) +
                                                " 2>/dev/null",
                                            node, 512);
    // out is written after the check, so a failed query leaves the caller's string as it was.
    if (!known(line)) {
        return -1;
    }
    out = line;
    return 0;
}

bool known_role_pair(const std::string& s) {
    for (const char* r : kRolePairs) {
        if (s == r) {
            return true;
        }
    }
    return false;
}

bool known_dstate(const std::string& s) {
    for (const char* d : kDstates) {
        if (begins(s, d)) {
            return true;
        }
    }
    return false;
}

bool has_word(const std::string& text, const std::string& word) {
    std::vector<std::string> words;
    return ha_conver_value_to_list(text, words) == 0 && is_data_exist_in_list(words, word) == 1;
}

}  // namespace

// The order decides: a broken connection is -1 before anything else, a running resynchronisation
// is settled by hide.cf, and for the rest the peer must answer a ping. States such as PausedSyncS
// or VerifyS are in neither list and so go on to the ping.
int check_mirror_res_state(const std::string& mirror, int online, const char* node) {
    std::string res;
    if (mirror.empty() || get_drbd_res_and_dev(mirror, &res, nullptr) != 0) {
        return -1;
    }
    std::string peer;
    // A missing peer address is no error here: the cleared string skips the ping further down.
    if (get_drbd_addr(res, peer, 0, true) != 0) {
        peer.clear();
    }
    const std::string cs = mirror_cstate(res, online, node);
    for (const char* down : {"StandAlone", "WFConnection", "Disconnecting", "Unconnected", "Timeout", "BrokenPipe",
                             "NetworkFailure", "ProtocolError", "TearDown"}) {
        if (begins(cs, down)) {
            return -1;
        }
    }
    if (begins(cs, "SyncTarget") || begins(cs, "SyncSource")) {
        // A first value of 1 for mirror_remote_mount lets a resynchronising mirror count as
        // usable; without the key or with another value the answer is 9.
        const auto v = ha_get_value_from_cffile(cvha::HIDE_CF, std::string("mirror_remote_mount"));
        return !v.empty() && v.front() == "1" ? 0 : 9;
    }
    if (peer.empty()) {
        return 0;
    }
    const std::string ping = "cvhacluster -ping " + cvha::shell_quote(peer) + " -nonlog";
    int rc;
    // The ping leaves from node when one is given, so it tests that node's path to the peer and
    // not this one's.
    if (node != nullptr && ha_get_localnode() != node) {
        rc = com_execute_command_on_remote(ping, nullptr, node, nullptr, 0, 0);
    } else {
        rc = com_execute_command_on_local(ping, nullptr, 0, 0, 0);
    }
    return rc == 0 ? 0 : -1;
}

int check_srv_mirror_state(const char* srv, std::string* bad_mirror, const char* node) {
    if (access(cvha::HASERVICES_START_BAK, R_OK) != 0) {
        std::fprintf(stderr, "Warning: File %s does not exist.", cvha::HASERVICES_START_BAK);
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_START_BAK);
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), srv);
    if (s == nullptr) {
        return -1;
    }
    // The kind of service decides where its mirrors are named: a "mirror" service has them in the
    // scripts of its Application elements, another in the device of its DiskMount elements of type
    // drbd. An absent attribute compares unequal, so it counts as another.
    const bool mirror_srv = xml_get_prop(s, "multinstance") == std::optional<std::string>("mirror");
    for (xmlNodePtr r : cvha::xml_children(s)) {
        std::string mirror;
        int online = 0;
        if (mirror_srv && cvha::xml_is_element(r, "Application")) {
            const std::string script = xml_get_prop(r, "script").value_or("");
            if (script.empty() || get_drbd_res_from_script(script, mirror) != 0) {
                // An Application without a script, or whose script yields no mirror, is passed
                // over and does not fail the service.
                continue;
            }
            online = 1;
        } else if (!mirror_srv && cvha::xml_is_element(r, "DiskMount") &&
                   xml_get_prop(r, "type") == std::optional<std::string>("drbd")) {
            mirror = xml_get_prop(r, "device").value_or("");
        } else {
            continue;
        }
        // The first bad mirror ends the walk, so with one at 9 and a later one at -1 the result is
        // 9. A service without mirrors gives 0.
        if (const int st = check_mirror_res_state(mirror, online, node); st != 0) {
            if (bad_mirror != nullptr) {
                *bad_mirror = mirror;
            }
            return st;
        }
    }
    return 0;
}

// Both names must be in the same entry of the domain list; with entries "a b" and "c d", a and b
// give 0 while a and c give -1.
int check_nodes_in_same_domain(const char* node_a, const char* node_b) {
    if (node_a == nullptr || node_b == nullptr) {
        return -1;
    }
    for (const auto& nodes : get_domain_nodes_list()) {
        if (has_word(nodes, node_a) && has_word(nodes, node_b)) {
            return 0;
        }
    }
    return -1;
}

int check_proc_drbd_exists() { return access(cvha::PROC_DRBD, F_OK) == 0 ? 0 : -1; }

// The pipe ends with grep -v grep, so its status is 0 when a line other than the search's own is
// left.
int check_drbdproxy_local() {
    return com_execute_command_on_local("ps -A | grep drbdproxy | grep -v grep >> /dev/null 2>&1", nullptr, 0, 0, 0) ==
                   0
               ? 0
               : -1;
}

int check_drbdproxy_running(const char* node) {
    return run_on_some_node("ps -A | grep drbdproxy | grep -v grep > /dev/null 2>&1", node,
                            "mirror proxy is running on %s.", "mirror proxy is not running on %s.");
}

int check_drbd_running(const char* node) {
    // The local file is a shortcut for the null case: when it exists, ha.cf is not read and no
    // node is asked.
    if (node == nullptr && check_proc_drbd_exists() == 0) {
        return 0;
    }
    const std::string cmd = "ls -l " + cvha::shell_quote(cvha::PROC_DRBD) + " >/dev/null 2>&1";
    return run_on_some_node(cmd, node, "mirror is running on %s.", "mirror is not running on %s.");
}

int check_drbd_diskmount_exists() {
    if (access(cvha::HASERVICES_XML, R_OK) != 0) {
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    for (xmlNodePtr s : cvha::xml_children(root)) {
        for (xmlNodePtr r : cvha::xml_children(s)) {
            if (cvha::xml_is_element(r, "DiskMount") && xml_get_prop(r, "type") == std::optional<std::string>("drbd")) {
                return 0;
            }
        }
    }
    return -1;
}

int get_mirror_cstate(const std::string& res, std::string& out, const char* node) {
    std::string cs = mirror_cstate(res, 0, node);
    // out is assigned on success alone, so the caller's old string survives a -1.
    return cs.empty() ? -1 : (out = std::move(cs), 0);
}

int get_mirror_cstate_online(const std::string& res, std::string& out, const char* node) {
    std::string cs = mirror_cstate(res, 1, node);
    return cs.empty() ? -1 : (out = std::move(cs), 0);
}

std::vector<std::string> get_srv_nic_devices_on_node(xmlNodePtr srv, const char* node) {
    std::vector<std::string> out;
    if (srv == nullptr || node == nullptr) {
        return out;
    }
    for (xmlNodePtr nic : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(nic, "PubNIC") || xml_get_prop(nic, "type") != std::optional<std::string>("single")) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(nic)) {
            if (!cvha::xml_is_element(m, "member") || xml_get_prop(m, "nodename") != std::optional<std::string>(node)) {
                continue;
            }
            const std::string dev = xml_get_prop(m, "device").value_or("");
            // A device of one or two characters does not end the search: with members "e0" and
            // "eth0" for the node, "eth0" is taken. The break then keeps it to one device per NIC,
            // and a NIC without a match leaves no gap in the result.
            if (dev.size() > 2) {
                out.push_back(dev);
                break;
            }
        }
    }
    return out;
}

int get_drbd_remote_cstate(const std::string& res, std::string& out) {
    std::string peer;
    if (get_drbd_remote_node(res, peer) != 0) {
        return -1;
    }
    const std::string cs =
        run_first_line("drbdadm cstate " + cvha::shell_quote(res) + " 2>/dev/null", peer.c_str(), 512);
    if (!known_cstate(cs)) {
        return -1;
    }
    out = cs;
    return 0;
}

int get_drbd_role(const std::string& res, std::string& out, const char* node) {
    return drbdadm_query("role", res, out, node, known_role_pair);
}

int get_drbd_dstate(const std::string& res, std::string& out, const char* node) {
    return drbdadm_query("dstate", res, out, node, known_dstate);
}

int check_all_drbd_res_healthy() {
    std::vector<std::string> names;
    // Zero mirrors and a negative result both end in -1, so a node without mirrors is not called
    // healthy.
    if (get_drbd_resources(names, static_cast<int>(DRBD_RES_NAME_MAX) + 1) <= 0) {
        return -1;
    }
    for (const auto& r : names) {
        std::string cs, ro;
        // "Connected" or a state with "Sync" in it will do: SyncTarget, PausedSyncS and WFSyncUUID
        // pass, while WFBitMapS and VerifyS give -1.
        if (get_mirror_cstate(r, cs, nullptr) != 0 || (!begins(cs, "Connected") && cs.find("Sync") == std::string::npos)) {
            return -1;
        }
        // Narrower than known_role_pair: Primary/Unknown is a valid answer there but fails here,
        // since the peer's role must be known.
        if (get_drbd_role(r, ro, nullptr) != 0 ||
            !(begins(ro, "Secondary/Primary") || begins(ro, "Primary/Secondary") || begins(ro, "Secondary/Secondary"))) {
            return -1;
        }
    }
    return 0;
}

int check_drbd_config_file_breakage() {
    const std::string path = std::string(cvha::DRBD_CONF_DIR) + "/global_common.conf";
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "get mirror globle file error !\n");
        return 1;
    }
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
        std::fprintf(stderr, "%s: ERROR Get nodelist from file %s error.\n", "check_drbd_config_file_breakage",
                     cvha::HA_CF);
        return 1;
    }
    const std::string self = ha_get_localnode();
    bool compared = false;
    for (const auto& n : nodes) {
        // Nodes that do not answer are left out of the comparison; they matter through the
        // compared flag below.
        if (n.node == self || check_node_can_communicate(&n, n.node, nullptr) != 0) {
            continue;
        }
        // The node name keeps the copy apart from the local file: from nodeB it becomes
        // global_common.conf.nodeB, in the same directory.
        const std::string copy = path + "." + n.node;
        // A node that answers but does not deliver the file ends the check with 1, as a difference
        // does.
        if (get_file_from_node(path, copy, n.node, &nodes) != 0) {
            std::fprintf(stderr, "Copy file %s from %s to localhost error.\n", path.c_str(), n.node.c_str());
            cl_log(LOG_ERR, "Copy file %s from %s to localhost error", path.c_str(), n.node.c_str());
            return 1;
        }
        if (com_diff_file(copy, path) != 0) {
            std::fprintf(stderr, "The configuration file %s has broken between our host and %s.\n", path.c_str(),
                         n.node.c_str());
            cl_log(LOG_ERR, "The configuration file %s has broken between our host and %s", path.c_str(),
                   n.node.c_str());
            return 1;
        }
        compared = true;
    }
    // Without this flag a node that reached nobody would report equal files.
    return compared ? 0 : 1;
}
