// The lock-disk client against a fake daemon forked from the test: sign-on,
// and requests answered silently, late, with stale or later numbers, with the
// wrong type, and across the 16-bit wrap of the sequence number.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/qdisk_client.h"
#include "clients/tests/fake_lockdiskd.h"
#include "common/ha_msg_ptr.h"
#include "common/log.h"
#include "common/msg_field.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::Reply;
using cvha_test::Script;

// Runs a signed-on client against a scripted daemon. A test hands start() a script, which is
// called for each request with its index, type and sequence number and returns the replies to
// send.
class QdiskExchange : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("qdisktest", LOG_LOCAL6, 0, false);
        // Sign-on waits as in production (they end on the answer); answers are awaited briefly.
        qdisk_client_set_timing({});
    }
    // The client signs off and is deleted while the daemon is still there; only then is the daemon
    // stopped. A test that never called start() has no handle, and that part is skipped.
    void TearDown() override {
        if (h_ != nullptr) {
            h_->ops->signoff(h_);
            EXPECT_EQ(h_->ops->del(h_), 1);
        }
        fake_.stop();
    }
    // The daemon must be up before sign-on. The short reply wait is set only afterwards, so that
    // it speeds up unanswered requests without affecting the sign-on.
    void start(const Script& script) {
        ASSERT_TRUE(fake_.start(script));
        h_ = ll_qdisk_new("lockdisk");
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(h_->ops->signon(h_, "orc"), 1);
        qdisk_client_set_timing({.reply_wait_ms = 200, .pause_ms = 10, .signon_checks = 31});
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    qdisk_handle* h_ = nullptr;
    cvha_test::FakeLockdiskd fake_;
};

TEST_F(QdiskExchange, HandleOnlyForLockdiskType) {
    EXPECT_EQ(ll_qdisk_new("orc"), nullptr);
    EXPECT_EQ(ll_qdisk_new(nullptr), nullptr);
    qdisk_handle* h = ll_qdisk_new("lockdisk");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->seqno, 8432);
    // A request that cannot be sent uses no sequence number, so the counter still has its starting
    // value.
    EXPECT_EQ(h->ops->q_locksrv(h, "web"), 0);  // not signed on: no channel, no request
    EXPECT_EQ(h->ops->q_lockmaster(h, nullptr), 0);
    EXPECT_EQ(h->seqno, 8432);
    EXPECT_EQ(h->ops->msgready(h), 0);
    // The table pointer is kept apart because h must not be used once it has been deleted.
    const qdisk_ops* ops = h->ops;
    EXPECT_EQ(ops->del(h), 1);
    EXPECT_EQ(ops->del(nullptr), 0);
}

TEST_F(QdiskExchange, NoDaemonNoSignOn) {
    qdisk_handle* h = ll_qdisk_new("lockdisk");
    ASSERT_NE(h, nullptr);
    // A failed sign-on leaves the handle with the caller, who still has to delete it.
    EXPECT_EQ(h->ops->signon(h, "orc"), 0);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Event_Nq: orc can not initiate connection"), std::string::npos);
    EXPECT_EQ(h->ops->del(h), 1);
}

// A request takes the next number, so a start of 8432 sends 8433. Older answers and wrong types
// are skipped within the same attempt, a later number ends it, and the request is sent again under
// a new number. After three unanswered attempts the call returns 0.
TEST_F(QdiskExchange, AnswersMatchedBySeqnoAndType) {
    const auto ok = [](long s, int ret = 1) { return Reply{0, "q_locksrv_ret", s, ret}; };
    struct Case {
        const char* name;
        long start_seqno;
        Script script;
        int ret;
        long requests;      // sequence numbers used
        int timeouts;       // "get msg timeout" lines
        const char* logged; // a line the skip leaves, or null
    };
    const Case cases[] = {
        {"first answer", 8432, [&](int, const std::string&, long s) { return std::vector<Reply>{ok(s, 1)}; }, 1, 1, 0,
         nullptr},
        {"refused", 8432, [&](int, const std::string&, long s) { return std::vector<Reply>{ok(s, 0)}; }, 0, 1, 0,
         nullptr},
        {"stale then right", 8432,
         [&](int, const std::string&, long s) { return std::vector<Reply>{ok(s - 1, 0), ok(s, 1)}; }, 1, 1, 0,
         "get seqno 8432, expect 8433"},
        {"later number ends the attempt", 8432,
         [&](int n, const std::string&, long s) {
             // The early answer carries 8434, the number the second request will use, and says 0.
             // The expected result 1 shows that it was discarded with the first attempt and not
             // kept for the second.
             return n == 0 ? std::vector<Reply>{ok(s + 1, 0)} : std::vector<Reply>{ok(s, 1)};
         },
         1, 2, 1, "get seqno 8434, expect 8433"},
        {"wrong type and no type skipped", 8432,
         [&](int, const std::string&, long s) {
             // Both extra replies have the right number, so only the type can rule them out.
             return std::vector<Reply>{{0, "q_info_ret", s, 0}, {0, "", s, 0}, ok(s, 1)};
         },
         1, 1, 0, "get type q_info_ret, expect q_locksrv_ret"},
        // The first answer comes only once the second request is out.
        {"late answer skipped in the next attempt", 8432,
         [&](int n, const std::string&, long s) {
             // The old answer says 0 and the right one 1, so the result reveals which was used.
             return n == 0 ? std::vector<Reply>{} : std::vector<Reply>{ok(s - 1, 0), ok(s, 1)};
         },
         1, 2, 1, "get seqno 8433, expect 8434"},
        {"wrap: 65535 is before 0", 65535,
         [&](int, const std::string&, long s) { return std::vector<Reply>{ok(65535, 0), ok(s, 1)}; }, 1, 1, 0,
         "get seqno 65535, expect 0"},
        {"wrap: 0 is after 65535", 65534,
         [&](int n, const std::string&, long s) {
             return n == 0 ? std::vector<Reply>{ok(0, 0)} : std::vector<Reply>{ok(s, 1)};
         },
         1, 2, 1, "get seqno 0, expect 65535"},
        {"silent", 8432, [&](int, const std::string&, long) { return std::vector<Reply>{}; }, 0, 3, 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own daemon, handle and log, so the fixture is cycled by hand.
        // Clearing h_ keeps a deleted handle from being released twice, and SetUp also brings back
        // the sign-on timing. The last case is cleaned up by the framework.
        TearDown();
        h_ = nullptr;
        SetUp();
        start(c.script);
        h_->seqno = c.start_seqno;
        EXPECT_EQ(h_->ops->q_locksrv(h_, "web:2"), c.ret);
        // Starting at 65534, two requests use 65535 and 0, so the counter ends at 0.
        EXPECT_EQ(h_->seqno, (c.start_seqno + c.requests) % 65536);
        const std::string log = cvha_test::read_file(cvha::HA_LOG);
        // The message text is fixed: it says 10s although the wait here is 200 ms.
        EXPECT_EQ(count(log, "Event_Nq: get msg timeout, it takes 10s."), static_cast<std::size_t>(c.timeouts)) << log;
        EXPECT_NE(log.find("Event_Nq: send msg q_locksrv web:2 to lockdiskd :seqno = "), std::string::npos);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

TEST_F(QdiskExchange, InfoAndMasterRequests) {
    start([&](int, const std::string& type, long s) {
        const std::string ret = type + "_ret";
        return std::vector<Reply>{{0, ret, s, 1, type == "q_info" ? "<qinfo/>" : nullptr}};
    });
    cvha::ha_msg_ptr info = h_->ops->q_info(h_);
    ASSERT_TRUE(info);
    EXPECT_STREQ(ha_msg_value(info.get(), F_QDISKINFO), "<qinfo/>");
    EXPECT_EQ(h_->ops->q_lockmaster(h_, "x"), 1);
    EXPECT_EQ(h_->ops->q_unlockmaster(h_, "x"), 1);
    EXPECT_EQ(h_->ops->q_unlocksrv(h_, "web"), 1);
    // Four requests, each answered at the first attempt, take the counter from 8432 to 8436.
    EXPECT_EQ(h_->seqno, 8436);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("Event_Nq: orc signed on lockdiskd"), std::string::npos);
    EXPECT_NE(log.find("send msg q_info to lockdiskd :seqno = 8433"), std::string::npos);
    EXPECT_NE(log.find("send msg q_lockmaster node to lockdiskd :seqno = 8434"), std::string::npos);
    EXPECT_NE(h_->ops->inputfd(h_), nullptr);
    // Nothing is waiting, because each answer was consumed by its own request.
    EXPECT_EQ(h_->ops->msgready(h_), 0);
}

TEST(QdiskSeqno, ComparedModulo65536) {
    struct Case {
        long answer, request;
        bool after;
    };
    // What counts is the forward distance modulo 65536. From 65500 to 100 it is 136, so 100 is
    // after, although it is the smaller number; 65535 lies one step behind 0. Equal numbers are
    // not after each other.
    const Case cases[] = {{8434, 8433, true}, {8432, 8433, false}, {8433, 8433, false},
                          {0, 65535, true},   {65535, 0, false},   {100, 65500, true}};
    for (const Case& c : cases) EXPECT_EQ(qdisk_seqno_after(c.answer, c.request), c.after) << c.answer << " " << c.request;
}

}  // namespace
