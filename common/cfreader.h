// Readers of the line-oriented configuration files under /etc/ha.d (ha.cf,
// hide.cf, .mirror_conn, same_hostname.cf). Each call scans the whole file;
// lines are split by shell quoting rules and comment lines are skipped. The
// readers differ in how a line matches a key, and callers rely on that.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Widths at which lines are cut (the rest of an over-long line is discarded).
inline constexpr std::size_t CF_LINE_MAX = 511;
inline constexpr std::size_t CF_LONG_LINE_MAX = 4095;

// One key/value pair of a text file.
struct kv_t {
    std::string key;
    std::string value;
};

// Fence types of the ha.cf `fence` directive; the table ends with a null name.
struct fence_type_t {
    const char* name;
    int code;
};
extern const fence_type_t g_fence_types[];

// With a key: the second word of every line whose first word equals the key
// or is a leading part of it (prefix rule: a resource named "snmp" in hide.cf
// supplies the value of "snmpdelay"), in file order. Without a key: the first
// word of every non-comment line. Empty when nothing matched or the file is
// unreadable; "open %s error: %s." logged when it cannot be opened.
std::vector<std::string> ha_get_value_from_cffile(const std::string& path,
                                                  const std::optional<std::string>& key);

// The second word of every ha.cf line whose first word equals name exactly.
[[nodiscard]] std::vector<std::string> ha_get_value_from_hacf(const std::string& name);

// Code of the first `fence` value of ha.cf (ipmilan 0, scsi 1, other 2); -1
// when absent or unknown (debug log "fence type '%s' error.").
[[nodiscard]] int ha_get_fence_type_from_hacf();

// Whole lines (line end removed, blanks trimmed) whose first word equals key
// exactly. Logs "access file %s error, %s." / "open %s error: %s.".
[[nodiscard]] std::vector<std::string> read_file_line_by_key(const std::string& path, const std::string& key);

// For every line of read_file_line_by_key: the text after the key and one
// separator character, trimmed (at most 4095 characters).
[[nodiscard]] std::vector<std::string> get_values_from_cf_by_key(const std::string& path, const std::string& key);

// Every non-comment line of at least two words as a pair (value: the further
// words joined by single blanks). 0 when a pair was read, else -1 (out
// emptied); "Can not open file %s.\n" on standard error when it cannot be opened.
[[nodiscard]] int ha_read_kv_flie(const std::string& path, std::vector<kv_t>& out);

// 1 if ha.cf has a line whose first word matches kernel_panic by the prefix
// rule and whose second word begins with "on"; else 0.
[[nodiscard]] int is_kernel_panic_enabled();

// Reads one line of at most width characters from fp into line (line end
// removed); the rest of a longer line is read and discarded. False at end of
// file. Shared by the configuration readers.
[[nodiscard]] bool cf_read_line(FILE* fp, std::size_t width, std::string& line);

// Splits a line by shell quoting rules; nullopt when it cannot be split or
// has no word.
[[nodiscard]] std::optional<std::vector<std::string>> cf_split_line(const std::string& line);
