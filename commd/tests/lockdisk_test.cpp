// The daemon's lock-disk start-up check on loop devices, and the ipv6 step
// against stand-in lsmod and modprobe first on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "commd/lockdisk.h"
#include "commd/tests/test_log.h"
#include "common/qdisk.h"
#include "common/tests/loopdev.h"
#include "tests/support/sandbox.h"

namespace {

// The sandbox and log capture are set up anew before each test, so log text found by a test was
// written during that test and not by an earlier one.
class LockdiskStart : public testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
    }
};

// A lock-disk head listing node (as the administration library writes it).
void write_head(const std::string& file, const std::string& node) {
    // Zero-filled from the start of the disk to the end of the info block, so every field not put
    // below reads as 0.
    std::string bytes(QH_INFO_OFFSET + QH_INFO_SIZE, '\0');
    const auto put = [&](std::size_t at, std::uint32_t v) {
        // Low byte first, whatever the host's byte order: the value 1 becomes 01 00 00 00.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(0, QDISK_MAGIC);
    put(QH_INFO_OFFSET + 4, 1);  // one node, no service
    bytes.replace(QH_INFO_OFFSET + 8, node.size(), node);
    // "r+" overwrites in place without truncating, so the file behind the loop device keeps its
    // full size.
    FILE* fp = std::fopen(file.c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), fp), bytes.size());
    std::fclose(fp);
}

}  // namespace

TEST_F(LockdiskStart, DeviceThenHeadMustPass) {
    cvha_test::LoopDevice disk(1 << 20);
    ASSERT_TRUE(disk.ok());
    ASSERT_EQ(sethostname("n1", 2), 0);
    struct Case {
        std::string device;
        std::string listed;  // empty: a zeroed disk
        bool ok;
        std::string err;
        std::string logged;
    };
    // The rows share one disk and depend on their order: the zeroed case must run before
    // write_head first touches it, and the "n1" row then overwrites "n2" so that the list matches
    // the hostname set above.
    const Case cases[] = {
        {"/dev/sdz9", "", false, "Disk /dev/sdz9 is not valid.\n",
         "Event_HB disk /dev/sdz9 is not valid"},
        {disk.path(), "", false, "Disk " + disk.path() + " dose not match ID of lock disk.\n",
         "Event_HB qdisk " + disk.path() + " dose not match ID"},
        {disk.path(), "n2", false, "Disk " + disk.path() + " dose not match ID of lock disk.\n",
         "hostname is not in the cluster (qdisk info)"},
        {disk.path(), "n1", true, "", ""},
    };
    for (const Case& c : cases) {
        if (!c.listed.empty()) write_head(disk.file(), c.listed);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cvha::lockdisk_check(c.device.c_str()), c.ok) << c.device;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        if (!c.logged.empty()) {
            EXPECT_NE(cvha_test::log_text().find(c.logged), std::string::npos) << cvha_test::log_text();
        }
    }
}

TEST_F(LockdiskStart, Ipv6IsLoadedOnlyWhenNotListed) {
    const std::string bin = cvha_test::make_temp_dir();
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    cvha_test::write_file(bin + "/modprobe", "#!/bin/sh\necho \"$@\" >> " + bin + "/calls\nexit 1\n", 0755);
    // The first listing lacks ipv6, so modprobe must run; the second has it, so modprobe must stay
    // unused.
    for (const char* listed : {"loop 32768 0", "ipv6 589824 40"}) {
        cvha_test::write_file(bin + "/lsmod", std::string("#!/bin/sh\necho '") + listed + "'\n", 0755);
        cvha::load_ipv6();  // a failing modprobe changes nothing
    }
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(cvha_test::read_file(bin + "/calls"), "ipv6\n");
}
