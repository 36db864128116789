// cvhacluster: the -check answers (exit statuses the node checks read), the
// refused command lines and the usage, each command form reaching its
// operation, and the log lines, run as the built program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"

namespace {

using Result = cvha_test::ProgramResult;

// Hands the words to a shell after the program path, so quotes inside args group words as they
// would at a prompt. Standard error is thrown away, which leaves only standard output in the
// result's out.
Result run(const std::string& args) {
    return cvha_test::run_program(std::string(CVHACLUSTER_BUILD_PATH) + " " + args + " 2>/dev/null");
}

int sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

class Cvhacluster : public ::testing::Test {
protected:
    // The product type must be written after the sandbox is reset; a test that needs another type
    // overwrites the file before its run.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
    }
};

TEST_F(Cvhacluster, CheckAnswersAreExitStatuses) {
    // Two joined interfaces give both answers for -nic: cc0 is brought up and gets its addresses,
    // cc1 exists but is left down. The nodad word skips duplicate address detection, so the IPv6
    // address is usable at once.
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
    // Mismatches above are EXPECT failures, so the loop runs through and this line is reached;
    // deleting cc0 also removes its peer cc1.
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
        // rfind with position 0 can only match at the start, so a result of 0 means the output
        // begins with this text.
        EXPECT_EQ(r.out.rfind("Command error!\nUsage: ", 0), 0u) << args << "\n" << r.out;
    }
    // These three refusals open differently from the list above: no words at all gives the bare
    // usage, eight words fail on their count, and a first word without a dash is named in the
    // message.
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
    // Each run is a new process, so the type stored here holds for the next one.
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "3\n");
    r = run("-help");
    EXPECT_NE(r.out.find("\t -delete {-node <node-name> | -hb {-ucast} <nic-name> | -lockdisk <disk-name>}\n"),
              std::string::npos)
        << r.out;
}

template <std::size_t N>
void expect_refused(const char* (&refused)[N]) {
    for (const char* args : refused) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 255) << args;
        EXPECT_EQ(r.out.rfind("Command error!\nUsage: ", 0), 0u) << args << "\n" << r.out;
    }
}

TEST_F(Cvhacluster, AddFormsWithWrongWordsOrStatesAreRefused) {
    const char* refused[] = {
        "-add",
        "-add -node n1 -ip 127.0.0.1 -ip 127.0.0.2",
        "-add -node n1 -ip 127.0.0.1 -mcast lo",
        "-add -node n1",
        "-add -hb",
        "-add -hb -mcast",
        "-add -hb -mcast lo extra",
        "-add -mcast lo",
        "-add c1 extra",
        "-add -lockdisk /dev/sdc1",
        "-add -lockdisk /dev/sdc1 -format",
    };
    expect_refused(refused);
}

TEST_F(Cvhacluster, OtherFormsWithWrongWordsOrStatesAreRefused) {
    const char* refused[] = {
        "-delete",
        "-delete n1",
        "-delete -node n1 -ip 127.0.0.1",
        "-delete -hb -serial",
        "-modify keepalive",
        "-modify keepalive 3 now",
        "-add-domain",
        "-add-domain \"n1 n2\" -lockdisk /dev/sdc1",
        "-add-domain \"n1 n2\" -format yes -lockdisk /dev/sdc1",
        "-del-domain n1 n2",
        "-upgrade now",
        "-get",
        "-ping",
        "-node n1",
        "-hb -mcast lo",
        "-format yes",
        "-display code more",
        "-help -display",
        "-valid-lockdisk -upgrade",
    };
    expect_refused(refused);
    // Looked at after the whole list: had one refused line still been carried out and saved, the
    // cluster file would exist.
    EXPECT_FALSE(std::filesystem::exists(cvha::HA_CF));
    const Result r = run("-add -lockdisk /dev/sdc1 -format no");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Warning: The disk must be format, so option 'format' needs argument 'yes'\n");
    EXPECT_EQ(run("-add-domain 'n1 n2' -lockdisk /dev/sdc1 -format no").status, 255);
}

TEST_F(Cvhacluster, FormsReachTheirOperations) {
    cvha_test::write_file(cvha::SAME_HOSTNAME_CF, "1\n");
    struct Case {
        const char* args;
        int status;
        const char* out;  // expected standard output, when not null
    };
    // The rows share one sandbox and their order matters: -add c1 names the cluster, so -add c2
    // then answers 1, and -display can show c1 and n1 only after both were added. The 1 from -get
    // product comes with its proper output and equals the product type SetUp stored.
    const Case table[] = {
        {"-add c1", 0, ""},
        {"-add c2", 1, nullptr},
        {"-add -hb -mcast lo", 255, nullptr},
        {"-add -node n1 -ip 127.0.0.1", 0, nullptr},
        {"-display", 0, "configuration of the cluster:\n\n\tclustername: c1\n\tnode: n1 127.0.0.1\n\n"},
        {"-display node -nonlog", 0, "n1\n"},
        {"-display nokey", 255, "Key 'nokey' is invalid.\n"},
        {"-display product-type", 0,
         "1 two-node cluster, 2 mirror, 3 remote cluster, 4 cluster, 5 remote disaster recovery\n"},
        {"-get product", 1, "two-node cluster\n"},
        {"-get version", 0, "HA version: V5\n"},
        {"-modify keepalive 3 check", 0, ""},
        {"-modify keepalive 30 check", 255, nullptr},
        {"-modify auto_failover on", 255, nullptr},
        {"-delete -node n9", 2, nullptr},
        {"-del-domain n1", 2, nullptr},
        {"-add-domain n1", 255, nullptr},
        {"-add -lockdisk /dev/sdc1 -format yes", 255, nullptr},
        {"-ping 127.0.0.1", 0, nullptr},
        {"-ping 198.51.100.250", 255, nullptr},
    };
    for (const auto& c : table) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        // Null skips the text comparison, whereas an empty string demands that nothing was
        // printed.
        if (c.out != nullptr) {
            EXPECT_EQ(r.out, c.out) << c.args;
        }
    }
    // Only the cluster name and the node may remain. No keepalive line is here although -modify
    // keepalive 3 check answered 0, so with check the value is judged and not saved.
    EXPECT_EQ(cvha_test::read_file(cvha::HA_CF), "clustername c1\nnode n1 127.0.0.1\n");
    const Result r = run("-get other");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Argument error.\nUsage: ", 0), 0u) << r.out;
}

TEST_F(Cvhacluster, CommandLineAndResultAreLoggedUnlessNonlog) {
    cvha_test::write_file(cvha::HA_LOG, "");
    (void)run("-delete -hb -mcast eth1 -nonlog");
    (void)run("-check -mount /dev/sdc1");
    (void)run("-get other");
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_EQ(log.find("-delete -hb -mcast eth1"), std::string::npos) << log;
    EXPECT_NE(log.find("execute cmd: " CVHACLUSTER_BUILD_PATH " -check -mount /dev/sdc1"), std::string::npos) << log;
    // The result word follows the status: this check exits with 1 and is logged as unknown, while
    // the 255 of -get other is logged as error.
    EXPECT_NE(log.find("-check -mount /dev/sdc1' execute result: unknown"), std::string::npos) << log;
    EXPECT_NE(log.find("-get other' execute result: error"), std::string::npos) << log;
}


}  // namespace
