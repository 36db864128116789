// cvhahide stand-in: the congestion key written into and removed from
// .mirror_conn; any other command line is refused and changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

int hide(const std::string& args) {
    const int status = std::system((std::string(CVHAHIDE_BUILD_PATH) + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Cvhahide : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        ASSERT_EQ(sethostname("n1", 2), 0);
        cvha_test::write_file(cvha::HA_CF, "node n1 127.0.0.1\n");
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "2\n");
    }
};

TEST_F(Cvhahide, AddsAndDeletesTheMirrorConnectionKey) {
    EXPECT_EQ(hide("-add mirror_conn 0 -nonlog"), 0);
    EXPECT_EQ(cvha_test::read_file(cvha::MIRROR_CONN), "mirror_conn 0\n");
    EXPECT_EQ(hide("-add mirror_conn 0"), 0);  // logged, same file
    EXPECT_EQ(cvha_test::read_file(cvha::MIRROR_CONN), "mirror_conn 0\n");
    // No other node to remove it on: the local file goes, the outcome is the remote one.
    (void)hide("-delete mirror_conn -nonlog");
    EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
    EXPECT_NE(access(cvha::HIDE_CF, F_OK), 0);
}

TEST_F(Cvhahide, RefusesOtherCommandLines) {
    for (const char* args : {"", "-add mirror_conn", "-add samehost 1 -nonlog", "-delete snmpdelay",
                             "-display", "-add mirror_conn 0 extra -nonlog"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(hide(args), 255);
        EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
        EXPECT_NE(access(cvha::HIDE_CF, F_OK), 0);
    }
}

}  // namespace
