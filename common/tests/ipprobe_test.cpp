/*
 * Checks the address probes against the kernel's own network stack: a second network namespace,
 * joined by a veth pair, plays the other node. The checksum and control-message tests need no
 * network; the others get a new pair in SetUp and drop it in TearDown. Where stray packets must be
 * ignored, a forked child sends them from the peer's side during the probe, and a raw socket
 * opened beforehand counts them, so that a pass shows they really came.
 */
#include "common/ipprobe.h"

#include <net/if.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/tests/netpair.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::kThereMac;
using cvha_test::sh;

TEST(IpProbe, Checksum) {
    // The example of RFC 1071: the sum is ddf2, stored as its complement.
    const unsigned char rfc[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const std::uint16_t sum = checksum(rfc, sizeof rfc);
    unsigned char stored[2];
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
    // A message carrying its checksum sums to zero, also with an odd length.
    unsigned char msg[9] = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 0xab};
    // Bytes 2 and 3 are still zero here, as the sum is taken without itself. The odd last byte
    // counts as ab00: 0800 + 1234 + 0001 + ab00 = c535, whose complement 3aca fills the gap and
    // brings the total to ffff, so the second checksum is 0.
    const std::uint16_t c = checksum(msg, sizeof msg);
    std::memcpy(msg + 2, &c, 2);
    EXPECT_EQ(checksum(msg, sizeof msg), 0);
}

TEST(IpProbe, FindAncillary) {
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2]{};
    msghdr mh{};
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;  // same type number, other level
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    // CMSG_NXTHDR steps by the first header's cmsg_len, so that length must be set before this
    // call.
    c = CMSG_NXTHDR(&mh, c);
    c->cmsg_level = IPPROTO_IPV6;
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int hops = 255;
    std::memcpy(CMSG_DATA(c), &hops, sizeof hops);
    const unsigned char* data = find_ancillary(&mh, IPV6_HOPLIMIT);
    ASSERT_EQ(data, CMSG_DATA(c));
    EXPECT_EQ(find_ancillary(&mh, IPV6_PKTINFO), nullptr);
}

// Runs fn in a child process inside the other namespace; the parent goes on.
class PeerChild {
public:
    // Leaving with _exit keeps the child from going on with the test and tearing down the network
    // its parent still uses. A child that cannot enter the namespace ends with 2, but no caller
    // sees that status: started() tells only that fork worked.
    PeerChild(const std::string& ns, std::function<void()> fn) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(2);
            fn();
            _exit(0);
        }
    }
    PeerChild(const PeerChild&) = delete;
    PeerChild& operator=(const PeerChild&) = delete;
    ~PeerChild() {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process this one may
        // signal. As a local of the test body, the object stops and reaps its child before
        // TearDown removes the network.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_;
};

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        ASSERT_TRUE(net_.up());
        ASSERT_EQ(net_.here_addr("192.0.2.1/24"), 0);
        ASSERT_EQ(net_.here_addr("2001:db8::1/64"), 0);
        ASSERT_EQ(net_.there_addr("192.0.2.2/24"), 0);
        ASSERT_EQ(net_.there_addr("192.0.2.33/24"), 0);
        ASSERT_EQ(net_.there_addr("2001:db8::2/64"), 0);
    }
    void TearDown() override { net_.down(); }
    cvha_test::NetPair net_;
};

TEST_F(Probe, AddressListStopsAtTheFirstAnswer) {
    EXPECT_EQ(ping_iplist(nullptr), -1);
    const std::vector<std::string> none;
    EXPECT_EQ(ping_iplist(&none), 0);
    // The third element would print "Invalid IP address" if it were tried.
    const std::vector<std::string> second{"192.0.2.99", "192.0.2.2", "192.0.2.300"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ping_iplist(&second), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<std::string> ended{"192.0.2.99", "", "192.0.2.2"};
    EXPECT_EQ(ping_iplist(&ended), 0);
    const std::vector<std::string> v6{"2001:db8::99", "2001:db8::2"};
    EXPECT_EQ(ping_iplist(&v6), 1);
}

TEST_F(Probe, ArpTableGivesTheHoldersMac) {
    std::string mac = "unchanged";
    EXPECT_EQ(get_mac_from_arp("192.0.2.2", mac), -1);  // not learnt yet
    ASSERT_EQ(sh("ping -w 1 -c 1 192.0.2.2 >/dev/null 2>&1"), 0);
    ASSERT_NE(sh("ping -w 1 -c 1 192.0.2.99 >/dev/null 2>&1"), 0);
    EXPECT_EQ(get_mac_from_arp("192.0.2.2", mac), 0);
    EXPECT_EQ(mac, kThereMac);
    mac = "unchanged";
    EXPECT_EQ(get_mac_from_arp("192.0.2.99", mac), -1);  // incomplete entry
    // A leading part of a listed address must not match its entry, and a failed lookup leaves the
    // caller's string alone.
    EXPECT_EQ(get_mac_from_arp("192.0.2.", mac), -1);
    EXPECT_EQ(get_mac_from_arp("", mac), -1);
    EXPECT_EQ(mac, "unchanged");
}

TEST_F(Probe, FloatingIpv4ByModeAndMac) {
    // Our loopback holds 192.0.2.3, a leading part of the peer's 192.0.2.33,
    // and 192.0.2.50, for which a permanent neighbour entry names the peer's
    // MAC (as a duplicate address would).
    ASSERT_EQ(sh("ip addr add 192.0.2.3/32 dev lo && ip addr add 192.0.2.50/32 dev lo"), 0);
    ASSERT_EQ(sh(std::string("ip neigh add 192.0.2.50 lladdr ") + kThereMac +
                 " dev cvt0 nud permanent"),
              0);
    const std::vector<std::string> peer{"02:00:5E:00:53:02"};  // case does not matter
    // An unknown MAC and cvt0's own: the peer answers with 02:00:5e:00:53:02, which is neither, so
    // rows with this list expect 0.
    const std::vector<std::string> others{"02:00:5e:00:53:77", "02:00:5e:00:53:01"};
    struct Case {
        const char* what;
        const char* ip;
        int times;
        const std::vector<std::string>* macs;
        int mode;
        int flush;
        int expected;
    };
    const Case cases[] = {
        {"echo, any answer", "192.0.2.2", 3, nullptr, 0, 0, 1},
        {"echo, peer's MAC", "192.0.2.2", 3, &peer, 0, 0, 1},
        {"echo after ARP flush", "192.0.2.2", 3, &peer, 0, 1, 1},
        {"echo, MAC of no other node", "192.0.2.2", 1, &others, 0, 0, 0},
        {"command, peer's MAC", "192.0.2.2", 3, &peer, 1, 0, 1},
        {"command, MAC of no other node", "192.0.2.2", 1, &others, 1, 0, 0},
        {"three quick echoes", "192.0.2.2", 3, &peer, 3, 0, 1},
        {"free address, echo", "192.0.2.99", 1, nullptr, 0, 0, 0},
        {"free address, three quick echoes", "192.0.2.99", 1, nullptr, 3, 0, 0},
        {"local address with a leading part of it", "192.0.2.33", 2, &peer, 0, 0, 1},
        {"held locally", "192.0.2.50", 1, &peer, 0, 0, 0},
        {"held locally, command", "192.0.2.50", 1, &peer, 1, 0, 0},
        {"no attempts", "192.0.2.2", 0, nullptr, 0, 0, 0},
        {"no address", "", 3, nullptr, 0, 0, 0},
        {"option word", "-f", 1, nullptr, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(float_ipv4_exist(c.ip, c.times, c.macs, c.mode, c.flush), c.expected);
    }
}

// A reply to an earlier probe of another address carries our identifier too:
// it must not make a free address look taken.
TEST_F(Probe, LateEchoReplyFromAnotherAddressIsNoAnswer) {
    // Sees every echo reply that reaches us, to show the late replies came.
    const int watch = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
    // Opened before the child starts and read only after the probe, so replies queue up here
    // meanwhile. Being nonblocking, it lets the reading loop end once the queue is empty.
    ASSERT_GE(watch, 0);
    // Taken before the fork, because getpid in the child would give another number than the
    // prober's.
    const auto ident = static_cast<std::uint16_t>(getpid() & 0xffff);
    PeerChild late(net_.ns(), [ident] {
        const int sd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
        // Sixty replies 50 ms apart last about 3 seconds, and the sequence numbers cycle through
        // 0, 1 and 2 to match early and later echoes alike.
        for (std::uint16_t seq = 0; seq < 60; ++seq) {
            unsigned char pkt[64]{};
            auto* icmp = reinterpret_cast<icmphdr*>(pkt);
            icmp->type = ICMP_ECHOREPLY;
            icmp->un.echo.id = ident;
            icmp->un.echo.sequence = static_cast<std::uint16_t>(seq % 3);
            icmp->checksum = checksum(pkt, sizeof pkt);
            sendto(sd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            usleep(50 * 1000);
        }
    });
    ASSERT_TRUE(late.started());
    EXPECT_EQ(float_ipv4_exist("192.0.2.99", 1, nullptr, 0, 0), 0);

    int replies = 0;
    unsigned char buf[1500];
    ssize_t n;
    while ((n = recv(watch, buf, sizeof buf, 0)) > 0) {
        // An IPv4 raw socket delivers the IP header too. Its low nibble counts 32-bit words: 0x45
        // gives 5 * 4 = 20 bytes. The length is tested before the ICMP fields are read.
        const int hlen = (buf[0] & 0x0f) * 4;
        const auto* icmp = reinterpret_cast<const icmphdr*>(buf + hlen);
        if (n >= hlen + 8 && icmp->type == ICMP_ECHOREPLY && icmp->un.echo.id == ident) ++replies;
    }
    close(watch);
    EXPECT_GT(replies, 0) << "the late replies did not arrive: the test shows nothing";
}

TEST_F(Probe, NeighbourSolicitationFindsTheHoldersMac) {
    std::string mac;
    EXPECT_EQ(get_mac_from_icmp6_neighbor("cvt0", "2001:db8::2", mac, 64), 0);
    EXPECT_EQ(mac, kThereMac);
    // Room for 10 includes the terminating zero, which leaves 9 characters: three of the six pairs
    // with their colons.
    EXPECT_EQ(get_mac_from_icmp6_neighbor("cvt0", "2001:db8::2", mac, 10), 0);
    EXPECT_EQ(mac, "02:00:5e:");  // cut to the buffer
    EXPECT_EQ(get_mac_from_icmp6_neighbor("nosuch0", "2001:db8::2", mac, 64), -1);

    const std::vector<std::string> peer{kThereMac};
    const std::vector<std::string> others{"02:00:5e:00:53:77"};
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 1, "cvt0", &peer, 1), 1);
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 1, "cvt0", nullptr, 0), 1);
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 1, "cvt0", &others, 1), 0);
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 1, "cvt0", &peer, 3), 1);
    EXPECT_EQ(float_ipv6_exist("2001:db8::99", 1, "cvt0", nullptr, 1), 0);
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 0, "cvt0", nullptr, 1), 0);
    EXPECT_EQ(float_ipv6_exist("2001:db8::2", 1, "cvt0;x", nullptr, 1), 0);
}

// Advertisements for another target, sent to all nodes while a free address
// is probed, do not supply its MAC.
TEST_F(Probe, NeighbourMessageAboutAnotherTargetIsNoAnswer) {
    const int watch = socket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMPV6);
    ASSERT_GE(watch, 0);
    PeerChild adverts(net_.ns(), [] {
        const int sd = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
        const int hops = 255;
        // Receivers drop neighbour messages whose hop limit is not 255, and multicast leaves with
        // 1 by default.
        setsockopt(sd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        const unsigned ifindex = if_nametoindex("cvt1");
        setsockopt(sd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof ifindex);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        inet_pton(AF_INET6, "ff02::1", &to.sin6_addr);
        to.sin6_scope_id = ifindex;
        for (int i = 0; i < 80; ++i) {
            // The advertisement takes 24 bytes with its target at offset 8; an 8-byte option
            // follows, with the MAC at 26. Option lengths count units of 8 bytes, hence the 1. The
            // checksum stays zero because the kernel fills it in on ICMPv6 raw sockets.
            unsigned char msg[32]{};
            msg[0] = ND_NEIGHBOR_ADVERT;
            inet_pton(AF_INET6, "2001:db8::2", msg + 8);
            msg[24] = ND_OPT_TARGET_LINKADDR;
            msg[25] = 1;
            const unsigned char fake[6] = {0x02, 0x00, 0x5e, 0x00, 0x53, 0xaa};
            std::memcpy(msg + 26, fake, 6);
            sendto(sd, msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            usleep(50 * 1000);
        }
    });
    ASSERT_TRUE(adverts.started());
    std::string mac = "unchanged";
    EXPECT_EQ(get_mac_from_icmp6_neighbor("cvt0", "2001:db8::99", mac, 64), -1);
    EXPECT_EQ(mac, "unchanged");

    int seen = 0;
    unsigned char buf[1500];
    ssize_t n;
    while ((n = recv(watch, buf, sizeof buf, 0)) > 0) {
        // ICMPv6 raw sockets deliver no IP header, so the offsets are those of the message as
        // sent. Byte 31 ends the fake MAC (26 + 5); the real peer's MAC ends in 02 and is not
        // counted.
        if (n >= 32 && buf[0] == ND_NEIGHBOR_ADVERT && buf[31] == 0xaa) ++seen;
    }
    close(watch);
    EXPECT_GT(seen, 0) << "the advertisements did not arrive: the test shows nothing";
}

}  // namespace
