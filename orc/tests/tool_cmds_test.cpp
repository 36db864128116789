// The master's handling of forwarded tool commands, with a recording
// stand-in for corvaneha's send: every refusal queues nothing, changes
// nothing and logs its line; the accepted commands prepare the node states
// and queue the operation; "c_clrf" clears its bits and answers the node the
// command came from.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ha_msg_ptr.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tool_cmds.h"

namespace {

using ops_test::g_sent;
using fields = std::vector<std::pair<const char*, std::string>>;

// Drives the t_cli_* handlers directly against a small cluster: master A, nodes B and C, a service
// web without instances and a two-instance service db. A test changes that state, passes a message
// from command() to a handler, then compares text renderings of the operation queue (queued()) and
// of the service model (model()), the captured log and the messages in g_sent. Table-driven tests
// run many cases in one body, so they call TearDown() and then SetUp() before each case. That pair
// replaces web_ and db_, so node and instance pointers must be looked up again after it.
class ToolCmds : public ops_test::OpsTest {
protected:
    // The base SetUp() has to run first: the lookups below dereference their result at once, so
    // nodes A, B and C must already exist.
    void SetUp() override {
        OpsTest::SetUp();
        find_node_by_name("A")->role = ROLE_MASTER;
        for (const char* n : {"B", "C"}) find_node_by_name(n)->role = ROLE_NORMAL;
        // web runs on A; db has instance 0 (A, B) running on A and instance 1 (B, C) stopped.
        web_ = add_service("web", {"A", "B", "C"});
        // Instance -1 means that the service has no instances; db below passes a real id, 0.
        run_on(web_, "A", -1);
        db_ = add_service("db", {"A", "B", "C"});
        // Ids follow the list order, so B lies in the domains of both instances. The case of
        // another instance already running on the migration target depends on that overlap.
        add_instances(db_, {{"A", "B"}, {"B", "C"}});
        run_on(db_, "A", 0);
    }

    // These three lists are globals apart from the service model. A test that fills them would
    // otherwise leave its records to the next one, and the executor test reads index 0 of each.
    void TearDown() override {
        lsx_srvlist.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        OpsTest::TearDown();
    }

    // Running is recorded in two places, the node's own state and the link that
    // set_srv_running_on_node() makes, so both are set together. The node must have a state in
    // this service, because the lookup result is used unchecked.
    static void run_on(srv_struct* s, const char* node, int instance) {
        nodest* nst = find_srv_nodest(s, node);
        nst->srvst = SRV_RUNNING;
        set_srv_running_on_node(s, nst, instance);
    }

    // The command as the node B forwarded it to the master A.
    static cvha::ha_msg_ptr command(const char* type, const fields& f) {
        // The caller's fields go in first and the defaults only fill gaps, so a test can override
        // the sender, the destination or the sequence number. With {F_TO, "B"} in f, the message
        // holds B and the default A is skipped. The returned pointer owns the message; callers
        // pass .get() within one full expression, which keeps it alive until the handler returns.
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        EXPECT_EQ(ha_msg_add(m.get(), F_TYPE, type), HA_OK);
        for (const auto& [k, v] : f) EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
        for (const auto& [k, v] : fields{{F_ORIG, "B"}, {F_TO, "A"}, {"orc_seq", "24817"}}) {
            if (ha_msg_value(m.get(), k) == nullptr) {
                EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
            }
        }
        return m;
    }

    // The operations queued or in process, with their node operations.
    static std::string queued() {
        // Renders an operation as name, type, an "m" for a migration, then its node operations in
        // order: "+" for target 1, "-" for any other, and "#id" only for instance ids from 0 up.
        // Stopping web on C and A and then starting it on B reads "web:1[-C -A +B ]". The space
        // before the bracket is part of the expected strings.
        std::ostringstream out;
        auto one = [&](const s_op& op) {
            out << op.name << ":" << op.type << (op.migrate != 0 ? "m" : "") << "[";
            for (const auto& nop : op.nodeops) {
                out << (nop->target == 1 ? "+" : "-") << nop->node;
                if (nop->instance_id >= 0) out << "#" << nop->instance_id;
                out << " ";
            }
            out << "]";
        };
        // Operations in process come before the buffered ones, so a test need not know whether an
        // accepted command was started at once or had to wait.
        for (const auto& [name, op] : g_cl.op_proc) one(*op);
        for (const auto& op : g_cl.op_buf) one(*op);
        return out.str();
    }

    // Everything a refused command must leave as it was.
    static std::string model() {
        // Two snapshots are compared as strings, so a change shows up only in a field printed
        // here. A further field that refusals must leave alone has to be added to this text.
        std::ostringstream out;
        for (const auto& s : g_cl.srv_list) {
            out << s->name << " mgmt=" << s->mgmt << " control=" << s->control << " auto_run=" << s->auto_run
                << " run=" << s->run_node << " frozen=" << s->frozen << "\n";
            for (const auto& n : s->nodest_list) {
                out << "  " << n->name << " st=" << n->srvst << " dep=" << n->srv_dep << " fail=" << n->fail_rsc
                    << " deploy=" << n->deploy << "\n";
            }
            for (const auto& i : s->instances) {
                out << "  #" << i->id << " auto_run=" << i->auto_run << " chosen=" << i->chosen << "\n";
                for (const auto& d : i->domain) out << "    " << d->nodename << " dep=" << d->srv_dep << "\n";
            }
        }
        return out.str();
    }

    // Returns copies in the order of sending, so a test can check both the number of answers and
    // their contents. An empty result means that no message had exactly this type.
    static std::vector<ops_test::sent_msg> sent_of_type(const char* type) {
        std::vector<ops_test::sent_msg> out;
        for (const auto& m : g_sent) {
            if (m.get(F_TYPE) == type) out.push_back(m);
        }
        return out;
    }

    // Lines logged after the (last copy of the) given one.
    static std::string log_after(const std::string& line) {
        // Searches from the end, so a repeated line counts at its last copy, and the rest of the
        // matched line is skipped. A missing line yields a marker text instead of an empty string;
        // otherwise a comparison with "" would pass although the line was never logged.
        const std::string all = log();
        const auto at = all.rfind(line);
        if (at == std::string::npos) return "<" + line + " not logged>";
        const auto eol = all.find('\n', at);
        return eol == std::string::npos ? std::string() : all.substr(eol + 1);
    }

public:
    // Public because the lambdas in the refusal table reach these through a ToolCmds reference. A
    // test body belongs to a derived class, and C++ denies it protected members through a
    // reference to the base.
    srv_struct* web_ = nullptr;
    srv_struct* db_ = nullptr;
};

using handler = void (*)(ha_msg*);

// Ties a handler to the message type and fields it is called with. The expected text uses the
// notation of queued() and holds for the cluster exactly as SetUp() leaves it, so a change there
// may need new expectations here.
struct accepted_cmd {
    const char* name;
    handler fn;
    const char* type;
    fields f;
    const char* queued;  // what the command queues when nothing holds it back
};

// One command of each kind that the master carries out as the cluster stands.
const std::vector<accepted_cmd>& service_commands() {
    // Function-local static, so the returned reference stays valid and both tests share one list.
    // The order inside the brackets matters: "db:1m[-A#0 +B#0 ]" is a type 1 migration that stops
    // instance 0 on A before it starts it on B. Stopping web gives "-C -B -A", the reverse of the
    // node order, with the running node last.
    static const std::vector<accepted_cmd> cmds = {
        {"c_trans", t_cli_trans_cbk, "c_trans", {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "web"}},
         "web:1[-C -A +B ]"},
        {"c_opsrv", t_cli_opsrv_cbk, "c_opsrv", {{"service", "web"}, {"srvst", "0"}}, "web:1[-C -B -A ]"},
        {"c_opinst", t_cli_opinst_cbk, "c_opinst", {{"service", "db"}, {"srvst", "1"}, {"instanceid", "1"}, {"node", "C"}},
         "db:1[+C#1 ]"},
        {"c_inst_migr", t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "db"}, {"instanceid", "0"}}, "db:1m[-A#0 +B#0 ]"},
    };
    return cmds;
}

// Counterpart of the next test: it shows that these very commands pass on an undisturbed cluster,
// so a refusal there comes from the added condition and not from a badly formed command.
TEST_F(ToolCmds, EachServiceCommandIsCarriedOutWhenNothingHoldsItBack) {
    for (const auto& c : service_commands()) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp() before the body, so the old state is torn down
        // first. The last round leaves one set-up cluster for the framework's own TearDown().
        TearDown();
        SetUp();
        c.fn(command(c.type, c.f).get());
        EXPECT_EQ(queued(), c.queued) << log();
    }
}

// Crosses four commands with four conditions, sixteen rounds in all, each on a fresh cluster.
TEST_F(ToolCmds, CommonChecksStopEveryServiceCommand) {
    struct condition {
        const char* name;
        std::function<void()> make;
        const char* line;  // with %s for the handler; empty: nothing logged; null: rate-limited, not checked
        // Rows that give only three values keep A, the master. The last row names B, so there the
        // destination in the message is the sole thing that differs from an accepted command.
        const char* dest = "A";
    };
    const std::vector<condition> conditions = {
        {"not master",
         [] {
             // The roles and g_cl.master move together, so the cluster has a consistent master B
             // and A is an ordinary node.
             find_node_by_name("A")->role = ROLE_NORMAL;
             find_node_by_name("B")->role = ROLE_MASTER;
             g_cl.master = "B";
         },
         ""},
        {"split brain", [] { g_cl.split_brain = 1; }, "%s: split-brain condition"},
        {"first start", [] { g_cl.first_start = 1; }, "%s: first_start is TRUE"},
        {"dest not the master", [] {}, nullptr, "B"},
    };
    for (const auto& c : service_commands()) {
        for (const auto& cond : conditions) {
            SCOPED_TRACE(std::string(c.name) + " / " + cond.name);
            TearDown();
            SetUp();
            cond.make();
            // Taken after the condition is made, so that only changes by the handler count as a
            // difference.
            const std::string before = model();
            // Capture starts right before the handler because the "not master" case compares the
            // whole log with an empty string.
            cvha_test::capture_log();
            fields f = c.f;
            // Given explicitly so that command() finds the field present and does not add its
            // default.
            f.emplace_back(F_TO, cond.dest);
            c.fn(command(c.type, f).get());
            EXPECT_EQ(queued(), "");
            EXPECT_EQ(model(), before);
            EXPECT_TRUE(sent_of_type("n_srv").empty());
            if (cond.line == nullptr) continue;
            std::string line = cond.line;
            // Builds the handler's name from the message type by dropping "c_": "c_trans" becomes
            // "t_cli_trans_cbk". "c_inst_migr" is the exception, since its handler is called
            // t_cli_inst_migrate_cbk.
            const std::string func = std::string("t_cli_") +
                                     (std::string(c.type) == "c_inst_migr" ? "inst_migrate"
                                                                            : std::string(c.type).substr(2)) +
                                     "_cbk";
            if (const auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, func);
            if (line.empty()) {
                EXPECT_EQ(log(), "");
            } else {
                EXPECT_TRUE(logged(line)) << log();
            }
        }
    }
}

// Each row is one refusal on its own fresh cluster. The rows rely on the SetUp() state: web runs
// on A, instance 0 of db runs on A, and instance 1 is stopped with the domain B and C.
TEST_F(ToolCmds, RefusalsQueueNothingChangeNothingAndLogTheirLine) {
    struct refusal {
        const char* name;
        // Takes the fixture as an argument because the table is built once, before the resets. A
        // service pointer captured at that point would belong to an earlier set-up; reading t.web_
        // gives the current one.
        std::function<void(ToolCmds&)> make;
        handler fn;
        const char* type;
        fields f;
        // Null skips the log check for the row; the queue, the model and the sent messages are
        // still compared.
        const char* line;
    };
    const fields trans_web = {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "web"}};
    const fields start_web = {{"service", "web"}, {"srvst", "1"}, {"node", "B"}};
    const fields start_inst1 = {{"service", "db"}, {"srvst", "1"}, {"instanceid", "1"}, {"node", "C"}};
    const fields migr_inst0 = {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "db"}, {"instanceid", "0"}};
    const fields rsc_web = {{"service", "web"}, {"resource", "ip1"}, {"rscst", "1"}};
    auto web_mgmt_off = [](ToolCmds& t) { t.web_->mgmt = 0; };
    auto db_mgmt_off = [](ToolCmds& t) { t.db_->mgmt = 0; };
    auto web_unstable = [](ToolCmds& t) { t.web_->control = 0; };
    auto db_unstable = [](ToolCmds& t) { t.db_->control = 0; };
    auto not_master = [](ToolCmds&) {
        find_node_by_name("A")->role = ROLE_NORMAL;
        find_node_by_name("B")->role = ROLE_MASTER;
        g_cl.master = "B";
    };
    auto nothing = [](ToolCmds&) {};
    const std::vector<refusal> table = {
        // c_trans
        {"trans multi-instance", nothing, t_cli_trans_cbk, "c_trans",
         {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "db"}}, "db is mult-instance service, migration is cancelled"},
        {"trans management off", web_mgmt_off, t_cli_trans_cbk, "c_trans", trans_web,
         "service web is disabled, migration is cancelled"},
        {"trans unstable", web_unstable, t_cli_trans_cbk, "c_trans", trans_web,
         "service web is unstable, migration is cancelled"},
        {"trans not running on srcnode", nothing, t_cli_trans_cbk, "c_trans",
         {{"srcnode", "C"}, {"dstnode", "B"}, {"service", "web"}}, "service web not running on node C, migrate ignored"},
        {"trans target failed", [](ToolCmds& t) { find_srv_nodest(t.web_, "B")->srv_dep = NODE_FAIL_FLAG; },
         t_cli_trans_cbk, "c_trans", trans_web, "node B invalid, service web migration is cancelled"},
        {"trans unknown target", nothing, t_cli_trans_cbk, "c_trans",
         {{"srcnode", "A"}, {"dstnode", "Z"}, {"service", "web"}}, "t_cli_trans_cbk: ERROR to_nodest is NULL"},
        // c_opsrv
        {"opsrv management off", web_mgmt_off, t_cli_opsrv_cbk, "c_opsrv", {{"service", "web"}, {"srvst", "0"}},
         "service web is disabled in cluster, manually op is ignored"},
        {"opsrv already running", nothing, t_cli_opsrv_cbk, "c_opsrv", start_web, "service web already running"},
        {"opsrv frozen",
         [](ToolCmds& t) {
             // The same start command on a running web is refused as "already running", so the
             // service is stopped first to bring out the refusal for being frozen.
             t.web_->run_node.clear();
             find_srv_nodest(t.web_, "A")->srvst = SRV_STOPPED;
             t.web_->frozen = 1;
         },
         t_cli_opsrv_cbk, "c_opsrv", start_web, "service web is frozen, manual start is ignored"},
        // c_opinst
        {"opinst start without node", nothing, t_cli_opinst_cbk, "c_opinst",
         {{"service", "db"}, {"srvst", "1"}, {"instanceid", "1"}}, "Instance 1 has no node to start."},
        {"opinst management off", db_mgmt_off, t_cli_opinst_cbk, "c_opinst", start_inst1,
         "service db is disabled in cluster, manually op is ignored"},
        {"opinst already running", nothing, t_cli_opinst_cbk, "c_opinst",
         {{"service", "db"}, {"srvst", "1"}, {"instanceid", "0"}, {"node", "B"}},
         "instance 0 of service db already running"},
        {"opinst frozen", [](ToolCmds& t) { t.db_->instances[1]->frozen = 1; }, t_cli_opinst_cbk, "c_opinst",
         start_inst1, "instance 1 is frozen, manual start is ignored"},
        {"opinst outside the domain", nothing, t_cli_opinst_cbk, "c_opinst",
         {{"service", "db"}, {"srvst", "1"}, {"instanceid", "1"}, {"node", "A"}},
         "node A is not in the domain of instance 1, manual start is ignored"},
        {"opinst stop of a stopped instance", nothing, t_cli_opinst_cbk, "c_opinst",
         {{"service", "db"}, {"srvst", "0"}, {"instanceid", "1"}}, "the instance 1 of service db has stopped"},
        {"opinst unknown instance", nothing, t_cli_opinst_cbk, "c_opinst",
         {{"service", "db"}, {"srvst", "1"}, {"instanceid", "7"}, {"node", "B"}},
         "t_cli_opinst_cbk: ERROR instance is NULL"},
        // c_inst_migr
        {"inst_migr id above 99", nothing, t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "db"}, {"instanceid", "100"}}, "instance id 100 error"},
        {"inst_migr negative id", nothing, t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "db"}, {"instanceid", "-1"}}, "instance id -1 error"},
        {"inst_migr management off", db_mgmt_off, t_cli_inst_migrate_cbk, "c_inst_migr", migr_inst0,
         "service db is disabled, migration is cancelled"},
        {"inst_migr unstable", db_unstable, t_cli_inst_migrate_cbk, "c_inst_migr", migr_inst0,
         "service db is unstable, migration is cancelled"},
        {"inst_migr not running", nothing, t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "B"}, {"dstnode", "C"}, {"service", "db"}, {"instanceid", "1"}},
         "instance 1 not running, migrate ignored"},
        {"inst_migr not on srcnode", nothing, t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "B"}, {"dstnode", "A"}, {"service", "db"}, {"instanceid", "0"}},
         "instance 0 not running on node B, migrate ignored"},
        {"inst_migr other instance on dstnode", [](ToolCmds& t) { run_on(t.db_, "B", 1); }, t_cli_inst_migrate_cbk,
         "c_inst_migr", migr_inst0, "instance 1 of srv db is running on node B, instance 0 migrate ignored"},
        {"inst_migr outside the domain", nothing, t_cli_inst_migrate_cbk, "c_inst_migr",
         {{"srcnode", "A"}, {"dstnode", "C"}, {"service", "db"}, {"instanceid", "0"}},
         "node C is not in the domain of instance 0, manual migrate is ignored"},
        // c_mgsrv
        {"mgsrv unstable", web_unstable, t_cli_mgmtsrv_cbk, "c_mgsrv", {{"service", "web"}, {"switch", "0"}},
         "t_cli_mgmtsrv_cbk: service web out of control, so do nothing"},
        {"mgsrv not master", not_master, t_cli_mgmtsrv_cbk, "c_mgsrv", {{"service", "web"}, {"switch", "0"}}, nullptr},
        {"clrf not master", not_master, t_cli_clrfault_cbk, "c_clrf", {{"service", "web"}, {"node", "all"}}, nullptr},
        // c_clrf
        {"clrf management off", web_mgmt_off, t_cli_clrfault_cbk, "c_clrf", {{"service", "web"}, {"node", "all"}},
         "service web is disabled, clear-fault is cancelled"},
        // c_oprsc
        {"oprsc management off", web_mgmt_off, t_cli_oprsc_cbk, "c_oprsc", rsc_web,
         "t_cli_oprsc_cbk: service web is disabled, cmd ignored"},
        {"oprsc start, service stopped",
         [](ToolCmds& t) {
             // Stopping by hand means undoing both records of the running state, the service's run
             // node and the state on A.
             t.web_->run_node.clear();
             find_srv_nodest(t.web_, "A")->srvst = SRV_STOPPED;
         },
         t_cli_oprsc_cbk, "c_oprsc", rsc_web,
         "t_cli_oprsc_cbk: service web is not running, resource ip1 start operation ignored"},
        {"oprsc stop, service stopped",
         [](ToolCmds& t) {
             t.web_->run_node.clear();
             find_srv_nodest(t.web_, "A")->srvst = SRV_STOPPED;
         },
         t_cli_oprsc_cbk, "c_oprsc", {{"service", "web"}, {"resource", "ip1"}, {"rscst", "0"}},
         "t_cli_oprsc_cbk: service web is not running, resource ip1 stop operation ignored"},
        {"oprsc not master", not_master, t_cli_oprsc_cbk, "c_oprsc", rsc_web, nullptr},
    };
    for (const auto& r : table) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        r.make(*this);
        // The snapshot follows make(), so the row's own preparation is not taken for a change by
        // the command.
        const std::string before = model();
        r.fn(command(r.type, r.f).get());
        EXPECT_EQ(queued(), "");
        EXPECT_EQ(model(), before);
        EXPECT_TRUE(sent_of_type("n_srv").empty());
        // A refused fault clearing must not be answered either, so the node that sent it gets no
        // result message.
        EXPECT_TRUE(sent_of_type("c_clrf_ret").empty());
        if (r.line != nullptr) {
            EXPECT_TRUE(logged(r.line)) << log();
        }
    }
}

// Z has no state in web, so the start goes no further than its info line. The service is stopped
// first, as a running one would be refused earlier with a different line.
TEST_F(ToolCmds, StartOnANodeOutsideTheClusterLogsNothingAfterItsInfoLine) {
    web_->run_node.clear();
    find_srv_nodest(web_, "A")->srvst = SRV_STOPPED;
    const std::string before = model();
    t_cli_opsrv_cbk(command("c_opsrv", {{"service", "web"}, {"srvst", "1"}, {"node", "Z"}}).get());
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(model(), before);
    // The empty result proves two things: the info line was logged, because a missing one gives
    // the marker text, and nothing came after it.
    EXPECT_EQ(log_after("manually start service web in Z"), "");
}

TEST_F(ToolCmds, MigrationClearsTheTargetsFaultBitsFirst) {
    nodest* b = find_srv_nodest(web_, "B");
    // These two bits do not block a migration; they are wiped and B is used. NODE_FAIL_FLAG on the
    // target does block it, as the "trans target failed" row shows.
    b->srv_dep = SOFTWARE_FAIL_FLAG | STORAGE_FAIL_FLAG;
    t_cli_trans_cbk(command("c_trans", {{"srcnode", "A"}, {"dstnode", "B"}, {"service", "web"}}).get());
    EXPECT_EQ(b->srv_dep, 0U);
    EXPECT_EQ(queued(), "web:1[-C -A +B ]") << log();
    EXPECT_TRUE(logged("service web migrate from A to B"));
}

// Three rounds on fresh clusters: a stop, a start on a named node, and a start with the node left
// open. The two starts begin with auto_run at 0, so the value 1 afterwards must come from the
// command.
TEST_F(ToolCmds, ManualStartAndStopOfAService) {
    // Stop: auto_run off, stopped everywhere.
    t_cli_opsrv_cbk(command("c_opsrv", {{"service", "web"}, {"srvst", "0"}}).get());
    EXPECT_EQ(web_->auto_run, 0);
    EXPECT_EQ(queued(), "web:1[-C -B -A ]");
    EXPECT_TRUE(logged("manually stop service web in cluster"));

    // Start on a named node, with its and the other nodes' fault bits cleared.
    TearDown();
    SetUp();
    web_->run_node.clear();
    find_srv_nodest(web_, "A")->srvst = SRV_STOPPED;
    web_->auto_run = 0;
    for (const auto& n : web_->nodest_list) n->srv_dep = SOFTWARE_FAIL_FLAG;
    t_cli_opsrv_cbk(command("c_opsrv", {{"service", "web"}, {"srvst", "1"}, {"node", "C"}}).get());
    EXPECT_EQ(web_->auto_run, 1);
    for (const auto& n : web_->nodest_list) EXPECT_EQ(n->srv_dep, 0U) << n->name;
    // A start also queues stops on the other nodes, here B and A, ahead of the start on C, even
    // though web is already stopped.
    EXPECT_EQ(queued(), "web:1[-B -A +C ]") << log();

    // Start without a node: the placement chooses.
    TearDown();
    SetUp();
    web_->run_node.clear();
    find_srv_nodest(web_, "A")->srvst = SRV_STOPPED;
    web_->auto_run = 0;
    t_cli_opsrv_cbk(command("c_opsrv", {{"service", "web"}, {"srvst", "1"}}).get());
    EXPECT_EQ(web_->auto_run, 1);
    // Checks only that a type 1 operation for web was queued. The chosen node is left open, so a
    // change in the placement rules does not break this test.
    EXPECT_NE(queued().find("web:1["), std::string::npos) << log();
}

// Only the auto_run marks are checked, of the service and of its instances; where the instances go
// is not part of this test.
TEST_F(ToolCmds, ManualStartOfAMultiInstanceServiceSetsEveryInstanceToRun) {
    // A running instance is linked from several sides, so all of them are undone: the service's
    // run node, the node's state and instance pointer, and the instance's own run node.
    db_->run_node.clear();
    for (const auto& n : db_->nodest_list) {
        n->srvst = SRV_STOPPED;
        n->run_inst = nullptr;
    }
    for (const auto& i : db_->instances) {
        i->run_node = nullptr;
        i->auto_run = 0;
    }
    db_->auto_run = 0;
    t_cli_opsrv_cbk(command("c_opsrv", {{"service", "db"}, {"srvst", "1"}}).get());
    EXPECT_EQ(db_->auto_run, 1);
    for (const auto& i : db_->instances) EXPECT_EQ(i->auto_run, 1) << i->id;
}

TEST_F(ToolCmds, ManualStartAndStopOfAnInstance) {
    srv_instance* inst1 = db_->instances[1].get();
    // The fault sits on B while the start names C. B also belongs to the domain of instance 1, so
    // its cleared bits show that the clearing reaches beyond the named node.
    find_srv_nodest(db_, "B")->srv_dep = SOFTWARE_FAIL_FLAG;
    inst1->auto_run = 0;
    t_cli_opinst_cbk(command("c_opinst", {{"service", "db"}, {"srvst", "1"}, {"instanceid", "1"}, {"node", "C"}}).get());
    nodest* c = find_srv_nodest(db_, "C");
    EXPECT_EQ(inst1->auto_run, 1);
    EXPECT_EQ(inst1->chosen, 1);
    // The start leaves deploy at 1 on its node and links the instance there. The stop further down
    // gives 2 and leaves no chosen instance.
    EXPECT_EQ(c->deploy, 1);
    EXPECT_EQ(c->chosen_inst, inst1);
    EXPECT_EQ(find_srv_nodest(db_, "B")->srv_dep, 0U);  // cleared for the instance on every node
    EXPECT_EQ(queued(), "db:1[+C#1 ]");
    EXPECT_TRUE(logged("manually start instance 1 of service db on C"));

    TearDown();
    SetUp();
    // Looked up again because the reset replaced db_ and its instances; inst1 from the first half
    // must not be used from here on.
    srv_instance* inst0 = db_->instances[0].get();
    t_cli_opinst_cbk(command("c_opinst", {{"service", "db"}, {"srvst", "0"}, {"instanceid", "0"}}).get());
    nodest* a = find_srv_nodest(db_, "A");
    EXPECT_EQ(inst0->auto_run, 0);
    EXPECT_EQ(inst0->chosen, 0);
    EXPECT_EQ(a->deploy, 2);
    EXPECT_EQ(a->chosen_inst, nullptr);
    EXPECT_EQ(queued(), "db:1[-A#0 ]");
}

TEST_F(ToolCmds, ManagementSwitch) {
    // With A running and B stopped, the loop below shows that both known states turn into
    // SRV_UNKNOWN when management is switched off.
    find_srv_nodest(web_, "B")->srvst = SRV_STOPPED;
    t_cli_mgmtsrv_cbk(command("c_mgsrv", {{"service", "web"}, {"switch", "0"}}).get());
    EXPECT_EQ(web_->mgmt, 0);
    for (const auto& n : web_->nodest_list) EXPECT_EQ(n->srvst, SRV_UNKNOWN) << n->name;
    EXPECT_TRUE(logged("service web is ignored by HA now"));
    // The switch travels as a type 2 operation to all three nodes in list order, "-" for off and
    // "+" for on, unlike a stop, which goes in reverse order.
    EXPECT_EQ(queued(), "web:2[-A -B -C ]");

    TearDown();
    SetUp();
    // Set directly instead of through the handler, so A keeps the running state from SetUp() and
    // the test can see that switching management on leaves it in place.
    web_->mgmt = 0;
    t_cli_mgmtsrv_cbk(command("c_mgsrv", {{"service", "web"}, {"switch", "1"}}).get());
    EXPECT_EQ(web_->mgmt, 1);
    EXPECT_EQ(find_srv_nodest(web_, "A")->srvst, SRV_RUNNING);
    EXPECT_TRUE(logged("service web is under control in HA now"));
    EXPECT_EQ(queued(), "web:2[+A +B +C ]");
}

// Gives every node of web a mix of fault bits before the command. In srv_dep one bit is cleared by
// the command and NODE_FAIL_FLAG has to survive, so a handler that simply zeroed the field would
// fail these tests.
class ClearFault : public ToolCmds {
protected:
    void SetUp() override {
        ToolCmds::SetUp();
        for (const auto& n : web_->nodest_list) {
            n->srv_dep = NON_NET_STORAGE_FAIL_FLAG | NODE_FAIL_FLAG;
            n->fail_rsc = FAIL_RSC_STORAGE | FAIL_RSC_APP;
            n->result = OP_START_FAILED;
        }
    }
    void clear(const char* node) {
        // The sender C and the number 25001 differ from the defaults B and 24817 in command(). An
        // answer that carries them must have taken them from this message.
        t_cli_clrfault_cbk(command("c_clrf", {{"service", "web"}, {"node", node}, {"src", "C"}, {"orc_seq", "25001"}}).get());
    }
};

TEST_F(ClearFault, OneNodeClearsItsBitsAndAnswersTheOriginatingNode) {
    clear("B");
    for (const auto& n : web_->nodest_list) {
        const bool named = n->name == "B";
        // For B only NODE_FAIL_FLAG is left; A and C keep both bits, which shows that naming a
        // node limits the clearing to it.
        EXPECT_EQ(n->srv_dep, named ? NODE_FAIL_FLAG : (NON_NET_STORAGE_FAIL_FLAG | NODE_FAIL_FLAG)) << n->name;
        EXPECT_EQ(n->fail_rsc & FAIL_RSC_STORAGE, named ? 0U : FAIL_RSC_STORAGE) << n->name;
    }
    const auto answers = sent_of_type("c_clrf_ret");
    // An assertion that ends the test, because the lines below index the first answer.
    ASSERT_EQ(answers.size(), 1U) << log();
    EXPECT_EQ(answers[0].node, "C");
    // Compares the field names as an ordered list, so an extra, missing or reordered field in the
    // answer fails too.
    EXPECT_EQ(answers[0].names(), (std::vector<std::string>{"t", "src", "dest", "ret", "orc_seq"}));
    EXPECT_EQ(answers[0].get("src"), "A");
    EXPECT_EQ(answers[0].get("dest"), "C");
    EXPECT_EQ(answers[0].get("ret"), "1");
    EXPECT_EQ(answers[0].get("orc_seq"), "25001");
    EXPECT_TRUE(logged("clear service web's serious fault flag in B"));
    // The service runs: its auto_run stays and no settling is queued.
    EXPECT_EQ(web_->auto_run, 1);
    EXPECT_EQ(queued(), "");
}

TEST_F(ClearFault, AllClearsEveryNodeAndSettlesAServiceThatRunsNowhere) {
    web_->run_node.clear();
    find_srv_nodest(web_, "A")->srvst = SRV_STOPPED;
    // Starts the service as unstable so that the control value of 1 at the end must come from the
    // command.
    web_->control = 0;
    clear("all");
    for (const auto& n : web_->nodest_list) {
        EXPECT_EQ(n->srv_dep, NODE_FAIL_FLAG) << n->name;
        EXPECT_EQ(n->fail_rsc & FAIL_RSC_STORAGE, 0U) << n->name;
    }
    EXPECT_TRUE(logged("clear service web's serious fault flag in cluster"));
    EXPECT_EQ(sent_of_type("c_clrf_ret").size(), 1U);
    // With web running nowhere, clearing also turns auto_run off and queues a type 3 operation.
    // While web runs, the test above expects neither.
    EXPECT_EQ(web_->auto_run, 0);
    EXPECT_EQ(web_->control, 1);
    EXPECT_NE(queued().find("web:3["), std::string::npos) << queued();
}

TEST_F(ClearFault, NodeWithoutAStateSendsNothing) {
    const std::string before = model();
    clear("Z");
    EXPECT_EQ(model(), before);
    // Checks the whole send record and not just "c_clrf_ret", so any kind of message would fail
    // the test.
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(queued(), "");
    EXPECT_EQ(log_after("clear service web's serious fault flag in Z").find("c_clrf"), std::string::npos);
}

TEST_F(ClearFault, TheMastersOwnExecutorRecordsReturnToIdle) {
    auto l = std::make_unique<lsx_srv>();
    l->name = "web";
    l->processing = 1;
    lsx_srvlist.push_back(std::move(l));
    // The operation list and the check list hold the same record type, so one loop gives both a
    // record for web that is stuck in the starting state.
    for (auto* list : {&op_srv_list, &chk_srv_list}) {
        auto r = std::make_unique<lsxd_op_srv>();
        r->name = "web";
        r->progress = SRV_PROGRESS_STARTING;
        list->push_back(std::move(r));
    }
    clear("all");
    EXPECT_EQ(lsx_srvlist[0]->processing, 0);
    EXPECT_EQ(op_srv_list[0]->progress, SRV_PROGRESS_IDLE);
    EXPECT_EQ(chk_srv_list[0]->progress, SRV_PROGRESS_IDLE);
    EXPECT_TRUE(logged("re-set service web op_in_process to FALSE"));
    EXPECT_TRUE(logged("re-set service web check status to OP_SRV_OVER"));
    EXPECT_TRUE(logged("re-set service web op status to OP_SRV_OVER"));
    EXPECT_EQ(sent_of_type("c_clrf_ret").size(), 1U);
}

}  // namespace

namespace {

// Runs the start and then the stop, each on a fresh cluster, because the first command leaves an
// operation in process for web.
TEST_F(ToolCmds, ResourceStartGoesToTheRunNodeAndStopToEveryNode) {
    for (int rscst : {1, 0}) {
        SCOPED_TRACE(rscst);
        TearDown();
        SetUp();
        auto r = malloc_rsc_struct();
        r->srv_name = "web";
        r->rsc_name = "ip1";
        r->mgmt = 1;
        // Fills the resource's node entries in the same order as the service's node states, so
        // index i means the same node in both.
        for (std::size_t i = 0; i < web_->nodest_list.size(); ++i) r->nodes[i] = web_->nodest_list[i]->name;
        // Has to be repeated after each reset, because SetUp() creates web without this resource.
        // The push moves the record away, so r must not be used afterwards.
        web_->rsc_list.push_back(std::move(r));
        t_cli_oprsc_cbk(
            command("c_oprsc", {{"service", "web"}, {"resource", "ip1"}, {"rscst", std::to_string(rscst)}}).get());
        EXPECT_TRUE(logged(std::string("manually ") + (rscst == 1 ? "start" : "stop") + " resource ip1"));
        const s_op* op = in_process("web");
        // Stops here when no operation was started, because the lines below dereference it.
        ASSERT_NE(op, nullptr) << log();
        EXPECT_EQ(op->type, SOP_RSC);
        EXPECT_EQ(op->rsc, "ip1");
        EXPECT_EQ(op->sw, rscst);
        // The target tells the two apart: a start names A, where web runs, and a stop leaves it
        // empty to mean every node. Node operations exist for all three nodes in both cases.
        EXPECT_EQ(op->target_node, rscst == 1 ? "A" : "");
        EXPECT_EQ(op->nodeops.size(), 3U);
    }
}

}  // namespace
