// The -display printers of the tools (cluster configuration, service and
// resource properties, dependencies) and the command return codes with their
// printed table.
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "common/cfreader.h"  // kv_t
#include "common/deptree.h"   // srvdep_pair_t, resdep_pair_t

// Results of the library's operations; the tools exit with them (-1 and -2
// as 255).
enum cli_return_code : int {
    CLI_CANCEL = -2,
    CLI_FAIL = -1,
    CLI_SUCCESS = 0,
    CLI_CONF_EXIST = 1,
    CLI_CONF_NOT_EXIST = 2,
    CLI_QUIT = 5,
    CLI_BACK = 6,
    CLI_NOT_SAVED = 8,
};
// Added by the mirror tool and the status tool.
inline constexpr int CLI_MIRROR_OFFLINE = 100;
inline constexpr int CLI_NOT_RUNNING = 200;

// Exit status of a tool for a return code (-2 reported as -1, i.e. 255).
[[nodiscard]] int cli_exit_status(int code);

[[nodiscard]] int print_kv_list(const std::vector<kv_t>& list);
// ha.cf as pairs; read_ha_config's failure result is returned.
[[nodiscard]] int print_hacf();
[[nodiscard]] int print_srvdep_list(const std::vector<srvdep_pair_t>& list);
[[nodiscard]] int print_resdep_list(const std::vector<resdep_pair_t>& list);
// Headers go to standard error, attribute lines to standard output.
void print_srv_properties(xmlNodePtr srv);
void print_diskmount_properties(xmlNodePtr res);
void print_raw_properties(xmlNodePtr res);
void print_app_properties(xmlNodePtr res);
void print_ip_member_properties(xmlNodePtr res);
void print_nic_member_properties(xmlNodePtr res);
// 0, or -1 when haservices.xml is missing, does not parse or lacks the service.
[[nodiscard]] int print_service_info(const char* srv_name);
[[nodiscard]] int com_display_service_dependencies();
[[nodiscard]] int com_display_resource_dependencies();
void print_return_code_table();
