// Resource and service dependency trees built from the resdep and srvdep
// pairs of haservices.xml, and their walks. A node with several parents is
// copied under each parent; the copies share one data record.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Names are kept and compared at this width (text of 132 with its end).
inline constexpr std::size_t DEP_NAME_MAX = 131;
inline constexpr std::size_t DEP_CODE_MAX = 7;  // relationship, dependency-type (text 8)

// Walk orders (the GLib traversal numbering).
enum dep_traverse_order : int {
    DEP_IN_ORDER = 0,
    DEP_PRE_ORDER = 1,
    DEP_POST_ORDER = 2,
    DEP_LEVEL_ORDER = 3,
};

// Node data of a resource tree.
struct gnodedata {
    std::string name;  // resource name or "root"
    int type = -1;     // ha_res_type_t class index; orders siblings
    int visited = 0;
};

// Node data of the service tree.
struct srvdep_gnodedata {
    std::string name;         // service name or "root"
    int relationship = 0;     // 1 local, 2 remote, 3 other; 0 below the top node
    int dependency_type = 0;  // 2 fixed, 1 other; 0 below the top node
    int visited = 0;
};

struct resdep_pair_t {
    std::string parent;  // 132
    std::string child;   // 132
};

struct srvdep_pair_t {
    std::string parent;           // 132
    std::string child;            // 132
    std::string relationship;     // 8
    std::string dependency_type;  // 8
};

// One tree node. Children are owned; data records are shared between copies.
struct ha_gnode {
    std::variant<std::shared_ptr<gnodedata>, std::shared_ptr<srvdep_gnodedata>> data;
    ha_gnode* parent = nullptr;
    std::vector<std::unique_ptr<ha_gnode>> children;

    gnodedata* res() const;         // null for a service-tree node
    srvdep_gnodedata* srv() const;  // null for a resource-tree node
    const std::string& name() const;
    const void* data_id() const;    // identity of the data record
};

// Owner of a whole tree (its top node "root").
using ha_tree = std::unique_ptr<ha_gnode>;
// Service name -> node first created for it.
using srvdep_name_table = std::map<std::string, ha_gnode*>;

// ---- Builders: 0 with the tree in *out; 1 nothing to build; -1 failure
// (malformed or cyclic pair, unreadable file, unknown service). *out is null
// unless the result is 0. A null element makes the builder read
// /etc/ha.d/haservices.xml and find the service by name.

[[nodiscard]] int ha_create_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out);
[[nodiscard]] int ha_create_default_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out);
[[nodiscard]] int ha_create_complete_resdep_tree(xmlNodePtr srv, const char* srv_name, ha_tree* out);
// Kinds are looked up by name in /etc/ha.d/haservices.xml.
[[nodiscard]] int ha_create_resdep_tree_from_deplist(const std::vector<resdep_pair_t>& pairs, ha_tree* out);

// The table, when given, is filled on success and emptied otherwise.
[[nodiscard]] int ha_create_srvdep_tree(xmlNodePtr root, ha_tree* out, srvdep_name_table* table);
[[nodiscard]] int ha_create_complete_srvdep_tree(xmlNodePtr root, ha_tree* out, srvdep_name_table* table);
[[nodiscard]] int ha_create_srvdep_tree_from_deplist(const std::vector<srvdep_pair_t>& pairs, ha_tree* out);

// Releases every node (and each shared data record once); null ignored.
void ha_destroy_tree(ha_tree& tree);

// ---- Walks and queries. is_service_tree selects the data layout: nodes of
// the other layout do not match a name.

// 0 with the names in walk order (a data record shared by copies listed once,
// at its first visit; "root" included); 1 with an empty list when the walk
// found none; -1 for a null tree or slot.
int ha_get_traverse_node_from_tree(const ha_gnode* tree, int order, int is_service_tree,
                                   std::vector<std::string>* out);
// First node in post-order with that name; null if none or a null argument.
[[nodiscard]] ha_gnode* ha_get_gnode_by_name(ha_gnode* tree, const char* name, int is_service_tree);
// 0 with every node of that name in post-order; 1 with none; -1 for null arguments.
[[nodiscard]] int ha_read_all_gnode_by_name(ha_gnode* tree, const char* name, int is_service_tree, std::vector<ha_gnode*>* out);
// The ancestor of node that hangs directly below top (the topmost ancestor
// when top is not an ancestor); null when node hangs directly below top, has
// no parent, or an argument is null.
[[nodiscard]] ha_gnode* ha_get_second_root_by_gnode(ha_gnode* top, ha_gnode* node);

// ---- Building blocks.

// Inserts among the parent's children before the first child of a greater
// kind, else last; returns the inserted node.
ha_gnode* ha_resdep_insert_gnode(ha_gnode* parent, std::unique_ptr<ha_gnode> node);
ha_gnode* ha_resdep_insert_gnode_data(ha_gnode* parent, std::shared_ptr<gnodedata> data);
// Below every node of that name (post-order) other than excluded, inserts a
// deep copy of subtree sharing its data records: last in the service tree, by
// kind in a resource tree.
void ha_copy_gnode_to_insert(ha_gnode* tree, const ha_gnode* excluded, const ha_gnode* subtree, const char* name,
                             int is_service_tree);
// Moves the resource node of child below a node of parent (see the builders).
// "ha_get_gnode_by_name error!" on standard output when either is missing.
void ha_unlink_gnode_to_insert(ha_gnode* tree, const char* old_parent, const char* parent, const char* child);
// 1 when b's parent is the top node, or a's data record lies in the subtree
// of b's parent; 0 otherwise or for a null argument.
[[nodiscard]] int ha_is_unlink_child_gnode(ha_gnode* tree, ha_gnode* a, ha_gnode* b);
// Puts the service's valid resources of that kind (element name) that are not
// in the tree yet first among top's children, in document order, with
// "mirrproxy_app" ahead of the others: 0, or -1 for a null argument.
[[nodiscard]] int ha_insert_res_to_parent(ha_gnode* top, xmlNodePtr srv, const char* kind);
