// cvhastat run as the built program: refused command lines, the state file
// missing, every query's printed value and exit status (clip rules), the
// lines it logs, and the code display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"

namespace {

// Drives the built program through a shell and compares its exit status, standard output and
// standard error with exact texts. The fixture resets the sandbox and names the host n1 before
// each test; a test that needs a running cluster then writes kState as the state file, and leaving
// it out stands for a system that is not running. Expected values in the cases are tied to the
// attributes in kState, so the two must change together. Setting the host name needs the privilege
// for it, without which the tests stop in SetUp.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// The arguments go to the shell unquoted and are split at blanks. The redirection empties the
// error file at each start, so err holds the lines of this run alone; the path is fixed, so two
// runs at the same time would mix their output.
Result run(const std::string& args) {
    const std::string err_file = "/tmp/cvhastat.err";
    const auto p = cvha_test::run_program(std::string(CVHASTAT_BUILD_PATH) + " " + args + " 2>" + err_file);
    return {p.status, p.out, cvha_test::read_file(err_file)};
}

// An empty prog gives the form that a bad -display word prints: "Usage:" directly followed by the
// options, without the program's name.
std::string usage(const std::string& prog) {
    return "Usage:" + (prog.empty() ? "" : " " + prog + " [OPTION][ARGUMENT]...") +
           "\n\t -service <srv> <node>\n\t -resource <res> <node>\n\t -node <node>\n\t -worklink <device> <node>\n"
           "\t -hblink <device> <node>\n\t -status\n\t -abnormal <srv> [<node>]\n\t -display {code | hbtype}\n"
           "\t -help\n";
}

// Values are picked to lie on both sides of the limits: service state 6 is over 5, node state 7
// over 4, link states 5 and 3 over 2. The resource shared stands in two services with 11 and 3, so
// the order of the services decides which is found. "01", the missing status of n4 and the -1 of
// n3 test how a state is read.
const char* kState = R"(<?xml version="1.0"?>
<syncroot>
  <service srvid="web" mgmt="1">
    <rsc name="vip" type="1" mgmt="1"><node nodeid="n1" status="9"/><node nodeid="n2"/></rsc>
    <rsc name="shared" type="4" mgmt="1"><node nodeid="n1" status="11"/></rsc>
    <srvnode nodeid="n1" status="1" result="1" srv_dep="0" fail_rsc="0"/>
    <srvnode nodeid="n2" status="6"/>
    <srvnode nodeid="n3" status="2"/>
    <srvnode nodeid="n4"/>
  </service>
  <service srvid="idle">
    <rsc name="shared" type="4" mgmt="1"><node nodeid="n1" status="3"/></rsc>
    <srvnode nodeid="n1" status="0"/><srvnode nodeid="n2" status="01"/>
  </service>
  <node name="n1" status="4">
    <link linkid="pub" device="eth0 eth1" nodeid="n1" status="1"/>
    <link linkid="pub2" device="eth2" nodeid="n1" status="5"/>
    <hblink name="hb0" type="ucast" status="3"/>
    <hblink name="hb1" type="ucast" status="0"/>
  </node>
  <node name="n2" status="7"/>
  <node name="n3" status="-1"/>
</syncroot>
)";

class Cvhastat : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // The length 2 leaves out the terminating null, as sethostname expects. A failure here
        // ends the test before its body runs.
        ASSERT_EQ(sethostname("n1", 2), 0);
    }
    // Reads the file at each call, so it must be called after the runs whose lines are wanted.
    static std::string log() { return cvha_test::read_file(cvha::HA_LOG); }
};

TEST_F(Cvhastat, WrongCommandLinesAreRefusedWithTheUsage) {
    const std::string prog = CVHASTAT_BUILD_PATH;
    struct Case {
        const char* args;
        const char* first;  // the line before the usage
    };
    // The second case has four words and fails on their number; the later ones have an allowed
    // number but the wrong one for their option.
    const Case cases[] = {
        {"", ""},
        {"-node a b c", "Too more arguments!\n"},
        {"status", "Invalid argument -- 'status'\n"},
        {"-status x", "Command error!\n"},
        {"-node n1 n2", "Command error!\n"},
        {"-service", "Command error!\n"},
        {"-resource vip", "Command error!\n"},
        {"-worklink eth0", "Command error!\n"},
        {"-hblink hb0", "Command error!\n"},
        {"-display", "Command error!\n"},
        {"-status -node", "Command error!\n"},
        {"-node n1 -status", "Command error!\n"},
        {"-s web", "Command error!\n"},  // ambiguous: service or status
        {"-unknown", "Command error!\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        // A process status keeps the low eight bits, so -1 is seen as 255.
        EXPECT_EQ(r.status, 255) << c.args;
        EXPECT_EQ(r.out, c.first + usage(prog)) << c.args;
    }
    // Help ignores further words and may be shortened: "-he" fits one option, unlike "-s", which
    // fits two.
    for (const char* help : {"-help", "-help a b", "-he"}) {
        const Result r = run(help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out, usage(prog)) << help;
    }
}

TEST_F(Cvhastat, WithoutStateFileOnlyTheDisplayWorks) {
    // A missing state file gives 200 for these queries, apart from the 255 of a failed one, so a
    // script can tell a stopped system from a wrong name.
    for (const char* args : {"-service web", "-service web n1", "-resource vip n1", "-node n1", "-worklink eth0 n1",
                             "-hblink hb0 n1", "-status", "-abnormal web", "-abnormal web n1"}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, 200) << args;
        EXPECT_EQ(r.err, "Warning: CorvaneHA is not running.\n") << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // These commands end before the line that logs their execution is written.
    EXPECT_EQ(log().find("execute"), std::string::npos) << log();

    Result r = run("-display code");
    EXPECT_EQ(r.status, 0);
    // A search backwards from position 0 can match at the start alone, so this checks that the
    // output begins with the text.
    EXPECT_EQ(r.out.rfind("Service status code:\n  0   ---- stopped\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nResource status code:\n"), std::string::npos);
    EXPECT_NE(r.out.find("  11  ---- stopping|admin\n\nNode status code:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nOther status code:\n  200 ---- HA is not running\n  255 ---- Command execute fail\n"
                         "  0   ---- Command execute success\n\n"),
              std::string::npos)
        << r.out;
    r = run("-display hbtype");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Heartbeat types include: mcast ucast serial\n\n");
    // A misspelt word is an error, not a state of 0.
    r = run("-display hbtpye");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Argument error.\n");
    EXPECT_EQ(r.out, usage(""));
    // Unlike the queries above, a bad -display word does leave its outcome in the log, although
    // there is no state file.
    EXPECT_NE(log().find("-display hbtpye' execute result: error"), std::string::npos) << log();
}

TEST_F(Cvhastat, QueriesPrintTheStateAndExitWithItClipped) {
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, kState);
    // The status and the printed text are checked apart because clipping touches the status alone:
    // "-service web n2" prints 6 and exits with 5.
    struct Case {
        const char* args;
        int status;
        const char* out;
        const char* err;
    };
    const char* kAbnormal =
        "resource vip of service web is abnormal on node n1.\nresource shared of service web is abnormal on node n1.\n";
    // A name that is not found brings a message, while a state that is absent, as for n4 or for
    // vip on n2, gives 255 in silence. Names match whole: neither n nor hb finds n1 or hb0. For n9
    // the abnormal test fails in both of its stages, so the message comes twice. The service idle
    // is normal on n1 whatever its resource says, because it does not run there.
    const Case cases[] = {
        {"-service web", 1, "", ""},
        {"-service idle", 0, "", ""},  // "01" is not the text 1
        {"-service web n1", 1, "1\n", ""},
        {"-service web n2", 5, "6\n", ""},
        {"-service web n3", 2, "2\n", ""},
        {"-service web n4", 255, "", ""},
        {"-service web n9", 255, "", "The node \"n9\" doesn't exist\n"},
        {"-service nosuch", 255, "", "The service \"nosuch\" doesn't exist\n"},
        {"-service nosuch n1", 255, "", "The service \"nosuch\" doesn't exist\n"},
        {"-resource vip n1", 9, "9\n", ""},
        {"-resource shared n1", 11, "11\n", ""},  // the first service's, not clipped
        {"-resource vip n2", 255, "", ""},
        {"-resource vip n9", 255, "", ""},
        {"-resource nosuch n1", 255, "", "Warning: The resource 'nosuch' is not controlled by the HA system.\n"},
        {"-node n1", 4, "4\n", ""},
        {"-node n2", 4, "7\n", ""},
        {"-node n3", 255, "-1\n", ""},
        {"-node n", 255, "", "Warning: The node 'n' is not controlled by the HA system.\n"},
        {"-worklink eth0 n1", 1, "1\n", ""},
        {"-worklink eth1 n1", 1, "1\n", ""},
        {"-worklink eth2 n1", 2, "5\n", ""},
        {"-worklink eth n1", 255, "", "Warning: The device 'eth' does not used for worklink on node n1.\n"},
        {"-worklink eth0 n2", 255, "", "Warning: The device 'eth0' does not used for worklink on node n2.\n"},
        {"-hblink hb0 n1", 2, "3\n", ""},
        {"-hblink hb1 n1", 0, "0\n", ""},
        {"-hblink hb n1", 255, "", "Warning: The device 'hb' does not used for heartbeat on node n1.\n"},
        // Both resources run on no node: "9" and "11" are not 1.
        {"-abnormal web", 1, kAbnormal, ""},
        {"-abnormal web n1", 1, kAbnormal, ""},
        {"-abnormal idle n1", 0, "", ""},
        {"-abnormal web n9", 255, "", "The node \"n9\" doesn't exist\nThe node \"n9\" doesn't exist\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

TEST_F(Cvhastat, LogsTheCommandAndItsOutcome) {
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, kState);
    const std::string cmd = std::string(CVHASTAT_BUILD_PATH);
    // The four runs share one log, read once after the last. They cover an unlogged query, a
    // clipped state, an error and a state of 0.
    for (const char* args : {"-service web", "-service web n2", "-node n9", "-hblink hb1 n1"}) ASSERT_NE(run(args).status, -1);
    const std::string text = log();
    // The overall service state is never logged.
    EXPECT_EQ(text.find("-service web'"), std::string::npos) << text;
    // The quote and the newline that end the two searches are needed: a search for the bare
    // command would also hit "-service web n2", which is logged.
    EXPECT_EQ(text.find("-service web\n"), std::string::npos) << text;
    EXPECT_NE(text.find("execute cmd: " + cmd + " -service web n2\n"), std::string::npos) << text;
    // The outcome carries the clipped 5 and not the printed 6. A state of 0 is logged as ok and a
    // failure as error.
    EXPECT_NE(text.find("cmd '" + cmd + " -service web n2' execute result: unknown, 5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cmd '" + cmd + " -node n9' execute result: error\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cmd '" + cmd + " -hblink hb1 n1' execute result: ok\n"), std::string::npos) << text;
}

TEST_F(Cvhastat, StatusPrintsTheTable) {
    // In the expected row node state 4 reads UNKNOWN, and heartbeat states 3 and 0 both turn into
    // three dashes, since 1 alone counts as online.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, kState);
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "2\n");
    Result r = run("-status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Note: MI - Mirror, dl - Diskless\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" n1              UNKNOWN ---,---         web             running           YES"), std::string::npos)
        << r.out;
    // The product type only chooses the mirror note; an unreadable one shows none.
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "x\n");
    // "-st" is long enough to mean -status, while "-s" could also be -service.
    r = run("-st");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Note: MI"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: LDisk - LockDisk\n"), std::string::npos) << r.out;
    // The file exists but its root is not closed, so the program gets past the 200 for a missing
    // file and fails with 255 when the table is built.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, "<syncroot>");
    r = run("-status");
    EXPECT_EQ(r.status, 255);
    // Only the end is compared, because the XML parser writes its own messages first.
    EXPECT_TRUE(r.err.ends_with("Warning: The HA system is not running now, please start it first.\n")) << r.err;
}

}  // namespace
