// cvhasrv run as the built program: the refused command lines with their
// usage and no log line, the log lines and exit statuses of the operations
// that parsed, display, the configuration check, the instance checks, and
// the operations when the cluster does not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/shellword.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"

namespace {

// Drives the built cvhasrv through a shell and compares its exit status, output, log and service
// configuration with what each command line should leave behind. A fixture resets the sandbox and
// writes a product type and a fixed three-service configuration before each test; a derived
// fixture then replaces the product type with 5. run() gathers the status and both output streams
// into a Result, while the log and the configuration are read back from their files. The
// table-driven tests repeat this case by case, so a case sees what earlier ones in the same test
// left in the sandbox unless the loop clears it.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs cvhasrv with the words (each quoted for the shell) and no input.
Result run(const std::vector<std::string>& words) {
    // The program path goes to the shell as it stands, so it must be a single plain word; the
    // arguments are quoted, which lets a test pass an empty one.
    std::string cmd = CVHASRV_BUILD_PATH;
    for (const auto& w : words) cmd += " " + cvha::shell_quote(w);
    // Input comes from /dev/null, so a command that reads standard input meets end of file instead
    // of waiting. The redirection truncates the error file, which keeps one run's messages out of
    // the next Result; since its name is fixed, runs must follow one another.
    const auto p = cvha_test::run_program(cmd + " </dev/null 2>/tmp/cvhasrv.err");
    return {p.status, p.out, cvha_test::read_file("/tmp/cvhasrv.err")};
}

// Must read as empty after a sandbox reset: the refused-line and help tests take an empty string
// as proof that nothing was logged.
std::string log_text() { return cvha_test::read_file(cvha::HA_LOG); }

// Each service serves a different outcome: "bad" fails the configuration check, "web" has instance
// 0 on n1 with n2 still free in its node list, and "mr" is a mirror service with mr_app_0 as its
// application. Tests compare the file with this text byte for byte, so a rewrite that changed just
// the spacing would fail them too.
const char* kServices = R"(<?xml version="1.0"?>
<haservices>
  <service name="bad" multinstance="no" enabled="yes"/>
  <service name="web" multinstance="yes" enabled="yes" starttimeout="60" stoptimeout="60" checkinterval="30" checktimeout="60" maxerrcount="1" maxlockcount="0" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1" preferrednode="">
    <Application name="app1" displayname="app1" critical="yes" enable="yes" script="/bin/true" faultonchecktimeouts="0"/>
    <Instance name="web_0" id="0" nodelist="n1"><member name="app1"/></Instance>
  </service>
  <service name="mr" multinstance="mirror" enabled="yes">
    <Application name="mr_app_0" displayname="x" critical="yes" enable="yes" script="/bin/true" faultonchecktimeouts="0"/>
    <Instance name="mr_0" id="0" nodelist="n1"><member name="mr_app_0"/><member name="other"/></Instance>
  </service>
</haservices>
)";

class Cvhasrv : public ::testing::Test {
protected:
    // Runs before each test, so a test may change these files without affecting the next one. The
    // reset has to come before the writes, or it could undo them.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
        cvha_test::write_file(cvha::HASERVICES_XML, kServices);
    }
};

// Lines that do not parse: the usage (with "Command error!" where it is an
// error), exit 255, nothing logged and nothing run.
TEST_F(Cvhasrv, RefusedCommandLinesLogNothing) {
    // An empty word list expects the plain usage without an error line. The other first lines tell
    // apart too many words, a first word without a dash, and options whose number or choice of
    // words is refused.
    struct Case {
        std::vector<std::string> words;
        const char* first_line;
    } cases[] = {
        {{}, "Usage: "},
        {{"-add", "a", "b", "c", "d", "e", "f"}, "Too more arguments!"},
        {{"add", "web"}, "Invalid argument -- 'add'"},
        {{"-start"}, "Command error!"},
        {{"-add"}, "Command error!"},
        {{"-add", "a", "b"}, "Command error!"},
        {{"-stop", "a", "b", "c"}, "Command error!"},
        {{"-migrate", "web"}, "Command error!"},
        {{"-enable", "a", "b"}, "Command error!"},
        {{"-modify", "web", "starttimeout"}, "Command error!"},
        {{"-modify", "web", "starttimeout", "30", "nocheck"}, "Command error!"},
        {{"-link", "a", "b", "local"}, "Command error!"},
        {{"-unlink", "a"}, "Command error!"},
        {{"-checkcfg", "a", "b"}, "Command error!"},
        {{"-name", "web"}, "Command error!"},
        {{"-display", "-name"}, "Command error!"},
        {{"-display", "-name", "web", "x"}, "Command error!"},
        {{"-add", "web", "-delete", "web"}, "Command error!"},
        {{"-nosuch"}, "Command error!"},
        {{"-addinstance", "web", "1", "n1"}, "Command error!"},
        {{"-addmrrsrv", "mr", "r0"}, "Command error!"},
        {{"-delmrrsrv", "mr", "mr_app_0"}, "Command error!"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& w : c.words) name += w + " ";
        SCOPED_TRACE(name);
        const Result r = run(c.words);
        EXPECT_EQ(r.status, 255);
        // rfind with position 0 can match just at the start, so this is a prefix test; text found
        // further on gives npos and fails.
        EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
        // These two neighbouring option lines show that the usage text itself follows the first
        // line.
        EXPECT_NE(r.out.find("\t -display [-name <srv> | code | link | -instance <srv>]\n\t -help\n"), std::string::npos);
        // The log is not emptied between cases, so a line written by one case also fails those
        // after it.
        EXPECT_EQ(log_text(), "");
    }
    EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), kServices);
}

TEST_F(Cvhasrv, HelpEndsAtOnceWithoutRunningAnything) {
    // The help option wins wherever it stands: before -delete in the second form, after a complete
    // -delete in the third. The service "web" still being in the configuration afterwards shows
    // that neither deletion ran.
    for (const auto& words : std::vector<std::vector<std::string>>{{"-help"}, {"-help", "-delete", "web"},
                                                                   {"-delete", "web", "-help"}}) {
        const Result r = run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u);
        EXPECT_EQ(r.out.find("Command error!"), std::string::npos);
    }
    EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), kServices);
    EXPECT_EQ(log_text(), "");
}

// Each parsed line is logged, then its outcome mapped to the exit status.
TEST_F(Cvhasrv, ResultsAreLoggedAndMapped) {
    // Error and cancel both exit with 255, so the logged word is what tells a cancelled clear
    // fault from a refused start; an unknown service or instance exits with 2.
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* word;
    } cases[] = {
        {{"-display"}, 0, "ok"},
        {{"-display", "code"}, 0, "ok"},
        {{"-display=code"}, 0, "ok"},
        {{"-display", "cod"}, 255, "error"},
        {{"-display", "-instance", "web"}, 0, "ok"},
        {{"-display", "-instance", "nosuch"}, 2, "unknown"},
        {{"-checkcfg", "nosuch"}, 2, "unknown"},
        // the cluster is not running: the dispatchers refuse, clear fault cancels
        {{"-start", "web"}, 255, "error"},
        {{"-stop", ""}, 255, "error"},
        {{"-migrate", "web", "n2"}, 255, "error"},
        {{"-clearfault", "web"}, 255, "cancel"},
        {{"-delinstance", "web", "5"}, 2, "unknown"},
    };
    for (const auto& c : cases) {
        // Builds the line as the log is expected to show it: words joined by single blanks,
        // without shell quotes. The empty name after -stop therefore leaves a trailing blank that
        // the comparison needs.
        std::string line = CVHASRV_BUILD_PATH;
        for (const auto& w : c.words) line += " " + w;
        SCOPED_TRACE(line);
        // Emptied for each case, so that a matching line can come just from the run that follows.
        cvha_test::write_file(cvha::HA_LOG, "");
        const Result r = run(c.words);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string log = log_text();
        EXPECT_NE(log.find("execute cmd: " + line + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("cmd '" + line + "' execute result: " + c.word + "\n"), std::string::npos) << log;
    }
}

TEST_F(Cvhasrv, LongCommandLineIsLoggedCut) {
    const std::string name(1100, 'x');
    const Result r = run({"-checkcfg", name});
    EXPECT_EQ(r.status, 2);
    const std::string full = std::string(CVHASRV_BUILD_PATH) + " -checkcfg " + name;
    // The limit counts the path and the option as well as the name. With a path of 40 characters
    // and 11 for " -checkcfg ", 972 of the 1100 x's remain; the newline right after them shows
    // that the line ends there.
    EXPECT_NE(log_text().find("execute cmd: " + full.substr(0, 1023) + "\n"), std::string::npos);
}

TEST_F(Cvhasrv, DisplayListsTheServices) {
    Result r = run({"-display"});
    // The names come in the order of the configuration, not sorted, and the invalid service is
    // listed like the others.
    EXPECT_EQ(r.out, "Services of the cluster:\n\tbad\n\tweb\n\tmr\n\n");
    r = run({"-display", "cod"});
    EXPECT_EQ(r.err, "Argument error.\n");
    // This usage has no program name, so its first line ends right after the colon, unlike the one
    // printed for a line that does not parse.
    EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u);
    r = run({"-display", "-instance", "web"});
    EXPECT_EQ(r.out, "The service web has following instances:\nInstance web_0 id 0:\n\tapp1\n\n");
}

// Every service is checked and printed; one invalid service fails the check.
TEST_F(Cvhasrv, CheckcfgFailsWhenAnyServiceIsInvalid) {
    Result r = run({"-checkcfg"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Service 'bad' configuration check result:\n"), std::string::npos);
    // "bad" stands before "mr" in the configuration, so this result shows that the check goes on
    // after a failure.
    EXPECT_NE(r.err.find("Service 'mr' configuration check result:\n"), std::string::npos);
    EXPECT_NE(r.err.find("Invalid.\n\n"), std::string::npos);
    r = run({"-checkcfg", "bad"});
    EXPECT_EQ(r.status, 255);
    r = run({"-checkcfg", "nosuch"});
    EXPECT_NE(r.err.find("The service 'nosuch' doesn't exist.\n\n"), std::string::npos);
}

// The id must be 0..99 (an empty id is no id) and the nodes in the service's
// node list; a refusal writes nothing.
TEST_F(Cvhasrv, AddinstanceChecksBeforeWriting) {
    // A null err leaves the message uncompared, while the status and the untouched file are still
    // checked. The ids cover empty, just above the range and not a number; the last case has the
    // valid id 1 but names n3, which is missing from web's node list "n1 n2".
    struct Case {
        std::vector<std::string> words;
        const char* err;
    } cases[] = {
        {{"-addinstance", "web", "", "n1", "app1"}, "Warning: The value must be between 0 and 99.\n"},
        {{"-addinstance", "web", "100", "n1", "app1"}, nullptr},
        {{"-addinstance", "web", "x", "n1", "app1"}, nullptr},
        {{"-addinstance", "web", "1", "i1", "n3", "app1"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[2] + " " + c.words[3]);
        const Result r = run(c.words);
        EXPECT_EQ(r.status, 255);
        if (c.err != nullptr) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), kServices);
    }
    // Already a member: nothing to do.
    EXPECT_EQ(run({"-addinstance", "web", "0", "n1", "app1"}).status, 0);
    EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), kServices);
}

class CvhasrvType5 : public Cvhasrv {
protected:
    // The base setup must run first, because it resets the sandbox and writes type 1, which would
    // replace the 5.
    void SetUp() override {
        Cvhasrv::SetUp();
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "5\n");
    }
};

TEST_F(CvhasrvType5, DelmrrsrvRefusals) {
    // The cases get one check further each time: no such service, then a service that is not a
    // mirror, then a mirror service without the named resource.
    struct Case {
        std::vector<std::string> words;
        const char* err;
    } cases[] = {
        {{"-delmrrsrv", "nosuch", "x"}, "Error: nosuch does not exist.\n"},
        {{"-delmrrsrv", "web", "app1"}, "Error: srv web is not a mirror service.\n"},
        {{"-delmrrsrv", "mr", "nosuch"}, "Error: Resource nosuch of mr does not exist.\n"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.words);
        EXPECT_EQ(r.status, 255);
        // after what the mirror version probe says on this machine
        EXPECT_TRUE(r.err.size() >= std::strlen(c.err) && r.err.compare(r.err.size() - std::strlen(c.err),
                                                                           std::string::npos, c.err) == 0)
            << r.err;
    }
    EXPECT_EQ(cvha_test::read_file(cvha::HASERVICES_XML), kServices);
}

}  // namespace
