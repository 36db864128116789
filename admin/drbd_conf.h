// Writing and reading mirror resource files (/etc/drbd.d/<res>.res), a
// scanner that reads, sets or removes one key of a block in either resource
// files or global_common.conf, the cluster's split-brain, fencing and resync
// policies, the global template, and sending mirror files to the nodes.
#pragma once

#include <string>
#include <vector>

#include "common/nodeinfo.h"

inline constexpr const char* DRBD_GLOBAL_CONF = "/etc/drbd.d/global_common.conf";
inline constexpr const char* DRBD_GLOBAL_CONF_BAK = "/etc/drbd.d/global_common.conf.bak";
inline constexpr int DRBD_MAX_ADDRESSES = 3;  // replication addresses per host

// One host of a resource.
struct res_node_t {
    std::string name;       // host name of the "on" block, at most 131 characters
    std::string disk;       // backing block device
    std::string meta_disk;  // "internal" or a meta-data device
    std::vector<std::string> addresses;  // the active one first
};

// One mirror resource.
struct drbd_res_t {
    std::string name;      // at most 31 characters
    std::string device;    // /dev/drbdN
    int port = 0;
    std::string memlimit;  // proxy memory limit; empty: no proxy
    std::string plugin;    // "zlib", "lzma" or empty
    std::vector<res_node_t> nodes;
};

// One request to the configuration scanner.
struct drbd_conf_query_t {
    std::string section;     // header text of the block without its "{"
    std::string subsection;  // header of a nested block (two_level only)
    std::string key;         // first word of the wanted line (prefix match)
    std::string value;       // value found, or value to write
    int two_level = 0;       // search subsection inside section
    int present = 0;         // lookup: found or not; rewrite: 1 set, 0 remove
    int has_value = 0;       // lookup: value wanted; rewrite: the line carries a value
};

// The text write_drbd_resource writes; empty when a line or the whole text
// would pass its bound.
[[nodiscard]] std::string build_drbd_resource_text(const drbd_res_t& res);

// Replaces the resource's file whole and sends it to every node. -1 when the
// file cannot be written (the old one stays) or ha.cf cannot be read; a
// failed send is reported and still gives 0.
[[nodiscard]] int write_drbd_resource(const drbd_res_t& res);

// Fills out from the resource's file, addresses in file order; with_parked 1
// also takes "#" and "#@" hosts and addresses. 0, or -1.
[[nodiscard]] int read_drbd_res(const std::string& res, drbd_res_t& out, int with_parked);

// Moves each host's active (unparked) address to the front of its list,
// the others keeping file order, so a whole-file rewrite keeps the link in use.
void drbd_res_active_address_first(drbd_res_t& res);

// Entries of /etc/drbd.d ending in ".res", or -1.
[[nodiscard]] int count_drbd_res_files();

// Key lookup: 0, or -1 (file, section or sub-section missing; with has_value
// a missing or empty value).
[[nodiscard]] int get_drbd_conf_value(const std::string& path, drbd_conf_query_t& q);

// Sets, replaces or removes one key line; the file is replaced whole only
// when something changes. 0, or -1 with the file unchanged.
[[nodiscard]] int set_drbd_conf_value(const std::string& path, const drbd_conf_query_t& q);

// Two-level lookup with value in the resource's file. 0, or -1.
[[nodiscard]] int get_drbd_res_value(const std::string& res, const std::string& section,
                                     const std::string& subsection, const std::string& key,
                                     std::string& out);

// Split-brain and fencing keys of global_common.conf from ha.cf's
// maximization policy, then the file is sent. 0, or non-zero.
[[nodiscard]] int add_drbd_split_brain_policy(const std::vector<node_iplist_t>& nodes);

// LVM snapshot resync handlers, set or removed, when a backing disk is a
// logical volume. 0, or -1.
[[nodiscard]] int add_drbd_resync_handlers(const std::vector<node_iplist_t>& nodes);

// 0 when some resource's backing disk appears in the output of lvscan, else -1.
[[nodiscard]] int check_drbd_disk_on_lvm();

// 2 for a "#type mirror" line, 3 for "#type ktx", 0 for another word, -1
// without a type line or readable file.
[[nodiscard]] int get_drbd_global_template_type();

// Installs global_common.conf from the template of mode (0: the product
// type). 0, or -1.
[[nodiscard]] int com_install_drbd_global_template(int mode);

// Sends a mirror file to every node: 0 (also when ravden does not answer, after
// a hint to copy it by hand), or -1.
[[nodiscard]] int send_drbd_file_to_peer(const std::string& path);

// A resource name new to the system: passes check_name_chars and does not
// begin with "-". 0, or -1 with a message.
[[nodiscard]] int check_drbd_new_res_name(const std::string& name);

// 0 when a disk, meta-disk or memlimit value is one configuration word (no
// blank, quote, ';', '{', '}', '#' or line end), else -1.
[[nodiscard]] int check_drbd_conf_word(const std::string& value);
