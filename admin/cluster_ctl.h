// Start and stop of the cluster software on one node or on every node of
// ha.cf from this node: the checks before a start, in their order, the start
// with its wait for the cluster software, the mirror start and stop, and the
// copies of the configuration in force (/var/corvaneha/*.start.bak). Also the
// two special sequences of the start and stop tools.
#pragma once

#include <string>

// Result of a start whose mirrors stayed unhealthy.
inline constexpr int CLI_START_MIRROR_UNHEALTHY = 5;

// Starts the cluster software on node, or on every node when node is empty;
// no_mirror non-zero skips the mirror handling. 0, -1, or 5 when the mirrors
// stayed unhealthy.
[[nodiscard]] int cli_cluster_start(const std::string& node, int no_mirror);

// Stops the cluster software on node, or on every node when node is empty,
// then the mirrors. 0 or a failure status; a node whose stop failed keeps
// its failure even when the mirror stop succeeds.
[[nodiscard]] int cli_cluster_stop(const std::string& node);

// Status of the lock-disk validation; 0 when none was run.
[[nodiscard]] int cli_check_lockdisk();

// 0 when /etc/ha.d/haservices.xml exists, else -1.
[[nodiscard]] int check_haservices_xml_exist();

// Start of every node with automatic run switched off meanwhile (through
// cvhacluster), switched on again 15 s after the start: 0 or -1.
[[nodiscard]] int cluster_start_without_auto_run(int no_mirror);

// Stop of every node with every service taken out of management first
// (cvhasrv -disable, in reverse dependency order) and enabled again
// afterwards, except those disabled before. The stop's result; 0 with "The
// cluster is not running." when it does not run here.
[[nodiscard]] int cluster_stop_keeping_services();
