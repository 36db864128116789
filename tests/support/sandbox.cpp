// Private mount namespace with tmpfs over the system's directories.
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace cvha_test {

const char* const kSandboxDirs[] = {
    "/etc/ha.d",         "/etc/drbd.d",       "/var/corvaneha", "/var/lib/corvaneha",
    "/var/run/corvaneha", "/var/log",          "/tmp",           "/dev/shm",
    "/var/lock",  // tty lock files (a link to /run/lock: the tmpfs covers the target)
    nullptr,
};

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "test sandbox: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

}  // namespace

// Runs before main(): the namespace must exist before any test touches a path.
__attribute__((constructor)) static void enter_sandbox() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "test sandbox: the unit tests run as root\n");
        std::exit(2);
    }
    // Own mounts, host name, network and SysV IPC: a test can set a host name,
    // add addresses or bind ports without reaching the machine.
    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET | CLONE_NEWIPC) != 0) die("unshare");
    if (std::system("ip link set lo up") != 0) die("loopback up");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    for (int i = 0; kSandboxDirs[i] != nullptr; ++i) {
        std::error_code ec;
        fs::create_directories(kSandboxDirs[i], ec);
        if (mount("tmpfs", kSandboxDirs[i], "tmpfs", 0, "mode=0755") != 0) die(kSandboxDirs[i]);
    }
    chmod("/tmp", 01777);
}

void reset_sandbox() {
    for (int i = 0; kSandboxDirs[i] != nullptr; ++i) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(kSandboxDirs[i], ec)) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

void write_file(const std::string& path, const std::string& content, int mode) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out) << "cannot write " << path;
        out << content;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string make_temp_dir() {
    char tmpl[] = "/tmp/cvhatest.XXXXXX";
    char* dir = mkdtemp(tmpl);
    if (dir == nullptr) die("mkdtemp");
    return dir;
}

}  // namespace cvha_test
