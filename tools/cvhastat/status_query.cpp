// Queries of cvhastat on the cluster state file. Every query parses the file
// anew (through its fresh private copy); messages go to standard error, the
// value found to standard output.
#include "tools/cvhastat/status_query.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "common/glue.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tools/cvhastat/status_common.h"

namespace {

// Fault bits of a service on a node that make it abnormal at once, with the
// line printed and the text logged.
struct fault_bit {
    // The bit is tested against the node's fail_rsc value. The logged text is a format that
    // receives the service first and the node second, so a new row needs two %s in that order.
    long bit;
    const char* printed;
    const char* logged;
};
// Messages appear in row order, not bit order. A bit without a row, such as 0x2, does not make the
// service abnormal in the first stage.
const fault_bit kFaultBits[] = {
    {0x1, "IP abnormal!", "IP resource of service %s is abnormal on node %s."},
    {0x4, "Net storage abnormal!", "Diskmount(net) resource of service %s is abnormal on node %s."},
    {0x8, "Non-net storage abnormal!", "Diskmount(non-net) resource of service %s is abnormal on node %s."},
    {0x40, "Rawdisk storage abnormal!", "Rawdisk resource of service %s is abnormal on node %s."},
    {0x10, "Work link abnormal!", "Work link resource of service %s is abnormal on node %s."},
};

// Resource kind bits of an application: left out of the second stage.
constexpr int kKindApplication = 2;

// The state file's root, or null after the failure message (also logged by
// the abnormal test).
xmlNodePtr open_state(const char* op, xml_doc_ptr& doc, bool log) {
    // The document is handed back through doc because the returned root points into it; the caller
    // must keep doc alive while it uses any node.
    doc = xml_get_doc(cvha::ONLINE_STATUS_XML);
    if (!doc) {
        std::fprintf(stderr, "%s get_doc fail.\n", op);
        if (log) cl_log(LOG_ERR, "%s get_doc fail.", op);
        return nullptr;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        std::fprintf(stderr, "%s: get_root_node fail.\n", op);
        if (log) cl_log(LOG_ERR, "%s: get_root_node fail.", op);
    }
    return root;
}

xmlNodePtr find_service(xmlNodePtr root, const std::string& srv) {
    return xml_get_child_node(root, "service", "srvid", srv.c_str());
}

// The same node name is matched against different attributes: "name" on a node element here,
// "nodeid" on the elements below a service or resource.
xmlNodePtr find_node(xmlNodePtr root, const std::string& node) {
    return xml_get_child_node(root, "node", "name", node.c_str());
}

// The service's srvnode element for the node, or null after the messages of
// the abnormal test.
xmlNodePtr abnormal_srvnode(xmlNodePtr root, const std::string& srv, const std::string& node) {
    xmlNodePtr service = find_service(root, srv);
    if (service == nullptr) {
        std::fprintf(stderr, "The service \"%s\" doesn't exist\n", srv.c_str());
        cl_log(LOG_ERR, "The service \"%s\" doesn't exist.", srv.c_str());
        return nullptr;
    }
    // Searched below the service, so a node that is in the cluster but not listed for this service
    // is also reported as not existing.
    xmlNodePtr srvnode = xml_get_child_node(service, "srvnode", "nodeid", node.c_str());
    if (srvnode == nullptr) {
        std::fprintf(stderr, "The node \"%s\" doesn't exist\n", node.c_str());
        cl_log(LOG_ERR, "The node '%s' doesn't exist.", node.c_str());
    }
    return srvnode;
}

// Prints a state and returns it clipped to max.
int print_clipped(int status, int max) {
    // The printed value is the one from the file and just the return value is limited: 7 with a
    // max of 5 prints 7 and returns 5. Negative values pass unchanged.
    std::printf("%d\n", status);
    return std::min(status, max);
}

// Compares whole words split at white space: "eth0 eth1" holds "eth1" but not "eth". An empty word
// never matches, since the stream yields none.
bool holds_word(const std::string& text, const std::string& word) {
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        if (w == word) return true;
    }
    return false;
}

// One sample of the second stage: whether a managed non-application resource
// of the service is not running on the node, with those resources' names.
std::optional<bool> sample_resources(const std::string& srv, const std::string& node, std::vector<std::string>* names) {
    // Parsed again on each call, so that two samples can show two moments of the cluster.
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("is_srv_abnormal_for_uncritcal", doc, true);
    // No value means the state could not be read, which callers must keep apart from false, "no
    // faulty resource found".
    if (root == nullptr) return std::nullopt;
    xmlNodePtr service = find_service(root, srv);
    if (service == nullptr) return std::nullopt;
    bool found = false;
    for (xmlNodePtr rsc : cvha::xml_children(service)) {
        if (!cvha::xml_is_element(rsc, "rsc")) continue;
        const auto mgmt = int_prop(rsc, "mgmt");
        const auto type = int_prop(rsc, "type");
        // A resource counts only if both attributes are present, mgmt is not 0 and its kind is not
        // an application.
        if (!mgmt || !type || *mgmt == 0 || *type == kKindApplication) continue;
        const auto status = int_prop(xml_get_child_node(rsc, "node", "nodeid", node.c_str()), "status");
        // A missing status for this node is not taken as a fault. Any value other than 1 is, so a
        // stopped resource with 2 counts, and so does one that is still starting with 4.
        if (!status || *status == 1) continue;
        // The loop goes on after the first hit so that names receives each faulty resource.
        found = true;
        if (names != nullptr) names->push_back(xml_get_prop(rsc, "name").value_or(""));
    }
    return found;
}

}  // namespace

// Answers two different questions. With a null node it returns 1 if the service runs on some node
// and 0 if not, printing nothing; with a node it prints that node's state and returns it, at most
// 5. Errors give -1 in both.
int cvhastat_get_srv_status(const std::string& srv, const std::string* node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("cvhastat_get_srv_status", doc, false);
    if (root == nullptr) return -1;
    xmlNodePtr service = find_service(root, srv);
    if (service == nullptr) {
        std::fprintf(stderr, "The service \"%s\" doesn't exist\n", srv.c_str());
        return -1;
    }
    if (node == nullptr) {
        for (xmlNodePtr sn : cvha::xml_children(service)) {
            // Compares the text itself, so a missing status simply does not match. One running
            // node settles the answer, whatever states the others have.
            if (cvha::xml_is_element(sn, "srvnode") && xml_get_prop(sn, "status") == "1") return 1;
        }
        return 0;
    }
    xmlNodePtr srvnode = xml_get_child_node(service, "srvnode", "nodeid", node->c_str());
    if (srvnode == nullptr) {
        std::fprintf(stderr, "The node \"%s\" doesn't exist\n", node->c_str());
        return -1;
    }
    const auto status = int_prop(srvnode, "status");
    return status ? print_clipped(*status, 5) : -1;
}

int cvhastat_get_rsc_status(const std::string& rsc, const std::string& node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("cvhastat_get_rsc_status", doc, false);
    if (root == nullptr) return -1;
    for (xmlNodePtr service : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(service, "service")) continue;
        xmlNodePtr res = xml_get_child_node(service, "rsc", "name", rsc.c_str());
        // The first service that holds the resource decides; later ones are not looked at.
        if (res == nullptr) continue;
        const auto status = int_prop(xml_get_child_node(res, "node", "nodeid", node.c_str()), "status");
        // The resource exists but has no state for this node: the search ends with -1 and without
        // the warning below, which is for a name found in no service.
        if (!status) return -1;
        // Not clipped, unlike the other states, because the resource codes run up to 11.
        std::printf("%d\n", *status);
        return *status;
    }
    std::fprintf(stderr, "Warning: The resource '%s' is not controlled by the HA system.\n", rsc.c_str());
    return -1;
}

int cvhastat_get_node_status(const std::string& node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("cvhastat_get_node_status", doc, false);
    if (root == nullptr) return -1;
    // int_prop yields nothing for a null node, so an unknown name and a node without a status end
    // in the same warning.
    const auto status = int_prop(find_node(root, node), "status");
    if (!status) {
        std::fprintf(stderr, "Warning: The node '%s' is not controlled by the HA system.\n", node.c_str());
        return -1;
    }
    return print_clipped(*status, 4);
}

int cvhastat_get_wklink_status(const std::string& device, const std::string& node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("cvhastat_get_wklink_status", doc, false);
    if (root == nullptr) return -1;
    // A public NIC of several interfaces is one link whose device lists them
    // all; any one of its words names the link.
    for (xmlNodePtr link : cvha::xml_children(find_node(root, node))) {
        if (!cvha::xml_is_element(link, "link") || !holds_word(xml_get_prop(link, "device").value_or(""), device)) {
            continue;
        }
        const auto status = int_prop(link, "status");
        // A matching link without a status does not end the search; the next link that lists the
        // device may still answer, and the warning comes after the last.
        if (status) return print_clipped(*status, 2);
    }
    std::fprintf(stderr, "Warning: The device '%s' does not used for worklink on node %s.\n", device.c_str(),
                 node.c_str());
    return -1;
}

int cvhastat_get_hblink_status(const std::string& device, const std::string& node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("cvhastat_get_hblink_status", doc, false);
    if (root == nullptr) return -1;
    const auto status = int_prop(xml_get_child_node(find_node(root, node), "hblink", "name", device.c_str()), "status");
    if (!status) {
        std::fprintf(stderr, "Warning: The device '%s' does not used for heartbeat on node %s.\n", device.c_str(),
                     node.c_str());
        return -1;
    }
    return print_clipped(*status, 2);
}

int is_srv_abnormal(const std::string& srv, const std::string& node) {
    xml_doc_ptr doc;
    xmlNodePtr root = open_state("is_srv_abnormal", doc, true);
    xmlNodePtr srvnode = root != nullptr ? abnormal_srvnode(root, srv, node) : nullptr;
    // Here 0 means "nothing found at this stage", not "normal": the caller goes on to the second
    // stage, which meets the same missing element and returns -1.
    if (srvnode == nullptr) return 0;  // the second stage reports it
    const int result = int_prop(srvnode, "result").value_or(0);
    const int srv_dep = int_prop(srvnode, "srv_dep").value_or(0);
    // The fault bits are considered just when result is not 1 and srv_dep is present and not 0;
    // otherwise the second stage decides.
    if (result == 1 || srv_dep == 0) return 0;
    const long fail_rsc = int_prop(srvnode, "fail_rsc").value_or(0);
    int abnormal = 0;
    // The loop does not stop at the first hit. A fail_rsc of "65" is 0x41, so both the IP and the
    // raw disk lines are printed and logged.
    for (const auto& f : kFaultBits) {
        if ((fail_rsc & f.bit) == 0) continue;
        std::printf("%s\n", f.printed);
        cl_log(LOG_INFO, f.logged, srv.c_str(), node.c_str());
        abnormal = 1;
    }
    return abnormal;
}

int is_srv_abnormal_for_uncritcal(const std::string& srv, const std::string& node, const sample_pause_fn& pause) {
    {
        xml_doc_ptr doc;
        xmlNodePtr root = open_state("is_srv_abnormal_for_uncritcal", doc, true);
        if (root == nullptr) return -1;
        xmlNodePtr srvnode = abnormal_srvnode(root, srv, node);
        if (srvnode == nullptr) return -1;
        // Only a service running on the node is sampled. In any other state, or without a status,
        // stopped resources say nothing about a fault, so the answer is 0 without a pause.
        if (int_prop(srvnode, "status").value_or(0) != 1) return 0;
    }
    // Resources change while a service starts or stops: two samples must
    // agree, or a third must agree with the second.
    const auto first = sample_resources(srv, node, nullptr);
    pause();
    std::vector<std::string> names;
    // The names come from the second sample because a verdict always rests on it, confirmed by
    // either the first or the third.
    const auto second = sample_resources(srv, node, &names);
    if (!first || !second) return -1;
    // Just the yes or no is compared, not which resources were faulty. The answers yes, no, no
    // give 0; no, yes, yes give 1; no, yes, no give -1, as nothing confirms the second.
    if (*first != *second) {
        pause();
        const auto third = sample_resources(srv, node, nullptr);
        if (!third) return -1;
        if (*third != *second) {
            cl_log(LOG_WARNING, "Resource status changes, can not be determined.");
            return -1;
        }
    }
    if (!*second) return 0;
    for (const auto& name : names) {
        std::printf("resource %s of service %s is abnormal on node %s.\n", name.c_str(), srv.c_str(), node.c_str());
        cl_log(LOG_INFO, "resource %s of service %s is abnormal on node %s.", name.c_str(), srv.c_str(), node.c_str());
    }
    return 1;
}

int cvhastat_srv_abnormal(const std::string& srv, const std::string& node, const sample_pause_fn& pause) {
    // A fault bit answers at once, without the sampling and its pauses. Otherwise the second
    // stage's result is returned, including its -1 for "cannot be determined".
    if (is_srv_abnormal(srv, node) == 1) return 1;
    return is_srv_abnormal_for_uncritcal(srv, node, pause);
}

// The highest codes listed for services, nodes and links, which are 5, 4 and 2, are also the
// limits at which the queries clip their return values; a new code has to be entered in both
// places.
void print_status_code() {
    struct row {
        int code;
        const char* text;
    };
    struct table {
        const char* title;
        std::vector<row> rows;
    };
    const table tables[] = {
        {"Service status code:",
         {{0, "stopped"}, {1, "running"}, {2, "starting"}, {3, "stopping"}, {4, "unstable"}, {5, "unknown"}}},
        {"Resource status code:",
         {{0, "unknown"},
          {1, "running"},
          {2, "stopped"},
          {3, "illegal"},
          {4, "starting"},
          {5, "stopping"},
          {6, "start fail"},
          {7, "stop fail"},
          {9, "running|pending"},
          {10, "stopped|pending"},
          {11, "stopping|admin"}}},
        {"Node status code:", {{1, "up"}, {2, "up"}, {3, "down"}, {4, "unknown"}}},
        {"Worklink or heartbeat link status code:", {{0, "offline"}, {1, "online"}, {2, "unknown"}}},
        {"Abnormal status code:", {{0, "normal"}, {1, "abnormal"}}},
    };
    for (const auto& t : tables) {
        std::printf("%s\n", t.title);
        // Codes are padded to three columns, so 0 and 11 line up with each other and with the 200
        // and 255 printed below.
        for (const auto& r : t.rows) std::printf("  %-3d ---- %s\n", r.code, r.text);
        std::printf("\n");
    }
    std::printf("Other status code:\n");
    std::printf("  %-3s ---- HA is not running\n", "200");
    std::printf("  %-3s ---- Command execute fail\n", "255");
    std::printf("  %-3s ---- Command execute success\n", "0");
    std::printf("\n");
}
