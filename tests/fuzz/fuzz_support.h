// Helpers shared by the fuzz targets: a logger that writes nowhere, and the
// input written to a file of the sandbox for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cvha_fuzz {

// Log lines go to /dev/null, never to syslog (with CVHA_FUZZ_LOG=1 to stderr too).
void quiet_log();

// Replaces path with data[0..size) and the given mode; false when it cannot.
[[nodiscard]] bool put_file(const std::string& path, const std::uint8_t* data, std::size_t size, int mode = 0644);

}  // namespace cvha_fuzz
