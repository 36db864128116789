// Address handling shared by the daemons and tools: IPv4/IPv6 text, IPv6
// classes, netmask prefix lengths, host routes, one-echo pings through the
// system's ping commands, and the local interface that carries an address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// IPv6 class codes returned by get_ipv6_type.
enum ipv6_type_t {
    IPV6_INVALID = 0,
    IPV6_LINK_LOCAL = 1,
    IPV6_SITE_LOCAL = 2,
    IPV6_LOOPBACK = 3,
    IPV6_UNSPECIFIED = 4,
    IPV6_GLOBAL_UNICAST = 5,
    IPV6_V4_COMPATIBLE = 6,
    IPV6_V4_MAPPED = 7,
    IPV6_MULTICAST = 8,
};

// Names of the IPv6 classes, indexed by code, ended by a null entry.
extern const char* const g_ipv6_type[];

// Whether name is a valid interface name (not empty, shorter than 16
// characters, not "." or "..", no '/', ':' or white space).
[[nodiscard]] bool is_valid_ifname(std::string_view name);

// 0 with family 4 for a valid IPv4 text or 6 for a valid IPv6 text; 1 for an
// invalid text ("Invalid IP address: %s\n" on standard error when verbose is 1).
[[nodiscard]] int read_iptype_by_ipaddr(const std::string& addr, char& family, int verbose);

// The IPv6 class code of the text (0 for an invalid text).
[[nodiscard]] int get_ipv6_type(const std::string& addr);

// 32 minus the trailing zero bits of an IPv4 netmask in host byte order; -1
// for a mask of 0.
[[nodiscard]] int netmask_bits(std::uint32_t mask);

// The first valid address of family (4 or 6) in list: 0 with out set, or -1.
[[nodiscard]] int get_first_ipaddr(const std::vector<std::string>& list, std::string& out, char family);

// Builds the host-route command into out: "route <add|del> <addr> <gw>" for
// family 4 (gateway address or device), "route -A inet6 <add|del> <addr>/128
// dev <dev>" for family 6; op 1 adds, any other deletes. 0, or -1 for another
// family, an address or device that is not valid, or a command that does not
// fit size - 1 characters.
int get_route_cmd(std::string& out, std::size_t size, const std::string& addr,
                  const std::string& gw_or_dev, char family, int op);

// Adds the host route (debug log "%s:%s" with the command) and runs it: 0
// whatever the command's result (a failure is logged as a warning); -1 when
// no command can be built.
[[nodiscard]] int ha_add_route(const std::string& addr, const std::string& gw_or_dev, char family);

// 0 if the IPv4 address answers one echo within 1 s, 1 if not (also for a
// text that is not an IPv4 address, which is never put on a command line).
[[nodiscard]] int ping4_host(const std::string& addr);

// The same for an IPv6 address, through ifname when one is given.
[[nodiscard]] int ping6_host(const std::string& addr, const std::optional<std::string>& ifname = std::nullopt);

// 0 if the IPv6 address answers: without ifname_out, first plainly; then
// through each local interface that is up with an address, in list order
// (the one that answered is put into *ifname_out). 1 when none answers; -1
// with "get interface list failed.\n" on standard error when there is no
// interface list.
[[nodiscard]] int ha_ping6(const std::string& addr, std::string* ifname_out);

// 0 if the address (either family) answers, 1 if not; -1 for an empty or
// invalid text ("Invalid IP address: %s\n").
[[nodiscard]] int ping_host(const std::string& addr);

// The interface that carries addr according to /var/corvaneha/mac_local.cf
// (created by running hwaddrq when missing): 0 with ifname set, -1 when no
// line names the address as a whole word or the file cannot be read ("%s:
// fopen file %s fail.\n" on standard error).
[[nodiscard]] int ha_get_nic_by_ipaddr(const std::string& addr, std::string& ifname);
