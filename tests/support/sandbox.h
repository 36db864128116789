// Unit-test sandbox: every test binary runs in private mount, UTS, network and
// IPC namespaces (loopback up); the system's fixed directories are empty tmpfs
// mounts, so tests may write /etc/ha.d, /var/corvaneha, ..., set the host name
// or add addresses without touching the machine.
#pragma once

#include <string>

namespace cvha_test {

// The directories replaced by tmpfs inside the sandbox.
extern const char* const kSandboxDirs[];

// Empties every sandbox directory (call from a fixture's SetUp).
void reset_sandbox();

// Writes a file whole (creating parent directories); aborts the test on failure.
void write_file(const std::string& path, const std::string& content, int mode = 0644);

// Reads a whole file; empty when missing.
std::string read_file(const std::string& path);

// A fresh directory below /tmp (a sandbox tmpfs), removed by reset_sandbox().
std::string make_temp_dir();

}  // namespace cvha_test
