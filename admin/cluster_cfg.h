// The cluster configuration commands: adding, modifying and deleting one pair
// of ha.cf after checking it, written here and sent to every node. The first
// add creates the file with the cluster name; the node adds build the node
// list, and the second node brings the default directives.
#pragma once

#include <string>

// Adds one pair (mode 0). 0 added; 1 the node name or an address is already
// used, a multicast line clashes, or the cluster file already exists for
// `clustername`; 2 there is no ha.cf yet; -1 any other refusal or failure.
[[nodiscard]] int cli_add_cluster(const std::string& key, const std::string& value, int mode);

// Changes the value of one existing pair (mode 0); with check set the value
// is only validated. 0, or -1.
[[nodiscard]] int cli_modify_cluster(const std::string& key, const std::string& value, int mode, bool check);

// Deletes the first pair with key whose value is value or holds it as a word
// (mode 0): 0, 2 when there is none, -1 on failure or a missing argument.
[[nodiscard]] int cli_delete_hacf_key(const std::string& key, const std::string& value, int mode);
