// The -display printers and the return-code table. Every printer prints one
// record or element per call in fixed line formats; headers of property
// displays go to standard error so that redirected output holds the values.
#include "admin/cli_display.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "admin/dependency.h"
#include "admin/kvfile.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/xml.h"

namespace {

// Turns the cluster configuration into tab-indented text: ha.cf pairs, service and resource
// attributes, and dependency pairs. The attribute tables decide which attributes are shown and in
// what order, and each entry is both the lookup key and the printed label. The service and
// dependency displays load haservices.xml, work on nodes inside that document and so hold it until
// they return. The property printers take a node from their caller and print nothing for null.
const char* const kSrvTable[] = {"enabled",      "multinstance",          "starttimeout", "stoptimeout",
                                 "checkinterval", "checktimeout",          "maxerrcount",  "maxlockcount",
                                 "restartaftercheckfail", "startanyway",   "nodelist",     "autostartlist",
                                 "preferrednode"};
const char* const kDiskMountTable[] = {"device", "mountpoint", "type",     "fstype",     "user",
                                       "group",  "mode",       "options",  "limitation", "stopWhenRO",
                                       "FsckOpt", "NetStorage", "notcheck", "enable",    "critical"};
const char* const kRawTable[] = {"devfile", "user", "group", "mode", "enable", "critical"};
const char* const kAppTable[] = {"script", "enable", "critical", "faultonchecktimeouts"};

std::string name_of(xmlNodePtr node) { return xml_get_prop(node, "name").value_or(""); }

// Walks the table, not the node, so the output order is the same however the XML orders its
// attributes, and an attribute missing from the node gives no line. Taking the array by reference
// lets N be deduced, so a table can grow without a count to update.
template <std::size_t N>
void print_table(xmlNodePtr node, const char* const (&table)[N]) {
    for (const char* attr : table) {
        if (auto v = xml_get_prop(node, attr)) {
            std::printf("\t%s: %s\n", attr, v->c_str());
        }
    }
}

void print_attr_kv_list(const std::vector<attr_kv_t>& list) {
    for (const auto& e : list) {
        // An unset network host address is not shown.
        if (e.key == "networkhostip" && e.value == "0.0.0.0") {
            continue;
        }
        // An unset and an empty node name are treated alike; otherwise an empty one would leave a
        // stray space before the key. With node n1, key k and value v the line is "n1 k: v",
        // without a node "k: v".
        if (e.nodename && !e.nodename->empty()) {
            std::printf("\t%s %s: %s\n", e.nodename->c_str(), e.key.c_str(), e.value.c_str());
        } else {
            std::printf("\t%s: %s\n", e.key.c_str(), e.value.c_str());
        }
    }
}

// haservices.xml parsed, with the missing-file warning; null on failure.
xml_doc_ptr load_haservices() {
    // Tested before parsing so that a missing file gets its own warning; a parse failure returns
    // null with no message from here.
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return nullptr;
    }
    return xml_get_doc(cvha::HASERVICES_XML);
}

}  // namespace

int cli_exit_status(int code) {
    // Without this step -2 would leave as 254, since -2 & 0xff is 254; mapped to -1 first, it
    // leaves as 255 like any other failure.
    if (code == CLI_CANCEL) {
        code = CLI_FAIL;
    }
    // Only the low eight bits survive: 200 stays 200, but 256 would become 0 and read as success,
    // so return codes must stay at or below 255.
    return code & 0xff;
}

int print_kv_list(const std::vector<kv_t>& list) {
    for (const auto& kv : list) {
        std::printf("\t%s: %s\n", kv.key.c_str(), kv.value.c_str());
    }
    return 0;
}

int print_hacf() {
    std::vector<kv_t> list;
    int rc = read_ha_config(cvha::HA_CF, list);
    // Returned before the heading is printed, so a failed read leaves standard output empty.
    if (rc != 0) {
        return rc;
    }
    std::printf("configuration of the cluster:\n\n");
    (void)print_kv_list(list);  // read_ha_config succeeded: the list is not empty
    std::printf("\n");
    return 0;
}

// Returns 0 for an empty list too, printing nothing; the caller handles that case with its own
// message.
int print_srvdep_list(const std::vector<srvdep_pair_t>& list) {
    for (const auto& p : list) {
        std::printf("\t%s:%s  %s:%s  %s:%s  %s:%s\n", "Parent", p.parent.c_str(), "Child", p.child.c_str(),
                    "Relationship", p.relationship.c_str(), "Dependency-type", p.dependency_type.c_str());
    }
    return 0;
}

int print_resdep_list(const std::vector<resdep_pair_t>& list) {
    for (const auto& p : list) {
        std::printf("\t%s: %s    %s: %s\n", "Parent", p.parent.c_str(), "Child", p.child.c_str());
    }
    return 0;
}

void print_srv_properties(xmlNodePtr srv) {
    if (srv == nullptr) {
        return;
    }
    // Standard output may be buffered while standard error is not. Without this flush, values
    // printed earlier could appear after this header when both streams reach the same terminal or
    // file.
    std::fflush(stdout);
    std::fprintf(stderr, "Property information of '%s':\n", name_of(srv).c_str());
    print_table(srv, kSrvTable);
}

void print_diskmount_properties(xmlNodePtr res) {
    if (res == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "DiskMount resource '%s' property information:\n", name_of(res).c_str());
    print_table(res, kDiskMountTable);
}

void print_raw_properties(xmlNodePtr res) {
    if (res == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "RawDisk resource '%s' property information:\n", name_of(res).c_str());
    print_table(res, kRawTable);
}

void print_app_properties(xmlNodePtr res) {
    if (res == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "APP resource '%s' property information:\n", name_of(res).c_str());
    print_table(res, kAppTable);
}

void print_ip_member_properties(xmlNodePtr res) {
    if (res == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "IP resource '%s' property information:\n", name_of(res).c_str());
    ip_attr_t rec;
    std::vector<attr_kv_t> list;
    // The header is already out when the read fails, so a failure shows the header and the error
    // on standard error and no values. Only the list is printed; the record is filled for the call
    // and then dropped.
    if (ha_read_ip_attr_info(res, nullptr, &rec, &list) != 0) {
        std::fprintf(stderr, "read ipattr_info error.\n");
        return;
    }
    print_attr_kv_list(list);
}

void print_nic_member_properties(xmlNodePtr res) {
    if (res == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "NIC resource '%s' property information:\n", name_of(res).c_str());
    nic_attr_t rec;
    std::vector<attr_kv_t> list;
    if (ha_read_nic_attr_info(res, nullptr, &rec, &list) != 0) {
        std::fprintf(stderr, "read nic_attr_t error.\n");
        return;
    }
    print_attr_kv_list(list);
}

int print_service_info(const char* srv_name) {
    if (srv_name == nullptr) {
        return -1;
    }
    xml_doc_ptr doc = load_haservices();
    // The load result is not tested by itself: this relies on a null document giving a null root,
    // so one test covers both failures.
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(root, srv_name);
    if (srv == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", srv_name);
        return -1;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "Information of service '%s':\n", srv_name);
    print_srv_properties(srv);
    std::printf("\n");
    // Pushes out the blank line above, so that it separates the two sections before the next
    // header goes to standard error.
    std::fflush(stdout);
    std::fprintf(stderr, "Resource information of '%s':\n", srv_name);
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        // Resources are found by exclusion: every child element except these two counts as one. A
        // new resource type is listed without a change here, while a new child element that is not
        // a resource must be added to this test.
        if (!cvha::xml_is_element(c) || cvha::xml_is_element(c, "resdep") ||
            cvha::xml_is_element(c, "Instance")) {
            continue;
        }
        if (auto n = xml_get_prop(c, "name")) {
            std::printf("\t%s\n", n->c_str());
        }
    }
    std::printf("\n");
    return 0;
}

int com_display_service_dependencies() {
    xml_doc_ptr doc = load_haservices();
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    std::vector<srvdep_pair_t> list;
    // A failed read and an empty list give the same message and result 0; -1 is kept for a file
    // that could not be loaded.
    if (get_srvdep_list(root, &list) != 0 || list.empty()) {
        std::printf("No service dependency information.\n");
        return 0;
    }
    std::printf("The cluster's service dependency information:\n");
    (void)print_srvdep_list(list);  // fails only for an empty list, excluded above
    std::printf("\n");
    return 0;
}

int com_display_resource_dependencies() {
    xml_doc_ptr doc = load_haservices();
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    bool printed = false;
    for (xmlNodePtr srv = xml_get_child_node(root, "service", nullptr, nullptr); srv != nullptr;
         srv = xml_get_next_same_type_node(srv)) {
        std::vector<resdep_pair_t> list;
        // Services without pairs are passed over silently. If only the second of three services
        // has pairs, one block is printed and the closing "No resource dependency information"
        // line is not.
        if (xml_get_child_node(srv, "resdep", nullptr, nullptr) == nullptr || get_resdep_list(srv, &list) != 0) {
            continue;
        }
        std::printf("Resource dependency information of service '%s':\n", name_of(srv).c_str());
        (void)print_resdep_list(list);  // get_resdep_list gave a non-empty list
        std::printf("\n");
        printed = true;
    }
    if (!printed) {
        std::printf("No resource dependency information.\n");
    }
    return 0;
}

// The texts are written out by hand, so a change to cli_return_code must be repeated here. Failure
// is listed as both -1 and 255 because cli_exit_status turns the first into the second. The codes
// are strings padded to three columns to keep the dashes aligned.
void print_return_code_table() {
    std::printf("Command return code:\n");
    std::printf("\t%-3s ---- Command execute fail\n", "-1");
    std::printf("\t%-3s ---- Command execute fail\n", "255");
    std::printf("\t%-3s ---- Command execute success\n", "0");
    std::printf("\t%-3s ---- Configuration already exist\n", "1");
    std::printf("\t%-3s ---- Configuration does not exist\n", "2");
    std::printf("\t%-3s ---- Quit\n", "5");
    std::printf("\n");
}
