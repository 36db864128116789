// diskvote run as the built program: its argument rules, and its verdict on
// a loop device freshly formatted, initialised, or changed in one record.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "admin/qdisk_format.h"
#include "common/qdisk.h"
#include "common/tests/loopdev.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::read_at;
using cvha_test::write_at;

// The redirection needs a shell, so quotes inside args are shell quotes: '' reaches the program as
// an empty word.
cvha_test::ProgramResult run(const std::string& args) {
    return cvha_test::run_program(std::string(DISKVOTE_BUILD_PATH) + " " + args + " 2>/dev/null");
}

const char* const kUsage = "usage:\ndiskvote [devname] [0:format; 1:lock disk]\n";

class Diskvote : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

TEST_F(Diskvote, ArgumentRules) {
    struct Case {
        std::string args;
        std::string out;
    };
    // The usage cases end before the device is looked at. The two long names straddle the limit of
    // 100: the slash and 99 letters make 100 characters and are refused for length, while 98
    // letters make 99, pass that test and fail validation instead.
    const Case cases[] = {
        {"", kUsage},
        {"/dev/sdc1", kUsage},
        {"/dev/sdc1 1 1", kUsage},
        {"/dev/sdc1 01", kUsage},
        {"/dev/sdc1 ''", kUsage},
        {"/dev/sdc1 2", kUsage},
        {"/dev/sdc1 a", kUsage},
        {"/" + std::string(99, 'd') + " 1", "dev name is too loog.\n"},
        {"/" + std::string(98, 'd') + " 1", "ERROR: Lock disk(/" + std::string(98, 'd') + ") is not valid\n"},
        {"/dev/null 0", "ERROR: Lock disk(/dev/null) is not valid\n"},
    };
    for (const auto& c : cases) {
        const cvha_test::ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 255) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST_F(Diskvote, FormattedPassesBothModesInitialisedOnlyTheMagic) {
    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    const std::string d = dev.path();
    cvha_test::ProgramResult r = run(d + " 1");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "It is not a lock disk ID.\n");

    ASSERT_EQ(format_qdisk_device(d), 0);
    for (const char* mode : {" 0", " 1"}) {
        r = run(d + mode);
        EXPECT_EQ(r.status, 0) << mode << r.out;
        EXPECT_EQ(r.out, "") << mode;
    }

    qdisk_dev disk;
    disk.path = d;
    // Initialising fills the info record, the first one mode 0 reads after the magic, so that
    // message comes out and no later table is reached.
    ASSERT_EQ(init_qdisk(&disk, {"n1", "n2"}, {"web"}), 0);
    EXPECT_EQ(run(d + " 1").status, 0);
    r = run(d + " 0");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "something dirty in qh info.\n");
}

TEST_F(Diskvote, EachRecordOfAFreshFormatIsChecked) {
    cvha_test::LoopDevice dev(40000000);
    ASSERT_TRUE(dev.ok());
    const std::string d = dev.path();
    struct Case {
        const char* what;
        off_t offset;
        std::string bytes;
        const char* out;
    };
    // The changes sit at last bytes and in later slots, where a check that stopped early or read a
    // record short would miss them. The id case expects no output, because that mismatch returns
    // without a message.
    const Case cases[] = {
        {"status id of slot 20", status_id_offset(20), std::string("\x01\x02\x03\x04", 4), ""},
        {"daemon half of lock 15", servlock_offset(15) + 263, "x", "something dirty in qh serlock.\n"},
        {"last heartbeat byte of slot 31", status_hb_offset(31) + 139, "x", "something dirty in hb status.\n"},
        {"last byte of qh_info", QH_INFO_OFFSET + static_cast<off_t>(QH_INFO_SIZE) - 1, "x",
         "something dirty in qh info.\n"},
    };
    for (const auto& c : cases) {
        // Each round formats again, since a leftover change would be met first: a wrong id in slot
        // 20 would end the run silently before the heartbeat of slot 31 is read.
        ASSERT_EQ(format_qdisk_device(d), 0);
        write_at(d, c.offset, c.bytes);
        const cvha_test::ProgramResult r = run(d + " 0");
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // Mode 1 reads the magic alone, so a changed table leaves it at 0.
        EXPECT_EQ(run(d + " 1").status, 0) << c.what;
    }
}

}  // namespace
