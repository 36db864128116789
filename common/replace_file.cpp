// Replacing a file whole (see replace_file.h).
#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <glib.h>

#include "common/c_ptr.h"
#include "common/fd.h"

namespace cvha {

namespace {

// A new temporary file beside path, created with the given mode (less the
// umask); its name goes to tmp.
Fd create_temp(const std::string& path, mode_t mode, std::string& tmp) {
    // O_EXCL makes open fail with EEXIST on a taken name, and only that case draws a new random
    // number. Any other failure goes straight back as an Fd holding -1.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(g_random_int());
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return Fd(fd);
    }
    return Fd(-1);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in and the caller has a reason
            // to report.
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "/etc/x" gives "/etc", "/x" gives "/" and a bare "x" gives ".".
std::string directory_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

replace_result replace_file(const std::string& path, std::string_view content, const file_mode& how) {
    std::string target = path;
    if (how.follow_link) {
        // realpath fails while the path does not exist yet; target then stays path as given.
        if (c_ptr<char, std::free> real{realpath(path.c_str(), nullptr)}) target = real.get();
    }
    struct stat old {};
    const bool exists = stat(target.c_str(), &old) == 0;

    std::string tmp;
    // With less_umask the kernel applies the umask at creation. Otherwise the file starts as 0600,
    // closed to other users until fchmod sets the final mode.
    Fd fd = create_temp(target, how.less_umask ? how.mode : S_IRUSR | S_IWUSR, tmp);
    if (fd.get() < 0) return {"create", errno};

    const char* failed = nullptr;
    // The owner is set before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits.
    if (exists && how.keep_owner && fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        // Not permitted for an unprivileged writer: the file stays its own.
    }
    if (exists && how.keep_mode) {
        if (fchmod(fd.get(), old.st_mode & 07777) != 0) failed = "chmod";
    } else if (!how.less_umask && fchmod(fd.get(), how.mode & 07777) != 0) {
        failed = "chmod";
    }
    if (failed == nullptr && !write_all(fd.get(), content)) failed = "write";
    if (failed == nullptr && fsync(fd.get()) != 0) failed = "fsync";
    // errno is saved here because close may overwrite it. The close runs after a failed step too,
    // but its own error counts only if nothing failed earlier.
    int error = errno;
    if (!fd.close() && failed == nullptr) {
        failed = "close";
        error = errno;
    }
    if (failed == nullptr && rename(tmp.c_str(), target.c_str()) != 0) {
        failed = "rename";
        error = errno;
    }
    if (failed != nullptr) {
        unlink(tmp.c_str());
        return {failed, error};
    }

    Fd dir(open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A file system that cannot sync a directory (EINVAL) has nothing more to make durable.
    if (dir.get() < 0 || (fsync(dir.get()) != 0 && errno != EINVAL)) return {"directory fsync", errno};
    return {};
}

}  // namespace cvha
