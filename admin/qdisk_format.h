// The lock disk as the administration tools write it: a fresh format (magic,
// empty tables, the 32 status ids), and the node and service tables filled
// in before each cluster start while the cluster is stopped.
#pragma once

#include <string>
#include <vector>

#include "common/nodeinfo.h"  // node_iplist_t
#include "common/qdisk.h"

// Megabytes of 1,000,000 bytes; 0 when the device cannot be opened read-only
// or its size cannot be read (a line on standard output).
[[nodiscard]] double get_partition_size(const std::string& path);

// Writes a fresh layout on the device named by disk->path; 0, or -1 after a
// logged error. The device is closed on return.
[[nodiscard]] int format_qdisk(qdisk_dev* disk);

// cvhacluster -format-qdisk: validate, check the size, format; 0 or -1.
[[nodiscard]] int format_qdisk_device(const std::string& path);

// Validate, check the size and format without asking (mode 0 only); 0 or -1.
[[nodiscard]] int add_qdisk_to_cluster(const std::string& device, int mode);
// The same for a cluster's or a domain's disk (mode 0 passes straight on).
[[nodiscard]] int add_qdisk_to_cluster_or_domain(const std::vector<node_iplist_t>* nodes, const std::string& device,
                                                 int mode);

// Writes qh_info with the node names and lock names; 0, or -1 (nothing
// written) when there are more than 32 nodes or 16 lock names.
[[nodiscard]] int init_qh_info(qdisk_dev* disk, const std::vector<std::string>& nodes,
                               const std::vector<std::string>& lock_names);

// Validates the disk, checks its magic and fills qh_info, the service locks
// and clears the heartbeat blocks; 0 or -1. The device is closed on return.
[[nodiscard]] int init_qdisk(qdisk_dev* disk, const std::vector<std::string>& nodes,
                             const std::vector<std::string>& lock_names);

// cvhacluster -valid-lockdisk: initialises the lock disk of this node's
// domain (or of the cluster) when the cluster is stopped everywhere. 0 on
// every path, -1 only without a node list; a disk still wrong is refused
// later by the communication daemon's own check.
[[nodiscard]] int check_init_qdisk(const std::vector<node_iplist_t>* nodes);
