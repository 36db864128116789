// Readers of the attribute records: each copies the attributes of one element
// of haservices.xml (or of fence.xml) into its record, cut to the field
// widths, and optionally returns the raw attributes. The fence password is
// copied into its record and nowhere else.
#include "common/res_attr.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/glue.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// Fills attribute records from XML elements by walking tables that pair an attribute name with a
// member pointer and a width. The resource readers go through with_resource, which finds the
// element, resets the record, reads the name and then runs the reader's own body; that body
// applies its table and, for IP and PubNIC, walks the member elements. The service and fence
// readers do their own lookup and return no raw attributes. Table order is reading order, so it
// also fixes the order of the returned attr_kv_t list.
template <typename Rec>
struct field {
    const char* attr;
    std::string Rec::*member;
    std::size_t width;
};

// substr stops at the end of the text, so a shorter value is copied whole. With width 4, "1200"
// stays as it is and "12000" becomes "1200".
void copy_cut(std::string* dst, const std::string& value, std::size_t width) {
    *dst = value.substr(0, width);
}

// Copies every present attribute of the table into the record; each also
// gives one attr_kv_t with the given node name.
template <typename Rec, std::size_t N>
void read_fields(xmlNodePtr node, Rec* rec, const field<Rec> (&table)[N], std::vector<attr_kv_t>* kv,
                 const std::optional<std::string>& nodename) {
    // An absent attribute leaves its field untouched, which is empty after the reset, and adds
    // nothing to kv. kv must not be null here; with_resource sees to that.
    for (const auto& f : table) {
        auto v = xml_get_prop(node, f.attr);
        if (!v) {
            continue;
        }
        // The cut copy has to come first, because the next statement moves the full text out of v
        // into the list.
        copy_cut(&(rec->*f.member), *v, f.width);
        kv->push_back(attr_kv_t{nodename, f.attr, std::move(*v)});
    }
}

// name goes into name and displayname; it gives no attr_kv_t.
template <typename Rec>
void read_name(xmlNodePtr node, Rec* rec) {
    // An element without a name leaves both fields empty and is not an error.
    if (auto v = xml_get_prop(node, "name")) {
        copy_cut(&rec->name, *v, attr_width::name);
        copy_cut(&rec->displayname, *v, attr_width::name);
    }
}

// Runs body on the resource element: the given one, or the one of that name
// found in haservices.xml (whose document lives until body returns).
template <typename Rec, typename Body>
int with_resource(xmlNodePtr res, const char* name, Rec* rec, std::vector<attr_kv_t>* kv, Body body) {
    if ((res == nullptr && name == nullptr) || rec == nullptr) {
        return -1;
    }
    // Declared outside the branch so that the document outlives the lookup: res points into it and
    // body still reads from it. With a given element it stays empty and the caller's document is
    // used.
    xml_doc_ptr doc;
    if (res == nullptr) {
        doc = xml_get_doc(cvha::HASERVICES_XML);
        xmlNodePtr root = xml_get_root_node(doc.get());
        if (root == nullptr) {
            return -1;
        }
        res = xml_get_res_node_on_haservicesxml_by_name(root, name);
        if (res == nullptr) {
            return -1;
        }
    }
    *rec = Rec{};
    // A caller that wants no raw attributes gets this throwaway list, so the bodies can append
    // without testing for null. A caller's own list is cleared first, so entries from an earlier
    // read do not remain. On the failures above, neither the record nor the list has been touched.
    std::vector<attr_kv_t> local;
    std::vector<attr_kv_t>* list = kv != nullptr ? kv : &local;
    list->clear();
    read_name(res, rec);
    body(res, rec, list);
    return 0;
}

// xmlIsBlankNode is true only for text made of white space, so line breaks and indentation between
// tags do not count. An element child does count, whatever its name, and so does a comment.
bool has_non_blank_child(xmlNodePtr node) {
    for (xmlNodePtr c : cvha::xml_children(node)) {
        if (xmlIsBlankNode(c) == 0) {
            return true;
        }
    }
    return false;
}

// name has no row in the resource tables because read_name handles it, filling two fields and
// adding no attr_kv_t.
const field<raw_attr_t> kRawFields[] = {
    {"enable", &raw_attr_t::enable, attr_width::short_text},
    {"critical", &raw_attr_t::critical, attr_width::short_text},
    {"devfile", &raw_attr_t::devfile, attr_width::path},
    {"user", &raw_attr_t::user, attr_width::user},
    {"group", &raw_attr_t::group, attr_width::user},
    {"mode", &raw_attr_t::mode, attr_width::short_text},
};

// A new attribute needs a row here and a member in diskmount_attr_t; the reading code stays as it
// is. The position of the row sets its place in the returned list.
const field<diskmount_attr_t> kDiskmountFields[] = {
    {"enable", &diskmount_attr_t::enable, attr_width::short_text},
    {"critical", &diskmount_attr_t::critical, attr_width::short_text},
    {"device", &diskmount_attr_t::device, attr_width::path},
    {"mountpoint", &diskmount_attr_t::mountpoint, attr_width::path},
    {"type", &diskmount_attr_t::type, attr_width::dm_type},
    {"fstype", &diskmount_attr_t::fstype, attr_width::user},
    {"user", &diskmount_attr_t::user, attr_width::user},
    {"group", &diskmount_attr_t::group, attr_width::user},
    {"mode", &diskmount_attr_t::mode, attr_width::short_text},
    {"options", &diskmount_attr_t::options, attr_width::path},
    {"limitation", &diskmount_attr_t::limitation, attr_width::short_text},
    {"stopWhenRO", &diskmount_attr_t::stopWhenRO, attr_width::short_text},
    {"FsckOpt", &diskmount_attr_t::FsckOpt, attr_width::short_text},
    {"NetStorage", &diskmount_attr_t::NetStorage, attr_width::short_text},
    {"notcheck", &diskmount_attr_t::notcheck, attr_width::short_text},
};

const field<app_attr_t> kAppFields[] = {
    {"enable", &app_attr_t::enable, attr_width::short_text},
    {"critical", &app_attr_t::critical, attr_width::short_text},
    {"script", &app_attr_t::script, attr_width::path},
    {"faultonchecktimeouts", &app_attr_t::faultonchecktimeouts, attr_width::app_fault},
};

const field<ip_attr_t> kIpFields[] = {
    {"enable", &ip_attr_t::enable, attr_width::short_text},
    {"critical", &ip_attr_t::critical, attr_width::short_text},
    {"type", &ip_attr_t::type, attr_width::dm_type},
};

// Used for both forms of an IP element. nodename has no row because it labels each attr_kv_t of
// the member and must be known before this table is read.
const field<ipmemb> kIpMemberFields[] = {
    {"ipaddr", &ipmemb::ipaddr, attr_width::ipaddr},
    {"netmask", &ipmemb::netmask, attr_width::netmask},
    {"netprefix", &ipmemb::netprefix, attr_width::short_text},
    {"PubNICResName", &ipmemb::PubNICResName, attr_width::name},
};

const field<nic_attr_t> kNicFields[] = {
    {"enable", &nic_attr_t::enable, attr_width::short_text},
    {"critical", &nic_attr_t::critical, attr_width::short_text},
    {"networkhostip", &nic_attr_t::networkhostip, attr_width::networkhostip},
    {"type", &nic_attr_t::type, attr_width::nic_type},
};

const field<nmemb> kNicMemberFields[] = {
    {"device", &nmemb::device, attr_width::name},
};

// Here name is an ordinary row, since a service has no displayname. The three node lists are
// absent because they are split into vectors by the reader itself.
const field<srv_attr_t> kSrvFields[] = {
    {"name", &srv_attr_t::name, attr_width::name},
    {"enabled", &srv_attr_t::enabled, attr_width::short_text},
    {"multinstance", &srv_attr_t::multinstance, attr_width::multinstance},
    {"starttimeout", &srv_attr_t::starttimeout, attr_width::short_text},
    {"stoptimeout", &srv_attr_t::stoptimeout, attr_width::short_text},
    {"checkinterval", &srv_attr_t::checkinterval, attr_width::short_text},
    {"checktimeout", &srv_attr_t::checktimeout, attr_width::short_text},
    {"maxerrcount", &srv_attr_t::maxerrcount, attr_width::short_text},
    {"maxlockcount", &srv_attr_t::maxlockcount, attr_width::short_text},
    {"restartaftercheckfail", &srv_attr_t::restartaftercheckfail, attr_width::short_text},
    {"startanyway", &srv_attr_t::startanyway, attr_width::short_text},
};

// The agentpara fields copied into a node's fence_args (type is copied on
// the match itself).
const field<fence_args> kAgentparaFields[] = {
    {"lanplus", &fence_args::lanplus, attr_width::fence_text},
    {"ipaddr", &fence_args::ipaddr, attr_width::ipaddr},
    {"login", &fence_args::login, attr_width::fence_text},
    {"passwd", &fence_args::passwd, attr_width::fence_text},
    {"auth", &fence_args::auth, attr_width::fence_text},
    {"device", &fence_args::device, attr_width::path},
};

// The counterpart of read_fields for a record whose raw attributes nobody collects: same table
// walk and same cut, no list.
template <typename Rec, std::size_t N>
void copy_fields(xmlNodePtr node, Rec* rec, const field<Rec> (&table)[N]) {
    for (const auto& f : table) {
        if (auto v = xml_get_prop(node, f.attr)) {
            copy_cut(&(rec->*f.member), *v, f.width);
        }
    }
}

// The fencing parameters of a node. A value longer than its field would
// fail the fence agent later, so the cut is logged, by name only: the value
// may be a password.
void copy_agentpara(xmlNodePtr para, fence_args* a) {
    for (const auto& f : kAgentparaFields) {
        auto v = xml_get_prop(para, f.attr);
        if (!v) {
            continue;
        }
        // The test uses the full text, before the cut. A login of exactly 32 characters fits and
        // is silent; one of 33 loses its last character and is logged. nodename must already be
        // set in the record, as the message prints it.
        if (v->size() > f.width) {
            cl_log(LOG_WARNING, "fence.xml: '%s' of node %s is longer than %zu characters and was cut.", f.attr,
                   a->nodename.c_str(), f.width);
        }
        copy_cut(&(a->*f.member), *v, f.width);
    }
}

// Gives null when there is no such child; the callers test for that before going deeper.
xmlNodePtr first_child(xmlNodePtr parent, const char* name) {
    return xml_get_child_node(parent, name, nullptr, nullptr);
}

}  // namespace

// nullopt as node name marks these attributes as belonging to the resource element itself rather
// than to a member.
int ha_read_raw_attr_info(xmlNodePtr res, const char* name, raw_attr_t* rec, std::vector<attr_kv_t>* kv) {
    return with_resource(res, name, rec, kv, [](xmlNodePtr n, raw_attr_t* r, std::vector<attr_kv_t>* l) {
        read_fields(n, r, kRawFields, l, std::nullopt);
    });
}

int ha_read_diskmount_attr_info(xmlNodePtr res, const char* name, diskmount_attr_t* rec,
                                std::vector<attr_kv_t>* kv) {
    return with_resource(res, name, rec, kv, [](xmlNodePtr n, diskmount_attr_t* r, std::vector<attr_kv_t>* l) {
        read_fields(n, r, kDiskmountFields, l, std::nullopt);
    });
}

int ha_read_app_attr_info(xmlNodePtr res, const char* name, app_attr_t* rec, std::vector<attr_kv_t>* kv) {
    return with_resource(res, name, rec, kv, [](xmlNodePtr n, app_attr_t* r, std::vector<attr_kv_t>* l) {
        read_fields(n, r, kAppFields, l, std::nullopt);
    });
}

int ha_read_ip_attr_info(xmlNodePtr res, const char* name, ip_attr_t* rec, std::vector<attr_kv_t>* kv) {
    return with_resource(res, name, rec, kv, [](xmlNodePtr n, ip_attr_t* r, std::vector<attr_kv_t>* l) {
        read_fields(n, r, kIpFields, l, std::nullopt);
        // The choice between the two forms rests on any non-blank child, not on a member element.
        // An IP element holding only a comment therefore takes the member path and ends with no
        // members, still with result 0.
        if (!has_non_blank_child(n)) {
            // Member-less form: the address attributes sit on the IP element.
            ipmemb m;
            // These attributes carry nullopt as node name, because they were read from the IP
            // element, and m.nodename stays empty. One entry is added even if no address attribute
            // is present.
            read_fields(n, &m, kIpMemberFields, l, std::nullopt);
            r->members.push_back(std::move(m));
            return;
        }
        for (xmlNodePtr c : cvha::xml_children(n)) {
            if (!cvha::xml_is_element(c, "member")) {
                continue;
            }
            ipmemb m;
            // A member without nodename gets an empty string, not nullopt, so its attributes can
            // still be told from those of the IP element. The list receives the node name in full,
            // while the record holds it cut to 132 characters.
            const std::string node = xml_get_prop(c, "nodename").value_or("");
            copy_cut(&m.nodename, node, attr_width::name);
            read_fields(c, &m, kIpMemberFields, l, node);
            r->members.push_back(std::move(m));
        }
    });
}

int ha_read_nic_attr_info(xmlNodePtr res, const char* name, nic_attr_t* rec, std::vector<attr_kv_t>* kv) {
    return with_resource(res, name, rec, kv, [](xmlNodePtr n, nic_attr_t* r, std::vector<attr_kv_t>* l) {
        read_fields(n, r, kNicFields, l, std::nullopt);
        // Unlike IP, this kind has no member-less form: without member elements the list stays
        // empty and the read still succeeds. A device attribute on the PubNIC element itself is
        // not read.
        for (xmlNodePtr c : cvha::xml_children(n)) {
            if (!cvha::xml_is_element(c, "member")) {
                continue;
            }
            nmemb m;
            const std::string node = xml_get_prop(c, "nodename").value_or("");
            copy_cut(&m.nodename, node, attr_width::name);
            read_fields(c, &m, kNicMemberFields, l, node);
            r->members.push_back(std::move(m));
        }
    });
}

int ha_read_srv_attr_info(xmlNodePtr srv, const char* name, srv_attr_t* rec) {
    if ((srv == nullptr && name == nullptr) || rec == nullptr) {
        return -1;
    }
    xml_doc_ptr doc;
    // Same lookup as in with_resource, but by service name. doc must stay alive to the end of the
    // function, since srv points into it and the lists below are still to be read.
    if (srv == nullptr) {
        doc = xml_get_doc(cvha::HASERVICES_XML);
        xmlNodePtr root = xml_get_root_node(doc.get());
        if (root == nullptr) {
            return -1;
        }
        srv = xml_get_srv_node_on_haservicesxml_by_name(root, name);
        if (srv == nullptr) {
            return -1;
        }
    }
    *rec = srv_attr_t{};
    copy_fields(srv, rec, kSrvFields);

    // Each row ties an attribute to its vector and to the line printed when splitting fails, so
    // one loop serves all three lists.
    const struct {
        const char* attr;
        std::vector<std::string> srv_attr_t::*list;
        const char* error;
    } lists[] = {
        {"nodelist", &srv_attr_t::nodelist, "Get node list error.\n"},
        {"autostartlist", &srv_attr_t::autostartlist, "Get autostart list error.\n"},
        {"preferrednode", &srv_attr_t::preferrednode, "Get preferrednode list error.\n"},
    };
    for (const auto& l : lists) {
        // A missing attribute is fine and leaves its list empty. Only one that is present has to
        // split.
        if (!xml_get_prop(srv, l.attr)) {
            continue;
        }
        if (xml_get_srv_nodelist(srv, nullptr, l.attr, &(rec->*l.list)) != 0) {
            std::fputs(l.error, stderr);
            // All three lists are emptied, including those already read, so a failed call leaves
            // no partial set of nodes. The plain text fields keep what was read.
            rec->nodelist.clear();
            rec->autostartlist.clear();
            rec->preferrednode.clear();
            return -1;
        }
    }
    return 0;
}

int ha_read_fence_attr_info(fence_info_t* rec, const char* path) {
    if (rec == nullptr) {
        return -1;
    }
    if (path == nullptr) {
        // The choice is made once, by readability. If the chosen copy then fails to parse, the
        // other one is not tried.
        path = access(cvha::FENCE_START_BAK, R_OK) == 0 ? cvha::FENCE_START_BAK : cvha::FENCE_XML;
    }
    *rec = fence_info_t{};
    // The messages name the configuration file, whichever copy was read.
    const char* shown = cvha::FENCE_XML;

    xml_doc_ptr doc = xml_get_doc(path);
    if (!doc) {
        cl_log(LOG_DEBUG, "get fence xml doc error.");
        return -1;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_DEBUG, "get '%s' root error.", shown);
        return -1;
    }
    xmlNodePtr devices = first_child(root, "fencedevices");
    if (devices == nullptr) {
        cl_log(LOG_DEBUG, "'%s' has no '%s' node.", shown, "fencedevices");
        return -1;
    }
    xmlNodePtr device = first_child(devices, "fencedevice");
    if (device == nullptr) {
        cl_log(LOG_DEBUG, "'%s' has no '%s' node.", shown, "fencedevice");
        return -1;
    }
    // type has to be read before the nodes, because it selects the agentpara of each node further
    // down. A missing type or agent leaves the field empty and is no error.
    if (auto v = xml_get_prop(device, "type")) {
        copy_cut(&rec->type, *v, attr_width::fence_text);
    }
    if (auto v = xml_get_prop(device, "agent")) {
        copy_cut(&rec->agent, *v, attr_width::fence_text);
    }
    xmlNodePtr nodes = first_child(root, "clusternodes");
    if (nodes == nullptr) {
        cl_log(LOG_DEBUG, "'%s' has no '%s' node.", shown, "clusternodes");
        return -1;
    }

    // Built apart from the record and moved in only at the end, so an error at a later node leaves
    // rec->args empty. type and agent may already be filled by then.
    std::vector<fence_args> args;
    for (xmlNodePtr cn : cvha::xml_children(nodes)) {
        if (!cvha::xml_is_element(cn, "clusternode")) {
            continue;
        }
        const auto node_name = xml_get_prop(cn, "name");
        // A clusternode without a name is skipped, but a named one without a fence element fails
        // the whole read.
        if (!node_name) {
            continue;
        }
        fence_args a;
        copy_cut(&a.nodename, *node_name, attr_width::fence_text);
        xmlNodePtr fence = first_child(cn, "fence");
        if (fence == nullptr) {
            cl_log(LOG_ERR, "'%s' has no '%s' node.", shown, "fence");
            return -1;
        }
        // The first agentpara whose type equals the device's wins. With device type "b" and
        // agentpara types "a", "b", "b", the second is chosen. If an untyped one stands before
        // them, it is taken instead and a.type stays empty.
        xmlNodePtr chosen = nullptr;
        for (xmlNodePtr p : cvha::xml_children(fence)) {
            if (!cvha::xml_is_element(p, "agentpara")) {
                continue;
            }
            const auto type = xml_get_prop(p, "type");
            if (!type) {
                chosen = p;  // an agentpara without type ends the search
                break;
            }
            if (*type == rec->type) {
                copy_cut(&a.type, *type, attr_width::fence_text);
                chosen = p;
                break;
            }
        }
        // A node with no matching agentpara still gets an entry, holding only its nodename.
        if (chosen != nullptr) {
            copy_agentpara(chosen, &a);
        }
        args.push_back(std::move(a));
    }
    // Reached when clusternodes has no named clusternode. An empty set-up counts as a failure, so
    // a result of 0 means at least one entry.
    if (args.empty()) {
        cl_log(LOG_ERR, "%s list is NULL", "ha_read_fence_attr_info");
        return -1;
    }
    rec->args = std::move(args);
    return 0;
}
