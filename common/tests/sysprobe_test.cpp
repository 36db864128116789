// Kill by command name inside a private PID namespace, the lock-disk device
// check, and the module and LVM probes against stand-in commands first on PATH.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/paths.h"
#include "common/sysprobe.h"
#include "common/tests/loopdev.h"
#include "tests/support/sandbox.h"

namespace {

// Runs the system probes in controlled surroundings: scripts in a temporary directory stand in for
// the module and LVM commands, and a private PID namespace holds the processes to be killed. SetUp
// resets the sandbox, starts logging and puts that directory first on PATH; TearDown puts the old
// PATH back. Some scripts leave files in the directory, which the tests read to learn whether and
// with what arguments a command ran. The LvmNames tests only parse strings and need no fixture.
class SysProbe : public testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("probetest", LOG_LOCAL6, 1, false);
        bin_ = cvha_test::make_temp_dir();
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "/usr/bin:/bin";
        // The old PATH stays behind the new directory, so scripts still find tools such as touch
        // and only the stood-in names are replaced.
        setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

    // A stand-in command placed first on PATH.
    void stand_in(const std::string& name, const std::string& body) {
        // The last command of body sets the exit status that the caller of the command sees.
        cvha_test::write_file(bin_ + "/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    }
    std::string log() const { return cvha_test::read_file(cvha::HA_LOG); }

    std::string bin_;
    std::string old_path_;
};

// Runs body as PID 1 of a new PID namespace with its own /proc; its exit code.
int in_pid_namespace(int (*body)(const std::string&), const std::string& arg) {
    // Two forks are needed: unshare(CLONE_NEWPID) does not move its caller, only children forked
    // afterwards. The first child unshares and the second becomes PID 1, while the test process
    // keeps its own namespaces.
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(90);
        const pid_t init = fork();
        if (init == 0) {
            // With shared propagation, the proc mount below could spread to the parent's mount
            // namespace, so propagation is cut first.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
            // ps reads /proc; without this mount it would still list the processes of the outer
            // namespace.
            if (mount("proc", "/proc", "proc", 0, nullptr) != 0) _exit(92);
            // When body returns, PID 1 ends and the kernel kills whatever still runs in the
            // namespace. _exit skips the stdio buffers and exit handlers copied by fork.
            _exit(body(arg));
        }
        int status = 0;
        if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status)) _exit(93);
        _exit(WEXITSTATUS(status));
    }
    int status = 0;
    if (outer < 0 || waitpid(outer, &status, 0) != outer || !WIFEXITED(status)) return -1;
    // Codes 90 to 93 mean that the namespace set-up failed, 10 to 13 come from kill_by_name, and
    // -1 means that the outer child could not be forked or did not exit normally.
    return WEXITSTATUS(status);
}

// Runs dir/orc with argv0 as its visible command, so one binary can appear in ps with or without a
// path. Returns the child's pid, or -1 when fork fails; a failed chdir or exec ends the child with
// 1.
pid_t start_sleeper(const std::string& dir, const char* argv0) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(1);
        execl((dir + "/orc").c_str(), argv0, "1000", static_cast<char*>(nullptr));
        _exit(1);
    }
    return pid;
}

// Starts a copy of sleep named orc as "./orc" and as "orc"; kill_process
// must end only the first. Exit code 0 when it did.
int kill_by_name(const std::string& dir) {
    const pid_t with_path = start_sleeper(dir, "./orc");
    const pid_t bare = start_sleeper(dir, "orc");
    if (with_path < 0 || bare < 0) return 10;
    // Both are listed by ps once they have executed.
    for (int i = 0; i < 500; ++i) {
        // The pattern [o]rc 1000 matches "orc 1000" but not its own bracketed text, so grep and
        // the shell are not counted. The loop waits at most about 5 s: 500 rounds of 10 ms.
        if (std::system("test $(ps -ef | grep -c '[o]rc 1000') -eq 2") == 0) break;
        usleep(10000);
    }
    if (kill_process("orc", SIGTERM) != 0) return 11;
    int status = 0;
    // Blocks until the "./orc" child ends, and requires that SIGTERM itself ended it, not an
    // ordinary exit.
    if (waitpid(with_path, &status, 0) != with_path || !WIFSIGNALED(status) ||
        WTERMSIG(status) != SIGTERM) {
        return 12;
    }
    // With WNOHANG, waitpid returns 0 while the child is still running; the answer is taken before
    // the clean-up below kills it.
    const int bare_alive = waitpid(bare, &status, WNOHANG) == 0;
    kill(bare, SIGKILL);
    waitpid(bare, &status, 0);
    return bare_alive ? 0 : 13;
}

}  // namespace

TEST_F(SysProbe, KillProcessMatchesTheCommandPathOnly) {
    const std::string dir = cvha_test::make_temp_dir();
    ASSERT_EQ(std::system(("cp /bin/sleep " + dir + "/orc").c_str()), 0);
    EXPECT_EQ(in_pid_namespace(kill_by_name, dir), 0);

    stand_in("ps", "touch " + bin_ + "/ps-ran");  // must not be reached
    // Both names, one of 33 characters and one empty, must be refused before ps is started, which
    // the absent marker file proves.
    EXPECT_EQ(kill_process(std::string(33, 'a'), SIGTERM), -1);
    EXPECT_EQ(kill_process("", SIGTERM), -1);
    EXPECT_NE(access((bin_ + "/ps-ran").c_str(), F_OK), 0);
}

TEST_F(SysProbe, DiskValidateAcceptsOnlyAUsableDevice) {
    cvha_test::LoopDevice disk(1 << 20);
    ASSERT_TRUE(disk.ok());
    const std::string plain = cvha_test::make_temp_dir() + "/plain";
    cvha_test::write_file(plain, "x");
    struct Case {
        std::string path;
        int result;
        // Empty when no log text is checked for the row.
        std::string logged;
    };
    const Case cases[] = {
        {disk.path(), 1, ""},
        {"/dev/sdz9-none", 0, "disk_validate 31: stat error"},
        {plain, 0, "Warning: " + plain + " is not a block device."},
        {"/dev/null", 0, "disk_validate 51: Open fail: "},  // no direct I/O
    };
    for (const Case& c : cases) {
        EXPECT_EQ(disk_validate(c.path), c.result) << c.path;
        if (!c.logged.empty()) {
            // The log is not reset between rows, so each row needs a text of its own; otherwise an
            // earlier row could satisfy a later one.
            EXPECT_NE(log().find(c.logged), std::string::npos) << c.logged;
        }
    }
}

TEST_F(SysProbe, ModulesThroughModprobeAndLsmod) {
    // Records its arguments, one line per call, and succeeds only for ipv6.
    stand_in("modprobe", "echo \"$@\" >> " + bin_ + "/modprobe.calls; [ \"$1\" = ipv6 ]");
    stand_in("lsmod", "printf 'Module Size Used by\\nloop 32768 0\\n'");
    // The result is 0 for a module that lsmod lists and 1 for one it does not.
    EXPECT_EQ(check_module_insmod("loop"), 0);
    EXPECT_EQ(check_module_insmod("ipv6"), 1);
    EXPECT_EQ(insmod_module("ipv6"), 0);
    EXPECT_EQ(insmod_module("nomod"), 1);
    // The semicolon must reach modprobe inside one argument: the call list shows the whole text,
    // and no injected file appears.
    EXPECT_EQ(insmod_module("x;touch " + bin_ + "/injected"), 1);
    EXPECT_NE(access((bin_ + "/injected").c_str(), F_OK), 0);
    EXPECT_EQ(cvha_test::read_file(bin_ + "/modprobe.calls"),
              "ipv6\nnomod\nx;touch " + bin_ + "/injected\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(insmod_module(""), -1);
    EXPECT_EQ(check_module_insmod(""), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("insmod_module modname:"), std::string::npos) << err;
    EXPECT_NE(err.find("check_module_insmod modname:"), std::string::npos) << err;
}

TEST_F(SysProbe, DiskmountTypeOfADevice) {
    // Succeeds for this one path only, so its exit status is what marks a device as type 1.
    stand_in("lvdisplay", "[ \"$1\" = '/dev/vg01/lv01' ]");
    struct Case {
        const char* dev;
        int type;
    };
    const Case cases[] = {
        {"/dev/vg01/lv01", 1},
        {"192.168.1.5:/export", 2},
        {"/dev/sdb1", 0},
        {"host.example:/export", 0},
        {"192.168.1.500:/export", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ha_get_diskmount_type_by_dev(c.dev), c.type) << c.dev;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ha_get_diskmount_type_by_dev(""), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ha_get_diskmount_type_by_dev dev:"),
              std::string::npos);
    // A device text is one word of the lvdisplay line.
    EXPECT_EQ(ha_get_diskmount_type_by_dev("/dev/sdb1;touch " + bin_ + "/injected"), 0);
    EXPECT_NE(access((bin_ + "/injected").c_str(), F_OK), 0);
}

TEST(LvmNames, VolumeGroupOfAPath) {
    struct Case {
        const char* path;
        int result;
        const char* vg;
    };
    // A single name, bare or after /dev/, is returned as the group itself, so lv01 gives lv01. A
    // relative path with a slash gives 0 and leaves vg empty.
    const Case cases[] = {
        {"/dev/mapper/vg01-lv01", 1, "vg01"},
        {"/dev/vg01/lv01", 1, "vg01"},
        {"lv01", 1, "lv01"},
        {"/dev/lv01", 1, "lv01"},
        {"vg01/lv01", 0, ""},
    };
    for (const Case& c : cases) {
        std::string vg;
        EXPECT_EQ(ha_get_lvm_vgname(c.path, vg), c.result) << c.path;
        EXPECT_EQ(vg, c.vg) << c.path;
    }
}

TEST(LvmNames, WordAfterALabel) {
    struct Case {
        std::string line;
        const char* label;
        int result;
        std::string word;
    };
    // A word may have 127 characters; at 128 the result is 0 and word stays empty instead of being
    // cut. A label that ends the line has no word after it and also gives 0.
    const Case cases[] = {
        {"  PV /dev/sdc1   VG vg01   lvm2 [1020.00 MiB / 0    free]", "PV", 1, "/dev/sdc1"},
        {"  PV /dev/sdc1   VG vg01   lvm2 [1020.00 MiB / 0    free]", "VG", 1, "vg01"},
        {"  PV /dev/VGa1   VG vg01", "VG", 1, "vg01"},  // the label is a whole word
        {"  PV /dev/sdc1   VG", "VG", 0, ""},
        {"  PV " + std::string(128, 'd') + " VG vg01", "PV", 0, ""},
        {"  PV " + std::string(127, 'd') + " VG vg01", "PV", 1, std::string(127, 'd')},
    };
    for (const Case& c : cases) {
        std::string word;
        EXPECT_EQ(pvscan_word_after(c.line, c.label, word), c.result) << c.line;
        EXPECT_EQ(word, c.word) << c.line;
    }
}

TEST_F(SysProbe, PhysicalVolumeFromPvsThenPvscan) {
    // vg011 begins with vg01, so a prefix match would wrongly find a volume for vg01. The sdq row
    // belongs to vg02 but has no /dev/ path and must be passed over.
    stand_in("pvs",
             "echo '  PV         VG     Fmt  Attr PSize    PFree'\n"
             "echo '  /dev/sdb1  vg011  lvm2 a--  1020.00m 0'\n"
             "echo '  sdq        vg02   lvm2 a--  1020.00m 0'\n"
             "echo '  /dev/sdb2  vg02   lvm2 a--  1020.00m 0'");
    // The vg03 line is printed only while the with-vg03 file exists. The final echo makes the
    // script exit with 0 in both cases.
    stand_in("pvscan",
             "echo '  PV /dev/sdd1   VG vg011   lvm2 [1020.00 MiB / 0    free]'\n"
             "[ -f " + bin_ + "/with-vg03 ] && echo '  PV /dev/sde1   VG vg03    lvm2 [1 GiB / 0 free]'\n"
             "echo '  Total: 2 [2 GiB] / in use: 2 [2 GiB] / in no VG: 0 [0   ]'");
    struct Case {
        const char* vg;
        bool with_vg03;
        int result;
        const char* pv;
    };
    const Case cases[] = {
        {"vg02", false, 1, "/dev/sdb2"},  // pvs; its first matching line lacks /dev/
        {"vg01", false, 0, "unchanged"},  // only vg011 exists
        {"vg03", true, 1, "/dev/sde1"},   // pvs has none: pvscan
        {"vg03", false, 0, "unchanged"},
    };
    for (const Case& c : cases) {
        if (c.with_vg03) cvha_test::write_file(bin_ + "/with-vg03", "");
        // The marker text shows that a failed lookup leaves the caller's string untouched.
        std::string pv = "unchanged";
        EXPECT_EQ(ha_get_lvm_pvdisk(c.vg, pv), c.result) << c.vg;
        EXPECT_EQ(pv, c.pv) << c.vg;
        // Removed after each row, so the last vg03 row finds no volume in either listing.
        unlink((bin_ + "/with-vg03").c_str());
    }
    std::string pv = "unchanged";
    EXPECT_EQ(get_pvname_by_pvscan_cmd("vg01", pv), 0);
    EXPECT_EQ(get_pvname_by_pvs_cmd("vg011", pv), 1);
    EXPECT_EQ(pv, "/dev/sdb1");

    EXPECT_EQ(get_pvname_by_pvscan_cmd("vg;touch " + bin_ + "/injected", pv), 0);
    EXPECT_NE(access((bin_ + "/injected").c_str(), F_OK), 0);
    EXPECT_EQ(ha_get_lvm_pvdisk("", pv), 0);
    EXPECT_NE(log().find("ha_get_lvm_pvdisk  vgname: "), std::string::npos);

    // A listing killed by a signal is run three times, then given up.
    stand_in("pvs", "echo x >> " + bin_ + "/pvs.runs; kill -9 $PPID");
    // The script kills its parent, so the listing must run under a shell of its own; started
    // directly by the test, it would end the test.
    EXPECT_EQ(get_pvname_by_pvs_cmd("vg02", pv), 0);
    // Each run adds one x line before the kill, so three lines mean three tries.
    EXPECT_EQ(cvha_test::read_file(bin_ + "/pvs.runs"), "x\nx\nx\n");
    EXPECT_NE(log().find("pvs exit fail!!"), std::string::npos);
}
