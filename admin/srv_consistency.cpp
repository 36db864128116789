// Read-only clash checks on the parsed haservices.xml. Values are compared
// byte for byte; the excluded resource is compared by identity so an editor
// may re-check a resource's own value.
#include "admin/srv_consistency.h"

#include <cstdio>
#include <cstdlib>

#include "common/glue.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Gives printable text for the warnings even when an element has no name.
std::string name_of(xmlNodePtr n) { return xml_get_prop(n, "name").value_or(""); }

// The first resource of the kind in srv (not excluded) whose own attribute
// (members == false) or one of whose members' attribute equals value.
xmlNodePtr find_clash(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value, const char* kind,
                      bool members) {
    for (xmlNodePtr r : cvha::xml_children(srv)) {
        // Comparing the node itself, not its name, lets an editor keep a resource's present value
        // without a clash against itself.
        if (!cvha::xml_is_element(r, kind) || r == excluded) {
            continue;
        }
        if (!members) {
            // An absent attribute never equals the value, not even an empty one, but a present
            // empty attribute does equal "". Members newly made by sync_members have an empty
            // ipaddr, so asking for "" would report them.
            if (xml_get_prop(r, attr) == std::optional<std::string>(value)) {
                return r;
            }
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(r)) {
            if (cvha::xml_is_element(m, "member") && xml_get_prop(m, attr) == std::optional<std::string>(value)) {
                return r;
            }
        }
    }
    return nullptr;
}

// Shared by the three public checks: members chooses between the resource's own attribute and
// those of its members, and whole_cluster chooses between one service and its siblings too. The
// result is 0 when the value is free and -1 for a clash or missing arguments.
int check_used(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value, const char* kind,
               int verbose, bool members, bool whole_cluster) {
    if (srv == nullptr || attr == nullptr || value == nullptr || kind == nullptr) {
        return -1;
    }
    int rc = 0;
    // The scan goes on after a clash, so with verbose 1 each service concerned gets one warning,
    // naming its first clashing resource.
    auto check_one = [&](xmlNodePtr s) {
        if (xmlNodePtr r = find_clash(s, excluded, attr, value, kind, members)) {
            rc = -1;
            if (verbose == 1) {
                std::fprintf(stderr, "Warning: %s %s has been used by resource %s of service %s.\n", attr, value,
                             name_of(r).c_str(), name_of(s).c_str());
            }
        }
    };
    if (!whole_cluster) {
        check_one(srv);
        return rc;
    }
    // The siblings are reached through the parent, so srv must already be attached to the tree for
    // a cluster-wide check.
    if (srv->parent == nullptr) {
        return -1;
    }
    for (xmlNodePtr s : cvha::xml_children(srv->parent)) {
        if (cvha::xml_is_element(s)) {
            check_one(s);
        }
    }
    return rc;
}

// Members of an Instance are identified by name, unlike those of PubNIC and IP resources, which
// carry a nodename.
bool instance_has_member(xmlNodePtr inst, const char* name) {
    for (xmlNodePtr m : cvha::xml_children(inst)) {
        if (cvha::xml_is_element(m, "member") && xml_get_prop(m, "name") == std::optional<std::string>(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// srv is only the starting point: its own resources are searched along with those of the other
// services, apart from the excluded one.
int check_rsc_attr_used_in_cluster(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                   const char* kind, int verbose) {
    return check_used(srv, excluded, attr, value, kind, verbose, false, true);
}

int check_member_attr_used_in_cluster(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                      const char* kind, int verbose) {
    return check_used(srv, excluded, attr, value, kind, verbose, true, true);
}

// The search stays inside srv, so the same value in another service is no clash and srv needs no
// parent.
int check_member_attr_used_in_srv(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                  const char* kind, int verbose) {
    return check_used(srv, excluded, attr, value, kind, verbose, true, false);
}

int check_nic_rsc_device(xmlNodePtr srv, const char* node, const char* device) {
    if (srv == nullptr || node == nullptr || device == nullptr) {
        return -1;
    }
    for (xmlNodePtr r : cvha::xml_children(srv)) {
        // Only resources of type "single" count, so a device that belongs to a PubNIC of another
        // type is reported as not found.
        if (!cvha::xml_is_element(r, "PubNIC") || xml_get_prop(r, "type") != std::optional<std::string>("single")) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(r)) {
            if (!cvha::xml_is_element(m, "member") || xml_get_prop(m, "nodename") != std::optional<std::string>(node)) {
                continue;
            }
            auto dev = xml_get_prop(m, "device");
            // The device must match on the given node; eth0 configured for n1 does not answer for
            // n2. Names of one or two characters never match, nor does the empty device of a
            // member not yet filled in.
            if (dev && dev->size() > 2 && *dev == device) {
                return 0;
            }
        }
    }
    cl_log(LOG_WARNING, "The device '%s' is not a NIC resource.", device);
    std::fprintf(stderr, "Warning: The device '%s' is not a NIC resource.\n", device);
    return -1;
}

int check_instance_id_exists(xmlNodePtr srv, int id) {
    if (srv == nullptr || id < 0) {
        return -1;
    }
    for (xmlNodePtr i : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(i, "Instance")) {
            continue;
        }
        auto v = xml_get_prop(i, "id");
        // The ids are compared as numbers, so a stored "07" matches 7.
        if (v && std::atoi(v->c_str()) == id) {
            return 0;
        }
    }
    return -1;
}

int check_srv_nodelist_equal(xmlNodePtr srv1, xmlNodePtr srv2) {
    if (srv1 == nullptr || srv2 == nullptr) {
        return -1;
    }
    std::vector<std::string> a, b;
    // A list that cannot be read gives the same -1 as two differing lists, so callers cannot tell
    // these cases apart.
    if (xml_get_multi_value_prop(srv1, "nodelist", &a) != 0 || xml_get_multi_value_prop(srv2, "nodelist", &b) != 0) {
        return -1;
    }
    return listcmp(a, b) == 0 ? 0 : -1;
}

int check_resdep_in_same_instance(xmlNodePtr srv, const char* parent, const char* child) {
    if (srv == nullptr || parent == nullptr || child == nullptr) {
        return -1;
    }
    auto multi = xml_get_prop(srv, "multinstance");
    // Without multiple instances there is nothing to separate the two resources, and an absent
    // attribute is treated like "no".
    if (!multi || *multi == "no") {
        return 0;
    }
    for (xmlNodePtr i : cvha::xml_children(srv)) {
        // One instance holding both is enough. If the first holds only the parent and the second
        // holds both, the answer is 0.
        if (cvha::xml_is_element(i, "Instance") && instance_has_member(i, parent) && instance_has_member(i, child)) {
            return 0;
        }
    }
    std::fprintf(stderr, "Warning: %s and %s are in different instances.\n", parent, child);
    return -1;
}

int check_rsc_used_by_other_instance(xmlNodePtr srv, const std::vector<std::string>& rsc_names) {
    if (srv == nullptr) {
        return -1;
    }
    int rc = 0;
    for (const auto& name : rsc_names) {
        xmlNodePtr r = xml_get_res_node_on_srv_node_by_name(srv, name.c_str());
        if (r == nullptr) {
            // A name with no resource in this service is passed over and does not count as an
            // error.
            continue;
        }
        // These kinds may be shared between instances: network cards, applications and disk mounts
        // of type "nfs". Other disk mounts go on to the count below.
        if (cvha::xml_is_element(r, "PubNIC") || cvha::xml_is_element(r, "Application") ||
            (cvha::xml_is_element(r, "DiskMount") && xml_get_prop(r, "type") == std::optional<std::string>("nfs"))) {
            continue;
        }
        // The call has no argument for an instance to leave out, so ask before the names are added
        // to the new instance. The loop continues after a hit, so one run reports the remaining
        // conflicts too.
        if (xml_get_res_used_count_on_instance(srv, name.c_str()) > 0) {
            std::fprintf(stderr, "Waring: The resource %s has been used by other instance.\n", name.c_str());
            rc = -1;
        }
    }
    return rc;
}
