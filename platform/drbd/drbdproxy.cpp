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
#include "common/replace_file.h"

namespace {

constexpr int kStartWaitMs = 2000;

// Writes the pid file whole.
bool write_pid_file(pid_t pid) {
    return static_cast<bool>(cvha::replace_file(cvha::DRBDPROXY_PID, std::to_string(pid) + "\n",
                                                cvha::file_mode{.mode = 0644, .less_umask = true}));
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
