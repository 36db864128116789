// Service operations on the master: the node-operation order of each
// builder, one node operation in flight for a single-instance service, the
// replacement in the buffer, the wrap of the node-operation numbers, the
// mirror check, the messages sent with their "LSX" timers, the stable and
// management operations and the fault-flag helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orc/membership.h"
#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/tests/ops_fixture.h"

namespace {

using ops_test::g_sent;
using ops_test::g_timers;

// Upper-case digits without prefix or padding, because the log lines compared below print
// node-operation numbers that way. For example 41301, the number after the fixture's 41300,
// becomes A155. Sixteen bytes hold the eight digits of a 32-bit value and the terminator.
std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// The helpers are static and work on the globals g_sent, g_timers and g_cl, which the base fixture
// sets afresh for each test. That fixture makes A both local node and master, with A, B and C
// active.
class Opbuf : public ops_test::OpsTest {
protected:
    // The reply to the node operation sent last, as the reply handler
    // takes it: out of the table, its timer cleared, out of its operation;
    // the operation finishes with its last node operation.
    static void answer_last() {
        // A fatal assertion here leaves only this helper, not the calling test. The test then runs
        // on with the node operation unanswered, so the first failure reported is the one to look
        // at.
        ASSERT_FALSE(g_sent.empty());
        const auto seqno = static_cast<uint32_t>(std::stoul(g_sent.back().get("seqno")));
        srv_nodeop* nop = find_nodeop_by_seqno(seqno);
        ASSERT_NE(nop, nullptr);
        // The owner is fetched now because nop dangles once it is erased from the list below.
        s_op* op = nop->op;
        remove_nodeop_seqno(seqno);
        clear_timer(&nop->lsx_timer, "LSX");
        // The list owns its node operations, so erasing the entry destroys nop. Its number and its
        // timer therefore have to be dealt with before this step.
        std::erase_if(op->nodeops, [nop](const auto& p) { return p.get() == nop; });
        // The operation is looked up in op_proc by service name. After this call op must not be
        // used, as a finished operation is no longer in process.
        if (op->nodeops.empty()) srv_op_finish(op->name);
    }

    // Matches by GLib source id. A record stays in g_timers after its timer is cleared, but a
    // cleared nop has id 0, which GLib never hands out, so it finds nothing. The pointer goes into
    // a vector and is good only until the next timer is armed.
    static const ops_test::armed_timer* timer_of(const srv_nodeop* nop) {
        for (const auto& t : g_timers) {
            if (t.id == nop->lsx_timer) return &t;
        }
        return nullptr;
    }
};

// Each pass of the loop plays two ticks and one reply, so the plan is sent strictly in list order
// and the next message depends on the previous answer.
TEST_F(Opbuf, DeployStopsInFrontRunLastAndOneNodeOperationInFlight) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_RUNNING);
    srv_distribute_op_buf(web, "B");
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    // Nodes are visited in the order A, B, C, a stop goes to the front and a run to the back. The
    // list grows as -A, then -A +B, then -C -A +B, so every stop precedes the run.
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-C", "-A", "+B"}));
    EXPECT_TRUE(g_sent.empty());  // buffered only

    // Node and srvst field of each message in sending order, where "0" asks for a stop and "1" for
    // a run.
    const std::vector<std::pair<std::string, std::string>> expected = {{"C", "0"}, {"A", "0"}, {"B", "1"}};
    for (std::size_t step = 0; step < expected.size(); ++step) {
        service_deploy_in_cluster();
        service_deploy_in_cluster();  // a second tick sends nothing more while one is awaited
        ASSERT_EQ(g_sent.size(), step + 1) << log();
        const ops_test::sent_msg& m = g_sent.back();
        EXPECT_EQ(m.node, expected[step].first);
        EXPECT_EQ(m.get("srvst"), expected[step].second);
        const auto seqno = static_cast<unsigned>(std::stoul(m.get("seqno")));
        EXPECT_TRUE(logged("send service web DEPLOY op to node " + m.node + ", seq " + hex(seqno))) << log();
        // One entry, not step + 1, because answer_last took the previous number out of the table.
        EXPECT_EQ(g_cl.seq_lsx.size(), 1u);
        answer_last();
    }
    EXPECT_EQ(web->nodest_list[2]->srvst, SRV_STOPPING);  // C
    EXPECT_EQ(web->nodest_list[0]->srvst, SRV_STOPPING);  // A
    EXPECT_EQ(web->nodest_list[1]->srvst, SRV_RUNNING);   // B runs already: left as it is
    // The third answer emptied the operation's list, so answer_last finished it and nothing is
    // left in process.
    EXPECT_TRUE(g_cl.op_proc.empty());
    EXPECT_TRUE(g_cl.seq_lsx.empty());
}

TEST_F(Opbuf, DeployMessageFieldsTimerAndPreparedState) {
    srv_struct* web = add_service("web", {"A", "B"});
    srv_distribute_op_buf(web, "B");
    service_deploy_in_cluster();
    answer_last();  // the stop on A
    service_deploy_in_cluster();
    // The start on B is the second message, as it had to wait for the stop on A to be answered.
    ASSERT_EQ(g_sent.size(), 2u);
    const ops_test::sent_msg& m = g_sent.back();
    // The vectors are compared element by element, so a field added, dropped or moved in the
    // message fails here even when the values are right.
    EXPECT_EQ(m.names(), (std::vector<std::string>{"t", "srvst", "seqno", "service", "src_app", "dst_app", "src",
                                                    "enableinfo", "dest", "instanceid"}));
    EXPECT_EQ(m.get("t"), "n_srv");
    EXPECT_EQ(m.get("src"), "A");
    EXPECT_EQ(m.get("dest"), "B");
    EXPECT_EQ(m.get("src_app"), "orc");
    EXPECT_EQ(m.get("dst_app"), "orc");
    // A single-instance service has no instance to name and sends -1.
    EXPECT_EQ(m.get("instanceid"), "-1");

    nodest* b = web->nodest_list[1].get();
    EXPECT_EQ(b->srvst, SRV_STARTING);
    EXPECT_TRUE(logged("service web is prepared starting on node B, instance -1"));

    srv_nodeop* nop = find_nodeop_by_seqno(static_cast<uint32_t>(std::stoul(m.get("seqno"))));
    ASSERT_NE(nop, nullptr);
    // The state before the preparation is kept in the node operation, while the node itself
    // already shows SRV_STARTING.
    EXPECT_EQ(nop->prev_state, SRV_STOPPED);
    const ops_test::armed_timer* t = timer_of(nop);
    ASSERT_NE(t, nullptr);
    // The interval is the service's total_timeout of 310 seconds, set by add_service, turned into
    // milliseconds.
    EXPECT_EQ(t->interval_ms, 310u * 1000u);
    // Expiry as the main loop runs it: the time-out handler ends the operation.
    const uint32_t seq = nop->seqno;
    // The recorded timer is a real GLib source. Called by hand, the handler's FALSE does not
    // remove it as the main loop would, so it is removed first and cannot fire a second time.
    g_source_remove(t->id);
    EXPECT_EQ(t->fn(t->data), FALSE);
    // The lookup uses the copied number because the handler ends the operation and nop may not be
    // read any more.
    EXPECT_EQ(find_nodeop_by_seqno(seq), nullptr);
    EXPECT_EQ(in_process("web"), nullptr);
    // A time-out also freezes the service, unlike an answered node operation.
    EXPECT_EQ(web->frozen, 1);
}

TEST_F(Opbuf, SecondDeployReplacesBufferedAndWaitsBehindOneInProcess) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    srv_distribute_op_buf(web, "B");
    srv_mgmt_op_buf(web, 1);  // another type: kept
    srv_distribute_op_buf(web, "C");
    // The deploy to B leaves the buffer, which moves the management operation to index 0, and the
    // deploy to C is appended behind it.
    ASSERT_EQ(g_cl.op_buf.size(), 2u);
    EXPECT_EQ(g_cl.op_buf[0]->type, SOP_MGMT);
    EXPECT_EQ(g_cl.op_buf[1]->target_node, "C");
    EXPECT_TRUE(logged("service web previous deploy op released from buffer"));
    // With the management operation out of the way the deploy to C is the next one to enter
    // op_proc.
    g_cl.op_buf.erase(g_cl.op_buf.begin());

    service_deploy_in_cluster();
    ASSERT_NE(in_process("web"), nullptr);
    EXPECT_EQ(in_process("web")->target_node, "C");
    // Replacement reaches only the buffer. The deploy to C has already sent a message, so it stays
    // in process and the one to A has to wait.
    srv_distribute_op_buf(web, "A");
    service_deploy_in_cluster();
    EXPECT_TRUE(logged("service web is processing"));
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    EXPECT_EQ(g_cl.op_buf[0]->target_node, "A");
    EXPECT_EQ(in_process("web")->target_node, "C");
    EXPECT_EQ(g_sent.size(), 1u);

    // Its three node operations answered, the waiting one moves on and sends its first.
    for (int i = 0; i < 3; ++i) {
        answer_last();
        service_deploy_in_cluster();
    }
    ASSERT_NE(in_process("web"), nullptr);
    EXPECT_EQ(in_process("web")->target_node, "A");
    EXPECT_TRUE(g_cl.op_buf.empty());
    EXPECT_EQ(g_sent.size(), 4u);
}

TEST_F(Opbuf, NumbersWrapFrom65535To0) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    // The counter is raised before use, so A gets 65535, B wraps to 0 and C gets 1. Zero is a
    // valid number and must not be taken for "none". With the stops in front the list reads C, A,
    // B, hence 1, 65535, 0.
    g_cl.nodeop_seq = 65534;
    srv_distribute_op_buf(web, "B");
    std::vector<uint32_t> seqs;
    for (const auto& nop : g_cl.op_buf[0]->nodeops) seqs.push_back(nop->seqno);
    EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 65535, 0}));  // built A, B, C; stops put in front
}

TEST_F(Opbuf, AReplacedNumberOnlyLeavesTheTable) {
    srv_struct* db = add_service("db", {"C"}, SRV_RUNNING);
    srv_struct* app = add_service("app", {"C"}, SRV_RUNNING);
    // Makes 7 the next number. Each service lives on C alone and is deployed with no target, so
    // each deploy consists of a single stop and takes exactly one number.
    g_cl.nodeop_seq = 6;
    srv_distribute_op_buf(db, nullptr);
    service_deploy_in_cluster();
    srv_nodeop* old_nop = in_process("db")->nodeops.front().get();
    ASSERT_EQ(find_nodeop_by_seqno(7), old_nop);

    // A full round of numbers later db's stop still awaits its reply when app's takes 7.
    g_cl.nodeop_seq = 6;
    srv_distribute_op_buf(app, nullptr);
    service_deploy_in_cluster();
    srv_nodeop* new_nop = in_process("app")->nodeops.front().get();
    // The table maps a number to one node operation, so the newcomer displaces the older entry.
    // The older node operation itself is not freed, as its own operation still owns it and its
    // timer still points to it.
    EXPECT_TRUE(logged("op 7 already exist in g_cl.seq_lsx, delete it"));
    EXPECT_EQ(find_nodeop_by_seqno(7), new_nop);
    EXPECT_EQ(in_process("db")->nodeops.front().get(), old_nop);  // still db's

    // db's time-out no longer stands for number 7, and finishing db leaves app registered.
    const ops_test::armed_timer* t = timer_of(old_nop);
    ASSERT_NE(t, nullptr);
    g_source_remove(t->id);
    // The handler has to compare the registered node operation with its own, not just look up 7,
    // or db's time-out would end app's stop.
    t->fn(t->data);
    EXPECT_TRUE(logged("op 7 timed out, no longer in g_cl.seq_lsx"));
    srv_op_finish("db");
    EXPECT_EQ(in_process("db"), nullptr);
    // The same comparison is needed when db is finished, because its node operation still carries
    // number 7, which now belongs to app.
    EXPECT_EQ(find_nodeop_by_seqno(7), new_nop);
    // A non-zero id means app's time-out is still armed and app's stop remains supervised.
    EXPECT_NE(new_nop->lsx_timer, 0u);
}

TEST_F(Opbuf, SyncTargetMirrorOnTheTargetDropsTheDeploy) {
    srv_struct* web = add_service("web", {"A", "B"});
    auto m = std::make_unique<mirror_struct>();
    m->name = "r0";
    for (const char* n : {"A", "B"}) {
        auto d = std::make_unique<drbdnodest>();
        d->nodename = n;
        // B is being synchronised from A, so its copy of the data is not complete yet and the
        // service may not start there.
        d->cstate = std::string(n) == "B" ? CS_SYNCTARGET : CS_SYNCSOURCE;
        m->nodes.push_back(std::move(d));
    }
    m->srv = web;
    web->mirrors.push_back(m.get());
    // mirror_list becomes the owner. The service keeps a plain pointer, taken before the move, and
    // the mirror points back to the service, so both links are set while m still holds the object.
    g_cl.mirror_list.push_back(std::move(m));

    srv_distribute_op_buf(web, "B");
    service_deploy_in_cluster();
    // The plan would begin with a stop on A, yet not even that is sent. The check covers the whole
    // deploy before its first message, so the service is not stopped on A for a start on B that
    // cannot happen.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_TRUE(g_cl.op_proc.empty());
    EXPECT_TRUE(g_cl.seq_lsx.empty());
    EXPECT_TRUE(logged("mirror r0 cs is 'SyncTarget' on B, and the srv web can't start on it, needs to be redistributed."));

    // Towards the sync source the deploy goes out.
    srv_distribute_op_buf(web, "A");
    service_deploy_in_cluster();
    // One message only, the stop on B, as the start on A waits for its answer.
    EXPECT_EQ(g_sent.size(), 1u);
}

TEST_F(Opbuf, OperationsWithoutActiveNodes) {
    srv_struct* web = add_service("web", {"A", "B"});
    // Node operations are built for active nodes, so with every node dead the lists stay empty.
    for (auto& n : g_cl.node_list) n->status = NODE_DEAD;
    srv_distribute_op_buf(web, "A");
    EXPECT_TRUE(g_cl.op_buf.empty());  // a deploy without node operations goes

    srv_mgmt_op_buf(web, 1);
    ASSERT_EQ(g_cl.op_buf.size(), 1u);  // kept, empty
    service_deploy_in_cluster();
    // The empty operation enters op_proc although it has nothing to send. No reply or time-out can
    // ever finish it, so it holds up the service's next operation.
    ASSERT_NE(in_process("web"), nullptr);
    EXPECT_TRUE(g_sent.empty());
    srv_stable_op_buf(web, SRV_STOPPED);
    service_deploy_in_cluster();
    EXPECT_EQ(g_cl.op_buf.size(), 1u);  // blocked behind the empty one
    EXPECT_EQ(in_process("web")->type, SOP_MGMT);

    // The next node-status processing finishes it.
    op_adjust_by_node_status("B");
    EXPECT_EQ(in_process("web"), nullptr);
    service_deploy_in_cluster();
    ASSERT_NE(in_process("web"), nullptr);
    EXPECT_EQ(in_process("web")->type, SOP_STABLE);
}

TEST_F(Opbuf, MessagesOfEachOperationType) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    find_node_by_name("C")->status = NODE_DEAD;
    // Each row names its builder, the message type, the start of the log line, the exact field
    // order and one field whose value shows the builder's argument. The lambdas capture nothing,
    // so they convert to plain function pointers.
    const struct {
        void (*build)(srv_struct*);
        const char* type;
        const char* log;
        std::vector<std::string> fields;
        const char* value_field;
        const char* value;
    } cases[] = {
        {[](srv_struct* s) { srv_mgmt_op_buf(s, 0); }, "n_mgmt", "send service web MGMT op to node ",
         {"t", "switch", "seqno", "service", "src_app", "dst_app", "src", "dest", "instanceid"}, "switch", "0"},
        {[](srv_struct* s) { srv_stable_op_buf(s, SRV_UNSTABLE); }, "n_srv_stable", "send service web STABLE op to node ",
         {"t", "service", "srvst", "seqno", "src", "dest", "src_app", "dst_app"}, "srvst", "4"},
    };
    for (const auto& c : cases) {
        g_sent.clear();
        c.build(web);
        service_deploy_in_cluster();
        // Two, because C is dead. Management and stable operations do not wait for one answer
        // before the next message, unlike the deploy of a single-instance service.
        ASSERT_EQ(g_sent.size(), 2u) << c.type;  // every active node at once
        for (const auto& m : g_sent) {
            EXPECT_EQ(m.get("t"), c.type);
            EXPECT_EQ(m.names(), c.fields);
            EXPECT_EQ(m.get(c.value_field), c.value);
            EXPECT_TRUE(logged(c.log + m.node + ", seq " + hex(std::stoul(m.get("seqno")))));
        }
        EXPECT_EQ(g_cl.seq_lsx.size(), 2u);
        // No reply is played here. Finishing the operation must itself take both outstanding
        // numbers out of the table, and it frees the service for the next row.
        srv_op_finish("web");
        EXPECT_TRUE(g_cl.seq_lsx.empty());
    }
    EXPECT_TRUE(logged("set service web MGMT atribute to DISABLE"));
    EXPECT_TRUE(logged("append n_op A status unstable to s_op web"));
}

TEST_F(Opbuf, MultiInstanceDeploySendsEveryNodeOperationAtOnce) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    add_instances(web, {{"A", "B", "C"}, {"A", "B", "C"}});
    // A deploy value of 1 marks a node for a start and chosen_inst says which instance it runs. A
    // is given instance 1 and C instance 0, while B is left unmarked and gets a stop.
    web->nodest_list[0]->deploy = 1;
    web->nodest_list[0]->chosen_inst = web->instances[1].get();
    web->nodest_list[2]->deploy = 1;
    web->nodest_list[2]->chosen_inst = web->instances[0].get();
    // No target node is passed, as the choice is made per node through the marks set above.
    srv_distribute_op_buf(web, nullptr);
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-B", "+A", "+C"}));
    service_deploy_in_cluster();
    ASSERT_EQ(g_sent.size(), 3u);
    // The stop on B names no instance and carries -1, while each start carries the id of its
    // chosen instance.
    EXPECT_EQ(g_sent[0].get("instanceid"), "-1");
    EXPECT_EQ(g_sent[1].get("instanceid"), "1");
    EXPECT_EQ(g_sent[2].get("instanceid"), "0");
    EXPECT_TRUE(logged("service web is prepared starting on node C, instance 0"));
}

TEST_F(Opbuf, OneInstanceDeploy) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    add_instances(web, {{"A", "B", "C"}, {"A", "B", "C"}});
    nodest* b = web->nodest_list[1].get();
    // The mark decides the direction: with deploy at 1 the call below buffers a start, and the
    // unmarked C further down is logged as a stop.
    b->deploy = 1;
    instance_distribute_op_buf(web, b, web->instances[1].get());
    EXPECT_TRUE(logged("insert instance 1 of service web into op_buf to start"));
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"+B"}));
    EXPECT_EQ(g_cl.op_buf[0]->nodeops[0]->instance_id, 1);

    find_node_by_name("C")->status = NODE_DEAD;
    instance_distribute_op_buf(web, web->nodest_list[2].get(), web->instances[0].get());
    EXPECT_TRUE(logged("insert instance 0 of service web into op_buf to stop"));
    // The stop is logged before it turns out that C is dead, so the log line alone does not prove
    // that anything was buffered. The earlier start on B is still in place.
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"+B"}));  // nothing to send to C
}

TEST_F(Opbuf, InstanceMigrationSendsOneAtATime) {
    srv_struct* web = add_service("web", {"A", "B"});
    add_instances(web, {{"A", "B"}});
    ASSERT_EQ(instance_migrate_op_buf(web, web->nodest_list[0].get(), web->nodest_list[1].get(),
                                      web->instances[0].get()), 1);
    // Without a source node the call is refused with 0, and the migration buffered just before
    // stays as it was.
    EXPECT_EQ(instance_migrate_op_buf(web, nullptr, web->nodest_list[1].get(), web->instances[0].get()), 0);
    EXPECT_EQ(plan(g_cl.op_buf[0].get()), (std::vector<std::string>{"-A", "+B"}));
    // The source is marked 2, not 0 or 1, and the destination receives the instance, so both nodes
    // record the move before any message leaves.
    EXPECT_EQ(web->nodest_list[0]->deploy, 2);
    EXPECT_EQ(web->nodest_list[1]->chosen_inst, web->instances[0].get());
    service_deploy_in_cluster();
    // Although the service has several instances allowed by its type, a migration keeps the start
    // on B back until A has answered, so the instance does not run on both nodes.
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].node, "A");
    // Unlike the stop in a multi-instance deploy, this one names its instance, because just that
    // instance has to leave A.
    EXPECT_EQ(g_sent[0].get("instanceid"), "0");
}

TEST_F(Opbuf, UnstableServiceDropsItsDeploysAndSettles) {
    srv_struct* web = add_service("web", {"A", "B", "C"}, SRV_RUNNING);
    find_node_by_name("C")->status = NODE_DEAD;
    web->run_node = "A";
    srv_distribute_op_buf(web, "B");
    // This both drops the buffered deploy to B and sends the stable messages at once, with no tick
    // from the test in between.
    do_srv_stable(web, SRV_UNSTABLE);
    EXPECT_EQ(web->control, 0);
    EXPECT_EQ(web->run_node, "");
    EXPECT_EQ(web->nodest_list[0]->srvst, SRV_UNSTABLE);
    EXPECT_EQ(web->nodest_list[2]->srvst, SRV_RUNNING);  // not active: untouched
    EXPECT_TRUE(logged("do_srv_stable: begin to set service web to be SRV_UNSTABLE"));
    EXPECT_TRUE(logged("service web is unstable, release op_proc and op_buf of deployed"));
    ASSERT_NE(in_process("web"), nullptr);
    EXPECT_EQ(in_process("web")->type, SOP_STABLE);
    EXPECT_TRUE(g_cl.op_buf.empty());
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].get("t"), "n_srv_stable");

    orc_do_srv_inactive(web, SRV_STOPPED);
    EXPECT_TRUE(logged("orc_do_srv_inactive: begin to set service web to be SRV_INACTIVE"));
    // The first stable operation is still unanswered, so the second one waits in the buffer.
    ASSERT_EQ(g_cl.op_buf.size(), 1u);
    EXPECT_EQ(g_cl.op_buf[0]->target_state, SRV_STOPPED);
}

TEST_F(Opbuf, NothingMovesOffTheMasterOrDuringFirstStart) {
    srv_struct* web = add_service("web", {"A", "B"});
    srv_distribute_op_buf(web, "B");
    // The local node is A, so this makes it an ordinary member, and the tick must leave the buffer
    // alone. Mastership is then given back so that first_start is the one thing that blocks the
    // second tick.
    g_cl.master = "B";
    service_deploy_in_cluster();
    g_cl.master = "A";
    g_cl.first_start = 1;
    service_deploy_in_cluster();
    EXPECT_TRUE(logged("service_deploy_in_cluster: first_start is TRUE"));
    EXPECT_EQ(g_cl.op_buf.size(), 1u);
    EXPECT_TRUE(g_cl.op_proc.empty());
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(Opbuf, SchedulerStopSkipsTheChosenNode) {
    srv_struct* web = add_service("web", {"A", "B"});
    srv_distribute_op_buf(web, "B");
    web->selected_node = "B";
    // A bare operation outside op_buf and op_proc collects the stops, so the plan shows just what
    // these calls add. It needs srv and name set by hand.
    s_op scratch;
    scratch.srv = web;
    scratch.name = "web";
    _malloc_srv_nodeop_stop(web->nodest_list[0].get(), &scratch);
    _malloc_srv_nodeop_stop(web->nodest_list[1].get(), &scratch);
    EXPECT_EQ(plan(&scratch), (std::vector<std::string>{"-A"}));
    EXPECT_TRUE(logged("service web prepare start on node B, skip stop op on B"));
    web->auto_run = 0;  // stopped by hand: the chosen node stops too
    _malloc_srv_nodeop_stop(web->nodest_list[1].get(), &scratch);
    // The second stop goes in front of the first, which puts B before A.
    EXPECT_EQ(plan(&scratch), (std::vector<std::string>{"-B", "-A"}));
    _malloc_srv_nodeop_stop(nullptr, &scratch);
    EXPECT_TRUE(logged("_malloc_srv_nodeop_stop: ERROR nodest is NULL"));
}

TEST_F(Opbuf, FaultFlagsClearedOnQualifyingNodes) {
    const struct {
        const char* exclude;
        const char* include;
        // Both flags set below add up to 12, so 12 means untouched and 0 means cleared. In the
        // last row B is excluded and included at once, and the exclusion wins.
        std::vector<unsigned> left;  // srv_dep of A, B, C afterwards
    } cases[] = {
        {nullptr, nullptr, {0, 0, 0}},                       // no node given: every node
        {"A", nullptr, {12, 12, 0}},                         // C alone has result 3
        {nullptr, "B", {12, 0, 12}},                         // the included node whatever its result
        {"B", "B", {12, 12, 12}},
    };
    for (const auto& c : cases) {
        // Drops the previous row's service, so that each row starts with one "web" whose flags and
        // results are fresh.
        g_cl.srv_list.clear();
        srv_struct* web = add_service("web", {"A", "B", "C"});
        for (auto& n : web->nodest_list) n->srv_dep = STORAGE_FAIL_FLAG | SOFTWARE_FAIL_FLAG;
        web->nodest_list[2]->result = OP_CHECK_FAILED;
        clean_srv_fault_flag(web, c.exclude, c.include, -1);
        std::vector<unsigned> left;
        for (auto& n : web->nodest_list) left.push_back(n->srv_dep);
        EXPECT_EQ(left, c.left) << (c.exclude ? c.exclude : "-") << " " << (c.include ? c.include : "-");
    }
    EXPECT_TRUE(logged("clean service web fault flag on node C"));

    srv_struct* db = add_service("db", {"A"});
    nodest* a = db->nodest_list[0].get();
    a->srv_dep = NON_NET_STORAGE_FAIL_FLAG | SOFTWARE_FAIL_FLAG | STORAGE_FAIL_FLAG | WORKLINK_FAIL;
    a->fail_rsc = FAIL_RSC_STORAGE;
    a->result = OP_CHECK_FAILED;
    clean_srv_storage_fault(db, "A");
    // The three storage and software flags go while WORKLINK_FAIL stays, since a storage repair
    // says nothing about the work link.
    EXPECT_EQ(a->srv_dep, WORKLINK_FAIL);
    EXPECT_EQ(a->fail_rsc, 0u);
    EXPECT_EQ(a->result, OP_SUCCESS);
    EXPECT_TRUE(logged("Event_SR: service db clean S fault flag in node A"));
    EXPECT_TRUE(logged("Event_SR: clean nodest A's fail_rsc 8"));
}

}  // namespace
