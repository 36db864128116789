// In-process tests of the daemon's start-up: option parsing and usage,
// the generation file, the message FIFO checks, the process table.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commd/daemon.h"
#include "commd/proctable.h"
#include "commd/signals.h"
#include "common/glue.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// These tests call the start-up functions directly in the test process and start no daemon. The
// option tests go through parse, which puts the program name in front and builds an argv as main
// would receive it. The file tests share a fixture that resets the sandbox and sends the log to
// HA_LOG, so they can check the return value, the file on disk and the logged text together. They
// need root, since they change owners and remount a directory. The process table test works on
// global state and expects to be the first to fill it.
std::optional<cvha::DaemonOptions> parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), "corvaneha");
    // The pointers are taken after the insert, which may move the strings. The closing null is not
    // counted: {"-s"} gives argc 2 and three pointers.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return cvha::parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(DaemonOptions, AcceptedFlags) {
    auto o = parse({"-k"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->killrunninghb);
    // Many parses run in one process, so each call has to begin at its first argument again,
    // whatever the previous one left behind.
    o = parse({"-s", "-v", "-l"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->rpt_hb_status && o->verbose && o->no_realtime);
    EXPECT_FALSE(o->killrunninghb);
    o = parse({"-rR"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->RestartRequested && o->WeAreRestarting);
    o = parse({"-V"});
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->print_version);
    EXPECT_TRUE(parse({}));
}

TEST(DaemonOptions, ErrorsGiveUsage) {
    // Being listed in the usage text is not enough: -d, -D, -M and -W are refused all the same. -C
    // fails with its argument attached, separate or absent, and a good flag before a bad one does
    // not help.
    const std::vector<std::vector<std::string>> bad = {
        {"-d"}, {"-D"}, {"-M"}, {"-W"}, {"-C", "x"}, {"-Cx"}, {"-C"}, {"-x"}, {"stray"},
        {"-s", "stray"}, {"-k", "-W"},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(parse(args)) << args[0];
    }
}

TEST(DaemonOptions, UsageText) {
    EXPECT_EQ(cvha::usage_text("corvaneha"),
              "\nUsage: corvaneha [-dDkMrRsvWlV] [-C unknown-flag-argument]\n"
              "\t-C only valid with -R\n"
              "\t-r is mutually exclusive with -R\n");
}

class MessageFifo : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cl_log_set_entity("daemon_test");
        cl_log_set_logfile(cvha::HA_LOG);
        // Messages go to the file alone, where the tests read them back.
        cl_log_enable_stderr(FALSE);
    }
};

// Adds nothing to the fixture; the separate type just gives these tests their own suite name.
class GenerationFile : public MessageFifo {};

TEST_F(GenerationFile, StartsAtOneAndCountsUp) {
    struct Case {
        const char* stored;  // nullptr: no file
        uint64_t expected;
        const char* log;     // expected log text, or nullptr
    };
    // An empty file counts as broken, unlike a missing one, and a negative number is refused
    // rather than wrapped to a huge one. The padded 41 has the layout the daemon itself writes.
    // The last row passes the 32-bit range, and its 14-digit result still fits the 15 columns.
    const Case cases[] = {
        {nullptr, 1, "No Previous generation - starting at 1"},
        {"abc", 1, "BROKEN previous generation - starting at 1"},
        {"", 1, "BROKEN previous generation - starting at 1"},
        {"-5\n", 1, "BROKEN previous generation - starting at 1"},
        {"41", 42, nullptr},
        {"             41\n", 42, nullptr},
        {"9999999999999\n", 10000000000000ULL, nullptr},
    };
    for (const Case& c : cases) {
        unlink(cvha::HB_GENERATION);
        // The log grows from row to row. Searching from its old end keeps a later BROKEN row from
        // matching the line of an earlier one.
        const size_t log_before = cvha_test::read_file(cvha::HA_LOG).size();
        if (c.stored != nullptr) cvha_test::write_file(cvha::HB_GENERATION, c.stored);
        uint64_t gen = 0;
        ASSERT_TRUE(cvha::IncrGeneration(&gen)) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(gen, c.expected) << (c.stored ? c.stored : "(none)");
        const std::string text = cvha_test::read_file(cvha::HB_GENERATION);
        // The length is fixed whatever the number: 42 is stored as 13 spaces, two digits and a
        // newline.
        ASSERT_EQ(text.size(), 16u);
        char want[32];
        std::snprintf(want, sizeof want, "%15llu\n", static_cast<unsigned long long>(c.expected));
        EXPECT_EQ(text, want);
        if (c.log != nullptr) {
            EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find(c.log, log_before), std::string::npos)
                << c.log;
        }
        struct stat st {};
        ASSERT_EQ(stat(cvha::HB_GENERATION, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
}

TEST_F(GenerationFile, ConsecutiveStartsAddOne) {
    uint64_t gen = 0;
    // Nothing is deleted between the calls, so each finds the number the previous one stored.
    for (uint64_t want = 1; want <= 3; ++want) {
        ASSERT_TRUE(cvha::IncrGeneration(&gen));
        EXPECT_EQ(gen, want);
    }
}

TEST_F(GenerationFile, UnwritableFileFailsTheStart) {
    // A directory in place of the file cannot be opened for writing.
    ASSERT_EQ(mkdir(cvha::HB_GENERATION, 0755), 0);
    // The 77 shows whether a failed call leaves the caller's variable alone. Taking away write
    // permission would not do here, as root passes such checks.
    uint64_t gen = 77;
    EXPECT_FALSE(cvha::IncrGeneration(&gen));
    EXPECT_EQ(gen, 77u);
}

void expect_root_fifo_0600() {
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link to a proper FIFO would fail here. The
    // mask 07777 also rules out set-id and sticky bits.
    ASSERT_EQ(lstat(cvha::FIFO, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(MessageFifo, CreatedOrRepaired) {
    // Missing.
    ASSERT_TRUE(cvha::make_message_fifo());
    expect_root_fifo_0600();
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Creating FIFO /var/lib/corvaneha/fifo."),
              std::string::npos);
    // An existing FIFO with a wider mode keeps its inode and gets 0600.
    ASSERT_EQ(chmod(cvha::FIFO, 0666), 0);
    // The same inode number before and after tells a repaired FIFO from one that was deleted and
    // made again.
    struct stat before {};
    ASSERT_EQ(lstat(cvha::FIFO, &before), 0);
    ASSERT_TRUE(cvha::make_message_fifo());
    expect_root_fifo_0600();
    struct stat after {};
    ASSERT_EQ(lstat(cvha::FIFO, &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // A regular file in its place is replaced.
    unlink(cvha::FIFO);
    cvha_test::write_file(cvha::FIFO, "x");
    ASSERT_TRUE(cvha::make_message_fifo());
    expect_root_fifo_0600();
}

TEST_F(MessageFifo, SymbolicLinkIsReplacedNotFollowed) {
    const std::string dir = cvha_test::make_temp_dir();
    const std::string target = dir + "/elsewhere";
    ASSERT_EQ(mkfifo(target.c_str(), 0666), 0);
    // mkfifo applies the umask, which would turn 0666 into 0644 under 022; chmod sets the mode
    // that the last check expects.
    ASSERT_EQ(chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(symlink(target.c_str(), cvha::FIFO), 0);
    ASSERT_TRUE(cvha::make_message_fifo());
    expect_root_fifo_0600();
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);  // the link's target is untouched
}

TEST_F(MessageFifo, ForeignOwnerIsReplaced) {
    ASSERT_EQ(mkfifo(cvha::FIFO, 0600), 0);
    // Type and mode are already right, which leaves the owner as the only reason to replace the
    // FIFO.
    ASSERT_EQ(chown(cvha::FIFO, 4242, 4242), 0);
    ASSERT_TRUE(cvha::make_message_fifo());
    expect_root_fifo_0600();
}

TEST_F(MessageFifo, UncreatableFifoFailsTheStart) {
    cvha_test::write_file(cvha::FIFO, "not a fifo");
    // On a read-only mount the wrong file can neither be removed nor replaced, even by root. A
    // remount works only on a mount point, so the directory has to be one.
    ASSERT_EQ(mount(nullptr, cvha::VAR_LIB_DIR, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const bool made = cvha::make_message_fifo();
    // The result is kept and the mount made writable again before it is judged, so a failed check
    // cannot leave the directory read-only for later tests.
    ASSERT_EQ(mount(nullptr, cvha::VAR_LIB_DIR, nullptr, MS_REMOUNT, nullptr), 0);
    EXPECT_FALSE(made);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Cannot make fifo /var/lib/corvaneha/fifo."),
              std::string::npos);
}

TEST(ProcessTable, EntriesAndWorklinkFlags) {
    // The table has to exist before the master can register in it; the master takes entry 0.
    ASSERT_TRUE(cvha::create_procinfo());
    cvha::register_master_entry();
    EXPECT_EQ(cvha::procinfo->entry_count, 1);
    EXPECT_EQ(cvha::procinfo->info[0].type, cvha::PROCTYPE_MST_CONTROL);
    EXPECT_EQ(cvha::procinfo->info[0].state, cvha::PROCSTATE_RUNNING);
    EXPECT_EQ(cvha::procinfo->info[0].pid, getpid());
    EXPECT_EQ(cvha::processes[0], getpid());
    EXPECT_EQ(cvha::core_proc_count, 1);
    // The return value is the index of the new entry, 1 after the master's 0. A new entry begins
    // as FORKED, while the master is RUNNING at once.
    const int e = cvha::new_process_entry(cvha::PROCTYPE_HBFIFO);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(cvha::procinfo->info[1].state, cvha::PROCSTATE_FORKED);
    // The work-link flags live after the table: distinct, writable, bounded.
    ASSERT_NE(cvha::worklink_flag(0), nullptr);
    // Valid indexes run from 0 to 63; 64 and -1 give null instead of an address outside the flags.
    ASSERT_NE(cvha::worklink_flag(63), nullptr);
    EXPECT_EQ(cvha::worklink_flag(64), nullptr);
    EXPECT_EQ(cvha::worklink_flag(-1), nullptr);
    *cvha::worklink_flag(63) = 1;
    EXPECT_EQ(*cvha::worklink_flag(0), 0);
    // The first flag lies beyond the start of the last table entry, which keeps the flags behind
    // the entries.
    EXPECT_GT(reinterpret_cast<volatile char*>(cvha::worklink_flag(0)),
              reinterpret_cast<volatile char*>(&cvha::procinfo->info[cvha::MAXPROCS - 1]));
    // Names for logs.
    EXPECT_STREQ(cvha::core_proc_name(1), "MST_CONTROL");
    EXPECT_STREQ(cvha::core_proc_name(4), "HBFIFO");
    EXPECT_STREQ(cvha::core_proc_name(6), "WatchDog");
    // A number without a name gives a fixed text, not null, so it can be printed as it is.
    EXPECT_STREQ(cvha::core_proc_name(7), "core process??");
}

}  // namespace
