// Service and resource dependencies: the srvdep / resdep members of
// haservices.xml, the rules and tree checks a new pair must pass, the state
// check before one resource is started or stopped, and the link commands.
#include "admin/dependency.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "admin/haservices_writer.h"
#include "admin/kvfile.h"
#include "admin/online_status.h"
#include "admin/srv_consistency.h"
#include "common/config_check.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// Reads, checks and edits the parent/child pairs kept in srvdep elements below the root and in
// resdep elements below a service. An add parses the file, applies the rule check, runs a tree
// check if dependency elements already exist, writes the member into the parsed document and saves
// that. A delete looks the member up, removes it and saves. Node pointers point into the parsed
// document, so its owner must outlive them. The checks print their own warnings, and a result of 1
// means the pair exists already, 2 that something named is missing.
std::string cut(const std::string& s, std::size_t width) { return s.substr(0, width); }

// Neither this service nor its resources may take part in a dependency; both rule checks compare
// against this name.
const char* const kInternalService = "CvhaService";

// A missing attribute matches no value, not even an empty one, so a test such as enable against
// "no" treats an absent attribute as not disabled.
bool prop_is(xmlNodePtr n, const char* attr, const std::string& value) {
    auto v = xml_get_prop(n, attr);
    return v && *v == value;
}

// A resource element (one of the five kinds) of that name in any service.
xmlNodePtr find_resource(xmlNodePtr root, const std::string& name) {
    // The type test keeps other named children of a service from being taken for resources. The
    // first match in document order wins, and its parent is the service element, which callers
    // rely on to compare services.
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        for (xmlNodePtr r : cvha::xml_children(s)) {
            if (cvha::xml_is_element(r) && xml_get_res_type(r, nullptr) >= 0 && prop_is(r, "name", name)) {
                return r;
            }
        }
    }
    return nullptr;
}

xmlNodePtr find_service(xmlNodePtr root, const std::string& name) {
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (cvha::xml_is_element(s, "service") && prop_is(s, "name", name)) {
            return s;
        }
    }
    return nullptr;
}

// Every member (with parent and child) of the named dependency elements
// below parent, in document order.
template <typename F>
void for_each_member(xmlNodePtr parent, const char* dep_name, F f) {
    // The callback returns true to end the whole walk, not just the current dependency element.
    // Members lacking parent or child are passed over silently, unlike in read_dep_pairs, where
    // one such element fails the whole read.
    for (xmlNodePtr dep : cvha::xml_children(parent)) {
        if (!cvha::xml_is_element(dep, dep_name)) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(dep)) {
            if (cvha::xml_is_element(m, "member") && xml_get_prop(m, "parent") && xml_get_prop(m, "child")) {
                if (f(dep, m)) {
                    return;
                }
            }
        }
    }
}

// The node itself counts as part of its subtree, so a search that starts at the node bearing the
// name succeeds at once.
bool subtree_has_name(const ha_gnode* n, const std::string& name) {
    if (n->name() == name) {
        return true;
    }
    for (const auto& c : n->children) {
        if (subtree_has_name(c.get(), name)) {
            return true;
        }
    }
    return false;
}

// Location of n relative to the ancestor a: parity of the remote or other
// relationships on the path from n up to a (a excluded): 2 global, 1 local.
int location(const ha_gnode* n, const ha_gnode* a) {
    // Two changes of side cancel out: relationships 2, 1, 3 on the path give a count of 2 and so 1
    // (local), while 2, 1 gives a count of 1 and so 2 (global). With n equal to a the count is 0,
    // which is local.
    int count = 0;
    for (const ha_gnode* p = n; p != nullptr && p != a; p = p->parent) {
        const srvdep_gnodedata* d = p->srv();
        if (d != nullptr && (d->relationship == 2 || d->relationship == 3)) {
            ++count;
        }
    }
    return count % 2 == 1 ? 2 : 1;
}

// haservices.xml parsed for a command, with the missing-file warning.
xml_doc_ptr load_for_command(xmlNodePtr* root) {
    *root = nullptr;
    // On a missing file root stays null, and the commands test root rather than the returned
    // document before going on.
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return nullptr;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    *root = xml_get_root_node(doc.get());
    return doc;
}

// Removes the member, or its whole dependency element when it is the last.
int remove_member(xmlNodePtr elem, xmlNodePtr member) {
    // Dropping the whole element with its last member avoids leaving an empty one behind, whose
    // mere presence would make a later add build a dependency tree. With two members only the
    // given one goes; with one, the element goes.
    if (xml_get_child_count(elem, "member") < 2) {
        return xml_delete_node(elem);
    }
    return xml_delete_node(member);
}

}  // namespace

namespace {

// The pairs of every member of the `element` dependency elements below
// `parent`, made by `make` from the member; -1 when a member lacks its parent
// or child, or when there is none.
template <typename Pair, typename Make>
int read_dep_pairs(xmlNodePtr parent, const char* element, std::vector<Pair>* out, Make make) {
    if (out == nullptr) {
        return -1;
    }
    // The list is emptied before anything else can fail, so a caller never sees pairs left from an
    // earlier read.
    out->clear();
    if (parent == nullptr) {
        return -1;
    }
    for (xmlNodePtr dep : cvha::xml_children(parent)) {
        if (!cvha::xml_is_element(dep, element)) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(dep)) {
            // Every child element is taken as a member whatever its name; text and other
            // non-element nodes are skipped.
            if (!cvha::xml_is_element(m)) {
                continue;
            }
            auto p = xml_get_prop(m, "parent");
            auto c = xml_get_prop(m, "child");
            // The read is all or nothing: pairs already gathered are dropped, so a partial list is
            // not mistaken for the full set.
            if (!p || !c) {
                out->clear();
                return -1;
            }
            out->push_back(make(m, cut(*p, DEP_NAME_MAX), cut(*c, DEP_NAME_MAX)));
        }
    }
    // A document without dependencies gives the same -1 as a malformed one, so callers cannot tell
    // the two apart by the result.
    return out->empty() ? -1 : 0;
}

}  // namespace

int get_srvdep_list(xmlNodePtr root, std::vector<srvdep_pair_t>* out) {
    return read_dep_pairs(root, "srvdep", out, [](xmlNodePtr m, std::string parent, std::string child) {
        // A missing relationship or dependency-type becomes an empty string instead of failing the
        // read, whereas a missing parent or child makes read_dep_pairs return -1.
        return srvdep_pair_t{std::move(parent), std::move(child),
                             cut(xml_get_prop(m, "relationship").value_or(""), DEP_CODE_MAX),
                             cut(xml_get_prop(m, "dependency-type").value_or(""), DEP_CODE_MAX)};
    });
}

int get_resdep_list(xmlNodePtr srv, std::vector<resdep_pair_t>* out) {
    return read_dep_pairs(srv, "resdep", out, [](xmlNodePtr, std::string parent, std::string child) {
        return resdep_pair_t{std::move(parent), std::move(child)};
    });
}

// Returns 0 when the service is named on either side of some member and -1 when it is not. Null
// arguments also give -1, so they look the same as a service without links.
int check_srv_in_srvdep(xmlNodePtr root, const char* srv_name) {
    if (root == nullptr || srv_name == nullptr) {
        return -1;
    }
    int rc = -1;
    for_each_member(root, "srvdep", [&](xmlNodePtr, xmlNodePtr m) {
        if (prop_is(m, "parent", srv_name) || prop_is(m, "child", srv_name)) {
            rc = 0;
            return true;
        }
        return false;
    });
    return rc;
}

// Works like check_srv_in_srvdep but within one service element, as resdep elements are kept per
// service. check_rsc_dep_state uses it to skip building a tree for a resource without links.
int check_rsc_in_resdep(xmlNodePtr srv, const char* rsc_name) {
    if (srv == nullptr || rsc_name == nullptr) {
        return -1;
    }
    int rc = -1;
    for_each_member(srv, "resdep", [&](xmlNodePtr, xmlNodePtr m) {
        if (prop_is(m, "parent", rsc_name) || prop_is(m, "child", rsc_name)) {
            rc = 0;
            return true;
        }
        return false;
    });
    return rc;
}

int get_srvdep_member(xmlNodePtr root, const srvdep_pair_t* pair, xmlNodePtr* elem, xmlNodePtr* member) {
    if (root == nullptr || pair == nullptr || elem == nullptr || member == nullptr) {
        return -1;
    }
    // Both services are looked up before the link, so that a mistyped name is reported as a
    // missing service and not as a missing link. Either case returns 2.
    for (const std::string* n : {&pair->parent, &pair->child}) {
        if (find_service(root, *n) == nullptr) {
            std::fprintf(stderr, "The service '%s' does not exist.\n", n->c_str());
            return 2;
        }
    }
    int rc = 2;
    // elem and member are set only when the result is 0, and together: remove_member needs the
    // enclosing element to decide whether it goes as well.
    for_each_member(root, "srvdep", [&](xmlNodePtr dep, xmlNodePtr m) {
        if (prop_is(m, "parent", pair->parent) && prop_is(m, "child", pair->child)) {
            *elem = dep;
            *member = m;
            rc = 0;
            return true;
        }
        return false;
    });
    if (rc != 0) {
        std::fprintf(stderr, "The link parent:'%s' child:'%s' does not exist.\n", pair->parent.c_str(),
                     pair->child.c_str());
    }
    return rc;
}

int get_resdep_member(xmlNodePtr root, const resdep_pair_t* pair, xmlNodePtr* elem, xmlNodePtr* member) {
    if (root == nullptr || pair == nullptr || elem == nullptr || member == nullptr) {
        return -1;
    }
    xmlNodePtr res[2] = {find_resource(root, pair->parent), find_resource(root, pair->child)};
    const std::string* names[2] = {&pair->parent, &pair->child};
    for (int i = 0; i < 2; ++i) {
        if (res[i] == nullptr) {
            std::fprintf(stderr, "The resource '%s' does not exist.\n", names[i]->c_str());
            return 2;
        }
    }
    // The two resources must share one service element, because only that service's resdep
    // elements are searched below. Links across services give -1, while a missing resource or link
    // gives 2.
    if (res[0]->parent != res[1]->parent) {
        std::fprintf(stderr, "Resources links can't span services.\n");
        return -1;
    }
    int rc = 2;
    for_each_member(res[0]->parent, "resdep", [&](xmlNodePtr dep, xmlNodePtr m) {
        if (prop_is(m, "parent", pair->parent) && prop_is(m, "child", pair->child)) {
            *elem = dep;
            *member = m;
            rc = 0;
            return true;
        }
        return false;
    });
    if (rc != 0) {
        std::fprintf(stderr, "The link parent:'%s' child:'%s' does not exist.\n", pair->parent.c_str(),
                     pair->child.c_str());
    }
    return rc;
}

// Applies the rules that need no tree and stops at the first one broken. Returns 0 when the pair
// may be added, 1 when it exists, 2 when a service is missing and -1 for any other refusal.
// verbose silences only two of the warnings in the closing member scan; the rest are printed
// regardless.
int check_srvdep_rule(xmlNodePtr root, const srvdep_pair_t* pair, int verbose) {
    if (root == nullptr || pair == nullptr) {
        return -1;
    }
    const std::string& parent = pair->parent;
    const std::string& child = pair->child;
    const std::string& rel = pair->relationship;
    const std::string& type = pair->dependency_type;
    if (parent == kInternalService || child == kInternalService) {
        std::fprintf(stderr,
                     "Warning: Service '%s' is an internal service that cannot be a part of any dependency.\n",
                     kInternalService);
        return -1;
    }
    if (parent == child) {
        std::fprintf(stderr, "Warning: Can not depend on self.\n");
        return -1;
    }
    xmlNodePtr psrv = find_service(root, parent);
    xmlNodePtr csrv = find_service(root, child);
    if (psrv == nullptr || csrv == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", (psrv == nullptr ? parent : child).c_str());
        return 2;
    }
    // Runs after the lookup because the validity check needs both service elements. A pair is
    // refused if either side is incomplete, not just the parent.
    for (auto [srv, name] : {std::pair{psrv, &parent}, std::pair{csrv, &child}}) {
        if (ha_check_service_config_valid(srv, name->c_str(), nullptr, 0) != 0) {
            std::fprintf(stderr,
                         "Warning: Config of service '%s' is not complete or the service has no valid resource "
                         "except NIC resource.\n",
                         name->c_str());
            return -1;
        }
    }
    if (rel != "local" && rel != "global") {
        std::fprintf(stderr, "Warning: Relationship error, relationship value range: local, global.\n");
        return -1;
    }
    if (type != "fixed" && type != "forced") {
        std::fprintf(stderr, "Warning: Dependency type error, dependency type value range: fixed, forced.\n");
        return -1;
    }
    // Only two combinations pass: local with forced, and global with fixed. A local pair also
    // needs equal node lists for both services, a demand not made of a global pair.
    if (rel == "local") {
        if (type != "forced") {
            std::fprintf(stderr, "Warning: 'local' relationship only support 'forced' dependency type.\n");
            return -1;
        }
        if (check_srv_nodelist_equal(csrv, psrv) != 0) {
            std::fprintf(stderr, "Warning: Service domain 'nodelist' of %s and %s is different.\n", child.c_str(),
                         parent.c_str());
            return -1;
        }
    } else if (type != "fixed") {
        std::fprintf(stderr, "Warning: '%s' relationship only support '%s' dependency type.\n", rel.c_str(), "fixed");
        return -1;
    }
    // An absent attribute counts as "no". Only the parent is tested, so a multi-instance service
    // may still be the child.
    auto multi = xml_get_prop(psrv, "multinstance");
    if (multi && *multi != "no") {
        std::fprintf(stderr, "Warning: Multi instance service %s cannot be used as parent.\n", parent.c_str());
        return -1;
    }
    int rc = 0;
    // The first member in document order that meets one of the tests decides the result. Within a
    // member the exact pair is tested first, as an existing forced pair would otherwise be
    // reported as a conflict (-1) and not as a duplicate (1).
    for_each_member(root, "srvdep", [&](xmlNodePtr, xmlNodePtr m) {
        const bool names_parent = prop_is(m, "parent", parent) || prop_is(m, "child", parent);
        const bool names_child = prop_is(m, "parent", child) || prop_is(m, "child", child);
        const bool forced = prop_is(m, "dependency-type", "forced");
        if (prop_is(m, "parent", parent) && prop_is(m, "child", child)) {
            if (verbose > 0) {
                std::fprintf(stderr, "Warning: The dependency (parent '%s', child '%s') already exist.\n",
                             parent.c_str(), child.c_str());
            }
            rc = 1;
            return true;
        }
        // A forced link is exclusive. With A-B forced, a new pair A-C or C-B is refused whatever
        // its own type.
        if (forced && (names_parent || names_child)) {
            if (verbose > 0) {
                std::fprintf(stderr, "Warning: Service '%s' already used for the forced dependency type.\n",
                             (names_parent ? parent : child).c_str());
            }
            rc = -1;
            return true;
        }
        // The same exclusiveness seen from the new pair: a forced pair needs both services free of
        // links. With A-B fixed, a forced B-C is refused here, while a fixed B-C passes.
        if (type == "forced" && (names_parent || names_child)) {
            std::fprintf(stderr,
                         "Warning: The forced type only used in a pair of parent and child, but service '%s' has "
                         "been linked.\n",
                         (names_parent ? parent : child).c_str());
            rc = -1;
            return true;
        }
        return false;
    });
    return rc;
}

int check_srvdep_tree(ha_gnode* tree, const srvdep_pair_t* pair) {
    if (tree == nullptr || pair == nullptr) {
        return -1;
    }
    // In this tree a service hangs below the one it depends on, the reverse of the resource tree.
    // A parent not in the tree has no dependency yet, so the checks end with 0.
    ha_gnode* pnode = ha_get_gnode_by_name(tree, pair->parent.c_str(), 1);
    if (pnode == nullptr) {
        return 0;
    }
    // Top-level nodes depend on nothing. Sitting below another node means the parent has already
    // used the single dependency a service may have.
    if (pnode->parent != tree) {
        std::fprintf(stderr, "Warning: Service %s can not depend on more than one service.\n", pair->parent.c_str());
        return -1;
    }
    ha_gnode* cnode = ha_get_gnode_by_name(tree, pair->child.c_str(), 1);
    if (cnode == nullptr) {
        return 0;
    }
    // If the child is already below the parent, it depends on the parent directly or through
    // others, and the new pair would close a loop.
    if (subtree_has_name(pnode, pair->child)) {
        std::fprintf(stderr, "Warning: Unable to create dependency(parent '%s', child '%s'). Dependency is circular.\n",
                     pair->parent.c_str(), pair->child.c_str());
        return -1;
    }
    int level = 0;
    // Counts the child's depth with a top-level service as 1. The parent would go one level below
    // it, so a child at level 4 is accepted and makes 5, while one at level 5 is refused.
    for (const ha_gnode* p = cnode; p != nullptr && p != tree; p = p->parent) {
        ++level;
    }
    constexpr int kMaxLevel = 5;
    if (level > kMaxLevel - 1) {
        std::fprintf(stderr, "Warning: Dependent hierarchy of service '%s' is more than %d.\n", pair->child.c_str(),
                     kMaxLevel);
        return -1;
    }
    const ha_gnode* a = cnode->parent;
    while (a != nullptr && a != tree && !subtree_has_name(a, pair->parent)) {
        a = a->parent;
    }
    // Reaching the root means no branch holds both services, so no earlier relative location
    // exists that the new pair could contradict.
    if (a == nullptr || a == tree) {
        return 0;
    }
    const int loc_parent = location(pnode, a);
    const int loc_child = location(cnode, a);
    // A local pair puts the parent on the child's side and a global pair on the opposite one: for
    // a child location of 1, local implies 1 and global implies 2.
    const int implied = pair->relationship == "local" ? loc_child : (loc_child == 1 ? 2 : 1);
    if (loc_parent != implied) {
        std::fprintf(stderr,
                     "Warning: Unable to create dependency(parent '%s', child '%s').Relationship of location "
                     "conflict.\n",
                     pair->parent.c_str(), pair->child.c_str());
        return -1;
    }
    return 0;
}

int check_resdep_rule(xmlNodePtr root, const resdep_pair_t* pair, xmlNodePtr* srv_out) {
    if (root == nullptr || pair == nullptr) {
        return -1;
    }
    if (pair->parent == pair->child) {
        std::fprintf(stderr, "Warning: Can not depend on self.\n");
        return -1;
    }
    xmlNodePtr res[2] = {nullptr, nullptr};
    const std::string* names[2] = {&pair->parent, &pair->child};
    for (int i = 0; i < 2; ++i) {
        const char* name = names[i]->c_str();
        res[i] = find_resource(root, *names[i]);
        if (res[i] == nullptr) {
            std::fprintf(stderr, "Warning: The resource '%s' does not exist.\n", name);
            return 2;
        }
        // Only an explicit "no" disables a resource; a missing attribute passes.
        if (prop_is(res[i], "enable", "no")) {
            std::fprintf(stderr, "Warning: Resource '%s' is disabled, please enable it first.\n", name);
            return -1;
        }
        if (prop_is(res[i]->parent, "name", kInternalService)) {
            std::fprintf(stderr,
                         "Warning: Resource '%s' belong to the internal service '%s',cannot be used for dependency.\n",
                         name, kInternalService);
            return -1;
        }
        // The parent is the side that depends on the other, so a PubNIC is refused only in first
        // place. As the child it is allowed.
        if (i == 0 && cvha::xml_is_element(res[0], "PubNIC")) {
            std::fprintf(stderr, "Warning: NIC resources can only be dependent on.\n");
            return -1;
        }
    }
    xmlNodePtr srv = res[1]->parent;
    // The instance check is given the child's service and runs before the test that both resources
    // share that service, so its refusal takes precedence.
    if (check_resdep_in_same_instance(srv, pair->parent.c_str(), pair->child.c_str()) != 0) {
        return -1;
    }
    if (res[0]->parent != srv) {
        std::fprintf(stderr, "Warning: Resources links can't span services.\n");
        return -1;
    }
    for (int i = 0; i < 2; ++i) {
        if (ha_check_resource_config_valid(res[i], names[i]->c_str()) != 0) {
            std::fprintf(stderr, "Warning: Config of resource '%s' is not complete.\n", names[i]->c_str());
            return -1;
        }
    }
    int rc = 0;
    for_each_member(srv, "resdep", [&](xmlNodePtr, xmlNodePtr m) {
        if (prop_is(m, "parent", pair->parent) && prop_is(m, "child", pair->child)) {
            std::fprintf(stderr, "Warning: The dependency (parent '%s', child '%s') already exist.\n",
                         pair->parent.c_str(), pair->child.c_str());
            rc = 1;
            return true;
        }
        return false;
    });
    // The service is handed out only for a pair that may be added; on a duplicate or a refusal
    // srv_out is left untouched. cli_add_resdep needs it to know where to write the member.
    if (rc == 0 && srv_out != nullptr) {
        *srv_out = srv;
    }
    return rc;
}

int check_resdep_circular(ha_gnode* tree, const char* parent, const char* child) {
    if (tree == nullptr || parent == nullptr || child == nullptr) {
        return -1;
    }
    // A resource that is not in the tree has no links so far, and a single new link to a different
    // resource cannot complete a loop.
    if (ha_get_gnode_by_name(tree, parent, 0) == nullptr) {
        return 0;
    }
    ha_gnode* cnode = ha_get_gnode_by_name(tree, child, 0);
    // By name: the parent anywhere below the child closes a cycle.
    if (cnode != nullptr && subtree_has_name(cnode, parent)) {
        std::fprintf(stderr, "Warning: Unable to create dependency(parent '%s', child '%s'). Dependency is circular.\n",
                     parent, child);
        return -1;
    }
    return 0;
}

int check_rsc_dep_state(xmlNodePtr srv, const char* rsc_name, int stopping) {
    if (srv == nullptr || rsc_name == nullptr) {
        return -1;
    }
    // A resource without links may start or stop at once, which also avoids building the tree.
    // Null arguments were turned away before this, so a non-zero result here means no member names
    // it.
    if (check_rsc_in_resdep(srv, rsc_name) != 0) {
        return 0;
    }
    ha_tree tree;
    if (ha_create_resdep_tree(srv, nullptr, &tree) != 0) {
        return -1;
    }
    std::vector<ha_gnode*> nodes;
    // A resource can occur several times in the tree, once under each resource that depends on it,
    // so all its nodes are collected.
    if (ha_read_all_gnode_by_name(tree.get(), rsc_name, 0, &nodes) != 0 || nodes.empty()) {
        ha_destroy_tree(tree);
        return -1;
    }
    int rc = 0;
    if (stopping) {
        // Every copy of the resource: each resource that depends on it counts.
        for (ha_gnode* n : nodes) {
            // Climbs through indirect dependents too: with A on B and B on C, stopping C is
            // refused while A runs, even if B is stopped. The rc test in the loop condition keeps
            // the warning from being printed more than once.
            for (ha_gnode* a = n->parent; a != nullptr && a != tree.get() && rc == 0; a = a->parent) {
                if (is_rsc_mgmt_on(a->name().c_str()) != 0) {
                    std::fprintf(stderr, "Warning: Running resources depend on resource %s. Take them stopped first.\n",
                                 rsc_name);
                    rc = -1;
                }
            }
        }
    } else {
        std::vector<std::string> names;
        // The nodes below the resource are what it depends on, directly or further down. One copy
        // is enough here, whereas a stop has to look above every copy.
        ha_get_traverse_node_from_tree(nodes.front(), DEP_PRE_ORDER, 0, &names);
        for (const auto& n : names) {
            // The resource's own name is skipped, since it is the one about to start. Any state
            // other than exactly 1 blocks the start, just as any state other than 0 blocks a stop,
            // so an unclear answer leads to refusal both ways.
            if (n != rsc_name && is_rsc_mgmt_on(n.c_str()) != 1) {
                std::fprintf(stderr, "Warning: Resource %s depend on stopped resources. Take them running first.\n",
                             rsc_name);
                rc = -1;
                break;
            }
        }
    }
    ha_destroy_tree(tree);
    return rc;
}

int delete_srvdep_of_service(xmlNodePtr srv) {
    // The service must have been emptied of its children first; otherwise nothing is removed and
    // the result is -1.
    if (srv == nullptr || srv->parent == nullptr || xml_get_child_count(srv, nullptr) > 0) {
        return -1;
    }
    auto name = xml_get_prop(srv, "name");
    if (!name) {
        return 0;
    }
    // srvdep elements are siblings of the service elements, so they are reached through the
    // service's parent. Only the document in memory changes here; saving it is left to the caller.
    xmlNodePtr root = srv->parent;
    for (xmlNodePtr dep : cvha::xml_children(root)) {
        if (cvha::xml_is_element(dep, "srvdep")) {
            for (xmlNodePtr m : cvha::xml_children(dep)) {
                if (cvha::xml_is_element(m, "member") && (prop_is(m, "parent", *name) || prop_is(m, "child", *name))) {
                    (void)xml_delete_node(m);  // fails only for null
                }
            }
            // Runs once all members of the element have been looked at, and removes an element
            // that was already empty as well.
            if (xml_get_child_count(dep, nullptr) <= 0) {
                (void)xml_delete_node(dep);  // fails only for null
            }
        }
    }
    return 0;
}

int cli_add_srvdep(const srvdep_pair_t* pair) {
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_for_command(&root);
    if (root == nullptr || pair == nullptr) {
        return -1;
    }
    // The rule results 1 (exists) and 2 (missing service) reach the caller unchanged, while a
    // refusal by the tree check below is reported as -1.
    int rc = check_srvdep_rule(root, pair, 1);
    if (rc != 0) {
        return rc;
    }
    // Without a srvdep element there is no earlier link to conflict with, so the tree is built
    // only when one exists.
    if (xml_get_child_node(root, "srvdep", nullptr, nullptr) != nullptr) {
        ha_tree tree;
        if (ha_create_srvdep_tree(root, &tree, nullptr) != 0) {
            std::fprintf(stderr, "Create srvdep tree failed!\n");
            return -1;
        }
        rc = check_srvdep_tree(tree.get(), pair);
        ha_destroy_tree(tree);
        if (rc != 0) {
            return -1;
        }
    }
    // The member goes into the parsed document only after every check has passed, and a failure
    // here returns before the save, leaving the file as it was.
    if (write_srvdep_member(root, pair) != 0) {
        return -1;
    }
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
}

int cli_add_resdep(const resdep_pair_t* pair) {
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_for_command(&root);
    if (root == nullptr || pair == nullptr) {
        return -1;
    }
    xmlNodePtr srv = nullptr;
    int rc = check_resdep_rule(root, pair, &srv);
    if (rc != 0) {
        return rc;
    }
    // Only the resdep elements of the pair's own service matter, because check_resdep_rule has
    // made sure both resources belong to it.
    if (xml_get_child_node(srv, "resdep", nullptr, nullptr) != nullptr) {
        ha_tree tree;
        if (ha_create_resdep_tree(srv, nullptr, &tree) != 0) {
            std::fprintf(stderr, "warning: ha create resdep tree failed!\n");
            return -1;
        }
        rc = check_resdep_circular(tree.get(), pair->parent.c_str(), pair->child.c_str());
        ha_destroy_tree(tree);
        if (rc != 0) {
            return -1;
        }
    }
    if (write_resdep_member(srv, pair) != 0) {
        return -1;
    }
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
}

namespace {

// Removes the member that get_member finds for the pair, then saves the file
// on every node.
template <typename Pair>
int delete_dep_member(const Pair* pair, int (*get_member)(xmlNodePtr, const Pair*, xmlNodePtr*, xmlNodePtr*)) {
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = load_for_command(&root);
    if (root == nullptr || pair == nullptr) {
        return -1;
    }
    xmlNodePtr elem = nullptr, member = nullptr;
    // The lookup has already printed why it failed, and its result, 2 for a missing name or link,
    // is passed on before anything is changed.
    const int rc = get_member(root, pair, &elem, &member);
    if (rc != 0) {
        return rc;
    }
    if (remove_member(elem, member) != 0) {
        return -1;
    }
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
}

}  // namespace

// Pairs are matched by parent and child alone, so relationship and dependency_type need not be
// filled in for a delete.
int cli_delete_srvdep(const srvdep_pair_t* pair) { return delete_dep_member(pair, get_srvdep_member); }

int cli_delete_resdep(const resdep_pair_t* pair) { return delete_dep_member(pair, get_resdep_member); }
