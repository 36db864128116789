// Heartbeat-link supervision driven by "ifstat" sequences on a fake clock:
// both rule sets (break intervals, lock disk, local and serial links, unknown
// nodes and links), the link traps, and the fencing step with a fake fence
// record, a recording fence command and a fake membership. The peer's
// work-link address is the ping responder: 127.0.0.1 answers, 192.0.2.x
// cannot be reached from the sandbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "commd/tests/test_log.h"
#include "common/paths.h"
#include "common/trap.h"
#include "orc/fence.h"
#include "orc/hblink.h"
#include "orc/tests/orc_fixture.h"
#include "orc/tests/reset.h"
#include "orc/tests/state_fixture.h"
#include "tests/support/sandbox.h"

namespace {

using orc_test::web;

// A trap reduced to the four fields the tests compare. The defaulted equality lets a whole
// captured list be checked against a table row, so an extra, missing or reordered trap fails the
// comparison.
struct trap {
    int kind;
    int reason;
    std::string entity;
    std::string text;
    bool operator==(const trap&) const = default;
};

// Filled by capture_trap in the order the traps are raised and emptied in SetUp, so back() is the
// latest trap of the current case.
std::vector<trap> g_traps;

// Stands in for the trap queue and owns the message it is given. The fields are copied into
// strings because the message is released when this function returns.
void capture_trap(cvha::ha_msg_ptr msg) {
    auto text = [&msg](const char* f) {
        // An absent field reads as an empty string, which atoi turns into 0 for the two numeric
        // fields, so a message without a type shows up as kind 0 instead of crashing the test.
        const char* v = ha_msg_value(msg.get(), f);
        return std::string(v != nullptr ? v : "");
    };
    g_traps.push_back({std::atoi(text(F_SNMP_TRAP_TYPE).c_str()), std::atoi(text(F_SNMP_OCCUR_REASON).c_str()),
                       text(F_SNMP_ENTITY_NAME), text(F_SNMP_MESSAGE)});
}

// The fakes behind hblink_ops.
std::time_t g_now = 0;
// These globals are the answers and the records of the fakes below. They have to be globals
// because lambdas used as plain function pointers cannot capture anything. SetUp resets them, and
// a test sets the answers it needs after that.
int g_qdisk = 0;
int g_key_unregistered = 0;
int g_fence_ok = 0;
int g_registered = 0;
// Nodes handed to the fence command, one entry per attempt whether or not it succeeded, so the
// size also counts the retries.
std::vector<std::string> g_fenced;
// Ids of the timers that were armed, including ones removed since. A second entry therefore does
// not mean two live timers; is_source tells which still exist.
std::vector<guint> g_armed;

// The entries are matched to the members of hblink_ops by position, so a member added or moved
// there needs the same change here. Two neighbours with the same signature could otherwise be
// swapped without a compile error.
const hblink_ops kFakeOps = {
    [] { return g_now; },
    [] { return g_qdisk; },
    [](const orc_fence*) { return g_key_unregistered; },
    [](const orc_fence*) { return std::string("n2"); },
    [](orc_fence*) {
        // Only counts the call and reports success; the record itself is left as it was.
        ++g_registered;
        return 1;
    },
    [](const char* node) {
        g_fenced.emplace_back(node);
        return g_fence_ok;
    },
    [](guint ms, GSourceFunc fn, gpointer data) {
        EXPECT_EQ(ms, FENCE_TIMER_MS);
        // A real source that the test never runs: clearing it must find it.
        const guint id = g_timeout_add(ms, fn, data);
        g_armed.push_back(id);
        return id;
    },
};

// A record of the peer n2; a successful fence marks it fenced.
orc_fence* fake_fence() {
    // One static record is reused and reset on each call, so fields changed by an earlier case do
    // not leak into the next. It is not heap memory: g_cl.fence must not be deleted while it
    // points here.
    static orc_fence fence;
    fence = orc_fence{};
    fence.peer_node = "n2";
    return &fence;
}

// Id 0 means no timer and is sorted out first, because GLib rejects it as a source id. The null
// context is the default one, which is where g_timeout_add puts its sources.
bool is_source(guint id) { return id != 0 && g_main_context_find_source_by_id(nullptr, id) != nullptr; }

// One "ifstat" at a time on the fake clock (seconds from the start).
struct event {
    // Seconds after the clock value at the start of the play() call, not after the previous event.
    // In {{0, ...}, {25, ...}, {30, ...}} the last two events are 5 s apart.
    long at;
    const char* node;
    const char* link;
    const char* st;
};

class HbLink : public ::testing::Test {
protected:
    // The split-brain ping runs in a child process, so the tracking of children has to be in place
    // before the first test can start one.
    static void SetUpTestSuite() { orc_test::track_children(); }
    // Table tests call TearDown and SetUp themselves for every row, so anything a row can change
    // has to be reset here or there. The cluster is built before the links, the services and the
    // peer's address are adjusted, since those lines reach into its nodes.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::build_cluster("n1");
        // Every node: hb1 (ucast) and hb2 (mcast), both up; n1 is master.
        for (const auto& n : g_cl.node_list) {
            // Only hb2 is added by hand; hb1 already comes with the cluster. Two links per node
            // are needed for the tests to have a gap between a first and a last break.
            auto h = std::make_unique<hblink>();
            h->name = "hb2";
            h->type = 0;
            h->status = 1;
            n->hblinks.push_back(std::move(h));
        }
        // With a count of 1 the plain rule set does not declare a split brain at all, as
        // SingleLocalLinkNeverDeclares shows, so the default has to match the two links above.
        g_cl.local_hblink_count = 2;
        g_cl.system_type = "Linux";
        g_cl.snmp_srv_configured = 1;
        // The service is placed on the peer so that declaring n2 unknown has something to freeze;
        // the tests read web()->frozen for that.
        web()->run_node = "n2";
        web()->selected_node = "n2";
        peer_addr("192.0.2.2");
        trap_ring_enqueue = capture_trap;
        g_traps.clear();
        // Any start other than 0 will do: a break time of 0 means that no break is recorded, so an
        // event at offset 0 must not produce it.
        g_now = 1000000;
        g_qdisk = 0;
        g_key_unregistered = 0;
        g_fence_ok = 0;
        g_registered = 0;
        g_fenced.clear();
        g_armed.clear();
        hblink_set_ops(&kFakeOps);
    }
    // Uninstalls the fakes and the trap hook before the cluster is reset, so no later test reports
    // into this fixture's records.
    void TearDown() override {
        hblink_set_ops(nullptr);
        trap_ring_enqueue = nullptr;
        orc_test::reset_cluster();
    }

    static void peer_addr(const char* addr) { find_node_by_name("n2")->links[0]->addr = addr; }

    // Builds one report and hands it straight to the handler, without a daemon. A null argument
    // leaves its field out of the message, which is how the malformed cases are made. A failed
    // ASSERT here leaves only this helper, not the calling test.
    static void ifstat(const char* node, const char* link, const char* st) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        ASSERT_EQ(ha_msg_add(m.get(), F_TYPE, "ifstat"), HA_OK);
        // The first pair fixes the element type of the list, and the braced entries after it
        // convert to that type.
        for (const auto& [k, v] : {std::pair{"node", node}, {"ifname", link}, {"st", st}}) {
            if (v != nullptr) {
                ASSERT_EQ(ha_msg_add(m.get(), k, v), HA_OK);
            }
        }
        hblink_status_cbk(m.get());
    }

    // The events, then the answers of the pings they started.
    static void play(const std::vector<event>& events) {
        // Taken once, before the clock moves. Since g_now keeps the time of the last event
        // afterwards, consecutive calls continue the same clock: play at offset 0 and then play at
        // offset 25 puts the events 25 s apart.
        const std::time_t start = g_now;
        for (const event& e : events) {
            g_now = start + e.at;
            ifstat(e.node, e.link, e.st);
        }
        // The answer of a ping is handled on the main loop, so a check made before this wait would
        // see no declaration even where one is due.
        ASSERT_TRUE(pings_answered());
    }
    static bool pings_answered() { return orc_test::run_until([] { return hblink_pings_running() == 0; }); }

    static std::string log() { return cvha_test::log_text(); }
    static bool logged(const std::string& line) { return log().find(line) != std::string::npos; }

    // The declaration as the other units see it.
    static bool declared(const char* peer = "n2") {
        // The peer must exist in the cluster, as the result is used without a null check. All four
        // effects have to be present for true: the node, its entry in the service, its work link
        // and the log line. False means that at least one is absent, not that none took place.
        const node_struct* n = find_node_by_name(peer);
        return n->status == NODE_UNKNOWN && find_srv_nodest(web(), peer)->srvst == SRV_UNKNOWN &&
               n->links[0]->status == LINK_NOT_REPORTED && logged("set node " + std::string(peer) + " to UNKNOWN");
    }

    // Searches the whole list because link traps can be raised in the same case. The tests use it
    // with kind 17, the split-brain trap.
    static bool trap_of_kind(int kind) {
        for (const trap& t : g_traps) {
            if (t.kind == kind) return true;
        }
        return false;
    }
};

// ---------------------------------------------------------------- without worklink_hb

TEST_F(HbLink, PlainRuleSetDeclaresOnlyWhenThePeerStillAnswers) {
    // The three flags are successive stages. The break must first be longer than 20 s: a gap of
    // exactly 20 stops there, 25 passes. Then no lock disk may be in use, or the peer is not
    // pinged. Finally the ping must be answered, or nothing is declared.
    const struct {
        const char* name;
        std::vector<event> events;
        const char* addr;
        int qdisk;
        bool all_broken;  // "All hb-link had broken"
        bool pinged;
        bool split;
    } cases[] = {
        {"links 5 s apart", {{0, "n2", "hb1", "dead"}, {5, "n2", "hb2", "dead"}}, "127.0.0.1", 0, false, false, false},
        {"links 20 s apart", {{0, "n2", "hb1", "dead"}, {20, "n2", "hb2", "dead"}}, "127.0.0.1", 0, false, false,
         false},
        {"links 25 s apart, address answers", {{0, "n2", "hb1", "dead"}, {25, "n2", "hb2", "dead"}}, "127.0.0.1", 0,
         true, true, true},
        {"links 25 s apart, address silent", {{0, "n2", "hb1", "dead"}, {25, "n2", "hb2", "dead"}}, "192.0.2.2", 0,
         true, true, false},
        {"links 25 s apart, lock disk in use", {{0, "n2", "hb1", "dead"}, {25, "n2", "hb2", "dead"}}, "127.0.0.1", 1,
         true, false, false},
        {"a word beginning with dead is down", {{0, "n2", "hb1", "deadish"}, {25, "n2", "hb2", "dead!"}}, "127.0.0.1",
         0, true, true, true},
        // The return of a second link clears the break; the last break then
        // comes 5 s after the one before it.
        {"a link back in between",
         {{0, "n2", "hb1", "dead"}, {5, "n2", "hb1", "up"}, {30, "n2", "hb2", "dead"}, {35, "n2", "hb1", "dead"}},
         "127.0.0.1", 0, false, false, false},
        {"the local node's own links", {{0, "n1", "hb1", "dead"}, {25, "n1", "hb2", "dead"}}, "127.0.0.1", 0, false,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log matters as much as a fresh cluster: logged() searches all captured text, so
        // a line left by the previous row would satisfy this one.
        TearDown();
        SetUp();
        peer_addr(c.addr);
        g_qdisk = c.qdisk;
        play(c.events);
        EXPECT_EQ(logged("hblink_status_cbk: All hb-link had broken"), c.all_broken) << log();
        EXPECT_EQ(logged("remote_ip_exist: ping n2"), c.pinged);
        EXPECT_EQ(logged("hblink_status_cbk: Remote worklink ip_exist,split-brain occured"), c.split);
        EXPECT_EQ(declared(), c.split);
        EXPECT_EQ(web()->frozen, c.split ? 1 : 0);
        EXPECT_EQ(trap_of_kind(17), c.split);
        // Holds in the split rows too, and in the row where the local node's own links are the
        // ones reported dead.
        EXPECT_EQ(find_node_by_name("n1")->status, NODE_ACTIVE);
        EXPECT_TRUE(logged("worklink_hb is disabled"));
    }
}

TEST_F(HbLink, SplitBrainTrapAndBreakTimes) {
    peer_addr("127.0.0.1");
    node_struct* n2 = find_node_by_name("n2");
    play({{0, "n2", "hb1", "dead"}});
    EXPECT_EQ(n2->last_breaktime, g_now);
    // Offset 25 counts from the clock left by the first call, so hb1 breaks at 1000000 and hb2 at
    // 1000025. The gap of 25 is over the limit of 20 and the peer is pinged.
    play({{25, "n2", "hb2", "dead"}});
    EXPECT_EQ(n2->last_breaktime, g_now);  // every down case records the break
    ASSERT_FALSE(g_traps.empty());
    // Only the last trap is compared, since link traps may precede it. Its entity is n1, the node
    // that reports, not the peer it is about.
    EXPECT_EQ(g_traps.back(), (trap{17, 8, "n1", "HA believes remote node is still active, even though all "
                                                 "heartbeats have broken"}));
    EXPECT_TRUE(logged("Event_Snmp: HA believes remote node is still active"));
}

// The ping runs in a child: the handler returns at once, and the answer,
// taken on the main loop, declares only while the peer is still unheard.
TEST_F(HbLink, SplitBrainPingAnsweredOnTheLoop) {
    const struct {
        const char* name;
        const char* back_node;  // a link that returns while the ping runs
        const char* back_link;
        int qdisk;  // a lock disk taken meanwhile
        bool split;
    } cases[] = {
        {"nothing changes meanwhile", nullptr, nullptr, 0, true},
        {"a link of the peer returns", "n2", "hb1", 0, false},
        {"a lock disk comes into use", nullptr, nullptr, 1, false},
        {"a link of another node returns", "n3", "hb1", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer_addr("127.0.0.1");
        // The events are sent one by one instead of through play(), which would wait for the
        // answer and leave no moment in which the ping is still running.
        ifstat("n2", "hb1", "dead");
        g_now += 25;
        ifstat("n2", "hb2", "dead");
        EXPECT_EQ(hblink_pings_running(), 1u);
        EXPECT_FALSE(declared());
        // A second loss past the gap before the answer starts no second ping.
        g_now += 25;
        ifstat("n2", "hb2", "dead");
        EXPECT_EQ(hblink_pings_running(), 1u);
        if (c.back_node != nullptr) ifstat(c.back_node, c.back_link, "up");
        // Changed only after the ping has started. The handler saw no lock disk when it decided to
        // ping, so a row that ends undeclared shows that the condition is read again when the
        // answer arrives.
        g_qdisk = c.qdisk;
        ASSERT_TRUE(pings_answered());
        EXPECT_EQ(declared(), c.split) << log();
        EXPECT_EQ(trap_of_kind(17), c.split);
        // The same line is logged for the lock disk as for a returning link. A link of n3 does not
        // count as hearing n2, so that row still declares.
        EXPECT_EQ(logged("n2 is heard again, split brain not declared"), !c.split);
    }
}

TEST_F(HbLink, SingleLocalLinkNeverDeclares) {
    // The events and the answering address are those of the 25 s row that does declare; the number
    // of local links is the one difference.
    g_cl.local_hblink_count = 1;
    peer_addr("127.0.0.1");
    play({{0, "n2", "hb1", "dead"}, {25, "n2", "hb2", "dead"}});
    EXPECT_FALSE(logged("All hb-link had broken"));
    EXPECT_FALSE(declared());
}

TEST_F(HbLink, SerialLinkIsSharedWithTheLocalNode) {
    // Type 4 marks the serial link, and both ends need an entry of the same name, because a report
    // about the peer's end is copied to the local node's.
    for (const char* name : {"n1", "n2"}) {
        auto h = std::make_unique<hblink>();
        h->name = "/dev/ttyS0";
        h->type = 4;
        h->status = 1;
        find_node_by_name(name)->hblinks.push_back(std::move(h));
    }
    ifstat("n2", "/dev/ttyS0", "dead");
    const hblink* mine = find_node_hblink("n1", "/dev/ttyS0");
    EXPECT_EQ(find_node_hblink("n2", "/dev/ttyS0")->status, 0);
    EXPECT_EQ(mine->status, 0);
    // prev_status holds the state before the latest change: going from 1 to 0 leaves 1 here, and
    // coming back from 0 to 1 leaves 0 below.
    EXPECT_EQ(mine->prev_status, 1);
    ifstat("n2", "/dev/ttyS0", "up");
    EXPECT_EQ(mine->status, 1);
    EXPECT_EQ(mine->prev_status, 0);
    // An ordinary link is the node's own.
    ifstat("n2", "hb1", "dead");
    EXPECT_EQ(find_node_hblink("n1", "hb1")->status, 1);
}

// ---------------------------------------------------------------- traps

TEST_F(HbLink, LinkTraps) {
    // Kind 22 reports a loss and 21 a return. The reason tells the link apart: 5 and 4 for a
    // heartbeat link, 7 and 6 for the work-link heartbeat. The local node's own links raise a trap
    // only in the rows with worklink_hb set, and the last row shows the work-link trap switched
    // off.
    const struct {
        int worklink_hb;
        int whb_trap;
        const char* node;
        const char* link;
        const char* st;
        std::vector<trap> traps;
    } cases[] = {
        {0, 1, "n2", "hb1", "dead", {{22, 5, "hb1", "n2 heartbeat hb1 offline"}}},
        {0, 1, "n2", "hb1", "up", {{21, 4, "hb1", "n2 heartbeat hb1 online"}}},
        {0, 1, "n1", "hb1", "dead", {}},
        {1, 1, "n1", "hb1", "dead", {{22, 5, "hb1", "node n1 heartbeat NIC hb1 down"}}},
        {1, 1, "n1", "hb1", "up", {{21, 4, "hb1", "node n1 heartbeat NIC hb1 up"}}},
        {1, 1, "n2", "hb2", "dead", {{22, 5, "hb2", "n2 heartbeat hb2 offline"}}},
        {1, 1, "n2", "eth0", "dead", {{22, 7, "eth0", "Worklink heartbeat eth0 between n1 and n2 is offline "}}},
        {1, 1, "n2", "eth0", "up", {{21, 6, "eth0", "Worklink heartbeat eth0 between n1 and n2 is online "}}},
        {1, 1, "n1", "eth0", "dead", {{22, 7, "eth0", "n1 worklink heartbeat eth0 offline"}}},
        {1, 0, "n2", "eth0", "dead", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " " + c.link + " " + c.st + " worklink_hb " +
                     std::to_string(c.worklink_hb) + " trap " + std::to_string(c.whb_trap));
        TearDown();
        SetUp();
        g_cl.worklink_hb = c.worklink_hb;
        g_cl.worklink_hb_trap = c.whb_trap;
        ifstat(c.node, c.link, c.st);
        // The comparison is exact, so a row with an empty list demands that no trap at all was
        // raised.
        EXPECT_EQ(g_traps, c.traps) << log();
    }
}

// ---------------------------------------------------------------- with worklink_hb

TEST_F(HbLink, WorklinkRuleSetLastLinkAfterTheWorklinkHeartbeat) {
    // hb1 breaks, then the work-link heartbeat (one link left: the break
    // counts), then the last link `gap` seconds later.
    const struct {
        // The gap must lie strictly between 20 and 600 s: 21 and 599 declare, 20 and 600 do not. A
        // lock disk in use prevents the declaration even inside that range.
        long gap;
        int qdisk;
        bool split;
    } cases[] = {{20, 0, false}, {21, 0, true}, {599, 0, true}, {600, 0, false}, {21, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap) + " qdisk " + std::to_string(c.qdisk));
        TearDown();
        SetUp();
        g_cl.worklink_hb = 1;
        g_qdisk = c.qdisk;
        // The interval runs from the work-link heartbeat's break, not from hb1's. With a gap of
        // 21, eth0 breaks at 1 and hb2 at 22, and the logged interval is 21, although hb1 has been
        // down for 22 s.
        play({{0, "n2", "hb1", "dead"}, {1, "n2", "eth0", "dead"}, {1 + c.gap, "n2", "hb2", "dead"}});
        EXPECT_TRUE(logged("last break interval " + std::to_string(c.gap)));
        EXPECT_EQ(logged("heartbeat break finally, split-brain occured"), c.split) << log();
        EXPECT_EQ(declared(), c.split);
        EXPECT_EQ(web()->frozen, c.split ? 1 : 0);
        // The break time is recorded whatever the verdict, including the rows whose gap is outside
        // the range.
        EXPECT_EQ(find_node_by_name("n2")->last_breaktime, g_now);
        EXPECT_TRUE(logged("worklink_hb is enabled"));
    }
}

TEST_F(HbLink, WorklinkRuleSetHeartbeatAfterTheLastLink) {
    // Here the order is reversed: the heartbeat links go first and the work-link heartbeat last,
    // with the interval taken from the last link's break. 25 - 0 is over 20 and declares, 10 - 0
    // does not. No ping is involved, so the silent default address does not matter.
    const struct {
        const char* name;
        std::vector<event> events;
        int qdisk;
        bool split;
    } cases[] = {
        {"work-link heartbeat 25 s after the last link",
         {{0, "n2", "hb1", "dead"}, {0, "n2", "hb2", "dead"}, {25, "n2", "eth0", "dead"}}, 0, true},
        {"10 s after", {{0, "n2", "hb1", "dead"}, {0, "n2", "hb2", "dead"}, {10, "n2", "eth0", "dead"}}, 0, false},
        {"25 s after, lock disk in use",
         {{0, "n2", "hb1", "dead"}, {0, "n2", "hb2", "dead"}, {25, "n2", "eth0", "dead"}}, 1, false},
        {"a link came back",
         {{0, "n2", "hb1", "dead"}, {0, "n2", "hb2", "dead"}, {5, "n2", "hb1", "up"}, {25, "n2", "eth0", "dead"}}, 0,
         false},
        // The work-link heartbeat broke while both links were up: its break
        // is not kept, so losing both links afterwards declares nothing.
        {"work-link heartbeat first, both links up",
         {{0, "n2", "eth0", "dead"}, {10, "n2", "hb1", "dead"}, {40, "n2", "hb2", "dead"}}, 0, false},
        {"the local node", {{0, "n1", "hb1", "dead"}, {0, "n1", "hb2", "dead"}, {25, "n1", "eth0", "dead"}}, 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_cl.worklink_hb = 1;
        g_qdisk = c.qdisk;
        play(c.events);
        // The leading word worklink is what tells this line from the one logged when a heartbeat
        // link breaks last; the rest of the text is the same, and logged() matches any part of a
        // line.
        EXPECT_EQ(logged("worklink heartbeat break finally, split-brain occured"), c.split) << log();
        EXPECT_EQ(declared(), c.split);
        EXPECT_FALSE(logged("fence occured"));
    }
}

TEST_F(HbLink, WorklinkBreakTimeKeptOnlyWithFewerThanTwoLinks) {
    g_cl.worklink_hb = 1;
    node_struct* n2 = find_node_by_name("n2");
    // Both heartbeat links are still up, so this break leaves no time behind.
    play({{0, "n2", "eth0", "dead"}});
    EXPECT_EQ(n2->whb_breaktime, 0);
    EXPECT_TRUE(logged("n2 active hb_link count 2"));
    // With hb1 gone one link remains, so the repeated loss of eth0 is now kept. The clock was at
    // 1000000, which makes the stored time 1000002. Its return clears the time again.
    play({{1, "n2", "hb1", "dead"}, {2, "n2", "eth0", "dead"}});
    EXPECT_EQ(n2->whb_breaktime, g_now);
    play({{3, "n2", "eth0", "up"}});
    EXPECT_EQ(n2->whb_breaktime, 0);
    play({{4, "n2", "hb1", "up"}});
    EXPECT_EQ(n2->last_breaktime, 0);
    EXPECT_EQ(find_node_hblink("n2", "hb1")->status, 1);
}

// ---------------------------------------------------------------- malformed and unknown

TEST_F(HbLink, UnknownNodeOrLinkChangesNothing) {
    // The expected line depends on the rule set: eth0 is a known link only with worklink_hb set,
    // while n9, hb9 and eth9 are unknown in the rows that use them.
    const struct {
        int worklink_hb;
        const char* node;
        const char* link;
        const char* st;
        const char* line;
    } cases[] = {
        {0, "n9", "hb1", "dead", "node n9 is NULL"},
        {1, "n9", "hb1", "dead", "node n9 is NULL"},
        {0, "n2", "hb9", "dead", "hblink hb9 is NULL"},
        {0, "n2", "eth0", "dead", "hblink eth0 is NULL"},  // no work-link heartbeat without worklink_hb
        {1, "n2", "eth9", "dead", "hblink eth9 is NULL"},
        // A missing field's line is rate-limited across the process.
        {0, nullptr, "hb1", "dead", nullptr},
        {1, "n2", nullptr, "dead", nullptr},
        {0, "n2", "hb1", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "missing field");
        TearDown();
        SetUp();
        g_cl.worklink_hb = c.worklink_hb;
        ifstat(c.node, c.link, c.st);
        if (c.line != nullptr) {
            EXPECT_TRUE(logged(c.line)) << log();
        }
        EXPECT_TRUE(g_traps.empty());
        for (const auto& n : g_cl.node_list) {
            EXPECT_EQ(n->last_breaktime, 0);
            EXPECT_EQ(n->whb_breaktime, 0);
            // Status 1 is what SetUp gave the links, so a report that cannot be matched must not
            // mark some other link as down.
            for (const auto& h : n->hblinks) EXPECT_EQ(h->status, 1) << n->name << " " << h->name;
        }
        // The state is still sent.
        EXPECT_TRUE(std::filesystem::exists(cvha::ONLINE_STATUS_XML));
    }
    cvha_test::capture_log();
    // Called directly because the ifstat helper always builds a message and cannot pass a null
    // one.
    hblink_status_cbk(nullptr);
    EXPECT_TRUE(logged("hblink_status_cbk: msg is NULL"));
}

// ---------------------------------------------------------------- fencing

TEST_F(HbLink, FencingStep) {
    // A fence record replaces the split-brain rules. The master runs the fence command at once and
    // arms a 40 s timer only if that fails; a node that is not master runs nothing and arms 30 s.
    // Unlike a split brain, this is not stopped by a lock disk.
    const struct {
        const char* name;
        const char* master;
        int worklink_hb;
        int fence_ok;
        int qdisk;
        bool fenced;      // the fence command ran
        int countdown;    // 0: no timer
        const char* line;
    } cases[] = {
        {"master, fence succeeds", "n1", 0, 1, 0, true, 0, "hblink_status_cbk: All hb-link had broken, fence occured"},
        {"master, fence fails", "n1", 0, 0, 0, true, 40, "fence fail, set fence timer 40"},
        {"not master", "n3", 0, 1, 0, false, 30, "local node is not master, set fence timer 30"},
        {"lock disk in use: fencing all the same", "n1", 0, 0, 1, true, 40, "fence fail, set fence timer 40"},
        {"worklink_hb, master, fence fails", "n1", 1, 0, 0, true, 40, "heartbeat break finally, fence occured"},
        {"worklink_hb, not master", "n3", 1, 1, 0, false, 30, "local node is not master, set fence timer 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Has to follow SetUp, which rebuilds the cluster the record is attached to.
        g_cl.fence = fake_fence();
        g_cl.master = c.master;
        g_cl.worklink_hb = c.worklink_hb;
        g_fence_ok = c.fence_ok;
        g_qdisk = c.qdisk;
        if (c.worklink_hb) {
            // The last link goes 4 s after the work-link heartbeat, and in the other branch 1 s
            // after the first link. Both are far below the 20 s a split brain needs, so fencing
            // depends on the links being gone and not on the interval.
            play({{0, "n2", "hb1", "dead"}, {1, "n2", "eth0", "dead"}, {5, "n2", "hb2", "dead"}});
        } else {
            play({{0, "n2", "hb1", "dead"}, {1, "n2", "hb2", "dead"}});
        }
        EXPECT_TRUE(logged(c.line)) << log();
        EXPECT_EQ(g_fenced, c.fenced ? std::vector<std::string>{"n2"} : std::vector<std::string>{});
        // A successful fence leaves the peer to the membership; otherwise split brain.
        EXPECT_EQ(declared(), c.countdown != 0);
        EXPECT_EQ(g_armed.size(), c.countdown != 0 ? 1u : 0u);
        EXPECT_EQ(is_source(g_cl.fence_timer), c.countdown != 0);
        EXPECT_EQ(g_cl.fence_period, c.countdown);
        EXPECT_EQ(g_cl.fence_elapsed, 0);
        // The peer may have been set to unknown above, but by the fencing step, so neither the
        // split-brain line nor its trap may appear.
        EXPECT_FALSE(logged("split-brain occured"));
        EXPECT_FALSE(trap_of_kind(17));
    }
}

// Both kinds of heartbeat must be gone: a work-link heartbeat that broke
// while two links were up leaves no break time, and losing both links later
// neither fences nor declares.
TEST_F(HbLink, WorklinkHeartbeatLostWithTwoLinksUpNeverFences) {
    g_cl.fence = fake_fence();
    g_cl.worklink_hb = 1;
    // The fence would succeed if it were tried, so an empty g_fenced means that it was not. The
    // two links break 30 s apart, which leaves the absent work-link break time as what holds the
    // step back.
    g_fence_ok = 1;
    play({{0, "n2", "eth0", "dead"}, {10, "n2", "hb1", "dead"}, {40, "n2", "hb2", "dead"}});
    EXPECT_TRUE(g_fenced.empty());
    EXPECT_EQ(g_cl.fence_timer, 0u);
    EXPECT_FALSE(logged("fence occured"));
    EXPECT_FALSE(declared());
}

TEST_F(HbLink, FencingCancelledWithoutTheLocalKey) {
    for (int worklink_hb : {0, 1}) {
        SCOPED_TRACE(worklink_hb);
        TearDown();
        SetUp();
        g_cl.fence = fake_fence();
        g_cl.worklink_hb = worklink_hb;
        g_key_unregistered = 1;
        // The same events serve both rule sets. Without worklink_hb, eth0 is an unknown link whose
        // report changes nothing, and the loss of hb2 completes the break in either case.
        play({{0, "n2", "hb1", "dead"}, {1, "n2", "eth0", "dead"}, {2, "n2", "hb2", "dead"}});
        EXPECT_TRUE(logged("local has no register fence, the fence process is cancelled")) << log();
        EXPECT_TRUE(g_fenced.empty());
        EXPECT_EQ(g_cl.fence_timer, 0u);
        // Cancelling leaves the peer as it is: it is neither fenced nor set to unknown, and no
        // countdown will do so later.
        EXPECT_FALSE(declared());
        // A peer's link that comes back registers the key; the local node's does not.
        ifstat("n1", "hb1", "up");
        EXPECT_EQ(g_registered, 0);
        ifstat("n2", "hb1", "up");
        EXPECT_EQ(g_registered, 1);
        EXPECT_TRUE(logged("hblink active, register fence"));
    }
}

TEST_F(HbLink, FencingTwiceInOneCountdownKeepsOneTimer) {
    for (const char* master : {"n1", "n3"}) {
        SCOPED_TRACE(master);
        TearDown();
        SetUp();
        g_cl.fence = fake_fence();
        g_cl.master = master;
        play({{0, "n2", "hb1", "dead"}, {1, "n2", "hb2", "dead"}});
        ASSERT_EQ(g_armed.size(), 1u);
        const guint first = g_cl.fence_timer;
        g_cl.fence_elapsed = 6;  // three ticks of the first countdown
        // The link comes back and breaks again within the countdown.
        play({{2, "n2", "hb2", "up"}, {3, "n2", "hb2", "dead"}});
        ASSERT_EQ(g_armed.size(), 2u);
        // The first source must be removed, not merely forgotten. Were it still attached, both
        // would tick the shared fence_elapsed and the grace time would run out early.
        EXPECT_FALSE(is_source(first));
        EXPECT_TRUE(is_source(g_cl.fence_timer));
        EXPECT_EQ(g_cl.fence_timer, g_armed.back());
        EXPECT_EQ(g_cl.fence_elapsed, 0);
        EXPECT_EQ(g_cl.fence_period, std::string(master) == "n1" ? 40 : 30);
        // The master tries the fence at each of the two breaks, and both attempts fail here
        // because g_fence_ok stays 0. The other node only starts its countdown again.
        EXPECT_EQ(g_fenced.size(), std::string(master) == "n1" ? 2u : 0u);
    }
}

}  // namespace
