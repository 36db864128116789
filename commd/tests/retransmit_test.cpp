// Retransmission: the history of sent messages, answers to requests (packets
// or negative acknowledgements) and their limits, and repeated requests for
// numbers that stay missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/media.h"
#include "commd/packet_log.h"
#include "commd/nodes.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// Copies of the fields as strings, because record_send frees the message before the test looks at
// them. A field the message lacks is kept as "".
struct sent_msg {
    std::string type, dest, first, last, info;
};

// The records below are globals, since the daemon's hooks are plain function pointers without a
// context argument. SetUp empties them so that one test does not see what another recorded.
std::vector<sent_msg> sent;           // through send_cluster_msg
std::vector<std::string> packets;     // seq of every packet handed to the media
std::vector<int> delivered_classes;
longclock_t fake_now = 0;

std::string field(const ha_msg* m, const char* name) {
    const char* v = ha_msg_value(m, name);
    return v != nullptr ? v : "";
}

// Takes ownership like a real send path: the ha_msg_ptr frees the message on return. The 1 reports
// success to the caller.
int record_send(ha_msg* msg, msg_origin) {
    ha_msg_ptr m(msg);
    sent.push_back({field(m.get(), F_TYPE), field(m.get(), F_TO), field(m.get(), F_FIRSTSEQ),
                    field(m.get(), F_LASTSEQ), field(m.get(), F_COMMENT)});
    return 1;
}

// Decodes the packet to learn its number. One that does not decode still leaves an entry, so that
// it spoils the comparison in the test instead of going unnoticed.
void record_packet(const void* pkt, std::size_t len) {
    ha_msg_ptr m(wirefmt2msg(static_cast<const char*>(pkt), len, 0));
    packets.push_back(m ? field(m.get(), F_SEQ) : "<undecodable>");
}

void record_delivery(ha_msg*, int cls, const char*) { delivered_classes.push_back(cls); }

longclock_t clock_now() { return fake_now; }

// Packets and naks carry numbers in hexadecimal, requests in decimal: 1003 is asked for as "1003"
// and comes back as "3eb".
std::string hex(unsigned long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

class Retransmission : public cvha_test::DaemonFixture {
protected:
    // The nodes must be added before they are looked up, and the hooks are set before a test sends
    // anything. From then on time moves only when a test changes fake_now.
    void SetUp() override {
        DaemonFixture::SetUp();
        debug_level = 1;
        add_test_medium("eth1");
        add_test_nodes({"n1", "n2", "n3"});
        n2 = cvha::lookup_node("n2");
        n3 = cvha::lookup_node("n3");
        cvha::comm_up = 1;
        sent.clear();
        packets.clear();
        delivered_classes.clear();
        fake_now = msto_longclock(1000000);
        cvha::DaemonOps ops;
        ops.now = clock_now;
        ops.deliver = record_delivery;
        ops.send_cluster_msg = record_send;
        ops.send_to_media = record_packet;
        cvha::set_daemon_ops(ops);
        // A fresh limiter, so that lines logged by an earlier test cannot hold back those this one
        // searches for.
        cvha::packet_log_limiter() = cvha::LogLimiter{};
    }

    // Sends messages first..last of this node into the history.
    static void sent_history(unsigned long first, unsigned long last) {
        // The number goes in twice, as the hexadecimal field that record_packet reads back and as
        // the argument the history files it under; the two must agree.
        for (unsigned long s = first; s <= last; ++s) {
            ha_msg_ptr m = cvha::make_ha_msg();
            ha_msg_add(m.get(), F_TYPE, "app");
            ha_msg_add(m.get(), F_ORIG, "n1");
            ha_msg_add(m.get(), F_SEQ, hex(s).c_str());
            ha_msg_add(m.get(), F_TIME, "6762a1b0");
            cvha::add_msg_history(std::move(m), s);
        }
    }

    // A request of `from` for first..last ("" leaves a field out).
    static void request(const std::string& first, const std::string& last, const char* from = "n2") {
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, "NS_rexmit");
        ha_msg_add(m.get(), F_ORIG, from);
        ha_msg_add(m.get(), F_TO, "n1");
        if (!first.empty()) ha_msg_add(m.get(), F_FIRSTSEQ, first.c_str());
        if (!last.empty()) ha_msg_add(m.get(), F_LASTSEQ, last.c_str());
        // Calls the handler directly, past reception and its check of the addressee. The message
        // still belongs to this function and is freed on return.
        cvha::process_rexmit("NS_rexmit", cvha::lookup_node(from), 1, 0, "eth1", m.get());
    }

    static bool logged(const std::string& text) {
        return cvha_test::log_text().find(text) != std::string::npos;
    }

    node_info* n2 = nullptr;
    node_info* n3 = nullptr;
};

TEST_F(Retransmission, HistoryKeepsTheLastThousand) {
    sent_history(1, 1005);
    EXPECT_EQ(cvha::msghist_newest_seq(), 1005u);
    // The highest number that has dropped out: 1005 sent less 1000 kept leaves 5, so 6 is the
    // oldest still held.
    EXPECT_EQ(cvha::msghist_pushed_seq(), 5u);

    struct answer {
        const char* first;
        const char* last;
        std::vector<std::string> packets;
        std::vector<std::string> naks;  // reason per nak, in order
    };
    // The second row straddles the lower edge: 5 has dropped out and gets a nak, 6 is still held
    // and is sent. The clock stands still here, so no two rows may ask for the same held packet,
    // or the resend limit would skip it.
    const std::vector<answer> cases = {
        {"3", "3", {}, {"seqno too low"}},
        {"5", "6", {"6"}, {"seqno too low"}},
        {"1006", "1006", {}, {"seqno too high"}},
        {"1005", "1005", {}, {"seqno not found"}},  // the newest slot is never searched
        {"1003", "1004", {"3eb", "3ec"}, {}},
        {"800", "800", {"320"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + ".." + c.last);
        sent.clear();
        packets.clear();
        request(c.first, c.last);
        EXPECT_EQ(packets, c.packets);
        std::vector<std::string> reasons;
        for (const auto& s : sent) {
            EXPECT_EQ(s.type, "NS_nak_rexmit");
            EXPECT_EQ(s.dest, "n2");
            reasons.push_back(s.info);
        }
        EXPECT_EQ(reasons, c.naks);
    }
    EXPECT_TRUE(logged("Rexmit of seq 1006 requested. 1005 is max."));
    EXPECT_TRUE(logged("Cannot rexmit pkt 3 for n2: seqno too low"));
    // The nak names the number in hexadecimal.
    sent.clear();
    request("4", "4");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "4");
    sent.clear();
    // 4 reads the same in both bases; only 1006, which must come back as 3ee, shows that the nak
    // is hexadecimal.
    request("1006", "1006");
    EXPECT_EQ(sent[0].first, "3ee");
}

TEST_F(Retransmission, AnyRangeCostsAtMostFiftyAnswers) {
    sent_history(1, 1005);  // 6..1005 kept
    // The largest end a request can name. Walking such a range to its end would never finish in
    // practice, and stepping past it would wrap to 0.
    const std::string max = std::to_string(UINT64_MAX);
    struct range_case {
        std::string first, last;
        size_t packets;
        std::vector<std::string> naks;  // reasons, in order
    };
    // A range that runs past the newest number ends at the first one too high: from 1004 come
    // packet 1004, a nak for 1005 in the newest slot and one nak for 1006, then nothing more.
    const std::vector<range_case> cases = {
        {"1", max, 0, std::vector<std::string>(5, "seqno too low")},  // then 45 packets
        {"900", max, 50, {}},
        {"1004", max, 1, {"seqno not found", "seqno too high"}},
        {"2000", max, 0, {"seqno too high"}},
        {max, max, 0, {"seqno too high"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + ".." + c.last);
        // Moves past the resend limit, so that nothing sent for one row can be skipped in the
        // next.
        fake_now += msto_longclock(cvha::REXMIT_MIN_MS);
        sent.clear();
        packets.clear();
        request(c.first, c.last);
        std::vector<std::string> reasons;
        for (const auto& s : sent) reasons.push_back(s.info);
        EXPECT_EQ(reasons, c.naks);
        // Naks and packets share the fifty: 1 to 5 take five naks, which leaves 45 packets, 6 to
        // 50. The 0 in this row of the table is not compared.
        if (c.first == "1") {
            EXPECT_EQ(packets.size(), 45u);
        } else {
            EXPECT_EQ(packets.size(), c.packets);
        }
        EXPECT_LE(sent.size() + packets.size(), 50u);
    }
    // Only numbers below the history: fifty answers, no more.
    cvha::init_msg_history();
    // Now 1 to 200 have dropped out, so the fifty answers are used up by naks for 1 to 50 before
    // the first held number, 201, is reached.
    sent_history(1, 1200);  // 201..1200 kept
    sent.clear();
    packets.clear();
    request("1", max);
    EXPECT_EQ(sent.size(), 50u);
    EXPECT_TRUE(packets.empty());
}

TEST_F(Retransmission, SendPathHandsOverItsMessages) {
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "app");
    ha_msg_add(m.get(), F_ORIG, "n1");
    ha_msg_add(m.get(), F_SEQ, "3f");
    // The history takes the message over, hence release(), and reads the number from its F_SEQ: 3f
    // is 63.
    cvha::add2_xmit_hist(m.release());
    ha_msg_ptr noseq = cvha::make_ha_msg();
    ha_msg_add(noseq.get(), F_TYPE, "NS_x");
    cvha::add2_xmit_hist(noseq.release());  // freed, not kept
    EXPECT_EQ(cvha::msghist_newest_seq(), 0x3fu);
    request("63", "63");
    EXPECT_EQ(sent.size(), 1u);  // the newest slot is never searched
    // One more message makes 64 the newest, so 63 leaves the slot that is not searched and the
    // same request now finds it.
    sent_history(0x40, 0x40);
    request("63", "63");
    EXPECT_EQ(packets, std::vector<std::string>{"3f"});
}

TEST_F(Retransmission, WrapOfTheRingKeepsTheNewestMessage) {
    sent_history(1, 1001);  // the newest sits in slot 0
    // With the newest in slot 0, message 1000 sits in the last slot, so the search must step
    // across the end of the ring to find it.
    request("1000", "1000");
    EXPECT_EQ(packets, std::vector<std::string>{"3e8"});
    sent_history(1002, 1002);
    EXPECT_EQ(cvha::msghist_pushed_seq(), 2u);
    packets.clear();
    request("1001", "1001");
    EXPECT_EQ(packets, std::vector<std::string>{"3e9"});
    EXPECT_TRUE(sent.empty());
}

TEST_F(Retransmission, AtMostFiftyPacketsPerRequest) {
    sent_history(1, 300);
    // A hundred numbers are asked for. The first fifty, 100 to 149, are answered; the rest are
    // dropped without a nak, so the asker has to request them again.
    request("100", "199");
    ASSERT_EQ(packets.size(), 50u);
    EXPECT_EQ(packets.front(), hex(100));
    EXPECT_EQ(packets.back(), hex(149));
    EXPECT_TRUE(sent.empty());
}

TEST_F(Retransmission, OnePacketAtMostEvery990Ms) {
    sent_history(1, 20);
    request("7", "7");
    // The limit includes its edge: at 989 ms the packet is skipped without a nak, at 990 ms it
    // goes out again.
    fake_now += msto_longclock(989);
    request("7", "7");
    EXPECT_EQ(packets.size(), 1u);
    fake_now += msto_longclock(1);  // 990 ms after the first
    request("7", "7");
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_TRUE(sent.empty());
    // Skipped packets do not count against the fifty.
    fake_now += msto_longclock(10);
    packets.clear();
    // The time is kept per packet, not per request: 7 went out 10 ms ago and is skipped, while 8
    // has not been sent before and goes out.
    request("7", "8");
    EXPECT_EQ(packets, std::vector<std::string>{"8"});
}

TEST_F(Retransmission, InvalidRequestsAreIgnored) {
    sent_history(1, 20);
    // A reversed range, a missing end, a zero and text that is no number. "0" to "3" is refused
    // whole, although 1 to 3 are in the history.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9", "8"}, {"", "8"}, {"8", ""}, {"0", "3"}, {"0", "0"}, {"x", "3"},
    };
    for (const auto& [first, last] : cases) {
        SCOPED_TRACE(first + ".." + last);
        // Each row gets its own log and limiter; otherwise the line of an earlier row would
        // satisfy the check, or the limiter could swallow this one.
        cvha_test::capture_log();
        cvha::packet_log_limiter() = cvha::LogLimiter{};
        request(first, last);
        EXPECT_TRUE(logged("Invalid rexmit seqnos"));
    }
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(sent.empty());

    // From this node itself, or from an unknown node: no answer.
    request("5", "5", "n1");
    cvha_test::capture_log();
    request("5", "5", "n9");
    EXPECT_TRUE(logged("fromnode not found "));
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(sent.empty());
    // Every request reaches debugging clients in class 32.
    for (int cls : delivered_classes) EXPECT_EQ(cls, 32);
    // The six invalid requests and the two from n1 and n9: debugging clients see a request even
    // when it is refused.
    EXPECT_EQ(delivered_classes.size(), cases.size() + 2);
}

TEST_F(Retransmission, RequestsGoOnlyToTheNodeAskedThroughReception) {
    // An "NS_rexmit" for another node reaches only debugging clients.
    cvha::clear_msg_callbacks();
    // This test goes through process_clustermsg, which finds the handler by message type, so the
    // handlers must be registered first. They are cleared at the end for the tests that follow.
    cvha::register_message_handlers();
    sent_history(1, 20);
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "NS_rexmit");
    ha_msg_add(m.get(), F_ORIG, "n2");
    ha_msg_add(m.get(), F_TIME, "6762a1b0");
    ha_msg_add(m.get(), F_TO, "n3");
    ha_msg_add(m.get(), F_HBGENERATION, "1");
    n2->status_stamp = 0x6762a1b0;  // its status was just heard
    n2->last_status_time = fake_now;
    ha_msg_add(m.get(), F_FIRSTSEQ, "5");
    ha_msg_add(m.get(), F_LASTSEQ, "5");
    cvha::process_clustermsg(m.get(), nullptr);
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(delivered_classes, std::vector<int>{4});
    ha_msg_mod(m.get(), F_TO, "n1");
    cvha::process_clustermsg(m.get(), nullptr);
    EXPECT_EQ(packets, std::vector<std::string>{"5"});
    // The list runs on from the first pass: 4 for the request meant for n3, then only 32, since a
    // request for this node goes to the handler instead of being delivered in class 4.
    EXPECT_EQ(delivered_classes, (std::vector<int>{4, 32}));
    cvha::clear_msg_callbacks();
}

TEST_F(Retransmission, MissingNumbersAreAskedForAgainEverySecond) {
    cvha::reset_node_tracking(n2);
    cvha::reset_node_tracking(n3);
    for (std::uint64_t s : {11, 12, 13}) cvha::add_missing_seq(n2, s);
    cvha::remove_missing_seq(n2, 12);
    // Starts the second from here: the calls at 0 and 999 ms must stay silent, the one at 1000 ms
    // must ask.
    n2->last_rexmit_request = fake_now;
    cvha::request_missing_rexmits();
    EXPECT_TRUE(sent.empty());

    fake_now += msto_longclock(999);
    cvha::request_missing_rexmits();
    EXPECT_TRUE(sent.empty());

    fake_now += msto_longclock(1);
    cvha::request_missing_rexmits();
    ASSERT_EQ(sent.size(), 2u);  // one request per number still missing
    EXPECT_EQ(sent[0].type, "NS_rexmit");
    EXPECT_EQ(sent[0].dest, "n2");
    // Requests name numbers in decimal; in hexadecimal this would be "b". 11 and 13 are asked for
    // one by one, as a range would include 12, which is no longer missing.
    EXPECT_EQ(sent[0].first, "11");
    EXPECT_EQ(sent[0].last, "11");
    EXPECT_EQ(sent[1].first, "13");
    EXPECT_EQ(n2->last_rexmit_request, fake_now);
    EXPECT_FALSE(logged("too many missing pkts"));

    sent.clear();
    cvha::request_missing_rexmits();  // just asked
    EXPECT_TRUE(sent.empty());

    // 100 to 120 are 21 numbers, enough for the warning that two did not raise.
    for (std::uint64_t s = 100; s < 121; ++s) cvha::add_missing_seq(n3, s);
    fake_now += msto_longclock(1000);
    cvha::request_missing_rexmits();
    EXPECT_TRUE(logged("too many missing pkts(21) from node n3"));
    // The 11 and 13 of n2 are still missing and another second has passed, so they are asked for
    // again beside the 21 of n3.
    EXPECT_EQ(sent.size(), 2u + 21u);
}

TEST_F(Retransmission, FailedSendStillCountsAsARequest) {
    cvha::DaemonOps ops = cvha::daemon_ops();
    ops.send_cluster_msg = nullptr;
    cvha::set_daemon_ops(ops);
    cvha::request_msg_rexmit(n2, 4, 9);
    EXPECT_TRUE(logged("ERROR, cannot send NS_rexmit request to n2"));
    // The time is noted even though nothing went out, so a send path that fails is tried again at
    // the usual pace and not on every call.
    EXPECT_EQ(n2->last_rexmit_request, fake_now);
}

TEST_F(Retransmission, MaxRexmitDelay) {
    const long before = max_rexmit_delay;
    cvha::hb_set_max_rexmit_delay(0);
    EXPECT_TRUE(logged("hb_set_max_rexmit_delay: invalid value (0)"));
    EXPECT_EQ(max_rexmit_delay, before);
    cvha::hb_set_max_rexmit_delay(700);
    EXPECT_EQ(max_rexmit_delay, 700);
    // The delay is a global that outlives the test, so the old value is put back.
    max_rexmit_delay = before;
}

}  // namespace
