// Start-up of corvaneha: its command line, the ordered start, the process
// model (master control process, media, FIFO and lock-disk children) and the
// master's main loop with its sources, timers and the moment communication is up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/glue.h"

struct node_info;

namespace cvha {

inline constexpr const char* HB_VERSION = "5.0.4";
// The option string; d, D, M, W and C: are admitted but count as errors.
inline constexpr const char* DAEMON_OPTSTRING = "dDkMrRsvWlC:V";

struct DaemonOptions {
    bool killrunninghb = false;     // -k
    bool RestartRequested = false;  // -r
    bool WeAreRestarting = false;   // -R
    bool rpt_hb_status = false;     // -s
    bool verbose = false;           // -v
    bool no_realtime = false;       // -l
    bool print_version = false;     // -V
};

// The options, or none for an error or a positional argument (usage).
std::optional<DaemonOptions> parse_options(int argc, char** argv);

// The usage text for `cmdname` (printed on standard error, exit 2).
std::string usage_text(const std::string& cmdname);

// Exit codes of the command.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_PRODUCT_TYPE = 3;
inline constexpr int EXIT_NOPERM = 4;
inline constexpr int EXIT_CONFIG = 6;
inline constexpr int EXIT_EMERGENCY = 100;

// The command name (last component of argv[0]) and the local node name are
// the configuration's `cmdname` and `localnodename`.

// State flags of the master control process.
extern int shutdown_in_progress;
extern int startup_complete;
extern int comm_up;
extern int registration_open;

// Last-wish hook of the calling process (media set it through their table).
extern void (*localdie)(int);

// Asks realtime scheduling for a medium or FIFO child: the configured
// priority less 1 when that is 2 or more, else the default priority.
void make_child_realtime(int heap_kb);

// Calls localdie, closes syslog when a facility is configured, exits.
[[noreturn]] void cleanexit(int status);

// Reads the start generation (hb_generation), adds one (a missing or
// unparsable file starts at 1) and replaces the file whole; false (logged)
// when it cannot be written.
bool IncrGeneration(uint64_t* generation);

// Makes sure the message FIFO exists: a FIFO, no symbolic link, owned by
// root, mode 0600. False (logged) when it cannot be made so.
bool make_message_fifo();

// Called by every liveness check and after each dispatched cluster message
// until communication is up.
void check_comm_up();

// Marks a node as heard from since start (reception does this for every
// message that passes its first checks; the local node hears its own).
void mark_node_heard(const char* nodename);

// The node record whose name equals `name` exactly, else null.
node_info* lookup_node(const char* name);

// The whole program.
int corvaneha_main(int argc, char** argv);

}  // namespace cvha
