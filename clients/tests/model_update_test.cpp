#include <gtest/gtest.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/model_update.h"
#include "clients/online_xml.h"
#include "clients/states.h"
#include "clients/tests/model_fixture.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/tests/haservices_fixture.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using model_fixture::db;
using model_fixture::web;

const std::string kBin = "/tmp/bin";
// Recorders append here, so the file keeps the order of calls across several steps of one test.
const std::string kCalls = "/tmp/calls";

// r0 between n1 (local) and n2 at peer_addr.
void write_r0(const std::string& peer_addr) {
    // Rewriting this file is enough to change the peer address that set_drbd_outdate uses; the
    // model does not have to be rebuilt.
    cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res",
                          "resource r0 {\n  on n1 {\n    device /dev/drbd0;\n    address 198.51.100.1:7788;\n  }\n"
                          "  on n2 {\n    device /dev/drbd0;\n    address " +
                              peer_addr + ":7788;\n  }\n}\n");
}

// A stand-in program that records its arguments and exits with rc.
void recorder(const std::string& path, int rc) {
    // Only the base name is recorded, so expectations do not depend on the install path. "$*"
    // joins the arguments with spaces, which means the record alone does not show where one
    // argument ends. The mode must include execute permission, or the program could not be
    // started.
    cvha_test::write_file(path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " + kCalls + "\nexit " +
                                    std::to_string(rc) + "\n",
                          0755);
}

class ModelUpdate : public ::testing::Test {
protected:
    // The order matters: the sandbox is reset before the log and the model are set up in it, and
    // the mount comes before a test writes a program below the library directory, since mounting
    // later would hide that program.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("modeltest", LOG_LOCAL6, 1, false);
        model_fixture::build();
        ASSERT_EQ(sethostname("n1", 2), 0);  // the local node of the mirror files
        // The fence agent and the peer outdater live below the product's
        // library directory: a private tmpfs over it in this mount namespace.
        ASSERT_EQ(mount("tmpfs", cvha::LIB_DIR, "tmpfs", 0, "mode=0755"), 0);
        // The value is copied into a string because the setenv below may invalidate the pointer
        // getenv returned. The fallback keeps the shell and basename reachable for the recorders
        // when PATH is unset.
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "/usr/bin:/bin";
        // Putting kBin first makes a recorder there win over an installed program of the same
        // name.
        setenv("PATH", (kBin + ":" + saved_path_).c_str(), 1);
    }
    // MNT_DETACH takes the mount out of the tree even if something still uses it. Emptying g_cl
    // destroys what the model owns, so no nodest, instance or mirror pointer from a test may be
    // used afterwards.
    void TearDown() override {
        umount2(cvha::LIB_DIR, MNT_DETACH);
        setenv("PATH", saved_path_.c_str(), 1);
        g_cl = orc_cluster{};
    }
    static std::string log() { return cvha_test::read_file(cvha::HA_LOG); }
    // This searches the whole log as it stands now, so a match shows that the text was written at
    // some point, not that the latest call wrote it.
    static bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    std::string saved_path_;
};

TEST_F(ModelUpdate, ReportsGiveStatesBitsAndResults) {
    // The first two columns are the node state before the report, the next three are the report,
    // and the rest is the outcome. In the first row 0x12 keeps 0x10, so the old result 3 stays; in
    // the second 0x2 is dropped entirely and the result becomes 1. The row with 0x44 combines 0x4
    // and 0x40 and gets both dependency bits.
    const struct {
        unsigned fail_rsc;
        int result;
        int state;
        int fail;
        int res;
        unsigned want_fail_rsc;
        int want_result;
        unsigned want_dep;
    } rows[] = {
        // Clean reports keep only the storage and work-link bits.
        {0x12, 3, 0, -1, -1, 0x10, 3, 0},
        {0x2, 3, 0, -1, -1, 0, 1, 0},
        // Failure bits map to dependency bits.
        {0, 1, 0, 0x4, 2, 0x4, 2, STORAGE_FAIL_FLAG},
        {0, 1, 0, 0x40, 2, 0x40, 2, NON_NET_STORAGE_FAIL_FLAG},
        {0, 1, 0, 0x100, 6, 0x100, 6, SOFTWARE_FAIL_FLAG},
        {0, 1, 0, 0x44, 2, 0x44, 2, STORAGE_FAIL_FLAG | NON_NET_STORAGE_FAIL_FLAG},
        {0, 1, 0, 0x8, 2, 0x8, 2, NON_NET_STORAGE_FAIL_FLAG},
        {0, 1, 3, 0x221, 3, 0x221, 3, SOFTWARE_FAIL_FLAG},
        // Bits -1 without a clean result carry no bits.
        {0x2, 3, 0, -1, 2, 0x2, 3, 0},
        // Running: bits are set, then the failure is cleared.
        {0x10, 2, 1, 0x4, 2, 0, 1, STORAGE_FAIL_FLAG},
    };
    for (const auto& r : rows) {
        // Rebuilding gives each row an untouched model and replaces the old objects, so the node
        // pointers have to be looked up again afterwards.
        model_fixture::build();
        nodest* n1 = find_srv_nodest(web(), "n1");
        nodest* n2 = find_srv_nodest(web(), "n2");
        n1->fail_rsc = r.fail_rsc;
        n1->result = r.result;
        if (r.fail == -1 && r.res == -1) {
            n1->srv_dep = STORAGE_FAIL_FLAG | SOFTWARE_FAIL_FLAG;  // cleared by a clean report
        }
        // All three bits are set on the other node so that a running report on n1 can be seen to
        // take away two of them and leave NODE_FAIL_FLAG.
        n2->srv_dep = STORAGE_FAIL_FLAG | SOFTWARE_FAIL_FLAG | NODE_FAIL_FLAG;
        EXPECT_EQ(update_srv_nodest(n1, r.state, r.fail, r.res, -1), 0);
        const std::string row = std::to_string(r.state) + "/" + std::to_string(r.fail);
        EXPECT_EQ(n1->srvst, r.state) << row;
        EXPECT_EQ(n1->fail_rsc, r.want_fail_rsc) << row;
        EXPECT_EQ(n1->result, r.want_result) << row;
        EXPECT_EQ(n1->srv_dep, r.want_dep) << row;
        if (r.state == SRV_RUNNING) {
            EXPECT_EQ(web()->run_node, "n1");
            EXPECT_EQ(n2->srv_dep, NODE_FAIL_FLAG) << "other nodes lose bits 4 and 8";
        } else {
            EXPECT_EQ(web()->run_node, "");
            EXPECT_EQ(n2->srv_dep, STORAGE_FAIL_FLAG | SOFTWARE_FAIL_FLAG | NODE_FAIL_FLAG);
        }
    }
    EXPECT_TRUE(logged("Event_ST: service web(unknown -> running) on n1"));
    // The report carried 0x4 and result 2, yet the line shows 0 and 1: it is written from the
    // values left after a running report has cleared the failure.
    EXPECT_TRUE(logged("update srv web, node n1, srvst running, failrsc 0, result 1"));
}

// Follows db through two instances. The service holds a single run_node, the node that last
// reported it active, while each instance holds its own; when that node stops, the service falls
// back to a node where another instance still runs, and to an empty name when none is left.
TEST_F(ModelUpdate, RunNodesFollowServicesAndInstances) {
    nodest* n1 = find_srv_nodest(db(), "n1");
    nodest* n2 = find_srv_nodest(db(), "n2");
    srv_instance* i1 = find_srv_instance_by_id(db(), 1);
    srv_instance* i2 = find_srv_instance_by_id(db(), 2);
    // Both flags are switched off first so that the report itself has to turn them on again.
    db()->auto_run = 0;
    i2->auto_run = 0;
    // SRV_STARTING already counts as running here: the node is taken over and auto_run is enabled
    // before a running report arrives.
    update_srv_nodest(n2, SRV_STARTING, 0, 1, 2);
    EXPECT_EQ(db()->run_node, "n2");
    EXPECT_EQ(i2->run_node, n2);
    EXPECT_EQ(n2->run_inst, i2);
    EXPECT_EQ(db()->auto_run, 1);
    EXPECT_EQ(i2->auto_run, 1);
    EXPECT_TRUE(logged("service db is running now, enable auto_run"));
    EXPECT_TRUE(logged("instance 2 of service db is running now, enable auto_run"));

    update_srv_nodest(n1, SRV_RUNNING, 0, 1, 1);
    // Instance 2 is still on n2 at this point; the service's name moves to n1 only because n1
    // reported last, and n2 becomes the previous node.
    EXPECT_EQ(db()->run_node, "n1");
    EXPECT_EQ(db()->prev_run_node, "n2");
    EXPECT_EQ(i1->run_node, n1);
    // n1 stops: the service still runs where instance 2 runs.
    update_srv_nodest(n1, SRV_STOPPED, 0, 1, 1);
    EXPECT_EQ(i1->run_node, nullptr);
    EXPECT_EQ(n1->run_inst, nullptr);
    EXPECT_EQ(db()->run_node, "n2");
    EXPECT_EQ(db()->prev_run_node, "n1");
    update_srv_nodest(n2, SRV_UNKNOWN, 0, 1, 2);
    EXPECT_EQ(db()->run_node, "");
    EXPECT_EQ(i2->run_node, nullptr);
}

TEST_F(ModelUpdate, DependencyBitsOnNodeStatesAndInstanceDomains) {
    nodest* n10 = find_srv_nodest(db(), "n10");
    // The same node has a second record inside the instance's domain, with its own srv_dep, so
    // each step below checks both.
    instdomain_node* d = find_instdomain_node(find_srv_instance_by_id(db(), 2), n10);
    // An unknown type is refused as a whole: neither record changes and the refusal is logged.
    set_srv_dep_flag(n10, 32, 2);
    EXPECT_EQ(n10->srv_dep, 0U);
    EXPECT_EQ(d->srv_dep, 0U);
    EXPECT_TRUE(logged("wrong srv_dependent type 32"));
    set_srv_dep_flag(n10, WORKLINK_FAIL, 2);
    // The node record takes the bit although the instance lookup finds nothing, so d keeps only
    // WORKLINK_FAIL.
    set_srv_dep_flag(n10, NODE_FAIL_FLAG, 1);  // n10 is not in instance 1's domain
    EXPECT_EQ(n10->srv_dep, WORKLINK_FAIL | NODE_FAIL_FLAG);
    EXPECT_EQ(d->srv_dep, WORKLINK_FAIL);
    EXPECT_TRUE(logged("set service db nodest n10 srv_dep"));
    EXPECT_TRUE(logged("service db set WORKLINK_FAIL on node n10"));
    EXPECT_TRUE(logged("instance 2 nodest n10 set srv_dep |=  WORKLINK_FAIL"));
    EXPECT_TRUE(logged("nodest n10 set srv_dep |= NODE_FAIL_FLAG"));

    n10->fail_rsc = FAIL_RSC_WORKLINK;
    n10->result = OP_FAILED;
    // Clearing a dependency bit also removes the matching failure bit. Nothing is left in fail_rsc
    // after that, so the result turns to OP_SUCCESS. With -1 as the instance the clearing still
    // reaches instance 2's domain record.
    clear_srv_dep_flag(n10, WORKLINK_FAIL, -1);
    EXPECT_EQ(n10->srv_dep, NODE_FAIL_FLAG);
    EXPECT_EQ(n10->fail_rsc, 0U);
    EXPECT_EQ(n10->result, OP_SUCCESS);
    EXPECT_EQ(d->srv_dep, 0U);
    // Two messages are expected because the node level and the instance level each check the type
    // themselves.
    clear_srv_dep_flag(n10, 64, -1);
    EXPECT_EQ(n10->srv_dep, NODE_FAIL_FLAG);
    EXPECT_TRUE(logged("clear_srv_dep_flag: wrong srv_dependent type 64"));
    EXPECT_TRUE(logged("clear_inst_dep_flag: wrong srv_dependent type 64"));
    clear_srv_dep_flag(nullptr, 4, -1);
    EXPECT_TRUE(logged("Err: clear_srv_dep_flag: nodest is NULL, flag 4"));
}

TEST_F(ModelUpdate, SettersAndBlockDiskStatus) {
    // web has no state for n10: it is passed over and db's state still changes.
    find_srv_nodest(db(), "n10")->disk_flag = 1;
    // One call changes two places: the cluster's block disk entry and the disk_flag of that node
    // in the services that know it.
    set_node_blockdisk_status(0, "n10");
    EXPECT_EQ(g_cl.blockdisk_list[2]->status, 0);
    EXPECT_EQ(find_srv_nodest(db(), "n10")->disk_flag, 0);
    EXPECT_EQ(find_srv_nodest(db(), "n1")->disk_flag, 0);
    set_node_blockdisk_status(1, "n1");
    EXPECT_EQ(find_srv_nodest(web(), "n1")->disk_flag, 1);
    EXPECT_EQ(find_srv_nodest(db(), "n1")->disk_flag, 1);
    // A status of 3 is sticky: the call leaves the entry alone and does not pass the new value on
    // to the services either.
    g_cl.blockdisk_list[1]->status = 3;  // n2: never changed
    set_node_blockdisk_status(1, "n2");
    EXPECT_EQ(g_cl.blockdisk_list[1]->status, 3);
    EXPECT_EQ(find_srv_nodest(web(), "n2")->disk_flag, 0);

    set_srv_frozen(web(), 1);
    set_srv_frozen(web(), 1);
    EXPECT_EQ(web()->frozen, 1);
    const std::string text = log();
    const std::string line = "set service web frozen-flag to TRUE";
    // The first and the last position agree only if the line does not occur a second time.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged once: the flag changed once";
    set_service_autorun(web(), 0);
    EXPECT_TRUE(logged("set_service_autorun: service web auto_run == FALSE"));

    find_srv_instance_by_id(db(), 2)->run_node = find_srv_nodest(db(), "n2");
    // With -1 as the id the instance is picked by the node it runs on, which is why run_node of
    // instance 2 is set just before. The service's inst_frozen follows its instances.
    set_instance_frozen(db(), -1, "n2", 1);
    EXPECT_EQ(find_srv_instance_by_id(db(), 1)->frozen, 0);
    EXPECT_EQ(find_srv_instance_by_id(db(), 2)->frozen, 1);
    EXPECT_EQ(db()->inst_frozen, 1);
    EXPECT_TRUE(logged("set instance 2 of service db frozen-flag to TRUE"));
    // Here the id alone picks the instance and no node name is needed. No instance is frozen any
    // more, so the service's flag drops too.
    set_instance_frozen(db(), 2, nullptr, 0);
    EXPECT_EQ(db()->inst_frozen, 0);

    mirror_struct* r0 = g_cl.mirror_list[0].get();
    r0->nodes[0]->links[0].switched = 1;
    clear_mirror_ip_switched(r0);
    EXPECT_EQ(r0->nodes[0]->links[0].switched, 0);
    // The states are set first so that the reset has something to overwrite.
    r0->nodes[0]->cstate = CS_CONNECTED;
    r0->nodes[0]->dstate = DS_UPTODATE;
    r0->nodes[0]->role = ROLE_PRIMARY_SECONDARY;
    reset_drbdnodest(r0->nodes[0].get());
    EXPECT_EQ(r0->nodes[0]->prev_cstate, 0);
    EXPECT_EQ(r0->nodes[0]->cstate, 22);
    EXPECT_EQ(r0->nodes[0]->prev_dstate, 8);
    EXPECT_EQ(r0->nodes[0]->dstate, 9);
    EXPECT_EQ(r0->nodes[0]->role, 5);
    EXPECT_EQ(is_valid_ipaddr("2001:db8::1"), 1);
    EXPECT_EQ(is_valid_ipaddr("10.0.0.300"), 0);
}

TEST_F(ModelUpdate, OperationsAreReleasedWithTheirSequenceNumbers) {
    // Builds an operation with one node operation. The operation owns it, while seq_lsx holds only
    // a plain pointer under the sequence number, so the entry must leave the map before the
    // operation is destroyed. The pointer stays valid across the move, because moving a unique_ptr
    // does not move the object. The timer is long enough not to matter during the test.
    auto make_op = [](const char* srv, int type, uint32_t seq) {
        auto op = std::make_unique<s_op>();
        op->name = srv;
        op->type = type;
        auto nop = std::make_unique<srv_nodeop>();
        nop->seqno = seq;
        nop->lsx_timer = g_timeout_add_seconds(600, [](gpointer) -> gboolean { return FALSE; }, nullptr);
        g_cl.seq_lsx[seq] = nop.get();
        op->nodeops.push_back(std::move(nop));
        return op;
    };
    // The buffer mixes matches with another type and with a name that merely starts the same. The
    // last match comes after both, so a search that stopped early would leave it behind.
    g_cl.op_proc["web"] = make_op("web", 1, 0x10);
    g_cl.op_buf.push_back(make_op("web", 1, 0x11));
    g_cl.op_buf.push_back(make_op("web", 2, 0x12));
    g_cl.op_buf.push_back(make_op("webx", 1, 0x13));
    g_cl.op_buf.push_back(make_op("web", 1, 0x14));
    // Name and type must both match exactly. Of the five numbers 0x10, 0x11 and 0x14 go, which
    // leaves 0x12 and 0x13.
    release_srv_op("web", 1);
    EXPECT_TRUE(g_cl.op_proc.empty());
    ASSERT_EQ(g_cl.op_buf.size(), 2U);
    EXPECT_EQ(g_cl.op_buf[0]->type, 2);
    EXPECT_EQ(g_cl.op_buf[1]->name, "webx");
    EXPECT_EQ(g_cl.seq_lsx.size(), 2U);
    EXPECT_TRUE(logged("op_type 1 of srv web in proc table released"));
    EXPECT_TRUE(logged("op_type 1 srv web in buffer released"));
    // Sequence numbers are logged in hexadecimal without a prefix, so 14 is 0x14.
    EXPECT_TRUE(logged("remove nop 14 from seq_lsx"));
    EXPECT_TRUE(logged("clear_timer: LSX timer removed"));
    // This drops only the map entry; the operation stays in the buffer. The loop below then frees
    // an operation whose number is already gone, which must work as well.
    remove_nodeop_seqno(0x12);
    EXPECT_EQ(g_cl.seq_lsx.count(0x12), 0U);
    EXPECT_TRUE(logged("remove 12 from seq_lsx"));
    for (auto& op : g_cl.op_buf) {
        free_srv_op(std::move(op));
    }
    g_cl.op_buf.clear();
    EXPECT_TRUE(g_cl.seq_lsx.empty());

    g_cl.pending_cli = {{7, 1}, {8, 2}, {7, 3}};
    // The first value of a pair is the sequence number and the second the pid. Both entries with 7
    // are removed, not just the first.
    remove_pending_cli_by_seq(7);
    ASSERT_EQ(g_cl.pending_cli.size(), 1U);
    EXPECT_EQ(g_cl.pending_cli[0].pid, 2);
}

TEST_F(ModelUpdate, SplitBrainFlagFromConnectionStates) {
    write_r0("198.51.100.2");
    mirror_struct* r0 = g_cl.mirror_list[0].get();
    // Both sides standalone sets the flag, and a side that is connected or syncing clears it. One
    // standalone side facing a waiting one decides nothing, so the flag keeps its old value: from
    // 1 it stays 1, from 0 it stays 0. That is why the starting value is a column.
    const struct {
        int l;
        int r;
        int from;
        int want;
    } rows[] = {
        {CS_STANDALONE, CS_STANDALONE, 0, 1},     {CS_STANDALONE, CS_CONNECTED, 1, 0},
        {CS_STANDALONE, CS_SYNCSOURCE, 1, 0},     {CS_STANDALONE, CS_SYNCTARGET, 1, 0},
        {CS_STANDALONE, CS_WFCONNECTION, 1, 1},   {CS_STANDALONE, CS_WFCONNECTION, 0, 0},
        {CS_CONNECTED, CS_STANDALONE, 1, 0},      {CS_SYNCTARGET, CS_INIT, 1, 0},
        {CS_WFCONNECTION, CS_CONNECTED, 1, 0},    {CS_WFCONNECTION, CS_STANDALONE, 1, 1},
        {CS_WFCONNECTION, CS_WFCONNECTION, 0, 0},
    };
    for (const auto& r : rows) {
        r0->splitbrain = r.from;
        r0->nodes[0]->cstate = r.l;
        r0->nodes[1]->cstate = r.r;
        update_mirror_splitbrain(r0);
        EXPECT_EQ(r0->splitbrain, r.want) << r.l << "/" << r.r;
        // The service flag is written even when the mirror flag did not change. The row that stays
        // at 1 follows one that left mirror_frozen at 0, and still expects 1.
        EXPECT_EQ(web()->mirror_frozen, r.want) << r.l << "/" << r.r;
    }
    EXPECT_TRUE(logged("set mirror r0 splitbrain-flag to TRUE"));
    EXPECT_TRUE(logged("set service web mirror frozen-flag to FALSE"));
    // This node is not part of r0, so there is no local side to judge; the call only logs that and
    // returns.
    g_cl.local_node = "n3";
    update_mirror_splitbrain(r0);
    EXPECT_TRUE(logged("get r0 local drbdnodest NULL "));
}

TEST_F(ModelUpdate, OutdateRuleRunsTheRightCommand) {
    // drbdadm is found through PATH, whereas the peer outdater is called by its full path inside
    // the private mount.
    recorder(kBin + "/drbdadm", 0);
    recorder(cvha::DRBD_PEER_OUTDATER, 0);
    mirror_struct* r0 = g_cl.mirror_list[0].get();
    drbdnodest* l = r0->nodes[0].get();
    drbdnodest* r = r0->nodes[1].get();
    // Both disk states go back to up to date, but r0->outdated is left alone, so it carries over
    // from one step to the next.
    auto set_states = [&](int lcs, int rcs, int lrole, int rrole) {
        l->cstate = lcs;
        r->cstate = rcs;
        l->role = lrole;
        r->role = rrole;
        l->dstate = r->dstate = DS_UPTODATE;
    };
    write_r0("192.0.2.77");  // nobody answers inside the test's network namespace

    // The local side is secondary and the peer primary, so the local copy is the one to outdate,
    // with drbdadm.
    set_states(CS_STANDALONE, CS_STANDALONE, ROLE_SECONDARY_UNKNOWN, ROLE_PRIMARY_UNKNOWN);
    set_drbd_outdate(r0);
    EXPECT_EQ(cvha_test::read_file(kCalls), "drbdadm outdate r0\n");
    EXPECT_EQ(r0->outdated, 1);
    EXPECT_TRUE(logged("Event_mirror: set mirror r0 outdate on node n1"));
    set_drbd_outdate(r0);  // already outdated
    EXPECT_EQ(cvha_test::read_file(kCalls), "drbdadm outdate r0\n");

    // A side connected again clears the flag.
    set_states(CS_CONNECTED, CS_WFCONNECTION, ROLE_PRIMARY_UNKNOWN, ROLE_SECONDARY_UNKNOWN);
    set_drbd_outdate(r0);
    EXPECT_EQ(r0->outdated, 0);

    // With the roles swapped the peer's copy is the one to outdate, so the other program runs and
    // is given the peer's name.
    set_states(CS_WFCONNECTION, CS_STANDALONE, ROLE_PRIMARY_UNKNOWN, ROLE_SECONDARY_UNKNOWN);
    set_drbd_outdate(r0);
    EXPECT_EQ(cvha_test::read_file(kCalls), "drbdadm outdate r0\ndrbd-peer-outdater -r r0 -p n2 -t 5\n");
    EXPECT_EQ(r0->outdated, 1);

    // Nothing runs: the peer outdated already, roles that do not call for it,
    // neither side waiting, fencing off, or the peer answering.
    const std::string before = cvha_test::read_file(kCalls);
    const struct {
        int lcs, rcs, lrole, rrole, rdstate, fence;
        const char* peer;
    } quiet[] = {
        {CS_STANDALONE, CS_STANDALONE, ROLE_PRIMARY_UNKNOWN, ROLE_SECONDARY_UNKNOWN, DS_OUTDATED, 1, "192.0.2.77"},
        {CS_STANDALONE, CS_STANDALONE, ROLE_PRIMARY_UNKNOWN, ROLE_PRIMARY_UNKNOWN, DS_UPTODATE, 1, "192.0.2.77"},
        {CS_TIMEOUT, CS_BROKENPIPE, ROLE_SECONDARY_UNKNOWN, ROLE_PRIMARY_UNKNOWN, DS_UPTODATE, 1, "192.0.2.77"},
        {CS_STANDALONE, CS_STANDALONE, ROLE_SECONDARY_UNKNOWN, ROLE_PRIMARY_UNKNOWN, DS_UPTODATE, 0, "192.0.2.77"},
        {CS_STANDALONE, CS_STANDALONE, ROLE_SECONDARY_UNKNOWN, ROLE_PRIMARY_UNKNOWN, DS_UPTODATE, 1, "127.0.0.1"},
    };
    for (const auto& q : quiet) {
        r0->outdated = 0;
        set_states(q.lcs, q.rcs, q.lrole, q.rrole);
        // This has to follow set_states, which would set the peer's disk state back to up to date.
        r->dstate = q.rdstate;
        g_cl.mirror_fence = q.fence;
        write_r0(q.peer);
        set_drbd_outdate(r0);
        EXPECT_EQ(r0->outdated, 0) << q.peer << " " << q.lrole << "/" << q.rrole;
    }
    // The unchanged call file shows that no program was started at all, which the flag by itself
    // would not tell.
    EXPECT_EQ(cvha_test::read_file(kCalls), before);
}

TEST_F(ModelUpdate, FenceNodeAndRemotePing) {
    const std::string agent = std::string(cvha::LIB_RESOURCE_DIR) + "/fence_node";
    recorder(agent, 0);
    // The return value is the reverse of the exit status: 1 when the agent exits with 0, and 0
    // when it fails.
    EXPECT_EQ(run_fence_node("n2"), 1);
    EXPECT_TRUE(logged("begin fence node n2"));
    EXPECT_TRUE(logged("fence node n2 ok"));
    // A name is one word of the command line, never shell syntax.
    EXPECT_EQ(run_fence_node("n2; touch /tmp/owned"), 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/owned"));
    // Had the shell split the name, the second record would end after "n2". The full text shows
    // that the agent received it as an argument.
    EXPECT_EQ(cvha_test::read_file(kCalls), "fence_node n2\nfence_node n2; touch /tmp/owned\n");
    recorder(agent, 1);
    EXPECT_EQ(run_fence_node("n3"), 0);
    EXPECT_TRUE(logged(agent + " 'n3' > /dev/null 2>&1 failed"));

    find_node_by_name("n1")->links[0]->addr = "127.0.0.1";
    // The lookup ignores case, and the log uses the name stored in the model.
    EXPECT_EQ(remote_ip_exist("N1"), 1);
    EXPECT_TRUE(logged("remote_ip_exist: ping n1: 127.0.0.1"));
    EXPECT_EQ(remote_ip_exist("n2"), 0);  // 192.0.2.2 cannot be reached from here
    EXPECT_EQ(remote_ip_exist("n9"), 0);
}

TEST_F(ModelUpdate, ResourceReports) {
    const char* report = R"(<rscinfo><rsc name="fs1" type="4" status="1"/><rsc name="ip1" type="1" status="9"/>)"
                         R"(<rsc name="fs2" type="4" status="2"/></rscinfo>)";
    int st = -1;
    EXPECT_EQ(rsc_status_find(report, "ip1", 1, &st), 0);
    EXPECT_EQ(st, 9);
    // The name matches but the type does not. The return value only says that the report could be
    // read; the missing resource shows as status 0.
    EXPECT_EQ(rsc_status_find(report, "ip1", 4, &st), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(rsc_status_find("<rscinfo>", "ip1", 1, &st), -1);
    EXPECT_TRUE(logged("rsc_status_find:wrong format of xml"));

    nodest* n1 = find_srv_nodest(web(), "n1");
    EXPECT_EQ(update_rsc_blockdisk_status(report, "web", "n1"), 0);
    EXPECT_EQ(n1->disk_flag, 0);  // fs2 is not running
    // Every resource of type 4 in the report must have status 1 before the flag is raised.
    // Resources of other types, such as ip1 above, do not count.
    EXPECT_EQ(update_rsc_blockdisk_status(R"(<r><rsc name="fs1" type="4" status="1"/></r>)", "web", "n1"), 0);
    EXPECT_EQ(n1->disk_flag, 1);
    // As with the block disk list, 3 is kept: this report would not raise the flag and does not
    // lower it either.
    n1->disk_flag = 3;
    EXPECT_EQ(update_rsc_blockdisk_status(report, "web", "n1"), 0);
    EXPECT_EQ(n1->disk_flag, 3);

    rsc_struct* ip = find_srv_rsc_by_name(web(), "ip1");
    ip->state[1] = RSC_RUNNING;  // slot 1 is n1
    ip->state[0] = RSC_STOPPED;
    // Only the slot of the named node is reset; the stopped state in slot 0 must survive.
    reset_srv_rsc_status_on_node("web", "n1");
    EXPECT_EQ(ip->state[1], 0);
    EXPECT_EQ(ip->state[0], RSC_STOPPED);
    EXPECT_TRUE(logged("Event_ST: resource ip1(running -> unknown) of web on n1"));
}

TEST_F(ModelUpdate, CountValidResourcesOfAKind) {
    const std::string file = cvha_test::make_temp_dir() + "/haservices.xml";
    cvha_test::write_file(file, fixture::kHaservices);
    // Zero and -1 mean different things: an unknown service or one without matching resources
    // counts 0, while a null name, an index outside 0 to 4 or an unreadable file gives -1.
    const struct {
        const char* srv;
        int index;
        int expected;
    } rows[] = {
        {"web", 2, 1},  {"web", 0, 1},  {"broken", 2, 1},  // fs3 has an empty notcheck
        {"broken", 0, 0}, {"db", 4, 1}, {"nosuch", 1, 0},
        {"web", 5, -1}, {"web", -1, -1}, {nullptr, 1, -1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(count_valid_rsc_of_type(file.c_str(), r.srv, r.index), r.expected)
            << (r.srv != nullptr ? r.srv : "null") << " " << r.index;
    }
    cvha_test::write_file(file, "<services><service name=\"web\"/></services>");
    EXPECT_EQ(count_valid_rsc_of_type(file.c_str(), "web", 1), 0);
    EXPECT_EQ(count_valid_rsc_of_type("/tmp/none.xml", "web", 1), -1);
}

// ---------------------------------------------------------------- state document

std::string golden(const char* name) {
    return cvha_test::read_file((std::filesystem::path(CVHA_TESTS_DIR) / "golden" / name).string());
}

// The text is built in memory that libxml2 allocates, so it is copied by length and then released
// with xmlFree. Formatting is on, so line breaks and indentation are part of the comparison.
std::string dump(xmlDocPtr doc) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &mem, &size, 1);
    std::string out(reinterpret_cast<char*>(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
    return out;
}

// The state document as the engine lays it out: services with their node
// states and instances, then nodes with their links and mirrors.
void build_document(xmlNodePtr root) {
    for (const auto& s : g_cl.srv_list) {
        // The element returned here is the parent for the service's node states and instances, so
        // it has to be written before them.
        xmlNodePtr e = online_xml_set_srv(root, s.get());
        for (const auto& n : s->nodest_list) {
            EXPECT_NE(online_xml_set_srvnode(e, n.get()), nullptr);
        }
        for (const auto& i : s->instances) {
            EXPECT_NE(online_xml_set_instance(e, i.get()), nullptr);
        }
    }
    for (const auto& n : g_cl.node_list) {
        xmlNodePtr e = online_xml_set_node(root, n.get());
        for (const auto& l : n->links) {
            EXPECT_NE(online_xml_set_link(e, l.get()), nullptr);
        }
        for (const auto& h : n->hblinks) {
            EXPECT_NE(online_xml_set_hblink(e, h.get()), nullptr);
        }
        // Mirror states are stored per mirror, not per node, so each mirror is searched for this
        // node's entry and a node without one gets no element.
        for (const auto& m : g_cl.mirror_list) {
            for (const auto& st : m->nodes) {
                if (st->nodename == n->name) {
                    EXPECT_NE(online_xml_set_mirror(e, m.get(), st.get()), nullptr);
                }
            }
        }
    }
}

TEST_F(ModelUpdate, StateDocumentMatchesGoldenFiles) {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "syncroot");
    // From here the document owns the root and frees it with the rest.
    xmlDocSetRootElement(doc.get(), root);
    build_document(root);
    // A work link not reported yet is written "2".
    EXPECT_EQ(dump(doc.get()), golden("online_status_initial.xml"));

    // The same document after reports: web runs on n1, db's instance 2 on n2,
    // links and mirror states change, and a node is gone from the block disks.
    nodest* web_n1 = find_srv_nodest(web(), "n1");
    update_srv_nodest(web_n1, SRV_RUNNING, 0, 1, -1);
    update_srv_nodest(find_srv_nodest(web(), "n2"), SRV_STOPPED, 0x2, OP_START_FAILED, -1);
    update_srv_nodest(find_srv_nodest(db(), "n2"), SRV_RUNNING, 0, 1, 2);
    set_srv_dep_flag(find_srv_nodest(db(), "n10"), NODE_FAIL_FLAG, 2);
    web()->control = 0;
    find_node_by_name("n1")->status = NODE_ACTIVE;
    find_node_by_name("n1")->links[0]->status = 1;
    find_node_by_name("n2")->links[0]->status = 0;
    find_node_hblink("n1", "eth1")->status = 1;
    g_cl.blockdisk_list.pop_back();
    mirror_struct* r0 = g_cl.mirror_list[0].get();
    r0->splitbrain = 1;
    r0->nodes[0]->cstate = CS_STANDALONE;
    r0->nodes[0]->dstate = DS_UPTODATE;
    r0->nodes[0]->role = ROLE_PRIMARY_UNKNOWN;
    // The same root is passed again, so the setters now work on a tree that already holds the
    // elements of the first pass.
    build_document(root);
    EXPECT_EQ(dump(doc.get()), golden("online_status_updated.xml"));

    // Null arguments build nothing.
    EXPECT_EQ(online_xml_set_instance(root, nullptr), nullptr);
    EXPECT_EQ(online_xml_set_srv(nullptr, web()), nullptr);
}

}  // namespace
