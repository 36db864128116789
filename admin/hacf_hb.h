// Heartbeat lines of ha.cf (mcast, mcast6, ucast, ucast6, serial and the
// work-link group): completing a short value typed by the operator, the
// checks a new link must pass, random multicast groups and the address
// family of the links.
#pragma once

#include <string>
#include <vector>

#include "common/cfreader.h"  // kv_t

inline constexpr const char* HB_DEFAULT_PORT = "694";
inline constexpr const char* HB_DEFAULT_TTL = "1";
inline constexpr const char* HB_DEFAULT_LOOP = "0";

// A random multicast group from GLib's self-seeded generator: family 4
// "226.0.x.y" (x 3..253, y 2..251), any other family "ff18::....:....".
[[nodiscard]] std::string get_random_mcast_group(int family);

// 6 when the only address-based heartbeat lines are mcast6/ucast6, else 4;
// list null: ha.cf itself (4 when it cannot be read).
[[nodiscard]] int get_hb_ip_family(const std::vector<kv_t>* list);

// 0 when the value of a new heartbeat pair is acceptable, -1 otherwise (one
// warning on standard error). devices: devices of other links, may be null.
[[nodiscard]] int check_mcast_line(const std::string& value, const std::vector<kv_t>& list,
                                   const std::vector<std::string>* devices);
[[nodiscard]] int check_ucast_line(const std::string& value, const std::vector<kv_t>& list,
                                   const std::vector<std::string>* devices);
[[nodiscard]] int check_serial_device(const std::string& path);

// 0 when no mcast, mcast6, ucast or ucast6 pair names the device and it is
// not one of devices; -1 with a warning otherwise.
[[nodiscard]] int check_hb_device_unused(const std::string& device, const std::vector<kv_t>& list,
                                         const std::vector<std::string>* devices);

// 0 when pair clashes (same device, or for multicast the same group unless
// the product type is 4) with no other pair of its key but skip; -1 with a
// warning otherwise.
[[nodiscard]] int check_hb_line_conflict(const std::vector<kv_t>& list, const kv_t& pair, const kv_t* skip,
                                         int product_type);

// Advice on standard error (and a pause of one second) when ha.cf has fewer
// than two heartbeat lines; 0, or -1 when the file cannot be read.
[[nodiscard]] int check_hb_count_advice();

// The full value of a heartbeat pair being added to list: a multicast device
// gets a group (the first line's under product type 4, else a random one),
// port, time-to-live and loopback; a unicast device gets every node's address
// of that device from the gathered NIC lists. 0 with out set, -1 when the
// value cannot be completed.
[[nodiscard]] int complete_hb_value(const std::string& key, const std::string& value,
                                    const std::vector<kv_t>& list, int product_type, std::string& out);
