// The software watchdog of the master: with "watchdog on" in ha.cf the daemon
// loads softdog, keeps the watchdog device open and feeds it from its own
// status messages; it unloads it with the magic close when it stops.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "common/paths.h"

namespace cvha {

// Record fields.
enum : int { WD_STATE_NONE = 0, WD_STATE_UNCONFIGURED = -1, WD_STATE_CONFIGURED = 1, WD_STATE_RUNNING = 2 };
enum : int { WD_SYSTEM_UNKNOWN = 225, WD_SYSTEM_REDHAT = 226, WD_SYSTEM_SUSE = 227 };
enum : int {
    WD_PROGRESS_TESTING = 17,
    WD_PROGRESS_DISABLED = 18,
    WD_PROGRESS_CHECKED = 19,
    WD_PROGRESS_ENABLED = 20,
    WD_PROGRESS_RUNNING = 21,
};
inline constexpr int WD_DEFAULT_MARGIN = 60;  // seconds; a margin of 0 means this
inline constexpr std::size_t WD_DEVICE_LEN = 128;

struct wd_conf {
    int fd = -1;
    int state = WD_STATE_NONE;
    int system_type = 0;
    std::string device;  // the ha.cf value, at most WD_DEVICE_LEN characters
    int progress = 0;
    pid_t owner = 0;     // the process that opened the device for running
};

extern wd_conf g_wd_conf;

// Start-up check: 1 when the watchdog is not configured or passed its test
// (enable, then disable); 0 fails the start.
[[nodiscard]] int check_watchdog(wd_conf* conf);

// Loads softdog and opens the device for the system family: 1/0.
[[nodiscard]] int watchdog_enabled(int system_type, int margin);
// Magic close and softdog unloaded: 1/0.
[[nodiscard]] int watchdog_disabled(int system_type);

[[nodiscard]] int open_watchdog(const std::string& device);
[[nodiscard]] int close_watchdog();
void tickle_watchdog();
// Tickles on every n-th call (the master calls it for each local status message).
void hb_tickle_watchdog(int n);

// The ha.cf "watchdog" value into buffer: 1 when found, 0 otherwise
// (also when length is below WD_DEVICE_LEN).
[[nodiscard]] int get_watchdog_dev(std::string& buffer, std::size_t length);
// The second word of the first line of file whose first word begins with key.
[[nodiscard]] int get_dev(const std::string& file, const std::string& key, std::string& buffer, std::size_t length);

// The system family from the release files release_dir/*release.
int check_system_type(const char* release_dir = RELEASE_DIR);

[[nodiscard]] int modprobe_softdog_redhat(int margin);
[[nodiscard]] int rmmod_softdog_redhat();

// Divisor for hb_tickle_watchdog: every fifth status message, but at least
// once per half margin.
int watchdog_tickle_divisor(long keepalive_ms, int margin_s);

// The daemon's steps: clear the record at start, check the configuration
// (false fails the start), start it, tell whether it runs in this process,
// stop it, record progress, and tickle for a local status message.
void watchdog_clear();
[[nodiscard]] bool watchdog_check();
[[nodiscard]] bool watchdog_start();
bool watchdog_running();
[[nodiscard]] bool watchdog_stop();
void watchdog_set_progress(int step);
void watchdog_tickle();

}  // namespace cvha
