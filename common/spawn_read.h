// Running a program from an argument vector and reading what it prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs argv (no shell) with standard input on /dev/null and standard output
// and error read through one pipe to the end; the first max bytes are kept
// in output. Its exit code (128 + signal for a killed run), or -1 when it
// cannot be started or waited for.
[[nodiscard]] int ha_spawn_read(const std::vector<std::string>& argv, std::string& output, std::size_t max);
