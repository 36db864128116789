// Whether a service's mirrors can follow it to another node: the state of
// each mirror the service uses, as configured in force, and whether two
// nodes share a domain (where a resynchronising mirror does not matter).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

// Usability of one mirror (resource name, device or minor): 0 usable, -1 not
// connected or the peer does not answer, 9 resynchronising. With online 1 the
// state comes from the cluster state file, else from the mirror itself, on
// node when given.
[[nodiscard]] int check_mirror_res_state(const std::string& mirror, int online, const char* node);

// The first bad result over the service's mirrors in
// /var/corvaneha/haservices.xml.start.bak (that mirror's name or device into
// *bad_mirror), else 0; -1 when the file is missing, does not parse or lacks
// the service.
[[nodiscard]] int check_srv_mirror_state(const char* srv, std::string* bad_mirror, const char* node);

// 0 when one domain of ha.cf lists both nodes as whole words, else -1.
[[nodiscard]] int check_nodes_in_same_domain(const char* node_a, const char* node_b);

// 0 when the kernel's mirror report exists on this node, else -1.
[[nodiscard]] int check_proc_drbd_exists();

// 0 when a drbdproxy process runs here, else -1.
[[nodiscard]] int check_drbdproxy_local();

// The mirror proxy runs on node, or (node null) on some node of ha.cf: 0,
// else the status of the last try (-1 without a node list).
[[nodiscard]] int check_drbdproxy_running(const char* node);

// The mirror module is loaded on node, or (node null) here or on some node
// of ha.cf: 0, else non-zero.
[[nodiscard]] int check_drbd_running(const char* node);

// 0 when some DiskMount of haservices.xml has type "drbd", else -1.
[[nodiscard]] int check_drbd_diskmount_exists();

// 0 when every mirror is connected (or resynchronising) with a known role
// pair on this node; -1 otherwise or without mirrors.
[[nodiscard]] int check_all_drbd_res_healthy();

// 0 when global_common.conf equals that of every other node that answers
// (and one does), else 1.
[[nodiscard]] int check_drbd_config_file_breakage();

// State of a mirror here or on node (the connection state through the mirror
// tool, roles and disk states through drbdadm): 0 with the first output line
// in out, or -1 when it is not a known state.
[[nodiscard]] int get_mirror_cstate(const std::string& res, std::string& out, const char* node);
// The connection state of res the cluster state file shows for the first
// node of ha.cf (only node when given) that has a known one: 0, or -1.
[[nodiscard]] int get_mirror_cstate_online(const std::string& res, std::string& out, const char* node);
// The connection state drbdadm reports on the peer of res: 0, or -1.
[[nodiscard]] int get_drbd_remote_cstate(const std::string& res, std::string& out);
[[nodiscard]] int get_drbd_role(const std::string& res, std::string& out, const char* node);
[[nodiscard]] int get_drbd_dstate(const std::string& res, std::string& out, const char* node);
// For every single-type PubNIC of the service element: the device of its
// first member on node whose device is longer than 2 characters. Empty
// without a match or an argument.
[[nodiscard]] std::vector<std::string> get_srv_nic_devices_on_node(xmlNodePtr srv, const char* node);
