// Helpers shared by the fuzz targets (see fuzz_support.h).
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/glue.h"

namespace cvha_fuzz {

void quiet_log() {
    cl_log_set_entity("fuzz");
    cl_log_set_facility(-1);
    cl_log_set_logfile("/dev/null");
    cl_log_set_debugfile("/dev/null");
    // CVHA_FUZZ_LOG=1 shows the lines on standard error, to study one input.
    const char* show = std::getenv("CVHA_FUZZ_LOG");
    cl_log_enable_stderr(show != nullptr && *show == '1' ? TRUE : FALSE);
}

bool put_file(const std::string& path, const std::uint8_t* data, std::size_t size, int mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && ok;
}

}  // namespace cvha_fuzz
