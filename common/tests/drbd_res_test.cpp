// Mirror resource file readers against fixture files in /etc/drbd.d, laid
// out as the mirror tool writes them (host blocks, "#@" alternates, proxied
// resources, IPv6), with minors and devices that share prefixes.
#include "common/drbd_res.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using Strings = std::vector<std::string>;

// n1 has an alternate address behind "#@", and the whole block of n3 is commented out, so this
// file shows which readers take commented lines.
const char* const kR0 =
    "resource r0 {\n"
    "        on n1 {\n"
    "                device  /dev/drbd1;\n"
    "                disk    /dev/sdb1;\n"
    "                meta-disk  internal;\n"
    "                address 192.0.2.1:7788;\n"
    "              #@address 198.51.100.1:7788;\n"
    "        }\n"
    "        on n2 {\n"
    "                device  /dev/drbd1;\n"
    "                disk    /dev/sdc1;\n"
    "                meta-disk  /dev/sdd1;\n"
    "                address 192.0.2.2:7788;\n"
    "        }\n"
    "#on n3 {\n"
    "#                disk    /dev/sde1;\n"
    "#                address 192.0.2.3:7788;\n"
    "#}\n"
    "}\n\n";

// Device and disk begin with those of n1 in kR0 and have one more digit, which catches a
// comparison by prefix. No other fixture names n4, so finding it proves that this file was read.
const char* const kR10 =
    "resource r10 {\n"
    "        on n1 {\n"
    "                device  /dev/drbd10;\n"
    "                disk    /dev/sdb10;\n"
    "                meta-disk  internal;\n"
    "                address 192.0.2.1:7798;\n"
    "        }\n"
    "        on n4 {\n"
    "                device  /dev/drbd10;\n"
    "                disk    /dev/sdb10;\n"
    "                meta-disk  internal;\n"
    "                address 192.0.2.4:7798;\n"
    "        }\n"
    "}\n\n";

// Proxied: the replication address is the `outside` one.
const char* const kP0 =
    "resource p0 {\n"
    "        proxy {\n"
    "                memlimit 200M;\n"
    "                plugin {\n"
    "                        lzma contexts 1 level 3;\n"
    "                }\n"
    "        }\n"
    "        on n1 {\n"
    "                device  /dev/drbd2;\n"
    "                disk    /dev/sdb2;\n"
    "                meta-disk  internal;\n"
    "                address 127.0.0.1:7889;\n"
    "                proxy on n1 {\n"
    "                        inside 127.0.0.1:7789;\n"
    "                        outside 192.0.2.1:7789;\n"
    "                      #@outside 203.0.113.1:7789;\n"
    "                }\n"
    "        }\n"
    "        on n2 {\n"
    "                device  /dev/drbd2;\n"
    "                disk    /dev/sdb2;\n"
    "                meta-disk  internal;\n"
    "                address 127.0.0.1:7889;\n"
    "                proxy on n2 {\n"
    "                        inside 127.0.0.1:7789;\n"
    "                        outside 192.0.2.2:7789;\n"
    "                }\n"
    "        }\n"
    "}\n\n";

// The word ipv6 stands between the key and the address, and brackets keep the colons of the
// address apart from the one before the port. Readers must return the address without the word and
// the brackets.
const char* const kV6 =
    "resource v6 {\n"
    "        on n1 {\n"
    "                device  /dev/drbd3;\n"
    "                disk    /dev/sdb3;\n"
    "                meta-disk  internal;\n"
    "                address ipv6 [fd00::1]:7788;\n"
    "        }\n"
    "        on n2 {\n"
    "                device  /dev/drbd3;\n"
    "                disk    /dev/sdb3;\n"
    "                meta-disk  internal;\n"
    "                address ipv6 [fd00::2]:7788;\n"
    "        }\n"
    "}\n\n";

std::string res_file(const std::string& res) {
    return std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
}

// The readers tell the local host from its peer by the system's host name, so tests change that
// name, which needs the privilege to do so. A failed ASSERT leaves just this helper, and the
// calling test goes on.
void set_hostname(const std::string& name) {
    ASSERT_EQ(sethostname(name.c_str(), name.size()), 0);
}

// Each test starts on host n1 with the same four files. The name is set every time because a
// change, such as the one in the Hosts test, outlives its test.
class DrbdRes : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        set_hostname("n1");
        cvha_test::write_file(res_file("r0"), kR0);
        cvha_test::write_file(res_file("r10"), kR10);
        cvha_test::write_file(res_file("p0"), kP0);
        cvha_test::write_file(res_file("v6"), kV6);
    }
};

// One of the five files counts. r1.res.bak has the suffix in the middle, .res has nothing before
// it, and r2.res.res would leave a name that still ends in .res.
TEST(DrbdResList, OnlyNamesEndingInRes) {
    cvha_test::reset_sandbox();
    cvha_test::write_file(res_file("r0"), kR0);
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r1.res.bak", kR0);
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/global_common.conf", "");
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/.res", "");
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r2.res.res", "");
    Strings names;
    EXPECT_EQ(get_drbd_resources(names, 33), 1);
    EXPECT_EQ(names, Strings{"r0"});
    EXPECT_EQ(check_drbd_res_exist("r0"), 0);
    EXPECT_EQ(check_drbd_res_exist("r1"), -1);
    EXPECT_EQ(check_drbd_res_exist("r1.res"), -1);
    EXPECT_EQ(get_drbd_resources(names, -1), -1);
}

// Without /etc/drbd.d the listing fails with its message on standard error
// and nothing on standard output, where it would land inside a tool's table.
// The directory is hidden in a child's own mount namespace.
TEST(DrbdResList, MissingDirectoryLeavesStandardOutputClean) {
    cvha_test::reset_sandbox();
    const std::string out_path = cvha_test::make_temp_dir() + "/out";
    const std::string err_path = out_path + ".err";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Each failing step has its own exit code: 10 for the redirection, 11 for the mounts, 12
        // for a wrong result. The child can't report through the parent's test framework, and
        // _exit keeps it from running on into the other tests.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(10);
        // The order counts: a separate mount namespace first, then private propagation, then an
        // empty tmpfs over /etc. If the mounts stayed shared, the tmpfs could spread to the parent
        // and hide /etc there as well.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/etc", "tmpfs", 0, nullptr) != 0) {
            _exit(11);
        }
        Strings names{"stale"};
        const int rc = get_drbd_resources(names, 33);
        // _exit does not flush stdio buffers. Without this call, text printed to standard output
        // could be lost, and the check for an empty file would not notice it.
        std::fflush(stdout);
        _exit(rc == -1 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning just for a normal end, so a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(cvha_test::read_file(out_path), "");
    EXPECT_EQ(cvha_test::read_file(err_path), "opendir /etc/drbd.d/ error!\n");
}

// Width 33 admits names of up to 32 characters, so the name of 40 is out and 40 names fit, of
// which 32 are returned. Which ones depends on the directory order, so the test checks their
// number and length alone.
TEST(DrbdResList, AtMost32AndWidth) {
    cvha_test::reset_sandbox();
    for (int i = 0; i < 40; ++i) {
        cvha_test::write_file(res_file("res" + std::to_string(i)), kR0);
    }
    cvha_test::write_file(res_file(std::string(40, 'x')), kR0);
    Strings names;
    EXPECT_EQ(get_drbd_resources(names, 33), 32);
    EXPECT_EQ(names.size(), 32u);
    for (const auto& n : names) EXPECT_LE(n.size(), 32u);
    // Only names of at most width-1 characters count.
    EXPECT_EQ(get_drbd_resources(names, 5), 10);  // res0 .. res9
}

// The device must be a whole word: /dev/drbd1 is never the resource of
// /dev/drbd10, whichever file the directory lists first.
TEST_F(DrbdRes, DeviceToResource) {
    // The listing order may follow the order of creation, so the files are written both ways, each
    // time after a reset.
    for (bool r10_first : {true, false}) {
        SCOPED_TRACE(r10_first ? "r10 written first" : "r10 written last");
        cvha_test::reset_sandbox();
        if (r10_first) cvha_test::write_file(res_file("r10"), kR10);
        cvha_test::write_file(res_file("r0"), kR0);
        if (!r10_first) cvha_test::write_file(res_file("r10"), kR10);
        struct Case {
            const char* device;
            int rc;
            const char* res;
        };
        // /dev/drbd is the beginning of both devices, /dev/drbd100 continues /dev/drbd10, and
        // /dev/sdb1 stands in r0 as a disk and not as a device, so none of them may match.
        const Case cases[] = {
            {"/dev/drbd1", 0, "r0"},  {"/dev/drbd10", 0, "r10"}, {"/dev/drbd0", -1, ""},
            {"/dev/drbd", -1, ""},    {"/dev/sdb1", -1, ""},     {"/dev/drbd100", -1, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.device);
            std::string res;
            EXPECT_EQ(get_drbd_res_by_device(c.device, res), c.rc);
            if (c.rc == 0) {
                EXPECT_EQ(res, c.res);
            }
        }
    }
}

// A mirror may be given as a minor number, a resource name or a device path, and each form leads
// to both the name and the device: 10 and /dev/drbd10 both give r10.
TEST_F(DrbdRes, ResolveMirror) {
    struct Case {
        const char* mirror;
        int rc;
        const char* res;
        const char* dev;
    };
    const Case cases[] = {
        {"1", 0, "r0", "/dev/drbd1"},          {"10", 0, "r10", "/dev/drbd10"},
        {"r0", 0, "r0", "/dev/drbd1"},         {"/dev/drbd1", 0, "r0", "/dev/drbd1"},
        {"/dev/drbd10", 0, "r10", "/dev/drbd10"}, {"v6", 0, "v6", "/dev/drbd3"},
        {"7", -1, "", ""},                     {"nosuch", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        std::string res, dev;
        EXPECT_EQ(get_drbd_res_and_dev(c.mirror, &res, &dev), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(res, c.res);
            EXPECT_EQ(dev, c.dev);
        }
    }
    std::string dev;
    // A caller that needs the device alone passes null for the resource.
    EXPECT_EQ(get_drbd_res_and_dev("r10", nullptr, &dev), 0);
    EXPECT_EQ(dev, "/dev/drbd10");
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_drbd_res_and_dev("nosuch", nullptr, &dev), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The mirror 'nosuch' does not exist.\n");
}

TEST_F(DrbdRes, FixedKeyValues) {
    struct Case {
        const char* what;
        int rc;
        std::string value;
        std::string expected;
    };
    // The braces below evaluate from left to right: each call fills its v[i] before the next
    // member copies that string into the row. One string per row keeps a failed call from showing
    // the value of an earlier one.
    std::string v[8];
    const Case cases[] = {
        {"device r0", _read_drbd_device("r0", v[0]), v[0], "/dev/drbd1"},
        {"disk r0 n1", _read_drbd_disk("r0", "n1", v[1]), v[1], "/dev/sdb1"},
        {"disk r0 n2", _read_drbd_disk("r0", "n2", v[2]), v[2], "/dev/sdc1"},
        {"meta-disk r0 n2", _read_drbd_mdisk("r0", "n2", v[3]), v[3], "/dev/sdd1"},
        {"disk of commented host", _read_drbd_disk("r0", "n3", v[4]), v[4], "/dev/sde1"},
        {"no such host", _read_drbd_disk("r0", "n9", v[5]), v[5], ""},
        {"no such file", _read_drbd_device("nosuch", v[6]), v[6], ""},
        {"proxied device", _read_drbd_device("p0", v[7]), v[7], "/dev/drbd2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty expected value stands for failure, so the expected code needs no column. The
        // output has to stay empty then as well.
        EXPECT_EQ(c.rc, c.expected.empty() ? -1 : 0);
        EXPECT_EQ(c.value, c.expected);
    }
}

// The arguments after the output are the position of the wanted word, the host whose block is
// read, and whether commented lines count.
TEST_F(DrbdRes, ValueLookupRules) {
    cvha_test::write_file(res_file("c0"),
                          "resource c0 {\n"
                          "  #device /dev/drbd9;\n"
                          "  on n1 {\n"
                          "    device /dev/drbd4 minor 4;\n"
                          "    disk /dev/sdf1;\n"
                          "  }\n"
                          "}\n");
    std::string out;
    // The fixed-key readers take commented lines: a commented copy that comes
    // first is the answer.
    EXPECT_EQ(_read_drbd_device("c0", out), 0);
    EXPECT_EQ(out, "/dev/drbd9");
    EXPECT_EQ(_read_drbd_res_value("c0", "device", out, 0, std::nullopt, false), 0);
    EXPECT_EQ(out, "/dev/drbd4");
    // With the key as word 0 the line reads device, /dev/drbd4, minor, 4. Position 3 gives 4
    // without its semicolon, and position 4 is past the end. Position 0 does not give the key but
    // the value next to it.
    EXPECT_EQ(_read_drbd_res_value("c0", "device", out, 3, std::nullopt, false), 0);
    EXPECT_EQ(out, "4");
    EXPECT_EQ(_read_drbd_res_value("c0", "device", out, 4, std::nullopt, false), -1);
    // A key that is only part of the first word does not match.
    EXPECT_EQ(_read_drbd_res_value("c0", "dev", out, 0, std::nullopt, true), -1);
    // With a host, lines outside its block are not read.
    EXPECT_EQ(_read_drbd_res_value("c0", "device", out, 0, std::string("n1"), true), 0);
    // Commented lines are allowed here too, but the one with /dev/drbd9 stands before the block of
    // n1.
    EXPECT_EQ(out, "/dev/drbd4");
    testing::internal::CaptureStderr();
    EXPECT_EQ(_read_drbd_res_value("nosuch", "device", out, 0, std::nullopt, true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not read file /etc/drbd.d/nosuch.res.\n");
    // A name is never a path out of /etc/drbd.d.
    cvha_test::write_file("/etc/ha.d/x.res", kR0);
    // The joined path would reach an existing file with a device line, so -1 shows that the name
    // was refused and not that the file was missing.
    EXPECT_EQ(_read_drbd_device("../ha.d/x", out), -1);
}

TEST_F(DrbdRes, Hosts) {
    Strings hosts;
    EXPECT_EQ(_read_drbd_node("r0", hosts, false), 0);
    EXPECT_EQ(hosts, (Strings{"n1", "n2"}));
    // The list is replaced and not appended to: n1 and n2 are in it before the call and appear
    // once afterwards.
    EXPECT_EQ(_read_drbd_node("r0", hosts, true), 0);
    EXPECT_EQ(hosts, (Strings{"n1", "n2", "n3"}));
    EXPECT_EQ(_read_drbd_node("p0", hosts, false), 0);  // "proxy on" lines are no hosts
    EXPECT_EQ(hosts, (Strings{"n1", "n2"}));
    EXPECT_EQ(_read_drbd_node("nosuch", hosts, false), -1);

    EXPECT_EQ(_check_drbd_node_valid("r0", "n2", false), 0);
    EXPECT_EQ(_check_drbd_node_valid("r0", "n3", false), -1);
    EXPECT_EQ(_check_drbd_node_valid("r0", "n3", true), 0);
    // Host names are compared whole: n is the beginning of all three hosts and still not valid.
    EXPECT_EQ(_check_drbd_node_valid("r0", "n", true), -1);

    // The word "on" has to come first in the line. The proxy line has it in second place, and
    // contexts and connect-int merely contain its letters.
    EXPECT_EQ(_check_drbd_on_node_line("on n1 {"), std::optional<std::string>("n1"));
    EXPECT_EQ(_check_drbd_on_node_line("proxy on n1 {"), std::nullopt);
    EXPECT_EQ(_check_drbd_on_node_line("lzma contexts 1 level 3;"), std::nullopt);
    EXPECT_EQ(_check_drbd_on_node_line("connect-int 10;"), std::nullopt);

    std::string remote;
    EXPECT_EQ(get_drbd_remote_node("r0", remote), 0);
    EXPECT_EQ(remote, "n2");
    // The remote node is the host in the file that is not the local one, so the answer changes
    // with the host name.
    set_hostname("n2");
    EXPECT_EQ(get_drbd_remote_node("r0", remote), 0);
    EXPECT_EQ(remote, "n1");
    cvha_test::write_file(res_file("self"), "resource self {\n on n2 {\n }\n on n2 {\n }\n}\n");
    EXPECT_EQ(get_drbd_remote_node("self", remote), -1);

    // Distinct hosts of every file, uncommented only.
    cvha_test::reset_sandbox();
    cvha_test::write_file(res_file("r0"), kR0);
    Strings all = get_drbd_all_node();
    EXPECT_EQ(all, (Strings{"n1", "n2"}));
    cvha_test::write_file(res_file("r10"), kR10);
    all = get_drbd_all_node();
    // The order of the files in the directory is not fixed, so the hosts are sorted before they
    // are compared. n1 is in both files and appears once.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (Strings{"n1", "n2", "n4"}));
}

// Given lines decide over the resource name: with them r0 counts as proxied and p0 does not. A
// given path also overrides the name. A missing file means not proxied and is no error.
TEST_F(DrbdRes, Proxied) {
    EXPECT_EQ(is_drbd_config_proxy(std::nullopt, "p0", nullptr), 1);
    EXPECT_EQ(is_drbd_config_proxy(std::nullopt, "r0", nullptr), 0);
    EXPECT_EQ(is_drbd_config_proxy(std::nullopt, "nosuch", nullptr), 0);
    EXPECT_EQ(is_drbd_config_proxy(res_file("p0"), "r0", nullptr), 1);
    const Strings with{"resource x {", "  proxy {"};
    const Strings without{"resource x {", "  on n1 {"};
    EXPECT_EQ(is_drbd_config_proxy(std::nullopt, "r0", &with), 1);
    EXPECT_EQ(is_drbd_config_proxy(std::nullopt, "p0", &without), 0);
}

// which is 1 for the local host and 0 for its peer, seen from n1. The address line of p0 has a
// loopback address, so the call fails unless the caller allows the proxy, and then it returns the
// outside address.
TEST_F(DrbdRes, AddressesAndPorts) {
    struct Case {
        const char* res;
        int which;
        bool allow_proxy;
        int rc;
        const char* addr;
    };
    const Case cases[] = {
        {"r0", 1, false, 0, "192.0.2.1"},  {"r0", 0, false, 0, "192.0.2.2"},
        {"r10", 0, false, 0, "192.0.2.4"}, {"v6", 1, false, 0, "fd00::1"},
        {"v6", 0, false, 0, "fd00::2"},    {"p0", 1, false, -1, ""},
        {"p0", 1, true, 0, "192.0.2.1"},   {"p0", 0, true, 0, "192.0.2.2"},
        {"nosuch", 1, false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.res) + " which " + std::to_string(c.which));
        std::string addr;
        EXPECT_EQ(get_drbd_addr(c.res, addr, c.which, c.allow_proxy), c.rc);
        EXPECT_EQ(addr, c.addr);
    }
    // Both hosts are the local node: there is no peer.
    cvha_test::write_file(res_file("self"),
                          "resource self {\n on n1 {\n  address 192.0.2.1:7700;\n }\n"
                          " on n1 {\n  address 192.0.2.9:7700;\n }\n}\n");
    std::string addr;
    // The second block has a different address, but its host is n1 as well, so it must not be
    // taken for the peer.
    EXPECT_EQ(get_drbd_addr("self", addr, 0, false), -1);

    struct PortCase {
        const char* res;
        int rc;
        int port;
    };
    // p0 gives 7789, the port of its proxy lines, and not the 7889 of its address line, although
    // the call has no argument to allow a proxy.
    const PortCase ports[] = {{"r0", 0, 7788}, {"r10", 0, 7798}, {"v6", 0, 7788},
                              {"p0", 0, 7789}, {"nosuch", -1, 0}};
    for (const PortCase& c : ports) {
        SCOPED_TRACE(c.res);
        int port = 0;
        EXPECT_EQ(get_drbd_port(c.res, port), c.rc);
        EXPECT_EQ(port, c.port);
    }
}

// No host means the local one, n1. The alternates flag adds the addresses behind "#@" after the
// main one; n2 has none and keeps its single address. The commented block of n3 is read even
// without the flag, so the flag governs "#@" lines and not commented lines in general.
TEST_F(DrbdRes, HostAddressLists) {
    struct Case {
        const char* res;
        std::optional<std::string> host;
        bool alternates;
        int rc;
        Strings addrs;
        int port;
    };
    const Case cases[] = {
        {"r0", std::nullopt, false, 0, {"192.0.2.1"}, 7788},
        {"r0", std::nullopt, true, 0, {"192.0.2.1", "198.51.100.1"}, 7788},
        {"r0", "n2", true, 0, {"192.0.2.2"}, 7788},
        {"r0", "n3", false, 0, {"192.0.2.3"}, 7788},  // commented block, its line read
        {"r0", "n9", true, -1, {}, 0},
        {"p0", std::nullopt, false, 0, {"192.0.2.1"}, 7789},
        {"p0", std::nullopt, true, 0, {"192.0.2.1", "203.0.113.1"}, 7789},
        {"p0", "n2", false, 0, {"192.0.2.2"}, 7789},
        {"v6", "n2", false, 0, {"fd00::2"}, 7788},
        {"nosuch", std::nullopt, false, -1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.res) + " " + c.host.value_or("local"));
        Strings addrs;
        int port = 0;
        EXPECT_EQ(get_drbd_res_ip(c.res, addrs, &port, c.host, c.alternates), c.rc);
        EXPECT_EQ(addrs, c.addrs);
        EXPECT_EQ(port, c.port);
    }
}

TEST_F(DrbdRes, ResourceOfServiceScript) {
    const std::string dir = cvha_test::make_temp_dir();
    // The spaces around the assignment are dropped and the first assignment wins, so the result is
    // r10 and not r0.
    cvha_test::write_file(dir + "/a.sh", "#!/bin/sh\n  drbd_res=r10  \ndrbd_res=r0\n");
    cvha_test::write_file(dir + "/b.sh", "#!/bin/sh\nexit 0\n");
    std::string res;
    EXPECT_EQ(get_drbd_res_from_script(dir + "/a.sh", res), 0);
    EXPECT_EQ(res, "r10");
    // A script without an assignment and a script that does not exist give the same -1, so a
    // caller can't tell them apart by the code.
    EXPECT_EQ(get_drbd_res_from_script(dir + "/b.sh", res), -1);
    EXPECT_EQ(get_drbd_res_from_script(dir + "/none.sh", res), -1);
}

}  // namespace
