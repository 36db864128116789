// The node tables of the communication daemon: entering nodes, finding a node
// by name or by uuid, and the local node's persistent uuid.
#pragma once

#include <optional>
#include <string>

#include "common/glue.h"
#include "commd/node_record.h"

// (Re)creates both tables, destroying earlier ones; 1, or 0 with
// "ghash table allocation error".
[[nodiscard]] int inittable();
void cleanuptable();

// Enters a node under its uuid (an all-zero uuid is ignored) or its name.
void add_uuidtable(const cl_uuid_t* uuid, node_info* node);
void add_nametable(const std::string& name, node_info* node);

// The node of that uuid, else of that name, else (when /etc/ha.d/ha.cf lists
// the name on a node line) a node created now; null otherwise. A null name
// logs "lookup_tables: bad parameters".
[[nodiscard]] node_info* lookup_tables(const char* nodename, const cl_uuid_t* uuid);

// The node name of a uuid, if a node has it.
[[nodiscard]] std::optional<std::string> uuid2nodename(const cl_uuid_t* uuid);

// 1 with the node's uuid in out (cleared first), or 0.
[[nodiscard]] int nodename2uuid(const char* nodename, cl_uuid_t* out);

// Adds a node entry; 1, or 0 when MAXNODE entries are in use.
[[nodiscard]] int add_node(const char* name, int nodetype);

// Rebuilds a node's link table from the medium table.
void set_node_links(node_info* node);

struct comm_config;

// The local node's uuid: derived from the node name when the configuration
// says uuidfrom nodename, else read from (or created in) the hb_uuid file.
// 1 with the uuid in out, or 0.
[[nodiscard]] int GetUUID(comm_config* cfg, const char* nodename, cl_uuid_t* out);

namespace cvha {

// Marks a node as heard from since start (reception does this for every
// message that passes its first checks; the local node hears its own).
void mark_node_heard(const char* nodename);

// The node record whose name equals `name` exactly, else null.
[[nodiscard]] node_info* lookup_node(const char* name);

// Resets a node's sequence tracking: missing table emptied, nothing seen
// yet, lowest_missing 0, no retransmission request yet, held client-status
// messages freed undelivered. The node's seq_high_water stays: numbers at or
// below it are not accepted again. Reception calls it on a restart of the
// node, liveness for a node declared dead.
void reset_node_tracking(node_info* node);

}  // namespace cvha
