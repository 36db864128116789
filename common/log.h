// Logging set-up shared by every program: the cluster-glue logger writing to
// the cluster log file and to syslog facility local6.
#pragma once

namespace cvha {

// Sets the entity (program) name, the log file and the facility. Whatever
// facility a caller names, local6 is used. debug is the logger's debug level.
void log_init(const char* entity, int facility, int debug, bool to_stderr);

// Changes the facility later (the `logfacility` directive): still local6.
void log_set_facility(int facility);

// Creates a log file that does not exist yet, mode 0640 (the logger itself
// would make it readable by everyone); an existing file is left alone.
void create_log_file(const char* path);

// The facility every program logs with.
[[nodiscard]] int log_facility();

}  // namespace cvha
