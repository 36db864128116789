// Resource attribute editors: which attributes of each kind may change, the
// rule each new value must pass, and the side effects of a change (an nfs
// mount is network storage, a new IP family resets every member, the number
// of PubNIC devices sets its type).
#include "admin/rsc_edit.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/dependency.h"
#include "admin/mirror_srv.h"
#include "admin/node_check.h"
#include "admin/srv_consistency.h"
#include "admin/validate.h"
#include "common/ipaddr.h"
#include "common/nodeinfo.h"
#include "common/res_type.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Also the limit for group names and for the file system type.
inline constexpr std::size_t kUserMax = 15;
inline constexpr std::size_t kModeMax = 4;  // 3 or 4 octal digits
inline constexpr std::size_t kPathMax = 255;
inline constexpr std::size_t kNetHostIpMax = 6;
inline constexpr std::size_t kNicDevicesMax = 2;

// A missing attribute and an empty one both give the empty string, so callers cannot tell them
// apart.
std::string prop(xmlNodePtr n, const char* attr) { return xml_get_prop(n, attr).value_or(""); }

std::string lower(const char* value) {
    std::string s(value);
    (void)ha_tolower(s);  // cannot fail
    return s;
}

// The table must end with a null pointer, which stops the loop. The comparison is exact, case
// included.
bool in(const char* const* table, const std::string& name) {
    for (const char* const* t = table; *t != nullptr; ++t) {
        if (name == *t) return true;
    }
    return false;
}

// Returns -1 so that an editor can refuse with a single return statement.
int not_allowed(const std::string& attr) {
    std::fprintf(stderr, "ERROR: The attribute '%s' doesn't exist or not allowed to modify.\n", attr.c_str());
    return -1;
}

// A value of exactly max bytes passes, so a user name of 15 bytes is accepted and one of 16 is
// refused. The text in what only completes the message.
int too_long(const std::string& value, std::size_t max, const char* what) {
    if (value.size() <= max) return 0;
    std::fprintf(stderr, "The max %s length is %zu\n", what, max);
    return -1;
}

// Sets an attribute that must already exist: 0, or -1 (also when it is
// missing, so a value that cannot be stored is never reported as changed).
int set(xmlNodePtr node, const char* attr, const std::string& value) {
    return xml_modify_prop(node, attr, value.c_str()) == 0 ? 0 : -1;
}

// A resource element is a direct child of its service, so the parent is the service.
xmlNodePtr service_of(xmlNodePtr res) { return res != nullptr ? res->parent : nullptr; }

// The nodes listed by the resource's service, which are the ones where devices, mount points and
// scripts are checked.
std::vector<std::string> srv_nodes(xmlNodePtr res) {
    std::vector<std::string> nodes;
    (void)xml_get_srv_nodelist(service_of(res), nullptr, "nodelist", &nodes);  // empty when none
    return nodes;
}

// A yes/no switch, stored in lower case.
int set_yes_no(xmlNodePtr node, const char* attr, const char* value) {
    // The check sees the text as typed and only the stored form is lowered, so an accepted YES
    // would be stored as yes.
    if (check_yes_no(value) != 0) return -1;
    return set(node, attr, lower(value));
}

// enable of a kind whose resources may take part in a resdep.
int set_enable_guarded(xmlNodePtr res, const char* value) {
    // A result of 0 means the resource is part of a dependency. The refusal comes before the value
    // is looked at, so it applies to yes as well as no.
    if (check_rsc_in_resdep(service_of(res), prop(res, "name").c_str()) == 0) {
        std::fprintf(stderr, "Warning: Dependencies exist from/to the resource, cannot modify this property.\n");
        return -1;
    }
    return set_yes_no(res, "enable", value);
}

// A required number: the empty text (read as 0 by the validator) is refused.
int check_required_range(const char* value, int min, int max) {
    if (*value == '\0') {
        std::fprintf(stderr, "Warning: The value must be between %d and %d.\n", min, max);
        return -1;
    }
    return check_int_range(value, min, max);
}

int check_user_value(const char* value) {
    // The user is looked up on the nodes before the length is measured, so an unknown and overlong
    // name is reported by the lookup.
    if (check_user_on_nodes(value) != 0) return -1;
    return too_long(value, kUserMax, "user name");
}

int check_group_value(const char* value) {
    if (check_group_on_nodes(value) != 0) return -1;
    return too_long(value, kUserMax, "group name");
}

int check_mode_value(const char* value) {
    if (check_file_mode(value) != 0) return -1;
    return too_long(value, kModeMax, "mode");
}

// The words of a PubNIC or IP attribute: the attribute name and, for a
// member attribute, the member of the named node. false after a message.
bool select_attr(xmlNodePtr res, const char* attr, std::string* name, xmlNodePtr* member) {
    std::vector<std::string> words;
    // With "node1 device" the first word picks the member of node1 and the second becomes the
    // name. With "enable" alone the member stays null, which tells the caller to use the table of
    // element attributes.
    if (ha_conver_value_to_list(attr, words) != 0) {
        std::fprintf(stderr, "ERROR: g_shell_parse_argv attr error.\n");
        return false;
    }
    if (words.empty() || words.size() > 2) {
        std::fprintf(stderr, "Warning: The number of 'attr' can only be 1 or 2.\n");
        return false;
    }
    *member = nullptr;
    if (words.size() == 2) {
        *member = xml_get_child_node(res, "member", "nodename", words[0].c_str());
        if (*member == nullptr) {
            std::fprintf(stderr, "Warning: %s '%s' is incorrect.\n", "nodename", words[0].c_str());
            return false;
        }
    }
    *name = words.back();
    return true;
}

// ---- PubNIC ----

int nic_networkhostip(xmlNodePtr res, const char* value) {
    if (*value != '\0' && std::strcmp(value, "0.0.0.0") != 0) {
        std::vector<std::string> ips;
        if (ha_conver_value_to_list(value, ips) != 0) {
            std::fprintf(stderr, "Warning: The network host IP is incorrect.\n");
            return -1;
        }
        if (ips.size() > kNetHostIpMax) {
            std::fprintf(stderr, "Warning: The max network host IP number is %zu.\n", kNetHostIpMax);
            return -1;
        }
        // The first bad address ends the edit. When all pass, the original text is stored, not a
        // list rebuilt from the words.
        for (const auto& ip : ips) {
            if (check_network_host_ip(ip) != 0) return -1;
        }
    }
    return set(res, "networkhostip", value);
}

// The caller has already resolved the member. All devices are checked before the first attribute
// is set, so a bad second device leaves the first one unset as well.
int nic_device(xmlNodePtr res, xmlNodePtr member, const char* value) {
    std::vector<std::string> devices;
    if (ha_conver_value_to_list(value, devices) != 0 || devices.empty()) {
        std::fprintf(stderr, "Warning: The device is incorrect.\n");
        return -1;
    }
    if (devices.size() > kNicDevicesMax) {
        std::fprintf(stderr, "Warning: The max device number is %zu.\n", kNicDevicesMax);
        return -1;
    }
    // Devices are looked up on the member's own node, since another node may not have the same
    // interfaces.
    const std::string node = prop(member, "nodename");
    for (const auto& d : devices) {
        if (check_nic_exists(d, nullptr, node) != 0) {
            std::fprintf(stderr, "Warning: The device '%s' does not exist on node %s.\n", d.c_str(), node.c_str());
            return -1;
        }
    }
    if (set(member, "device", value) != 0) return -1;
    // The device list belongs to the member but the type belongs to the whole resource: one device
    // gives single and two give multiple.
    return set(res, "type", devices.size() == 1 ? "single" : "multiple");
}

// ---- IP ----

int ip_type(xmlNodePtr res, const char* value) {
    const std::string v = value;
    if (v != "ipv4" && v != "ipv6") {
        std::fprintf(stderr, "Warning: IP type value includes: ipv4, ipv6.\n");
        return -1;
    }
    // Setting the type it already has must stop here, because the loop below would wipe the
    // address of each member.
    if (prop(res, "type") == v) return 0;
    if (set(res, "type", v) != 0) return -1;
    // Addresses of the old family mean nothing in the new one.
    for (xmlNodePtr m : cvha::xml_children(res)) {
        // The children can include text nodes and other elements, which have no address to reset.
        if (!cvha::xml_is_element(m, "member")) continue;
        const bool v6 = v == "ipv6";
        // A change to ipv6 empties ipaddr, removes netmask and sets netprefix to 64; a change to
        // ipv4 removes netprefix and sets netmask to 255.255.255.0. The first failing step ends
        // the loop with members partly changed, which stays in memory because the caller does not
        // save after -1.
        if (xml_modify_or_add_prop(m, "ipaddr", "") != 0 || xml_delete_prop(m, v6 ? "netmask" : "netprefix") != 0 ||
            xml_modify_or_add_prop(m, v6 ? "netprefix" : "netmask", v6 ? "64" : "255.255.255.0") != 0) {
            return -1;
        }
    }
    return 0;
}

int ip_ipaddr(xmlNodePtr res, xmlNodePtr member, const char* value) {
    // Any stored type other than ipv6, a missing one included, is handled as IPv4.
    const bool v6 = prop(res, "type") == "ipv6";
    char family = 0;
    // The family comes back as the number 4 or 6 held in a char, not as the digit character.
    if (read_iptype_by_ipaddr(value, family, 0) != 0 || family != (v6 ? 6 : 4)) {
        std::fprintf(stderr, "Warning: This is not an %s address.\n", v6 ? "IPv6" : "IPv4");
        return -1;
    }
    // The member's current PubNICResName takes part in this check, so changing that attribute
    // first can change the answer.
    if (check_float_ip(value, prop(member, "PubNICResName"), v6 ? 6 : 4) != 0) return -1;
    // The resource itself is passed along with its service, so that the search for another user of
    // the address knows which entry is being edited.
    if (check_member_attr_used_in_cluster(service_of(res), res, "ipaddr", value, "IP", 1) != 0) return -1;
    return set(member, "ipaddr", value);
}

// The caller has matched the name against its table of four, so whatever is left after the three
// tests is PubNICResName.
int ip_member(xmlNodePtr res, xmlNodePtr member, const std::string& name, const char* value) {
    if (name == "ipaddr") return ip_ipaddr(res, member, value);
    // As set only changes an existing attribute, netmask fails on a resource that ip_type has
    // switched to ipv6, and netprefix fails after a switch to ipv4.
    if (name == "netmask") return check_netmask(value) != 0 ? -1 : set(member, "netmask", value);
    if (name == "netprefix") return check_netprefix(value) != 0 ? -1 : set(member, "netprefix", value);
    // PubNICResName
    const std::string node = prop(member, "nodename");
    if (check_nic_exists(value, nullptr, node) != 0) {
        std::fprintf(stderr, "Warning: The device '%s' does not exist on node %s.\n", value, node.c_str());
        return -1;
    }
    (void)check_nic_rsc_device(service_of(res), node.c_str(), value);  // a warning only
    return set(member, "PubNICResName", value);
}

// ---- DiskMount ----

// The device kinds this product type offers.
bool dm_type_allowed(const std::string& type) {
    // The same three product types are tested again in dm_value for the message, so both places
    // have to change together.
    const bool mirrors = com_product_type == 2 || com_product_type == 3 || com_product_type == 5;
    return type == "disk" || type == "nfs" || type == "lvm" || (mirrors && type == "drbd");
}

int dm_device(xmlNodePtr res, const char* value) {
    const std::string type = prop(res, "type");
    // The type decides which node check applies below, so a device cannot be judged without it.
    if (type.empty()) {
        std::fprintf(stderr, "Warning: Please add value for 'type' attribute first.\n");
        return -1;
    }
    if (too_long(value, kPathMax, "device") != 0) return -1;
    const std::vector<std::string> nodes = srv_nodes(res);
    // Only disk and lvm devices are looked up on the service's nodes. An nfs or drbd device gets
    // the length test and the test for use by another resource.
    if (type == "disk" && check_device_on_nodes("DiskMount", value, &nodes) != 0) return -1;
    if (type == "lvm" && check_lvm_device_on_nodes(value, &nodes) != 0) return -1;
    if (check_rsc_attr_used_in_cluster(service_of(res), res, "device", value, "DiskMount", 1) != 0) return -1;
    return set(res, "device", value);
}

// Expects a name that modify_diskmount_attr has found in its table; the last line treats any name
// without a branch of its own as a yes/no switch.
int dm_value(xmlNodePtr res, const std::string& name, const char* value) {
    if (name == "device") return dm_device(res, value);
    if (name == "mountpoint") {
        const std::vector<std::string> nodes = srv_nodes(res);
        // The tests stop at the first refusal, with the one on the nodes first and the search for
        // other users of the mount point last.
        if (check_mountpoint_on_nodes(value, &nodes) != 0 || too_long(value, kPathMax, "mount point") != 0 ||
            check_rsc_attr_used_in_cluster(service_of(res), res, "mountpoint", value, "DiskMount", 1) != 0) {
            return -1;
        }
        return set(res, "mountpoint", value);
    }
    if (name == "type") {
        if (!dm_type_allowed(value)) {
            const bool mirrors = com_product_type == 2 || com_product_type == 3 || com_product_type == 5;
            std::fprintf(stderr, "Type value range: disk, nfs, lvm%s.\n", mirrors ? ", drbd" : "");
            return -1;
        }
        if (set(res, "type", value) != 0) return -1;
        // Choosing nfs also forces NetStorage to yes, and fails if that attribute is missing.
        // Leaving nfs for another type keeps NetStorage as it was.
        return std::strcmp(value, "nfs") == 0 ? set(res, "NetStorage", "yes") : 0;
    }
    if (name == "fstype") {
        if (check_name(value) != 0 || too_long(value, kUserMax, "file system") != 0) return -1;
        return set(res, "fstype", value);
    }
    if (name == "user") return check_user_value(value) != 0 ? -1 : set(res, "user", value);
    if (name == "group") return check_group_value(value) != 0 ? -1 : set(res, "group", value);
    if (name == "mode") return check_mode_value(value) != 0 ? -1 : set(res, "mode", value);
    if (name == "options") {
        if (*value == '\0') {
            std::fprintf(stderr, "Warning: The options can not be empty.\n");
            return -1;
        }
        return too_long(value, kPathMax, "options") != 0 ? -1 : set(res, "options", value);
    }
    if (name == "limitation") {
        // An empty limitation would be read as 0 by the validator.
        if (*value == '\0') {
            std::printf("input string is not an digit string\n");
            return -1;
        }
        return check_limitation_percent(value) != 0 ? -1 : set(res, "limitation", value);
    }
    if (name == "NetStorage") {
        if (check_yes_no(value) != 0) return -1;
        // The counterpart of the type branch: while the type is nfs, NetStorage cannot be turned
        // off. The value is lowered first so that its case makes no difference.
        if (prop(res, "type") == "nfs" && lower(value) == "no") {
            std::fprintf(stderr, "Warning: NFS belongs to the network storage.\n");
            return -1;
        }
        return set(res, "NetStorage", lower(value));
    }
    if (name == "enable") return set_enable_guarded(res, value);
    return set_yes_no(res, name.c_str(), value);  // critical, stopWhenRO, FsckOpt, notcheck
}

}  // namespace

int modify_nic_attr(xmlNodePtr res, const char* attr, const char* value) {
    static const char* const element_attrs[] = {"enable", "critical", "networkhostip", nullptr};
    static const char* const member_attrs[] = {"device", nullptr};
    std::string name;
    xmlNodePtr member = nullptr;
    if (!select_attr(res, attr, &name, &member)) return -1;
    // The table depends on whether a node was named, so "node1 enable" and a plain "device" are
    // both refused here.
    if (!in(member != nullptr ? member_attrs : element_attrs, name)) return not_allowed(name);
    // The member table holds only device, so no further test of the name is needed.
    if (member != nullptr) return nic_device(res, member, value);
    if (name == "enable") return set_enable_guarded(res, value);
    if (name == "critical") return set_yes_no(res, "critical", value);
    // enable and critical are handled above, which leaves networkhostip as the only name from the
    // table.
    return nic_networkhostip(res, value);
}

int modify_ip_attr(xmlNodePtr res, const char* attr, const char* value) {
    static const char* const element_attrs[] = {"enable", "critical", "type", nullptr};
    static const char* const member_attrs[] = {"ipaddr", "netmask", "netprefix", "PubNICResName", nullptr};
    std::string name;
    xmlNodePtr member = nullptr;
    if (!select_attr(res, attr, &name, &member)) return -1;
    // The same split as for PubNIC: "node1 ipaddr" reaches ip_member, while a plain "ipaddr" is
    // refused.
    if (!in(member != nullptr ? member_attrs : element_attrs, name)) return not_allowed(name);
    if (member != nullptr) return ip_member(res, member, name, value);
    if (name == "enable") return set_enable_guarded(res, value);
    if (name == "critical") return set_yes_no(res, "critical", value);
    // Only type is left of the element attributes at this point.
    return ip_type(res, value);
}

int modify_diskmount_attr(xmlNodePtr res, const char* attr, const char* value) {
    static const char* const attrs[] = {"device", "mountpoint", "type",       "fstype",   "user",
                                        "group",  "mode",       "options",    "limitation", "stopWhenRO",
                                        "FsckOpt", "NetStorage", "notcheck",  "enable",   "critical",
                                        nullptr};
    // This test keeps unknown names away from dm_value, whose last branch would otherwise take
    // them for a switch.
    if (!in(attrs, attr)) return not_allowed(attr);
    // The value is set before the mirror test below reads the type, so an edit that turns the type
    // into drbd needs the mirror service at once. Any later edit of a drbd mount repeats the link
    // step.
    if (dm_value(res, attr, value) != 0) return -1;
    // A mirrored mount of a remote disaster recovery cluster runs with its
    // mirror service; the edit is not saved without it.
    if (prop(res, "type") == "drbd" && com_product_type == 5 && is_domain_node_exist() == 1 &&
        link_service_to_mirrsrv(res->parent) != 0) {
        std::fprintf(stderr, "Error: The mirror service of '%s' can not be set up.\n", prop(res, "name").c_str());
        return -1;
    }
    return 0;
}

// devfile, user, group and mode each have their own rule; the two names left over are switches and
// share the last line.
int modify_raw_attr(xmlNodePtr res, const char* attr, const char* value) {
    static const char* const attrs[] = {"devfile", "user", "group", "mode", "enable", "critical", nullptr};
    const std::string name = attr;
    if (!in(attrs, name)) return not_allowed(name);
    if (name == "devfile") {
        if (check_devfile_on_nodes(value) != 0 || too_long(value, kPathMax, "device file") != 0) return -1;
        return set(res, "devfile", value);
    }
    if (name == "user") return check_user_value(value) != 0 ? -1 : set(res, "user", value);
    if (name == "group") return check_group_value(value) != 0 ? -1 : set(res, "group", value);
    if (name == "mode") return check_mode_value(value) != 0 ? -1 : set(res, "mode", value);
    return set_yes_no(res, attr, value);  // enable (no dependency test), critical
}

int modify_app_attr(xmlNodePtr res, const char* attr, const char* value) {
    static const char* const attrs[] = {"script", "enable", "critical", "faultonchecktimeouts", nullptr};
    const std::string name = attr;
    if (!in(attrs, name)) return not_allowed(name);
    // The script must pass on the nodes of the service, fit the path limit and not be used by
    // another resource; only then is it stored.
    if (name == "script") {
        const std::vector<std::string> nodes = srv_nodes(res);
        // Any non-zero answer is a refusal (this node alone answers 1).
        if (check_script_on_nodes(value, &nodes) != 0 || too_long(value, kPathMax, "script") != 0 ||
            check_rsc_attr_used_in_cluster(service_of(res), res, "script", value, "Application", 1) != 0) {
            return -1;
        }
        return set(res, "script", value);
    }
    if (name == "faultonchecktimeouts") {
        // An empty text would count as 0, which lies inside this range, so the required form of
        // the check is used to refuse it.
        return check_required_range(value, 0, 65535) != 0 ? -1 : set(res, name.c_str(), value);
    }
    if (name == "enable") return set_enable_guarded(res, value);
    return set_yes_no(res, "critical", value);
}

// The only entry that tests for null pointers; the editors for each kind use their arguments
// without such a test.
int modify_resource_attr(xmlNodePtr res, const char* attr, const char* value) {
    if (res == nullptr || attr == nullptr || value == nullptr) return -1;
    // The kind comes from the element and not from the caller, so an attribute is always judged by
    // the rules of the resource it belongs to.
    switch (xml_get_res_type(res, nullptr)) {
    case HA_RES_PUBNIC: return modify_nic_attr(res, attr, value);
    case HA_RES_IP: return modify_ip_attr(res, attr, value);
    case HA_RES_DISKMOUNT: return modify_diskmount_attr(res, attr, value);
    case HA_RES_RAWDISK: return modify_raw_attr(res, attr, value);
    case HA_RES_APPLICATION: return modify_app_attr(res, attr, value);
    default:
        // The name lookup also finds Instance elements, which have nothing
        // an editor could change.
        std::fprintf(stderr, "Warning: '%s' is not a resource.\n", prop(res, "name").c_str());
        return -1;
    }
}
