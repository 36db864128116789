// Upgrade of old ha.cf and haservices.xml files on this node. Each file is
// written only when the whole of it was upgraded, and replaced whole, so a
// failure leaves the old file as it was.
#include "admin/upgrade.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "admin/kvfile.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/sysprobe.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Converts ha.cf as a list of key/value pairs and haservices.xml as a document tree, each wholly
// in memory before one write at the end. For the tree, every service first gets its node lists,
// then each child goes through upgrade_child, which counts BlockDisk against Mount elements and
// hands the work to the step for that kind. A step reports -1 on failure, which ends the walk and
// skips the save. Removed elements collect in one static list, which is emptied at the end of the
// conversion.
constexpr const char* HA_CF_BAK = "/var/corvaneha/ha.cf.bak";
constexpr const char* HASERVICES_BAK = "/var/corvaneha/haservices.xml.bak";
// Widths in characters that upgrade_ip_nic_attrs keeps of each address attribute when it copies
// the value into member elements.
constexpr std::size_t IPADDR_MAX = 127;
constexpr std::size_t NETMASK_MAX = 31;
constexpr std::size_t NETPREFIX_MAX = 3;

using xml_node_ptr = cvha::c_ptr<xmlNode, xmlFreeNode>;

// Elements taken out of the document during a conversion. They are freed
// only later, so that a walk over a service's children that holds pointers
// to them never follows a freed node.
std::vector<xml_node_ptr>& taken_out() {
    // Shared by all the steps and owner of its nodes. Only modify_old_haservicexml_to_new empties
    // it, so a step called outside that conversion leaves its removed nodes here.
    static std::vector<xml_node_ptr> nodes;
    return nodes;
}

// Unlinking clears the node's parent, which is how the walk over the snapshot notices that a child
// is gone. Ownership passes from the document to the list, so the node is freed once.
void take_out(xmlNodePtr node) {
    xmlUnlinkNode(node);
    taken_out().emplace_back(node);
}

std::optional<std::string> prop(xmlNodePtr node, const char* attr) { return xml_get_prop(node, attr); }

bool has_prop(xmlNodePtr node, const char* attr) { return xmlHasProp(node, BAD_CAST attr) != nullptr; }

// Sets the attribute when it is missing: 0, or -1 when it cannot be set.
[[nodiscard]] int set_default(xmlNodePtr node, const char* attr, const char* value) {
    // An attribute that is present but empty counts as set and is kept. This also makes a repeated
    // upgrade leave earlier values alone.
    if (has_prop(node, attr)) return 0;
    return xml_modify_or_add_prop(node, attr, value) == 0 ? 0 : -1;
}

[[nodiscard]] int set_prop(xmlNodePtr node, const char* attr, const std::string& value) {
    return xml_modify_or_add_prop(node, attr, value.c_str()) == 0 ? 0 : -1;
}

xmlNodePtr first_child_element(xmlNodePtr node) {
    for (xmlNodePtr c : cvha::xml_children(node)) {
        if (cvha::xml_is_element(c)) return c;
    }
    return nullptr;
}

// The service's child element of that kind and name.
xmlNodePtr find_child(xmlNodePtr service, const char* kind, const std::string& name) {
    for (xmlNodePtr c : cvha::xml_children(service)) {
        // An element without a name never matches, not even when the name looked for is empty.
        // With duplicates, the first in document order wins.
        if (cvha::xml_is_element(c, kind) && prop(c, "name") == name) return c;
    }
    return nullptr;
}

bool readable(const char* path) { return access(path, R_OK) == 0; }

// ha.cf and the NIC lists an upgraded cluster needs.
[[nodiscard]] int check_ha_configure() {
    // All three files must be readable, although only ha.cf is rewritten; a missing NIC list stops
    // the upgrade before the backup is made.
    for (const char* path : {cvha::HA_CF, cvha::MAC_LOCAL_CF, cvha::MAC_GLOBAL_CF}) {
        if (!readable(path)) {
            cl_log(LOG_DEBUG, "%s: file %s not exist", "check_ha_configure", path);
            cl_log(LOG_DEBUG, "Please run cluster-init to init cluster");
            return -1;
        }
    }
    return 0;
}

bool starts_with(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal rather than out of range, so short and empty
    // keys are fine here.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One resource step of a service; -1 stops the upgrade.
[[nodiscard]] int upgrade_child(xmlNodePtr service, xmlNodePtr child, int& disks) {
    // The file on disk does not change until the final save, so repeating the copy for a second
    // BlockDisk gives the same backup.
    if (cvha::xml_is_element(child, "BlockDisk")) {
        // The backup's result is not needed: nothing is written unless the whole file converts.
        (void)copy_file(cvha::HASERVICES_XML, HASERVICES_BAK);
        ++disks;
        return modify_ha_service_disk_mount(service, child);
    }
    if (cvha::xml_is_element(child, "Mount")) {
        // The count only says that some BlockDisk came earlier; whether it is the right one is
        // decided by name in modify_ha_service_disk_mount. BlockDisk, BlockDisk, Mount, Mount
        // takes disks through 1, 2, 1, 0.
        if (disks == 0) {
            std::printf("WARNING: Maybe mount node is too more.\n");
            cl_log(LOG_DEBUG, "%s: Maybe mount node is too more", "modify_old_haservicexml_to_new");
            return -1;
        }
        --disks;
        const int rc = modify_ha_service_disk_mount(service, child);
        // Removal comes after the merge, which reads the Mount's attributes. It happens on failure
        // too, which does no harm because a failed conversion is not saved.
        take_out(child);
        return rc;
    }
    if (cvha::xml_is_element(child, "Application")) return set_default(child, "faultonchecktimeouts", "0");
    if (cvha::xml_is_element(child, "PubNIC")) {
        if (set_default(child, "critical", "yes") != 0 || set_default(child, "enable", "yes") != 0 ||
            set_default(child, "type", "single") != 0 || set_default(child, "networkhostip", "0.0.0.0") != 0) {
            return -1;
        }
        return 0;
    }
    const bool diskmount = cvha::xml_is_element(child, "DiskMount");
    const bool ip = cvha::xml_is_element(child, "IP");
    // Elements of other kinds pass through unchanged and count as success.
    if (!diskmount && !ip) return 0;
    if ((diskmount ? upgrade_diskmount_defaults(child) : upgrade_ip_nic_attrs(child)) != 0) {
        const std::string name = prop(child, "name").value_or("");
        std::printf("WARNING: upgrade resource %s failed.\n", name.c_str());
        cl_log(LOG_DEBUG, "%s: upgrade %s resource failed", "upgrade_res", name.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// Filters the pairs into a second list and writes that back. For example, watchdog_load, qdisk X
// and node a become lockdisk X, node a, then watchdog, worklink_hb and kernel_panic, each off.
int modify_ha_config() {
    if (check_ha_configure() != 0) return -1;
    // Without its backup the file is not touched.
    if (copy_file(cvha::HA_CF, HA_CF_BAK) != 0) {
        cl_log(LOG_ERR, "%s: can not back up %s to %s", "modify_ha_config", cvha::HA_CF, HA_CF_BAK);
        return -1;
    }
    std::vector<kv_t> pairs;
    if (read_ha_config(cvha::HA_CF, pairs) != 0) {
        cl_log(LOG_DEBUG, "Error: read file %s configure fail", cvha::HA_CF);
        return -1;
    }
    std::vector<kv_t> out;
    bool old = false;
    for (const kv_t& kv : pairs) {
        cl_log(LOG_DEBUG, "%s %s", kv.key.c_str(), kv.value.c_str());
        // The match is by prefix, so longer keys that begin with these words are dropped as well.
        // A plain watchdog key does not match and is kept.
        if (starts_with(kv.key, "watchdog_load") || starts_with(kv.key, "watchdog_fork")) {
            old = true;
            continue;
        }
        if (starts_with(kv.key, "thirdparty")) continue;
        // Only the key changes; the value and the position in the file stay. Unlike the dropped
        // keys, qdisk must match exactly.
        out.push_back(kv.key == "qdisk" ? kv_t{"lockdisk", kv.value} : kv);
    }
    // The three directives are added only when an old watchdog key was dropped. A file already
    // upgraded has no such key, so a second run adds nothing.
    if (old) {
        for (const char* key : {"watchdog", "worklink_hb", "kernel_panic"}) out.push_back(kv_t{key, "off"});
    }
    if (write_kv_file(cvha::HA_CF, out) != 0) {
        cl_log(LOG_ERR, "%s: can not open file %s.\n", "modify_ha_config", cvha::HA_CF);
        cl_log(LOG_DEBUG, "Error: modify file %s configure fail", cvha::HA_CF);
        return -1;
    }
    return 0;
}

int modify_old_haservicexml_to_new() {
    constexpr const char* fn = "modify_old_haservicexml_to_new";
    if (!readable(cvha::HASERVICES_XML)) {
        cl_log(LOG_DEBUG, " haservice.xml does not exist,please run service-init to init service.");
        std::printf("WARNING: haservice.xml does not exist,please run service-init to configure service.\n");
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    if (!doc) {
        cl_log(LOG_DEBUG, "%s: xml_get_doc fail", fn);
        return -1;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_DEBUG, "%s: get_root_node fail", fn);
        return -1;
    }
    if (root->children == nullptr) {
        cl_log(LOG_DEBUG, "%s: root->xmlChildrenNode NULL", fn);
        return -1;
    }
    int disks = 0;  // BlockDisk elements still waiting for their Mount
    int result = 0;
    for (xmlNodePtr service : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(service, "service")) continue;
        // Must run before the children: upgrade_ip_nic_attrs reads the service's nodelist to
        // create its members, and an old service may get that attribute only here.
        if (upgrade_autostart_from_hacf(service) != 0) {
            result = -1;
            break;
        }
        if (!cvha::xml_is_element(service->children)) continue;
        // The steps add and take out children: walk a snapshot, passing over
        // what was taken out meanwhile.
        std::vector<xmlNodePtr> children;
        // DiskMount elements created during the walk are not in the snapshot; they get their
        // defaults in the Mount step instead.
        for (xmlNodePtr c : cvha::xml_children(service)) children.push_back(c);
        for (xmlNodePtr child : children) {
            if (child->parent != service) continue;
            // Any failed step stops the upgrade: a Mount merged only in part
            // would lose its mount point when the file is saved.
            if (upgrade_child(service, child, disks) != 0) {
                result = -1;
                break;
            }
        }
        if (result != 0) break;
    }
    // The count runs over all services and must end at zero. Two BlockDisk elements with one Mount
    // leave it at 1, and nothing is saved, since the unmatched disk would otherwise stay in its
    // old form.
    if (result == 0 && disks != 0) {
        cl_log(LOG_DEBUG, "%s: disk doesn't equal mount", fn);
        result = -1;
    }
    if (result == 0) result = xml_save_without_blank_lines(cvha::HASERVICES_XML, doc.get());
    // This runs on failure as well, and while doc still exists: xmlFreeNode consults the
    // document's dictionary, so the nodes must go before the document does.
    taken_out().clear();
    return result;
}

int upgrade_old_config() {
    int result = 0;
    if (modify_ha_config() != 0) {
        cl_log(LOG_WARNING, "Modify %s fail.", cvha::HA_CF);
        std::printf("Modify %s fail.\n", cvha::HA_CF);
        result = -1;
    } else {
        std::printf("Modify %s successful. Please manual copy to other node.\n", cvha::HA_CF);
    }
    // Runs after ha.cf because upgrade_autostart_from_hacf reads the node names from that file.
    // The node pairs pass through modify_ha_config unchanged, so the names are the same whether or
    // not it succeeded.
    if (modify_old_haservicexml_to_new() != 0) {
        cl_log(LOG_WARNING, "Modify %s fail.", cvha::HASERVICES_XML);
        std::printf("Modify %s fail.\n", cvha::HASERVICES_XML);
        return -1;
    }
    std::printf("Modify %s successful. Please manual copy to other node.\n", cvha::HASERVICES_XML);
    return result;
}

// Reads the cluster's nodes from ha.cf anew for each service and joins them with single spaces, so
// nodes a and b give "a b". A service that already names its own nodes keeps them.
int upgrade_autostart_from_hacf(xmlNodePtr service) {
    std::vector<std::string> nodes;
    if (read_key_values_from_file(cvha::HA_CF, "node", 1, nodes) != 0) {
        std::fprintf(stderr, "Error: Get node list of the cluster failed.\n");
        return -1;
    }
    std::string list;
    for (const std::string& n : nodes) list += (list.empty() ? "" : " ") + n;
    if (set_default(service, "nodelist", list.c_str()) != 0 || set_default(service, "autostartlist", list.c_str()) != 0 ||
        set_default(service, "multinstance", "no") != 0) {
        return -1;
    }
    return 0;
}

int upgrade_diskmount_defaults(xmlNodePtr resource) {
    // The default follows the type, so the type must be set before this step is called. A missing
    // type gives "no".
    const char* net = prop(resource, "type") == "nfs" ? "yes" : "no";
    if (set_default(resource, "critical", "yes") != 0 || set_default(resource, "enable", "yes") != 0 ||
        set_default(resource, "FsckOpt", "no") != 0 || set_default(resource, "NetStorage", net) != 0 ||
        set_default(resource, "notcheck", "no") != 0) {
        return -1;
    }
    return 0;
}

// Works in two calls tied together by name. The BlockDisk call creates a DiskMount with the disk's
// name and device; the later Mount call finds both through BlockDiskResName, adds the mount
// attributes and removes the BlockDisk. For example, disk d1 with device X and a Mount of d1 at
// /data become one DiskMount d1 with device X and mountpoint /data.
int modify_ha_service_disk_mount(xmlNodePtr service, xmlNodePtr resource) {
    constexpr const char* fn = "modify_ha_service_disk_mount";
    if (cvha::xml_is_element(resource, "BlockDisk")) {
        xmlNodePtr dm = xmlNewChild(service, nullptr, BAD_CAST "DiskMount", nullptr);
        if (dm == nullptr) {
            cl_log(LOG_ERR, "%s: xmlNewChild fail", fn);
            return -1;
        }
        const std::optional<std::string> name = prop(resource, "name");
        const std::optional<std::string> shown = prop(resource, "displayname");
        const xmlNodePtr first = first_child_element(resource);
        const std::optional<std::string> device = first != nullptr ? prop(first, "device") : std::nullopt;
        std::optional<std::string> type = prop(resource, "type");
        // A type given in the file wins; the device is probed only when there is none. With
        // neither type nor device, the new element gets no type.
        if (!type && device) {
            const int kind = ha_get_diskmount_type_by_dev(*device);
            type = kind == 1 ? "lvm" : kind == 2 ? "nfs" : "disk";
        }
        // The display name falls back to the name. A disk without a name yields a DiskMount
        // without one, which no Mount can find later, so the conversion then fails.
        if ((name && set_prop(dm, "name", *name) != 0) ||
            ((shown || name) && set_prop(dm, "displayname", shown ? *shown : *name) != 0) ||
            (device && set_prop(dm, "device", *device) != 0) || (type && set_prop(dm, "type", *type) != 0)) {
            return -1;
        }
        return 0;
    }
    const std::optional<std::string> disk_name = prop(resource, "BlockDiskResName");
    if (!disk_name) {
        cl_log(LOG_ERR, "%s: pcDiskResName is NULL", fn);
        return -1;
    }
    if (service == nullptr || service->children == nullptr) {
        cl_log(LOG_ERR, "%s: disk is NULL", fn);
        return -1;
    }
    // The first Mount of a disk takes its BlockDisk out, so a second Mount naming the same disk
    // stops here even when the count in upgrade_child would let it through.
    xmlNodePtr disk = find_child(service, "BlockDisk", *disk_name);
    if (disk == nullptr) {
        std::printf("WARNING: 0 == iflag mount node is too more.\n");
        cl_log(LOG_WARNING, "%s: 0 == iflag mount node is too more", fn);
        return -1;
    }
    xmlNodePtr dm = find_child(service, "DiskMount", *disk_name);
    if (dm == nullptr) {
        cl_log(LOG_ERR, "%s: no DiskMount %s for the mount", fn, disk_name->c_str());
        return -1;
    }
    // Attributes the Mount lacks stay absent from the DiskMount; no defaults are made up for
    // these.
    for (const char* attr : {"mountpoint", "user", "group", "mode", "options", "fstype"}) {
        if (const auto v = prop(resource, attr); v && set_prop(dm, attr, *v) != 0) return -1;
    }
    static constexpr struct {
        const char* attr;
        const char* fallback;
    } with_default[] = {{"critical", "yes"}, {"enable", "yes"}, {"limitation", "90"}, {"stopWhenRO", "yes"}};
    // The Mount's own value wins over the fallback: a limitation of 80 stays 80, and a missing one
    // becomes 90.
    for (const auto& d : with_default) {
        if (set_prop(dm, d.attr, prop(resource, d.attr).value_or(d.fallback)) != 0) return -1;
    }
    // Comes last so that it fills only what is still missing, and so that NetStorage follows the
    // type copied from the BlockDisk.
    if (upgrade_diskmount_defaults(dm) != 0) return -1;
    take_out(disk);
    return 0;
}

// Moves the address from the IP element into one member child per node. An IP on nodes a and b
// ends with two members that differ only in nodename, each holding the same address, mask and NIC.
int upgrade_ip_nic_attrs(xmlNodePtr resource) {
    if (set_default(resource, "critical", "yes") != 0 || set_default(resource, "enable", "yes") != 0) return -1;
    const bool ipv6 = prop(resource, "type") == "ipv6";
    if (set_default(resource, "type", "ipv4") != 0) return -1;
    xmlNodePtr service = resource->parent;

    std::optional<std::string> nic = prop(resource, "PubNICResName");
    if (nic) {
        // The old value may name a PubNIC resource; it is then replaced by the device of that
        // resource's first child element. Without such a resource or device the value is kept, so
        // a device name already in place survives.
        if (xmlNodePtr pubnic = find_child(service, "PubNIC", *nic); pubnic != nullptr) {
            const xmlNodePtr first = first_child_element(pubnic);
            if (const auto device = first != nullptr ? prop(first, "device") : std::nullopt; device) {
                nic = device;
                if (set_prop(resource, "PubNICResName", *nic) != 0) return -1;
            }
        }
    }
    // Cuts only the copy meant for the members. An absent attribute stays absent rather than
    // becoming empty, so the members do not get it either.
    auto cut = [&](const char* attr, std::size_t width) -> std::optional<std::string> {
        auto v = prop(resource, attr);
        if (v) v = v->substr(0, width);
        return v;
    };
    const auto ipaddr = cut("ipaddr", IPADDR_MAX);
    const auto netmask = cut("netmask", NETMASK_MAX);
    const auto netprefix = cut("netprefix", NETPREFIX_MAX);

    std::vector<std::string> nodes;
    // An IP with child elements is not given members again, which makes a second run harmless.
    // Without a node list the address simply stays on the IP element.
    if (first_child_element(resource) != nullptr || xml_get_srv_nodelist(service, nullptr, "nodelist", &nodes) != 0) {
        return 0;
    }
    // Only the mask that fits the address family reaches the members.
    const auto& mask = ipv6 ? netprefix : netmask;
    const char* mask_attr = ipv6 ? "netprefix" : "netmask";
    for (const std::string& n : nodes) {
        xmlNodePtr m = xmlNewChild(resource, nullptr, BAD_CAST "member", nullptr);
        if (m == nullptr || set_prop(m, "nodename", n) != 0 || (nic && set_prop(m, "PubNICResName", *nic) != 0) ||
            (ipaddr && set_prop(m, "ipaddr", *ipaddr) != 0) || (mask && set_prop(m, mask_attr, *mask) != 0)) {
            std::fprintf(stderr, "Create member node error.\n");
            return -1;
        }
    }
    // Deleted only after every member is complete, because until then these attributes are the
    // sole copy of the address.
    for (const char* attr : {"ipaddr", "netmask", "netprefix", "PubNICResName"}) {
        if (has_prop(resource, attr)) (void)xml_delete_prop(resource, attr);  // present, so it goes
    }
    return 0;
}
