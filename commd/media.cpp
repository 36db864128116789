// The medium table and the registry of medium kinds: the configuration looks
// kinds up by directive name, the kinds' parse operations add their media here.
#include "commd/media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "common/glue.h"
#include "common/ratelimit.h"
#include "common/wire_check.h"

// Keeps two tables, one of operation sets keyed by directive and one of live media, plus helpers
// for sockets and packets. A medium handed to add_medium is owned by a private vector, while
// sysmedia holds bare pointers to the same objects for indexed access. On the receive path,
// receive_medium_packet records the sender in the medium, and medium_packet_ok later reads it back
// to name the source of a malformed packet. Both refusal paths share one drop counter per medium,
// one logging switch and one rate limiter.
comm_medium* sysmedia[MAXMEDIA];
int nummedia = 0;

namespace {

// Built on the first call, so registration works even from another unit's static initialiser.
std::map<std::string, const medium_ops*>& kinds() {
    static std::map<std::string, const medium_ops*> table;
    return table;
}

// Owns the media that sysmedia points at.
std::vector<std::unique_ptr<comm_medium>>& owned_media() {
    static std::vector<std::unique_ptr<comm_medium>> media;
    return media;
}

const char* limit_caller = "add_medium";
bool refused = false;
bool badpack_logged = true;

cvha::LogLimiter& refusal_lines() {
    static cvha::LogLimiter limiter;
    return limiter;
}

// The sender a refusal line names: its address, or the medium for serial.
std::string sender_of(const comm_medium* mp) {
    // Stays empty for an unset or unknown address family, which makes the return fall back to the
    // medium's name.
    char text[INET6_ADDRSTRLEN] = "";
    if (mp->rfromlen >= sizeof(sockaddr_in) && mp->rfrom.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&mp->rfrom)->sin_addr, text, sizeof text);
    } else if (mp->rfromlen >= sizeof(sockaddr_in6) && mp->rfrom.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&mp->rfrom)->sin6_addr, text, sizeof text);
    }
    return text[0] != '\0' ? std::string(text) : mp->name;
}

}  // namespace

void register_medium_kind(const std::string& directive, const medium_ops* ops) {
    kinds()[directive] = ops;
}

const medium_ops* find_medium_kind(const std::string& directive) {
    // Uses find, as operator[] would insert a null entry for an unknown directive.
    auto it = kinds().find(directive);
    return it == kinds().end() ? nullptr : it->second;
}

int add_medium(std::unique_ptr<comm_medium> mp) {
    if (!mp) return 0;
    if (nummedia >= MAXMEDIA) {
        // Every kind is held to the table size: the node link tables and the
        // shared work-link flag page have room for MAXMEDIA media only.
        cl_log(LOG_ERR, "%s: Too many media specified (> %d)", limit_caller, MAXMEDIA);
        refused = true;
        return 0;
    }
    // The bare pointer is taken before the move empties mp. It stays valid when the vector grows,
    // since only the owning pointers are relocated, not the media.
    sysmedia[nummedia++] = mp.get();
    owned_media().push_back(std::move(mp));
    return 1;
}

// Keeps the pointer, not a copy, so the text must outlive later add_medium calls.
void media_set_limit_caller(const char* caller) { limit_caller = caller; }
bool media_refused() { return refused; }
void media_refusal_reset() { refused = false; }

void clear_media() {
    // Slots are nulled before the owners are destroyed, so sysmedia never points at a freed
    // medium.
    for (auto& slot : sysmedia) slot = nullptr;
    nummedia = 0;
    owned_media().clear();
}

bool bind_socket_to_device(int fd, const std::string& device) {
    constexpr socklen_t BINDTODEV_LEN = 40;
    char name[BINDTODEV_LEN] = {};
    // Copies at most 39 characters; the zeroed array supplies the final NUL.
    std::strncpy(name, device.c_str(), sizeof name - 1);
    return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, BINDTODEV_LEN) == 0;
}

int close_medium_sockets(int& rsocket, int& wsocket) {
    int rc = 1;
    if (rsocket >= 0 && close(rsocket) < 0) rc = 0;
    // Reset even when close failed, so a second call cannot close a descriptor number that has
    // since been reused.
    rsocket = -1;
    if (wsocket >= 0 && close(wsocket) < 0) rc = 0;
    wsocket = -1;
    return rc;
}

addrinfo_ptr resolve_datagram(int family, const char* host, const char* port, int flags, int* rc) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = flags;
    addrinfo* res = nullptr;
    *rc = getaddrinfo(host, port, &hints, &res);
    if (*rc != 0) res = nullptr;
    return addrinfo_ptr(res);
}

void* receive_medium_packet(comm_medium* mp, int fd, char* buf, std::size_t size, int* lenp,
                            const char* log_prefix) {
    mp->rfromlen = sizeof mp->rfrom;
    // One byte is held back for the NUL, so size must be at least 1. A 100-byte datagram gives
    // *lenp 101, an empty one gives 1.
    const ssize_t n = recvfrom(fd, buf, size - 1, 0, reinterpret_cast<sockaddr*>(&mp->rfrom), &mp->rfromlen);
    if (n < 0) {
        mp->rfromlen = 0;
        if (errno != EINTR) cl_log(LOG_ERR, "%sError receiving from socket: %s", log_prefix, std::strerror(errno));
        return nullptr;
    }
    buf[n] = '\0';
    *lenp = static_cast<int>(n) + 1;
    return buf;
}

bool medium_packet_ok(comm_medium* mp, const char* pkt, std::size_t len) {
    std::string why;
    if (cvha::wire_packet_ok(pkt, len, &why)) return true;
    // Counted even when logging is off.
    ++mp->rdropped;
    if (badpack_logged) {
        // One line per sender and interval: a flood must not grow the log.
        const std::string from = sender_of(mp);
        // The key includes the sender, so one noisy peer does not use up another's line.
        refusal_lines().log(mp->name + " " + from, LOG_WARNING,
                            "Dropped a malformed packet from %s on %s %s: %s (%lu so far)", from.c_str(),
                            mp->type.c_str(), mp->name.c_str(), why.c_str(), mp->rdropped);
    }
    return false;
}

void medium_packet_refused(comm_medium* mp, const char* why) {
    ++mp->rdropped;
    if (badpack_logged) {
        refusal_lines().log(mp->name, LOG_WARNING, "Refused a packet on %s %s: %s (%lu so far)", mp->type.c_str(),
                            mp->name.c_str(), why, mp->rdropped);
    }
}

void set_log_badpack(bool on) { badpack_logged = on; }
bool log_badpack() { return badpack_logged; }
