/*
 * Checks how addresses are classified, how route commands are built, which hosts answer a ping,
 * and which interface is recorded for an address. The first tests work on text alone. The IpNet
 * fixture gives both ends of an interface pair an IPv4 and an IPv6 address, so pings and routes
 * there act on a real link, with cvt0 as the near end. Where a refused call must not touch its
 * output, the string is set to "unchanged" beforehand and compared afterwards.
 */
#include "common/ipaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "common/tests/netpair.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::sh;
using cvha_test::sh_line;

TEST(IpAddr, Classes) {
    struct Case {
        const char* addr;
        int type;
    };
    // Several rows sit at the edge of a class: febf is the last prefix of the link-local range
    // fe80::/10, and fec0 follows it directly. "::1:0:0:1" starts with zeros, but its fifth group
    // is 1, so it is neither loopback nor IPv4-compatible. A plain IPv4 address and one with two
    // "::" are both invalid.
    const Case cases[] = {
        {"::ffff:10.0.0.1", IPV6_V4_MAPPED}, {"::10.0.0.1", IPV6_V4_COMPATIBLE},
        {"::1", IPV6_LOOPBACK},              {"::", IPV6_UNSPECIFIED},
        {"fe80::1", IPV6_LINK_LOCAL},        {"febf::1", IPV6_LINK_LOCAL},
        {"fec0::1", IPV6_SITE_LOCAL},        {"ff02::1", IPV6_MULTICAST},
        {"2001:db8::1", IPV6_GLOBAL_UNICAST}, {"::1:0:0:1", IPV6_GLOBAL_UNICAST},
        {"192.0.2.1", IPV6_INVALID},         {"2001:db8::1::2", IPV6_INVALID},
    };
    for (const Case& c : cases) EXPECT_EQ(get_ipv6_type(c.addr), c.type) << c.addr;
    // The name table has no stored length and ends with a null pointer, so code that walks it
    // depends on that last entry.
    int names = 0;
    while (g_ipv6_type[names] != nullptr) ++names;
    EXPECT_EQ(names, 9);
    EXPECT_STREQ(g_ipv6_type[IPV6_V4_MAPPED], "IPv4-mapped address");

    EXPECT_EQ(netmask_bits(0xffffff00u), 24);
    EXPECT_EQ(netmask_bits(0xffffffffu), 32);
    EXPECT_EQ(netmask_bits(0x80000000u), 1);
    // An empty mask gives -1, not a length of 0.
    EXPECT_EQ(netmask_bits(0), -1);
}

TEST(IpAddr, FamiliesAndFirstAddress) {
    char family = 0;
    EXPECT_EQ(read_iptype_by_ipaddr("192.0.2.1", family, 0), 0);
    // The family is the number 4 or 6 held in a char, not the digit '4' or '6'.
    EXPECT_EQ(family, 4);
    EXPECT_EQ(read_iptype_by_ipaddr("2001:db8::1", family, 0), 0);
    EXPECT_EQ(family, 6);
    testing::internal::CaptureStderr();
    // Both calls refuse the address with 1, yet only one message is expected: the last argument
    // decides whether it is printed.
    EXPECT_EQ(read_iptype_by_ipaddr("10.0.0.300", family, 0), 1);
    EXPECT_EQ(read_iptype_by_ipaddr("10.0.0.300", family, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid IP address: 10.0.0.300\n");

    const std::vector<std::string> list{"bad", "2001:db8::5", "192.0.2.300", "192.0.2.7",
                                        "192.0.2.8"};
    std::string out;
    EXPECT_EQ(get_first_ipaddr(list, out, 4), 0);
    EXPECT_EQ(out, "192.0.2.7");
    EXPECT_EQ(get_first_ipaddr(list, out, 6), 0);
    EXPECT_EQ(out, "2001:db8::5");
    EXPECT_EQ(get_first_ipaddr({"bad", "192.0.2.1"}, out, 6), -1);
}

TEST(IpAddr, RouteCommands) {
    std::string cmd;
    // The last argument is 1 to add a route; both 0 and 2, used below, build a delete command.
    EXPECT_EQ(get_route_cmd(cmd, 256, "192.0.2.9", "192.0.2.1", 4, 1), 0);
    EXPECT_EQ(cmd, "route add 192.0.2.9 192.0.2.1");
    EXPECT_EQ(get_route_cmd(cmd, 256, "192.0.2.9", "eth0", 4, 0), 0);
    EXPECT_EQ(cmd, "route del 192.0.2.9 eth0");
    EXPECT_EQ(get_route_cmd(cmd, 256, "2001:db8::9", "eth0", 6, 1), 0);
    EXPECT_EQ(cmd, "route -A inet6 add 2001:db8::9/128 dev eth0");
    EXPECT_EQ(get_route_cmd(cmd, 256, "2001:db8::9", "e$x", 6, 2), 0);  // a legal odd name
    EXPECT_EQ(cmd, "route -A inet6 del 2001:db8::9/128 dev 'e$x'");
    EXPECT_EQ(get_route_cmd(cmd, 256, "192.0.2.9", "eth0;reboot", 4, 1), 0);  // one word
    EXPECT_EQ(cmd, "route add 192.0.2.9 'eth0;reboot'");
    // This command has 24 characters, so a size of 25 just holds it with its terminator. The last
    // refused row below passes 24 and must fail.
    const std::string exact = "route add 192.0.2.9 eth0";
    EXPECT_EQ(get_route_cmd(cmd, exact.size() + 1, "192.0.2.9", "eth0", 4, 1), 0);

    cmd = "unchanged";
    struct Case {
        const char* what;
        const char* addr;
        const char* via;
        char family;
        std::size_t size;
    };
    // An interface name may have at most 15 characters, and the one in the row "name too long" has
    // 16. For IPv6 the second word must be a device, so even a valid IPv6 gateway is refused.
    const Case refused[] = {
        {"family", "192.0.2.9", "eth0", 5, 256},
        {"address with a command", "192.0.2.9;reboot", "eth0", 4, 256},
        {"device with blanks", "2001:db8::9", "eth0 up", 6, 256},
        {"IPv4 address as IPv6", "192.0.2.9", "eth0", 6, 256},
        {"gateway of the other family", "2001:db8::9", "2001:db8::1", 6, 256},
        {"name too long", "192.0.2.9", "abcdefghijklmnop", 4, 256},
        {"does not fit", "192.0.2.9", "eth0", 4, exact.size()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(get_route_cmd(cmd, c.size, c.addr, c.via, c.family, 1), -1);
        EXPECT_EQ(cmd, "unchanged");
    }
}

class IpNet : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        ASSERT_TRUE(net_.up());
        // Both ends share the two subnets, so the far addresses are reached directly over the link
        // without a route of their own.
        ASSERT_EQ(net_.here_addr("192.0.2.1/24"), 0);
        ASSERT_EQ(net_.here_addr("2001:db8::1/64"), 0);
        ASSERT_EQ(net_.there_addr("192.0.2.2/24"), 0);
        ASSERT_EQ(net_.there_addr("2001:db8::2/64"), 0);
    }
    void TearDown() override { net_.down(); }
    cvha_test::NetPair net_;
};

TEST_F(IpNet, PingsAnswerForLiveAddressesOnly) {
    EXPECT_EQ(ping4_host("192.0.2.2"), 0);
    // Inside the subnet but assigned to neither end, so nothing answers.
    EXPECT_EQ(ping4_host("192.0.2.99"), 1);
    EXPECT_EQ(ping4_host("2001:db8::2"), 1);  // not an IPv4 address
    EXPECT_EQ(ping6_host("2001:db8::2"), 0);
    EXPECT_EQ(ping6_host("2001:db8::2", "cvt0"), 0);
    EXPECT_EQ(ping6_host("2001:db8::99", "cvt0"), 1);
    // The address is alive but cannot be reached through the loopback interface, which shows that
    // the interface argument is really used.
    EXPECT_EQ(ping6_host("2001:db8::2", "lo"), 1);

    EXPECT_EQ(ping_host("192.0.2.2"), 0);
    EXPECT_EQ(ping_host("192.0.2.99"), 1);
    EXPECT_EQ(ping_host("2001:db8::2"), 0);
    EXPECT_EQ(ping_host("2001:db8::99"), 1);
    testing::internal::CaptureStderr();
    // -1 means that the argument is not an address, as opposed to 1 for a valid address that does
    // not answer. The empty string gives no message; only the malformed address does.
    EXPECT_EQ(ping_host(""), -1);
    EXPECT_EQ(ping_host("192.0.2.300"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid IP address: 192.0.2.300\n");

    // The peer's link-local address answers only through the link: the
    // interface that answered is named.
    const std::string peer_ll = "fe80::5eff:fe00:5302";
    std::string ifname;
    EXPECT_EQ(ha_ping6(peer_ll, &ifname), 0);
    EXPECT_EQ(ifname, "cvt0");
    EXPECT_EQ(ha_ping6(peer_ll, nullptr), 0);
    ifname = "unchanged";
    // The name is written only when an interface answered.
    EXPECT_EQ(ha_ping6("2001:db8::99", &ifname), 1);
    EXPECT_EQ(ifname, "unchanged");
}

// Values that would change the command line are never run.
TEST_F(IpNet, UnsafeValuesNeverReachAShell) {
    const std::string dir = cvha_test::make_temp_dir();
    // An absolute path, so the file would be found wherever the command ran. The shorter values
    // below can only leave a relative file "x", which is why the working directory is changed.
    const std::string mark = dir + "/ran";
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);  // where a short injected "touch x" would land
    EXPECT_EQ(ping4_host("192.0.2.2; touch " + mark), 1);
    EXPECT_EQ(ping6_host("2001:db8::2", "cvt0;touch " + mark), 1);
    EXPECT_EQ(ping6_host("2001:db8::2$(touch " + mark + ")"), 1);
    // The name is legal, so the command is run with it in quotes. No such device exists, but a
    // route command that fails still gives 0.
    EXPECT_EQ(ha_add_route("192.0.2.9", "c`id>x`", 4), 0);  // quoted: a device name
    EXPECT_EQ(ha_add_route("192.0.2.9;touch " + mark, "cvt0", 4), -1);
    // This must be checked before leaving the directory, because "x" is relative to it.
    EXPECT_NE(access("x", F_OK), 0);
    // A build below /tmp is hidden by the sandbox: then the root will do.
    if (chdir(old_cwd) != 0 && chdir("/") != 0) ADD_FAILURE();
    EXPECT_NE(access(mark.c_str(), F_OK), 0);
}

TEST_F(IpNet, HostRoutesAndTheirFailures) {
    // The failure of a route command shows only in the log, so logging has to be set up before the
    // repeated route below.
    cvha::log_init("iptest", LOG_LOCAL6, 1, false);
    EXPECT_EQ(ha_add_route("203.0.113.9", "cvt0", 4), 0);
    // The result alone proves nothing, as 0 is also returned when the command fails; the kernel's
    // routing table is asked instead.
    EXPECT_NE(sh_line("ip route show 203.0.113.9").find("dev cvt0"), std::string::npos);
    EXPECT_EQ(ha_add_route("2001:db8:5::9", "cvt0", 6), 0);
    EXPECT_NE(sh_line("ip -6 route show 2001:db8:5::9").find("dev cvt0"), std::string::npos);

    // Adding the same route again fails: still 0, but logged.
    EXPECT_EQ(ha_add_route("203.0.113.9", "cvt0", 4), 0);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("'route add 203.0.113.9 cvt0' failed"), std::string::npos) << log;
    // An unknown family is refused before a command can be built, hence -1 and not the 0 of a
    // command that ran and failed.
    EXPECT_EQ(ha_add_route("203.0.113.9", "cvt0", 5), -1);
}

TEST(IpNic, InterfaceOfAnAddressByWholeAddress) {
    cvha_test::reset_sandbox();
    std::string ifname = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ha_get_nic_by_ipaddr("192.0.2.1", ifname), -1);  // no file, no hwaddrq here
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  std::string("ha_get_nic_by_ipaddr: fopen file ") + cvha::MAC_LOCAL_CF + " fail."),
              std::string::npos);

    cvha_test::write_file(cvha::MAC_LOCAL_CF,
                          "# node iface mac addresses\n"
                          "n1 eth9 02:00:5e:00:53:09 192.0.2.12\n"
                          "eth1 192.0.2.1\n"  // too short
                          "n1 eth2 02:00:5e:00:53:02 192.0.2.1 2001:db8::1\n"
                          "n1 eth3 02:00:5e:00:53:03 192.0.2.1\n"
                          "192.0.2.88 eth5 02:00:5e:00:53:05\n");  // a node name, not an address
    struct Case {
        const char* addr;
        int result;
        const char* ifname;
    };
    // Addresses are compared by value and as a whole: "2001:DB8:0::1" finds 2001:db8::1, while
    // "192.0.2." finds nothing. Only words after the hardware address are searched, so neither an
    // interface name nor a node name matches.
    const Case cases[] = {
        {"192.0.2.1", 0, "eth2"},  // not eth9 of 192.0.2.12
        {"192.0.2.12", 0, "eth9"},
        {"2001:DB8:0::1", 0, "eth2"},
        {"192.0.2.", -1, "unchanged"},
        {"192.0.2.77", -1, "unchanged"},
        {"eth3", -1, "unchanged"},
        {"192.0.2.88", -1, "unchanged"},  // the interface word is not an address
        {"", -1, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        // Set again for each row, since a row that succeeded has left an interface name in it.
        ifname = "unchanged";
        EXPECT_EQ(ha_get_nic_by_ipaddr(c.addr, ifname), c.result);
        EXPECT_EQ(ifname, c.ifname);
    }
}

TEST(IpNic, InterfaceNames) {
    // The last name has 15 characters, the longest allowed; the one with 16 in the list below is
    // refused. A '$' is legal in a name, which is why route commands have to quote it.
    for (const char* ok : {"eth0", "br-lan", "e$x", "a23456789012345"}) {
        EXPECT_TRUE(is_valid_ifname(ok)) << ok;
    }
    // "." and ".." are refused as whole names, and a slash, a colon or a blank anywhere in the
    // name is enough to refuse it. The colon rules out alias labels such as "eth0:1".
    for (const char* bad : {"", ".", "..", "a/b", "eth0:1", "eth 0", "a234567890123456"}) {
        EXPECT_FALSE(is_valid_ifname(bad)) << bad;
    }
}

}  // namespace
