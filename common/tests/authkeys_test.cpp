// The authkeys reader shared by the daemon and the remote-execution pair.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/authkeys.h"

namespace {

cvha::authkeys_content parse(const std::string& text) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(fmemopen(const_cast<char*>(text.data()), text.size(), "r"),
                                                       std::fclose);
    return cvha::parse_authkeys(f.get());
}

TEST(Authkeys, KeyInForceAsEveryNodeReadsIt) {
    struct Case {
        const char* text;
        const char* key;  // null: no usable key
    } cases[] = {
        {"auth 1\n1 sha1 secret\n", "secret"},
        // The key is one word: the rest of the line is not part of it.
        {"auth 1\n1 sha1 two words\n", "two"},
        {"auth 1\n1 sha1\tsecret\ttrailing\r\n", "secret"},
        {"  # comment\n\nauth 2\n1 md5 one\n2 crc two\n", "two"},
        {"1 sha1 first\nauth 1\n", nullptr},           // the auth line must come first
        {"auth 1\n1 sha1 a\nauth 2\n", nullptr},       // a new number needs its own key line
        {"auth 1\n1 sha1 a\n16 sha1 b\n", nullptr},    // a refused line refuses the file
        {"auth 1\n1 sha1 a\nx sha1 b\n", nullptr},
        {"auth one\n1 sha1 a\n", nullptr},
        {"auth 1\n2 sha1\n1 sha1 a\n", "a"},           // a key line without key is passed over
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto key = cvha::authkeys_current_key(parse(c.text));
        if (c.key == nullptr) {
            EXPECT_FALSE(key) << c.text;
        } else {
            EXPECT_EQ(key.value_or("(none)"), c.key) << c.text;
        }
    }
}

TEST(Authkeys, NotesNameTheLineAndNeverTheKey) {
    const auto c = parse("auth 1\nawful\n1 sha1 k\n99 sha1 x\n3 md5\nlonely\n");
    ASSERT_EQ(c.notes.size(), 4u);
    EXPECT_EQ(c.notes[0].fault, cvha::authkeys_fault::bad_auth_line);
    EXPECT_EQ(c.notes[0].lineno, 2);
    EXPECT_EQ(c.notes[1].fault, cvha::authkeys_fault::bad_number);
    EXPECT_EQ(c.notes[1].number, 99);
    EXPECT_EQ(c.notes[2].fault, cvha::authkeys_fault::no_key);
    EXPECT_EQ(c.notes[2].method, "md5");
    EXPECT_EQ(c.notes[3].fault, cvha::authkeys_fault::invalid_line);
    EXPECT_EQ(c.refused, 3);
    EXPECT_EQ(c.current, 1);
    EXPECT_EQ(c.keys[1].value_or(""), "k");
}

}  // namespace
