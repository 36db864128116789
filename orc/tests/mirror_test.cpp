// Mirror supervision on node n1 of a two-node mirror r0 (three replication
// addresses per node, the last two as "#@" alternates): the link switch and
// choice with a ping table and a scripted command runner, the state record
// at DiskMount checks, the per-second state round from a kernel-report
// fixture, the congestion tick, and the congestion and relief children with
// a congestion script and recording tools on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/paths.h"
#include "orc/lsx_mirror.h"
#include "orc/lsx_record.h"
#include "orc/mirror_sup.h"
#include "orc/orc.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tests/orc_fixture.h"

namespace {

using strings = std::vector<std::string>;

// Link 1 of each node is the `address` line; links 2 and 3 are alternates.
constexpr const char* kRes = R"(resource r0 {
  on n1 {
    device /dev/drbd0;
    disk /dev/sdb1;
    address 198.51.100.1:7789;
    #@address 203.0.113.201:7789;
    #@address 192.0.2.1:7789;
    meta-disk internal;
  }
  on n2 {
    device /dev/drbd0;
    disk /dev/sdb1;
    address 198.51.100.2:7789;
    #@address 203.0.113.202:7789;
    #@address 192.0.2.2:7789;
    meta-disk internal;
  }
}
)";
const strings kN1 = {"198.51.100.1", "203.0.113.201", "192.0.2.1"};
const strings kN2 = {"198.51.100.2", "203.0.113.202", "192.0.2.2"};
// Each case starts with all of these answering and then erases the ones it wants silent.
const strings kAll = {"198.51.100.1", "203.0.113.201", "192.0.2.1", "198.51.100.2", "203.0.113.202", "192.0.2.2"};

// The fakes' state, read and written by the tests.
std::set<std::string> g_answering;
// Each command line in call order, failed ones included, so a test can compare both what ran and
// what did not.
std::vector<strings> g_runs;
int g_run_status = 0;           // of cvhamirror
bool g_mirror_conn = false;
// The process ids that fake_live() reports as running; erasing one plays the end of a child.
std::set<pid_t> g_live;
std::vector<unsigned> g_sleeps;
std::string g_ticks;            // 'C' congestion, 'R' relief per started check

// Follows the exit status convention: 0 for an address that answers, 1 for a silent one.
int fake_ping(const std::string& addr) { return g_answering.count(addr) != 0 ? 0 : 1; }
// Only cvhamirror takes the scripted status; any other command, such as drbdadm, succeeds.
int fake_run(const strings& argv, int, argv_output) {
    g_runs.push_back(argv);
    return argv.front() == "cvhamirror" ? g_run_status : 0;
}
// Stands for the presence of the .mirror_conn file, which marks a proxy stopped for congestion.
bool fake_conn() { return g_mirror_conn; }
bool fake_live(pid_t pid) { return g_live.count(pid) != 0; }
void fake_sleep(unsigned ms) { g_sleeps.push_back(ms); }
// Records the start but sets no child pid, so the next tick sees a busy child only when a test
// puts a pid there itself.
int fake_congest(mirror_struct*) {
    g_ticks += 'C';
    return 0;
}
int fake_relief(mirror_struct*) {
    g_ticks += 'R';
    return 0;
}
// Positional initialisation: the order must match the members of mirror_sup_ops. fake_congest and
// fake_relief have the same type, so swapping them would still compile.
const mirror_sup_ops kFakes{fake_ping, fake_run, fake_conn, fake_live, fake_sleep, fake_congest, fake_relief};

// The complete argument vector of a link switch. The address is element 4, which the switch table
// below reads back to find the link that should be marked.
strings switch_to(const std::string& addr) {
    return {"cvhamirror", "-switch-link", "r0", "-ip", addr, "-force", "-nonlog"};
}

// Node n1 with its peer n2 as master, one service db and its mirror r0. Commands, pings, sleeps
// and child starts go to the fakes, so the tests below drive the supervision by changing the
// globals and the node states.
class Mirror : public orc_test::OrcTest {
protected:
    void SetUp() override {
        OrcTest::SetUp();
        // Needs the privilege to set the host name, and the test stops here without it; 2 is the
        // length of "n1" without the terminating null.
        ASSERT_EQ(sethostname("n1", 2), 0);
        g_cl.local_node = "n1";
        // The peer is master by default, so state reports leave this node as messages that a test
        // can count.
        g_cl.master = "n2";
        g_cl.clustername = "c1";
        // Not one of the types that use the remote address mode; the proxied mirror test relies on
        // this before it changes the type to 3.
        g_cl.product_type = 2;
        g_cl.hb = &handle_;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = ops_test::capture_trap;
        ops_test::g_sent.clear();
        ops_test::g_trap_kinds.clear();
        for (const char* n : {"n1", "n2"}) {
            g_cl.node_list.push_back(malloc_node_struct(n));
            g_cl.node_list.back()->status = NODE_ACTIVE;
        }
        write(std::string(cvha::DRBD_CONF_DIR) + "/r0.res", kRes);
        // Maps the first two local addresses to interfaces. The link traps take the name eth1 from
        // the line for 198.51.100.1.
        write(cvha::MAC_LOCAL_CF, "n1 eth1 52:54:00:00:00:01 198.51.100.1\nn1 eth2 52:54:00:00:00:02 203.0.113.201\n");
        auto srv = malloc_srv_struct();
        srv->name = "db";
        // The plain pointer is taken before ownership moves into the cluster's list; it stays
        // valid until that list is cleared.
        srv_ = srv.get();
        g_cl.srv_list.push_back(std::move(srv));
        auto m = std::make_unique<mirror_struct>();
        m->name = "r0";
        m->device = "/dev/drbd0";
        m->srv = srv_;
        // n1 goes in first: local() and remote() rely on these positions.
        for (const auto& [node, addrs] : {std::pair{"n1", kN1}, std::pair{"n2", kN2}}) {
            auto st = std::make_unique<drbdnodest>();
            st->nodename = node;
            for (const auto& a : addrs) st->links.push_back({a, 0});
            m->nodes.push_back(std::move(st));
        }
        m_ = m.get();
        // The service refers to the mirror by plain pointer; the cluster's mirror list owns it.
        srv_->mirrors.push_back(m_);
        g_cl.mirror_list.push_back(std::move(m));
        g_answering = {kAll.begin(), kAll.end()};
        g_runs.clear();
        g_run_status = 0;
        g_mirror_conn = false;
        g_live.clear();
        g_sleeps.clear();
        g_ticks.clear();
        // Installed last, once the state that the fakes read has been reset.
        mirror_set_sup_ops(&kFakes);
    }
    void TearDown() override {
        mirror_set_sup_ops(nullptr);
        trap_ring_enqueue = nullptr;
        OrcTest::TearDown();
    }

    // Found by position, not by name, so it still works after a test has renamed the node to make
    // the lookup by name fail.
    drbdnodest* local() { return m_->nodes[0].get(); }
    drbdnodest* remote() { return m_->nodes[1].get(); }
    // Leaves the prev_ fields alone, since the state round itself has to fill them from these
    // values.
    static void set(drbdnodest* st, int cs, int ds, int ro) {
        st->cstate = cs;
        st->dstate = ds;
        st->role = ro;
    }
    // Counts commands by their first argument, so "connect" and "adjust" match drbdadm and
    // "-switch-link" matches cvhamirror.
    static int count_runs(const std::string& verb) {
        int n = 0;
        for (const auto& r : g_runs)
            if (r.size() > 1 && r[1] == verb) ++n;
        return n;
    }
    // Raw hits in the captured text, including a second copy of a line where the capture holds
    // two.
    static std::size_t occurrences(const std::string& line) {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    }
    // How often the line was logged (the capture may hold each line twice).
    static std::size_t count(const std::string& line) {
        // Kept across tests so that each mark is new. The full stop at its end keeps mark 1 from
        // matching inside mark 12.
        static int serial = 0;
        const std::string mark = "mirror test mark " + std::to_string(++serial) + ".";
        cl_log(LOG_INFO, "%s", mark.c_str());
        // The mark was logged once, so its hits give the copies per line. With two copies, four
        // hits of a line mean it was logged twice; zero copies would otherwise divide by zero.
        const std::size_t per_line = occurrences(mark);
        return per_line == 0 ? 0 : occurrences(line) / per_line;
    }

    srv_struct* srv_ = nullptr;
    mirror_struct* m_ = nullptr;
    hb_handle handle_{nullptr, &ops_test::kFakeOps};
};

// ---------------------------------------------------------------- link switch and choice

TEST_F(Mirror, SwitchAndChoiceTable) {
    // One row is one call: which addresses are silent, which positions already carry the switched
    // mark, and what the call must return, run, log and leave behind.
    struct Case {
        const char* name;
        strings silent;            // addresses that do not answer
        std::vector<int> switched;  // positions (0-based) marked switched on both nodes
        int status;                 // of the switch command
        int force;
        int rc;
        strings run;               // the switch command, or none
        const char* line;          // a line the call logs ("" none)
    };
    // A link is chosen when both ends at its position answer and it is not marked switched. In the
    // third row links 2 and 3 are marked, so the choice starts again among all: link 1 has a
    // silent peer, link 2 answers but is already switched, so the call returns 0 and runs nothing.
    const std::vector<Case> cases = {
        {"peer link 1 silent: the local link 2", {"198.51.100.2"}, {}, 0, 1, 0, switch_to("203.0.113.201"),
         "Event_mirror: link of mirror r0 switching from 198.51.100.1 to 203.0.113.201"},
        {"link 2 excluded as switched: link 3", {"198.51.100.2"}, {1}, 0, 1, 0, switch_to("192.0.2.1"),
         "Event_mirror: link of mirror r0 switching completed"},
        {"every other link switched: chosen again among all, already switched", {"198.51.100.2"}, {1, 2}, 0, 1, 0,
         {}, "Mirror r0 link 203.0.113.201 has been switched, do not need to switch"},
        {"a pair needs both ends: local link 2 silent", {"198.51.100.2", "203.0.113.201"}, {}, 0, 1, 0,
         switch_to("192.0.2.1"), ""},
        {"no pair answers, forced", {"198.51.100.2", "203.0.113.202", "192.0.2.2"}, {}, 0, 1, -1, {},
         "mirror r0 has no valid link"},
        {"no pair answers, not forced", {"198.51.100.2", "203.0.113.202", "192.0.2.2"}, {}, 0, 0, -1, {}, ""},
        {"switch command fails", {"198.51.100.2"}, {}, 7, 1, 7, switch_to("203.0.113.201"),
         "Event_mirror: link of mirror r0 switching failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::capture_log();
        g_answering = {kAll.begin(), kAll.end()};
        for (const auto& a : c.silent) g_answering.erase(a);
        // The mark is set on both nodes at once, since a position stands for a pair; positions not
        // listed are cleared from the previous case.
        for (const auto& n : m_->nodes)
            for (std::size_t p = 0; p < n->links.size(); ++p)
                n->links[p].switched = std::count(c.switched.begin(), c.switched.end(), static_cast<int>(p)) ? 1 : 0;
        g_runs.clear();
        g_sleeps.clear();
        g_run_status = c.status;
        m_->link_switched = 0;
        EXPECT_EQ(drbd_auto_switch_link(m_, c.force), c.rc) << log();
        EXPECT_EQ(g_runs, c.run.empty() ? std::vector<strings>{} : std::vector<strings>{c.run});
        if (*c.line != '\0') {
            EXPECT_TRUE(logged(c.line)) << log();
        }
        // An unforced call fails with the same -1 but keeps quiet about the missing link.
        if (c.force == 0) {
            EXPECT_FALSE(logged("has no valid link"));
        }
        // Only a switch command that ran and returned 0 counts as a switch. With status 7 the call
        // passes 7 on, and neither the flag nor the wait may appear.
        const bool done = !c.run.empty() && c.status == 0;
        EXPECT_EQ(m_->link_switched, done ? 1 : 0);
        // One second of waiting follows a completed switch; the other outcomes return without a
        // sleep.
        EXPECT_EQ(g_sleeps, done ? std::vector<unsigned>{1000} : std::vector<unsigned>{});
        if (done) {
            // The chosen link is marked on success, so the next choice prefers one not yet tried.
            EXPECT_EQ(find_mirror_ip(m_, c.run[4].c_str())->switched, 1);
        }
    }
}

// While the peer answers, each call adds one to link_check_count and runs nothing. Calls 1 to 10
// log counts 1 to 10, and the next one makes a choice although the peer still answers.
TEST_F(Mirror, AnsweringPeerIsCheckedTenTimesThenTheChoiceRuns) {
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(drbd_auto_switch_link(m_, 1), 0);
        EXPECT_TRUE(logged("mirror r0 remote IP 198.51.100.2 ping OK, do not need to switch. count " +
                           std::to_string(i)));
    }
    EXPECT_TRUE(g_runs.empty());
    // The 11th: the first pair that answers, which is link 1, and the count restarts.
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), 0);
    // Nothing is marked switched and all addresses answer, so the choice takes the first pair and
    // the command names link 1 itself.
    EXPECT_EQ(g_runs, std::vector<strings>{switch_to("198.51.100.1")});
    EXPECT_EQ(m_->link_check_count, 0);
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), 0);
    EXPECT_EQ(m_->link_check_count, 1);
}

TEST_F(Mirror, SwitchRefusals) {
    // With a silent peer a switch would follow at once, so an empty g_runs at the end shows that
    // the refusals stopped it.
    g_answering.erase("198.51.100.2");
    m_->splitbrain = 1;
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), -1);
    EXPECT_TRUE(logged("mirror r0 data split-brain"));
    // The split-brain is cleared before the next obstacle is set, so each message belongs to its
    // own cause.
    m_->splitbrain = 0;
    srv_->mgmt = 0;
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), -1);
    EXPECT_TRUE(logged("service db is disabled, skip mirror r0 auto switching"));
    // The service is still disabled here, but the mirror no longer refers to it, so the missing
    // service is what gets reported.
    m_->srv = nullptr;
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), -1);
    EXPECT_TRUE(logged("mirror r0 has no orc srv"));
    EXPECT_TRUE(g_runs.empty());
}

// A proxied mirror's peer address is its `outside` address, read only in the
// remote address mode of product types 3 and 5.
TEST_F(Mirror, ProxiedMirrorReadsThePeerOutsideAddress) {
    write(std::string(cvha::DRBD_CONF_DIR) + "/r0.res",
          "resource r0 {\n  proxy {\n  }\n  on n1 {\n    device /dev/drbd0;\n    address 127.0.0.1:7789;\n"
          "    outside 198.51.100.1:7789;\n  }\n  on n2 {\n    device /dev/drbd0;\n    address 127.0.0.1:7789;\n"
          "    outside 198.51.100.2:7789;\n  }\n}\n");
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), -1);
    EXPECT_TRUE(logged("read mirror r0 remote IP failed"));
    g_cl.product_type = 3;
    EXPECT_EQ(drbd_auto_switch_link(m_, 1), 0);
    EXPECT_TRUE(logged("mirror r0 remote IP 198.51.100.2 ping OK"));
}

// ---------------------------------------------------------------- state record at checks

class Record : public Mirror {
protected:
    // Starts from a healthy, connected pair, so that each test changes only the states it is
    // about.
    void SetUp() override {
        Mirror::SetUp();
        rsc_.name = "fs1";
        // The check's arguments: element 0 is the verb and element 1 the device, by which
        // record_drbd_status() finds the mirror.
        rsc_.status = {"status", "/dev/drbd0"};
        set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
        set(remote(), CS_CONNECTED, DS_UPTODATE, ROLE_SECONDARY_PRIMARY);
    }
    // Lives as long as the test, so the connection state recorded by one call is there for the
    // next, which is how an unchanged state can be told from a change.
    lsxd_op_rsc rsc_;
};

TEST_F(Record, ReconnectionOfAStandAloneMirror) {
    // Each row sets both sides' states and the silent addresses, then counts the commands that one
    // status record runs.
    struct Case {
        const char* name;
        bool mirror_conn;
        int remote_cs;
        int local_ds;
        int remote_ds;
        strings silent;
        int connects;
        int adjusts;
        int switches;  // switch commands (peer link 1 answers: only at the 11th check)
        const char* line;
    };
    // A stand-alone node reconnects when the peer waits for it or when its own data is outdated
    // and the peer's is up to date; two stand-alone sides with equal data get an adjust instead. A
    // silent address at either end stops both drbdadm commands. A silent peer leads to a link
    // switch at once, while a silent local address leads to none.
    const std::vector<Case> cases = {
        {"peer waits for us", false, CS_WFCONNECTION, DS_UPTODATE, DS_UPTODATE, {}, 1, 0, 0,
         "Event_mirror: drbdadm connect r0"},
        {"peer holds the newer data", false, CS_STANDALONE, DS_OUTDATED, DS_UPTODATE, {}, 1, 0, 0, ""},
        {"peer stands alone: adjust", false, CS_STANDALONE, DS_UPTODATE, DS_UPTODATE, {}, 0, 1, 0,
         "Event_mirror: drbdadm adjust r0"},
        {"proxy stopped for congestion: no drbdadm", true, CS_WFCONNECTION, DS_UPTODATE, DS_UPTODATE, {}, 0, 0, 0,
         "mirror r0 remote IP 198.51.100.2 ping OK"},
        {"peer silent", false, CS_WFCONNECTION, DS_UPTODATE, DS_UPTODATE, {"198.51.100.2"}, 0, 0, 1,
         "Cannot ping remote IP 198.51.100.2"},
        {"local address silent", false, CS_WFCONNECTION, DS_UPTODATE, DS_UPTODATE, {"198.51.100.1"}, 0, 0, 0,
         "Cannot ping local IP 198.51.100.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::capture_log();
        g_runs.clear();
        g_mirror_conn = c.mirror_conn;
        g_answering = {kAll.begin(), kAll.end()};
        for (const auto& a : c.silent) g_answering.erase(a);
        // A latched adjust_done would suppress the adjust of a later row, and a count carried over
        // could reach the eleventh check and add a switch.
        m_->adjust_done = 0;
        m_->link_check_count = 0;
        for (const auto& n : m_->nodes)
            for (auto& l : n->links) l.switched = 0;
        set(local(), CS_STANDALONE, c.local_ds, ROLE_PRIMARY_UNKNOWN);
        set(remote(), c.remote_cs, c.remote_ds, ROLE_SECONDARY_UNKNOWN);
        // The record succeeds in each row, also where no command runs: the reconnection does not
        // decide the result.
        EXPECT_EQ(record_drbd_status(&rsc_), 0) << log();
        EXPECT_EQ(count_runs("connect"), c.connects);
        EXPECT_EQ(count_runs("adjust"), c.adjusts);
        EXPECT_EQ(count_runs("-switch-link"), c.switches);
        if (*c.line != '\0') {
            EXPECT_TRUE(logged(c.line)) << log();
        }
        // A connect skips the link switch of the round.
        EXPECT_EQ(logged("remote IP 198.51.100.2 ping OK"), c.connects == 0 && g_answering.count("198.51.100.2") != 0)
            << log();
    }
}

TEST_F(Record, OneAdjustPerDisconnection) {
    set(local(), CS_STANDALONE, DS_UPTODATE, ROLE_PRIMARY_UNKNOWN);
    set(remote(), CS_STANDALONE, DS_UPTODATE, ROLE_SECONDARY_UNKNOWN);
    // The first round runs the adjust and sets adjust_done, which holds back the other two. All
    // three also find the peer answering, so link_check_count has risen by the time the mirror
    // reconnects.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(record_drbd_status(&rsc_), 0);
    EXPECT_EQ(count_runs("adjust"), 1);
    EXPECT_EQ(g_runs.front(), (strings{"drbdadm", "adjust", "r0"}));
    // Marked by hand, to show that a connected round clears it.
    find_mirror_ip(m_, "203.0.113.201")->switched = 1;
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
    // Seeing the mirror connected ends the disconnection: the adjust latch, the check count and
    // the switched marks all go back to 0.
    ASSERT_EQ(record_drbd_status(&rsc_), 0);
    EXPECT_EQ(m_->adjust_done, 0);
    EXPECT_EQ(m_->link_check_count, 0);
    EXPECT_EQ(find_mirror_ip(m_, "203.0.113.201")->switched, 0);
    set(local(), CS_STANDALONE, DS_UPTODATE, ROLE_PRIMARY_UNKNOWN);
    // The latch is open again, so this new disconnection gets its own adjust and the total becomes
    // 2.
    ASSERT_EQ(record_drbd_status(&rsc_), 0);
    EXPECT_EQ(count_runs("adjust"), 2);
}

// Trap kind 3 goes with the offline line and kind 4 with the online one. WFConnection sends 3, the
// repeated WFConnection nothing, SyncSource 4 and Disconnecting nothing, which gives the list 3,
// 4.
TEST_F(Record, LinkTrapsOnConnectionChanges) {
    set(local(), CS_WFCONNECTION, DS_UPTODATE, ROLE_PRIMARY_UNKNOWN);
    ASSERT_EQ(record_drbd_status(&rsc_), 0);
    EXPECT_TRUE(logged("Event_Snmp: MirrorLink eth1 of r0 is offline on n1")) << log();
    EXPECT_TRUE(logged("mirror r0 status changed: cstate:WFConnection role:Primary/Unknown dstate:UpToDate"));
    // The resource keeps the connection state as text, not as a number.
    EXPECT_EQ(rsc_.drbd_cstate, "WFConnection");
    ASSERT_EQ(record_drbd_status(&rsc_), 0);  // unchanged: no second trap
    set(local(), CS_SYNCSOURCE, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
    ASSERT_EQ(record_drbd_status(&rsc_), 0);
    EXPECT_TRUE(logged("Event_Snmp: MirrorLink eth1 of r0 is online on n1"));
    set(local(), CS_DISCONNECTING, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
    ASSERT_EQ(record_drbd_status(&rsc_), 0);  // no trap for other states
    EXPECT_EQ(ops_test::g_trap_kinds, (std::vector<int>{3, 4}));
}

TEST_F(Record, UnusableRecords) {
    struct Case {
        const char* name;
        // Spoils one thing in the fixture just before the call. The lambdas capture this and not
        // m_, so they act on the objects that the latest SetUp() built.
        std::function<void()> arrange;
        const char* line;
    };
    // In the row of the node that is not in the file, both the cluster's local name and the
    // mirror's node become n3. The state is therefore found, and the check fails only because the
    // resource file has no section for n3.
    const std::vector<Case> cases = {
        {"no device", [this] { rsc_.status = {"status"}; }, "record_drbd_status:drbd_devname is NULL"},
        {"no mirror", [this] { rsc_.status[1] = "/dev/drbd7"; }, "get /dev/drbd7 mirr NULL"},
        {"no local state", [this] { m_->nodes[0]->nodename = "n9"; }, "get r0 local drbdnodest NULL"},
        {"no peer state", [this] { m_->nodes[1]->nodename = "n9"; }, "get r0 remote drbdnodest NULL"},
        {"local node not in the file",
         [this] {
             g_cl.local_node = "n3";
             m_->nodes[0]->nodename = "n3";
         },
         "mirror r0 local node is invalid, record drbd status ignored"},
        {"not read yet", [this] { local()->dstate = DS_INIT; },
         "mirror r0 status: cstate:Connected, dstate:init, role:Primary/Secondary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::capture_log();
        c.arrange();
        EXPECT_EQ(record_drbd_status(&rsc_), -1);
        EXPECT_TRUE(logged(c.line)) << log();
        // Builds the cluster, mirror and resource again, since the row has just damaged them; the
        // log is captured afresh at the top of the loop.
        SetUp();
    }
}

// ---------------------------------------------------------------- state round

class StateRound : public Mirror {
protected:
    // Writes the report with a version line in front, so the parser has to pass over a line that
    // describes no device.
    static void report(const std::string& text) { write(cvha::PROC_DRBD, "version: 8.4.11\n" + text); }
    // Counts over everything sent since SetUp(), so the numbers expected in the tests are running
    // totals.
    static int reports() {
        int n = 0;
        for (const auto& s : ops_test::g_sent)
            if (s.get("t") == "n_chkdrbd") ++n;
        return n;
    }
};

// A row's text is the report for device 0. Of the pair after ds: only the part before the slash,
// this node's own, becomes the local disk state.
TEST_F(StateRound, ReportTextsToNumbers) {
    struct Case {
        const char* report;  // the line of minor 0, or none
        int cs, ds, ro;
    };
    // Unknown words read as init, and so does the whole state when the device is unconfigured,
    // only minor 1 is listed or there is no report. No stale value survives a failed reading.
    const std::vector<Case> cases = {
        {" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n", CS_CONNECTED, DS_UPTODATE,
         ROLE_PRIMARY_SECONDARY},
        {" 0: cs:SyncTarget ro:Secondary/Primary ds:Inconsistent/UpToDate C r-----\n", CS_SYNCTARGET,
         DS_INCONSISTENT, ROLE_SECONDARY_PRIMARY},
        {" 0: cs:WFConnection ro:Primary/Unknown ds:UpToDate/DUnknown C r-----\n", CS_WFCONNECTION, DS_UPTODATE,
         ROLE_PRIMARY_UNKNOWN},
        {" 0: cs:Bogus ro:Primary/Nobody ds:Weird/UpToDate C r-----\n", CS_INIT, DS_INIT, ROLE_INIT},
        {" 0: cs:Unconfigured\n", CS_INIT, DS_INIT, ROLE_INIT},
        {" 1: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n", CS_INIT, DS_INIT, ROLE_INIT},
        {nullptr, CS_INIT, DS_INIT, ROLE_INIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report != nullptr ? c.report : "no report");
        set(local(), CS_CONNECTED, DS_DISKLESS, ROLE_SECONDARY_SECONDARY);
        if (c.report != nullptr) {
            report(c.report);
        } else {
            // With no report file at all the round must still overwrite the state set above.
            std::remove(cvha::PROC_DRBD);
        }
        // The starting disk state and role are values that no row yields, so finding them in the
        // prev_ fields afterwards shows that they were moved there and the current ones freshly
        // read.
        drbd_check_mirror_state(m_);
        EXPECT_EQ(local()->cstate, c.cs);
        EXPECT_EQ(local()->dstate, c.ds);
        EXPECT_EQ(local()->role, c.ro);
        EXPECT_EQ(local()->prev_cstate, CS_CONNECTED);
        EXPECT_EQ(local()->prev_dstate, DS_DISKLESS);
        EXPECT_EQ(local()->prev_role, ROLE_SECONDARY_SECONDARY);
    }
    // The converters are checked on their own for words the table lacks: a disk state with or
    // without a slash, and the text "init", which maps back to CS_INIT.
    EXPECT_EQ(drbd_dstate_from_report("Outdated/UpToDate"), DS_OUTDATED);
    EXPECT_EQ(drbd_dstate_from_report("Diskless"), DS_DISKLESS);
    EXPECT_EQ(drbd_cstate_from_report("VerifyT"), CS_VERIFYT);
    EXPECT_EQ(drbd_cstate_from_report("init"), CS_INIT);
}

// Counts rounds from the first call. Rounds 1 and 2 report because the state changed; those
// reports do not restart the count, so the periodic one falls on round 30.
TEST_F(StateRound, ChangesAreReportedAtOnceAndEveryThirtyRounds) {
    // SyncSource first, so that the change to Connected in the next round is the end of a
    // resynchronisation.
    report(" 0: cs:SyncSource ro:Primary/Secondary ds:UpToDate/Inconsistent C r-----\n");
    drbd_check_mirror_state(m_);
    EXPECT_EQ(reports(), 1);
    EXPECT_TRUE(logged("mirror r0 cstate changed from init to SyncSource"));
    EXPECT_TRUE(logged("mirror r0 role changed from init to Primary/Secondary"));
    EXPECT_TRUE(logged("mirror r0 dstate changed from init to UpToDate"));
    report(" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n");
    drbd_check_mirror_state(m_);
    ASSERT_EQ(reports(), 2);
    EXPECT_EQ(ops_test::g_sent.back().get("redistribute"), "1");  // resynchronisation finished
    // States travel as numbers; 0 is Connected.
    EXPECT_EQ(ops_test::g_sent.back().get("cstate"), "0");
    EXPECT_EQ(ops_test::g_sent.back().node, "n2");
    // Rounds 3 to 29: 27 unchanged rounds without a report.
    for (int round = 3; round < 30; ++round) drbd_check_mirror_state(m_);
    EXPECT_EQ(reports(), 2);
    drbd_check_mirror_state(m_);  // the 30th round
    ASSERT_EQ(reports(), 3);
    EXPECT_EQ(ops_test::g_sent.back().get("redistribute"), "0");
    // The count starts again after the periodic report: 29 quiet rounds, then another report.
    for (int round = 1; round < 30; ++round) drbd_check_mirror_state(m_);
    EXPECT_EQ(reports(), 3);
    drbd_check_mirror_state(m_);
    EXPECT_EQ(reports(), 4);
}

// The peer's half of the record comes from its own reports. Once the node is dead none will
// follow, so the round has to reset that half itself.
TEST_F(StateRound, ADeadPeerReadsInitAndTheStateIsSynchronised) {
    report(" 0: cs:WFConnection ro:Primary/Unknown ds:UpToDate/DUnknown C r-----\n");
    set(remote(), CS_CONNECTED, DS_UPTODATE, ROLE_SECONDARY_PRIMARY);
    find_node_by_name("n2")->status = NODE_DEAD;
    drbd_check_mirror_state(m_);
    EXPECT_EQ(remote()->cstate, CS_INIT);
    EXPECT_EQ(remote()->dstate, DS_INIT);
    EXPECT_EQ(remote()->role, ROLE_INIT);
    // The last known state moves to the prev_ field, as in an ordinary change.
    EXPECT_EQ(remote()->prev_cstate, CS_CONNECTED);
    EXPECT_EQ(count("Event_mirror: set mirror r0 cs/ds/ro status to init due to the node n2 is dead."), 1u);
    // 22 is the number of the init state; finding it in the file shows that the reset was
    // synchronised.
    const std::string state = cvha_test::read_file(cvha::ONLINE_STATUS_XML);
    EXPECT_NE(state.find("cstate=\"22\""), std::string::npos) << state;
    drbd_check_mirror_state(m_);  // already init: neither again nor another sync
    EXPECT_EQ(count("status to init due to the node"), 1u);
    // An unknown node is treated like a dead one. The peer's state must be made live again first,
    // because a state already at init is passed over.
    find_node_by_name("n2")->status = NODE_UNKNOWN;
    set(remote(), CS_CONNECTED, DS_UPTODATE, ROLE_SECONDARY_PRIMARY);
    drbd_check_mirror_state(m_);
    EXPECT_TRUE(logged("due to the node n2 is unknown."));
}

// The master's own round changes the record its report would change: the
// round itself sends the state to the others.
TEST_F(StateRound, TheMastersOwnChangeIsSynchronised) {
    // This node is now the master, so its round changes the cluster's record directly.
    g_cl.master = "n1";
    report(" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n");
    drbd_check_mirror_state(m_);
    const std::string state = cvha_test::read_file(cvha::ONLINE_STATUS_XML);
    EXPECT_NE(state.find("cstate=\"0\""), std::string::npos) << state;
    // Removed so that its absence after the next round proves that an unchanged state is not
    // written again.
    std::remove(cvha::ONLINE_STATUS_XML);
    drbd_check_mirror_state(m_);  // unchanged: nothing to send
    EXPECT_NE(access(cvha::ONLINE_STATUS_XML, F_OK), 0);
}

TEST_F(StateRound, LinkWatchSwitchesOnlyWhenAllowedAndThePeerIsSilent) {
    report(" 0: cs:WFConnection ro:Primary/Unknown ds:UpToDate/DUnknown C r-----\n");
    g_answering.erase("198.51.100.2");
    drbd_check_mirror_state(m_);
    EXPECT_TRUE(g_runs.empty());  // mirror_link_fast_switch off
    // From here the round may switch links; the earlier round with the same silent peer ran
    // nothing.
    g_cl.mirror_link_fast_switch = 1;
    srv_->mgmt = 0;
    // Fifteen refused rounds leave one line, so the refusal is logged sparingly and not once a
    // second.
    for (int i = 0; i < 15; ++i) drbd_check_mirror_state(m_);
    EXPECT_EQ(count("service db is disabled, skip mirror r0 auto switching"), 1u);
    EXPECT_TRUE(g_runs.empty());
    srv_->mgmt = 1;
    // The peer is silent, so the first permitted round switches without counting ten checks.
    drbd_check_mirror_state(m_);
    EXPECT_EQ(g_runs, std::vector<strings>{switch_to("203.0.113.201")});
    EXPECT_EQ(m_->link_switched, 1);
    // A connected report clears both the mirror's flag and the link's mark, which makes link 2
    // available to a later choice.
    report(" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n");
    drbd_check_mirror_state(m_);
    EXPECT_EQ(m_->link_switched, 0);
    EXPECT_EQ(find_mirror_ip(m_, "203.0.113.201")->switched, 0);
}

TEST_F(StateRound, MirrorWithoutServiceOrLocalState) {
    report(" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n");
    m_->srv = nullptr;
    for (int i = 0; i < 30; ++i) drbd_check_mirror_state(m_);
    // Two lines for thirty rounds: the complaint is repeated now and then, not in each round.
    EXPECT_EQ(count("mirror r0 has no orc srv"), 2u);
    EXPECT_EQ(local()->cstate, CS_INIT);  // not read
    EXPECT_EQ(reports(), 0);
    // The service is still missing, yet the line about the local state appears, so that lookup is
    // not held back by the service check.
    m_->nodes[0]->nodename = "n9";
    drbd_check_mirror_state(m_);
    EXPECT_TRUE(logged("get mirror r0 nodest from nodest_list failed"));
}

TEST_F(StateRound, CheckTimerEndsWithoutMirrors) {
    report(" 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n");
    // TRUE keeps a GLib timer running and FALSE removes it, so the timer ends itself once there is
    // nothing left to check.
    EXPECT_EQ(mirror_check_timer(nullptr), TRUE);
    EXPECT_EQ(local()->cstate, CS_CONNECTED);
    // Destroys the mirror, which the list owns: m_, local() and remote() must not be used after
    // this.
    g_cl.mirror_list.clear();
    EXPECT_EQ(mirror_check_timer(nullptr), FALSE);
}

// ---------------------------------------------------------------- congestion tick

TEST_F(Mirror, CongestionTickSequence) {
    // Each character of file is one tick, and started collects the checks that those ticks began,
    // in order.
    struct Case {
        const char* name;
        const char* file;  // per tick: '+' .mirror_conn present, '-' absent
        const char* started;
    };
    // With the proxy stopped only every fourth tick starts a relief check, so eight ticks start
    // two. In the last row the first tick gives C, the four stopped ticks together give one R and
    // the two final ticks give C each.
    const std::vector<Case> cases = {
        {"proxy running: a congestion check every tick", "----", "CCCC"},
        {"proxy stopped: a relief check every fourth tick", "++++++++", "RR"},
        {"file removed mid-count: the checks go on", "++-+++++", "CR"},
        {"stopped after congestion, then relieved", "-++++--", "CRCC"},
    };
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with an empty count, or ticks left from the row before would bring its
        // first relief check forward.
        m_->congest_ticks = 0;
        g_ticks.clear();
        for (const char* f = c.file; *f != '\0'; ++f) {
            g_mirror_conn = *f == '+';
            // The return value is checked on each tick: the timer must stay armed whatever it
            // started.
            EXPECT_EQ(mirror_congest_timer(nullptr), TRUE);
        }
        EXPECT_EQ(g_ticks, c.started);
    }
}

TEST_F(Mirror, CongestionTickSkipsBusyChildrenAndSecondaries) {
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_SECONDARY_PRIMARY);
    (void)mirror_congest_timer(nullptr);
    EXPECT_EQ(g_ticks, "");
    // A secondary does not even advance the round counter.
    EXPECT_EQ(m_->round, 0);
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_UNKNOWN);
    // A pid that is still alive blocks a new check, so at most one congestion child works on the
    // mirror at a time.
    m_->congest_pid = 4242;
    g_live = {4242};
    (void)mirror_congest_timer(nullptr);
    EXPECT_TRUE(logged("mirror r0 is checking by congestion child process 4242"));
    EXPECT_EQ(g_ticks, "");
    g_live.clear();  // ended: forgotten, and a new check starts
    (void)mirror_congest_timer(nullptr);
    // The dead pid is replaced by -1. It stays -1 after the new start only because the fake
    // records no pid.
    EXPECT_EQ(m_->congest_pid, -1);
    EXPECT_EQ(g_ticks, "C");
    // The relief child has its own pid field and blocks the tick in the same way.
    m_->not_congest_pid = 4343;
    g_live = {4343};
    (void)mirror_congest_timer(nullptr);
    EXPECT_TRUE(logged("mirror r0 is checking by not-congestion child process 4343"));
    // The round counter runs up to 100 and then returns to 1, not to 0.
    m_->round = 100;
    g_live.clear();
    (void)mirror_congest_timer(nullptr);
    EXPECT_EQ(m_->round, 1);
}

// ---------------------------------------------------------------- congestion children

// Real children: the script's exit code (or "hang") comes from a control
// file; cvhamirror and cvhahide on PATH record their arguments, and the
// recording cvhahide keeps .mirror_conn as the tool does.
class Children : public Mirror {
protected:
    // Replaces the fakes by the real operations, so the checks fork. Children are tracked before
    // the first one starts, since the tracker is what resets the mirror's pid when a child ends.
    void SetUp() override {
        Mirror::SetUp();
        orc_test::track_children();
        mirror_set_sup_ops(nullptr);
        dir_ = cvha_test::make_temp_dir();
        const std::string calls = dir_ + "/calls";
        tool("cvhamirror", "echo \"cvhamirror $*\" >>" + calls + "\nexit 0\n");
        // The arguments are verb, key and value: -add writes "mirror_conn 0" to the file and
        // -delete removes it. The relief check looks for that file.
        tool("cvhahide", "echo \"cvhahide $*\" >>" + calls +
                             "\ncase \"$1\" in -add) echo \"$2 $3\" >" + cvha::MIRROR_CONN +
                             ";; -delete) rm -f " + cvha::MIRROR_CONN + ";; esac\n");
        // For "hang" the script writes its own pid and then replaces itself by sleep through exec,
        // so the recorded pid is that of the sleeping process and not of a shell waiting for it.
        write(MIRROR_CONGEST_SCRIPT, "c=$(cat " + dir_ + "/code)\n[ \"$c\" = hang ] && echo $$ >" + dir_ +
                                         "/hung && exec sleep 30\nexit $c\n");
        // PATH must be set in the environment, as the result goes straight into a string.
        old_path_ = std::getenv("PATH");
        // The recording tools come first on PATH, so they are found before any installed ones,
        // while cat and sleep still resolve.
        setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
        set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
        m_->round = 1;  // a logging round
    }
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        // Puts back the default time limit and log, which the test of the hanging script changes
        // for the whole process.
        mirror_set_child_alarm(MIRROR_CHILD_ALARM_S, cvha::HA_LOG);
        // Children are reaped before the base class tears down, because the tracker writes into
        // pid fields that belong to the mirror.
        orc_test::reap_children();
        Mirror::TearDown();
    }
    // Mode 0755 makes the script executable. A second call with the same name replaces the tool,
    // which is how one test makes cvhamirror fail.
    void tool(const std::string& name, const std::string& body) {
        cvha_test::write_file(dir_ + "/" + name, "#!/bin/sh\n" + body, 0755);
    }
    void code(const std::string& c) { write(dir_ + "/code", c + "\n"); }
    // The record is not cleared between checks, so an expected text repeats the calls of the
    // earlier ones.
    std::string calls() { return cvha_test::read_file(dir_ + "/calls"); }
    // Runs a check to its end (the tracker clears the pid).
    void run_check(bool congestion) {
        ASSERT_EQ(congestion ? drbd_deal_with_congestion(m_) : drbd_deal_with_not_congestion(m_), 0);
        // A reference, so the wait below sees the tracker change the field; a copy would keep the
        // child's pid and time out.
        pid_t& pid = congestion ? m_->congest_pid : m_->not_congest_pid;
        // The parent must have recorded the child by the time the call returns, or a following
        // tick could start a second one.
        EXPECT_GT(pid, 0);
        ASSERT_TRUE(orc_test::run_until([&] { return pid == -1; }));
    }

    std::string dir_;
    std::string old_path_;
};

TEST_F(Children, CongestionStopsTheProxyAndReliefStartsIt) {
    // Exit code 1 means congested and leads to a stop; 0 means relieved and leads to a start.
    code("1");
    run_check(true);
    EXPECT_EQ(calls(), "cvhamirror -proxy-stop r0 -node all -nonlog\ncvhahide -add mirror_conn 0 -nonlog\n");
    // The key is added only after the proxy stop has succeeded; its presence turns the later ticks
    // to relief checks.
    EXPECT_EQ(cvha_test::read_file(cvha::MIRROR_CONN), "mirror_conn 0\n");
    EXPECT_TRUE(logged("deal with congestion of r0")) << log();
    EXPECT_TRUE(logged("congestion script return 1"));
    EXPECT_TRUE(logged("disconnect proxy r0 complete"));
    code("0");
    run_check(false);
    // The start mirrors the stop: first the proxy, then the key. The first two lines are still
    // those of the congestion check.
    EXPECT_EQ(calls(), "cvhamirror -proxy-stop r0 -node all -nonlog\ncvhahide -add mirror_conn 0 -nonlog\n"
                       "cvhamirror -proxy-start r0 -node all -nonlog\ncvhahide -delete mirror_conn -nonlog\n");
    EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
    EXPECT_TRUE(logged("connect proxy r0 complete"));
    run_check(false);  // no key left: cancelled
    EXPECT_TRUE(logged("mirror r0 connect proxy cancel"));
}

TEST_F(Children, FailedProxyStopRecordsNothing) {
    // Replaces the tool from SetUp() by one that records its call and then fails.
    tool("cvhamirror", "echo \"cvhamirror $*\" >>" + dir_ + "/calls\nexit 3\n");
    code("1");
    run_check(true);
    EXPECT_EQ(calls(), "cvhamirror -proxy-stop r0 -node all -nonlog\n");
    EXPECT_TRUE(logged("disconnect proxy r0 failed"));
    // Without the key the proxy still counts as running, so congestion checks continue and can try
    // the stop again.
    EXPECT_NE(access(cvha::MIRROR_CONN, F_OK), 0);
}

TEST_F(Children, NothingRunsOnTheSecondaryOrWithoutAnAnswer) {
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_SECONDARY_PRIMARY);
    code("1");
    run_check(true);
    EXPECT_TRUE(logged("n1 is not primary, cannot disconnect mirror r0"));
    // Gives the relief check something to undo; without the key it would be cancelled before the
    // role mattered.
    write(cvha::MIRROR_CONN, "mirror_conn 0\n");
    code("0");
    run_check(false);
    EXPECT_TRUE(logged("n1 is not primary, cannot connect mirror r0"));
    set(local(), CS_CONNECTED, DS_UPTODATE, ROLE_PRIMARY_SECONDARY);
    // 100 is neither the congested nor the relieved answer, so neither child may act on it.
    code("100");
    run_check(true);
    run_check(false);
    // With the script gone the check gets no exit code from it, and this too must end without a
    // call.
    std::remove(MIRROR_CONGEST_SCRIPT);
    run_check(true);
    // Covers all five checks of this test, as the record is never cleared.
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(count("congestion script return"), 1u);  // the secondary's answer 1
}

TEST_F(Children, AScriptThatNeverEndsIsAbandoned) {
    // One second instead of the default limit, and the child's message goes to the captured log,
    // where the test can read it.
    mirror_set_child_alarm(1, cvha_test::log_path());
    code("hang");
    ASSERT_EQ(drbd_deal_with_congestion(m_), 0);
    // Copied at once, because the field goes back to -1 when the child ends and the log line names
    // this pid.
    const pid_t pid = m_->congest_pid;
    ASSERT_TRUE(orc_test::run_until([&] { return m_->congest_pid == -1; }));
    EXPECT_TRUE(logged("WARN: child process " + std::to_string(pid) +
                       " deal with mirror congestion timeout, exit"))
        << log();
    EXPECT_EQ(calls(), "");
    // The hanging script ended with its check.
    const std::string hung = cvha_test::read_file(dir_ + "/hung");
    // Shows that the script really reached its hanging branch; otherwise the check on its end
    // would prove nothing.
    ASSERT_FALSE(hung.empty());
    const std::string stat = "/proc/" + std::to_string(std::stol(hung)) + "/stat";
    const auto ended = [&] {
        const std::string s = cvha_test::read_file(stat);
        // In the stat line the command name stands in parentheses and may contain one itself, so
        // the last closing one marks its end; the state letter follows it.
        const auto close = s.rfind(')');
        // An empty text means the process is gone. State Z means it has ended but has not been
        // reaped yet, which counts as ended here.
        return s.empty() || (close != std::string::npos && s.compare(close, 4, ") Z ") == 0);
    };
    // Polls ten times a second for at most 300 rounds, 30 seconds, and leaves as soon as the
    // process has ended.
    for (int i = 0; i < 300 && !ended(); ++i) usleep(100 * 1000);
    EXPECT_TRUE(ended()) << cvha_test::read_file(stat);
}

}  // namespace
