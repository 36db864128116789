// Running shell commands on this node, on one named node or on every node
// (other nodes through ravlet), checking that the ravden servers answer, and
// telling whether the cluster software runs here or on another node.
// A command text is a shell line: callers put every value from outside into
// it as one quoted word (cvha::shell_quote); it reaches the remote shell
// unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/nodeinfo.h"

// Output kept of each run (the caller receives at most outlen - 1 bytes).
inline constexpr std::size_t COM_OUTPUT_MAX = 1024;
// Start wait: polls of the init script's status, seconds apart.
inline constexpr int COM_START_WAIT_POLLS = 100;
inline constexpr unsigned COM_START_WAIT_PAUSE_S = 6;
// Bound of the ravden check.
inline constexpr unsigned COM_RAVDEN_CHECK_TIMEOUT_S = 30;

// Results below: the command's exit code; 128 + the signal number for a
// command killed by a signal; -1 when nothing ran. An empty cmd gives -1.

// Runs cmd through the shell here. wait = 1: a successful command is
// followed by up to 100 status polls of the cluster software (6 s apart);
// failure to start gives -1 with "WARN:start corvaneha failed on local node.".
int com_execute_command_on_local(const std::string& cmd, std::string* out, std::size_t outlen,
                                 int wait, int verbose);

// Runs cmd through ravlet on node, or (node empty) on every node of the list
// but this one, each at its first address that answers ping; unreachable
// nodes are skipped. The status of the last node that ran it, -1 when none
// did. nodes null: the node lines of ha.cf.
int com_execute_command_on_remote(const std::string& cmd, const std::vector<node_iplist_t>* nodes,
                                  const std::string& node, std::string* out, std::size_t outlen,
                                  int verbose);

// node = this node: locally; another node: on it; empty: here (in a child
// process) and then on every other node, -1 when the local run failed.
int com_execute_command_on_cluster(const std::string& cmd, const std::vector<node_iplist_t>* nodes,
                                   const std::string& node, std::string* out, std::size_t outlen,
                                   int wait, int verbose);

// 0 as soon as the ravden of the named node (node empty: of one of the other
// nodes) answers; -1 when none does, none could be tried, or after 30 s.
int check_ravden_on_nodes(const std::vector<node_iplist_t>* nodes, const std::string& node,
                          int verbose);

// 0 when "/etc/init.d/corvaneha status" exits with 0, else -1.
[[nodiscard]] int check_ha_status_local();

// 1 when "corvaneha -s" reports the daemon running here, 0 when it reports
// it stopped (exit 1 to 3), -1 otherwise.
[[nodiscard]] int is_corvaneha_exist_on_local_node();

// 1 when the cluster software runs on another node (or on node when given;
// its name into *name_out), 0 when a node answered that it does not, -1
// when no node answered.
int is_corvaneha_exist_on_remote_node(const std::vector<node_iplist_t>* nodes,
                                      const std::string& node, std::string* name_out);

// 0 when the cluster software runs neither here nor on another node, else
// -1 (with a warning on standard error when verbose).
[[nodiscard]] int check_ha_not_running(const std::vector<node_iplist_t>* nodes, int verbose);
