// Mirror control on the three-node loopback cluster: role changes, single
// resources and opening a domain's resources through the mirror tool, and the
// walks over a mirror's hosts and the first nodes of the domains.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/mirror_ctl.h"
#include "admin/tests/mirror_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::run;
using cvha_test::read_file;
using cvha_test::write_file;

using MirrorCtlTest = admin_test::MirrorTest;

TEST_F(MirrorCtlTest, ForcedRoleFormsOfBothToolGenerations) {
    const struct {
        int version;
        int primary;
        const char* call;
    } cases[] = {
        {1, 1, "drbdsetup primary /dev/drbd0 --force=yes\n"},
        {1, 0, "drbdsetup secondary /dev/drbd0 --force=yes\n"},
        {0, 1, "drbdsetup /dev/drbd0 primary -o\n"},
        {0, 0, "drbdsetup /dev/drbd0 secondary -o\n"},
    };
    std::string expected;
    for (const auto& c : cases) {
        com_drbd_version = c.version;
        EXPECT_EQ(set_resource_role("/dev/drbd0", c.primary), 0) << c.call;
        expected += c.call;
    }
    EXPECT_EQ(calls(1), expected);
    fails(1, "drbdsetup", 11);
    EXPECT_EQ(set_resource_role("/dev/drbd0", 1), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_resource_role(nullptr, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set_resource_role: ERROR device is NULL\n");
}

// The peer steps down before this node is promoted; stepping down here is
// refused while the mirror's own device is mounted, and only then.
TEST_F(MirrorCtlTest, PrimaryAndSecondaryOfAResource) {
    const std::vector<node_iplist_t> nodes{{"n1", {"127.0.0.1"}}, {"n2", {"127.0.0.2"}}, {"n3", {"127.0.0.3"}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(primary_resource("r0", &nodes), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nresource r0 set primary on node n1 successful\n");
    EXPECT_EQ(calls(2), "drbdadm secondary r0\n");
    EXPECT_EQ(calls(1), "drbdadm primary r0\n");
    EXPECT_EQ(calls(3), "");

    write_file(local_ + "/mounts", "/dev/drbd0  1000 10 990 1% /srv/a\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(secondary_resource("r0", &nodes), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nerror: device /dev/drbd0 has been mounted, please umount first!\n");
    EXPECT_EQ(calls(1), "drbdadm primary r0\n");  // the role is left alone

    // Another mirror whose name begins with this one's device is no refusal.
    write_file(local_ + "/mounts", "/dev/drbd01  1000 10 990 1% /srv/b\n");
    fails(1, "drbdadm", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(secondary_resource("r0", &nodes), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nresource r0 set secondary on node n1 failed\n");
    EXPECT_EQ(calls(1), "drbdadm primary r0\ndrbdadm secondary r0\n");

    // Without a list, or for a resource without a peer, nothing runs.
    testing::internal::CaptureStdout();
    EXPECT_EQ(primary_resource("r0", nullptr), -1);
    EXPECT_EQ(secondary_resource("nosuch", &nodes), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "primary_resource: ERROR resource or nodelist is NULL");
    EXPECT_EQ(calls(2), "drbdadm secondary r0\n");
}

TEST_F(MirrorCtlTest, SingleResourceUpAndDown) {
    EXPECT_EQ(mirror_updown_resource("r0", 0, 1), 0);
    EXPECT_EQ(mirror_updown_resource("r0", 1, 1), 0);
    EXPECT_EQ(calls(1), "cvhamirror -up r0\ncvhamirror -down r0\n");
    fails(1, "cvhamirror", 3);
    const auto failed = run([] { return mirror_updown_resource("r0", 1, 1); });
    EXPECT_EQ(failed.rc, -1);
    EXPECT_EQ(failed.err, "'cvhamirror -down 'r0' >/dev/null 2>&1' failed!\n");
    EXPECT_EQ(run([] { return mirror_updown_resource("r0", 1, 0); }).err, "");
}

// Opening runs the mirror tool here, for the named node or for this node and
// the first node of every other domain; nothing without domains.
TEST_F(MirrorCtlTest, OpenNodeResources) {
    const std::vector<std::string> resources{"r0", "r1"};
    EXPECT_EQ(open_node_resources(resources, "", 1), 0);
    EXPECT_EQ(calls(1), "");

    write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "domain_node n1 n2\ndomain_node n3\n");
    EXPECT_EQ(open_node_resources(resources, "n2", 1), 0);
    EXPECT_EQ(calls(1), "cvhamirror -open-node r0 -node n2 -single\ncvhamirror -open-node r1 -node n2 -single\n");
    write_file(local_ + "/calls", "");
    EXPECT_EQ(open_node_resources(resources, "", 0), 0);
    EXPECT_EQ(calls(1),
              "cvhamirror -open-node r0 -node n1\ncvhamirror -open-node r1 -node n1\n"
              "cvhamirror -open-node r0 -node n3\ncvhamirror -open-node r1 -node n3\n");

    write_file(local_ + "/calls", "");
    fails(1, "cvhamirror", 7);
    const auto failed = run([&] { return open_node_resources(resources, "", 0); });
    EXPECT_EQ(failed.rc, 7);
    EXPECT_EQ(failed.err, "cmd 'cvhamirror -open-node 'r0' -node 'n1'' failed.\n");
    EXPECT_EQ(calls(1), "cvhamirror -open-node r0 -node n1\n");  // the first failure ends the walk
}

// The walk over a mirror's hosts stops at the first failure; the walk over
// the domains' first nodes goes on and reports every failed node.
TEST_F(MirrorCtlTest, WalksOverHostsAndDomains) {
    const std::string cmd = "touch ran; test ! -e refuse";
    EXPECT_EQ(com_execute_command_on_res_nodes("r0", cmd, nullptr, 0, 0, 1), 0);
    EXPECT_TRUE(access((dir(1) + "/ran").c_str(), F_OK) == 0);
    EXPECT_TRUE(access((dir(2) + "/ran").c_str(), F_OK) == 0);
    EXPECT_FALSE(access((dir(3) + "/ran").c_str(), F_OK) == 0);  // no host of r0

    for (int n : {1, 2}) unlink((dir(n) + "/ran").c_str());
    write_file(dir(1) + "/refuse", "");
    const auto stopped = run([&] { return com_execute_command_on_res_nodes("r0", cmd, nullptr, 0, 0, 1); });
    EXPECT_EQ(stopped.rc, 1);
    EXPECT_EQ(stopped.err, "domain execute cmd '" + cmd + "' failed on node n1.\n");
    EXPECT_FALSE(access((dir(2) + "/ran").c_str(), F_OK) == 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(com_execute_command_on_res_nodes("nosuch", cmd, nullptr, 0, 0, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "get node from mirror nosuch failed.\n");

    EXPECT_EQ(com_execute_command_on_domain_first_nodes(cmd, nullptr, 0, 0, 1), -1);  // no domains
    write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "domain_node n1 n2\ndomain_node n3\n");
    const auto walked = run([&] { return com_execute_command_on_domain_first_nodes(cmd, nullptr, 0, 0, 1); });
    EXPECT_EQ(walked.rc, -1);
    EXPECT_EQ(walked.err, "domain execute cmd '" + cmd + "' failed on node n1.\n");
    EXPECT_TRUE(access((dir(3) + "/ran").c_str(), F_OK) == 0);  // the walk went on
    EXPECT_FALSE(access((dir(2) + "/ran").c_str(), F_OK) == 0);
}

// The 8.4 tools go to the cluster's group on every node, closed to others,
// and never set-uid: that would hand root to every member of the group.
TEST_F(MirrorCtlTest, ToolAccessForTheClusterGroup) {
    for (const char* tool : {"chgrp", "chmod"})
        write_file(bin_ + "/" + tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> \"$PWD/calls\"\n", 0755);
    const std::vector<node_iplist_t> nodes{{"n1", {"127.0.0.1"}}, {"n2", {"127.0.0.2"}}, {"n3", {"127.0.0.3"}}};
    com_drbd_version = 0;
    EXPECT_EQ(init_drbd84_ver(&nodes), 0);
    EXPECT_EQ(calls(1) + calls(2) + calls(3), "") << "only the 8.4 tools need it";
    com_drbd_version = 1;
    EXPECT_EQ(init_drbd84_ver(&nodes), 0);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(calls(n),
                  "chgrp haclient /usr/sbin/drbdsetup\nchmod o-x /usr/sbin/drbdsetup\n"
                  "chgrp haclient /usr/sbin/drbdmeta\nchmod o-x /usr/sbin/drbdmeta\n")
            << "n" << n;
    }
    // Without a list, the nodes of ha.cf.
    for (int n = 1; n <= 3; ++n) write_file(dir(n) + "/calls", "");
    EXPECT_EQ(init_drbd84_ver(nullptr), 0);
    for (int n = 1; n <= 3; ++n) EXPECT_NE(calls(n).find("chmod o-x /usr/sbin/drbdmeta"), std::string::npos) << n;
}

}  // namespace
