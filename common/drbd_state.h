// Running state of the mirrors from the kernel's mirror report (connection
// state, disk states, roles, resynchronisation progress), the version class
// of the mirror user tools, and start and stop of the mirror proxy. Each
// query reads a private snapshot of the report, removed before it returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Width of each state text.
inline constexpr std::size_t DRBD_STATE_MAX = 255;

// Connection state, disk states (local/peer) and roles (local/peer).
struct drbd_state_t {
    std::string cs;
    std::string ds;
    std::string ro;
};

// Selectors of _get_drbd_state.
inline constexpr int DRBD_STATE_CS = 0;  // "cs:"
inline constexpr int DRBD_STATE_DS = 1;  // "ds:"
inline constexpr int DRBD_STATE_RO = 2;  // "ro:"

// The value of one tag on the device's line of the report (the device, or
// the resource's device when only the resource is given). The line of a
// device is the one that begins with its minor number and ':'. 0, or -1.
int _get_drbd_state(const std::optional<std::string>& res, const std::optional<std::string>& dev,
                    int selector, std::string& out);

// cs, ds and ro of the device's line: 0, or -1.
int _get_drbd_all_state(const std::optional<std::string>& res,
                        const std::optional<std::string>& dev, drbd_state_t& state);

// Resynchronisation progress below the device's line: the percent before
// '%' of the "sync'ed:" line and, when finish is given, the time of the
// "finish:" line. 0 when a progress line was found, else -1.
int _get_drbd_resynced_percent(const std::optional<std::string>& res,
                               const std::optional<std::string>& dev, std::string& percent,
                               std::string* finish);

// 0 if the mirror (device, minor number or resource name) is configured in
// the kernel (its line with "ro:" is in the report), else -1.
[[nodiscard]] int check_drbd_res_running(const std::string& mirror);

// 1 if the mirror administration tool reports a version beginning "8.3", 0
// for another version, -1 when the command gives no answer.
[[nodiscard]] int is_drbd83_version();

// Starts the mirror proxy when its program exists and its pid file does not.
void start_drbdproxy();

// Kills the mirror proxy and removes its pid file, when the pid file exists.
void stop_drbdproxy();
