// The multicast heartbeat media: `mcast` (UDP to an IPv4 group) and `mcast6`
// (UDP to an IPv6 group), each medium's read socket bound to its device, and
// the IGMPv3 membership report the master sends for the IPv4 groups.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "commd/media.h"

extern const medium_ops mcastOps;
extern const medium_ops mcast6Ops;

// Registers both kinds under their directives; call before reading ha.cf.
void register_mcast_media();

// The group of an `mcast` medium; none for a medium of another kind.
[[nodiscard]] std::optional<in_addr> mcast_group(const comm_medium* mp);

// The IPv4 address of a device (SIOCGIFADDR on the first 15 characters of
// its name), waiting 1 s and asking again while the device has none, at most
// 10 attempts: 0 with the address (0.0.0.0 for an empty name), -1 on failure.
[[nodiscard]] int mcast_if_getaddr(const std::string& device, in_addr* addr);

// Size of the IGMPv3 membership report frame, Ethernet header included.
inline constexpr int IGMPV3_REP_LEN = 50;

// Internet checksum (RFC 1071) of len bytes, as the 16-bit value to store
// in place (an odd last byte counts as the low byte of a word).
std::uint16_t ip_compute_csum(const unsigned char* data, int len);

// Fills frame (IGMPV3_REP_LEN bytes) with the report of one group record
// (change to exclude mode when joining, to include mode otherwise) from the
// given MAC and IPv4 address.
void fill_igmpv3_rep(unsigned char* frame, const unsigned char mac[6], in_addr ip, in_addr group, int join);

// 1 with the device's MAC and IPv4 address, 0 when the device is not in the
// interface list or either cannot be read.
[[nodiscard]] int get_mac_ip(const std::string& device, unsigned char mac[6], in_addr* ip);

// Fills frame for the device: IGMPV3_REP_LEN, or 0 when the device's
// addresses are not available.
[[nodiscard]] int gen_igmpv3_rep(const std::string& device, unsigned char* frame, in_addr group, int join);

// Sends one report on the device through a packet socket: the bytes sent,
// or -1.
[[nodiscard]] int send_igmpv3_report(const std::string& device, in_addr group, int join);

// The master's periodic reports: the same frame as send_igmpv3_report, but
// the device is not asked about at every report (that takes the kernel's
// network lock in the heartbeat path). A device's frame and interface index
// are made on first use and again after igmp_reports_stale() or a failed
// send. The bytes sent, or -1.
[[nodiscard]] int send_kept_igmpv3_report(const std::string& device, in_addr group, int join);

// The local links changed (a netlink link or address event): every kept
// report is made afresh at its next send.
void igmp_reports_stale();
