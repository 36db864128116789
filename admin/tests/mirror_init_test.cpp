// Mirror initialisation and recovery on the three-node loopback cluster with
// the mirror tools (and dd) as recording scripts: which devices meta-data
// creation zeroes, the resynchronisation wait, the link check and the
// split-brain recovery's commands on each side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/mirror_init.h"
#include "admin/tests/mirror_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::write_file;

// The list handed to the functions under test. It names all three nodes although the resources
// here have their hosts on n1 and n2; n1 is this node, and what runs on n2 is recorded in that
// peer's own directory.
const std::vector<node_iplist_t> kNodes{{"n1", {"127.0.0.1"}}, {"n2", {"127.0.0.2"}}, {"n3", {"127.0.0.3"}}};

// A resource on n1 and n2 with the given meta-disk on each.
std::string res_text(const std::string& name, int minor, const std::string& meta_n1, const std::string& meta_n2,
                     const std::string& peer_addr = "127.0.0.2") {
    // The minor picks both the device and the port, so resources with different minors do not
    // collide: minor 3 gives /dev/drbd3 and port 7791.
    const std::string dev = "/dev/drbd" + std::to_string(minor);
    const std::string port = std::to_string(7788 + minor);
    // Both hosts get the same disk, named after the resource, so /tmp/disk-r0 in a recorded dd
    // line points to r0. The peer address changes n2's section only; n1 stays on 127.0.0.1.
    return "resource " + name + " {\n  on n1 {\n    device " + dev + ";\n    disk /tmp/disk-" + name +
           ";\n    address 127.0.0.1:" + port + ";\n    meta-disk " + meta_n1 + ";\n  }\n  on n2 {\n    device " +
           dev + ";\n    disk /tmp/disk-" + name + ";\n    address " + peer_addr + ":" + port +
           ";\n    meta-disk " + meta_n2 + ";\n  }\n}\n";
}

// Adds to the recording cluster a way to write resource files and to read back from a node's call
// log which devices dd was told to zero. Each test lays out resources or tool answers, runs a
// function of mirror_init and compares its result, its output and the logs.
class MirrorInitTest : public admin_test::MirrorTest {
protected:
    // Uses the path under which the fixture stored its r0.res, so passing "r0" replaces that
    // resource, while other names are added beside it.
    void resource(const std::string& name, const std::string& text) const {
        write_everywhere(std::string(cvha::DRBD_CONF_DIR) + "/" + name + ".res", text);
    }
    // The zeroing commands recorded on node.
    std::string zeroed(int node) const {
        std::string out;
        const std::string all = calls(node);
        // The searched text is 19 characters long, so the device begins at at + 19 and runs up to
        // the next space: "dd if=/dev/zero of=/tmp/disk-r0 bs=1M count=128" adds "/tmp/disk-r0 ".
        // Log order is kept and a device zeroed twice would appear twice, which is what lets a
        // test prove that it was zeroed once.
        for (std::size_t at = 0; (at = all.find("dd if=/dev/zero of=", at)) != std::string::npos; ++at)
            out += all.substr(at + 19, all.find(' ', at + 19) - at - 19) + " ";
        return out;
    }
};

// A device shared by two resources of the call is zeroed once; a device
// holding the meta-data of a resource outside the call is never zeroed, and
// it is the node being zeroed whose devices count.
TEST_F(MirrorInitTest, MetaDataZeroesEachDeviceOnceAndKeepsOthers) {
    resource("r0", res_text("r0", 0, "internal", "internal"));
    // On n1, r1 and r2 hold indexes 0 and 1 of the same /tmp/md-a. On n2 they are apart: r1 is on
    // /tmp/md-n2 and r2 on /tmp/md-b.
    resource("r1", res_text("r1", 1, "/tmp/md-a[0]", "/tmp/md-n2[1]"));
    resource("r2", res_text("r2", 2, "/tmp/md-a[1]", "/tmp/md-b[0]"));
    // r3 holds a part of /tmp/md-c on n1, next to r4, and of /tmp/md-n2 on n2, next to r1. Zeroing
    // either device would wipe r3's meta-data as well.
    resource("r3", res_text("r3", 3, "/tmp/md-c[0]", "/tmp/md-n2[0]"));  // outside the calls
    resource("r4", res_text("r4", 4, "/tmp/md-c[1]", "internal"));

    testing::internal::CaptureStdout();
    EXPECT_EQ(create_resource_metadata(&kNodes, {"r0", "r1", "r2", "r4"}, ""), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // r0 keeps its meta-data inside its own disk, so that disk is the device to zero. /tmp/md-a
    // comes up for r1 and again for r2 but is listed once, and /tmp/md-c is absent because of r3.
    EXPECT_EQ(zeroed(1), "/tmp/disk-r0 /tmp/md-a ");
    EXPECT_NE(calls(1).find("dd if=/dev/zero of=/tmp/disk-r0 bs=1M count=128\n"), std::string::npos);
    for (const char* r : {"r0", "r1", "r2", "r4"}) {
        // r4 is in this list too: leaving its device unzeroed does not skip its create-md.
        EXPECT_NE(calls(1).find(std::string("drbdadm -- DRBDMETA-OPTION -f create-md ") + r + "\n"),
                  std::string::npos)
            << r;
        EXPECT_NE(out.find(std::string("\nCreate meta-data for resource ") + r + " success\n"), std::string::npos);
    }
    // An empty node name means this node, so the peer has run nothing. Its log is therefore still
    // empty when the next call names n2.
    EXPECT_EQ(calls(2), "");

    // On n2, r1's device is shared with r3 there: nothing is zeroed, yet the
    // meta-data is created; n1's devices do not matter.
    testing::internal::CaptureStdout();
    EXPECT_EQ(create_resource_metadata(&kNodes, {"r1", "r2"}, "n2"), 0);
    (void)testing::internal::GetCapturedStdout();
    // r2's device is the single one here that no resource outside the call uses.
    EXPECT_EQ(zeroed(2), "/tmp/md-b ");
    EXPECT_NE(calls(2).find("drbdadm -- DRBDMETA-OPTION -f create-md r1\n"), std::string::npos);

    EXPECT_EQ(create_resource_metadata(nullptr, {"r0"}, ""), -1);
}

// The two halves fail different steps of the same call. Together they show that each resource is
// zeroed and then gets its meta-data before the next one is started.
TEST_F(MirrorInitTest, MetaDataFailuresStopTheCall) {
    resource("r1", res_text("r1", 1, "/tmp/md-a[0]", "internal"));
    fails(1, "dd", 1);
    testing::internal::CaptureStdout();
    const auto zero = admin_test::run([] { return create_resource_metadata(&kNodes, {"r0", "r1"}, ""); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(zero.rc, -1);
    EXPECT_EQ(zero.err, "dd r0 meta disk fail on n1.\n");
    EXPECT_EQ(out, "Error: dd disk of /tmp/disk-r0 on n1 fail.\nError: dd meta disk for resource r0 fail.\n");
    // The failed dd ends the call before any create-md, even for r1.
    EXPECT_EQ(calls(1).find("create-md"), std::string::npos);

    write_file(dir(1) + "/calls", "");
    // The script exits with the status in this file, so 0 turns the dd failure off again without
    // removing the file.
    write_file(dir(1) + "/dd.fail", "0\n");
    fails(1, "drbdadm", 2);
    testing::internal::CaptureStdout();
    // The result is -1 although drbdadm exited with 2: the tool's status is not passed on.
    EXPECT_EQ(create_resource_metadata(&kNodes, {"r0", "r1"}, ""), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: create metadata for resource r0 fail.\n"), std::string::npos) << out;
    EXPECT_EQ(zeroed(1), "/tmp/disk-r0 ");  // r1 is not reached
}

// The wait shows the percentage while resynchronising and ends with both
// disks up to date.
TEST_F(MirrorInitTest, SyncWaitFollowsTheResynchronisation) {
    // Each query takes the next line and the last one stays, so the first two polls see SyncTarget
    // and every later one Connected. The two percentages belong to the first two polls.
    answers(1, "cvhamirror", "-state", "SyncTarget\nSyncTarget\nConnected\n");
    answers(1, "drbdsetup", "sh-status", "_resynced_percent=12.5\n_resynced_percent=80.0\n");
    // Asked for once the state is no longer a resynchronisation; both halves have to read UpToDate
    // for the wait to succeed.
    answers(1, "drbdadm", "dstate", "UpToDate/UpToDate\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(wait_resource_sync("r0", nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // A carriage return, 50 spaces and another return wipe the previous percentage, so the
    // progress stays on one terminal line. The final 100.0 is not read from drbdsetup, whose last
    // answer remains 80.0.
    const std::string blank = "\r" + std::string(50, ' ') + "\r";
    EXPECT_EQ(out, blank + "r0 Resynced percentage: 12.5 %" + blank + "r0 Resynced percentage: 80.0 %" + blank +
                       "r0 Resynced percentage: 100.0 %\n");
    EXPECT_NE(calls(1).find("drbdsetup /dev/drbd0 sh-status\n"), std::string::npos);
}

TEST_F(MirrorInitTest, SyncWaitErrors) {
    // The first row gives no connection state at all. The second reports a resynchronisation, but
    // its percentage has a colon where the successful test has an equals sign; that ends the wait
    // with nothing on standard output.
    const struct {
        const char* cs;
        const char* status;
        const char* expected;
    } cases[] = {
        {"", "", "Error: get mirror resource r0 cstate error\n"},
        {"SyncSource\n", "_resynced_percent:5\n", ""},
    };
    for (const auto& c : cases) {
        answers(1, "cvhamirror", "-state", c.cs);
        answers(1, "drbdsetup", "sh-status", c.status);
        testing::internal::CaptureStdout();
        EXPECT_EQ(wait_resource_sync("r0", nullptr), -1) << c.expected;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    testing::internal::CaptureStdout();
    // No resource file exists for this name, so the wait already ends at the device lookup.
    EXPECT_EQ(wait_resource_sync("nosuch", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: read resource nosuch mirror device fail.\n");
}

// Outside a resynchronisation, the wait gives up after the 31st poll
// without both disks up to date.
TEST_F(MirrorInitTest, SyncWaitGivesUpOutsideAResynchronisation) {
    com_product_type = 2;
    // A single line repeats for every poll, so the state never changes and no percentage is
    // printed.
    answers(1, "cvhamirror", "-state", "Connected\n");
    answers(1, "drbdadm", "dstate", "Inconsistent/UpToDate\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(wait_resource_sync("r0", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCurrent cstate:Connected, dstate: Inconsistent/UpToDate\nsynchronization error, please check it\n");
    // Every poll asks for the disk states once, so counting the dstate queries in the log counts
    // the polls.
    std::size_t polls = 0;
    const std::string all = calls(1);
    for (std::size_t at = 0; (at = all.find("drbdadm dstate r0\n", at)) != std::string::npos; ++at) ++polls;
    EXPECT_EQ(polls, 31u);
}

TEST_F(MirrorInitTest, LinkCheck) {
    std::string peer;
    EXPECT_EQ(check_mirror_link("r0", &peer), 0);
    EXPECT_EQ(peer, "127.0.0.2");
    // 192.0.2.1 is unreachable from the sandbox's network.
    resource("r1", res_text("r1", 1, "internal", "internal", "192.0.2.1"));
    // The address is an optional result; a null pointer is accepted, and the blocked address still
    // appears in the message.
    const auto blocked = admin_test::run([] { return check_mirror_link("r1", nullptr); });
    EXPECT_EQ(blocked.rc, 100);
    EXPECT_EQ(blocked.err, "Error: The mirror link(192.0.2.1) is blocked.\n");
    // Written out by hand because res_text gives every resource two hosts.
    resource("r2",
             "resource r2 {\n  on n1 {\n    device /dev/drbd2;\n    disk /tmp/d;\n    address 127.0.0.1:7790;\n"
             "    meta-disk internal;\n  }\n}\n");
    EXPECT_EQ(check_mirror_link("r2", &peer), 0);  // no other host
    const auto missing = admin_test::run([] { return check_mirror_link("nosuch", nullptr); });
    EXPECT_EQ(missing.rc, -1);
    // Just the end is compared, so other messages may come before it.
    EXPECT_TRUE(missing.err.ends_with("Error: Read 'nosuch' info failed.\n")) << missing.err;
}

// Which side discards its data follows the source; the other side connects
// again only when it stands alone.
TEST_F(MirrorInitTest, SplitBrainRecovery) {
    // What the side that gives up its data runs, in this order. DRBD does not let a primary
    // discard its data, so the step down comes first, and the connection has to be dropped before
    // it can be made anew with the discard option.
    const std::string discard =
        "drbdadm secondary r0\ndrbdadm disconnect r0\ndrbdadm -- --discard-my-data connect r0\n";
    const struct {
        const char* local_cs;
        const char* peer_cs;
        // With 0 this node's data is kept and the peer discards; with 1 it is the other way round.
        int source;
        // -2 means there was nothing to recover, and then neither side gets a command beyond the
        // state query. The rows that recover have at least one side StandAlone and neither side
        // Connected.
        int rc;
        const char* out;
        std::string local_calls;  // besides the state query
        std::string peer_calls;   // besides the state query
    } cases[] = {
        {"Connected", "Connected", 0, -2, "no split-brain occured, exit!", "", ""},
        {"StandAlone", "Connected", 0, -2, "no split-brain occured, exit!", "", ""},
        {"WFConnection", "WFConnection", 0, -2, "no split-brain occured, maybe mirror link is down!", "", ""},
        {"StandAlone", "WFConnection", 0, 0, "\nManually split-brain recover successful", "drbdadm connect r0\n",
         discard},
        {"WFConnection", "StandAlone", 1, 0, "\nManually split-brain recover successful", discard,
         "drbdadm connect r0\n"},
        {"StandAlone", "StandAlone", 1, 0, "\nManually split-brain recover successful", discard,
         "drbdadm connect r0\n"},
        {"WFConnection", "StandAlone", 0, 0, "\nManually split-brain recover successful", "", discard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local_cs) + " " + c.peer_cs + " source " + std::to_string(c.source));
        // Each row compares whole logs, so what the row before left behind has to go.
        for (int n : {1, 2}) write_file(dir(n) + "/calls", "");
        // The two states are read in different ways: here through cvhamirror, on the peer through
        // drbdadm run there.
        answers(1, "cvhamirror", "-state", std::string(c.local_cs) + "\n");
        answers(2, "drbdadm", "cstate", std::string(c.peer_cs) + "\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(manually_splitbrain_recovery("r0", &kNodes, c.source), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        // Equality over the whole log also catches a surplus command or a wrong order on that
        // side.
        EXPECT_EQ(calls(1), "cvhamirror -state r0 cs\n" + c.local_calls);
        EXPECT_EQ(calls(2), "drbdadm cstate r0\n" + c.peer_calls);
    }
}

TEST_F(MirrorInitTest, SplitBrainRecoveryStopsAtAFailedStep) {
    answers(1, "cvhamirror", "-state", "StandAlone\n");
    answers(2, "drbdadm", "cstate", "StandAlone\n");
    // The script prints its answer before it exits with the status, so the cstate query still
    // delivers StandAlone.
    fails(2, "drbdadm", 4);  // the peer cannot step down; its state is still read
    testing::internal::CaptureStdout();
    // Unlike meta-data creation, the recovery returns the status of the command that failed.
    EXPECT_EQ(manually_splitbrain_recovery("r0", &kNodes, 0), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cmd: drbdadm secondary 'r0' >/dev/null 2>&1 error\nManually split-brain recover failed");
    EXPECT_EQ(calls(2), "drbdadm cstate r0\ndrbdadm secondary r0\n");
    // This node stands alone and would have to connect again, but the discarding side goes first
    // and its failure ends the recovery before that.
    EXPECT_EQ(calls(1), "cvhamirror -state r0 cs\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(manually_splitbrain_recovery("r0", nullptr, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "manually_splitbrain_recovery: ERROR resource or nodelist is NULL");
}

}  // namespace
