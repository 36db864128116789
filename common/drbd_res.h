// Readers of the mirror resource files /etc/drbd.d/<resource>.res: the
// resource list, device, disks, hosts, replication addresses and port, and
// the mapping between devices, minor numbers and resource names. Every call
// opens and scans the file anew; nothing is cached.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Widths at which names are cut.
inline constexpr std::size_t DRBD_RES_NAME_MAX = 63;   // a resource name
inline constexpr std::size_t DRBD_DEV_NAME_MAX = 127;  // a device name
inline constexpr int DRBD_RES_LIST_MAX = 32;           // names get_drbd_resources returns

// The device prefix; the minor number follows it.
inline constexpr const char* DRBD_DEV_PREFIX = "/dev/drbd";

// Replaces names by the resource names of /etc/drbd.d in directory order
// (entries "<name>.res" with nothing after ".res"), at most 32; names longer
// than width-1 characters are skipped. The count, or -1 for a negative width,
// or -1 with "opendir /etc/drbd.d/ error!" on standard output.
[[nodiscard]] int get_drbd_resources(std::vector<std::string>& names, int width);

// 0 if res is a resource of /etc/drbd.d, else -1.
[[nodiscard]] int check_drbd_res_exist(const std::string& res);

// The resource whose file names device as a whole word of a line (so
// /dev/drbd1 never matches /dev/drbd10), first in directory order: 0 with
// resname set, or -1 with a message on standard error.
[[nodiscard]] int get_drbd_res_by_device(const std::string& device, std::string& resname);

// Resolves a mirror given as a device, a minor number or a resource name into
// its resource name and device (either output may be null). 0, or -1 with
// "The mirror '%s' does not exist.\n" (or "Get mirror %s resource/device
// failed.\n") on standard error.
[[nodiscard]] int get_drbd_res_and_dev(const std::string& mirror, std::string* res, std::string* dev);

// Value of key in the resource's file: the word at word_index (below 1: the
// second word) of the first line whose first word (one leading '#' skipped)
// is key, up to its first ';'. With a host only that host's block is read;
// lines holding '#' are read only with include_commented. 0, or -1.
int _read_drbd_res_value(const std::string& res, const std::string& key, std::string& out,
                         int word_index, const std::optional<std::string>& host,
                         bool include_commented);

// The `device`, `disk` and `meta-disk` values (commented lines included).
[[nodiscard]] int _read_drbd_device(const std::string& res, std::string& out);
[[nodiscard]] int _read_drbd_disk(const std::string& res, const std::string& host, std::string& out);
[[nodiscard]] int _read_drbd_mdisk(const std::string& res, const std::string& host, std::string& out);

// The host of an `on` line (a line holding "on" but neither "proxy" nor
// "contexts", whose words from the first "on" begin with the word on);
// nullopt for any other line.
[[nodiscard]] std::optional<std::string> _check_drbd_on_node_line(const std::string& line);

// Hosts of the `on` lines in file order (commented lines only when
// include_commented): 0 if out is not empty, else -1.
[[nodiscard]] int _read_drbd_node(const std::string& res, std::vector<std::string>& out, bool include_commented);

// The first host of the resource that is not the local node: 0, or -1.
[[nodiscard]] int get_drbd_remote_node(const std::string& res, std::string& out);

// 0 if the file has an `on` line for node (commented ones only with the
// flag), else -1.
[[nodiscard]] int _check_drbd_node_valid(const std::string& res, const std::string& node, bool include_commented);

// The distinct hosts of every resource file in first-seen order; empty when
// there is none or a resource file cannot be opened.
[[nodiscard]] std::vector<std::string> get_drbd_all_node();

// 1 if the resource is proxied: with a path, that file has a line whose first
// word is `proxy`; without a path but with lines, one of them holds "proxy";
// with neither, the file of res is read. 0 otherwise or for a missing file.
int is_drbd_config_proxy(const std::optional<std::string>& path, const std::string& res,
                         const std::vector<std::string>* lines);

// Replication address of the local host (which == 1) or of the first other
// host (any other value): 0, or -1. A proxied resource is refused unless
// allow_proxy; then its `outside` address is read.
[[nodiscard]] int get_drbd_addr(const std::string& res, std::string& out, int which, bool allow_proxy);

// Port of the first uncommented `address` line (`outside` when proxied): 0, or -1.
[[nodiscard]] int get_drbd_port(const std::string& res, int& port);

// Addresses of the host's block (host nullopt: the local node) in file order,
// "#@" alternates only with include_alternates; the first port into *port.
// 0 if out is not empty, else -1.
int get_drbd_res_ip(const std::string& res, std::vector<std::string>& out, int* port,
                    const std::optional<std::string>& host, bool include_alternates);

// The resource a service script names on its first line holding "drbd_res=":
// the text after the first '='. 0, or -1.
[[nodiscard]] int get_drbd_res_from_script(const std::string& path, std::string& out);
