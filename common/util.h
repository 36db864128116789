// Stateless helpers every program links: text trimming and copying, tests on
// lists of strings, shell-command runners with their retry rules, file
// reading and copying, and small probes of /proc.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------- text

// Copies src until n characters are copied, the stop character or the end
// of src is reached; the stop character is not copied.
[[nodiscard]] std::string ha_strncpy(std::string_view src, std::size_t n, char stop);

// When start is non-zero, skips src up to and including its first
// occurrence (nothing is copied when it does not occur within n positions),
// then copies like ha_strncpy up to the stop character. n bounds the source
// positions scanned, the skipped prefix included.
[[nodiscard]] std::string ha_strncpy2(std::string_view src, std::size_t n, char start, char stop);

// The text from its first character that is neither a blank nor a tab (empty
// for a text of blanks only); nullopt for an empty text.
[[nodiscard]] std::optional<std::string> get_nonspace_str_from_line(std::string_view text);

// Removes every trailing CR and LF character.
void remove_crlf(std::string& text);

// Removes leading and trailing blanks and tabs.
void remove_space(std::string& text);

// 0 if the text is non-empty and all decimal digits, -1 otherwise.
[[nodiscard]] int ha_is_digit_string(std::string_view text);

// Lower-cases the text in place; 0.
[[nodiscard]] int ha_tolower(std::string& text);

// ---------------------------------------------------------------- string lists
// An empty list plays the part of the null list: the tests below give their
// failure value (and standard-error line) for it.

// 1 if an element equals text, 0 if none; -1 for an empty list, with
// "is_data_exist_in_list iflist:%p  ifname:%p \n" on standard error.
[[nodiscard]] int is_data_exist_in_list(const std::vector<std::string>& list, std::string_view text);

// The same test with inverted codes: 0 present, 1 absent, -1 empty list.
[[nodiscard]] int ha_check_data_exist_in_list(const std::vector<std::string>& list, std::string_view text);

// 0 if a and b hold the same members (order free); -1 otherwise or if either is empty.
[[nodiscard]] int listcmp(const std::vector<std::string>& a, const std::vector<std::string>& b);

// 0 if a and b share no member; -1 if they share one or either is empty.
[[nodiscard]] int listcmp_dif(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Splits both texts into shell words and returns listcmp_dif of the lists
// (so -1 also when a text yields no word).
[[nodiscard]] int nodescmp_dif(std::string_view a, std::string_view b);

// Splits text into words by shell quoting rules into out: 0, or -1 if the
// text cannot be parsed or has no word (out is then untouched).
[[nodiscard]] int ha_conver_value_to_list(std::string_view text, std::vector<std::string>& out);

// Appends the elements to buffer's contents, separated by single blanks
// (none after the last): 0, -1 for an empty list.
[[nodiscard]] int conver_list_to_value(const std::vector<std::string>& list, std::string& buffer);

// ---------------------------------------------------------------- commands
// Results that carry an exit code report a run ended by a signal as
// 128 + the signal number: such a run has failed.

// Runs command with system(); while the result is non-zero and tries remain
// (tries <= 1 means one run), waits pause_us microseconds (200 when <= 0) and
// runs it again. Returns the exit code of the last run (128 + signal for a
// killed run, 255 when system() itself fails).
[[nodiscard]] int ha_system(const std::string& command, int tries, long pause_us);

// Where the output of a program run from an argument vector goes.
enum class argv_output {
    inherit,     // the caller's standard output and error
    to_stderr,   // standard output onto standard error
    discard,     // both on /dev/null
    no_stderr,   // standard error on /dev/null
    append_log,  // both appended to the cluster log file
};

// Runs argv (the program searched on PATH, no shell) with standard input on
// /dev/null and waits for it: its wait status, or -1 when it cannot be
// started or waited for.
[[nodiscard]] int ha_spawn_wait(const std::vector<std::string>& argv, argv_output out);

// ha_spawn_wait with the retry rule of ha_system. Returns the exit code of
// the last run (128 + signal for a killed run, 255 when the program cannot
// be started or waited for).
[[nodiscard]] int ha_run_argv(const std::vector<std::string>& argv, int tries, long pause_us,
                              argv_output out);

// Runs command through a read pipe and reads its output to the end. With a
// pattern, each output line (line end removed) is searched and *found set to
// true on a hit (found is set false first). While the result (exit code, or
// 128 + signal) is non-zero and tries remain, waits 2 ms and runs again.
// Returns the last result, or -1 when the pipe cannot be opened.
int ha_popen(const std::string& command, int tries,
             const std::optional<std::string>& pattern = std::nullopt, bool* found = nullptr);

// Runs command and puts its first output line, cut to size-1 characters and
// without trailing CR/LF, into line. 0 when a line was read; -1 when none
// came or the pipe cannot be opened. The exit code is not examined.
[[nodiscard]] int mysystem(const std::string& command, std::string& line, std::size_t size);

// Runs command through popen/pclose (output discarded), repeating while the
// run ends by a signal, 3 runs at most. 1 if the exit code equals expected,
// else 0; 0 without running a command of 1024 characters or more; -1 with
// "ERROR cshell_system_p:popen failed." on standard error when the pipe
// cannot be opened; 0 with the log error "%s exit fail!!" after 3 killed runs.
[[nodiscard]] int cshell_system_p(const std::string& command, int expected);

// The same with system() (no -1 result).
[[nodiscard]] int cshell_system_s(const std::string& command, int expected);

// As cshell_system_p, but last_line receives the command's last output line
// (line end removed, cut to size-1 characters). 1 if the exit code matches
// and, with a pattern, the last line contains it; else 0. A pipe that cannot
// be opened is logged "cshell_system_o:Open popen fail" and gives 0.
int cshell_system_o(const std::string& command, const std::optional<std::string>& pattern,
                    int expected, std::string& last_line, std::size_t size);

// 0 if /proc/<pid> exists, else -1.
[[nodiscard]] int check_process_pid(pid_t pid);

// ---------------------------------------------------------------- files

// Reads the file's lines (pieces of up to 4095 characters, line ends kept)
// into out; unless keep_comments, lines containing '#' are skipped. 0 if out
// is not empty, else -1 (out emptied). "Can not read file %s.\n" or
// "Can not open file %s.\n" on standard error for a file that cannot be read.
[[nodiscard]] int read_file_line(const std::string& path, std::vector<std::string>& out, bool keep_comments);

// Copies src to dst in 10240-byte blocks; dst is replaced whole. 0 on
// success; -1 if src does not exist (silently), a file cannot be opened (log
// "fopen %s failed") or a write, flush or close fails (log "fwrite to file %s
// failed").
[[nodiscard]] int ha_copyfile(const std::string& src, const std::string& dst);

// Copies with "cp <src> <dst> >> /dev/null 2>&1" (paths shell-quoted) run
// once. 0 on success; 1 if src does not exist, or the copy fails (log "'%s'
// failed" with the command line).
[[nodiscard]] int copy_file(const std::string& src, const std::string& dst);

// 1 if the file is missing, cannot be opened or is empty; 0 otherwise.
[[nodiscard]] int is_file_empty(const std::string& path);

// Deletes the online status file's .bak copy if present, then the file;
// returns the result of the second deletion (0, or -1).
[[nodiscard]] int remove_online_status();

// 0 if some line of /proc/mounts holds text as whole words, 1 if none does;
// -1 for an empty text or an unreadable /proc/mounts.
[[nodiscard]] int _check_disk_mounted(std::string_view text);
