// cvhasnmp: the command-line forms, the masked log words, and the built
// program on a three-node loopback cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"
#include "tools/cvhasnmp/snmp_tool.h"

namespace {

// Argv puts the program name in front, so words[0] arrives as argv[1]. The snmp_cmd owns its
// strings and stays valid after the Argv is gone.
snmp_cmd parse(std::vector<std::string> words) {
    cvha_test::Argv a("cvhasnmp", std::move(words));
    return snmp_parse(a.argc(), a.argv());
}

// Each row gives the operation and all five text fields, so a word stored in the wrong field shows
// up as well as a missing one. "Community" and "other" are accepted on purpose: the parser checks
// the form, and unknown names are refused when the operation runs.
TEST(SnmpParse, Forms) {
    struct Case {
        std::vector<std::string> words;
        snmp_op op;
        std::string ip, port, attr, value, display;
    } cases[] = {
        {{"-add"}, snmp_op::add, "", "", "", "", ""},
        {{"-add", "-sourceip", "10.1.1.50"}, snmp_op::add_sourceip, "10.1.1.50", "", "", "", ""},
        {{"-add", "-trapip", "10.1.1.9"}, snmp_op::add_trap, "10.1.1.9", "", "", "", ""},
        {{"-add", "-trapip", "10.1.1.9", "-port", "1162"}, snmp_op::add_trap, "10.1.1.9", "1162", "", "", ""},
        {{"-delete"}, snmp_op::del, "", "", "", "", ""},
        {{"-delete", "-sourceip"}, snmp_op::del_sourceip, "", "", "", "", ""},
        {{"-delete", "-trapip", "10.1.1.9"}, snmp_op::del_trap, "10.1.1.9", "", "", "", ""},
        {{"-modify", "Rwcommunity", "w"}, snmp_op::modify, "", "", "Rwcommunity", "w", ""},
        {{"-modify", "Community", "x"}, snmp_op::modify, "", "", "Community", "x", ""},
        {{"-display"}, snmp_op::display, "", "", "", "", ""},
        {{"-display", "code"}, snmp_op::display, "", "", "", "", "code"},
        {{"-display=type"}, snmp_op::display, "", "", "", "", "type"},
        {{"-display", "other"}, snmp_op::display, "", "", "", "", "other"},
    };
    for (const auto& c : cases) {
        // The trace holds at most the first two words, enough to tell which row failed.
        SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const snmp_cmd cmd = parse(c.words);
        EXPECT_FALSE(cmd.error);
        EXPECT_EQ(cmd.op, c.op);
        EXPECT_EQ(cmd.ip, c.ip);
        EXPECT_EQ(cmd.port, c.port);
        EXPECT_EQ(cmd.attr, c.attr);
        EXPECT_EQ(cmd.value, c.value);
        EXPECT_EQ(cmd.display, c.display);
    }
    // The unknown "-x" would be an error by itself, but help is looked for first.
    EXPECT_TRUE(parse({"-add", "-x", "-help"}).help);
}

// The rows cover missing and surplus words, options in the wrong place and near misses. "-tx" and
// "-pt" share their first letters with valid options and must still be refused. "-sourceip",
// "-trapip" and "-port" are no operations of their own.
TEST(SnmpParse, CommandErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-add", "-sourceip"},
        {"-add", "-sourceip", "10.1.1.50", "x"},
        {"-add", "-trapip"},
        {"-add", "-trapip", "10.1.1.9", "-x", "5"},
        {"-add", "-trapip", "10.1.1.9", "-port"},
        {"-add", "-trapip", "10.1.1.9", "-pt", "5"},
        {"-add", "-port", "162"},
        {"-add", "-delete"},
        {"-add", "-tx", "1"},
        {"-delete", "-sourceip", "10.1.1.50"},
        {"-delete", "-trapip"},
        {"-delete", "-trapip", "10.1.1.9", "-port", "162"},
        {"-modify", "Rwcommunity"},
        {"-modify", "Rwcommunity", "a", "b"},
        {"-display", "code", "type"},
        {"-display=code", "x"},
        {"-sourceip", "10.1.1.50"},
        {"-trapip", "10.1.1.9"},
        {"-port", "162"},
        {"-nosuch"},
    };
    for (const auto& words : cases) {
        // The brackets show where each word begins and ends in the failure message.
        std::string shown;
        for (const auto& w : words) shown += "[" + w + "]";
        SCOPED_TRACE(shown);
        const snmp_cmd cmd = parse(words);
        EXPECT_TRUE(cmd.error);
        EXPECT_EQ(cmd.op, snmp_op::none);
    }
}

TEST(SnmpParse, OnlyTheChangedCommunityIsMasked) {
    cvha_test::Argv a("cvhasnmp", {"-modify", "Rwcommunity", "s3cret"});
    EXPECT_EQ(snmp_logged_words(a.argc(), a.argv()),
              (std::vector<std::string>{"cvhasnmp", "-modify", "Rwcommunity", "******"}));
    // Another attribute keeps its value in the logged words, which shows that the masking depends
    // on the name and not on "-modify" alone.
    cvha_test::Argv b("cvhasnmp", {"-modify", "SourcePort", "1161"});
    EXPECT_EQ(snmp_logged_words(b.argc(), b.argv()),
              (std::vector<std::string>{"cvhasnmp", "-modify", "SourcePort", "1161"}));
}

using Result = cvha_test::ProgramResult;

// Standard output and error together.
Result snmp(const std::string& args) {
    // The redirection is shell syntax, and so is the splitting of args at blanks. Warnings go to
    // standard error, so without the redirection the checks on out would miss them.
    return cvha_test::run_program(std::string(CVHASNMP_BUILD_PATH) + " " + args + " 2>&1");
}
std::string log_text() { return cvha_test::read_file(cvha::HA_LOG); }

class Cvhasnmp : public admin_test::ClusterTest {
protected:
    // The base class sets up first, then the product type is written, and the peers start last, so
    // that all is in place before a test runs the program.
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
        start_peers();
    }
};

// No agent file exists in this test. An operation's -1 is seen as 255, because an exit status
// keeps the low eight bits.
TEST_F(Cvhasnmp, WithoutConfiguration) {
    // The code table is fixed text and succeeds without any configuration, while plain "-display"
    // has settings to read and fails.
    EXPECT_EQ(snmp("-display code").status, 0);
    EXPECT_EQ(snmp("-display").status, 255);
    const Result src = snmp("-add -sourceip 10.1.1.50");
    EXPECT_EQ(src.status, 255);
    EXPECT_NE(src.out.find("Warning:  please run command 'cvhasnmp -add' to initialize SNMP first.\n"),
              std::string::npos);
    EXPECT_EQ(snmp("-add -trapip 10.1.1.9").status, 255);
    const Result bad = snmp("-add -sourceip");
    EXPECT_EQ(bad.status, 255);
    // Position 0 means that the output must begin with this line, not merely contain it.
    EXPECT_EQ(bad.out.rfind("Command error!\n", 0), 0U);
    EXPECT_EQ(snmp("").status, 255);
    EXPECT_EQ(snmp("-add -trapip 10.1.1.9 -port 162 x").status, 255);  // more than five arguments
    EXPECT_EQ(snmp("-help").status, 0);
}

// The steps build on each other: each command works on the agent file left by those before it, so
// their order matters.
TEST_F(Cvhasnmp, OperationsAndTheirExitStatus) {
    ASSERT_EQ(snmp("-add").status, 0);
    ASSERT_EQ(snmp("-add -sourceip 10.1.1.50").status, 0);
    // A repeated "-add" gives 1 rather than 255, and the log calls that outcome "unknown", not
    // "error".
    EXPECT_EQ(snmp("-add").status, 1);
    EXPECT_NE(log_text().find(CVHASNMP_BUILD_PATH " -add' execute result: unknown"), std::string::npos);

    ASSERT_EQ(snmp("-add -trapip 10.1.1.9 -port 1162").status, 0);
    ASSERT_EQ(snmp("-add -trapip 10.1.1.8 -port 162").status, 0);
    EXPECT_EQ(snmp("-add -trapip 10.1.1.9").status, 1);
    // 65536 is the first value above the allowed range.
    EXPECT_EQ(snmp("-add -trapip 10.1.1.7 -port 65536").status, 255);
    // Taken after the two refused commands, so it also shows that they added nothing between or
    // after the expected lines. It is then the reference for the comparisons on the nodes.
    const std::string with_traps = cvha_test::read_file(cvha::AGENT_CONF);
    EXPECT_NE(with_traps.find("trap2sink 10.1.1.9 kestor 1162\ntrap2sink 10.1.1.8\n"), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, with_traps);

    // An address that is not configured ends with 2, not 255, and must leave the agent file as it
    // was on the nodes.
    const Result gone = snmp("-delete -trapip 192.0.2.99");
    EXPECT_EQ(gone.status, 2);
    EXPECT_NE(gone.out.find("Warning: The value '192.0.2.99' does not exist."), std::string::npos);
    expect_everywhere(cvha::AGENT_CONF, with_traps);

    const Result unknown = snmp("-modify Community x");
    EXPECT_EQ(unknown.status, 255);
    // The whole output is compared, so a change to the attribute names or to their order in
    // snmp_attr_labels has to be repeated here.
    EXPECT_EQ(unknown.out,
              "Warning: The attribute 'Community' does not exist.\nFollowing attributes you can modify :\n"
              "\tSourcePort\n\tNIC\n\tSourceIP\n\tNetmask\n\tPrefix\n\tRwcommunity\n");

    ASSERT_EQ(snmp("-delete -trapip 10.1.1.8").status, 0);
    ASSERT_EQ(snmp("-delete -sourceip").status, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::AGENT_CONF).find("[snmp]"), std::string::npos);
    ASSERT_EQ(snmp("-delete").status, 0);
    EXPECT_NE(access(cvha::AGENT_CONF, F_OK), 0);
}

TEST_F(Cvhasnmp, TheCommunityIsNeitherLoggedNorShown) {
    ASSERT_EQ(snmp("-add").status, 0);
    ASSERT_EQ(snmp("-add -sourceip 10.1.1.50").status, 0);
    ASSERT_EQ(snmp("-modify Rwcommunity s3cret").status, 0);
    // The agent file does hold the value in clear, in two lines. This proves that the change took
    // effect, so the masked texts checked below are not masked for want of a value.
    EXPECT_NE(cvha_test::read_file(cvha::AGENT_CONF).find("rwcommunity s3cret\nrwcommunity6 s3cret\n"),
              std::string::npos);
    const Result shown = snmp("-display");
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("\tRwcommunity: ******\n"), std::string::npos);
    EXPECT_NE(shown.out.find("\tSourceIP: 10.1.1.50\n"), std::string::npos);

    // Besides its own output, this command supplies the log line with the result "error" that is
    // checked at the end.
    const Result other = snmp("-display nosuch");
    EXPECT_EQ(other.status, 255);
    EXPECT_NE(other.out.find("Argument error.\n"), std::string::npos);

    // Read once after all the commands, so the search for the value covers the change, the display
    // and the failed display together.
    const std::string log = log_text();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_NE(log.find("execute cmd: " CVHASNMP_BUILD_PATH " -modify Rwcommunity ******"), std::string::npos);
    EXPECT_NE(log.find("cmd '" CVHASNMP_BUILD_PATH " -modify Rwcommunity ******' execute result: ok"),
              std::string::npos);
    EXPECT_NE(log.find("cmd '" CVHASNMP_BUILD_PATH " -display nosuch' execute result: error"), std::string::npos);
}

}  // namespace
