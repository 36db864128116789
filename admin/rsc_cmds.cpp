// Resource commands: each parses haservices.xml, changes the document in
// memory, and saves it on every node (the previous file is put back when
// sending fails), so a refusal leaves the file as it was.
#include "admin/rsc_cmds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/cli_display.h"
#include "admin/dependency.h"
#include "admin/instance.h"
#include "admin/kvfile.h"
#include "admin/mirror_srv.h"
#include "admin/rsc_edit.h"
#include "admin/rsc_record.h"
#include "admin/srv_cmds.h"
#include "admin/validate.h"
#include "common/config_check.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/xml.h"

namespace {

// Longest accepted name, counted in bytes: a name of 131 passes and one of 132 is refused.
inline constexpr std::size_t kRscNameMax = 131;

int add_failed() {
    std::fprintf(stderr, "ERROR: Add resource failed.\n");
    return CLI_FAIL;
}

// The element of that name; with kinds_only, only one of the five resource
// kinds counts (the name lookup also finds Instance elements).
xmlNodePtr find_resource(xmlNodePtr root, const char* rsc, bool kinds_only) {
    // The lookup answers by name alone, so the kind test is a second step; a negative type marks
    // an element outside the five kinds and is then treated like a missing one.
    xmlNodePtr res = xml_get_res_node_on_haservicesxml_by_name(root, rsc);
    if (res != nullptr && kinds_only && xml_get_res_type(res, nullptr) < 0) res = nullptr;
    if (res == nullptr) std::fprintf(stderr, "Warning: The resource '%s' does not exist.\n", rsc);
    return res;
}

}  // namespace

int cli_check_resource_exist(const char* rsc) {
    if (rsc == nullptr) return CLI_FAIL;
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc || root == nullptr) return CLI_FAIL;
    xmlNodePtr res = find_resource(root, rsc, true);
    if (res == nullptr) return CLI_FAIL;
    // The kind was already tested in find_resource, so a negative type does not reach this switch.
    switch (xml_get_res_type(res, nullptr)) {
    case HA_RES_PUBNIC: print_nic_member_properties(res); break;
    case HA_RES_IP: print_ip_member_properties(res); break;
    case HA_RES_DISKMOUNT: print_diskmount_properties(res); break;
    case HA_RES_RAWDISK: print_raw_properties(res); break;
    case HA_RES_APPLICATION: print_app_properties(res); break;
    default: break;
    }
    return CLI_SUCCESS;
}

// The service is looked up before the new name is judged, so a bad name for a missing service
// reports the missing service. All refusals come before the document is touched.
int cli_add_resource(const char* rsc, int kind, const char* srv) {
    if (rsc == nullptr || srv == nullptr) return CLI_FAIL;
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc) return CLI_FAIL;
    if (root == nullptr) return add_failed();
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", srv);
        return CLI_CONF_NOT_EXIST;
    }
    if (check_name_chars(rsc) != 0) return add_failed();
    if (std::strlen(rsc) > kRscNameMax) {
        std::fprintf(stderr, "Warning: The max resource name length is %zu.\n", kRscNameMax);
        return add_failed();
    }
    // The search starts at the root and takes no kind test, so a name used in another service, or
    // by an Instance element, counts as taken too.
    if (xml_get_res_node_on_haservicesxml_by_name(root, rsc) != nullptr) {
        std::fprintf(stderr, "Warning: The resource '%s' already exist.\n", rsc);
        return CLI_CONF_EXIST;
    }
    // No save follows here, so the document goes along with the service element and the result is
    // passed on unchanged; only CLI_FAIL gets the general message.
    const int rc = add_resource_by_type(doc.get(), s, rsc, kind);
    if (rc == CLI_FAIL) (void)add_failed();
    return rc;
}

// All refusals come first, then the instance members, the element itself, the mirror service entry
// and last the save. Leaving early drops the edited document, so the stored file does not change.
int cli_delete_resource(const char* rsc) {
    if (rsc == nullptr) return CLI_FAIL;
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc || root == nullptr) return CLI_FAIL;
    xmlNodePtr res = find_resource(root, rsc, true);
    if (res == nullptr) return CLI_CONF_NOT_EXIST;
    xmlNodePtr srv = res->parent;
    // A result of 0 means that a dependency was found.
    if (check_rsc_in_resdep(srv, rsc) == 0) {
        std::fprintf(stderr, "Warning: Dependencies exist from/to the resource '%s', cannot delete it.\n", rsc);
        return CLI_CONF_EXIST;
    }
    const std::string srv_name = xml_get_prop(srv, "name").value_or("");
    // Both conditions must hold for a refusal: the service takes part in a service dependency, and
    // it would not be valid without this resource. A service outside such dependencies may lose
    // its last resource.
    if (check_srv_in_srvdep(root, srv_name.c_str()) == 0 &&
        ha_check_service_config_valid(srv, srv_name.c_str(), rsc, 0) != 0) {
        std::fprintf(stderr,
                     "Warning: Dependencies exist from/to the service '%s', and this is the only valid resource of "
                     "the service.\n",
                     srv_name.c_str());
        std::fprintf(stderr, "Delete resource failed.\n");
        return CLI_FAIL;
    }
    // This needs the element still in the tree, so it runs before the deletion.
    if (delete_rsc_from_instances(res) != 0) {
        std::fprintf(stderr, "Delete resource failed.\n");
        return CLI_FAIL;
    }
    // These are copies taken while the element still exists; after xml_delete_node its attributes
    // can no longer be read.
    const bool diskmount = cvha::xml_is_element(res, "DiskMount");
    const std::string type = xml_get_prop(res, "type").value_or("");
    const std::string device = xml_get_prop(res, "device").value_or("");
    (void)xml_delete_node(res);  // a found node is always deleted
    if (diskmount) (void)delete_app_from_mirrsrv(root, type, device);
    const int rc = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    if (rc == CLI_FAIL) std::fprintf(stderr, "Delete resource failed.\n");
    return rc;
}

int cli_modify_resource(const char* rsc, const char* attr, const char* value, int check) {
    if (rsc == nullptr || attr == nullptr || value == nullptr) return CLI_FAIL;
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc) return CLI_FAIL;
    if (root == nullptr) {
        std::fprintf(stderr, "ERROR: Modify resource failed.\n");
        return CLI_FAIL;
    }
    // Kinds are not filtered here, so an Instance element gets as far as modify_resource_attr,
    // which refuses it with its own message; the result is then CLI_FAIL and not
    // CLI_CONF_NOT_EXIST.
    xmlNodePtr res = find_resource(root, rsc, false);
    if (res == nullptr) return CLI_CONF_NOT_EXIST;
    if (modify_resource_attr(res, attr, value) != 0) {
        std::fprintf(stderr, "ERROR: Modify resource failed.\n");
        return CLI_FAIL;
    }
    // The attribute is already changed in memory at this point. In check mode the document is
    // simply dropped on return.
    if (check != 0) return CLI_SUCCESS;
    const int rc = com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
    if (rc == CLI_FAIL) std::fprintf(stderr, "ERROR: Modify resource failed.\n");
    return rc;
}
