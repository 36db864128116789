// File helpers: the line reader, the two copy functions, the empty test,
// removal of the online status file and the mount probe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/c_ptr.h"
#include "common/fd.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/replace_file.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

using cvha::Fd;

constexpr int kReadLineBuf = 4096;  // 4095 characters a piece
constexpr std::size_t kCopyBlock = 10240;


bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the open source into fd in blocks; false on a read or write error.
bool copy_blocks(FILE* in, int fd) {
    std::unique_ptr<char[]> buf(new char[kCopyBlock]);
    for (;;) {
        const std::size_t n = std::fread(buf.get(), 1, kCopyBlock, in);
        if (n > 0 && !write_all(fd, buf.get(), n)) return false;
        if (n < kCopyBlock) return std::ferror(in) == 0;
    }
}

// The whole of an open file; false on a read error.
bool read_all(FILE* in, std::string& out) {
    char buf[kCopyBlock];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, in);
        out.append(buf, n);
        if (n < sizeof buf) return std::ferror(in) == 0;
    }
}

// fsync is not supported by every special file; only real failures count.
bool sync_ok(int fd) {
    if (fsync(fd) == 0) return true;
    return errno == EINVAL || errno == EROFS;
}

}  // namespace

int read_file_line(const std::string& path, std::vector<std::string>& out, bool keep_comments) {
    out.clear();
    if (access(path.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "Can not read file %s.\n", path.c_str());
        return -1;
    }
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) {
        std::fprintf(stderr, "Can not open file %s.\n", path.c_str());
        return -1;
    }
    char buf[kReadLineBuf];
    while (std::fgets(buf, sizeof buf, fp.get()) != nullptr) {
        if (!keep_comments && std::strchr(buf, '#') != nullptr) continue;
        out.emplace_back(buf);
    }
    return out.empty() ? -1 : 0;
}

int ha_copyfile(const std::string& src, const std::string& dst) {
    struct stat src_st {};
    if (stat(src.c_str(), &src_st) != 0) return -1;
    cvha::file_ptr in(std::fopen(src.c_str(), "r"));
    if (!in) {
        cl_log(LOG_ERR, "fopen %s failed", src.c_str());
        return -1;
    }

    struct stat dst_st {};
    const bool dst_exists = stat(dst.c_str(), &dst_st) == 0;
    if (dst_exists && !S_ISREG(dst_st.st_mode)) {
        // A device or FIFO cannot be replaced: write into it directly.
        Fd out(open(dst.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (out.get() < 0) {
            cl_log(LOG_ERR, "fopen %s failed", dst.c_str());
            return -1;
        }
        const bool copied = copy_blocks(in.get(), out.get());
        if (!copied || !sync_ok(out.get()) || !out.close()) {
            cl_log(LOG_ERR, "fwrite to file %s failed", dst.c_str());
            return -1;
        }
        return 0;
    }

    // A regular destination is replaced whole. Like cp, a new destination
    // takes the source's mode less the umask, an existing one keeps its mode
    // and owner, and through a symbolic link the file it names is replaced.
    std::string content;
    if (!read_all(in.get(), content)) {
        cl_log(LOG_ERR, "fwrite to file %s failed", dst.c_str());
        return -1;
    }
    const cvha::file_mode how{.mode = src_st.st_mode & 0777, .less_umask = true, .keep_mode = true,
                              .keep_owner = true, .follow_link = true};
    const cvha::replace_result done = cvha::replace_file(dst, content, how);
    if (!done) {
        cl_log(LOG_ERR, std::strcmp(done.failed, "create") == 0 ? "fopen %s failed" : "fwrite to file %s failed",
               dst.c_str());
        return -1;
    }
    return 0;
}

int copy_file(const std::string& src, const std::string& dst) {
    const std::string command = "cp " + cvha::shell_quote(src) + " " + cvha::shell_quote(dst) + " >> /dev/null 2>&1";
    struct stat st {};
    if (stat(src.c_str(), &st) != 0) return 1;
    if (ha_popen(command, 1) != 0) {
        cl_log(LOG_ERR, "'%s' failed", command.c_str());
        return 1;
    }
    return 0;
}

int is_file_empty(const std::string& path) {
    cvha::file_ptr fp(std::fopen(path.c_str(), "r"));
    if (!fp) return 1;
    char c;
    return std::fread(&c, 1, 1, fp.get()) == 1 ? 0 : 1;
}

int remove_online_status() {
    if (access(cvha::ONLINE_STATUS_BAK, F_OK) == 0) unlink(cvha::ONLINE_STATUS_BAK);
    return unlink(cvha::ONLINE_STATUS_XML) == 0 ? 0 : -1;
}

int _check_disk_mounted(std::string_view text) {
    if (text.empty()) return -1;
    cvha::file_ptr fp(std::fopen(cvha::PROC_MOUNTS, "r"));
    if (!fp) return -1;
    char* buf = nullptr;
    size_t cap = 0;
    int result = 1;
    while (result != 0 && getline(&buf, &cap, fp.get()) >= 0) {
        std::string_view line(buf);
        // The text must stand as whole words: /mnt/data is not /mnt/data2.
        for (std::size_t pos = line.find(text); pos != std::string_view::npos;
             pos = line.find(text, pos + 1)) {
            const std::size_t end = pos + text.size();
            const bool starts = pos == 0 || line[pos - 1] == ' ' || line[pos - 1] == '\t';
            const bool ends = end == line.size() || line[end] == ' ' || line[end] == '\t' ||
                              line[end] == '\n';
            if (starts && ends) {
                result = 0;
                break;
            }
        }
    }
    std::free(buf);
    return result;
}
