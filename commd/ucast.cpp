// The `ucast` medium: UDP unicast over IPv4 to one target per medium, both
// sockets bound to the medium's device, on the decided unicast port.
#include "commd/ucast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "commd/params.h"
#include "common/eth.h"

namespace {

// Turns a device and a list of target addresses into one medium per target, and supplies the
// functions that open, read, write and close each of them. Parsing creates the private record with
// its port and destination, opening fills in its two sockets, and reads and writes then work on
// those sockets. The outside reaches these functions through ucastOps, whose address also serves
// as the type tag that data_of checks. The media share one receive buffer and one cached port, so
// a packet returned by a read lasts until the next read on any of them.
constexpr int UDPPORT = 694;

// The state behind comm_medium::pd. A descriptor of -1 means there is no socket, so a medium that
// was parsed but never opened closes nothing in the destructor. Code that closes a descriptor by
// hand must put -1 back, or the destructor would close that number again after it may have been
// reused.
struct ucast_medium_data {
    std::string interface;
    in_addr heartaddr{};
    sockaddr_in addr{};
    int port = 0;
    int rsocket = -1;
    int wsocket = -1;
    ~ucast_medium_data() {
        if (rsocket >= 0) close(rsocket);
        if (wsocket >= 0) close(wsocket);
    }
};

// Shared by all ucast media and returned to the caller by ucast_read, which makes reads neither
// reentrant nor independent between media.
char ucast_pkt[UCAST_PKT_BUF];
int localudpport = -1;  // decided on the first medium of this process

// Comparing the operations table before the cast is what makes static_cast valid: pd has lost its
// type, and a record of another kind would be read with the wrong layout.
ucast_medium_data* data_of(comm_medium* mp) {
    if (mp == nullptr || mp->vf != &ucastOps) std::abort();  // another kind's medium
    return static_cast<ucast_medium_data*>(mp->pd.get());
}

// The udpport parameter wins, then the ha-cluster/udp service entry, then UDPPORT. A positive
// result is cached, so later media of this process use the same port even if the parameter
// changes.
int decide_port() {
    if (localudpport > 0) return localudpport;
    if (std::optional<std::string> v = GetParameterValue("udpport")) {
        localudpport = std::atoi(v->c_str());
        if (localudpport <= 0) cl_log(LOG_ERR, "ucast: bad port number %s", v->c_str());
    } else if (servent* se = getservbyname("ha-cluster", "udp")) {
        // s_port holds the port in network byte order inside an int, so it is cut to 16 bits
        // before swapping. Port 694 is 0x02B6; a little-endian host sees 0xB602 here and ntohs
        // gives 694 back.
        localudpport = ntohs(static_cast<uint16_t>(se->s_port));
    } else {
        localudpport = UDPPORT;
    }
    return localudpport;
}

bool is_dotted_ipv4(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

int ucast_parse(const char* line) {
    std::istringstream in(line != nullptr ? line : "");
    std::string dev;
    if (!(in >> dev)) return 1;
    std::vector<std::string> targets;
    for (std::string t; in >> t;) targets.push_back(t);
    if (targets.empty()) {
        cl_log(LOG_ERR, "ucast: [%s] missing target IP address/hostname", dev.c_str());
        return 0;
    }
    for (const std::string& target : targets) {
        std::uint32_t own = 0;
        // When the device's address cannot be read, no target is taken for our own and the loop
        // carries on. The address goes into s_addr unswapped, so it is expected in network byte
        // order.
        if (eth_get_if_addr(dev, own) == 0) {
            char text[INET_ADDRSTRLEN] = "";
            in_addr a{};
            a.s_addr = own;
            inet_ntop(AF_INET, &a, text, sizeof text);
            if (target == text) continue;
        }
        if (!is_dotted_ipv4(target)) continue;
        const int port = decide_port();
        int rc = 0;
        const addrinfo_ptr res = resolve_datagram(AF_INET, target.c_str(), nullptr, 0, &rc);
        if (!res) {
            cl_log(LOG_ERR, "ucast: cannot resolve hostname");
            cl_log(LOG_ERR, "ucast: interface [%s] does not exist", dev.c_str());
            cl_log(LOG_ERR, "ucast_new [%s] [%s] failed", dev.c_str(), target.c_str());
            // Stops at the first failing target; media for the targets before it have already been
            // handed to add_medium.
            return 0;
        }
        // Both sockets stay at -1 until ucast_open. The shared pointer keeps the record's own
        // deleter, so its destructor runs when the last owner lets go.
        auto pd = std::make_shared<ucast_medium_data>();
        pd->interface = dev;
        pd->heartaddr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
        pd->port = port;
        pd->addr.sin_family = AF_INET;
        pd->addr.sin_port = htons(static_cast<uint16_t>(port));
        pd->addr.sin_addr = pd->heartaddr;
        auto mp = std::make_unique<comm_medium>();
        mp->pd = pd;
        // The name is the device alone, so two targets on one device give two media with equal
        // names.
        mp->name = dev;
        mp->vf = &ucastOps;
        mp->type = ucastOps.mtype();
        mp->description = ucastOps.descr();
        cl_log(LOG_DEBUG, "ucast_new [%s] [%s]", dev.c_str(), target.c_str());
        (void)add_medium(std::move(mp));  // a refusal is logged and fails the setter
    }
    return 1;
}

// The text in what is used as the format and must hold exactly one %s, for the errno message. A
// failure is logged and the socket is still used.
void set_cloexec(int fd, const char* what) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) cl_log(LOG_ERR, what, std::strerror(errno));
}

[[nodiscard]] int ucast_close(comm_medium* mp);

// Opens the write socket first, then the read socket, and returns 1 when both are usable. The
// kernel device binding is mandatory for both, while a refused IP_TOS, SO_REUSEADDR or
// close-on-exec is merely logged.
[[nodiscard]] int ucast_open(comm_medium* mp) {
    ucast_medium_data* ei = data_of(mp);
    const char* dev = ei->interface.c_str();

    ei->wsocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (ei->wsocket < 0) {
        cl_log(LOG_ERR, "ucast: Error creating write socket: %s", std::strerror(errno));
    } else {
        const int tos = IPTOS_LOWDELAY;
        if (setsockopt(ei->wsocket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0) {
            cl_log(LOG_ERR, "ucast: error setting socket option IP_TOS: %s", std::strerror(errno));
        } else {
            cl_log(LOG_INFO, "ucast: write socket priority set to IPTOS_LOWDELAY on %s", dev);
        }
        if (!bind_socket_to_device(ei->wsocket, ei->interface)) {
            cl_log(LOG_ERR, "ucast: error setting option SO_BINDTODEVICE(w) on %s: %s", dev,
                   std::strerror(errno));
            // Closed after the message above, because close may overwrite the errno that it
            // prints.
            close(ei->wsocket);
            ei->wsocket = -1;
            return 0;
        }
        cl_log(LOG_INFO, "ucast: bound send socket to device: %s", dev);
        set_cloexec(ei->wsocket, "ucast: error setting close-on-exec flag: %s");
    }
    if (ei->wsocket < 0) return 0;

    bool ok = false;
    ei->rsocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (ei->rsocket < 0) {
        cl_log(LOG_ERR, "ucast: error creating read socket: %s", std::strerror(errno));
    } else {
        const int one = 1;
        // Must come before bind to have an effect. Each medium binds its own read socket to the
        // same port and wildcard address, so a second target on one device depends on it.
        if (setsockopt(ei->rsocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
            cl_log(LOG_ERR, "ucast: error setting socket option SO_REUSEADDR: %s", std::strerror(errno));
        } else {
            cl_log(LOG_INFO, "ucast: set SO_REUSEADDR");
        }
        if (!bind_socket_to_device(ei->rsocket, ei->interface)) {
            cl_log(LOG_ERR, "ucast: error setting option SO_BINDTODEVICE(r) on %s: %s", dev,
                   std::strerror(errno));
        } else {
            cl_log(LOG_INFO, "ucast: bound receive socket to device: %s", dev);
            sockaddr_in my{};
            my.sin_family = AF_INET;
            my.sin_port = htons(static_cast<uint16_t>(ei->port));
            // Accepts packets for any local address; the device binding above restricts which
            // interface they may arrive on.
            my.sin_addr.s_addr = htonl(INADDR_ANY);
            // Waits for a busy port: ten tries with a one-second pause between them, so this can
            // block the caller for about nine seconds. The tenth EADDRINUSE, or any other error at
            // once, falls through to the give-up message.
            for (int attempt = 1; attempt <= 10; ++attempt) {
                if (bind(ei->rsocket, reinterpret_cast<sockaddr*>(&my), sizeof my) == 0) {
                    ok = true;
                    break;
                }
                if (errno == EADDRINUSE && attempt < 10) {
                    cl_log(LOG_ERR, "ucast: Can't bind (EADDRINUSE), retrying");
                    sleep(1);
                    continue;
                }
                cl_log(LOG_ERR, "ucast: unable to bind socket. Giving up: %s", std::strerror(errno));
                break;
            }
            if (ok) {
                set_cloexec(ei->rsocket, "ucast: error setting close-on-exec flag: %s");
                char target[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &ei->heartaddr, target, sizeof target);
                cl_log(LOG_INFO, "ucast: started on port %d interface %s to %s", ei->port, dev, target);
            }
        }
    }
    // The read socket is closed and reset here, so ucast_close receives -1 for it and the still
    // open write socket.
    if (!ok) {
        if (ei->rsocket >= 0) close(ei->rsocket);
        ei->rsocket = -1;
        (void)ucast_close(mp);  // failing already
        return 0;
    }
    return 1;
}

[[nodiscard]] int ucast_close(comm_medium* mp) {
    ucast_medium_data* ei = data_of(mp);
    return close_medium_sockets(ei->rsocket, ei->wsocket);
}

// Returns the shared buffer, or null when nothing usable came, in which case *lenp is left alone.
// The length counts the added terminator: a 100-byte datagram reports 101.
void* ucast_read(comm_medium* mp, int* lenp) {
    ucast_medium_data* ei = data_of(mp);
    // recvfrom overwrites this length with the sender's size, so it has to be reset to the full
    // capacity before each call.
    mp->rfromlen = sizeof mp->rfrom;
    const ssize_t n = recvfrom(ei->rsocket, ucast_pkt, sizeof ucast_pkt - 1, 0,
                               reinterpret_cast<sockaddr*>(&mp->rfrom), &mp->rfromlen);
    if (n < 0) {
        mp->rfromlen = 0;
        // An interrupted call is no error: it returns null without a message.
        if (errno != EINTR) cl_log(LOG_ERR, "ucast: error receiving from socket: %s", std::strerror(errno));
        return nullptr;
    }
    // UDP permits empty datagrams, so zero does not mean that the peer closed anything.
    if (n == 0) {
        cl_log(LOG_ERR, "ucast: received zero bytes");
        return nullptr;
    }
    ucast_pkt[n] = '\0';
    *lenp = static_cast<int>(n) + 1;
    if (debug_level > 3 && mp->rfrom.ss_family == AF_INET) {
        char sender[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&mp->rfrom)->sin_addr, sender, sizeof sender);
        cl_log(LOG_DEBUG, "ucast: received %d byte packet from %s", static_cast<int>(n), sender);
    }
    // The packet itself is never logged: it carries a digest.
    return ucast_pkt;
}

// Returns 1 when the whole packet went out in one datagram, otherwise 0. The quiet flag silences
// the message but not the failure result. A negative len must not be passed, since it is cast to
// size_t.
int ucast_write(comm_medium* mp, void* pkt, int len) {
    ucast_medium_data* ei = data_of(mp);
    const ssize_t rc = sendto(ei->wsocket, pkt, static_cast<size_t>(len), 0,
                              reinterpret_cast<sockaddr*>(&ei->addr), sizeof ei->addr);
    if (rc != len) {
        if (!mp->quiet) {
            cl_log(LOG_ERR, "Unable to send [%d] ucast packet: %s", static_cast<int>(rc), std::strerror(errno));
        }
        return 0;
    }
    if (debug_level > 3) {
        char target[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &ei->heartaddr, target, sizeof target);
        cl_log(LOG_DEBUG, "ucast: sent %d bytes to %s", static_cast<int>(rc), target);
    }
    return 1;
}

std::string ucast_mtype() { return "ucast"; }
std::string ucast_descr() { return "UDP/IP unicast"; }
int ucast_isping() { return 0; }

}  // namespace

// Filled by position, so the order has to follow the fields of medium_ops. The extern declaration
// in the header gives this const object external linkage.
const medium_ops ucastOps = {nullptr,     ucast_parse, ucast_open,  ucast_close, ucast_read,
                             ucast_write, ucast_mtype, ucast_descr, ucast_isping};

void register_ucast_media() {
    register_medium_kind("ucast", &ucastOps);
    register_medium_kind("ucast6", &ucast6Ops);
}
