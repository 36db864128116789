// The `mcast6` medium: UDP to an IPv6 multicast group on one device, with the
// group, port, hops and loop of its ha.cf line; the read socket is bound to
// the device, like the IPv4 kind's.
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

#include "commd/mcast.h"
#include "common/eth.h"

namespace {

constexpr int PKT_BUF = 262144;
// Requested in bytes for each direction, 1 MiB; the kernel may grant less, according to its own
// limits.
constexpr int SOCKBUF = 1048576;
// With a 1 s sleep between tries, a port that stays busy holds up the opening for 49 s.
constexpr int BIND_ATTEMPTS = 50;

// State of one medium, held through the medium's pd. The addresses are ready for use in network
// byte order, while the two strings serve the logs. The destructor closes any socket that is not
// -1.
struct mcast6_private {
    std::string interface;
    std::string mcast6_s;  // the group, canonical (at most 63 characters)
    std::string port_s;    // the resolved port in decimal
    sockaddr_in6 addr{};   // destination: group and port
    sockaddr_in6 saddr{};  // local: any address and the port
    int rsocket = -1;
    int wsocket = -1;
    unsigned char hops = 1;
    unsigned char loop = 0;
    ~mcast6_private() {
        if (rsocket >= 0) close(rsocket);
        if (wsocket >= 0) close(wsocket);
    }
};

// Shared by all media of this kind in a process: the next read overwrites the packet before it.
char mcast6_pkt[PKT_BUF];

// The untyped pd may be cast only after the ops address has shown that mcast6_parse made this
// medium.
mcast6_private* data_of(comm_medium* mp) {
    if (mp == nullptr || mp->vf != &mcast6Ops) std::abort();  // another kind's medium
    return static_cast<mcast6_private*>(mp->pd.get());
}

// ff, flags other than the transient flag clear, scope link, admin, site or
// organisation, and a group id that is not zero.
bool good_group(const std::string& text) {
    in6_addr a{};
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
    // The second byte holds the flags in its high half and the scope in its low half: ff12 has
    // 0x12, below 0x20, and passes, while ff32 has 0x32 and is refused.
    if (a.s6_addr[0] != 0xff || a.s6_addr[1] >= 0x20) return false;
    const int scope = a.s6_addr[1] & 0x0f;
    // For example ff05::1 has scope 5 and passes, and ff0e::1 has scope 14 and is refused.
    if (scope != 2 && scope != 4 && scope != 5 && scope != 8) return false;
    // The group id is bytes 2 to 15, and one non-zero byte is enough: ff02::1 passes through its
    // last byte, ff02:: does not.
    for (int i = 2; i < 16; ++i) {
        if (a.s6_addr[i] != 0) return true;
    }
    return false;
}

// Returns null after logging when either address cannot be resolved. The group must have passed
// good_group, since only its numeric form is asked for here and not whether it is multicast.
std::shared_ptr<mcast6_private> new_private(const std::string& dev, const std::string& group,
                                            const std::string& port_word, int hops, int loop) {
    auto pd = std::make_shared<mcast6_private>();
    int rc = 0;
    auto dest = resolve_datagram(AF_INET6, group.c_str(), port_word.c_str(), AI_NUMERICHOST, &rc);
    // The length is compared with the target before memcpy, so a longer address cannot write past
    // the field.
    if (!dest || dest->ai_addrlen > sizeof pd->addr) {
        cl_log(LOG_ERR, "getaddrinfo([%s]:%s): %s", group.c_str(), port_word.c_str(), gai_strerror(rc));
        return nullptr;
    }
    std::memcpy(&pd->addr, dest->ai_addr, dest->ai_addrlen);
    char canon[INET6_ADDRSTRLEN] = "";
    // Writes the group back in its short form, so FF05:0:0:0:0:0:0:1 appears in the logs as
    // ff05::1.
    inet_ntop(AF_INET6, &pd->addr.sin6_addr, canon, sizeof canon);
    pd->mcast6_s = canon;
    pd->port_s = std::to_string(ntohs(pd->addr.sin6_port));
    // No host together with AI_PASSIVE yields the any address with the same port, which the read
    // socket binds to.
    auto local = resolve_datagram(AF_INET6, nullptr, port_word.c_str(), AI_PASSIVE, &rc);
    if (!local || local->ai_addrlen > sizeof pd->saddr) {
        cl_log(LOG_ERR, "getaddrinfo([::]:%s): %s", port_word.c_str(), gai_strerror(rc));
        return nullptr;
    }
    std::memcpy(&pd->saddr, local->ai_addr, local->ai_addrlen);
    pd->interface = dev;
    pd->hops = static_cast<unsigned char>(hops);
    pd->loop = static_cast<unsigned char>(loop);
    return pd;
}

// Returns 1 once the medium has been passed to add_medium and 0 after a log message otherwise. An
// empty line is an error here, whereas the IPv4 kind accepts it.
int mcast6_parse(const char* line) {
    std::istringstream in(line != nullptr ? line : "");
    std::string dev, group, port_word, hops_word, loop_word;
    if (!(in >> dev)) {
        cl_log(LOG_ERR, "mcast6 statement without device");
        return 0;
    }
    // The device only has to exist; it may still be without an address or not running.
    if (if_nametoindex(dev.c_str()) == 0) {
        cl_log(LOG_ERR, "mcast6 device [%s] is invalid or not set up properly", dev.c_str());
        return 0;
    }
    if (!(in >> group)) {
        cl_log(LOG_ERR, "mcast6 [%s] missing mcast6 address", dev.c_str());
        return 0;
    }
    if (!good_group(group)) {
        cl_log(LOG_ERR, " mcast6 [%s] bad addr [%s]", dev.c_str(), group.c_str());
        return 0;
    }
    if (!(in >> port_word)) {
        cl_log(LOG_ERR, "mcast6 [%s] missing port", dev.c_str());
        return 0;
    }
    if (!(in >> hops_word)) {
        cl_log(LOG_ERR, "mcast6 [%s] missing hops", dev.c_str());
        return 0;
    }
    // After the cast the value is never negative, so the upper bound alone limits it to 0 to 4.
    const int hops = static_cast<int>(static_cast<unsigned char>(std::strtol(hops_word.c_str(), nullptr, 10)));
    if (hops > 4) {
        cl_log(LOG_ERR, " mcast6 [%s] bad hops [%d]", dev.c_str(), hops);
        return 0;
    }
    if (!(in >> loop_word)) {
        cl_log(LOG_ERR, "mcast6 [%s] missing loop", dev.c_str());
        return 0;
    }
    const int loop = static_cast<int>(static_cast<unsigned char>(std::strtol(loop_word.c_str(), nullptr, 10)));
    if (loop >= 2) {
        cl_log(LOG_ERR, " mcast6 [%s] bad loop [%d]", dev.c_str(), loop);
        return 0;
    }
    // The port word has not been checked yet; it is resolved here, and a failure is logged both
    // there and below.
    std::shared_ptr<mcast6_private> pd = new_private(dev, group, port_word, hops, loop);
    if (!pd) {
        cl_log(LOG_ERR, "Error creating mcast6_private(%s, %s, %s, %d, %d)", dev.c_str(), group.c_str(),
               port_word.c_str(), hops, loop);
        return 0;
    }
    auto mp = std::make_unique<comm_medium>();
    mp->pd = pd;
    mp->name = dev;
    mp->vf = &mcast6Ops;
    mp->type = mcast6Ops.mtype();
    mp->description = mcast6Ops.descr();
    (void)add_medium(std::move(mp));  // a refusal is logged and fails the setter
    return 1;
}

// The results are ignored because the sockets also work with the kernel's default sizes.
void set_buffers(int fd) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SOCKBUF, sizeof SOCKBUF);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &SOCKBUF, sizeof SOCKBUF);
}

void set_cloexec(int fd) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        cl_log(LOG_ERR, "Error setting the close-on-exec flag: %s", std::strerror(errno));
    }
}

[[nodiscard]] int mcast6_close(comm_medium* mp);

// Only a failure to create the socket returns false. Options that cannot be set are logged and the
// socket is used without them.
[[nodiscard]] bool open_write_socket(mcast6_private* ei) {
    ei->wsocket = socket(AF_INET6, SOCK_DGRAM, 0);
    if (ei->wsocket < 0) {
        cl_log(LOG_ERR, "Error getting socket: %s", std::strerror(errno));
        ei->wsocket = -1;
        return false;
    }
    set_buffers(ei->wsocket);
    const unsigned index = if_nametoindex(ei->interface.c_str());
    // The destination carries no device of its own, because good_group refuses a group with a
    // %zone suffix, so this option decides where the packets leave. Index 0 means the device is
    // gone and is not passed on.
    if (index == 0 || setsockopt(ei->wsocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) < 0) {
        cl_log(LOG_ERR, "Error setting outbound mcast6 interface: %s", std::strerror(errno));
    }
    // The IPv6 options take an int, unlike the IPv4 ones, so the stored bytes are widened here and
    // for the hops below.
    const int loop = ei->loop != 0 ? 1 : 0;
    if (setsockopt(ei->wsocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        cl_log(LOG_ERR, "Error setting outbound mcast6 loopback value: %s", std::strerror(errno));
    }
    const int hops = ei->hops;
    if (setsockopt(ei->wsocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) < 0) {
        cl_log(LOG_ERR, "Error setting outbound mcast6 hops: %s", std::strerror(errno));
    }
    set_cloexec(ei->wsocket);
    return true;
}

// On false the socket may still be open in rsocket, and mcast6_open closes it. Sharing, buffers
// and device are set before bind, so that the socket is restricted to its device before it can
// receive on the port.
[[nodiscard]] bool open_read_socket(mcast6_private* ei) {
    const char* dev = ei->interface.c_str();
    ei->rsocket = socket(AF_INET6, SOCK_DGRAM, 0);
    if (ei->rsocket < 0) {
        cl_log(LOG_ERR, "Error getting socket");
        return false;
    }
    const int one = 1;
    if (setsockopt(ei->rsocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        cl_log(LOG_ERR, "Error setsockopt(SO_REUSEADDR)");
    }
    set_buffers(ei->rsocket);
    // Bound to the device: the group's datagrams from other devices belong to
    // the media there.
    if (!bind_socket_to_device(ei->rsocket, ei->interface)) {
        cl_log(LOG_ERR, "mcast6: error setting option SO_BINDTODEVICE(r) on %s: %s", dev, std::strerror(errno));
        return false;
    }
    bool bound = false;
    for (int attempt = 1; attempt <= BIND_ATTEMPTS; ++attempt) {
        // Unlike the IPv4 kind this binds to any address, not to the group; the group's traffic is
        // asked for by the join further down.
        if (bind(ei->rsocket, reinterpret_cast<sockaddr*>(&ei->saddr), sizeof ei->saddr) == 0) {
            bound = true;
            break;
        }
        // Waiting helps only while another socket holds the port; other errors end the attempt at
        // once.
        if (errno != EADDRINUSE) {
            cl_log(LOG_ERR, "Unable to bind socket to %s %s. Giving up: %s", ei->mcast6_s.c_str(),
                   ei->port_s.c_str(), std::strerror(errno));
            return false;
        }
        if (attempt == BIND_ATTEMPTS) break;
        cl_log(LOG_WARNING, "Can't bind (EADDRINUSE), retrying");
        sleep(1);
    }
    if (!bound) {
        cl_log(LOG_DEBUG, "Someone already listening on port %s [%s]", ei->port_s.c_str(), dev);
        cl_log(LOG_DEBUG, "multicast read process exiting");
        return false;
    }
    ipv6_mreq mreq{};
    mreq.ipv6mr_multiaddr = ei->addr.sin6_addr;
    // The join names the device by index, so it works without an address on it. The membership
    // lasts until the socket is closed.
    mreq.ipv6mr_interface = if_nametoindex(dev);
    if (setsockopt(ei->rsocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq) < 0) {
        cl_log(LOG_ERR, "Can't join multicast group %s on interface %s", ei->mcast6_s.c_str(), dev);
        cl_log(LOG_INFO, "multicast read process exiting");
        return false;
    }
    set_cloexec(ei->rsocket);
    cl_log(LOG_DEBUG, "mcast6: started for [%s]:%s on interface %s (hops=%d loop=%d)", ei->mcast6_s.c_str(),
           ei->port_s.c_str(), dev, ei->hops, ei->loop);
    return true;
}

// Opens both sockets or neither: when the read side fails, its descriptor is closed and reset
// first, then mcast6_close takes care of the write socket.
[[nodiscard]] int mcast6_open(comm_medium* mp) {
    mcast6_private* ei = data_of(mp);
    if (!open_write_socket(ei)) return 0;
    if (!open_read_socket(ei)) {
        if (ei->rsocket >= 0) close(ei->rsocket);
        ei->rsocket = -1;
        (void)mcast6_close(mp);  // failing already
        return 0;
    }
    return 1;
}

[[nodiscard]] int mcast6_close(comm_medium* mp) {
    mcast6_private* ei = data_of(mp);
    return close_medium_sockets(ei->rsocket, ei->wsocket);
}

void* mcast6_read(comm_medium* mp, int* lenp) {
    mcast6_private* ei = data_of(mp);
    return receive_medium_packet(mp, ei->rsocket, mcast6_pkt, sizeof mcast6_pkt, lenp, "");
}

// Same contract as the IPv4 write: 1 when the whole datagram was accepted, 0 with the errno of the
// send otherwise. It can block while reopening.
int mcast6_write(comm_medium* mp, void* pkt, int len) {
    mcast6_private* ei = data_of(mp);
    const ssize_t rc = sendto(ei->wsocket, pkt, static_cast<size_t>(len), 0,
                              reinterpret_cast<sockaddr*>(&ei->addr), sizeof ei->addr);
    if (rc == len) return 1;
    const int err = errno;
    if (!mp->quiet) {
        cl_log(LOG_ERR, "Unable to send HBcomm packet %s[%s]:%s len=%d [%d]: %s", ei->interface.c_str(),
               ei->mcast6_s.c_str(), ei->port_s.c_str(), len, static_cast<int>(rc), std::strerror(err));
    }
    // A device that runs again is reopened for the next packets; this packet
    // was not sent either way.
    if (eth_is_if_running(ei->interface) > 0 && if_nametoindex(ei->interface.c_str()) != 0) {
        cl_log(LOG_INFO, "Mcast6 interface %s is valid again, reopen it", ei->interface.c_str());
        (void)mcast6_close(mp);  // reopened next
        sleep(1);
        // The pauses add at least 4 s to a successful reopening, and a busy port adds the bind
        // retries.
        if (mcast6_open(mp) == 1) sleep(3);
    }
    // The checks and the reopening may have changed errno, so the caller gets the error of the
    // send itself.
    errno = err;
    return 0;
}

std::string mcast6_mtype() { return "mcast6"; }
std::string mcast6_descr() { return "UDP/IP multicast"; }
int mcast6_isping() { return 0; }

}  // namespace

// The order must match the members of medium_ops. The header's extern declaration makes this const
// object visible to register_mcast_media in the other source file.
const medium_ops mcast6Ops = {nullptr,      mcast6_parse, mcast6_open,  mcast6_close, mcast6_read,
                              mcast6_write, mcast6_mtype, mcast6_descr, mcast6_isping};
