// Operations client of the service tool: asks the local orc to start, stop
// and migrate services and instances, to switch a service's management and
// to clear its fault, after checking the words against the cluster state file
// and the configuration in force. One process-wide orc handle; every request
// gets one re-sign-on and one repeat when it fails.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>

#include "common/deptree.h"  // ha_gnode
#include "common/xml.h"      // xml_doc_ptr

struct orc_handle;

// A document the operations read, with its root.
struct ops_doc {
    xml_doc_ptr doc;
    xmlNodePtr root = nullptr;
};
// Parses the file: false when it is not readable, does not parse or has no root.
[[nodiscard]] bool ops_parse(const char* path, ops_doc& out);

// Builds the process-wide handle and signs on: 0 (whatever the sign-on
// gave), or -1 when no handle could be built.
[[nodiscard]] int ops_create_orc_handle();
// Signs on as client "cli": 0, or -1.
[[nodiscard]] int signon_orc(orc_handle* h);
// The process-wide handle (null before ops_create_orc_handle); tests put a
// handle of their own in its place.
[[nodiscard]] orc_handle* ops_orc_handle();
void ops_set_orc_handle(orc_handle* h);

// Sends one request with send(handle): true when it returned 1 and the
// answer's ret was not 0; otherwise one re-sign-on and one repeat.
[[nodiscard]] bool ops_deliver(const std::function<int(orc_handle*)>& send);

// Pause between the polls of the state file while a relied mirror service
// comes up (10 s); tests shorten it.
void ops_set_relied_poll_seconds(unsigned seconds);

// Results: 0 sent (or passed), -1 refused or failed, -2 the cluster is not
// running (where stated), 6 back to the caller's menu, or a prompt status.
// A non-empty text holds the command-line words joined by blanks; an empty
// text is the menu form for the chosen service.
[[nodiscard]] int ops_start_service(const std::string& text, const char* service);
[[nodiscard]] int ops_stop_service(const std::string& text, const char* service);
[[nodiscard]] int ops_start_instance(const std::string& text, const char* service);
[[nodiscard]] int ops_stop_instance(const std::string& text, const char* service);
[[nodiscard]] int ops_migrate_service(const std::string& text, const char* service);
[[nodiscard]] int ops_migrate_instance(const std::string& text, const char* service);
[[nodiscard]] int ops_enable_service(const std::string& text);
[[nodiscard]] int ops_disable_service(const std::string& text);
[[nodiscard]] int ops_clear_fault(const std::string& text);

// Dependency checks (configuration root: the parsed haservices.xml.start.bak;
// state root: the parsed state file): 0 allowed, -1 refused with a message.
[[nodiscard]] int check_srvdep_for_start_stop(xmlNodePtr cfg_root, xmlNodePtr state_root, const char* srv,
                                              const char* node, int stop);
[[nodiscard]] int check_srvdep_for_migrate(xmlNodePtr state_root, const char* srv, const char* src_node,
                                           const char* dst_node);
// 0 when the configuration's service has multinstance "mirror", else -1.
[[nodiscard]] int check_srv_is_mirror(xmlNodePtr cfg_root, const char* srv);
// 0 when the state file's service has multinstance "yes", else -1.
[[nodiscard]] int check_srv_multinstance(xmlNodePtr state_root, const char* srv);
// 1 when a service of the node's subtree other than its own has that
// combined state, else 0.
[[nodiscard]] int is_srvdep_subtree_in_state(xmlNodePtr state_root, ha_gnode* node, int state);
