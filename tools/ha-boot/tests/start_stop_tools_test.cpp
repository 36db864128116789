// ha-boot and ha-halt run as the built programs: their command lines (usage,
// errors, display), the sequences that end before anything runs, and the
// checks that refuse a start or a stop before any node is touched.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::read_file;
using cvha_test::write_file;

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs the program with the words as its arguments (no shell), standard
// input empty, both outputs kept in files.
Result run(const char* program, const std::vector<std::string>& words) {
    const char* out_path = "/tmp/start_stop.out";
    const char* err_path = "/tmp/start_stop.err";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(out_path, "w", stdout) ||
            !std::freopen(err_path, "w", stderr)) {
            _exit(127);
        }
        execv(program, argv.data());
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return {-1, "", ""};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out_path), read_file(err_path)};
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

const char* kServices = R"(<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" nodelist="n1 n2" autostartlist="n1 n2">
    <Application name="app" script="/bin/true"/>
  </service>
</haservices>
)";

class StartStopTools : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        ASSERT_EQ(sethostname("n1", 2), 0);
        write_file(cvha::PRODUCT_TYPE_FILE, "4\n");
        write_file(cvha::HA_CF, "node n1 192.0.2.1\nnode n2 192.0.2.2\n");
        write_file(cvha::HASERVICES_XML, kServices);
    }
};

// Command lines refused by the parsers: the usage after the first line
// shown, exit 255, nothing logged.
TEST_F(StartStopTools, RefusedCommandLines) {
    struct Case {
        const char* program;
        std::vector<std::string> words;
        const char* first;
    } cases[] = {
        {HA_BOOT_BUILD_PATH, {"a", "b", "c"}, "Too more arguments!"},
        {HA_HALT_BUILD_PATH, {"-ha-halt-only", "b", "c"}, "Too more arguments!"},
        {HA_BOOT_BUILD_PATH, {"n1", "-ha-boot-only"}, "Command error!"},
        {HA_BOOT_BUILD_PATH, {"-ha-boot-only", "-display"}, "Command error!"},
        {HA_BOOT_BUILD_PATH, {"-reboot"}, "Command error!"},
        {HA_BOOT_BUILD_PATH, {"n1", "2"}, "Command error!"},
        {HA_HALT_BUILD_PATH, {"n1", "n2"}, "Command error!"},
        {HA_HALT_BUILD_PATH, {"-ha-halt-only", "-ha-halt-only"}, "Command error!"},
        {HA_HALT_BUILD_PATH, {"-x"}, "Command error!"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.program, c.words);
        EXPECT_EQ(r.status, 255) << c.words[0];
        EXPECT_EQ(first_line(r.out), c.first) << c.words[0];
        EXPECT_NE(r.out.find("Usage: "), std::string::npos) << c.words[0];
    }
    EXPECT_EQ(read_file(cvha::HA_LOG).find("execute cmd"), std::string::npos);
}

TEST_F(StartStopTools, HelpAndDisplay) {
    const Result help = run(HA_BOOT_BUILD_PATH, {"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string("Usage: ") + HA_BOOT_BUILD_PATH +
                            " [OPTION][ARGUMENT]...\n\t [node name]\n\t -display [code]\n\t -ha-boot-only\n\t -help\n");
    EXPECT_NE(run(HA_HALT_BUILD_PATH, {"-help"}).out.find("\t -ha-halt-only\n"), std::string::npos);

    for (const char* program : {HA_BOOT_BUILD_PATH, HA_HALT_BUILD_PATH}) {
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"-display"}, {"-display", "code"}, {"-display=code"}}) {
            const Result r = run(program, words);
            EXPECT_EQ(r.status, 0) << program << " " << words.back();
            EXPECT_FALSE(r.out.empty() && r.err.empty()) << program;
        }
    }
}

// An unknown display word is an error: "Argument error.", the usage without
// the program, exit 255 and the error outcome in the log.
TEST_F(StartStopTools, UnknownDisplayWordFails) {
    for (const char* program : {HA_BOOT_BUILD_PATH, HA_HALT_BUILD_PATH}) {
        const Result r = run(program, {"-display", "cod"});
        EXPECT_EQ(r.status, 255) << program;
        EXPECT_EQ(r.err, "Argument error.\n") << program;
        EXPECT_EQ(first_line(r.out), "Usage:") << program;
        const std::string line = std::string("cmd '") + program + " -display cod' execute result: error";
        EXPECT_NE(read_file(cvha::HA_LOG).find(line), std::string::npos) << program;
    }
}

// -ha-halt-only where the cluster software does not run ends at once with 0,
// also after a node name, which it passes over.
TEST_F(StartStopTools, HaltOnlyOnAStoppedCluster) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-ha-halt-only"}, {"n1", "-ha-halt-only"}}) {
        const Result r = run(HA_HALT_BUILD_PATH, words);
        EXPECT_EQ(r.status, 0) << words[0];
        EXPECT_EQ(r.out, "The cluster is not running.\n") << words[0];
    }
}

// Checks that refuse before any command runs on any node.
TEST_F(StartStopTools, RefusalsBeforeAnythingRuns) {
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> words;
        void (*prepare)();
        const char* out;
        const char* err;
    } cases[] = {
        {"unknown node", HA_BOOT_BUILD_PATH, {"n9"}, [] {}, "", "Warning: Node 'n9' does not exist on cluster.\n"},
        {"unknown node", HA_HALT_BUILD_PATH, {"n9"}, [] {}, "", "Warning: Node 'n9' does not exist on cluster.\n"},
        {"running here", HA_BOOT_BUILD_PATH, {"n1"},
         [] { write_file(cvha::ONLINE_STATUS_XML, "<syncroot/>\n"); }, "", "Warning: The HA system is running.\n"},
        {"no services", HA_BOOT_BUILD_PATH, {"n1"}, [] { ::unlink(cvha::HASERVICES_XML); },
         "/etc/ha.d/haservices.xml not exist, please run service-init!\n", ""},
        {"three nodes on product type 1", HA_BOOT_BUILD_PATH, {},
         [] {
             write_file(cvha::PRODUCT_TYPE_FILE, "1\n");
             write_file(cvha::HA_CF, "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n");
         },
         "", "The number of nodes cannot exceed 2, but current number is 3.\n"},
        {"a mirror on a product without mirrors", HA_BOOT_BUILD_PATH, {"1"},
         [] {
             write_file(cvha::HASERVICES_XML,
                        "<haservices><service name=\"s\"><DiskMount name=\"d\" type=\"drbd\"/></service></haservices>\n");
         },
         "", "Error: The product is not a mirror or remote cluster, but the configuration file to configure drbd.\n"},
        {"no node list", HA_HALT_BUILD_PATH, {}, [] { ::unlink(cvha::HA_CF); }, "",
         "Get node list of the cluster error.\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        c.prepare();
        const Result r = run(c.program, c.words);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    }
}

// -ha-halt-only on a running one-node cluster, with the service tool and the
// init script replaced by recorders: every service is disabled, the last of
// the dependency walk first, then the cluster software is stopped, then the
// services are enabled again in walk order except the one disabled before.
// A name with a blank and a quote reaches the tool as one word.
TEST_F(StartStopTools, HaltOnlySequence) {
    write_file(cvha::HA_CF, "node n1 192.0.2.1\n");
    write_file(cvha::ONLINE_STATUS_XML, "<syncroot/>\n");
    write_file(cvha::HASERVICES_XML, R"(<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes"/>
  <service name="it's db" enabled="yes"/>
  <service name="old" enabled="no"/>
  <srvdep>
    <member parent="it's db" child="web" relationship="local" dependency-type="fixed"/>
    <member parent="old" child="web" relationship="global" dependency-type="any"/>
  </srvdep>
</haservices>
)");
    const char* record = "/tmp/calls";
    const std::string bin = cvha_test::make_temp_dir();
    write_file(bin + "/cvhasrv", std::string("#!/bin/sh\necho \"cvhasrv $#:$*\" >>") + record + "\n", 0755);
    ASSERT_EQ(mount("tmpfs", "/etc/init.d", "tmpfs", 0, "mode=0755"), 0);
    write_file(cvha::INIT_SCRIPT, std::string("#!/bin/sh\necho \"init $1\" >>") + record + "\n", 0755);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    const Result r = run(HA_HALT_BUILD_PATH, {"-ha-halt-only"});
    setenv("PATH", path.c_str(), 1);
    umount("/etc/init.d");
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::string> calls;
    const std::string text = read_file(record);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        calls.push_back(text.substr(at, end - at));
    }
    const auto stop = std::find(calls.begin(), calls.end(), "init stop");
    ASSERT_NE(stop, calls.end()) << text;
    const std::vector<std::string> disabled(calls.begin(), stop);
    const std::vector<std::string> enabled(stop + 1, calls.end());
    ASSERT_EQ(disabled.size(), 3u) << text;
    for (const char* srv : {"web", "it's db", "old"}) {
        EXPECT_NE(std::find(disabled.begin(), disabled.end(), std::string("cvhasrv 2:-disable ") + srv), disabled.end())
            << srv << "\n" << text;
    }
    // Enabled again in walk order: the disables reversed, without "old".
    std::vector<std::string> want;
    for (auto it = disabled.rbegin(); it != disabled.rend(); ++it) {
        const std::string srv = it->substr(std::string("cvhasrv 2:-disable ").size());
        if (srv != "old") want.push_back("cvhasrv 4:-modify " + srv + " enabled yes");
    }
    EXPECT_EQ(enabled, want) << text;
}

}  // namespace
