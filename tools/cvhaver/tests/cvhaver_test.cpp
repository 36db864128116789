// cvhaver run as the built program: each command line's output and exit
// status, and that it needs no configuration file.
#include <gtest/gtest.h>

#include <string>

#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"

namespace {

cvha_test::ProgramResult run(const std::string& args) {
    return cvha_test::run_program(std::string(CVHAVER_BUILD_PATH) + " " + args + " 2>/dev/null");
}

const std::string kUsage = std::string("Usage: ") + CVHAVER_BUILD_PATH +
                           " [OPTION][ARGUMENT]...\n\t -version\n\t -version-detail\n\t -help\n";

TEST(Cvhaver, CommandLines) {
    cvha_test::reset_sandbox();  // no product type, no ha.cf: nothing is read
    struct Case {
        const char* args;
        int status;
        std::string out;
    } cases[] = {
        {"-version", 0, "HA version: V5\n"},
        {"-version-detail", 0, "HA detailed version: 5.0.1_rc6, release: 20171225\n"},
        {"--version", 0, "HA version: V5\n"},
        {"-help", 0, kUsage},
        {"-help -version", 0, kUsage},
        {"", 255, kUsage},
        {"version", 255, "Invalid argument -- 'version'\n" + kUsage},
        {"-version -help x", 255, "Too more arguments!\n" + kUsage},
        {"-version -version-detail", 255, "Command error!\n" + kUsage},
        {"-version -version", 255, "Command error!\n" + kUsage},
        {"-nosuch", 255, "Command error!\n" + kUsage},
        {"-version=1", 255, "Command error!\n" + kUsage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // Logging is set up, but no command line is logged.
    EXPECT_EQ(cvha_test::read_file(cvha::HA_LOG).find("execute cmd"), std::string::npos);
}

}  // namespace
