// cvhamirror: the option table and word rules, and the built program's
// gates, refusals and read-only displays on a loopback cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/drbd_conf.h"
#include "admin/tests/mirror_fixture.h"
#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"
#include "tools/cvhamirror/mirror_cli.h"
#include "tools/cvhamirror/mirror_links.h"
#include "tools/cvhamirror/mirror_tool.h"

namespace {

// Puts a program name in front of the words, the way main receives them, and runs mirror_parse
// inside the test process. The Argv ends with this function, so nothing in the returned mirror_cmd
// may point into it.
mirror_cmd parse(std::vector<std::string> words) {
    cvha_test::Argv a("cvhamirror", std::move(words));
    return mirror_parse(a.argc(), a.argv());
}

// Builds the label for a failing table row. The brackets keep word borders visible, so {"-up",
// "r0"} reads [-up][r0] and a word with a blank in it still shows as one word.
std::string shown(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += "[" + w + "]";
    return s;
}

// Accepted command lines and where their words end up. A row checks only the fields listed in
// Case, so the -ip and -disk of the -add row merely have to parse without an error.
TEST(MirrorParse, Forms) {
    struct Case {
        std::vector<std::string> words;
        mirror_op op;
        std::string res, key, value, node;
        bool online;
    } cases[] = {
        {{"-add", "-res", "r0", "-node", "n1", "-ip", "10.0.0.1", "-disk", "/dev/sdb1"}, mirror_op::add, "r0", "", "", "n1", false},
        {{"-delete", "r0"}, mirror_op::del, "r0", "", "", "", false},
        {{"--delete", "r0"}, mirror_op::del, "r0", "", "", "", false},
        {{"-modify", "-res", "r0", "port", "7790"}, mirror_op::modify, "r0", "port", "7790", "", false},
        {{"-global-modify", "global", "common", "syncer", "rate", "100M"}, mirror_op::global_modify, "global", "rate", "100M", "", false},
        {{"-sync-rate", "100", "r0"}, mirror_op::sync_rate, "r0", "", "100", "", false},
        {{"-start", "-res", "r0", "-node", "n2"}, mirror_op::start, "r0", "", "", "n2", false},
        {{"-stop"}, mirror_op::stop, "", "", "", "", false},
        {{"-up", "r0"}, mirror_op::up, "r0", "", "", "", false},
        {{"-down"}, mirror_op::down, "", "", "", "", false},
        {{"-state", "r0"}, mirror_op::state, "r0", "", "", "", false},
        {{"-state", "r0", "cs"}, mirror_op::state, "r0", "cs", "", "", false},
        {{"-state", "r0", "XmlOnline"}, mirror_op::state, "r0", "", "", "", true},
        {{"-state", "r0", "ds", "onlinexml"}, mirror_op::state, "r0", "ds", "", "", true},
        {{"-state", "r0", "xmlonline", "n2"}, mirror_op::state, "r0", "", "", "n2", true},
        {{"-state", "r0", "ro", "xmlonline", "n2"}, mirror_op::state, "r0", "ro", "", "n2", true},
        {{"-switch-link", "r0", "-ip", "10.0.0.2", "-force", "-nonlog"}, mirror_op::switch_link, "r0", "", "", "", false},
        {{"-open-node", "r0", "-node", "n1", "-nonlog"}, mirror_op::open_node, "r0", "", "", "n1", false},
        {{"-proxy-stop", "r0", "-node", "all", "-nonlog"}, mirror_op::proxy_stop, "", "", "", "all", false},
        {{"-format", "ext4", "-res", "r0", "-mnt", "/srv/r0"}, mirror_op::format, "r0", "", "", "", false},
        {{"-set", "r0", "-secondary", "-primary"}, mirror_op::set, "r0", "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.words));
        const mirror_cmd cmd = parse(c.words);
        EXPECT_FALSE(cmd.error);
        EXPECT_EQ(cmd.op, c.op);
        // The -proxy-stop row names r0 and still expects an empty res: the word is accepted but
        // not stored there.
        EXPECT_EQ(cmd.res, c.res);
        // A -state command keeps its key and node in state_key and state_node, so the key and node
        // columns of the table are compared with different fields depending on the op. "-modify
        // -res r0 port 7790" fills key with port, while "-state r0 ro xmlonline n2" fills
        // state_key with ro.
        EXPECT_EQ(c.op == mirror_op::state ? cmd.state_key : cmd.key, c.key);
        // For -sync-rate the rate comes before the resource: "-sync-rate 100 r0" must give value
        // 100 and res r0, not the reverse.
        EXPECT_EQ(cmd.value, c.value);
        EXPECT_EQ(c.op == mirror_op::state ? cmd.state_node : cmd.node, c.node);
        // XmlOnline, onlinexml and xmlonline all set the flag, with or without a state key in
        // front; a word after it is the node to ask about.
        EXPECT_EQ(cmd.state_online, c.online);
    }
    EXPECT_EQ(parse({"-set", "r0", "-secondary", "-primary"}).role, 1);  // the later option wins
    EXPECT_EQ(parse({"-format", "ext4", "-res", "r0", "-mnt", "/srv/r0"}).mnt, "/srv/r0");
    // Five words follow -global-modify: the target, two section names, the key and the value. Here
    // r0 is the target, net and proxy are the sections and memlimit is the key; with fewer words,
    // as in CommandErrors, the command is an error.
    const mirror_cmd gm = parse({"-global-modify", "r0", "net", "proxy", "memlimit", "300M"});
    EXPECT_EQ(gm.section1, "net");
    EXPECT_EQ(gm.section2, "proxy");
    EXPECT_EQ(gm.key, "memlimit");
    const mirror_cmd st = parse({"-status", "r0", "detail"});
    EXPECT_EQ(st.res, "r0");
    EXPECT_TRUE(st.detail);
    // The word detail sets the flag even directly after -status, where a resource name could
    // stand.
    EXPECT_TRUE(parse({"-status", "detail"}).detail);
    const mirror_cmd d = parse({"-display", "dump-xml", "r0"});
    EXPECT_EQ(d.display, "dump-xml");
    EXPECT_EQ(d.display_res, "r0");
    // An option after -display is not taken as the thing to display.
    EXPECT_FALSE(parse({"-display", "-nonlog"}).has_display);
    // For -attach, -nonlog does more than affect logging: it also sets attach_everywhere, so the
    // two must not be separated without changing what the command does.
    EXPECT_TRUE(parse({"-attach", "r0", "-nonlog"}).attach_everywhere);
    EXPECT_FALSE(parse({"-attach", "r0"}).attach_everywhere);
    // The location letters are stored as numbers: r becomes 2 and a becomes 3.
    EXPECT_EQ(parse({"-get-valid-node", "r0", "-location", "r"}).location, 2);
    EXPECT_EQ(parse({"-get-valid-node", "r0", "-location", "a"}).location, 3);
    // Only vv as the single word after -help asks for the hidden commands; a further word turns
    // that off again.
    EXPECT_TRUE(parse({"-help", "vv"}).help_hidden);
    EXPECT_FALSE(parse({"-help", "x"}).help_hidden);
    EXPECT_FALSE(parse({"-help", "vv", "x"}).help_hidden);
    // The parser only records -metadisk. The refusal comes when the command is run, which
    // UsageAndRefusals checks.
    EXPECT_TRUE(parse({"-add", "-res", "r1", "-node", "n1", "-ip", "10.0.0.1", "-metadisk", "/dev/sdc", "-disk", "/dev/sdb"}).metadisk);
    // A second command is an error, but -detect-mirror-mode still takes the resource.
    const mirror_cmd two = parse({"-check-link", "r0", "-detect-mirror-mode", "r1"});
    EXPECT_TRUE(two.error);
    EXPECT_EQ(two.res, "r1");
}

// Each list breaks one word rule: -nonlog on a command that does not take it, -res before -modify,
// a missing resource, value or option argument, a word too many, an option of another command, a
// second command, or an unknown option. Only the error flag is checked, since the parser may
// already have filled other fields when it meets the fault.
TEST(MirrorParse, CommandErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"-up", "r0", "-nonlog"},
        {"-start", "-res", "r0", "-nonlog"},
        {"-res", "r0", "-modify", "k", "v"},
        {"-modify", "-res", "r0", "k"},
        {"-modify", "k", "v"},
        {"-full-sync", "r0", "-nonlog"},
        {"-sync-rate", "100", "r0", "x"},
        {"-resize", "r0", "1G", "x"},
        {"-state", "r0", "cs", "xmlonline", "n2", "x"},
        {"-global-modify", "global", "common", "rate"},
        {"-add", "-res", "r0", "-node", "n1", "-ip", "10.0.0.1", "-disk"},
        {"-delete", "r0", "-mnt", "/srv"},
        {"-check-link", "r0", "-state", "r0"},
        {"-nosuch"},
    };
    for (const auto& words : cases) {
        SCOPED_TRACE(shown(words));
        EXPECT_TRUE(parse(words).error);
    }
}

// mirror_cmd_logged decides from the parsed command alone. -nonlog silences a command that is
// otherwise logged, such as -delete, but a command can also be unlogged without it: -up, -down and
// -attach are false here just like the displays.
TEST(MirrorParse, WhatIsLogged) {
    struct Case {
        std::vector<std::string> words;
        bool logged;
    } cases[] = {
        {{"-delete", "r0"}, true},
        {{"-delete", "r0", "-nonlog"}, false},
        {{"-switch-link", "r0", "-ip", "10.0.0.2", "-force"}, true},
        {{"-display", "code"}, false},
        {{"-state", "r0", "cs"}, false},
        {{"-check-link", "r0"}, false},
        {{"-up", "r0"}, false},
        {{"-down"}, false},
        {{"-attach", "r0"}, false},
        {{"-status"}, false},
        {{"-proxy-start", "r0", "-node", "all"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.words));
        EXPECT_EQ(mirror_cmd_logged(parse(c.words)), c.logged);
    }
}

// The text edits behind switching links. "#@" in front of an address line marks a link that is
// configured but not in use, while a plain "#" is an ordinary comment. The rows cover a marked
// line, an active one, a plainly commented one, and one whose indent is too short to hold the
// mark.
TEST(MirrorLinks, LineMarks) {
    struct Case {
        const char* line;
        // Result of mirror_link_uncomment with false: mark characters become blanks, so the line
        // keeps its length. Four blanks and "#@address" turn into six blanks and "address"; the
        // plain "#" of the third row is blanked as well.
        const char* uncommented;
        // Result with true, where the line stays commented but loses its "@": "#@" becomes a blank
        // and "#", so four blanks and the mark end as five blanks and "#address". A line with a
        // plain "#" is left as it is.
        const char* uncommented_kept;
        // Result of mirror_link_comment, which writes "#@" over the two characters before the
        // word. In the second row these are the last two of four blanks, in the third a blank and
        // the old "#". With one blank, as in the last row, there is no room and the line stays
        // unchanged and active.
        const char* commented;
        // Result of mirror_link_park with false. It matches mirror_link_comment where the mark
        // fits, but rebuilds a line that is too short with a deeper indent, so here every row ends
        // up marked.
        const char* parked_plain;
    } cases[] = {
        {"    #@address 10.0.0.2:7788;\n", "      address 10.0.0.2:7788;\n", "     #address 10.0.0.2:7788;\n",
         "    #@address 10.0.0.2:7788;\n", "    #@address 10.0.0.2:7788;\n"},
        {"    address 10.0.0.1:7788;\n", "    address 10.0.0.1:7788;\n", "    address 10.0.0.1:7788;\n",
         "  #@address 10.0.0.1:7788;\n", "  #@address 10.0.0.1:7788;\n"},
        {"   #address 10.0.0.3:7788;\n", "    address 10.0.0.3:7788;\n", "   #address 10.0.0.3:7788;\n",
         "  #@address 10.0.0.3:7788;\n", "  #@address 10.0.0.3:7788;\n"},
        {" address 10.0.0.4:7788;\n", " address 10.0.0.4:7788;\n", " address 10.0.0.4:7788;\n",
         " address 10.0.0.4:7788;\n", "              #@address 10.0.0.4:7788;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The link functions change their argument in place, so each one gets a fresh copy of the
        // line.
        std::string a = c.line;
        mirror_link_uncomment(a, false);
        EXPECT_EQ(a, c.uncommented);
        std::string b = c.line;
        mirror_link_uncomment(b, true);
        EXPECT_EQ(b, c.uncommented_kept);
        std::string d = c.line;
        mirror_link_comment(d);
        EXPECT_EQ(d, c.commented);
        std::string e = c.line;
        mirror_link_park(e, false);
        EXPECT_EQ(e, c.parked_plain);
    }
    // An "outside" line with no indent at all must be rebuilt: with true, 22 blanks and the two
    // mark characters put the word at column 24, counted from 0.
    std::string proxied = "outside 10.0.0.4:7788;\n";
    mirror_link_park(proxied, true);
    EXPECT_EQ(proxied, std::string(22, ' ') + "#@outside 10.0.0.4:7788;\n");
    int port = 0;
    // The address is read through the "#@" mark, so links not in use can be looked up too. The
    // family word is skipped and the brackets of an IPv6 address are removed, which keeps its
    // colons apart from the one before the port.
    EXPECT_EQ(mirror_link_address("    #@address ipv6 [fd00::2]:7790;\n", &port), "fd00::2");
    EXPECT_EQ(port, 7790);
    EXPECT_EQ(mirror_link_address("        outside 10.0.0.12:7788;\n", &port), "10.0.0.12");
}

// Covers the average on which the mode choice rests; the limit itself is exercised through the
// program in DetectMirrorModeByAverageRoundTrip.
TEST(MirrorDetect, ThresholdIsFiveMilliseconds) {
    float avg = 0;
    // Without a "time=" line there is nothing to average. The false result is the only sign of
    // this, so a caller must check it before using the average.
    EXPECT_FALSE(mirror_ping_average("PING 10.0.0.2\nno answer\n", &avg));
    // Two replies count: (4.0 + 6.0) / 2 = 5.0. The rtt summary holds no "time=" and must not
    // enter the sum.
    ASSERT_TRUE(mirror_ping_average("64 bytes from 10.0.0.2: icmp_seq=1 ttl=64 time=4.0 ms\n"
                                    "64 bytes from 10.0.0.2: icmp_seq=2 ttl=64 time=6.0 ms\n"
                                    "rtt min/avg/max/mdev = 4.0/5.0/6.0/1.0 ms\n",
                                    &avg));
    EXPECT_FLOAT_EQ(avg, 5.0F);
}

using Result = cvha_test::ProgramResult;

// Runs the built program as a child process on the cluster of MirrorTest. Since nothing is called
// directly, the tests judge a run by its exit status, its output, the log, the files of each node
// and the recorded calls.
class Cvhamirror : public admin_test::MirrorTest {
protected:
    void SetUp() override {
        MirrorTest::SetUp();
        // Type 2 passes the program's product gate, which 1 and 4 do not. It is still refused by
        // -switch-mode, so the test of that command changes the file to 5.
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "2\n");
        answers(1, "drbdadm", "-Version", "DRBDADM_VERSION=8.3.11\n");
    }
    // Standard output and error together.
    static Result mirror(const std::string& args) {
        // The arguments are pasted into one command line together with the redirection, so quotes
        // inside args count: a quoted list of addresses reaches the program as a single word.
        return cvha_test::run_program(std::string(CVHAMIRROR_BUILD_PATH) + " " + args + " 2>&1");
    }
    // Drops standard error, for tests that compare the whole of standard output.
    static Result mirror_out(const std::string& args) {
        return cvha_test::run_program(std::string(CVHAMIRROR_BUILD_PATH) + " " + args + " 2>/dev/null");
    }
    // Reads the log again on each call, so a check sees what has been written up to that moment.
    static std::string log_text() { return cvha_test::read_file(cvha::HA_LOG); }
};

// The product gate comes before any look at the words: even -help and the unknown -x get the same
// message and status.
TEST_F(Cvhamirror, OnlyMirrorProductsRunAnything) {
    for (const char* type : {"1\n", "4\n"}) {
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, type);
        for (const char* args : {"-help", "-help vv", "-display code", "-delete r0", "-x"}) {
            SCOPED_TRACE(std::string(type) + args);
            const Result r = mirror(args);
            // A process status keeps only eight bits, so a result of -1 is seen as 255.
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "The product is not a mirror version.\n");
        }
    }
    // The -delete r0 runs above were stopped by the gate, so the resource file must still have its
    // content.
    EXPECT_NE(cvha_test::read_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res"), "");
}

TEST_F(Cvhamirror, UsageAndRefusals) {
    const Result help = mirror("-help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find("Command error!"), std::string::npos);
    // Plain -help leaves out the hidden commands; -help vv below must list them.
    EXPECT_EQ(help.out.find("-check-link"), std::string::npos);
    const Result hidden = mirror("-help vv");
    EXPECT_EQ(hidden.status, 0);
    EXPECT_NE(hidden.out.find("\t -check-link <res|dev>\n\t -down <res|dev>\n\t -up <res|dev>\n"
                              "\t -get-valid-node <res|dev> -location <l|r|a>\n\t -attach <res|dev>\n"
                              "\t -proxy-stop [-node <node>] \n\t -proxy-start [-node <node>] \n"
                              "\t -display [ code"),
              std::string::npos);
    for (const char* args : {"-up r0 -nonlog", "-res r0 -modify k v"}) {
        SCOPED_TRACE(args);
        const Result r = mirror(args);
        EXPECT_EQ(r.status, 255);
        // With position 0, rfind can match only at the start of the text, so a result of 0 means
        // that the output begins with this line.
        EXPECT_EQ(r.out.rfind("Command error!\n", 0), 0U);
    }
    const Result none = mirror("");
    EXPECT_EQ(none.status, 255);
    // An empty command line fails with 255 too, but without the "Command error!" line, as no word
    // was wrong.
    EXPECT_EQ(none.out.find("Command error!"), std::string::npos);
    EXPECT_EQ(mirror("r0").out.rfind("Invalid argument -- 'r0'\n", 0), 0U);
    EXPECT_EQ(mirror("-add -res r0").out.rfind("Too few arguments!\n", 0), 0U);
    const Result meta = mirror("-add -res r1 -node n1 -ip 127.0.0.1 -disk /tmp/d -metadisk /tmp/m");
    EXPECT_EQ(meta.status, 255);
    EXPECT_NE(meta.out.find("External metadata is not supported at present."), std::string::npos);
}

TEST_F(Cvhamirror, AddRefusalsWriteNothing) {
    const std::string before = cvha_test::read_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res");
    // The single quotes make the four addresses one -ip word, so this reaches the limit of three
    // addresses rather than failing as surplus words.
    const Result four = mirror("-add -res r1 -node n1 -ip '127.0.0.1 127.0.0.4 127.0.0.5 127.0.0.6' -disk /tmp/d1");
    EXPECT_EQ(four.status, 255);
    EXPECT_NE(four.out.find("The number of IP is more than 3.\n"), std::string::npos);
    // The resource name becomes part of a file name. "../x" below /etc/drbd.d would lead to
    // /etc/x.res, which is why that path is checked below.
    EXPECT_EQ(mirror("-add -res ../x -node n1 -ip 127.0.0.1 -disk /tmp/d1").status, 255);
    // A name with a leading dash is refused as well, since it could be read as an option.
    EXPECT_EQ(mirror("-add -res -x -node n1 -ip 127.0.0.1 -disk /tmp/d1").status, 255);
    EXPECT_NE(access("/etc/x.res", F_OK), 0);
    EXPECT_NE(access((std::string(cvha::DRBD_CONF_DIR) + "/r1.res").c_str(), F_OK), 0);
    EXPECT_EQ(cvha_test::read_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res"), before);
    // dir(2) is the root of node 2's files, so this is the same path as seen on the other node.
    EXPECT_NE(access((dir(2) + cvha::DRBD_CONF_DIR + "/r1.res").c_str(), F_OK), 0);
    // The early refusals log the command but no result.
    const std::string log = log_text();
    // The command is logged with the program path it was started by. The text is joined at compile
    // time, so CVHAMIRROR_BUILD_PATH has to be a string literal.
    EXPECT_NE(log.find("execute cmd: " CVHAMIRROR_BUILD_PATH " -add -res r1"), std::string::npos);
    EXPECT_EQ(log.find("execute result"), std::string::npos);
}

// A missing resource gives a different status per command, and scripts can tell them apart:
// -delete only warns and returns 0, -modify returns 2 (configuration does not exist), and -start
// fails with 255.
TEST_F(Cvhamirror, MissingResources) {
    const Result del = mirror("-delete '../x'");
    EXPECT_EQ(del.status, 0);
    EXPECT_EQ(del.out, "Warning: The mirror resource '../x' does not exist.\n");
    // Looks for the bare letters "rm" anywhere in node 1's recorded calls, so the name with "../"
    // must not have reached a removal command.
    EXPECT_EQ(calls(1).find("rm"), std::string::npos);
    const Result mod = mirror("-modify -res r9 port 7790");
    EXPECT_EQ(mod.status, 2);
    EXPECT_EQ(mirror("-start -res r9").status, 255);
    // Status 2 has no word of its own in the log and is written as unknown.
    EXPECT_NE(log_text().find("cmd '" CVHAMIRROR_BUILD_PATH " -modify -res r9 port 7790' execute result: unknown"),
              std::string::npos);
}

// The xmlonline states come from the state file instead of the running mirror. The file is written
// only after the first check, because its absence is what makes the HA system count as stopped.
TEST_F(Cvhamirror, StatesFromTheClusterStateFile) {
    const Result stopped = mirror("-state r0 xmlonline");
    EXPECT_EQ(stopped.status, 255);
    EXPECT_EQ(stopped.out, "Warning: The HA system is not running now, please start it first.\n");
    // One node per situation: n1 is complete, n2 has an empty dstate, and n3 has codes without a
    // name and no role at all. The checks below read cstate 0 as Connected, dstate 8 as UpToDate,
    // and role 0 and 1 as Primary/Secondary and Secondary/Primary.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML,
                          "<?xml version=\"1.0\"?>\n<cluster>\n"
                          "  <node name=\"n1\"><mirror name=\"r0\" cstate=\"0\" dstate=\"8\" role=\"0\"/></node>\n"
                          "  <node name=\"n2\"><mirror name=\"r0\" cstate=\"0\" dstate=\"\" role=\"1\"/></node>\n"
                          "  <node name=\"n3\"><mirror name=\"r0\" cstate=\"40\" dstate=\"9\"/></node>\n"
                          "</cluster>\n");
    // With no node named, the states are those of n1. Without a key all three are printed with
    // labels; with a key, as in the next check, only the bare value is.
    const Result local = mirror_out("-state r0 xmlonline");
    EXPECT_EQ(local.status, 0);
    EXPECT_EQ(local.out, "cstate: Connected\ndstate: UpToDate\nrole: Primary/Secondary\n");
    EXPECT_EQ(mirror_out("-state r0 ro xmlonline n2").out, "Secondary/Primary\n");
    EXPECT_EQ(mirror_out("/dev/drbd0").status, 255);
    // The mirror may also be given as its device or, in the next check, as its minor number; both
    // must be turned into r0 before the file is searched, as the file knows only resource names.
    EXPECT_EQ(mirror_out("-state /dev/drbd0 cs xmlonline n2").out, "Connected\n");
    // The dstate code 9 reads init, whereas the cstate code 40 of the same node is reported as a
    // failure further down.
    EXPECT_EQ(mirror_out("-state 0 ds xmlonline n3").out, "init\n");
    // An empty attribute is a failure when asked for by key, although the online-xml document
    // shows init for the same value.
    const Result empty = mirror_out("-state r0 ds xmlonline n2");
    EXPECT_EQ(empty.status, 255);
    EXPECT_EQ(empty.out, "Cannot get mirror r0 dstate\n");
    EXPECT_EQ(mirror_out("-state r0 cs xmlonline n3").out, "Cannot get mirror r0 cstate\n");
    // n3 is in the file but has no role, while n4 in the next check is not in the file; the two
    // messages keep these cases apart.
    EXPECT_EQ(mirror_out("-state r0 ro xmlonline n3").out, "get r0 role failed from node n3.\n");
    EXPECT_EQ(mirror_out("-state r0 ro xmlonline n4").out, "get onlinexml node n4 failed.\n");
    EXPECT_EQ(mirror("-state r0 xs xmlonline n2").out, "key 'xs' error.\n");
    // Missing and out-of-range states read "init" in the document.
    const Result doc = mirror_out("-display online-xml");
    EXPECT_EQ(doc.status, 0);
    EXPECT_EQ(doc.out,
              "<drbd-status>\n"
              "  <node name=\"n1\">\n"
              "    <mirror resource=\"r0\" cstate=\"Connected\" dstate=\"UpToDate\" role=\"Primary/Secondary\"/>\n"
              "  </node>\n"
              "  <node name=\"n2\">\n"
              "    <mirror resource=\"r0\" cstate=\"Connected\" dstate=\"init\" role=\"Secondary/Primary\"/>\n"
              "  </node>\n"
              "  <node name=\"n3\">\n"
              "    <mirror resource=\"r0\" cstate=\"init\" dstate=\"init\" role=\"init\"/>\n"
              "  </node>\n"
              "</drbd-status>\n");
    EXPECT_EQ(log_text().find("execute cmd"), std::string::npos);  // none of these is logged
}

TEST_F(Cvhamirror, Displays) {
    const Result codes = mirror_out("-display code");
    EXPECT_EQ(codes.status, 0);
    EXPECT_EQ(codes.out,
              "Command return code:\n\t-1  ---- Command execute fail\n\t255 ---- Command execute fail\n"
              "\t100 ---- Mirror link is offline\n\t0   ---- Command execute success\n"
              "\t1   ---- Configuration already exist\n\t2   ---- Configuration does not exist\n"
              "\t5   ---- Quit\n\n");
    // Without a word, -display lists the resource names only.
    EXPECT_EQ(mirror("-display").out, "Mirror resources:\n\tr0\n");
    const Result one = mirror_out("-display r0");
    // The port is printed once for the resource, while disk, meta-disk and IP are repeated for
    // each node.
    EXPECT_EQ(one.out,
              "Information of mirror resource r0:\n\n\tname: r0\n\tdevice: /dev/drbd0\n\tport: 7788\n"
              "\n\tnode: n1\n\tn1 disk: /tmp/disk-r0\n\tn1 meta-disk: internal\n\tn1 IP: 127.0.0.1\n"
              "\n\tnode: n2\n\tn2 disk: /tmp/disk-r0\n\tn2 meta-disk: internal\n\tn2 IP: 127.0.0.2\n\n");
    EXPECT_EQ(mirror("-display r9").out, "The mirror resource 'r9' does not exist.\n");
    const Result dump = mirror_out("-display dump-xml r0");
    // A dump of one resource starts directly with its element. The enclosing config element
    // appears only in the dump of all resources, checked below.
    EXPECT_EQ(dump.out.rfind("<resource name=\"r0\" conf-file-line=\"/etc/drbd.d/r0.res:1\">\n    <host name=\"n1\">\n", 0), 0U);
    EXPECT_NE(dump.out.find("        <address family=\"ipv4\" port=\"7788\">127.0.0.2</address>\n"), std::string::npos);
    const Result all = mirror_out("-display dump-xml");
    EXPECT_EQ(all.out.rfind("<config file=\"/etc/drbd.conf\">\n    <resource name=\"r0\"", 0), 0U);
    // "</config>" and the newline are 10 characters, so nothing may follow the closing tag.
    EXPECT_EQ(all.out.substr(all.out.size() - 10), "</config>\n");
    // The displays above work from the configuration, but this one needs a running mirror and
    // fails without it.
    const Result down = mirror("-display status-xml");
    EXPECT_EQ(down.status, 255);
    EXPECT_EQ(down.out, "Mirror is not running\n");
}

// Switches r0 to its second link and then changes the port, to show that -modify keeps both the
// choice of link and the lines not in use.
TEST_F(Cvhamirror, SwitchLinkThenModifyKeepsTheLink) {
    const std::string path = std::string(cvha::DRBD_CONF_DIR) + "/r0.res";
    // Each node has one active address and a second one marked "#@", both with the four blanks of
    // indent that the mark needs.
    cvha_test::write_file(path,
                          "resource r0 {\n"
                          "  on n1 {\n    device /dev/drbd0;\n    disk /tmp/disk-r0;\n    address 127.0.0.1:7788;\n"
                          "    #@address 127.0.0.11:7788;\n    meta-disk internal;\n  }\n"
                          "  on n2 {\n    device /dev/drbd0;\n    disk /tmp/disk-r0;\n    address 127.0.0.2:7788;\n"
                          "    #@address 127.0.0.12:7788;\n    meta-disk internal;\n  }\n"
                          "}\n");
    const std::string before = cvha_test::read_file(path);
    const Result none = mirror("-switch-link r0 -ip 127.0.0.99 -single");
    EXPECT_EQ(none.status, 255);
    EXPECT_EQ(none.out, "Mirror r0 IP 127.0.0.99 does not exist\n");
    ASSERT_EQ(mirror("-switch-link r0 -ip 127.0.0.11 -single -nonlog").status, 0);
    const std::string switched = cvha_test::read_file(path);
    // The edits of LineMarks seen in a real file: the active line gets "#@" over the last two of
    // its four blanks, and the marked line gets blanks in place of its mark, hence six.
    EXPECT_NE(switched.find("  #@address 127.0.0.1:7788;\n      address 127.0.0.11:7788;\n"), std::string::npos);
    EXPECT_NE(switched.find("  #@address 127.0.0.2:7788;\n      address 127.0.0.12:7788;\n"), std::string::npos);
    // The contents from before the switch are kept in the .bak file.
    EXPECT_EQ(cvha_test::read_file(path + ".bak"), before);
    // The refused switch above ran without -nonlog and may be in the log, so the search is for the
    // option itself, which only the silent run carried.
    EXPECT_EQ(log_text().find("-nonlog"), std::string::npos);
    ASSERT_EQ(mirror("-modify -res r0 port 7790").status, 0);
    std::vector<std::string> active;
    std::string ip;
    const std::string after = cvha_test::read_file(path);
    EXPECT_NE(after.find("address 127.0.0.11:7790;"), std::string::npos);
    // Lines not in use get the new port too, so a later switch back does not bring back 7788.
    EXPECT_NE(after.find("#@address 127.0.0.1:7790;"), std::string::npos);
    EXPECT_NE(after.find("#@address 127.0.0.2:7790;"), std::string::npos);
    EXPECT_EQ(after.find("#@address 127.0.0.11"), std::string::npos);
}

TEST_F(Cvhamirror, ScriptAndModeRefusals) {
    // There is no cvha_drbd.sh yet to make the script from, so the command must fail and name the
    // file it could not create.
    const Result missing = mirror("-create-script r0");
    EXPECT_EQ(missing.status, 255);
    EXPECT_NE(missing.out.find("Error: create mirror script /etc/ha.d/resource.d/r0_drbd.sh failed.\n"),
              std::string::npos);
    // The template holds r0 as a value, inside a path and twice in a row, to show that each
    // occurrence is replaced: "r0r0" must become "r1r1".
    cvha_test::write_file("/etc/ha.d/resource.d/cvha_drbd.sh", "#!/bin/sh\nres=r0\nlog=/tmp/r0.log  # r0r0\n", 0755);
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r1.res",
                          "resource r1 {\n  on n1 {\n    device /dev/drbd1;\n    disk /tmp/disk-r1;\n"
                          "    address 127.0.0.1:7789;\n    meta-disk internal;\n  }\n}\n");
    // The script is also placed on other nodes, so the target directory has to exist below their
    // roots.
    for (int n : {2, 3}) std::filesystem::create_directories(dir(n) + "/etc/ha.d/resource.d");
    const Result made = mirror("-create-script 1");  // by minor number
    ASSERT_EQ(made.status, 0) << made.out;
    const std::string script = "#!/bin/sh\nres=r1\nlog=/tmp/r1.log  # r1r1\n";
    EXPECT_EQ(cvha_test::read_file("/etc/ha.d/resource.d/r1_drbd.sh"), script);
    // Node 2 gets the script although r1 lists only n1 as a host.
    EXPECT_EQ(cvha_test::read_file(dir(2) + "/etc/ha.d/resource.d/r1_drbd.sh"), script);
    const Result two = mirror("-switch-mode sync");
    EXPECT_EQ(two.status, 255);
    EXPECT_EQ(two.out, "Only KTX or PWV products can switch mirror-mode.\n");
    // Type 5 passes the check that refused type 2 just above, so the next run gets as far as
    // checking the mode word.
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "5\n");
    const std::string before = cvha_test::read_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res");
    const Result fast = mirror("-switch-mode fast");
    EXPECT_EQ(fast.status, 255);
    EXPECT_EQ(fast.out, "Mirror-mode 'fast' error, mirror-mode is: 'sync' or 'async'.\n");
    // The mode word is refused before anything is written: no global file is created and r0.res
    // stays the same.
    EXPECT_NE(access(DRBD_GLOBAL_CONF, F_OK), 0);
    EXPECT_EQ(cvha_test::read_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res"), before);
}

// The limit belongs to the synchronous side: an average of exactly 5.0 ms still gives synchronous,
// and 5.1 ms gives asynchronous.
TEST_F(Cvhamirror, DetectMirrorModeByAverageRoundTrip) {
    struct Case {
        const char* time;
        const char* advice;
    } cases[] = {{"5.0", "synchronous"}, {"5.1", "asynchronous"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // Stands in for ping and prints 60 replies with the same time whatever its arguments are,
        // so the average equals that time and no real network is involved.
        cvha_test::write_file(bin_ + "/ping",
                              std::string("#!/bin/sh\ni=0\nwhile [ $i -lt 60 ]; do\n"
                                          "  echo \"64 bytes from 127.0.0.2: icmp_seq=$i ttl=64 time=") +
                                  c.time + " ms\"\n  i=$((i + 1))\ndone\n",
                              0755);
        const Result r = mirror_out("-detect-mirror-mode 127.0.0.2");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("Network detection...\nCVHA recommends that the network 127.0.0.2 use the "
                                     "mirror-mode: ") + c.advice + "\n");
        // The ping log is a working file and must be gone once the advice has been printed.
        EXPECT_NE(access("/var/corvaneha/cvha_ping.log", F_OK), 0);
    }
}

}  // namespace
