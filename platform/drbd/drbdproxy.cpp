// Stand-in of the mirror proxy program: starts a daemon that writes its pid
// to the proxy's pid file and waits until it is killed. The caller returns
// once the pid file is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/paths.h"

namespace {

constexpr int kStartWaitMs = 2000;

// Writes the pid file whole (temporary file, fsync, rename).
bool write_pid_file(pid_t pid) {
    const std::string tmp = std::string(cvha::DRBDPROXY_PID) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string text = std::to_string(pid) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), cvha::DRBDPROXY_PID) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

[[noreturn]] void daemon_main() {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    rlimit lim{};
    const int max_fd = getrlimit(RLIMIT_NOFILE, &lim) == 0 ? static_cast<int>(lim.rlim_cur) : 1024;
    for (int fd = 3; fd < max_fd; ++fd) close(fd);
    if (!write_pid_file(getpid())) _exit(1);
    for (;;) pause();
}

}  // namespace

int main() {
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "drbdproxy: fork: %s\n", std::strerror(errno));
        return 1;
    }
    if (pid == 0) daemon_main();
    // Return once the daemon has written its pid file, or failed.
    for (int waited = 0; waited < kStartWaitMs; waited += 10) {
        if (access(cvha::DRBDPROXY_PID, F_OK) == 0) return 0;
        if (kill(pid, 0) != 0) break;
        usleep(10000);
    }
    std::fprintf(stderr, "drbdproxy: not started\n");
    return 1;
}
