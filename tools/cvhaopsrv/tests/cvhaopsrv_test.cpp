// cvhaopsrv: the command-line forms; the agents run in dependency post-order
// to start and in reverse to stop, PubNIC never stopped, each configuration
// value one argument whatever it holds; the address-in-use check, the
// Application status poll and the failures that end a walk. Stand-in agents
// record their arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/support/program.h"
#include "tests/support/sandbox.h"
#include "tools/cvhaopsrv/opsrv.h"

namespace {

// Tests the parser directly, opsrv_run in process and the built program as a child process. The
// Opsrv fixture installs shell scripts in place of the agents and the application, points the two
// globals at them and writes a configuration with three services. The scripts append to
// /tmp/agents.rec, which records() splits into lines, so a test can compare which agents ran, in
// what order and with which arguments. Failures are injected through /tmp/exit.<agent> and
// /tmp/app.status. The record file only grows, so tests that compare a second run empty it first.
opsrv_cmd parse(std::vector<std::string> words) {
    cvha_test::Argv a("cvhaopsrv", std::move(words));
    return opsrv_parse(a.argc(), a.argv());
}

// The rows with "extra" have argc 5, where the parser sets error and stores no further word, so
// service stays empty. In "-start -stop" argc is 3, so the second word is stored as the service,
// and getopt then also reports it as a second command.
TEST(OpsrvParse, Forms) {
    struct Case {
        std::vector<std::string> words;
        opsrv_command command;
        std::string service;
        bool force, error;
    } cases[] = {
        {{"-start"}, opsrv_command::start, "", false, false},
        {{"-start", "1"}, opsrv_command::start, "", true, false},
        {{"-start", "web"}, opsrv_command::start, "web", false, false},
        {{"-start", "web", "1"}, opsrv_command::start, "web", true, false},
        {{"-start", "web", "x"}, opsrv_command::start, "web", false, false},
        {{"-stop", "web", "1"}, opsrv_command::stop, "web", true, false},
        {{"-stop", "web", "1", "extra"}, opsrv_command::stop, "", false, true},
        {{"-start", "web", "1", "extra"}, opsrv_command::start, "", false, true},
        {{"-start", "-stop"}, opsrv_command::stop, "-stop", false, true},
        {{"-nosuch"}, opsrv_command::none, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.size());
        const opsrv_cmd cmd = parse(c.words);
        EXPECT_EQ(cmd.command, c.command);
        EXPECT_EQ(cmd.service, c.service);
        EXPECT_EQ(cmd.force, c.force);
        EXPECT_EQ(cmd.error, c.error);
    }
    EXPECT_TRUE(parse({"-help"}).help);
}

// Every stand-in agent appends "<name>|<arg>|<arg>|...|" and exits with the
// number in /tmp/exit.<name> when that file exists.
const char* kAgent = R"SH(#!/bin/sh
n=$(basename "$0")
{ printf '%s|' "$n" "$@"; echo; } >>/tmp/agents.rec
[ -f /tmp/exit.$n ] && exit "$(cat /tmp/exit.$n)"
exit 0
)SH";

// The application: start and stop are recorded; status exits with the number
// in /tmp/app.status when that file exists, else 0 while it runs.
const char* kApp = R"SH(case $1 in
start) echo "app|start|" >>/tmp/agents.rec; touch /tmp/app.run ;;
stop) echo "app|stop|" >>/tmp/agents.rec; rm -f /tmp/app.run ;;
status) [ -f /tmp/app.status ] && exit "$(cat /tmp/app.status)"; [ -e /tmp/app.run ] ;;
esac
)SH";

// In web, app1 depends on ip1 and fs1, ip1 depends on nic1, and raw1 has no link. The device and
// mount point of fs1 hold shell syntax that would create /tmp/pwned if a shell ever evaluated it.
// The zero timeouts end the status poll after its second try. The service other has a member for
// n2 only, so it cannot start on n1, and v6 covers the IPv6 form and a networkhostip that stands
// for no hosts.
const char* kServices = R"XML(<?xml version="1.0"?>
<haservices>
  <service name="web" multinstance="no" enabled="yes" starttimeout="0" stoptimeout="0" nodelist="n1 n2">
    <Application name="app1" enable="yes" critical="yes" script="/tmp/app.sh" faultonchecktimeouts="0"/>
    <RawDisk name="raw1" enable="yes" critical="yes" devfile="/dev/raw/raw1" user="root" group="disk" mode="660"/>
    <DiskMount name="fs1" enable="yes" critical="yes" type="normal" device="/dev/x;touch /tmp/pwned" mountpoint="/mnt/$(touch /tmp/pwned)" fstype="ext4" user="" group="root" mode="755" options="rw,noatime" limitation="0" NetStorage="yes" FsckOpt="no" notcheck="yes"/>
    <IP name="ip1" enable="yes" critical="yes" type="ipv4"><member nodename="n1" PubNICResName="eth9" ipaddr="198.51.100.7" netmask="255.255.255.0"/><member nodename="n2" PubNICResName="eth1" ipaddr="198.51.100.8" netmask="255.255.255.0"/></IP>
    <PubNIC name="nic1" enable="yes" critical="yes" type="multiple" networkhostip="198.51.100.1 '198.51.100.2'"><member nodename="n1" device="eth9 eth8"/></PubNIC>
    <resdep><member parent="app1" child="ip1"/><member parent="app1" child="fs1"/><member parent="ip1" child="nic1"/></resdep>
  </service>
  <service name="other" multinstance="no" enabled="yes" nodelist="n2">
    <IP name="ip2" enable="yes" critical="yes" type="ipv4"><member nodename="n2" PubNICResName="eth1" ipaddr="198.51.100.9" netmask="255.255.255.0"/></IP>
  </service>
  <service name="v6" multinstance="no" enabled="yes" nodelist="n1">
    <IP name="ip6" enable="yes" critical="yes" type="ipv6"><member nodename="n1" PubNICResName="eth9" ipaddr="2001:db8::7" netprefix="64"/></IP>
    <PubNIC name="nic6" enable="yes" critical="yes" type="single" networkhostip="0.0.0.0"><member nodename="n1" device="eth9"/></PubNIC>
  </service>
</haservices>
)XML";

class Opsrv : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // Login shells of the agents read no profile of the machine's root.
        setenv("HOME", "/var/lib/corvaneha", 1);
        const std::string dir = cvha_test::make_temp_dir();
        // One script serves under five names: it takes its name from $0, which labels its record
        // and selects its exit file. It is run directly, so it needs the execute bit.
        for (const char* a : {"IPaddr", "IPv6addr", "Filesystem", "RawDisk", "LastingRes"}) {
            cvha_test::write_file(dir + "/" + a, kAgent, 0755);
        }
        // Both directories are the same here, so a test sees which agent was chosen by its name,
        // not by its place.
        opsrv_dirs = {dir, dir};
        // n1 has members in web and v6 but not in other, and several expected results depend on
        // that.
        opsrv_local_node = "n1";
        // No execute bit is needed, because opsrv_app passes the script to /bin/bash as an
        // argument.
        cvha_test::write_file("/tmp/app.sh", kApp);
        cvha_test::write_file(cvha::HASERVICES_XML, kServices);
    }
    // Returns the record lines without their newlines, and an empty list for an empty file. It
    // relies on each record ending in a newline, which the echo in both scripts provides. For
    // "a\nb\n" it takes "a", moves to 2, takes "b", moves to 4 and stops.
    static std::vector<std::string> records() {
        std::vector<std::string> out;
        std::string all = cvha_test::read_file("/tmp/agents.rec");
        for (std::size_t at = 0; at < all.size();) {
            const auto nl = all.find('\n', at);
            out.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
};

TEST_F(Opsrv, StartsInPostOrderAndStopsInReverseWithoutPubNIC) {
    ASSERT_EQ(opsrv_run("web", false, false), 0);
    // The double bar is the empty user, which must remain as an empty argument. The closing
    // 0|0|1|0|1 is limitation, lockdisk, NetStorage, FsckOpt and notcheck.
    const std::string fs = "/dev/x;touch /tmp/pwned|/mnt/$(touch /tmp/pwned)|normal|ext4|rw,noatime||root|755|0|0|1|0|1|";
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "RawDisk|/dev/raw/raw1|root|disk|660|start|",
                             "LastingRes|-t|netcard|-d|eth9|-d|eth8|-o|start|-i|198.51.100.1|-i|198.51.100.2|",
                             "IPaddr|198.51.100.7/24/eth9|start|",
                             "Filesystem|" + fs + "start|",
                             "app|start|",
                         }));
    // The shell syntax reached the agent as plain text; had a shell evaluated it, this file would
    // exist.
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
    cvha_test::write_file("/tmp/agents.rec", "");
    ASSERT_EQ(opsrv_run("web", true, false), 0);
    // LastingRes is absent because a PubNIC is skipped on stop, and the other four come in the
    // reverse of their start order.
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "app|stop|",
                             "Filesystem|" + fs + "stop|",
                             "IPaddr|198.51.100.7/24/eth9|stop|",
                             "RawDisk|/dev/raw/raw1|root|disk|660|stop|",
                         }));
    EXPECT_NE(access("/tmp/pwned", F_OK), 0);
}

TEST_F(Opsrv, ForceSkipsTheReachabilityHostsAndIPv6Lines) {
    // For IPv6 the interface is a word of its own and the prefix comes from netprefix, whereas
    // IPv4 joins address, bits and interface into one word.
    ASSERT_EQ(opsrv_run("v6", false, true), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "LastingRes|-t|netcard|-d|eth9|-o|start|",
                             "IPv6addr|eth9|2001:db8::7/64|start|",
                         }));
    cvha_test::write_file("/tmp/agents.rec", "");
    // nic6 has no hosts to begin with, so only web shows that force drops the -i pairs. Its
    // LastingRes line is the second record, after RawDisk.
    ASSERT_EQ(opsrv_run("web", false, true), 0);
    EXPECT_EQ(records().at(1), "LastingRes|-t|netcard|-d|eth9|-d|eth8|-o|start|");
}

// An address that answers is in use: refused without force, nothing run for it.
TEST_F(Opsrv, AddressInUseIsStartedOnlyWithForce) {
    std::string xml = kServices;
    xml.replace(xml.find("198.51.100.7"), 12, "127.0.0.7");
    cvha_test::write_file(cvha::HASERVICES_XML, xml);
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("web", false, false), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: system ping 127.0.0.7 success.\n"), std::string::npos);
    EXPECT_NE(err.find("Error: start web's ip1 failed.\n"), std::string::npos);
    EXPECT_EQ(records().size(), 2U);  // RawDisk and LastingRes, nothing after
    // The same configuration now goes through, since force skips the ping.
    ASSERT_EQ(opsrv_run("web", false, true), 0);
}

// The first case records RawDisk, LastingRes and three tries of IPaddr, and nothing after them.
// The two application cases record the four agents and the application's start, which makes 5; its
// status calls leave no record. The timeout case takes about six seconds: one before the first
// poll and five before the second.
TEST_F(Opsrv, FailuresEndTheWalk) {
    struct Case {
        const char* name;
        std::string file, content;
        int result;
        const char* message;
        std::size_t records;  // agents that ran
    } cases[] = {
        // Three tries, then the agent's status.
        {"agent", "/tmp/exit.IPaddr", "7", 7, "Error: start web's ip1 failed.\n", 2 + 3},
        {"app failed", "/tmp/app.status", "153", -1, "Error: start web's app1 failed.\n", 5},
        {"app timeout", "/tmp/app.status", "1", -1, "Error: app1 start timeout.\n", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::write_file("/tmp/agents.rec", "");
        cvha_test::write_file(c.file, c.content);
        testing::internal::CaptureStderr();
        EXPECT_EQ(opsrv_run("web", false, true), c.result);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        EXPECT_EQ(records().size(), c.records);
        // A leftover exit file would make the next case fail at the wrong resource.
        unlink(c.file.c_str());
    }
}

TEST_F(Opsrv, MissingMembersAndServices) {
    opsrv_local_node = "n3";
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("v6", false, true), -1);
    // The two lines come from different levels: no_member names the node, then run_resource names
    // the service. An exact comparison also shows that ip6 was not tried.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: resource nic6 has no member for node n3.\nError: start v6's nic6 failed.\n");
    EXPECT_TRUE(records().empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("nosuch", false, false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The service 'nosuch' does not exist.\n");
    unlink(cvha::HASERVICES_XML);
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("", false, false), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File /etc/ha.d/haservices.xml does not exist");
}

// Every service is tried; one that started makes the whole run succeed.
TEST_F(Opsrv, EveryServiceOneSuccessIsEnough) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("", false, true), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: resource ip2 has no member for node n1.\n"),
              std::string::npos);
    // The last record belongs to v6, which stands after the failing service in the configuration,
    // so the failure did not end the loop.
    EXPECT_EQ(records().back(), "IPv6addr|eth9|2001:db8::7/64|start|");
    // Now none can succeed: web ends at RawDisk, other has no member for n1, and v6 ends at
    // LastingRes.
    cvha_test::write_file("/tmp/exit.LastingRes", "1");
    cvha_test::write_file("/tmp/exit.RawDisk", "1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(opsrv_run("", false, true), -1);
    (void)testing::internal::GetCapturedStderr();
}

// Standard error is merged into the captured output, so usage and error messages can be compared
// as one text.
cvha_test::ProgramResult program(const std::string& args) {
    return cvha_test::run_program(std::string(CVHAOPSRV_BUILD_PATH) + " " + args + " 2>&1");
}

TEST_F(Opsrv, ProgramRefusalsAndLogLines) {
    const std::string usage = std::string("Usage: ") + CVHAOPSRV_BUILD_PATH +
                              " [OPTION][ARGUMENT]...\n\t -start [<srv>]\n\t -stop [<srv>]\n\t -help\n";
    struct Case {
        const char* args;
        int status;
        std::string out;
    } cases[] = {
        {"", 255, usage},
        {"start", 255, "Invalid argument -- 'start'\n" + usage},
        {"-stop web 1 extra", 255, "Command error!\n" + usage},
        {"-help", 0, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = program(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    // Must be checked before the next run: the refused command lines and -help write no command
    // line to the log, while "-stop nosuch" does, although it fails.
    EXPECT_EQ(cvha_test::read_file(cvha::HA_LOG).find("execute cmd"), std::string::npos);
    EXPECT_EQ(program("-stop nosuch").status, 255);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("execute cmd: " CVHAOPSRV_BUILD_PATH " -stop nosuch"), std::string::npos);
    EXPECT_NE(log.find("execute result: error"), std::string::npos);
}

}  // namespace
