// Loading the cluster record from haservices.xml, ha.cf and mac_global.cf.
#include "orc/load.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/rsc_builder.h"
#include "clients/xmlinterface.h"
#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/config_check.h"
#include "common/deptree.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/res_type.h"
#include "common/xml.h"
#include "orc/orc.h"

namespace {

// Limit on the length of a line, handed to cf_read_line by get_worklink_ip.
constexpr std::size_t MAC_LINE_MAX = 4096;
// load_service compares each service name with this one exactly, case included, and sets
// g_cl.snmp_srv_configured on a match.
constexpr const char* CVHA_SERVICE = "CvhaService";

// Both paths are built from g_cl.ha_dir at each call, so ha_dir has to be set before a loader
// runs.
std::string services_path() { return g_cl.ha_dir + "/haservices.xml"; }
std::string hacf_path() { return g_cl.ha_dir + "/ha.cf"; }

// The cluster node of that name (case-insensitive), or null.
node_struct* cluster_node(const std::string& name) { return find_node_by_name_nocase(name.c_str()); }

// Decimal only. An empty or non-numeric text gives 0 and trailing text is ignored, so "30s" gives
// 30; load_service relies on this when a time-out attribute is absent.
int to_int(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Compares without case and keeps nodest_list free of a second entry for the same node.
bool has_nodest(const srv_struct* srv, const std::string& node) {
    for (const auto& n : srv->nodest_list)
        if (strcasecmp(n->name.c_str(), node.c_str()) == 0) return true;
    return false;
}

// Node states: autostart order first, then the remaining nodes of nodelist.
void add_nodests(srv_struct* srv, const srv_attr_t& attr) {
    // A name that is not a cluster node is logged and skipped, so a stale name in the service does
    // not stop the load.
    auto add = [srv](const std::string& name, const char* what) {
        node_struct* node = cluster_node(name);
        if (node == nullptr) {
            cl_log(LOG_WARNING, "%s '%s' does not in cluster nodes", what, name.c_str());
            return;
        }
        // Tested with the cluster's spelling of the name, which is also the one stored. With the
        // autostart list "n2" and the node list "n1 n2", the result is n2, n1.
        if (has_nodest(srv, node->name)) return;
        auto nst = malloc_nodest_struct(node->name.c_str(), srv);
        if (!nst) return;
        nst->disk_flag = 2;
        cl_log(LOG_INFO, "Evnet_Cluster: insert %s into srv %s systemlist", nst->name.c_str(), srv->name.c_str());
        srv->nodest_list.push_back(std::move(nst));
    };
    // The order is kept in nodest_list and matters later: add_resources copies the nodes by index
    // and treats the first two differently.
    for (const auto& n : attr.autostartlist) add(n, "autostart node");
    for (const auto& n : attr.nodelist) add(n, "service node");
}

// Records which PubNIC resources the service depends on, each with the device it uses on the local
// node. A PubNIC without a member for the local node is still recorded, only its device is left
// unset.
void add_wklink_refs(srv_struct* srv, xmlNodePtr srv_node) {
    for (xmlNodePtr nic : cvha::xml_children(srv_node)) {
        if (!cvha::xml_is_element(nic, "PubNIC") || ha_check_resource_config_valid(nic, nullptr) != 0) continue;
        srv_wklink ref;
        ref.rsc_name = xml_get_prop(nic, "name").value_or("");
        for (xmlNodePtr m : cvha::xml_children(nic)) {
            if (!cvha::xml_is_element(m, "member")) continue;
            // This comparison is case-sensitive, unlike cluster_node.
            if (xml_get_prop(m, "nodename").value_or("") == g_cl.local_node) {
                ref.device = xml_get_prop(m, "device").value_or("");
                break;
            }
        }
        // Only the exact value "no" makes the link non-critical; a missing attribute or another
        // value leaves it critical.
        ref.critical = xml_get_prop(nic, "critical").value_or("") == "no" ? 0 : 1;
        cl_log(LOG_INFO, "srv %s link resource %s critical %d", srv->name.c_str(), ref.rsc_name.c_str(), ref.critical);
        srv->wklinks.push_back(std::move(ref));
    }
}

// Reads the Instance elements of a multi-instance service. It has to run after add_nodests,
// because an instance without its own node list takes the nodes of the service from nodest_list.
void add_instances(srv_struct* srv, xmlNodePtr srv_node) {
    for (xmlNodePtr in : cvha::xml_children(srv_node)) {
        if (!cvha::xml_is_element(in, "Instance")) continue;
        const std::string id = xml_get_prop(in, "id").value_or("");
        if (id.empty()) continue;
        auto inst = malloc_srv_instance();
        if (!inst) continue;
        inst->id = to_int(id);
        inst->name = xml_get_prop(in, "name").value_or("");
        inst->srv = srv;
        inst->auto_run = 1;
        std::vector<std::string> domain;
        // A failed read and an empty list are treated alike: the instance may run on all nodes of
        // the service. The clear drops names that a failed read may have left behind.
        if (xml_get_multi_value_prop(in, "nodelist", &domain) != 0 || domain.empty()) {
            domain.clear();
            for (const auto& n : srv->nodest_list) domain.push_back(n->name);
        }
        for (const auto& n : domain) {
            auto d = std::make_unique<instdomain_node>();
            d->id = inst->id;
            d->nodename = n;
            inst->domain.push_back(std::move(d));
        }
        for (xmlNodePtr m : cvha::xml_children(in)) {
            if (!cvha::xml_is_element(m, "member")) continue;
            // Member names are taken as written; they are not matched against the resources of the
            // service here.
            inst->members.push_back(xml_get_prop(m, "name").value_or(""));
            cl_log(LOG_INFO, "add resource %s to instance id %d ", inst->members.back().c_str(), inst->id);
        }
        cl_log(LOG_INFO, "add instance id %d to orc_srv instance_list", inst->id);
        srv->instances.push_back(std::move(inst));
    }
    // Counts the instances kept, so an element without an id is not included.
    srv->inst_num = static_cast<int>(srv->instances.size());
    cl_log(LOG_INFO, "Instance number of service %s is %d", srv->name.c_str(), srv->inst_num);
}

// The addresses of an IP resource: 1, or 0 (a reader failure or none).
int get_float_ip_from_xml(xmlNodePtr srv_node, xmlNodePtr res, const srv_attr_t& sattr, rsc_struct* rsc) {
    ip_attr_t ip;
    if (ha_read_ip_attr_info(res, nullptr, &ip) != 0) {
        cl_log(LOG_ERR, "%s: get ip attr failed.", "get_float_ip_from_xml");
        return 0;
    }
    // Only the exact type "ipv6" gives family 6; an absent or different type is taken as IPv4.
    const int family = ip.type == "ipv6" ? 6 : 4;
    for (const ipmemb& m : ip.members) {
        // A member that names its node yields one address, and its PubNICResName goes into the
        // same field that the other form fills with the interface found by pubnic_first_device.
        if (!m.nodename.empty()) {
            rsc->addrs.push_back(rsc_ipaddr{m.ipaddr, m.PubNICResName, m.nodename, family});
            continue;
        }
        // The element-only form, read as its upgrade rewrites it: one address
        // per node of the service on the first interface of the named PubNIC.
        const std::string dev = pubnic_first_device(srv_node, m.PubNICResName);
        // One address on a service with nodes n1 and n2 gives two entries that differ only in the
        // node. With an empty node list nothing is added.
        for (const auto& node : sattr.nodelist) rsc->addrs.push_back(rsc_ipaddr{m.ipaddr, dev, node, family});
    }
    // A resource without an address makes add_resources leave out the whole service.
    return rsc->addrs.empty() ? 0 : 1;
}

// The mirror of a drbd DiskMount with its per-node states: null on failure.
std::unique_ptr<mirror_struct> load_mirror(const std::string& device, srv_struct* srv) {
    // Goes from the device to the drbd resource name, then to its .res file, its nodes and their
    // addresses. A failure at one step returns null, and the partly built mirror is freed with its
    // unique_ptr.
    std::string res;
    if (get_drbd_res_by_device(device, res) != 0) {
        cl_log(LOG_WARNING, "get device %s resname failed", device.c_str());
        return nullptr;
    }
    const std::string file = std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
    if (access(file.c_str(), R_OK) != 0) {
        cl_log(LOG_WARNING, "access file %s failed", file.c_str());
        return nullptr;
    }
    auto mirr = std::make_unique<mirror_struct>();
    mirr->name = res;
    mirr->device = device;
    // A plain back pointer. It stays valid when load_service moves the service into g_cl.srv_list,
    // because only the owning pointer moves, not the object.
    mirr->srv = srv;
    std::vector<std::string> nodes;
    if (_read_drbd_node(res, nodes, false) != 0) {
        cl_log(LOG_ERR, "get mirror %s node failed", res.c_str());
        return nullptr;
    }
    for (const auto& n : nodes) {
        auto st = std::make_unique<drbdnodest>();
        st->nodename = n;
        std::vector<std::string> addrs;
        if (get_drbd_res_ip(res, addrs, nullptr, n, true) != 0) {  // "#@" alternates too: the link choice
            cl_log(LOG_ERR, "get mirror %s node %s IP failed", res.c_str(), n.c_str());
            return nullptr;
        }
        for (const auto& a : addrs) {
            cl_log(LOG_INFO, "mirror %s node %s IP %s", res.c_str(), n.c_str(), a.c_str());
            // An address longer than MIRROR_ADDR_MAX characters is cut to that length.
            st->links.push_back(drbd_linkaddr{a.substr(0, MIRROR_ADDR_MAX), 0});
        }
        cl_log(LOG_INFO, "insert mirror_node %s to list of mirror %s", n.c_str(), res.c_str());
        mirr->nodes.push_back(std::move(st));
    }
    return mirr;
}

// The resource states (and mirrors) of the service: 1 all loaded, 0 the
// service is left out, -1 an error that stops the load.
int add_resources(srv_struct* srv, xmlNodePtr srv_node, const srv_attr_t& sattr,
                   std::vector<std::unique_ptr<mirror_struct>>& mirrors) {
    // A tree that cannot be built is only logged; the load is stopped by a negative result of the
    // traversal below.
    ha_tree tree;
    if (ha_create_complete_resdep_tree(srv_node, srv->name.c_str(), &tree) != 0)
        cl_log(LOG_ERR, "Event_Cluster: create rsc complete tree of srv %s fail", srv->name.c_str());
    std::vector<std::string> names;
    // Post-order puts a resource after the ones below it in the tree, and rsc_list keeps that
    // order.
    if (ha_get_traverse_node_from_tree(tree.get(), DEP_POST_ORDER, 0, &names) < 0) {
        cl_log(LOG_ERR, "Event_Cluster: get rsc dep tree of srv %s fail", srv->name.c_str());
        return -1;
    }
    // The top node "root" is not a resource. In post-order it comes last, so only the last name
    // needs the test.
    if (!names.empty() && names.back() == "root") names.pop_back();
    // The same three product types decide in on_check_rsc_finished (orc/lsx_check.cpp) whether the
    // state of a drbd mount is recorded.
    const bool with_mirrors = g_cl.product_type == 2 || g_cl.product_type == 3 || g_cl.product_type == 5;
    for (const auto& rname : names) {
        xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv_node, rname.c_str());
        // A null rsc has three causes: the tree names a resource that the service element does not
        // have, the service has no node state, or the allocation failed. Each one leaves the
        // service out.
        auto rsc = res != nullptr && !srv->nodest_list.empty() ? malloc_rsc_struct() : nullptr;
        if (!rsc) {
            cl_log(LOG_ERR, "add rsc %s to rsc_list.", rname.c_str());
            return 0;
        }
        const std::string kind = reinterpret_cast<const char*>(res->name);
        rsc->srv_name = srv->name;
        rsc->rsc_name = rname;
        rsc->kind = static_cast<int>(ha_res_type_to_kind_bit(ha_res_type_from_name(kind.c_str())));
        // Both flags are cleared only by the exact value "no", so a resource without these
        // attributes is managed and critical.
        rsc->mgmt = xml_get_prop(res, "enable").value_or("") == "no" ? 0 : 1;
        rsc->critical = xml_get_prop(res, "critical").value_or("") == "no" ? 0 : 1;
        // nodes, state and fail_op are parallel arrays in the order of nodest_list. Nodes beyond
        // RSC_MAX_NODES are dropped. With three nodes, fail_op becomes 1, 1, 0.
        for (std::size_t i = 0; i < srv->nodest_list.size() && i < RSC_MAX_NODES; ++i) {
            rsc->nodes[i] = srv->nodest_list[i]->name;
            rsc->state[i] = 0;
            rsc->fail_op[i] = i < 2 ? 1 : 0;
        }
        rsc->startorder = 0;
        if (kind == "IP" && get_float_ip_from_xml(srv_node, res, sattr, rsc.get()) != 1) {
            cl_log(LOG_ERR, "add rsc %s to rsc_list.", rname.c_str());
            return 0;
        }
        cl_log(LOG_INFO, "add resource %s to orc_srv rsc_list", rname.c_str());
        // The move leaves rsc empty, so the mirror part below works only with res, rname and the
        // service.
        srv->rsc_list.push_back(std::move(rsc));

        if (!with_mirrors || kind != "DiskMount" || xml_get_prop(res, "type").value_or("") != "drbd") continue;
        const std::string device = xml_get_prop(res, "device").value_or("");
        // A drbd mount without a device keeps its resource entry and merely gets no mirror,
        // whereas a mirror that fails to load leaves out the service.
        if (device.empty()) continue;
        auto mirr = load_mirror(device, srv);
        if (!mirr) {
            cl_log(LOG_ERR, "add %s mirror failed.", rname.c_str());
            return 0;
        }
        cl_log(LOG_INFO, "add mirror resource %s(device %s) to orc_srv %s mirrlist", mirr->name.c_str(),
               device.c_str(), srv->name.c_str());
        // Collected in the caller's list and not yet in g_cl. If a later resource leaves the
        // service out, its mirrors go with it, and g_cl.mirror_list holds no mirror whose srv
        // pointer refers to a freed service.
        mirrors.push_back(std::move(mirr));
    }
    return 1;
}

// One service: 1 handled (loaded or left out), 0 an error that stops the load.
int load_service(xmlNodePtr root, const std::string& name) {
    // A name in the dependency tree without a matching service element is an error that ends the
    // load, not a reason to skip the service.
    xmlNodePtr srv_node = xml_get_srv_node_on_haservicesxml_by_name(root, name.c_str());
    if (srv_node == nullptr) {
        cl_log(LOG_ERR, "ERROR, %s: get srv %s xmlnode failed.", "get_service_from_xml", name.c_str());
        return 0;
    }
    srv_attr_t attr;
    if (ha_read_srv_attr_info(srv_node, nullptr, &attr) != 0) {
        cl_log(LOG_ERR, "%s: get service attr failed", "get_service_from_xml");
        return 0;
    }
    // Only the result of the read counts here: without nodes in ha.cf no service is built. The
    // node states come from the service's own lists in add_nodests.
    std::vector<std::string> hacf_nodes;
    if (get_node_name_list(hacf_path(), hacf_nodes) != 0) {
        cl_log(LOG_ERR, "ha.cf has no node.");
        cl_log(LOG_ERR, "%s: new %s srv struct failed", "get_service_from_xml", name.c_str());
        return 0;
    }
    auto srv = malloc_srv_struct();
    if (!srv) {
        cl_log(LOG_ERR, "%s: malloc srv_struct: %s failed.", "new_srv_struct", name.c_str());
        cl_log(LOG_ERR, "%s: new %s srv struct failed", "get_service_from_xml", name.c_str());
        return 0;
    }
    // The name from the service's attributes is preferred; the name from the dependency tree is
    // the fallback when that one is empty.
    srv->name = attr.name.empty() ? name : attr.name;
    cl_log(LOG_INFO, "%s: srv: %s", "new_srv_struct", srv->name.c_str());
    if (srv->name == CVHA_SERVICE) g_cl.snmp_srv_configured = 1;

    // Comparing four characters takes in the terminating zero, so only exactly "yes" gives 1;
    // "yes1" and "Yes" give 0.
    srv->mgmt = std::strncmp(attr.enabled.c_str(), "yes", 4) == 0 ? 1 : 0;
    srv->control = 1;
    srv->auto_run = g_cl.auto_run;
    // Without the attribute, max_lock keeps the value it was created with.
    if (!attr.maxlockcount.empty()) srv->max_lock = to_int(attr.maxlockcount);
    // Preferred nodes are stored in the cluster's spelling and in the configured order; unknown
    // names are logged and skipped.
    for (const auto& p : attr.preferrednode) {
        node_struct* node = cluster_node(p);
        if (node == nullptr) {
            cl_log(LOG_WARNING, "preferred node '%s' does not in cluster nodes", p.c_str());
            continue;
        }
        srv->preferred.push_back(node->name);
        cl_log(LOG_INFO, "insert %s into preferred node list of srv %s", node->name.c_str(), srv->name.c_str());
    }
    // Failback has no attribute of its own here: it is on when at least one preferred node is
    // known to the cluster.
    srv->failback = srv->preferred.empty() ? 0 : 1;
    cl_log(LOG_INFO, "failback is %s", srv->failback ? "TRUE" : "FALSE");
    const int maxerr = to_int(attr.maxerrcount);
    const int start = to_int(attr.starttimeout);
    const int stop = to_int(attr.stoptimeout);
    const int check = to_int(attr.checktimeout);
    cl_log(LOG_INFO, "%s: %d", "maxerrcount", maxerr);
    cl_log(LOG_INFO, "%s: %d", "starttimeout", start);
    cl_log(LOG_INFO, "%s: %d", "stoptimeout", stop);
    cl_log(LOG_INFO, "%s: %d", "checktimeout", check);
    // All terms are seconds as configured plus a fixed 180, and a maxerrcount of 0 counts as one
    // check. With start 60, stop 60, check 20 and maxerrcount 3 the sum is 60 + 120 + 60 + 180 =
    // 420; with maxerrcount 0 it is 380.
    srv->total_timeout = start + 2 * stop + (maxerr == 0 ? 1 : maxerr) * check + 180;
    cl_log(LOG_INFO, "service total timeout: %d", srv->total_timeout);
    // Must come before add_instances and add_resources, which both read nodest_list; without a
    // node state no resource can be added.
    add_nodests(srv.get(), attr);
    // Both flags test a prefix. "no" or an empty value gives 0 and 0, "yes" gives multinstance 1
    // and mirror_type 0, and "mirror" sets both to 1.
    srv->multinstance = attr.multinstance.empty() || attr.multinstance.rfind("no", 0) == 0 ? 0 : 1;
    srv->mirror_type = attr.multinstance.rfind("mirror", 0) == 0 ? 1 : 0;
    cl_log(LOG_INFO, "Multi-instance %s", srv->multinstance ? "yes" : "no");
    cl_log(LOG_INFO, "Mirror-type %s", srv->mirror_type ? "yes" : "no");
    add_wklink_refs(srv.get(), srv_node);
    if (srv->multinstance) add_instances(srv.get(), srv_node);

    std::vector<std::unique_ptr<mirror_struct>> mirrors;
    const int loaded = add_resources(srv.get(), srv_node, attr, mirrors);
    if (loaded < 0) return 0;
    // A service left out counts as handled, so get_service_from_xml goes on with the next one. The
    // service and its mirrors are freed on return.
    if (loaded == 0) {
        cl_log(LOG_ERR, "add service %s to g_cl.srv_list failed", srv->name.c_str());
        return 1;
    }
    // g_cl.mirror_list owns the mirrors and the service holds plain pointers to them. The pointer
    // has to be taken before the move empties m.
    for (auto& m : mirrors) {
        srv->mirrors.push_back(m.get());
        g_cl.mirror_list.push_back(std::move(m));
    }
    cl_log(LOG_INFO, "add service %s to g_cl.srv_list", srv->name.c_str());
    g_cl.srv_list.push_back(std::move(srv));
    // srv_count repeats the size of srv_list and has to be set again whenever the list changes.
    g_cl.srv_count = static_cast<int>(g_cl.srv_list.size());
    return 1;
}

}  // namespace

// Needs g_cl.srvdep_tree to be built when the file has services, since the names to load come from
// that tree and only their contents from the file.
int get_service_from_xml() {
    const std::string path = services_path();
    if (access(path.c_str(), R_OK) != 0) {
        cl_log(LOG_ERR, "file %s not exist or permission error", path.c_str());
        return 0;
    }
    xml_doc_ptr doc = xml_get_doc(path.c_str());
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return 0;
    const int count = xml_get_srv_count(path.c_str());
    if (count < 0) {
        cl_log(LOG_ERR, "%s: get_service_num failed", "get_service_from_xml");
        return 0;
    }
    cl_log(LOG_INFO, "%s: service srv_num=%d", "get_service_from_xml", count);
    if (count == 0) return 1;  // no services: no tree was built, nothing to load
    std::vector<std::string> names;
    // Pre-order puts a service ahead of those below it in the tree, and g_cl.srv_list is filled in
    // that order.
    if (ha_get_traverse_node_from_tree(g_cl.srvdep_tree.get(), DEP_PRE_ORDER, 1, &names) < 0) {
        cl_log(LOG_ERR, "ERROR, get srv dep list failed.");
        return 0;
    }
    // In pre-order the top node "root" comes first; it is not a service.
    if (!names.empty() && names.front() == "root") names.erase(names.begin());
    // Services loaded before a failure stay in g_cl.srv_list; the caller learns of the failure
    // only from the 0.
    for (const auto& name : names)
        if (load_service(root, name) != 1) return 0;
    return 1;
}

// Has to run after get_service_from_xml, because the DiskMount counts are written into the
// services already loaded. The files are tested first, so a failed test changes nothing in g_cl.
void get_blockdisk_from_xml() {
    std::vector<std::string> nodes;
    if (get_node_name_list(hacf_path(), nodes) != 0) {
        cl_log(LOG_ERR, "get ha.cf's information error");
        return;
    }
    const std::string path = services_path();
    if (access(path.c_str(), R_OK) != 0) {
        cl_log(LOG_ERR, "file %s not exist or permission error", path.c_str());
        return;
    }
    if (xml_get_srv_count(path.c_str()) < 0) {
        cl_log(LOG_ERR, "%s: get_service_num failed", "get_blockdisk_from_xml");
        return;
    }
    for (const auto& srv : g_cl.srv_list) {
        const int n = count_valid_rsc_of_type(path.c_str(), srv->name.c_str(), HA_RES_DISKMOUNT);
        // A negative count, meaning an error, is stored as 0.
        srv->diskmount_count = n > 0 ? n : 0;
    }
    for (const auto& n : nodes) {
        auto bd = malloc_blockdisk_struct();
        if (!bd) continue;
        bd->nodename = n.substr(0, MODEL_NAME_MAX);
        bd->status = 2;
        cl_log(LOG_INFO, "%s:node %s, status %d", "get_blockdisk_from_xml", bd->nodename.c_str(), bd->status);
        g_cl.blockdisk_list.push_back(std::move(bd));
    }
}

// The comparison is case-sensitive. get_wklink_from_xml uses it to pass over services that
// load_service left out.
bool srv_loaded(const std::string& name) {
    return std::any_of(g_cl.srv_list.begin(), g_cl.srv_list.end(),
                       [&name](const auto& srv) { return srv->name == name; });
}

// A missing link, node or file returns quietly and leaves the address as it was.
void get_worklink_ip(link_struct* link) {
    if (link == nullptr || link->node == nullptr || access(cvha::MAC_GLOBAL_CF, R_OK) != 0) return;
    FILE* f = std::fopen(cvha::MAC_GLOBAL_CF, "r");
    if (f == nullptr) {
        cl_log(LOG_ERR, "open %s failed: %s.", cvha::MAC_GLOBAL_CF, std::strerror(errno));
        return;
    }
    // Takes over the open file, which is then closed when the function returns.
    cvha::file_ptr file(f);
    std::string line;
    while (cf_read_line(f, MAC_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        // Lines of at least 4 words: a NIC with one address has exactly 4.
        if (!words || words->size() < 4 || (*words)[0][0] == '#') continue;
        const auto& w = *words;
        // Node and device must match exactly. The search does not stop at a match, so of two
        // matching lines with valid addresses the later one wins.
        if (w[0] != link->node->name || w[1] != link->device) continue;
        char family = 0;
        // Serves only as a test of the address; the family it reports is not kept.
        if (read_iptype_by_ipaddr(w[3], family, 0) == 0) {
            link->addr = w[3];
        } else {
            cl_log(LOG_ERR, "%s: invalid ipaddr string %s", "get_worklink_ip", w[3].c_str());
        }
    }
}

// Has to run after the services are loaded, since links are taken only from services that
// srv_loaded finds.
int get_wklink_from_xml() {
    const std::string path = services_path();
    if (access(path.c_str(), R_OK) != 0) {
        cl_log(LOG_WARNING, "file %s failed: %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    xml_doc_ptr doc = xml_get_doc(path.c_str());
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return 0;
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service") || ha_check_service_config_valid(s, nullptr, nullptr, 0) != 0) continue;
        const auto name = xml_get_prop(s, "name");
        // A valid service element without a name ends the load with 0; links added before it stay
        // on their nodes.
        if (!name) {
            cl_log(LOG_ERR, "%s: get service name failed", "get_wklink_from_xml");
            return 0;
        }
        if (!srv_loaded(*name)) continue;
        for (xmlNodePtr nic : cvha::xml_children(s)) {
            if (!cvha::xml_is_element(nic, "PubNIC") || ha_check_resource_config_valid(nic, nullptr) != 0) continue;
            const std::string rname = xml_get_prop(nic, "name").value_or("");
            for (xmlNodePtr m : cvha::xml_children(nic)) {
                if (!cvha::xml_is_element(m, "member")) continue;
                const auto device = xml_get_prop(m, "device");
                node_struct* node = cluster_node(xml_get_prop(m, "nodename").value_or(""));
                if (!device || node == nullptr) continue;
                // Each member gets a link of its own, so a device used by two services appears
                // twice in the node's links, each time with its own resource name as linkid.
                auto link = malloc_link_struct(device->c_str(), node);
                if (!link) continue;
                get_worklink_ip(link.get());
                link->linkid = rname;
                bool listed = false;
                for (const auto& l : link->services) listed = listed || strcasecmp(l.c_str(), name->c_str()) == 0;
                if (!listed) link->services.push_back(*name);
                link->status = -1;
                cl_log(LOG_INFO, "Event_INIT: device %s in resource %s of %s on %s", link->device.c_str(),
                       rname.c_str(), name->c_str(), node->name.c_str());
                node->links.push_back(std::move(link));
            }
        }
    }
    return 1;
}

int get_hblink_from_hacf() {
    // The position in this table is the stored link type, from mcast 0 to serial 4, and the loop's
    // bound has to match its length. A name listed under both mcast and ucast becomes one link of
    // type 0, because mcast is read first.
    static const char* const media[] = {"mcast", "ucast", "ucast6", "mcast6", "serial"};
    // Plain pointers to nodes and links owned elsewhere. They survive the growth of the hblinks
    // vectors because each link is a separate heap object.
    std::vector<std::pair<node_struct*, hblink*>> added;
    for (int type = 0; type < 5; ++type) {
        for (const auto& name : ha_get_value_from_hacf(media[type])) {
            for (const auto& node : g_cl.node_list) {
                // One link per medium name, as the communication daemon reports
                // them: "ucast eth0 <peer>" lines per peer name one link.
                if (std::any_of(node->hblinks.begin(), node->hblinks.end(),
                                [&name](const auto& l) { return l->name == name; })) {
                    continue;
                }
                auto link = std::make_unique<hblink>();
                link->name = name;
                link->type = type;
                link->status = 0;
                link->prev_status = -1;
                cl_log(LOG_INFO, "Event_Clu: get hblink name %s type %d status %d on node %s", link->name.c_str(),
                       link->type, link->status, node->name.c_str());
                // Counts the links of the local node only, once per medium name.
                if (node->name == g_cl.local_node) ++g_cl.local_hblink_count;
                // Must come before the move below, after which link.get() would be null.
                added.emplace_back(node.get(), link.get());
                node->hblinks.push_back(std::move(link));
            }
        }
    }
    // The status is asked only after the links of all nodes are recorded, so no query runs while
    // the lists are still being filled.
    for (auto& [node, link] : added) orc_query_hblink_status(node, link);
    return 1;
}
