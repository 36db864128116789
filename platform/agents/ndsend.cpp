// cvha_ndsend IFACE ADDR [COUNT]: announces that IFACE now holds the IPv6
// address ADDR with COUNT (default 3) unsolicited neighbour advertisements
// to all nodes (ff02::1): override flag set, target link-layer address
// option with IFACE's MAC, sent from ADDR with hop limit 255. Exit 0 when
// every advertisement was sent, 1 otherwise (with an error line).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fd.h"

namespace {

constexpr int kMaxCount = 10;
constexpr useconds_t kGapUs = 200000;
constexpr int kHopLimit = 255;
constexpr std::size_t kMacLen = 6;

int fail(const char* what) {
    std::fprintf(stderr, "cvha_ndsend: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int usage() {
    std::fprintf(stderr, "usage: cvha_ndsend IFACE ADDR [COUNT]\n");
    return 1;
}

// The advertisement with its one option, as it goes on the wire (the kernel
// fills in the checksum of an ICMPv6 raw socket).
struct advert {
    nd_neighbor_advert na;
    nd_opt_hdr opt;
    unsigned char mac[kMacLen];
} __attribute__((packed));

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return usage();
    const std::string iface = argv[1];
    if (iface.empty() || iface.size() >= IFNAMSIZ) return usage();
    in6_addr target{};
    if (inet_pton(AF_INET6, argv[2], &target) != 1) return usage();
    int count = 3;
    if (argc == 4) {
        char* end = nullptr;
        const long n = std::strtol(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0' || n < 1 || n > kMaxCount) return usage();
        count = static_cast<int>(n);
    }
    const unsigned index = if_nametoindex(iface.c_str());
    if (index == 0) return fail(iface.c_str());

    cvha::Fd sd(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
    if (sd.get() < 0) return fail("socket");
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, iface.c_str(), iface.size());
    if (ioctl(sd.get(), SIOCGIFHWADDR, &ifr) != 0) return fail("hardware address");
    const int hops = kHopLimit;
    if (setsockopt(sd.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) != 0 ||
        setsockopt(sd.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0 ||
        setsockopt(sd.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0 ||
        setsockopt(sd.get(), SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(),
                   static_cast<socklen_t>(iface.size())) != 0) {
        return fail("socket options");
    }
    // The advertisement comes from the address itself.
    sockaddr_in6 src{};
    src.sin6_family = AF_INET6;
    src.sin6_addr = target;
    if (IN6_IS_ADDR_LINKLOCAL(&target)) src.sin6_scope_id = index;
    if (bind(sd.get(), reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) return fail(argv[2]);

    advert msg{};
    msg.na.nd_na_type = ND_NEIGHBOR_ADVERT;
    msg.na.nd_na_code = 0;
    msg.na.nd_na_flags_reserved = ND_NA_FLAG_OVERRIDE;
    msg.na.nd_na_target = target;
    msg.opt.nd_opt_type = ND_OPT_TARGET_LINKADDR;
    msg.opt.nd_opt_len = 1;  // units of 8 bytes: type, length and the MAC
    std::memcpy(msg.mac, ifr.ifr_hwaddr.sa_data, kMacLen);

    sockaddr_in6 dst{};
    dst.sin6_family = AF_INET6;
    dst.sin6_scope_id = index;
    inet_pton(AF_INET6, "ff02::1", &dst.sin6_addr);
    for (int i = 0; i < count; ++i) {
        if (sendto(sd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) !=
            static_cast<ssize_t>(sizeof msg)) {
            return fail("send");
        }
        if (i + 1 < count) usleep(kGapUs);
    }
    return 0;
}
