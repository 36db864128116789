// hwaddrq stand-in: lists this node's network interfaces in
// /var/corvaneha/mac_local.cf, one line each: node name, interface, hardware
// address, then the interface's addresses. Loopback and IPv6 link-local
// addresses are left out. Exit 0 when the file was written, 1 otherwise.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/kvfile.h"
#include "common/c_ptr.h"
#include "common/nodeinfo.h"
#include "common/paths.h"

namespace {

// getifaddrs returns one entry per address, so an interface shows up several times; entries with
// the same base name are merged into one of these. Index 0 means not looked up yet, since real
// interface indexes start at 1.
struct Nic {
    unsigned index = 0;
    std::string hwaddr = "00:00:00:00:00:00";
    std::vector<std::string> addrs;
    bool loopback = false;
};

// The buffer holds the longest piece, a colon, two hex digits and the terminating zero. Bytes 02
// 00 5e become "02", ":00", ":5e", joined as 02:00:5e. A zero-length address gives the all-zero
// text, so the column is never empty.
std::string hw_text(const sockaddr_ll* ll) {
    std::string out;
    char part[4];
    for (int i = 0; i < ll->sll_halen; ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", ll->sll_addr[i]);
        out += part;
    }
    return out.empty() ? "00:00:00:00:00:00" : out;
}

}  // namespace

int main() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        std::perror("hwaddrq: getifaddrs");
        return 1;
    }
    // The list is freed on each return from here on. Names and addresses point into it, so the
    // loop copies what it keeps into strings.
    cvha::c_ptr<ifaddrs, freeifaddrs> owner(list);
    std::map<std::string, Nic> nics;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr) continue;
        // An alias label "eth0:1" belongs to eth0.
        std::string name = i->ifa_name;
        // Without a colon find gives npos and the whole name stays.
        name = name.substr(0, name.find(':'));
        Nic& nic = nics[name];
        // if_nametoindex gives 0 on failure; the next entry of the same interface then tries
        // again.
        if (nic.index == 0) nic.index = if_nametoindex(name.c_str());
        if ((i->ifa_flags & IFF_LOOPBACK) != 0) nic.loopback = true;
        // The entry in nics exists by now, so an interface without an address still gets its line.
        if (i->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = "";
        switch (i->ifa_addr->sa_family) {
        case AF_PACKET:
            nic.hwaddr = hw_text(reinterpret_cast<const sockaddr_ll*>(i->ifa_addr));
            break;
        case AF_INET:
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            nic.addrs.emplace_back(text);
            break;
        case AF_INET6: {
            const auto* a6 = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
            if (IN6_IS_ADDR_LINKLOCAL(a6)) break;
            inet_ntop(AF_INET6, a6, text, sizeof text);
            nic.addrs.emplace_back(text);
            break;
        }
        default:
            break;
        }
    }
    // Sorting by index gives the kernel's order; by name, eth10 would come before eth2.
    std::map<unsigned, std::string> order;
    for (const auto& [name, nic] : nics)
        if (!nic.loopback) order.emplace(nic.index, name);

    const std::string node = ha_get_localnode();
    std::string content;
    for (const auto& [index, name] : order) {
        const Nic& nic = nics[name];
        content += node + " " + name + " " + nic.hwaddr;
        for (const auto& a : nic.addrs) content += " " + a;
        content += "\n";
    }
    // An empty list is still a list: the node has no interface but loopback.
    if (write_lines_to_file(cvha::MAC_LOCAL_CF, {content.empty() ? std::string("# no interfaces\n") : content},
                            0644) != 0) {
        std::fprintf(stderr, "hwaddrq: cannot write %s\n", cvha::MAC_LOCAL_CF);
        return 1;
    }
    return 0;
}
