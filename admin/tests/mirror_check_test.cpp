// Mirror checks and state queries against the mirror tools as scripts: what
// counts as a usable, resynchronising or broken mirror, which role pairs and
// disk states are known, the domain test and a service's interfaces.
#include "admin/mirror_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tests/mirror_fixture.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::write_file;

class MirrorCheckTest : public admin_test::MirrorTest {
protected:
    void SetUp() override {
        MirrorTest::SetUp();
        // The peer's ping, answered as cvhacluster.fail says.
        write_file(bin_ + "/cvhacluster",
                   "#!/bin/sh\necho \"cvhacluster $*\" >> \"$PWD/calls\"\n"
                   "[ -f \"$PWD/cvhacluster.fail\" ] && exit 1\nexit 0\n",
                   0755);
    }
};

TEST_F(MirrorCheckTest, UsabilityOfAMirror) {
    // The connection state is judged first: StandAlone and WFConnection fail even with a peer that
    // answers. Connected and unknown states then depend on the ping. A resynchronising mirror
    // gives 9, a result of its own, unless hide.cf sets mirror_remote_mount to 1, which turns it
    // into 0; a setting of 0 is the same as no file.
    const struct {
        const char* cstate;
        const char* hide;   // hide.cf, or null for none
        bool peer_answers;
        int want;
    } cases[] = {
        {"Connected", nullptr, true, 0},
        {"Connected", nullptr, false, -1},
        {"StandAlone", nullptr, true, -1},
        {"WFConnection", nullptr, true, -1},
        {"SyncSource", nullptr, true, 9},
        {"SyncTarget", "mirror_remote_mount 0\n", true, 9},
        {"SyncSource", "mirror_remote_mount 1\n", true, 0},
        {"NoSuchState", nullptr, true, 0},  // unknown: the peer decides
        {"NoSuchState", nullptr, false, -1},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.cstate) + (c.hide ? " " : "") + (c.hide ? c.hide : "");
        answers(1, "cvhamirror", "-state", std::string(c.cstate) + "\n");
        // The settings and the marker outlive a round, so each case has to write or remove both,
        // or it would run with those of the case before.
        if (c.hide != nullptr) {
            write_file(cvha::HIDE_CF, c.hide);
        } else {
            (void)unlink(cvha::HIDE_CF);
        }
        if (c.peer_answers) {
            (void)unlink((dir(1) + "/cvhacluster.fail").c_str());
        } else {
            write_file(dir(1) + "/cvhacluster.fail", "");
        }
        EXPECT_EQ(check_mirror_res_state("r0", 0, nullptr), c.want) << what;
        // The device path must lead to the same mirror as the resource name, and so to the same
        // result.
        EXPECT_EQ(check_mirror_res_state("/dev/drbd0", 0, nullptr), c.want) << what << " by device";
    }
    // The ping goes to the peer's replication address.
    EXPECT_NE(calls(1).find("cvhacluster -ping 127.0.0.2 -nonlog"), std::string::npos) << calls(1);
    EXPECT_EQ(check_mirror_res_state("r9", 0, nullptr), -1);
    EXPECT_EQ(check_mirror_res_state("", 0, nullptr), -1);
}

TEST_F(MirrorCheckTest, HealthyOnlyConnectedWithAKnownRolePair) {
    // Both answers have to pass. SyncSource is accepted as well as Connected, and two Secondaries
    // are a valid pair. Two Primaries or an Unknown peer fail even when connected, and a good role
    // pair does not make up for WFConnection or StandAlone.
    const struct {
        const char* cstate;
        const char* role;
        int want;
    } cases[] = {
        {"Connected", "Secondary/Primary", 0},
        {"Connected", "Primary/Secondary", 0},
        {"SyncSource", "Secondary/Secondary", 0},
        {"Connected", "Primary/Primary", -1},
        {"Connected", "Primary/Unknown", -1},
        {"WFConnection", "Secondary/Primary", -1},
        {"StandAlone", "Secondary/Primary", -1},
    };
    for (const auto& c : cases) {
        answers(1, "cvhamirror", "-state", std::string(c.cstate) + "\n");
        answers(1, "drbdadm", "role", std::string(c.role) + "\n");
        EXPECT_EQ(check_all_drbd_res_healthy(), c.want) << c.cstate << " " << c.role;
    }
}

TEST_F(MirrorCheckTest, StateQueriesTakeOnlyKnownNames) {
    std::string out;
    answers(1, "drbdadm", "dstate", "UpToDate/UpToDate\n");
    ASSERT_EQ(get_drbd_dstate("r0", out, nullptr), 0);
    EXPECT_EQ(out, "UpToDate/UpToDate");
    // Names are compared with case, so "Uptodate" is not taken for "UpToDate". In the accepted
    // answer above, the newline at the end is removed before the state is handed back.
    answers(1, "drbdadm", "dstate", "Uptodate/UpToDate\n");
    EXPECT_EQ(get_drbd_dstate("r0", out, nullptr), -1);
    answers(1, "drbdadm", "role", "Primary/Primary\n");
    EXPECT_EQ(get_drbd_role("r0", out, nullptr), -1);
    // Secondary/Unknown is a role pair the query knows and returns. Knowing a pair is a different
    // question from health, where Primary/Unknown fails.
    answers(1, "drbdadm", "role", "Secondary/Unknown\n");
    ASSERT_EQ(get_drbd_role("r0", out, nullptr), 0);
    EXPECT_EQ(out, "Secondary/Unknown");
    // The answer has to be a known state as a whole; a valid first word followed by something else
    // is rejected.
    answers(1, "cvhamirror", "-state", "Connected x\n");
    EXPECT_EQ(get_mirror_cstate("r0", out, nullptr), -1);
    // From the cluster state: the first node with a known state, or the one asked.
    answers(1, "cvhamirror", "-state", "\nWFConnection\nStandAlone\n");
    // With no node named, the blank answer is passed over and the search goes on to WFConnection.
    // Naming n3 returns StandAlone, although another node has a known state before it.
    ASSERT_EQ(get_mirror_cstate_online("r0", out, nullptr), 0);
    EXPECT_EQ(out, "WFConnection");
    EXPECT_NE(calls(1).find("cvhamirror -state r0 cs onlinexml n2"), std::string::npos) << calls(1);
    ASSERT_EQ(get_mirror_cstate_online("r0", out, "n3"), 0);
    EXPECT_EQ(out, "StandAlone");
    EXPECT_NE(calls(1).find("cvhamirror -state r0 cs onlinexml n3"), std::string::npos) << calls(1);
}

TEST_F(MirrorCheckTest, NodesShareADomainOnlyAsWholeWords) {
    write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "domain_node web10 web2\ndomain_node n1 n3\n");
    // web1 is only the beginning of web10, so it is not on the line. Where both names are whole
    // words, as with web2 and web10, the order in which they are given does not matter.
    EXPECT_EQ(check_nodes_in_same_domain("web1", "web10"), -1);
    EXPECT_EQ(check_nodes_in_same_domain("web2", "web10"), 0);
    EXPECT_EQ(check_nodes_in_same_domain("n3", "n1"), 0);
    EXPECT_EQ(check_nodes_in_same_domain("n1", "n2"), -1);
    write_file(cvha::HA_CF, admin_test::kThreeNodes);
    // Both nodes have node lines, but only a domain_node line that lists the two together puts
    // them in one domain.
    EXPECT_EQ(check_nodes_in_same_domain("n1", "n2"), -1);
}

TEST_F(MirrorCheckTest, InterfacesOfAServiceOnANode) {
    admin_test::XmlDoc doc(
        "<haservices><service name=\"s\">"
        "<PubNIC name=\"a\" type=\"single\"><member nodename=\"n1\" device=\"e1\"/>"
        "<member nodename=\"n1\" device=\"eth1\"/><member nodename=\"n2\" device=\"eth2\"/></PubNIC>"
        "<PubNIC name=\"b\" type=\"multiple\"><member nodename=\"n1\" device=\"eth5\"/></PubNIC>"
        "<PubNIC name=\"c\" type=\"single\"><member nodename=\"n1\" device=\"bond0\"/>"
        "<member nodename=\"n1\" device=\"eth9\"/></PubNIC>"
        "</service></haservices>");
    xmlNodePtr s = doc.service("s");
    // Each PubNIC of type single gives at most one device for the node. In "a" the first member,
    // e1, is passed over and eth1 is taken; in "c" bond0 is taken and eth9 after it is ignored.
    // "b" is of type multiple and gives nothing.
    EXPECT_EQ(get_srv_nic_devices_on_node(s, "n1"), (std::vector<std::string>{"eth1", "bond0"}));
    EXPECT_EQ(get_srv_nic_devices_on_node(s, "n2"), (std::vector<std::string>{"eth2"}));
    EXPECT_TRUE(get_srv_nic_devices_on_node(s, "n3").empty());
    // A missing service or node name gives an empty list, the same as a node without interfaces,
    // so callers cannot tell these cases apart by the result.
    EXPECT_TRUE(get_srv_nic_devices_on_node(nullptr, "n1").empty());
    EXPECT_TRUE(get_srv_nic_devices_on_node(s, nullptr).empty());
}

}  // namespace
