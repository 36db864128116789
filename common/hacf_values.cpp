// Values of ha.cf read alike by both daemons.
#include "common/hacf_values.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/c_ptr.h"
#include "common/cfreader.h"

namespace cvha {

// Parses two kinds of ha.cf value: the on/off switch that read_worklink_hb_switch gathers over the
// whole file, passing each value word through this function, and time texts that time_value_ms
// turns into milliseconds. The functions share no state, and the match with "off" is
// case-sensitive, so "OFF" counts as on.
int worklink_hb_word(const char* word) { return std::strcmp(word, "off") == 0 ? 0 : 1; }

int read_worklink_hb_switch(const std::string& path) {
    int on = 1;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return on;
    file_ptr file(f);
    std::string line;
    while (cf_read_line(f, CF_LONG_LINE_MAX, line)) {
        line = line.substr(0, line.find('#'));
        constexpr const char* seps = " \t\r\n,";
        std::size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos) continue;
        std::size_t end = line.find_first_of(" \t", pos);
        // The keyword ends at a blank or tab only, so "worklink_hb,off" is a different word and
        // its line is skipped.
        if (line.compare(pos, end == std::string::npos ? std::string::npos : end - pos, "worklink_hb") != 0) continue;
        pos = end;
        while (pos != std::string::npos && (pos = line.find_first_not_of(seps, pos)) != std::string::npos) {
            end = line.find_first_of(seps, pos);
            // Each word overwrites the one before, so the last in the file decides: "worklink_hb
            // off, on" gives 1. A line with the keyword alone leaves the switch as it was.
            on = worklink_hb_word(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos).c_str());
            pos = end;
        }
    }
    return on;
}

long time_value_ms(const char* text) {
    if (text == nullptr) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text)) && *text != '.') return -1;
    // Cutting the number out by its characters keeps strtod from taking exponents or hex: "1e3"
    // stops after "1", and "e3" then fails as a unit.
    std::size_t n = std::strspn(text, "0123456789.");
    double value = std::strtod(std::string(text, n).c_str(), nullptr);
    const char* unit = text + n;
    while (*unit == ' ' || *unit == '\t') ++unit;
    double ms;
    // Only two letters are compared, which lets "msec" and "usec" through as well.
    if (strncasecmp(unit, "ms", 2) == 0) {
        ms = value;
    } else if (strncasecmp(unit, "us", 2) == 0) {
        ms = value / 1000.0;
    } else if (*unit == '\0' || *unit == '\n' || *unit == '\r') {
        ms = value * 1000.0;
    } else {
        return -1;
    }
    // Adding 0.5 before the cut rounds to the nearest millisecond: "1500us" is 1.5 and gives 2,
    // "400us" is 0.4 and gives 0.
    return static_cast<long>(ms + 0.5);
}

}  // namespace cvha
