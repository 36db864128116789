// Service commands: add, delete and modify a service on every node.
#include "admin/srv_cmds.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "admin/cli_display.h"
#include "admin/dependency.h"
#include "admin/haservices_writer.h"
#include "admin/kvfile.h"
#include "admin/srv_attr.h"
#include "admin/validate.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// Equal to the limit in srv_attr.cpp. Testing it here means a new service never has its name cut
// by init_srv_attr.
inline constexpr int kSrvNameMax = 131;

// Prints the closing line of a failed add and gives the code to return, after any more specific
// message.
int add_failed() {
    std::fprintf(stderr, "Warning: Add service failed.\n");
    return CLI_FAIL;
}

// The service element of that name, with the warning when there is none.
xmlNodePtr find_service(xmlNodePtr root, const char* name) {
    xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(root, name);
    if (srv == nullptr) std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", name);
    return srv;
}

}  // namespace

// This command prepares the file with xml_init, whereas delete and modify go through
// open_haservices, which refuses a missing file. The new element exists only in the parsed
// document until the save at the end, so an earlier return changes nothing in the stored services.
int cli_add_service(const char* name) {
    if (name == nullptr) return CLI_FAIL;
    if (xml_init(cvha::HASERVICES_XML, "haservices") != 0) return CLI_FAIL;
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    if (!doc) return CLI_FAIL;
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return add_failed();
    if (check_name_chars(name) != 0) return add_failed();
    if (std::strlen(name) > kSrvNameMax) {
        std::fprintf(stderr, "Warning: The max service name length is %d.\n", kSrvNameMax);
        return add_failed();
    }
    // Services are looked up by name throughout, so a second one with the same name could not be
    // addressed. The test comes before anything is added.
    if (xml_get_srv_node_on_haservicesxml_by_name(root, name) != nullptr) {
        std::fprintf(stderr, "Warning: %s already exist.\n", name);
        return CLI_CONF_EXIST;
    }
    srv_attr_t record;
    if (init_srv_attr(root, name, &record) != 0) return add_failed();
    if (write_service_to_xml(root, &record, nullptr) != 0) {
        std::fprintf(stderr, "ERROR: Write XML file failed.\n");
        return add_failed();
    }
    const int rc = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    // Only a plain failure gets the closing message; other codes from the save are handed on
    // unchanged.
    if (rc == CLI_FAIL) (void)add_failed();
    return rc;
}

int cli_delete_service(const char* name) {
    if (name == nullptr) return CLI_FAIL;
    // root and the service found below it point into the tree held by doc, so doc must stay alive
    // until the save is done.
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc) return CLI_FAIL;
    if (root == nullptr) {
        std::fprintf(stderr, "Delete service failed.\n");
        return CLI_FAIL;
    }
    xmlNodePtr srv = find_service(root, name);
    if (srv == nullptr) return CLI_CONF_NOT_EXIST;
    // Zero means that the name occurs in a dependency. Deleting it then would leave an entry that
    // refers to a service no longer there.
    if (check_srv_in_srvdep(root, name) == 0) {
        std::fprintf(stderr, "Warning: Dependencies exist from/to the service '%s', cannot delete it.\n", name);
        return CLI_CONF_EXIST;
    }
    (void)xml_delete_node(srv);  // fails only for null
    // The removal so far affects only the parsed tree; this call makes it permanent and
    // distributes it.
    const int rc = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    if (rc == CLI_FAIL) std::fprintf(stderr, "Delete service failed.\n");
    return rc;
}

int cli_modify_service(const char* srv_name, const char* attr, const char* value, int check) {
    if (srv_name == nullptr || attr == nullptr || value == nullptr) return CLI_FAIL;
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc || root == nullptr) return CLI_FAIL;
    xmlNodePtr srv = find_service(root, srv_name);
    if (srv == nullptr) return CLI_CONF_NOT_EXIST;
    int rc = modify_service_attr(srv, attr, value);
    // A refused change leaves rc non-zero and skips the save. With check set, the edit and the
    // list repairs are made in the parsed tree and dropped with it.
    if (rc == 0 && check == 0) rc = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    if (rc == CLI_FAIL) std::fprintf(stderr, "Error: Modify service failed.\n");
    return rc;
}

int check_all_srv_enabled() {
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = doc ? xml_get_root_node(doc.get()) : nullptr;
    if (root == nullptr) return 0;
    // One "no" settles the answer. A missing enabled attribute does not count as disabled, and a
    // file without services gives 1.
    for (xmlNodePtr srv : cvha::xml_children(root))
        if (cvha::xml_is_element(srv, "service") && xml_get_prop(srv, "enabled") == std::optional<std::string>("no"))
            return 0;
    return 1;
}

xml_doc_ptr open_haservices(xmlNodePtr* root) {
    *root = nullptr;
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Warning: HA service configure file does not exist.\n");
        return nullptr;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    // A document without a root is still returned, so callers have to test both the document and
    // *root.
    if (doc) *root = xml_get_root_node(doc.get());
    return doc;
}
