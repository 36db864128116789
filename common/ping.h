// Address family of an address text and the ping probes: does an address
// answer one echo request within a second.
#pragma once

#include <optional>
#include <string>

// 0 with *family 4 or 6 for a valid IPv4 or IPv6 text; 1 for anything else
// ("Invalid IP address: %s\n" on standard error when verbose is 1); -1
// without a place for the family.
int read_iptype_by_ipaddr(const std::string& address, int* family, int verbose);

// 0 when "ping -w 1 -c 1 <address>" is answered, else 1.
int ping4_host(const std::string& address);

// The same with ping6, through the interface when one is given; -1 for an
// empty address.
int ping6_host(const std::string& address, const std::optional<std::string>& ifname);

// 0 when the address answers, 1 when not; -1 for an empty or invalid text.
int ping_host(const std::string& address);
