// Validators of haservices.xml elements and node/key membership checks.
// They log nothing on their own failures; the service check prints its
// findings only in verbose mode, the node-list check always.
#include "common/config_check.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// True when the attribute is present with a zero-length value.
bool is_empty_attr(xmlNodePtr node, const char* attr) {
    const auto v = xml_get_prop(node, attr);
    return v && v->empty();
}

// N is deduced from the array, so a name added to one of the attribute lists below is checked
// without a count to update. A missing attribute passes.
template <std::size_t N>
bool any_empty(xmlNodePtr node, const char* const (&attrs)[N]) {
    for (const char* a : attrs) {
        if (is_empty_attr(node, a)) {
            return true;
        }
    }
    return false;
}

bool has_non_blank_child(xmlNodePtr node) {
    for (xmlNodePtr c : cvha::xml_children(node)) {
        // xmlIsBlankNode is nonzero only for whitespace text, so the indentation between tags is
        // ignored while a comment counts as a child.
        if (xmlIsBlankNode(c) == 0) {
            return true;
        }
    }
    return false;
}

// Every member carries a non-empty device, all with the same word count
// (members whose device does not split are not counted).
bool nic_members_valid(xmlNodePtr nic) {
    // -1 stands for no count yet, so the first device that splits sets the number the others must
    // meet.
    long words = -1;
    for (xmlNodePtr m : cvha::xml_children(nic)) {
        if (!cvha::xml_is_element(m, "member")) {
            continue;
        }
        const auto dev = xml_get_prop(m, "device");
        if (!dev || dev->empty()) {
            return false;
        }
        std::vector<std::string> list;
        if (ha_conver_value_to_list(*dev, list) != 0) {
            continue;
        }
        const long n = static_cast<long>(list.size());
        // A first member "eth0 eth1" sets words to 2, and a later "eth2" with 1 word makes the NIC
        // invalid. A PubNIC without members does not get here and passes.
        if (words >= 0 && n != words) {
            return false;
        }
        words = n;
    }
    return true;
}

int check_pubnic(xmlNodePtr res) {
    static const char* const kAfter[] = {"enable", "critical", "type"};
    if (is_empty_attr(res, "name") || !nic_members_valid(res) || any_empty(res, kAfter)) {
        return 1;
    }
    return 0;
}

int check_ip(xmlNodePtr res) {
    static const char* const kAddr[] = {"ipaddr", "netmask", "netprefix", "PubNICResName"};
    static const char* const kSwitches[] = {"enable", "critical", "type"};
    // A child that is not whitespace selects the member form, in which the addresses are read from
    // the member elements and those on the element itself are not examined.
    if (!has_non_blank_child(res)) {
        // Member-less form: the address sits on the element; name is not examined.
        return any_empty(res, kAddr) || any_empty(res, kSwitches) ? 1 : 0;
    }
    bool invalid = is_empty_attr(res, "name") || any_empty(res, kSwitches);
    for (xmlNodePtr m : cvha::xml_children(res)) {
        if (cvha::xml_is_element(m, "member") && any_empty(m, kAddr)) {
            invalid = true;
        }
    }
    return invalid ? 1 : 0;
}

int check_element(xmlNodePtr res) {
    static const char* const kDiskMount[] = {
        "name",  "device",     "mountpoint", "type",   "fstype",     "user",     "group", "mode",
        "options", "limitation", "stopWhenRO", "enable", "critical", "NetStorage", "notcheck",
    };
    static const char* const kRawDisk[] = {"name", "devfile", "user", "group", "mode", "enable", "critical"};
    static const char* const kApplication[] = {"name", "script", "enable", "critical", "faultonchecktimeouts"};

    // The kind picks the attribute list. Elements of another kind fall to -1, which lets a caller
    // tell "not a resource" from "invalid".
    switch (xml_get_res_type(res, nullptr)) {
    case HA_RES_PUBNIC:
        return check_pubnic(res);
    case HA_RES_IP:
        return check_ip(res);
    case HA_RES_DISKMOUNT:
        return any_empty(res, kDiskMount) ? 1 : 0;
    case HA_RES_RAWDISK:
        return any_empty(res, kRawDisk) ? 1 : 0;
    case HA_RES_APPLICATION:
        return any_empty(res, kApplication) ? 1 : 0;
    default:
        return -1;
    }
}

// A multi-instance service needs an Instance with an id and a named member.
bool has_instance(xmlNodePtr srv) {
    for (xmlNodePtr inst : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(inst, "Instance")) {
            continue;
        }
        const auto id = xml_get_prop(inst, "id");
        // An Instance without an id is passed over and the search goes on, as a later one may
        // still qualify. The member's name needs to be present but may be empty.
        if (!id || id->empty()) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(inst)) {
            if (cvha::xml_is_element(m, "member") && xml_get_prop(m, "name")) {
                return true;
            }
        }
    }
    return false;
}

int check_service(xmlNodePtr srv, const char* leave_out, int verbose) {
    static const char* const kAttrs[] = {
        "name",        "multinstance", "enabled",      "starttimeout",          "stoptimeout",
        "checkinterval", "checktimeout", "maxerrcount", "maxlockcount",          "restartaftercheckfail",
        "startanyway", "nodelist",     "autostartlist",
    };
    if (any_empty(srv, kAttrs)) {
        return 1;
    }
    const std::string srv_name = xml_get_prop(srv, "name").value_or("");
    if (!has_non_blank_child(srv)) {
        if (verbose == 1) {
            std::fprintf(stderr, "The service %s has no resource.\n", srv_name.c_str());
        }
        return 1;
    }

    // leave_out plays no part in this scan, so a service is not called NIC-only merely because its
    // other resource is the one left out.
    bool non_nic = false;
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        if (xmlIsBlankNode(c) == 0 && !cvha::xml_is_element(c, "resdep") && !cvha::xml_is_element(c, "Instance") && !cvha::xml_is_element(c, "PubNIC")) {
            non_nic = true;
        }
    }

    // Holds the verdict of the resource checked last. It stays -1 when the loop examines none, for
    // example when the sole resource is the one named by leave_out.
    int running = -1;
    int invalid_count = 0;
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        if (xmlIsBlankNode(c) != 0 || cvha::xml_is_element(c, "resdep") || cvha::xml_is_element(c, "Instance")) {
            continue;
        }
        // A comment has no name: it is checked (and found invalid) with an empty one.
        const std::string res_name = xml_get_prop(c, "name").value_or("");
        if (leave_out != nullptr && cvha::xml_is_element(c) && xml_get_prop(c, "name") &&
            res_name == leave_out) {
            continue;
        }
        running = check_element(c);
        const bool nic = cvha::xml_is_element(c, "PubNIC");
        if (verbose == 0) {
            // Quiet mode looks for one usable resource and then stops, while verbose mode goes
            // through them all. A valid IP followed by an invalid DiskMount therefore gives 0 here
            // but 1 with verbose set to 1.
            if (running == 0 && !nic) {
                break;  // one valid resource other than a NIC passes the resources
            }
            if (running == 0 && nic) {
                // A valid NIC alone is not enough, so its 0 becomes 1. With a valid PubNIC and
                // then a valid IP, running goes to 1, then to 0, and the loop stops.
                running = 1;
            }
        } else if (running != 0) {
            std::fprintf(stderr, "Resource '%s' is invalid, please check it.\n", res_name.c_str());
            ++invalid_count;
        }
    }

    int result = running;
    // running reflects only the last resource, which may be valid after an invalid one, so the
    // count has to override it. It also turns a trailing -1 into 1.
    if (invalid_count > 0) {
        result = 1;
    }
    if (!non_nic) {
        result = 1;
        if (verbose == 1) {
            std::fprintf(stderr, "The service %s has only NIC resource.\n", srv_name.c_str());
        }
    }
    const auto multi = xml_get_prop(srv, "multinstance");
    // A missing multinstance or the value "no" needs no Instance; any other value does.
    if (multi && *multi != "no" && !has_instance(srv)) {
        result = 1;
        if (verbose == 1) {
            std::fprintf(stderr, "multi-instance service '%s' has no instances.\n", srv_name.c_str());
        }
    }
    return result;
}

}  // namespace

int ha_check_resource_config_valid(xmlNodePtr res, const char* name) {
    // A given element wins and name is then ignored; the file is parsed only for a lookup by name.
    if (res != nullptr) {
        return check_element(res);
    }
    if (name == nullptr) {
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    // The element found belongs to doc, so it must be checked before this function returns and
    // releases the document.
    res = xml_get_res_node_on_haservicesxml_by_name(root, name);
    return res == nullptr ? 2 : check_element(res);
}

int ha_check_service_config_valid(xmlNodePtr srv, const char* name, const char* leave_out, int verbose) {
    if (srv != nullptr) {
        return check_service(srv, leave_out, verbose);
    }
    if (name == nullptr) {
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    srv = xml_get_srv_node_on_haservicesxml_by_name(root, name);
    return srv == nullptr ? 2 : check_service(srv, leave_out, verbose);
}

int ha_check_srv_on_local_node(xmlNodePtr srv, const char* name) {
    if (srv == nullptr && name == nullptr) {
        return 0;
    }
    std::vector<std::string> nodes;
    // A nodelist that cannot be read gives the same 0 as a list without the local node, so callers
    // cannot tell the two apart.
    if (xml_get_srv_nodelist(srv, name, "nodelist", &nodes) != 0) {
        return 0;
    }
    return is_data_exist_in_list(nodes, ha_get_localnode()) == 1 ? 1 : 0;
}

int ha_check_nodes_on_srv_nodelist(xmlNodePtr srv, const char* name, const char* nodes) {
    if (nodes == nullptr || *nodes == '\0' || (srv == nullptr && name == nullptr)) {
        return -1;
    }
    std::vector<std::string> nodelist;
    if (xml_get_srv_nodelist(srv, name, "nodelist", &nodelist) != 0) {
        return -1;
    }
    std::vector<std::string> words;
    if (ha_conver_value_to_list(nodes, words) != 0) {
        return -1;
    }
    int result = 0;
    // The loop goes on after a miss so that every absent node is reported.
    for (const auto& w : words) {
        if (is_data_exist_in_list(nodelist, w) == 1) {
            continue;
        }
        cl_log(LOG_ERR, "node '%s' does not exist on the service nodelist.", w.c_str());
        std::fprintf(stderr, "node '%s' does not exist on the service nodelist.\n", w.c_str());
        result = 1;
    }
    return result;
}

int ha_check_srvdep_exist() {
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        return -1;
    }
    // A srvdep element without pairs also gives 0, since its content is not looked at.
    return xml_get_child_node(root, "srvdep", nullptr, nullptr) != nullptr ? 0 : 1;
}

int ha_check_kvlist_kv_exist(const std::vector<kv_t>& list, const char* key, const char* value) {
    if (key == nullptr || list.empty()) {
        return -1;
    }
    // A pair with the right key but another value does not end the search, so a key that occurs
    // more than once is tried each time.
    for (const auto& kv : list) {
        if (kv.key != key) {
            continue;
        }
        // Comparing the whole text first lets a value with blanks match: for the pair value "n1
        // n2", the argument "n1 n2" matches here and "n2" through the word list below.
        if (value == nullptr || kv.value == value) {
            return 3;
        }
        std::vector<std::string> words;
        if (ha_conver_value_to_list(kv.value, words) == 0 && is_data_exist_in_list(words, value) == 1) {
            return 3;
        }
    }
    return 2;
}
