// Start-up of corvaneha: its command line, the ordered start, the process
// model (master control process, media, FIFO and lock-disk children) and the
// master's main loop with its sources and timers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "commd/daemon_state.h"
#include "common/glue.h"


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
[[nodiscard]] std::optional<DaemonOptions> parse_options(int argc, char** argv);

// The usage text for `cmdname` (printed on standard error, exit 2).
std::string usage_text(const std::string& cmdname);

// The command name (last component of argv[0]) and the local node name are
// the configuration's `cmdname` and `localnodename`.

// Reads the start generation (hb_generation), adds one (a missing or
// unparsable file starts at 1) and replaces the file whole; false (logged)
// when it cannot be written.
[[nodiscard]] bool IncrGeneration(uint64_t* generation);

// Makes sure the message FIFO exists: a FIFO, no symbolic link, owned by
// root, mode 0600. False (logged) when it cannot be made so.
[[nodiscard]] bool make_message_fifo();

// The whole program.
[[nodiscard]] int corvaneha_main(int argc, char** argv);

}  // namespace cvha
