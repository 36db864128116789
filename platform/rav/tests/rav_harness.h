// Test helpers for the remote-execution pair inside the unit-test sandbox:
// the built ravlet placed at its installed path, the cluster key, and ravden
// servers on loopback addresses, each with its own file root.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/paths.h"
#include "platform/rav/rav_proto.h"
#include "tests/support/sandbox.h"

namespace rav_test {

// A tmpfs over the library directory (private to the sandbox) with the
// built ravlet in it.
inline void install_ravlet() {
    static bool mounted = false;
    if (!mounted) {
        std::filesystem::create_directories(cvha::LIB_DIR);
        ASSERT_EQ(mount("tmpfs", cvha::LIB_DIR, "tmpfs", 0, "mode=0755"), 0);
        mounted = true;
    }
    std::filesystem::copy_file(RAVLET_BUILD_PATH, cvha::RAVLET_BIN,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(cvha::RAVLET_BIN, 0755);
}

inline void write_authkeys(const std::string& key, int mode = 0600) {
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 " + key + "\n", mode);
}

inline bool can_connect(const std::string& address) {
    sockaddr_storage sa{};
    socklen_t len = 0;
    if (!rav::make_sockaddr(address, rav::RAVDEN_PORT, sa, len)) return false;
    rav::Fd fd(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) == 0;
}

// One ravden process; stopped (by its pid) when the object goes.
class Ravden {
public:
    // With an address: -a address; with a root: -r root.
    void start(const std::string& address, const std::string& root = "") {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            detach();
            if (root.empty()) {
                execl(RAVDEN_BUILD_PATH, "ravden", "-a", address.c_str(), static_cast<char*>(nullptr));
            } else {
                execl(RAVDEN_BUILD_PATH, "ravden", "-a", address.c_str(), "-r", root.c_str(),
                      static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        wait_listening(address);
    }
    // Without -a: the addresses come from ha.cf.
    void start_from_hacf(const std::string& expect) {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            detach();
            execl(RAVDEN_BUILD_PATH, "ravden", static_cast<char*>(nullptr));
            _exit(127);
        }
        wait_listening(expect);
    }
    // The server and the children serving its connections (its process group).
    void stop() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool running() {
        return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    pid_t pid() const { return pid_; }
    ~Ravden() { stop(); }

private:
    // Own process group; output away from the test's pipes.
    static void detach() {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
    }
    void wait_listening(const std::string& address) {
        for (int i = 0; i < 100; ++i) {
            if (can_connect(address)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "ravden does not listen on " << address;
    }
    pid_t pid_ = -1;
};

}  // namespace rav_test
