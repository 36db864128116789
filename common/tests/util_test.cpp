/*
 * Pins down the return codes, output strings and side effects of the helpers in common/util.h,
 * from text trimming and string lists to shell commands and file operations. The tests share a
 * fixture whose directory holds a counter file: a command under test appends a line there, and the
 * number of lines tells how often a helper ran it. Success is coded differently from helper to
 * helper (0, 1 or a passed-on exit status), so the literal numbers in the expectations are what
 * callers depend on. The mount test needs the right to mount a file system.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/util.h"
#include "tests/support/sandbox.h"

namespace {

using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so dir_ is set again by SetUp and the
// counter path follows it. Tests that run several commands in one body must unlink the counter
// themselves, because it keeps adding up.
class Util : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        dir_ = cvha_test::make_temp_dir();
    }
    // Lines appended to the run counter file.
    int runs() const {
        // Line feeds are counted, one per `echo x`. The long-command test expects 0 before the
        // file was ever written, so read_file must give text without a line feed for a missing
        // file.
        const std::string s = cvha_test::read_file(counter());
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    }
    std::string counter() const { return dir_ + "/runs"; }
    // The mark is written before `then` starts, so a run that fails or kills itself still counts,
    // and `then`, coming last, decides the exit status. The path goes to the shell unquoted: dir_
    // must hold no blanks or shell characters.
    std::string count_cmd(const std::string& then) const {
        return "echo x >> " + counter() + "; " + then;
    }
    std::string dir_;
};

// ------------------------------------------------------------ text

TEST_F(Util, StrncpyStopsAtLimitStopOrEnd) {
    EXPECT_EQ(ha_strncpy("abc:def", 10, ':'), "abc");
    // The limit counts copied characters, with no place set aside for a terminator: 4 gives four
    // letters.
    EXPECT_EQ(ha_strncpy("abcdef", 4, ':'), "abcd");
    EXPECT_EQ(ha_strncpy("ab", 10, ':'), "ab");
    EXPECT_EQ(ha_strncpy2("key=value;rest", 20, '=', ';'), "value");
    EXPECT_EQ(ha_strncpy2("novalue", 20, '=', ';'), "");    // no start: nothing copied
    // The '=' sits at index 6, outside the first 5 characters.
    EXPECT_EQ(ha_strncpy2("abcdef=xy", 5, '=', ';'), "");   // start beyond n
    // The prefix "ab=" uses 3 of the 5, which leaves 2 characters, "xy".
    EXPECT_EQ(ha_strncpy2("ab=xyzw", 5, '=', ';'), "xy");   // n counts the skipped prefix
    EXPECT_EQ(ha_strncpy2("abc;d", 10, '\0', ';'), "abc");  // no start character
}

TEST_F(Util, TrimmingAndSmallTextTests) {
    EXPECT_EQ(get_nonspace_str_from_line(" \t x y"), std::optional<std::string>("x y"));
    // A line of blanks gives a present but empty string, while an empty line gives no value;
    // callers can tell the two apart.
    EXPECT_EQ(get_nonspace_str_from_line("   "), std::optional<std::string>(""));
    EXPECT_EQ(get_nonspace_str_from_line(""), std::nullopt);

    // The whole run of trailing line-end characters goes, not just one pair.
    std::string s = "line\r\n\n";
    remove_crlf(s);
    EXPECT_EQ(s, "line");
    s = " \t a b \t ";
    remove_space(s);
    EXPECT_EQ(s, "a b");
    s = " \t ";
    remove_space(s);
    EXPECT_EQ(s, "");

    // 0 means yes here, so the result must not be used as a truth value. A sign or an empty string
    // makes it -1.
    EXPECT_EQ(ha_is_digit_string("0123"), 0);
    EXPECT_EQ(ha_is_digit_string(""), -1);
    EXPECT_EQ(ha_is_digit_string("12a"), -1);
    EXPECT_EQ(ha_is_digit_string("-1"), -1);
    s = "NoDe-A1";
    EXPECT_EQ(ha_tolower(s), 0);
    EXPECT_EQ(s, "node-a1");
}

// ------------------------------------------------------------ string lists

TEST_F(Util, MembershipTestsGiveOppositeCodes) {
    const Strings list = {"n1", "n2"};
    // The two functions swap the codes for found and not found, and both give -1 for an empty
    // list. In a plain `if`, that -1 would read as "found" from is_data_exist_in_list.
    EXPECT_EQ(is_data_exist_in_list(list, "n2"), 1);
    EXPECT_EQ(ha_check_data_exist_in_list(list, "n2"), 0);
    EXPECT_EQ(is_data_exist_in_list(list, "n"), 0);  // exact comparison
    EXPECT_EQ(ha_check_data_exist_in_list(list, "n"), 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(is_data_exist_in_list({}, "n1"), -1);
    EXPECT_EQ(ha_check_data_exist_in_list({}, "n1"), -1);
    // Reading the captured text also ends the capture, so it is done before the expectations that
    // look at it.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is_data_exist_in_list iflist:"), std::string::npos) << err;
    EXPECT_NE(err.find("ha_check_data_exist_in_list iflist:"), std::string::npos) << err;
}

TEST_F(Util, ListComparisons) {
    // Order does not matter for listcmp, but a list that is merely contained in the other is
    // unequal.
    EXPECT_EQ(listcmp({"a", "b", "c"}, {"c", "a", "b"}), 0);
    EXPECT_EQ(listcmp({"a", "b"}, {"a", "b", "c"}), -1);
    EXPECT_EQ(listcmp({}, {"a"}), -1);
    // For listcmp_dif, 0 means that the lists share nothing; one common item, "b" below, gives -1.
    // An empty side gives -1 as well, although nothing is shared.
    EXPECT_EQ(listcmp_dif({"a", "b"}, {"c", "d"}), 0);
    EXPECT_EQ(listcmp_dif({"a", "b"}, {"c", "b"}), -1);
    EXPECT_EQ(listcmp_dif({"a"}, {}), -1);
    // Both texts are split like shell words and compared as whole words: n1 is not found in n10,
    // and 'n 3' is a single word. Quotes are gone before the comparison, so "n2" in quotes on the
    // next line does collide.
    EXPECT_EQ(nodescmp_dif("n1 n2", "n10 'n 3'"), 0);
    EXPECT_EQ(nodescmp_dif("n1 n2", "n3 \"n2\""), -1);
    EXPECT_EQ(nodescmp_dif("n1", "   "), -1);  // no words
}

TEST_F(Util, ShellWordSplittingAndJoining) {
    // The old content serves two checks: a successful split must replace it rather than append,
    // and a failed one must leave it alone.
    Strings out = {"untouched"};
    ASSERT_EQ(ha_conver_value_to_list("a 'b c'  \"d\"", out), 0);
    EXPECT_EQ(out, (Strings{"a", "b c", "d"}));
    out = {"untouched"};
    EXPECT_EQ(ha_conver_value_to_list("a 'unterminated", out), -1);
    EXPECT_EQ(ha_conver_value_to_list("  ", out), -1);
    EXPECT_EQ(out, (Strings{"untouched"}));

    std::string buffer = "nodes:";
    EXPECT_EQ(conver_list_to_value({"n1", "n2", "n3"}, buffer), 0);
    EXPECT_EQ(buffer, "nodes:n1 n2 n3");  // appended, no blank after the last
    EXPECT_EQ(conver_list_to_value({}, buffer), -1);
    EXPECT_EQ(buffer, "nodes:n1 n2 n3");
}

// ------------------------------------------------------------ commands

// Which families repeat which kind of run: ha_system and ha_popen repeat any
// failure (a killed run included), the cshell family only killed runs.
TEST_F(Util, RetryRulesPerFamily) {
    // One row drives five functions. system_result and system_runs hold for ha_system and
    // ha_popen; the cshell fields hold for the three functions that are told to expect exit code 0
    // and answer 1 for a match, 0 otherwise.
    struct Case {
        const char* name;
        // In the killed row `$$` is the shell's own process id, so the shell dies of signal 9
        // instead of exiting. ha_system and ha_popen report that as 128 + 9 = 137.
        std::string tail;
        int system_result, system_runs;
        int cshell_expect0, cshell_runs;
    };
    const Case cases[] = {
        {"exit 1", "exit 1", 1, 3, 0, 1},
        {"exit 0", "exit 0", 0, 1, 1, 1},
        {"killed", "kill -9 $$", 128 + 9, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cmd = count_cmd(c.tail);

        // The counter is cleared before each of the five calls; otherwise the runs of the previous
        // function would be added to this one.
        unlink(counter().c_str());
        EXPECT_EQ(ha_system(cmd, 3, 1000), c.system_result);
        EXPECT_EQ(runs(), c.system_runs);

        unlink(counter().c_str());
        EXPECT_EQ(ha_popen(cmd, 3), c.system_result);
        EXPECT_EQ(runs(), c.system_runs);

        unlink(counter().c_str());
        // No number of tries is passed, so the 3 runs expected for a killed command come from the
        // function's own limit.
        EXPECT_EQ(cshell_system_s(cmd, 0), c.cshell_expect0);
        EXPECT_EQ(runs(), c.cshell_runs);

        unlink(counter().c_str());
        EXPECT_EQ(cshell_system_p(cmd, 0), c.cshell_expect0);
        EXPECT_EQ(runs(), c.cshell_runs);

        unlink(counter().c_str());
        std::string last;
        EXPECT_EQ(cshell_system_o(cmd, std::nullopt, 0, last, 64), c.cshell_expect0);
        EXPECT_EQ(runs(), c.cshell_runs);
    }
    // Tries of 1 or less mean one run; the cshell family compares exit codes.
    unlink(counter().c_str());
    EXPECT_EQ(ha_system(count_cmd("exit 4"), 0, 0), 4);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(cshell_system_s("exit 4", 4), 1);
    EXPECT_EQ(cshell_system_p("exit 4", 4), 1);
    EXPECT_EQ(cshell_system_p("kill -9 $$", 137), 0);  // a killed run never matches
}

TEST_F(Util, PopenSearchesWholeLinesAndReadsToTheEnd) {
    bool found = true;
    // The last character before the line end is part of the line.
    EXPECT_EQ(ha_popen("echo abcX", 1, std::string("X"), &found), 0);
    EXPECT_TRUE(found);
    // A last line without a line feed keeps its last character.
    EXPECT_EQ(ha_popen("printf 'one\\nabcX'", 1, std::string("cX"), &found), 0);
    EXPECT_TRUE(found);
    // A pattern lying across a 1024-byte boundary of a long line.
    EXPECT_EQ(ha_popen("head -c 1020 /dev/zero | tr '\\0' a; echo NEEDLE", 1,
                       std::string("aaNEEDLE"), &found),
              0);
    // The 1020 letters put NEEDLE at offsets 1020 to 1025, so "NEED" ends at byte 1023 and "LE"
    // starts the next 1024-byte block. A search done block by block would miss it.
    EXPECT_TRUE(found);
    EXPECT_EQ(ha_popen("echo abc", 1, std::string("x"), &found), 0);
    // found was true from the call before, so this also shows that a miss writes false.
    EXPECT_FALSE(found);
    // Only the line end is removed: the pattern cannot match across lines.
    EXPECT_EQ(ha_popen("printf 'ab\\ncd\\n'", 1, std::string("bc"), &found), 0);
    EXPECT_FALSE(found);

    // Long output without a pattern is drained: the command ends normally
    // and runs once, instead of dying of SIGPIPE and being run again.
    EXPECT_EQ(ha_popen("head -c 200000 /dev/zero; " + count_cmd("exit 0"), 3), 0);
    // 200000 bytes are more than a default Linux pipe holds, so the command can finish only if its
    // output is read. The mark is written after `head` ends, and one mark means one run.
    EXPECT_EQ(runs(), 1);
    // A hit does not stop the reading either.
    unlink(counter().c_str());
    EXPECT_EQ(ha_popen("echo hit; head -c 200000 /dev/zero; " + count_cmd("exit 0"), 3,
                       std::string("hit"), &found),
              0);
    EXPECT_TRUE(found);
    EXPECT_EQ(runs(), 1);
}

TEST_F(Util, MysystemReadsTheFirstLine) {
    std::string line = "old";
    EXPECT_EQ(mysystem("printf 'first\\r\\nsecond\\n'", line, 128), 0);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(mysystem("echo 0123456789", line, 5), 0);
    EXPECT_EQ(line, "0123");  // size-1 characters
    line = "old";
    // No output is the failure here, not the exit status, which is 0 for `true`.
    EXPECT_EQ(mysystem("true", line, 128), -1);
    EXPECT_EQ(mysystem("echo x; exit 3", line, 128), 0);  // exit code not examined
    EXPECT_EQ(line, "x");
    // The rest of the output is read, so the command completes.
    EXPECT_EQ(mysystem("echo a; head -c 200000 /dev/zero; " + count_cmd("exit 0"), line, 128), 0);
    EXPECT_EQ(runs(), 1);
}

TEST_F(Util, CshellRefusesLongCommands) {
    // A command of exactly 1024 characters is not run; 1023 is.
    std::string cmd = count_cmd("exit 0 #");
    const std::string at_limit = cmd + std::string(1024 - cmd.size(), 'x');
    ASSERT_EQ(at_limit.size(), 1024u);
    std::string last;
    EXPECT_EQ(cshell_system_p(at_limit, 0), 0);
    EXPECT_EQ(cshell_system_s(at_limit, 0), 0);
    EXPECT_EQ(cshell_system_o(at_limit, std::nullopt, 0, last, 64), 0);
    // The result 0 alone could also mean a wrong exit code; the missing marks show that nothing
    // was started.
    EXPECT_EQ(runs(), 0);
    EXPECT_EQ(cshell_system_p(at_limit.substr(0, 1023), 0), 1);
    EXPECT_EQ(runs(), 1);
}

TEST_F(Util, CshellOKeepsTheLastLine) {
    std::string last;
    // The pattern is looked for in the last line alone: "a OK" comes first and "b" last, so there
    // is no match.
    EXPECT_EQ(cshell_system_o("printf 'a OK\\nb\\n'", std::string("OK"), 0, last, 64), 0);
    EXPECT_EQ(last, "b");
    EXPECT_EQ(cshell_system_o("printf 'b\\na OK\\n'", std::string("OK"), 0, last, 64), 1);
    EXPECT_EQ(last, "a OK");
    // The pattern and the exit code must both fit; here the text does and the code 2 does not.
    EXPECT_EQ(cshell_system_o("echo a OK; exit 2", std::string("OK"), 0, last, 64), 0);
    EXPECT_EQ(cshell_system_o("echo a OK; exit 2", std::string("OK"), 2, last, 64), 1);
    EXPECT_EQ(cshell_system_o("echo 0123456789", std::nullopt, 0, last, 5), 1);
    EXPECT_EQ(last, "0123");
    EXPECT_EQ(cshell_system_o("true", std::nullopt, 0, last, 64), 1);
    // Silence empties the caller's string, and without a pattern the exit code decides.
    EXPECT_EQ(last, "");
}

TEST_F(Util, CheckProcessPid) {
    EXPECT_EQ(check_process_pid(getpid()), 0);
    const pid_t child = fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // An ended child keeps its process id until it is waited for, so it has to be collected before
    // the id can count as gone.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(check_process_pid(child), -1);
}

// ------------------------------------------------------------ files

TEST_F(Util, ReadFileLine) {
    const std::string path = dir_ + "/f";
    // With false, a '#' anywhere drops the whole line, even "  x # trailing". Nothing is left,
    // which gives -1 and a cleared list.
    cvha_test::write_file(path, "# only\n  x # trailing\n");
    Strings lines = {"stale"};
    EXPECT_EQ(read_file_line(path, lines, false), -1);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(read_file_line(path, lines, true), 0);
    EXPECT_EQ(lines, (Strings{"# only\n", "  x # trailing\n"}));

    cvha_test::write_file(path, "a\n#c\nb");
    EXPECT_EQ(read_file_line(path, lines, false), 0);
    // Line feeds stay in the result, and a last line without one gets none added.
    EXPECT_EQ(lines, (Strings{"a\n", "b"}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_file_line(dir_ + "/missing", lines, true), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can not read file " + dir_ + "/missing.\n");
}

TEST_F(Util, HaCopyfile) {
    const std::string src = dir_ + "/src";
    const std::string dst = dir_ + "/dst";
    std::string big;
    for (int i = 0; i < 5000; ++i) big += std::to_string(i) + "\n";
    // The numbers 0 to 4999 with their line feeds make 20 + 270 + 3600 + 20000 = 23890 bytes,
    // above the 20480 asked for.
    ASSERT_GT(big.size(), 2u * 10240);
    cvha_test::write_file(src, big, 0600);
    ASSERT_EQ(ha_copyfile(src, dst), 0);
    EXPECT_EQ(cvha_test::read_file(dst), big);
    struct stat st {};
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // a new copy does not widen access

    // An existing destination keeps its mode; the copy replaces it whole.
    cvha_test::write_file(dst, "old contents that are longer than the new ones", 0640);
    // The new text is shorter than the old, so a copy that did not cut the file would leave a tail
    // behind.
    cvha_test::write_file(src, "new\n", 0600);
    ASSERT_EQ(ha_copyfile(src, dst), 0);
    EXPECT_EQ(cvha_test::read_file(dst), "new\n");
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a symbolic link, the file it names receives the copy.
    const std::string link = dir_ + "/link";
    std::filesystem::create_symlink(dst, link);
    cvha_test::write_file(src, "via link\n", 0600);
    ASSERT_EQ(ha_copyfile(src, link), 0);
    // The link must survive as a link: the copy goes to its target instead of replacing the name.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(cvha_test::read_file(dst), "via link\n");
    // This removes the link and not the file it names, so that the count of entries below comes
    // out right.
    std::filesystem::remove(link);

    EXPECT_EQ(ha_copyfile(dir_ + "/missing", dst), -1);
    EXPECT_EQ(ha_copyfile(src, dir_ + "/no/such/dir/dst"), -1);
    // A write that fails (disk full) is a failure, large or small.
    EXPECT_EQ(ha_copyfile(src, "/dev/full"), -1);
    // The source was 9 bytes until now. Buffered output that small may fail as late as the final
    // flush, while the large text can fail in mid-copy, so both sizes are tried.
    cvha_test::write_file(src, big);
    EXPECT_EQ(ha_copyfile(src, "/dev/full"), -1);

    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        (void)e;
        ++entries;
    }
    // The two are src and dst; the failed copies added nothing.
    EXPECT_EQ(entries, 2);
}

TEST_F(Util, CopyFileQuotesItsPaths) {
    // Without quoting, the shell would end the command at ';' and run `touch`, which creates the
    // file tested for below. The slashes in dir_ make this a path through several directories,
    // which write_file has to create.
    const std::string src = dir_ + "/a file; touch " + dir_ + "/injected";
    // The apostrophe would end a plain single-quoted argument, so it needs its own escaping.
    const std::string dst = dir_ + "/it's copied";
    cvha_test::write_file(src, "data\n");
    EXPECT_EQ(copy_file(src, dst), 0);
    EXPECT_EQ(cvha_test::read_file(dst), "data\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/injected"));
    EXPECT_EQ(copy_file(dir_ + "/missing", dst), 1);
    EXPECT_EQ(copy_file(src, dir_ + "/no/dir/x"), 1);
}

TEST_F(Util, IsFileEmpty) {
    // A missing file counts as empty.
    EXPECT_EQ(is_file_empty(dir_ + "/missing"), 1);
    cvha_test::write_file(dir_ + "/e", "");
    EXPECT_EQ(is_file_empty(dir_ + "/e"), 1);
    cvha_test::write_file(dir_ + "/f", "x");
    EXPECT_EQ(is_file_empty(dir_ + "/f"), 0);
}

TEST_F(Util, RemoveOnlineStatus) {
    EXPECT_EQ(remove_online_status(), -1);
    cvha_test::write_file(cvha::ONLINE_STATUS_BAK, "b");
    // The result follows the main file, but the copy is deleted in either case.
    EXPECT_EQ(remove_online_status(), -1);  // only the copy existed
    EXPECT_FALSE(std::filesystem::exists(cvha::ONLINE_STATUS_BAK));
    cvha_test::write_file(cvha::ONLINE_STATUS_BAK, "b");
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, "x");
    EXPECT_EQ(remove_online_status(), 0);
    EXPECT_FALSE(std::filesystem::exists(cvha::ONLINE_STATUS_BAK));
    EXPECT_FALSE(std::filesystem::exists(cvha::ONLINE_STATUS_XML));
}

TEST_F(Util, CheckDiskMountedMatchesWholeWords) {
    const std::string mnt = dir_ + "/data2";
    std::filesystem::create_directories(mnt);
    ASSERT_EQ(mount("cvhatestfs", mnt.c_str(), "tmpfs", 0, nullptr), 0);
    EXPECT_EQ(_check_disk_mounted(mnt), 0);
    // The text may also be the source followed by the mount point, the order of the fields in
    // /proc/mounts.
    EXPECT_EQ(_check_disk_mounted("cvhatestfs " + mnt), 0);
    EXPECT_EQ(_check_disk_mounted(dir_ + "/data"), 1);  // not the longer mount point
    EXPECT_EQ(_check_disk_mounted(""), -1);
    // The checks since the mount are non-fatal, so this line is reached even after a failed one
    // and the mount does not outlive the test.
    umount(mnt.c_str());
    EXPECT_EQ(_check_disk_mounted(mnt), 1);
}

}  // namespace
