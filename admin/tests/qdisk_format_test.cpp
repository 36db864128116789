// Lock-disk formatting and initialisation on loop devices over sandbox
// files: the bytes each leaves on the disk, the refusals that must leave the
// disk untouched, and -valid-lockdisk's check that the cluster is stopped.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "admin/instance.h"
#include "admin/qdisk_format.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/tests/loopdev.h"

namespace {

using cvha_test::read_at;
using cvha_test::write_at;

// At 40,000,000 bytes the device is above the 30M limit the formatter enforces, and it leaves room
// past the zeroed area to check where zeroing stops.
constexpr long kDiskBytes = 40000000;
// Start of the service name table: the info block opens with two four-byte counts, then
// QH_NODE_MAX node name fields, so the service names begin right after the last node field whether
// or not those fields are in use.
constexpr std::size_t kServiceFields = QH_INFO_OFFSET + 8 + QH_NODE_MAX * QH_NAME_SIZE;  // 8328

// The device is read through the loop device so what a peer sees is tested.
std::uint32_t word_at(const std::string& dev, off_t offset) {
    // Builds the word from its lowest byte up, whatever the host's byte order: bytes DC 14 13 42
    // give 0x421314DC. The casts through unsigned char matter where char is signed, because 0xDC
    // would otherwise widen to 0xFFFFFFDC and swamp the upper bytes.
    const std::string b = read_at(dev, offset, 4);
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[3])) << 24;
}

bool zero(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// The name field: the text, then NULs to its end.
std::string field(const std::string& name, std::size_t size = QH_NAME_SIZE) {
    // The name may not be longer than size: the subtraction is unsigned and would wrap to a huge
    // count. Passing 264 as size gives a whole lock slot with just a name in it.
    return name + std::string(size - name.size(), '\0');
}

// Everything the layout covers, for byte-identical checks.
std::string layout_bytes(const std::string& dev) {
    return read_at(dev, 0, static_cast<std::size_t>(QDISK_MIN_SIZE));
}

// Fills the whole device with a pattern so zeroing is seen.
void scribble(const std::string& dev, long size) { write_at(dev, 0, std::string(static_cast<std::size_t>(size), '\xa5')); }

struct Printed {
    int rc;
    std::string out;
};

// Runs f, which must return something convertible to int, with stdout captured. The flush comes
// before the capture is collected, so text still held in the stdio buffer ends up in out.
template <typename F>
Printed printed(F f) {
    testing::internal::CaptureStdout();
    const int rc = f();
    std::fflush(stdout);
    return {rc, testing::internal::GetCapturedStdout()};
}

// Puts a script in place of the corvaneha binary, so a test chooses whether the cluster looks
// running or stopped by rewriting one file. The script reads that file on each run, so the answer
// can change in the middle of a test.
class QdiskFormat : public admin_test::ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        // corvaneha -s answers with the code in /tmp/cvha_status: 3 stopped, 0 running.
        cvha_test::write_file(cvha::CORVANEHA_BIN,
                              "#!/bin/sh\n[ \"$1\" = -s ] || exit 9\nexit $(cat /tmp/cvha_status)\n", 0755);
        cvha_test::write_file("/tmp/cvha_status", "3");
    }
    // Uses a new qdisk_dev for each call with just the path filled in, so no state from an earlier
    // call carries over. Callers must format the device first if they expect success.
    int init(const cvha_test::LoopDevice& dev, const std::vector<std::string>& nodes,
             const std::vector<std::string>& names) {
        qdisk_dev disk;
        disk.path = dev.path();
        return init_qdisk(&disk, nodes, names);
    }
};

TEST_F(QdiskFormat, FormatLaysOutMagicSizeEmptyTablesAndStatusIds) {
    cvha_test::LoopDevice dev(kDiskBytes);
    ASSERT_TRUE(dev.ok());
    // With 0xa5 everywhere beforehand, a zero found later must have been written by the format,
    // not left from a fresh backing file.
    scribble(dev.path(), kDiskBytes);
    ASSERT_EQ(format_qdisk_device(dev.path()), 0);

    EXPECT_EQ(word_at(dev.path(), 0), 0x421314DCu);
    // 40,000,000 / 1,000,000 is 40; counting in units of 1,048,576 would give 38.
    EXPECT_EQ(word_at(dev.path(), 4), 40u);  // megabytes of 1,000,000 bytes
    EXPECT_TRUE(zero(read_at(dev.path(), QH_INFO_OFFSET, QH_INFO_SIZE)));
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        // Lock slots start at 0x9000 and lie 0x2000 apart. The 264 bytes checked cover the name
        // field and the daemon half behind it.
        EXPECT_TRUE(zero(read_at(dev.path(), 0x9000 + static_cast<off_t>(i) * 0x2000, 264))) << "slot " << i;
    }
    // Literal ids pin the formula used in the loop below: slot 1 is 0x57D6B601 + 0x5432123 =
    // 0x5D19D724. Slot 31 gives 0xFAF7B93E, which still fits 32 bits, so no id wraps.
    const std::uint32_t known[][2] = {{0, 0x57D6B601u}, {1, 0x5D19D724u}, {2, 0x625CF847u}, {31, 0xFAF7B93Eu}};
    for (const auto& k : known) EXPECT_EQ(word_at(dev.path(), 0x48000 + k[0] * 0x2000), k[1]) << "slot " << k[0];
    for (std::size_t j = 0; j < QH_NODE_MAX; ++j) {
        // A node's slot holds its status block at the start and its heartbeat block 0x1000 further
        // on; the last slot, 31, starts at 0x86000.
        const off_t at = 0x48000 + static_cast<off_t>(j) * 0x2000;
        EXPECT_EQ(word_at(dev.path(), at), 0x57D6B601u + static_cast<std::uint32_t>(j) * 0x5432123u);
        EXPECT_EQ(word_at(dev.path(), at + 4), 0u);
        EXPECT_TRUE(zero(read_at(dev.path(), at + 0x1000, 140))) << "hb " << j;
    }
    // dd zeroes exactly the first 30,720,000 bytes.
    EXPECT_EQ(read_at(dev.path(), 30720000 - 1, 2), std::string("\0\xa5", 2));
}

TEST_F(QdiskFormat, SmallOrInvalidDevicesAreRefusedUntouched) {
    cvha_test::LoopDevice small(20000000);
    ASSERT_TRUE(small.ok());
    // Fills just the part that layout_bytes compares, which is enough to reveal a write made
    // before the size was refused.
    scribble(small.path(), static_cast<long>(QDISK_MIN_SIZE));
    const std::string before = layout_bytes(small.path());
    const std::string size_msg = "ERROR: Size of lock disk should be larger than 30M.\n";
    Printed p = printed([&] { return format_qdisk_device(small.path()); });
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, size_msg);
    // Adding a disk to the cluster must apply the same size limit with the same message, also
    // before it writes.
    p = printed([&] { return add_qdisk_to_cluster(small.path(), 0); });
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, size_msg);
    EXPECT_EQ(layout_bytes(small.path()), before);

    // A regular file is no lock disk, whatever its size.
    cvha_test::write_file("/tmp/plain.img", std::string(1 << 20, '\xa5'));
    p = printed([] { return format_qdisk_device("/tmp/plain.img"); });
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, "ERROR: Lock disk(/tmp/plain.img) is not valid\n");
    EXPECT_EQ(cvha_test::read_file("/tmp/plain.img"), std::string(1 << 20, '\xa5'));
}

TEST_F(QdiskFormat, DeviceNameReachesDdAsOneWord) {
    // A name with shell syntax is refused as a device and runs nothing.
    const std::string hostile = "/dev/null; touch /tmp/ran";
    Printed p = printed([&] { return format_qdisk_device(hostile); });
    EXPECT_EQ(p.rc, -1);
    // Had a shell seen the name, the part after the semicolon would have created this file, so
    // access must fail.
    EXPECT_NE(access("/tmp/ran", F_OK), 0);
    // Past the checks the name is one argument of dd: a link whose name holds
    // blanks and a quote still formats the device it names.
    cvha_test::LoopDevice dev(kDiskBytes);
    ASSERT_TRUE(dev.ok());
    scribble(dev.path(), kDiskBytes);
    const std::string odd = cvha_test::make_temp_dir() + "/lock disk 'a";
    ASSERT_EQ(symlink(dev.path().c_str(), odd.c_str()), 0);
    qdisk_dev disk;
    disk.path = odd;
    // Calls format_qdisk directly, without the device checks of format_qdisk_device, so the odd
    // name itself reaches dd.
    ASSERT_EQ(format_qdisk(&disk), 0);
    EXPECT_EQ(disk.fd, -1);
    // Reads across the end of the zeroed area: byte 30,719,999 is zero and the next still holds
    // the pattern. The explicit length 2 is needed because a plain literal would end at its
    // leading NUL.
    EXPECT_EQ(read_at(dev.path(), 30720000 - 1, 2), std::string("\0\xa5", 2));
    EXPECT_EQ(word_at(dev.path(), 0x48000 + 31 * 0x2000), 0xFAF7B93Eu);
}

TEST_F(QdiskFormat, InitFillsTablesInOrderAndClearsHeartbeats) {
    cvha_test::LoopDevice dev(kDiskBytes);
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(format_qdisk_device(dev.path()), 0);
    // A daemon's leftovers: heartbeat blocks and the daemon half of a lock.
    write_at(dev.path(), 0x48000 + 0x1000, std::string(24, '\x11'));
    // Node slot 5 lies past the three nodes given to init, so this block is cleared only if unused
    // slots are wiped too.
    write_at(dev.path(), 0x48000 + 5 * 0x2000 + 0x1000, std::string(24, '\x22'));
    // Lock slot 6 lies past the four names, so both its old name and its daemon half must go.
    write_at(dev.path(), 0x9000 + 6 * 0x2000, field("old") + std::string(132, '\x33'));

    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices><service name=\"web\"/>"
                          "<service name=\"db\" multinstance=\"yes\"><Instance id=\"1\"/><Instance id=\"2\"/></service>"
                          "<service name=\"app\" multinstance=\"no\"/></haservices>");
    std::vector<std::string> names;
    // A service with instances yields one lock name per instance, as db:1 and db:2, while the
    // others keep their plain name. Three services thus become four lock names, in file order.
    ASSERT_EQ(get_srv_instance_names(&names, cvha::HASERVICES_XML), 0);
    ASSERT_EQ(init(dev, {"n1", "n2", "n3"}, names), 0);

    const std::vector<std::string> want{"web", "db:1", "db:2", "app"};
    // The count of lock names comes first and the count of nodes second.
    EXPECT_EQ(word_at(dev.path(), QH_INFO_OFFSET), 4u);
    EXPECT_EQ(word_at(dev.path(), QH_INFO_OFFSET + 4), 3u);
    EXPECT_EQ(read_at(dev.path(), QH_INFO_OFFSET + 8, 3 * QH_NAME_SIZE), field("n1") + field("n2") + field("n3"));
    EXPECT_TRUE(zero(read_at(dev.path(), QH_INFO_OFFSET + 8 + 3 * QH_NAME_SIZE, 29 * QH_NAME_SIZE)));
    for (std::size_t i = 0; i < QH_SERVICE_MAX; ++i) {
        // A lock name is stored twice, in the info block's table and at the head of its own slot,
        // and both copies must agree at the same index.
        const std::string in_info = read_at(dev.path(), static_cast<off_t>(kServiceFields + i * QH_NAME_SIZE), QH_NAME_SIZE);
        const std::string slot = read_at(dev.path(), 0x9000 + static_cast<off_t>(i) * 0x2000, 264);
        if (i < want.size()) {
            EXPECT_EQ(in_info, field(want[i])) << i;
            EXPECT_EQ(slot, field(want[i], 264)) << i;
        } else {
            EXPECT_TRUE(zero(in_info)) << i;
            EXPECT_TRUE(zero(slot)) << i;
        }
    }
    for (std::size_t j = 0; j < QH_NODE_MAX; ++j) {
        const off_t at = 0x48000 + static_cast<off_t>(j) * 0x2000;
        // Ids must be present in all the node slots, not just the three in use.
        EXPECT_EQ(word_at(dev.path(), at), status_id_of(j));
        EXPECT_TRUE(zero(read_at(dev.path(), at + 0x1000, 140))) << "hb " << j;
    }
    EXPECT_EQ(word_at(dev.path(), 0), 0x421314DCu);
    // The communication daemon's start check accepts what was written.
    EXPECT_EQ(qdisk_check(dev.path()), 0);
}

TEST_F(QdiskFormat, InitRefusalsWriteNothing) {
    cvha_test::LoopDevice dev(kDiskBytes);
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(format_qdisk_device(dev.path()), 0);
    ASSERT_EQ(init(dev, {"n1", "n2"}, {"web"}), 0);
    // Taken after a successful init, so a refused call that had already changed a count or a name
    // would show up as a difference.
    const std::string before = layout_bytes(dev.path());

    std::vector<std::string> nodes33;
    for (int i = 0; i < 33; ++i) nodes33.push_back("n" + std::to_string(i));
    std::vector<std::string> names17;
    for (int i = 0; i < 17; ++i) names17.push_back("s" + std::to_string(i));
    struct Case {
        const char* what;
        std::vector<std::string> nodes, names;
    };
    const Case cases[] = {
        {"33 nodes", nodes33, {"web"}},
        {"17 lock names", {"n1", "n2"}, names17},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(init(dev, c.nodes, c.names), -1) << c.what;
        EXPECT_EQ(layout_bytes(dev.path()), before) << c.what;
    }
    // 32 nodes and 16 names are the limits, not past them.
    nodes33.pop_back();
    names17.pop_back();
    // Dropping one entry from each list leaves n0 to n31 and s0 to s15, so both tables are filled
    // to their last field.
    EXPECT_EQ(init(dev, nodes33, names17), 0);

    // A disk never formatted keeps its bytes.
    cvha_test::LoopDevice raw(kDiskBytes);
    ASSERT_TRUE(raw.ok());
    scribble(raw.path(), static_cast<long>(QDISK_MIN_SIZE));
    const std::string raw_before = layout_bytes(raw.path());
    // The first word here reads 0xA5A5A5A5 instead of the magic 0x421314DC, and init must fail
    // without formatting the disk itself.
    EXPECT_EQ(init(raw, {"n1"}, {"web"}), -1);
    EXPECT_EQ(layout_bytes(raw.path()), raw_before);
}

TEST_F(QdiskFormat, ValidLockdiskInitialisesOnlyAStoppedCluster) {
    cvha_test::LoopDevice dev(kDiskBytes);
    ASSERT_TRUE(dev.ok());
    ASSERT_EQ(format_qdisk_device(dev.path()), 0);
    // check_init_qdisk is handed just the node list; the disk is named by this lockdisk line.
    cvha_test::write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "lockdisk " + dev.path() + "\n");
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><service name=\"web\"/></haservices>");
    std::vector<node_iplist_t> nodes;
    ASSERT_EQ(get_node_name_and_ip_list(cvha::HA_CF, nodes), 0);
    const std::string formatted = layout_bytes(dev.path());

    cvha_test::write_file("/tmp/cvha_status", "0");  // running here
    Printed p = printed([&] { return check_init_qdisk(&nodes); });
    // Zero is returned although nothing was initialised, so the disk bytes, not the return code,
    // show what happened.
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(layout_bytes(dev.path()), formatted);

    cvha_test::write_file("/tmp/cvha_status", "3");  // stopped; no peer answers, which counts as stopped
    p = printed([&] { return check_init_qdisk(&nodes); });
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(read_at(dev.path(), QH_INFO_OFFSET + 8, 3 * QH_NAME_SIZE), field("n1") + field("n2") + field("n3"));
    EXPECT_EQ(read_at(dev.path(), kServiceFields, QH_NAME_SIZE), field("web"));
    const std::string initialised = layout_bytes(dev.path());

    std::string many = "<haservices>";
    // Seventeen services without instances give seventeen lock names, one over the limit. The
    // refusal is reported in the printed message while the return code stays 0, and the earlier
    // contents must survive.
    for (int i = 0; i < 17; ++i) many += "<service name=\"s" + std::to_string(i) + "\"/>";
    cvha_test::write_file(cvha::HASERVICES_XML, many + "</haservices>");
    p = printed([&] { return check_init_qdisk(&nodes); });
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.out, "Lock disk starts fail,please check it first!!\n");
    EXPECT_EQ(layout_bytes(dev.path()), initialised);

    // A null node list is the one case in this test that returns an error.
    EXPECT_EQ(check_init_qdisk(nullptr), -1);
}

}  // namespace
