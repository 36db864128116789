// State of the daemon that every process and unit shares: the master control
// process's flags, the exit codes and the exit with its last wish.
#pragma once

namespace cvha {

// Exit codes of the command.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_PRODUCT_TYPE = 3;
inline constexpr int EXIT_NOPERM = 4;
inline constexpr int EXIT_CONFIG = 6;
inline constexpr int EXIT_EMERGENCY = 100;

// State flags of the master control process.
extern int shutdown_in_progress;
extern int startup_complete;
extern int comm_up;
extern int registration_open;

// Last-wish hook of the calling process (media set it through their table).
extern void (*localdie)(int);

// Calls localdie, closes syslog when a facility is configured, exits.
[[noreturn]] void cleanexit(int status);

}  // namespace cvha
