// The trap ring and the trap thread's routing, with a fake clock, fake sends
// and fake waits.
#include "clients/trap_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "commd/tests/test_log.h"
#include "common/paths.h"

namespace {

constexpr const char* LOCAL = "n1";

// Everything the fake callbacks read or record. A test starts a fresh scenario by assigning a new
// fake_world to the fixture's member; the callbacks refer to that member, so they stay valid and
// see the new values.
struct fake_world {
    std::time_t clock = 1000000;
    unsigned waited = 0;                 // seconds slept by the thread
    std::vector<unsigned> waits;         // every sleep
    std::vector<std::pair<int, snmp_trap_event_t>> sent;
    std::vector<std::string> forwarded;  // messages of forwarded traps
    // The ping fake counts first and compares afterwards, so 2 means that two calls fail and the
    // third answers. srv_checks_until_running works the same way.
    int pings_until_answer = 0;          // ping answers after this many calls
    int ping_calls = 0;
    int srv_checks_until_running = 0;
    int srv_checks = 0;
    std::optional<std::string> cvha_node = std::string(LOCAL);
    int runs_here = 0;
    int stop = 0;
    // Sets runs-here once the thread has slept this long (0: never).
    unsigned runs_here_after = 0;
};

class TrapRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        ring_.settings.local_node = LOCAL;
        // The wait for CvhaService is deadtime plus 30 s, hence the 150 s expected in the routing
        // table.
        ring_.settings.deadtime = 120;
        // Capturing this reference by reference binds the lambdas to world_ itself, not to the
        // local name, so they remain usable after SetUp returns.
        auto& w = world_;
        ring_.env.now = [&w] { return w.clock; };
        // Sleeping moves the fake clock, so code that compares times sees the wait pass without
        // any real delay. It is also the point where CvhaService can "arrive": once the total
        // slept reaches runs_here_after, runs_here becomes 1.
        ring_.env.wait_seconds = [&w](unsigned s) {
            w.clock += s;
            w.waited += s;
            w.waits.push_back(s);
            if (w.runs_here_after != 0 && w.waited >= w.runs_here_after) w.runs_here = 1;
        };
        ring_.env.wait_ms = [](unsigned) {};
        ring_.env.send_trap = [&w](int kind, const snmp_trap_event_t& e) {
            w.sent.emplace_back(kind, e);
            return 1;
        };
        // The null check is needed because a std::string must not be built from a null pointer; a
        // message without the text field is recorded as an empty string.
        ring_.env.send_cluster = [&w](ha_msg* m) {
            const char* text = ha_msg_value(m, F_SNMP_MESSAGE);
            w.forwarded.emplace_back(text != nullptr ? text : "");
        };
        ring_.env.ping = [&w](const std::vector<std::string>&) { return ++w.ping_calls > w.pings_until_answer ? 1 : 0; };
        ring_.env.cvhaservice_node = [&w] { return w.cvha_node; };
        ring_.env.trap_srv_running = [&w](const std::string&) {
            return ++w.srv_checks > w.srv_checks_until_running;
        };
        ring_.flags.runs_here = [&w] { return w.runs_here; };
        ring_.flags.set_runs_here = [&w] { w.runs_here = 1; };
        ring_.flags.stop = [&w] { return w.stop; };
        ring_.flags.set_stop = [&w] { w.stop = 1; };
    }

    // A trap message as the producer makes it, stamped with the fake clock.
    cvha::ha_msg_ptr trap(int kind, int reason, const std::string& node, const std::string& text,
                          const std::string& entity = "web") {
        const snmp_trap_args ev{kind, "failover", reason, entity, node, "cluster", text, "2026/12/17 10:00:00"};
        return snmp_build_trap_msg(ev, LOCAL, world_.clock);
    }
    // Plays the producer's part: builds a message and puts it into the ring. Nothing is sent until
    // the test calls snmp_trap_process_next or runs the thread.
    void queue(int kind, int reason, const std::string& node, const std::string& text,
               const std::string& entity = "web") {
        snmp_trap_ring_put(ring_, trap(kind, reason, node, text, entity));
    }
    static std::string log() { return cvha_test::log_text(); }

    snmp_trap_shared ring_;
    fake_world world_;
};

TEST_F(TrapRingTest, FullRingDropsTheNewMessageAndKeepsTheQueuedOnes) {
    for (int i = 0; i < SNMP_TRAP_SLOTS; ++i) queue(9, 0, LOCAL, "m" + std::to_string(i));
    queue(9, 0, LOCAL, "dropped");
    // The put counter stays at the number of slots, so the dropped message took no position.
    EXPECT_EQ(ring_.put.load(), static_cast<std::uint64_t>(SNMP_TRAP_SLOTS));
    EXPECT_NE(log().find("ORC main pthread want to overwrite the old non-processed trap msg, but here drop the new trap msg"),
              std::string::npos);
    // With CvhaService here, local traps are sent rather than forwarded, which makes their order
    // visible in world_.sent.
    world_.runs_here = 1;
    for (int i = 0; i < SNMP_TRAP_SLOTS; ++i) snmp_trap_process_next(ring_);
    ASSERT_EQ(world_.sent.size(), static_cast<std::size_t>(SNMP_TRAP_SLOTS));
    for (int i = 0; i < SNMP_TRAP_SLOTS; ++i) EXPECT_EQ(world_.sent[i].second.message, "m" + std::to_string(i));
    // Processed slots are reused in order.
    queue(9, 0, LOCAL, "after");
    snmp_trap_process_next(ring_);
    ASSERT_EQ(world_.sent.size(), static_cast<std::size_t>(SNMP_TRAP_SLOTS + 1));
    EXPECT_EQ(world_.sent.back().second.message, "after");
}

// A slot still held by the trap thread is skipped; the skipped position
// neither loses a queued message nor sends an old one again.
TEST_F(TrapRingTest, BusySlotIsSkippedWithoutLosingOrRepeatingMessages) {
    world_.runs_here = 1;
    queue(9, 0, LOCAL, "first");
    // Kept so that the test can change the state of this slot later, standing in for the trap
    // thread.
    snmp_trap_slot_t* first = ring_.slots[0].load();
    snmp_trap_process_next(ring_);
    ASSERT_EQ(world_.sent.size(), 1U);
    // Hold the first slot as if the thread were still sending it.
    first->state.store(SNMP_SLOT_BUSY);
    // Fills the remaining slots with m1 to m29, so the next message comes round to slot 0 again.
    for (int i = 1; i < SNMP_TRAP_SLOTS; ++i) queue(9, 0, LOCAL, "m" + std::to_string(i));
    queue(9, 0, LOCAL, "wraps");  // position 0 is busy: skipped, then the ring is full
    EXPECT_NE(log().find("is accessed by snmp thread, cannot del, insert next position"), std::string::npos);
    EXPECT_NE(log().find("but here drop the new trap msg"), std::string::npos);
    // Slot 0 now looks ready again although "first" has already been sent from it. The size check
    // below would fail if it went out a second time.
    first->state.store(SNMP_SLOT_READY);
    for (int i = 1; i < SNMP_TRAP_SLOTS; ++i) snmp_trap_process_next(ring_);
    // One call has to deliver "next", even though the busy position was passed over in between.
    queue(9, 0, LOCAL, "next");
    snmp_trap_process_next(ring_);
    std::vector<std::string> texts;
    for (const auto& s : world_.sent) texts.push_back(s.second.message);
    // With 30 slots the order is "first", m1 to m29, "next", 31 texts in all. "wraps" was dropped
    // and must not appear.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(SNMP_TRAP_SLOTS + 1));
    EXPECT_EQ(texts.front(), "first");
    EXPECT_EQ(texts[SNMP_TRAP_SLOTS - 1], "m29");
    EXPECT_EQ(texts.back(), "next");
}

TEST_F(TrapRingTest, SlotStillBeingWrittenIsCancelledAfterTenWaits) {
    queue(9, 0, LOCAL, "late");
    // Puts the slot back into the state it has while the producer is still filling it, and nothing
    // in this test ever ends that state.
    ring_.slots[0].load()->state.store(SNMP_SLOT_WRITING);
    world_.runs_here = 1;
    snmp_trap_process_next(ring_);
    EXPECT_TRUE(world_.sent.empty());
    EXPECT_EQ(world_.waited, 10U);
    EXPECT_NE(log().find("[snmp_pthread] the snmp trap message is accessed by orc main thread, send trap cancel"),
              std::string::npos);
    // A cancelled message still counts as taken. Otherwise the thread would meet the same slot
    // again on its next turn.
    EXPECT_EQ(ring_.get.load(), 1U);
}

TEST_F(TrapRingTest, SlotWrittenDuringTheWaitIsSent) {
    queue(9, 0, LOCAL, "soon");
    snmp_trap_slot_t* slot = ring_.slots[0].load();
    slot->state.store(SNMP_SLOT_WRITING);
    world_.runs_here = 1;
    // Replaces the fixture's wait so that the slot becomes ready once 3 s have been slept. A total
    // of exactly 3 shows that the state is checked again between waits instead of sleeping the
    // full ten seconds. The lambda refers to the local slot pointer, so it must not be called
    // after this test.
    ring_.env.wait_seconds = [&](unsigned s) {
        world_.waited += s;
        if (world_.waited == 3) slot->state.store(SNMP_SLOT_READY);
    };
    snmp_trap_process_next(ring_);
    ASSERT_EQ(world_.sent.size(), 1U);
    EXPECT_EQ(world_.waited, 3U);
}

// One event, the place of CvhaService, and the outcome. When sent and forwarded are both false the
// trap is dropped.
struct route_case {
    const char* name;
    int kind;
    int reason;
    const char* node;    // where the event happened
    const char* entity;
    int runs_here;
    unsigned runs_here_after;  // CvhaService arrives after this long (0: never)
    bool sent;
    bool forwarded;
    unsigned waited;
};

TEST_F(TrapRingTest, RoutingTable) {
    const route_case cases[] = {
        // An ordinary local event: sent here when CvhaService runs here, else forwarded at once.
        {"local service event, CvhaService here", 9, 0, LOCAL, "web", 1, 0, true, false, 0},
        {"local service event, CvhaService elsewhere", 9, 0, LOCAL, "web", 0, 0, false, true, 0},
        // Join: waits deadtime + 30 s for CvhaService, then forwards.
        {"local join, CvhaService never comes", 19, 0, LOCAL, "n1", 0, 0, false, true, 150},
        {"local join, CvhaService comes", 19, 0, LOCAL, "n1", 0, 4, true, false, 4},
        // Reason 14 and the NIC trap are always forwarded.
        {"reason 14 with CvhaService here", 9, 14, LOCAL, "web", 1, 0, false, true, 0},
        {"NIC trap with CvhaService here", 9, 0, LOCAL, "snmp_net_card", 1, 0, false, true, 0},
        // Another node's event: sent where CvhaService runs, dropped elsewhere after the wait.
        {"remote event, CvhaService here", 9, 0, "n2", "web", 1, 0, true, false, 0},
        {"remote event, CvhaService never comes", 9, 0, "n2", "web", 0, 0, false, false, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the fake world starts afresh for each case. The ring keeps its positions and
        // settings, so each case uses the next slot.
        world_ = fake_world{};
        world_.runs_here = c.runs_here;
        world_.runs_here_after = c.runs_here_after;
        queue(c.kind, c.reason, c.node, c.name, c.entity);
        snmp_trap_process_next(ring_);
        EXPECT_EQ(!world_.sent.empty(), c.sent);
        EXPECT_EQ(!world_.forwarded.empty(), c.forwarded);
        // The exact totals show that the wait ends as soon as CvhaService arrives: 4 s in the join
        // case, and not the full 150.
        EXPECT_EQ(world_.waited, c.waited);
        if (c.sent) {
            EXPECT_EQ(world_.sent[0].first, c.kind);
            // The system name is the sending node's, even for the event that happened on n2.
            EXPECT_EQ(world_.sent[0].second.systemName, LOCAL);
            EXPECT_EQ(world_.sent[0].second.message, c.name);
        }
        // Compares the two counters instead of a fixed number because they keep growing from case
        // to case. Equality means the trap was taken, whether it was sent, forwarded or dropped.
        EXPECT_EQ(ring_.get.load(), ring_.put.load());
    }
}

// CvhaService moving here: the node forwarded its own traps before; a
// peer's trap held for CvhaService is sent once it has come, and so is every
// later trap, of either node.
TEST_F(TrapRingTest, CvhaServiceMovingHereTakesOverTheSends) {
    queue(9, 0, LOCAL, "before");
    snmp_trap_process_next(ring_);
    EXPECT_EQ(world_.forwarded, std::vector<std::string>{"before"});
    // Counts from the total slept so far, which is still 0 because forwarding "before" took no
    // wait.
    world_.runs_here_after = 6;  // comes 6 s into the wait for the peer's trap
    queue(9, 0, "n2", "held");
    snmp_trap_process_next(ring_);
    queue(9, 0, LOCAL, "after");
    queue(9, 0, "n2", "peer after");
    snmp_trap_process_next(ring_);
    snmp_trap_process_next(ring_);
    std::vector<std::string> sent;
    for (const auto& s : world_.sent) sent.push_back(s.second.message);
    EXPECT_EQ(sent, (std::vector<std::string>{"held", "after", "peer after"}));
    // "before" stays the only forwarded trap: moving CvhaService here does not send it a second
    // time.
    EXPECT_EQ(world_.forwarded.size(), 1U);
    // The total stays at 6 s, so the peer's later trap is sent without another wait.
    EXPECT_EQ(world_.waited, 6U);
    EXPECT_EQ(ring_.get.load(), ring_.put.load());
}

TEST_F(TrapRingTest, SnmpDelayHoldsALocalTrapUntilTheDelayAfterTheEvent) {
    ring_.settings.snmpdelay = 10;
    world_.runs_here = 1;
    queue(9, 0, LOCAL, "delayed");
    world_.clock += 3;  // the thread takes it 3 s after the event
    snmp_trap_process_next(ring_);
    ASSERT_EQ(world_.sent.size(), 1U);
    // The delay runs from the event, not from the moment the thread takes the trap: an event at
    // 1000000 is due at 1000010, and at 1000003 one sleep of 7 s is left.
    EXPECT_EQ(world_.waits, std::vector<unsigned>{7});
    EXPECT_NE(log().find("SNMP delay 10 seconds to send, leaving 7 seconds."), std::string::npos);
}

TEST_F(TrapRingTest, TrapReceiverCheckWaitsEverLongerUpToFiveMinutes) {
    ring_.settings.snmptrapcheck = 1;
    ring_.settings.trap_addr_list = {"192.0.2.50"};
    world_.runs_here = 1;
    // Never answers: 2 + 3 + ... + 300 s, then the trap goes anyway.
    world_.pings_until_answer = 1000;
    queue(9, 0, LOCAL, "unanswered");
    snmp_trap_process_next(ring_);
    // The waits 2, 3, ... 300 are 299 terms averaging 151, which makes 45149 s. Five minutes is
    // the limit of a single wait, not of the total.
    EXPECT_EQ(world_.waited, (2U + 300U) * 299U / 2U);
    EXPECT_EQ(world_.sent.size(), 1U);
    EXPECT_NE(log().find("trap IP is inactive, wait time out"), std::string::npos);
    // Answers at the third ping: waits 2 and 3 s.
    world_ = fake_world{};
    world_.runs_here = 1;
    world_.pings_until_answer = 2;
    queue(9, 0, LOCAL, "answered");
    snmp_trap_process_next(ring_);
    EXPECT_EQ(world_.waits, (std::vector<unsigned>{2, 3}));
    EXPECT_NE(log().find("[snmp_pthread] trap IP is active."), std::string::npos);
}

TEST_F(TrapRingTest, TrapServicesAreAwaitedTenSecondsAtATime) {
    ring_.settings.trap_srv_list = {"db", "web"};
    world_.runs_here = 1;
    // Calls one to three fail for "db" and the fourth succeeds. The fifth is the first one for
    // "web" and succeeds at once, so three sleeps of 10 s are all there are.
    world_.srv_checks_until_running = 3;  // db fails three checks
    queue(9, 0, LOCAL, "after services");
    snmp_trap_process_next(ring_);
    EXPECT_EQ(world_.waits, (std::vector<unsigned>{10, 10, 10}));
    EXPECT_NE(log().find("[snmp_pthread] trap srv db is inactive, wait 10 seconds, count 3."), std::string::npos);
    EXPECT_NE(log().find("[snmp_pthread] trap srv db is active."), std::string::npos);
    world_ = fake_world{};
    world_.runs_here = 1;
    world_.srv_checks_until_running = 100000;
    queue(9, 0, LOCAL, "never");
    snmp_trap_process_next(ring_);
    // The total is 2990 s for the whole list, not for each of its two services. After that the
    // trap is sent anyway.
    EXPECT_EQ(world_.waited, 299U * 10U);
    EXPECT_NE(log().find("[snmp_pthread] trap srv db is inactive, wait time out."), std::string::npos);
    EXPECT_EQ(world_.sent.size(), 1U);
}

TEST_F(TrapRingTest, StateFileDecidesWhetherATrapServiceRuns) {
    const std::string path = cvha_test::make_temp_dir() + "/online_status.xml";
    // A file that cannot be read means "not running", so the caller goes on waiting.
    EXPECT_FALSE(snmp_trap_srv_running_in_file(path.c_str(), "web"));  // unreadable
    cvha_test::write_file(path,
                          "<cluster><service srvid=\"web\"><srvnode nodeid=\"n1\" status=\"0\"/>"
                          "<srvnode nodeid=\"n2\" status=\"1\"/></service>"
                          "<service srvid=\"db\"><srvnode nodeid=\"n1\" status=\"2\"/></service></cluster>");
    // One node with status 1 is enough: "web" has status 0 on n1 and 1 on n2. "db" has only status
    // 2 and does not count as running.
    EXPECT_TRUE(snmp_trap_srv_running_in_file(path.c_str(), "web"));
    EXPECT_FALSE(snmp_trap_srv_running_in_file(path.c_str(), "db"));
    // A service that a readable file does not list counts as running, so an unknown name does not
    // hold traps back.
    EXPECT_TRUE(snmp_trap_srv_running_in_file(path.c_str(), "absent"));
}

TEST_F(TrapRingTest, MissingFieldDropsTheMessageAndCountsItTaken) {
    cvha::ha_msg_ptr msg = trap(9, 0, LOCAL, "no entity");
    // Takes one field out of a complete message, so that its absence is the only reason for the
    // drop.
    ASSERT_EQ(cl_msg_remove(msg.get(), F_SNMP_ENTITY_NAME), HA_OK);
    snmp_trap_ring_put(ring_, std::move(msg));
    world_.runs_here = 1;
    snmp_trap_process_next(ring_);
    EXPECT_TRUE(world_.sent.empty());
    // The position moves on although nothing was sent, so a malformed message cannot block the
    // ones behind it.
    EXPECT_EQ(ring_.get.load(), 1U);
    EXPECT_NE(log().find("get SNMP_ENTITY_NAME field from msg failed"), std::string::npos);
}

// The thread: waits for CvhaService to run somewhere, then sends until a
// trap with reason 9 has been handled.
TEST_F(TrapRingTest, ThreadWaitsForCvhaServiceAndEndsAfterTheExitTrap) {
    // The process id keeps parallel runs apart. A leftover of the same name is unlinked first
    // because O_EXCL makes the open fail if it exists.
    const std::string name = "/cvha_test_nstored_" + std::to_string(getpid());
    (void)sem_unlink(name.c_str());
    ring_.nstored = Sem_open(name.c_str(), O_CREAT | O_EXCL, 0644, 0);
    // Checked before the thread starts: a fatal assertion returns from the test, and destroying a
    // std::thread that is not joined ends the program. Once the semaphore is open its name can go,
    // as it lives on until it is closed.
    ASSERT_NE(ring_.nstored, nullptr);
    (void)Sem_unlink(name.c_str());
    std::atomic<int> scans{0};
    // The first two scans find CvhaService nowhere and the third finds it on this node, which is
    // why exactly three scans are expected and runs_here ends up as 1.
    ring_.env.cvhaservice_node = [&scans]() -> std::optional<std::string> {
        return ++scans < 3 ? std::nullopt : std::optional<std::string>(LOCAL);
    };
    // Atomics replace the plain counters of fake_world here, since the trap thread changes them
    // while the test thread may read them.
    std::atomic<int> runs_here{0}, stop{0}, sent{0};
    std::atomic<int> last_kind{-1};
    // Returns at once and leaves world_ alone. The fixture's version would write the clock that
    // queue reads on the test thread.
    ring_.env.wait_seconds = [](unsigned) {};
    ring_.flags.runs_here = [&] { return runs_here.load(); };
    ring_.flags.set_runs_here = [&] { runs_here = 1; };
    ring_.flags.stop = [&] { return stop.load(); };
    ring_.flags.set_stop = [&] { stop = 1; };
    ring_.env.send_trap = [&](int kind, const snmp_trap_event_t&) {
        last_kind = kind;
        ++sent;
        return 1;
    };
    std::thread t([this] { snmp_trap_thread_run(ring_); });
    queue(9, 0, LOCAL, "one");
    queue(20, SNMP_REASON_EXIT, LOCAL, "exit");
    // Returns only if the exit trap ends the thread. After it the counters are final.
    t.join();
    EXPECT_EQ(scans.load(), 3);
    EXPECT_EQ(runs_here.load(), 1);
    EXPECT_EQ(sent.load(), 2);
    // The exit trap is itself sent before the thread stops: its kind 20 is the last one seen.
    EXPECT_EQ(last_kind.load(), 20);
    (void)sem_close(ring_.nstored);
}

// Producer against the thread: every message is sent once, in order, or
// dropped when the ring is full; none is sent twice.
TEST_F(TrapRingTest, ProducerAgainstThreadSendsEachMessageAtMostOnceInOrder) {
    const std::string name = "/cvha_test_stress_" + std::to_string(getpid());
    (void)sem_unlink(name.c_str());
    ring_.nstored = Sem_open(name.c_str(), O_CREAT | O_EXCL, 0644, 0);
    ASSERT_NE(ring_.nstored, nullptr);
    (void)Sem_unlink(name.c_str());
    std::atomic<int> stop{0};
    // Needs no lock: only the trap thread appends to it, and the test reads it after join.
    std::vector<int> order;
    ring_.env.wait_seconds = [](unsigned) { std::this_thread::yield(); };
    ring_.env.wait_ms = [](unsigned) { std::this_thread::yield(); };
    ring_.env.now = [] { return std::time(nullptr); };
    // Fixed at 1 so that every trap takes the sending path and none is forwarded.
    ring_.flags.runs_here = [] { return 1; };
    ring_.flags.stop = [&] { return stop.load(); };
    ring_.flags.set_stop = [&] { stop = 1; };
    ring_.env.send_trap = [&](int, const snmp_trap_event_t& e) {
        order.push_back(std::stoi(e.message));
        return 1;
    };
    std::thread t([this] { snmp_trap_thread_run(ring_); });
    constexpr int N = 3000;
    for (int i = 0; i < N; ++i) {
        queue(9, 0, LOCAL, std::to_string(i));
        // Gives the trap thread regular chances to drain the ring, so that the producer meets it
        // in varying states of fill.
        if (i % 7 == 0) std::this_thread::yield();
    }
    // The exit trap may meet a full ring: retry until the thread ends.
    while (stop.load() == 0) {
        // The text N is larger than the 0 to N-1 used above, so the exit trap fits the ascending
        // order. Several copies may be queued, but only the first may be sent, since a second N
        // would break the strict comparison.
        queue(20, SNMP_REASON_EXIT, LOCAL, std::to_string(N));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.join();
    ASSERT_FALSE(order.empty());
    // Strictly ascending numbers rule out both repeats and reordering. Gaps are allowed, because a
    // full ring drops messages.
    for (std::size_t i = 1; i < order.size(); ++i) ASSERT_LT(order[i - 1], order[i]) << "at " << i;
    EXPECT_EQ(order.back(), N);
    (void)sem_close(ring_.nstored);
}

TEST(TrapRingNames, IpcNameTakesThePrefixFromTheEnvironment) {
    // Removes any value inherited from the environment, so that the first check really sees no
    // prefix.
    unsetenv("PX_IPC_NAME");
    EXPECT_EQ(Px_ipc_name("nstored"), "/nstored");
    setenv("PX_IPC_NAME", "/tmp", 1);
    EXPECT_EQ(Px_ipc_name("nstored"), "/tmp/nstored");
    // The environment belongs to the whole process, so a value left set would reach later tests.
    unsetenv("PX_IPC_NAME");
}

}  // namespace
