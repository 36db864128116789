// Log capture for the daemon's unit tests: cluster-glue logs (debug lines
// included) go to a fresh file under the sandbox's /var/log, read back by the
// test. Each capture uses a new file: the logger notices a removed or
// replaced file only about once a second.
#pragma once

#include <string>

#include "common/glue.h"
#include "tests/support/sandbox.h"

namespace cvha_test {

inline std::string& log_path() {
    static std::string path;
    return path;
}

// Sends every log line (not syslog) to a new, empty log file.
inline void capture_log() {
    static int serial = 0;
    log_path() = "/var/log/ha-log." + std::to_string(++serial);
    cl_log_set_entity("commd_tests");
    cl_log_set_facility(-1);
    cl_log_set_logfile(log_path().c_str());
    cl_log_set_debugfile(log_path().c_str());
    cl_log_enable_stderr(FALSE);
}

inline std::string log_text() { return read_file(log_path()); }

}  // namespace cvha_test
