// Values of ha.cf that both daemons read with the same rule, so that
// corvaneha and orc never disagree about them.
#pragma once

#include <string>

namespace cvha {

// The work-link heartbeat switch of one `worklink_hb` value word: "off"
// turns it off, any other word on.
[[nodiscard]] int worklink_hb_word(const char* word);

// The switch over the whole file: on at first, then each value word of each
// `worklink_hb` line in file order (blanks and commas separate words, '#'
// starts a comment). On when the file cannot be read.
[[nodiscard]] int read_worklink_hb_switch(const std::string& path);

// A time value in milliseconds: a number (decimals allowed) followed by
// "ms"/"msec" (milliseconds), "us"/"usec" (microseconds, any case) or nothing
// (seconds); -1 for anything else.
[[nodiscard]] long time_value_ms(const char* text);

}  // namespace cvha
