// Start-up of the administration library: the process-wide values every
// tool reads (paths, local node name, product type, mirror version class),
// set once by com_init, and the command-line log lines of the tools.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t COM_LOCAL_NODE_MAX = 131;  // characters of com_local_node

extern std::string com_hacf_path;            // /etc/ha.d/ha.cf
extern std::string com_haservices_path;      // /etc/ha.d/haservices.xml
extern std::string com_online_status_path;   // /var/corvaneha/online_status.xml
extern std::string com_lockdisk_state_path;  // /var/corvaneha/lockdisk.xml
extern std::string com_peer_hacf_base;       // a peer's ha.cf is fetched to <base>.<node>
extern std::string com_peer_haservices_base; // the same for haservices.xml
extern const char* com_init_script;          // /etc/init.d/corvaneha
extern std::string com_local_node;           // this node's name, at most 131 characters
extern int com_product_type;                 // 0 until read, then 1..5
extern int com_drbd_version;                 // 0 DRBD 8.3, 1 other 8.x, 2 anything else

// Fills the values above. verbose > 0 logs the steps at debug level;
// read_product_type > 0 reads the product type, and ends the process with
// status 255 ("Get product type failed.") when it cannot be read. Returns
// the result of detect_drbd_version.
[[nodiscard]] int com_init(int verbose, int read_product_type);

// Sets com_drbd_version from "drbdadm -Version" for product types 2, 3 and
// 5: 0 on success; -1 for other types or when the version cannot be read.
[[nodiscard]] int detect_drbd_version(int verbose);

// The tool's command line: the program and its arguments joined by single
// blanks, cut to 1023 characters.
[[nodiscard]] std::string com_command_line(int argc, char* const argv[]);

// Logs "execute cmd: %s" at information level.
void com_log_execute_cmd(const std::string& line);

// Logs the outcome at information level: "cmd '%s' execute result: ok" for
// 0, "error" for -1, "cancel" for -2, "unknown" for any other result.
void com_log_execute_result(const std::string& line, int result);
