// Replacing a file whole: the new content goes to a temporary file in the
// same directory, every write and the close are checked, the file is synced,
// renamed over the old one, and the directory is synced so the rename lasts.
// Readers see the old file or the new one, never a half-written one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace cvha {

// How the new file's mode and owner are chosen.
struct file_mode {
    mode_t mode = 0644;        // mode of the new file
    bool less_umask = false;   // mode less the process umask (as open() applies it)
    bool keep_mode = false;    // an existing file keeps its mode
    bool keep_owner = false;   // an existing file keeps its owner and group where permitted
    bool follow_link = false;  // through a symbolic link the file it names is replaced
};

// The step that failed ("create", "write", "chmod", "fsync", "close",
// "rename", "directory fsync") with its errno; empty on success. Up to the
// rename a failure leaves the old file as it was and no temporary file
// behind; a failed directory fsync comes after the rename, so the new
// content is in place but may not survive a crash.
struct replace_result {
    const char* failed = nullptr;
    int error = 0;
    explicit operator bool() const { return failed == nullptr; }
};

[[nodiscard]] replace_result replace_file(const std::string& path, std::string_view content,
                                          const file_mode& how = {});

}  // namespace cvha
