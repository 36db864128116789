// Readers of the numbers that cluster and client messages carry as text. A
// sender writes them as lowercase hexadecimal ("%lx"); a reader accepts
// exactly that: 1 to 16 digits 0-9 a-f and nothing else (no sign, blank,
// "0x", upper case or trailing text).
#pragma once

#include <cstdint>
#include <optional>

#include "common/glue.h"

namespace cvha {

// The number written in text; nullopt for null or any other text.
[[nodiscard]] std::optional<std::uint64_t> parse_hex_field(const char* text);

// The number in the message's field; nullopt when the field is missing or
// holds any other text.
[[nodiscard]] std::optional<std::uint64_t> hex_field(const ha_msg* msg, const char* name);

}  // namespace cvha
