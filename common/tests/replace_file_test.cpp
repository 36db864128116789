/*
 * Checks that replace_file puts new content in place through a temporary file and a rename, so
 * that a failure leaves the old file whole. Each test works in a new directory and looks at the
 * result with stat and by reading it back. Counting the directory's entries shows whether a
 * temporary file was left behind. The flags in file_mode decide about mode, owner and links.
 * Changing owners and mounting a file system need root rights.
 */
#include "common/replace_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using cvha::file_mode;
using cvha::replace_file;

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        dir_ = cvha_test::make_temp_dir();
    }
    mode_t mode_of(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
        return st.st_mode & 07777;
    }
    // Names in the directory other than the ones given (leftover temporary files).
    int entries() const {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
        return n;
    }
    std::string dir_;
};

TEST_F(ReplaceFile, WritesContentWithTheChosenMode) {
    const std::string path = dir_ + "/f";
    // The explicit length keeps the zero byte; without it the string would end after "a".
    const std::string binary("a\0b\n", 4);
    ASSERT_TRUE(replace_file(path, binary, file_mode{.mode = 0640}));
    EXPECT_EQ(cvha_test::read_file(path), binary);
    EXPECT_EQ(mode_of(path), 0640u);

    // An exact mode is set even against the umask and over an existing file.
    const mode_t old_umask = umask(077);
    // An umask of 077 would turn 0644 into 0600, so 0644 shows that the mode is set explicitly.
    ASSERT_TRUE(replace_file(path, "second", file_mode{.mode = 0644}));
    EXPECT_EQ(mode_of(path), 0644u);
    // With less_umask a new file gets what open() would give it.
    const std::string fresh = dir_ + "/fresh";
    ASSERT_TRUE(replace_file(fresh, "x", file_mode{.mode = 0644, .less_umask = true}));
    // The umask belongs to the whole process and would reach into later tests.
    umask(old_umask);
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(cvha_test::read_file(path), "second");
    ASSERT_TRUE(replace_file(path, "", file_mode{}));
    EXPECT_EQ(cvha_test::read_file(path), "");
    // Only f and fresh, after four replacements.
    EXPECT_EQ(entries(), 2);
}

TEST_F(ReplaceFile, ExistingFileKeepsModeAndOwnerWhenAsked) {
    const std::string path = dir_ + "/kept";
    cvha_test::write_file(path, "old", 0600);
    // Owner and group differ from those of the test process, so a file that is merely created anew
    // would be noticed.
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    // keep_mode goes before the given mode: the file stays at 0600 and does not become 0644.
    ASSERT_TRUE(replace_file(path, "new", file_mode{.mode = 0644, .keep_mode = true, .keep_owner = true}));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    // Without keep_owner the writer owns the new file.
    ASSERT_TRUE(replace_file(path, "newer", file_mode{.mode = 0644, .keep_mode = true}));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReplaceFile, LinkIsKeptOrReplacedAsAsked) {
    const std::string target = dir_ + "/target";
    const std::string link = dir_ + "/link";
    cvha_test::write_file(target, "old");
    fs::create_symlink(target, link);
    ASSERT_TRUE(replace_file(link, "through", file_mode{.follow_link = true}));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(cvha_test::read_file(target), "through");

    // Without follow_link the rename hits the link itself. A regular file takes its place, and the
    // target keeps the text of the step before.
    ASSERT_TRUE(replace_file(link, "over", file_mode{}));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(cvha_test::read_file(link), "over");
    EXPECT_EQ(cvha_test::read_file(target), "through");
}

TEST_F(ReplaceFile, FailureLeavesTheOldFileAndNoTemporaryFile) {
    // A full file system: the write fails.
    const std::string small = dir_ + "/small";
    fs::create_directory(small);
    // A file system of 16 KiB cannot take the 256 KiB written below, so the write fails with
    // ENOSPC after the temporary file was created.
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    const std::string path = small + "/f";
    cvha_test::write_file(path, "old", 0640);
    cvha::replace_result r = replace_file(path, std::string(256 * 1024, 'x'), file_mode{});
    EXPECT_FALSE(r);
    EXPECT_STREQ(r.failed, "write");
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_EQ(cvha_test::read_file(path), "old");
    EXPECT_EQ(mode_of(path), 0640u);
    int left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(small)) ++left;
    // The one entry is f itself.
    EXPECT_EQ(left, 1);
    umount(small.c_str());

    // The name is a directory: the rename fails and the directory stays.
    const std::string taken = dir_ + "/taken";
    cvha_test::write_file(taken + "/inside", "kept");
    // The temporary file can be written here, and only the last step fails, as a file cannot be
    // renamed over a directory.
    r = replace_file(taken, "text", file_mode{});
    EXPECT_FALSE(r);
    EXPECT_STREQ(r.failed, "rename");
    EXPECT_EQ(cvha_test::read_file(taken + "/inside"), "kept");

    // No directory to hold the temporary file.
    r = replace_file(dir_ + "/missing/f", "text", file_mode{});
    EXPECT_STREQ(r.failed, "create");
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(entries(), 2);  // small and taken
}

}  // namespace
