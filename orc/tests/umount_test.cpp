// Forced unmount and LVM deactivation on real mounts of the sandbox's private
// mount namespace: an ext4 loop device, tmpfs mounts nested below it, a
// process holding the mount, and recording stand-ins for umount and lvchange
// first on PATH. The retry pauses are recorded instead of slept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commd/tests/test_log.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "orc/lsx_record.h"
#include "orc/umount.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned> g_pauses;
void record_pause(unsigned ms) { g_pauses.push_back(ms); }

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string shell_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class UmountTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        g_pauses.clear();
        cvha::set_umount_pause(record_pause);
        scratch_ = cvha_test::make_temp_dir();
        data_ = scratch_ + "/data";
        fs::create_directories(data_);
        stubs_ = scratch_ + "/bin";
        calls_ = scratch_ + "/calls";
        old_path_ = std::getenv("PATH");
        setenv("PATH", (stubs_ + ":" + old_path_).c_str(), 1);
        stub("umount", "exec /usr/bin/umount \"$@\"");
    }

    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        // Anything still mounted below the scratch directory, latest first.
        for (int i = 0; i < 8 && umount2(data_.c_str(), MNT_DETACH) == 0; ++i) {
        }
        if (!loop_.empty()) (void)std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
        setenv("PATH", old_path_.c_str(), 1);
        cvha::set_umount_pause(nullptr);
    }

    // A stand-in that records its arguments, then runs `body`.
    void stub(const std::string& name, const std::string& body) {
        cvha_test::write_file(stubs_ + "/" + name,
                              "#!/bin/sh\necho \"" + name + " $*\" >>'" + calls_ + "'\n" + body + "\n", 0755);
    }
    std::string calls() const { return cvha_test::read_file(calls_); }

    // An ext4 file system on a loop device over a file of the scratch directory.
    void make_loop() {
        const std::string img = scratch_ + "/disk.img";
        ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.ext4 -q -F " + img + " >/dev/null 2>&1").c_str()), 0);
        loop_ = shell_output("losetup -f --show " + img);
        ASSERT_EQ(loop_.rfind("/dev/loop", 0), 0u) << loop_;
    }
    void mount_loop() { ASSERT_EQ(mount(loop_.c_str(), data_.c_str(), "ext4", 0, nullptr), 0) << strerror(errno); }
    void mount_tmpfs(const std::string& source, const std::string& where) {
        fs::create_directories(where);
        ASSERT_EQ(mount(source.c_str(), where.c_str(), "tmpfs", 0, "size=1m"), 0) << where << ": " << strerror(errno);
    }

    // A process working inside the directory until it is killed.
    void hold(const std::string& dir) {
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(1);
            execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(1);
        }
        // Working inside once its cwd is there.
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(holder_) + "/cwd", ec) == fs::path(dir)) return;
            usleep(10000);
        }
        FAIL() << "holder did not enter " << dir;
    }

    static bool mounted(const std::string& where) { return count_mountpoint_mounts(where) > 0; }

    std::string scratch_, data_, stubs_, calls_, old_path_, loop_;
    pid_t holder_ = -1;
};

// A busy ext4 mount with a tmpfs nested inside, named with a trailing '/':
// the nested mount goes first, the worker is killed, the mount is freed.
TEST_F(UmountTest, BusyMountIsFreedNestedFirst) {
    make_loop();
    mount_loop();
    mount_tmpfs("nested", data_ + "/inner");
    hold(data_);

    EXPECT_EQ(forcestop_mountpoint(loop_, data_ + "/"), 0) << cvha_test::log_text();

    // Its users were listed in the cluster log before they were killed.
    EXPECT_NE(cvha_test::read_file("/var/log/ha-log").find(std::to_string(holder_)), std::string::npos)
        << cvha_test::read_file("/var/log/ha-log");
    int status = 0;
    ASSERT_EQ(waitpid(holder_, &status, 0), holder_);
    holder_ = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(mounted(data_));
    EXPECT_FALSE(mounted(data_ + "/inner"));
    const std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("umount nested mount point " + data_ + "/inner"), std::string::npos) << log;
    EXPECT_NE(log.find("fuser -km " + data_), std::string::npos) << log;
    // Only whole names reached umount: the device first, never "/data/".
    EXPECT_NE(calls().find("umount " + loop_ + "\n"), std::string::npos) << calls();
    EXPECT_EQ(calls().find(data_ + "/\n"), std::string::npos) << calls();
}

// Nested mount points whose names a shell would run or split are unmounted
// by their decoded names, and nothing runs.
TEST_F(UmountTest, HostileNestedNamesRunNothing) {
    mount_tmpfs("cvha-src", data_);
    const std::string hostile = data_ + "/x;touch${IFS}marker;$(touch marker2)";
    mount_tmpfs("nested", hostile);
    mount_tmpfs("nested", data_ + "/a b\\c");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(scratch_);

    const int rc = forcestop_mountpoint("cvha-src", data_);
    fs::current_path(old_cwd);

    EXPECT_EQ(rc, 0) << cvha_test::log_text();
    EXPECT_FALSE(fs::exists(scratch_ + "/marker"));
    EXPECT_FALSE(fs::exists(scratch_ + "/marker2"));
    EXPECT_FALSE(fs::exists(data_ + "/marker"));
    EXPECT_FALSE(mounted(hostile));
    EXPECT_FALSE(mounted(data_ + "/a b\\c"));
    EXPECT_FALSE(mounted(data_));
    EXPECT_NE(cvha_test::log_text().find("umount nested mount point " + data_ + "/a b\\c"), std::string::npos);
}

// Part of the edge list, one row each.
TEST_F(UmountTest, NotMountedUnmountsTheMountPointOnceAndAnswersZero) {
    EXPECT_EQ(forcestop_mountpoint("/dev/cvha-none", data_ + "/"), 0);
    // Three tries of "umount <mount point>", each failing, 0.5 s apart.
    EXPECT_EQ(count_of(calls(), "umount " + data_ + "\n"), 3) << calls();
    EXPECT_EQ(g_pauses, (std::vector<unsigned>{500, 500, 500}));
}

TEST_F(UmountTest, NameMountedButDeviceNumberNotIsRefused) {
    make_loop();
    // A block device node whose name (with a trailing '/') is only the label
    // of a tmpfs: the name test says mounted, the device test finds no mount.
    const std::string blk = scratch_ + "/blk";
    struct stat st {};
    ASSERT_EQ(stat(loop_.c_str(), &st), 0);
    ASSERT_EQ(mknod(blk.c_str(), S_IFBLK | 0600, st.st_rdev), 0);
    mount_tmpfs(blk + "/", data_);

    EXPECT_EQ(check_mount_by_name(blk, data_, "disk"), 1);
    EXPECT_EQ(forcestop_mountpoint(blk, data_), 1);
    EXPECT_NE(cvha_test::log_text().find("forcestop_mountpoint:check_mount_status_by_devno " + blk + " " + data_ +
                                         " failed"),
              std::string::npos)
        << cvha_test::log_text();
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(mounted(data_));
}

TEST_F(UmountTest, MountThatStaysBusyIsWaitedForThenRefused) {
    mount_tmpfs("cvha-src", data_);
    stub("umount", "exit 32");

    EXPECT_EQ(forcestop_mountpoint("cvha-src", data_), 1);
    const std::string log = cvha_test::log_text();
    // Attempts 1 to 40, 3 s apart.
    EXPECT_NE(log.find("wait for umount cvha-src " + data_ + " 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("wait for umount cvha-src " + data_ + " 40\n"), std::string::npos);
    EXPECT_EQ(log.find("wait for umount cvha-src " + data_ + " 41\n"), std::string::npos);
    EXPECT_NE(log.find("forcestop_mountpoint:umount cvha-src " + data_ + " failed"), std::string::npos);
    EXPECT_EQ(std::count(g_pauses.begin(), g_pauses.end(), 3000u), 40);
    EXPECT_TRUE(mounted(data_));
}

// Devices and mount points are compared whole (a "/data" mount is not one of
// "/data10", nor "/dev/x1" of "/dev/x10"); the device's variant with a
// trailing '/' counts as the device.
TEST_F(UmountTest, MountTableMatchesWholeValues) {
    mount_tmpfs("/dev/cvha1", data_);
    mount_tmpfs("srv:/export/", data_ + "0");
    struct Row {
        std::string dev, mp;
        int by_name;
    };
    const std::vector<Row> rows{
        {"/dev/cvha1", data_, 1},     {"/dev/cvha1/", data_, 1},       {"/dev/cvha10", data_ + "10", 0},
        {"/dev/cvha1", data_ + "10", 0}, {"/dev/cvha", data_, 0},        {"srv:/export", data_ + "0", 1},
        {"/dev/cvha1", "/", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(check_mount_by_name(r.dev, r.mp, "disk"), r.by_name) << r.dev << " " << r.mp;
    EXPECT_EQ(count_device_mounts("/dev/cvha1"), 1);
    EXPECT_EQ(count_device_mounts("/dev/cvha"), 0);
    EXPECT_EQ(count_device_mounts("srv:/export"), 1);
    EXPECT_EQ(count_mountpoint_mounts(data_), 1);
    mount_tmpfs("/dev/cvha1", data_);
    EXPECT_EQ(count_mountpoint_mounts(data_), 2);
    EXPECT_EQ(count_mountpoint_mounts(data_ + "00"), 0);
    umount2((data_ + "0").c_str(), MNT_DETACH);
}

TEST_F(UmountTest, CheckIsMountpoint) {
    mount_tmpfs("cvha-src", data_);
    cvha_test::write_file(scratch_ + "/file", "x");
    struct Row {
        std::string dir;
        int want;
    };
    for (const Row& r : std::vector<Row>{{"/", 0},
                                         {data_, 0},
                                         {scratch_ + "/bin", -1},
                                         {scratch_ + "/file", -1},
                                         {scratch_ + "/missing", -1}}) {
        EXPECT_EQ(check_is_mountpoint(r.dir), r.want) << r.dir;
    }
}

TEST_F(UmountTest, LvmDeactivateRunsLvchangeOnlyOnAReadableDevice) {
    make_loop();
    EXPECT_EQ(check_device_readable(loop_), 0);
    EXPECT_EQ(get_partition_size_kb(loop_), 8192);
    EXPECT_EQ(get_partition_size_kb("/dev/null"), 0);
    EXPECT_EQ(get_partition_size_kb(scratch_ + "/missing"), -1);

    stub("lvchange", "exit 1");
    EXPECT_EQ(lvm_deactivate(loop_), -1);
    EXPECT_EQ(calls(), "lvchange -an " + loop_ + "\nlvchange -an " + loop_ + "\nlvchange -an " + loop_ + "\n");

    cvha_test::write_file(calls_, "");
    stub("lvchange", "exit 0");
    EXPECT_EQ(lvm_deactivate(loop_), 0);
    EXPECT_EQ(calls(), "lvchange -an " + loop_ + "\n");

    cvha_test::write_file(calls_, "");
    EXPECT_EQ(check_device_readable(scratch_ + "/missing"), -1);
    EXPECT_EQ(lvm_deactivate(scratch_ + "/missing"), -1);
    EXPECT_EQ(calls(), "");
}

// A service's DiskMounts of an lvm* type have their volume deactivated; other
// kinds and types are left alone.
TEST_F(UmountTest, InactiveLvmResourceTakesOnlyLvmDiskMounts) {
    make_loop();
    stub("lvchange", "exit 0");
    lsxd_op_srv op;
    op.name = "web";
    auto add = [&](const char* name, int kind, const std::string& type) {
        auto r = std::make_unique<lsxd_op_rsc>();
        r->name = name;
        r->kind = kind;
        r->stop = {"/etc/ha.d/resource.d/Filesystem", loop_, "/m", type, "ext4", "stop"};
        op.rsc_list.push_back(std::move(r));
    };
    add("plain", RSC_KIND_DISKMOUNT, "normal");
    add("vol", RSC_KIND_DISKMOUNT, "lvm2");
    add("app", RSC_KIND_APPLICATION, "lvm2");
    inactive_lvm_resource(&op);
    EXPECT_EQ(calls(), "lvchange -an " + loop_ + "\n");
    const std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("service web inactive lvm resource vol"), std::string::npos) << log;
    EXPECT_EQ(log.find("inactive lvm resource plain"), std::string::npos) << log;
}

// A mirror device that another holder keeps (its open answers EAGAIN) counts
// as readable only while the local disk is up to date. The device is a file
// on a tmpfs over /dev of this namespace; a write lease held by a child makes
// the non-blocking open answer EAGAIN.
TEST_F(UmountTest, MirrorDeviceOpenElsewhereIsReadableWhenUpToDate) {
    ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
    cvha_test::write_file("/dev/drbd9", "x");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t leaser = fork();
    ASSERT_GE(leaser, 0);
    if (leaser == 0) {
        signal(SIGIO, SIG_IGN);
        const int fd = open("/dev/drbd9", O_RDWR);
        const char ok = (fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0) ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    const char* report = cvha::PROC_DRBD;
    cvha_test::write_file(report, "version: 8.4.11\n 9: cs:Connected ro:Secondary/Primary ds:UpToDate/UpToDate C r-----\n");
    EXPECT_EQ(check_device_readable("/dev/drbd9"), 0) << cvha_test::log_text();
    EXPECT_NE(cvha_test::log_text().find("open /dev/drbd9 with O_DIRECT mode failed: "), std::string::npos);
    cvha_test::write_file(report, "version: 8.4.11\n 9: cs:Connected ro:Secondary/Primary ds:Inconsistent/UpToDate C r-----\n");
    EXPECT_EQ(check_device_readable("/dev/drbd9"), -1);
    kill(leaser, SIGKILL);
    waitpid(leaser, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(umount2("/dev", MNT_DETACH), 0);
}

TEST_F(UmountTest, RunCommandRetry) {
    stub("cvha-cmd", "exit 3");
    EXPECT_EQ(run_command_retry({"cvha-cmd", "a;b"}, 0), -1);
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(run_command_retry({"cvha-cmd", "a;b"}, 2), -1);
    EXPECT_EQ(calls(), "cvha-cmd a;b\ncvha-cmd a;b\n");
    stub("cvha-cmd", "exit 0");
    EXPECT_EQ(run_command_retry({"cvha-cmd"}, 3), 0);
}

}  // namespace
