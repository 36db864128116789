// Creating and changing mirror resources: free port and device for a new
// resource, checks of a resource record, adding a resource, changing one
// attribute, single-key editors of resource files and global_common.conf,
// the resync rate, and "drbdadm adjust" on every node.
#pragma once

#include <cstddef>
#include <string>

#include "admin/drbd_conf.h"

inline constexpr int DRBD_MAX_MINOR = 32;  // /dev/drbd0 .. /dev/drbd31

// The resource's port, or a free one from 7788 + the number of resource
// files (65536 when none is left). 0, or -1.
[[nodiscard]] int alloc_drbd_port(const std::string& res, int* port);

// The resource's device, or the first free /dev/drbdN from *index on
// (wrapping at 32). 0, or -1 ("Error: No free mirror device, ..." when all
// 32 are used).
[[nodiscard]] int alloc_drbd_device(int* index, const std::string& res, std::string& device);

// /dev/drbd0 .. /dev/drbd31: 0, or -1 with the two lines of the rule.
[[nodiscard]] int check_drbd_device_name(const std::string& device);

// 0 when no resource other than res uses the value, else -1.
[[nodiscard]] int check_drbd_device_unused(const std::string& device, const std::string& res);
[[nodiscard]] int check_drbd_port_free(int port, const std::string& res);
[[nodiscard]] int check_drbd_disk_free(const std::string& disk, const std::string& host, const drbd_res_t& res);

// Validates a record before it is written. 0, or -1 with a message.
[[nodiscard]] int check_drbd_res_record(const drbd_res_t& res);

// 0 when node is a host of the resource (disabled blocks included), else -1.
[[nodiscard]] int check_node_on_drbd_res(const std::string& res, const std::string& node);

// Writes a validated resource, installs the global template and sets the
// policies. 0, or non-zero.
[[nodiscard]] int cli_add_drbd(const drbd_res_t& res);

// Changes one attribute: attr is a word (device, port, memlimit, plugin) or a
// host and a word (n1 IP). The file is rewritten whole; on failure the old one
// is put back. 0, or -1.
[[nodiscard]] int cli_modify_drbd_resource(const std::string& res, const std::string& attr,
                                           const std::string& value);

// Sets one key in a resource file or in global_common.conf (subsection empty:
// one level), sends it, and adjusts running mirrors. 0, or -1.
[[nodiscard]] int modify_drbd_res(const std::string& res, const std::string& section,
                                  const std::string& subsection, const std::string& key,
                                  const std::string& value);
[[nodiscard]] int modify_drbd_global(const std::string& section, const std::string& subsection,
                                     const std::string& key, const std::string& value);

// mode 0: the permanent rate in global_common.conf; 1: the running rate of
// res on every node. 0, or -1.
[[nodiscard]] int modify_drbd_syncer_rate(const std::string& res, int rate, int mode);

// "drbdadm adjust all" on every node (this node only when ravden does not
// answer). 0, or -1.
[[nodiscard]] int drbdadm_adjust_resources();
