// Dependency trees of haservices.xml: one resource tree per service from its
// resdep pairs (child below parent, siblings by kind) and one service tree
// from the srvdep pairs (parent service below child service). A pair that
// would put a node below itself is refused, so every tree stays finite.
#include "common/deptree.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <set>

#include "common/config_check.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/xml.h"

namespace {

// Name of the node at the top of each tree. It holds a record like the others, so walks list it
// too.
const char* const kRoot = "root";

std::string cut(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

// Searched names are cut to the same length as stored ones, so an over-long name still finds its
// node. Null becomes an empty name.
std::string dep_name(const char* s) { return cut(s == nullptr ? std::string() : std::string(s), DEP_NAME_MAX); }

// The record sits behind a shared pointer because deep_copy hangs the same record at several
// places in the tree. type decides the place among siblings in ha_resdep_insert_gnode.
std::unique_ptr<ha_gnode> new_res_node(const std::string& name, int type) {
    auto node = std::make_unique<ha_gnode>();
    auto data = std::make_shared<gnodedata>();
    data->name = cut(name, DEP_NAME_MAX);
    data->type = type;
    node->data = std::move(data);
    return node;
}

// relationship and dependency_type describe the link to the node above; services placed directly
// below the top get 0 for both.
std::unique_ptr<ha_gnode> new_srv_node(const std::string& name, int relationship, int dependency_type) {
    auto node = std::make_unique<ha_gnode>();
    auto data = std::make_shared<srvdep_gnodedata>();
    data->name = cut(name, DEP_NAME_MAX);
    data->relationship = relationship;
    data->dependency_type = dependency_type;
    node->data = std::move(data);
    return node;
}

bool layout_matches(const ha_gnode* n, int is_service_tree) {
    return is_service_tree != 0 ? n->srv() != nullptr : n->res() != nullptr;
}

// Nodes without a resource record, and resources of unknown kind, yield -1 and so sort before the
// known kinds.
int node_type(const ha_gnode* n) { return n->res() != nullptr ? n->res()->type : -1; }

// Deep copy sharing the data records.
std::unique_ptr<ha_gnode> deep_copy(const ha_gnode* n) {
    auto c = std::make_unique<ha_gnode>();
    // Sharing the record is what marks copies as the same item: data_id is equal for all of them,
    // and a change made through one copy shows in the others.
    c->data = n->data;
    for (const auto& ch : n->children) {
        auto cc = deep_copy(ch.get());
        cc->parent = c.get();
        c->children.push_back(std::move(cc));
    }
    return c;
}

// The parent takes ownership. The returned pointer stays valid when the children vector grows,
// because that moves the owning pointers and not the nodes.
ha_gnode* append_child(ha_gnode* parent, std::unique_ptr<ha_gnode> node) {
    node->parent = parent;
    parent->children.push_back(std::move(node));
    return parent->children.back().get();
}

ha_gnode* prepend_child(ha_gnode* parent, std::unique_ptr<ha_gnode> node) {
    node->parent = parent;
    parent->children.insert(parent->children.begin(), std::move(node));
    return parent->children.front().get();
}

std::unique_ptr<ha_gnode> unlink_node(ha_gnode* node) {
    // The node must have a parent, which is used without a test; the top node cannot be passed.
    // The caller has to keep the result, or the whole subtree is destroyed.
    ha_gnode* p = node->parent;
    for (auto it = p->children.begin(); it != p->children.end(); ++it) {
        if (it->get() == node) {
            std::unique_ptr<ha_gnode> owned = std::move(*it);
            p->children.erase(it);
            owned->parent = nullptr;
            return owned;
        }
    }
    return nullptr;
}

// Children are visited before their node, from left to right. visit returns true to end the
// search, and stop carries that up through the recursion.
void post_order(ha_gnode* n, const std::function<bool(ha_gnode*)>& visit, bool& stop) {
    for (const auto& c : n->children) {
        post_order(c.get(), visit, stop);
        if (stop) {
            return;
        }
    }
    stop = visit(n);
}

void walk(const ha_gnode* n, int order, const std::function<void(const ha_gnode*)>& visit) {
    switch (order) {
    case DEP_IN_ORDER:
        // With several children, in-order means the first child's subtree, then the node, then the
        // rest: a node A with children B, C and D gives B, A, C, D.
        if (!n->children.empty()) {
            walk(n->children.front().get(), order, visit);
        }
        visit(n);
        for (std::size_t i = 1; i < n->children.size(); ++i) {
            walk(n->children[i].get(), order, visit);
        }
        break;
    case DEP_PRE_ORDER:
        visit(n);
        for (const auto& c : n->children) {
            walk(c.get(), order, visit);
        }
        break;
    case DEP_POST_ORDER:
        for (const auto& c : n->children) {
            walk(c.get(), order, visit);
        }
        visit(n);
        break;
    default: {
        // Any other order value walks level by level: a node's children join the end of the queue,
        // behind the nodes still waiting on its own level.
        std::deque<const ha_gnode*> queue{n};
        while (!queue.empty()) {
            const ha_gnode* x = queue.front();
            queue.pop_front();
            visit(x);
            for (const auto& c : x->children) {
                queue.push_back(c.get());
            }
        }
        break;
    }
    }
}

// Compares record addresses and not names, so a deep copy of the wanted node counts as a hit.
bool subtree_has_data(const ha_gnode* sub, const void* id) {
    bool found = false;
    walk(sub, DEP_PRE_ORDER, [&](const ha_gnode* n) { found = found || n->data_id() == id; });
    return found;
}

// Service trees are searched by name, because add_srvdep_pair may give one service several nodes
// with separate records, which a comparison by address would miss.
bool subtree_has_name(const ha_gnode* sub, const std::string& name) {
    bool found = false;
    walk(sub, DEP_PRE_ORDER, [&](const ha_gnode* n) { found = found || n->name() == name; });
    return found;
}

// True when some node named lower has an ancestor (or is itself) named upper:
// hanging a node named upper below one named lower would close a loop.
bool would_loop(ha_gnode* tree, const std::string& lower, const std::string& upper, int is_service_tree) {
    // A pair that names the same item twice is a loop of length one and is refused even when the
    // tree does not hold the name yet.
    if (lower == upper) {
        return true;
    }
    std::vector<ha_gnode*> nodes;
    // None found leaves the list empty: nothing is above it.
    (void)ha_read_all_gnode_by_name(tree, lower.c_str(), is_service_tree, &nodes);
    // A name can stand in several places, so the ancestors of each occurrence are checked. With A
    // above B in the tree, a resdep pair with parent B and child A asks for lower B and upper A;
    // climbing from B meets A, and the pair is refused.
    for (ha_gnode* n : nodes) {
        for (ha_gnode* a = n->parent; a != nullptr; a = a->parent) {
            if (a->name() == upper) {
                return true;
            }
        }
    }
    return false;
}

// Kind of a resource: of the like-named element of the service, or (without
// a service) of the resource of that name in haservices.xml.
int res_kind(xmlNodePtr srv, const std::string& name) {
    if (srv == nullptr) {
        return xml_get_res_type(nullptr, name.c_str());
    }
    xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv, name.c_str());
    return res == nullptr ? -1 : xml_get_res_type(res, nullptr);
}

// One resdep pair (P parent, C child): 0, or -1 when it would make a loop.
int add_resdep_pair(ha_gnode* top, xmlNodePtr srv, const std::string& p_in, const std::string& c_in) {
    // Both names are cut before use, so the loop test, the lookups and the new nodes agree on the
    // same text.
    const std::string p = cut(p_in, DEP_NAME_MAX);
    const std::string c = cut(c_in, DEP_NAME_MAX);
    if (would_loop(top, p, c, 0)) {
        return -1;
    }
    ha_gnode* pn = ha_get_gnode_by_name(top, p.c_str(), 0);
    if (pn == nullptr) {
        // A parent not seen before starts directly below the top. A later pair that names it as a
        // child can move it down from there.
        pn = ha_resdep_insert_gnode(top, new_res_node(p, res_kind(srv, p)));
    }
    ha_gnode* cn = ha_get_gnode_by_name(top, c.c_str(), 0);
    if (cn == nullptr) {
        ha_gnode* added = ha_resdep_insert_gnode(pn, new_res_node(c, res_kind(srv, c)));
        // The parent may stand in several places. pn already has the new child, so it is excluded
        // and the other occurrences each receive a copy.
        ha_copy_gnode_to_insert(top, pn, added, p.c_str(), 0);
    } else if (ha_is_unlink_child_gnode(top, pn, cn) == 1) {
        // The child hangs directly below the top, or its present parent has P somewhere in its
        // subtree, so it can move down to P. With A above B and C, the pair B-C turns this into A
        // above B above C, which still keeps C below A.
        const std::string old_parent = cn->parent->name();
        ha_unlink_gnode_to_insert(top, old_parent.c_str(), p.c_str(), c.c_str());
    } else if (!subtree_has_data(pn, cn->parent->data_id())) {
        // The child belongs to another branch and must stay there too, so P gets a copy; null as
        // excluded makes the first P a target as well. When the child's parent is already below P,
        // nothing is added, because the order is implied: with A above B above C, the pair A-C
        // changes nothing.
        ha_copy_gnode_to_insert(top, nullptr, cn, p.c_str(), 0);
    }
    return 0;
}

int relationship_code(const std::string& s) {
    // Any text other than "local" and "remote" gives 3, an empty one included.
    const std::string v = cut(s, DEP_CODE_MAX);
    return v == "local" ? 1 : v == "remote" ? 2 : 3;
}

// Here "fixed" gives 2 and any other text falls back to 1.
int dependency_code(const std::string& s) { return cut(s, DEP_CODE_MAX) == "fixed" ? 2 : 1; }

// One srvdep pair: the parent service goes below the child service.
int add_srvdep_pair(ha_gnode* top, srvdep_name_table* table, const srvdep_pair_t& pair) {
    const std::string c = cut(pair.child, DEP_NAME_MAX);
    const std::string p = cut(pair.parent, DEP_NAME_MAX);
    const int rel = relationship_code(pair.relationship);
    const int dep = dependency_code(pair.dependency_type);
    if (c == p) {
        return -1;
    }
    ha_gnode* cn = ha_get_gnode_by_name(top, c.c_str(), 1);
    if (cn == nullptr) {
        // The child service has no link upwards yet, so it starts below the top with codes 0 and
        // 0. The table records a name's node when the name first enters the tree.
        cn = append_child(top, new_srv_node(c, 0, 0));
        if (table != nullptr) {
            table->emplace(c, cn);
        }
    }
    // The names go in the opposite way to the resource tree: the parent service is about to hang
    // below the child, so a loop exists if the parent is already above the child.
    if (would_loop(top, c, p, 1)) {
        return -1;
    }
    ha_gnode* pn = ha_get_gnode_by_name(top, p.c_str(), 1);
    if (pn == nullptr) {
        ha_gnode* added = append_child(cn, new_srv_node(p, rel, dep));
        if (table != nullptr) {
            table->emplace(p, added);
        }
        ha_copy_gnode_to_insert(top, cn, added, c.c_str(), 1);
    } else if (pn->parent == top) {
        // A service directly below the top carries no link codes yet, so those of this pair are
        // written into its record. It is then moved, not copied, so that it leaves the top level.
        pn->srv()->relationship = rel;
        pn->srv()->dependency_type = dep;
        ha_gnode* moved = append_child(cn, unlink_node(pn));
        ha_copy_gnode_to_insert(top, cn, moved, c.c_str(), 1);
    } else if (!subtree_has_name(cn, pn->parent->name())) {
        // The parent service already hangs below another service, and its codes may differ for
        // this link, so it gets a node with its own record. What lies below it is copied along.
        // The table keeps the earlier node, as the name is already entered.
        ha_gnode* added = append_child(cn, new_srv_node(p, rel, dep));
        for (const auto& ch : pn->children) {
            append_child(added, deep_copy(ch.get()));
        }
        ha_copy_gnode_to_insert(top, cn, added, c.c_str(), 1);
    }
    return 0;
}

// The document behind a null element: the service by name (or the root).
struct source {
    // Owns the parsed file when one was opened and stays empty when the caller passed an element.
    // node points into that document, so a source must outlive the use of its node.
    xml_doc_ptr doc;
    xmlNodePtr node = nullptr;
};

bool open_service(xmlNodePtr srv, const char* srv_name, source& src) {
    if (srv != nullptr) {
        src.node = srv;
        return true;
    }
    if (srv_name == nullptr) {
        return false;
    }
    src.doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(src.doc.get());
    src.node = root == nullptr ? nullptr : xml_get_srv_node_on_haservicesxml_by_name(root, srv_name);
    return src.node != nullptr;
}

bool open_root(xmlNodePtr root, source& src) {
    if (root != nullptr) {
        src.node = root;
        return true;
    }
    src.doc = xml_get_doc(cvha::HASERVICES_XML);
    src.node = xml_get_root_node(src.doc.get());
    return src.node != nullptr;
}

bool has_child_named(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c : cvha::xml_children(parent)) {
        if (cvha::xml_is_element(c, name)) {
            return true;
        }
    }
    return false;
}

int build_resdep(xmlNodePtr srv, ha_tree* out) {
    // 1 means that there is no resdep element at all. An element without pairs gives 0 and a tree
    // with just the top node.
    if (!has_child_named(srv, "resdep")) {
        return 1;
    }
    // The tree is built in a local variable and handed over at the end, so a failing pair leaves
    // the caller's tree empty instead of half built.
    ha_tree top = new_res_node(kRoot, -1);
    for (xmlNodePtr dep : cvha::xml_children(srv)) {
        if (!cvha::xml_is_element(dep, "resdep")) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(dep)) {
            if (!cvha::xml_is_element(m)) {
                continue;  // comments and text are not pairs
            }
            const auto p = xml_get_prop(m, "parent");
            const auto c = xml_get_prop(m, "child");
            // One pair that lacks an attribute or would close a loop rejects the whole tree.
            if (!p || !c || add_resdep_pair(top.get(), srv, *p, *c) != 0) {
                return -1;
            }
        }
    }
    *out = std::move(top);
    return 0;
}

// Each kind is put in front of the earlier ones, so the finished top level reads in reverse:
// PubNIC, IP, DiskMount, RawDisk, Application.
const char* const kDefaultKinds[] = {"Application", "RawDisk", "DiskMount", "IP", "PubNIC"};

ha_tree build_default(xmlNodePtr srv) {
    ha_tree top = new_res_node(kRoot, -1);
    for (const char* kind : kDefaultKinds) {
        (void)ha_insert_res_to_parent(top.get(), srv, kind);  // fails only for null arguments
    }
    return top;
}

int build_srvdep(xmlNodePtr root, ha_tree* out, srvdep_name_table* table) {
    if (!has_child_named(root, "srvdep")) {
        return 1;
    }
    ha_tree top = new_srv_node(kRoot, 0, 0);
    for (xmlNodePtr dep : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(dep, "srvdep")) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(dep)) {
            if (!cvha::xml_is_element(m)) {
                continue;
            }
            const auto c = xml_get_prop(m, "child");
            const auto p = xml_get_prop(m, "parent");
            const auto r = xml_get_prop(m, "relationship");
            const auto d = xml_get_prop(m, "dependency-type");
            if (!c || !p || !r || !d || add_srvdep_pair(top.get(), table, srvdep_pair_t{*p, *c, *r, *d}) != 0) {
                if (table != nullptr) {
                    // The table holds plain pointers into top, which is destroyed on this return,
                    // so the entries must go with it.
                    table->clear();
                }
                return -1;
            }
        }
    }
    *out = std::move(top);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- node

gnodedata* ha_gnode::res() const {
    // get_if yields null when the node holds the other record type, which is how layout_matches
    // tells a resource node from a service node.
    const auto* p = std::get_if<std::shared_ptr<gnodedata>>(&data);
    return p == nullptr ? nullptr : p->get();
}

srvdep_gnodedata* ha_gnode::srv() const {
    const auto* p = std::get_if<std::shared_ptr<srvdep_gnodedata>>(&data);
    return p == nullptr ? nullptr : p->get();
}

const std::string& ha_gnode::name() const {
    // A static object, so that a reference can be returned for a node that has no record.
    static const std::string empty;
    if (const gnodedata* r = res()) {
        return r->name;
    }
    if (const srvdep_gnodedata* s = srv()) {
        return s->name;
    }
    return empty;
}

const void* ha_gnode::data_id() const {
    // The address of the record serves as identity: equal for deep copies, different for two
    // records that merely have the same name.
    if (res() != nullptr) {
        return res();
    }
    return srv();
}

// ---------------------------------------------------------------- builders

int ha_create_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out) {
    if (out == nullptr) {
        return -1;
    }
    // Emptied before anything can fail, so that the caller does not mistake an old tree for the
    // result.
    out->reset();
    source src;
    if (!open_service(srv, srv_name, src)) {
        return -1;
    }
    // The document in src must stay open during the build. Afterwards it can go, since the nodes
    // hold their own copies of the names.
    return build_resdep(src.node, out);
}

int ha_create_default_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out) {
    if (out == nullptr) {
        return -1;
    }
    out->reset();
    source src;
    if (!open_service(srv, srv_name, src)) {
        return -1;
    }
    *out = build_default(src.node);
    return 0;
}

int ha_create_complete_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out) {
    if (out == nullptr) {
        return -1;
    }
    out->reset();
    source src;
    if (!open_service(srv, srv_name, src)) {
        return -1;
    }
    // Without a resdep element the flat default tree is used, so this builder does not return the
    // 1 that ha_create_resdep_tree gives in that case.
    if (!has_child_named(src.node, "resdep")) {
        *out = build_default(src.node);
        return 0;
    }
    ha_tree top;
    const int rc = build_resdep(src.node, &top);
    if (rc != 0) {
        return rc;
    }
    // This must follow the pairs: ha_insert_res_to_parent skips names already in the tree, so just
    // the resources that no pair mentions are added below the top.
    for (const char* kind : kDefaultKinds) {
        (void)ha_insert_res_to_parent(top.get(), src.node, kind);  // fails only for null arguments
    }
    *out = std::move(top);
    return 0;
}

int ha_create_resdep_tree_from_deplist(const std::vector<resdep_pair_t>& pairs, ha_tree* out) {
    if (out == nullptr) {
        return -1;
    }
    out->reset();
    if (pairs.empty()) {
        return 1;
    }
    ha_tree top = new_res_node(kRoot, -1);
    for (const auto& pr : pairs) {
        // There is no service element here, so res_kind looks up each new resource by name in
        // haservices.xml.
        if (add_resdep_pair(top.get(), nullptr, pr.parent, pr.child) != 0) {
            return -1;
        }
    }
    *out = std::move(top);
    return 0;
}

namespace {

// Empties the caller's tree and name table, then opens the file or element:
// false when there is no tree to fill or nothing to read.
bool begin_srvdep_build(xmlNodePtr root, ha_tree* out, srvdep_name_table* table, source& src) {
    if (out == nullptr) {
        return false;
    }
    out->reset();
    // The table points to nodes of the tree released just above, so both have to be emptied
    // together.
    if (table != nullptr) {
        table->clear();
    }
    return open_root(root, src);
}

}  // namespace

int ha_create_srvdep_tree(xmlNodePtr root, ha_tree* out, srvdep_name_table* table) {
    source src;
    if (!begin_srvdep_build(root, out, table, src)) {
        return -1;
    }
    return build_srvdep(src.node, out, table);
}

int ha_create_complete_srvdep_tree(xmlNodePtr root, ha_tree* out, srvdep_name_table* table) {
    source src;
    if (!begin_srvdep_build(root, out, table, src)) {
        return -1;
    }
    // A table of its own, because the names are needed for the lookups below even when the caller
    // passes none.
    srvdep_name_table names;
    ha_tree top;
    const int built = build_srvdep(src.node, &top, &names);
    if (built != 0) {
        // A missing srvdep element and a rejected pair are treated alike: start again from a bare
        // top node and list the services flat below it.
        top = new_srv_node(kRoot, 0, 0);
        names.clear();
    }
    bool cvha_seen = false;
    bool other_seen = false;
    for (xmlNodePtr s : cvha::xml_children(src.node)) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        const auto name = xml_get_prop(s, "name");
        if (!name || ha_check_service_config_valid(s, nullptr, nullptr, 0) != 0) {
            continue;
        }
        const std::string n = cut(*name, DEP_NAME_MAX);
        // Held back until the loop is over, so that putting it in front places it ahead of the
        // mirror services, which are also put in front.
        if (n == "CvhaService") {
            cvha_seen = true;
            continue;
        }
        // Set before the lookup in names, so that a service already placed by a pair counts too.
        other_seen = true;
        if (names.count(n) != 0) {
            continue;
        }
        const auto multi = xml_get_prop(s, "multinstance");
        // These services go to the front one after another, so among themselves they end up in
        // reverse file order; the others are appended in file order.
        const bool first = n == "cvhamirrsrv" || n == "mirrproxy" || (multi && *multi == "mirror");
        ha_gnode* added = first ? prepend_child(top.get(), new_srv_node(n, 0, 0))
                                : append_child(top.get(), new_srv_node(n, 0, 0));
        names.emplace(n, added);
    }
    if (cvha_seen && names.count("CvhaService") == 0) {
        names.emplace("CvhaService", prepend_child(top.get(), new_srv_node("CvhaService", 0, 0)));
    }
    // Without pairs and without a valid service besides CvhaService there is no tree to give: the
    // builder's 1 or -1 is passed on, and the caller's tree and table stay empty.
    if (built != 0 && !other_seen) {
        return built;
    }
    *out = std::move(top);
    // The pointers in names stay good after the tree was moved, because the move hands over
    // ownership and leaves the nodes where they are.
    if (table != nullptr) {
        *table = std::move(names);
    }
    return 0;
}

int ha_create_srvdep_tree_from_deplist(const std::vector<srvdep_pair_t>& pairs, ha_tree* out) {
    if (out == nullptr) {
        return -1;
    }
    out->reset();
    if (pairs.empty()) {
        return 1;
    }
    ha_tree top = new_srv_node(kRoot, 0, 0);
    for (const auto& pr : pairs) {
        if (add_srvdep_pair(top.get(), nullptr, pr) != 0) {
            return -1;
        }
    }
    *out = std::move(top);
    return 0;
}

// Frees the nodes with all their children, so pointers obtained from the tree or its name table
// must not be used afterwards.
void ha_destroy_tree(ha_tree& tree) { tree.reset(); }

// ---------------------------------------------------------------- walks

int ha_get_traverse_node_from_tree(const ha_gnode* tree, int order, int is_service_tree,
                                   std::vector<std::string>* out) {
    if (tree == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    std::set<const void*> seen;  // the walk's marks, private to it
    walk(tree, order, [&](const ha_gnode* n) {
        // Copies share a record, so an item hung in several places is listed once, where the walk
        // first meets it. With C below both A and B, pre-order gives root, A, C, B.
        if (layout_matches(n, is_service_tree) && seen.insert(n->data_id()).second) {
            out->push_back(n->name());
        }
    });
    // The top node is listed as well, so 1 means that no node has the requested layout, as when
    // is_service_tree does not fit the tree.
    return out->empty() ? 1 : 0;
}

ha_gnode* ha_get_gnode_by_name(ha_gnode* tree, const char* name, int is_service_tree) {
    if (tree == nullptr || name == nullptr) {
        return nullptr;
    }
    const std::string want = dep_name(name);
    ha_gnode* hit = nullptr;
    bool stop = false;
    // With several nodes of that name the first in post-order wins, so one deep in an early branch
    // comes before one higher up. Callers that must reach the others use
    // ha_read_all_gnode_by_name.
    post_order(tree, [&](ha_gnode* n) {
        if (layout_matches(n, is_service_tree) && n->name() == want) {
            hit = n;
            return true;
        }
        return false;
    }, stop);
    return hit;
}

int ha_read_all_gnode_by_name(ha_gnode* tree, const char* name, int is_service_tree, std::vector<ha_gnode*>* out) {
    if (tree == nullptr || name == nullptr || out == nullptr) {
        return -1;
    }
    out->clear();
    const std::string want = dep_name(name);
    bool stop = false;
    post_order(tree, [&](ha_gnode* n) {
        if (layout_matches(n, is_service_tree) && n->name() == want) {
            out->push_back(n);
        }
        // Going on after a hit collects each occurrence. The finished list lets callers change the
        // tree while they work through it.
        return false;
    }, stop);
    return out->empty() ? 1 : 0;
}

ha_gnode* ha_get_second_root_by_gnode(ha_gnode* top, ha_gnode* node) {
    // A node directly below the top gives null and not itself, the same as the top node or a null
    // argument.
    if (top == nullptr || node == nullptr || node->parent == nullptr || node->parent == top) {
        return nullptr;
    }
    ha_gnode* x = node;
    // Climbs until the next step would be the top: for C in root above A above B above C, the
    // result is A.
    while (x->parent != nullptr && x->parent != top) {
        x = x->parent;
    }
    return x;
}

// ---------------------------------------------------------------- building blocks

ha_gnode* ha_resdep_insert_gnode(ha_gnode* parent, std::unique_ptr<ha_gnode> node) {
    if (parent == nullptr || node == nullptr) {
        return nullptr;
    }
    const int type = node_type(node.get());
    auto it = parent->children.begin();
    // The new node goes behind siblings of the same type, which keeps their order of arrival:
    // inserting type 2 among 1, 2, 4 gives 1, 2, 2, 4 with the new one third.
    while (it != parent->children.end() && node_type(it->get()) <= type) {
        ++it;
    }
    node->parent = parent;
    return parent->children.insert(it, std::move(node))->get();
}

ha_gnode* ha_resdep_insert_gnode_data(ha_gnode* parent, std::shared_ptr<gnodedata> data) {
    if (parent == nullptr || data == nullptr) {
        return nullptr;
    }
    auto node = std::make_unique<ha_gnode>();
    // The record is shared with the caller and not copied, so nodes made from the same record
    // count as one item in walks.
    node->data = std::move(data);
    return ha_resdep_insert_gnode(parent, std::move(node));
}

void ha_copy_gnode_to_insert(ha_gnode* tree, const ha_gnode* excluded, const ha_gnode* subtree, const char* name,
                             int is_service_tree) {
    if (tree == nullptr || subtree == nullptr || name == nullptr) {
        return;
    }
    std::vector<ha_gnode*> targets;
    (void)ha_read_all_gnode_by_name(tree, name, is_service_tree, &targets);  // none: nothing to copy
    // The targets were collected before the first copy is hung, so copies made in this loop are
    // not visited themselves.
    for (ha_gnode* t : targets) {
        if (t == excluded) {
            continue;
        }
        auto copy = deep_copy(subtree);  // copied before it is hung anywhere
        if (is_service_tree != 0) {
            append_child(t, std::move(copy));
        } else {
            ha_resdep_insert_gnode(t, std::move(copy));
        }
    }
}

void ha_unlink_gnode_to_insert(ha_gnode* tree, const char* old_parent, const char* parent, const char* child) {
    ha_gnode* pn = ha_get_gnode_by_name(tree, parent, 0);
    ha_gnode* cn = ha_get_gnode_by_name(tree, child, 0);
    if (pn == nullptr || cn == nullptr || old_parent == nullptr) {
        std::fputs("ha_get_gnode_by_name error!", stdout);
        return;
    }
    // The child has no real parent yet: it moves with its subtree below the first P, and the other
    // occurrences of P receive copies.
    if (cn->parent == tree) {
        ha_gnode* moved = append_child(pn, unlink_node(cn));
        ha_copy_gnode_to_insert(tree, pn, moved, parent, 0);
        return;
    }
    std::vector<ha_gnode*> olds;
    (void)ha_read_all_gnode_by_name(tree, old_parent, 0, &olds);  // none: nothing to move
    // The old parent may have been copied around the tree, so the move is repeated inside the
    // subtree of each occurrence.
    for (ha_gnode* x : olds) {
        ha_gnode* p2 = ha_get_gnode_by_name(x, parent, 0);
        ha_gnode* c2 = ha_get_gnode_by_name(x, child, 0);
        // Skips a subtree that lacks one of the two names, or where the child's parent has no P
        // below it, since moving there would lose the existing dependency.
        if (p2 == nullptr || c2 == nullptr || c2 == x || ha_is_unlink_child_gnode(tree, p2, c2) != 1) {
            continue;
        }
        ha_gnode* moved = append_child(p2, unlink_node(c2));
        ha_copy_gnode_to_insert(tree, p2, moved, parent, 0);
    }
}

int ha_is_unlink_child_gnode(ha_gnode* tree, ha_gnode* a, ha_gnode* b) {
    if (tree == nullptr || a == nullptr || b == nullptr || b->parent == nullptr) {
        return 0;
    }
    if (b->parent == tree) {
        return 1;
    }
    // The subtree includes b's parent itself, so the answer is also 1 when b already hangs
    // directly below a.
    return subtree_has_data(b->parent, a->data_id()) ? 1 : 0;
}

int ha_insert_res_to_parent(ha_gnode* top, xmlNodePtr srv, const char* kind) {
    if (top == nullptr || srv == nullptr || kind == nullptr) {
        return -1;
    }
    std::vector<std::string> names;
    // A list that cannot be read counts as no resources of this kind, and the tree stays as it is.
    if (xml_read_res_list(srv, kind, &names) != 0) {
        return 0;
    }
    const int type = ha_res_type_from_name(kind);
    bool proxy_valid = false;
    // Going backwards while inserting at the front keeps the list order: x, y, z are inserted as
    // z, y, x and end up as x, y, z.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        // Validity is looked up by name in haservices.xml. The second test keeps resources placed
        // by resdep pairs from appearing again at the top level.
        if (ha_check_resource_config_valid(nullptr, it->c_str()) != 0 ||
            ha_get_gnode_by_name(top, it->c_str(), 0) != nullptr) {
            continue;
        }
        if (*it == "mirrproxy_app") {
            // Left for after the loop, so that it is inserted last and comes before the other
            // resources of its kind.
            proxy_valid = true;
            continue;
        }
        prepend_child(top, new_res_node(*it, type));
    }
    if (proxy_valid && ha_get_gnode_by_name(top, "mirrproxy_app", 0) == nullptr) {
        prepend_child(top, new_res_node("mirrproxy_app", type));
    }
    return 0;
}
