// Logging set-up: one function that every daemon and tool calls first.
#include "common/log.h"

#include "common/glue.h"
#include "common/paths.h"

namespace cvha {

int log_facility() { return LOG_LOCAL6; }

void log_set_facility(int /*facility*/) { cl_log_set_facility(log_facility()); }

void log_init(const char* entity, int facility, int debug, bool to_stderr) {
    cl_log_set_entity(entity);
    cl_log_set_logfile(HA_LOG);
    log_set_facility(facility);
    cl_log_enable_stderr(to_stderr ? TRUE : FALSE);
    debug_level = debug;
}

}  // namespace cvha
