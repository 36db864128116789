// Mirror resource files: the exact text written (golden), reading it back,
// replacing files whole, the block/key scanner, the global policies and the
// global template.
#include "admin/drbd_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Puts the metadata disk last so that it can default to internal, whereas the struct takes it
// before the addresses. The order in the initializer below must follow the struct.
res_node_t host(const char* name, const char* disk, std::vector<std::string> addrs,
                const char* meta = "internal") {
    return res_node_t{name, disk, meta, std::move(addrs)};
}

// The base resource that most tests start from. n1 has three addresses and internal metadata, n2
// one address and a separate metadata disk. memlimit and plugin are not set, so the text has no
// proxy parts.
drbd_res_t plain_res() {
    drbd_res_t r;
    r.name = "r0";
    r.device = "/dev/drbd0";
    r.port = 7788;
    r.nodes = {host("n1", "/dev/sdb1", {"192.0.2.1", "198.51.100.1", "203.0.113.1"}),
               host("n2", "/dev/sdc1", {"192.0.2.2"}, "/dev/sdd1")};
    return r;
}

// The first address of a node is the active line and the others are parked behind "#@". The mark
// takes the place of the last two blanks of the indentation, so the word address starts in the
// same column on both kinds of line.
const char* const kPlainText =
    "resource r0 {\n"
    "        on n1 {\n"
    "                device  /dev/drbd0;\n"
    "                disk    /dev/sdb1;\n"
    "                meta-disk  internal;\n"
    "                address 192.0.2.1:7788;\n"
    "              #@address 198.51.100.1:7788;\n"
    "              #@address 203.0.113.1:7788;\n"
    "        }\n"
    "        on n2 {\n"
    "                device  /dev/drbd0;\n"
    "                disk    /dev/sdc1;\n"
    "                meta-disk  /dev/sdd1;\n"
    "                address 192.0.2.2:7788;\n"
    "        }\n"
    "}\n\n";

// Compares whole files, blanks included, because the reader and the scripts around it meet exactly
// this text.
TEST(DrbdResourceText, GoldenLayouts) {
    drbd_res_t v6;
    v6.name = "v6";
    v6.device = "/dev/drbd3";
    v6.port = 7790;
    // n1 mixes an IPv6 and an IPv4 address. Each line is formatted by its own address, so the
    // parked IPv4 line has neither the ipv6 word nor brackets.
    v6.nodes = {host("n1", "/dev/sdb3", {"fd00::1", "192.0.2.9"}), host("n2", "/dev/sdb3", {"fd00::2"})};

    drbd_res_t zlib = plain_res();
    zlib.name = "p0";
    zlib.memlimit = "200M";
    zlib.plugin = "zlib";
    zlib.nodes[0].addresses = {"192.0.2.1", "198.51.100.1"};
    zlib.nodes[1].addresses = {"fd00::2"};

    // 65500 + 100 would be 65600, above the highest port 65535, so the local port is 65500 - 100 =
    // 65400. The single node keeps the expected text short.
    drbd_res_t lzma = zlib;
    lzma.name = "p1";
    lzma.plugin = "lzma";
    lzma.port = 65500;
    lzma.nodes.resize(1);
    lzma.nodes[0].addresses = {"192.0.2.1"};

    // Copied from the lzma case, so name and ports are the same. Only the plugin block disappears;
    // the memory limit and the proxy lines stay.
    drbd_res_t noplugin = lzma;
    noplugin.plugin = "";

    struct Case {
        const char* what;
        drbd_res_t res;
        std::string text;
    } cases[] = {
        {"IPv4, three addresses", plain_res(), kPlainText},
        {"IPv6 and a mixed host", v6,
         "resource v6 {\n"
         "        on n1 {\n"
         "                device  /dev/drbd3;\n"
         "                disk    /dev/sdb3;\n"
         "                meta-disk  internal;\n"
         "                address ipv6 [fd00::1]:7790;\n"
         "              #@address 192.0.2.9:7790;\n"
         "        }\n"
         "        on n2 {\n"
         "                device  /dev/drbd3;\n"
         "                disk    /dev/sdb3;\n"
         "                meta-disk  internal;\n"
         "                address ipv6 [fd00::2]:7790;\n"
         "        }\n"
         "}\n\n"},
        {"proxy zlib, local port +100, IPv6 loopback", zlib,
         "resource p0 {\n"
         "        proxy {\n"
         "                memlimit 200M;\n"
         "                plugin {\n"
         "                        zlib level 9;\n"
         "                }\n"
         "        }\n"
         "        on n1 {\n"
         "                device  /dev/drbd0;\n"
         "                disk    /dev/sdb1;\n"
         "                meta-disk  internal;\n"
         "                address 127.0.0.1:7888;\n"
         "                proxy on n1 {\n"
         "                        inside 127.0.0.1:7788;\n"
         "                        outside 192.0.2.1:7788;\n"
         "                      #@outside 198.51.100.1:7788;\n"
         "                }\n"
         "        }\n"
         "        on n2 {\n"
         "                device  /dev/drbd0;\n"
         "                disk    /dev/sdc1;\n"
         "                meta-disk  /dev/sdd1;\n"
         "                address ipv6 [::1]:7888;\n"
         "                proxy on n2 {\n"
         "                        inside ipv6 [::1]:7788;\n"
         "                        outside ipv6 [fd00::2]:7788;\n"
         "                }\n"
         "        }\n"
         "}\n\n"},
        {"proxy lzma near the top port goes down 100", lzma,
         "resource p1 {\n"
         "        proxy {\n"
         "                memlimit 200M;\n"
         "                plugin {\n"
         "                        lzma contexts 1 level 3;\n"
         "                }\n"
         "        }\n"
         "        on n1 {\n"
         "                device  /dev/drbd0;\n"
         "                disk    /dev/sdb1;\n"
         "                meta-disk  internal;\n"
         "                address 127.0.0.1:65400;\n"
         "                proxy on n1 {\n"
         "                        inside 127.0.0.1:65500;\n"
         "                        outside 192.0.2.1:65500;\n"
         "                }\n"
         "        }\n"
         "}\n\n"},
        {"proxy without plugin", noplugin,
         "resource p1 {\n"
         "        proxy {\n"
         "                memlimit 200M;\n"
         "        }\n"
         "        on n1 {\n"
         "                device  /dev/drbd0;\n"
         "                disk    /dev/sdb1;\n"
         "                meta-disk  internal;\n"
         "                address 127.0.0.1:65400;\n"
         "                proxy on n1 {\n"
         "                        inside 127.0.0.1:65500;\n"
         "                        outside 192.0.2.1:65500;\n"
         "                }\n"
         "        }\n"
         "}\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_drbd_resource_text(c.res), c.text) << c.what;

    drbd_res_t long_line = plain_res();
    // A disk name of 600 characters does not fit on a line. The result is then an empty string
    // instead of a shortened file, which lets a caller notice the failure.
    long_line.nodes[0].disk = std::string(600, 'd');
    EXPECT_EQ(build_drbd_resource_text(long_line), "");
}

// Runs on the cluster fixture, whose SetUp must come first. The mirror directories are created for
// all three nodes before the peers start. The product type and version class are set directly,
// without com_init, and tests that need other values overwrite them.
class DrbdConfTest : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        std::filesystem::create_directories(cvha::DRBD_CONF_DIR);
        for (int n = 2; n <= 3; ++n) std::filesystem::create_directories(on(n, cvha::DRBD_CONF_DIR));
        com_product_type = 2;
        com_drbd_version = 1;
        start_peers();
    }
};

TEST_F(DrbdConfTest, WriteSendsTheSameFileAndReadsBack) {
    ASSERT_EQ(write_drbd_resource(plain_res()), 0);
    const std::string path = "/etc/drbd.d/r0.res";
    EXPECT_EQ(read_file(path), kPlainText);
    // n2 and n3 must hold the same bytes as the local file, parked lines included.
    EXPECT_EQ(read_file(on(2, path)), kPlainText);
    EXPECT_EQ(read_file(on(3, path)), kPlainText);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Only the resource file is left in the directory.
    int entries = 0;
    // A temporary file left over from writing would raise the count above one.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(cvha::DRBD_CONF_DIR)) ++entries;
    EXPECT_EQ(entries, 1);

    drbd_res_t back;
    // The last argument 1 asks for the parked addresses as well, which is needed to get back all
    // that was written.
    ASSERT_EQ(read_drbd_res("r0", back, 1), 0);
    const drbd_res_t want = plain_res();
    EXPECT_EQ(back.device, want.device);
    EXPECT_EQ(back.port, want.port);
    ASSERT_EQ(back.nodes.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Node order is part of the result: n1 and n2 must come back in the order in which they
        // were written.
        EXPECT_EQ(back.nodes[i].name, want.nodes[i].name);
        EXPECT_EQ(back.nodes[i].disk, want.nodes[i].disk);
        EXPECT_EQ(back.nodes[i].meta_disk, want.nodes[i].meta_disk);
        EXPECT_EQ(back.nodes[i].addresses, want.nodes[i].addresses);
    }
    // Without parked entries only the active address is read.
    ASSERT_EQ(read_drbd_res("r0", back, 0), 0);
    // back still held three addresses from the first read, so finding one also shows that the old
    // content was replaced.
    EXPECT_EQ(back.nodes[0].addresses, std::vector<std::string>{"192.0.2.1"});
}

TEST_F(DrbdConfTest, ProxiedResourceReadsBackItsProxySettings) {
    com_product_type = 5;
    drbd_res_t r = plain_res();
    r.memlimit = "200M";
    // Every round writes the same resource again, so the plugin of the previous round must be gone
    // from the file. back is new each time and cannot carry a value over.
    for (const char* plugin : {"zlib", "lzma", ""}) {
        r.plugin = plugin;
        ASSERT_EQ(write_drbd_resource(r), 0);
        drbd_res_t back;
        ASSERT_EQ(read_drbd_res("r0", back, 1), 0);
        EXPECT_EQ(back.memlimit, "200M");
        EXPECT_EQ(back.plugin, plugin);
        // In the proxy layout these addresses stand on the outside lines, active and parked, not
        // on the address line, which holds the loopback.
        EXPECT_EQ(back.nodes[0].addresses, r.nodes[0].addresses);
        // The address line carries 7888. The reader must report the real port, otherwise each
        // rewrite would move it by another 100.
        EXPECT_EQ(back.port, 7788);
    }
}

TEST_F(DrbdConfTest, FailedBuildKeepsTheOldFile) {
    ASSERT_EQ(write_drbd_resource(plain_res()), 0);
    drbd_res_t bad = plain_res();
    // The fault is put in the second node, so the part for n1 could already be built when the
    // error shows. The installed file must still be untouched.
    bad.nodes[1].disk = std::string(600, 'x');
    EXPECT_EQ(write_drbd_resource(bad), -1);
    EXPECT_EQ(read_file("/etc/drbd.d/r0.res"), kPlainText);
}

TEST_F(DrbdConfTest, ActiveAddressMovesToTheFront) {
    std::string text = kPlainText;
    // The second address of n1 is the active link.
    const auto swap = [&text](const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
    };
    // Parks the first address and then activates the second, which is how the file looks after a
    // change of link.
    swap("                address 192.0.2.1:", "              #@address 192.0.2.1:");
    swap("              #@address 198.51.100.1:", "                address 198.51.100.1:");
    write_file("/etc/drbd.d/r0.res", text);
    drbd_res_t r;
    ASSERT_EQ(read_drbd_res("r0", r, 1), 0);
    // Reading keeps the order of the file, so the active address is second here and nothing in the
    // list marks it yet.
    EXPECT_EQ(r.nodes[0].addresses, (std::vector<std::string>{"192.0.2.1", "198.51.100.1", "203.0.113.1"}));
    drbd_res_active_address_first(r);
    // Only the active address moves; the others keep their order behind it. n2 has a single
    // address and stays as it is.
    EXPECT_EQ(r.nodes[0].addresses, (std::vector<std::string>{"198.51.100.1", "192.0.2.1", "203.0.113.1"}));
    EXPECT_EQ(r.nodes[1].addresses, std::vector<std::string>{"192.0.2.2"});
    // A rewrite (here with a new port) keeps that link active.
    r.port = 7790;
    // The writer makes the first address active. Without the step above, this rewrite would put
    // the link back on 192.0.2.1.
    ASSERT_EQ(write_drbd_resource(r), 0);
    EXPECT_NE(read_file("/etc/drbd.d/r0.res").find("                address 198.51.100.1:7790;\n"),
              std::string::npos);
}

TEST_F(DrbdConfTest, CountsOnlyNamesEndingInRes) {
    // Two of the names contain ".res" in the middle, as backup and temporary files do, so only
    // r0.res and r1.res count.
    for (const char* f : {"r0.res", "r1.res", "r1.res.bak", "r2.res.tmp.1.2", "global_common.conf"})
        write_file(std::string("/etc/drbd.d/") + f, "");
    EXPECT_EQ(count_drbd_res_files(), 2);
}

// Sample file for the scanner. It holds a key without a value, a key that starts with the name of
// a later one, a commented key, an empty block and a header with two blanks. The cases quote its
// lines exactly, so a change in blanks here breaks them.
const char* const kGlobal =
    "#type mirror\n"
    "global {\n"
    "        usage-count no;\n"
    "        bare;\n"
    "}\n"
    "common {\n"
    "        handlers {\n"
    "        }\n"
    "        disk {\n"
    "                disk-barrier no;\n"
    "                disk yes;\n"
    "                # fencing commented;\n"
    "        }\n"
    "        net {\n"
    "                after-sb-0pri disconnect;\n"
    "        }\n"
    "}\n"
    "resource  two {\n"
    "        x 1;\n"
    "}\n";

// Builds a query; a null sub means a one-level block. For a write, present 1 sets the key and 0
// removes it, and has_value 0 writes the key alone. For a lookup, has_value chooses between
// fetching the value and only asking whether the key is there.
drbd_conf_query_t query(const char* section, const char* sub, const char* key, const char* value,
                        int present, int has_value) {
    drbd_conf_query_t q;
    q.section = section;
    q.subsection = sub ? sub : "";
    q.key = key;
    q.value = value;
    q.two_level = sub ? 1 : 0;
    q.present = present;
    q.has_value = has_value;
    return q;
}

TEST_F(DrbdConfTest, ScannerRewrites) {
    const std::string path = "/etc/drbd.d/global_common.conf";
    struct Case {
        const char* what;
        drbd_conf_query_t q;
        int result;
        // from is the part of the sample that should change and to is what replaces it, so the
        // rest of the file is checked as well. An empty to means that the line is dropped.
        std::string from, to;  // the text replaced (empty: unchanged file)
    } cases[] = {
        {"replace in a two-level block: two tabs", query("common", "net", "after-sb-0pri", "discard-secondary", 1, 1), 0,
         "                after-sb-0pri disconnect;\n", "\t\tafter-sb-0pri discard-secondary;\n"},
        {"new key in a two-level block: one tab", query("common", "net", "after-sb-1pri", "disconnect", 1, 1), 0,
         "                after-sb-0pri disconnect;\n        }\n",
         "                after-sb-0pri disconnect;\n\tafter-sb-1pri disconnect;\n        }\n"},
        {"new key in a one-level block: two blanks", query("global", nullptr, "protocol", "C", 1, 1), 0,
         "        bare;\n}\n", "        bare;\n  protocol C;\n}\n"},
        {"replace in a one-level block: a tab", query("global", nullptr, "bare", "x", 1, 1), 0, "        bare;\n",
         "\tbare x;\n"},
        {"bare new key", query("common", "handlers", "fence-peer", "", 1, 0), 0, "        handlers {\n        }\n",
         "        handlers {\n\tfence-peer;\n        }\n"},
        {"remove a present key drops its line", query("common", "net", "after-sb-0pri", "", 0, 1), 0,
         "                after-sb-0pri disconnect;\n", ""},
        {"the key matches as a prefix", query("common", "disk", "disk", "on", 1, 1), 0,
         "                disk-barrier no;\n", "\t\tdisk on;\n"},
        {"same value: unchanged", query("common", "net", "after-sb-0pri", "disconnect", 1, 1), 0, "", ""},
        {"remove a missing key: unchanged", query("common", "disk", "fencing", "", 0, 1), 0, "", ""},
        {"missing section", query("nosuch", nullptr, "k", "v", 1, 1), -1, "", ""},
        {"missing sub-section", query("common", "syncer", "rate", "100M", 1, 1), -1, "", ""},
        {"two blanks in a header do not match one", query("resource two", nullptr, "x", "2", 1, 1), -1, "", ""},
    };
    for (const auto& c : cases) {
        // Each case starts from the untouched sample, so the edits do not build on each other.
        write_file(path, kGlobal);
        struct stat before{};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        EXPECT_EQ(set_drbd_conf_value(path, c.q), c.result) << c.what;
        std::string want = kGlobal;
        if (!c.from.empty()) {
            const auto pos = want.find(c.from);
            ASSERT_NE(pos, std::string::npos) << c.what;
            // Replaces the first match only, the same line that the scanner is expected to edit.
            want.replace(pos, c.from.size(), c.to);
        }
        EXPECT_EQ(read_file(path), want) << c.what;
        struct stat after{};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        if (c.from.empty()) {
            // Writing a new file and renaming it over the old one would change the inode. The same
            // inode shows that nothing was replaced, both when no edit was needed and when the
            // section was missing.
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": the file was replaced";
        }
        // Checked for failures as well as successes, so an edit that is given up must not leave
        // its work file behind.
        EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    }
}

TEST_F(DrbdConfTest, ScannerLookups) {
    const std::string path = "/etc/drbd.d/global_common.conf";
    write_file(path, kGlobal);
    auto q = query("common", "disk", "disk", "", 0, 1);
    ASSERT_EQ(get_drbd_conf_value(path, q), 0);
    EXPECT_EQ(q.value, "-barrier no");  // prefix comparison: the first line wins
    q = query("common", "net", "after-sb-0pri", "", 0, 1);
    ASSERT_EQ(get_drbd_conf_value(path, q), 0);
    EXPECT_EQ(q.value, "disconnect");
    // present goes in as 1 so that the 0 below must come from the lookup. A missing key is not an
    // error here, since only its presence was asked for.
    q = query("common", "disk", "fencing", "", 1, 0);
    ASSERT_EQ(get_drbd_conf_value(path, q), 0);
    EXPECT_EQ(q.present, 0);  // a commented line does not count
    // With has_value 0 a key without a value is a good answer. The same key asked for its value, a
    // few lines down, is an error.
    q = query("global", nullptr, "bare", "", 0, 0);
    ASSERT_EQ(get_drbd_conf_value(path, q), 0);
    EXPECT_EQ(q.present, 1);
    q = query("global", nullptr, "bare", "", 0, 1);
    EXPECT_EQ(get_drbd_conf_value(path, q), -1);  // no value
    // The header in the file has two blanks between its words and the query has one, so the
    // section is not found.
    q = query("resource two", nullptr, "x", "", 0, 1);
    EXPECT_EQ(get_drbd_conf_value(path, q), -1);
    // This message goes to standard output, unlike the warnings that other tests capture from
    // stderr.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_drbd_conf_value("/etc/drbd.d/none", q), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file:/etc/drbd.d/none error\n");
}

// Copies the four templates from the source tree to the resource directory, which is where the
// code under test picks them up. The tests therefore run with the real templates, not with made-up
// ones.
void install_templates() {
    for (const char* t : {"global_common.conf_816", "global_common.conf_844", "global_common.conf_ktx_816",
                          "global_common.conf_ktx_844"}) {
        const std::string src = std::string(CVHA_TESTS_DIR "/../resource.d/") + "" + t;
        write_file(std::string(cvha::HA_RESOURCE_DIR) + "/" + t, read_file(src));
    }
}

TEST_F(DrbdConfTest, TemplateInstallation) {
    install_templates();
    const std::string mirror = read_file(std::string(CVHA_TESTS_DIR "/../resource.d/") + "global_common.conf_844");
    const std::string ktx = read_file(std::string(CVHA_TESTS_DIR "/../resource.d/") + "global_common.conf_ktx_844");
    const std::string ktx83 = read_file(std::string(CVHA_TESTS_DIR "/../resource.d/") + "global_common.conf_ktx_816");
    // Guards the comparisons below: if the source could not be read, an empty expected text could
    // match a file that was never installed.
    ASSERT_FALSE(mirror.empty());
    struct Case {
        const char* what;
        // Version class 0 takes the template ending in 816 and class 1 the one ending in 844.
        int product, version, mode;
        const char* installed;  // null: no file
        std::string want;
        // The type reported for the file that is in place afterwards: 2 for a mirror template, 3
        // for a ktx one, and -1 when the file has no type line. It describes the file, not the
        // product: product type 5 with a kept mirror template still reports 2.
        int type;
    } cases[] = {
        {"type 2 on an empty directory", 2, 1, 0, nullptr, mirror, 2},
        {"an installed mirror template stays", 2, 1, 0, "#type mirror\nmine\n", "#type mirror\nmine\n", 2},
        {"type 3 replaces a mirror template only when asked", 3, 1, 3, "#type mirror\nmine\n", ktx, 3},
        {"type 5 keeps a switched-to-sync installation", 5, 1, 0, "#type mirror\nmine\n", "#type mirror\nmine\n", 2},
        {"type 5 from another type", 5, 0, 0, "#type other\n", ktx83, 3},
        {"type 1 does nothing", 1, 1, 0, "x\n", "x\n", -1},
    };
    for (const auto& c : cases) {
        // Files from the previous case must go first, otherwise the case with no installed file
        // would find one.
        std::filesystem::remove("/etc/drbd.d/global_common.conf");
        if (c.installed) write_file("/etc/drbd.d/global_common.conf", c.installed);
        com_product_type = c.product;
        com_drbd_version = c.version;
        testing::internal::CaptureStderr();
        // 0 is also returned when the installed file is kept or the product type needs no
        // template, so only the content shows what happened.
        EXPECT_EQ(com_install_drbd_global_template(c.mode), 0) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file("/etc/drbd.d/global_common.conf"), c.want) << c.what;
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_drbd_global_template_type(), c.type) << c.what;
        testing::internal::GetCapturedStderr();
    }
    // Every template carries the blocks the key editors address.
    for (const auto& text : {mirror, ktx, ktx83}) {
        write_file("/etc/drbd.d/global_common.conf", text);
        for (const char* sub : {"net", "disk", "handlers"}) {
            // No template is expected to have the key zz. A presence query for it still returns 0
            // as long as the section and sub-section exist, so the result tests the blocks alone.
            auto q = query("common", sub, "zz", "", 0, 0);
            EXPECT_EQ(get_drbd_conf_value("/etc/drbd.d/global_common.conf", q), 0) << sub;
        }
    }
}

TEST_F(DrbdConfTest, SplitBrainPolicyFollowsMaximization) {
    install_templates();
    write_file(DRBD_GLOBAL_CONF, read_file(std::string(cvha::HA_RESOURCE_DIR) + "/global_common.conf_844"));
    // The node list is read once, before the loop rewrites ha.cf. It stays valid because each
    // rewrite keeps the same three nodes and changes only the maximization line.
    const auto nodes = [] {
        std::vector<node_iplist_t> n;
        EXPECT_EQ(get_node_name_and_ip_list(cvha::HA_CF, n), 0);
        return n;
    }();
    // The order matters: the second case works on the file that the first one left. It must turn
    // the discard policies back to disconnect and add the two fencing keys.
    struct Case {
        const char* maximization;
        // Two tabs mark a key that was replaced and one tab a key that was added, as in the
        // scanner cases. The words in absent must not occur anywhere in the file, not even in a
        // comment.
        std::vector<std::string> present, absent;
    } cases[] = {
        {"service-availability",
         {"\t\tafter-sb-0pri discard-least-changes;", "\t\tafter-sb-1pri discard-secondary;",
          "after-sb-2pri disconnect;"},
         {"fence-peer", "fencing"}},
        {"data-security",
         {"\t\tafter-sb-0pri disconnect;", "\t\tafter-sb-1pri disconnect;",
          "\tfence-peer \"/usr/lib64/corvaneha/drbd-peer-outdater -t 5\";", "\tfencing resource-only;"},
         {"discard"}},
    };
    for (const auto& c : cases) {
        write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "maximization " + c.maximization + "\n");
        // Called again on a file that already has a policy, so old values must be replaced and not
        // added a second time.
        ASSERT_EQ(add_drbd_split_brain_policy(nodes), 0) << c.maximization;
        const std::string text = read_file(DRBD_GLOBAL_CONF);
        for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.maximization << ": " << p;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.maximization << ": " << a;
        // The policy has to be the same on every node, so both peers are compared with the whole
        // local text.
        EXPECT_EQ(read_file(on(2, DRBD_GLOBAL_CONF)), text);
        EXPECT_EQ(read_file(on(3, DRBD_GLOBAL_CONF)), text);
    }
}

TEST(DrbdNames, NewNamesAndConfigurationWords) {
    // The name becomes part of a file name, r0 giving r0.res, so a slash or ".." could lead out of
    // the directory. Shell characters, blanks and a leading dash are refused too, while a dash
    // inside the name is allowed.
    for (const char* good : {"r0", "web_data", "a-b"}) EXPECT_EQ(check_drbd_new_res_name(good), 0) << good;
    testing::internal::CaptureStderr();
    for (const char* bad : {"../x", "r0$(touch /x)", "-x", "a b", "r/0", "r&0"})
        EXPECT_EQ(check_drbd_new_res_name(bad), -1) << bad;
    testing::internal::GetCapturedStderr();
    // A configuration word may contain slashes, as device paths do.
    EXPECT_EQ(check_drbd_conf_word("/dev/sdb1"), 0);
    EXPECT_EQ(check_drbd_conf_word("200M"), 0);
    // Blanks, semicolons, braces, quotes, line ends and the comment sign have a meaning in the
    // file format, so a word that contains one would change the structure of the written resource.
    for (const char* bad : {"/dev/a b", "/dev/a;", "x{", "x}", "x#", "x\n", "'x'", "\"x\"", "x\ty"})
        EXPECT_EQ(check_drbd_conf_word(bad), -1) << bad;
}

}  // namespace
