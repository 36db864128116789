// Readers of the numbers that cluster and client messages carry as text.
// The daemon's control fields are lowercase hexadecimal ("%lx"); a reader
// accepts exactly that: 1 to 16 digits 0-9 a-f and nothing else (no sign,
// blank, "0x", upper case or trailing text). The resource manager's fields
// are decimal ("%d", "%u"): an optional '-' and 1 to 19 digits 0-9 that fit
// in 64 bits, nothing else.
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

// The decimal number written in text; nullopt for null or any other text.
[[nodiscard]] std::optional<std::int64_t> parse_dec_field(const char* text);

// The decimal number in the message's field; nullopt when the field is
// missing or holds any other text.
[[nodiscard]] std::optional<std::int64_t> dec_field(const ha_msg* msg, const char* name);

}  // namespace cvha
