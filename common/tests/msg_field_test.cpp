/*
 * Pins down which texts count as numbers in message fields, for unsigned hexadecimal and signed
 * decimal values. Tables drive the two parsers directly; then real messages are built to check the
 * readers that look a field up by name. Refusal is an empty optional, which keeps it apart from a
 * valid 0.
 */
#include "common/msg_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "common/ha_msg_ptr.h"

namespace {

using cvha::parse_hex_field;

TEST(MsgField, AcceptsExactlyWhatASenderWrites) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"3f", 0x3f},
        {"6762a1b0", 0x6762a1b0},
        {"ffffffffffffffff", UINT64_MAX},
        {"0000000000000001", 1},         // 16 digits still fit
        {"", std::nullopt},
        {"10000000000000000", std::nullopt},  // 17 digits: beyond 64 bits
        {"3F", std::nullopt},            // "%lx" writes lower case
        {"0x1f", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"12g", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_hex_field(c.text), c.want) << '"' << c.text << '"';
    }
    EXPECT_EQ(parse_hex_field(nullptr), std::nullopt);
}

TEST(MsgField, ReadsTheNamedFieldOfAMessage) {
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    ASSERT_TRUE(m);
    ASSERT_EQ(ha_msg_add(m.get(), "seq", "2a"), HA_OK);
    ASSERT_EQ(ha_msg_add(m.get(), "hg", "2A"), HA_OK);
    EXPECT_EQ(cvha::hex_field(m.get(), "seq"), 0x2au);
    // A field that is present but malformed gives the same empty result as the absent one below,
    // so a caller cannot tell the two apart.
    EXPECT_EQ(cvha::hex_field(m.get(), "hg"), std::nullopt);
    EXPECT_EQ(cvha::hex_field(m.get(), "ts"), std::nullopt);
    EXPECT_EQ(cvha::hex_field(nullptr, "seq"), std::nullopt);
}

}  // namespace

namespace {

TEST(MsgField, DecimalFieldsAcceptOnlyPlainIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // The limits are tried from both sides. INT64_MIN has a magnitude one above INT64_MAX, so it
    // cannot be read as a positive int64 and then negated. 4292734719 exceeds a signed 32-bit
    // integer and must come back whole.
    const Case cases[] = {
        {"0", 0},
        {"-1", -1},
        {"4292734719", 4292734719LL},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cvha::parse_dec_field(c.text), c.want) << '"' << c.text << '"';
    }
    EXPECT_EQ(cvha::parse_dec_field(nullptr), std::nullopt);
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    ASSERT_TRUE(m);
    // Stored by the message library's own integer writer, so this also checks that the parser
    // accepts the text it produces.
    ASSERT_EQ(ha_msg_add_int(m.get(), "seqno", -7), HA_OK);
    EXPECT_EQ(cvha::dec_field(m.get(), "seqno"), -7);
    EXPECT_EQ(cvha::dec_field(m.get(), "orc_seq"), std::nullopt);
}

}  // namespace
