// The `mcast` medium: UDP to an IPv4 multicast group on one device, with the
// group, port, TTL and loop of its ha.cf line. The read socket is bound to
// the device so that media sharing group and port on different devices each
// see only their own device's traffic.
#include "commd/mcast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/fd.h"

namespace {

// Turns one ha.cf line into a medium and moves heartbeat packets through it as IPv4 multicast
// datagrams. Parsing checks the words from left to right and keeps the result in an mcast_private
// held by the medium; opening makes the write socket and then the read socket from it, and reads
// and writes use these until closing. The functions are reached through mcastOps, whose address
// also marks a medium as this kind. A failed write may close and reopen both sockets, and the
// device's address is looked up afresh at each opening.
constexpr int PKT_BUF = 262144;
// This limit and the next count tries with a 1 s sleep between them, so 10 attempts sleep at most
// 9 s.
constexpr int GETADDR_ATTEMPTS = 10;
constexpr int BIND_ATTEMPTS = 10;

// State of one medium, held through the medium's pd. A socket of -1 means none is open; the
// destructor closes whatever is not negative, so code that closes a descriptor itself must set it
// back to -1.
struct mcast_private {
    std::string interface;
    in_addr mcast{};     // the group
    sockaddr_in addr{};  // destination: group and port
    // Host byte order, for bind and the logs; addr.sin_port holds the same port in network order.
    int port = 0;
    int rsocket = -1;
    int wsocket = -1;
    // ttl and loop stay single bytes because they are passed to setsockopt with their own size,
    // and the IPv4 multicast options accept an unsigned char.
    unsigned char ttl = 1;
    unsigned char loop = 0;
    ~mcast_private() {
        if (rsocket >= 0) close(rsocket);
        if (wsocket >= 0) close(wsocket);
    }
};

// One buffer for all media of this kind in a process, so a packet has to be used before the next
// read.
char mcast_pkt[PKT_BUF];

// pd carries no type, so the cast below is right only for a medium made by mcast_parse; comparing
// the ops address proves that, and a mismatch ends the process.
mcast_private* data_of(comm_medium* mp) {
    if (mp == nullptr || mp->vf != &mcastOps) std::abort();  // another kind's medium
    return static_cast<mcast_private*>(mp->pd.get());
}

std::string group_text(in_addr a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Returns 1 for an empty line without adding a medium, and 0 after a log message for the first
// word that is missing or out of range. Nothing is allocated until all five words have passed.
int mcast_parse(const char* line) {
    std::istringstream in(line != nullptr ? line : "");
    std::string dev, group, port_word, ttl_word, loop_word;
    if (!(in >> dev)) return 1;
    in_addr devaddr{};
    // This only tests that the device is usable; the address is not kept. A device that exists
    // without an address holds up the parsing while the lookup retries.
    if (mcast_if_getaddr(dev, &devaddr) == -1) {
        cl_log(LOG_ERR, "mcast device [%s] is invalid or not set up properly", dev.c_str());
        return 0;
    }
    if (!(in >> group)) {
        cl_log(LOG_ERR, "mcast [%s] missing mcast address", dev.c_str());
        return 0;
    }
    // A text that is not an address reads as 255.255.255.255.
    const std::uint32_t g = ntohl(inet_addr(group.c_str()));
    if (g >> 24 < 224 || g >> 24 > 239) {
        cl_log(LOG_ERR, "mcast [%s] bad addr [%s]", dev.c_str(), group.c_str());
        return 0;
    }
    if (!(in >> port_word)) {
        cl_log(LOG_ERR, "mcast [%s] missing port", dev.c_str());
        return 0;
    }
    // A word without leading digits gives 0 from strtol, which the next test refuses.
    const int port = static_cast<int>(static_cast<std::uint16_t>(std::strtol(port_word.c_str(), nullptr, 10)));
    if (port == 0) {
        cl_log(LOG_ERR, " mcast [%s] bad port [%d]", dev.c_str(), port);
        return 0;
    }
    if (!(in >> ttl_word)) {
        cl_log(LOG_ERR, "mcast [%s] missing ttl", dev.c_str());
        return 0;
    }
    const int ttl = static_cast<int>(static_cast<unsigned char>(std::strtol(ttl_word.c_str(), nullptr, 10)));
    if (ttl > 4) {
        cl_log(LOG_ERR, " mcast [%s] bad ttl [%d]", dev.c_str(), ttl);
        return 0;
    }
    if (!(in >> loop_word)) {
        cl_log(LOG_ERR, "mcast [%s] missing loop", dev.c_str());
        return 0;
    }
    const int loop = static_cast<int>(static_cast<unsigned char>(std::strtol(loop_word.c_str(), nullptr, 10)));
    if (loop > 1) {
        cl_log(LOG_ERR, " mcast [%s] bad loop [%d]", dev.c_str(), loop);
        return 0;
    }

    auto pd = std::make_shared<mcast_private>();
    if (inet_aton(group.c_str(), &pd->mcast) == 0) {
        cl_log(LOG_WARNING, "Error creating mcast_private(%s, %s, %d, %d, %d)", dev.c_str(), group.c_str(), port,
               ttl, loop);
        return 0;
    }
    pd->interface = dev;
    pd->port = port;
    pd->ttl = static_cast<unsigned char>(ttl);
    pd->loop = static_cast<unsigned char>(loop);
    pd->addr.sin_family = AF_INET;
    pd->addr.sin_port = htons(static_cast<std::uint16_t>(port));
    pd->addr.sin_addr = pd->mcast;
    // The medium is filled in completely before it is moved into add_medium; mp is empty
    // afterwards.
    auto mp = std::make_unique<comm_medium>();
    mp->pd = pd;
    mp->name = dev;
    mp->vf = &mcastOps;
    mp->type = mcastOps.mtype();
    mp->description = mcastOps.descr();
    (void)add_medium(std::move(mp));  // a refusal is logged and fails the setter
    return 1;
}

void set_cloexec(int fd) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        cl_log(LOG_WARNING, "Error setting the close-on-exec flag: %s", std::strerror(errno));
    }
}

[[nodiscard]] int mcast_close(comm_medium* mp);

// The write socket: its outbound interface, loop and TTL.
[[nodiscard]] bool open_write_socket(mcast_private* ei) {
    ei->wsocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (ei->wsocket < 0) {
        cl_log(LOG_WARNING, "Error getting socket: %s", std::strerror(errno));
        ei->wsocket = -1;
        return false;
    }
    in_addr ifaddr{};
    // IPv4 names the outbound device by its address, so a failed lookup leaves the option unset
    // and the choice to the kernel's routing. A failure here or in the two options below is only
    // logged, and the socket stays in use.
    if (mcast_if_getaddr(ei->interface, &ifaddr) == -1 ||
        setsockopt(ei->wsocket, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr) < 0) {
        cl_log(LOG_WARNING, "Error setting outbound mcast interface: %s", std::strerror(errno));
    }
    if (setsockopt(ei->wsocket, IPPROTO_IP, IP_MULTICAST_LOOP, &ei->loop, sizeof ei->loop) < 0) {
        cl_log(LOG_WARNING, "Error setting outbound mcast loopback value: %s", std::strerror(errno));
    }
    if (setsockopt(ei->wsocket, IPPROTO_IP, IP_MULTICAST_TTL, &ei->ttl, sizeof ei->ttl) < 0) {
        cl_log(LOG_WARNING, "Error setting outbound mcast TTL: %s", std::strerror(errno));
    }
    set_cloexec(ei->wsocket);
    return true;
}

// The read socket: bound to its device and to group and port, joined to the
// group on the device's address.
[[nodiscard]] bool open_read_socket(mcast_private* ei) {
    const char* dev = ei->interface.c_str();
    ei->rsocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (ei->rsocket < 0) {
        cl_log(LOG_ERR, "Error getting socket");
        return false;
    }
    const int one = 1;
    // Has to precede bind: it lets several sockets hold the same group and port, as media on
    // different devices do.
    if (setsockopt(ei->rsocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        cl_log(LOG_ERR, "Error setsockopt(SO_REUSEADDR)");
    }
    // Bound to the device: a datagram for the group that comes in on another
    // device (another medium with the same group and port) is not ours.
    if (!bind_socket_to_device(ei->rsocket, ei->interface)) {
        cl_log(LOG_ERR, "mcast: error setting option SO_BINDTODEVICE(r) on %s: %s", dev, std::strerror(errno));
        return false;
    }
    sockaddr_in my{};
    my.sin_family = AF_INET;
    my.sin_port = htons(static_cast<std::uint16_t>(ei->port));
    // Binding to the group instead of any address keeps out datagrams sent to another destination
    // on this port.
    my.sin_addr = ei->mcast;
    bool bound = false;
    // Only a busy address is waited for; any other bind error gives up at once.
    for (int attempt = 1; attempt <= BIND_ATTEMPTS; ++attempt) {
        if (bind(ei->rsocket, reinterpret_cast<sockaddr*>(&my), sizeof my) == 0) {
            bound = true;
            break;
        }
        if (errno != EADDRINUSE) {
            cl_log(LOG_WARNING, "Unable to bind socket. Giving up: %s", std::strerror(errno));
            return false;
        }
        if (attempt == BIND_ATTEMPTS) break;
        cl_log(LOG_ERR, "Can't bind (EADDRINUSE), retrying");
        sleep(1);
    }
    if (!bound) {
        cl_log(LOG_INFO, "Someone already listening on port %d [%s]", ei->port, dev);
        cl_log(LOG_INFO, "multicast read process exiting");
        return false;
    }
    ip_mreq mreq{};
    mreq.imr_multiaddr = ei->mcast;
    in_addr ifaddr{};
    // Without an address the kernel chooses the interface for the join.
    if (mcast_if_getaddr(ei->interface, &ifaddr) == -1) ifaddr.s_addr = htonl(INADDR_ANY);
    mreq.imr_interface = ifaddr;
    if (setsockopt(ei->rsocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
        cl_log(LOG_ERR, "Can't join multicast group %s on interface %s", group_text(ei->mcast).c_str(), dev);
        cl_log(LOG_INFO, "multicast read process exiting");
        return false;
    }
    set_cloexec(ei->rsocket);
    cl_log(LOG_DEBUG, "mcast: started for group %s port %d interface %s", group_text(ei->mcast).c_str(), ei->port,
           dev);
    return true;
}

// Returns 1 with both sockets open. If the read side fails, the write socket is closed too, so
// that a medium is not left half open.
[[nodiscard]] int mcast_open(comm_medium* mp) {
    mcast_private* ei = data_of(mp);
    if (!open_write_socket(ei)) return 0;
    if (!open_read_socket(ei)) {
        if (ei->rsocket >= 0) close(ei->rsocket);
        // Set to -1 so that the destructor does not close the same number again, which might by
        // then belong to another file.
        ei->rsocket = -1;
        (void)mcast_close(mp);  // failing already
        return 0;
    }
    return 1;
}

[[nodiscard]] int mcast_close(comm_medium* mp) {
    mcast_private* ei = data_of(mp);
    return close_medium_sockets(ei->rsocket, ei->wsocket);
}

void* mcast_read(comm_medium* mp, int* lenp) {
    mcast_private* ei = data_of(mp);
    return receive_medium_packet(mp, ei->rsocket, mcast_pkt, sizeof mcast_pkt, lenp, "");
}

// Returns 1 when the whole datagram was handed to the kernel, otherwise 0 with the errno of the
// send. The failure path can block for seconds, and the caller must send the packet again if it
// still matters.
int mcast_write(comm_medium* mp, void* pkt, int len) {
    mcast_private* ei = data_of(mp);
    const ssize_t rc = sendto(ei->wsocket, pkt, static_cast<size_t>(len), 0,
                              reinterpret_cast<sockaddr*>(&ei->addr), sizeof ei->addr);
    if (rc == len) return 1;
    // Taken at once, because logging, the lookup and the reopening can all change errno; it is put
    // back before returning.
    const int err = errno;
    if (!mp->quiet) {
        cl_log(LOG_ERR, "Unable to send HBcomm packet %s %s:%u len=%d [%d]: %s", ei->interface.c_str(),
               group_text(ei->mcast).c_str(), static_cast<unsigned>(ei->port), len, static_cast<int>(rc),
               std::strerror(err));
    }
    // The device may have come back (its address again): reopen the medium
    // for the next packets. This packet was not sent either way.
    in_addr ifaddr{};
    // A device still without an address makes this retry before it fails, and then the old sockets
    // are kept. On success the reopening adds at least 4 s: 1 s after closing and 3 s after
    // opening.
    if (mcast_if_getaddr(ei->interface, &ifaddr) == 0) {
        cl_log(LOG_INFO, "Mcast interface %s is valid again, reopen it", ei->interface.c_str());
        (void)mcast_close(mp);  // reopened next
        sleep(1);
        if (mcast_open(mp) == 1) sleep(3);
    }
    errno = err;
    return 0;
}

std::string mcast_mtype() { return "mcast"; }
std::string mcast_descr() { return "UDP/IP multicast"; }
int mcast_isping() { return 0; }

}  // namespace

// The entries are positional and must follow the member order of medium_ops. Code compares the
// address of this object, so a copy of it would not be recognised as this kind.
const medium_ops mcastOps = {nullptr,     mcast_parse, mcast_open,  mcast_close, mcast_read,
                             mcast_write, mcast_mtype, mcast_descr, mcast_isping};

// Only the addresses of the two tables are taken, so mcast6Ops may be defined in another source
// file.
void register_mcast_media() {
    register_medium_kind("mcast", &mcastOps);
    register_medium_kind("mcast6", &mcast6Ops);
}

// Unlike data_of this accepts any medium, even null, and answers with an empty optional instead of
// aborting.
std::optional<in_addr> mcast_group(const comm_medium* mp) {
    if (mp == nullptr || mp->vf != &mcastOps || !mp->pd) return std::nullopt;
    return static_cast<const mcast_private*>(mp->pd.get())->mcast;
}

int mcast_if_getaddr(const std::string& device, in_addr* addr) {
    addr->s_addr = 0;
    if (device.empty()) return 0;
    cvha::Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        cl_log(LOG_ERR, "Error getting socket");
        return -1;
    }
    // Zeroed first and filled with at most IFNAMSIZ - 1 characters, so the name always ends in a
    // null byte.
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, device.c_str(), IFNAMSIZ - 1);  // the first 15 characters
    ifr.ifr_addr.sa_family = AF_INET;
    for (int attempt = 1;; ++attempt) {
        if (ioctl(fd.get(), SIOCGIFADDR, &ifr) == 0) break;
        // EADDRNOTAVAIL means the device exists but has no address yet, which may pass; an unknown
        // device fails with another error and is not retried.
        if (errno == EADDRNOTAVAIL && attempt < GETADDR_ATTEMPTS) {
            sleep(1);
            continue;
        }
        cl_log(LOG_ERR, "Unable to retrieve local interface address for interface [%s] using ioctl(SIOCGIFADDR): %s",
               device.c_str(), std::strerror(errno));
        return -1;
    }
    *addr = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr)->sin_addr;
    return 0;
}
