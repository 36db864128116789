// Interface library: interface lists and addresses from getifaddrs, flags and
// addresses by ioctl, carrier from an rtnetlink link dump, bonding slaves by
// the bonding ioctls.
#include "common/fd.h"
#include "common/eth.h"

#include <net/if.h>  // before the kernel headers that include <linux/if.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_bonding.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "common/c_ptr.h"
#include "common/eth_internal.h"

namespace {

using cvha::Fd;

// Bytes asked of the kernel for the netlink socket's send buffer and again for its receive buffer.
constexpr int kNetlinkBufSize = 32768;
// Room for one netlink datagram. A longer one arrives cut, with MSG_TRUNC set, and
// eth_walk_link_datagram is told so.
constexpr std::size_t kRecvBufSize = 16384;
// Kernel interface names have at most 15 characters, so comparing 16 takes in the terminating NUL:
// "eth0" does not match "eth01", and a longer name given by the caller matches nothing.
constexpr std::size_t kIfNameCompare = 16;

using Ifaddrs = cvha::c_ptr<ifaddrs, freeifaddrs>;

// The interface address list; empty pointer (errno set) when it cannot be had.
Ifaddrs interface_list() {
    ifaddrs* list = nullptr;
    // On failure nothing was allocated, so there is nothing to free and errno is left for the
    // caller to report.
    if (getifaddrs(&list) != 0) return Ifaddrs();
    return Ifaddrs(list);
}


// An interface request with the name copied in (at most 15 characters).
ifreq make_ifreq(const std::string& ifname) {
    // The zeroed request supplies the terminating NUL, because strncpy writes at most 15 of the 16
    // bytes. A longer name is cut, so the request then asks about its first 15 characters.
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    return ifr;
}

// A parsed address of either family.
struct IpAddr {
    // The family decides how many bytes count: the first 4 for IPv4, all 16 for IPv6, in network
    // order.
    int family = AF_UNSPEC;
    unsigned char bytes[16]{};
};

std::optional<IpAddr> parse_addr(const std::string& text) {
    IpAddr a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

// Compares the binary form, so "::1" and "0:0:0:0:0:0:0:1" are the same address. The null test is
// needed because getifaddrs lists some interfaces without an address. An IPv6 scope is not
// compared.
bool same_addr(const IpAddr& a, const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != a.family) return false;
    if (a.family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        return std::memcmp(&sin->sin_addr, a.bytes, 4) == 0;
    }
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return std::memcmp(&sin6->sin6_addr, a.bytes, 16) == 0;
}

// 0 if an up interface (loopback included) carries the address exactly, 1 if
// none, -1 when the list cannot be had.
int find_up_address(const std::string& text) {
    const std::optional<IpAddr> want = parse_addr(text);
    Ifaddrs list = interface_list();
    if (!list) return -1;
    // Text that is no address counts as an address nobody carries, but only once the list was
    // read; a failed list gives -1 whatever the text.
    if (!want) return 1;
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if ((ifa->ifa_flags & IFF_UP) != 0 && same_addr(*want, ifa->ifa_addr)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- netlink

// Opens and binds the netlink socket of h; prints the failing step.
bool rtnl_open(eth_rtnl_handle& h) {
    // The descriptor goes straight into h, so its destructor closes the socket on each failing
    // return below.
    h.fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (h.fd < 0) {
        std::perror("Cannot open netlink socket");
        return false;
    }
    int size = kNetlinkBufSize;
    if (setsockopt(h.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) < 0) {
        std::perror("SO_SNDBUF");
        return false;
    }
    size = kNetlinkBufSize;
    if (setsockopt(h.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0) {
        std::perror("SO_RCVBUF");
        return false;
    }
    h.local = sockaddr_nl{};
    h.local.nl_family = AF_NETLINK;
    if (bind(h.fd, reinterpret_cast<sockaddr*>(&h.local), sizeof h.local) < 0) {
        std::perror("Cannot bind netlink socket");
        return false;
    }
    // The bind left the port id at zero, which lets the kernel choose one. Reading it back puts
    // that id in h.local.nl_pid, and eth_walk_link_datagram accepts only messages carrying it.
    socklen_t len = sizeof h.local;
    if (getsockname(h.fd, reinterpret_cast<sockaddr*>(&h.local), &len) < 0) {
        std::perror("Cannot getsockname");
        return false;
    }
    if (len != sizeof h.local) {
        std::fprintf(stderr, "Wrong address length %d\n", static_cast<int>(len));
        return false;
    }
    if (h.local.nl_family != AF_NETLINK) {
        std::fprintf(stderr, "Wrong address family %d\n", h.local.nl_family);
        return false;
    }
    return true;
}

bool rtnl_send_link_dump(eth_rtnl_handle& h) {
    struct {
        nlmsghdr nlh;
        rtgenmsg g;
    } req{};
    req.nlh.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));  // 17, sent as 20 below
    req.nlh.nlmsg_type = RTM_GETLINK;
    req.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nlh.nlmsg_pid = 0;
    // The sequence number is kept in h because the replies repeat it; eth_walk_link_datagram uses
    // it to tell this dump's messages from others.
    h.dump = static_cast<std::uint32_t>(std::time(nullptr)) + 1;
    req.nlh.nlmsg_seq = h.dump;
    req.g.rtgen_family = AF_UNSPEC;
    req.nlh.nlmsg_len = NLMSG_ALIGN(req.nlh.nlmsg_len);
    // A port id of zero addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t n = sendto(h.fd, &req, req.nlh.nlmsg_len, 0,
                             reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    return n == static_cast<ssize_t>(req.nlh.nlmsg_len);
}

// ---------------------------------------------------------------- system queries

int sys_get_flags(const std::string& ifname, unsigned* flags) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;
    ifreq ifr = make_ifreq(ifname);
    if (ioctl(sock.get(), SIOCGIFFLAGS, &ifr) < 0) return -1;
    *flags = static_cast<unsigned short>(ifr.ifr_flags);
    return 0;
}

int sys_bond_slave_count(const std::string& master, int* count) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;
    ifbond info{};
    ifreq ifr = make_ifreq(master);
    // The kernel fills info through this pointer during the ioctl, so info must live until the
    // call returns.
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(sock.get(), SIOCBONDINFOQUERY, &ifr) < 0) return -1;
    *count = info.num_slaves;
    return 0;
}

int sys_bond_slave_name(const std::string& master, int index, std::string* slave) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return -1;
    ifslave info{};
    // Slaves are asked for by position, from 0 to one less than the count that
    // sys_bond_slave_count gives.
    info.slave_id = index;
    ifreq ifr = make_ifreq(master);
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    if (ioctl(sock.get(), SIOCBONDSLAVEINFOQUERY, &ifr) < 0) return -1;
    slave->assign(info.slave_name, strnlen(info.slave_name, sizeof info.slave_name));
    return 0;
}

// Initialised by position, so the order here must follow the members of eth_if_ops.
const eth_if_ops kSystemOps = {sys_get_flags, sys_bond_slave_count, sys_bond_slave_name,
                               eth_is_if_lower_up};
const eth_if_ops* g_ops = &kSystemOps;

}  // namespace

eth_rtnl_handle::~eth_rtnl_handle() {
    if (fd >= 0) close(fd);
}

const eth_if_ops& eth_system_if_ops() { return kSystemOps; }

// Only the pointer is kept, so the caller's table must outlive its use by eth_is_if_link_up. Null
// goes back to the system calls.
void eth_set_if_ops(const eth_if_ops* ops) { g_ops = ops != nullptr ? ops : &kSystemOps; }

// The list has one entry per address, so an interface with an IPv4 and an IPv6 address turns up
// twice and is kept once, in first-seen order. Finding no interface gives -1, just as a failed
// list does.
int eth_get_all_interface(std::vector<std::string>& out) {
    out.clear();
    Ifaddrs list = interface_list();
    if (!list) {
        // Saved first, since perror may change errno before the second message needs it.
        const int err = errno;
        std::perror("getifaddrs");
        std::fprintf(stderr, "getifaddrs failed: %s\n", std::strerror(err));
        return -1;
    }
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr) continue;
        const int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const std::string name = ifa->ifa_name;
        const std::size_t colon = name.find(':');
        // For "eth0:1" the colon is at 4 and 5 is not the length 6, so it is skipped. For "eth0:"
        // 5 equals the length, so a name that merely ends in a colon is kept.
        if (colon != std::string::npos && colon + 1 != name.size()) continue;  // an alias
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    return out.empty() ? -1 : 0;
}

int eth_get_ip_addr(int family, const std::string& ifname, std::string& out, std::size_t size) {
    if (ifname.empty() || (family != AF_INET && family != AF_INET6)) return -1;
    Ifaddrs list = interface_list();
    if (!list) return -1;
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != family) continue;
        if (ifname != ifa->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        } else {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_MULTICAST(&a) || IN6_IS_ADDR_LOOPBACK(&a) ||
                IN6_IS_ADDR_UNSPECIFIED(&a)) {
                continue;
            }
            inet_ntop(AF_INET6, &a, text, sizeof text);
        }
        if (std::strlen(text) >= size) return -1;
        out = text;
        return 0;
    }
    return -1;
}

// Here 0 means the address is present and 1 that it is not; eth_is_ipaddr_in_local gives the same
// search with the two answers swapped.
int eth_does_addr_exist(const std::string& addr) {
    if (addr.empty()) return -1;
    return find_up_address(addr);
}

// 0 when the interface is up, 1 when it is down, 2 when the name is not listed, -1 for an empty
// name or a failed list. The first entry with the name decides.
int eth_does_if_exist2(const std::string& ifname) {
    if (ifname.empty()) return -1;
    Ifaddrs list = interface_list();
    if (!list) return -1;
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if (std::strncmp(ifa->ifa_name, ifname.c_str(), kIfNameCompare) != 0) continue;
        return (ifa->ifa_flags & IFF_UP) != 0 ? 0 : 1;
    }
    return 2;
}

int eth_is_ipaddr_in_local(const std::string& addr) {
    if (addr.empty()) return -1;
    const int found = find_up_address(addr);
    if (found < 0) return -1;
    return found == 0 ? 1 : 0;
}

int eth_get_if_addr(const std::string& ifname, std::uint32_t& addr) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0 || ifname.empty()) return -1;
    ifreq ifr = make_ifreq(ifname);
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctl(sock.get(), SIOCGIFADDR, &ifr) < 0) return -1;
    // Left in network byte order; a caller needs ntohl before doing arithmetic on it.
    addr = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr;
    return 0;
}

// Looks for ifname in one datagram of the dump: 1 with carrier, 0 without, -1 on an error,
// kEthWalkNext when the next datagram must be read. Reaching the end of the dump without meeting
// the name also gives 0.
int eth_walk_link_datagram(const eth_rtnl_handle& h, const void* data, std::size_t len,
                           std::uint32_t sender_pid, bool truncated, const std::string& ifname) {
    if (len == 0) return kEthWalkNext;
    // Copied to an aligned buffer: the netlink macros read the headers in place.
    std::vector<std::uint32_t> aligned((len + 3) / 4);
    std::memcpy(aligned.data(), data, len);
    const auto* msg = reinterpret_cast<const nlmsghdr*>(aligned.data());
    int status = static_cast<int>(len);  // signed: NLMSG_NEXT may step below zero
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"  // NLMSG_OK compares it with the unsigned nlmsg_len
    for (; NLMSG_OK(msg, status); msg = NLMSG_NEXT(msg, status)) {
        // Accepts only what the kernel sent (port id 0) to this socket in answer to this dump;
        // anything else is stepped over.
        if (sender_pid != 0 || msg->nlmsg_pid != h.local.nl_pid || msg->nlmsg_seq != h.dump) {
            continue;
        }
        if (msg->nlmsg_type == NLMSG_DONE) return 0;
        if (msg->nlmsg_type == NLMSG_ERROR) {
            // The length is checked before the error body is read, as a shorter message does not
            // hold a whole nlmsgerr.
            if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                std::fprintf(stderr, "ERROR truncated\n");
            } else {
                const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(msg));
                // The kernel sends the error negated: -1 becomes 1, which is EPERM, and perror can
                // name it.
                errno = -err->error;
                std::perror("RTNETLINK answers");
            }
            return -1;
        }
        if (msg->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
        const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(msg));
        // Bytes of attributes behind the two headers: a message of 1000 bytes leaves 1000 - 32 =
        // 968. RTA_NEXT counts this down, and it is signed for the same reason as status.
        int attr_len = static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
        for (const rtattr* rta = IFLA_RTA(ifi); RTA_OK(rta, attr_len);
             rta = RTA_NEXT(rta, attr_len)) {
            if (rta->rta_type != IFLA_IFNAME) continue;
            const char* name = static_cast<const char*>(RTA_DATA(rta));
            // The payload length bounds the name, so a missing NUL cannot carry the read past the
            // attribute. "eth0" with its NUL has a payload of 5 and gives 4 characters.
            const std::string text(name, strnlen(name, RTA_PAYLOAD(rta)));
            if (text == ifname) return (ifi->ifi_flags & IFF_LOWER_UP) != 0 ? 1 : 0;
        }
    }
#pragma GCC diagnostic pop
    // Tested before the remnant, because a cut datagram normally ends in a partial message, which
    // would otherwise end the query with -1.
    if (truncated) {
        std::fprintf(stderr, "Message truncated\n");
        return kEthWalkNext;
    }
    // Whole messages bring status to exactly 0. If 10 bytes are left, they are too few for the
    // 16-byte header, the loop stops and the datagram is reported as malformed.
    if (status != 0) {
        std::fprintf(stderr, "!!!Remnant of size %d\n", status);
        return -1;
    }
    return kEthWalkNext;
}

// A dump can span several datagrams, so this reads until the walk gives a verdict. The read
// blocks, with no timeout set here.
int eth_recv_link_lower_up(eth_rtnl_handle& h, const std::string& ifname) {
    alignas(nlmsghdr) char buf[kRecvBufSize];
    for (;;) {
        // The address and header are built anew on each pass, because recvmsg overwrites the
        // address length and the flags.
        sockaddr_nl from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = recvmsg(h.fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            std::fprintf(stderr, "netlink receive error %s (%d)\n", std::strerror(errno), errno);
            return -1;
        }
        if (n == 0) {
            std::fprintf(stderr, "EOF on netlink\n");
            return -1;
        }
        const std::size_t got = std::min(static_cast<std::size_t>(n), sizeof buf);
        const int r = eth_walk_link_datagram(h, buf, got, from.nl_pid,
                                             (msg.msg_flags & MSG_TRUNC) != 0, ifname);
        if (r != kEthWalkNext) return r;
    }
}

int eth_is_if_lower_up(const std::string& ifname) {
    int answer;
    {
        // h lives only in this block, so the socket is closed before the answer is judged;
        // datagrams left unread after an early match go with it.
        eth_rtnl_handle h;
        if (!rtnl_open(h)) return 2;
        if (!rtnl_send_link_dump(h)) {
            std::fprintf(stderr, "Cannot send dump request.\n");
            return 2;
        }
        answer = eth_recv_link_lower_up(h, ifname);
    }
    if (answer == 0) {
        std::fprintf(stderr, "Event_Nic: IFF_LOWER_UP of %s is down.\n", ifname.c_str());
        return 0;
    }
    // 2 stands for "could not find out", which covers a receive or netlink error as well as the
    // failed steps above.
    return answer == 1 ? 1 : 2;
}

// For a plain interface 1 or 0; for a bonding master the number of working slaves, or -1 when a
// bonding query fails. A name whose flags cannot be read counts as down.
int eth_is_if_link_up(const std::string& ifname) {
    if (ifname.empty()) return 0;
    const eth_if_ops& ops = *g_ops;
    unsigned flags = 0;
    if (ops.get_flags(ifname, &flags) != 0) return 0;
    if ((flags & IFF_MASTER) == 0) {
        // Only a definite 0 from lower_up means no carrier. Its 2, "could not find out", leaves
        // the verdict to IFF_RUNNING, and the slave test below treats it the same way.
        return (flags & IFF_RUNNING) != 0 && ops.lower_up(ifname) != 0 ? 1 : 0;
    }
    int count = 0;
    if (ops.bond_slave_count(ifname, &count) != 0) return -1;
    // Starts from all slaves and takes off the failed ones: with 2 slaves, one of them without
    // carrier, the result is 1.
    int working = count;
    for (int i = 0; i < count; ++i) {
        std::string slave;
        unsigned slave_flags = 0;
        if (ops.bond_slave_name(ifname, i, &slave) != 0) return -1;
        if (ops.get_flags(slave, &slave_flags) != 0) return -1;
        // The running flag comes first, so a slave already known to be down costs no link dump.
        if ((slave_flags & IFF_RUNNING) == 0 || ops.lower_up(slave) == 0) --working;
    }
    return working;
}

// Differs from eth_is_if_link_up only for an empty name, which gives -1 instead of 0. A bonding
// master can return more than 1, so test for above zero, not for 1.
int eth_is_if_running(const std::string& ifname) {
    if (ifname.empty()) return -1;
    return eth_is_if_link_up(ifname);
}
