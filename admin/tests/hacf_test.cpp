// ha.cf as the tools write it: where a new pair goes, the default block, the
// heartbeat values (completion, checks, random groups, family) and the
// lookups of the file.
#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/hacf.h"
#include "admin/hacf_hb.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The values are all the same because the insertion tests look only at the order of the keys.
std::vector<kv_t> pairs(std::initializer_list<const char*> keys) {
    std::vector<kv_t> list;
    for (const char* k : keys) list.push_back({k, "v"});
    return list;
}

// Joins the keys with single blanks, so that an order can be compared and printed as one string.
std::string keys_of(const std::vector<kv_t>& list) {
    std::string out;
    for (const auto& kv : list) out += (out.empty() ? "" : " ") + kv.key;
    return out;
}

TEST(HacfInsert, NewPairsKeepTheCanonicalOrder) {
    // The wanted strings show the rules: a repeated key goes to the end of its own run, heartbeat
    // lines stand before worklink_hb, lockdisk follows worklink_hb, and domain_node comes after
    // kernel_panic.
    struct Case {
        std::vector<kv_t> before;
        const char* key;
        const char* want;
    };
    const Case table[] = {
        {{}, "clustername", "clustername"},
        {pairs({"clustername"}), "node", "clustername node"},
        {pairs({"clustername", "node"}), "node", "clustername node node"},
        {pairs({"clustername", "node", "logfile", "worklink_hb", "kernel_panic"}), "mcast",
         "clustername node logfile mcast worklink_hb kernel_panic"},
        {pairs({"clustername", "node", "mcast", "worklink_hb"}), "serial", "clustername node mcast serial worklink_hb"},
        {pairs({"clustername", "node", "mcast", "serial", "worklink_hb"}), "mcast",
         "clustername node mcast mcast serial worklink_hb"},
        {pairs({"clustername", "node", "worklink_hb", "kernel_panic"}), "lockdisk",
         "clustername node worklink_hb lockdisk kernel_panic"},
        {pairs({"clustername", "node", "worklink_hb"}), "lockdisk", "clustername node worklink_hb lockdisk"},
        {pairs({"clustername", "node", "kernel_panic"}), "domain_node", "clustername node kernel_panic domain_node"},
        // Keys compare whole: "nodes" is no `node` run.
        {pairs({"clustername", "nodes"}), "node", "clustername node nodes"},
    };
    for (const auto& c : table) {
        // A copy, since the insertion changes the list in place and the table is const.
        auto list = c.before;
        com_insert_hacf_pair(list, {c.key, "new"});
        // Only keys are compared, so for "node node" this does not tell which of the two is the
        // new pair.
        EXPECT_EQ(keys_of(list), c.want) << c.key;
    }
}

TEST(HacfInsert, ValueUsedMatchesWholeWords) {
    // The result is 1 for used, 2 for not used and -1 without a list, so it must not be tested as
    // a plain true or false.
    const std::vector<kv_t> list = {{"mcast", "eth1 226.0.5.9 694 1 0"}, {"node", "n1 192.0.2.1"}};
    // A single word of the value is enough for a match, but "eth" is not found inside "eth1". The
    // full value matches as well.
    EXPECT_EQ(check_hacf_value_used(&list, "mcast", std::string("eth1"), nullptr), 1);
    EXPECT_EQ(check_hacf_value_used(&list, "mcast", std::string("eth"), nullptr), 2);
    EXPECT_EQ(check_hacf_value_used(&list, "mcast", std::string("eth1 226.0.5.9 694 1 0"), nullptr), 1);
    EXPECT_EQ(check_hacf_value_used(&list, "mcast", std::nullopt, nullptr), 1);
    // Without a value, the presence of the key counts. The last argument leaves out one entry by
    // its address, and here that is the only mcast line.
    EXPECT_EQ(check_hacf_value_used(&list, "mcast", std::nullopt, &list[0]), 2);
    EXPECT_EQ(check_hacf_value_used(&list, "ucast", std::nullopt, nullptr), 2);
    EXPECT_EQ(check_hacf_value_used(nullptr, "mcast", std::nullopt, nullptr), -1);
}

TEST(HacfDefaults, BlockByProductType) {
    // Types 3 and 5, the remote ones, get the longer times of 3 and 100 and also the automatic
    // failover and run settings. The other types get 1 and 60.
    struct Case {
        int type;
        const char* keys;
        const char* keepalive;
        const char* deadtime;
    };
    const Case table[] = {
        {1, "logfile keepalive deadtime watchdog worklink_hb kernel_panic", "1", "60"},
        {2, "logfile keepalive deadtime watchdog worklink_hb maximization kernel_panic", "1", "60"},
        {3, "logfile keepalive deadtime watchdog worklink_hb auto_failover auto_run maximization kernel_panic", "3",
         "100"},
        {4, "logfile keepalive deadtime watchdog worklink_hb kernel_panic", "1", "60"},
        {5, "logfile keepalive deadtime watchdog worklink_hb auto_failover auto_run maximization kernel_panic", "3",
         "100"},
    };
    for (const auto& c : table) {
        const auto block = hacf_default_block(c.type);
        EXPECT_EQ(keys_of(block), c.keys) << c.type;
        // The first five entries have the same positions for every type in the table, so they can
        // be checked by index. Later positions differ and are looked up by key.
        EXPECT_EQ(block[0].value, "/var/log/ha-log");
        EXPECT_EQ(block[1].value, c.keepalive);
        EXPECT_EQ(block[2].value, c.deadtime);
        EXPECT_EQ(block[3].value, "off");
        // The group is drawn at random, so only the beginning of the value can be compared.
        EXPECT_EQ(block[4].value.rfind("on 226.0.", 0), 0u) << block[4].value;
        const std::map<std::string, std::string> want = {
            {"auto_failover", "off"}, {"kernel_panic", "off"}, {"auto_run", "on"}, {"maximization", "data-security"}};
        for (const auto& kv : block) {
            // A key outside the map is skipped. A missing key is not noticed here, but the
            // comparison of the key order above catches it.
            auto it = want.find(kv.key);
            if (it != want.end()) {
                EXPECT_EQ(kv.value, it->second) << kv.key;
            }
        }
    }
}

TEST(HacfHb, RandomGroupsStayInTheirRanges) {
    // A fixed seed makes the draws the same in every run, so the test cannot fail by chance.
    g_random_set_seed(31);
    // These record that both ends of each range are really drawn. The range checks alone would
    // also pass for a generator that never reaches its limits.
    bool low3 = false, high3 = false, low4 = false, high4 = false;
    // The third number has 251 possible values and the fourth 250, so this many draws leave
    // practically no chance of missing an end.
    for (int i = 0; i < 100000; ++i) {
        int a = 0, b = 0;
        const std::string g = get_random_mcast_group(4);
        ASSERT_EQ(std::sscanf(g.c_str(), "226.0.%d.%d", &a, &b), 2) << g;
        ASSERT_TRUE(a >= 3 && a <= 253) << g;
        ASSERT_TRUE(b >= 2 && b <= 251) << g;
        low3 |= a == 3, high3 |= a == 253, low4 |= b == 2, high4 |= b == 251;
    }
    EXPECT_TRUE(low3 && high3 && low4 && high4);
    for (int i = 0; i < 1000; ++i) {
        const std::string g = get_random_mcast_group(6);
        // The length is fixed at 15 characters, which the digit positions below rely on: small
        // digits must not shorten a group.
        ASSERT_EQ(g.size(), std::string("ff18::0000:0000").size()) << g;
        ASSERT_EQ(g.rfind("ff18::", 0), 0u);
        // c+1 a+1 d+1 b+1 : a b c d
        const auto hex = [&](std::size_t i) { return std::stoi(g.substr(i, 1), nullptr, 16); };
        // Positions 6 to 9 are the first group, 10 is the colon and 11 to 14 are the second group.
        // With a = 2 and b, c and d = 1 the address is ff18::2322:2111.
        const int c1 = hex(6), a1 = hex(7), d1 = hex(8), b1 = hex(9);
        const int a = hex(11), b = hex(12), c = hex(13), d = hex(14);
        EXPECT_TRUE(a == a1 - 1 && b == b1 - 1 && c == c1 - 1 && d == d1 - 1) << g;
        // The digits of the first group are one higher, so a value of 15 would not fit into one
        // hex digit. The lower limits keep the leading digit of both groups from being zero.
        EXPECT_TRUE(a >= 2 && a <= 13 && b >= 1 && c >= 1 && d >= 1) << g;
    }
    // The same seed, the same draws.
    g_random_set_seed(7);
    const std::string first = get_random_mcast_group(4);
    g_random_set_seed(7);
    EXPECT_EQ(get_random_mcast_group(4), first);
}

TEST(HacfHb, FamilyOfTheHeartbeatLines) {
    struct Case {
        std::vector<kv_t> list;
        int family;
    };
    // The family is 6 only if there is an IPv6 line and no IPv4 line, in whichever order they
    // stand. Serial lines do not count, and 4 is the default.
    const Case table[] = {
        {{}, 4},
        {{{"serial", "/dev/ttyS0"}}, 4},
        {{{"mcast6", "eth1 ff18::1"}}, 6},
        {{{"ucast6", "eth1 2001:db8::2"}, {"serial", "/dev/ttyS0"}}, 6},
        {{{"mcast6", "eth1 ff18::1"}, {"ucast", "eth2 192.0.2.2"}}, 4},
        {{{"mcast", "eth1 226.0.1.1"}, {"mcast6", "eth2 ff18::1"}}, 4},
    };
    for (const auto& c : table) EXPECT_EQ(get_hb_ip_family(&c.list), c.family) << keys_of(c.list);
    cvha_test::reset_sandbox();
    // A null list means that ha.cf is read. The sandbox has just been reset and holds no such
    // file, which gives the default.
    EXPECT_EQ(get_hb_ip_family(nullptr), 4);
    cvha_test::write_file(cvha::HA_CF, "clustername c\nmcast6 lo ff18::1 694 1 0\n");
    EXPECT_EQ(get_hb_ip_family(nullptr), 6);
}

TEST(HacfHb, MulticastValueChecks) {
    cvha_test::reset_sandbox();
    // Has lo in use for unicast, for the case in which the same device is wanted for multicast.
    // The other cases use the empty list, so that only the value itself can be refused.
    const std::vector<kv_t> list = {{"ucast", "lo 127.0.0.2"}};
    const std::vector<kv_t> none;
    struct Case {
        const char* value;
        const std::vector<kv_t>* list;
        int want;
        const char* message;
    };
    // The values use lo because the device must exist, as the nosuchnic case shows. Port, TTL and
    // loopback may be left out, but the device and group may not, and a sixth word is refused.
    const Case table[] = {
        {"lo 226.0.5.9 694 1 0", &none, 0, ""},
        {"lo 226.0.5.9", &none, 0, ""},
        {"lo 226.0.5.9 70000", &none, -1, "Illegal port: 70000\n"},
        {"lo 226.0.5.9 694 65", &none, -1, "Illegal TTL: 65\n"},
        {"lo 226.0.5.9 694 1 2", &none, -1, "Illegal LOOPBACK: 2\n"},
        {"lo 226.0.5.9 6x4", &none, -1, "Illegal port: 6x4\n"},
        {"lo", &none, -1, ""},
        {"lo 226.0.5.9 694 1 0 x", &none, -1, ""},
        {"nosuchnic 226.0.5.9", &none, -1, ""},
        {"'lo", &none, -1, "Invalid multicast.\n"},
        {"lo 226.0.5.9", &list, -1, "Warning: The device 'lo' is already used for ucast.\n"},
    };
    for (const auto& c : table) {
        CaptureStderr();
        EXPECT_EQ(check_mcast_line(c.value, *c.list, nullptr), c.want) << c.value;
        // The output is compared even when it is empty, so those refusals must print nothing here.
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.value;
    }
    // Devices taken by another heartbeat list are passed separately from the pairs. The null
    // pointer below means that there is no such list.
    const std::vector<std::string> others = {"lo"};
    CaptureStderr();
    EXPECT_EQ(check_ucast_line("lo 127.0.0.2", none, &others), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: The device 'lo' is already used for other heartbeat list.\n");
    EXPECT_EQ(check_ucast_line("lo 127.0.0.2", none, nullptr), 0);
    // A device alone is not a valid line for the check. complete_hb_value has to add the addresses
    // first.
    EXPECT_EQ(check_ucast_line("lo", none, nullptr), -1);
}

TEST(HacfHb, LineConflicts) {
    const std::vector<kv_t> list = {{"mcast", "eth1 226.0.5.9 694 1 0"}, {"mcast6", "eth3 ff18::1 694 1 0"}};
    struct Case {
        kv_t pair;
        int type;
        int want;
        const char* message;
    };
    // Type 1 refuses a group that another line of the same key uses, while type 4 lets lines share
    // it. The last case has a group that only an mcast line uses, so it does not collide with an
    // mcast6 pair.
    const Case table[] = {
        {{"mcast", "eth2 226.0.5.10 694 1 0"}, 1, 0, ""},
        {{"mcast", "eth1 226.0.5.10 694 1 0"}, 1, -1, "Warning: The device 'eth1' is already used.\n"},
        {{"mcast", "eth2 226.0.5.9 694 1 0"}, 1, -1, "Warning: The multicast IP address '226.0.5.9' is already used.\n"},
        {{"mcast", "eth2 226.0.5.9 694 1 0"}, 4, 0, ""},
        {{"mcast6", "eth2 226.0.5.9 694 1 0"}, 1, 0, ""},
    };
    for (const auto& c : table) {
        CaptureStderr();
        EXPECT_EQ(check_hb_line_conflict(list, c.pair, nullptr, c.type), c.want) << c.pair.value;
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
    // The line being changed is left out by its address, otherwise it would conflict with its own
    // device and group.
    EXPECT_EQ(check_hb_line_conflict(list, {"mcast", "eth1 226.0.5.9"}, &list[0], 1), 0);
}

TEST(HacfHb, CompletionOfShortValues) {
    cvha_test::reset_sandbox();
    std::string out;
    // Product type 1: a random group; type 4: the group of the first line.
    std::vector<kv_t> list = {{"node", "n1 127.0.0.1"}, {"mcast", "eth7 226.0.9.9 694 1 0"}};
    // The group is taken over although the existing line is for another device, eth7. Port 694,
    // TTL 1 and loopback 0 are then added.
    ASSERT_EQ(complete_hb_value("mcast", "lo", list, 4, out), 0);
    EXPECT_EQ(out, "lo 226.0.9.9 694 1 0");
    g_random_set_seed(5);
    // Draws the expected group first. Setting the same seed again makes the completion draw the
    // same one, as long as it takes nothing else from the generator before that.
    const std::string drawn = "lo " + get_random_mcast_group(4) + " 694 1 0";
    g_random_set_seed(5);
    ASSERT_EQ(complete_hb_value("mcast", "lo", list, 1, out), 0);
    EXPECT_EQ(out, drawn);
    ASSERT_EQ(complete_hb_value("mcast6", "lo", list, 4, out), 0);
    // The list has no mcast6 line whose group could be taken over, so even type 4 gets a generated
    // one, and only its prefix is known.
    EXPECT_EQ(out.rfind("lo ff18::", 0), 0u) << out;
    ASSERT_EQ(complete_hb_value("mcast", "lo 226.0.1.2", list, 1, out), 0);
    EXPECT_EQ(out, "lo 226.0.1.2 694 1 0");
    // Once a port is given the value is left as it is, without TTL and loopback. Only values of
    // one or two words are filled up.
    ASSERT_EQ(complete_hb_value("mcast", "lo 226.0.1.2 700", list, 1, out), 0);
    EXPECT_EQ(out, "lo 226.0.1.2 700");

    // Unicast: every node's address of the device from the gathered lists, in node order.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF,
                          "n1 lo 00:00:00:00:00:00 127.0.0.1 ::1\n"
                          "n3 lo 02:00:00:00:03:00 127.0.0.3\n"
                          "n2 lo 02:00:00:00:02:00 2001:db8::2 127.0.0.2\n");
    // The node order differs from the order in the gathered file, where n3 stands before n2. The
    // line of n2 also has its IPv6 address first, so the address must be chosen by family and not
    // by position.
    list = {{"node", "n1 127.0.0.1"}, {"node", "n2 127.0.0.2"}, {"node", "n3 127.0.0.3"}};
    ASSERT_EQ(complete_hb_value("ucast", "lo", list, 1, out), 0);
    EXPECT_EQ(out, "lo 127.0.0.1 127.0.0.2 127.0.0.3");
    ASSERT_EQ(complete_hb_value("ucast", "lo 127.0.0.9", list, 1, out), 0);
    EXPECT_EQ(out, "lo 127.0.0.9");
    // No node has this device in the gathered lists, so there is no address to add and the
    // completion fails.
    EXPECT_EQ(complete_hb_value("ucast", "nosuchnic", list, 1, out), -1);
}

TEST(HacfHb, SerialDeviceChecks) {
    cvha_test::reset_sandbox();
    int master = -1, slave = -1;
    char name[128];
    // A pseudo terminal stands in for a serial line, so the test needs no hardware. The master
    // stays open until the child has finished, because the device goes away with it.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    // In a new session the device must not become its controlling terminal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child now leads a session without a terminal. In that state, opening a terminal
        // without O_NOCTTY would make it the controlling one.
        setsid();
        const int r = check_serial_device(name);
        // Opening /dev/tty works only with a controlling terminal, so a failure here is the wanted
        // result.
        const int tty = open("/dev/tty", O_RDWR);
        // Leaves at once, so that the child does not run the exit handlers and buffered output it
        // inherited from the test program.
        _exit(r == 0 && tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(master);
    cvha_test::write_file("/etc/ha.d/plain", "x");
    struct Case {
        const char* path;
        std::string message;
    };
    // The cases follow the order of the checks: the path must exist, must be a character device
    // and must then open as a serial line. /dev/null passes the first two and is refused at the
    // third.
    const Case table[] = {
        {"/dev/nosuchtty", "Warning: Serial /dev/nosuchtty doesn't exist.\n"},
        {"/etc/ha.d/plain", "Warning: /etc/ha.d/plain is not a character device.\n"},
        {"/dev/null", "Warning: Can not open /dev/null.\n"},
    };
    for (const auto& c : table) {
        CaptureStderr();
        EXPECT_EQ(check_serial_device(c.path), -1);
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
}

TEST(HacfHb, AdviceOnFewerThanTwoHeartbeats) {
    cvha_test::reset_sandbox();
    const std::string advice =
        "\nWarning: Suggest configuring at least 2 heartbeats. Now only 1 heartbeat(s).\n"
        "You can use heartbeat-add or cluster-init to add new heartbeat(s).\n\n";
    struct Case {
        const char* file;
        std::string message;
    };
    // One line on a bond device counts as enough, while a single ordinary device does not.
    // Comments and a serial line without a device add nothing to the count.
    const Case table[] = {
        {"mcast bond0 226.0.1.1 694 1 0\n", ""},
        {"mcast eth1 226.0.1.1 694 1 0\n", advice},
        {"# mcast eth2 x\nmcast eth1 226.0.1.1 694 1 0\nserial\n", advice},
        {"mcast eth1 226.0.1.1 694 1 0\nserial /dev/ttyS0\n", ""},
    };
    for (const auto& c : table) {
        cvha_test::write_file(cvha::HA_CF, c.file);
        CaptureStderr();
        // The advice is no error: the result is 0 with or without it, and only an unreadable file
        // gives -1.
        EXPECT_EQ(check_hb_count_advice(), 0);
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.file;
    }
    cvha_test::reset_sandbox();
    CaptureStderr();
    EXPECT_EQ(check_hb_count_advice(), -1);
    EXPECT_EQ(GetCapturedStderr(), "Can not read file /etc/ha.d/ha.cf.\n");
}

TEST(Hacf, MaximizationPolicy) {
    struct Case {
        const char* file;
        int want;
    };
    // 1 stands for data-security and 2 for service-availability. A missing file or line gives 1,
    // and an unknown value is passed over so that a later valid line still counts.
    const Case table[] = {
        {nullptr, 1},
        {"clustername c\n", 1},
        {"maximization service-availability\n", 2},
        {"maximization data-security\n", 1},
        {"maximization other\nmaximization service-availability\n", 2},
    };
    for (const auto& c : table) {
        cvha_test::reset_sandbox();
        // The null entry leaves the sandbox without ha.cf, which is a different case from a file
        // that lacks the line.
        if (c.file != nullptr) cvha_test::write_file(cvha::HA_CF, c.file);
        EXPECT_EQ(read_maximization(), c.want) << (c.file ? c.file : "no file");
    }
}

TEST(Hacf, ProductTypeNames) {
    EXPECT_STREQ(product_type_name(5), "remote disaster recovery");
    EXPECT_STREQ(product_type_name(1), "two-node cluster");
    // The whole line is compared, so a new or renamed product type has to be added here too.
    EXPECT_EQ(product_type_list_line(),
              "1 two-node cluster, 2 mirror, 3 remote cluster, 4 cluster, 5 remote disaster recovery");
}

}  // namespace
