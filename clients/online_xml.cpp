// Element builders of online_status.xml. Elements are keyed, never removed:
// a builder updates the element it finds, or adds one with its key first.
#include "clients/online_xml.h"

#include <cstring>
#include <string>

#include "common/xml.h"

namespace {

// The child element of that name whose key attribute equals key; created
// (with the key attribute) when there is none.
xmlNodePtr keyed_child(xmlNodePtr parent, const char* elem, const char* key_attr, const std::string& key) {
    // Linear search in document order, and the first match wins, so of two elements holding the
    // same key only the earlier one is ever updated.
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        if (!cvha::xml_is_element(c, elem)) {
            continue;
        }
        const auto v = xml_get_prop(c, key_attr);
        // An element without the key attribute counts as no match. The comparison is exact, so a
        // key differing only in letter case leads to a second element.
        if (v && *v == key) {
            return c;
        }
    }
    // xmlNewChild appends at the end, so new elements stand in the order of their first report.
    xmlNodePtr n = xmlNewChild(parent, nullptr, BAD_CAST elem, nullptr);
    if (n != nullptr) {
        // The key has to be on the new element before it is returned, since the next call can find
        // it only by this attribute. xmlNewProp takes raw text; special characters are escaped
        // when the document is written.
        xmlNewProp(n, BAD_CAST key_attr, BAD_CAST key.c_str());
    }
    return n;
}

// An attribute libxml2 cannot add (no memory) is left out of this snapshot of
// the state; the next write of the file puts it in again.
void set(xmlNodePtr n, const char* attr, const std::string& value) { (void)xml_modify_or_add_prop(n, attr, value.c_str()); }

// Integers land in this overload and are written in decimal with their sign, so -1 becomes "-1".
void set(xmlNodePtr n, const char* attr, long value) { set(n, attr, std::to_string(value)); }

}  // namespace

// The flags are compared with 1, so any other value, 2 for instance, is written as "0" (or "no"
// for multinstance).
xmlNodePtr online_xml_set_srv(xmlNodePtr parent, const srv_struct* srv) {
    if (parent == nullptr || srv == nullptr) {
        return nullptr;
    }
    xmlNodePtr n = keyed_child(parent, "service", "srvid", srv->name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "mgmt", srv->mgmt == 1 ? "1" : "0");
    set(n, "auto_run", srv->auto_run == 1 ? "1" : "0");
    set(n, "run_node", srv->run_node);
    set(n, "control", srv->control == 1 ? "1" : "0");
    set(n, "multinstance", srv->multinstance == 1 ? "yes" : "no");
    return n;
}

// Pass the service's own element as parent: names are matched among that parent's children, which
// keeps equally named resources of two services apart.
xmlNodePtr online_xml_set_rsc(xmlNodePtr parent, const rsc_struct* rsc) {
    if (parent == nullptr || rsc == nullptr) {
        return nullptr;
    }
    xmlNodePtr n = keyed_child(parent, "rsc", "name", rsc->rsc_name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "type", rsc->kind);
    set(n, "mgmt", rsc->mgmt);
    set(n, "critical", rsc->critical);
    set(n, "startorder", rsc->startorder);
    return n;
}

xmlNodePtr online_xml_set_rsc_node(xmlNodePtr parent, const rsc_struct* rsc, std::size_t slot) {
    // The range test must stand before the array access. An empty node name marks an unused slot.
    if (parent == nullptr || rsc == nullptr || slot >= RSC_MAX_NODES || rsc->nodes[slot].empty()) {
        return nullptr;
    }
    // The key is the node's name, not the slot number, so a node that moves to another slot still
    // updates its old element.
    xmlNodePtr n = keyed_child(parent, "node", "nodeid", rsc->nodes[slot]);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "status", rsc->state[slot]);
    set(n, "fail_op", rsc->fail_op[slot]);
    return n;
}

// With no running node, run_node is written as an empty string, which wipes the name left by an
// earlier call.
xmlNodePtr online_xml_set_instance(xmlNodePtr parent, const srv_instance* inst) {
    if (parent == nullptr || inst == nullptr) {
        return nullptr;
    }
    xmlNodePtr n = keyed_child(parent, "instance", "id", std::to_string(inst->id));
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "name", inst->name);
    set(n, "run_node", inst->run_node != nullptr ? inst->run_node->name : std::string());
    std::string nodes;
    // A space goes in front of every name but the first, so n1 and n2 give "n1 n2". The list is
    // rebuilt in full, so a node that left the domain disappears from the attribute.
    for (const auto& d : inst->domain) {
        nodes += (nodes.empty() ? "" : " ") + d->nodename;
    }
    set(n, "nodelist", nodes);
    // Members are child elements with nothing but a name. One that leaves the list keeps its
    // element, unlike a node in nodelist.
    for (const auto& m : inst->members) {
        keyed_child(n, "member", "name", m);
    }
    return n;
}

xmlNodePtr online_xml_set_srvnode(xmlNodePtr parent, const nodest* nst) {
    if (parent == nullptr || nst == nullptr) {
        return nullptr;
    }
    // Both bit sets are written as decimal numbers: bits 1 and 4 together read "5".
    xmlNodePtr n = keyed_child(parent, "srvnode", "nodeid", nst->name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "srv_dep", static_cast<long>(nst->srv_dep));
    set(n, "status", nst->srvst);
    set(n, "result", nst->result);
    set(n, "fail_rsc", static_cast<long>(nst->fail_rsc));
    return n;
}

xmlNodePtr online_xml_set_node(xmlNodePtr parent, const node_struct* node) {
    if (parent == nullptr || node == nullptr) {
        return nullptr;
    }
    xmlNodePtr n = keyed_child(parent, "node", "name", node->name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "status", node->status);
    for (const auto& b : g_cl.blockdisk_list) {
        // Names are compared on their first MODEL_NAME_CMP_SHORT characters only, and the first
        // record that fits is used. With no fitting record the attribute is not touched, so an
        // earlier value stays.
        if (std::strncmp(b->nodename.c_str(), node->name.c_str(), MODEL_NAME_CMP_SHORT) == 0) {
            set(n, "blockdisk_status", b->status);
            break;
        }
    }
    return n;
}

xmlNodePtr online_xml_set_link(xmlNodePtr parent, const link_struct* link) {
    if (parent == nullptr || link == nullptr) {
        return nullptr;
    }
    // The link status is reduced to three texts: 1 and 0 stay as they are, everything else becomes
    // "2". A link without a node gets an empty nodeid.
    xmlNodePtr n = keyed_child(parent, "link", "linkid", link->linkid);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "device", link->device);
    set(n, "nodeid", link->node != nullptr ? link->node->name : std::string());
    set(n, "status", link->status == 1 ? "1" : link->status == 0 ? "0" : "2");
    return n;
}

xmlNodePtr online_xml_set_hblink(xmlNodePtr parent, const hblink* link) {
    if (parent == nullptr || link == nullptr) {
        return nullptr;
    }
    xmlNodePtr n = keyed_child(parent, "hblink", "name", link->name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "type", link->type);
    set(n, "status", link->status);
    return n;
}

xmlNodePtr online_xml_set_mirror(xmlNodePtr parent, const mirror_struct* mirror, const drbdnodest* st) {
    if (parent == nullptr || mirror == nullptr || st == nullptr) {
        return nullptr;
    }
    // The key is the mirror's name alone, so under one parent a call for a second node overwrites
    // the node fields of the first. The status attribute carries the split-brain flag, not a
    // connection state.
    xmlNodePtr n = keyed_child(parent, "mirror", "name", mirror->name);
    if (n == nullptr) {
        return nullptr;
    }
    set(n, "status", mirror->splitbrain);
    set(n, "nodeid", st->nodename);
    set(n, "cstate", st->cstate);
    set(n, "dstate", st->dstate);
    set(n, "role", st->role);
    return n;
}
