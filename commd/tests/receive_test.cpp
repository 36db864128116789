// Reception of cluster messages: acceptance checks, sequence and generation
// tracking, the missing table, hold-back of client-status notices, the
// handler table, and the read-channel intake with authentication.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/packet_log.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/send.h"
#include "commd/testopts.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

struct delivery {
    int cls;
    std::string type;
    std::string seq;
    std::string iface;
};

struct sent_msg {
    std::string type;
    std::string dest;
    std::string first;
    std::string last;
    std::string info;
};

std::vector<delivery> deliveries;
std::vector<sent_msg> sent;
longclock_t fake_now = 0;

std::string field(const ha_msg* m, const char* name) {
    const char* v = ha_msg_value(m, name);
    return v != nullptr ? v : "";
}

// Liveness's link notices ("ifstat") are its own tests' concern.
void record_delivery(ha_msg* m, int cls, const char* iface) {
    if (field(m, F_TYPE) == "ifstat") return;
    deliveries.push_back({cls, field(m, F_TYPE), field(m, F_SEQ), iface});
}

int record_send(ha_msg* msg, msg_origin) {
    ha_msg_ptr m(msg);
    sent.push_back({field(m.get(), F_TYPE), field(m.get(), F_TO), field(m.get(), F_FIRSTSEQ),
                    field(m.get(), F_LASTSEQ), field(m.get(), F_COMMENT)});
    return 1;
}

longclock_t clock_now() { return fake_now; }

std::string hex(unsigned long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

class Reception : public cvha_test::DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        debug_level = 1;
        add_test_medium("eth1");
        add_test_medium("eth2");
        add_test_nodes({"n1", "n2", "n3"});
        for (int i = 0; i < config->nodecount; ++i) config->nodes[static_cast<size_t>(i)].last_status_time = 0;
        n2 = cvha::lookup_node("n2");
        cvha::comm_up = 1;
        deliveries.clear();
        sent.clear();
        fake_now = msto_longclock(1000000);
        cvha::DaemonOps ops;
        ops.deliver = record_delivery;
        ops.now = clock_now;
        ops.send_cluster_msg = record_send;
        cvha::set_daemon_ops(ops);
        cvha::register_message_handlers();
        cvha::packet_log_limiter() = cvha::LogLimiter{};
    }

    // A message from `src`; an empty value leaves the field out.
    static ha_msg_ptr make(const std::string& type, const std::string& src, const std::string& seq,
                           const std::string& hg = "1",
                           std::vector<std::pair<const char*, std::string>> extra = {}) {
        ha_msg_ptr m = cvha::make_ha_msg();
        if (!type.empty()) ha_msg_add(m.get(), F_TYPE, type.c_str());
        if (!src.empty()) ha_msg_add(m.get(), F_ORIG, src.c_str());
        ha_msg_add(m.get(), F_TIME, "6762a1b0");
        if (!seq.empty()) ha_msg_add(m.get(), F_SEQ, seq.c_str());
        if (!hg.empty()) ha_msg_add(m.get(), F_HBGENERATION, hg.c_str());
        for (auto& [name, value] : extra) ha_msg_add(m.get(), name, value.c_str());
        return m;
    }

    hb_link* link(node_info* n, const char* name) { return cvha::lookup_iface(n, name); }

    // As after a status of n2 sent when make() stamps its messages.
    void n2_status_heard() {
        n2->status_stamp = 0x6762a1b0;
        n2->last_status_time = fake_now;
    }

    // What liveness does to a node it declares dead.
    static void declare_dead(node_info* n) {
        n->status = "dead";
        n->status_stamp = 0;
        n->heard = 0;
        cvha::reset_node_tracking(n);
    }

    // A message of n2 through eth1 (or the link given); a status message
    // says "active", as the status handler needs a status.
    void from_n2(const std::string& type, unsigned long seq, const std::string& hg = "1",
                 const char* via = "eth1", std::vector<std::pair<const char*, std::string>> extra = {}) {
        if (type == T_STATUS) extra.emplace_back(F_STATUS, "active");
        ha_msg_ptr m = make(type, "n2", hex(seq), hg, std::move(extra));
        cvha::process_clustermsg(m.get(), link(n2, via));
    }

    std::vector<int> classes() const {
        std::vector<int> out;
        for (const auto& d : deliveries) out.push_back(d.cls);
        return out;
    }

    static bool logged(const std::string& text) {
        return cvha_test::log_text().find(text) != std::string::npos;
    }

    static size_t count_logged(const std::string& text) {
        const std::string log = cvha_test::log_text();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    node_info* n2 = nullptr;
};

TEST_F(Reception, FirstMessageWhateverItsSeqThenInOrder) {
    from_n2("app", 0x50);
    const size_t link_up_lines = count_logged("Link n2:eth1 up.");
    EXPECT_GT(link_up_lines, 0u);
    from_n2("app", 0x51);
    EXPECT_EQ(classes(), (std::vector<int>{1, 1}));
    EXPECT_EQ(n2->highest_seq, 0x51u);
    EXPECT_EQ(n2->last_medium, "eth1");
    EXPECT_EQ(n2->heard, 1);
    EXPECT_EQ(link(n2, "eth1")->status, "up");
    EXPECT_EQ(link(n2, "eth2")->status, "dead");
    EXPECT_EQ(link(n2, "eth1")->last_arrival, fake_now);
    EXPECT_EQ(count_logged("Link n2:eth1 up."), link_up_lines);  // only on the change
    EXPECT_TRUE(sent.empty());
}

TEST_F(Reception, MalformedMessagesAreRejected) {
    struct rejected {
        const char* what;
        std::string type, src, seq, hg;
        int cls;          // 0: not delivered at all
        const char* log;  // "" for a silent drop
    };
    const std::vector<rejected> cases = {
        {"no type", "", "n2", "5", "1", 0, "process_clustermsg: missing from/ts/type: iface eth1, from n2"},
        {"no origin", "app", "", "5", "1", 0, "process_clustermsg: missing from/ts/type: iface eth1, from <?>"},
        {"no seq", "app", "n2", "", "1", 0, "process_clustermsg: missing seqno: iface eth1, from n2"},
        {"seq not hex", "app", "n2", "zz", "1", 0, "process_clustermsg: has bad cseq: iface eth1, from n2"},
        {"seq zero", "app", "n2", "0", "1", 4, "should_drop_message: bad sequence number"},
        {"generation not hex", "app", "n2", "5", "xyz", 4, "should_drop_message: bad generation number"},
        {"unknown node", "app", "n9", "5", "1", 0, "ERROR, process_status_message: bad node [n9] in message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cvha_test::capture_log();
        cvha::packet_log_limiter() = cvha::LogLimiter{};
        deliveries.clear();
        ha_msg_ptr m = make(c.type, c.src, c.seq, c.hg);
        ha_msg_add(m.get(), F_AUTH, "1 0123456789abcdef0123456789abcdef01234567");
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
        EXPECT_EQ(classes(), c.cls == 0 ? std::vector<int>{} : std::vector<int>{c.cls});
        EXPECT_TRUE(logged(c.log)) << cvha_test::log_text();
        // One line names the fault; the message itself (its digest) is never logged.
        EXPECT_EQ(cvha_test::log_text().find("0123456789abcdef"), std::string::npos) << cvha_test::log_text();
        EXPECT_FALSE(n2->seq_seen);
    }
    // A zero or unreadable time stamp is dropped silently.
    for (const char* ts : {"0", "q"}) {
        ha_msg_ptr m = make("app", "n2", "5");
        ha_msg_mod(m.get(), F_TIME, ts);
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
    }
    EXPECT_FALSE(n2->seq_seen);
    // No link: logged with "?".
    ha_msg_ptr m = make("app", "n2", "");
    cvha::process_clustermsg(m.get(), nullptr);
    EXPECT_TRUE(logged("process_clustermsg: missing seqno: iface ?, from n2"));

    // A flood of one refused kind costs one line (per 10 s).
    cvha_test::capture_log();
    cvha::packet_log_limiter() = cvha::LogLimiter{};
    size_t after_first = 0;
    for (int i = 0; i < 100; ++i) {
        ha_msg_ptr zero = make("app", "n2", "0");
        cvha::process_clustermsg(zero.get(), link(n2, "eth1"));
        if (i == 0) after_first = count_logged("should_drop_message: bad sequence number");
    }
    EXPECT_GT(after_first, 0u);
    EXPECT_EQ(count_logged("should_drop_message: bad sequence number"), after_first);
}

TEST_F(Reception, GapIsRequestedAndFilledByLatePackets) {
    from_n2("app", 10);
    from_n2("app", 15);
    EXPECT_TRUE(logged("WARN: 4 lost packet(s) for [n2] [10:15]"));
    EXPECT_TRUE(logged("Rexmit [n2] [11:14] msgs"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "NS_rexmit");
    EXPECT_EQ(sent[0].dest, "n2");
    EXPECT_EQ(sent[0].first, "11");
    EXPECT_EQ(sent[0].last, "14");
    EXPECT_EQ(n2->last_rexmit_request, fake_now);
    EXPECT_EQ(n2->missing_count, 4);
    EXPECT_EQ(n2->lowest_missing, 11u);
    EXPECT_EQ(n2->highest_seq, 15u);

    from_n2("app", 12, "1", "eth2");  // fills a hole in the middle
    EXPECT_EQ(n2->missing_count, 4);
    EXPECT_EQ(n2->lowest_missing, 11u);
    from_n2("app", 11);
    EXPECT_EQ(n2->lowest_missing, 13u);
    from_n2("app", 14);  // the highest used slot: the count shrinks past the empty ones
    EXPECT_EQ(n2->missing_count, 3);
    EXPECT_FALSE(logged("No pkts missing from n2!"));
    from_n2("app", 13);
    EXPECT_EQ(n2->missing_count, 0);
    EXPECT_EQ(n2->lowest_missing, 0u);
    const size_t none_missing_lines = count_logged("No pkts missing from n2!");
    EXPECT_GT(none_missing_lines, 0u);
    EXPECT_EQ(classes(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(n2->highest_seq, 15u);
    EXPECT_EQ(link(n2, "eth2")->status, "up");

    from_n2("app", 13);  // again: a duplicate now
    EXPECT_EQ(deliveries.back().cls, 8);
    EXPECT_EQ(count_logged("No pkts missing from n2!"), none_missing_lines);
}

TEST_F(Reception, FiveHundredMissingAreTrackedMoreResetTheTracking) {
    from_n2("app", 1000);
    from_n2("app", 1501);  // 500 missing
    EXPECT_EQ(n2->missing_count, 500);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "1001");
    EXPECT_EQ(sent[0].last, "1500");
    EXPECT_EQ(n2->highest_seq, 1501u);

    from_n2("app", 2003);  // 501 missing
    EXPECT_TRUE(logged("lost a lot of packets, not rexmit those msgs!"));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(n2->missing_count, 0);
    EXPECT_EQ(n2->lowest_missing, 0u);
    EXPECT_EQ(n2->highest_seq, 2003u);
    EXPECT_EQ(n2->last_rexmit_request, 0u);
    EXPECT_EQ(classes(), (std::vector<int>{1, 1, 1}));
}

TEST_F(Reception, GapInOwnMessagesOnlyRestartsTracking) {
    ha_msg_ptr a = make("app", "n1", "5");
    ha_msg_ptr b = make("app", "n1", "9");
    ha_msg_ptr c = make("app", "n1", "3");
    ha_msg_ptr d = make("app", "n1", "a");
    cvha::process_clustermsg(a.get(), nullptr);
    cvha::process_clustermsg(b.get(), nullptr);
    EXPECT_FALSE(curnode->seq_seen);
    EXPECT_EQ(curnode->missing_count, 0);
    EXPECT_TRUE(sent.empty());
    // Copies of what was sent before (a medium that loops back) stay duplicates.
    cvha::process_clustermsg(c.get(), nullptr);
    cvha::process_clustermsg(b.get(), link(curnode, "eth1"));
    cvha::process_clustermsg(d.get(), nullptr);
    EXPECT_EQ(curnode->highest_seq, 10u);
    EXPECT_EQ(classes(), (std::vector<int>{1, 1, 8, 8, 1}));
    EXPECT_EQ(deliveries[0].iface, "?");
}

TEST_F(Reception, SamePacketOnTwoMediaIsDeliveredOnceThenAsDuplicate) {
    from_n2("status", 7, "1", "eth1", {{F_STATUS, "active"}});
    fake_now += msto_longclock(10);
    from_n2("status", 7, "1", "eth2", {{F_STATUS, "active"}});
    EXPECT_EQ(classes(), (std::vector<int>{1, 8}));
    EXPECT_EQ(link(n2, "eth1")->status, "up");
    EXPECT_EQ(link(n2, "eth2")->status, "up");
    EXPECT_EQ(link(n2, "eth2")->last_arrival, fake_now);

    // An old number that is not missing is a duplicate too.
    from_n2("app", 8);
    from_n2("app", 6);
    EXPECT_EQ(deliveries.back().cls, 8);
}

TEST_F(Reception, Generations) {
    from_n2("status", 20, "5");
    EXPECT_EQ(n2->generation, 5u);

    // Lower generation: a replay, whatever the type.
    for (const char* type : {"status", "app"}) {
        deliveries.clear();
        from_n2(type, 21, "4");
        EXPECT_EQ(classes(), std::vector<int>{4});
    }
    EXPECT_TRUE(logged("should_drop_message: attempted replay attack [n2]? [gen = 4, curgen = 5]"));
    EXPECT_EQ(n2->highest_seq, 20u);
    // Missing hg counts as generation 0.
    deliveries.clear();
    {
        ha_msg_ptr m = make("app", "n2", "15", "");
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
    }
    EXPECT_EQ(classes(), std::vector<int>{4});

    // A higher generation on another type is accepted and not stored.
    deliveries.clear();
    from_n2("app", 21, "9");
    EXPECT_EQ(classes(), std::vector<int>{1});
    EXPECT_EQ(n2->generation, 5u);

    // A higher generation on a status message: a restart, tracking reset.
    from_n2("app", 30, "5");  // gap 22..29
    ASSERT_GT(n2->missing_count, 0);
    n2->status_number = 30;
    deliveries.clear();
    cvha::hb_register_msg_callback(T_STATUS, nullptr);  // reception's part alone, no status handler
    from_n2("status", 2, "6");
    EXPECT_TRUE(logged("CorvaneHA restart on node n2"));
    EXPECT_EQ(classes(), std::vector<int>{1});
    EXPECT_EQ(n2->generation, 6u);
    EXPECT_EQ(n2->missing_count, 0);
    EXPECT_EQ(n2->lowest_missing, 0u);
    EXPECT_EQ(n2->status_number, 0u);
    EXPECT_EQ(n2->highest_seq, 2u);
}

TEST_F(Reception, NodeReturningAfterPartition) {
    from_n2("status", 60, "3");
    n2->status_number = 50;
    declare_dead(n2);

    // Not above the last accepted status, or not above every number had
    // before: copies, never a return.
    deliveries.clear();
    from_n2("status", 40, "3");
    from_n2("status", 55, "3");
    EXPECT_EQ(classes(), (std::vector<int>{4, 4}));
    EXPECT_FALSE(logged("returning after partition"));

    deliveries.clear();
    from_n2("status", 65, "3");
    EXPECT_TRUE(logged("CRIT: Cluster node n2 returning after partition."));
    EXPECT_EQ(classes(), std::vector<int>{1});
    EXPECT_EQ(n2->highest_seq, 65u);
    EXPECT_TRUE(sent.empty());

    // Generation 0 never counts as a partition return.
    node_info* n3 = cvha::lookup_node("n3");
    ha_msg_ptr a = make("status", "n3", "9", "0");
    cvha::process_clustermsg(a.get(), nullptr);
    n3->status = "dead";
    n3->status_number = 1;
    deliveries.clear();
    ha_msg_ptr b = make("status", "n3", "4", "0");
    cvha::process_clustermsg(b.get(), nullptr);
    EXPECT_EQ(classes(), std::vector<int>{8});
}

TEST_F(Reception, AddressedMessages) {
    cl_uuid_t mine{};
    mine.uuid[0] = 7;
    config->uuid = mine;
    cl_uuid_t other{};
    other.uuid[0] = 8;

    from_n2("app", 1, "1", "eth1", {{F_TO, "n3"}});
    from_n2("app", 2, "1", "eth1", {{F_TO, "n1"}});
    {
        ha_msg_ptr m = make("app", "n2", "3");
        cl_msg_moduuid(m.get(), F_TOUUID, &other);
        ha_msg_add(m.get(), F_TO, "n1");  // the uuid decides
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
    }
    {
        ha_msg_ptr m = make("app", "n2", "4");
        cl_msg_moduuid(m.get(), F_TOUUID, &mine);
        ha_msg_add(m.get(), F_TO, "n3");
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
    }
    EXPECT_EQ(classes(), (std::vector<int>{4, 1, 4, 1}));
    EXPECT_EQ(n2->highest_seq, 4u);  // tracked whoever it was for

    // "NS_" types carry no seq; only those for this node are accepted.
    n2_status_heard();
    deliveries.clear();
    ha_msg_ptr to_other = make("NS_custom", "n2", "", "", {{F_TO, "n3"}});
    ha_msg_ptr to_me = make("NS_custom", "n2", "", "", {{F_TO, "n1"}});
    ha_msg_ptr to_all = make("NS_custom", "n2", "", "");
    for (auto* m : {to_other.get(), to_me.get(), to_all.get()}) cvha::process_clustermsg(m, nullptr);
    EXPECT_EQ(classes(), (std::vector<int>{4, 1, 1}));
    EXPECT_EQ(n2->highest_seq, 4u);
}

TEST_F(Reception, HeldClientStatusIsReleasedWhenTheGapBeforeItCloses) {
    from_n2("app", 10);
    from_n2("app", 13);  // 11 and 12 missing
    from_n2("hbapi-clstat", 14, "1", "eth1", {{F_STATUS, "join"}});
    from_n2("app", 15);
    ASSERT_EQ(n2->held_clstat.size(), 1u);
    EXPECT_TRUE(logged("one entry added to client_status_msg_queuefor node n2"));
    EXPECT_EQ(classes(), (std::vector<int>{1, 1, 1}));

    from_n2("app", 12);
    EXPECT_EQ(n2->held_clstat.size(), 1u);  // 11 is still missing before it

    deliveries.clear();
    from_n2("app", 11);
    EXPECT_TRUE(logged("No pkts missing from n2!"));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].type, "app");
    EXPECT_EQ(deliveries[1].type, "hbapi-clstat");
    EXPECT_EQ(deliveries[1].cls, 1);
    EXPECT_EQ(deliveries[1].seq, "e");
    EXPECT_TRUE(n2->held_clstat.empty());
    EXPECT_TRUE(logged("delivering client status message to a client from queue"));
    EXPECT_TRUE(logged("client_status_msg_queuefor node n2 destroyed"));

    // A notice below every missing number is handed over at once.
    from_n2("app", 20);  // 16..19 missing
    deliveries.clear();
    from_n2("hbapi-clstat", 16, "1", "eth1", {{F_STATUS, "leave"}});
    EXPECT_EQ(classes(), std::vector<int>{1});
    EXPECT_TRUE(n2->held_clstat.empty());
}

TEST_F(Reception, NegativeAcknowledgementsCloseTheGap) {
    n2_status_heard();
    from_n2("app", 20);
    from_n2("app", 23);  // 21, 22 missing
    from_n2("hbapi-clstat", 24, "1", "eth1", {{F_STATUS, "join"}});
    ASSERT_EQ(n2->held_clstat.size(), 1u);

    deliveries.clear();
    ha_msg_ptr bad = make("NS_nak_rexmit", "n2", "", "", {{F_FIRSTSEQ, "0"}, {F_TO, "n1"}});
    cvha::process_clustermsg(bad.get(), nullptr);
    EXPECT_TRUE(logged("should_drop_message: bad nak seq number"));
    ha_msg_ptr other = make("NS_nak_rexmit", "n2", "", "", {{F_FIRSTSEQ, "15"}, {F_TO, "n3"}});
    cvha::process_clustermsg(other.get(), nullptr);
    EXPECT_FALSE(logged("Irretrievably lost packet"));
    EXPECT_EQ(n2->missing_count, 2);

    ha_msg_ptr nak21 = make("NS_nak_rexmit", "n2", "", "", {{F_FIRSTSEQ, "15"}, {F_TO, "n1"}});
    ha_msg_ptr nak22 = make("NS_NAK_REXMIT", "n2", "", "", {{F_FIRSTSEQ, "16"}});
    cvha::process_clustermsg(nak21.get(), nullptr);
    EXPECT_TRUE(logged("Irretrievably lost packet: node n2 seq 21"));
    EXPECT_EQ(n2->held_clstat.size(), 1u);
    cvha::process_clustermsg(nak22.get(), nullptr);
    EXPECT_TRUE(logged("should_drop_message: tonodename not found corvaneha version not matching?"));
    // One such line per node and 10 s: the second is held back.
    EXPECT_FALSE(logged("Irretrievably lost packet: node n2 seq 22"));
    EXPECT_TRUE(logged("No pkts missing from n2!"));
    EXPECT_TRUE(n2->held_clstat.empty());
    // Naks go to debugging clients; the released notice to everyone.
    EXPECT_EQ(classes(), (std::vector<int>{4, 4, 4, 1, 4}));
    EXPECT_EQ(deliveries[3].type, "hbapi-clstat");
}

TEST_F(Reception, TrackingResetDropsHeldNotices) {
    from_n2("app", 10);
    from_n2("app", 13);
    from_n2("hbapi-clstat", 14, "1", "eth1", {{F_STATUS, "join"}});
    ASSERT_EQ(n2->held_clstat.size(), 1u);
    n2->last_rexmit_request = fake_now;
    cvha::reset_node_tracking(n2);
    EXPECT_TRUE(n2->held_clstat.empty());
    EXPECT_EQ(n2->missing_count, 0);
    EXPECT_EQ(n2->lowest_missing, 0u);
    EXPECT_FALSE(n2->seq_seen);
    EXPECT_EQ(n2->last_rexmit_request, 0u);
    for (auto s : n2->missing) ASSERT_EQ(s, MISSING_EMPTY);
    // Tracking starts afresh above every number already had.
    deliveries.clear();
    from_n2("app", 3);
    from_n2("app", 14);
    from_n2("app", 20);
    EXPECT_EQ(classes(), (std::vector<int>{8, 8, 1}));
    EXPECT_EQ(n2->missing_count, 0);
}

TEST_F(Reception, MissingTableCountCoversTheHighestUsedSlot) {
    cvha::reset_node_tracking(n2);
    for (std::uint64_t s = 1; s <= 999; ++s) cvha::add_missing_seq(n2, s);
    EXPECT_EQ(n2->missing_count, 999);
    // Full by count: the first empty slot (here slot 999) is used and counted.
    cvha::add_missing_seq(n2, 5000);
    EXPECT_EQ(n2->missing_count, 1000);
    EXPECT_EQ(n2->missing[999], 5000u);
    // Every slot used: the smallest number gives way.
    cvha::add_missing_seq(n2, 6000);
    EXPECT_EQ(n2->missing[0], 6000u);
    EXPECT_EQ(n2->lowest_missing, 2u);
    // An earlier hole is taken first.
    EXPECT_TRUE(cvha::remove_missing_seq(n2, 500));
    cvha::add_missing_seq(n2, 7000);
    EXPECT_EQ(n2->missing[499], 7000u);
    EXPECT_EQ(n2->missing_count, 1000);
    // Removing the last slot drops the empty slots below it from the count.
    EXPECT_TRUE(cvha::remove_missing_seq(n2, 998));
    EXPECT_TRUE(cvha::remove_missing_seq(n2, 999));
    EXPECT_EQ(n2->missing_count, 1000);
    EXPECT_TRUE(cvha::remove_missing_seq(n2, 5000));
    EXPECT_EQ(n2->missing_count, 997);
    EXPECT_FALSE(cvha::remove_missing_seq(n2, 5000));
    EXPECT_FALSE(cvha::remove_missing_seq(n2, 1));  // pushed out
    // Every stored number is inside the count (so it is requested and removable).
    for (size_t i = static_cast<size_t>(n2->missing_count); i < n2->missing.size(); ++i) {
        EXPECT_EQ(n2->missing[i], MISSING_EMPTY) << i;
    }
}

void recording_handler(const char* type, node_info* from, std::uint64_t ts, std::uint64_t seq,
                       const char* iface, ha_msg*) {
    deliveries.push_back({100, type, hex(static_cast<unsigned long>(seq)) + "/" + from->nodename + "/" +
                                         hex(static_cast<unsigned long>(ts)), iface});
}

// Only a new status (a higher number than any had from the node, or a new
// generation) tells that a node lives; copies captured earlier and sent again
// never do, before or after the node was declared dead.
TEST_F(Reception, ReplayedStatusNeverRefreshesLiveness) {
    auto status = [&](unsigned long seq, const char* hg, const char* st = "active", const char* via = "eth1") {
        from_n2("status", seq, hg, via, {{F_STATUS, st}});
    };
    for (unsigned long s = 1; s <= 9; s += 2) {
        status(s, "1");
        from_n2("app", s + 1);
        fake_now += msto_longclock(500);
    }
    from_n2("app", 20);  // 11..19 missing
    ASSERT_EQ(n2->status, "active");
    const longclock_t heard = n2->last_status_time;
    EXPECT_EQ(n2->status_number, 9u);

    // A status that fills a gap is older than what was had: no news.
    deliveries.clear();
    status(15, "1", "standby");
    EXPECT_EQ(classes(), std::vector<int>{2});
    EXPECT_EQ(n2->status, "active");
    EXPECT_EQ(n2->status_number, 9u);

    const std::vector<std::pair<const char*, std::function<void()>>> phases = {
        {"alive", [] {}},
        {"declared dead", [&] { declare_dead(n2); }},
    };
    for (const auto& [what, prepare] : phases) {
        SCOPED_TRACE(what);
        prepare();
        const std::string status_before = n2->status;
        deliveries.clear();
        for (int round = 0; round < 3; ++round) {
            fake_now += msto_longclock(1000);
            for (unsigned long s = 1; s <= 9; s += 2) {
                status(s, "1", "active", round % 2 == 0 ? "eth1" : "eth2");
                from_n2("app", s + 1);
            }
            status(15, "1", "standby");
            from_n2("app", 20);
        }
        EXPECT_EQ(n2->last_status_time, heard);
        EXPECT_EQ(n2->status, status_before);
        for (const auto& d : deliveries) EXPECT_NE(d.cls, 1) << d.type << " " << d.seq;
    }
    EXPECT_FALSE(logged("returning after partition"));

    // The restarted node (a new generation) is heard again at once.
    fake_now += msto_longclock(1000);
    status(1, "2");
    EXPECT_TRUE(logged("CorvaneHA restart on node n2"));
    EXPECT_EQ(n2->status, "active");
    EXPECT_EQ(n2->last_status_time, fake_now);
}

// Whatever the order of arrivals, copies and resets of the tracking, no
// message reaches the clients twice.
TEST_F(Reception, NoMessageIsDeliveredTwice) {
    struct arrival {
        const char* src;
        unsigned long seq;
        bool dead_before = false;  // n2 declared dead just before it arrives
    };
    struct scenario {
        const char* what;
        std::vector<arrival> arrivals;
    };
    const std::vector<scenario> cases = {
        {"late copies after the node was declared dead",
         {{"n2", 10}, {"n2", 11}, {"n2", 14}, {"n2", 12}, {"n2", 11, true}, {"n2", 13}, {"n2", 12}, {"n2", 15}}},
        {"a second medium after a reset",
         {{"n2", 20}, {"n2", 21}, {"n2", 21, true}, {"n2", 22}, {"n2", 20}, {"n2", 23}}},
        {"more than 500 lost, then the late ones",
         {{"n2", 1}, {"n2", 700}, {"n2", 2}, {"n2", 699}, {"n2", 700}, {"n2", 701}}},
        {"own messages around a gap, looped back",
         {{"n1", 5}, {"n1", 9}, {"n1", 9}, {"n1", 5}, {"n1", 10}, {"n1", 9}, {"n1", 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (node_info* n : {n2, curnode}) {
            cvha::reset_node_tracking(n);
            n->seq_high_water = 0;
            n->status = "active";
        }
        deliveries.clear();
        for (const auto& a : c.arrivals) {
            if (a.dead_before) declare_dead(n2);
            ha_msg_ptr m = make("app", a.src, hex(a.seq));
            cvha::process_clustermsg(m.get(), link(cvha::lookup_node(a.src), "eth1"));
        }
        std::map<std::string, int> accepted;
        for (const auto& d : deliveries) {
            if (d.cls == 1) {
                EXPECT_EQ(++accepted[d.seq], 1) << "seq " << d.seq;
            }
        }
    }
}

// Messages without seq ("NS_") count only while current: the generation of
// the sender, and its time stamp close to the sender's clock as its last
// status showed it (3 s with a keepalive of 1 s).
TEST_F(Reception, MessagesWithoutSeqMustBeCurrent) {
    struct ns_case {
        const char* what;
        const char* hg;
        long ts_off;         // from the last status' time stamp, seconds
        long ms_since;       // since that status was accepted here
        bool status_known;
        bool accepted;
    };
    const std::vector<ns_case> cases = {
        {"no status heard yet", "3", 0, 0, false, false},
        {"just after a status", "3", 0, 0, true, true},
        {"sender's clock ran on", "3", 60, 60000, true, true},
        {"three seconds old", "3", -3, 0, true, true},
        {"four seconds old", "3", -4, 0, true, false},
        {"captured a minute ago", "3", 0, 60000, true, false},
        {"three seconds ahead", "3", 3, 0, true, true},
        {"from the future", "3", 10, 0, true, false},
        {"older generation", "2", 0, 0, true, false},
        {"no generation", "", 0, 0, true, false},
        {"newer generation", "4", 0, 0, true, true},
    };
    const unsigned long stamp = 0x6762a1b0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        n2->generation = 3;
        n2->status_stamp = c.status_known ? stamp : 0;
        n2->last_status_time = fake_now - msto_longclock(static_cast<unsigned long>(c.ms_since));
        deliveries.clear();
        cvha_test::capture_log();
        cvha::packet_log_limiter() = cvha::LogLimiter{};
        ha_msg_ptr m = make("NS_custom", "n2", "", c.hg, {{F_TO, "n1"}});
        ha_msg_mod(m.get(), F_TIME, hex(static_cast<unsigned long>(static_cast<long>(stamp) + c.ts_off)).c_str());
        cvha::process_clustermsg(m.get(), link(n2, "eth1"));
        EXPECT_EQ(classes(), std::vector<int>{c.accepted ? 1 : 4});
        EXPECT_EQ(logged("should_drop_message: NS_custom from n2 is not current"), !c.accepted);
    }
    // A captured negative acknowledgement closes no gap.
    n2->generation = 3;
    n2_status_heard();
    from_n2("app", 20, "3");
    from_n2("app", 22, "3");
    fake_now += msto_longclock(60000);
    ha_msg_ptr nak = make("NS_nak_rexmit", "n2", "", "3", {{F_FIRSTSEQ, "15"}, {F_TO, "n1"}});
    cvha::process_clustermsg(nak.get(), link(n2, "eth1"));
    EXPECT_EQ(n2->missing_count, 1);
    // The local node's own messages are never stale.
    deliveries.clear();
    ha_msg_ptr own = make("NS_custom", "n1", "", "");
    cvha::process_clustermsg(own.get(), nullptr);
    EXPECT_EQ(classes(), std::vector<int>{1});
}

// Notices held behind a missing message wait neither for ever nor in any
// number: the gap before them is given up, with a line, and they are handed
// over in order.
TEST_F(Reception, HeldNoticesAreBoundedInNumberAndTime) {
    from_n2("app", 10);
    from_n2("app", 12);  // 11 missing
    from_n2("hbapi-clstat", 13, "1", "eth1", {{F_STATUS, "join"}});
    ASSERT_EQ(n2->held_clstat.size(), 1u);
    n2->dead_time = msto_longclock(5000);
    cvha::give_up_old_gaps(n2, fake_now + msto_longclock(5000));
    EXPECT_EQ(n2->held_clstat.size(), 1u);
    deliveries.clear();
    fake_now += msto_longclock(5100);
    cvha::check_missing_msgs();  // every liveness check
    EXPECT_TRUE(logged("Gave up 1 lost packet(s) from n2 before its client status message 13: waited too long"));
    EXPECT_TRUE(n2->held_clstat.empty());
    EXPECT_EQ(n2->missing_count, 0);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].seq, "d");

    // In number: the notice after the last one that may wait.
    from_n2("app", 20);  // 14..19 missing
    for (unsigned long s = 21; s < 21 + cvha::MAX_HELD_CLSTAT; ++s) {
        from_n2("hbapi-clstat", s, "1", "eth1", {{F_STATUS, "join"}});
    }
    ASSERT_EQ(n2->held_clstat.size(), cvha::MAX_HELD_CLSTAT);
    deliveries.clear();
    from_n2("hbapi-clstat", 21 + cvha::MAX_HELD_CLSTAT, "1", "eth1", {{F_STATUS, "leave"}});
    EXPECT_TRUE(logged("Gave up 6 lost packet(s) from n2 before its client status message 121: too many held"));
    EXPECT_TRUE(n2->held_clstat.empty());
    ASSERT_EQ(deliveries.size(), cvha::MAX_HELD_CLSTAT + 1);
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].seq, hex(21 + i));
        EXPECT_EQ(deliveries[i].cls, 1);
    }
}

TEST_F(Reception, HandlerTable) {
    cvha::hb_register_msg_callback("app", recording_handler);
    from_n2("app", 0x21, "1", "eth2");
    from_n2("other", 0x22);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].cls, 100);
    EXPECT_EQ(deliveries[0].type, "app");
    EXPECT_EQ(deliveries[0].seq, "21/n2/6762a1b0");
    EXPECT_EQ(deliveries[0].iface, "eth2");
    EXPECT_EQ(deliveries[1].cls, 1);
    // The empty type catches the rest.
    cvha::hb_register_msg_callback("", recording_handler);
    from_n2("other", 0x23);
    EXPECT_EQ(deliveries.back().cls, 100);

    // A kernel-panic trap of a peer is relayed to clients.
    deliveries.clear();
    from_n2("snmp_kp_trap", 0x24);
    EXPECT_EQ(classes(), std::vector<int>{1});
    EXPECT_TRUE(logged("HBDoMsg_T_SNMP_TRAP: receive other node's kernel panic trap msg, and then send it to orc"));
}

TEST_F(Reception, ReceiveLossTestOption) {
    test_opts opts;
    opts.enable_rcv_pkt_loss = 1;
    opts.rcv_loss_prob = 1.0f;  // every draw is a loss
    TestOpts = &opts;
    struct loss_case {
        const char* allow;
        bool kept;
    };
    unsigned long seq = 1;
    for (const loss_case& c : {loss_case{"", false}, loss_case{"n2;", true}, loss_case{"n3;n2;", true},
                               loss_case{"n20;n2", false}, loss_case{"n2x;", false},
                               loss_case{"n20;n2;", true}}) {
        SCOPED_TRACE(c.allow);
        opts.allow_nodes = c.allow;
        deliveries.clear();
        from_n2("app", seq);
        EXPECT_EQ(deliveries.size(), c.kept ? 1u : 0u);
        if (c.kept) ++seq;
    }
    // The local node's own messages are never dropped.
    opts.allow_nodes.clear();
    deliveries.clear();
    ha_msg_ptr own = make("app", "n1", "1");
    cvha::process_clustermsg(own.get(), nullptr);
    EXPECT_EQ(deliveries.size(), 1u);
    TestOpts = nullptr;
}

TEST_F(Reception, BeforeCommunicationIsUpUnhandledMessagesAreNotDelivered) {
    cvha::comm_up = 0;
    // n3 has not been heard from, so communication stays down.
    from_n2("app", 1);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(n2->highest_seq, 1u);
}

// The read channel: messages whose digest does not check are never processed.
class ReadChannel : public Reception {
protected:
    void SetUp() override {
        Reception::SetUp();
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 cluster-key\n", 0600);
        ASSERT_EQ(parse_authfile(), 1);
        install_msg_auth_hooks();
        ASSERT_EQ(ipc_channel_pair(chans_), IPC_OK);
    }
    void TearDown() override {
        for (IPC_Channel* ch : chans_) {
            if (ch != nullptr) ch->ops->destroy(ch);
        }
        Reception::TearDown();
    }

    void send_signed(ha_msg_ptr m, bool tamper) {
        ASSERT_EQ(add_msg_auth(m.get()), 1);
        if (tamper) ha_msg_mod(m.get(), "data", "changed");
        ASSERT_EQ(msg2ipcchan(m.get(), chans_[0]), HA_OK);
        chans_[0]->ops->waitout(chans_[0]);
    }

    IPC_Channel* chans_[2] = {nullptr, nullptr};
};

TEST_F(ReadChannel, OnlyAuthenticMessagesAreProcessed) {
    send_signed(make("app", "n2", "5", "1", {{"data", "one"}}), false);
    send_signed(make("app", "n2", "6", "1", {{"data", "two"}}), true);
    send_signed(make("app", "n2", "7", "1", {{"data", "three"}}), false);
    cvha::read_child_dispatch(chans_[1], sysmedia[1]);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].seq, "5");
    EXPECT_EQ(deliveries[0].iface, "eth2");
    EXPECT_EQ(deliveries[1].seq, "7");
    EXPECT_EQ(link(n2, "eth2")->status, "up");
    // The forged 6 never counted: it is missing and asked for.
    EXPECT_EQ(n2->missing_count, 1);
    EXPECT_EQ(n2->missing[0], 6u);
    // Refused by us, in a line without the packet; the library stays quiet.
    EXPECT_TRUE(logged("failed authentication or decoding (1 so far)")) << cvha_test::log_text();
    EXPECT_FALSE(logged("node [n2] failed authentication"));
    EXPECT_EQ(cvha_test::log_text().find("cluster-key"), std::string::npos);

    // A replayed packet (signed, same number) and one of an older generation
    // are not accepted again.
    n2->generation = 1;  // as its status messages set it
    deliveries.clear();
    send_signed(make("app", "n2", "5", "1", {{"data", "one"}}), false);
    send_signed(make("app", "n2", "8", "0", {{"data", "old"}}), false);
    cvha::read_child_dispatch(chans_[1], sysmedia[0]);
    EXPECT_EQ(classes(), (std::vector<int>{8, 4}));
    EXPECT_TRUE(logged("should_drop_message: attempted replay attack [n2]? [gen = 0, curgen = 1]"));
    EXPECT_EQ(n2->highest_seq, 7u);

    // A channel that does not belong to a medium is not read.
    comm_medium stray;
    cvha::read_child_dispatch(chans_[1], &stray);
    EXPECT_TRUE(logged("read child_dispatch: media index is -1"));
}

}  // namespace
