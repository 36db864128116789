// XML helpers over libxml2: parsing without blank text, reading the cluster
// state file through a private copy, saving a file whole, and lookups that
// know the shape of haservices.xml (root > service > resources, resdep,
// Instance > member). Documents and nodes belong to libxml2 and the caller.
#pragma once

#include <libxml/tree.h>


#include <optional>
#include <string>
#include <vector>

#include "common/c_ptr.h"

// Frees a document; null ignored.
void xml_free_doc(xmlDocPtr doc);

// Owner of a parsed document.
using xml_doc_ptr = cvha::c_ptr<xmlDoc, xmlFreeDoc>;

namespace cvha {

// The element test: an element node (of that name when one is given; a null
// name matches none). False for a null node.
[[nodiscard]] inline bool xml_is_element(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }
[[nodiscard]] inline bool xml_is_element(const xmlNode* node, const char* name) {
    return xml_is_element(node) && name != nullptr && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The child nodes of a node in document order (none for a null node), for a
// range-for. The next child is taken before the body runs, so the body may
// unlink and free the current one.
class xml_children {
public:
    class iterator {
    public:
        explicit iterator(xmlNodePtr node) : cur_(node), next_(node != nullptr ? node->next : nullptr) {}
        xmlNodePtr operator*() const { return cur_; }
        iterator& operator++() {
            cur_ = next_;
            next_ = cur_ != nullptr ? cur_->next : nullptr;
            return *this;
        }
        bool operator==(const iterator& o) const { return cur_ == o.cur_; }

    private:
        xmlNodePtr cur_;
        xmlNodePtr next_;
    };
    explicit xml_children(const xmlNode* parent) : first_(parent != nullptr ? parent->children : nullptr) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(nullptr); }

private:
    xmlNodePtr first_;
};

}  // namespace cvha

// ---- Parsing and saving ----

// Parsed document without blank text nodes; null for a null path, a file that
// is not readable or does not parse. The cluster state file is parsed from a
// fresh private copy (up to 3 tries while it is empty; the copy is then kept
// as online_status.xml.bak).
[[nodiscard]] xml_doc_ptr xml_get_doc(const char* path);

// Parsed document (blank text kept) when the path names a regular file, else null.
[[nodiscard]] xml_doc_ptr xml_parse_file(const char* path);

// Writes the document indented, without lines made only of blanks, replacing
// the file whole (temporary file in the same directory, fsync, rename). 0, or
// -1 on a null argument or any failure, which leaves the old file as it was.
[[nodiscard]] int xml_save(const char* path, xmlDocPtr doc);

// The document as indented text with its declaration; none for a null
// document or when libxml2 cannot format it.
[[nodiscard]] std::optional<std::string> xml_dump_doc(xmlDocPtr doc);

// Creates the file with one empty root element when the path does not exist.
// 0 when it exists or was written; -1 for a null argument or a failure.
[[nodiscard]] int xml_init(const char* path, const char* root_name);

// ---- Nodes and attributes ----

[[nodiscard]] xmlNodePtr xml_get_root_node(xmlDocPtr doc);  // null for a null document
[[nodiscard]] xmlNodePtr xml_get_doc_root(xmlDocPtr doc);

// First non-blank child element of that name; with an attribute name, the
// first such child whose attribute equals the value (none for a null value).
[[nodiscard]] xmlNodePtr xml_get_child_node(xmlNodePtr parent, const char* name, const char* attr, const char* value);
// The index-th (from 0) non-blank child element of that name, or null.
[[nodiscard]] xmlNodePtr xml_get_child_node_by_index(xmlNodePtr parent, const char* name, int index);
// Number of non-blank children (of that element name when given); -1 for a null node.
[[nodiscard]] int xml_get_child_count(xmlNodePtr node, const char* name);
// Next non-blank sibling with the same element name, or null.
[[nodiscard]] xmlNodePtr xml_get_next_same_type_node(xmlNodePtr node);

// The attribute's value when present, else nullopt (also for null arguments).
[[nodiscard]] std::optional<std::string> xml_get_prop(xmlNodePtr node, const char* attr);
[[nodiscard]] std::optional<std::string> xml_get_value(xmlNodePtr node, const char* attr);
// 0 with the value split into words (shell quoting rules); 1 with an empty
// list when absent, empty or without a word; -1 for a null argument.
[[nodiscard]] int xml_get_multi_value_prop(xmlNodePtr node, const char* attr, std::vector<std::string>* out);
// The node's text content; nullopt for a null node.
[[nodiscard]] std::optional<std::string> xml_get_content(xmlNodePtr node);

// Sets the attribute, creating it when absent: 0, or -1.
[[nodiscard]] int xml_modify_or_add_prop(xmlNodePtr node, const char* attr, const char* value);
// Sets an existing attribute: 0; -1 (with a message) when absent; 1 when setting fails.
[[nodiscard]] int xml_modify_prop(xmlNodePtr node, const char* attr, const char* value);
// Removes the attribute when present: 0, or -1 for a null argument.
[[nodiscard]] int xml_delete_prop(xmlNodePtr node, const char* attr);
// Unlinks and frees the node with its children: 0, or -1 for a null node.
[[nodiscard]] int xml_delete_node(xmlNodePtr node);

// ---- Lookups in haservices.xml ----

[[nodiscard]] xmlNodePtr xml_get_srv_node_on_haservicesxml_by_name(xmlNodePtr root, const char* srv_name);
[[nodiscard]] xmlNodePtr xml_get_res_node_on_srv_node_by_name(xmlNodePtr srv, const char* name);
[[nodiscard]] xmlNodePtr xml_get_res_node_on_haservicesxml_by_name(xmlNodePtr root, const char* name);
// The index-th named `service` child that is not the skipped one.
[[nodiscard]] xmlNodePtr xml_get_srv_node_by_index(xmlNodePtr root, int index, const char* skip_srv);
// The index-th resource element of a service, not counting the excluded element name.
[[nodiscard]] xmlNodePtr xml_get_res_node_by_index(xmlNodePtr srv, int index, const char* exclude);
// The service holding the index-th `resdep` element, counted over all services.
[[nodiscard]] xmlNodePtr xml_get_srv_node_of_resdep_by_index(xmlNodePtr root, int index);
// Kind code from the element name (0..4, else -1); with a name only the
// resource is looked up in /etc/ha.d/haservices.xml.
[[nodiscard]] int xml_get_res_type(xmlNodePtr res, const char* res_name);

// List readers: 0 when the list holds a name, 1 with an empty list when none
// matched, -1 for a null parent or slot.
[[nodiscard]] int xml_read_srv_list(xmlNodePtr root, const char* skip_srv, std::vector<std::string>* out);
[[nodiscard]] int xml_read_disable_srv_list(xmlNodePtr root, std::vector<std::string>* out);
[[nodiscard]] int xml_read_res_list(xmlNodePtr srv, const char* elem_name, std::vector<std::string>* out);
[[nodiscard]] int xml_read_non_critical_res_list(xmlNodePtr srv, const char* elem_name, std::vector<std::string>* out);
int xml_read_all_child_node_value(xmlNodePtr parent, const char* elem_name, const char* attr,
                                  std::vector<std::string>* out);

// Number of `Instance` children with a `member` naming the resource; -1 for a null argument.
[[nodiscard]] int xml_get_res_used_count_on_instance(xmlNodePtr srv, const char* res_name);
// The service's attribute split into words: 0 with words; 1 (empty list) when
// absent or without words; an empty `preferrednode` gives 0; -1 when the
// service cannot be found.
[[nodiscard]] int xml_get_srv_nodelist(xmlNodePtr srv, const char* srv_name, const char* attr, std::vector<std::string>* out);
// The same for an attribute of an Instance (found by service and instance
// name when no element is given); any empty value gives 0.
int xml_get_inst_nodelist(xmlNodePtr inst, const char* srv_name, const char* inst_name, const char* attr,
                          std::vector<std::string>* out);
// 1 when another Instance of the service shares a node with the text (or a
// side has no word); 0 when none does; -1 when there is no other Instance or
// on error.
[[nodiscard]] int xml_is_instance_nodes_inuse(xmlNodePtr srv, const char* srv_name, const char* nodes, int inst_id);
