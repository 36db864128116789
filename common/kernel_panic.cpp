// Kernel panic through magic SysRq: the synchronous panic record in the
// cluster log, the trigger sequence that never gives up, and the start-up
// check of the kernel's SysRq support.
#include "common/kernel_panic.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

// Reboots or powers off the host through the kernel's SysRq files, and checks at start-up whether
// the kernel offers SysRq. A panic first puts its message into the cluster log as a synchronous
// fixed-size record, then runs shell lines that enable SysRq and trigger it. The record has to
// come first, since nothing may run after the trigger. A shell line that fails is itself written
// as a record.
constexpr int kPanicReboot = 242;
constexpr int kPanicPowerOff = 243;
constexpr int kRecordSize = 512;
// One less than the record, leaving its last byte for the newline.
constexpr std::size_t kRecordTextMax = 511;
constexpr int kWriteAttempts = 3;
constexpr int kTriggerRuns = 3;
constexpr std::size_t kConfigLineMax = 99;
constexpr const char* kEvent = "Event_KP:";
constexpr const char* kSysrqSupported = "CONFIG_MAGIC_SYSRQ=y";

// A shell line that writes value into a /proc control file.
std::string echo_into(const std::string& value, const char* path) {
    return "echo " + value + " > " + path;
}

void write_record(const std::string& text) {
    kernel_panic_write_record(text.c_str(), static_cast<int>(text.size()));
}

// Runs a SysRq command; its failure is kept as a panic record.
void run_or_record(const std::string& command) {
    // Any result other than 1 counts as failure.
    if (cshell_system_p(command, 0) != 1) write_record(command);
}

}  // namespace

void kernel_panic_write_record(const char* text, int length) {
    // The upper limit keeps the centring offset from going negative and the copy inside the block.
    if (text == nullptr || length < 0 || length > kRecordSize) return;
    void* raw = nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    if (posix_memalign(&raw, page > 0 ? static_cast<std::size_t>(page) : 4096, kRecordSize) != 0) {
        return;
    }
    cvha::c_ptr<char, std::free> block(static_cast<char*>(raw));
    std::memset(block.get(), ' ', kRecordSize);
    // Centres the text between spaces: 100 characters start at (512 - 100) / 2 = 206.
    std::memcpy(block.get() + (kRecordSize - length) / 2, text, static_cast<std::size_t>(length));
    // Written after the text, so a text of the full 512 bytes gives up its last character to the
    // newline.
    block.get()[kRecordSize - 1] = '\n';

    const int fd = open(cvha::HA_LOG, O_RDWR | O_APPEND | O_NONBLOCK | O_SYNC | O_CLOEXEC);
    if (fd < 0) return;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        // Only a complete write ends the loop; with O_APPEND each further attempt adds at the end
        // of the log.
        if (write(fd, block.get(), kRecordSize) == kRecordSize) break;
    }
    fsync(fd);
    close(fd);
}

int kernel_panic(int type, const char* message, int length) {
    if (type != kPanicReboot && type != kPanicPowerOff) return 0;

    if (message != nullptr && length > 0) {
        // Stops at the first null byte or at length, so the message need not be terminated.
        const std::string body(message, strnlen(message, static_cast<std::size_t>(length)));
        std::string text = std::string(ha_timestamp(std::time(nullptr))) + "[" +
                           std::to_string(getpid()) + "] " + kEvent + " " + body;
        if (text.size() > kRecordTextMax) text.resize(kRecordTextMax);
        write_record(text);
    }

    const std::string enable = echo_into("\"1\"", cvha::PROC_SYSRQ);
    cl_log(LOG_INFO, "%s Trigger kernel panic: %s", kEvent, enable.c_str());
    run_or_record(enable);

    // SysRq "b" reboots at once without syncing disks, and "o" powers off.
    const std::string trigger = echo_into(type == kPanicPowerOff ? "o" : "b", cvha::PROC_SYSRQ_TRIGGER);
    cl_log(LOG_INFO, "%s Trigger kernel panic: %s", kEvent, trigger.c_str());
    for (int run = 0; run < kTriggerRuns; ++run) {
        run_or_record(trigger);
        sleep(1);
    }
    // Reached only if the host survived every trigger; the result does not tell this from an
    // unknown type.
    return 0;
}

int kernel_panic_init() {
    // Error output is merged in, so grep's complaint about a missing file reaches the log through
    // last.
    const std::string command =
        std::string(" grep CONFIG_MAGIC_SYSRQ ") + cvha::BOOT_DIR + "/config-$(uname -r) 2>&1";
    cvha::pipe_ptr pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        cl_log(LOG_ERR, "%s:Open popen fail", "kernel_panic_init");
        return 0;
    }
    // Kernels list CONFIG_MAGIC_SYSRQ=y before the SYSRQ_DEFAULT_ENABLE and
    // SYSRQ_SERIAL lines, so support is found on any line, not the last.
    std::string last;
    std::string supported;
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, pipe.get())) >= 0) {
        std::string line(buf, static_cast<std::size_t>(n));
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() > kConfigLineMax) line.resize(kConfigLineMax);
        // The match must be at the start of the line, so a commented-out option does not count.
        if (supported.empty() && line.rfind(kSysrqSupported, 0) == 0) supported = line;
        last = line;
    }
    std::free(buf);
    // release hands the stream over, so it is closed just once and the exit status can be read
    // here.
    const int status = pclose(pipe.release());
    if (status == -1 || WIFSIGNALED(status) || !WIFEXITED(status)) {
        cl_log(LOG_ERR, "%s exit fail", command.c_str());
        return 0;
    }
    const int code = WEXITSTATUS(status);
    // grep found lines, but none of them enables the option itself.
    if (code == 0 && supported.empty()) {
        std::printf("kernel doesn't support CONFIG_MAGIC_SYSRQ!!\n");
        std::fflush(stdout);
        return 0;
    }
    cl_log(LOG_INFO, "%s SUPPORT CONFIG_MAGIC_SYSRQ: %s", kEvent,
           (code == 0 ? supported : last).c_str());
    return code == 0 ? 1 : 0;
}
