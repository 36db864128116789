// One value as one shell word: every value from outside that goes into a
// shell command line passes through here.
#pragma once

#include <string>
#include <string_view>

namespace cvha {

// The text quoted so that the shell reads it back as exactly one word,
// whatever quotes, $, backquotes, ; or blanks it holds.
[[nodiscard]] std::string shell_quote(std::string_view text);

}  // namespace cvha
