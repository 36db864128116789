// Logging set-up: one function that every daemon and tool calls first.
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/glue.h"
#include "common/paths.h"

namespace cvha {

int log_facility() { return LOG_LOCAL6; }

void log_set_facility(int /*facility*/) { cl_log_set_facility(log_facility()); }

void create_log_file(const char* path) {
    if (path == nullptr || *path == '\0') return;
    // The logger would create it readable by everyone. Failing here is not
    // fatal: the logger reports its own failure to open the file.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0) close(fd);
}

void log_init(const char* entity, int facility, int debug, bool to_stderr) {
    cl_log_set_entity(entity);
    create_log_file(HA_LOG);
    cl_log_set_logfile(HA_LOG);
    log_set_facility(facility);
    cl_log_enable_stderr(to_stderr ? TRUE : FALSE);
    debug_level = debug;
}

}  // namespace cvha
