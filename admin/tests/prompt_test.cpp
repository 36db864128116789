// Prompts fed a scripted answer stream through readline's input stream: the
// answers each prompt takes or asks again for, the escape keys, end of
// input, and the prompt texts shown.
#include "admin/prompt.h"

#include <gtest/gtest.h>
#include <readline/readline.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "admin/cli_display.h"
#include "admin/tests/scripted_input.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using Scripted = admin_test::ScriptedInput;

struct YnCase {
    const char* script;
    int default_answer;
    int want;
    bool eof;  // the script ends before an answer
};

TEST(ComAskYn, AnswersDefaultsAndEndOfInput) {
    const YnCase cases[] = {
        {"y\n", -1, 1, false},
        {"YES\n", 0, 1, false},
        {"  no  \n", 1, 0, false},
        {"N\n", -1, 0, false},
        {"\n", 1, 1, false},
        {"\n", 0, 0, false},
        {"\n\ny\n", -1, 1, false},          // no default: asked again
        {"q\nyeah\nn\n", 1, 0, false},      // other words asked again
        {"", 1, 1, true},                   // end of input: the default
        {"", -1, -1, true},
        {"\n", -1, -1, true},               // an empty answer is not an invalid one
        {"maybe\n", 0, 2, true},            // invalid answer before the end: 2
    };
    for (const YnCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "script '" << c.script << "' default " << c.default_answer);
        Scripted in(c.script);
        CaptureStderr();
        int got = com_ask_yn("Continue?", c.default_answer);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(err, c.eof ? "com_ask_yn: readline NULL\n" : "");
    }
}

TEST(ComAskYn, StopsAtTheAnswerAndShowsTheDefault) {
    {
        Scripted in("y\nleft over\n");
        EXPECT_EQ(com_ask_yn("Stop web?", -1), 1);
        EXPECT_EQ(in.unread(), "left over\n");
        EXPECT_NE(in.shown().find("Stop web? [y/n] "), std::string::npos);
    }
    {
        Scripted in("\n");
        EXPECT_EQ(com_ask_yn("Stop web?", 0), 0);
        EXPECT_NE(in.shown().find("Stop web? [y/n] (n) "), std::string::npos);
    }
    {
        Scripted in("\n");
        EXPECT_EQ(com_ask_yn("Stop web?", 7), 7);
        EXPECT_NE(in.shown().find("Stop web? [y/n] (y) "), std::string::npos);
    }
    Scripted in("y\n");
    EXPECT_EQ(com_ask_yn(nullptr, 1), -1);
    EXPECT_EQ(in.unread(), "y\n");
}

struct IntCase {
    const char* script;
    int min, max, default_value, kind;
    int want, want_status;
};

TEST(ComAskInt, NumbersEscapeKeysAndEndOfInput) {
    const IntCase cases[] = {
        {"3\n", 1, 5, -1, ASK_QUIT, 3, CLI_SUCCESS},
        {" 03 \n", 1, 5, -1, ASK_QUIT, 3, CLI_SUCCESS},         // trimmed, leading zero
        {"-1\n+2\n2x\n0x2\n4\n", 1, 5, -1, ASK_QUIT, 4, CLI_SUCCESS},  // signs and letters refused
        {"0\n6\n5\n", 1, 5, -1, ASK_QUIT, 5, CLI_SUCCESS},      // outside the range asked again
        {"\n", 1, 5, 9, ASK_QUIT, 9, CLI_SUCCESS},              // default returned as given
        {"\n\n2\n", 1, 5, -1, ASK_QUIT, 2, CLI_SUCCESS},        // no default: asked again
        {"2147483648\n99999999999999999999\n7\n", 0, INT_MAX, -1, ASK_QUIT, 7, CLI_SUCCESS},
        {"q\ny\n", 1, 5, -1, ASK_QUIT, -1, CLI_QUIT},
        {"q\n\n", 1, 5, 2, ASK_BACK_QUIT, -1, CLI_QUIT},        // the quit question defaults to yes
        {"Q\nn\n3\n", 1, 5, -1, ASK_QUIT, 3, CLI_SUCCESS},      // not confirmed: asked again
        {"b\n", 1, 5, -1, ASK_BACK_QUIT, -1, CLI_BACK},
        {"B\n", 1, 5, 1, ASK_BACK_QUIT, -1, CLI_BACK},
        {"c\n", 1, 5, -1, ASK_CANCEL_QUIT, -1, CLI_CANCEL},
        {"b\n2\n", 1, 5, -1, ASK_CANCEL_QUIT, 2, CLI_SUCCESS},  // b is no key of kind 2
        {"c\n2\n", 1, 5, -1, ASK_BACK_QUIT, 2, CLI_SUCCESS},
        {"b\nc\n1\n", 1, 5, -1, ASK_QUIT, 1, CLI_SUCCESS},
        {"", 1, 5, 3, ASK_CANCEL_QUIT, -1, CLI_SUCCESS},        // end of input: -1, status 0
        {"abc\n", 1, 5, -1, ASK_QUIT, -1, CLI_SUCCESS},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "script '" << c.script << "' kind " << c.kind);
        Scripted in(c.script);
        int status = 42;
        CaptureStderr();
        int got = com_ask_int("Select", c.min, c.max, c.default_value, c.kind, &status);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(status, c.want_status);
        EXPECT_EQ(in.unread(), "");
        bool eof = c.want == -1 && c.want_status == CLI_SUCCESS;
        EXPECT_EQ(err, eof ? "com_ask_int: readline NULL\n" : "");
    }
}

TEST(ComAskInt, PromptTextsAndMissingArguments) {
    {
        Scripted in("q\nn\n1\n");
        int status = 0;
        EXPECT_EQ(com_ask_int("Select a service", 1, 3, -1, ASK_BACK_QUIT, &status), 1);
        std::string shown = in.shown();
        EXPECT_NE(shown.find("Select a service [1-3,b/q] "), std::string::npos);
        EXPECT_NE(shown.find("Are you sure you want to quit? [y/n] (y) "), std::string::npos);
    }
    {
        Scripted in("\n");
        int status = 0;
        EXPECT_EQ(com_ask_int("Node", 0, 2, 2, ASK_CANCEL_QUIT, &status), 2);
        EXPECT_NE(in.shown().find("Node [0-2,c/q] (2) "), std::string::npos);
    }
    {
        Scripted in("1\n");
        int status = 0;
        EXPECT_EQ(com_ask_int("Node", 1, 2, -1, ASK_QUIT, &status), 1);
        EXPECT_NE(in.shown().find("Node [1-2,q] "), std::string::npos);
    }
    Scripted in("1\n");
    int status = 0;
    EXPECT_EQ(com_ask_int(nullptr, 1, 2, -1, ASK_QUIT, &status), -1);
    EXPECT_EQ(com_ask_int("Node", 1, 2, -1, ASK_QUIT, nullptr), -1);
    EXPECT_EQ(in.unread(), "1\n");
}

}  // namespace
