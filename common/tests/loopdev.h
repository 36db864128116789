// A loop device over a zero-filled file in the sandbox's /tmp, detached when
// the object goes: a small disk for lock-disk tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/sandbox.h"

namespace cvha_test {

class LoopDevice {
public:
    // size in bytes; sector_size 0 keeps the default (512).
    explicit LoopDevice(long size, int sector_size = 0) {
        file_ = make_temp_dir() + "/disk.img";
        if (std::system(("truncate -s " + std::to_string(size) + " " + file_).c_str()) != 0) return;
        std::string command = "losetup -f --show ";
        if (sector_size != 0) command += "--sector-size " + std::to_string(sector_size) + " ";
        FILE* pipe = popen((command + file_).c_str(), "r");
        if (pipe == nullptr) return;
        char buf[256] = {};
        if (std::fgets(buf, sizeof buf, pipe) != nullptr) path_ = buf;
        pclose(pipe);
        while (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice() {
        if (!path_.empty() && std::system(("losetup -d " + path_).c_str()) != 0) {
            std::fprintf(stderr, "cannot detach %s\n", path_.c_str());
        }
    }
    bool ok() const { return path_.rfind("/dev/loop", 0) == 0; }
    const std::string& path() const { return path_; }
    const std::string& file() const { return file_; }

private:
    std::string file_;
    std::string path_;
};

// Bytes of a device or file at an offset, read and written through the page
// cache (a write is flushed before it returns).
inline std::string read_at(const std::string& path, off_t offset, std::size_t len) {
    std::string bytes(len, '\0');
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(pread(fd, bytes.data(), len, offset), static_cast<ssize_t>(len)) << path;
    close(fd);
    return bytes;
}

inline void write_at(const std::string& path, off_t offset, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size())) << path;
    fsync(fd);
    close(fd);
}

}  // namespace cvha_test
