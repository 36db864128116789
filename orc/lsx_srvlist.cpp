// The executor's service list from haservices.xml: service records, the
// agents' argument vectors per resource kind, the remote MAC list and the
// public-NIC list.
#include "orc/lsx_srvlist.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "clients/model.h"
#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/config_check.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"
#include "orc/load.h"
#include "orc/lsx_record.h"
#include "orc/messages.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"

// Turns haservices.xml into service records and public-NIC entries held in globals. config_srvlist
// first reads the MAC file, then build_srvlist takes the service names in tree order, keeps the
// loaded ones that belong to this node, attaches their resources and finally generates the
// operating and checking lists from the finished records. get_pubnic_list is a separate pass over
// the same XML that fills two lists side by side. The lists are appended to, not replaced, so the
// destroy functions have to run before a second build.
std::vector<std::unique_ptr<lsx_srv>> lsx_srvlist;
std::vector<lsx_pubnic> lsx_pubnic_list;

namespace {

constexpr std::size_t MAC_LINE_MAX = 1023;

// Reads mac_global.cf into the remote MAC list.
void read_remote_macs() {
    FILE* f = std::fopen(cvha::MAC_GLOBAL_CF, "r");
    if (f == nullptr) {
        // A missing MAC file is not fatal: the list stays as it was and config_srvlist goes on to
        // the services.
        cl_log(LOG_WARNING, "WARNING, can't open file %s", cvha::MAC_GLOBAL_CF);
        return;
    }
    // The holder closes the file on return; the raw pointer stays in use for reading and must not
    // be closed by hand.
    cvha::file_ptr file(f);
    std::string line;
    while (cf_read_line(f, MAC_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        // The first word is compared with the local node name and the third is stored, so a line
        // needs three words: "n2 x y" stores "y", while "n2 x" is skipped.
        if (!words || words->size() <= 2 || (*words)[0] == g_cl.local_node) continue;
        g_cl.remote_mac_list.push_back((*words)[2]);
        cl_log(LOG_INFO, "other node mac: %s", (*words)[2].c_str());
    }
}

// The service names in pre-order of the service tree, "root" left out: 0,
// -1 when the walk fails. A file without services has no tree and no names.
int service_order(xmlNodePtr root, std::vector<std::string>& names) {
    // Having no tree counts as success just when the XML has no service either. With services
    // present the walk is tried, and a negative result becomes -1.
    if (!g_cl.srvdep_tree && xml_get_child_count(root, "service") == 0) return 0;
    if (ha_get_traverse_node_from_tree(g_cl.srvdep_tree.get(), DEP_PRE_ORDER, 1, &names) < 0) return -1;
    // Pre-order visits the tree's root before its children, so it is enough to look at the front.
    if (!names.empty() && names.front() == "root") names.erase(names.begin());
    return 0;
}

// The resources of one service in post-order of its tree: 1, or 0.
int add_service_resources(lsx_srv* srv, xmlNodePtr srv_node) {
    if (ha_create_complete_resdep_tree(srv_node, srv->name.c_str(), &srv->rsc_tree) != 0) {
        cl_log(LOG_ERR, "ERROR, %s: create resource dependency tree of service %s failed.", "config_srvlist",
               srv->name.c_str());
        return 0;
    }
    std::vector<std::string> names;
    if (ha_get_traverse_node_from_tree(srv->rsc_tree.get(), DEP_POST_ORDER, 0, &names) < 0) {
        cl_log(LOG_ERR, "ERROR, get rsc dep list of srv %s failed.", srv->name.c_str());
        return 0;
    }
    cl_log(LOG_INFO, "***** traverse resource depend tree of %s *****", srv->name.c_str());
    for (const auto& name : names) cl_log(LOG_INFO, "******** resource in the resdep tree = %s", name.c_str());
    // Post-order visits the root last, hence the back. If root has child A and A has child B, the
    // walk gives B, A, root and the resources are built as B, A.
    if (!names.empty() && names.back() == "root") names.pop_back();
    for (const auto& name : names) {
        xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv_node, name.c_str());
        if (get_lsx_rsc_from_xml(srv, res) != 1) {
            // One resource that cannot be built fails the whole service, and through build_srvlist
            // the whole list.
            cl_log(LOG_ERR, "ERROR, get lsx_rsc %s failed.", name.c_str());
            return 0;
        }
    }
    return 1;
}

// Steps 2 to 7 of config_srvlist: 1, or 0.
int build_srvlist() {
    if (access(cvha::HASERVICES_XML, R_OK) != 0) {
        cl_log(LOG_WARNING, "WARNING, access %s failed: %s", cvha::HASERVICES_XML, std::strerror(errno));
        return 0;
    }
    // The document must outlive the loop below, because root and the service nodes point into it.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return 0;
    std::vector<std::string> names;
    if (service_order(root, names) != 0) {
        cl_log(LOG_ERR, "ERROR, get srv dep list failed.");
        return 0;
    }
    for (const auto& name : names) {
        xmlNodePtr srv_node = xml_get_srv_node_on_haservicesxml_by_name(root, name.c_str());
        if (srv_node == nullptr) {
            cl_log(LOG_ERR, "ERROR, get srv %s xmlnode failed.", name.c_str());
            return 0;
        }
        // A service that is not for this node or not loaded is passed over without an error; the
        // remaining ones keep their tree order.
        if (ha_check_srv_on_local_node(srv_node, nullptr) != 1 || !srv_loaded(name)) continue;
        auto srv = get_lsx_srv_from_xml(srv_node);
        if (!srv) {
            cl_log(LOG_ERR, "ERROR, %s: get lsx service error.", name.c_str());
            return 0;
        }
        cl_log(LOG_INFO, "%s get lsx service: %s", "config_srvlist", srv->name.c_str());
        // When the model has no instance for the local node, the record keeps the instance_id it
        // was built with.
        if (const srv_instance* inst = find_instance_by_domain_node(find_srv_by_name(name.c_str()),
                                                                    g_cl.local_node.c_str())) {
            srv->instance_id = inst->id;
            cl_log(LOG_INFO, "lsx service %s: instance_id %d on %s", srv->name.c_str(), srv->instance_id,
                   g_cl.local_node.c_str());
        }
        if (add_service_resources(srv.get(), srv_node) != 1) {
            // The services gathered before this one are dropped too, so no partial list is left
            // behind.
            lsx_srvlist.clear();
            return 0;
        }
        // Ownership moves to the list after the resources are complete. The record itself stays at
        // the same address when the vector grows.
        lsx_srvlist.push_back(std::move(srv));
    }
    cl_log(LOG_INFO, "%s: lsx service num: %d", "config_srvlist", static_cast<int>(lsx_srvlist.size()));
    seed_nodeop_seq();
    cl_log(LOG_INFO, "***** Generate operating service list");
    // Both lists come from the same generator and need the complete lsx_srvlist. If this first one
    // fails, the checking list is not generated.
    if (generate_op_srv_list(op_srv_list) != 1) return 0;
    cl_log(LOG_INFO, "***** Generate checking service list");
    return generate_op_srv_list(chk_srv_list);
}

}  // namespace

int config_srvlist() {
    // Handed over before build_srvlist creates the first record.
    lsx_set_build_env({g_cl.local_node, check_qdisk_enabled});
    read_remote_macs();
    if (build_srvlist() == 1) return 1;
    cl_log(LOG_ERR, "ERROR, can not config server list");
    return 0;
}

int get_pubnic_list() {
    const char* path = cvha::HASERVICES_XML;
    if (access(path, R_OK) != 0) {
        cl_log(LOG_ERR, "ERROR, Can not read file %s.", path);
        return 0;
    }
    xml_doc_ptr doc = xml_get_doc(path);
    if (!doc) {
        cl_log(LOG_ERR, "ERROR, Read file %s error.", path);
        return 0;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_ERR, "ERROR, Get root node of file %s error.", path);
        return 0;
    }
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service") || ha_check_service_config_valid(s, nullptr, nullptr, 0) != 0) continue;
        const std::string srv_name = xml_get_prop(s, "name").value_or("");
        // Unlike build_srvlist, this pass does not test whether the service belongs to the local
        // node.
        if (!srv_loaded(srv_name)) continue;
        for (xmlNodePtr nic : cvha::xml_children(s)) {
            if (!cvha::xml_is_element(nic, "PubNIC") || ha_check_resource_config_valid(nic, nullptr) != 0) continue;
            const auto name = xml_get_prop(nic, "name");
            if (!name) continue;
            std::optional<std::string> device;
            for (xmlNodePtr m : cvha::xml_children(nic)) {
                if (!cvha::xml_is_element(m, "member")) continue;
                device = xml_get_prop(m, "device");
                // The search ends at the first member, with or without a device, so a device on a
                // later member does not count.
                break;
            }
            if (!device) {
                cl_log(LOG_WARNING, "Device is NULL");
                continue;
            }
            lsx_pubnic entry{*name, *device, {}, srv_name};
            // For "eth0,eth1" (size 9) the first piece is 0 to 4 and at becomes 5; no further
            // comma is found, so the end is 9 and at becomes 10, which stops the loop. Because of
            // the <=, a trailing comma adds an empty last entry.
            for (std::size_t at = 0; at <= device->size();) {
                const auto comma = std::min(device->find(',', at), device->size());
                entry.devices.push_back(device->substr(at, comma - at));
                at = comma + 1;
            }
            // The entry is moved away here, so the lines below use name and device instead.
            lsx_pubnic_list.push_back(std::move(entry));
            g_cl.nic_list.push_back(*name);
            cl_log(LOG_INFO, "Add PubNIC %s to PubNIC list with device %s.", name->c_str(), device->c_str());
        }
    }
    return 1;
}

void lsx_destroy_srvlist() {
    if (lsx_srvlist.empty()) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "lsx_destroy_srvlist", "lsx_srvlist");
        return;
    }
    // Frees the owned records; raw pointers into them are invalid from here on.
    lsx_srvlist.clear();
    cl_log(LOG_INFO, "%s:delete lsx_srvlist over", "lsx_destroy_srvlist");
}

void destroy_remote_mac() {
    // Also reached when the MAC file held no usable line for another node.
    if (g_cl.remote_mac_list.empty()) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "destroy_remote_mac", "remote_mac");
        return;
    }
    g_cl.remote_mac_list.clear();
    cl_log(LOG_INFO, "%s:delete remote mac list over", "destroy_remote_mac");
}
