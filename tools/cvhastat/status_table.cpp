// The status table of cvhastat. Cells are a blank and the text, left-justified
// in the column's width (a longer text shifts the rest of the row); rows after
// a node's first start under the heartbeat column, which then holds the node's
// lock-disk and mirror cells.
#include "tools/cvhastat/status_table.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "admin/macinfo.h"
#include "clients/states.h"
#include "common/drbd_res.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tools/cvhastat/status_common.h"

namespace {

// Turns the cluster state file into rows of text: node_block takes one node element at a time and
// pairs it with the services that have a srvnode for it, so a service can appear under several
// nodes. A row stays open until the next service or the end of the node, because later rows carry
// the lock disk and the mirrors in their heartbeat column. Those side cells draw on further
// configuration files. Service cells also raise a shared fault level, which chooses the legend
// once the last node is written. The six column widths add up to 80.
constexpr std::size_t kNodeWidth = 16;
constexpr std::size_t kStatusWidth = 8;
constexpr std::size_t kHbWidth = 16;
constexpr std::size_t kSrvWidth = 16;
constexpr std::size_t kSrvStatusWidth = 18;
constexpr std::size_t kEnableWidth = 6;
constexpr std::size_t kSrvStatusMax = 31;
constexpr std::size_t kInstanceSuffixMax = 3;
// Blanks for the NodeName and Status columns, 24 in all, so that what follows starts under
// HeartbeatLink. It is built from the widths and moves with them.
const std::string kContinuation(kNodeWidth + kStatusWidth, ' ');
const std::string kIndent(16, ' ');

// Initial values of a mirror's role and connection state.
constexpr int kRoleInit = 5;
constexpr int kCstateInit = 22;

// The leading blank counts towards the width: "n1" in 16 columns is a blank, the name and 13
// blanks. A text of 16 characters or more overflows that column, yet stays apart from the next
// cell, which brings its own blank.
std::string cell(const std::string& text, std::size_t width) {
    std::string c = " " + text;
    if (c.size() < width) c.append(width - c.size(), ' ');
    return c;
}

// A node without a status attribute arrives here as 0 and so reads UNKNOWN, as does a state above
// 3.
const char* node_state_word(int status) {
    switch (status) {
    case 1:
    case 2:
        return "UP";
    case 3:
        return "DOWN";
    default:
        return "UNKNOWN";
    }
}

// Online links by name, the others as dashes of the name's length.
std::string hblink_cell(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr l : cvha::xml_children(node)) {
        if (!cvha::xml_is_element(l, "hblink")) continue;
        const auto name = xml_get_prop(l, "name");
        const auto status = int_prop(l, "status");
        // A link lacking its name or its status leaves no trace, not even a comma. With eth0 at 1,
        // eth1 at 0 and a nameless third link the cell is "eth0,----".
        if (!name || !status) continue;
        if (!text.empty()) text += ",";
        text += *status == 1 ? *name : std::string(name->size(), '-');
    }
    return text;
}

// Whether a DiskMount resource of the configuration is a mirror device.
bool has_drbd_diskmount() {
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    for (xmlNodePtr srv : cvha::xml_children(xml_get_root_node(doc.get()))) {
        if (!cvha::xml_is_element(srv, "service")) continue;
        for (xmlNodePtr res : cvha::xml_children(srv)) {
            if (cvha::xml_is_element(res, "DiskMount") && xml_get_prop(res, "type") == "drbd") return true;
        }
    }
    return false;
}

// The NIC of the node that holds the node's first mirror address, or "--".
// None when the node's NIC list cannot be read.
std::optional<std::string> mirror_link(const std::string& res, const std::string& node) {
    // The failure and the "--" differ for the caller: without a NIC list mirror_cell gives up the
    // whole cell, while an address found on no NIC still yields a cell such as MI(r0,--).
    std::vector<nic_info_t> nics;
    if (com_get_nic_info_from_macfile(cvha::MAC_GLOBAL_CF, node, nics, "") != 0) {
        std::fprintf(stderr, "get NIC of %s from %s failed.\n", node.c_str(), cvha::MAC_GLOBAL_CF);
        return std::nullopt;
    }
    std::vector<std::string> addrs;
    int port = 0;
    if (get_drbd_res_ip(res, addrs, &port, node, false) != 0 || addrs.empty()) return "--";
    for (const auto& nic : nics) {
        for (const auto& a : nic.ipaddrs) {
            if (a == addrs.front()) return nic.name;
        }
    }
    return "--";
}

std::string mirror_cell(xmlNodePtr mirror, const std::string& res, const std::string& node) {
    const int role = int_prop(mirror, "role").value_or(kRoleInit);
    const int cstate = int_prop(mirror, "cstate").value_or(kCstateInit);
    // Both values must be the initial ones for the mirror to count as having no state. Missing
    // attributes take the same values, so a mirror element with a name alone gives an empty cell.
    if (role == kRoleInit && cstate == kCstateInit) return "";
    const std::string cs = drbd_cstate_to_str(cstate);
    std::string link = "--";
    // The NIC is looked up for these connection states alone. A mirror in another state shows "--"
    // without needing the NIC list, so an unreadable list does not blank it.
    if (cs.find("Connected") != std::string::npos || cs.find("SyncSource") != std::string::npos ||
        cs.find("SyncTarget") != std::string::npos) {
        const auto nic = mirror_link(res, node);
        if (!nic) return "";
        link = *nic;
    }
    // A missing dstate counts as 0 and is marked diskless too. A disconnected mirror r0 with
    // dstate 0 gives MI(r0,--,dl).
    const char* diskless = int_prop(mirror, "dstate").value_or(0) == 0 ? ",dl" : "";
    return "MI(" + res + "," + link + diskless + ")";
}

// The node's lock-disk cell; none when the configuration in force has no
// lock disk (an empty cell when its state is not known).
std::optional<std::string> lockdisk_cell(const std::string& node) {
    // Three outcomes must stay distinct for node_block: none means no lock-disk row at all, an
    // empty text still takes a row, and a non-empty one can displace the mirrors.
    if (check_qdisk_in_domain(cvha::HA_CF_START_BAK) == -1) return std::nullopt;
    std::string device;
    if (read_qdisk_from_hacf(cvha::HA_CF_START_BAK, device, node) != 0) return "";
    xml_doc_ptr doc = xml_get_doc(cvha::LOCKDISK_XML);
    // The search covers the first node element under the root; names in later ones are not seen.
    // The name must match in full, so n10 does not answer for n1.
    xmlNodePtr first = xml_get_child_node(xml_get_root_node(doc.get()), "node", nullptr, nullptr);
    for (xmlNodePtr n : cvha::xml_children(first)) {
        if (!cvha::xml_is_element(n, "name") || xml_get_content(n) != node) continue;
        const auto status = xml_get_prop(n, "status");
        if (!status) return "";
        if (*status == "unknown") return "LDisk(UNKNOWN)";
        // A status other than "unknown" and "active" counts as offline, not just "inactive".
        return *status == "active" ? "LDisk(ONLINE)" : "LDisk(OFFLINE)";
    }
    return "";
}

// Legend level of one service cell: 2 for a storage fault or an unstable
// service, 1 for another failed operation, else 0.
int legend_level(int status, int result, int fail_rsc) {
    // An unstable service reaches level 2 even when its last operation succeeded, so the legend
    // can appear without a fault letter in the table.
    if (fail_rsc == 0x4 || fail_rsc == 0x8 || fail_rsc == 0x40 || status == 4) return 2;
    return result != 1 ? 1 : 0;
}

std::string service_cells(xmlNodePtr service, xmlNodePtr srvnode, const std::string& node, int* level) {
    std::string name = xml_get_prop(service, "srvid").value_or("");
    for (xmlNodePtr inst : cvha::xml_children(service)) {
        // The first instance running on this node names the cell: service web with instance 3
        // there becomes "web:3". The suffix is cut to the colon and two digits, so 12 gives ":12"
        // and 123 gives ":12" as well.
        if (cvha::xml_is_element(inst, "instance") && xml_get_prop(inst, "run_node") == node) {
            name += (":" + std::to_string(int_prop(inst, "id").value_or(0))).substr(0, kInstanceSuffixMax);
            break;
        }
    }
    const int status = int_prop(srvnode, "status").value_or(0);
    const int result = int_prop(srvnode, "result").value_or(0);
    const int fail_rsc = int_prop(srvnode, "fail_rsc").value_or(0);
    *level = std::max(*level, legend_level(status, result, fail_rsc));
    std::string row = cell(name, kSrvWidth) + cell(srv_status_text(status, result, fail_rsc), kSrvStatusWidth);
    // A missing mgmt is read as 0 and shows NO. A value other than 0 or 1 adds no cell, which is
    // harmless to the layout because Enable is the last column.
    const int mgmt = int_prop(service, "mgmt").value_or(0);
    if (mgmt == 1 || mgmt == 0) row += cell(mgmt == 1 ? "YES" : "NO", kEnableWidth);
    return row;
}

// Appends the node's block to out and raises level where a service calls for it. The caller must
// pass the same level for all nodes, since the legend belongs to the whole table.
void node_block(std::string& out, xmlNodePtr root, xmlNodePtr node, const std::vector<std::string>& mirror_names,
                int* level) {
    const std::string name = xml_get_prop(node, "name").value_or("");
    std::vector<std::string> mirrors;
    for (const auto& res : mirror_names) {
        xmlNodePtr m = xml_get_child_node(node, "mirror", "name", res.c_str());
        // An empty cell is kept as well, so a mirror without a state still uses up a row.
        if (m != nullptr) mirrors.push_back(mirror_cell(m, res, name));
    }
    const auto lockdisk = lockdisk_cell(name);

    std::string row = cell(name, kNodeWidth) + cell(node_state_word(int_prop(node, "status").value_or(0)), kStatusWidth) +
                      cell(hblink_cell(node), kHbWidth);
    std::size_t next_mirror = 0;
    int services = 0;
    for (xmlNodePtr service : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(service, "service")) continue;
        xmlNodePtr srvnode = xml_get_child_node(service, "srvnode", "nodeid", name.c_str());
        if (srvnode == nullptr) continue;
        // The first service shares the row with the node's own cells. From the second on, the
        // finished row is written and a new one begun. With three services, a lock disk and
        // mirrors r0 and r1, the lock disk stands beside the second service, r0 beside the third,
        // and r1 gets a row after them.
        if (services++ > 0) {
            out += row + "\n";
            std::string side;
            if (services == 2 && lockdisk) side = *lockdisk;
            else if (next_mirror < mirrors.size()) side = mirrors[next_mirror++];
            row = kContinuation + cell(side, kHbWidth);
        }
        row += service_cells(service, srvnode, name, level);
    }
    // Writes the last open row. For a node with no services this is the row with its name, state
    // and links.
    out += row + "\n";
    // Without continuation rows a lock disk with a state hides the mirrors.
    if (services <= 1 && lockdisk) {
        out += kContinuation + cell(*lockdisk, kHbWidth) + "\n";
        // Moving the index to the end makes the loop below print nothing. An empty lock-disk cell
        // leaves it alone, so the mirrors follow the blank row.
        if (!lockdisk->empty()) next_mirror = mirrors.size();
    }
    for (; next_mirror < mirrors.size(); ++next_mirror) out += kContinuation + cell(mirrors[next_mirror], kHbWidth) + "\n";
    out += "\n";
}

}  // namespace

std::string srv_status_text(int status, int result, int fail_rsc) {
    static const char* const kWords[] = {"stopped", "running", "starting", "stopping", "unstable"};
    std::string text = status >= 0 && status <= 4 ? kWords[status] : "unknown";
    // Fault flags count only for an operation that did not succeed: 0x48 with result 1 gives
    // "running", with result 2 "running:str(S)".
    if (result == 1) return text;
    switch (result) {
    case 2:
        text += ":str";
        break;
    case 3:
        text += ":stu";
        break;
    case 4:
    case 5:
        text += ":stp";
        break;
    case 6:
        text += ":op";
        break;
    default:
        text += ":unk";
        break;
    }
    text += "(";
    if (fail_rsc & 0x1) text += "I";
    if (fail_rsc & 0x2) text += "A";
    if (fail_rsc & 0x4) text += "M";
    // Two flags share the letter S, tested together so that it appears once when both are set.
    if (fail_rsc & (0x8 | 0x40)) text += "S";
    if (fail_rsc & 0x10) text += "W";
    if (fail_rsc & 0x20) text += "T";
    if (fail_rsc & 0x80) text += "B";
    if (fail_rsc & 0x100) text += "P";
    if (fail_rsc & 0x200) text += "L";
    text += ")";
    return text.substr(0, kSrvStatusMax);
}

int cvhastat_status_table(std::string& out, std::time_t now, int product_type) {
    xml_doc_ptr doc = xml_get_doc(cvha::ONLINE_STATUS_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    // Returning before the first append leaves out as the caller passed it.
    if (root == nullptr) {
        std::fprintf(stderr, "Warning: The HA system is not running now, please start it first.\n");
        return -1;
    }
    std::vector<std::string> mirror_names;
    // A failed listing may have filled part of the vector, so it is emptied and the table goes on
    // without mirrors. The mirrors do not depend on product_type, which governs the note alone.
    if (has_drbd_diskmount() && get_drbd_resources(mirror_names, static_cast<int>(DRBD_RES_NAME_MAX) + 1) < 0) {
        mirror_names.clear();
    }

    char date[64];
    // The text from ctime_r ends in a newline, so no other is added; the fallback supplies one to
    // keep the notes on their own line.
    out += "\n" + kIndent + "Date: " + (ctime_r(&now, date) != nullptr ? date : "\n");
    if (product_type == 2 || product_type == 3 || product_type == 5) out += kIndent + "Note: MI - Mirror, dl - Diskless\n";
    out += kIndent + "Note: LDisk - LockDisk\n\n";
    struct column {
        const char* heading;
        std::size_t width;
    };
    const column columns[] = {{"NodeName", kNodeWidth},       {"Status", kStatusWidth},
                              {"HeartbeatLink", kHbWidth},    {"ServiceName", kSrvWidth},
                              {"ServiceStatus", kSrvStatusWidth}, {"Enable", kEnableWidth}};
    std::string heading, rule;
    for (const auto& c : columns) {
        heading += cell(c.heading, c.width);
        rule += cell(std::string(std::string(c.heading).size(), '-'), c.width);
    }
    out += heading + "\n" + rule + "\n";

    int level = 0;
    for (xmlNodePtr node : cvha::xml_children(root)) {
        if (cvha::xml_is_element(node, "node")) node_block(out, root, node, mirror_names, &level);
    }

    out += "\n";
    // Level 1 brings the letters and suffixes, level 2 the advice as well. One service at level 2
    // on one node is enough.
    if (level != 0) {
        out += "\n";
        out += "str - start fail  stp - stop fail  stu - status fail  op - operation error\n";
        out += "  A - Application   I - IP   S - Storage   M - Mount\n";
        out += "  W - Work link     T - Time out     B - Split brain\n";
        out += "  P - Ping     L - Lock or unlock fail\n";
        if (level == 2) {
            out += "Note: Please run clear-fault afterrepaired storage error or unstable status.\n"
                   "      Perhaps you need run service-start .to start service manually.\n";
        }
    }
    out += "\n";
    return 0;
}
