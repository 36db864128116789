// Reachability probes of floating addresses and of trap receivers. Every
// failure inside a probe only fails that attempt; the probes answer 0 or 1.
#include "common/fd.h"
#include "common/ipprobe.h"

#include <net/if.h>  // before the kernel headers
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/c_ptr.h"
#include "common/cfreader.h"
#include "common/eth.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"

// Decides whether an address answers and, given a list of remote MACs, whether the answer comes
// from one of them and not from this host. The IPv4 and IPv6 entry points pick a ping command line
// and hand it to one shared loop, together with a MAC lookup and a local-address test; IPv4 mode 0
// first tries a raw-socket echo. The probe has to come before the IPv4 lookup, because the traffic
// is what fills the ARP table that the lookup reads. The IPv6 lookup sends a neighbour
// solicitation and waits for the reply on the same raw socket.
extern char** environ;

namespace {

using cvha::Fd;

// Length of the whole ICMP message: the 8-byte header, a timeval and zero padding.
constexpr std::size_t kEchoLen = 64;
constexpr int kEchoRcvBuf = 61440;
constexpr std::size_t kPacketMax = 1500;
// 8 bytes of ICMPv6 header, 16 of target address and 8 of link-layer option. It is also the
// shortest message the receiver accepts, since it reads the MAC from bytes 26 to 31.
constexpr std::size_t kNsLen = 32;
// Six pairs of hex digits and five separators: 6 * 2 + 5 = 17.
constexpr std::size_t kMacTextLen = 17;
// Anything from 18 up keeps the 17-character MAC whole, as the receiver cuts to size - 1.
constexpr std::size_t kNeighborMacBuf = 64;
// A match taken in the last wait counts as a time-out, so six of the seven waits can succeed.
constexpr int kNaWaits = 7;
// Shared by all the waits together, not granted to each one.
constexpr int kNaBudgetSec = 5;
constexpr useconds_t kSettleUs = 10;

using Clock = std::chrono::steady_clock;


bool in_mac_list(const std::string& mac, const std::vector<std::string>& list) {
    // Compares without regard to case and only over the first 17 characters, so text after the MAC
    // in an entry does not matter. An empty list matches nothing.
    for (const std::string& entry : list) {
        if (g_ascii_strncasecmp(mac.c_str(), entry.c_str(), kMacTextLen) == 0) return true;
    }
    return false;
}

// Remaining time to a deadline as a timeval (zero when passed).
timeval remaining(Clock::time_point deadline) {
    // With 1.25 s left the count is 1250000, which splits into tv_sec 1 and tv_usec 250000.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    timeval tv{};
    // A passed deadline must give zero and not a negative time: select then polls once and
    // returns, where a negative timeval would be an error.
    if (left.count() > 0) {
        tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    }
    return tv;
}

// ---------------------------------------------------------------- commands

// Runs argv without a shell, standard input and error on /dev/null. An
// exit-status probe discards the output and succeeds on exit status 0; a
// loss-line probe reads the output to its end and succeeds when a line
// contains "loss" and not "100%", else on exit status 0. A run ended by a
// signal fails.
bool run_probe(const std::vector<std::string>& argv, bool loss_line) {
    // The pointers borrow the strings of argv, which outlive the spawn; the closing null is what
    // ends the list for the new program.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The -1 values stay for an exit-status probe, which has no pipe, and tell the code below that
    // there is no write end to close.
    int pipefd[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the new program; the copy made as descriptor 1
    // does not inherit the flag and stays open.
    if (loss_line && pipe2(pipefd, O_CLOEXEC) != 0) return false;
    Fd read_end(pipefd[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (loss_line) {
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, otherwise getline would never see the
    // end of the output.
    if (pipefd[1] >= 0) close(pipefd[1]);
    if (rc != 0) return false;

    bool loss_ok = false;
    if (loss_line) {
        // The stream gets a duplicate descriptor, because closing the stream also closes the
        // descriptor under it and read_end keeps its own.
        cvha::file_ptr out(fdopen(dup(read_end.get()), "r"));
        char* buf = nullptr;
        size_t cap = 0;
        // Reading goes on after a match so that the child can write all its output and exit
        // normally. getline reuses and grows one buffer, freed after the loop.
        while (out && getline(&buf, &cap, out.get()) >= 0) {
            const std::string line(buf);
            // "66% packet loss" passes and "100% packet loss" does not, so a single reply out of
            // three is enough.
            if (!loss_ok && line.find("loss") != std::string::npos &&
                line.find("100%") == std::string::npos) {
                loss_ok = true;
            }
        }
        std::free(buf);
    }
    int status = 0;
    // The child has to be reaped even when a signal interrupts the wait, hence the retry on EINTR.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A good loss line outranks the exit status: ping exits with 1 when its deadline ends before
    // all the requested replies came, although some did.
    if (loss_ok) return true;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------- ICMP echo

// The echo phase of mode 0: true when ip answers one of times echoes. Only a
// reply from ip itself counts (a late reply to an earlier probe of another
// address carries our identifier too).
bool echo_probe(const std::string& ip, int times) {
    in_addr dst{};
    if (inet_pton(AF_INET, ip.c_str(), &dst) != 1) {
        cl_log(LOG_DEBUG, "ERROR, the destination ip address %s is bad", ip.c_str());
        return false;
    }
    Fd sd(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (sd.get() < 0) {
        cl_log(LOG_DEBUG, "%s socket return error, errno = %d", "readloop", errno);
        return false;
    }
    // Opening a raw socket needs privilege but using it does not, so the socket must exist before
    // the process returns to its real user. If that return fails, no packet is sent.
    if (getuid() != geteuid() && setuid(getuid()) != 0) return false;
    const int rcvbuf = kEchoRcvBuf;
    setsockopt(sd.get(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // A socket reported readable can still have nothing to deliver. Without O_NONBLOCK the receive
    // could then block past the deadline; with it, EAGAIN leads back to select.
    fcntl(sd.get(), F_SETFL, fcntl(sd.get(), F_GETFL) | O_NONBLOCK);

    // The identifier field has 16 bits: process 70000 uses 70000 - 65536 = 4464. It is stored and
    // compared without a byte swap, which works because the reply echoes the same bytes.
    const auto ident = static_cast<std::uint16_t>(getpid() & 0xffff);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dst;
    for (int attempt = 0; attempt < times; ++attempt) {
        unsigned char pkt[kEchoLen]{};
        auto* icmp = reinterpret_cast<icmphdr*>(pkt);
        icmp->type = ICMP_ECHO;
        icmp->code = 0;
        icmp->un.echo.id = ident;
        // The reply's sequence is not compared, so a late answer to an earlier attempt also proves
        // the address alive.
        icmp->un.echo.sequence = static_cast<std::uint16_t>(attempt);
        timeval now{};
        gettimeofday(&now, nullptr);
        std::memcpy(pkt + sizeof(icmphdr), &now, sizeof now);
        // Must come last: the sum covers the filled message while its own checksum field is still
        // zero.
        icmp->checksum = checksum(pkt, sizeof pkt);
        // A failed send does not end the attempt; the wait below still runs, and may pick up an
        // answer to an earlier attempt.
        if (sendto(sd.get(), pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            cl_log(LOG_DEBUG, "Warning: sendto error, %s", std::strerror(errno));
        }
        // Packets that are not the answer are passed over until the second is up.
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        for (;;) {
            fd_set rset;
            FD_ZERO(&rset);
            FD_SET(sd.get(), &rset);
            // Recomputed on every pass, so a stream of unrelated ICMP packets cannot stretch the
            // attempt beyond its second.
            timeval tv = remaining(deadline);
            const int ret = select(sd.get() + 1, &rset, nullptr, nullptr, &tv);
            if (ret < 0) {
                cl_log(LOG_DEBUG, "Warning: select error, ret:%d, %s", ret, std::strerror(errno));
                // The set is rebuilt at the top of the loop, so an interrupted select can simply
                // be repeated with the time left.
                if (errno == EINTR) continue;
                break;
            }
            if (ret == 0) break;
            unsigned char buf[kPacketMax];
            const ssize_t n = recvfrom(sd.get(), buf, sizeof buf, 0, nullptr, nullptr);
            if (n < 0) {
                if (errno == EINTR) {
                    cl_log(LOG_DEBUG, "Warning: recvfrom EINTR by signal");
                } else if (errno != EAGAIN) {
                    cl_log(LOG_DEBUG, "Warning: recvfrom error");
                }
                continue;
            }
            // A raw IPv4 socket delivers the IP header too. Its low four bits count 32-bit words:
            // a first byte of 0x45 gives 5 * 4 = 20 bytes, so an 84-byte packet leaves 64 bytes of
            // ICMP.
            const int header_len = (buf[0] & 0x0f) * 4;
            const ssize_t icmplen = n - header_len;
            if (icmplen < 8) {
                cl_log(LOG_DEBUG, "%s: too small msg: recv=%zd, header_len=%d, protocol=%d",
                       "proc_msg", n, header_len, n > 9 ? buf[9] : 0);
                continue;
            }
            const auto* reply = reinterpret_cast<const icmphdr*>(buf + header_len);
            // The socket receives copies of ICMP traffic meant for other programs, so type and
            // identifier pick out our replies. The 8-byte check above makes both fields readable.
            if (reply->type != ICMP_ECHOREPLY || reply->un.echo.id != ident) continue;
            if (icmplen < 16) {
                cl_log(LOG_DEBUG, "%s: too small icmp msg: icmplen=%d", "proc_msg",
                       static_cast<int>(icmplen));
                continue;
            }
            // Bytes 12 to 15 of the IPv4 header hold the source address, in network order like
            // dst.
            if (std::memcmp(buf + 12, &dst, 4) != 0) continue;  // another address's reply
            return true;
        }
    }
    return false;
}

// Whether the command probe may be given ip (never an option word).
bool usable_address(const std::string& ip) { return !ip.empty() && ip[0] != '-'; }

// Command probe loop shared by both families. local_test answers whether the
// address is held locally.
template <typename MacOf, typename HeldLocally>
int command_probe(const std::string& ip, const std::vector<std::string>& argv, bool loss_line,
                  int runs, const std::vector<std::string>* remote_mac, MacOf mac_of,
                  HeldLocally held_locally, bool unknown_mac_exists) {
    // A run that fails any test below moves on to the next, so a MAC or a local address that
    // changes between runs is seen. With no runs the answer is 0.
    for (int k = 1; k <= runs; ++k) {
        if (!run_probe(argv, loss_line)) {
            cl_log(LOG_DEBUG, "system ping %s times %d, not exist", ip.c_str(), k);
            continue;
        }
        cl_log(LOG_DEBUG, "system ping %s times %d is successful", ip.c_str(), k);
        usleep(kSettleUs);
        // Without a MAC list there is nothing to tell hosts apart, so any answer counts.
        if (remote_mac == nullptr) return 1;
        std::string mac;
        if (!mac_of(mac)) {
            cl_log(LOG_DEBUG, "get ip %s mac failed", ip.c_str());
            // IPv6 callers pass true, so an address that answers but whose MAC cannot be learnt
            // counts as existing. IPv4 callers pass false and spend another run instead.
            if (unknown_mac_exists) return 1;
            continue;
        }
        cl_log(LOG_DEBUG, "the mac of ip %s is: %s", ip.c_str(), mac.c_str());
        if (!in_mac_list(mac, *remote_mac)) {
            cl_log(LOG_DEBUG, "ip %s is not exist in remote mac", ip.c_str());
            continue;
        }
        // The local test can veto even a MAC found in the remote list: while this host holds the
        // address, its answer proves nothing about another node.
        if (!held_locally()) return 1;
        cl_log(LOG_DEBUG, "ip %s in local", ip.c_str());
    }
    cl_log(LOG_DEBUG, "system ping %s, not exist", ip.c_str());
    return 0;
}

}  // namespace

std::uint16_t checksum(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    // Words are added in memory order, not converted to host order. The ones' complement sum
    // allows this, and callers can copy the result into the packet as it is.
    for (; len > 1; p += 2, len -= 2) {
        std::uint16_t word;
        // Copying the two bytes avoids an unaligned read, as data may start at any address.
        std::memcpy(&word, p, 2);
        sum += word;
    }
    if (len == 1) {
        // An odd last byte counts as if a zero byte followed it in memory; word starts at zero for
        // that reason.
        std::uint16_t word = 0;
        std::memcpy(&word, p, 1);
        sum += word;
    }
    while ((sum >> 16) != 0) sum = (sum & 0xffff) + (sum >> 16);
    // Folding can itself carry, hence the loop: 0x2fffe becomes 0xfffe + 2 = 0x10000, then 0 + 1 =
    // 1, and the complement returned is 0xfffe.
    return static_cast<std::uint16_t>(~sum);
}

int ping_iplist(const std::vector<std::string>* iplist) {
    if (iplist == nullptr) {
        cl_log(LOG_WARNING, "%s: iplist == %p", "ping_iplist", static_cast<const void*>(iplist));
        return -1;
    }
    for (const std::string& ip : *iplist) {
        if (ip.empty()) break;
        // ping_host reports an answer as 0, while this function reports it as 1.
        if (ping_host(ip) == 0) return 1;
    }
    return 0;
}

// Scans the table from the top and takes the first complete row for ip; mac is written only on
// success.
int get_mac_from_arp(const std::string& ip, std::string& mac) {
    if (ip.empty()) {
        cl_log(LOG_DEBUG, "%s ERROR: input ip or mac error", "get_mac_from_arp");
        return -1;
    }
    cvha::file_ptr fp(std::fopen(cvha::PROC_NET_ARP, "r"));
    if (!fp) {
        cl_log(LOG_DEBUG, "%s ERROR: can't open file: %s", "get_mac_from_arp", cvha::PROC_NET_ARP);
        return -1;
    }
    std::string line;
    // The first line of the table holds column titles and must not be parsed as an entry.
    bool heading = true;
    while (cf_read_line(fp.get(), CF_LONG_LINE_MAX, line)) {
        if (heading) {
            heading = false;
            continue;
        }
        const auto words = cf_split_line(line);
        // The first four words are address, hardware type, flags and MAC. Flags of 0x0 mark an
        // entry whose MAC is not resolved yet, and the size test guards the index 3 used below.
        if (!words || words->size() < 4 || (*words)[0] != ip || (*words)[2] == "0x0") continue;
        std::string text = (*words)[3].substr(0, kMacTextLen);
        // Dashes become colons so that the text can match a list written with colons.
        for (char& c : text) {
            if (c == '-') c = ':';
        }
        mac = text;
        return 0;
    }
    return -1;
}

// Rejects bad input with 0, optionally drops the ARP entry, then follows ping_mode. A null
// remote_mac only logs a warning and turns the MAC and local tests off.
int float_ipv4_exist(const std::string& ip, int times, const std::vector<std::string>* remote_mac,
                     int ping_mode, int flush_arp) {
    if (ip.empty()) {
        cl_log(LOG_WARNING, "%s: ip is NULL", "float_ipv4_exist");
        return 0;
    }
    if (times <= 0) {
        cl_log(LOG_DEBUG, "ERROR: times is <= 0");
        return 0;
    }
    if (remote_mac == nullptr) cl_log(LOG_WARNING, "%s: remote_mac is NULL", "float_ipv4_exist");
    // Has to precede both the arp and the ping command, since the address goes onto their command
    // lines as a word of its own.
    if (!usable_address(ip)) {
        cl_log(LOG_DEBUG, "ERROR, the destination ip address %s is bad", ip.c_str());
        return 0;
    }
    // Dropping the entry makes the probe resolve the address afresh, so the MAC read later is not
    // a stale one. The result is ignored, as there may be no entry to drop.
    if (flush_arp != 0) run_probe({"arp", "-d", ip}, false);

    auto mac_of = [&](std::string& mac) { return get_mac_from_arp(ip, mac) == 0; };
    auto held_locally = [&] { return eth_is_ipaddr_in_local(ip) == 1; };
    // Mode 4, for example, makes 3 runs of three echoes each. times sets no count here, though it
    // still had to be positive.
    if (ping_mode >= 2) {
        cl_log(LOG_DEBUG, "%s: begin to ping ip %s %d times", "float_ipv4_exist", ip.c_str(),
               ping_mode - 1);
        return command_probe(ip, {"ping", "-w", "1", "-c", "3", "-i", "0.2", ip}, true,
                             ping_mode - 1, remote_mac, mac_of, held_locally, false);
    }
    cl_log(LOG_DEBUG, "%s: begin to ping ip %s %d times", "float_ipv4_exist", ip.c_str(), times);
    if (ping_mode == 0) {
        // Counts failed MAC lookups over all echo rounds. With times 3, two failures each start a
        // new echo round and the third leaves for the ping command.
        int mac_failures = 0;
        for (;;) {
            if (!echo_probe(ip, times)) {
                cl_log(LOG_DEBUG, "ping ip %s, not exist", ip.c_str());
                break;
            }
            cl_log(LOG_DEBUG, "ping ip %s is successful", ip.c_str());
            usleep(kSettleUs);
            if (remote_mac == nullptr) return 1;
            std::string mac;
            if (get_mac_from_arp(ip, mac) != 0) {
                cl_log(LOG_DEBUG, "get ip %s mac failed", ip.c_str());
                if (++mac_failures < times) continue;
                break;
            }
            cl_log(LOG_DEBUG, "mac of ip %s is: %s", ip.c_str(), mac.c_str());
            // Leaving the loop is not a final no: the ping command below tests the address again
            // from the start.
            if (!in_mac_list(mac, *remote_mac)) break;
            // Here 0 means that the address was found on this host, unlike eth_is_ipaddr_in_local,
            // where 1 does.
            if (eth_does_addr_exist(ip) == 0) {
                cl_log(LOG_DEBUG, "ip %s in local", ip.c_str());
                break;
            }
            return 1;
        }
    }
    // Mode 1 starts here, and mode 0 arrives here whenever its echo phase did not confirm the
    // address. times then limits this phase anew, in addition to the echoes already sent.
    return command_probe(ip, {"ping", "-w", "2", "-c", "1", ip}, false, times, remote_mac, mac_of,
                         held_locally, false);
}

int float_ipv6_exist(const std::string& ip, int times, const std::string& dev,
                     const std::vector<std::string>* remote_mac, int ping_mode) {
    // Both strings become words of the ping6 command line, and dev also names the interface for
    // the raw socket, so both are checked before anything runs.
    if (!usable_address(ip) || !is_valid_ifname(dev)) {
        cl_log(LOG_DEBUG, "ERROR, the destination ip address %s is bad", ip.c_str());
        return 0;
    }
    // Each lookup opens its own socket, sends a new solicitation and can wait up to 5 s for the
    // reply, so several runs can add up to a long call.
    auto mac_of = [&](std::string& mac) {
        return get_mac_from_icmp6_neighbor(dev, ip, mac, kNeighborMacBuf) == 0;
    };
    auto held_locally = [&] { return eth_does_addr_exist(ip) == 0; };
    if (ping_mode >= 2) {
        return command_probe(ip, {"ping6", "-w", "1", "-c", "3", "-I", dev, "-i", "0.2", ip}, true,
                             ping_mode - 1, remote_mac, mac_of, held_locally, true);
    }
    // Tested only after the branch above, because modes 2 and up take their run count from
    // ping_mode and accept any times.
    if (times <= 0) {
        cl_log(LOG_DEBUG, "system ping %s, not exist", ip.c_str());
        return 0;
    }
    return command_probe(ip, {"ping6", "-w", "2", "-c", "1", "-I", dev, ip}, false, times,
                         remote_mac, mac_of, held_locally, true);
}

// ---------------------------------------------------------------- neighbour discovery

const unsigned char* find_ancillary(const msghdr* msg, int cmsg_type) {
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(msg), c)) {
        // The result points into the control buffer of msg and is valid only as long as that
        // buffer.
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == cmsg_type) return CMSG_DATA(c);
    }
    return nullptr;
}

int get_mac_from_icmp6_neighbor(const std::string& dev, const std::string& addr, std::string& mac,
                                std::size_t size) {
    Fd sd(socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6));
    if (sd.get() < 0) {
        cl_log(LOG_DEBUG, "Failed to get socket descriptor ");
        return -1;
    }
    // Sending and receiving share one socket, so a reply that arrives before the receiver starts
    // waiting stays queued on it.
    if (send_neighbor_solicit(sd.get(), dev, addr) != 0) {
        cl_log(LOG_DEBUG, "%s:send_neighbor_solicit failed\n", "get_mac_from_icmp6_neighbor");
        return -1;
    }
    if (receive_neighbor_advert(sd.get(), mac, size, dev, addr) != 0) {
        cl_log(LOG_DEBUG, "%s:receive_neighbor_advert failed\n", "get_mac_from_icmp6_neighbor");
        return -1;
    }
    return 0;
}

namespace {

// The IPv6 address of text (numeric or a name): nullopt with the log line.
std::optional<in6_addr> resolve6(const char* text, const char* log_format) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = IPPROTO_ICMPV6;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(text, nullptr, &hints, &res);
    if (rc != 0) {
        cl_log(LOG_DEBUG, log_format, gai_strerror(rc));
        return std::nullopt;
    }
    // Owns the whole result list, so it is freed on return, after the first address has been
    // copied out.
    cvha::c_ptr<addrinfo, freeaddrinfo> owner(res);
    return reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_addr;
}

bool device_mac(int sd, const std::string& dev, unsigned char mac[6]) {
    if (!is_valid_ifname(dev)) return false;
    ifreq ifr{};
    // The structure is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
    // terminated.
    std::strncpy(ifr.ifr_name, dev.c_str(), IFNAMSIZ - 1);
    if (ioctl(sd, SIOCGIFHWADDR, &ifr) < 0) return false;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return true;
}

}  // namespace

int send_neighbor_solicit(int sd, const std::string& dev, const std::string& target) {
    const std::optional<in6_addr> src = resolve6("::", "getaddrinfo() failed: %s");
    if (!src) return -1;
    const std::optional<in6_addr> tgt = resolve6(target.c_str(), "getaddrinfo() failed: %s\n");
    if (!tgt) return -1;
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &*tgt, text, sizeof text);
    cl_log(LOG_DEBUG, "Target unicast IPv6 address: %s\n", text);

    in6_addr dst{};  // solicited-node multicast address of the target
    // Only the last three bytes of the target enter the group address: for 12 34 56 it is ff 02,
    // nine zero bytes, then 01 ff 12 34 56.
    dst.s6_addr[0] = 0xff;
    dst.s6_addr[1] = 0x02;
    dst.s6_addr[11] = 0x01;
    dst.s6_addr[12] = 0xff;
    std::memcpy(&dst.s6_addr[13], &tgt->s6_addr[13], 3);

    unsigned char mac[6];
    if (!device_mac(sd, dev, mac)) {
        cl_log(LOG_DEBUG, "ioctl() failed to get source MAC address");
        return -1;
    }
    // The unspecified source begins with a zero byte, so the bind runs; only an address beginning
    // with 0xfe, as link-local ones do, would skip it.
    if (src->s6_addr[0] != 0xfe) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = *src;
        if (bind(sd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
            cl_log(LOG_DEBUG, "Failed to bind the socket descriptor to the source address ");
            return -1;
        }
    }
    // A link-local multicast destination does not say which link it is on, so the index goes into
    // the packet information below.
    const unsigned ifindex = if_nametoindex(dev.c_str());
    if (ifindex == 0) {
        cl_log(LOG_DEBUG, "if_nametoindex() failed to obtain interface index ");
        return -1;
    }

    // Layout: type at 0, checksum at 2, target at 8 to 23, option at 24 to 31. Unset bytes must be
    // zero.
    unsigned char msg[kNsLen]{};
    msg[0] = ND_NEIGHBOR_SOLICIT;
    std::memcpy(msg + 8, &*tgt, 16);
    msg[24] = ND_OPT_SOURCE_LINKADDR;
    // Option lengths count units of 8 bytes: type, length and six MAC bytes make one.
    msg[25] = 1;
    std::memcpy(msg + 26, mac, 6);
    // Pseudo-header (source, destination, upper-layer length, next header)
    // followed by the message.
    unsigned char pseudo[40 + kNsLen]{};
    std::memcpy(pseudo, &*src, 16);
    std::memcpy(pseudo + 16, &dst, 16);
    // The length field fills bytes 32 to 35 in network order, so the value 32 fits in its last
    // byte.
    pseudo[35] = kNsLen;
    pseudo[39] = IPPROTO_ICMPV6;
    std::memcpy(pseudo + 40, msg, kNsLen);
    const std::uint16_t sum = checksum(pseudo, sizeof pseudo);
    // The sum was taken with these two bytes zero; no other byte of msg may change after it.
    std::memcpy(msg + 2, &sum, 2);

    // CMSG_SPACE includes the alignment padding after each item. The zero fill matters as well,
    // since CMSG_NXTHDR may look at the length of a header not yet written.
    std::vector<unsigned char> control(CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in6_pktinfo)));
    if (control.empty()) {
        cl_log(LOG_ERR, "ERROR: Cannot allocate memory for array 'msghdr.msg_control'.\n");
        return -1;
    }
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = dst;
    iovec iov{msg, sizeof msg};
    msghdr mh{};
    mh.msg_name = &to;
    mh.msg_namelen = sizeof to;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control.data();
    mh.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // Receivers drop neighbour discovery messages with any other hop limit: 255 proves that no
    // router forwarded the packet.
    const int hoplimit = 255;
    std::memcpy(CMSG_DATA(c), &hoplimit, sizeof hoplimit);
    c = CMSG_NXTHDR(&mh, c);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    // Only the interface is set; the zero address leaves the choice of source to the socket and
    // the kernel.
    in6_pktinfo info{};
    info.ipi6_ifindex = ifindex;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(sd, &mh, 0) < 0) {
        cl_log(LOG_DEBUG, "sendmsg() failed ");
        return -1;
    }
    return 0;
}

int receive_neighbor_advert(int sd, std::string& mac, std::size_t size, const std::string& dev,
                            const std::string& target) {
    constexpr const char* fn = "receive_neighbor_advert";
    const int on = 1;
    // Both items are demanded of a matching message further down, so without these options no
    // message could be accepted.
    if (setsockopt(sd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) < 0 ||
        setsockopt(sd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) < 0) {
        cl_log(LOG_DEBUG, "%s:setsockopt IPV6_RECVHOPLIMIT failed\n", fn);
        return -1;
    }
    unsigned char own_mac[6];
    if (!device_mac(sd, dev, own_mac)) {
        cl_log(LOG_DEBUG, "%s:ioctl SIOCGIFHWADDR failed\n", fn);
        return -1;
    }
    if (if_nametoindex(dev.c_str()) == 0) {
        cl_log(LOG_DEBUG, "%s:if_nametoindex failed\n", fn);
        return -1;
    }
    if (setsockopt(sd, SOL_SOCKET, SO_BINDTODEVICE, dev.c_str(),
                   static_cast<socklen_t>(dev.size())) < 0) {
        cl_log(LOG_DEBUG, "%s:SO_BINDTODEVICE failed", fn);
        return -1;
    }
    in6_addr want{};
    // A numeric address is parsed directly; only other text goes through the resolver.
    if (inet_pton(AF_INET6, target.c_str(), &want) != 1) {
        const std::optional<in6_addr> resolved = resolve6(target.c_str(), "getaddrinfo() failed: %s");
        if (!resolved) return -1;
        want = *resolved;
    }

    const auto deadline = Clock::now() + std::chrono::seconds(kNaBudgetSec);
    for (int wait = 0; wait < kNaWaits; ++wait) {
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(sd, &rset);
        // The time left shrinks from wait to wait: a message after 2 s leaves 3 s for the next
        // ones.
        timeval tv = remaining(deadline);
        const int ret = select(sd + 1, &rset, nullptr, nullptr, &tv);
        if (ret < 0) {
            cl_log(LOG_DEBUG, "%s:select %s", fn, std::strerror(errno));
            return -1;
        }
        if (ret == 0) break;
        unsigned char buf[kPacketMax];
        alignas(cmsghdr) unsigned char control[256];
        sockaddr_in6 from{};
        iovec iov{buf, sizeof buf};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(sd, &mh, 0);
        if (n < 0) {
            cl_log(LOG_DEBUG, "%s:recvmsg failed\n", fn);
            return -1;
        }
        // A raw ICMPv6 socket delivers no IPv6 header, so byte 0 is already the type; -1 stands
        // for an empty message.
        const int type = n > 0 ? buf[0] : -1;
        if (type != ND_NEIGHBOR_ADVERT) {
            cl_log(LOG_DEBUG,
                   "Event_IPv6: get ipv6 packet type is %d but not ND_NEIGHBOR_ADVERT(136)", type);
            // A solicitation may go on to the target check, as it carries its target and its
            // option at the same offsets as an advertisement.
            if (type != ND_NEIGHBOR_SOLICIT) continue;
        }
        // Only a message about the probed address tells its MAC.
        if (n < static_cast<ssize_t>(kNsLen) || std::memcmp(buf + 8, &want, 16) != 0) continue;
        if (wait == kNaWaits - 1) break;  // taken in the last wait: a time-out
        // Only the presence of the item is required; its value is not examined.
        if (find_ancillary(&mh, IPV6_HOPLIMIT) == nullptr) {
            cl_log(LOG_DEBUG, "Unknown hop limit\n");
            return -1;
        }
        if (find_ancillary(&mh, IPV6_PKTINFO) == nullptr) {
            cl_log(LOG_DEBUG, "Unkown destination address\n");
            return -1;
        }
        char text[18];
        // The MAC follows the 24-byte fixed part and the option's type and length bytes. The text
        // takes 17 characters and a terminator, which fills the 18 bytes.
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", buf[26], buf[27],
                      buf[28], buf[29], buf[30], buf[31]);
        // Size 64 keeps all 17 characters, size 10 keeps 9, and size 0 gives an empty string
        // instead of wrapping round at 0 - 1.
        mac.assign(text, std::min(std::strlen(text), size == 0 ? 0 : size - 1));
        return 0;
    }
    // Reached when the 5 s are up or all the waits are spent.
    cl_log(LOG_DEBUG, "%s:receive neighbor advert message timeout", fn);
    return -1;
}
