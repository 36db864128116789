// Instance commands: each parses haservices.xml, changes the document in
// memory, and saves it on every node (the previous file is put back when
// sending fails), so a refusal leaves the file as it was.
#include "admin/instance_cmds.h"
#include "admin/srv_cmds.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "admin/cli_display.h"
#include "admin/haservices_writer.h"
#include "admin/instance.h"
#include "admin/kvfile.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// The document and its root; none (after the warning) when the file is
// missing or does not parse.
xmlNodePtr find_instance(xmlNodePtr srv, int id) {
    // The id is looked up as plain decimal text, id 7 as "7", with no padding.
    const std::string text = std::to_string(id);
    return xml_get_child_node(srv, "Instance", "id", text.c_str());
}

xmlNodePtr find_member(xmlNodePtr inst, const char* rsc) { return xml_get_child_node(inst, "member", "name", rsc); }

// Hands rc back unchanged, so a refusal can print its own cause first and then end with this
// closing line in a single return.
int add_failed(int rc) {
    std::fprintf(stderr, "ERROR: Add instance failed.\n");
    return rc;
}

}  // namespace

int cli_add_instance(const char* srv, const char* rsc, const char* inst_name, const char* nodes, int id) {
    // Ids 0 and 99 pass, while -1 and 100 are refused here, before the file is opened and without
    // a message.
    if (srv == nullptr || rsc == nullptr || id < 0 || id > INSTANCE_ID_MAX) {
        return CLI_FAIL;
    }
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    // No message is needed here because open_haservices has already warned. The document owns the
    // tree that root and the nodes below point into, so doc has to live until the save is done.
    if (!doc) {
        return CLI_FAIL;
    }
    if (root == nullptr) {
        return add_failed(CLI_FAIL);
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", srv);
        return add_failed(CLI_FAIL);
    }
    // Repeating an add is a success, not an error. This test comes before the multi-instance and
    // resource checks and returns without saving or sending anything.
    if (find_member(find_instance(s, id), rsc) != nullptr) {
        return CLI_SUCCESS;
    }
    // A missing attribute counts as "no"; a value other than "no" lets the service through.
    if (xml_get_prop(s, "multinstance").value_or("no") == "no") {
        std::fprintf(stderr, "'%s' is not a multi-instance service\n", srv);
        return add_failed(CLI_FAIL);
    }
    if (xml_get_res_node_by_index(s, 0, "Instance") == nullptr) {
        std::fprintf(stderr, "There is no resource for the service '%s'\n", srv);
        return add_failed(CLI_FAIL);
    }
    instance_t inst;
    // Only -1, a refusal by a rule, gets the closing failure line; another code, such as 2 for an
    // unknown resource, goes to the caller as it is.
    if (const int rc = init_instance_attr(s, rsc, inst_name, nodes, id, &inst); rc != 0) {
        return rc == -1 ? add_failed(rc) : rc;
    }
    if (write_instance(s, &inst) != 0) {
        std::fprintf(stderr, "ERROR: Write XML file failed.\n");
        return add_failed(CLI_FAIL);
    }
    if (com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get()) != 0) {
        return add_failed(CLI_FAIL);
    }
    return CLI_SUCCESS;
}

// A null rsc selects the whole instance, otherwise only one member is taken out. The id has no
// range check here: an id that no Instance uses ends in the warning and CLI_CONF_NOT_EXIST.
int cli_delete_instance(const char* srv, const char* rsc, int id) {
    if (srv == nullptr) {
        return CLI_FAIL;
    }
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc) {
        return CLI_FAIL;
    }
    if (root == nullptr) {
        std::fprintf(stderr, "Delete instance failed.\n");
        return CLI_FAIL;
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", srv);
        return CLI_CONF_NOT_EXIST;
    }
    xmlNodePtr inst = find_instance(s, id);
    if (inst == nullptr) {
        std::fprintf(stderr, "Warning: The instance ID '%d' does not exist.\n", id);
        return CLI_CONF_NOT_EXIST;
    }
    // A member that names the resource goes; the instance stays even when
    // it is left empty.
    xmlNodePtr gone = rsc != nullptr ? find_member(inst, rsc) : inst;
    // When the resource is not a member, the document stays unchanged but is still saved and sent,
    // and the result is success unless that fails.
    if (gone != nullptr) {
        (void)xml_delete_node(gone);  // a found node is always deleted
    }
    if (com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get()) != 0) {
        std::fprintf(stderr, "Delete instance failed.\n");
        return CLI_FAIL;
    }
    return CLI_SUCCESS;
}

int cli_display_instances(const char* srv) {
    if (srv == nullptr) {
        return CLI_FAIL;
    }
    xmlNodePtr root = nullptr;
    xml_doc_ptr doc = open_haservices(&root);
    if (!doc) {
        return CLI_FAIL;
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    if (s == nullptr) {
        std::fprintf(stderr, "Warning: The service '%s' does not exist.\n", srv);
        return CLI_CONF_NOT_EXIST;
    }
    // Prints at most the first 63 bytes of the name; the lookup above used all of it.
    std::printf("The service %s has following instances:\n", std::string(srv).substr(0, 63).c_str());
    bool any = false;
    for (xmlNodePtr inst : cvha::xml_children(s)) {
        const auto id = xml_get_prop(inst, "id");
        // An Instance without an id is skipped and does not set any, so a service that has only
        // such Instances gets the warning at the end.
        if (!cvha::xml_is_element(inst, "Instance") || !id) {
            continue;
        }
        any = true;
        const auto name = xml_get_prop(inst, "name");
        // The blank after the name belongs to the optional part: name web with id 3 prints
        // "Instance web id 3:", and without a name it is "Instance id 3:".
        std::printf("Instance %sid %d:\n", name ? (*name + " ").c_str() : "", std::atoi(id->c_str()));
        for (xmlNodePtr m : cvha::xml_children(inst)) {
            if (cvha::xml_is_element(m, "member")) {
                std::printf("\t%s\n", xml_get_prop(m, "name").value_or("").c_str());
            }
        }
        std::printf("\n");
    }
    if (!any) {
        std::printf("Warning: There is no instance of the service %s.\n\n", srv);
    }
    return CLI_SUCCESS;
}
