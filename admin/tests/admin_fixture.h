// A three-node cluster on loopback inside the unit-test sandbox: this node n1
// (127.0.0.1) and the ravden servers of n2 (127.0.0.2) and n3 (127.0.0.3),
// each with its own file root (a file /x of node nK is <root K>/x, and its
// commands start in its root).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "admin/com_init.h"
#include "platform/rav/tests/rav_harness.h"
#include "tests/support/sandbox.h"

namespace admin_test {

inline const char* kThreeNodes = "node n1 127.0.0.1\nnode n2 127.0.0.2\nnode n3 127.0.0.3\n";

// A call's result and what it wrote on standard error.
struct Outcome {
    int rc;
    std::string err;
};

template <typename F>
Outcome run(F f) {
    testing::internal::CaptureStderr();
    const int rc = f();
    return {rc, testing::internal::GetCapturedStderr()};
}

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        rav_test::install_ravlet();
        rav_test::write_authkeys("cluster-secret");
        ASSERT_EQ(sethostname("n1", 2), 0);
        cvha_test::write_file(cvha::HA_CF, kThreeNodes);
        local_ = cvha_test::make_temp_dir();
        ASSERT_EQ(chdir(local_.c_str()), 0);
        for (int i = 0; i < 2; ++i) {
            roots_[i] = cvha_test::make_temp_dir();
            std::filesystem::create_directories(roots_[i] + "/etc/ha.d");
            std::filesystem::create_directories(roots_[i] + "/var/run/corvaneha");
        }
        (void)com_init(0, 0);  // no mirror version is needed by these tests
    }
    void TearDown() override {
        n2_.stop();
        n3_.stop();
        [[maybe_unused]] int r = chdir("/");
    }
    void start_peers() {
        n2_.start("127.0.0.2", roots_[0]);
        n3_.start("127.0.0.3", roots_[1]);
    }
    // The path of file on node 2 or 3.
    std::string on(int node, const std::string& file) const { return roots_[node - 2] + file; }
    // The same file on n1, n2 and n3.
    void write_everywhere(const std::string& file, const std::string& text) const {
        cvha_test::write_file(file, text);
        for (int n : {2, 3}) cvha_test::write_file(on(n, file), text);
    }
    // The file holds text on n1, n2 and n3.
    void expect_everywhere(const std::string& file, const std::string& text) const {
        EXPECT_EQ(cvha_test::read_file(file), text);
        for (int n : {2, 3}) EXPECT_EQ(cvha_test::read_file(on(n, file)), text) << "on n" << n;
    }

    std::string local_;
    std::string roots_[2];
    rav_test::Ravden n2_, n3_;
};

}  // namespace admin_test
