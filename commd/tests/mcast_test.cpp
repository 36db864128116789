// Multicast media: the IGMPv3 report frame against a worked fixture, the
// parse rules of both kinds (group, port, TTL/hops, loop) with their log
// texts, and a datagram sent and read back through the loopback device of the
// test's own network namespace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commd/mcast.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"
#include "common/fd.h"

namespace {

std::string hex(const unsigned char* p, int n) {
    std::string out;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        out += b;
    }
    return out;
}

in_addr ip4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

class Mcast : public cvha_test::DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        register_mcast_media();
    }
    static std::string log() { return cvha_test::log_text(); }
};

TEST_F(Mcast, ReportFrameMatchesTheWorkedFixture) {
    const unsigned char mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    unsigned char frame[IGMPV3_REP_LEN];
    fill_igmpv3_rep(frame, mac, ip4("10.0.0.1"), ip4("225.0.0.2"), 1);
    EXPECT_EQ(hex(frame, IGMPV3_REP_LEN),
              "01005e0000160200000000010800450000240000400001028fc10a000001e00000162200f8fb0000000104000000e1000002");

    // Leaving: record type 3, and both checksums still verify (a sum over a
    // part that holds its own checksum is 0).
    fill_igmpv3_rep(frame, mac, ip4("198.51.100.7"), ip4("239.1.2.3"), 0);
    EXPECT_EQ(frame[42], 3);
    EXPECT_EQ(ip_compute_csum(frame + 14, 20), 0);
    EXPECT_EQ(ip_compute_csum(frame + 34, 16), 0);
}

TEST_F(Mcast, ChecksumCountsAnOddLastByteAsALowByte) {
    // RFC 1071: the odd byte is padded with a zero byte after it.
    const unsigned char odd[] = {0x12, 0x34, 0x56};
    const unsigned char padded[] = {0x12, 0x34, 0x56, 0x00};
    EXPECT_EQ(ip_compute_csum(odd, 3), ip_compute_csum(padded, 4));
    const unsigned char zeros[4] = {};
    EXPECT_EQ(ip_compute_csum(zeros, 4), 0xffff);
}

TEST_F(Mcast, ReportUsesTheDevicesAddressesAndNeedsAKnownDevice) {
    unsigned char frame[IGMPV3_REP_LEN];
    ASSERT_EQ(gen_igmpv3_rep("lo", frame, ip4("225.0.0.2"), 1), IGMPV3_REP_LEN);
    EXPECT_EQ(hex(frame + 6, 6), "000000000000");       // lo's hardware address
    EXPECT_EQ(hex(frame + 26, 4), "7f000001");          // lo's IPv4 address
    EXPECT_EQ(hex(frame + 46, 4), "e1000002");
    EXPECT_EQ(frame[42], 4);
    // Sent on the loopback device of the test's own namespace.
    EXPECT_EQ(send_igmpv3_report("lo", ip4("225.0.0.2"), 1), IGMPV3_REP_LEN);

    EXPECT_EQ(gen_igmpv3_rep("nosuch0", frame, ip4("225.0.0.2"), 1), 0);
    EXPECT_EQ(send_igmpv3_report("nosuch0", ip4("225.0.0.2"), 1), -1);
    EXPECT_NE(log().find("gen_igmpv3_rep failed"), std::string::npos) << log();
}

// The next IGMP frame seen on lo by a packet socket (empty after 10 s
// without one).
std::string next_igmp_frame_on_lo(int fd) {
    unsigned char buf[2048];
    for (int tries = 0; tries < 1000; ++tries) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return "";
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == IGMPV3_REP_LEN && buf[23] == IPPROTO_IGMP) return hex(buf, IGMPV3_REP_LEN);
    }
    return "";
}

TEST_F(Mcast, KeptReportSendsTheSameFrameAndIsMadeAgainAfterAChange) {
    cvha::Fd capture(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    ASSERT_GE(capture.get(), 0) << std::strerror(errno);
    sockaddr_ll lo{};
    lo.sll_family = AF_PACKET;
    lo.sll_protocol = htons(ETH_P_ALL);
    lo.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    ASSERT_EQ(bind(capture.get(), reinterpret_cast<sockaddr*>(&lo), sizeof lo), 0) << std::strerror(errno);

    unsigned char frame[IGMPV3_REP_LEN];
    ASSERT_EQ(gen_igmpv3_rep("lo", frame, ip4("225.0.0.2"), 1), IGMPV3_REP_LEN);
    const std::string want = hex(frame, IGMPV3_REP_LEN);
    // First use, kept use, and use after the links changed: one frame.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) igmp_reports_stale();
        ASSERT_EQ(send_kept_igmpv3_report("lo", ip4("225.0.0.2"), 1), IGMPV3_REP_LEN);
        EXPECT_EQ(next_igmp_frame_on_lo(capture.get()), want);
    }
    // A device that does not exist is asked about again at every report.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(send_kept_igmpv3_report("nosuch0", ip4("225.0.0.2"), 1), -1);
    }
    EXPECT_NE(log().find("gen_igmpv3_rep failed"), std::string::npos) << log();
}

struct parse_case {
    const char* line;
    int rc;
    const char* log;  // a text the log must hold; null: none asked
};

TEST_F(Mcast, McastParseRules) {
    const parse_case cases[] = {
        {"lo 225.0.0.1 694 1 0", 1, nullptr},
        {"", 1, nullptr},  // no device: nothing made
        {"nosuch0 225.0.0.1 694 1 0", 0, "mcast device [nosuch0] is invalid or not set up properly"},
        {"lo", 0, "mcast [lo] missing mcast address"},
        {"lo 192.168.1.1 694 1 0", 0, "mcast [lo] bad addr [192.168.1.1]"},
        {"lo 240.0.0.1 694 1 0", 0, "mcast [lo] bad addr [240.0.0.1]"},
        {"lo not-an-address 694 1 0", 0, "mcast [lo] bad addr [not-an-address]"},
        {"lo 224.0.0.251 694 1 0", 1, nullptr},
        {"lo 225.0.0.1", 0, "mcast [lo] missing port"},
        {"lo 225.0.0.1 65536 1 0", 0, " mcast [lo] bad port [0]"},
        {"lo 225.0.0.1 65537 1 0", 1, nullptr},  // port 1
        {"lo 225.0.0.1 694", 0, "mcast [lo] missing ttl"},
        {"lo 225.0.0.1 694 5 0", 0, " mcast [lo] bad ttl [5]"},
        {"lo 225.0.0.1 694 256 0", 1, nullptr},  // TTL 0
        {"lo 225.0.0.1 694 4", 0, "mcast [lo] missing loop"},
        {"lo 225.0.0.1 694 1 2", 0, " mcast [lo] bad loop [2]"},
        {"lo 225.0.0.1 694 1 257", 1, nullptr},  // loop 1
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_media();
        cvha_test::capture_log();
        EXPECT_EQ(mcastOps.parse(c.line), c.rc) << log();
        const bool made = c.rc == 1 && c.line[0] != '\0';
        ASSERT_EQ(nummedia, made ? 1 : 0);
        if (made) {
            EXPECT_EQ(sysmedia[0]->name, "lo");
            EXPECT_EQ(sysmedia[0]->vf, &mcastOps);
            EXPECT_EQ(sysmedia[0]->type, "mcast");
            EXPECT_EQ(sysmedia[0]->description, "UDP/IP multicast");
            ASSERT_TRUE(mcast_group(sysmedia[0]).has_value());
        }
        if (c.log != nullptr) {
            EXPECT_NE(log().find(c.log), std::string::npos) << log();
        }
    }
}

TEST_F(Mcast, Mcast6ParseRules) {
    const parse_case cases[] = {
        {"lo ff02::1:2 694 1 0", 1, nullptr},    // link scope
        {"lo ff12::1 694 1 0", 1, nullptr},      // transient flag
        {"lo ff05::1:3 694 4 1", 1, nullptr},    // site scope
        {"lo ff08::9 snmp 1 0", 1, nullptr},     // a service name as port
        {"lo ff0e::1 694 1 0", 0, " mcast6 [lo] bad addr [ff0e::1]"},  // global scope
        {"lo ff32::1 694 1 0", 0, " mcast6 [lo] bad addr [ff32::1]"},  // other flags
        {"lo ff02:: 694 1 0", 0, " mcast6 [lo] bad addr [ff02::]"},    // zero group id
        {"lo fe80::1 694 1 0", 0, " mcast6 [lo] bad addr [fe80::1]"},
        {"lo 225.0.0.1 694 1 0", 0, " mcast6 [lo] bad addr [225.0.0.1]"},
        {"", 0, "mcast6 statement without device"},
        {"nosuch0 ff02::1:2 694 1 0", 0, "mcast6 device [nosuch0] is invalid or not set up properly"},
        {"lo", 0, "mcast6 [lo] missing mcast6 address"},
        {"lo ff02::1:2", 0, "mcast6 [lo] missing port"},
        {"lo ff02::1:2 694", 0, "mcast6 [lo] missing hops"},
        {"lo ff02::1:2 694 5 0", 0, " mcast6 [lo] bad hops [5]"},
        {"lo ff02::1:2 694 260 0", 1, nullptr},  // hops 4
        {"lo ff02::1:2 694 1", 0, "mcast6 [lo] missing loop"},
        {"lo ff02::1:2 694 1 2", 0, " mcast6 [lo] bad loop [2]"},
        {"lo ff02::1:2 no-such-service 1 0", 0, "Error creating mcast6_private(lo, ff02::1:2, no-such-service, 1, 0)"},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.line);
        clear_media();
        cvha_test::capture_log();
        EXPECT_EQ(mcast6Ops.parse(c.line), c.rc) << log();
        ASSERT_EQ(nummedia, c.rc == 1 ? 1 : 0);
        if (c.rc == 1) {
            EXPECT_EQ(sysmedia[0]->name, "lo");
            EXPECT_EQ(sysmedia[0]->type, "mcast6");
            EXPECT_FALSE(mcast_group(sysmedia[0]).has_value());  // not an IPv4 group: no report
        }
        if (c.log != nullptr) {
            EXPECT_NE(log().find(c.log), std::string::npos) << log();
        }
    }
}

// The loopback device of the sandbox carries multicast once flagged so.
void enable_multicast_on_lo() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_MULTICAST);
    ASSERT_EQ(ioctl(fd, SIOCSIFFLAGS, &ifr), 0);
    close(fd);
}

TEST_F(Mcast, OpenedMediumSendsToItsGroupAndReadsItBack) {
    enable_multicast_on_lo();
    ASSERT_EQ(mcastOps.parse("lo 225.0.0.9 65537 1 1"), 1) << log();
    comm_medium* mp = sysmedia[0];
    ASSERT_EQ(mcastOps.open(mp), 1) << log();
    EXPECT_NE(log().find("mcast: started for group 225.0.0.9 port 1 interface lo"), std::string::npos) << log();
    char text[] = ">>>\nt=probe\n<<<\n";
    ASSERT_EQ(mcastOps.write(mp, text, static_cast<int>(std::strlen(text))), 1) << log();
    int len = 0;
    const char* got = static_cast<const char*>(mcastOps.read(mp, &len));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(len, static_cast<int>(std::strlen(text)) + 1);
    EXPECT_STREQ(got, text);
    EXPECT_EQ(mcastOps.close(mp), 1);
}

// A send that fails on a running device reopens the medium for the next
// packets, and still reports this packet as not sent.
TEST_F(Mcast, FailedSendReopensAndFails) {
    enable_multicast_on_lo();
    ASSERT_EQ(mcast6Ops.parse("lo ff02::1:9 snmp 1 1"), 1) << log();
    comm_medium* mp = sysmedia[0];
    ASSERT_EQ(mcast6Ops.open(mp), 1) << log();
    EXPECT_NE(log().find("mcast6: started for [ff02::1:9]:161 on interface lo (hops=1 loop=1)"), std::string::npos)
        << log();
    char text[] = ">>>\nt=probe\n<<<\n";
    // The sandbox has no IPv6 multicast route: the send fails.
    EXPECT_EQ(mcast6Ops.write(mp, text, static_cast<int>(std::strlen(text))), 0);
    EXPECT_NE(log().find("Unable to send HBcomm packet lo[ff02::1:9]:161 len=16 [-1]"), std::string::npos) << log();
    EXPECT_NE(log().find("Mcast6 interface lo is valid again, reopen it"), std::string::npos) << log();
    mp->quiet = 1;
    cvha_test::capture_log();
    EXPECT_EQ(mcast6Ops.write(mp, text, static_cast<int>(std::strlen(text))), 0);
    EXPECT_EQ(log().find("Unable to send HBcomm packet"), std::string::npos) << log();
    EXPECT_EQ(mcast6Ops.close(mp), 1);
}

}  // namespace
