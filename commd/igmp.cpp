// The IGMPv3 membership report for the group of an IPv4 multicast medium:
// one Ethernet frame built by hand and sent on a packet socket of the
// medium's device, so that switches that snoop IGMP keep forwarding the group.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "commd/mcast.h"
#include "common/fd.h"

namespace {

// Builds and sends membership reports along two paths that share the same steps: get_mac_ip asks
// the kernel for the device's addresses, fill_igmpv3_rep lays out the frame and send_report_frame
// sends it. send_igmpv3_report does all of this anew with its own socket. send_kept_igmpv3_report
// keeps one socket and the finished frames, so a repeated report costs a single send. Kept frames
// hold the device's addresses and index, so igmp_reports_stale must be called when these may have
// changed.
constexpr int IFCONF_START = 600;  // bytes of the first interface-list buffer
constexpr int IFCONF_STEP = 200;

void put16(unsigned char* p, std::uint16_t host_value) {
    const std::uint16_t v = htons(host_value);
    std::memcpy(p, &v, sizeof v);
}

// Sends a made report frame on the interface of that index: bytes or -1.
int send_report_frame(int fd, int ifindex, const unsigned char* frame, in_addr group) {
    // The frame already carries its Ethernet header, so on a raw packet socket the address mainly
    // has to name the outgoing interface.
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = ifindex;
    const ssize_t rc = sendto(fd, frame, IGMPV3_REP_LEN, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc < 0) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &group, text, sizeof text);
        cl_log(LOG_WARNING, "%s: sendto %s failed, errno %d", "send_igmpv3_report", text, errno);
    }
    return static_cast<int>(rc);
}

// A finished frame and the interface index found when it was made, so that resending asks the
// kernel for neither.
struct kept_report {
    unsigned char frame[IGMPV3_REP_LEN];
    int ifindex;
};
using report_key = std::tuple<std::string, in_addr_t, int>;  // device, group, join
std::map<report_key, kept_report> kept_reports;
// Send-only (protocol 0: it takes no copies of received packets), kept open:
// making and closing a packet socket waits on the kernel as well.
cvha::Fd kept_report_fd;

}  // namespace

// The Internet checksum: the complement of the ones' complement sum of 16-bit words. Words are
// added in memory order, so the result is copied into the header as it is, without htons. Two
// words of 0xffff add up to 0x1fffe, fold to 0xfffe + 1 = 0xffff and give 0.
std::uint16_t ip_compute_csum(const unsigned char* data, int len) {
    std::uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < len; i += 2) {
        std::uint16_t word;
        std::memcpy(&word, data + i, sizeof word);
        sum += word;
    }
    if (i < len) sum += data[i];  // the odd last byte as a word's low byte
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void fill_igmpv3_rep(unsigned char* frame, const unsigned char mac[6], in_addr ip, in_addr group, int join) {
    static const unsigned char all_igmpv3_routers_mac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x16};
    // Fields not written below rely on these zeros, among them both checksums, which must be zero
    // while they are computed.
    std::memset(frame, 0, IGMPV3_REP_LEN);
    std::memcpy(frame, all_igmpv3_routers_mac, 6);
    std::memcpy(frame + 6, mac, 6);
    put16(frame + 12, ETHERTYPE_IP);

    unsigned char* iph = frame + 14;
    // Version 4 and a header of 5 words, 20 bytes, so there are no IP options and the IGMP part
    // starts at 14 + 20 = 34.
    iph[0] = 0x45;
    // Total length: 20 bytes of IP header and 16 of IGMP, which is 8 of report header and 8 for
    // one group record without sources.
    put16(iph + 2, 36);
    put16(iph + 6, 0x4000);  // do not fragment
    iph[8] = 1;              // TTL
    iph[9] = IPPROTO_IGMP;
    std::memcpy(iph + 12, &ip.s_addr, 4);
    const in_addr routers{htonl(0xe0000016)};  // 224.0.0.22
    std::memcpy(iph + 16, &routers.s_addr, 4);

    unsigned char* igmp = frame + 34;
    igmp[0] = 0x22;  // version 3 membership report
    // The number of group records.
    put16(igmp + 6, 1);
    // Excluding no sources means receiving from every sender, which is a join; including none is a
    // leave.
    igmp[8] = join ? 4 : 3;  // change to exclude mode / to include mode
    std::memcpy(igmp + 12, &group.s_addr, 4);
    const std::uint16_t igmp_sum = ip_compute_csum(igmp, 16);
    std::memcpy(igmp + 2, &igmp_sum, 2);

    // Covers the IP header alone and comes after its other fields are set; a later change to any
    // of them would make it wrong.
    const std::uint16_t ip_sum = ip_compute_csum(iph, 20);
    std::memcpy(iph + 10, &ip_sum, 2);
}

// Returns 1 with both addresses, or 0 if the device is not in the kernel's list or a query fails.
// The list holds interfaces with an IPv4 address, so a device without one is not found. mac may
// already be filled when the address query fails.
int get_mac_ip(const std::string& device, unsigned char mac[6], in_addr* ip) {
    cvha::Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        cl_log(LOG_WARNING, "Cannot open socket.");
        return 0;
    }
    std::vector<char> buf;
    ifconf ifc{};
    // SIOCGIFCONF does not say that it cut the list. With entries of 40 bytes, 15 interfaces fill
    // the 600 exactly, so the loop asks again with 800, gets 600 and stops.
    for (std::size_t size = IFCONF_START;; size += IFCONF_STEP) {
        try {
            buf.assign(size, 0);
        } catch (const std::bad_alloc&) {
            cl_log(LOG_WARNING, "%s: Out of memory.", "get_mac_ip");
            return 0;
        }
        ifc.ifc_len = static_cast<int>(buf.size());
        ifc.ifc_buf = buf.data();
        if (ioctl(fd.get(), SIOCGIFCONF, &ifc) < 0) {
            cl_log(LOG_WARNING, "%s: ioctl SIOCFIFCONF error", "get_mac_ip");
            return 0;
        }
        // An answer that fills the buffer may have been cut: ask again.
        if (static_cast<std::size_t>(ifc.ifc_len) < buf.size()) break;
    }
    const int count = ifc.ifc_len / static_cast<int>(sizeof(ifreq));
    const ifreq* found = nullptr;
    for (int i = 0; i < count; ++i) {
        const ifreq* r = reinterpret_cast<const ifreq*>(buf.data()) + i;
        // A name of IFNAMSIZ or more characters cannot be an interface name, and strncmp looks no
        // further than that.
        if (std::strncmp(r->ifr_name, device.c_str(), IFNAMSIZ) == 0 && device.size() < IFNAMSIZ) {
            found = r;
            break;
        }
    }
    if (found == nullptr) return 0;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, found->ifr_name, IFNAMSIZ);
    if (ioctl(fd.get(), SIOCGIFHWADDR, &ifr) < 0) {
        cl_log(LOG_WARNING, "%s: ioctl SIOCGIFHWADDR failed", "get_mac_ip");
        return 0;
    }
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    // The answer to the MAC query shares a union with the address, so the request is cleared and
    // its name set again.
    ifr = ifreq{};
    std::memcpy(ifr.ifr_name, found->ifr_name, IFNAMSIZ);
    ifr.ifr_addr.sa_family = AF_INET;
    if (ioctl(fd.get(), SIOCGIFADDR, &ifr) < 0) {
        cl_log(LOG_WARNING, "%s: ioctl SIOCGIFADDR failed", "get_mac_ip");
        return 0;
    }
    *ip = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr)->sin_addr;
    return 1;
}

// Returns the frame length, or 0 with a zeroed frame if the device's addresses cannot be had.
int gen_igmpv3_rep(const std::string& device, unsigned char* frame, in_addr group, int join) {
    std::memset(frame, 0, IGMPV3_REP_LEN);
    unsigned char mac[6] = {};
    in_addr ip{};
    if (get_mac_ip(device, mac, &ip) != 1) return 0;
    fill_igmpv3_rep(frame, mac, ip, group, join);
    return IGMPV3_REP_LEN;
}

// Opens and closes a socket of its own for each call and leaves the kept reports alone. Returns
// the bytes sent or -1.
int send_igmpv3_report(const std::string& device, in_addr group, int join) {
    cvha::Fd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP)));
    if (fd.get() < 0) {
        cl_log(LOG_WARNING, "%s: socket failed, errno %d", "send_igmpv3_report", errno);
        return -1;
    }
    const int ifindex = static_cast<int>(if_nametoindex(device.c_str()));
    unsigned char frame[IGMPV3_REP_LEN];
    if (gen_igmpv3_rep(device, frame, group, join) == 0) {
        cl_log(LOG_WARNING, "gen_igmpv3_rep failed");
        return -1;
    }
    return send_report_frame(fd.get(), ifindex, frame, group);
}

int send_kept_igmpv3_report(const std::string& device, in_addr group, int join) {
    // Opened at the first use; after a failure the descriptor stays negative, so the next call
    // tries again.
    if (kept_report_fd.get() < 0) {
        kept_report_fd.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
        if (kept_report_fd.get() < 0) {
            cl_log(LOG_WARNING, "%s: socket failed, errno %d", "send_igmpv3_report", errno);
            return -1;
        }
    }
    // Join and leave differ in the record type and so in the checksum, hence each has its own
    // frame.
    const report_key key{device, group.s_addr, join};
    auto it = kept_reports.find(key);
    if (it == kept_reports.end()) {
        kept_report made{};
        made.ifindex = static_cast<int>(if_nametoindex(device.c_str()));
        if (gen_igmpv3_rep(device, made.frame, group, join) == 0) {
            cl_log(LOG_WARNING, "gen_igmpv3_rep failed");
            return -1;
        }
        // Stored once it is complete, so a failed build leaves no entry and is tried again at the
        // next call.
        it = kept_reports.emplace(key, made).first;
    }
    const int rc = send_report_frame(kept_report_fd.get(), it->second.ifindex, it->second.frame, group);
    if (rc < 0) kept_reports.erase(it);  // the device may have changed: made again next time
    return rc;
}

// Drops the frames but leaves the socket open, as it is not bound to a device.
void igmp_reports_stale() { kept_reports.clear(); }
