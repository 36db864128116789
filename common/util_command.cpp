// Shell-command runners. Each family has its own retry rule and callers
// choose by it; a run ended by a signal always counts as failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/spawn_read.h"
#include "common/util.h"

namespace {

// Runs external programs either through a shell (popen, system) or straight from an argument
// vector with posix_spawnp, waits for them and turns the wait status into a result. ha_system,
// ha_run_argv and ha_popen repeat a run that did not exit 0 until their tries are used up. The
// cshell functions repeat only runs ended by a signal and compare the exit code with the expected
// one. mysystem and ha_spawn_read run once and hand back output. Pipe owns the popen stream for
// the functions that read from a shell, which take the output to its end before closing.
constexpr std::size_t kMaxCshellCommand = 1024;  // refused at this length or more
constexpr int kCshellRuns = 3;
constexpr long kPopenPauseUs = 2000;
constexpr long kSystemDefaultPauseUs = 200;
constexpr int kMysystemReads = 10;

// The exit code of a wait status: 128 + signal for a killed run, 255 when
// the wait itself failed.
int exit_result(int status) {
    if (status == -1) return 255;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL is 9, so a run killed by it gives 137, the same number as a command that itself
    // exited with 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

// The argument vector as exec wants it (ending in a null pointer).
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow the strings' own storage, so argv must stay alive and unchanged until
    // the spawn call returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// True only when the waited-for process itself died of a signal. A shell that outlives its killed
// command exits normally with 128 + signal, which is not a killed run here.
bool killed(int status) { return status != -1 && WIFSIGNALED(status); }

// Removes the line end ("\n" or "\r\n") and nothing else.
void strip_line_end(std::string& line) {
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
}

// An open read pipe; closed (and waited for) once.
class Pipe {
public:
    explicit Pipe(const std::string& command) : fp_(popen(command.c_str(), "r")) {}
    bool ok() const { return fp_ != nullptr; }
    FILE* get() const { return fp_.get(); }
    // The wait status of the command (-1 when it cannot be had).
    int close() { return fp_ ? pclose(fp_.release()) : -1; }
    // Reads one whole line (line end kept); false at end of output. Reads
    // interrupted by a signal are retried.
    bool read_line(std::string& line) {
        line.clear();
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n;
        int interrupted = 0;
        // At a plain end of output the error flag is clear, so an EINTR left in errno by an
        // earlier call starts no retry. The count ends the loop at the 1000th interruption.
        while ((n = getline(&buf, &cap, fp_.get())) < 0 && errno == EINTR && ferror(fp_.get()) &&
               ++interrupted < 1000) {
            clearerr(fp_.get());
        }
        if (n >= 0) line.assign(buf, static_cast<std::size_t>(n));
        // getline may allocate the buffer even when it fails, so it is freed on both paths.
        std::free(buf);
        return n >= 0;
    }
    void drain() {
        char buf[4096];
        for (;;) {
            const size_t n = fread(buf, 1, sizeof buf, fp_.get());
            if (n > 0) continue;
            // Reached only when fread gave nothing: an interruption is cleared and retried, while
            // end of output or another error ends the loop.
            if (ferror(fp_.get()) && errno == EINTR) {
                clearerr(fp_.get());
                continue;
            }
            break;
        }
    }

private:
    // close() releases this pointer before pclose, so the destructor has nothing left to close and
    // a second close() gives -1.
    cvha::pipe_ptr fp_;
};

}  // namespace

int ha_system(const std::string& command, int tries, long pause_us) {
    // At least one run takes place, so the initial 0 in result is never returned for a command
    // that did not run.
    if (tries < 1) tries = 1;
    if (pause_us <= 0) pause_us = kSystemDefaultPauseUs;
    int result = 0;
    for (int run = 0; run < tries; ++run) {
        // The pause falls between runs only: 3 tries sleep at most twice.
        if (run != 0) usleep(static_cast<useconds_t>(pause_us));
        result = exit_result(std::system(command.c_str()));
        if (result == 0) break;
    }
    return result;
}

// Gives the raw wait status, or -1 when the program could not be started or waited for;
// exit_result makes an exit code of it. No shell is involved, so the arguments need no quoting.
int ha_spawn_wait(const std::vector<std::string>& argv, argv_output out) {
    if (argv.empty()) return -1;
    std::vector<char*> args = argv_pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out == argv_output::to_stderr) {
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else if (out == argv_output::discard) {
        // File actions run in the order they are added: stdout must be opened first, so that
        // stderr becomes a duplicate of it.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (out == argv_output::no_stderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (out == argv_output::append_log) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, cvha::HA_LOG, O_WRONLY | O_APPEND | O_CREAT, 0640);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, and no child exists to wait for.
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

int ha_run_argv(const std::vector<std::string>& argv, int tries, long pause_us, argv_output out) {
    if (tries < 1) tries = 1;
    if (pause_us <= 0) pause_us = kSystemDefaultPauseUs;
    int result = 0;
    for (int run = 0; run < tries; ++run) {
        if (run != 0) usleep(static_cast<useconds_t>(pause_us));
        // A program that cannot be started gives -1, which becomes 255 and is retried like any
        // other failure.
        result = exit_result(ha_spawn_wait(argv, out));
        if (result == 0) break;
    }
    return result;
}

int ha_spawn_read(const std::vector<std::string>& argv, std::string& output, std::size_t max) {
    output.clear();
    if (argv.empty()) return -1;
    int fds[2];
    // Close-on-exec leaves the child only its stdout and stderr duplicates, and keeps other
    // programs started meanwhile from holding the write end open.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args = argv_pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop, or the loop would never see end of
    // file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    // Read to the end, so the program never dies of a full pipe.
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With max 5000, a first read of 4096 bytes leaves room for 904. Once room is 0, further
        // output is read and dropped.
        const std::size_t room = max > output.size() ? max - output.size() : 0;
        output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exit_result(status);
}

int ha_popen(const std::string& command, int tries, const std::optional<std::string>& pattern,
             bool* found) {
    // Reset once, not for each run: a match in a failed run still counts after the retries.
    if (found != nullptr) *found = false;
    if (tries < 1) tries = 1;
    int result = 0;
    for (int run = 0; run < tries; ++run) {
        if (run != 0) usleep(kPopenPauseUs);
        Pipe pipe(command);
        // A popen failure ends the call at once, whatever tries are left.
        if (!pipe.ok()) return -1;
        if (pattern) {
            std::string line;
            while (pipe.read_line(line)) {
                strip_line_end(line);
                if (found != nullptr && line.find(*pattern) != std::string::npos) *found = true;
            }
        } else {
            pipe.drain();
        }
        result = exit_result(pipe.close());
        if (result == 0) break;
    }
    return result;
}

int mysystem(const std::string& command, std::string& line, std::size_t size) {
    Pipe pipe(command);
    if (!pipe.ok()) return -1;
    // Up to kMysystemReads attempts while the read is interrupted.
    std::string first;
    bool got = false;
    for (int attempt = 0; attempt < kMysystemReads; ++attempt) {
        char* buf = nullptr;
        size_t cap = 0;
        // getline leaves errno alone at end of output, so an old EINTR would otherwise pass for an
        // interruption.
        errno = 0;
        const ssize_t n = getline(&buf, &cap, pipe.get());
        if (n >= 0) first.assign(buf, static_cast<std::size_t>(n));
        std::free(buf);
        if (n >= 0) {
            got = true;
            break;
        }
        if (errno != EINTR) break;
        clearerr(pipe.get());
    }
    pipe.drain();  // the command runs to its end rather than dying of SIGPIPE
    // Only the first line counts, not how the command ended.
    (void)pipe.close();
    // A command without output fails here, and line keeps its old value.
    if (!got) return -1;
    // size counts a terminator, as for a C buffer, and the cut comes before the line end is
    // removed: size 5 turns "hello\n" into "hell", size 6 into "hello". Zero is handled apart
    // because size - 1 would wrap.
    if (size == 0) {
        first.clear();
    } else if (first.size() > size - 1) {
        first.resize(size - 1);
    }
    remove_crlf(first);
    line = first;
    return 0;
}

// One family: retry killed runs, then compare the exit code. run_once gives
// the wait status of a run, or nullopt when the run could not be started.
template <typename RunOnce>
static int cshell_run(const std::string& command, int expected, RunOnce run_once,
                      int start_failure) {
    // An overlong command is not run and counts as a mismatch, not as a start failure.
    if (command.size() >= kMaxCshellCommand) return 0;
    for (int run = 0; run < kCshellRuns; ++run) {
        const std::optional<int> status = run_once();
        if (!status) return start_failure;
        // Only a killed run comes round again, without a pause; a normal exit settles the answer
        // even when its code is the wrong one.
        if (killed(*status)) continue;
        if (*status == -1 || !WIFEXITED(*status)) return 0;
        return WEXITSTATUS(*status) == expected ? 1 : 0;
    }
    cl_log(LOG_ERR, "%s exit fail!!", command.c_str());
    return 0;
}

int cshell_system_p(const std::string& command, int expected) {
    // A failed popen gives -1 here, so callers can tell it from a mismatch (0); the other two
    // cshell functions give 0 for both.
    return cshell_run(
        command, expected,
        [&]() -> std::optional<int> {
            Pipe pipe(command);
            if (!pipe.ok()) {
                std::fprintf(stderr, "ERROR %s:popen failed.", "cshell_system_p");
                return std::nullopt;
            }
            pipe.drain();
            return pipe.close();
        },
        -1);
}

int cshell_system_s(const std::string& command, int expected) {
    return cshell_run(
        command, expected, [&]() -> std::optional<int> { return std::system(command.c_str()); }, 0);
}

int cshell_system_o(const std::string& command, const std::optional<std::string>& pattern,
                    int expected, std::string& last_line, std::size_t size) {
    last_line.clear();
    std::string whole_last;
    const int matched = cshell_run(
        command, expected,
        [&]() -> std::optional<int> {
            // Cleared for each run, so that output of a killed run does not survive into the next.
            last_line.clear();
            whole_last.clear();
            Pipe pipe(command);
            if (!pipe.ok()) {
                cl_log(LOG_ERR, "%s:Open popen fail", "cshell_system_o");
                return std::nullopt;
            }
            std::string line;
            while (pipe.read_line(line)) {
                strip_line_end(line);
                whole_last = line;
            }
            last_line = whole_last.substr(0, size == 0 ? 0 : size - 1);
            return pipe.close();
        },
        0);
    if (matched != 1) return 0;
    // The pattern is sought in the uncut last line, so it may match text that size removed from
    // last_line.
    if (pattern && whole_last.find(*pattern) == std::string::npos) return 0;
    return 1;
}

int check_process_pid(pid_t pid) {
    struct stat st {};
    const std::string dir = std::string(cvha::PROC_DIR) + "/" + std::to_string(pid);
    // 0 means that some process has this number now, not that it is the one the caller once
    // started.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}
