/*
 * Tests the allocators and lookup functions that work on the global cluster record g_cl. The
 * fixture empties the sandbox, opens the log and fills g_cl before each test, then clears g_cl
 * afterwards. Many checks come in pairs, a name that must match and a near miss in case or length
 * that must not. Failed lookups are also checked by their warnings, which the tests search for in
 * the log file. Tests change g_cl in place, so the order of the lines within a test matters.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "clients/model.h"
#include "clients/tests/model_fixture.h"
#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

class Model : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // The log must be opened after the sandbox is reset and before build(), so that messages
        // land in the file that log() reads.
        cvha::log_init("modeltest", LOG_LOCAL6, 1, false);
        model_fixture::build();
    }
    void TearDown() override { g_cl = orc_cluster{}; }
    // Reads the whole file each time. A search finds messages from earlier in the same test as
    // well, so a check that something was not logged must come before the step that logs it.
    static std::string log() { return cvha_test::read_file(cvha::HA_LOG); }
};

TEST_F(Model, AllocatorsSetTheirInitialValues) {
    // Set to 0 before the allocation, because a new service copies the cluster's value at that
    // moment.
    g_cl.auto_run = 0;
    auto srv = malloc_srv_struct();
    EXPECT_EQ(srv->mgmt, 1);
    EXPECT_EQ(srv->control, 1);
    EXPECT_EQ(srv->failback, 1);
    EXPECT_EQ(srv->auto_run, 0);  // the cluster's auto_run
    EXPECT_TRUE(srv->run_node.empty());
    EXPECT_TRUE(srv->nodest_list.empty());

    auto nst = malloc_nodest_struct("n1", srv.get());
    EXPECT_EQ(nst->name, "n1");
    EXPECT_EQ(nst->srv, srv.get());
    EXPECT_EQ(nst->srv_dep, 0U);
    EXPECT_EQ(nst->srvst, 5);
    EXPECT_EQ(nst->result, 1);
    EXPECT_EQ(nst->fail_rsc, 0U);
    EXPECT_EQ(nst->dev_status, 2);

    auto inst = malloc_srv_instance();
    EXPECT_EQ(inst->id, -1);
    EXPECT_EQ(inst->auto_run, 1);
    EXPECT_EQ(inst->run_node, nullptr);

    auto rsc = malloc_rsc_struct();
    EXPECT_EQ(rsc->mgmt, 2);
    EXPECT_EQ(rsc->critical, 2);
    EXPECT_TRUE(rsc->nodes[0].empty());
    EXPECT_EQ(rsc->state[31], 0);

    // 300 characters are cut to 255, which leaves room for the terminating zero.
    auto node = malloc_node_struct(std::string(300, 'x').c_str());
    EXPECT_EQ(node->name.size(), 255U);  // a 256-byte field
    EXPECT_EQ(node->status, 0);
    EXPECT_EQ(node->spare, 1);
    auto lnk = malloc_link_struct("eth3", node.get());
    EXPECT_EQ(lnk->status, -1);
    EXPECT_EQ(lnk->node, node.get());
    EXPECT_TRUE(lnk->services.empty());
    EXPECT_EQ(malloc_blockdisk_struct()->status, 0);
}

TEST_F(Model, LookupsCompareWholeNamesByTheirRule) {
    using model_fixture::db;
    using model_fixture::web;
    EXPECT_EQ(find_srv_by_name("WEB"), web());  // case-insensitive
    EXPECT_EQ(find_srv_by_name("we"), nullptr);
    EXPECT_NE(log().find("can't get we srv_struct in g_cl.srv_list"), std::string::npos);
    // The two node lookups differ: this one compares service and node exactly, while
    // find_srv_nodest() below ignores case in the node name. Index 1 is n1, since the fixture adds
    // n2 first.
    EXPECT_EQ(find_nodest_by_name("WEB", "n1"), nullptr);  // exact
    EXPECT_EQ(find_nodest_by_name("web", "n1"), web()->nodest_list[1].get());
    EXPECT_EQ(find_nodest_by_name("web", "N1"), nullptr);
    EXPECT_EQ(find_srv_nodest(web(), "N1"), web()->nodest_list[1].get());
    EXPECT_EQ(find_srv_nodest(web(), "n"), nullptr);

    EXPECT_EQ(find_node_by_name("n1")->name, "n1");  // not n10
    EXPECT_EQ(find_node_by_name("N1"), nullptr);
    EXPECT_EQ(find_node_by_name_nocase("N10")->name, "n10");
    EXPECT_EQ(find_node_by_name(nullptr), nullptr);
    EXPECT_NE(log().find("Event_Cluster: nodename is NULL."), std::string::npos);
    // The cluster has three nodes, yet n1 and n2 name each other and n10 is not returned for
    // either.
    EXPECT_STREQ(get_other_node_name("n1"), "n2");
    EXPECT_STREQ(get_other_node_name("n2"), "n1");

    // Heartbeat links: the link name is case-insensitive, the node exact.
    EXPECT_EQ(find_node_hblink("n2", "ETH1"), find_node_by_name("n2")->hblinks[0].get());
    EXPECT_EQ(find_node_hblink("n2", "eth9"), nullptr);
    EXPECT_NE(log().find("hblink eth9 not found on node n2"), std::string::npos);
    EXPECT_EQ(count_node_hblinks_up("n2"), 0);
    // A null link name asks whether any heartbeat link of the node is up. The answer is 0 until a
    // status is set to 1 two steps below.
    EXPECT_EQ(node_hblink_is_up("n2", nullptr), 0);
    find_node_hblink("n2", "ttyS0")->status = 1;
    EXPECT_EQ(count_node_hblinks_up("n2"), 1);
    EXPECT_EQ(node_hblink_is_up("n2", nullptr), 1);
    EXPECT_EQ(node_hblink_is_up("n2", "eth1"), 0);
    EXPECT_EQ(node_hblink_is_up("N2", "ttyS0"), 0);

    // Work links by resource name or device.
    node_struct* n1 = find_node_by_name("n1");
    // The link is found by its resource name, ignoring case, or by its device. A null argument
    // leaves that key out of the search.
    EXPECT_EQ(node_linklist_lookup(n1, "NIC1", nullptr), n1->links[0].get());
    EXPECT_EQ(node_linklist_lookup(n1, nullptr, "eth0"), n1->links[0].get());
    EXPECT_EQ(node_linklist_lookup(n1, "nic", nullptr), nullptr);
    EXPECT_NE(log().find("node_linklist_lookup: can't find link nic"), std::string::npos);
    EXPECT_EQ(link_has_service(n1->links[0].get(), "Web"), 1);
    EXPECT_EQ(link_has_service(n1->links[0].get(), "we"), 0);

    // Resources: service names over 255 characters, resources exact.
    EXPECT_EQ(get_srv_rsc_list("web"), &web()->rsc_list);
    EXPECT_EQ(get_srv_rsc_list("Web"), nullptr);
    EXPECT_EQ(find_srv_rsc_by_name(web(), "fs1")->kind, 4);
    EXPECT_EQ(find_srv_rsc_by_name(web(), "fs"), nullptr);

    // Instances.
    EXPECT_EQ(find_srv_instance_by_id(db(), 2), db()->instances[1].get());
    // Here -1 is just an id that no instance has. In instance_is_running() below it stands for any
    // instance, and a null node for any node.
    EXPECT_EQ(find_srv_instance_by_id(db(), -1), nullptr);
    EXPECT_EQ(find_instance_by_domain_node(db(), "n10"), db()->instances[1].get());
    EXPECT_EQ(find_instance_by_domain_node(db(), "n"), nullptr);
    nodest* db_n10 = find_srv_nodest(db(), "n10");
    EXPECT_EQ(check_nodeid_in_instdomain(db()->instances[0].get(), db_n10), 0);
    EXPECT_EQ(check_nodeid_in_instdomain(db()->instances[1].get(), db_n10), 1);
    EXPECT_EQ(find_instdomain_node(db()->instances[1].get(), db_n10)->nodename, "n10");
    EXPECT_EQ(check_nodeid_in_instdomain(db()->instances[1].get(), nullptr), 0);
    EXPECT_NE(log().find("check_nodeid_in_instdomain: ERROR nodest is NULL"), std::string::npos);
    EXPECT_EQ(instance_is_running(db(), -1, nullptr), 0);
    // From here on instance 2 runs on n10 and instance 1 nowhere. The checks below depend on this
    // change.
    db()->instances[1]->run_node = db_n10;
    EXPECT_EQ(find_srv_instance_on_node(db(), "n10"), db()->instances[1].get());
    EXPECT_EQ(find_srv_instance_on_node(db(), "n1"), nullptr);
    EXPECT_EQ(instance_is_running(db(), -1, nullptr), 1);
    EXPECT_EQ(instance_is_running(db(), 1, nullptr), 0);
    EXPECT_EQ(instance_is_running(db(), 2, "n1"), 0);
    EXPECT_EQ(instance_is_running(db(), 2, "n10"), 1);
    // For n10 the answer is 0, as the one running instance is on that very node. For n1, or with
    // no node given, it counts as elsewhere.
    EXPECT_EQ(instance_running_elsewhere(db(), "n10"), 0);
    EXPECT_EQ(instance_running_elsewhere(db(), "n1"), 1);
    EXPECT_EQ(instance_running_elsewhere(db(), nullptr), 1);

    // Strings, domains, failure bits.
    const std::vector<std::string> list = {"a", "ab"};
    EXPECT_EQ(find_str_in_list(list, "ab"), &list[1]);
    EXPECT_EQ(find_str_in_list(list, "b"), nullptr);
    EXPECT_EQ(find_domain_of_node("n10"), &g_cl.domain_list[1]);
    EXPECT_EQ(is_node_in_same_domain("n1", "n2"), 1);
    EXPECT_EQ(is_node_in_same_domain("n1", "n10"), 0);
    // n3 is in no domain at all, and that counts as not sharing one.
    EXPECT_EQ(is_node_in_same_domain("n3", "n1"), 0);
    // One failed node is enough. 0x10 and 0x12 share bit 0x10, so the answer is 1; 0x10 and 0x2
    // share none. A mask of -1 would overlap with any set bit but yields 0, so it is treated
    // apart.
    web()->nodest_list[0]->fail_rsc = 0x10;
    EXPECT_EQ(check_service_fail_rsc(web(), 0x12), 1);
    EXPECT_EQ(check_service_fail_rsc(web(), 0x2), 0);
    EXPECT_EQ(check_service_fail_rsc(web(), -1), 0);
}

TEST_F(Model, SequenceNumbersWarnOnlyForMissingNonZero) {
    srv_nodeop op;
    op.seqno = 0xA1B2;
    // The map holds a plain pointer to a local object. TearDown clears the map with the rest of
    // g_cl.
    g_cl.seq_lsx[op.seqno] = &op;
    EXPECT_EQ(find_nodeop_by_seqno(0xA1B2), &op);
    EXPECT_EQ(find_nodeop_by_seqno(0), nullptr);
    // Must stand before the lookup of 0x1234, which does write this warning. Number 0 finds
    // nothing and stays silent.
    EXPECT_EQ(log().find("not found in g_cl.seq_lsx"), std::string::npos);
    EXPECT_EQ(find_nodeop_by_seqno(0x1234), nullptr);
    // The number is logged in hex without a prefix.
    EXPECT_NE(log().find("seqno 1234 not found in g_cl.seq_lsx"), std::string::npos);
}

TEST_F(Model, MirrorLookups) {
    using model_fixture::web;
    mirror_struct* r0 = g_cl.mirror_list[0].get();
    EXPECT_EQ(find_mirror_by_name("r0"), r0);
    EXPECT_EQ(find_mirror_by_name("r"), nullptr);
    EXPECT_EQ(find_mirror_by_device("/dev/drbd0"), r0);
    EXPECT_EQ(find_mirror_by_device("/dev/drbd"), nullptr);
    EXPECT_EQ(find_srv_mirror(web(), "r0"), r0);
    EXPECT_EQ(find_mirror_ip(r0, "198.51.100.2"), &r0->nodes[1]->links[0]);
    // The address sought starts with the one of n2 and has one digit more, so a prefix match would
    // wrongly find it.
    EXPECT_EQ(find_mirror_ip(r0, "198.51.100.20"), nullptr);

    // The peer counts only with a live `on` block in the resource file.
    EXPECT_EQ(get_drbdnodest(r0, 1), r0->nodes[0].get());
    // The block for n2 is there but commented out, so a plain text search for the node name would
    // be fooled. No peer is returned.
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res",
                          "resource r0 {\n  on n1 {\n    address 198.51.100.1:7788;\n  }\n"
                          "#  on n2 {\n#    address 198.51.100.2:7788;\n#  }\n}\n");
    EXPECT_EQ(get_drbdnodest(r0, 0), nullptr);
    // The same file with the block live. The result changes at the next call, so the file is read
    // anew and not remembered.
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res",
                          "resource r0 {\n  on n1 {\n    address 198.51.100.1:7788;\n  }\n"
                          "  on n2 {\n    address 198.51.100.2:7788;\n  }\n}\n");
    EXPECT_EQ(get_drbdnodest(r0, 0), r0->nodes[1].get());

    EXPECT_EQ(is_local_drbd_primary(r0), 0);  // role 5: not read yet
    // nodes[0] is the state of n1, the local node, and role 3 makes it primary.
    r0->nodes[0]->role = 3;
    EXPECT_EQ(is_local_drbd_primary(r0), 1);
    g_cl.local_node = "n3";
    // A local node without a state in the mirror gives -1, which differs from 0 for not primary. A
    // caller that tests just for non-zero would mix up -1 and 1.
    EXPECT_EQ(is_local_drbd_primary(r0), -1);
    EXPECT_NE(log().find("get r0 drbdnodest by n3"), std::string::npos);

    mirror_struct* m = nullptr;
    EXPECT_EQ(find_srv_syncsource_mirror(web(), &m), nullptr);
    // State 16 on one node marks it as the sync source. The function returns that node's state and
    // puts the mirror it belongs to into m.
    r0->nodes[1]->cstate = 16;
    EXPECT_EQ(find_srv_syncsource_mirror(web(), &m), r0->nodes[1].get());
    EXPECT_EQ(m, r0);
}

}  // namespace
