// Readers of numeric message fields (see msg_field.h).
#include "common/msg_field.h"

namespace cvha {

namespace {
constexpr int kMaxHexDigits = 16;  // a 64-bit number
}

std::optional<std::uint64_t> parse_hex_field(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::uint64_t value = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') {
            d = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            d = *p - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Leading zeros count too, so 17 digits are refused even when the number is small. With at
        // most 16 digits of four bits each, the shift below pushes no set bit out.
        if (++digits > kMaxHexDigits) return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(d);
    }
    return value;
}

std::optional<std::uint64_t> hex_field(const ha_msg* msg, const char* name) {
    if (msg == nullptr || name == nullptr) return std::nullopt;
    // A missing field yields null here, which the parser turns into nullopt.
    return parse_hex_field(ha_msg_value(msg, name));
}

std::optional<std::int64_t> parse_dec_field(const char* text) {
    if (text == nullptr) return std::nullopt;
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    // Refuses both an empty text and a lone "-".
    if (*p == '\0') return std::nullopt;
    // Accumulated as a negative number, so INT64_MIN fits too.
    std::int64_t value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        const int d = *p - '0';
        // Tests before multiplying, because signed overflow is undefined. Division truncates
        // toward zero, so the bound is exact: with value -922337203685477580, d = 8 passes and
        // gives INT64_MIN, while d = 9 is refused.
        if (value < (INT64_MIN + d) / 10) return std::nullopt;
        value = value * 10 - d;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with its
        // minus sign.
        if (value == INT64_MIN) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::int64_t> dec_field(const ha_msg* msg, const char* name) {
    if (msg == nullptr || name == nullptr) return std::nullopt;
    return parse_dec_field(ha_msg_value(msg, name));
}

}  // namespace cvha
