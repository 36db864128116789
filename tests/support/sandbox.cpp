// Private mount namespace with tmpfs over the system's directories.
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

// The trees a test needs from the machine (source, build, the test binary,
// the working directory) that lie below a sandbox directory: a checkout
// under /tmp would otherwise vanish behind the tmpfs.
std::vector<fs::path> kept_trees;

bool is_below(const fs::path& path, const fs::path& dir) {
    const auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

std::vector<fs::path> trees_to_keep() {
    std::vector<fs::path> candidates;
#ifdef CVHA_SOURCE_DIR
    candidates.emplace_back(CVHA_SOURCE_DIR);
#endif
#ifdef CVHA_BINARY_DIR
    candidates.emplace_back(CVHA_BINARY_DIR);
#endif
    std::error_code ec;
    candidates.push_back(fs::read_symlink("/proc/self/exe", ec).parent_path());
    candidates.push_back(fs::current_path(ec));
    std::vector<fs::path> trees;
    for (const fs::path& c : candidates) {
        const fs::path path = fs::weakly_canonical(c, ec);
        if (ec || path.empty() || !fs::is_directory(path, ec)) continue;
        bool in_sandbox = false;
        for (int i = 0; kSandboxDirs[i] != nullptr; ++i) {
            in_sandbox = in_sandbox || (is_below(path, kSandboxDirs[i]) && path != kSandboxDirs[i]);
        }
        if (in_sandbox) trees.push_back(path);
    }
    // Only the outermost of nested trees: its bind brings the inner ones.
    std::vector<fs::path> outer;
    for (const fs::path& t : trees) {
        bool inside = false;
        for (const fs::path& o : trees) inside = inside || (o != t && is_below(t, o));
        if (!inside && std::find(outer.begin(), outer.end(), t) == outer.end()) outer.push_back(t);
    }
    return outer;
}

// Removes everything below `dir` except the kept trees (whose ancestors are
// walked into, never removed).
void clear_dir(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path& p = entry.path();
        bool kept = false, holds_kept = false;
        for (const fs::path& t : kept_trees) {
            kept = kept || p == t;
            holds_kept = holds_kept || (is_below(t, p) && t != p);
        }
        if (kept) continue;
        if (holds_kept) {
            clear_dir(p);
        } else {
            fs::remove_all(p, ec);
        }
    }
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
    kept_trees = trees_to_keep();
    // Held open across the tmpfs mounts, then bound back at their paths.
    std::vector<int> kept_fds;
    for (const fs::path& t : kept_trees) {
        const int fd = open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) die(t.c_str());
        kept_fds.push_back(fd);
    }
    for (int i = 0; kSandboxDirs[i] != nullptr; ++i) {
        std::error_code ec;
        fs::create_directories(kSandboxDirs[i], ec);
        if (mount("tmpfs", kSandboxDirs[i], "tmpfs", 0, "mode=0755") != 0) die(kSandboxDirs[i]);
    }
    chmod("/tmp", 01777);
    for (size_t i = 0; i < kept_trees.size(); ++i) {
        std::error_code ec;
        fs::create_directories(kept_trees[i], ec);
        const std::string from = "/proc/self/fd/" + std::to_string(kept_fds[i]);
        if (mount(from.c_str(), kept_trees[i].c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            die(kept_trees[i].c_str());
        }
        close(kept_fds[i]);
    }
}

void reset_sandbox() {
    for (int i = 0; kSandboxDirs[i] != nullptr; ++i) clear_dir(kSandboxDirs[i]);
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
