// Fuzz target: haservices.xml through the configuration model: the service
// and resource attribute readers, the completeness checks, the dependency
// rules and the resource and service dependency trees with their walks.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "admin/dependency.h"
#include "common/config_check.h"
#include "common/deptree.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/xml.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Writes each input to the haservices.xml path, parses it and feeds the document to the model's
// readers and checks, whose verdicts are mostly ignored because only their behaviour on odd input
// matters. Each service goes first, with its resources, dependency pairs and resource trees; the
// dependencies between services follow. Every tree that gets built ends in walk, which also
// destroys it, so checks that need a tree run before that call.
constexpr int MAX_SERVICES = 8;  // enough for every path; bounds the time per input
constexpr int MAX_RESOURCES = 16;

// Lists the names in each of the four orders, then looks every name up again and asks for the
// second root of each node found. The tree is taken by reference and destroyed at the end, so the
// caller can fill the same variable again.
void walk(ha_tree& tree, int is_service_tree) {
    if (!tree) return;
    for (int order : {DEP_IN_ORDER, DEP_PRE_ORDER, DEP_POST_ORDER, DEP_LEVEL_ORDER}) {
        std::vector<std::string> names;
        // An order that fails is skipped and the others still run.
        if (ha_get_traverse_node_from_tree(tree.get(), order, is_service_tree, &names) != 0) continue;
        for (const std::string& name : names) {
            std::vector<ha_gnode*> nodes;
            (void)ha_read_all_gnode_by_name(tree.get(), name.c_str(), is_service_tree, &nodes);
            // The node pointers refer into the tree, so they are used up before it is destroyed.
            for (ha_gnode* node : nodes) (void)ha_get_second_root_by_gnode(tree.get(), node);
        }
    }
    ha_destroy_tree(tree);
}

void resource(xmlNodePtr srv, xmlNodePtr res) {
    const std::optional<std::string> name = xml_get_prop(res, "name");
    (void)ha_check_resource_config_valid(res, nullptr);
    if (name) (void)check_rsc_in_resdep(srv, name->c_str());
    std::vector<attr_kv_t> kv;
    // The type picks the one reader that matches its record; a resource of any other type gets
    // only the checks above.
    switch (xml_get_res_type(res, nullptr)) {
        case 0: { raw_attr_t r; (void)ha_read_raw_attr_info(res, nullptr, &r, &kv); break; }
        case 1: { diskmount_attr_t r; (void)ha_read_diskmount_attr_info(res, nullptr, &r, &kv); break; }
        case 2: { app_attr_t r; (void)ha_read_app_attr_info(res, nullptr, &r, &kv); break; }
        case 3: { ip_attr_t r; (void)ha_read_ip_attr_info(res, nullptr, &r, &kv); break; }
        case 4: { nic_attr_t r; (void)ha_read_nic_attr_info(res, nullptr, &r, &kv); break; }
        default: break;
    }
}

void service(xmlNodePtr root, xmlNodePtr srv) {
    const std::optional<std::string> name = xml_get_prop(srv, "name");
    // Points into name, which lives to the end of the function. Without a name attribute it is
    // null, and apart from check_srv_in_srvdep the calls below still receive it that way.
    const char* n = name ? name->c_str() : nullptr;
    srv_attr_t rec;
    (void)ha_read_srv_attr_info(srv, nullptr, &rec);
    (void)ha_check_service_config_valid(srv, n, nullptr, 0);
    (void)ha_check_srv_on_local_node(srv, n);
    (void)ha_check_nodes_on_srv_nodelist(srv, n, "n1 n2");
    if (n != nullptr) (void)check_srv_in_srvdep(root, n);
    int count = 0;
    for (xmlNodePtr c = srv->children; c != nullptr && count < MAX_RESOURCES; c = c->next) {
        // Text and comment nodes between elements do not count towards the limit. Elements of any
        // name are treated as resources.
        if (c->type != XML_ELEMENT_NODE) continue;
        ++count;
        resource(srv, c);
    }
    std::vector<resdep_pair_t> pairs;
    if (get_resdep_list(srv, &pairs) == 0) {
        for (const resdep_pair_t& p : pairs) {
            xmlNodePtr common = nullptr;
            (void)check_resdep_rule(root, &p, &common);
        }
    }
    // One variable serves three builds in turn; a build that fails is not walked.
    ha_tree tree;
    if (ha_create_resdep_tree(srv, n, &tree) == 0) walk(tree, 0);
    if (ha_create_default_resdep_tree(srv, n, &tree) == 0) walk(tree, 0);
    if (ha_create_complete_resdep_tree(srv, n, &tree) == 0) {
        // The pairs tried are those the service itself declares, so the check meets links that may
        // already be in the tree.
        for (const resdep_pair_t& p : pairs) (void)check_resdep_circular(tree.get(), p.parent.c_str(), p.child.c_str());
        walk(tree, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cvha_fuzz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A failed write is the sandbox's fault and not the input's, hence the abort.
    if (!cvha_fuzz::put_file(cvha::HASERVICES_XML, data, size)) std::abort();
    // Owns every node used below, so it has to outlive root and the service pointers.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    if (!doc) return 0;
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return 0;
    (void)ha_check_srvdep_exist();
    for (int i = 0; i < MAX_SERVICES; ++i) {
        xmlNodePtr srv = xml_get_child_node_by_index(root, "service", i);
        // Indexes run without gaps, so the first missing one ends the list.
        if (srv == nullptr) break;
        service(root, srv);
    }
    std::vector<srvdep_pair_t> pairs;
    if (get_srvdep_list(root, &pairs) == 0) {
        // Runs on the pairs alone, before any service tree exists; the same pairs are checked
        // against the built tree further down.
        for (const srvdep_pair_t& p : pairs) (void)check_srvdep_rule(root, &p, 0);
    }
    srvdep_name_table table;
    ha_tree tree;
    if (ha_create_srvdep_tree(root, &tree, &table) == 0) {
        for (const srvdep_pair_t& p : pairs) (void)check_srvdep_tree(tree.get(), &p);
        walk(tree, 1);
    }
    if (ha_create_complete_srvdep_tree(root, &tree, &table) == 0) walk(tree, 1);
    return 0;
}
