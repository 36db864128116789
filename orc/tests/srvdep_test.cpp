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
    // The start left the group; the dependent's settling is queued.
    ASSERT_EQ(g_cl.op_buf_dep.size(), 1U);
    EXPECT_EQ(g_cl.op_buf_dep[0]->ops[0]->type, SOP_STABLE);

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
    EXPECT_EQ(g_cl.op_buf_dep.size(), 3U) << "one group per service, relied first";
    EXPECT_EQ(g_cl.op_buf_dep[0]->ops[0]->name, "ip");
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
