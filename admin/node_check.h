// Checks that a value naming something on a node (a device, directory,
// volume, file, user, group, script, interface or address) exists there:
// this node is looked at directly, every other node through a short shell
// command run by ravlet, whose exit status is the answer. A node that cannot
// be reached counts as one where the thing is missing. Operator values go
// into those commands as single quoted words.
#pragma once

#include <string>
#include <vector>

// Node lists: null means this node only.
using node_names_t = std::vector<std::string>;

// 0 accepted, -1 refused (with one line on standard error) unless noted.
[[nodiscard]] int check_block_device_local(const std::string& path);
// kind "PubNIC": the interface on this node only; any other kind: a block device.
[[nodiscard]] int check_device_on_nodes(const std::string& kind, const std::string& path, const node_names_t* nodes);
[[nodiscard]] int check_dir_local(const std::string& path);
[[nodiscard]] int check_mountpoint_on_nodes(const std::string& path, const node_names_t* nodes);
[[nodiscard]] int check_lvm_device_on_nodes(const std::string& dev, const node_names_t* nodes);
// A regular file at the absolute path on every node.
[[nodiscard]] int check_devfile_on_nodes(const std::string& path);
// 0 mounted, 1 not mounted, other values for errors (this node: -1; another
// node: the status of its run, or -1 when it cannot be reached).
[[nodiscard]] int check_mounted_on_node(const std::string& text, const std::string& node);

// The exact user / group name exists on every node; the refused result is
// non-zero (the status of the node that lacks it).
[[nodiscard]] int check_user_on_nodes(const std::string& user);
[[nodiscard]] int check_group_on_nodes(const std::string& group);

// A runnable script on the listed nodes (this node: ha_check_script_format);
// with no list only this node, and the result is then 0 or 1.
[[nodiscard]] int check_script_on_nodes(const std::string& path, const node_names_t* nodes);
// 0 when the file's first line names an executable interpreter, else 1.
[[nodiscard]] int ha_check_script_format(const char* path);

// The interface exists and is up on this node (no message).
[[nodiscard]] int check_nic_local(const std::string& nic);
// The node lists the interface in mac_global.cf.
[[nodiscard]] int check_nic_on_node(const std::string& nic, const std::string& node);
// node given: check_nic_on_node, else check_nic_local; the list is not used.
[[nodiscard]] int check_nic_exists(const std::string& nic, const node_names_t* list, const std::string& node);

// An interface that is up on the node carries exactly this address (no message).
[[nodiscard]] int check_ip_on_node(const std::string& ip, const std::string& node);
// A valid address that answers ping and is on the node.
[[nodiscard]] int check_node_has_ip(const std::string& node, const std::string& ip);
// A valid address that answers ping.
[[nodiscard]] int check_ip_answers(const std::string& ip);
// A valid address that is no node address of ha.cf (not probed).
[[nodiscard]] int check_network_host_ip(const std::string& ip);
// Nobody answers on the address (family 4 or 6; for 6 through nic when given).
[[nodiscard]] int check_ip_active(const std::string& ip, const std::string& nic, int family);
// A floating address: valid for its family and free.
[[nodiscard]] int check_float_ip(const std::string& ip, const std::string& nic, int family);
