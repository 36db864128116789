// Library start-up: paths, local node name, product type, mirror version
// class from a drbdadm stand-in on PATH; the tools' command-line log lines.
#include "admin/com_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::read_file;
using cvha_test::write_file;

// Fixture that gives com_init a controlled machine: a reset sandbox, the host name n1 and a fresh
// directory at the front of PATH, so that a script written by drbdadm() is found before an
// installed tool. The com_ globals outlive a test, which is why SetUp clears the product type and
// mirror class, and TearDown puts the old PATH back.
class ComInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        bin_ = cvha_test::make_temp_dir();
        old_path_ = std::getenv("PATH");
        setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
        // Needs the privilege to change the host name. A failed assertion in SetUp skips the test
        // body, so no test runs under the real name.
        ASSERT_EQ(sethostname("n1", 2), 0);
        com_product_type = 0;
        com_drbd_version = 0;
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    // A drbdadm that records its call and reports version (none: no line).
    void drbdadm(const std::string& version) {
        // Each run appends a line to the calls file, so a test can tell whether the tool was
        // started. The kernel version line is printed in every case: with an empty version there
        // is output, but not the line looked for.
        std::string script = "#!/bin/sh\necho called >> " + bin_ + "/calls\necho 'DRBD_KERNEL_VERSION=x'\n";
        if (!version.empty()) script += "echo 'DRBDADM_VERSION=" + version + "'\n";
        write_file(bin_ + "/drbdadm", script, 0755);
    }
    void product_type(int t) { write_file(cvha::PRODUCT_TYPE_FILE, std::to_string(t) + "\n"); }
    std::string bin_, old_path_;
};

TEST_F(ComInitTest, PathsAndLocalNode) {
    (void)com_init(0, 0);  // only the paths and the node name matter here
    EXPECT_EQ(com_hacf_path, "/etc/ha.d/ha.cf");
    EXPECT_EQ(com_haservices_path, "/etc/ha.d/haservices.xml");
    EXPECT_EQ(com_online_status_path, "/var/corvaneha/online_status.xml");
    EXPECT_EQ(com_lockdisk_state_path, "/var/corvaneha/lockdisk.xml");
    EXPECT_EQ(com_peer_hacf_base, "/var/run/corvaneha/ha.cf");
    EXPECT_EQ(com_peer_haservices_base, "/var/run/corvaneha/haservices.xml");
    EXPECT_STREQ(com_init_script, "/etc/init.d/corvaneha");
    EXPECT_EQ(com_local_node, "n1");

    // Same-host mode takes the name from nodeinfo: 131 characters fit, more are cut.
    write_file(cvha::SAME_HOSTNAME_CF, "1\n");
    // 131 characters come back whole and 140 lose their last 9, so both lengths must give the same
    // name.
    for (std::size_t len : {131u, 140u}) {
        write_file(cvha::NODEINFO, std::string(len, 'x') + "\n");
        (void)com_init(0, 0);
        EXPECT_EQ(com_local_node, std::string(131, 'x'));
    }
}

TEST_F(ComInitTest, MirrorVersionClass) {
    struct Case {
        const char* version;
        // 8.3 gives class 0, 8.4 class 1 and 9.0 class 2. "8." without a minor number still gives
        // 1, and a missing version line is an error.
        int result, klass;
    } cases[] = {{"8.4.3", 0, 1}, {"8.3.16", 0, 0}, {"9.0.1", 0, 2}, {"8.", 0, 1}, {"", -1, 7}};
    product_type(2);
    for (const auto& c : cases) {
        drbdadm(c.version);
        // 7 is the class of no version in the table, so finding it after the failing case proves
        // that the global was left alone.
        com_drbd_version = 7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(com_init(1, 1), c.result) << c.version;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(com_product_type, 2);
        EXPECT_EQ(com_drbd_version, c.klass) << c.version;
        if (c.result != 0) {
            // rfind with start position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(err.rfind("fgets fail: ", 0), 0u) << err;
        }
    }
}

TEST_F(ComInitTest, NoDetectionWithoutMirrors) {
    drbdadm("8.3.16");
    com_drbd_version = 0;
    product_type(4);
    // Type 4 is read and stored, yet the call returns -1 without asking drbdadm for a version.
    EXPECT_EQ(com_init(1, 1), -1);
    EXPECT_EQ(com_product_type, 4);
    // A tool that does not read the product type (cvhastat) keeps class 0.
    product_type(2);
    com_product_type = 0;
    EXPECT_EQ(com_init(1, 0), -1);
    EXPECT_EQ(com_product_type, 0);
    // Covers both com_init calls above: a single run of the script would have left a line here.
    EXPECT_EQ(read_file(bin_ + "/calls"), "");
    EXPECT_EQ(com_drbd_version, 0);
}

TEST_F(ComInitTest, UnreadableProductTypeEndsTheTool) {
    // No product type file was written in this test. The statement runs in a child process, so its
    // exit does not end the test program.
    EXPECT_EXIT((void)com_init(1, 1), testing::ExitedWithCode(255), "Get product type failed.");
}

TEST_F(ComInitTest, CommandLine) {
    const char* argv[] = {"cvhasrv", "-add", "web", nullptr};
    EXPECT_EQ(com_command_line(3, const_cast<char* const*>(argv)), "cvhasrv -add web");
    // "cvhasrv " and the long word make 2008 characters, of which 1023 are kept.
    std::string longword(2000, 'a');
    const char* argv2[] = {"cvhasrv", longword.c_str(), nullptr};
    EXPECT_EQ(com_command_line(2, const_cast<char* const*>(argv2)).size(), 1023u);
}

}  // namespace
