/*
 * Checks the link, address and netlink queries on three levels: on a real pair of interfaces, on
 * replaced interface operations, and on netlink datagrams built in memory. The Eth fixture brings
 * the pair up for each test, which then changes the far end or adds addresses and compares what
 * the queries return. Replaced operations are shared state that outlasts a test, so TearDown
 * resets them. The fake bonding operations read their answers from g_bond, which has to be filled
 * before each query. The datagram test needs no interface and calls the walk function directly.
 */
#include "common/eth.h"

#include <net/if.h>  // before the kernel headers that include <linux/if.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/eth_internal.h"
#include "common/tests/netpair.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::kHereIf;
using cvha_test::kThereIf;
using cvha_test::sh;

class Eth : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a half-built pair; TearDown still runs.
        ASSERT_TRUE(net_.up());
    }
    void TearDown() override {
        // Without this reset the next test would go on asking the fake operations.
        eth_set_if_ops(nullptr);
        net_.down();
    }
    // Waits (bounded) until the link test gives want; the kernel updates the
    // running flag shortly after the carrier.
    int link_up_within(const std::string& ifname, int want) {
        // The first query is made without waiting. After that there are at most 50 pauses of 100
        // ms, about 5 seconds, and the last answer is returned even if it is not the wanted one,
        // so the caller's comparison shows the real value.
        int got = eth_is_if_link_up(ifname);
        for (int i = 0; i < 50 && got != want; ++i) {
            usleep(100 * 1000);
            got = eth_is_if_link_up(ifname);
        }
        return got;
    }
    cvha_test::NetPair net_;
};

// Taking the far end down removes the carrier of the near end while the near end itself stays up.
// The carrier query is compared at once, the link test through the bounded wait.
TEST_F(Eth, CarrierFollowsThePeer) {
    EXPECT_EQ(eth_is_if_lower_up(kHereIf), 1);
    EXPECT_EQ(link_up_within(kHereIf, 1), 1);
    EXPECT_EQ(eth_is_if_running(kHereIf), 1);

    ASSERT_EQ(net_.there(std::string("ip link set ") + kThereIf + " down"), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eth_is_if_lower_up(kHereIf), 0);
    // The capture covers a single call and ends before the wait below, whose repeated queries
    // could print the message more than once and spoil an exact comparison.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Event_Nic: IFF_LOWER_UP of ") + kHereIf + " is down.\n");
    EXPECT_EQ(link_up_within(kHereIf, 0), 0);
    EXPECT_EQ(eth_does_if_exist2(kHereIf), 0);  // administratively still up

    ASSERT_EQ(net_.there(std::string("ip link set ") + kThereIf + " up"), 0);
    EXPECT_EQ(eth_is_if_lower_up(kHereIf), 1);
    EXPECT_EQ(link_up_within(kHereIf, 1), 1);
}

// Unknown and empty names do not fail alike. The carrier and link tests report an unknown name as
// down, with 0, whereas eth_does_if_exist2 gives 2 for it and -1 for an empty name. An empty name
// is also 0 for eth_is_if_link_up but -1 for eth_is_if_running.
TEST_F(Eth, UnknownOrEmptyNames) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(eth_is_if_lower_up("nosuch0"), 0);  // the dump ended without it
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IFF_LOWER_UP of nosuch0"),
              std::string::npos);
    EXPECT_EQ(eth_is_if_link_up("nosuch0"), 0);  // flags cannot be read
    EXPECT_EQ(eth_is_if_link_up(""), 0);
    EXPECT_EQ(eth_is_if_running(""), -1);
    EXPECT_EQ(eth_does_if_exist2("nosuch0"), 2);
    EXPECT_EQ(eth_does_if_exist2(""), -1);
    std::uint32_t a = 0;
    EXPECT_EQ(eth_get_if_addr("nosuch0", a), -1);
}

// The driver reports running but the carrier query says down: not up.
TEST_F(Eth, RunningWithoutCarrierIsDown) {
    ASSERT_EQ(net_.there(std::string("ip link set ") + kThereIf + " down"), 0);
    // Static because the table stays installed until TearDown, after this function has returned.
    // Only the flag query is replaced; the other entries are the system's own, so the carrier
    // answer still comes from the real interface, whose peer is down.
    static const eth_if_ops ops = {
        [](const std::string&, unsigned* flags) {
            *flags = IFF_UP | IFF_RUNNING;
            return 0;
        },
        eth_system_if_ops().bond_slave_count, eth_system_if_ops().bond_slave_name,
        eth_system_if_ops().lower_up};
    eth_set_if_ops(&ops);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eth_is_if_link_up(kHereIf), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("IFF_LOWER_UP of cvt0 is down."),
              std::string::npos);
}

// A fake bonding master: slave states from a table, queries that may fail.
struct FakeBond {
    struct Slave {
        std::string name;
        bool running;
        int lower_up;  // as eth_is_if_lower_up: 1, 0 or 2 (error)
    };
    std::vector<Slave> slaves;
    bool count_fails = false;
    // No index is ever -1, so by default no name query fails.
    int name_fails_at = -1;
};
// Global because the operations are plain function pointers: lambdas can convert to those only
// without captures, so they have no other way to reach the table.
FakeBond g_bond;

const eth_if_ops kFakeBondOps = {
    [](const std::string& ifname, unsigned* flags) {
        // The master flag is set for this name alone; the slaves found below carry the slave flag,
        // and their running flag follows the table.
        if (ifname == "bond0") {
            *flags = IFF_UP | IFF_RUNNING | IFF_MASTER;
            return 0;
        }
        for (const auto& s : g_bond.slaves) {
            if (s.name == ifname) {
                *flags = IFF_UP | IFF_SLAVE | (s.running ? IFF_RUNNING : 0);
                return 0;
            }
        }
        return -1;
    },
    [](const std::string&, int* count) {
        if (g_bond.count_fails) return -1;
        *count = static_cast<int>(g_bond.slaves.size());
        return 0;
    },
    [](const std::string&, int index, std::string* slave) {
        // An index beyond the table makes at() throw, so a caller that walks past the reported
        // count cannot go unnoticed.
        if (index == g_bond.name_fails_at) return -1;
        *slave = g_bond.slaves.at(static_cast<std::size_t>(index)).name;
        return 0;
    },
    [](const std::string& ifname) {
        for (const auto& s : g_bond.slaves) {
            if (s.name == ifname) return s.lower_up;
        }
        // A name that is not in the table is a query error, not a missing carrier.
        return 2;
    }};

TEST_F(Eth, BondingMasterCountsWorkingSlaves) {
    struct Case {
        const char* what;
        FakeBond bond;
        int expected;
    };
    // A slave counts when it is running and its carrier query gives anything but 0. In the fourth
    // row s0 gives 2, an error, and s1 gives 1, so both count. The last two rows set count_fails
    // and name_fails_at: a failed query makes the whole result -1, even though slave 0 could still
    // be read.
    const Case cases[] = {
        {"two working", {{{"s0", true, 1}, {"s1", true, 1}}}, 2},
        {"one without carrier", {{{"s0", true, 1}, {"s1", true, 0}}}, 1},
        {"one not running", {{{"s0", false, 1}, {"s1", true, 1}}}, 1},
        {"carrier query error counts as carrier", {{{"s0", true, 2}, {"s1", true, 1}}}, 2},
        {"no slaves", {}, 0},
        {"slave count query fails", {{{"s0", true, 1}}, true}, -1},
        {"slave name query fails", {{{"s0", true, 1}, {"s1", true, 1}}, false, 1}, -1},
    };
    eth_set_if_ops(&kFakeBondOps);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_bond = c.bond;
        EXPECT_EQ(eth_is_if_link_up("bond0"), c.expected);
        // For a master the running query gives the same count of working slaves, not just 1 or 0.
        EXPECT_EQ(eth_is_if_running("bond0"), c.expected);
    }
}

TEST_F(Eth, InterfaceListsAndAddresses) {
    // cvt0: two addresses, one of them under an alias label; cvd0 up with
    // an IPv6 address only; cvd1 down with an IPv4 address.
    ASSERT_EQ(net_.here_addr("192.0.2.1/24"), 0);
    ASSERT_EQ(sh("ip addr add 192.0.2.5/24 dev cvt0 label cvt0:1"), 0);
    ASSERT_EQ(sh("ip link add cvd0 type veth peer name cvd1"), 0);
    // With address generation off the kernel adds no link-local address, so the one added next is
    // the only IPv6 address of cvd0. Its peer cvd1 is never set up and stays down.
    ASSERT_EQ(sh("ip link set cvd0 addrgenmode none && ip link set cvd0 up"), 0);
    ASSERT_EQ(net_.here_addr("2001:db8:1::1/64", "cvd0"), 0);
    ASSERT_EQ(net_.here_addr("198.51.100.7/24", "cvd1"), 0);

    // The old entry must be gone afterwards: the list is replaced, not extended.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(eth_get_all_interface(names), 0);
    // cvt0 appears once despite its two addresses and the alias label. The loopback interface is
    // left out, and so is cvd1, which is down.
    EXPECT_EQ(names, (std::vector<std::string>{"cvt0", "cvd0"}));

    EXPECT_EQ(eth_does_if_exist2("cvt0"), 0);
    EXPECT_EQ(eth_does_if_exist2("cvd1"), 1);

    std::string text = "unchanged";
    EXPECT_EQ(eth_get_ip_addr(AF_INET, "cvt0", text, 10), 0);
    EXPECT_EQ(text, "192.0.2.1");
    text = "unchanged";
    EXPECT_EQ(eth_get_ip_addr(AF_INET, "cvt0", text, 9), -1);  // no room for the end
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(eth_get_ip_addr(AF_INET6, "cvd0", text, 64), 0);
    EXPECT_EQ(text, "2001:db8:1::1");
    EXPECT_EQ(eth_get_ip_addr(AF_INET6, "lo", text, 64), -1);  // ::1 is not taken
    EXPECT_EQ(eth_get_ip_addr(AF_INET, "cvd0", text, 64), -1);
    EXPECT_EQ(eth_get_ip_addr(AF_INET, "", text, 64), -1);

    std::uint32_t a = 0;
    EXPECT_EQ(eth_get_if_addr("cvt0", a), 0);
    // inet_addr gives network byte order, so that is the order in which the address is returned.
    EXPECT_EQ(a, inet_addr("192.0.2.1"));

    // The two functions answer in opposite senses: for an address that is present
    // eth_does_addr_exist gives 0 and eth_is_ipaddr_in_local gives 1. Both give -1 for an empty
    // one.
    struct Case {
        const char* addr;
        int exists;    // eth_does_addr_exist
        int in_local;  // eth_is_ipaddr_in_local
    };
    const Case cases[] = {
        {"192.0.2.1", 0, 1},
        {"192.0.2.12", 1, 0},  // 192.0.2.1 is only a leading part of it
        {"192.0.2.", 1, 0},    // a leading part of a local address
        {"192.0.2.5", 0, 1},   // alias
        {"2001:db8:1::1", 0, 1},
        {"2001:DB8:1:0::1", 0, 1},  // the same address written otherwise
        {"2001:db8:1::", 1, 0},
        {"198.51.100.7", 1, 0},  // on a link that is down
        {"127.0.0.1", 0, 1},
        {"not-an-address", 1, 0},
        {"", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(eth_does_addr_exist(c.addr), c.exists);
        EXPECT_EQ(eth_is_ipaddr_in_local(c.addr), c.in_local);
    }
}

// ------------------------------------------------------------ netlink datagrams

constexpr std::uint32_t kLocalPid = 4242;
// The value itself does not matter, but the handle and the messages must agree on it: the walk
// passes over a message whose sequence or port differs from the handle's.
constexpr std::uint32_t kSeq = 77;

// Messages are laid directly behind one another, which works only if each length is a multiple of
// 4. link_msg pads its buffer, and the payload sizes passed to ctl_msg come out aligned.
void put_msg(std::vector<char>& out, const std::vector<char>& msg) {
    out.insert(out.end(), msg.begin(), msg.end());
}

std::vector<char> link_msg(const std::string& name, unsigned flags, std::uint32_t seq = kSeq,
                           std::uint32_t pid = kLocalPid) {
    const std::size_t attr_len = RTA_LENGTH(name.size() + 1);
    // For "cvx0" the attribute is 4 bytes of header and 5 of name with terminator, 9 in all,
    // padded to 12. With 16 bytes each for the message header and ifinfomsg the message is 44
    // bytes long.
    const std::size_t len = NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(attr_len);
    std::vector<char> buf(NLMSG_ALIGN(len), 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
    h->nlmsg_len = static_cast<std::uint32_t>(len);
    h->nlmsg_type = RTM_NEWLINK;
    h->nlmsg_flags = NLM_F_MULTI;
    h->nlmsg_seq = seq;
    h->nlmsg_pid = pid;
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
    ifi->ifi_flags = flags;
    rtattr* rta = IFLA_RTA(ifi);
    rta->rta_type = IFLA_IFNAME;
    // The attribute states its length without padding, 9 for "cvx0", while the message length
    // above includes the padding.
    rta->rta_len = static_cast<unsigned short>(attr_len);
    std::memcpy(RTA_DATA(rta), name.c_str(), name.size() + 1);
    return buf;
}

std::vector<char> ctl_msg(int type, std::size_t payload, int error = 0) {
    std::vector<char> buf(NLMSG_LENGTH(payload), 0);
    auto* h = reinterpret_cast<nlmsghdr*>(buf.data());
    h->nlmsg_len = static_cast<std::uint32_t>(buf.size());
    h->nlmsg_type = static_cast<unsigned short>(type);
    h->nlmsg_seq = kSeq;
    h->nlmsg_pid = kLocalPid;
    // A payload of 4 bytes is too small for nlmsgerr, so writing the error code through that type
    // is skipped; such a message serves as the short error.
    if (type == NLMSG_ERROR && payload >= sizeof(nlmsgerr)) {
        static_cast<nlmsgerr*>(NLMSG_DATA(h))->error = error;
    }
    return buf;
}

TEST(EthNetlink, DatagramWalk) {
    // No socket is opened: the walk is given the port and the sequence number it should accept,
    // and the datagram comes from memory.
    eth_rtnl_handle h;
    h.local.nl_pid = kLocalPid;
    h.dump = kSeq;
    const unsigned up = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;
    struct Case {
        const char* what;
        std::vector<std::vector<char>> msgs;
        std::uint32_t sender;
        bool truncated;
        std::size_t extra;  // bytes of a partial message after the last
        int expected;
        const char* message;  // on standard error ("" for none)
    };
    // 1 and 0 are final answers about cvx0, -1 is a failure, and kEthWalkNext means that this
    // datagram settled nothing and another should be read. The end of the dump settles it as 0,
    // since the name can no longer turn up. The last two rows hold the same bytes: the 8 left over
    // are fewer than a 16-byte header, which is an error unless the datagram is marked as
    // truncated.
    const Case cases[] = {
        {"carrier", {link_msg("lo", up), link_msg("cvx0", up)}, 0, false, 0, 1, ""},
        {"no carrier", {link_msg("cvx0", IFF_UP | IFF_RUNNING)}, 0, false, 0, 0, ""},
        {"name is a prefix", {link_msg("cvx", up)}, 0, false, 0, kEthWalkNext, ""},
        {"end of dump", {link_msg("lo", up), ctl_msg(NLMSG_DONE, 4)}, 0, false, 0, 0, ""},
        {"another sequence", {link_msg("cvx0", up, kSeq + 1)}, 0, false, 0, kEthWalkNext, ""},
        {"another port", {link_msg("cvx0", up, kSeq, 1)}, 0, false, 0, kEthWalkNext, ""},
        {"not from the kernel", {link_msg("cvx0", up)}, 99, false, 0, kEthWalkNext, ""},
        {"error", {ctl_msg(NLMSG_ERROR, sizeof(nlmsgerr), -EPERM)}, 0, false, 0, -1,
         "RTNETLINK answers: Operation not permitted\n"},
        {"short error", {ctl_msg(NLMSG_ERROR, 4)}, 0, false, 0, -1, "ERROR truncated\n"},
        {"remnant", {link_msg("lo", up)}, 0, false, 8, -1, "!!!Remnant of size 8\n"},
        {"truncated", {link_msg("lo", up)}, 0, true, 8, kEthWalkNext, "Message truncated\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> dgram;
        for (const auto& m : c.msgs) put_msg(dgram, m);
        // The added zero bytes stand for the start of a message that is cut off.
        dgram.resize(dgram.size() + c.extra, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(eth_walk_link_datagram(h, dgram.data(), dgram.size(), c.sender, c.truncated,
                                         "cvx0"),
                  c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

}  // namespace
