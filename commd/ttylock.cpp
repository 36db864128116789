// UUCP-style tty locks. A lock file is made whole under a temporary name and
// linked into place, so a reader never sees a half-written one; the locks a
// process took are removed when it exits normally.
#include "commd/ttylock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "common/paths.h"

namespace {

// Lock files this process made (removed at exit when they still name it).
std::vector<std::string>& held_locks() {
    static std::vector<std::string> paths;
    return paths;
}

// The pid a lock file names; none when it cannot be read or names none.
std::optional<pid_t> lock_owner(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[64] = {};
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(buf, &end, 10);
    if (errno != 0 || end == buf || pid <= 0 || pid > INT_MAX) return std::nullopt;
    while (*end == ' ' || *end == '\n' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    return static_cast<pid_t>(pid);
}

// Removes a lock file that names this process: 0, or -1.
[[nodiscard]] int ttyunlock_path(const std::string& path) {
    const std::optional<pid_t> owner = lock_owner(path);
    if (!owner || *owner != getpid()) return -1;
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

void release_held_locks() {
    // At exit: a lock already gone or taken over needs nothing more.
    for (const std::string& path : held_locks()) (void)ttyunlock_path(path);
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Makes the lock file under a temporary name and links it into place: 0
// linked, EEXIST when a lock file is there, another errno on failure.
[[nodiscard]] int link_new_lock(const std::string& path) {
    std::string tmpl = std::string(cvha::TTY_LOCK_DIR) + "/LTMP.XXXXXX";
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    char text[16];
    const int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    int err = 0;
    if (fchmod(fd, 0644) != 0 || write(fd, text, static_cast<size_t>(len)) != len) err = errno != 0 ? errno : EIO;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && link(tmpl.c_str(), path.c_str()) != 0) err = errno;
    unlink(tmpl.c_str());
    return err;
}

}  // namespace

std::string tty_lock_path(const char* device) {
    std::string dev = device != nullptr ? device : "";
    if (char* real = realpath(dev.c_str(), nullptr)) {
        dev = real;
        std::free(real);
    }
    std::string name;
    if (dev.rfind("/dev/", 0) == 0) {
        name = dev.substr(5);
    } else {
        const size_t slash = dev.rfind('/');
        name = slash == std::string::npos ? dev : dev.substr(slash + 1);
    }
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return std::string(cvha::TTY_LOCK_DIR) + "/LCK.." + name;
}

int ttylock(const char* device) {
    if (device == nullptr || *device == '\0') return -1;
    const std::string path = tty_lock_path(device);
    // A stale lock removed by us may be retaken by another process at once:
    // try a few times, then give up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int err = link_new_lock(path);
        if (err == 0) {
            static bool at_exit_set = false;
            if (!at_exit_set) {
                held_locks();  // made before the handler is registered, so it outlives it
                at_exit_set = std::atexit(release_held_locks) == 0;
            }
            held_locks().push_back(path);
            return 0;
        }
        if (err != EEXIST) return -1;
        const std::optional<pid_t> owner = lock_owner(path);
        if (owner && *owner == getpid()) return 0;
        if (owner && process_alive(*owner)) return -1;
        // Stale: its process is gone, or it names none.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    }
    return -1;
}

int ttyunlock(const char* device) {
    if (device == nullptr) return -1;
    const std::string path = tty_lock_path(device);
    const int rc = ttyunlock_path(path);
    if (rc == 0) {
        auto& held = held_locks();
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (*it == path) {
                held.erase(it);
                break;
            }
        }
    }
    return rc;
}
