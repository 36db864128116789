// Giving up the local services at shutdown, with the executor in a box: the
// stops run in parallel (or one at a time in dependency order), CvhaService
// stops last, nothing answers the master, and a service whose stop fails or
// cannot begin never keeps the shutdown from ending. The end of the shutdown
// is a recorder that does what orc_finish_shutdown does before it signs off.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "clients/states.h"
#include "clients/tests/fake_lockdiskd.h"
#include "common/res_type.h"
#include "common/xml.h"
#include "common/trap.h"
#include "orc/lockdisk.h"
#include "orc/lsx_giveup.h"
#include "orc/orc.h"
#include "orc/tests/lsx_box.h"

namespace {

using lsx_box::run_until;

class Giveup : public lsx_box::Box {
protected:
    void SetUp() override {
        Box::SetUp();
        lsx_giveup_reset();
        finish_calls = 0;
        ended = false;
        at_first_finish.clear();
        lsx_finish_shutdown = record_finish;
        resource("web_app", RSC_KIND_APPLICATION, "0");
    }
    void TearDown() override {
        lsx_finish_shutdown = orc_finish_shutdown;
        lsx_giveup_reset();
        Box::TearDown();
    }

    // What orc_finish_shutdown does before it signs off: CvhaService's stop
    // (once), then the end when the stop list is empty.
    static int record_finish() {
        if (finish_calls++ == 0) at_first_finish = states();
        lsx_giveup_one_resource(SNMP_SERVICE_NAME);
        if (lsx_stop_list_empty() == 0) return 0;
        EXPECT_FALSE(ended) << "the shutdown ended twice";
        ended = true;
        return 1;
    }
    // "name=state" of every service, in list order, and whether an agent runs.
    static std::string states() {
        std::string out;
        for (const auto& s : lsx_srvlist) out += s->name + "=" + std::to_string(s->state) + " ";
        return out + (agents_running() ? "agents running" : "idle");
    }

    // Another service with one Application run by the box's agent.
    lsx_rsc* add_service(const std::string& name, int state, int enabled = 1) {
        auto s = std::make_unique<lsx_srv>();
        s->name = name;
        s->enabled = enabled;
        s->state = state;
        s->stable_state = state;
        s->check_timeout = s->start_timeout = s->stop_timeout = s->forcestop_timeout = 30;
        s->maxerrcount = 1;
        s->startanyway = 1;
        auto r = std::make_unique<lsx_rsc>();
        r->name = name + "_app";
        r->kind = static_cast<int>(RSC_KIND_APPLICATION);
        r->status = {dir + "/status", r->name};
        r->start = {dir + "/agent", r->name, "start"};
        r->stop = {dir + "/agent", r->name, "stop"};
        r->forcedstop = {dir + "/agent", r->name, "forcedstop"};
        r->state = state == SRV_RUNNING ? RSC_RUNNING : RSC_STOPPED;
        set_code(r->name, state == SRV_RUNNING ? "0" : "1");
        s->rsc_list.push_back(std::move(r));
        lsx_srvlist.push_back(std::move(s));
        auto c = malloc_srv_struct();
        c->name = name;
        c->nodest_list.push_back(malloc_nodest_struct("n1", c.get()));
        g_cl.srv_list.push_back(std::move(c));
        return lsx_srvlist.back()->rsc_list.back().get();
    }
    // Both record lists, each record with its service's state, as at start.
    void build_all() {
        build();
        for (auto* list : {&op_srv_list, &chk_srv_list})
            for (auto& o : *list) o->state = find_lsx_srv_by_name(o->name.c_str())->state;
    }
    static lsxd_op_srv* rec(const char* name) { return find_lsxd_op_srv_by_name(&op_srv_list, name); }
    static pid_t agent_of(const char* name) { return rec(name)->rsc_list.front()->pid; }
    static int state_of(const char* name) { return find_lsx_srv_by_name(name)->state; }

    void shut_down() {
        g_cl.shutting_down = 1;
        lsx_giveup_resource();
    }
    bool wait_end() { return run_until([] { return ended && !agents_running(); }); }

    static inline int finish_calls = 0;
    static inline bool ended = false;
    static inline std::string at_first_finish;
};

// Two running services stop at once, marked as stops nobody ordered; the end
// comes after the slower, then CvhaService stops alone; the master gets no
// "n_srv_ret" for any of them.
TEST_F(Giveup, RunningServicesStopTogetherAndCvhaServiceLast) {
    add_service("db", SRV_RUNNING);
    add_service(SNMP_SERVICE_NAME, SRV_RUNNING);
    set_file("db_app.stop", "slow");
    build_all();
    shut_down();

    EXPECT_GT(agent_of("web"), 0);
    EXPECT_GT(agent_of("db"), 0);
    EXPECT_EQ(agent_of(SNMP_SERVICE_NAME), -1);
    EXPECT_EQ(finish_calls, 0);
    for (const char* n : {"web", "db"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rec(n)->op_seq, LSX_LOCAL_STOP_SEQNO);
        EXPECT_EQ(rec(n)->slots[LSX_OP_STOP].seq, LSX_LOCAL_STOP_SEQNO);
        EXPECT_EQ(rec(n)->op_type, LSX_OP_STOP);
    }

    ASSERT_TRUE(wait_end()) << states() << "\n" << log();
    EXPECT_EQ(at_first_finish, "web=0 db=0 CvhaService=1 idle");
    EXPECT_EQ(agent_log(), "web_app stop\ndb_app stop\nCvhaService_app stop\n");
    EXPECT_EQ(state_of(SNMP_SERVICE_NAME), SRV_STOPPED);
    EXPECT_EQ(sent_count(T_LSX_SRV_RET), 0u);
    EXPECT_EQ(lines("update_srv_done: final service is stopped, shutdown"), 2u) << log();
    EXPECT_EQ(lsx_stop_list_empty(), 1);
}

// Services that are stopped, disabled or unstable are left alone; with
// nothing to stop the end comes at once (CvhaService still stops last).
TEST_F(Giveup, NothingToStopEndsAtOnce) {
    srv()->state = SRV_STOPPED;
    set_code("web_app", "1");
    add_service("db", SRV_RUNNING, 0);
    add_service("tmp", SRV_UNSTABLE);
    for (bool with_cvha : {false, true}) {
        SCOPED_TRACE(with_cvha ? "with CvhaService" : "without CvhaService");
        lsx_giveup_reset();
        finish_calls = 0;
        ended = false;
        if (with_cvha) add_service(SNMP_SERVICE_NAME, SRV_RUNNING);
        build_all();
        shut_down();
        EXPECT_EQ(finish_calls, 1);
        EXPECT_EQ(ended, !with_cvha);
        ASSERT_TRUE(wait_end()) << log();
        EXPECT_EQ(agent_log(), with_cvha ? "CvhaService_app stop\n" : "");
    }
}

// With the lock disk in use every service is unlocked, and its volumes
// deactivated, before its resources stop; an instance under its own key.
TEST_F(Giveup, UnlockAndLvmBeforeEachStop) {
    cvha_test::FakeLockdiskd lockdiskd;
    ASSERT_TRUE(lockdiskd.start(
        [](int, const std::string& type, long s) { return std::vector<cvha_test::Reply>{{0, type + "_ret", s, 1}}; }));
    ASSERT_EQ(signon_lockdiskd(), 1);
    g_cl.lockdisk_used = 1;
    auto vol = std::make_unique<lsx_rsc>();
    vol->name = "vol";
    vol->kind = static_cast<int>(RSC_KIND_DISKMOUNT);
    vol->managed = 0;  // only its volume is of interest; no agent runs for it
    vol->stop = {dir + "/agent", "/dev/cvha-test-none", "stop", "lvm2"};
    vol->status = vol->start = vol->forcedstop = vol->stop;
    srv()->rsc_list.insert(srv()->rsc_list.begin(), std::move(vol));
    add_service("db", SRV_RUNNING);
    lsx_srvlist.back()->instance_id = 2;
    build_all();
    shut_down();
    ASSERT_TRUE(wait_end()) << log();
    const std::string text = log();
    auto at = [&](const std::string& line) {
        const auto p = text.find(line);
        EXPECT_NE(p, std::string::npos) << line << "\n" << text;
        return p;
    };
    EXPECT_LT(at("Unlock service web HA_OK"), at("service web inactive lvm resource vol"));
    EXPECT_LT(at("service web inactive lvm resource vol"), at("stop service web."));
    EXPECT_LT(at("Unlock service db:2 HA_OK"), at("stop service db."));
    lockdisk_signoff();
}

// A failing service never keeps the node from stopping: a stop that cannot
// begin leaves the list at once, one whose agents fail ends unstable, and one
// that ends at once must not end the shutdown while others are still to stop.
struct fail_row {
    const char* what;
    const char* service;
    void (*spoil)(lsx_rsc* r);
    const char* line;
    int final_state;
};

void PrintTo(const fail_row& r, std::ostream* os) { *os << r.what; }

class GiveupFails : public Giveup, public ::testing::WithParamInterface<fail_row> {};

TEST_P(GiveupFails, ShutdownStillEnds) {
    const fail_row& row = GetParam();
    lsx_rsc* cvha = add_service(SNMP_SERVICE_NAME, SRV_RUNNING);
    add_service("db", SRV_RUNNING);
    set_file("db_app.stop", "slow");
    row.spoil(std::string(row.service) == "web" ? srv()->rsc_list.front().get() : cvha);
    build_all();
    shut_down();
    ASSERT_TRUE(wait_end()) << states() << "\n" << log();
    EXPECT_EQ(lines(row.line), 1u) << log();
    EXPECT_EQ(state_of(row.service), row.final_state);
    EXPECT_EQ(state_of("db"), SRV_STOPPED);
    EXPECT_NE(at_first_finish.find("db=0 "), std::string::npos) << "an end before db stopped: " << at_first_finish;
    EXPECT_EQ(sent_count(T_LSX_SRV_RET), 0u);
}

void no_stop_vector(lsx_rsc* r) { r->stop.clear(); }
void failing_agents(lsx_rsc* r) {
    r->kind = static_cast<int>(RSC_KIND_IP);
    r->stop = r->forcedstop = {"/bin/false"};
}
void unmanaged(lsx_rsc* r) { r->managed = 0; }

INSTANTIATE_TEST_SUITE_P(
    Rows, GiveupFails,
    ::testing::Values(
        fail_row{"stop cannot begin", "web", no_stop_vector, "ERROR, stop service web error.", SRV_STOPPING},
        fail_row{"agents fail", "web", failing_agents, "stop resource web_app failed, do service forcedstop.",
                 SRV_UNSTABLE},
        fail_row{"nothing to run", "web", unmanaged, "stop_server web: oprsc_list is empty, done anyway", SRV_STOPPED},
        fail_row{"CvhaService cannot begin", SNMP_SERVICE_NAME, no_stop_vector,
                 "Event_GN: stop service CvhaService fail.", SRV_STOPPING}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

// Dependency order: the scheduler fills the list and the services stop one
// after another; one that cannot begin is passed over for the next.
TEST_F(Giveup, DependencyOrderStopsOneAtATime) {
    g_cl.dep_mode = 1;
    add_service("db", SRV_RUNNING);
    add_service("tmp", SRV_RUNNING);
    set_file("db_app.stop", "slow");
    srv()->rsc_list.front()->stop.clear();  // web cannot begin
    build_all();
    g_cl.shutting_down = 1;
    lsx_stop_list_clear();
    for (const char* n : {"db", "web", "tmp"}) lsx_stop_list_add(rec(n));
    lsx_stop_list_stop_first();
    EXPECT_GT(agent_of("db"), 0);
    EXPECT_EQ(agent_of("tmp"), -1);
    ASSERT_TRUE(wait_end()) << states() << "\n" << log();
    EXPECT_EQ(agent_log(), "db_app stop\ntmp_app stop\n");
    EXPECT_EQ(lines("ERROR, stop service web error."), 1u) << log();
    EXPECT_EQ(sent_count(T_LSX_SRV_RET), 0u);
}

// The scheduler's own order from the service tree: app relies on web and on
// db, web on ip. Dependents stop first, one at a time, app once although it
// stands twice; an unstable service ends the stops of the rest of its branch.
TEST_F(Giveup, DependencyTreeOrder) {
    struct row {
        const char* what;
        const char* unstable;
        const char* stops;
    };
    for (const row& r : {row{"all running", "", "app_app stop\nweb_app stop\nip_app stop\ndb_app stop\n"},
                         row{"web unstable", "web", "app_app stop\ndb_app stop\n"}}) {
        SCOPED_TRACE(r.what);
        if (std::string(r.unstable) == "web") {  // a fresh box for the second row
            TearDown();
            SetUp();
        }
        g_cl.dep_mode = 1;
        for (const char* n : {"ip", "app", "db"}) add_service(n, SRV_RUNNING);
        if (std::string(r.unstable) == "web") srv()->state = SRV_UNSTABLE;
        const std::string text =
            "<haservices><srvdep>"
            "<member child=\"ip\" parent=\"web\" relationship=\"local\" dependency-type=\"forced\"/>"
            "<member child=\"web\" parent=\"app\" relationship=\"local\" dependency-type=\"fixed\"/>"
            "<member child=\"db\" parent=\"app\" relationship=\"remote\" dependency-type=\"fixed\"/>"
            "</srvdep></haservices>";
        xml_doc_ptr doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0));
        ASSERT_TRUE(doc);
        ASSERT_EQ(ha_create_complete_srvdep_tree(xmlDocGetRootElement(doc.get()), &g_cl.srvdep_tree,
                                                 &g_cl.srvdep_names),
                  0);
        build_all();
        shut_down();
        EXPECT_GT(agent_of("app"), 0);
        EXPECT_EQ(agent_of("db"), -1) << "the first stop runs alone";
        ASSERT_TRUE(wait_end()) << states() << "\n" << log();
        EXPECT_EQ(agent_log(), r.stops) << log();
        EXPECT_EQ(lines("add service app to stop_srv_list"), 1u);
        ha_destroy_tree(g_cl.srvdep_tree);
        g_cl.srvdep_names.clear();
    }
}

// The final single stop acts once per process; its refusals are logged.
TEST_F(Giveup, GiveupOneActsOnce) {
    add_service(SNMP_SERVICE_NAME, SRV_RUNNING);
    build_all();
    g_cl.shutting_down = 1;
    lsx_giveup_one_resource(nullptr);
    EXPECT_EQ(lines("Event_GN: srvname is null in lsx_giveup_one_resource."), 1u) << log();
    lsx_giveup_one_resource(SNMP_SERVICE_NAME);  // the first call was the one
    EXPECT_EQ(lsx_stop_list_empty(), 1);

    lsx_giveup_reset();
    op_srv_list.pop_back();
    lsx_giveup_one_resource(SNMP_SERVICE_NAME);
    EXPECT_EQ(lines("Event_GN, opsrv is null when stopping CvhaService"), 1u) << log();
    EXPECT_EQ(agent_log(), "");
}

// An ordered stop that ends during the shutdown is not one of the list: it
// is answered as usual.
TEST_F(Giveup, OrderedStopIsNotTheListsOwn) {
    build_all();
    g_cl.shutting_down = 1;
    EXPECT_EQ(lsx_stop_list_done(opr()), 0);
    EXPECT_EQ(finish_calls, 0);
}

}  // namespace
