// The one reader of /etc/ha.d/authkeys for every program that needs the
// cluster key (the daemon's key slots, the remote-execution pair): the line
// rules, the key slots by number and the key in force.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cvha {

inline constexpr int AUTHKEYS_SLOTS = 16;            // key numbers 0..15
inline constexpr std::size_t AUTHKEYS_LINE_MAX = 5120;  // lines are read in pieces of 5119 characters

// A line the reader refused or passed over.
enum class authkeys_fault {
    bad_auth_line,  // a line beginning with 'a' that is not "auth NUMBER" (refused)
    invalid_line,   // fewer than two items (refused)
    bad_number,     // a key number outside 0..15 (refused)
    no_key,         // a key line without its key word (passed over)
};

struct authkeys_note {
    authkeys_fault fault;
    int lineno;          // 1-based
    int number = 0;      // bad_number: the number read
    std::string method;  // no_key: the method word
};

struct authkeys_content {
    std::array<std::optional<std::string>, AUTHKEYS_SLOTS> keys;  // key by number
    int authnum = -1;           // number of the last `auth` line, -1 none
    bool auth_line_seen = false;
    int current = -1;           // slot of the key in force, -1 none
    int refused = 0;            // refused lines
    std::vector<authkeys_note> notes;  // in line order
};

// Reads authkeys text: blanks before a line are skipped, empty lines and
// lines beginning with '#' too; "auth N" names the key in force, which is
// the key of the first line "N method key" after it; every other line is a
// number, a method word and a key word, separated by blanks (the key ends at
// the first blank, as every node reads it).
[[nodiscard]] authkeys_content parse_authkeys(std::FILE* f);

// The key in force when the file had no refused line, else nullopt.
[[nodiscard]] std::optional<std::string> authkeys_current_key(const authkeys_content& c);

}  // namespace cvha
