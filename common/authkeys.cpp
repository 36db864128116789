// The authkeys reader shared by the daemon and the remote-execution pair,
// so both take the same key from the same line.
#include "common/authkeys.h"

#include <cstring>

namespace cvha {

namespace {

std::vector<std::string> split_blanks(const char* line) {
    std::vector<std::string> words;
    const char* p = line;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') ++p;
        // Trailing blanks end here; without this test they would add an empty last word and upset
        // the callers' word counts.
        if (*p == '\0') break;
        const char* w = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        words.emplace_back(w, p);
    }
    return words;
}

// Succeeds when the word starts with an integer; text after the digits is not looked at.
bool read_int(const std::string& word, int* out) { return std::sscanf(word.c_str(), "%d", out) == 1; }

}  // namespace

authkeys_content parse_authkeys(std::FILE* f) {
    authkeys_content c;
    int lineno = 0;
    char buf[AUTHKEYS_LINE_MAX];
    // A null stream gives the empty content. A line longer than the buffer arrives in several
    // pieces, and each piece is counted and parsed as a line of its own.
    while (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) {
        ++lineno;
        // Cuts at the first CR or LF, so DOS line ends do not become part of the key. With neither
        // present it rewrites the existing terminator.
        buf[std::strcspn(buf, "\r\n")] = '\0';
        const char* line = buf;
        while (*line == ' ' || *line == '\t') ++line;
        if (*line == '\0' || *line == '#') continue;
        const std::vector<std::string> words = split_blanks(line);
        if (*line == 'a') {
            int num = 0;
            if (words.size() < 2 || words[0] != "auth" || !read_int(words[1], &num)) {
                c.notes.push_back({authkeys_fault::bad_auth_line, lineno, 0, {}});
                ++c.refused;
                continue;
            }
            // The key of a new number must follow this line.
            if (num != c.authnum) c.current = -1;
            c.authnum = num;
            c.auth_line_seen = true;
            continue;
        }
        int num = 0;
        if (words.size() < 2 || !read_int(words[0], &num)) {
            c.notes.push_back({authkeys_fault::invalid_line, lineno, 0, {}});
            ++c.refused;
            continue;
        }
        // Must come before the slot is indexed. It also precedes the missing-key test, so "99 md5"
        // is refused rather than passed over.
        if (num < 0 || num >= AUTHKEYS_SLOTS) {
            c.notes.push_back({authkeys_fault::bad_number, lineno, num, {}});
            ++c.refused;
            continue;
        }
        if (words.size() < 3) {
            c.notes.push_back({authkeys_fault::no_key, lineno, num, words[1]});
            continue;
        }
        c.keys[static_cast<std::size_t>(num)] = words[2];
        // Only a key line read after its auth line takes effect: "1 md5 x" followed by "auth 1"
        // fills slot 1 but leaves current at -1. Before any auth line authnum is -1, which no
        // accepted number equals.
        if (num == c.authnum) c.current = num;
    }
    return c;
}

std::optional<std::string> authkeys_current_key(const authkeys_content& c) {
    // A single refused line withholds the key, even if the key itself was read well. A current of
    // 0 or more always names a filled slot, because parse_authkeys stores the key before setting
    // it.
    if (c.refused != 0 || c.current < 0) return std::nullopt;
    return c.keys[static_cast<std::size_t>(c.current)];
}

}  // namespace cvha
