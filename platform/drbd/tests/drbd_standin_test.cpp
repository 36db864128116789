// The mirror stand-ins with the common library functions that run them: the
// report they write is what the state queries read, the version check runs
// the drbdadm stand-in, and the proxy start and stop run the proxy stand-in
// (inside a PID namespace of their own, so a kill by name reaches nothing else).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/drbd_res.h"
#include "common/drbd_state.h"
#include "common/paths.h"
#include "platform/drbd/standin_state.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = DRBD_STANDIN_BIN_DIR;
const std::string kSrc = DRBD_STANDIN_SRC_DIR;

// The stand-ins are found by name, as the product finds the real tools.
void put_standins_on_path() {
    static const std::string original = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string path = kBin + ":" + kSrc + ":" + original;
    setenv("PATH", path.c_str(), 1);
}

int run(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The command's output and exit code.
std::pair<std::string, int> output(const std::string& cmd) {
    std::string out;
    FILE* fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) return {"", -1};
    char buf[256];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) out += buf;
    const int status = pclose(fp);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128};
}

void write_res(const std::string& res, const std::string& device) {
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res",
                          "resource " + res + " {\n  on n1 {\n    device  " + device +
                              ";\n    address 192.0.2.1:7788;\n  }\n}\n");
}

class DrbdStandin : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        put_standins_on_path();
    }
};

drbd_state_t all_state(const std::string& res) {
    drbd_state_t st;
    EXPECT_EQ(_get_drbd_all_state(res, std::nullopt, st), 0) << res;
    return st;
}

TEST_F(DrbdStandin, ReportReadByTheStateQueries) {
    write_res("r0", "/dev/drbd1");
    write_res("r2", "/dev/drbd2");
    write_res("r11", "/dev/drbd11");
    EXPECT_EQ(check_drbd_res_running("r0"), -1);  // no module yet
    ASSERT_EQ(run("drbd-standin set 11 r11 StandAlone Secondary/Unknown Outdated/DUnknown"), 0);
    ASSERT_EQ(run("drbd-standin set 2 r2 SyncTarget Secondary/Primary Inconsistent/UpToDate "
                  "42.5 0:01:10"),
              0);
    EXPECT_EQ(check_drbd_res_running("r0"), -1);  // minor 11 is not minor 1
    ASSERT_EQ(run("drbd-standin set 1 r0 Connected Primary/Secondary UpToDate/UpToDate"), 0);

    std::string ro;
    EXPECT_EQ(_get_drbd_state("r0", std::nullopt, DRBD_STATE_RO, ro), 0);
    EXPECT_EQ(ro, "Primary/Secondary");
    EXPECT_EQ(all_state("r11").cs, "StandAlone");
    std::string percent, finish;
    EXPECT_EQ(_get_drbd_resynced_percent("r2", std::nullopt, percent, &finish), 0);
    EXPECT_EQ(percent, "42.5");
    EXPECT_EQ(finish, "0:01:10");
    EXPECT_EQ(_get_drbd_resynced_percent("r0", std::nullopt, percent, nullptr), -1);
    EXPECT_EQ(output("drbdadm role r0"), std::make_pair(std::string("Primary/Secondary\n"), 0));
    EXPECT_EQ(output("drbdadm cstate r2").first, "SyncTarget\n");
    EXPECT_EQ(output("drbdadm dstate r11").first, "Outdated/DUnknown\n");

    ASSERT_EQ(run("drbd-standin unload"), 0);
    EXPECT_FALSE(fs::exists(cvha::PROC_DRBD));
    EXPECT_EQ(check_drbd_res_running("r0"), -1);
}

// Each drbdadm verb changes the node's state as the kernel's would change.
TEST_F(DrbdStandin, AdministrationVerbs) {
    write_res("r0", "/dev/drbd1");
    write_res("r5", "/dev/drbd5");
    ASSERT_EQ(run("drbd-standin set 1 r0 Connected Primary/Secondary UpToDate/UpToDate"), 0);
    struct Step {
        const char* command;
        int rc;
        const char* cs;  // nullptr: r0 is not configured afterwards
        const char* ro;
        const char* ds;
    };
    const Step steps[] = {
        {"drbdadm secondary r0", 0, "Connected", "Secondary/Secondary", "UpToDate/UpToDate"},
        {"drbdadm disconnect r0", 0, "StandAlone", "Secondary/Unknown", "UpToDate/DUnknown"},
        {"drbdadm connect r0", 0, "WFConnection", "Secondary/Unknown", "UpToDate/DUnknown"},
        {"drbdadm outdate r0", 0, "WFConnection", "Secondary/Unknown", "Outdated/DUnknown"},
        {"drbdadm primary r0", 0, "WFConnection", "Primary/Unknown", "Outdated/DUnknown"},
        {"drbdadm down r0", 0, nullptr, nullptr, nullptr},
        {"drbdadm role r0", 10, nullptr, nullptr, nullptr},
        {"drbdadm connect r0", 10, nullptr, nullptr, nullptr},
        {"drbdadm up r0", 0, "WFConnection", "Secondary/Unknown", "UpToDate/DUnknown"},
        {"drbdadm disconnect r0", 0, "StandAlone", "Secondary/Unknown", "UpToDate/DUnknown"},
        {"drbdadm adjust r0", 0, "WFConnection", "Secondary/Unknown", "UpToDate/DUnknown"},
        {"drbdadm up nosuch", 10, "WFConnection", "Secondary/Unknown", "UpToDate/DUnknown"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(run(std::string(s.command) + " 2>/dev/null"), s.rc);
        if (s.cs == nullptr) {
            EXPECT_EQ(check_drbd_res_running("r0"), -1);
            continue;
        }
        const drbd_state_t st = all_state("r0");
        EXPECT_EQ(st.cs, s.cs);
        EXPECT_EQ(st.ro, s.ro);
        EXPECT_EQ(st.ds, s.ds);
    }
    EXPECT_EQ(check_drbd_res_running("r5"), -1);
    EXPECT_EQ(run("drbdadm adjust all"), 0);
    EXPECT_EQ(check_drbd_res_running("5"), 0);
    const std::string calls = cvha_test::read_file(drbd_standin::calls_path());
    EXPECT_NE(calls.find("drbdadm outdate r0\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("drbdadm adjust all\n"), std::string::npos) << calls;
}

TEST_F(DrbdStandin, VersionClass) {
    EXPECT_EQ(is_drbd83_version(), 1);
    const auto [version, rc] = output("drbdadm -Version");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(version.find("DRBDADM_VERSION=8.3.11\n"), std::string::npos) << version;
    EXPECT_NE(version.find("DRBDADM_VERSION_CODE=0x08030b\n"), std::string::npos) << version;
    ASSERT_EQ(run("drbd-standin version 8.4.11"), 0);
    EXPECT_FALSE(fs::exists(cvha::PROC_DRBD));  // the tools' version loads no module
    EXPECT_EQ(is_drbd83_version(), 0);
    ASSERT_EQ(run("drbd-standin version 8.3.16"), 0);
    EXPECT_EQ(is_drbd83_version(), 1);
    // Without the tool the pipe gives no line.
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    EXPECT_EQ(is_drbd83_version(), -1);
}

// The mirror tool stand-in records the command lines the resource manager
// runs and answers with the status chosen for the verb. Its proxy commands
// reach the nodes of ha.cf (tested on the test cluster): without a node they
// fail unless a status is chosen.
TEST_F(DrbdStandin, MirrorToolCommandLines) {
    const std::string dir = fs::path(cvha::PROC_DRBD).parent_path().string();
    EXPECT_EQ(run("cvhamirror-standin -proxy-start r0 -node all -nonlog >/dev/null 2>&1"), 1);
    cvha_test::write_file(dir + "/cvhamirror.status", "-switch-link 3\n-open-node 1\n-proxy-stop 0\n");
    EXPECT_EQ(run("cvhamirror-standin -switch-link r0 -ip 192.0.2.1 -force -nonlog"), 3);
    EXPECT_EQ(run("cvhamirror-standin -open-node r0 -node n2 -nonlog"), 1);
    EXPECT_EQ(run("cvhamirror-standin -proxy-stop r0 -node all -nonlog >/dev/null 2>&1"), 0);
    EXPECT_EQ(cvha_test::read_file(dir + "/cvhamirror.calls"),
              "-proxy-start r0 -node all -nonlog\n"
              "-switch-link r0 -ip 192.0.2.1 -force -nonlog\n"
              "-open-node r0 -node n2 -nonlog\n"
              "-proxy-stop r0 -node all -nonlog\n");
}

// ---------------------------------------------------------------- proxy

// Runs body as PID 1 of a new PID namespace with its own /proc, and returns
// its exit status: 0 when no expectation failed.
int in_pid_namespace(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(90);
        const pid_t init = fork();
        if (init == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                _exit(92);
            }
            body();
            std::fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Live processes named drbdproxy in this PID namespace.
int proxies() {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm = cvha_test::read_file(e.path().string() + "/comm");
        const std::string stat = cvha_test::read_file(e.path().string() + "/stat");
        const auto paren = stat.rfind(')');
        const bool zombie = paren != std::string::npos && stat.size() > paren + 2 &&
                            stat[paren + 2] == 'Z';
        if (comm == "drbdproxy\n" && !zombie) ++count;
    }
    return count;
}

pid_t proxy_pid() {
    return static_cast<pid_t>(std::atol(cvha_test::read_file(cvha::DRBDPROXY_PID).c_str()));
}

// Makes /usr/bin/drbdproxy the stand-in inside this mount namespace only:
// an overlay of a directory holding it over /usr/bin; /run is a fresh tmpfs
// for the pid file.
void install_proxy_here() {
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    const std::string stage = cvha_test::make_temp_dir();
    fs::copy_file(kBin + "/drbdproxy", stage + "/drbdproxy");
    const std::string options = "lowerdir=" + stage + ":/usr/bin";
    ASSERT_EQ(mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()), 0);
}

void reap() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The number of live proxies once killed ones are gone: a killed process
// may take a moment to die; as PID 1 this process reaps it.
int proxies_after_kill() {
    for (int i = 0; i < 500 && proxies() != 0; ++i) {
        reap();
        usleep(10000);
    }
    return proxies();
}

TEST_F(DrbdStandin, ProxyStartAndStop) {
    const int rc = in_pid_namespace([] {
        // No program: nothing starts.
        ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
        start_drbdproxy();
        EXPECT_FALSE(fs::exists(cvha::DRBDPROXY_PID));
        ASSERT_EQ(umount("/run"), 0);

        install_proxy_here();
        ASSERT_TRUE(fs::exists(cvha::DRBDPROXY_BIN));
        start_drbdproxy();
        ASSERT_TRUE(fs::exists(cvha::DRBDPROXY_PID));
        const pid_t pid = proxy_pid();
        EXPECT_EQ(kill(pid, 0), 0);
        EXPECT_EQ(proxies(), 1);
        start_drbdproxy();  // its pid file exists: no second proxy
        EXPECT_EQ(proxies(), 1);
        EXPECT_EQ(proxy_pid(), pid);

        stop_drbdproxy();
        EXPECT_FALSE(fs::exists(cvha::DRBDPROXY_PID));
        EXPECT_EQ(proxies_after_kill(), 0);

        // Without a pid file stop does nothing.
        start_drbdproxy();
        ASSERT_EQ(proxies(), 1);
        ASSERT_EQ(unlink(cvha::DRBDPROXY_PID), 0);
        stop_drbdproxy();
        reap();
        EXPECT_EQ(proxies(), 1);
        EXPECT_EQ(run("killall -9 drbdproxy"), 0);
        EXPECT_EQ(proxies_after_kill(), 0);
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(DrbdStandin, ProxyInitScript) {
    const int rc = in_pid_namespace([] {
        install_proxy_here();
        const std::string init = kSrc + "/drbd-proxy";
        EXPECT_NE(run(init + " status"), 0);
        EXPECT_EQ(run(init + " start"), 0);
        EXPECT_EQ(run(init + " status"), 0);
        const pid_t first = proxy_pid();
        EXPECT_EQ(run(init + " start"), 0);
        EXPECT_EQ(proxies(), 1);
        EXPECT_EQ(proxy_pid(), first);
        EXPECT_EQ(run(init + " restart"), 0);
        const pid_t second = proxy_pid();
        EXPECT_NE(second, first);
        for (int i = 0; i < 500 && kill(first, 0) == 0; ++i) {
            reap();
            usleep(10000);
        }
        EXPECT_EQ(proxies(), 1);
        EXPECT_EQ(kill(second, 0), 0);
        EXPECT_EQ(run(init + " stop"), 0);
        EXPECT_EQ(proxies_after_kill(), 0);
        EXPECT_FALSE(fs::exists(cvha::DRBDPROXY_PID));
        EXPECT_NE(run(init + " status"), 0);
        EXPECT_EQ(run(init + " bogus 2>/dev/null"), 2);
    });
    EXPECT_EQ(rc, 0);
}

// The verbs of mirror creation and recovery: attach, invalidation, meta-data
// creation and the discarding connect in their option form, the status text,
// and a failure a test chooses for a verb.
TEST_F(DrbdStandin, CreationAndRecoveryVerbs) {
    write_res("r0", "/dev/drbd1");
    struct Step {
        const char* command;
        int rc;
        const char* cs;
        const char* ds;
    };
    const Step steps[] = {
        {"drbdadm -- DRBDMETA-OPTION -f create-md r0", 0, nullptr, nullptr},
        {"drbdadm -- DRBDMETA-OPTION -f create-md nosuch", 10, nullptr, nullptr},
        {"drbdadm invalidate r0", 10, nullptr, nullptr},
        {"drbdadm attach r0", 0, "StandAlone", "UpToDate/DUnknown"},
        {"drbdadm invalidate-remote r0", 0, "StandAlone", "UpToDate/Inconsistent"},
        {"drbdadm invalidate r0", 0, "StandAlone", "Inconsistent/Inconsistent"},
        {"drbdadm resize r0", 0, "StandAlone", "Inconsistent/Inconsistent"},
        {"drbdadm -- --discard-my-data connect r0", 0, "WFConnection", "Inconsistent/Inconsistent"},
        {"drbdadm -- --discard-my-data outdate r0", 1, "WFConnection", "Inconsistent/Inconsistent"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(run(std::string(s.command) + " >/dev/null 2>&1"), s.rc);
        if (s.cs == nullptr) {
            EXPECT_EQ(check_drbd_res_running("r0"), -1);
            continue;
        }
        const drbd_state_t st = all_state("r0");
        EXPECT_EQ(st.cs, s.cs);
        EXPECT_EQ(st.ds, s.ds);
    }
    EXPECT_EQ(output("drbdadm status r0").first,
              "r0 role:Secondary\n  disk:Inconsistent\n  peer connection:WFConnection role:Unknown\n"
              "    peer-disk:Inconsistent\n");
    const std::string calls = cvha_test::read_file(drbd_standin::calls_path());
    EXPECT_NE(calls.find("drbdadm -- --discard-my-data connect r0\n"), std::string::npos) << calls;

    cvha_test::write_file(fs::path(cvha::PROC_DRBD).parent_path().string() + "/drbdadm.fail", "disconnect 3\n");
    EXPECT_EQ(run("drbdadm disconnect r0"), 3);
    EXPECT_EQ(all_state("r0").cs, "WFConnection");  // a failed verb changes nothing
    EXPECT_EQ(run("drbdadm connect r0"), 0);
}

// drbdsetup's role forms of both tool generations, the shell-variable status
// with the resynced percentage a test set, and the resync-rate forms.
TEST_F(DrbdStandin, DrbdsetupForms) {
    write_res("r0", "/dev/drbd1");
    ASSERT_EQ(run("drbd-standin set 1 r0 SyncSource Secondary/Secondary UpToDate/Inconsistent 37.5 0:00:10"), 0);
    const struct {
        const char* command;
        int rc;
        const char* ro;
    } steps[] = {
        {"drbdsetup primary /dev/drbd1 --force=yes", 0, "Primary/Secondary"},
        {"drbdsetup secondary /dev/drbd1 --force=yes", 0, "Secondary/Secondary"},
        {"drbdsetup /dev/drbd1 primary -o", 0, "Primary/Secondary"},
        {"drbdsetup /dev/drbd1 secondary -o", 0, "Secondary/Secondary"},
        {"drbdsetup primary /dev/drbd1", 1, "Secondary/Secondary"},
        {"drbdsetup primary /dev/drbd7 --force=yes", 10, "Secondary/Secondary"},
        {"drbdsetup disk-options /dev/drbd1 --resync-rate=40M", 0, "Secondary/Secondary"},
        {"drbdsetup /dev/drbd1 syncer -r 40M", 0, "Secondary/Secondary"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(run(std::string(s.command) + " 2>/dev/null"), s.rc);
        EXPECT_EQ(all_state("r0").ro, s.ro);
    }
    const auto [status, rc] = output("drbdsetup /dev/drbd1 sh-status | grep _resynced_percent");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(status, "_resynced_percent=37.5\n");
    ASSERT_EQ(run("drbd-standin set 1 r0 Connected Secondary/Secondary UpToDate/UpToDate"), 0);
    EXPECT_EQ(output("drbdsetup /dev/drbd1 sh-status").first.find("_resynced_percent"), std::string::npos);
    const std::string dir = fs::path(cvha::PROC_DRBD).parent_path().string();
    EXPECT_NE(cvha_test::read_file(dir + "/drbdsetup.calls").find("drbdsetup /dev/drbd1 syncer -r 40M\n"),
              std::string::npos);
    cvha_test::write_file(dir + "/drbdsetup.fail", "primary 11\n");
    EXPECT_EQ(run("drbdsetup primary /dev/drbd1 --force=yes"), 11);
    EXPECT_EQ(all_state("r0").ro, "Secondary/Secondary");
}

// Bringing a resource up makes its device a node of this host's backing
// disk, which then opens as that disk.
TEST_F(DrbdStandin, UpMakesTheDevice) {
    std::string disk;
    for (const auto& e : fs::directory_iterator("/dev")) {
        if (e.is_block_file()) {
            disk = e.path().string();
            break;
        }
    }
    if (disk.empty()) GTEST_SKIP() << "no block device to stand behind the mirror";
    ASSERT_EQ(sethostname("n1", 2), 0);
    const std::string dev = cvha_test::make_temp_dir();
    setenv("DRBD_STANDIN_DEV", dev.c_str(), 1);
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res",
                          "resource r0 {\n  on n1 {\n    device  /dev/drbd3;\n    disk " + disk +
                              ";\n    address 192.0.2.1:7788;\n    meta-disk internal;\n  }\n}\n");
    write_res("r1", "/dev/drbd4");  // no disk: no device node
    EXPECT_EQ(run("drbdadm up r0"), 0);
    EXPECT_EQ(run("drbdadm up r1"), 0);
    unsetenv("DRBD_STANDIN_DEV");
    struct stat made {}, backing {};
    ASSERT_EQ(stat((dev + "/drbd3").c_str(), &made), 0);
    ASSERT_EQ(stat(disk.c_str(), &backing), 0);
    EXPECT_TRUE(S_ISBLK(made.st_mode));
    EXPECT_EQ(made.st_rdev, backing.st_rdev);
    EXPECT_FALSE(fs::exists(dev + "/drbd4"));
}

}  // namespace
