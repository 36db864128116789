// Text helpers and tests on lists of strings (shell-word splitting through
// GLib's argument parser).
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/util.h"

// Cuts, trims and compares strings, splits a text into shell words and joins a list with spaces.
// nodescmp_dif parses both its texts with ha_conver_value_to_list and passes the lists to
// listcmp_dif; the list tests rest on contains, which matches whole strings exactly. Result codes
// differ between neighbours: for a word that is present, is_data_exist_in_list gives 1 and
// ha_check_data_exist_in_list gives 0.
std::string ha_strncpy(std::string_view src, std::size_t n, char stop) {
    std::string out;
    for (std::size_t i = 0; i < n && i < src.size() && src[i] != stop; ++i) {
        out.push_back(src[i]);
    }
    return out;
}

std::string ha_strncpy2(std::string_view src, std::size_t n, char start, char stop) {
    std::size_t i = 0;
    if (start != '\0') {
        // n limits the position in src, not the length of the result: "a=bcd;e" with n 4, start
        // '=' and stop ';' gives "bc".
        const std::size_t limit = std::min(n, src.size());
        while (i < limit && src[i] != start) ++i;
        if (i >= limit) return {};
        ++i;  // past the start character
    }
    std::string out;
    for (; i < n && i < src.size() && src[i] != stop; ++i) {
        out.push_back(src[i]);
    }
    return out;
}

std::optional<std::string> get_nonspace_str_from_line(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto pos = text.find_first_not_of(" \t");
    // Text of blanks alone gives an empty string, while empty text gives nullopt.
    if (pos == std::string_view::npos) return std::string();
    return std::string(text.substr(pos));
}

void remove_crlf(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

void remove_space(std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const auto last = text.find_last_not_of(" \t");
    // A non-blank was found above, so last is valid: in "  a b " first is 2 and last 4, which
    // keeps 3 characters.
    text = text.substr(first, last - first + 1);
}

int ha_is_digit_string(std::string_view text) {
    if (text.empty()) return -1;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    return 0;
}

int ha_tolower(std::string& text) {
    // tolower takes only unsigned char values or EOF, so a negative char must be converted first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return 0;
}

static bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

int is_data_exist_in_list(const std::vector<std::string>& list, std::string_view text) {
    if (list.empty()) {
        std::fprintf(stderr, "%s iflist:%p  ifname:%p \n", __func__, static_cast<const void*>(nullptr),
                     static_cast<const void*>(text.data()));
        return -1;
    }
    return contains(list, text) ? 1 : 0;
}

int ha_check_data_exist_in_list(const std::vector<std::string>& list, std::string_view text) {
    if (list.empty()) {
        std::fprintf(stderr, "%s iflist:%p  ifname:%p \n", __func__, static_cast<const void*>(nullptr),
                     static_cast<const void*>(text.data()));
        return -1;
    }
    return contains(list, text) ? 0 : 1;
}

int listcmp(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return -1;
    // Both directions are checked, so order and repeats do not matter: a, a, b equals b, a.
    for (const auto& s : a) {
        if (!contains(b, s)) return -1;
    }
    for (const auto& s : b) {
        if (!contains(a, s)) return -1;
    }
    return 0;
}

int listcmp_dif(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return -1;
    for (const auto& s : a) {
        if (contains(b, s)) return -1;
    }
    return 0;
}

int nodescmp_dif(std::string_view a, std::string_view b) {
    std::vector<std::string> la;
    std::vector<std::string> lb;
    // Text that cannot be parsed gives -1, the same answer as a shared word.
    if (ha_conver_value_to_list(a, la) != 0 || ha_conver_value_to_list(b, lb) != 0) return -1;
    return listcmp_dif(la, lb);
}

int ha_conver_value_to_list(std::string_view text, std::vector<std::string>& out) {
    // The parser needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(copy.c_str(), &argc, &argv, nullptr)) return -1;
    std::vector<std::string> words;
    for (gint i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    g_strfreev(argv);
    // out is replaced only on success; a failed parse leaves it as it was.
    if (words.empty()) return -1;
    out = std::move(words);
    return 0;
}

int conver_list_to_value(const std::vector<std::string>& list, std::string& buffer) {
    if (list.empty()) return -1;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Words are added after whatever buffer already holds, with no space before the first.
        if (i != 0) buffer.push_back(' ');
        buffer += list[i];
    }
    return 0;
}
