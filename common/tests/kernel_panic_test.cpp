// The panic record, the SysRq trigger sequence (only where the kernel's SysRq
// files are absent or covered by plain files) and the SysRq support check
// against a fixture /boot.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/kernel_panic.h"
#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// The records of the log: lines of exactly 511 characters (the 512th byte is
// the line feed), blanks trimmed.
std::vector<std::string> panic_records(const std::string& log) {
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) break;
        const std::string line = log.substr(start, end - start);
        if (line.size() == 511) {
            const auto first = line.find_first_not_of(' ');
            const auto last = line.find_last_not_of(' ');
            records.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return records;
}

// Covers path with a plain file of the sandbox, if path exists; false when
// it exists and cannot be covered (the caller must not go on).
bool cover_with_plain_file(const char* path, const std::string& plain) {
    struct stat st {};
    if (stat(path, &st) != 0) return true;  // absent: writes to it fail
    cvha_test::write_file(plain, "");
    if (mount(plain.c_str(), path, nullptr, MS_BIND, nullptr) != 0) return false;
    struct stat covered {};
    struct stat file {};
    return stat(path, &covered) == 0 && stat(plain.c_str(), &file) == 0 &&
           covered.st_dev == file.st_dev && covered.st_ino == file.st_ino;
}

class KernelPanic : public testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

}  // namespace

TEST_F(KernelPanic, RecordCentresTheTextInOneSynchronousBlock) {
    cvha_test::write_file(cvha::HA_LOG, "before\n");
    kernel_panic_write_record("0123456789", 10);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    ASSERT_EQ(log.size(), 7u + 512u);
    const std::string record = log.substr(7);
    EXPECT_EQ(record, std::string(251, ' ') + "0123456789" + std::string(250, ' ') + "\n");

    // Too long, or no log file: nothing.
    kernel_panic_write_record(std::string(513, 'x').c_str(), 513);
    EXPECT_EQ(cvha_test::read_file(cvha::HA_LOG).size(), 7u + 512u);
    unlink(cvha::HA_LOG);
    kernel_panic_write_record("abc", 3);
    EXPECT_NE(access(cvha::HA_LOG, F_OK), 0);
}

TEST_F(KernelPanic, OtherCodesDoNothing) {
    cvha_test::write_file(cvha::HA_LOG, "");
    EXPECT_EQ(kernel_panic(241, "ignored", 7), 0);
    EXPECT_EQ(cvha_test::read_file(cvha::HA_LOG), "");
}

// Runs the real sequence, so it runs only where neither SysRq file can act:
// absent on this kernel (each echo fails and becomes a record), or covered by
// a plain file in this test's mount namespace.
TEST_F(KernelPanic, RebootSequenceRecordsEveryFailedStep) {
    const std::string dir = cvha_test::make_temp_dir();
    if (!cover_with_plain_file(cvha::PROC_SYSRQ, dir + "/sysrq") ||
        !cover_with_plain_file(cvha::PROC_SYSRQ_TRIGGER, dir + "/sysrq-trigger")) {
        GTEST_SKIP() << "SysRq files exist and cannot be covered here";
    }
    struct stat st {};
    const bool trigger_is_plain = stat(cvha::PROC_SYSRQ_TRIGGER, &st) == 0;
    cvha::log_init("kptest", LOG_LOCAL6, 0, false);
    cvha_test::write_file(cvha::HA_LOG, "");

    EXPECT_EQ(kernel_panic(242, "resource stop failed", 20), 0);

    const std::vector<std::string> records = panic_records(cvha_test::read_file(cvha::HA_LOG));
    ASSERT_FALSE(records.empty());
    const std::string suffix = "[" + std::to_string(getpid()) + "] Event_KP: resource stop failed";
    EXPECT_EQ(records[0].substr(records[0].size() - suffix.size()), suffix) << records[0];
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("Event_KP: Trigger kernel panic: echo \"1\" > /proc/sys/kernel/sysrq"),
              std::string::npos);
    EXPECT_NE(log.find("Event_KP: Trigger kernel panic: echo b > /proc/sysrq-trigger"),
              std::string::npos);
    if (trigger_is_plain) {
        EXPECT_EQ(cvha_test::read_file(dir + "/sysrq-trigger"), "b\n");
    } else {
        const std::vector<std::string> failed(records.begin() + 1, records.end());
        EXPECT_EQ(failed, (std::vector<std::string>{"echo \"1\" > /proc/sys/kernel/sysrq",
                                                    "echo b > /proc/sysrq-trigger",
                                                    "echo b > /proc/sysrq-trigger",
                                                    "echo b > /proc/sysrq-trigger"}));
    }
}

TEST_F(KernelPanic, SysrqSupportFoundOnAnyLineOfTheKernelConfig) {
    const std::string boot = cvha_test::make_temp_dir();
    ASSERT_EQ(mount(boot.c_str(), cvha::BOOT_DIR, nullptr, MS_BIND, nullptr), 0);
    struct utsname uts {};
    ASSERT_EQ(uname(&uts), 0);
    const std::string config = boot + "/config-" + uts.release;
    struct Case {
        const char* content;  // nullptr: no config file
        int result;
    };
    const Case cases[] = {
        // A current kernel: the support line is not the last one.
        {"CONFIG_MAGIC_SYSRQ=y\nCONFIG_MAGIC_SYSRQ_DEFAULT_ENABLE=0x01b6\n"
         "CONFIG_MAGIC_SYSRQ_SERIAL=y\nCONFIG_MAGIC_SYSRQ_SERIAL_SEQUENCE=\"\"\n",
         1},
        {"CONFIG_MAGIC_SYSRQ=y\n", 1},
        {"# CONFIG_MAGIC_SYSRQ is not set\n", 0},
        {"CONFIG_OTHER=y\n", 0},  // grep finds nothing
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        unlink(config.c_str());
        if (c.content != nullptr) cvha_test::write_file(config, c.content);
        testing::internal::CaptureStdout();
        EXPECT_EQ(kernel_panic_init(), c.result) << (c.content ? c.content : "(none)");
        const std::string out = testing::internal::GetCapturedStdout();
        const bool unsupported = c.content != nullptr && c.result == 0 &&
                                 std::string(c.content).find("is not set") != std::string::npos;
        EXPECT_EQ(out.find("kernel doesn't support CONFIG_MAGIC_SYSRQ!!") != std::string::npos,
                  unsupported)
            << out;
    }
    umount(cvha::BOOT_DIR);
}
