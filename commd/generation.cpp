// Start generation file: read, increment, and replace whole (fsync'd), so a
// crash while writing never leaves a broken count behind.
#include "commd/generation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/glue.h"
#include "common/paths.h"

namespace {

// An unsigned decimal with optional blanks around it.
bool parse_generation(const std::string& text, std::uint64_t* value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Blanks alone, an empty text and a leading sign all stop here. For "-5" strtoull would return
    // a huge wrapped number, so the digits are checked before it is called.
    if (i == start) return false;
    size_t end = i;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // One number must fill the whole text, so "12 3" or "12x" is refused rather than read as 12.
    if (i != text.size()) return false;
    // strtoull reports an overflow through errno but does not clear it on success, so an older
    // error would otherwise look like one.
    errno = 0;
    unsigned long long v = std::strtoull(text.substr(start, end - start).c_str(), nullptr, 10);
    if (errno != 0) return false;
    *value = v;
    return true;
}

int write_generation(std::uint64_t generation) {
    char buf[32];
    // Padded to 15 places plus the newline, a count of up to 15 digits takes 16 bytes, which fits
    // the 17 that IncrGeneration reads.
    int len = std::snprintf(buf, sizeof buf, "%15llu\n", static_cast<unsigned long long>(generation));
    // The temporary file lies beside the real one, so the rename stays on one filesystem and swaps
    // the file in one step.
    std::string tmp = std::string(cvha::HB_GENERATION) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        cl_perror("Cannot create %s", tmp.c_str());
        return 0;
    }
    // The mode given to open is narrowed by the umask and ignored for a leftover file, hence
    // fchmod. A short write counts as a failure.
    if (fchmod(fd, 0644) != 0 || write(fd, buf, len) != len) {
        cl_perror("Cannot write %s", tmp.c_str());
        close(fd);
        unlink(tmp.c_str());
        return 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on
    // unwritten contents.
    if (fsync(fd) < 0) {
        cl_perror("fsync failure on %s", cvha::HB_GENERATION);
        close(fd);
        unlink(tmp.c_str());
        return 0;
    }
    if (close(fd) < 0) {
        cl_perror("close failure on %s", cvha::HB_GENERATION);
        unlink(tmp.c_str());
        return 0;
    }
    if (rename(tmp.c_str(), cvha::HB_GENERATION) != 0) {
        cl_perror("Cannot rename %s", tmp.c_str());
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int IncrGeneration(std::uint64_t* generation) {
    std::uint64_t value = 1;
    int fd = open(cvha::HB_GENERATION, O_RDONLY | O_CLOEXEC);
    ssize_t n = -1;
    char buf[18] = {0};
    if (fd >= 0) {
        n = read(fd, buf, 17);
        close(fd);
    }
    // n is still -1 if the file could not be opened, so that case and a failed read both start at
    // 1. An empty file gives 0 and goes to the parser, which refuses it.
    if (n < 0) {
        cl_log(LOG_INFO, "No Previous generation - starting at 1");
    } else {
        std::uint64_t stored = 0;
        if (!parse_generation(std::string(buf, static_cast<size_t>(n)), &stored)) {
            cl_log(LOG_WARNING, "BROKEN previous generation - starting at 1");
        } else {
            value = stored + 1;
        }
    }
    // The caller gets the number after it is stored; on failure *generation is left untouched.
    if (!write_generation(value)) {
        cl_log(LOG_ERR, "Cannot get/increment generation number");
        return 0;
    }
    *generation = value;
    cl_log(LOG_INFO, "CorvaneHA generation: %lu", static_cast<unsigned long>(value));
    return 1;
}
