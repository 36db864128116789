// Mirror services: built on the service, instance and dependency editors of
// haservices.xml; the mirror script is made from the installed template.
#include "admin/mirror_srv.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "admin/com_init.h"
#include "admin/dependency.h"
#include "admin/hacf.h"
#include "admin/haservices_writer.h"
#include "admin/instance.h"
#include "admin/srv_consistency.h"
#include "admin/validate.h"
#include "admin/remote_exec.h"
#include "admin/rsc_record.h"
#include "admin/srv_attr.h"
#include "common/config_check.h"
#include "common/deptree.h"
#include "common/drbd_res.h"
#include "common/ipaddr.h"
#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/ravlet_file.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

using cvha::xml_children;
using cvha::xml_is_element;

bool listed(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A missing attribute and an empty one look the same to callers.
std::string prop(xmlNodePtr n, const char* attr) { return xml_get_prop(n, attr).value_or(""); }

// Returns a separate list of the nodes, so delete_app_from_mirrsrv can remove a service while
// walking it.
std::vector<xmlNodePtr> services(xmlNodePtr root) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr s : xml_children(root))
        if (xml_is_element(s, "service")) out.push_back(s);
    return out;
}

// This path also identifies the mirror in haservices.xml: add_mirrsrv stores it in the Application
// and searches for it to find a resource already in use. Changing the pattern would hide existing
// entries from that search.
std::string script_of(const std::string& res) {
    return std::string(cvha::HA_RESOURCE_DIR) + "/" + res + "_drbd.sh";
}

// Services and their direct child elements share one set of names across the whole document.
// Deeper elements, such as the members of an Instance, are not looked at.
bool name_in_use(xmlNodePtr root, const std::string& name) {
    for (xmlNodePtr s : services(root)) {
        if (prop(s, "name") == name) return true;
        for (xmlNodePtr r : xml_children(s))
            if (xml_is_element(r) && prop(r, "name") == name) return true;
    }
    return false;
}

// "<srv>_<tag>_<n>", n from the count of the service's elements of the kind on.
std::string free_rsc_name(xmlNodePtr root, xmlNodePtr srv, const std::string& name, const char* kind,
                          const char* tag) {
    // The count is only a starting point, since deletions leave gaps. If "MRsrv0_ip_0" was deleted
    // and "MRsrv0_ip_1" remains, the count is 1, that name is taken, and the result is
    // "MRsrv0_ip_2".
    int n = 0;
    for (xmlNodePtr r : xml_children(srv))
        if (xml_is_element(r, kind)) ++n;
    const std::string stem = name + "_" + tag + "_";
    while (name_in_use(root, stem + std::to_string(n))) ++n;
    return stem + std::to_string(n);
}

// Ids are compared as text, so "01" does not find Instance "1".
xmlNodePtr find_instance(xmlNodePtr srv, const char* id) {
    for (xmlNodePtr i : xml_children(srv))
        if (xml_is_element(i, "Instance") && prop(i, "id") == id) return i;
    return nullptr;
}

// A name already present counts as success, so this can be repeated on an Instance without
// creating duplicates.
bool add_member(xmlNodePtr inst, const std::string& name) {
    for (xmlNodePtr m : xml_children(inst))
        if (xml_is_element(m, "member") && prop(m, "name") == name) return true;
    xmlNodePtr m = xmlNewChild(inst, nullptr, BAD_CAST "member", nullptr);
    // If the name cannot be set, the new element is taken out again so that no nameless member
    // stays in the Instance.
    if (m == nullptr || xmlSetProp(m, BAD_CAST "name", BAD_CAST name.c_str()) == nullptr) {
        if (m != nullptr) (void)xml_delete_node(m);
        std::fprintf(stderr, "Create member node error.\n");
        return false;
    }
    return true;
}

int add_nic(xmlNodePtr root, xmlNodePtr s, const char* srv, const char* nic, int verbose) {
    // The interface ends up in shell commands of the address agents.
    if (!is_valid_ifname(nic)) {
        std::fprintf(stderr, "Error: Invalid network interface %s.\n", nic);
        return -1;
    }
    // An interface has to be unused within this service only, whereas add_ip checks its address
    // against the whole cluster.
    if (check_member_attr_used_in_srv(s, nullptr, "device", nic, "PubNIC", verbose) != 0) return -1;
    nic_attr_t rec;
    const std::string name = free_rsc_name(root, s, srv, "PubNIC", "nic");
    if (init_nic_attr(s, name.c_str(), &rec) != 0) {
        std::fprintf(stderr, "%s: init_nic_attr failed.\n", "add_mirrsrv");
        return -1;
    }
    // The record's members come from init_nic_attr, and all of them get the same interface name.
    for (auto& m : rec.members) m.device = nic;
    if (write_nic_to_xml(s, &rec) != 0) {
        std::fprintf(stderr, "ERROR: Write XML file failed.\n");
        return -1;
    }
    return 0;
}

// The address, its family and its mask are checked before the record is written, so a rejected
// value leaves no IP element behind.
int add_ip(xmlNodePtr root, xmlNodePtr s, const char* srv, const char* nic, const char* ipaddr, const char* netmask,
           xmlNodePtr inst, int verbose) {
    if (check_member_attr_used_in_cluster(s, nullptr, "ipaddr", ipaddr, "IP", verbose) != 0) return -1;
    char family = 0;
    if (read_iptype_by_ipaddr(ipaddr, family, 1) != 0) return -1;
    const bool v6 = family == 6;
    // Written into every member unchecked, a bad mask would only fail later
    // when the address is raised.
    const char* mask = netmask != nullptr ? netmask : "";
    if (v6 ? check_netprefix(mask) != 0 : check_netmask(mask) != 0) {
        std::fprintf(stderr, "Error: Invalid %s %s.\n", v6 ? "netprefix" : "netmask", mask);
        return -1;
    }
    ip_attr_t rec;
    const std::string name = free_rsc_name(root, s, srv, "IP", "ip");
    if (init_ip_attr(s, name.c_str(), &rec) != 0) {
        std::fprintf(stderr, "%s: init ip attr failed.\n", "add_mirrsrv");
        return -1;
    }
    // For IPv4 the type stays as init_ip_attr set it.
    if (v6) rec.type = "ipv6";
    for (auto& m : rec.members) {
        m.ipaddr = ipaddr;
        m.PubNICResName = nic != nullptr ? nic : "";
        (v6 ? m.netprefix : m.netmask) = mask;
        // An IPv6 member carries its prefix alone, so any netmask from the initial record is
        // cleared.
        if (v6) m.netmask.clear();
    }
    if (write_ip_to_xml(s, &rec) != 0) {
        std::fprintf(stderr, "ERROR: Write XML file failed.\n");
        return -1;
    }
    // The IP joins an Instance only when the caller named one. instance_resources leaves IP
    // elements out, so the later steps of add_mirrsrv do not add it.
    return inst != nullptr && !add_member(inst, name) ? -1 : 0;
}

// PubNIC and Application resources: those an Instance of a mirror service runs.
std::vector<std::string> instance_resources(xmlNodePtr srv) {
    // Both add_instances and add_members take their resources from this list. A kind left out here
    // is not put into instances by either of them.
    std::vector<std::string> out;
    for (xmlNodePtr r : xml_children(srv))
        if (xml_is_element(r, "PubNIC") || xml_is_element(r, "Application")) out.push_back(prop(r, "name"));
    return out;
}

// The resource named by the script of an Application, when it is a mirror script.
std::string app_resource(xmlNodePtr app) {
    // Empty text stands for both an Application without a script and one whose script belongs to
    // no mirror.
    std::string res;
    const std::string script = prop(app, "script");
    if (script.empty() || get_drbd_res_from_script(script, res) != 0) return {};
    return res;
}

// Makes the mirror script of res on every node (results not tested).
void make_script(const std::string& res, const std::vector<node_iplist_t>& nodes) {
    // The local copy is edited before it is sent, otherwise the other nodes would receive the
    // template still naming r0. For resource r1, each "r0" in the template becomes "r1". The chmod
    // comes last because the file must have arrived on the nodes first.
    const std::string path = script_of(res);
    (void)copy_file(std::string(cvha::HA_RESOURCE_DIR) + "/cvha_drbd.sh", path);
    // The name passed the resource-name check, so it holds no '/' or '&'.
    (void)ha_system("sed -i " + cvha::shell_quote("s/r0/" + res + "/g") + "  " + cvha::shell_quote(path), 3, 0);
    (void)ravlet_send_file_to_all_node(path, path, &nodes);
    (void)com_execute_command_on_cluster("chmod +x " + cvha::shell_quote(path) + " >/dev/null 2>&1", &nodes, "",
                                         nullptr, 0, 0, 0);
}

// Domains and nodes are read before the service is written, so a cluster that is not set up for
// mirrors leaves no half-made service. The domain list is handed back for add_instances.
int create_service(xmlNodePtr root, const char* srv, xmlNodePtr* out, std::vector<std::string>& domains) {
    domains = get_domain_nodes_list();
    if (domains.empty()) {
        std::fprintf(stderr, "Error: Get %s values failed, please add %s first.\n", "domain_node", "domain_node");
        return -1;
    }
    if (domains.size() < 2) {
        std::fprintf(stderr, "Error: File ha.cf needs at least two '%s'.\n", "domain_node");
        return -1;
    }
    srv_attr_t rec;
    if (init_srv_attr(root, srv, &rec) != 0) {
        std::fprintf(stderr, "%s: init_srv_attr failed.\n", "add_mirrsrv");
        return -1;
    }
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0 || nodes.empty()) {
        std::fprintf(stderr, "Error: Get node list of the cluster failed.\n");
        return -1;
    }
    // link_service_to_mirrsrv and delete_app_from_mirrsrv recognise a mirror service by this
    // value.
    rec.multinstance = "mirror";
    // The node list is rebuilt from ha.cf, replacing whatever init_srv_attr put there. The first
    // node listed becomes the only one in the autostart list.
    rec.nodelist.clear();
    for (const auto& n : nodes) rec.nodelist.push_back(n.node);
    rec.autostartlist = {nodes.front().node};
    if (write_service_to_xml(root, &rec, out) != 0 || *out == nullptr) {
        std::fprintf(stderr, "Error: create srv %s failed.\n", srv);
        return -1;
    }
    return 0;
}

// Gives each domain without an Instance its own one holding the service's PubNIC and Application
// resources. These must therefore be in the document before the call.
int add_instances(xmlNodePtr s, const char* srv, const std::vector<std::string>& domains, bool* created) {
    *created = false;
    for (const auto& d : domains) {
        if (ha_check_nodes_on_srv_nodelist(s, srv, d.c_str()) != 0) return -1;
        // A domain whose nodes already have an Instance is passed over. If that holds for all
        // domains, created stays false and the caller falls back to add_members.
        if (xml_is_instance_nodes_inuse(s, srv, d.c_str(), -1) == 1) continue;
        // Asked again for each domain, after the previous domain's instances were written, so that
        // ids already taken are seen.
        const int id = com_get_free_instance_id(s);
        if (id < 0 || id > INSTANCE_ID_MAX) {
            std::fprintf(stderr, "Error: create instance id failed.\n");
            return -1;
        }
        const std::string inst = std::string(srv) + "_" + std::to_string(id);
        // One write per resource, with the same Instance name and id each time. For service MRsrv0
        // and id 1 the name is "MRsrv0_1".
        for (const auto& r : instance_resources(s)) {
            instance_t rec;
            if (init_instance_attr(s, r.c_str(), inst.c_str(), d.c_str(), id, &rec) != 0 ||
                write_instance(s, &rec) != 0) {
                std::fprintf(stderr, "ERROR: Write XML file failed.\n");
                return -1;
            }
        }
        *created = true;
    }
    return 0;
}

// Brings existing Instances up to date after a resource was added. Members already there are left
// alone.
int add_members(xmlNodePtr s) {
    const auto rscs = instance_resources(s);
    for (xmlNodePtr inst : xml_children(s)) {
        if (!xml_is_element(inst, "Instance")) continue;
        for (const auto& r : rscs)
            if (!add_member(inst, r)) return -1;
    }
    return 0;
}

// The dependencies go first because finding them needs the service node, which the second call
// frees.
void remove_service(xmlNodePtr s) {
    (void)delete_srvdep_of_service(s);
    (void)xml_delete_node(s);
}

// Text nodes such as indentation do not count, but an Instance does, so a service that still has
// one is not empty.
bool has_children(xmlNodePtr s) {
    for (xmlNodePtr c : xml_children(s))
        if (xml_is_element(c)) return true;
    return false;
}

}  // namespace

int add_mirrsrv(xmlNodePtr root, const char* srv, const char* resname, int verbose) {
    return add_mirrsrv(root, srv, nullptr, nullptr, nullptr, resname, nullptr, verbose);
}

// Returns 0, -1, or 1 when the mirror's script is already used in the cluster. Elements added
// before a failure are not removed from the document, so a caller should save it only after
// success.
int add_mirrsrv(xmlNodePtr root, const char* srv, const char* nic, const char* ipaddr, const char* netmask,
                const char* resname, const char* instance_id, int verbose) {
    if (root == nullptr || srv == nullptr) return -1;
    if (com_product_type != 5) {
        std::fprintf(stderr, "The product is not %s.\n", product_type_name(5));
        return -1;
    }
    if (access(cvha::HA_CF, F_OK) != 0) {
        std::fprintf(stderr, "Error: Please add cluster first.\n");
        return -1;
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    std::vector<std::string> domains;
    const bool is_new = s == nullptr;
    // The domain list is filled only for a new service, the one case in which add_instances needs
    // it.
    if (is_new && create_service(root, srv, &s, domains) != 0) return -1;
    xmlNodePtr inst = nullptr;
    // The Instances of a new service are made further down, so an id can only name one that the
    // service already has.
    if (instance_id != nullptr && (inst = find_instance(s, instance_id)) == nullptr) {
        std::fprintf(stderr, "Error: Instance %s of service %s does not exist.\n", instance_id, srv);
        return -1;
    }
    if (nic != nullptr && add_nic(root, s, srv, nic, verbose) != 0) return -1;
    if (ipaddr != nullptr && add_ip(root, s, srv, nic, ipaddr, netmask, inst, verbose) != 0) return -1;
    if (resname != nullptr) {
        if (check_drbd_res_exist(resname) != 0) {
            std::fprintf(stderr, "Error: mirror resource %s does not exist.\n", resname);
            return -1;
        }
        const std::string script = script_of(resname);
        // Compared by script path, since a resource has exactly one. The separate status 1 lets
        // link_service_to_mirrsrv accept a mirror that is already there.
        if (check_rsc_attr_used_in_cluster(s, nullptr, "script", script.c_str(), "Application", verbose) != 0)
            return 1;
        std::vector<node_iplist_t> nodes;
        if (get_node_name_and_ip_list(cvha::HA_CF, nodes) != 0) {
            std::fprintf(stderr, "Get node list of the cluster error.\n");
            return -1;
        }
        make_script(resname, nodes);
        app_attr_t app;
        const std::string name = free_rsc_name(root, s, srv, "Application", "app");
        if (init_app_attr(s, name.c_str(), &app) != 0) {
            std::fprintf(stderr, "%s: init app attr failed.\n", "add_mirrsrv");
            return -1;
        }
        app.script = script;
        if (write_app_to_xml(s, &app) != 0) {
            std::fprintf(stderr, "ERROR: Write XML file failed.\n");
            return -1;
        }
    }
    bool created = false;
    // Instances come last because they are filled from the PubNIC and Application elements written
    // above. When none was created, which includes an existing service, the new resources are
    // added to the Instances present.
    if (is_new && add_instances(s, srv, domains, &created) != 0) return -1;
    if (!created && add_members(s) != 0) return -1;
    return 0;
}

// Works in three steps: collect the mirrors under the service's mounts, get them all into one
// mirror service, then record the dependency on it. A service without such mounts is left
// unchanged and gives 0.
int link_service_to_mirrsrv(xmlNodePtr srv) {
    if (srv == nullptr || srv->doc == nullptr) return -1;
    xmlNodePtr root = xmlDocGetRootElement(srv->doc);
    std::vector<std::string> mirrors;
    for (xmlNodePtr r : xml_children(srv)) {
        if (!xml_is_element(r, "DiskMount") || prop(r, "type").find("drbd") == std::string::npos) continue;
        std::string res;
        // Two mounts on one mirror yield a single entry. A device that belongs to no known
        // resource is skipped without an error.
        if (get_drbd_res_by_device(prop(r, "device"), res) == 0 && !listed(mirrors, res))
            mirrors.push_back(res);
    }
    if (mirrors.empty()) return 0;
    std::string mirror_srv;
    for (xmlNodePtr s : services(root)) {
        if (prop(s, "multinstance").find("mirror") == std::string::npos) continue;
        for (xmlNodePtr a : xml_children(s)) {
            // The first mirror service running any of the mirrors is chosen for all of them. With
            // mirrors r1 and r2 and a service running only r2, r1 is added to that service.
            if (xml_is_element(a, "Application") && listed(mirrors, app_resource(a))) {
                mirror_srv = prop(s, "name");
                break;
            }
        }
        // The break above leaves only the loop over elements, so the search over services has to
        // be ended separately.
        if (!mirror_srv.empty()) break;
    }
    // Tries MRsrv0 to MRsrv99 and takes the first free name. The service itself is created when
    // add_mirrsrv handles the first mirror, and later mirrors then find it.
    for (int n = 0; mirror_srv.empty() && n < 100; ++n) {
        const std::string candidate = "MRsrv" + std::to_string(n);
        if (xml_get_srv_node_on_haservicesxml_by_name(root, candidate.c_str()) == nullptr) mirror_srv = candidate;
    }
    if (mirror_srv.empty()) return -1;
    for (const auto& m : mirrors) {
        // 1: the resource is there already, which is what was asked for.
        const int r = add_mirrsrv(root, mirror_srv.c_str(), m.c_str(), 0);
        if (r != 0 && r != 1) {
            std::fprintf(stderr, "Error: add mirror %s to service %s failed.\n", m.c_str(), mirror_srv.c_str());
            return -1;
        }
    }
    srvdep_pair_t pair{prop(srv, "name"), mirror_srv, "local", "forced"};
    const int rule = check_srvdep_rule(root, &pair, 0);
    if (rule == 1) return 0;  // the dependency exists already
    // Any other result is passed on unchanged, with no dependency written.
    if (rule != 0) return rule;
    bool has_srvdep = false;
    for (xmlNodePtr c : xml_children(root)) has_srvdep = has_srvdep || xml_is_element(c, "srvdep");
    // The new pair is tested against the dependencies already recorded. Without a srvdep element
    // there are none, so no tree is built.
    if (has_srvdep) {
        ha_tree tree;
        srvdep_name_table table;
        if (ha_create_srvdep_tree(root, &tree, &table) != 0) {
            std::fprintf(stderr, "Create srvdep tree failed!\n");
            return -1;
        }
        if (const int t = check_srvdep_tree(tree.get(), &pair); t != 0) return t;
    }
    return write_srvdep_member(root, &pair);
}

// Having nothing to do is success: another type, an empty device or a device of no known mirror
// returns 0, so a caller need not test for these first.
int delete_app_from_mirrsrv(xmlNodePtr root, const std::string& type, const std::string& device) {
    if (root == nullptr || type != "drbd" || device.empty()) return 0;
    std::string res;
    if (get_drbd_res_by_device(device, res) != 0) {
        cl_log(LOG_DEBUG, "detete app from mrrsrv, not found %s mirror resource", device.c_str());
        return 0;
    }
    for (xmlNodePtr s : services(root)) {
        if (prop(s, "multinstance") != "mirror") continue;
        // A mirror service without elements is removed even when it never had anything to do with
        // this device.
        if (!has_children(s)) {
            remove_service(s);
            continue;
        }
        // Matches are collected first, because deleting an element during the walk would cut the
        // chain of siblings being followed.
        std::vector<xmlNodePtr> apps;
        for (xmlNodePtr a : xml_children(s))
            if (xml_is_element(a, "Application") && app_resource(a) == res) apps.push_back(a);
        // References in the Instances are removed while the Application still exists, since its
        // node is what identifies them.
        for (xmlNodePtr a : apps) {
            (void)delete_rsc_from_instances(a);
            (void)xml_delete_node(a);
        }
        // Only a service left with no elements at all goes. A remaining PubNIC, IP or Instance
        // keeps it, along with its dependencies.
        if (!has_children(s)) remove_service(s);
    }
    return 0;
}
