// Forced unmount and LVM deactivation for the executor's unmount children.
// Mount points and devices are matched whole against the kernel's own mount
// table (escapes decoded); nested mounts are unmounted with umount2, and
// umount, fuser and lvchange run from argument vectors without a shell.
#include "orc/umount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "common/drbd_state.h"
#include "common/fd.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

// Takes file systems off their mount points with rising force: plain umount, then nested mounts
// first, then killing the processes that use them. The mount table is read anew for each question,
// so every probe sees the effect of the step before it, and the forced stop goes by that table
// more than by exit codes. LVM deactivation is a separate path that first proves the device can be
// read. The pause function is the one piece of changeable shared state. The probes do not share
// one meaning of 0, so check each one's result before using it.
constexpr int kUmountTries = 3;
constexpr int kNestedRounds = 3;
constexpr int kForceRounds = 10;
constexpr int kFuserTries = 3;
constexpr int kWaitRounds = 40;
// The pause follows every failed try, the last one too, so three failed tries cost 1.5 seconds on
// top of the command's own time.
constexpr unsigned kRetryPauseMs = 500;
constexpr unsigned kRoundPauseMs = 1000;
// Together with the 40 wait rounds this gives an unmount up to 120 seconds to show in the mount
// table.
constexpr unsigned kWaitPauseMs = 3000;
constexpr unsigned kEagainPauseMs = 200;
constexpr int kReadTries = 10;
// Stands in for the size of a device whose size is unknown; it only bounds the offset of the test
// read.
constexpr long long kUnlistedSizeKb = 16384;
// With the three characters of "/.." added, the parent path is at most 255 characters long.
constexpr std::size_t kParentPathMax = 252;

void default_pause(unsigned ms) {
    // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so a signal makes the loop sleep the rest
    // and not the whole pause again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Never null, because set_umount_pause turns null into the default; pause_ms relies on that and
// calls it untested.
cvha::umount_pause_fn g_pause = default_pause;

void pause_ms(unsigned ms) { g_pause(ms); }

// ---------------------------------------------------------------- mount table

struct mount_entry {
    dev_t devno = 0;  // the mounted file system's device number
    std::string mountpoint;
    std::string source;
};

// The kernel escapes blank, tab, newline and backslash as \ooo.
std::string decode_octal(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs three digits after the backslash, so a shorter tail is copied as it
        // stands. For \040 the sum is 0*64 + 4*8 + 0 = 32, a blank.
        if (text[i] == '\\' && i + 3 < text.size() &&
            octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// This process's mount table in mount order; nullopt when it cannot be read.
std::optional<std::vector<mount_entry>> read_mount_table() {
    std::ifstream in(cvha::PROC_SELF_MOUNTINFO);
    if (!in) return std::nullopt;
    std::vector<mount_entry> table;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) w.push_back(word);
        // id, parent, major:minor, root, mount point, options, optional
        // fields up to "-", type, source, super options.
        std::size_t sep = 6;
        while (sep < w.size() && w[sep] != "-") ++sep;
        // The optional fields vary in number, so the source is found from the "-" mark: with none,
        // the mark is word 6 and the source word 8. A line too short for that is skipped and does
        // not fail the whole table.
        if (w.size() < 5 || sep + 2 >= w.size()) continue;
        unsigned maj = 0, min = 0;
        if (std::sscanf(w[2].c_str(), "%u:%u", &maj, &min) != 2) continue;
        table.push_back({makedev(maj, min), decode_octal(w[4]), decode_octal(w[sep + 2])});
    }
    // A read error gives no table at all, since a partial one would make mounted file systems look
    // unmounted.
    if (in.bad()) return std::nullopt;
    return table;
}

// The path with one trailing '/' removed, or one added.
std::string variant_of(const std::string& path) {
    // "/mnt/" gives "/mnt" and "/mnt" gives "/mnt/"; an empty path gives "/".
    if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
    return path + "/";
}

bool names_device(const std::string& field, const std::string& dev) {
    // Whole names are compared, so /dev/sdb does not match a mount of /dev/sdb1.
    return field == dev || field == variant_of(dev);
}

// ---------------------------------------------------------------- commands

std::string joined(const std::vector<std::string>& argv) {
    // For log text only: arguments that contain blanks are not quoted, so the result must not be
    // run as a command.
    std::string text;
    for (const std::string& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

using output = argv_output;

// Runs argv (PATH searched) with standard input on /dev/null; the wait
// status, or -1 when it cannot be started.
int run_argv(const std::vector<std::string>& argv, output out) { return ha_spawn_wait(argv, out); }

// The sign is tested first because -1 means the command never started and is not a wait status to
// take apart.
bool exited_zero(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The report of a failed command on standard error: its exit code through
// the system's signal descriptions, as the daemon has always printed it.
void report_exit(const std::vector<std::string>& argv, int status) {
    if (status >= 0 && WIFEXITED(status)) psignal(WEXITSTATUS(status), joined(argv).c_str());
}

int run_retry(const std::vector<std::string>& argv, int tries, output out) {
    // With no tries allowed nothing is run, and the answer is failure.
    if (tries <= 0) {
        psignal(0, joined(argv).c_str());
        return -1;
    }
    int status = -1;
    for (int i = 0; i < tries; ++i) {
        status = run_argv(argv, out);
        if (exited_zero(status)) return 0;
        pause_ms(kRetryPauseMs);
    }
    // Only the last try is reported; the earlier failures show just in what the command itself
    // printed.
    report_exit(argv, status);
    return -1;
}

// The target is what umount is given, device or mount point, while nested mounts and users are
// always sought by mount point. With force 1 and nothing helping, umount runs 3 + 3 + 10 = 16
// times.
int umount_retry(const std::string& target, const std::string& mountpoint, int force) {
    const std::vector<std::string> cmd{"umount", target};
    if (run_retry(cmd, kUmountTries, output::inherit) == 0) return 0;
    int status = -1;
    for (int round = 0; round < kNestedRounds; ++round) {
        (void)umount_nested_mounts(mountpoint);  // what stays mounted fails the umount below
        status = run_argv(cmd, output::inherit);
        if (exited_zero(status)) return 0;
        pause_ms(kRoundPauseMs);
    }
    report_exit(cmd, status);
    // Processes are killed only when force is exactly 1; any other value gives up here.
    if (force != 1) return -1;
    for (int round = 0; round < kForceRounds; ++round) {
        (void)fuser_kill_mountpoint(mountpoint);  // no users left is no failure here
        (void)umount_nested_mounts(mountpoint);
        // Within a round users are killed first, then nested mounts go, then the target, since
        // each can keep the next one busy.
        status = run_argv(cmd, output::inherit);
        if (exited_zero(status)) return 0;
        pause_ms(kRoundPauseMs);
    }
    report_exit(cmd, status);
    return -1;
}

}  // namespace

namespace cvha {

void set_umount_pause(umount_pause_fn fn) { g_pause = fn != nullptr ? fn : default_pause; }

}  // namespace cvha

// ---------------------------------------------------------------- probes

int is_block_device(const std::string& path) {
    // stat follows links, so a link to a block device counts as one. A missing path and a path of
    // another kind both give -1.
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
    return S_ISBLK(st.st_mode) ? 0 : -1;
}

// Gives 1 for mounted, 0 for not mounted and -1 for an unreadable table. The mount point must
// match exactly, so callers pass it without a trailing slash.
int check_mount_by_name(const std::string& dev, const std::string& mountpoint, const std::string& /*kind*/) {
    const auto table = read_mount_table();
    if (!table) return -1;
    for (const mount_entry& m : *table) {
        if (names_device(m.source, dev) && m.mountpoint == mountpoint) return 1;
    }
    return 0;
}

// Here 0 means mounted, the reverse of check_mount_by_name. Device numbers are compared, so
// another name or a link for the same device is recognised. A failed stat and an unreadable table
// give -1, just as no match does.
int check_mount_status_by_devno(const std::string& dev, const std::string& mountpoint) {
    struct stat want {};
    if (stat(dev.c_str(), &want) != 0) return -1;
    const auto table = read_mount_table();
    if (!table) return -1;
    for (const mount_entry& m : *table) {
        if (m.mountpoint != mountpoint) continue;
        struct stat st {};
        // Sources that are not paths, such as tmpfs, usually fail the stat and are passed over.
        if (stat(m.source.c_str(), &st) != 0) continue;
        if (st.st_rdev == want.st_rdev && st.st_dev == want.st_dev) return 0;
    }
    return -1;
}

int count_device_mounts(const std::string& dev) {
    const auto table = read_mount_table();
    if (!table) return -1;
    int n = 0;
    // Counts places, not devices: one device mounted on two directories gives 2.
    for (const mount_entry& m : *table) n += names_device(m.source, dev) ? 1 : 0;
    return n;
}

int count_mountpoint_mounts(const std::string& mountpoint) {
    const auto table = read_mount_table();
    if (!table) return -1;
    int n = 0;
    // Mounts stacked on the same directory each count, which tells the caller how many unmounts it
    // takes.
    for (const mount_entry& m : *table) n += m.mountpoint == mountpoint ? 1 : 0;
    return n;
}

int umount_nested_mounts(const std::string& mountpoint) {
    const auto table = read_mount_table();
    if (!table) return -1;
    // The added slash keeps the match on directory borders: for /data it takes /data/a but neither
    // /database nor /data itself.
    const std::string below = mountpoint + "/";
    // The latest mount first: one stacked over another, or over a deeper
    // one, must go before it.
    for (auto it = table->rbegin(); it != table->rend(); ++it) {
        if (it->mountpoint.size() <= below.size() || it->mountpoint.compare(0, below.size(), below) != 0) {
            continue;
        }
        cl_log(LOG_DEBUG, "umount nested mount point %s", it->mountpoint.c_str());
        (void)umount2(it->mountpoint.c_str(), UMOUNT_NOFOLLOW);  // a busy one fails the outer umount
    }
    // Means only that the table could be read; a nested mount that was busy may still be there.
    return 0;
}

int check_is_mountpoint(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        cl_log(LOG_ERR, "mountpiont:%s %s", dir.c_str(), std::strerror(errno));
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        cl_log(LOG_ERR, "mountpoint:%s is not a directory", dir.c_str());
        return -1;
    }
    const std::string parent = dir.substr(0, kParentPathMax) + "/..";
    struct stat up {};
    if (stat(parent.c_str(), &up) != 0) {
        cl_log(LOG_ERR, "mountpoint:%s %s", parent.c_str(), std::strerror(errno));
        return -1;
    }
    // A directory on another device than its parent is a mount point. On the same device only the
    // root qualifies, where ".." is the directory itself and the inodes are equal.
    if (st.st_dev != up.st_dev) return 0;
    return st.st_ino == up.st_ino ? 0 : -1;
}

// ---------------------------------------------------------------- commands

int run_command_retry(const std::vector<std::string>& argv, int tries) {
    return run_retry(argv, tries, output::inherit);
}

int fuser_kill_mountpoint(const std::string& mountpoint) {
    const std::vector<std::string> list{"fuser", "-mu", mountpoint};
    const std::vector<std::string> kill{"fuser", "-km", mountpoint};
    for (int i = 0; i < kFuserTries; ++i) {
        // fuser -m on a plain directory means the file system that holds it, so without this test
        // the kill would hit users of the parent file system, perhaps the root. The test is
        // repeated before each kill.
        if (check_is_mountpoint(mountpoint) != 0) continue;
        (void)run_argv(list, output::append_log);  // only a record for the log
        cl_log(LOG_DEBUG, "%s", joined(kill).c_str());
        const int status = run_argv(kill, output::no_stderr);
        // fuser fails when it finds no process to kill, so -1 from this function can simply mean
        // there were no users.
        if (exited_zero(status)) return 0;
        if (status >= 0 && WIFEXITED(status)) cl_log(LOG_ERR, "%s exitcode %d", joined(kill).c_str(), status);
    }
    return -1;
}

int umount_device_retry(const std::string& dev, const std::string& mountpoint, int force) {
    return umount_retry(dev, mountpoint, force);
}

int umount_mountpoint_retry(const std::string& /*dev*/, const std::string& mountpoint, int force) {
    // Naming the mount point takes off the topmost mount there, whatever its device;
    // umount_device_retry names the device instead.
    return umount_retry(mountpoint, mountpoint, force);
}

int forcestop_mountpoint(const std::string& dev, const std::string& mountpoint_in) {
    if (dev.empty() || mountpoint_in.empty()) return 1;
    std::string mp = mountpoint_in;
    // The mount table has no trailing slash, so "/data/" must become "/data" to match. The length
    // test keeps "/" from turning empty.
    if (mp.size() > 1 && mp.back() == '/') mp.pop_back();

    // Only a clear 0 counts as not mounted; an unreadable table gives -1 and goes on to the steps
    // below.
    if (check_mount_by_name(dev, mp, "disk") == 0) {
        (void)run_command_retry({"umount", mp}, kUmountTries);  // not mounted: the answer is 0 anyway
        return 0;
    }
    const bool block = is_block_device(dev) == 0;
    if (block) {
        // For a block device the mount must also agree by device number, or the stop fails before
        // anything is unmounted or killed.
        if (check_mount_status_by_devno(dev, mp) != 0) {
            cl_log(LOG_ERR, "%s:check_mount_status_by_devno %s %s failed", __func__, dev.c_str(), mp.c_str());
            return 1;
        }
        // The device name is used only when the device is mounted once and so points to one mount.
        // Success needs both the exit code and a fresh look at the table.
        if (count_device_mounts(dev) == 1 && umount_device_retry(dev, mp, 1) == 0 &&
            check_mount_status_by_devno(dev, mp) != 0) {
            return 0;
        }
    }
    // Counted once up front, so a stack of three gets three rounds, one mount each. For a block
    // device the loop ends as soon as that device is gone from the mount point.
    const int mounts = count_mountpoint_mounts(mp);
    for (int i = 0; i < mounts; ++i) {
        (void)umount_mountpoint_retry(dev, mp, 1);  // the mount table decides below
        if (block && check_mount_status_by_devno(dev, mp) != 0) return 0;
    }
    for (int attempt = 1; attempt <= kWaitRounds; ++attempt) {
        // Nothing is unmounted any more here, the loop only waits. An unreadable table gives -1,
        // which is not 0, so it keeps waiting.
        if (count_mountpoint_mounts(mp) == 0) return 0;
        cl_log(LOG_WARNING, "wait for umount %s %s %d", dev.c_str(), mp.c_str(), attempt);
        pause_ms(kWaitPauseMs);
    }
    cl_log(LOG_ERR, "%s:umount %s %s failed", __func__, dev.c_str(), mp.c_str());
    return 1;
}

// ---------------------------------------------------------------- devices

long long get_partition_size_kb(const std::string& dev) {
    struct stat st {};
    if (stat(dev.c_str(), &st) != 0) return -1;
    std::ifstream in(cvha::PROC_PARTITIONS);
    if (!in) return -1;
    std::string line;
    // The partition list opens with a heading and an empty line.
    for (int skip = 0; skip < 2 && std::getline(in, line); ++skip) {
    }
    while (std::getline(in, line)) {
        std::istringstream words(line);
        unsigned maj = 0, min = 0;
        long long blocks = 0;
        if (!(words >> maj >> min >> blocks)) continue;
        // Matched by device number, so any name of the device works. An unlisted device ends in 0
        // and a failure in -1, and check_device_readable takes both as size unknown.
        if (makedev(maj, min) == st.st_rdev) return blocks;
    }
    return 0;
}

int check_device_readable(const std::string& dev) {
    struct stat st {};
    if (stat(dev.c_str(), &st) != 0) return -1;
    long long size_kb = get_partition_size_kb(dev);
    if (size_kb <= 0) size_kb = kUnlistedSizeKb;

    // O_DIRECT goes around the page cache, so the read has to reach the device and not old data in
    // memory. It also requires the page-aligned buffer and offset used below.
    cvha::Fd fd(open(dev.c_str(), O_RDONLY | O_DIRECT | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        // A DRBD device that refuses the open with EAGAIN is judged by its disk state instead. The
        // state must begin with UpToDate: "UpToDate/Inconsistent" passes, "Inconsistent/UpToDate"
        // does not.
        if (err == EAGAIN && dev.rfind("/dev/drbd", 0) == 0) {
            cl_log(LOG_WARNING, "open %s with O_DIRECT mode failed: %s", dev.c_str(), std::strerror(err));
            std::string ds;
            if (_get_drbd_state(std::nullopt, dev, DRBD_STATE_DS, ds) == 0 && ds.rfind("UpToDate", 0) == 0) {
                return 0;
            }
            return -1;
        }
        cl_log(LOG_ERR, "open %s with O_DIRECT mode failed %s", dev.c_str(), std::strerror(err));
        return -1;
    }
    const long page = sysconf(_SC_PAGESIZE);
    void* raw = nullptr;
    // posix_memalign returns its error and does not set errno, so the message is made from rc.
    if (const int rc = posix_memalign(&raw, static_cast<std::size_t>(page), static_cast<std::size_t>(page));
        rc != 0) {
        cl_log(LOG_ERR, "posix_memalign(%ld) failed %s", page, std::strerror(rc));
        return -1;
    }
    const std::unique_ptr<void, decltype(&std::free)> buf(raw, &std::free);

    timeval now{};
    gettimeofday(&now, nullptr);
    // The microseconds pick one of 1024 pages: with 4096-byte pages and a remainder of 10 the
    // offset is 40 KB, byte 40960, which is page-aligned.
    long long offset_kb = static_cast<long long>(page) * (now.tv_usec % 1024) / 1024;
    // An offset past the end of a small device falls back to its start.
    if (offset_kb > size_kb) offset_kb = 0;
    for (int attempt = 1; attempt <= kReadTries; ++attempt) {
        const ssize_t n = pread(fd.get(), buf.get(), static_cast<std::size_t>(page), offset_kb * 1024);
        // Any read without an error will do, even a short one; the data itself is not looked at.
        if (n >= 0) return 0;
        const int err = errno;
        // Only EAGAIN and EINTR are worth another try. Ten tries have nine pauses of 200 ms
        // between them, 1.8 seconds at most, and the tenth failure is final.
        if ((err != EAGAIN && err != EINTR) || attempt == kReadTries) {
            cl_log(LOG_ERR, "Read %s(startoffset=%lldK) failed %s", dev.c_str(), offset_kb, std::strerror(err));
            return -1;
        }
        pause_ms(kEagainPauseMs);
    }
    return -1;
}

int lvm_deactivate(const std::string& dev) {
    // An unreadable device fails here and lvchange is not started on it.
    if (check_device_readable(dev) != 0) return -1;
    return run_retry({"lvchange", "-an", dev}, kUmountTries, output::no_stderr);
}
