// Instance rules and operations of multi-instance services.
#include "admin/instance.h"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "admin/srv_consistency.h"
#include "admin/validate.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Counted in bytes. It cuts the service name read from the file and the default instance name; a
// name given by the caller is held to kInstanceNameMax instead.
inline constexpr std::size_t kShortName = 31;  // names in messages and default names
inline constexpr std::size_t kInstanceNameMax = 131;

// Single-instance: multinstance absent or exactly "no".
bool is_multi_instance(xmlNodePtr srv) {
    const std::optional<std::string> multi = xml_get_prop(srv, "multinstance");
    // Any present value other than "no" counts as multi-instance, and the comparison is
    // case-sensitive: "yes" and "NO" both do.
    return multi && *multi != "no";
}

// The id attribute as a number; nullopt when absent or not a plain number.
std::optional<int> instance_id(xmlNodePtr inst) {
    const std::optional<std::string> id = xml_get_prop(inst, "id");
    // Refuses signs, blanks and letters before the conversion; a result of 0 means digits only.
    if (!id || ha_is_digit_string(*id) != 0) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(id->data(), id->data() + id->size(), v);
    // Digits alone are not enough: "99999999999" does not fit an int and is refused here. Leading
    // zeros are accepted, so "01" gives 1.
    if (ec != std::errc() || end != id->data() + id->size()) return std::nullopt;
    return v;
}

// The Instance of the service with that id, or null.
xmlNodePtr find_instance(xmlNodePtr srv, int id) {
    // An Instance whose id cannot be read yields nullopt, which equals no number, so it is passed
    // over.
    for (xmlNodePtr c : cvha::xml_children(srv))
        if (cvha::xml_is_element(c, "Instance") && instance_id(c) == id) return c;
    return nullptr;
}

}  // namespace

int com_get_free_instance_id(xmlNodePtr srv) {
    if (srv == nullptr || !is_multi_instance(srv)) return -1;
    const int count = xml_get_child_count(srv, "Instance");
    if (count < 0 || count > INSTANCE_ID_MAX) return -1;
    // Tries count first, then goes down. The ids 0 to count are one more than the instances, so
    // they cannot all be taken by distinct instances. With ids 0, 1 and 3, count is 3: 3 is taken,
    // and 2 is returned.
    for (int id = count; id >= 0; --id)
        if (check_instance_id_exists(srv, id) != 0) return id;
    return -1;
}

// Checks a request to put one resource into instance id and fills a record for write_instance; the
// document is not changed. Returns 0 with *out set, 2 when the service has no such resource, and
// -1 for other refusals. *out is written only on success.
int init_instance_attr(xmlNodePtr srv, const char* rsc_name, const char* inst_name, const char* nodes, int id,
                       instance_t* out) {
    if (srv == nullptr || rsc_name == nullptr || out == nullptr || id < 0 || id > INSTANCE_ID_MAX) return -1;
    const std::string srv_name = xml_get_prop(srv, "name").value_or("").substr(0, kShortName);
    if (!is_multi_instance(srv)) {
        std::fprintf(stderr, "'%s' is not a multi-instance service\n", srv_name.c_str());
        return -1;
    }
    std::vector<std::string> srv_nodes;
    // The node list is needed even when nodes is given, because its size limits how many instances
    // the service may have.
    if (xml_get_srv_nodelist(srv, nullptr, "nodelist", &srv_nodes) != 0 || srv_nodes.empty()) {
        std::fprintf(stderr, "service '%s' has no nodelist\n", srv_name.c_str());
        return -1;
    }
    std::vector<std::string> resources;
    if (xml_read_res_list(srv, nullptr, &resources) != 0) {
        std::fprintf(stderr, "There is no resource for the service '%s'\n", srv_name.c_str());
        return -1;
    }
    instance_t record;
    record.id = std::to_string(id);
    // Found by number, not by text, so a stored "01" matches id 1. From here on, inst_name and
    // nodes matter only if nothing was found.
    xmlNodePtr existing = find_instance(srv, id);
    if (existing != nullptr) {
        // Only the resource is added; the instance keeps its name and nodes.
        record.name = xml_get_prop(existing, "name").value_or("");
        record.id = xml_get_prop(existing, "id").value_or(record.id);  // as written, for write_instance
    } else {
        // Equality is refused too, because the new instance would be one more: a service on two
        // nodes that already has two instances cannot get a third.
        if (xml_get_child_count(srv, "Instance") >= static_cast<int>(srv_nodes.size())) {
            std::fprintf(stderr, "The number of instances can not be more than the number of nodes\n");
            return -1;
        }
        // Default name, used when the caller gives none: service "web" with id 2 gives "web_2".
        record.name = (srv_name + "_" + std::to_string(id)).substr(0, kShortName);
        if (inst_name != nullptr) {
            if (check_name_chars(inst_name) != 0) return -1;
            if (std::string(inst_name).size() > kInstanceNameMax) {
                std::fprintf(stderr, "Error: The max instance name length is %d.\n", static_cast<int>(kInstanceNameMax));
                return -1;
            }
            record.name = inst_name;
        }
        // Tested after the name is settled, so the default name is checked as well. The search
        // starts at the parent of srv, so srv must be attached to the document.
        if (xml_get_res_node_on_haservicesxml_by_name(srv->parent, record.name.c_str()) != nullptr) {
            std::fprintf(stderr, "Error: %s already exist.\n", record.name.c_str());
            return -1;
        }
        if (nodes == nullptr || *nodes == '\0') {
            std::fprintf(stderr, "Instance %d is newly created, nodes can not be empty.\n", id);
            return -1;
        }
        if (xml_is_instance_nodes_inuse(srv, nullptr, nodes, id) == 1) {
            std::fprintf(stderr, "Error: One of the nodes(%s) is used by other instances.\n", nodes);
            return -1;
        }
        if (ha_conver_value_to_list(nodes, record.nodelist) != 0) return -1;
    }
    // Only a resource of this service may become a member.
    xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv, rsc_name);
    // The tag is checked too, so another kind of element that happens to carry this name is not
    // accepted as a resource.
    if (res == nullptr || ha_res_type_from_name(reinterpret_cast<const char*>(res->name)) < 0) {
        std::fprintf(stderr, "Warning: The resource '%s' does not exist.\n", rsc_name);
        return 2;
    }
    record.members = {rsc_name};
    // The last check before the record is handed over: a resource that already belongs to another
    // instance is refused.
    if (check_rsc_used_by_other_instance(srv, record.members) != 0) return -1;
    *out = std::move(record);
    return 0;
}

int delete_rsc_from_instances(xmlNodePtr res) {
    // The service is reached through res->parent, so call this while the resource is still in the
    // tree, before deleting it.
    if (res == nullptr || res->parent == nullptr || !cvha::xml_is_element(res->parent, "service")) return -1;
    const std::optional<std::string> name = xml_get_prop(res, "name");
    // Members refer to a resource by name, so one without a name cannot be listed and there is
    // nothing to remove.
    if (!name) return 0;
    for (xmlNodePtr inst : cvha::xml_children(res->parent)) {
        if (!cvha::xml_is_element(inst, "Instance")) continue;
        // Every member naming it: a repeated member would point at nothing.
        for (xmlNodePtr m : cvha::xml_children(inst))
            if (cvha::xml_is_element(m, "member") && xml_get_prop(m, "name") == name) (void)xml_delete_node(m);
        // An Instance left without members goes as well. This also removes one that was already
        // empty before the call.
        if (xml_get_child_count(inst, "member") <= 0) (void)xml_delete_node(inst);  // fails only for null
    }
    return 0;
}

// Appends to *out without clearing it. A single-instance service "db" adds "db"; a multi-instance
// "web" with ids 0 and 1 adds "web:0" and "web:1", but nothing for "web" itself.
int get_srv_instance_names(std::vector<std::string>* out, const char* path) {
    if (out == nullptr || path == nullptr) return -1;
    xml_doc_ptr doc = xml_get_doc(path);
    xmlNodePtr root = doc ? xml_get_root_node(doc.get()) : nullptr;
    if (root == nullptr) return -1;
    for (xmlNodePtr srv : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(srv, "service")) continue;
        const std::optional<std::string> name = xml_get_prop(srv, "name");
        if (!name) continue;
        if (!is_multi_instance(srv)) {
            out->push_back(*name);
            continue;
        }
        for (xmlNodePtr inst : cvha::xml_children(srv)) {
            if (!cvha::xml_is_element(inst, "Instance")) continue;
            const std::optional<std::string> id = xml_get_prop(inst, "id");
            if (!id) continue;
            // Going through a number drops leading zeros, so a stored "01" is listed as ":1".
            out->push_back(*name + ":" + std::to_string(std::atoi(id->c_str())));
        }
    }
    return 0;
}

// Returns 0 when the instance runs on at least one of the given nodes, and -1 both when it does
// not and when it cannot be found.
int check_instance_has_node(xmlNodePtr state_root, const char* srv_name, int id, const char* nodes) {
    if (state_root == nullptr || srv_name == nullptr || nodes == nullptr) return -1;
    // The state tree has its own naming: services are keyed by "srvid" and the element is
    // "instance" in lower case, not "Instance" as in the configuration.
    xmlNodePtr srv = xml_get_child_node(state_root, "service", "srvid", srv_name);
    if (srv == nullptr || !is_multi_instance(srv)) return -1;
    for (xmlNodePtr inst : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(inst, "instance") || instance_id(inst) != id) continue;
        const std::optional<std::string> inst_nodes = xml_get_prop(inst, "nodelist");
        std::vector<std::string> a, b;
        // Sharing a node: both have words and they are not disjoint.
        if (inst_nodes && ha_conver_value_to_list(*inst_nodes, a) == 0 && ha_conver_value_to_list(nodes, b) == 0 &&
            nodescmp_dif(*inst_nodes, nodes) != 0)
            return 0;
        // The first instance with this id decides; later ones are not looked at.
        return -1;
    }
    return -1;
}
