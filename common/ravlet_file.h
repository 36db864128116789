// File distribution through ravlet: sending a file to one node or to every
// other node (each at its first address that answers ping, failed targets
// retried address by address), and fetching a file from a node.
#pragma once

#include <string>
#include <vector>

#include "common/nodeinfo.h"

// 0 when one of the node's addresses answers ping, the first such address put
// into *ipaddr (when given). Without a record the node is looked up by name
// in ha.cf ("Get nodelist from file %s error.\n" when it cannot be read).
// -1 when none answers, the name is not a node, or neither record nor name
// is given.
int check_node_can_communicate(const node_iplist_t* node, const std::string& nodename,
                               std::string* ipaddr);

// Sends local to remote on one node. 0 on success, also when the local file
// does not exist, the node is this node or is not in the list; -1 for empty
// arguments, an unreadable ha.cf (nodes null), a node without (reachable)
// address, or a copy that the retry does not repair.
int send_file_to_node(const std::string& local, const std::string& remote, const std::string& node,
                      const std::vector<node_iplist_t>* nodes);

// Sends local to remote on every other node in one ravlet run; a node that
// answers no ping is skipped with a warning. 0 on success; -1 when the local
// file does not exist, ha.cf cannot be read, no target is left, or a failed
// copy is not repaired by the retry.
int ravlet_send_file_to_all_node(const std::string& local, const std::string& remote,
                                 const std::vector<node_iplist_t>* nodes);

// Fetches remote from node into local (two tries). 0 on success and for this
// node; -1 otherwise.
int get_file_from_node(const std::string& remote, const std::string& local, const std::string& node,
                       const std::vector<node_iplist_t>* nodes);

// Retries the copy for each failed node through each of its addresses in
// turn; a name not in the list is skipped. 0 when every node got the file.
int resend_file_to_failed_nodes(const std::string& local, const std::string& remote,
                                const std::vector<node_iplist_t>& nodes,
                                const std::vector<std::string>& failed);
