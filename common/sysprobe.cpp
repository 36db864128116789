// Kill by command name, the lock-disk device check, kernel modules and the
// LVM lookups. Values that reach a shell line are quoted words.
#include "common/sysprobe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/shellword.h"
#include "common/util.h"

namespace {

// Answers questions about processes, disks, modules and volume groups, mostly by running system
// commands and picking words out of their output. Lines pass through read_line, which bounds their
// length; the LVM lookups add lvm_listing, which handles repeated runs and the exit status, and
// leave only the matching of a line to their callers. Most lookups return 1 for found and 0 for
// not found, while the module functions return 0 for success. Output strings are written only on
// success.
constexpr std::size_t kProcessNameMax = 32;
constexpr std::size_t kPsLineMax = 511;
constexpr std::size_t kCommandMax = 255;
constexpr std::size_t kNetAddrMax = 64;
constexpr std::size_t kVgPathMax = 255;
constexpr std::size_t kPvsLineMax = 511;
constexpr std::size_t kPvscanLineMax = 1023;
constexpr std::size_t kPvscanWordMax = 128;
constexpr int kLvmRuns = 3;


// Reads one line (line end removed, cut to max characters); false at the end.
bool read_line(FILE* fp, std::string& line, std::size_t max) {
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    do {
        // getline returns -1 both at the end and on an error. Clearing errno first keeps an old
        // EINTR from making the end of the stream look like an interrupted read, which would
        // repeat the loop.
        errno = 0;
        n = getline(&buf, &cap, fp);
        // The interrupted read leaves the stream's error flag set; it is cleared before the next
        // try.
        if (n < 0 && errno == EINTR) clearerr(fp);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) line.assign(buf, static_cast<std::size_t>(n));
    std::free(buf);
    if (n < 0) return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The whole line has been consumed by now, so the part beyond max is dropped and the next call
    // starts on a fresh line.
    if (line.size() > max) line.resize(max);
    return true;
}

std::vector<std::string> blank_words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Runs an LVM listing: each line goes to match until it answers true (the
// rest is still read, so the command ends normally). A run ended by a signal
// is repeated, 3 runs at most. 1 for exit code 0 with a match; 0 otherwise.
int lvm_listing(const char* func, const std::string& command, std::size_t line_max,
                const std::function<bool(const std::string&)>& match) {
    for (int run = 0; run < kLvmRuns; ++run) {
        cvha::pipe_ptr pipe(popen(command.c_str(), "r"));
        // A failed popen ends the lookup at once; only a run ended by a signal is repeated.
        if (!pipe) {
            cl_log(LOG_ERR, "%s:Open popen fail", func);
            return 0;
        }
        bool found = false;
        std::string line;
        while (read_line(pipe.get(), line, line_max)) {
            // Once found is set, match is not called again, so the first matching line wins and
            // later ones cannot overwrite the caller's result.
            if (!found && match(line)) found = true;
        }
        // release gives up ownership, so pipe_ptr does not close the stream a second time. pclose
        // is called directly because its status decides between repeating and returning.
        const int status = pclose(pipe.release());
        if (status != -1 && WIFSIGNALED(status)) continue;
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && found ? 1 : 0;
    }
    cl_log(LOG_ERR, "%s exit fail!!", command.c_str());
    return 0;
}

}  // namespace

// grep only narrows the list, as it matches anywhere in the line; the loop then compares the last
// path component exactly. In "root 812 1 0 10:02 ? 00:00:01 /usr/sbin/foo" word 1 is the process
// number and word 7 the command, so the name "foo" signals 812. A command shown without a slash is
// passed over. The result is 0 even when nothing matched or a kill failed; -1 means a name that is
// empty or over 32 characters, or a failed popen.
int kill_process(const std::string& name, int sig) {
    if (name.empty() || name.size() > kProcessNameMax) return -1;
    const std::string command = "ps -ef | grep " + cvha::shell_quote(name) + "|grep -v grep";
    cvha::pipe_ptr pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        cl_log(LOG_ERR, "%s: popen failed", "kill_process");
        return -1;
    }
    const std::string self = std::to_string(getpid());
    std::string line;
    while (read_line(pipe.get(), line, kPsLineMax)) {
        std::vector<std::string> words;
        if (ha_conver_value_to_list(line, words) != 0 || words.size() <= 7) continue;
        std::string cmd = words[7].substr(0, kCommandMax);
        cmd = cmd.substr(0, cmd.find('\n'));
        const std::size_t slash = cmd.rfind('/');
        if (slash == std::string::npos || cmd.substr(slash + 1) != name) continue;
        const std::string& pid = words[1];
        if (pid == self) continue;
        char* end = nullptr;
        const long value = std::strtol(pid.c_str(), &end, 10);
        // The word must be a number to its last character and above 0, because kill treats 0 and
        // negative values as process groups.
        if (end == pid.c_str() || *end != '\0' || value <= 0) continue;
        cl_log(LOG_INFO, "kill %s-[%s] with %s", cmd.c_str(), pid.c_str(), strsignal(sig));
        kill(static_cast<pid_t>(value), sig);
    }
    return 0;
}

int disk_validate(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        cl_log(LOG_CRIT, "%s %d: stat error", "disk_validate", 31);
        return 0;
    }
    // Character devices pass as well as block devices, although the message speaks only of the
    // latter.
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) {
        cl_log(LOG_ERR, "Warning: %s is not a block device.", path.c_str());
        return 0;
    }
    // Opening with O_DIRECT shows whether the device accepts unbuffered access. Nothing is read or
    // written.
    const int fd = open(path.c_str(), O_RDWR | O_DIRECT | O_SYNC);
    if (fd < 0) {
        cl_log(LOG_ERR, "%s %d: Open fail: %s", "disk_validate", 51, strerror(errno));
        return 0;
    }
    int result = 0;
    int sector = 0;
    int flags = 0;
    // The sector size itself is not used; what counts is that the device answers the query. Each
    // further step runs only if the one before succeeded, and close below is reached from every
    // branch.
    if (ioctl(fd, BLKSSZGET, &sector) != 0) {
        cl_log(LOG_ERR, "%s %d: MSG: %s", "disk_validate", 59, strerror(errno));
    } else if ((flags = fcntl(fd, F_GETFD)) < 0) {
        cl_log(LOG_ERR, "%s %d: fcntl(F_GETFD)", "disk_validate", 66);
    } else if (fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        cl_log(LOG_ERR, "%s %d: fcntl(F_SETFD)", "disk_validate", 72);
    } else {
        result = 1;
    }
    close(fd);
    return result;
}

int insmod_module(const std::string& modname) {
    if (modname.empty()) {
        std::fprintf(stderr, "%s modname:%p\n", "insmod_module", static_cast<const void*>(nullptr));
        return -1;
    }
    // The 1 from cshell_system_p is turned into 0 for success, and any other result into 1. An
    // empty name gave -1 above.
    return cshell_system_p("modprobe " + cvha::shell_quote(modname) + ">> /dev/null 2>&1", 0) == 1
               ? 0
               : 1;
}

int check_module_insmod(const std::string& modname) {
    if (modname.empty()) {
        std::fprintf(stderr, "%s modname:%p\n", "check_module_insmod",
                     static_cast<const void*>(nullptr));
        return -1;
    }
    return cshell_system_p("lsmod | grep " + cvha::shell_quote(modname) + ">> /dev/null 2>&1", 0) ==
                   1
               ? 0
               : 1;
}

int ha_get_diskmount_type_by_dev(const std::string& dev) {
    if (dev.empty()) {
        std::fprintf(stderr, "%s dev:%p\n", "ha_get_diskmount_type_by_dev",
                     static_cast<const void*>(nullptr));
        return -1;
    }
    // LVM is asked first, so a device that lvdisplay knows is 1 without a look at its text.
    // Otherwise 2 means that the part taken up to the colon is an IPv4 address in digits; a host
    // name there gives 0.
    if (cshell_system_p("lvdisplay " + cvha::shell_quote(dev) + " >/dev/null 2>&1", 0) == 1) return 1;
    const std::string host = ha_strncpy(dev, kNetAddrMax, ':');
    struct in_addr addr {};
    return inet_pton(AF_INET, host.c_str(), &addr) == 1 ? 2 : 0;
}

// "/dev/mapper/vg0-lv1" gives the text between "/mapper/" and the next dash, "vg0". "/dev/vg0/lv1"
// gives the directory before the last slash and "/dev/vg0" the last component, again "vg0". A bare
// "vg0" is taken as it is, while "vg0/lv1", with no slash left after the cut, returns 0. On 0
// vgname is unchanged.
int ha_get_lvm_vgname(const std::string& path, std::string& vgname) {
    const std::string copy = path.substr(0, kVgPathMax);
    std::string group;
    const std::size_t mapper = copy.find("/mapper/");
    const std::size_t dash =
        mapper == std::string::npos ? std::string::npos : copy.find('-', mapper + 8);
    if (mapper != std::string::npos && dash != std::string::npos) {
        group = copy.substr(mapper + 8, dash - (mapper + 8));
    } else if (const std::size_t cut = copy.rfind('/'); cut != std::string::npos) {
        const std::string rest = copy.substr(0, cut);
        const std::size_t first = rest.find('/');
        if (first == std::string::npos) return 0;
        const std::size_t last = rest.rfind('/');
        group = first == last ? copy.substr(cut + 1) : rest.substr(last + 1);
    } else {
        group = copy;
    }
    if (group.empty()) return 0;
    vgname = group;
    return 1;
}

int get_pvname_by_pvs_cmd(const std::string& vgname, std::string& pvname) {
    std::string found;
    const int result = lvm_listing("get_pvname_by_pvs_cmd", "pvs", kPvsLineMax, [&](const std::string& line) {
        const std::vector<std::string> words = blank_words(line);
        // Word 0 is the physical volume and word 1 its group. The "/dev/" test also drops the
        // heading line.
        if (words.size() < 2 || words[1] != vgname || !starts_with(words[0], "/dev/")) return false;
        found = words[0];
        return true;
    });
    if (result != 1) {
        cl_log(LOG_DEBUG, "Get pvname by pvs failed");
        return 0;
    }
    pvname = found;
    return 1;
}

int pvscan_word_after(const std::string& line, const std::string& label, std::string& word) {
    if (label.empty()) return 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 0;
    // Only a label standing alone between blanks or line ends counts. In "xVG VG vg0" the match at
    // 1 is rejected because of the x before it, the search goes on from 3, and the one at 4 yields
    // "vg0".
    while ((at = line.find(label, at)) != std::string::npos) {
        const std::size_t end = at + label.size();
        const bool whole = (at == 0 || blank(line[at - 1])) && (end == line.size() || blank(line[end]));
        if (whole) break;
        at = end;
    }
    if (at == std::string::npos) return 0;
    std::size_t start = at + label.size();
    while (start < line.size() && blank(line[start])) ++start;
    std::size_t stop = start;
    while (stop < line.size() && !blank(line[stop])) ++stop;
    if (stop == start) return 0;
    // A word of 128 characters or more is refused rather than cut, since a shortened device or
    // group name would be a different name.
    if (stop - start >= kPvscanWordMax) {
        cl_log(LOG_ERR, "len of value is too small.");
        return 0;
    }
    word = line.substr(start, stop - start);
    return 1;
}

int get_pvname_by_pvscan_cmd(const std::string& vgname, std::string& pvname) {
    std::string found;
    const std::string command = "pvscan | grep " + cvha::shell_quote(vgname);
    const int result =
        lvm_listing("get_pvname_by_pvscan_cmd", command, kPvscanLineMax, [&](const std::string& line) {
            std::string pv;
            std::string vg;
            // Both words must come from the same line, and the group is compared exactly because
            // grep also passes lines that merely contain the name.
            if (pvscan_word_after(line, "PV", pv) != 1 || !starts_with(pv, "/dev/")) return false;
            if (pvscan_word_after(line, "VG", vg) != 1 || vg != vgname) return false;
            found = pv;
            return true;
        });
    if (result != 1) return 0;
    pvname = found;
    return 1;
}

int ha_get_lvm_pvdisk(const std::string& vgname, std::string& pvname) {
    if (vgname.empty()) {
        cl_log(LOG_ERR, "%s  vgname: %p , pvname: %p", "ha_get_lvm_pvdisk",
               static_cast<const void*>(nullptr), static_cast<const void*>(&pvname));
        return 0;
    }
    // pvscan runs only when pvs gave no match; pvname is still unchanged at that point.
    if (get_pvname_by_pvs_cmd(vgname, pvname) == 1) return 1;
    return get_pvname_by_pvscan_cmd(vgname, pvname);
}

// True means that SIGKILL was sent; false means that SIGTERM could not be sent or that a probe no
// longer reached the process. With 5 probes of 2 seconds it has about 10 seconds to end, and with
// 0 probes SIGKILL follows at once.
bool terminate_or_kill(int pid, int probes, unsigned probe_s) {
    if (kill(pid, SIGTERM) != 0) return false;
    // Cancels a pending alarm of the calling process, so that SIGALRM does not break into the
    // waits below.
    alarm(0);
    for (int i = 0; i < probes; ++i) {
        sleep(probe_s);
        // Signal 0 delivers nothing and only tests whether the process can be signalled.
        if (kill(pid, 0) != 0) return false;
    }
    kill(pid, SIGKILL);
    return true;
}
