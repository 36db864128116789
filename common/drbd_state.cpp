// Mirror state queries over a per-process snapshot of the kernel's mirror
// report, the mirror tools' version class, and the mirror proxy's start and
// stop. A device's line is the report line that begins with its minor.
#include "common/drbd_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "common/c_ptr.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

constexpr const char* kTags[] = {"cs:", "ds:", "ro:"};
constexpr std::size_t kVersionLine = 511;
constexpr useconds_t kProxyPauseUs = 1000;
constexpr const char* kVersionCommand =
    "drbdadm -Version | grep -w DRBDADM_VERSION | awk 'BEGIN {FS=\"=\";} {print $2;}'";

// How a query deletes its snapshot: directly, or with "rm -f" through the shell.
enum class Removal { Direct, Shell };

// The process's snapshot of the report; deleted when the query ends,
// whatever its outcome.
class Snapshot {
public:
    explicit Snapshot(Removal removal)
        : path_(std::string(cvha::MIRROR_STATUS) + "." + std::to_string(getpid())),
          removal_(removal) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (!taken_) return;
        if (removal_ == Removal::Direct) {
            unlink(path_.c_str());
            return;
        }
        const std::string cmd = "rm -f " + path_;
        if (ha_popen(cmd, 3) != 0) cl_log(LOG_WARNING, "execute cmd '%s' failed", cmd.c_str());
    }

    // Copies the report; false (logged) when the copy failed or is missing.
    bool take() {
        const std::string cmd = std::string("cat ") + cvha::PROC_DRBD + "  > " + path_;
        taken_ = true;
        if (ha_popen(cmd, 1) != 0) {
            cl_log(LOG_WARNING, "execute cmd '%s' failed", cmd.c_str());
            return false;
        }
        if (access(path_.c_str(), F_OK) != 0) {
            cl_log(LOG_WARNING, "%s does not exist", path_.c_str());
            return false;
        }
        return true;
    }

    // The snapshot's lines, CR/LF removed and blanks trimmed; nullopt (logged)
    // when it cannot be opened.
    std::optional<std::vector<std::string>> lines() const {
        std::ifstream in(path_);
        if (!in) {
            cl_log(LOG_ERR, "open %s error: %s.", path_.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            remove_crlf(line);
            remove_space(line);
            out.push_back(line);
        }
        return out;
    }

private:
    std::string path_;
    Removal removal_;
    bool taken_ = false;
};

// At least one name is given, and the one used is not empty.
bool check_names(const std::optional<std::string>& res, const std::optional<std::string>& dev) {
    if (!res && !dev) return false;
    if ((dev ? *dev : *res).empty()) {
        std::fprintf(stderr, "device strlen is 0\n");
        return false;
    }
    return true;
}

// The report exists, i.e. the mirror module is loaded.
bool mirror_running(int level) {
    if (access(cvha::PROC_DRBD, F_OK) == 0) return true;
    std::fprintf(stderr, "Mirror is not running\n");
    cl_log(level, "Mirror is not running");
    return false;
}

// The device given, or the one of the resource's file.
std::optional<std::string> resolve_device(const std::optional<std::string>& res,
                                          const std::optional<std::string>& dev) {
    if (dev) return *dev;
    std::string device;
    if (_read_drbd_device(*res, device) != 0) {
        std::fprintf(stderr, "Warning: mirror resource %s does not exist.\n", res->c_str());
        cl_log(LOG_WARNING, "mirror resource %s does not exist.", res->c_str());
        return std::nullopt;
    }
    return device;
}

// The minor number and ':' that begin the device's line of the report.
std::optional<std::string> minor_key(const std::string& device) {
    const std::string prefix = DRBD_DEV_PREFIX;
    std::string minor = device.compare(0, prefix.size(), prefix) == 0
                            ? device.substr(prefix.size())
                            : device;
    if (minor.empty()) {
        std::fprintf(stderr, "Warning: mirror device %s error.\n", device.c_str());
        cl_log(LOG_WARNING, "mirror device %s error.", device.c_str());
        return std::nullopt;
    }
    return minor + ":";
}

// Index of the first line that begins with the minor key and holds the tag
// (so the key "1:" never finds the line of minor 11); npos when none does.
std::size_t find_device_line(const std::vector<std::string>& lines, const std::string& key,
                             const char* tag) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].compare(0, key.size(), key) == 0 &&
            lines[i].find(tag) != std::string::npos) {
            return i;
        }
    }
    return std::string::npos;
}

// The text after the tag up to the next blank.
std::string tag_value(const std::string& line, const char* tag) {
    const auto pos = line.find(tag);
    if (pos == std::string::npos) return {};
    const auto start = pos + std::strlen(tag);
    const auto end = line.find_first_of(" \t", start);
    std::string value = line.substr(start, end == std::string::npos ? end : end - start);
    if (value.size() > DRBD_STATE_MAX) value.resize(DRBD_STATE_MAX);
    return value;
}

// The text after marker up to stop, trimmed.
std::string text_between(const std::string& line, const char* marker, char stop) {
    std::string text = line.substr(line.find(marker) + std::strlen(marker));
    text = text.substr(0, text.find(stop));
    remove_space(text);
    return text;
}

// The lines of the report and the index of the device's line for a query:
// nullopt after the query's messages when any step fails.
struct Found {
    std::vector<std::string> lines;
    std::size_t index;
};

std::optional<Found> find_in_report(Snapshot& snapshot, const std::optional<std::string>& res,
                                    const std::optional<std::string>& dev, const char* tag,
                                    bool tag_in_log) {
    if (!snapshot.take()) return std::nullopt;
    const auto device = resolve_device(res, dev);
    if (!device) return std::nullopt;
    const auto key = minor_key(*device);
    if (!key) return std::nullopt;
    auto lines = snapshot.lines();
    if (!lines) return std::nullopt;
    const std::size_t index = find_device_line(*lines, *key, tag);
    if (index == std::string::npos) {
        std::fprintf(stderr, "Warning: device %s does not exist.\n", device->c_str());
        if (tag_in_log) {
            cl_log(LOG_WARNING, "device %s does not exist, %s.", device->c_str(), tag);
        } else {
            cl_log(LOG_WARNING, "device %s does not exist.", device->c_str());
        }
        return std::nullopt;
    }
    return Found{std::move(*lines), index};
}

}  // namespace

int _get_drbd_state(const std::optional<std::string>& res, const std::optional<std::string>& dev,
                    int selector, std::string& out) {
    if (!check_names(res, dev)) return -1;
    if (!mirror_running(LOG_DEBUG)) return -1;
    if (selector < DRBD_STATE_CS || selector > DRBD_STATE_RO) {
        std::fprintf(stderr, "Error: input state error.\n");
        return -1;
    }
    const char* tag = kTags[selector];
    Snapshot snapshot(Removal::Direct);
    const auto found = find_in_report(snapshot, res, dev, tag, true);
    if (!found) return -1;
    out = tag_value(found->lines[found->index], tag);
    return 0;
}

int _get_drbd_all_state(const std::optional<std::string>& res,
                        const std::optional<std::string>& dev, drbd_state_t& state) {
    if (!check_names(res, dev)) return -1;
    if (!mirror_running(LOG_WARNING)) return -1;
    Snapshot snapshot(Removal::Shell);
    const auto found = find_in_report(snapshot, res, dev, "cs:", false);
    if (!found) return -1;
    const std::string& line = found->lines[found->index];
    state.cs = tag_value(line, "cs:");
    state.ds = tag_value(line, "ds:");
    state.ro = tag_value(line, "ro:");
    return 0;
}

int _get_drbd_resynced_percent(const std::optional<std::string>& res,
                               const std::optional<std::string>& dev, std::string& percent,
                               std::string* finish) {
    if (!check_names(res, dev)) return -1;
    if (!mirror_running(LOG_WARNING)) return -1;
    Snapshot snapshot(Removal::Direct);
    const auto found = find_in_report(snapshot, res, dev, "cs:", false);
    if (!found) return -1;
    bool progress = false;
    for (std::size_t i = found->index + 1; i < found->lines.size(); ++i) {
        const std::string& line = found->lines[i];
        if (line.find("cs:") != std::string::npos) break;  // the next device
        if (line.find("sync'ed:") != std::string::npos) {
            percent = text_between(line, "sync'ed:", '%');
            progress = true;
        }
        if (finish != nullptr && line.find("finish:") != std::string::npos) {
            *finish = text_between(line, "finish:", 's');
        }
    }
    return progress ? 0 : -1;
}

int check_drbd_res_running(const std::string& mirror) {
    if (mirror.empty()) {
        std::fprintf(stderr, "device strlen is 0\n");
        return -1;
    }
    if (access(cvha::PROC_DRBD, F_OK) != 0) return -1;
    std::string device;
    if (get_drbd_res_and_dev(mirror, nullptr, &device) != 0) return -1;
    Snapshot snapshot(Removal::Shell);
    const auto found = find_in_report(snapshot, std::nullopt, device, "ro:", false);
    return found ? 0 : -1;
}

int is_drbd83_version() {
    cvha::pipe_ptr pipe(popen(kVersionCommand, "r"));
    if (!pipe) {
        cl_log(LOG_ERR, "popen(%s) fail: %s.", kVersionCommand, std::strerror(errno));
        return -1;
    }
    char buf[kVersionLine + 1];
    errno = 0;
    if (std::fgets(buf, sizeof buf, pipe.get()) == nullptr) {
        cl_log(LOG_ERR, "fgets fail: %s.", std::strerror(errno));
        return -1;
    }
    // Read the output to its end so the command is never cut off mid-write.
    char rest[512];
    while (std::fgets(rest, sizeof rest, pipe.get()) != nullptr) {
    }
    return std::strncmp(buf, "8.3", 3) == 0 ? 1 : 0;
}

void start_drbdproxy() {
    if (access(cvha::DRBDPROXY_BIN, F_OK) != 0) return;
    if (access(cvha::DRBDPROXY_PID, F_OK) == 0) {
        cl_log(LOG_DEBUG, "mirror proxy has started.");
        return;
    }
    cl_log(LOG_DEBUG, "start mirror proxy.");
    if (std::system(cvha::DRBDPROXY_BIN) == -1) {
        cl_log(LOG_WARNING, "execute cmd '%s' failed", cvha::DRBDPROXY_BIN);
    }
    usleep(kProxyPauseUs);
}

void stop_drbdproxy() {
    if (access(cvha::DRBDPROXY_PID, F_OK) != 0) return;
    cl_log(LOG_DEBUG, "stop mirror proxy.");
    if (std::system("killall -9 drbdproxy >/dev/null 2>&1") == -1) {
        cl_log(LOG_WARNING, "execute cmd '%s' failed", "killall -9 drbdproxy");
    }
    usleep(kProxyPauseUs);
    unlink(cvha::DRBDPROXY_PID);
    usleep(kProxyPauseUs);
}
