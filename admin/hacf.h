// The cluster configuration file ha.cf as the tools write it: an ordered list
// of pairs, where a new pair goes, the directives a cluster gets with its
// second node, the check of a node line (its addresses answer, its name is
// the host name there) and the product-type names the tools print.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/cfreader.h"  // kv_t
#include "common/nodeinfo.h"  // node_iplist_t

inline constexpr std::size_t HACF_NAME_MAX = 131;  // cluster and node names, serial paths
inline constexpr int HACF_MAX_NODES = 32;
inline constexpr int HACF_MAX_NODES_TWO_NODE = 2;  // product type 1

// Display name of a product type (1..5); "unknown" for anything else.
[[nodiscard]] const char* product_type_name(int type);
// The one line naming all five product types.
[[nodiscard]] std::string product_type_list_line();

// Inserts pair at its place: after the run of pairs with the same key; else
// `node` right after `clustername`, a heartbeat key right before
// `worklink_hb`, `lockdisk` right before `kernel_panic`; else at the end.
void com_insert_hacf_pair(std::vector<kv_t>& list, kv_t pair);

// 1 when a pair other than skip has key and (with a value) holds exactly the
// value or has it as one of its words; 2 when none does (also for an empty
// list); -1 for a missing list or key.
[[nodiscard]] int check_hacf_value_used(const std::vector<kv_t>* list, const std::string& key,
                                        const std::optional<std::string>& value, const kv_t* skip);

// The pairs appended when a cluster gets its second node, for the product
// type, the `worklink_hb` group drawn now.
[[nodiscard]] std::vector<kv_t> hacf_default_block(int product_type);

// Checks a node value "<name> <address>..." against the file's nodes: 2 when
// acceptable (name and addresses copied out when asked), 1 when its name or
// an address is already used (each clash printed), -1 otherwise.
[[nodiscard]] int check_node_line(const std::string& text, const std::vector<node_iplist_t>& nodes,
                                  std::string* name, std::vector<std::string>* addresses);

// 0 when the machine answering on the addresses (blank-separated) has this
// host name, or when same-host mode switches the comparison off; else -1.
[[nodiscard]] int check_node_hostname(const std::string& name, const std::string& addresses);

// The split-brain policy of ha.cf: 2 for service availability, 1 for data
// security (also when the file or the line is missing).
[[nodiscard]] int read_maximization();
