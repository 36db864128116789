// The software watchdog: configuration from ha.cf, the system family from
// the release files, softdog loaded and unloaded through the system's module
// commands, and the device opened, fed with zero bytes and closed with "V".
#include "commd/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "commd/daemon_config.h"
#include "commd/hooks.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/shellword.h"
#include "common/util.h"

namespace cvha {

// Drives the software watchdog through one global record that holds the descriptor, state,
// progress and owner. A check reads the configuration, finds the system family and rehearses a
// full enable and disable; a start then enables it for real, after which regular tickles keep the
// timer from expiring until the stop. The family decides whether softdog is reloaded or an
// existing device is used. Functions returning int report success as 1, and so do the shell
// helpers as they are used here.
wd_conf g_wd_conf;

namespace {

constexpr const char* WD = "Event_Wd:";
constexpr std::size_t OUTPUT_LEN = 256;
constexpr int MIN_MARGIN = 15;
constexpr int TICKLE_LOG_EVERY = 5;
// A multiple of 1 to 5, the divisors watchdog_tickle can pass, so restarting the count does not
// stretch the gap between two writes.
constexpr int TICKLE_COUNTER_WRAP = 3000;

int tickle_counter = 0;

// A pipeline's status is that of its last command, so the answer depends on whether grep finds a
// match.
const std::string LSMOD_SOFTDOG = "lsmod|grep softdog >/dev/null 2>&1";
const std::string RMMOD_SOFTDOG = "rmmod softdog";

// Asks whether a watchdog driver has registered a misc device, whichever driver that is;
// softdog_loaded asks about softdog in particular.
bool device_registered() {
    return cshell_system_p(std::string("cat ") + PROC_MISC + " |grep watchdog >/dev/null 2>&1", 0) == 1;
}

bool device_exists() {
    return cshell_system_p(std::string("ls ") + WATCHDOG_DEV + " >/dev/null 2>&1", 0) == 1;
}

bool device_busy(std::string& output) {
    return cshell_system_o(std::string("lsof ") + WATCHDOG_DEV + " >/dev/null 2>&1", std::nullopt, 0, output,
                           OUTPUT_LEN) == 1;
}

bool softdog_loaded() { return cshell_system_p(LSMOD_SOFTDOG, 0) == 1; }

void log_unknown_system() {
    cl_log(LOG_ERR, "%s Is an unknown system. We can not support the system with watchdog.", WD);
}

// Closes the device; when that fails, opens it once more and closes again.
[[nodiscard]] bool close_with_retry() {
    if (close_watchdog() == 1) return true;
    cl_log(LOG_ERR, "%s:Close watchdog fail.", "watchdog_disabled");
    (void)open_watchdog(WATCHDOG_DEV);  // the second close decides
    return close_watchdog() == 1;
}

void log_command(const std::string& command, int ret) {
    cl_log(LOG_INFO, "%s %s ret:%d", WD, command.c_str(), ret);
}

}  // namespace

// The daemon's watchdog steps.
void watchdog_clear() { g_wd_conf = wd_conf{}; }

// Also returns true when no watchdog is configured; the state field tells the two cases apart.
bool watchdog_check() { return check_watchdog(&g_wd_conf) == 1; }

// Does nothing and reports success unless the state is CONFIGURED, so a host without a watchdog
// starts normally and a second call does not open the device again. The owner is recorded for
// watchdog_running to tell this process from its forked children.
bool watchdog_start() {
    if (g_wd_conf.state != WD_STATE_CONFIGURED) return true;
    if (watchdog_enabled(g_wd_conf.system_type, 0) != 1) return false;
    g_wd_conf.state = WD_STATE_RUNNING;
    g_wd_conf.owner = getpid();
    return true;
}

// Running only in the process that started it: a forked child holds a copy
// of the record but must never close the master's watchdog.
bool watchdog_running() {
    return g_wd_conf.state == WD_STATE_RUNNING && g_wd_conf.progress >= WD_PROGRESS_ENABLED &&
           g_wd_conf.owner == getpid();
}

bool watchdog_stop() { return watchdog_disabled(g_wd_conf.system_type) == 1; }

void watchdog_set_progress(int step) { g_wd_conf.progress = step; }

// Works out the divisor on each call, so a changed keepalive interval takes effect at once.
void watchdog_tickle() { hb_tickle_watchdog(watchdog_tickle_divisor(daemoncfg::keepalive_ms(), WD_DEFAULT_MARGIN)); }

// Finds the first line whose first word starts with key and stores its second word, cut to the
// smaller of length and WD_DEVICE_LEN. Returns 0 and leaves buffer untouched when the file cannot
// be read or nothing matches.
int get_dev(const std::string& file, const std::string& key, std::string& buffer, std::size_t length) {
    if (access(file.c_str(), R_OK) != 0) return 0;
    cvha::file_ptr in(std::fopen(file.c_str(), "re"));
    if (!in) {
        cl_log(LOG_ERR, "open %s failed: %s.", file.c_str(), std::strerror(errno));
        return 0;
    }
    char* line = nullptr;
    std::size_t cap = 0;
    int found = 0;
    while (getline(&line, &cap, in.get()) >= 0) {
        std::vector<std::string> words;
        if (ha_conver_value_to_list(line, words) != 0) continue;
        // The size test has to come first, since words[0] does not exist for an empty line.
        if (words.size() < 2 || words[0][0] == '#') continue;
        if (words[0].compare(0, key.size(), key) != 0) continue;
        buffer = words[1].substr(0, std::min(length, WD_DEVICE_LEN));
        found = 1;
        break;
    }
    // getline allocates and grows this buffer itself, and it must be freed even if no line was
    // read.
    std::free(line);
    return found;
}

int get_watchdog_dev(std::string& buffer, std::size_t length) {
    if (length < WD_DEVICE_LEN) return 0;
    if (get_dev(HA_CF, "watchdog", buffer, length) != 1) return 0;
    cl_log(LOG_INFO, "%s watchdog device: %s", WD, buffer.c_str());
    return 1;
}

// Tries the families in table order and returns the first whose text appears in a release file, so
// the order matters if several texts occur.
int check_system_type(const char* release_dir) {
    struct Family {
        const char* text;
        int type;
    };
    static const Family families[] = {
        {"Red Hat", WD_SYSTEM_REDHAT}, {"SUSE", WD_SYSTEM_SUSE}, {"QELN", WD_SYSTEM_REDHAT}};
    for (const Family& f : families) {
        const std::string command =
            "cat " + shell_quote(release_dir) + "/*release |grep \"" + f.text + "\"";
        std::string last;
        if (cshell_system_o(command, std::string(f.text), 0, last, OUTPUT_LEN) == 1) {
            cl_log(LOG_INFO, "%s %s", WD, last.c_str());
            return f.type;
        }
    }
    return WD_SYSTEM_UNKNOWN;
}

// Refuses to run while softdog is loaded, because loading it again would not apply the new margin.
// Callers that want another margin must unload it first.
int modprobe_softdog_redhat(int margin) {
    if (margin < MIN_MARGIN) {
        cl_log(LOG_ERR, "Timeout is too smaller than 15s, %ds ", margin);
        return 0;
    }
    if (softdog_loaded()) {
        cl_log(LOG_WARNING, "%s Softdog is alread running", WD);
        return 0;
    }
    // nowayout=0 lets the "V" written by close_watchdog stop the timer. A margin of 30 gives
    // "modprobe softdog soft_margin=30 nowayout=0".
    const std::string command = "modprobe softdog soft_margin=" + std::to_string(margin) + " nowayout=0";
    const int ret = cshell_system_p(command, 0);
    log_command(command, ret);
    return ret == 1 ? 1 : 0;
}

// A module that is already gone counts as success, so this can be called during clean-up without
// checking first. The pause comes before the test, giving a device that was just closed time to be
// let go.
int rmmod_softdog_redhat() {
    sleep(1);
    const int loaded = cshell_system_p(LSMOD_SOFTDOG, 0);
    log_command(LSMOD_SOFTDOG, loaded);
    if (loaded != 1) {
        cl_log(LOG_WARNING, "%s Softdog has alread moved", WD);
        return 1;
    }
    const int ret = cshell_system_p(RMMOD_SOFTDOG, 0);
    log_command(RMMOD_SOFTDOG, ret);
    if (ret != 1) {
        cl_log(LOG_WARNING, "%s Softdog can not be moved", WD);
        return 0;
    }
    return 1;
}

// Opening the device starts its timer, so from here on it must be fed or closed cleanly. A second
// open is refused, which keeps the stored descriptor from being overwritten and leaked.
int open_watchdog(const std::string& device) {
    if (g_wd_conf.fd != -1) {
        cl_log(LOG_WARNING, "%s Watchdog device already open.", WD);
        return 0;
    }
    if (device.empty()) {
        cl_log(LOG_WARNING, "%s Bad watchdog device name.", WD);
        return 0;
    }
    const int fd = open(device.c_str(), O_WRONLY);
    if (fd < 0) {
        cl_log(LOG_ERR, "%s Cannot open watchdog device: %s", WD, device.c_str());
        return 0;
    }
    g_wd_conf.fd = fd;
    // Without close-on-exec, programs started later would inherit the descriptor and keep the
    // device open.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        cl_log(LOG_WARNING, "Error setting the close-on-exec flag for watchdog");
    }
    cl_log(LOG_INFO, "%s Using watchdog device: %s", WD, device.c_str());
    // Feeds the timer at once, so the full margin is available before the first regular tickle.
    tickle_watchdog();
    return 1;
}

// Returns 1 when nothing is open, so clean-up paths may call it freely. Writing "V" immediately
// before closing tells the driver to stop the timer; without it the driver treats the close as a
// crash and the machine may be reset.
int close_watchdog() {
    if (g_wd_conf.fd == -1) return 1;
    if (write(g_wd_conf.fd, "V", 1) != 1) {
        cl_log(LOG_ERR, "%s Watchdog write magic character failure: closing watchdog!", WD);
    }
    // The descriptor is released even when close reports an error: never
    // keep it, a later close or write could hit a reused number.
    const int rc = close(g_wd_conf.fd);
    g_wd_conf.fd = -1;
    return rc == 0 ? 1 : 0;
}

void tickle_watchdog() {
    if (g_wd_conf.fd == -1) return;
    // Any byte feeds the timer, but "V" would also announce a clean close, so a zero byte is sent.
    static const char zero = '\0';
    if (write(g_wd_conf.fd, &zero, 1) == 1) return;
    cl_log(LOG_ERR, "%s Watchdog write failure: closing watchdog!", WD);
    if (close(g_wd_conf.fd) != 0) cl_log(LOG_ERR, "%s Closing watchdog fail!", WD);
    // Later tickles now return at the top, until open_watchdog stores a new descriptor.
    g_wd_conf.fd = -1;
}

// Writes to the device on every n-th call and logs every fifth write. With n = 5 it writes at
// counts 0, 5, 10 and so on, and logs at 0, 25 and 50.
void hb_tickle_watchdog(int n) {
    if (n < 1) n = 1;
    if (tickle_counter % n == 0) {
        tickle_watchdog();
        if ((tickle_counter / n) % TICKLE_LOG_EVERY == 0) cl_log(LOG_INFO, "tickle watchdog by corvaneha ...");
    }
    // Restarts at 1, not 0: count 3000 has just written for a divisor of 5, and the next write is
    // due at 5, again five calls later.
    if (++tickle_counter > TICKLE_COUNTER_WRAP) tickle_counter = 1;
}

// Returns how many keepalive intervals may pass between writes so that they fit into half the
// margin, limited to 1 to 5. With a margin of 30 s, an interval of 2000 ms gives 7, cut to 5; 5000
// ms gives 3; 20000 ms gives 0, raised to 1. An interval of zero or less returns 5 before the
// division.
int watchdog_tickle_divisor(long keepalive_ms, int margin_s) {
    constexpr long EVERY = 5;
    if (margin_s <= 0) margin_s = WD_DEFAULT_MARGIN;
    if (keepalive_ms <= 0) return static_cast<int>(EVERY);
    const long fits = static_cast<long>(margin_s) * 1000 / 2 / keepalive_ms;
    return static_cast<int>(std::clamp(fits, 1L, EVERY));
}

// Ends with the device open and fed, and progress set to ENABLED, or returns 0. A margin of 0
// selects the default. The pauses leave time for the device to appear or vanish after a module
// command.
int watchdog_enabled(int system_type, int margin) {
    if (margin == 0) margin = WD_DEFAULT_MARGIN;
    switch (system_type) {
        case WD_SYSTEM_REDHAT:
            if (device_registered()) {
                // A clean close first, so the driver lets softdog go; the
                // unload below decides.
                (void)open_watchdog(WATCHDOG_DEV);
                (void)close_watchdog();
                // The module must go first, as modprobe_softdog_redhat refuses a loaded softdog;
                // reloading is what applies the margin.
                if (rmmod_softdog_redhat() != 1) return 0;
                sleep(1);
            }
            if (modprobe_softdog_redhat(margin) != 1) return 0;
            sleep(1);
            if (open_watchdog(WATCHDOG_DEV) == 1) {
                g_wd_conf.progress = WD_PROGRESS_ENABLED;
                return 1;
            }
            // Failing already: the clean-up is best effort (logged).
            (void)close_watchdog();
            (void)rmmod_softdog_redhat();
            return 0;
        case WD_SYSTEM_SUSE:
            // Here a registered device is used as it is, so margin takes effect only if softdog
            // has to be loaded.
            if (!device_registered()) {
                if (modprobe_softdog_redhat(margin) != 1) return 0;
                sleep(1);
            }
            if (!device_exists()) return 0;
            if (std::string users; device_busy(users)) {
                cl_log(LOG_WARNING, "%s Watchdog is busy: %s", WD, users.c_str());
                (void)open_watchdog(WATCHDOG_DEV);  // the close decides
                if (close_watchdog() != 1) {
                    cl_log(LOG_ERR, "Close watchdog fail.");
                    return 0;
                }
                sleep(1);
            }
            if (open_watchdog(WATCHDOG_DEV) == 1) {
                g_wd_conf.progress = WD_PROGRESS_ENABLED;
                return 1;
            }
            (void)close_watchdog();  // failing already
            return 0;
        default:
            log_unknown_system();
            return 0;
    }
}

// Undoes watchdog_enabled: close the device, wait, then unload the module, since a module in use
// cannot be removed. If no device is registered, there is nothing to undo and it succeeds.
int watchdog_disabled(int system_type) {
    switch (system_type) {
        case WD_SYSTEM_REDHAT:
            if (device_registered()) {
                if (!close_with_retry()) return 0;
                sleep(1);
                if (rmmod_softdog_redhat() != 1) {
                    cl_log(LOG_ERR, "%s:Rmmod softdog fail.", "watchdog_disabled");
                    return 0;
                }
            }
            break;
        case WD_SYSTEM_SUSE:
            if (device_registered()) {
                if (!close_with_retry()) return 0;
                sleep(1);
                // The registered device may belong to another driver, which stays loaded; softdog
                // is removed only if it is present.
                if (softdog_loaded() && rmmod_softdog_redhat() != 1) return 0;
            }
            break;
        default:
            log_unknown_system();
            return 0;
    }
    g_wd_conf.progress = WD_PROGRESS_DISABLED;
    return 1;
}

// Tests the whole cycle at configuration time, so a host that cannot run its watchdog is noticed
// before the start. An unconfigured watchdog is a success. The enable and disable steps work on
// g_wd_conf, so conf is expected to point to it, as watchdog_check does.
int check_watchdog(wd_conf* conf) {
    if (conf == nullptr) {
        cl_log(LOG_ERR, "%s:wd_conf is null", "check_watchdog");
        return 0;
    }
    conf->progress = WD_PROGRESS_TESTING;
    std::string value;
    // The directive is a switch: just the value "on" configures the watchdog, and the device
    // opened is WATCHDOG_DEV.
    if (get_watchdog_dev(value, WD_DEVICE_LEN) != 1 || value != "on") {
        cl_log(LOG_INFO, "watchdog has not configured!!");
        conf->state = WD_STATE_UNCONFIGURED;
        return 1;
    }
    conf->device = value;
    conf->state = WD_STATE_CONFIGURED;
    cl_log(LOG_INFO, "%s watchdog has configured!!", WD);
    // Must be set before the trial run, because open_watchdog refuses to open while fd holds
    // anything else.
    conf->fd = -1;
    conf->system_type = check_system_type();
    if (watchdog_enabled(conf->system_type, 0) != 1) {
        cl_log(LOG_ERR, "%s watchdog enabled fail.", WD);
        return 0;
    }
    conf->progress = WD_PROGRESS_DISABLED;
    if (watchdog_disabled(conf->system_type) != 1) {
        cl_log(LOG_ERR, "%s watchdog disabled fail.", WD);
        return 0;
    }
    conf->progress = WD_PROGRESS_CHECKED;
    return 1;
}

}  // namespace cvha
