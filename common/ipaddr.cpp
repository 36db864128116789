// IP address, route and ping helpers. Addresses and interface names are
// validated before they reach a command line.
#include "common/ipaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/eth.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/shellword.h"
#include "common/util.h"

// Classifies address texts, builds and runs route and ping commands, and looks up the interface
// that carries an address. Texts are parsed with inet_pton and interface names pass
// is_valid_ifname before a command string is built; the string then goes to ha_system for routes
// or ha_popen for pings. ping_host picks the family and hands IPv6 to ha_ping6, which can repeat
// ping6_host over the interfaces from eth_get_all_interface. The table must keep the order of the
// ipv6_type_t codes that get_ipv6_type returns.
const char* const g_ipv6_type[] = {
    "invalid address",
    "link-local address",
    "site-local address",
    "loopback address",
    "unspecified address",
    "aggregatable global unicast address",
    "IPv4-Compatible Address",
    "IPv4-mapped address",
    "multicast address",
    nullptr,
};

namespace {

constexpr std::size_t kRouteCmdSize = 256;
// The kernel's name buffer is 16 bytes including the terminating NUL.
constexpr std::size_t kIfNameMax = 15;
constexpr int kHwaddrqTries = 3;

bool is_ipv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& text) {
    in6_addr a{};
    return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// Whether two texts name the same address (whole texts when either is not
// an address).
bool same_address(const std::string& a, const std::string& b) {
    // Sized for IPv6; an IPv4 address fills just the first 4 bytes, which is why the compare
    // length depends on the family.
    unsigned char x[16]{}, y[16]{};
    for (int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, a.c_str(), x) == 1) {
            // Once a parses, b must parse in the same family, so an IPv4 address never equals its
            // IPv4-mapped IPv6 form. Different spellings of one address do match, such as "::1"
            // and "0:0:0:0:0:0:0:1".
            return inet_pton(family, b.c_str(), y) == 1 &&
                   std::memcmp(x, y, family == AF_INET ? 4 : 16) == 0;
        }
    }
    return a == b;
}

// A valid interface name as one shell word: quoted when it holds anything
// beyond the characters names usually have.
std::string shell_word(const std::string& word) {
    for (const unsigned char c : word) {
        if (std::isalnum(c) == 0 && std::strchr("._-@+", c) == nullptr) {
            return cvha::shell_quote(word);
        }
    }
    return word;
}

// Folds every failure into 1, which leaves -1 free in ha_ping6 and ping_host for errors other than
// a missing answer.
int run_ping(const std::string& command) { return ha_popen(command, 1) == 0 ? 0 : 1; }

}  // namespace

bool is_valid_ifname(std::string_view name) {
    if (name.empty() || name.size() > kIfNameMax || name == "." || name == "..") return false;
    for (const unsigned char c : name) {
        // The unsigned char matters here: isspace is undefined for negative values, which a plain
        // char above 0x7f may have. Refusing ':' also refuses alias labels such as "eth0:1".
        if (c == '/' || c == ':' || std::isspace(c) != 0 || c == '\0') return false;
    }
    return true;
}

// family receives the number 4 or 6, not the digit character, and keeps its old value when the
// text is invalid.
int read_iptype_by_ipaddr(const std::string& addr, char& family, int verbose) {
    if (is_ipv4(addr)) {
        family = 4;
        return 0;
    }
    if (is_ipv6(addr)) {
        family = 6;
        return 0;
    }
    if (verbose == 1) std::fprintf(stderr, "Invalid IP address: %s\n", addr.c_str());
    return 1;
}

int get_ipv6_type(const std::string& addr) {
    unsigned char b[16]{};
    if (inet_pton(AF_INET6, addr.c_str(), b) != 1) return IPV6_INVALID;
    // Tests the half-open byte range from..to-1, so zero(0, 12) covers everything before the last
    // four bytes.
    auto zero = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (b[i] != 0) return false;
        }
        return true;
    };
    const std::uint32_t last = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                               (std::uint32_t{b[14]} << 8) | b[15];
    if (b[0] == 0xff) return IPV6_MULTICAST;
    // The mask keeps the top two bits of the second byte, making this a 10-bit prefix: fe80 to
    // febf match, since 0x9a & 0xc0 is 0x80, while fec0 falls to the site-local test.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return IPV6_LINK_LOCAL;
    // Loopback and unspecified must be tested before the IPv4-compatible case, whose twelve
    // leading zero bytes they share; otherwise ::1 would be reported as compatible.
    if (zero(0, 12) && last == 1) return IPV6_LOOPBACK;
    if (zero(0, 12) && last == 0) return IPV6_UNSPECIFIED;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return IPV6_SITE_LOCAL;
    if (!zero(0, 8)) return IPV6_GLOBAL_UNICAST;
    if (b[8] == 0 && b[9] == 0 && b[10] == 0xff && b[11] == 0xff) return IPV6_V4_MAPPED;
    if (!zero(8, 12)) return IPV6_GLOBAL_UNICAST;
    // Bytes 0 to 11 are zero by now and last is at least 2, because 0 and 1 have returned above.
    if (last != 0) return IPV6_V4_COMPATIBLE;
    return IPV6_GLOBAL_UNICAST;
}

int netmask_bits(std::uint32_t mask) {
    // __builtin_ctz is undefined for 0, so this test has to come first.
    if (mask == 0) return -1;
    // Only the lowest set bit counts: 0xffffff00 has 8 trailing zeros and gives 24. Gaps higher up
    // are not noticed, so 0xff00ff00 gives 24 too.
    return 32 - __builtin_ctz(mask);
}

int get_first_ipaddr(const std::vector<std::string>& list, std::string& out, char family) {
    for (const std::string& addr : list) {
        char f = 0;
        // Entries that are not addresses are passed over silently, as verbose is 0.
        if (read_iptype_by_ipaddr(addr, f, 0) == 0 && f == family) {
            out = addr;
            return 0;
        }
    }
    return -1;
}

int get_route_cmd(std::string& out, std::size_t size, const std::string& addr,
                  const std::string& gw_or_dev, char family, int op) {
    const char* word = op == 1 ? "add" : "del";
    std::string cmd;
    if (family == 4) {
        // For IPv4 the target may be a gateway address or a device; the IPv6 branch takes a device
        // only.
        if (!is_ipv4(addr) || (!is_ipv4(gw_or_dev) && !is_valid_ifname(gw_or_dev))) return -1;
        cmd = std::string("route ") + word + " " + addr + " " + shell_word(gw_or_dev);
    } else if (family == 6) {
        if (!is_ipv6(addr) || !is_valid_ifname(gw_or_dev)) return -1;
        cmd = std::string("route -A inet6 ") + word + " " + addr + "/128 dev " +
              shell_word(gw_or_dev);
    } else {
        return -1;
    }
    // The test for 0 must stay first, since size - 1 would wrap to a huge limit. With
    // kRouteCmdSize the longest command is 255 characters. out is written only after this check,
    // so a failure leaves it unchanged.
    if (size == 0 || cmd.size() > size - 1) return -1;  // never run a cut command
    out = cmd;
    return 0;
}

int ha_add_route(const std::string& addr, const std::string& gw_or_dev, char family) {
    std::string cmd;
    if (get_route_cmd(cmd, kRouteCmdSize, addr, gw_or_dev, family, 1) != 0) {
        cl_log(LOG_ERR, "%s: cannot build a route to '%s' by '%s' (family %d)", "ha_add_route",
               addr.c_str(), gw_or_dev.c_str(), family);
        return -1;
    }
    cl_log(LOG_DEBUG, "%s:%s", "ha_add_route", cmd.c_str());
    const int rc = ha_system(cmd, 1, 0);
    if (rc != 0) cl_log(LOG_WARNING, "%s: '%s' failed: %d", "ha_add_route", cmd.c_str(), rc);
    // The caller learns only that a command was built and handed over; a nonzero rc shows up in
    // the log alone.
    return 0;
}

int ping4_host(const std::string& addr) {
    // This check keeps arbitrary text out of the shell command, where addr is inserted unquoted.
    if (!is_ipv4(addr)) return 1;
    return run_ping("ping -w 1 -c 1 " + addr + " >> /dev/null 2>&1");
}

int ping6_host(const std::string& addr, const std::optional<std::string>& ifname) {
    if (!is_ipv6(addr)) return 1;
    if (ifname) {
        if (!is_valid_ifname(*ifname)) return 1;
        return run_ping("ping6 -w 1 -c 1 " + addr + " -I " + shell_word(*ifname) +
                        " >> /dev/null 2>&1");
    }
    return run_ping("ping6 -w 1 -c 1 " + addr + " >> /dev/null 2>&1");
}

int ha_ping6(const std::string& addr, std::string* ifname_out) {
    // A caller that wants the interface name skips the plain ping, because its answer would not
    // tell which interface was used.
    if (ifname_out == nullptr && ping6_host(addr) == 0) return 0;
    std::vector<std::string> names;
    if (eth_get_all_interface(names) != 0) {
        std::fprintf(stderr, "get interface list failed.\n");
        return -1;
    }
    int result = 1;
    for (const std::string& name : names) {
        // Pings run one after another with a one-second limit each, so an address that stays
        // silent costs about a second per interface.
        result = ping6_host(addr, name);
        if (result == 0) {
            if (ifname_out != nullptr) *ifname_out = name;
            return 0;
        }
    }
    return result;
}

int ping_host(const std::string& addr) {
    if (addr.empty()) return -1;
    char family = 0;
    if (read_iptype_by_ipaddr(addr, family, 1) != 0) return -1;
    // family can only be 4 or 6 here. The IPv6 path may also return -1, when there is no interface
    // list.
    return family == 4 ? ping4_host(addr) : ha_ping6(addr, nullptr);
}

int ha_get_nic_by_ipaddr(const std::string& addr, std::string& ifname) {
    if (addr.empty()) return -1;
    // hwaddrq runs only when the file is missing; an existing one is read as it stands.
    if (access(cvha::MAC_LOCAL_CF, F_OK) != 0) {
        // A failed run leaves the file missing, which the open below reports.
        (void)ha_system(std::string(cvha::HWADDRQ_BIN) + " >/dev/null 2>&1", kHwaddrqTries, 0);
    }
    cvha::file_ptr fp(std::fopen(cvha::MAC_LOCAL_CF, "r"));
    if (!fp) {
        std::fprintf(stderr, "%s: fopen file %s fail.\n", "ha_get_nic_by_ipaddr",
                     cvha::MAC_LOCAL_CF);
        return -1;
    }
    std::string line;
    while (cf_read_line(fp.get(), CF_LINE_MAX, line)) {
        const auto words = cf_split_line(line);
        // The size test must precede the indexing. It also drops lines too short to hold a node,
        // an interface and one more word.
        if (!words || words->size() < 3 || (*words)[0][0] == '#') continue;
        // node, interface, hardware address, then the interface's addresses
        for (std::size_t i = 2; i < words->size(); ++i) {
            // The scan begins at the hardware address, which is not an IP text and so matches only
            // when addr is that exact string. The first matching line wins.
            if (same_address((*words)[i], addr)) {
                ifname = (*words)[1];
                return 0;
            }
        }
    }
    return -1;
}
