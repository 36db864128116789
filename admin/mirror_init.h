// Setting a new mirror up and recovering one: meta-data creation, the wait
// for a full resynchronisation, the check of the peer's replication address
// and the recovery from a split brain.
#pragma once

#include <string>
#include <vector>

#include "common/nodeinfo.h"

// Zeroes the meta-data area of each resource on node (empty: this node),
// never a meta-data device another configured resource keeps there and each
// shared device once, then creates the meta-data. 0, or -1 at the first
// failure.
[[nodiscard]] int create_resource_metadata(const std::vector<node_iplist_t>* nodes,
                                           const std::vector<std::string>& resources, const std::string& node);

// Shows the resynchronisation of res on node (null: here) until both disks
// are up to date: 0; -1 when a state cannot be read or the mirror stays
// outside a resynchronisation too long.
[[nodiscard]] int wait_resource_sync(const char* res, const char* node);

// Pings the first address of res's first other host: 0 (its address into
// *peer_ip when given), 100 when it does not answer, -1 when the resource
// cannot be read or that host has no address.
[[nodiscard]] int check_mirror_link(const char* res, std::string* peer_ip);

// After a split brain, the side that gives up its changes (the peer for
// source 0, this node for 1) reconnects discarding them. 0; -2 without a
// split brain; 100 when the peer does not answer; -1 or the status of the
// failing command.
[[nodiscard]] int manually_splitbrain_recovery(const char* res, const std::vector<node_iplist_t>* nodes, int source);
