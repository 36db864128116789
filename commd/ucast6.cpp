// The `ucast6` medium: UDP unicast over IPv6 to one numeric target per
// medium (link-local targets scoped to the device), bound to the device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "commd/params.h"
#include "commd/ucast.h"
#include "common/eth.h"

namespace {

// Builds one medium per numeric IPv6 target and supplies the functions that open, read, write and
// close it. Parsing does the address work up front, storing a ready destination and a ready local
// address, so opening only creates, binds and tunes sockets and writing only sends. The functions
// are reached through ucast6Ops, whose address data_of uses to recognise its own media. All media
// share one receive buffer and one cached port.
constexpr int UDPPORT = 694;
// Passed by address to setsockopt, which expects an int, so the type must stay int.
constexpr int SOCKBUF = 1048576;

// Descriptors use -1 for "no socket", which keeps the destructor from closing anything on a medium
// that was never opened.
struct ucast6_private {
    std::string interface;
    std::string target;  // at most 79 characters
    // Passed to sendto as it stands, including port and scope id.
    sockaddr_in6 dest{};
    // Wildcard address and port for the read socket's bind.
    sockaddr_in6 local{};
    // Used for log messages; the port that takes effect is already inside dest and local, so
    // changing this field alone moves no traffic.
    unsigned port = 0;
    int rsocket = -1;
    int wsocket = -1;
    ~ucast6_private() {
        if (rsocket >= 0) close(rsocket);
        if (wsocket >= 0) close(wsocket);
    }
};

// One buffer for all ucast6 media: a read on any of them overwrites the previous packet.
char ucast6_pkt[UCAST_PKT_BUF];
// A long, so that -1 for "undecided" stays distinct from every port number.
long ucast6_port = -1;  // decided on the first medium of this process

ucast6_private* data_of(comm_medium* mp) {
    if (mp == nullptr || mp->vf != &ucast6Ops) std::abort();  // another kind's medium
    return static_cast<ucast6_private*>(mp->pd.get());
}

// Looks at the udpport parameter first, then the ha-cluster/udp service entry, then UDPPORT, and
// remembers the outcome for later media.
unsigned decide_port() {
    if (ucast6_port >= 0) return static_cast<unsigned>(ucast6_port);
    if (std::optional<std::string> v = GetParameterValue("udpport")) {
        char* end = nullptr;
        // strtoul sets errno on overflow but never clears it, so an old error would otherwise look
        // like a bad number.
        errno = 0;
        const unsigned long n = std::strtoul(v->c_str(), &end, 10);
        if (end == v->c_str() || *end != '\0' || errno != 0 || n == 0 || n >= 65536) {
            cl_log(LOG_ERR, "ucast6: bad port number %s", v->c_str());
        }
        ucast6_port = static_cast<long>(n & 0xffff);
    } else if (servent* se = getservbyname("ha-cluster", "udp")) {
        ucast6_port = ntohs(static_cast<uint16_t>(se->s_port));
    } else {
        ucast6_port = UDPPORT;
    }
    return static_cast<unsigned>(ucast6_port);
}

// A first byte of 0xff marks multicast. So ff02::1, :: and ::1 are skipped, while fe80::1 and
// global addresses pass.
bool skip_address(const in6_addr& a) {
    return a.s6_addr[0] == 0xff || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a);
}

// Reads "device target..." and, unlike the IPv4 kind, fails with 0 on a blank line and requires
// the device to exist already. Our own address and unusable targets are passed over silently; a
// target that fails later ends the whole line with 0, after earlier ones were handed to
// add_medium.
int ucast6_parse(const char* line) {
    std::istringstream in(line != nullptr ? line : "");
    std::string dev;
    if (!(in >> dev)) {
        cl_log(LOG_ERR, "ucast6 statement without device");
        return 0;
    }
    if (if_nametoindex(dev.c_str()) == 0) {
        cl_log(LOG_ERR, "ucast6 device [%s] is invalid or not set up properly", dev.c_str());
        return 0;
    }
    std::vector<std::string> targets;
    for (std::string t; in >> t;) targets.push_back(t);
    if (targets.empty()) {
        cl_log(LOG_ERR, "ucast6: [%s] missing target IPv6 address/hostname", dev.c_str());
        return 0;
    }
    for (const std::string& target : targets) {
        std::string own;
        // A plain text comparison: the target must be spelled just as the address lookup writes it
        // to count as our own.
        if (eth_get_ip_addr(AF_INET6, dev, own, INET6_ADDRSTRLEN) == 0 && own == target) continue;
        // inet_pton rejects a scope suffix, so "fe80::1%eth0" is tested as "fe80::1". Without a
        // '%', find returns npos and the whole text is kept.
        std::string bare = target.substr(0, target.find('%')).substr(0, 46);
        in6_addr a{};
        if (inet_pton(AF_INET6, bare.c_str(), &a) != 1 || skip_address(a)) continue;
        const unsigned port = decide_port();
        const std::string porttext = std::to_string(port);

        auto pd = std::make_shared<ucast6_private>();
        pd->interface = dev;
        pd->port = port;
        int rc = 0;
        // The target goes in with its scope suffix, so a scope given in the configuration can be
        // checked below. The numeric flags rule out name and service lookups.
        const addrinfo_ptr dest =
            resolve_datagram(AF_INET6, target.c_str(), porttext.c_str(), AI_NUMERICHOST | AI_NUMERICSERV, &rc);
        // The length check guards the memcpy into the fixed-size dest below.
        if (!dest || dest->ai_addrlen > sizeof pd->dest) {
            cl_log(LOG_ERR, "getaddrinfo([%s]:%s): %s", target.c_str(), porttext.c_str(), gai_strerror(rc));
            cl_log(LOG_ERR, "ucast6_new [%s] [%s] failed", dev.c_str(), target.c_str());
            return 0;
        }
        std::memcpy(&pd->dest, dest->ai_addr, dest->ai_addrlen);

        // Rewrites the address in its canonical form, so "2001:DB8:0::1" is logged as
        // "2001:db8::1".
        char canon[INET6_ADDRSTRLEN] = "";
        inet_ntop(AF_INET6, &pd->dest.sin6_addr, canon, sizeof canon);
        pd->target = canon;
        // A link-local address means nothing without its interface. If eth0 has index 2, "fe80::1"
        // on eth0 gets scope 2, while a target already scoped to index 3 is refused.
        if (IN6_IS_ADDR_LINKLOCAL(&pd->dest.sin6_addr)) {
            const unsigned index = if_nametoindex(dev.c_str());
            // The device existed at the top of this function but can disappear in between; index 0
            // would leave the destination without a scope.
            if (index == 0) {
                cl_log(LOG_ERR, "ucast6: device %s just vanished?", dev.c_str());
                return 0;
            }
            if (pd->dest.sin6_scope_id == 0) {
                pd->dest.sin6_scope_id = index;
            } else if (pd->dest.sin6_scope_id != index) {
                cl_log(LOG_ERR, "ucast6: index %u does not match scope id %u for device %s", index,
                       pd->dest.sin6_scope_id, dev.c_str());
                return 0;
            }
            const std::string scoped = pd->target + "%" + dev;
            // A longer text keeps the bare address. This affects log messages alone, since sending
            // uses dest.
            if (scoped.size() <= 79) pd->target = scoped;
        }

        // No host together with AI_PASSIVE asks for the wildcard address, so the read socket takes
        // packets for any local address on the device.
        const addrinfo_ptr local =
            resolve_datagram(AF_INET6, nullptr, porttext.c_str(), AI_PASSIVE | AI_NUMERICSERV, &rc);
        if (!local || local->ai_addrlen > sizeof pd->local) {
            cl_log(LOG_DEBUG, "getaddrinfo([::]:%s): %s", porttext.c_str(), gai_strerror(rc));
            return 0;
        }
        std::memcpy(&pd->local, local->ai_addr, local->ai_addrlen);

        auto mp = std::make_unique<comm_medium>();
        mp->pd = pd;
        mp->name = dev;
        mp->vf = &ucast6Ops;
        mp->type = ucast6Ops.mtype();
        mp->description = ucast6Ops.descr();
        cl_log(LOG_DEBUG, "ucast6_new [%s] [%s]", dev.c_str(), target.c_str());
        (void)add_medium(std::move(mp));  // a refusal is logged and fails the setter
    }
    return 1;
}

// Best effort: the results are ignored, and the kernel may grant less than asked because of its
// own limits.
void set_buffers(int fd) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SOCKBUF, sizeof SOCKBUF);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SOCKBUF, sizeof SOCKBUF);
}

[[nodiscard]] int ucast6_close(comm_medium* mp);

// Write socket first, then read socket; 1 means both are bound to the device and the read socket
// has its port. A refused device binding fails the open, whereas buffer sizes, SO_REUSEADDR and
// close-on-exec do not.
[[nodiscard]] int ucast6_open(comm_medium* mp) {
    ucast6_private* ei = data_of(mp);
    const char* dev = ei->interface.c_str();

    ei->wsocket = socket(AF_INET6, SOCK_DGRAM, 0);
    if (ei->wsocket < 0) {
        cl_log(LOG_ERR, "Error getting socket: %s", std::strerror(errno));
        return 0;
    }
    set_buffers(ei->wsocket);
    if (!bind_socket_to_device(ei->wsocket, ei->interface)) {
        cl_log(LOG_ERR, "ucast6: error setting option SO_BINDTODEVICE(w) on %s: %s", dev, std::strerror(errno));
        close(ei->wsocket);
        ei->wsocket = -1;
        return 0;
    }
    cl_log(LOG_DEBUG, "ucast6: bound send socket to device: %s", dev);
    if (fcntl(ei->wsocket, F_SETFD, FD_CLOEXEC) < 0) {
        cl_log(LOG_ERR, "ucast6: Error setting the close-on-exec flag: %s", std::strerror(errno));
    }

    bool ok = false;
    ei->rsocket = socket(AF_INET6, SOCK_DGRAM, 0);
    if (ei->rsocket < 0) {
        cl_log(LOG_ERR, "ucast6: Error getting socket");
    } else {
        const int one = 1;
        // Every medium binds the same wildcard address and port, so several targets on one device
        // rely on this being set before bind.
        if (setsockopt(ei->rsocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
            cl_log(LOG_ERR, "ucast6: Error setsockopt(SO_REUSEADDR)");
        }
        set_buffers(ei->rsocket);
        if (!bind_socket_to_device(ei->rsocket, ei->interface)) {
            cl_log(LOG_ERR, "ucast6: error setting option SO_BINDTODEVICE(r) on %s: %s", dev,
                   std::strerror(errno));
        } else {
            cl_log(LOG_DEBUG, "ucast6: bound receive socket to device: %s", dev);
            // Fifty tries with a one-second pause between them, so a port that stays busy can hold
            // the caller for about 49 seconds. Errors other than EADDRINUSE end the loop
            // immediately.
            for (int attempt = 1; attempt <= 50; ++attempt) {
                if (bind(ei->rsocket, reinterpret_cast<sockaddr*>(&ei->local), sizeof ei->local) == 0) {
                    ok = true;
                    break;
                }
                if (errno == EADDRINUSE && attempt < 50) {
                    cl_log(LOG_WARNING, "ucast6: Can't bind (EADDRINUSE), retrying");
                    sleep(1);
                    continue;
                }
                cl_log(LOG_ERR, "ucast6: Unable to bind socket to %s %u. Giving up: %s", ei->target.c_str(),
                       ei->port, std::strerror(errno));
                break;
            }
            if (ok) {
                if (fcntl(ei->rsocket, F_SETFD, FD_CLOEXEC) < 0) {
                    cl_log(LOG_ERR, "ucast6: Error setting the close-on-exec flag: %s", std::strerror(errno));
                }
                cl_log(LOG_DEBUG, "ucast6: started for [%s]:%u on interface %s", ei->target.c_str(), ei->port, dev);
            }
        }
    }
    // Resets the read socket before the common close, which then has just the write socket left to
    // deal with.
    if (!ok) {
        if (ei->rsocket >= 0) close(ei->rsocket);
        ei->rsocket = -1;
        (void)ucast6_close(mp);  // failing already
        return 0;
    }
    return 1;
}

[[nodiscard]] int ucast6_close(comm_medium* mp) {
    ucast6_private* ei = data_of(mp);
    return close_medium_sockets(ei->rsocket, ei->wsocket);
}

void* ucast6_read(comm_medium* mp, int* lenp) {
    ucast6_private* ei = data_of(mp);
    return receive_medium_packet(mp, ei->rsocket, ucast6_pkt, sizeof ucast6_pkt, lenp, "ucast6: ");
}

// Returns 1 if the full length was sent and 0 otherwise; quiet suppresses the log line, not the
// result. len must not be negative because of the cast to size_t.
int ucast6_write(comm_medium* mp, void* pkt, int len) {
    ucast6_private* ei = data_of(mp);
    const ssize_t rc = sendto(ei->wsocket, pkt, static_cast<size_t>(len), 0,
                              reinterpret_cast<sockaddr*>(&ei->dest), sizeof ei->dest);
    if (rc != len) {
        if (!mp->quiet) {
            cl_log(LOG_ERR, "Unable to send HBcomm packet %s[%s]:%u len=%d [%d]: %s", ei->interface.c_str(),
                   ei->target.c_str(), ei->port, len, static_cast<int>(rc), std::strerror(errno));
        }
        return 0;
    }
    return 1;
}

std::string ucast6_mtype() { return "ucast6"; }
std::string ucast6_descr() { return "UDP/IPv6 unicast"; }
int ucast6_isping() { return 0; }

}  // namespace

// Positional, so the entries must keep the field order of medium_ops.
const medium_ops ucast6Ops = {nullptr,      ucast6_parse, ucast6_open,  ucast6_close, ucast6_read,
                              ucast6_write, ucast6_mtype, ucast6_descr, ucast6_isping};
