// Local value validators of the administration library. Pure functions of
// their text (check_nodelist_value also reads the node names of ha.cf); the
// refusal messages are the ones the operator sees, one line each.
#include "admin/validate.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "admin/kvfile.h"
#include "common/c_ptr.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/util.h"

namespace {

// Checks single text values and reports 0 for accepted or -1 for refused, mostly with a message to
// the operator. Numeric checks share digits_value, which parses without overflow, and in_range,
// which applies the bounds; address checks rely on inet_pton and then narrow its answer. A null
// text is refused before it is read. The node list check is the widest: it splits the value, looks
// for repeats, then compares each name with a given list or with ha.cf.
bool is_c_digit(char c) { return c >= '0' && c <= '9'; }
bool is_c_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of an all-digit text, saturated: a text too long for any
// integer compares above every bound. nullopt when a character is not a digit.
std::optional<unsigned long long> digits_value(const char* text) {
    unsigned long long v = 0;
    // Below the cap, v * 10 + 9 still fits. Above it v stops growing, but the remaining characters
    // are still examined, so forty digits and a letter give nullopt, not a large number.
    constexpr unsigned long long cap = std::numeric_limits<unsigned long long>::max() / 10 - 10;
    for (const char* p = text; *p != '\0'; ++p) {
        if (!is_c_digit(*p)) return std::nullopt;
        if (v < cap) v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    return v;
}

bool in_range(unsigned long long v, int min, int max) {
    // The value is unsigned, so a negative max admits nothing and a min of zero or less sets no
    // lower bound. Casting a negative bound would turn it into a huge number.
    if (max < 0) return false;
    if (min > 0 && v < static_cast<unsigned long long>(min)) return false;
    return v <= static_cast<unsigned long long>(max);
}

bool ipv4_last_octet_ok(const char* text) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    // In host order the last octet is the low byte. Endings 0 and 255 are refused whatever the
    // netmask is.
    const unsigned last = ntohl(a.s_addr) & 0xffu;
    return last >= 1 && last <= 254;
}

bool yes_no_word(const char* text) {
    // The comparison ignores ASCII case only and does not depend on the locale, so "YES" and "No"
    // pass.
    return g_ascii_strcasecmp(text, "yes") == 0 || g_ascii_strcasecmp(text, "no") == 0;
}

}  // namespace

int check_str_not_empty(const char* text) { return text != nullptr && *text != '\0' ? 0 : -1; }

int check_name_chars(const char* text) {
    if (text == nullptr) return -1;
    if (*text == '\0') {
        std::fprintf(stderr, "The name can't be empty.\n");
        return -1;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        // Works byte by byte on ASCII ranges, so accented or multibyte letters are refused in any
        // locale.
        if (!is_c_digit(*p) && !is_c_alpha(*p) && *p != '-' && *p != '_') {
            std::fprintf(stderr, "The value must be make up by a-z, A-Z, 0-9, '-' and '_'.\n");
            return -1;
        }
    }
    return 0;
}

int check_name(const char* text) {
    if (text == nullptr) return -1;
    return check_name_chars(text);
}

// Compares exactly, case included, and prints nothing; check_nodelist_value words the refusal
// itself.
int check_str_in_list(const std::vector<std::string>& list, const char* text) {
    if (text == nullptr) return -1;
    for (const auto& s : list)
        if (s == text) return 0;
    return -1;
}

int check_abs_path(const char* text) {
    if (text == nullptr) return -1;
    const std::size_t n = std::strlen(text);
    // The empty test must come first, or text[n - 1] would read before the string. "/data" passes,
    // while "/data/" and "/" alone are refused for the closing slash.
    if (n == 0 || text[0] != '/' || text[n - 1] == '/') {
        std::fprintf(stderr, "The file path is not absolutely.\n");
        return -1;
    }
    return 0;
}

int check_yes_no(const char* text) {
    if (text == nullptr) return -1;
    if (yes_no_word(text)) return 0;
    std::fprintf(stderr, "The value must be \"yes\" or \"no\".\n");
    return -1;
}

int check_multinstance_value(const char* text) {
    if (text == nullptr) return -1;
    if (yes_no_word(text) || g_ascii_strcasecmp(text, "mirror") == 0) return 0;
    std::fprintf(stderr, "The value must be \"yes\", \"no\" or \"mirror\".\n");
    return -1;
}

int check_count_or_yes_no(const char* text) {
    if (text == nullptr) return -1;
    // digits_value reads an empty text as 0, so without this test the operator would get the
    // message about numbers. An all-digit text is settled inside: "2" passes and "11" is refused;
    // other texts go on to the word check.
    if (*text != '\0') {
        if (auto v = digits_value(text)) {
            if (in_range(*v, 2, 10)) return 0;
            std::fprintf(stderr,
                         "The value must be between %d to %d digits, or between \"yes\" and \"no\".\n", 2, 10);
            return -1;
        }
    }
    return check_yes_no(text);
}

int check_int_range(const char* text, int min, int max) {
    if (text == nullptr) return -1;
    auto v = digits_value(text);
    if (v && in_range(*v, min, max)) return 0;
    std::fprintf(stderr, "Warning: The value must be between %d and %d.\n", min, max);
    return -1;
}

int check_limitation_percent(const char* text) {
    if (text == nullptr) return -1;
    // The length counts leading zeros, so "0100" is refused here although its value is 100.
    if (std::strlen(text) > 3) {
        std::printf("The max limitation length is 3\n");
        return -1;
    }
    auto v = digits_value(text);
    if (!v) {
        std::printf("input string is not an digit string\n");
        return -1;
    }
    if (*v > 100) {
        std::printf("percentage mustn't exceed 100\n");
        return -1;
    }
    return 0;
}

int check_file_mode(const char* text) {
    if (text == nullptr) return -1;
    const char* bad = "Invalid mode. It must make up by 3 or 4 numbers between 0 and 7.\n";
    const std::size_t n = std::strlen(text);
    if (n != 3 && n != 4) {
        std::fprintf(stderr, "%s", bad);
        return -1;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!is_c_digit(text[i])) return -1;
    for (std::size_t i = 0; i < n; ++i) {
        // A leading fourth digit may be only 0, 1 or 4: "0755" and "4755" pass, "2755" does not.
        // With three digits each may be 0 to 7.
        if (text[i] > '7' || (n == 4 && i == 0 && text[0] != '0' && text[0] != '1' && text[0] != '4')) {
            std::fprintf(stderr, "%s", bad);
            return -1;
        }
    }
    return 0;
}

int check_netprefix(const char* text) {
    if (text == nullptr) return -1;
    if (ha_is_digit_string(text) == 0) {
        if (auto v = digits_value(text); v && in_range(*v, 0, 128)) return 0;
    }
    std::fprintf(stderr, "Invalid netprefix.\n");
    std::fprintf(stderr, "The value must between %d and %d.\n", 0, 128);
    return -1;
}

int check_ipv4_addr(const char* text) {
    if (text == nullptr) return -1;
    if (ipv4_last_octet_ok(text)) return 0;
    std::fprintf(stderr, "Invalid IPv4 address: %s.\n", text);
    return -1;
}

int check_ipv6_addr(const char* text) {
    if (text == nullptr) return -1;
    in6_addr a{};
    if (inet_pton(AF_INET6, text, &a) == 1) return 0;
    std::fprintf(stderr, "Invalid IPv6 address: %s.\n", text);
    return -1;
}

int check_netmask(const char* text) {
    if (text == nullptr) return -1;
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) == 1) {
        const std::uint32_t m = ntohl(a.s_addr);
        const std::uint32_t inverted = ~m;
        // Ones then zeros: the inverted mask plus one is a power of two.
        const bool contiguous = (inverted & (inverted + 1)) == 0;
        if (contiguous && (m & 0xff000000u) == 0xff000000u) return 0;
    }
    std::fprintf(stderr, "Invalid netmask.\n");
    return -1;
}

// The family found decides the rest: IPv4 is always held to the last-octet rule, while the IPv6
// type is examined only when class_check is 1. A refused IPv4 ending is printed whatever verbose
// says; a refused IPv6 type only when verbose is above 0.
int check_ip_addr(const char* text, int class_check, int verbose) {
    if (text == nullptr) return -1;
    char family = 0;
    if (read_iptype_by_ipaddr(text, family, verbose) != 0) return -1;
    if (family == 4) {
        if (ipv4_last_octet_ok(text)) return 0;
        std::fprintf(stderr, "Invalid IP address: %s.\n", text);
        return -1;
    }
    if (class_check != 1) return 0;
    const int type = get_ipv6_type(text);
    if (type == 2 || type == 5 || type == 6 || type == 7) return 0;
    if (verbose > 0) {
        std::fprintf(stderr, "'%s' is a(an) %s, which is invalid,  please input a %s or %s.\n", text,
                     g_ipv6_type[type], g_ipv6_type[5], g_ipv6_type[2]);
    }
    return -1;
}

int check_nodelist_value(const char* value, const std::vector<std::string>* allowed) {
    if (value == nullptr || *value == '\0') {
        std::fprintf(stderr, "Warning: Parameter is null.\n");
        return -1;
    }
    gint argc = 0;
    gchar** argv = nullptr;
    GError* error = nullptr;
    // Splits by shell quoting rules, so a quoted name with a space is one word. A value of blanks
    // alone fails with the empty-string code.
    if (!g_shell_parse_argv(value, &argc, &argv, &error)) {
        // The code must be read before g_clear_error frees the error.
        const bool empty = error != nullptr && error->domain == G_SHELL_ERROR &&
                           error->code == G_SHELL_ERROR_EMPTY_STRING;
        g_clear_error(&error);
        std::fprintf(stderr, empty ? "Parameter error.\n" : "parse_argv failed.\n");
        return -1;
    }
    // Owns the word array from here on, so each later return frees it; argv stays usable as a
    // plain view.
    cvha::c_ptr<gchar*, g_strfreev> words(argv);
    if (argc <= 0) {
        std::fprintf(stderr, "Parameter error.\n");
        return -1;
    }
    for (gint i = 1; i < argc; ++i) {
        // Each word is compared with those before it: in "a b a" the third word meets the first,
        // and the list is refused before any membership test.
        for (gint j = 0; j < i; ++j) {
            if (std::strcmp(argv[i], argv[j]) == 0) {
                std::fprintf(stderr, "Warning: The node %s is repeated.\n", argv[i]);
                return -1;
            }
        }
    }
    // Declared outside the branch because ref may point to it until the end of the function.
    std::vector<std::string> cluster;
    const std::vector<std::string>* ref = allowed;
    if (ref == nullptr) {
        // An empty cluster list is an error of its own; otherwise the first node would be blamed
        // for not being in the cluster.
        if (read_key_values_from_file(cvha::HA_CF, "node", 1, cluster) != 0 || cluster.empty()) {
            std::fprintf(stderr, "Error: Get node list of the cluster failed.\n");
            return -1;
        }
        ref = &cluster;
    }
    for (gint i = 0; i < argc; ++i) {
        if (check_str_in_list(*ref, argv[i]) != 0) {
            std::fprintf(stderr, "Warning: The node '%s' does not in %s.\n", argv[i],
                         allowed != nullptr ? "service nodelist" : "cluster");
            return -1;
        }
    }
    return 0;
}

// Removes every trailing CR and LF in any mix, so "a\r\n\n" becomes "a"; line ends inside the text
// stay, and an empty buffer is left alone.
void strip_line_end(std::string& buffer) {
    while (!buffer.empty() && (buffer.back() == '\n' || buffer.back() == '\r')) buffer.pop_back();
}
