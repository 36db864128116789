// Reachability probes: whether any address of a list answers, and whether a
// floating address is already held by another node (it answers, the MAC that
// answers is a remote node's, and it is not a local address). In-process ICMP
// echo and ICMPv6 neighbour solicitation over raw sockets, ping and arp run
// with argument vectors, MACs from the ARP table.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// 1 as soon as an address answers (ping_host), in list order; 0 when none
// does (an empty element ends the list); -1 for no list (warning
// "%s: iplist == %p").
[[nodiscard]] int ping_iplist(const std::vector<std::string>* iplist);

// Whether the floating IPv4 address exists elsewhere: 1 exists, 0 not.
// times: attempts; remote_mac: the other nodes' MACs, or nullptr to count
// any answer; ping_mode 0 tries an in-process echo first, 1 the ping command,
// 2 or more the three-echo ping command mode - 1 times; flush_arp runs
// "arp -d" for the address first.
int float_ipv4_exist(const std::string& ip, int times, const std::vector<std::string>* remote_mac,
                     int ping_mode, int flush_arp);

// The same for an IPv6 address probed through dev; the answering MAC is
// learnt by neighbour solicitation.
int float_ipv6_exist(const std::string& ip, int times, const std::string& dev,
                     const std::vector<std::string>* remote_mac, int ping_mode);

// The MAC ("xx:xx:xx:xx:xx:xx") of a complete entry for ip in the ARP table:
// 0, or -1.
[[nodiscard]] int get_mac_from_arp(const std::string& ip, std::string& mac);

// Learns addr's MAC on dev by a neighbour solicitation: 0 with the MAC text
// (cut to size - 1 characters) in mac, -1 on failure.
int get_mac_from_icmp6_neighbor(const std::string& dev, const std::string& addr, std::string& mac,
                                std::size_t size);

// Sends a neighbour solicitation for target on the raw ICMPv6 socket sd
// through dev: 0 sent, -1 failed.
[[nodiscard]] int send_neighbor_solicit(int sd, const std::string& dev, const std::string& target);

// Waits (5 s at most) on sd for a neighbour advertisement or solicitation
// whose target is target and puts the MAC of its first option into mac: 0,
// or -1.
int receive_neighbor_advert(int sd, std::string& mac, std::size_t size, const std::string& dev,
                            const std::string& target);

// The data of the first ancillary item of level IPv6 and type cmsg_type in
// msg, or nullptr.
const unsigned char* find_ancillary(const msghdr* msg, int cmsg_type);

// RFC 1071 Internet checksum of len bytes, to be stored as it is.
[[nodiscard]] std::uint16_t checksum(const void* data, std::size_t len);
