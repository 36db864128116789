// The dependency scheduler on service trees written as srvdep in
// haservices.xml: the content and numbers of the groups, their processing
// one group and one operation at a time, the release rules, the check before
// each node operation, duplicates, the branch placement and the commands.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "common/xml.h"
#include "orc/membership.h"
#include "orc/orc.h"
#include "orc/messages.h"
#include "orc/srvdep.h"
#include "orc/srvdep_cmds.h"
#include "orc/srvdep_dist.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tool_cmds.h"

namespace {

using ops_test::g_sent;
using ops_test::g_trap_kinds;

// One link: `dependent` relies on `relied`.
struct link_row {
    const char* relied;
    const char* dependent;
    const char* rel;   // "local", "remote"
    const char* type;  // "forced", "fixed"
};

class SrvDep : public ops_test::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        g_cl.dep_mode = 1;
        g_cl.grp_seq = 14576;
    }
    void TearDown() override {
        g_cl.op_new.reset();
        g_cl.op_buf_dep.clear();
        g_cl.op_proc_dep.reset();
        ha_destroy_tree(g_cl.srvdep_tree);
        g_cl.srvdep_names.clear();
        OpsTest::TearDown();
    }

    // The tree of the services and links as haservices.xml would hold them.
    static void load_tree(const std::vector<std::string>& services, const std::vector<link_row>& links) {
        std::string text = "<?xml version=\"1.0\"?><haservices>";
        for (const auto& s : services) text += "<service name=\"" + s + "\" enabled=\"yes\"/>";
        text += "<srvdep>";
        // The tree hangs the `parent` attribute's service below the `child` one's.
        for (const auto& l : links) {
            text += std::string("<member child=\"") + l.relied + "\" parent=\"" + l.dependent + "\" relationship=\"" +
                    l.rel + "\" dependency-type=\"" + l.type + "\"/>";
        }
        text += "</srvdep></haservices>";
        xml_doc_ptr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0));
        ASSERT_TRUE(doc);
        const int rc = ha_create_complete_srvdep_tree(xmlDocGetRootElement(doc.get()), &g_cl.srvdep_tree,
                                                     &g_cl.srvdep_names);
        ASSERT_EQ(rc, links.empty() ? rc : 0);
        if (!g_cl.srvdep_tree) {
            g_cl.srvdep_tree = std::make_unique<ha_gnode>();
            auto root = std::make_shared<srvdep_gnodedata>();
            root->name = "root";
            g_cl.srvdep_tree->data = root;
        }
        // Bare service elements are not valid configurations: the services
        // without links are hung under the root here, as orc would.
        for (const auto& name : services) {
            if (g_cl.srvdep_names.count(name) != 0) continue;
            auto g = std::make_unique<ha_gnode>();
            auto data = std::make_shared<srvdep_gnodedata>();
            data->name = name;
            g->data = data;
            g->parent = g_cl.srvdep_tree.get();
            g_cl.srvdep_names[name] = g.get();
            g_cl.srvdep_tree->children.push_back(std::move(g));
        }
    }

    // The service runs on the node (empty: nowhere), stopped elsewhere.
    static void run_on(srv_struct* s, const std::string& node) {
        for (auto& n : s->nodest_list) n->srvst = n->name == node ? SRV_RUNNING : SRV_STOPPED;
        s->run_node = node;
        if (!node.empty()) s->prev_run_node = node;
    }

    // The node leaves: inactive, what ran there is stopped with it.
    static void node_down(const char* node) {
        find_node_by_name(node)->status = 0;
        for (auto& s : g_cl.srv_list) {
            if (s->run_node == node) s->run_node.clear();
            if (nodest* nst = find_srv_nodest(s.get(), node)) nst->srv_dep |= NODE_FAIL_FLAG;
        }
    }
    // A forwarded command as the master receives it.
    static cvha::ha_msg_ptr command(const char* type, std::initializer_list<std::pair<orc_field, const char*>> fields) {
        cvha::ha_msg_ptr msg = build_order({{F_TYPE, type}, {F_TO, "A"}});
        for (const auto& [f, v] : fields) EXPECT_EQ(ha_msg_add(msg.get(), orc_field_name(f), v), HA_OK);
        find_node_by_name("A")->role = ROLE_MASTER;
        return msg;
    }

    // "service start NODE: plan" or "service stop: plan" per operation.
    static std::vector<std::string> dump(const group_op& g) {
        std::vector<std::string> out;
        for (const auto& op : g.ops) {
            std::string line = op->name + (op->target_node.empty() ? " stop:" : " start " + op->target_node + ":");
            for (const auto& p : plan(op.get())) line += " " + p;
            out.push_back(line);
        }
        return out;
    }
    static std::vector<std::vector<std::string>> waiting() {
        std::vector<std::vector<std::string>> out;
        for (const auto& g : g_cl.op_buf_dep) out.push_back(dump(*g));
        return out;
    }
    static std::vector<int> numbers() {
        std::vector<int> out;
        for (const auto& g : g_cl.op_buf_dep) out.push_back(g->seq);
        return out;
    }
    // Services the node orders went to, in order: "web>B:1" (run) or "web>B:0".
    static std::vector<std::string> orders() {
        std::vector<std::string> out;
        for (const auto& m : g_sent) {
            if (m.get(F_TYPE) == T_LSX_SRV) out.push_back(m.get("service") + ">" + m.node + ":" + m.get("srvst"));
        }
        return out;
    }
    // The node answered the in-process group's first operation's next node operation.
    static void answer_first(bool ok = true) {
        s_op* op = g_cl.op_proc_dep->ops.front().get();
        srv_nodeop* nop = op->nodeops.front().get();
        srv_struct* srv = op->srv;
        if (ok && nop->target == 1) run_on(srv, nop->node);
        if (ok && nop->target == 0) {
            nop->nst->srvst = SRV_STOPPED;
            if (srv->run_node == nop->node) srv->run_node.clear();
        }
        clear_timer(&nop->lsx_timer, "LSX");
        (void)remove_nodeop_from_seqtable(nop);
        const std::string name = op->name;
        op->nodeops.erase(op->nodeops.begin());
        if (op->nodeops.empty()) srv_op_finish(name);
    }
    // Runs the groups to their end, every node answering success.
    static void run_all() {
        for (int guard = 0; guard < 200; ++guard) {
            service_deploy_in_cluster();
            if (!g_cl.op_proc_dep) return;
            if (g_cl.op_proc_dep->ops.empty()) continue;
            if (g_cl.op_proc_dep->ops.front()->nodeops.front()->sent == 0) continue;  // refused: stalls
            answer_first();
        }
        FAIL() << "groups never ended";
    }
};

// ---------------------------------------------------------------- groups

// Failover of a two-level branch by link kind: ip ran on A with web on A
// (local) or on B (remote); A leaves. Each row gives the groups queued by
// distributing both services, in order, and where they run at the end.
TEST_F(SrvDep, FailoverGroupsByLinkKind) {
    struct row {
        const char* what;
        link_row link;
        std::vector<const char*> web_nodes;
        const char* web_on;
        std::vector<std::vector<std::string>> groups;
        const char* ip_end;
        const char* web_end;
    };
    const std::vector<row> rows = {
        {"local-forced moves both, relied first",
         {"ip", "web", "local", "forced"},
         {"A", "B", "C"},
         "A",
         {{"web stop: -C -B", "ip stop: -C -B", "ip start B: -C +B", "web start B: -C +B"}},
         "B",
         "B"},
        {"local-fixed stops the dependent outside its node list",
         {"ip", "web", "local", "fixed"},
         {"A", "C"},
         "A",
         {{"web stop: -C", "ip stop: -C -B", "ip start B: -C +B", "web stop: -C"}},
         "B",
         ""},
        {"remote-fixed keeps the dependent off the relied node",
         {"ip", "web", "remote", "fixed"},
         {"A", "B", "C"},
         "B",
         {{"web stop: -C -B", "ip stop: -C -B", "ip start B: -C +B", "web start C: -B +C"}},
         "B",
         "C"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        srv_struct* ip = add_service("ip", {"A", "B", "C"});
        srv_struct* web = add_service("web", {});
        for (const char* n : r.web_nodes) web->nodest_list.push_back(malloc_nodest_struct(n, web));
        load_tree({"ip", "web"}, {r.link});
        run_on(ip, "A");
        run_on(web, r.web_on);
        node_down("A");

        EXPECT_EQ(service_auto_distribute(ip), 0);
        EXPECT_EQ(service_auto_distribute(web), 0);
        EXPECT_EQ(waiting(), r.groups) << log();
        EXPECT_EQ(numbers(), std::vector<int>(r.groups.size(), 14576));
        run_all();
        EXPECT_EQ(ip->run_node, r.ip_end);
        EXPECT_EQ(web->run_node, r.web_end) << log();
        TearDown();
    }
}

// Two commands in a row give two groups numbered one after the other; the
// second group's operations are sent only once the first is released.
TEST_F(SrvDep, SecondGroupWaitsForTheFirst) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* db = add_service("db", {"A", "B"});
    load_tree({"ip", "web", "db"}, {{"ip", "web", "local", "forced"}});
    add_service("web", {"A", "B"});
    run_on(ip, "A");
    run_on(db, "A");
    ip->selected_node = "B";
    db->selected_node = "B";
    ASSERT_TRUE(start_group_op());
    gen_start_service_opnew(srvdep_gnode("ip"));
    close_group_op("service migrate");
    ASSERT_TRUE(start_group_op());
    gen_start_service_opnew(srvdep_gnode("db"));
    close_group_op("service migrate");
    ASSERT_EQ(numbers(), (std::vector<int>{14576, 14577})) << log();

    service_deploy_in_cluster();
    service_deploy_in_cluster();
    EXPECT_EQ(orders(), (std::vector<std::string>{"ip>A:0"}));
    answer_first();
    service_deploy_in_cluster();
    EXPECT_EQ(orders(), (std::vector<std::string>{"ip>A:0", "ip>B:1"}));
    answer_first();
    EXPECT_FALSE(g_cl.op_proc_dep) << "the emptied group is released";
    service_deploy_in_cluster();
    EXPECT_EQ(orders(), (std::vector<std::string>{"ip>A:0", "ip>B:1", "db>A:0"}));
    EXPECT_EQ(g_cl.op_proc_dep->seq, 14577);
}

TEST_F(SrvDep, GroupNumbersWrapAtSixteenBits) {
    g_cl.grp_seq = 65535;
    ASSERT_TRUE(start_group_op());
    EXPECT_EQ(g_cl.op_new->seq, 65535);
    ASSERT_TRUE(start_group_op());
    EXPECT_EQ(g_cl.op_new->seq, 0);
}

// Release rules on a three-level branch ip <- web <- app, with db apart:
// success releases only the finished operation; a failure also releases the
// dependents (and a local-forced parent); a failure as unstable the whole
// top-level branch.
TEST_F(SrvDep, ReleaseRules) {
    struct row {
        const char* what;
        const char* srv;
        int failed;
        int state;
        std::vector<std::string> left;
    };
    const std::vector<row> rows = {
        {"success: only the first operation of the service", "web", 0, 0,
         {"app stop: -B", "ip stop: -B", "ip start B: +B", "web start B: +B", "app start B: +B", "db stop: -B"}},
        {"failure: the service and its dependents", "web", 1, 0,
         {"ip stop: -B", "ip start B: +B", "db stop: -B"}},
        {"failure of the relied service with a local-forced dependent", "app", 1, 0,
         {"ip stop: -B", "ip start B: +B", "db stop: -B"}},
        {"failure as unstable: the whole top-level branch", "app", 1, SRV_UNSTABLE, {"db stop: -B"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        find_node_by_name("A")->status = 0;
        find_node_by_name("C")->status = 0;
        for (const char* n : {"ip", "web", "app", "db"}) add_service(n, {"B"});
        load_tree({"ip", "web", "app", "db"}, {{"ip", "web", "local", "fixed"}, {"web", "app", "local", "forced"}});
        for (const char* n : {"ip", "web", "app"}) find_srv_by_name(n)->selected_node = "B";
        ASSERT_TRUE(start_group_op());
        for (const char* n : {"app", "web", "ip"}) gen_stop_service_opnew(srvdep_gnode(n));
        for (const char* n : {"ip", "web", "app"}) gen_start_service_opnew(srvdep_gnode(n));
        find_srv_by_name("db")->selected_node.clear();
        gen_stop_service_opnew(srvdep_gnode("db"));
        close_group_op("service deploy");
        service_deploy_in_cluster();  // takes the group
        EXPECT_EQ(release_sop_from_op_proc_dep(r.srv, r.failed, r.state), 1);
        ASSERT_TRUE(g_cl.op_proc_dep);
        EXPECT_EQ(dump(*g_cl.op_proc_dep), r.left) << log();
        TearDown();
    }
}

// A start whose relied service is unstable is cancelled, and the dependent
// becomes unstable; a stop under a running dependent is cancelled.
TEST_F(SrvDep, CheckBeforeEachNodeOperation) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* web = add_service("web", {"A", "B"});
    load_tree({"ip", "web"}, {{"ip", "web", "local", "fixed"}});
    ip->control = 0;
    web->selected_node = "B";
    ASSERT_TRUE(start_group_op());
    gen_start_service_opnew(srvdep_gnode("web"));
    close_group_op("service deploy");
    run_on(web, "");
    web->nodest_list[0]->srvst = SRV_STOPPED;
    service_deploy_in_cluster();  // the stop on A goes out first
    answer_first();
    service_deploy_in_cluster();
    EXPECT_TRUE(logged("relied service ip is unstable, service web start is cancelled")) << log();
    EXPECT_EQ(web->control, 0);
    EXPECT_EQ(orders(), (std::vector<std::string>{"web>A:0"}));
    // The start left the group; the settling of the dependent's branch (a
    // local link: from its relied service down) is one group, now in process.
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    ASSERT_TRUE(g_cl.op_proc_dep);
    std::vector<std::string> settling;
    for (const auto& op : g_cl.op_proc_dep->ops) {
        settling.push_back(op->name + (op->type == SOP_STABLE ? " stable" : " other"));
    }
    EXPECT_EQ(settling, (std::vector<std::string>{"web stable", "ip stable"}));
    g_cl.op_proc_dep.reset();

    // A stop of ip while web runs on A.
    ip->control = 1;
    web->control = 1;
    run_on(web, "A");
    run_on(ip, "A");
    s_op probe;
    probe.name = "ip";
    probe.srv = ip;
    EXPECT_EQ(check_op_srvdep(&probe, 0, "A"), 0);
    EXPECT_TRUE(logged("dependent service web is still running, service ip stop is cancelled"));
    run_on(web, "");
    EXPECT_EQ(check_op_srvdep(&probe, 0, "A"), 1);
    g_cl.dep_mode = 0;
    run_on(web, "A");
    EXPECT_EQ(check_op_srvdep(&probe, 0, "A"), 1) << "outside dependency mode everything passes";
}

// The refused operation stays when the blocking service's own operation
// stands later in the same group: the group then stalls.
TEST_F(SrvDep, RefusedStartBeforeItsRelied) {
    srv_struct* ip = add_service("ip", {"B"});
    srv_struct* web = add_service("web", {"B"});
    find_node_by_name("A")->status = 0;
    find_node_by_name("C")->status = 0;
    load_tree({"ip", "web"}, {{"ip", "web", "local", "fixed"}});
    ip->selected_node = "B";
    web->selected_node = "B";
    run_on(ip, "");
    run_on(web, "");
    ASSERT_TRUE(start_group_op());
    gen_start_service_opnew(srvdep_gnode("web"));  // out of order on purpose
    gen_start_service_opnew(srvdep_gnode("ip"));
    close_group_op("service deploy");
    for (int i = 0; i < 3; ++i) service_deploy_in_cluster();
    EXPECT_TRUE(logged("relied service ip is not running on node B, service web start is cancelled"));
    EXPECT_TRUE(orders().empty()) << "ip's start behind it is never sent";
    ASSERT_TRUE(g_cl.op_proc_dep);
    EXPECT_EQ(dump(*g_cl.op_proc_dep), (std::vector<std::string>{"web start B: +B", "ip start B: +B"}));
}

// ---------------------------------------------------------------- duplicates and queues

// An equivalent operation already waiting moves its group to the end instead
// of adding a new group.
TEST_F(SrvDep, EquivalentOperationMovesItsGroupToTheEnd) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* db = add_service("db", {"A", "B"});
    load_tree({"ip", "db"}, {});
    run_on(ip, "");
    run_on(db, "");
    ip->prev_run_node = "B";
    EXPECT_EQ(service_auto_distribute(ip), 0);
    db->prev_run_node = "A";
    EXPECT_EQ(service_auto_distribute(db), 0);
    ASSERT_EQ(numbers(), (std::vector<int>{14576, 14577}));
    EXPECT_EQ(service_auto_distribute(ip), 0);
    EXPECT_EQ(numbers(), (std::vector<int>{14577, 14576}));
    EXPECT_TRUE(logged("Reinsert the group_op 38F0 of service ip to op_buf_dep"));
    // The queue gives the node back for the placement.
    ip->selected_node.clear();
    std::string node;
    EXPECT_EQ(get_buffer_node(ip, -1, &node), 1);
    EXPECT_EQ(node, "B");
}

// Steps 7.5 and 7.6 make the chosen node the selection: the move queued at
// once is found as a duplicate and no stopping group follows it.
TEST_F(SrvDep, ReferenceNodeMoveIsNotFollowedByStops) {
    srv_struct* ip = add_service("ip", {"A", "B", "C"});
    load_tree({"ip"}, {});
    run_on(ip, "");
    ip->prev_run_node = "C";
    EXPECT_EQ(service_auto_distribute(ip), 0);
    EXPECT_EQ(ip->selected_node, "C");
    EXPECT_EQ(waiting(), (std::vector<std::vector<std::string>>{{"ip start C: -B -A +C"}}));
}

// A start already queued in a group is the waiting deploy a later stop
// generation leaves alone: the chosen node gets no stop.
TEST_F(SrvDep, QueuedStartKeepsItsNodeFromLaterStops) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    load_tree({"ip"}, {});
    run_on(ip, "A");
    ip->auto_run = 1;
    ip->selected_node = "B";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(start_group_op());
        gen_stop_service_opnew(srvdep_gnode("ip"));
        gen_start_service_opnew(srvdep_gnode("ip"));
        close_group_op("service deploy");
    }
    EXPECT_EQ(waiting(), (std::vector<std::vector<std::string>>{{"ip stop: -B -A", "ip start B: -A +B"},
                                                                 {"ip stop: -A", "ip start B: -A +B"}}));
    EXPECT_TRUE(logged("service ip prepare start on node B, skip stop op on B"));
    service_deploy_in_cluster();  // the first group is in process now
    ASSERT_TRUE(start_group_op());
    gen_stop_service_opnew(srvdep_gnode("ip"));
    close_group_op("service deploy");
    EXPECT_EQ(waiting().back(), (std::vector<std::string>{"ip stop: -A"}));
}

// A node that leaves takes its node operations out of every group.
TEST_F(SrvDep, NodeLeavingDropsItsNodeOperations) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    add_service("db", {"A"});
    load_tree({"ip", "db"}, {});
    ip->selected_node = "B";
    ASSERT_TRUE(start_group_op());
    gen_start_service_opnew(srvdep_gnode("ip"));
    close_group_op("service deploy");
    ASSERT_TRUE(start_group_op());
    gen_stop_service_opnew(srvdep_gnode("db"));
    close_group_op("service deploy");
    service_deploy_in_cluster();
    op_adjust_by_node_status(nullptr);
    op_adjust_by_node_status("A");
    EXPECT_EQ(dump(*g_cl.op_proc_dep), (std::vector<std::string>{"ip start B: +B"}));
    EXPECT_TRUE(g_cl.op_buf_dep.front()->ops.empty());
    EXPECT_TRUE(logged("release s_op db from buffer queue"));
    EXPECT_TRUE(g_cl.seq_lsx.empty()) << "the sent stop on A left the table";
}

// ---------------------------------------------------------------- placement

// Product type 4 takes an available preferred node over the running one, type
// 2 keeps the running node; a dependent stopped by hand gets only stops; a
// frozen running service is stopped with trap 10.
TEST_F(SrvDep, BranchSelections) {
    struct row {
        const char* what;
        unsigned product;
        int web_auto_run;
        int web_frozen;
        const char* ip_sel;
        const char* web_sel;
        int traps;
    };
    const std::vector<row> rows = {
        {"type 4: the preferred node", 4, 1, 0, "C", "C", 0},
        {"type 2: the running node", 2, 1, 0, "A", "A", 0},
        {"dependent stopped by hand", 4, 0, 0, "C", "", 0},
        {"frozen running dependent", 4, 1, 1, "C", "", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        g_cl.product_type = r.product;
        srv_struct* ip = add_service("ip", {"A", "B", "C"});
        srv_struct* web = add_service("web", {"A", "B", "C"});
        load_tree({"ip", "web"}, {{"ip", "web", "local", "fixed"}});
        ip->preferred = {"C"};
        run_on(ip, "A");
        run_on(web, "A");
        web->auto_run = r.web_auto_run;
        web->frozen = r.web_frozen;
        (void)srvdep_walk(srvdep_gnode("ip"), DEP_PRE_ORDER, [](ha_gnode* n) {
            single_srv_distribute_dep(n, nullptr);
            return true;
        });
        EXPECT_EQ(ip->selected_node, r.ip_sel);
        EXPECT_EQ(web->selected_node, r.web_sel);
        EXPECT_EQ(g_trap_kinds.size(), static_cast<std::size_t>(r.traps));
        if (r.traps != 0) {
            EXPECT_EQ(g_trap_kinds[0], 10);
            EXPECT_TRUE(web->run_node.empty());
        }
        if (r.web_auto_run == 0) {
            insert_srvdep_to_op_buf(srvdep_gnode("ip"));
            EXPECT_EQ(waiting(), (std::vector<std::vector<std::string>>{
                                     {"web stop: -C -B -A", "ip stop: -C -B -A", "ip start C: -B -A +C", "web stop: -C -B -A"}}))
                << log();
        }
        TearDown();
    }
}

// A multi-instance relied service: the dependent goes to a node marked for
// an instance start of it.
TEST_F(SrvDep, DependentOfMultiInstanceService) {
    srv_struct* db = add_service("db", {"A", "B", "C"});
    add_instances(db, {{"A"}, {"B", "C"}});
    srv_struct* web = add_service("web", {"B", "C"});
    load_tree({"db", "web"}, {{"db", "web", "local", "forced"}});
    db->nodest_list[2]->deploy = 1;  // C chosen for instance 1
    db->nodest_list[2]->chosen_inst = db->instances[1].get();
    single_srv_distribute_dep(srvdep_gnode("web"), nullptr);
    EXPECT_EQ(web->selected_node, "C");
    EXPECT_TRUE(logged("service web select relied multi-instance srv db running node C")) << log();
}

// ---------------------------------------------------------------- commands

// Manual start without node: the first node of the cluster where the relied
// service runs (local) or does not (remote).
TEST_F(SrvDep, ManualStartPicksANodeByLink) {
    for (const char* rel : {"local", "remote"}) {
        SCOPED_TRACE(rel);
        SetUp();
        srv_struct* ip = add_service("ip", {"A", "B", "C"});
        srv_struct* web = add_service("web", {"A", "B", "C"});
        load_tree({"ip", "web"}, {{"ip", "web", rel, "fixed"}});
        run_on(ip, "B");
        run_on(web, "");
        web->auto_run = 0;
        for (const char* n : {"A", "B", "C"}) {
            EXPECT_EQ(check_manual_start_srvdep(web, n), (std::string(rel) == "local") == (std::string(n) == "B"));
        }
        cvha::ha_msg_ptr msg = command(T_CLI_OPSRV, {{orc_field::SERVICE, "web"}, {orc_field::SRVST, "1"}});
        EXPECT_EQ(t_cli_opsrv_cbk_dep(msg.get()), 1);
        EXPECT_EQ(web->selected_node, std::string(rel) == "local" ? "B" : "A");
        EXPECT_EQ(web->auto_run, 1);
        ASSERT_EQ(g_cl.op_buf_dep.size(), 1U);
        TearDown();
    }
}

// Migrating a service whose dependent runs is refused and changes nothing;
// a local-forced dependent migrates with its relied service.
TEST_F(SrvDep, MigrationByDependency) {
    srv_struct* ip = add_service("ip", {"A", "B", "C"});
    srv_struct* web = add_service("web", {"A", "B", "C"});
    load_tree({"ip", "web"}, {{"ip", "web", "local", "forced"}});
    run_on(ip, "A");
    run_on(web, "A");
    auto migrate = [](const char* srv, const char* to) {
        cvha::ha_msg_ptr msg = command(
            T_CLI_TRANS, {{orc_field::FROMNODE, "A"}, {orc_field::TONODE, to}, {orc_field::SERVICE, srv}});
        return t_cli_trans_cbk_dep(msg.get());
    };
    EXPECT_EQ(migrate("ip", "B"), 1);
    EXPECT_TRUE(logged("dependent service is still running, service ip migration is cancelled")) << log();
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    EXPECT_TRUE(ip->selected_node.empty());

    EXPECT_EQ(migrate("web", "B"), 1);
    EXPECT_EQ(waiting(), (std::vector<std::vector<std::string>>{
                             {"web stop: -C -B -A", "ip stop: -C -B -A", "ip start B: -C -A +B", "web start B: -C -A +B"}}))
        << log();
    run_all();
    EXPECT_EQ(ip->run_node, "B");
    EXPECT_EQ(web->run_node, "B");
    EXPECT_EQ(orders(), (std::vector<std::string>{"web>C:0", "web>B:0", "web>A:0", "ip>C:0", "ip>B:0", "ip>A:0",
                                                  "ip>C:0", "ip>A:0", "ip>B:1", "web>C:0", "web>A:0", "web>B:1"}));
}

// Manual stop with a running dependent is refused; with an unstable one it
// goes on with the warning.
TEST_F(SrvDep, ManualStopByDependent) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* web = add_service("web", {"A", "B"});
    load_tree({"ip", "web"}, {{"ip", "web", "local", "fixed"}});
    run_on(ip, "A");
    run_on(web, "A");
    EXPECT_EQ(check_manual_stop_srvdep(ip), 0);
    run_on(web, "");
    web->control = 0;
    EXPECT_EQ(check_manual_stop_srvdep(ip), 1);
    EXPECT_TRUE(logged("dependent service is unstable, manual stop ip is cancelled"));
}

// Enabling management under an unmanaged relied service stops there: the
// service and its dependents stay unmanaged and nothing is queued.
TEST_F(SrvDep, EnableStopsAtUnmanagedRelied) {
    srv_struct* ip = add_service("ip", {"A"});
    srv_struct* web = add_service("web", {"A"});
    srv_struct* app = add_service("app", {"A"});
    load_tree({"ip", "web", "app"}, {{"ip", "web", "local", "fixed"}, {"web", "app", "local", "fixed"}});
    for (srv_struct* s : {ip, web, app}) s->mgmt = 0;
    EXPECT_EQ(do_srv_mgmt_dep(web, 1), 1);
    EXPECT_EQ(web->mgmt, 0);
    EXPECT_EQ(app->mgmt, 0);
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    EXPECT_TRUE(logged("relied service ip is disabled, service web enable is cancelled"));
    EXPECT_EQ(do_srv_mgmt_dep(ip, 1), 1);
    EXPECT_EQ(web->mgmt + app->mgmt + ip->mgmt, 3);
    ASSERT_EQ(g_cl.op_buf_dep.size(), 1U) << "one group over the branch";
    std::vector<std::string> names;
    for (const auto& op : g_cl.op_buf_dep[0]->ops) names.push_back(op->name);
    EXPECT_EQ(names, (std::vector<std::string>{"ip", "web", "app"})) << "relied first";
    EXPECT_TRUE(logged("insert service mgmt op ")) << log();
}

// Manual instance start and stop go through the dependency variant: the
// node must hold the relied service (local link), the relied services' fault
// bits are cleared first, and a stop under a running dependent is refused.
TEST_F(SrvDep, ManualInstanceStartAndStopByDependency) {
    srv_struct* ip = add_service("ip", {"A", "B", "C"});
    srv_struct* db = add_service("db", {"A", "B", "C"});
    add_instances(db, {{"A"}, {"B", "C"}});
    srv_struct* app = add_service("app", {"A", "B", "C"});
    load_tree({"ip", "db", "app"}, {{"ip", "db", "local", "fixed"}, {"db", "app", "local", "fixed"}});
    run_on(ip, "B");
    run_on(app, "");
    find_srv_nodest(ip, "A")->srv_dep = SOFTWARE_FAIL_FLAG;
    auto opinst = [](const char* st, const char* id, const char* node) {
        cvha::ha_msg_ptr msg = command(T_CLI_OPINST, {{orc_field::SERVICE, "db"}, {orc_field::SRVST, st},
                                                      {orc_field::INSTANCEID, id}});
        if (node != nullptr) {
            EXPECT_EQ(ha_msg_add(msg.get(), orc_field_name(orc_field::NODE), node), HA_OK);
        }
        t_cli_opinst_cbk(msg.get());  // the plain handler hands over in dependency mode
    };

    opinst("1", "1", "C");
    EXPECT_TRUE(logged("node C is not same as relied service, service-start is cancelled in local mode")) << log();
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    EXPECT_FALSE(g_cl.op_proc_dep);
    EXPECT_EQ(find_srv_nodest(ip, "A")->srv_dep, 0U) << "the relied service's bits are cleared before the checks";
    EXPECT_TRUE(logged("t_cli_opinst_cbk_dep: clean depended server(ip)'s software err flag"));
    EXPECT_EQ(find_srv_nodest(db, "C")->deploy, 0);

    opinst("1", "1", "B");
    nodest* b = find_srv_nodest(db, "B");
    EXPECT_EQ(b->deploy, 1);
    EXPECT_EQ(b->chosen_inst, db->instances[1].get());
    ASSERT_TRUE(g_cl.op_proc_dep) << log();
    ASSERT_EQ(g_cl.op_proc_dep->ops.size(), 1U);
    EXPECT_EQ(plan(g_cl.op_proc_dep->ops[0].get()), (std::vector<std::string>{"+B"}));
    EXPECT_EQ(orders(), (std::vector<std::string>{"db>B:1"}));
    g_cl.op_proc_dep.reset();

    // Instance 0 runs on A with app on A: its stop is refused and changes nothing.
    nodest* a = find_srv_nodest(db, "A");
    db->instances[0]->run_node = a;
    a->run_inst = db->instances[0].get();
    a->srvst = SRV_RUNNING;
    db->instances[0]->auto_run = 1;
    run_on(app, "A");
    opinst("0", "0", nullptr);
    EXPECT_TRUE(logged("dependent service is still running, manual stop db is cancelled"));
    EXPECT_EQ(db->instances[0]->auto_run, 1);
    EXPECT_EQ(a->deploy, 0);
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    EXPECT_FALSE(g_cl.op_proc_dep);

    run_on(app, "");
    opinst("0", "0", nullptr);
    EXPECT_EQ(db->instances[0]->auto_run, 0);
    EXPECT_EQ(a->deploy, 2);
    ASSERT_TRUE(g_cl.op_proc_dep);
    EXPECT_EQ(plan(g_cl.op_proc_dep->ops[0].get()), (std::vector<std::string>{"-A"}));
}

// app relies on web and on db, so it stands in two places: either relied
// service sees it as its dependent, a start clears both relied services'
// bits, a failure of either releases app's operations, and at every node
// operation check app counts under both.
TEST_F(SrvDep, ServiceStandingInTwoPlaces) {
    srv_struct* web = add_service("web", {"A", "B", "C"});
    srv_struct* db = add_service("db", {"A", "B", "C"});
    srv_struct* app = add_service("app", {"A", "B", "C"});
    load_tree({"web", "db", "app"}, {{"web", "app", "local", "fixed"}, {"db", "app", "remote", "fixed"}});
    run_on(web, "B");
    run_on(db, "A");
    run_on(app, "B");
    EXPECT_EQ(check_manual_stop_srvdep(db), 0);
    EXPECT_EQ(check_manual_stop_srvdep(web), 0);
    s_op probe;
    probe.name = "db";
    probe.srv = db;
    EXPECT_EQ(check_op_srvdep(&probe, 0, "A"), 0);
    EXPECT_TRUE(logged("dependent service app is still running, service db stop is cancelled"));

    // A manual start of app clears the bits of both relied services.
    run_on(app, "");
    find_srv_nodest(web, "C")->srv_dep = SOFTWARE_FAIL_FLAG;
    find_srv_nodest(db, "C")->srv_dep = STORAGE_FAIL_FLAG;
    cvha::ha_msg_ptr msg = command(T_CLI_OPSRV, {{orc_field::SERVICE, "app"}, {orc_field::SRVST, "1"},
                                                 {orc_field::NODE, "B"}});
    EXPECT_EQ(t_cli_opsrv_cbk_dep(msg.get()), 1);
    EXPECT_EQ(find_srv_nodest(web, "C")->srv_dep, 0U);
    EXPECT_EQ(find_srv_nodest(db, "C")->srv_dep, 0U);
    EXPECT_EQ(app->selected_node, "B");
    g_cl.op_buf_dep.clear();

    // db fails while a group moves it with app: app's operations leave with db's.
    db->selected_node = "C";
    app->selected_node = "B";
    ASSERT_TRUE(start_group_op());
    gen_stop_service_opnew(srvdep_gnode("app"));
    gen_stop_service_opnew(srvdep_gnode("db"));
    gen_start_service_opnew(srvdep_gnode("db"));
    gen_start_service_opnew(srvdep_gnode("app"));
    gen_stop_service_opnew(srvdep_gnode("web"));
    close_group_op("service deploy");
    service_deploy_in_cluster();
    EXPECT_EQ(release_sop_from_op_proc_dep("db", 1, 0), 1);
    ASSERT_TRUE(g_cl.op_proc_dep);
    EXPECT_EQ(dump(*g_cl.op_proc_dep), (std::vector<std::string>{"web stop: -C -B -A"})) << log();
}

// Settling over a branch outside the node-operation check: a local link
// settles from the relied service down, dependents first, in one group; an
// unmanaged service is left out; back to inactive gives control back and
// keeps a service without run node from starting again by itself.
TEST_F(SrvDep, StableOverABranch) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* web = add_service("web", {"A", "B"});
    srv_struct* app = add_service("app", {"A", "B"});
    srv_struct* db = add_service("db", {"A", "B"});
    load_tree({"ip", "web", "app", "db"}, {{"ip", "web", "local", "fixed"}, {"web", "app", "remote", "fixed"}});
    run_on(ip, "A");
    run_on(web, "A");
    run_on(app, "B");
    run_on(db, "A");
    app->mgmt = 0;
    do_srv_stable(web, SRV_UNSTABLE);  // the plain entry hands over
    EXPECT_TRUE(logged("service app is disabled, skip do stable 4"));
    for (srv_struct* s : {ip, web}) {
        EXPECT_EQ(s->control, 0) << s->name;
        EXPECT_TRUE(s->run_node.empty()) << s->name;
        for (const auto& n : s->nodest_list) EXPECT_EQ(n->srvst, SRV_UNSTABLE) << s->name << n->name;
    }
    EXPECT_EQ(app->control, 1);
    EXPECT_EQ(app->run_node, "B");
    EXPECT_EQ(db->control, 1);
    // One group, dependents first; the first operation went out at once.
    ASSERT_TRUE(g_cl.op_proc_dep) << log();
    std::vector<std::string> kinds;
    for (const auto& op : g_cl.op_proc_dep->ops) {
        kinds.push_back(op->name + (op->type == SOP_STABLE ? " stable " + std::to_string(op->target_state) : " other"));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"web stable 4", "ip stable 4"}));
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
    g_cl.op_proc_dep.reset();

    ip->auto_run = 1;
    web->auto_run = 1;
    run_on(ip, "A");
    ASSERT_EQ(do_srv_stable_dep(web, SRV_STOPPED), 1);
    EXPECT_EQ(ip->control + web->control, 2);
    EXPECT_EQ(ip->auto_run, 1) << "ran somewhere";
    EXPECT_EQ(web->auto_run, 0) << "no run node: it stays stopped";
}

// Clearing faults covers the whole top-level branch holding the service: on
// one node only, or on every other node whose last check failed.
TEST_F(SrvDep, FaultClearingOverTheBranch) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* web = add_service("web", {"A", "B"});
    srv_struct* app = add_service("app", {"A", "B"});
    srv_struct* db = add_service("db", {"A", "B"});
    load_tree({"ip", "web", "app", "db"}, {{"ip", "web", "local", "fixed"}, {"web", "app", "local", "fixed"}});
    auto spoil = [&] {
        for (srv_struct* s : {ip, web, app, db}) {
            for (const auto& n : s->nodest_list) n->srv_dep = SOFTWARE_FAIL_FLAG | STORAGE_FAIL_FLAG;
        }
    };
    auto flags = [&] {
        std::string out;
        for (srv_struct* s : {ip, web, app, db}) {
            out += s->name + ":";
            for (const auto& n : s->nodest_list) out += n->srv_dep == 0 ? "0" : "x";
            out += " ";
        }
        return out;
    };
    spoil();
    clean_srv_fault_flag(web, nullptr, "B", -1);
    EXPECT_EQ(flags(), "ip:x0 web:x0 app:x0 db:xx ");
    EXPECT_TRUE(logged("begin clear srvdep service web"));
    EXPECT_TRUE(logged("clean service app fault flag on node B"));

    spoil();
    for (srv_struct* s : {ip, web, app}) find_srv_nodest(s, "B")->result = OP_CHECK_FAILED;
    find_srv_nodest(web, "B")->result = 0;
    clean_srv_fault_flag(app, "A", nullptr, -1);
    EXPECT_EQ(flags(), "ip:x0 web:xx app:x0 db:xx ");
}

// Migrating a single-instance service whose relied service is
// multi-instance (local-forced) moves the instance with it: the old node's
// instance stops, the target's instance starts, then the dependent.
TEST_F(SrvDep, InstanceMigrationGroup) {
    srv_struct* db = add_service("db", {"A", "B", "C"});
    add_instances(db, {{"A"}, {"B", "C"}});
    srv_struct* web = add_service("web", {"A", "B", "C"});
    load_tree({"db", "web"}, {{"db", "web", "local", "forced"}});
    nodest* b = find_srv_nodest(db, "B");
    db->instances[1]->run_node = b;
    b->run_inst = db->instances[1].get();
    b->srvst = SRV_RUNNING;
    run_on(web, "B");
    cvha::ha_msg_ptr msg = command(
        T_CLI_TRANS, {{orc_field::FROMNODE, "B"}, {orc_field::TONODE, "C"}, {orc_field::SERVICE, "web"}});
    EXPECT_EQ(t_cli_trans_cbk_dep(msg.get()), 1);
    EXPECT_EQ(web->selected_node, "C");
    EXPECT_EQ(b->deploy, 2);
    EXPECT_EQ(find_srv_nodest(db, "C")->deploy, 1);
    EXPECT_EQ(find_srv_nodest(db, "C")->chosen_inst, db->instances[1].get());
    EXPECT_TRUE(logged("insert service migrate op 38F0 to op buffer")) << log();
    EXPECT_EQ(waiting(), (std::vector<std::vector<std::string>>{{"web stop: -C -B -A", "db stop: -B -A", "db stop: -B -A +C",
                                                                 "web start C: -B -A +C"}}))
        << log();

    // Both multi-instance, or neither: refused.
    g_cl.op_buf_dep.clear();
    add_instances(web, {{"B", "C"}});
    EXPECT_EQ(t_cli_instance_mr_cbk_dep(web, "B", "C"), 1);
    EXPECT_TRUE(logged("srv web and srv db are multi-instance"));
    EXPECT_TRUE(g_cl.op_buf_dep.empty());
}

// The placement check after a management switch.
TEST_F(SrvDep, RunningOnAppropriateNode) {
    srv_struct* ip = add_service("ip", {"A", "B"});
    srv_struct* web = add_service("web", {"A", "B"});
    load_tree({"ip", "web"}, {{"ip", "web", "local", "forced"}});
    struct row {
        const char* ip_on;
        const char* web_on;
        int ok;
    };
    for (const row& r : {row{"A", "A", 1}, row{"A", "B", 0}, row{"", "A", 0}, row{"A", "", 0}}) {
        run_on(ip, r.ip_on);
        run_on(web, r.web_on);
        EXPECT_EQ(running_on_appropriate_node("web"), r.ok) << r.ip_on << "/" << r.web_on;
    }
    EXPECT_EQ(running_on_appropriate_node("ip"), 1);
}

}  // namespace
