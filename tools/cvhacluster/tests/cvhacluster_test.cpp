// cvhacluster: the -check answers (exit statuses the node checks read), the
// refused command lines and the usage, run as the built program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

struct Result {
    int status;
    std::string out;
};

Result run(const std::string& args) {
    Result r{-1, ""};
    FILE* fp = popen((std::string(CVHACLUSTER_BUILD_PATH) + " " + args + " 2>/dev/null").c_str(), "r");
    if (fp == nullptr) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, fp) != nullptr) r.out += buf;
    const int st = pclose(fp);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

class Cvhacluster : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
    }
};

TEST_F(Cvhacluster, CheckAnswersAreExitStatuses) {
    ASSERT_EQ(sh("ip link add cc0 type veth peer name cc1 && ip link set cc0 up && "
                 "ip addr add 192.0.2.12/24 dev cc0 && ip -6 addr add 2001:db8::12/64 dev cc0 nodad"),
              0);
    struct Case {
        const char* args;
        int status;
    };
    const Case table[] = {
        {"-check -ip 192.0.2.12 -nonlog", 0},
        {"-check -ip 192.0.2.1 -nonlog", 1},
        {"-check -ip 192.0.2.123 -nonlog", 1},
        {"-check -ip 2001:db8::12 -nonlog", 0},
        {"-check -ip 2001:db8:0::12", 0},
        {"-check -ip 2001:db8::1 -nonlog", 1},
        {"-check -nic cc0", 0},
        {"-check -nic cc1", 1},
        {"-check -nic cc", 2},
        {"-check -nic cc0 -nonlog", 0},
        {"-check -mount /proc -nonlog", 0},
        {"-check -mount /pro -nonlog", 1},
        {"-check -mount /dev/sdc1", 1},
    };
    for (const auto& c : table) EXPECT_EQ(run(c.args).status, c.status) << c.args;
    sh("ip link del cc0");
}

TEST_F(Cvhacluster, WrongCommandLinesAreRefusedWithTheUsage) {
    const char* refused[] = {
        "-check", "-check -nonlog", "-mount /proc", "-ip 192.0.2.1", "-nic lo", "-check -mount",
        "-check -mount /proc -ip 192.0.2.1", "-check -mount /proc extra", "-unknown", "-check=x -nic lo",
    };
    for (const char* args : refused) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 255) << args;
        EXPECT_EQ(r.out.rfind("Command error!\nUsage: ", 0), 0u) << args << "\n" << r.out;
    }
    Result r = run("");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
    r = run("a b c d e f g h");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Too more arguments!\nUsage: ", 0), 0u) << r.out;
    r = run("check -nic lo");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Invalid argument -- 'check'\nUsage: ", 0), 0u) << r.out;
}

TEST_F(Cvhacluster, HelpShowsHiddenLinesOnlyWithVv) {
    const std::string hidden = "\t -check {-mount <disk> | -ip <ipaddr> | -nic <nic-name>}\n";
    Result r = run("-help vv");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(hidden), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\t -ping <ipaddr>\n\t -display [code | product-type | <key>]\n\t -help\n"), std::string::npos);
    r = run("-help x");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(hidden), std::string::npos);
    EXPECT_EQ(r.out.find("Command error!"), std::string::npos);
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "3\n");
    r = run("-help");
    EXPECT_NE(r.out.find("\t -delete {-node <node-name> | -hb {-ucast} <nic-name> | -lockdisk <disk-name>}\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
