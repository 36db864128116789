// A loop device over a zero-filled file in the sandbox's /tmp, detached when
// the object goes: a small disk for lock-disk tests.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace cvha_test
