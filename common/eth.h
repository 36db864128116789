// Queries of the local network interfaces: the interfaces that are up, an
// interface's addresses, whether an address or an interface exists, and the
// link state (interface flags, carrier from an rtnetlink link dump, working
// slaves of a bonding master).
#pragma once

#include <linux/netlink.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A route-family netlink socket used for one link dump. Closes its socket.
struct eth_rtnl_handle {
    int fd = -1;
    sockaddr_nl local{};   // our address after binding
    std::uint32_t dump = 0;  // sequence number of the dump request
    eth_rtnl_handle() = default;
    eth_rtnl_handle(const eth_rtnl_handle&) = delete;
    eth_rtnl_handle& operator=(const eth_rtnl_handle&) = delete;
    ~eth_rtnl_handle();
};

// Replaces out with the names of the interfaces that are up, are not
// loopback, carry an IPv4 or IPv6 address and whose name has no ':' (or ends
// with one), each once, in the system's order. 0 if out is not empty, else
// -1; -1 with "getifaddrs failed: %s\n" on standard error when the interface
// list cannot be had.
[[nodiscard]] int eth_get_all_interface(std::vector<std::string>& out);

// The text of the first address of family (AF_INET or AF_INET6) on ifname;
// for AF_INET6 the first that is neither multicast, ::1 nor ::. 0 when the
// text is shorter than size (out set), else -1; -1 when there is none or
// ifname is empty.
[[nodiscard]] int eth_get_ip_addr(int family, const std::string& ifname, std::string& out, std::size_t size);

// 0 if an interface that is up carries exactly this address (compared as
// parsed addresses), 1 if none does; -1 for an empty text or a failing
// interface query.
[[nodiscard]] int eth_does_addr_exist(const std::string& addr);

// For the first entry of the interface address list named ifname (first 16
// characters, link-layer entries included): 0 if that interface is up, 1 if it
// is down; 2 if there is no such interface; -1 for an empty name or a failing
// query.
[[nodiscard]] int eth_does_if_exist2(const std::string& ifname);

// 1 if an interface that is up (loopback included) carries exactly this
// address, 0 if not; -1 for an empty text or a failing interface query.
[[nodiscard]] int eth_is_ipaddr_in_local(const std::string& addr);

// The IPv4 address of ifname in network byte order (SIOCGIFADDR): 0, or -1.
[[nodiscard]] int eth_get_if_addr(const std::string& ifname, std::uint32_t& addr);

// 1 if the kernel reports carrier (IFF_LOWER_UP) for ifname; 0 if not, with
// "Event_Nic: IFF_LOWER_UP of %s is down.\n" on standard error; 2 on any
// error (never "down" for an error).
[[nodiscard]] int eth_is_if_lower_up(const std::string& ifname);

// Reads the replies to the link dump sent on h: 1 when ifname's link message
// has IFF_LOWER_UP, 0 when it has not or the dump ended without it, -1 on an
// error.
[[nodiscard]] int eth_recv_link_lower_up(eth_rtnl_handle& h, const std::string& ifname);

// An interface that is not a bonding master: 1 if it is running and its
// carrier query does not answer 0, else 0. A bonding master: the number of
// its slaves that are running with carrier; -1 when a bonding query fails.
// 0 for an empty name or when the flags cannot be read.
[[nodiscard]] int eth_is_if_link_up(const std::string& ifname);

// eth_is_if_link_up of ifname; -1 for an empty name.
[[nodiscard]] int eth_is_if_running(const std::string& ifname);
