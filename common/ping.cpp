// Ping probes through the system's ping and ping6 commands, one echo with a
// one-second deadline; the address (and interface) go in as quoted words.
#include "common/ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "common/shellword.h"
#include "common/util.h"

using cvha::shell_quote;

// Tries IPv4 first, then IPv6. Only numeric addresses pass, since inet_pton resolves no host
// names. On 1 or -1 no family is stored.
int read_iptype_by_ipaddr(const std::string& address, int* family, int verbose) {
    if (family == nullptr) return -1;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        *family = 4;
        return 0;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        *family = 6;
        return 0;
    }
    if (verbose == 1) std::fprintf(stderr, "Invalid IP address: %s\n", address.c_str());
    return 1;
}

int ping4_host(const std::string& address) {
    // Any nonzero result of the command becomes 1.
    return ha_popen("ping -w 1 -c 1 " + shell_quote(address) + " >> /dev/null 2>&1", 1) == 0 ? 0 : 1;
}

int ping6_host(const std::string& address, const std::optional<std::string>& ifname) {
    if (address.empty()) return -1;
    std::string cmd = "ping6 -w 1 -c 1 " + shell_quote(address);
    // A link-local address such as fe80::1 exists on every link, so the interface has to tell
    // ping6 which one to use.
    if (ifname) cmd += " -I " + shell_quote(*ifname);
    return ha_popen(cmd + " >> /dev/null 2>&1", 1) == 0 ? 0 : 1;
}

int ping_host(const std::string& address) {
    if (address.empty()) return -1;
    int family = 0;
    // An invalid address, reported on standard error, becomes -1, so 1 from this function means
    // that the probe itself failed. Past this line family is 4 or 6.
    if (read_iptype_by_ipaddr(address, &family, 1) != 0) return -1;
    return family == 4 ? ping4_host(address) : ping6_host(address, std::nullopt);
}
