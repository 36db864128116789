// Service and resource dependencies: the srvdep / resdep members of
// haservices.xml, the rules and tree checks a new pair must pass, the state
// check before one resource is started or stopped, and the link commands.
#include "admin/dependency.h"

#include <string>

#include "common/xml.h"

namespace {

bool is_elem(xmlNodePtr n, const char* name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

bool is_any_elem(xmlNodePtr n) { return n != nullptr && n->type == XML_ELEMENT_NODE; }

std::string cut(const std::string& s, std::size_t width) { return s.substr(0, width); }

}  // namespace

int get_srvdep_list(xmlNodePtr root, std::vector<srvdep_pair_t>* out) {
    if (out == nullptr) {
        return -1;
    }
    out->clear();
    if (root == nullptr) {
        return -1;
    }
    for (xmlNodePtr dep = root->children; dep != nullptr; dep = dep->next) {
        if (!is_elem(dep, "srvdep")) {
            continue;
        }
        for (xmlNodePtr m = dep->children; m != nullptr; m = m->next) {
            if (!is_any_elem(m)) {
                continue;
            }
            auto parent = xml_get_prop(m, "parent");
            auto child = xml_get_prop(m, "child");
            if (!parent || !child) {
                out->clear();
                return -1;
            }
            out->push_back(srvdep_pair_t{cut(*parent, DEP_NAME_MAX), cut(*child, DEP_NAME_MAX),
                                         cut(xml_get_prop(m, "relationship").value_or(""), DEP_CODE_MAX),
                                         cut(xml_get_prop(m, "dependency-type").value_or(""), DEP_CODE_MAX)});
        }
    }
    return out->empty() ? -1 : 0;
}

int get_resdep_list(xmlNodePtr srv, std::vector<resdep_pair_t>* out) {
    if (out == nullptr) {
        return -1;
    }
    out->clear();
    if (srv == nullptr) {
        return -1;
    }
    for (xmlNodePtr dep = srv->children; dep != nullptr; dep = dep->next) {
        if (!is_elem(dep, "resdep")) {
            continue;
        }
        for (xmlNodePtr m = dep->children; m != nullptr; m = m->next) {
            if (!is_any_elem(m)) {
                continue;
            }
            auto parent = xml_get_prop(m, "parent");
            auto child = xml_get_prop(m, "child");
            if (!parent || !child) {
                out->clear();
                return -1;
            }
            out->push_back(resdep_pair_t{cut(*parent, DEP_NAME_MAX), cut(*child, DEP_NAME_MAX)});
        }
    }
    return out->empty() ? -1 : 0;
}
