// Numbered menus of the operations client built from the cluster state file
// or a service configuration, the two run-node lookups, and the dispatchers
// of the service tool's -start, -stop and -migrate.
// A menu's result: 0 with the choice, 6 back, 5 quit, -2 cancel (also end of
// input), or its "nothing to list" result.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>

// Services to start (mode 1) or to stop (mode 0); -1 when none.
[[nodiscard]] int ops_select_service(xmlNodePtr state_root, int mode, std::string* out);
// Instances of a state-file service that run (mode 1) or are stopped (mode 0);
// 6 when none.
[[nodiscard]] int ops_select_instance(xmlNodePtr srv, int mode, std::string* out_id);
// Nodes where the service could start ("auto" appended with the flag), within
// the instance's node list when inst_id >= 0; -1 when none. All on stderr.
[[nodiscard]] int ops_select_target_node(xmlNodePtr state_root, const char* srv, std::string* out, int with_auto,
                                         int inst_id);
// The service's nodes, or every cluster node without a service; -1 when none.
[[nodiscard]] int ops_select_node(xmlNodePtr state_root, const char* srv, std::string* out);
// Services to enable (kind 0), disable (1) or clear (2). The result is the
// menu's; the name is set only on 0.
[[nodiscard]] int ops_select_managed_service_st(xmlNodePtr state_root, int kind, std::string* out);
// The same with the chosen name, or none for any other result.
[[nodiscard]] std::optional<std::string> ops_select_managed_service(xmlNodePtr state_root, int kind);

// The service's run_node (possibly empty); none when the service or the
// attribute is missing.
[[nodiscard]] std::optional<std::string> ops_get_service_run_node(xmlNodePtr state_root, const char* srv);
// The run_node of the instance with that id; none when missing or empty.
[[nodiscard]] std::optional<std::string> ops_get_instance_run_node(xmlNodePtr srv, int id);

// Dispatchers of the argument text (empty: the menu loop).
[[nodiscard]] int ops_start_cmd(const std::string& text);
[[nodiscard]] int ops_stop_cmd(const std::string& text);
[[nodiscard]] int ops_migrate_cmd(const std::string& text);

// The integer prompt of a menu over 0..last: 0 with the entry, else the
// prompt's status; end of input counts as cancel (-2).
[[nodiscard]] int ops_menu_choice(const char* question, int last, int* choice);

// ---- Menus of the resource operations ----

// Services of the configuration, without the one left out (may be null);
// -1 when none.
[[nodiscard]] int ops_select_service_for_resource(xmlNodePtr cfg_root, std::string* out, const char* leave_out);
// Resources of the state file's service other than PubNIC whose mgmt equals
// the filter (-1: all); -2 when none, -1 when the script of an Application
// cannot be read.
[[nodiscard]] int ops_select_service_resource(xmlNodePtr state_root, const char* srv, int mgmt, std::string* out);
// Resources of the configuration's service other than PubNIC by flag: mode 0
// enable not "yes", 1 enable "yes", 3 critical "yes", 4 critical not "yes";
// -2 when none.
[[nodiscard]] int ops_select_resource_by_flag(xmlNodePtr cfg_root, const char* srv, int mode, std::string* out);
