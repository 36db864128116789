// Element writers of haservices.xml and the writers that save the file.
// Attributes are set through libxml2 (so values are escaped) in the order
// the readers and the printed configuration expect; every save goes through
// com_save_xml_on_cluster, which keeps a .bak copy and puts it back when the
// file cannot be written or sent.
#include "admin/haservices_writer.h"

#include <cstdio>
#include <utility>

#include "admin/kvfile.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// The only service name that write_service_with_resources deletes and rebuilds. A service of
// another name is updated in place and keeps its children.
const char* const kCvhaService = "CvhaService";

using Attrs = std::vector<std::pair<const char*, const std::string*>>;

// Puts one space between items. An empty vector gives an empty string, so the service attributes
// built from it are written empty, not left out.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        // The separator depends on what is already in out, not on the position, so nothing has to
        // be trimmed: "n1" and "n2" give "n1 n2", and "n1" alone stays "n1".
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

// Adds attributes to a new element in the given order.
bool add_attrs(xmlNodePtr node, const Attrs& attrs) {
    for (const auto& [name, value] : attrs) {
        // xmlNewProp does not look for an attribute of the same name, so this is only for elements
        // just created; on an existing one it would add a second copy. A failure leaves the
        // earlier attributes in place, so the caller has to delete the node.
        if (xmlNewProp(node, BAD_CAST name, BAD_CAST value->c_str()) == nullptr) return false;
    }
    return true;
}

// The element is linked into the tree as the last child of parent at once. The tree owns it, so a
// caller that gives up must delete it; dropping the pointer would leave it in the document.
xmlNodePtr new_child(xmlNodePtr parent, const char* name) {
    return xmlNewChild(parent, nullptr, BAD_CAST name, nullptr);
}

// Deletes every child of the service whose name attribute equals name.
void delete_named_children(xmlNodePtr srv, const std::string& name) {
    // The loop deletes the child it has reached, so it relies on xml_children not needing that
    // child to find the next one.
    for (xmlNodePtr c : cvha::xml_children(srv)) {
        if (cvha::xml_is_element(c)) {
            // The tag is not compared, only the name. Writing a DiskMount called "data" therefore
            // also removes an IP called "data", which keeps resource names unique within the
            // service.
            if (auto v = xml_get_prop(c, "name"); v && *v == name) (void)xml_delete_node(c);  // fails only for null
        }
    }
}

// Removes what was left of a half-built element; always -1.
int undo(xmlNodePtr node) {
    (void)xml_delete_node(node);  // fails only for null: nothing was built
    // The fixed result lets a writer delete its element and fail in one statement, "return
    // undo(node)".
    return -1;
}

// A resource element with its four common attributes, appended to srv after
// removing any child of the same name; null with the message on failure.
xmlNodePtr begin_resource(xmlNodePtr srv, const char* elem, const char* failure, const std::string& name,
                          const std::string& critical, const std::string& enable) {
    // This must come before the new element gets its name, or the new element would match and be
    // deleted too.
    delete_named_children(srv, name);
    xmlNodePtr node = new_child(srv, elem);
    // The display name starts out equal to the name, so both attributes point at the same string.
    if (node == nullptr || !add_attrs(node, {{"name", &name}, {"displayname", &name},
                                             {"critical", &critical}, {"enable", &enable}})) {
        // Either step may have failed: with no element there is nothing to remove, while an
        // element short of an attribute must not stay in the service.
        if (node != nullptr) (void)xml_delete_node(node);  // fails only for null
        std::fprintf(stderr, "%s", failure);
        return nullptr;
    }
    return node;
}

// Loads haservices.xml; null when it cannot be read or has no root.
xml_doc_ptr load_haservices(xmlNodePtr* root) {
    // The returned pointer owns the tree that *root points into, so the caller must keep it for as
    // long as it uses root or a node found from it.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    *root = doc ? xml_get_root_node(doc.get()) : nullptr;
    // A document without a root is given up here, so callers need to test only the returned
    // document: when it is set, root is set too.
    if (*root == nullptr) return nullptr;
    return doc;
}

// Sets a yes/no attribute of the element of that name and saves the file.
int write_flag(xmlNodePtr node, xmlDocPtr doc, const char* attr, bool on) {
    // A missing attribute is a failure: the flag would stay as it was.
    if (xml_modify_prop(node, attr, on ? "yes" : "no") != 0) return -1;
    // Reached only after the attribute was changed, so a failed change does not touch the file.
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc);
}

// Common body of write_rsc_critical and write_rsc_enable, which differ only in the attribute. It
// loads a fresh copy of the file, changes the one attribute and saves the whole document.
int write_rsc_flag(const std::string& rsc_name, const char* attr, int flag) {
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_haservices(&root);
    if (!doc) return -1;
    // The search starts at the root because the caller names only the resource, not its service.
    xmlNodePtr res = xml_get_res_node_on_haservicesxml_by_name(root, rsc_name.c_str());
    if (res == nullptr) {
        std::fprintf(stderr, "Can't find resource '%s' on configuration file.\n", rsc_name.c_str());
        return -1;
    }
    // Any non-zero flag means "yes" here, so 2 switches the attribute on; write_srv_enabled
    // accepts only 1.
    return write_flag(res, doc.get(), attr, flag != 0);
}

// First child element of that name, created at the end when absent.
xmlNodePtr first_or_new(xmlNodePtr parent, const char* name, const char* failure) {
    // No attribute filter is given, so the first element of that tag is reused whatever it
    // contains, and later members collect in it instead of each getting a container of its own.
    if (xmlNodePtr n = xml_get_child_node(parent, name, nullptr, nullptr); n != nullptr) return n;
    xmlNodePtr n = new_child(parent, name);
    if (n == nullptr) std::fprintf(stderr, "%s", failure);
    return n;
}

// Does not look for an equal member already there: calling it twice with the same values gives two
// members.
int append_member(xmlNodePtr parent, const Attrs& attrs) {
    xmlNodePtr m = new_child(parent, "member");
    if (m == nullptr || !add_attrs(m, attrs)) {
        // Only the unfinished member is removed. The parent and its earlier members are left for
        // the caller to keep or undo.
        if (m != nullptr) (void)xml_delete_node(m);  // fails only for null
        std::fprintf(stderr, "Create member node error.\n");
        return -1;
    }
    return 0;
}

}  // namespace

int write_service_to_xml(xmlNodePtr root, const srv_attr_t* srv, xmlNodePtr* out) {
    if (root == nullptr || srv == nullptr) return -1;
    // An existing service is reused, so its resources, instances and dependencies survive a change
    // of its attributes.
    xmlNodePtr node = xml_get_srv_node_on_haservicesxml_by_name(root, srv->name.c_str());
    if (node == nullptr) {
        node = new_child(root, "service");
        if (node == nullptr) {
            std::fprintf(stderr, "Create service node error.\n");
            return -1;
        }
    }
    // The three joined strings need names of their own because attrs stores pointers; they must
    // live until the loop below has written them.
    const std::string nodelist = join(srv->nodelist);
    const std::string autostart = join(srv->autostartlist);
    const std::string preferred = join(srv->preferrednode);
    const Attrs attrs = {
        {"name", &srv->name},
        {"multinstance", &srv->multinstance},
        {"enabled", &srv->enabled},
        {"starttimeout", &srv->starttimeout},
        {"stoptimeout", &srv->stoptimeout},
        {"checkinterval", &srv->checkinterval},
        {"checktimeout", &srv->checktimeout},
        {"maxerrcount", &srv->maxerrcount},
        {"maxlockcount", &srv->maxlockcount},
        {"restartaftercheckfail", &srv->restartaftercheckfail},
        {"startanyway", &srv->startanyway},
        {"nodelist", &nodelist},
        {"autostartlist", &autostart},
        {"preferrednode", &preferred},
    };
    // Unlike add_attrs, this must cope with a service that already has these attributes, so each
    // one is changed if present and added if not.
    for (const auto& [name, value] : attrs) {
        if (xml_modify_or_add_prop(node, name, value->c_str()) != 0) return -1;
    }
    // Set only on success; after a failure the caller's pointer keeps its old value.
    if (out != nullptr) *out = node;
    return 0;
}

int write_nic_to_xml(xmlNodePtr srv, const nic_attr_t* nic) {
    if (srv == nullptr || nic == nullptr) return -1;
    xmlNodePtr node = begin_resource(srv, "PubNIC", "Create PubNIC node error.\n", nic->name, nic->critical,
                                     nic->enable);
    if (node == nullptr) return -1;
    if (!add_attrs(node, {{"type", &nic->type}, {"networkhostip", &nic->networkhostip}})) {
        std::fprintf(stderr, "Create PubNIC node error.\n");
        return undo(node);
    }
    // A PubNIC is of no use without a device on at least one node, so an empty member list is an
    // error and the element begun above is taken out again.
    if (nic->members.empty()) {
        std::fprintf(stderr, "%s: read node list error.\n", "write_nic_to_xml");
        return undo(node);
    }
    for (const auto& m : nic->members) {
        // One failed member discards the whole PubNIC with the members already added, so a partial
        // node list is not left behind.
        if (append_member(node, {{"nodename", &m.nodename}, {"device", &m.device}}) != 0) return undo(node);
    }
    return 0;
}

int write_ip_to_xml(xmlNodePtr srv, const ip_attr_t* ip) {
    if (srv == nullptr || ip == nullptr) return -1;
    xmlNodePtr node = begin_resource(srv, "IP", "Create IP node error.\n", ip->name, ip->critical, ip->enable);
    if (node == nullptr) return -1;
    if (!add_attrs(node, {{"type", &ip->type}})) {
        std::fprintf(stderr, "Create IP node error.\n");
        return undo(node);
    }
    if (ip->members.empty()) {
        std::fprintf(stderr, "%s: read node list error.\n", "write_ip_to_xml");
        return undo(node);
    }
    // Only the exact text "ipv6" selects the prefix form; every other type, an empty one included,
    // is written with a netmask.
    const bool v6 = ip->type == "ipv6";
    for (const auto& m : ip->members) {
        Attrs attrs = {{"nodename", &m.nodename}, {"PubNICResName", &m.PubNICResName}, {"ipaddr", &m.ipaddr}};
        // The last attribute depends on the family: an "ipv6" record writes netprefix from
        // m.netprefix, the others write netmask from m.netmask. The unused field of the record is
        // ignored.
        attrs.emplace_back(v6 ? "netprefix" : "netmask", v6 ? &m.netprefix : &m.netmask);
        if (append_member(node, attrs) != 0) return undo(node);
    }
    return 0;
}

int write_diskmount_to_xml(xmlNodePtr srv, const diskmount_attr_t* dm) {
    if (srv == nullptr || dm == nullptr) return -1;
    const char* failure = "Create DiskMount node error.\n";
    xmlNodePtr node = begin_resource(srv, "DiskMount", failure, dm->name, dm->critical, dm->enable);
    if (node == nullptr) return -1;
    // These follow the four common attributes from begin_resource. Empty fields are written as
    // empty attributes, so every DiskMount has the same set.
    const Attrs attrs = {
        {"user", &dm->user},         {"group", &dm->group},           {"mode", &dm->mode},
        {"limitation", &dm->limitation}, {"stopWhenRO", &dm->stopWhenRO}, {"fstype", &dm->fstype},
        {"type", &dm->type},         {"device", &dm->device},         {"mountpoint", &dm->mountpoint},
        {"options", &dm->options},   {"FsckOpt", &dm->FsckOpt},       {"NetStorage", &dm->NetStorage},
        {"notcheck", &dm->notcheck},
    };
    if (!add_attrs(node, attrs)) {
        std::fprintf(stderr, "%s", failure);
        return undo(node);
    }
    return 0;
}

int write_rawdisk_to_xml(xmlNodePtr srv, const raw_attr_t* raw) {
    if (srv == nullptr || raw == nullptr) return -1;
    const char* failure = "Create RawDisk node error.\n";
    xmlNodePtr node = begin_resource(srv, "RawDisk", failure, raw->name, raw->critical, raw->enable);
    if (node == nullptr) return -1;
    if (!add_attrs(node, {{"devfile", &raw->devfile}, {"user", &raw->user}, {"group", &raw->group},
                          {"mode", &raw->mode}})) {
        std::fprintf(stderr, "%s", failure);
        return undo(node);
    }
    return 0;
}

int write_app_to_xml(xmlNodePtr srv, const app_attr_t* app) {
    if (srv == nullptr || app == nullptr) return -1;
    const char* failure = "Create application node error.\n";
    xmlNodePtr node = begin_resource(srv, "Application", failure, app->name, app->critical, app->enable);
    if (node == nullptr) return -1;
    if (!add_attrs(node, {{"script", &app->script}, {"faultonchecktimeouts", &app->faultonchecktimeouts}})) {
        std::fprintf(stderr, "%s", failure);
        return undo(node);
    }
    return 0;
}

int write_instance(xmlNodePtr srv, const instance_t* inst) {
    if (srv == nullptr || inst == nullptr) return -1;
    // The id is handed over as text, so inst->id should be spelled as in the file;
    // init_instance_attr copies the stored spelling for this reason.
    xmlNodePtr node = xml_get_child_node(srv, "Instance", "id", inst->id.c_str());
    if (node == nullptr) {
        node = new_child(srv, "Instance");
        Attrs attrs = {{"id", &inst->id}, {"name", &inst->name}};
        // Declared outside the condition because attrs keeps its address until add_attrs has run.
        const std::string nodes = join(inst->nodelist);
        // Without nodes the attribute is left out altogether, not written empty.
        if (!inst->nodelist.empty()) attrs.emplace_back("nodelist", &nodes);
        if (node == nullptr || !add_attrs(node, attrs)) {
            if (node != nullptr) (void)xml_delete_node(node);  // fails only for null
            std::fprintf(stderr, "Create instance node error.\n");
            return -1;
        }
    }
    // Runs for new and existing instances alike. For an existing one this is the only change: the
    // name and nodelist of the record are not used.
    for (const auto& name : inst->members) {
        if (append_member(node, {{"name", &name}}) != 0) return -1;
    }
    return 0;
}

int write_resdep_member(xmlNodePtr srv, const resdep_pair_t* pair) {
    if (srv == nullptr || pair == nullptr) return -1;
    // resdep belongs to one service, so it is looked up under srv; srvdep links services and is
    // kept under the root.
    xmlNodePtr dep = first_or_new(srv, "resdep", "Create resdep node error.\n");
    if (dep == nullptr) return -1;
    return append_member(dep, {{"parent", &pair->parent}, {"child", &pair->child}});
}

int write_srvdep_member(xmlNodePtr root, const srvdep_pair_t* pair) {
    if (root == nullptr || pair == nullptr) return -1;
    xmlNodePtr dep = first_or_new(root, "srvdep", "Create srvdep node error.\n");
    if (dep == nullptr) return -1;
    return append_member(dep, {{"parent", &pair->parent},
                               {"child", &pair->child},
                               {"relationship", &pair->relationship},
                               {"dependency-type", &pair->dependency_type}});
}

int write_srv_enabled(const std::string& srv_name, int flag) {
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_haservices(&root);
    if (!doc) return -1;
    xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(root, srv_name.c_str());
    if (srv == nullptr) {
        std::fprintf(stderr, "Can't find service '%s' on configuration file.\n", srv_name.c_str());
        return -1;
    }
    // Only flag 1 gives "yes"; 0, 2 or a negative value give "no".
    return write_flag(srv, doc.get(), "enabled", flag == 1);
}

int write_rsc_critical(const std::string& rsc_name, int flag) { return write_rsc_flag(rsc_name, "critical", flag); }

int write_rsc_enable(const std::string& rsc_name, int flag) { return write_rsc_flag(rsc_name, "enable", flag); }

// All changes are made to a copy in memory and saved once at the end, so an error while building
// the service discards the copy and the file does not get half a service.
int write_service_with_resources(const service_desc_t* desc) {
    if (desc == nullptr) return -1;
    const std::string& name = desc->srv.name;
    // Prints the closing error line and hands the code back unchanged, so each failing exit
    // reports the service name.
    auto failed = [&](int r) {
        std::fprintf(stderr, "ERROR: write service '%s' failed.\n", name.c_str());
        return r;
    };
    // Has to run before the load, which fails when there is no file to read.
    if (xml_init(cvha::HASERVICES_XML, "haservices") != 0) return failed(-1);
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_haservices(&root);
    if (!doc) return failed(-1);
    if (name == kCvhaService) {
        // Removing the old element also drops its children. Without this, resources no longer in
        // desc would survive, since the writers replace only children of the same name.
        if (xmlNodePtr old = xml_get_srv_node_on_haservicesxml_by_name(root, kCvhaService); old != nullptr) {
            (void)xml_delete_node(old);  // fails only for null
        }
    }
    xmlNodePtr srv = nullptr;
    int r = write_service_to_xml(root, &desc->srv, &srv);
    // Testing r in each loop condition stops at the first failure and skips the later loops too,
    // so srv is used only after write_service_to_xml has set it. NICs go before the IPs, whose
    // members refer to them through PubNICResName.
    for (std::size_t i = 0; r == 0 && i < desc->nics.size(); ++i) r = write_nic_to_xml(srv, &desc->nics[i]);
    for (std::size_t i = 0; r == 0 && i < desc->ips.size(); ++i) r = write_ip_to_xml(srv, &desc->ips[i]);
    for (std::size_t i = 0; r == 0 && i < desc->apps.size(); ++i) r = write_app_to_xml(srv, &desc->apps[i]);
    for (std::size_t i = 0; r == 0 && i < desc->diskmounts.size(); ++i) {
        r = write_diskmount_to_xml(srv, &desc->diskmounts[i]);
    }
    // The result of the save replaces r, so a failed save is reported like a failed element.
    if (r == 0) r = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    if (r != 0) return failed(r);
    return 0;
}
