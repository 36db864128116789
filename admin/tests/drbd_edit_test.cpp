// Mirror resource creation and editors: allocation of ports and devices, the
// record checks, adding a resource on every node, attribute changes that keep
// the active link, and the key and rate editors.
#include "admin/drbd_edit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/com_init.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::ClusterTest;
using cvha_test::read_file;
using cvha_test::write_file;

// A minimal resource file of n1 and n2.
std::string res_text(const std::string& name, int minor, int port, const std::string& disk = "/dev/sdb") {
    // The minor number also ends the disk name, so minor 5 gives /dev/drbd5 on /dev/sdb5 for both
    // hosts. Resources put with different minors therefore never share a disk by accident.
    const std::string dev = "/dev/drbd" + std::to_string(minor);
    std::string t = "resource " + name + " {\n";
    for (const char* h : {"n1", "n2"}) {
        t += std::string("        on ") + h + " {\n                device  " + dev + ";\n                disk    " +
             disk + std::to_string(minor) + ";\n                meta-disk  internal;\n                address " +
             (h[1] == '1' ? "192.0.2.1:" : "192.0.2.2:") + std::to_string(port) + ";\n        }\n";
    }
    return t + "}\n\n";
}

// A record that passes check_drbd_res_record as it stands. Tests start from it and change single
// fields, so a change to these defaults shifts the ports, disks and addresses they expect.
drbd_res_t new_res(const char* name) {
    drbd_res_t r;
    r.name = name;
    r.device = "/dev/drbd0";
    r.port = 7788;
    r.nodes = {res_node_t{"n1", "/dev/sdb1", "internal", {"127.0.0.1"}},
               res_node_t{"n2", "/dev/sdb1", "internal", {"127.0.0.2"}}};
    return r;
}

// Fixture with a local node and the peers 2 and 3, whose copy of a path is reached through on(n,
// path). Tests compare those copies with the local file to see that an edit was distributed.
class DrbdEditTest : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        // The peers need the same directory as the local node, because the tests look for the
        // distributed files there under the same path.
        for (int n = 2; n <= 3; ++n) std::filesystem::create_directories(on(n, cvha::DRBD_CONF_DIR));
        std::filesystem::create_directories(cvha::DRBD_CONF_DIR);
        // The templates come from the source tree and not from text in the test, so the
        // expectations on global_common.conf depend on the real resource.d files.
        for (const char* t : {"global_common.conf_816", "global_common.conf_844", "global_common.conf_ktx_816",
                              "global_common.conf_ktx_844"})
            write_file(std::string(cvha::HA_RESOURCE_DIR) + "/" + t,
                       read_file(std::string(CVHA_TESTS_DIR "/../resource.d/") + t));
        // Both values select behaviour in the code under test and are set again before each test,
        // so that no test depends on what an earlier one left.
        com_product_type = 2;
        com_drbd_version = 1;
        start_peers();
    }
    // Writes the local file directly, without the record checks and without sending it to the
    // peers. A peer gets the resource only once an editor under test distributes it.
    static void put(const std::string& name, int minor, int port) {
        write_file("/etc/drbd.d/" + name + ".res", res_text(name, minor, port));
    }
};

TEST_F(DrbdEditTest, PortAndDeviceAllocation) {
    // The index is passed by pointer and is the device number at which the search starts. The port
    // has no such start value.
    int port = 0, index = 0;
    std::string dev;
    ASSERT_EQ(alloc_drbd_port("r0", &port), 0);
    ASSERT_EQ(alloc_drbd_device(&index, "r0", dev), 0);
    // With no resource file present, both searches give their lowest value, port 7788 and device
    // number 0.
    EXPECT_EQ(port, 7788);
    EXPECT_EQ(dev, "/dev/drbd0");
    put("r0", 0, 7788);
    // Back to 0, so that the search starts at /dev/drbd0 again and has to step over the device r0
    // now holds.
    index = 0;
    ASSERT_EQ(alloc_drbd_port("r1", &port), 0);
    ASSERT_EQ(alloc_drbd_device(&index, "r1", dev), 0);
    EXPECT_EQ(port, 7789);
    EXPECT_EQ(dev, "/dev/drbd1");
    // An existing resource keeps its own values.
    ASSERT_EQ(alloc_drbd_port("r0", &port), 0);
    ASSERT_EQ(alloc_drbd_device(&index, "r0", dev), 0);
    EXPECT_EQ(port, 7788);
    EXPECT_EQ(dev, "/dev/drbd0");
    // 7789 is taken by a resource on another port order: the next free one.
    put("r9", 9, 7789);
    ASSERT_EQ(alloc_drbd_port("r1", &port), 0);
    // r0 holds 7788 and r9 holds 7789, so 7790 is the first free port. r1 has no file yet and so
    // has no port of its own to keep.
    EXPECT_EQ(port, 7790);

    // Wrap-around: with /dev/drbd31 taken, index 31 goes on at /dev/drbd1.
    put("r31", 31, 7900);
    index = 31;
    ASSERT_EQ(alloc_drbd_device(&index, "new", dev), 0);
    // The devices taken are 0, 9 and 31. From 31 the search wraps to 0, finds r0 there and stops
    // at 1, which is free because r1 was only allocated for and never written.
    EXPECT_EQ(dev, "/dev/drbd1");

    // r0 already holds device 0, so filling 1 up to the limit leaves none free. The files of r9
    // and r31 are simply overwritten with the same device numbers.
    for (int m = 1; m < DRBD_MAX_MINOR; ++m) put("r" + std::to_string(m), m, 7800 + m);
    testing::internal::CaptureStderr();
    // Starting in the middle shows that the search covers the numbers below the start as well, and
    // that it ends with an error after one full round.
    index = 5;
    EXPECT_EQ(alloc_drbd_device(&index, "new", dev), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: No free mirror device, /dev/drbd0 to /dev/drbd31 are all used.\n");
}

// Needs no fixture, since the rule is checked on names alone, with no resource files set up.
TEST(DrbdDeviceName, Rule) {
    for (const char* good : {"/dev/drbd0", "/dev/drbd9", "/dev/drbd10", "/dev/drbd31"})
        EXPECT_EQ(check_drbd_device_name(good), 0) << good;
    // The refused names cover a number just over the limit, a missing number, trailing characters,
    // three digits, another device prefix and a letter in place of the number.
    for (const char* bad : {"/dev/drbd32", "/dev/drbd", "/dev/drbd1x", "/dev/drbd100", "/dev/sdb1x", "/dev/drbdx"}) {
        // This message goes to standard output, unlike those of the record checks below, which go
        // to standard error.
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_drbd_device_name(bad), -1) << bad;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Drbd device name must be /dev/drbd0 /dev/drbd1 ...\nmax drbd device number: 32\n")
            << bad;
    }
}

TEST_F(DrbdEditTest, RecordChecks) {
    // Occupies /dev/sdb5 on both hosts for the disk case, and gives the last block a resource that
    // already contains n1. Its port 7795 and device 5 stay clear of the values in new_res.
    put("used", 5, 7795);
    // An empty message means that the record must be refused but the text is not compared. The
    // refused characters such as ';', '}', '#' and the line end have a meaning in the resource
    // file, and the name becomes part of a file name.
    struct Case {
        const char* what;
        void (*change)(drbd_res_t&);
        const char* message;  // null: accepted
    } cases[] = {
        {"a good record", [](drbd_res_t&) {}, nullptr},
        {"port 0", [](drbd_res_t& r) { r.port = 0; }, "Warning: The value must be between 1 and 65535.\n"},
        {"port 65536", [](drbd_res_t& r) { r.port = 65536; }, "Warning: The value must be between 1 and 65535.\n"},
        {"a disk another resource uses on that host", [](drbd_res_t& r) { r.nodes[1].disk = "/dev/sdb5"; },
         "Disk /dev/sdb5 has been used.\n"},
        {"a plugin", [](drbd_res_t& r) { r.plugin = "gzip"; }, "Warning: The proxy plugin value be 'zlib' or 'lzma'.\n"},
        {"a disk with a ';'", [](drbd_res_t& r) { r.nodes[0].disk = "/dev/sdb;}"; }, ""},
        {"a meta-disk with a blank", [](drbd_res_t& r) { r.nodes[0].meta_disk = "a b"; }, ""},
        {"a memlimit with a '#'", [](drbd_res_t& r) { r.memlimit = "200M#"; }, ""},
        {"a memlimit with a line end", [](drbd_res_t& r) { r.memlimit = "200M\n}"; }, ""},
        {"a name leaving the directory", [](drbd_res_t& r) { r.name = "../x"; }, ""},
        {"a name with a substitution", [](drbd_res_t& r) { r.name = "r0$(touch /x)"; }, ""},
        {"a name read as an option", [](drbd_res_t& r) { r.name = "-x"; }, ""},
        {"a bad address", [](drbd_res_t& r) { r.nodes[0].addresses = {"192.0.2.300"}; }, ""},
        {"four addresses", [](drbd_res_t& r) { r.nodes[0].addresses = {"192.0.2.1", "192.0.2.3", "192.0.2.4", "192.0.2.5"}; },
         "The number of IP is more than 3.\n"},
    };
    for (const auto& c : cases) {
        // A fresh valid record for each case, so that a refusal can only come from the one field
        // changed.
        drbd_res_t r = new_res("r0");
        c.change(r);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_drbd_res_record(r), c.message ? -1 : 0) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // The null test has to come first, because an accepted case has no message to look into.
        if (c.message && *c.message) {
            EXPECT_EQ(err, c.message) << c.what;
        }
    }
    // A host already in the resource.
    testing::internal::CaptureStderr();
    // Only n1 is kept and its disk is one that no resource uses, so the host itself is the reason
    // for the refusal and exactly one line is expected.
    drbd_res_t again = new_res("used");
    again.nodes[0].disk = "/dev/sdx";
    again.nodes.resize(1);
    EXPECT_EQ(check_drbd_res_record(again), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: node n1 already exist.\n");
}

TEST_F(DrbdEditTest, AddedResourcesAreTheSameOnEveryNode) {
    // r0 has to be on disk before anything is allocated for r1, because the allocation reads the
    // existing resource files.
    drbd_res_t r0 = new_res("r0");
    ASSERT_EQ(check_drbd_res_record(r0), 0);
    ASSERT_EQ(cli_add_drbd(r0), 0);
    int port = 0, index = 0;
    drbd_res_t r1 = new_res("r1");
    ASSERT_EQ(alloc_drbd_port("r1", &port), 0);
    ASSERT_EQ(alloc_drbd_device(&index, "r1", r1.device), 0);
    r1.port = port;
    // r0 now uses /dev/sdb1 on both hosts, so r1 would fail the disk check with the default disks.
    for (auto& n : r1.nodes) n.disk = "/dev/sdc1";
    ASSERT_EQ(check_drbd_res_record(r1), 0);
    ASSERT_EQ(cli_add_drbd(r1), 0);
    for (const char* f : {"/etc/drbd.d/r0.res", "/etc/drbd.d/r1.res", "/etc/drbd.d/global_common.conf"}) {
        const std::string local = read_file(f);
        // Without this, files that are empty on all three nodes would compare equal and the test
        // would pass with nothing written.
        ASSERT_FALSE(local.empty()) << f;
        EXPECT_EQ(read_file(on(2, f)), local) << f;
        EXPECT_EQ(read_file(on(3, f)), local) << f;
    }
    // r0 took /dev/drbd0 and 7788, so r1 gets /dev/drbd1 and 7789. The second check looks at n2's
    // address, which shows that the port reaches the other host's section too.
    EXPECT_NE(read_file("/etc/drbd.d/r1.res").find("device  /dev/drbd1;\n"), std::string::npos);
    EXPECT_NE(read_file("/etc/drbd.d/r1.res").find("address 127.0.0.2:7789;\n"), std::string::npos);
    EXPECT_NE(read_file("/etc/drbd.d/global_common.conf").find("#type mirror"), std::string::npos);
}

TEST_F(DrbdEditTest, ModifyRefusalsLeaveTheFileAlone) {
    put("r0", 0, 7788);
    // r1 supplies the conflicts: its port 7789 and its device /dev/drbd1 are the values that r0 is
    // asked to take below.
    put("r1", 1, 7789);
    const std::string before = read_file("/etc/drbd.d/r0.res");
    // An attribute is either one word for the whole resource or a host and a word, as in "n1 IP".
    // Attributes refused outright give one line, while a refused value usually gives its reason
    // first and then the line that the modification failed.
    struct Case {
        const char* attr;
        const char* value;
        const char* message;
    } cases[] = {
        {"disk", "/dev/sdz", "Error: The 'disk' cannot be modified.\n"},
        {"n1 meta-disk", "/dev/sdz", "Error: The 'n1 meta-disk' cannot be modified.\n"},
        {"name", "x", "Error: The 'name' cannot be modified.\n"},
        {"a b c", "x", "Warning: The number of 'attr' can only be 1 or 2.\n"},
        {"n9 IP", "192.0.2.9",
         "Error: node 'n9' does not exist on mirror r0.\nError: modify mirror resource r0 'n9 IP' failed.\n"},
        {"n1 IP", "192.0.2.1 192.0.2.3 192.0.2.4 192.0.2.5",
         "The number of IP is more than 3.\nError: modify mirror resource r0 'n1 IP' failed.\n"},
        {"port", "7789", "Error: The port 7789 has been used.\nError: modify mirror resource r0 'port' failed.\n"},
        {"port", "65536",
         "Warning: The value must be between 1 and 65535.\nError: modify mirror resource r0 'port' failed.\n"},
        {"device", "/dev/drbd1", "Error: modify mirror resource r0 'device' failed.\n"},
        {"plugin", "gzip",
         "Warning: The proxy plugin value be 'zlib' or 'lzma'.\nError: modify mirror resource r0 'plugin' failed.\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(cli_modify_drbd_resource("r0", c.attr, c.value), -1) << c.attr;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.attr;
        // Compared after every case, so a partial write shows up at the case that caused it.
        EXPECT_EQ(read_file("/etc/drbd.d/r0.res"), before) << c.attr;
    }
}

TEST_F(DrbdEditTest, ModifyKeepsTheActiveLink) {
    std::string text = res_text("r0", 0, 7788);
    // Only n1's line has this address, so the replacement leaves n2 alone. The text must match
    // res_text exactly: if it is not found, replace throws.
    const std::string first = "                address 192.0.2.1:7788;\n";
    // Gives n1 two links, with the inactive one kept as a "#@address" line. It stands before the
    // active one, so code that takes the first address as active would choose wrongly.
    text.replace(text.find(first), first.size(),
                 "              #@address 192.0.2.1:7788;\n                address 198.51.100.1:7788;\n");
    write_file("/etc/drbd.d/r0.res", text);
    ASSERT_EQ(cli_modify_drbd_resource("r0", "port", "7790"), 0);
    const std::string after = read_file("/etc/drbd.d/r0.res");
    // Both links move to the new port, the inactive one stays commented out, and the active one is
    // now written first.
    EXPECT_NE(after.find("                address 198.51.100.1:7790;\n              #@address 192.0.2.1:7790;\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(read_file(on(2, "/etc/drbd.d/r0.res")), after);
    // The backup holds the file as it was before the change, byte for byte.
    EXPECT_EQ(read_file("/etc/drbd.d/r0.res.bak"), text);
}

TEST_F(DrbdEditTest, KeyAndRateEditors) {
    put("r0", 0, 7788);
    write_file(DRBD_GLOBAL_CONF, read_file(std::string(cvha::HA_RESOURCE_DIR) + "/global_common.conf_844"));
    // The values just outside the range of 30 to 1000.
    for (int rate : {29, 1001}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(modify_drbd_syncer_rate("r0", rate, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The syncer rate must be between 30M and 1000M.\n");
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(modify_drbd_syncer_rate("r0", 200, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "modify mirror syncer rate success.\n");
    // The rate lands in the global file although the call names a resource, and that file is what
    // the peers must receive.
    EXPECT_NE(read_file(DRBD_GLOBAL_CONF).find("\t\tresync-rate 200M;\n"), std::string::npos);
    EXPECT_EQ(read_file(on(2, DRBD_GLOBAL_CONF)), read_file(DRBD_GLOBAL_CONF));

    // The section is given by its two header lines. This editor does change a disk, which
    // cli_modify_drbd_resource refuses, and it writes the line with tabs in place of the old
    // spacing.
    ASSERT_EQ(modify_drbd_res("r0", "resource r0", "on n1", "disk", "/dev/sdq"), 0);
    EXPECT_NE(read_file("/etc/drbd.d/r0.res").find("\t\tdisk /dev/sdq;\n"), std::string::npos);
    EXPECT_EQ(read_file(on(3, "/etc/drbd.d/r0.res")), read_file("/etc/drbd.d/r0.res"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(modify_drbd_res("nosuch", "resource nosuch", "", "k", "v"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The mirror resource 'nosuch' does not exist.\n");

    // With no ravden answering, the local change stays and the user is told.
    n2_.stop();
    n3_.stop();
    testing::internal::CaptureStdout();
    // The call still returns 0 with both peers stopped. The hint is expected once for the file,
    // not once for each peer.
    EXPECT_EQ(modify_drbd_global("common", "net", "after-sb-0pri", "discard-secondary"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ravden is not online, please manually copy file '/etc/drbd.d/global_common.conf' to remote node.\n");
    EXPECT_NE(read_file(DRBD_GLOBAL_CONF).find("\t\tafter-sb-0pri discard-secondary;\n"), std::string::npos);
}

}  // namespace
