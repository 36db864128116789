// cvhahide: the parsed command lines, the list edits by exact key, and the
// built program on one node (where sending to the other nodes fails, so a
// hide.cf save is rolled back) and on three loopback nodes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"
#include "tools/cvhahide/hide.h"

namespace {

// Checks hide_parse and the list helpers by direct calls, then runs the built program through a
// shell and judges it by exit status, output, the files left behind and the log. parse feeds words
// to the parser unchanged, while hide passes a string through shell quoting. The single-node tests
// start from a reset sandbox, but the runs inside one test share its files, so later expectations
// rest on earlier runs. Cvhahide covers a node whose sends fail, and CvhahideCluster adds peers so
// that saves succeed.
hide_cmd parse(std::vector<std::string> words) {
    cvha_test::Argv a("cvhahide", std::move(words));
    return hide_parse(a.argc(), a.argv());
}

TEST(HideParse, Forms) {
    // The rows cover -nonlog before and after the command, a value with a blank that arrives as
    // one word, and both ways to give -display its word, attached with = and as the next word.
    struct Case {
        std::vector<std::string> words;
        hide_mode mode;
        std::string key, value, display;
        bool nonlog;
    } cases[] = {
        {{"-add", "snmpdelay", "5"}, hide_mode::add, "snmpdelay", "5", "", false},
        {{"-add", "snmptrapsrv", "web db", "-nonlog"}, hide_mode::add, "snmptrapsrv", "web db", "", true},
        {{"-nonlog", "-add", "mirror_conn", "0"}, hide_mode::add, "mirror_conn", "0", "", true},
        {{"-delete", "mirror", "-nonlog"}, hide_mode::del, "mirror", "", "", true},
        {{"-delete", "ip2"}, hide_mode::del, "ip2", "", "", false},
        {{"-display"}, hide_mode::display, "", "", "", false},
        {{"-display", "code"}, hide_mode::display, "", "", "code", false},
        {{"-display=vv"}, hide_mode::display, "", "", "vv", false},
        {{"-display", "key"}, hide_mode::display, "", "", "key", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + " " + (c.words.size() > 1 ? c.words[1] : ""));
        const hide_cmd cmd = parse(c.words);
        EXPECT_FALSE(cmd.error);
        EXPECT_EQ(cmd.mode, c.mode);
        EXPECT_EQ(cmd.key, c.key);
        EXPECT_EQ(cmd.value, c.value);
        EXPECT_EQ(cmd.display, c.display);
        EXPECT_EQ(cmd.nonlog, c.nonlog);
    }
    // The scan stops at -help, so the unknown option after it is not reached.
    EXPECT_TRUE(parse({"-help", "-nosuch"}).help);
}

TEST(HideParse, CommandErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-add", "snmpdelay"},
        {"-add", "a", "1", "x"},
        {"-add", "a", "1", "-delete", "b"},
        {"-delete", "a", "x"},
        {"-delete", "a", "-display"},
        {"-display", "-nonlog"},
        {"-display", "all"},
        {"-display", "code", "key"},
        {"-nosuch"},
        {"-nonlog"},
        // Pairs that would not read back as written.
        {"-add", "samehost x", "1"},
        {"-add", "samehost\tx", "1"},
        {"-add", "", "1"},
        {"-add", "a\nb", "1"},
        {"-add", "snmpdelay", "0\nsamehost 1"},
        {"-add", "snmpdelay", "0\r"},
        {"-add", "mirror_conn", "0\nx 1", "-nonlog"},
        {"-delete", ""},
        {"-delete", "a b"},
    };
    for (const auto& words : cases) {
        std::string shown;
        // Brackets make an empty word or a word with blanks visible in the failure trace.
        for (const auto& w : words) shown += "[" + w + "]";
        SCOPED_TRACE(shown);
        const hide_cmd cmd = parse(words);
        // -nonlog alone sets no error but leaves mode at none; the program answers both cases with
        // the usage and 255, so either is accepted here.
        EXPECT_TRUE(cmd.error || cmd.mode == hide_mode::none);
        EXPECT_FALSE(cmd.help);
    }
}

TEST(HidePairs, ExactKeysKeepTheOrder) {
    std::vector<kv_t> list;
    hide_set_pair(list, "mirror", "3");
    hide_set_pair(list, "mirror_fence", "0");
    hide_set_pair(list, "snmpdelay", "5");
    hide_set_pair(list, "mirror", "4");  // replaced in place
    // An ASSERT, since the indexing below would read past a shorter list.
    ASSERT_EQ(list.size(), 3U);
    EXPECT_EQ(list[0].key, "mirror");
    EXPECT_EQ(list[0].value, "4");
    EXPECT_EQ(list[1].key, "mirror_fence");
    EXPECT_FALSE(hide_drop_pair(list, "mirror_"));  // no prefix match
    EXPECT_TRUE(hide_drop_pair(list, "mirror"));
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].key, "mirror_fence");
    EXPECT_EQ(list[1].key, "snmpdelay");
}

using Result = cvha_test::ProgramResult;

// Standard error joins standard output here, so messages from either can be compared in out.
Result hide(const std::string& args) {
    return cvha_test::run_program(std::string(CVHAHIDE_BUILD_PATH) + " " + args + " 2>&1");
}

std::string log_text() { return cvha_test::read_file(cvha::HA_LOG); }

class Cvhahide : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // The host takes the name of the one node in the cluster file, so no other node is
        // configured.
        ASSERT_EQ(sethostname("n1", 2), 0);
        cvha_test::write_file(cvha::HA_CF, "node n1 127.0.0.1\n");
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
    }
};

TEST_F(Cvhahide, MirrorConnectionKeyLivesApart) {
    const std::string hide_cf = "snmpdelay 5\n";
    cvha_test::write_file(cvha::HIDE_CF, hide_cf);
    // The local write is the outcome: no other node to send it to.
    EXPECT_EQ(hide("-add mirror_conn 0 -nonlog").status, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::MIRROR_CONN), "mirror_conn 0\n");
    // This must come before the logged run below, which puts mirror_conn in the log.
    EXPECT_EQ(log_text().find("mirror_conn"), std::string::npos);
    EXPECT_EQ(hide("-add mirror_conn 1").status, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::MIRROR_CONN), "mirror_conn 1\n");
    EXPECT_NE(log_text().find("execute cmd: " CVHAHIDE_BUILD_PATH " -add mirror_conn 1"), std::string::npos);
    (void)hide("-delete mirror_conn -nonlog");
    EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
    // The whole file is compared to show that neither adding nor deleting this key touched the
    // ordinary switches.
    EXPECT_EQ(cvha_test::read_file(cvha::HIDE_CF), hide_cf);
}

// A save that cannot reach the other nodes puts the old file back (or
// removes the new one) and fails.
TEST_F(Cvhahide, FailedSendKeepsThePreviousFile) {
    EXPECT_EQ(hide("-add snmpdelay 5").status, 255);
    EXPECT_NE(access(cvha::HIDE_CF, F_OK), 0);
    // The comment line is the telltale: the program reads pairs only, so a rewritten file would
    // lack it, and an equal text means the old content came back.
    const std::string before = "# switches\nsnmpdelay 5\nmirror_fence 0\n";
    cvha_test::write_file(cvha::HIDE_CF, before);
    EXPECT_EQ(hide("-add snmpdelay 6").status, 255);
    EXPECT_EQ(hide("-delete snmpdelay").status, 255);
    EXPECT_EQ(cvha_test::read_file(cvha::HIDE_CF), before);
    EXPECT_NE(log_text().find("execute result: error"), std::string::npos);
    // Nothing to delete: success, nothing sent.
    EXPECT_EQ(hide("-delete nosuch").status, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::HIDE_CF), before);
}

TEST_F(Cvhahide, CommandErrorsWriteNothing) {
    cvha_test::write_file(cvha::HIDE_CF, "snmpdelay 5\n");
    // The shell runs the printf, so that value holds a real line end and would add a samehost line
    // if it were written. The last entry has six words after the program, which makes argc 7 and
    // fails the limit of 5 before any parsing.
    for (const char* args : {"-add 'samehost x' 1", "-add snmpdelay \"$(printf '0\\nsamehost 1')\"",
                             "-add mirror_conn", "-display -nonlog", "-delete", "-add a b c d e"}) {
        SCOPED_TRACE(args);
        const Result r = hide(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Usage: "), std::string::npos);
        EXPECT_EQ(cvha_test::read_file(cvha::HIDE_CF), "snmpdelay 5\n");
        EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
    }
    EXPECT_EQ(hide("-add 'samehost x' 1").out.rfind("Command error!\n", 0), 0U);
    EXPECT_EQ(hide("-add a b c d e").out.rfind("Too more arguments!\n", 0), 0U);
    // Logging starts only after the command line is accepted, so none of the refused runs may
    // appear.
    EXPECT_EQ(log_text().find("execute cmd"), std::string::npos);
}

TEST_F(Cvhahide, Display) {
    Result r = hide("-display");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "File '/etc/ha.d/hide.cf' does not exist or has no content.\n");
    // Reading drops the comment and the key without a value, and joins the words of a value with
    // one blank, so the two blanks between web and db are shown as one.
    cvha_test::write_file(cvha::HIDE_CF, "# c\nsnmpdelay 5\nlonely\nsnmptrapsrv web  db\n");
    r = hide("-display");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\tsnmpdelay: 5\n\tsnmptrapsrv: web db\n");
    r = hide("-display key");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Key has the following values:\n\tsingleNIC\n\tsamehost\n", 0), 0U);
    EXPECT_NE(r.out.find("\tproxy_wait_time\n"), std::string::npos);
    r = hide("-display vv");
    // The key is padded to 24 columns: mirror_fence has 12 characters, so 12 blanks of padding and
    // one separator stand before the text.
    EXPECT_NE(r.out.find("  mirror_fence             0 mirror fence off. default 1\n"), std::string::npos);
    r = hide("-display code");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(hide("-help").status, 0);
}

// Three nodes on loopback: every change reaches n2 and n3; with n3 down a
// change fails and n1 keeps its file. (A removal on the peers runs in this
// sandbox's own /etc, so only the cluster tests see it there.)
class CvhahideCluster : public admin_test::ClusterTest {
protected:
    // The base SetUp must be called by name because this override replaces it; the peers are
    // started last, with the product type in place.
    void SetUp() override {
        ClusterTest::SetUp();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
        start_peers();
    }
};

TEST_F(CvhahideCluster, ChangesReachEveryNode) {
    EXPECT_EQ(hide("-add snmpdelay 5").status, 0);
    expect_everywhere(cvha::HIDE_CF, "snmpdelay 5\n");
    EXPECT_EQ(hide("-add mirror 3").status, 0);
    EXPECT_EQ(hide("-add mirror_fence 0").status, 0);
    EXPECT_EQ(hide("-add snmpdelay 'a  b'").status, 0);
    expect_everywhere(cvha::HIDE_CF, "snmpdelay a  b\nmirror 3\nmirror_fence 0\n");
    EXPECT_EQ(hide("-delete mirror").status, 0);
    // Read back, the value's words are joined by single blanks.
    expect_everywhere(cvha::HIDE_CF, "snmpdelay a b\nmirror_fence 0\n");
    EXPECT_EQ(hide("-add mirror_conn 0 -nonlog").status, 0);
    expect_everywhere(cvha::MIRROR_CONN, "mirror_conn 0\n");
    expect_everywhere(cvha::HIDE_CF, "snmpdelay a b\nmirror_fence 0\n");
    EXPECT_EQ(hide("-delete mirror_conn -nonlog").status, 0);
    EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);

    n3_.stop();
    const std::string before = cvha_test::read_file(cvha::HIDE_CF);
    EXPECT_EQ(hide("-add snmpdelay 9").status, 255);
    EXPECT_EQ(cvha_test::read_file(cvha::HIDE_CF), before);
    // n3 has to answer again, or the deletions below would fail like the add just before.
    n3_.start("127.0.0.3", roots_[1]);

    EXPECT_EQ(hide("-delete snmpdelay").status, 0);
    EXPECT_EQ(hide("-delete mirror_fence").status, 0);
    // Removing the last pair removes the file itself and does not leave an empty one.
    EXPECT_NE(access(cvha::HIDE_CF, F_OK), 0);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_EQ(log.find(CVHAHIDE_BUILD_PATH " -add mirror_conn"), std::string::npos);
    EXPECT_EQ(log.find(CVHAHIDE_BUILD_PATH " -delete mirror_conn"), std::string::npos);
    EXPECT_NE(log.find(CVHAHIDE_BUILD_PATH " -delete mirror_fence' execute result: ok"), std::string::npos);
}

}  // namespace
