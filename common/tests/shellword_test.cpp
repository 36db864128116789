// Shell quoting of single values.
#include "common/shellword.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Sends quotes, a variable, backquotes and a backslash through a real shell; a split value would
// lose its spaces, since printf %s joins its arguments.
TEST(ShellWordTest, QuotedValueIsOneWord) {
    const std::string value = "a'b\"c $HOME `x`; y \\";
    FILE* p = popen(("printf %s " + cvha::shell_quote(value)).c_str(), "r");
    char buf[128] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), value);
}

}  // namespace
