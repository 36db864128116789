// Queries of the tools on the cluster state file. The file is rewritten by
// the resource manager at any time, so it is always parsed from a private
// copy read whole (xml_get_doc).
#include "admin/online_status.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/paths.h"
#include "common/xml.h"

namespace {

// Numeric attribute; absent reads as 0.
int num_prop(xmlNodePtr n, const char* attr) {
    // atoi also gives 0 for text that does not start with a number, so an unreadable value looks
    // the same as an absent one.
    auto v = xml_get_prop(n, attr);
    return v ? std::atoi(v->c_str()) : 0;
}

xmlNodePtr find_child(xmlNodePtr parent, const char* elem, const char* attr, const char* value) {
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        // The attribute is compared as an optional, so an element without it never matches, not
        // even an empty value. Only direct children are searched and the first match wins. value
        // must not be null, because a string is built from it.
        if (cvha::xml_is_element(c, elem) && xml_get_prop(c, attr) == std::optional<std::string>(value)) {
            return c;
        }
    }
    return nullptr;
}

xmlNodePtr find_service(xmlNodePtr root, const char* srv, bool warn) {
    xmlNodePtr s = find_child(root, "service", "srvid", srv);
    if (s == nullptr && warn) {
        std::fprintf(stderr, "Warning: Service '%s' is not controlled by the HA system.\n", srv);
    }
    return s;
}

bool has_word(const std::string& text, const std::string& word) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of blanks count as one separator, and leading ones are skipped.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') {
            ++j;
        }
        // With trailing blanks i and j both end at the text's size; j > i keeps that empty piece
        // from matching an empty word. In "n10 n2", the pieces are 0..3 and 4..6, so "n2" matches
        // and "n1" does not.
        if (j > i && text.compare(i, j - i, word) == 0) {
            return true;
        }
        i = j;
    }
    return false;
}

}  // namespace

// Tests existence only; the functions here that open the file themselves ask for read permission
// instead.
int check_online_status_exists() { return access(cvha::ONLINE_STATUS_XML, F_OK) == 0 ? 0 : -1; }

int check_srv_controlled(xmlNodePtr root, const char* srv, const char* node) {
    if (root == nullptr || srv == nullptr) {
        return -1;
    }
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    // A null node skips this test, leaving only the question whether the service is there.
    if (node != nullptr && find_child(s, "srvnode", "nodeid", node) == nullptr) {
        std::fprintf(stderr, "Warning: Service '%s' is not controlled on node '%s'.\n", srv, node);
        return -1;
    }
    return 0;
}

int check_rsc_controlled(xmlNodePtr root, const char* srv, const char* rsc) {
    if (root == nullptr || srv == nullptr || rsc == nullptr) {
        return -1;
    }
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    // The search stays inside this service, so a resource of the same name under another service
    // does not count.
    if (find_child(s, "rsc", "name", rsc) == nullptr) {
        std::fprintf(stderr, "Warning: Resource '%s' is not controlled by the HA system.\n", rsc);
        return -1;
    }
    return 0;
}

int check_node_controlled(xmlNodePtr root, const char* node) {
    if (root == nullptr || node == nullptr) {
        return -1;
    }
    if (find_child(root, "node", "name", node) == nullptr) {
        std::fprintf(stderr, "Warning: Node '%s' is not controlled by the HA system.\n", node);
        return -1;
    }
    return 0;
}

int is_srv_mgmt_on(xmlNodePtr root, const char* srv) {
    if (root == nullptr || srv == nullptr) {
        return -1;
    }
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    // Any value but 1, and a missing attribute, reads as off. The -1 above means the service is
    // unknown, so callers must not test the result as a plain boolean.
    return num_prop(s, "mgmt") == 1 ? 1 : 0;
}

int check_srv_running(xmlNodePtr root, const char* srv, int also_starting, std::vector<std::string>* nodes_out) {
    if (srv == nullptr) {
        return -1;
    }
    // Declared outside the block because root will point into this document; inside it, the tree
    // would be freed before the search. With a root from the caller it stays empty.
    xml_doc_ptr doc;
    if (root == nullptr) {
        if (access(cvha::ONLINE_STATUS_XML, R_OK) != 0) {
            return -1;
        }
        doc = xml_get_doc(cvha::ONLINE_STATUS_XML);
        root = xml_get_root_node(doc.get());
        if (root == nullptr) {
            return -1;
        }
    }
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    // Without a run_node the service counts as not running, whatever its srvnode elements say.
    if (xml_get_prop(s, "run_node").value_or("").empty()) {
        return -1;
    }
    int rc = -1;
    for (xmlNodePtr c : cvha::xml_children(s)) {
        if (!cvha::xml_is_element(c, "srvnode")) {
            continue;
        }
        int st = num_prop(c, "status");
        // For states 1 and 2 with also_starting 0, only the first node is reported and the result
        // is 0; with also_starting set, both are.
        if (st == 1 || (st == 2 && also_starting)) {
            rc = 0;
            if (nodes_out != nullptr) {
                // Names are appended as copies, so they outlive the document, and what the caller
                // already had in the list stays.
                nodes_out->push_back(xml_get_prop(c, "nodeid").value_or(""));
            }
        }
    }
    return rc;
}

int is_srvdep_subtree_running(xmlNodePtr root, ha_gnode* srv_node, int also_starting) {
    if (root == nullptr || srv_node == nullptr) {
        return 0;
    }
    std::vector<std::string> names;
    // A failed walk gives 0, the same answer as "nothing running".
    if (ha_get_traverse_node_from_tree(srv_node, DEP_PRE_ORDER, 1, &names) != 0) {
        return 0;
    }
    for (const auto& n : names) {
        // The service itself is left out, so its own state cannot make the answer 1.
        if (n == srv_node->name()) {
            continue;
        }
        // root is not null here, so all names are judged on one copy of the file. A service that
        // is missing from it counts as not running.
        if (check_srv_running(root, n.c_str(), also_starting, nullptr) == 0) {
            return 1;
        }
    }
    return 0;
}

int get_srv_combined_status(xmlNodePtr root, const char* srv, int* state) {
    if (root == nullptr || srv == nullptr || state == nullptr) {
        return -1;
    }
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    // Over every node: all equal gives that value, else the first of 1..4
    // that any node has. The first two alone would miss a third node's state.
    std::vector<int> states;
    for (xmlNodePtr c : cvha::xml_children(s)) {
        if (cvha::xml_is_element(c, "srvnode")) {
            states.push_back(num_prop(c, "status"));
        }
    }
    // A lone node in state 1 becomes {1, 0} and gives 1; a service without nodes becomes {0, 0}
    // and gives 0. This also makes front() below valid.
    while (states.size() < 2) {
        states.push_back(0);  // a missing node reads as state 0
    }
    bool all_equal = true;
    for (int v : states) {
        all_equal = all_equal && v == states.front();
    }
    if (all_equal) {
        *state = states.front();
        return 0;
    }
    // The lowest value wins, not the first node: {2, 1} gives 1, {4, 2} gives 2 and {0, 3} gives
    // 3.
    for (int v : {1, 2, 3, 4}) {
        for (int st : states) {
            if (st == v) {
                *state = v;
                return 0;
            }
        }
    }
    // Reached when the states differ and none is in 1..4, as with {0, 5}; *state then keeps the
    // caller's value.
    return 0;
}

int get_srv_instance_on_node(xmlNodePtr root, const char* srv, const char* node, int* inst_id,
                             std::string* run_node) {
    if (root == nullptr || srv == nullptr || node == nullptr || inst_id == nullptr || run_node == nullptr) {
        return -1;
    }
    // From here on the result is 0 even if no instance lists the node. The outputs are then left
    // untouched, so the caller has to preset them to recognise that case.
    xmlNodePtr s = find_service(root, srv, true);
    if (s == nullptr) {
        return -1;
    }
    for (xmlNodePtr c : cvha::xml_children(s)) {
        if (!cvha::xml_is_element(c, "instance")) {
            continue;
        }
        auto nodes = xml_get_prop(c, "nodelist");
        // Whole node names: n1 is not in "n10 n2".
        if (!nodes || !has_word(*nodes, node)) {
            continue;
        }
        auto rn = xml_get_prop(c, "run_node");
        // An instance that runs nowhere leaves *run_node as it was.
        if (rn && !rn->empty()) {
            *run_node = *rn;
        }
        auto id = xml_get_prop(c, "id");
        // An instance without an id does not end the search, although its run_node has already
        // been stored; a later match may replace it.
        if (!id) {
            continue;
        }
        *inst_id = std::atoi(id->c_str());
        break;
    }
    return 0;
}

int is_rsc_mgmt_on(const char* rsc) {
    if (rsc == nullptr) {
        return -1;
    }
    xml_doc_ptr doc;
    // An unreadable file and one that cannot be parsed both leave doc empty and end in the same
    // message.
    if (access(cvha::ONLINE_STATUS_XML, R_OK) == 0) {
        doc = xml_get_doc(cvha::ONLINE_STATUS_XML);
    }
    if (!doc) {
        std::fprintf(stderr, "Warning: The HA system is not running now, please start it first.\n");
        return -1;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        std::fprintf(stderr, "read online configure file err.\n");
        return -1;
    }
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        // A resource is named without its service, so all services are searched and the first one
        // holding the name decides.
        if (xmlNodePtr r = find_child(s, "rsc", "name", rsc)) {
            return num_prop(r, "mgmt") == 1 ? 1 : 0;
        }
    }
    std::fprintf(stderr, "Warning: Resource '%s' is not controlled by the HA system.\n", rsc);
    return -1;
}
