// Heartbeat media: the medium record, the operation table of a medium kind,
// the registry of kinds that the media units fill, and the medium table
// (sysmedia) that the configuration builds from ha.cf.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <cstddef>
#include <string>

#include "common/c_ptr.h"
#include "common/glue.h"

inline constexpr int MAXMEDIA = 64;
// Size of a serial line's packet and line buffers: a packet (markers
// included) is at most this minus one bytes. Here, as the client API bounds
// a client's message by it too.
inline constexpr int SERIAL_MAXMSG = 262144;

struct comm_medium;

// Operation table of one medium kind, slots in their fixed order. A slot a
// kind does not offer is null (the network kinds have no mnew, serial no parse).
struct medium_ops {
    std::unique_ptr<comm_medium> (*mnew)(const char* device);  // serial: one medium from its device
    int (*parse)(const char* line);  // network kinds: creates media and adds them with add_medium; 1 accepted
    int (*open)(comm_medium* mp);    // 1 opened, 0 failed
    int (*close)(comm_medium* mp);   // 1 closed, 0 a close failed
    void* (*read)(comm_medium* mp, int* lenp);  // packet text (length includes the final NUL), or null
    int (*write)(comm_medium* mp, void* pkt, int len);  // 1 written, 0 failed
    std::string (*mtype)();          // the kind's type text, e.g. "ucast"
    std::string (*descr)();          // the kind's description, e.g. "UDP/IP unicast"
    int (*isping)();                 // 0 for every kind of this system
};

// One heartbeat medium (an entry of sysmedia).
struct comm_medium {
    std::shared_ptr<void> pd;        // the kind's private record, freed with the medium
    std::string name;                // network interface, or the tty path for serial
    std::string type;                // from the kind's mtype
    std::string description;         // from the kind's descr
    const medium_ops* vf = nullptr;  // the kind's operations
    IPC_Channel* wchan[2] = {nullptr, nullptr};  // write pair: write child's end, master's end
    IPC_Channel* rchan[2] = {nullptr, nullptr};  // read pair: read child's end, master's end
    int* wl_disable = nullptr;       // work-link disable flag; null for ordinary media
    int quiet = 0;                   // set by the write child: the kind's write-failure message is not logged
    // Read child: the sender of the last packet read (network kinds; empty
    // for serial), named in refusal lines. Packets dropped as malformed (read
    // child) or refused (master), per process.
    sockaddr_storage rfrom{};
    socklen_t rfromlen = 0;
    unsigned long rdropped = 0;
};

// The medium table: entries 0..nummedia-1 are in use, in creation order.
extern comm_medium* sysmedia[MAXMEDIA];
extern int nummedia;

// Registry of medium kinds, keyed by the ha.cf directive that names them
// ("ucast", "ucast6", "mcast", "mcast6", "serial"). A media unit registers
// its table before the configuration is read; registering a name again
// replaces the earlier table. A directive whose kind is not registered is
// handled like a kind without a parse (or mnew) operation: the line is
// accepted and creates nothing.
void register_medium_kind(const std::string& directive, const medium_ops* ops);
[[nodiscard]] const medium_ops* find_medium_kind(const std::string& directive);

// Adds a medium to the table (the "register a new medium" service the media
// call from their parse operation). When the table already holds MAXMEDIA
// media the medium is refused: "<caller>: Too many media specified (> 64)" is
// logged (caller is the directive's setter, see media_limit_caller), the
// medium is destroyed and 0 returned; else 1.
[[nodiscard]] int add_medium(std::unique_ptr<comm_medium> mp);

// Name logged by add_medium when it refuses a medium (e.g. "_set_ucast_"), and
// whether it refused one since the last media_refusal_reset().
void media_set_limit_caller(const char* caller);
bool media_refused();
void media_refusal_reset();

// Destroys every medium and empties the table (the configuration calls it
// when it starts reading from nothing).
void clear_media();

// Binds a network medium's socket to its device (SO_BINDTODEVICE with the
// interface name, option length 40): true when set.
[[nodiscard]] bool bind_socket_to_device(int fd, const std::string& device);

// Closes a network medium's read and write sockets (both -1 after): 1, or 0
// when a close failed.
[[nodiscard]] int close_medium_sockets(int& rsocket, int& wsocket);

// The addresses getaddrinfo gives for a datagram socket of family (hints
// flags as given); empty with *rc the getaddrinfo error on failure.
using addrinfo_ptr = cvha::c_ptr<addrinfo, freeaddrinfo>;
[[nodiscard]] addrinfo_ptr resolve_datagram(int family, const char* host, const char* port, int flags, int* rc);

// Receives one datagram into buf (size bytes, a NUL added): buf, with *lenp
// the length plus the NUL and the sender kept in mp; null on failure, logged
// as "<prefix>Error receiving from socket: %s" unless interrupted by a signal.
[[nodiscard]] void* receive_medium_packet(comm_medium* mp, int fd, char* buf, std::size_t size, int* lenp,
                            const char* log_prefix);

// The read child's check of a packet (len bytes, without the NUL the medium
// added) before the message library sees it: a malformed frame is counted in
// mp->rdropped and refused, with one line per sender and interval (when
// log_badpack is on). True: the packet may go on.
[[nodiscard]] bool medium_packet_ok(comm_medium* mp, const char* pkt, std::size_t len);

// The master's count and rate-limited line (one per medium and interval) for
// a packet from mp's read child that it refused; why names the fault.
void medium_packet_refused(comm_medium* mp, const char* why);

// Whether refused packets are logged (the log_badpack directive; on by default).
void set_log_badpack(bool on);
bool log_badpack();
