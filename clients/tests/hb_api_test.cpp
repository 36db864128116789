// The communication daemon's client library against a fake daemon: a thread
// that accepts on the registration socket and answers each request by a
// script. Covers sign-on, walks, held messages, sends, the ordering queues,
// callbacks, a second sign-on and sends from a second thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/hb_api.h"
#include "common/hb_api_proto.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// A null message and a missing field both come back as "", so tests can compare without null
// checks. The price is that an absent field and an empty one look the same.
std::string val(const ha_msg* m, const char* f) {
    const char* v = m != nullptr ? ha_msg_value(m, f) : nullptr;
    return v != nullptr ? v : "";
}

// Fields go in by the order given. The values are strings rather than literals so that a test can
// pass computed ones, such as a counter or its own pid.
ha_msg_ptr make(std::vector<std::pair<const char*, std::string>> fields) {
    ha_msg_ptr m = cvha::make_ha_msg();
    for (auto& [f, v] : fields) ha_msg_add(m.get(), f, v.c_str());
    return m;
}

// Copies the request's F_APIREQ into the answer, which ties the answer to its request. The client
// needs this to tell it from a late answer to an earlier request.
ha_msg_ptr reply(const ha_msg* req, std::vector<std::pair<const char*, std::string>> fields) {
    ha_msg_ptr m = make({{F_TYPE, T_APIRESP}, {F_APIREQ, val(req, F_APIREQ)}});
    for (auto& [f, v] : fields) ha_msg_add(m.get(), f, v.c_str());
    return m;
}

// The fake daemon: answers what `script` returns for each message; every
// message it received is kept. Connections are served one after another.
class FakeDaemon {
public:
    using script_fn = std::function<std::vector<ha_msg_ptr>(const ha_msg*)>;

    // The wait connection exists before the thread starts, so a test may sign on as soon as the
    // constructor returns. The attribute table has no free functions and owns neither keys nor
    // values, hence the casts of constants and its destruction right after use.
    explicit FakeDaemon(script_fn script) : script_(std::move(script)) {
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
        wconn_ = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        thread_ = std::thread([this] { serve(); });
    }
    // serve() uses wconn_ until it returns, so the thread must be joined before the connection is
    // destroyed. Both loops look at stop_ between short polls, which lets the join end soon.
    ~FakeDaemon() {
        stop_ = true;
        thread_.join();
        if (wconn_ != nullptr) wconn_->ops->destroy(wconn_);
    }

    // Gives one entry per recorded message, with "" where the field is absent. Lists for different
    // fields therefore line up by index, as long as no message arrives between the calls.
    std::vector<std::string> received(const char* field) {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        for (auto& m : got_) out.push_back(val(m.get(), field));
        return out;
    }
    // Counts channels that were found disconnected when serve_channel() left its loop. One still
    // connected when stop_ ends the loop is not counted.
    std::atomic<int> closed_connections{0};
    // Messages pushed to the client at once (not answers).
    void push(ha_msg_ptr m) {
        // Only queues the message. The daemon thread sends it on its next turn in serve_channel(),
        // or after the next connection if there is none now.
        std::lock_guard<std::mutex> g(mu_);
        outbox_.push_back(std::move(m));
    }

private:
    void serve() {
        while (!stop_) {
            // The 20 ms limit is there so that stop_ is noticed while no client connects. A second
            // client waits here until serve_channel() has finished with the first.
            pollfd p{wconn_->ops->get_select_fd(wconn_), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            IPC_Channel* ch = wconn_->ops->accept_connection(wconn_, nullptr);
            if (ch == nullptr) continue;
            serve_channel(ch);
        }
    }
    void serve_channel(IPC_Channel* ch) {
        while (!stop_) {
            {
                // The whole outbox goes out in push order, before the next request is read. The
                // lock keeps a push from the test thread from changing the list during the walk.
                std::lock_guard<std::mutex> g(mu_);
                for (auto& m : outbox_) msg2ipcchan(m.get(), ch);
                outbox_.clear();
            }
            ch->ops->resume_io(ch);
            // The connection state is looked at once nothing is pending, so requests sent just
            // before a disconnect, such as a sign-off, are still read and recorded.
            if (!ch->ops->is_message_pending(ch)) {
                if (ch->ch_status != IPC_CONNECT) break;
                pollfd p{ch->ops->get_recv_select_fd(ch), POLLIN, 0};
                // Waits at most 5 ms for input, because a push() does not wake this poll. A pushed
                // message is thus delayed by about that long when the client is silent.
                poll(&p, 1, 5);
                continue;
            }
            ha_msg* raw = msgfromIPC_noauth(ch);
            if (raw == nullptr) {
                if (ch->ch_status != IPC_CONNECT) break;
                continue;
            }
            // The script runs without the lock and before got_ takes ownership of the message, so
            // it may read the request but must not keep or free it.
            std::vector<ha_msg_ptr> answers = script_(raw);
            {
                std::lock_guard<std::mutex> g(mu_);
                got_.emplace_back(raw);  // recorded before the client can see an answer
            }
            for (auto& a : answers) msg2ipcchan(a.get(), ch);
            ch->ops->waitout(ch);
        }
        if (ch->ch_status != IPC_CONNECT) ++closed_connections;
        // What is still queued when the loop ends is read and freed, with no answer and no entry
        // in got_.
        while (ch->ops->is_message_pending(ch)) {
            ha_msg* m = msgfromIPC_noauth(ch);
            if (m == nullptr) break;
            ha_msg_del(m);
        }
        ch->ops->destroy(ch);
    }

    script_fn script_;
    IPC_WaitConnection* wconn_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<ha_msg_ptr> got_;
    std::vector<ha_msg_ptr> outbox_;
};

// A daemon answering sign-on and the common queries.
std::vector<ha_msg_ptr> standard(const ha_msg* req) {
    std::vector<ha_msg_ptr> out;
    const std::string rt = val(req, F_APIREQ);
    // Cluster and node messages sent by the client are not API requests. They are recorded by the
    // daemon but get no answer.
    if (val(req, F_TYPE) != T_APIREQ) return out;
    if (rt == API_SIGNON) {
        // The two times are hexadecimal milliseconds: 4e20 is 20000 and 3e8 is 1000, the numbers
        // SignOnAndQueries expects back.
        out.push_back(reply(req, {{F_APIRESULT, "OK"}, {F_DEADTIME, "4e20"}, {F_KEEPALIVE, "3e8"},
                                  {F_NODE, "n1"}, {F_LOGFACILITY, "7"}}));
    } else if (rt == API_NODELIST) {
        // A list is sent as one answer per node. "ok/more" tells the client to go on reading and
        // the final "OK" ends the list.
        out.push_back(reply(req, {{F_NODE, "A"}, {F_APIRESULT, "ok/more"}}));
        out.push_back(reply(req, {{F_NODE, "B"}, {F_APIRESULT, "ok/more"}}));
        out.push_back(reply(req, {{F_NODE, "C"}, {F_APIRESULT, "OK"}}));
    } else if (rt == API_NODESTATUS) {
        out.push_back(reply(req, {{F_APIRESULT, "OK"}, {F_STATUS, "active"}}));
    } else if (rt == API_GETPARM) {
        out.push_back(reply(req, {{F_APIRESULT, "OK"}, {F_PVALUE, "v-" + val(req, F_PNAME)}}));
    } else if (rt == API_SET_SENDQLEN || rt == API_NUMNODES) {
        // Both requests are refused on purpose: num_nodes shows how a refusal reaches the caller,
        // and the refused set_sendqlen leaves an unread answer on the channel.
        out.push_back(reply(req, {{F_APIRESULT, "badreq"}}));
    } else if (rt == API_SETFILTER || rt == API_SETSIGNAL) {
        out.push_back(reply(req, {{F_APIRESULT, "OK"}}));
    }
    // A request without a branch above, signoff for one, gives an empty list, so the daemon stays
    // silent.
    return out;
}

// Each test starts with an emptied sandbox and a handle that is not signed on. The test itself
// starts a daemon and signs on, which lets NoDaemon leave the daemon out.
class HbApi : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        h_ = ll_hb_new("corvaneha");
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override {
        if (h_ != nullptr) h_->ops->delete_handle(h_);
        d_.reset();  // after the handle signed off
    }
    FakeDaemon& daemon(FakeDaemon::script_fn script) {
        // The new daemon is built before the assignment destroys the old one, and both use the
        // same socket path. A test that needs a second daemon must reset d_ first.
        d_ = std::make_unique<FakeDaemon>(std::move(script));
        return *d_;
    }
    std::unique_ptr<FakeDaemon> d_;
    // An ordered message of `src` as the daemon would deliver it.
    static ha_msg_ptr ordered(const char* type, int oseq, int cgen = 1, const char* src = "n2") {
        // Order number and client generation travel in hexadecimal, so 5000 is sent as 1388, while
        // F_SEQ gets the decimal digits of 100 + oseq. Sixteen bytes are ample for the eight hex
        // digits of a 32-bit int.
        char o[16];
        char c[16];
        snprintf(o, sizeof o, "%x", oseq);
        snprintf(c, sizeof c, "%x", cgen);
        return make({{F_TYPE, type}, {F_ORIG, src}, {F_SEQ, std::to_string(100 + oseq)}, {F_HBGENERATION, "5"},
                     {F_CLIENT_GENERATION, c}, {F_ORDERSEQ, o}});
    }
    // Reads messages (non-blocking, a short while) and returns their types.
    std::vector<std::string> read_types(int expected) {
        std::vector<std::string> types;
        // Gives up after 400 tries with 2 ms sleeps, about 0.8 s of waiting. A missing message
        // then shows as a short list in the comparison instead of a hang. Messages beyond the
        // expected count stay unread.
        for (int i = 0; i < 400 && static_cast<int>(types.size()) < expected; ++i) {
            ha_msg_ptr m = h_->ops->readmsg(h_, 0);
            if (m) {
                // The order number is appended as sent, in hex, so order number 1 of type "m"
                // reads "m1" and a message without a number reads as its type alone.
                types.push_back(val(m.get(), F_TYPE) + val(m.get(), F_ORDERSEQ));
            } else {
                usleep(2000);
            }
        }
        return types;
    }
    hb_handle* h_ = nullptr;
};

// A longer name, a shorter one and null are all refused, so a prefix match in either direction
// would fail here. SetUp covers the accepted name.
TEST_F(HbApi, ConstructorTakesOnlyTheProductName) {
    EXPECT_EQ(ll_hb_new("corvanehaX"), nullptr);
    EXPECT_EQ(ll_hb_new("corvane"), nullptr);
    EXPECT_EQ(ll_hb_new(nullptr), nullptr);
}

TEST_F(HbApi, SignOnAndQueries) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1) << h_->ops->errmsg(h_);
    EXPECT_EQ(h_->ops->get_deadtime(h_), 20000);
    EXPECT_EQ(h_->ops->get_keepalive(h_), 1000);
    EXPECT_EQ(h_->ops->get_mynodeid(h_), "n1");
    EXPECT_EQ(h_->ops->get_logfacility(h_), 7);
    EXPECT_EQ(h_->ops->chan_is_connected(h_), 1);
    EXPECT_GE(h_->ops->inputfd(h_), 0);

    // A walk yields the names in the reverse order of the answers.
    ASSERT_EQ(h_->ops->init_nodewalk(h_), 1);
    std::vector<std::string> names;
    while (const char* n = h_->ops->nextnode(h_)) names.emplace_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(h_->ops->end_nodewalk(h_), 1);

    EXPECT_EQ(h_->ops->node_status(h_, "n2").value_or("-"), "active");
    // The answer to set_sendqlen is never read, and must not be taken as
    // the answer to the next request.
    EXPECT_EQ(h_->ops->set_sendq_len(h_, 10), 1);
    EXPECT_EQ(h_->ops->get_parameter(h_, "keepalive").value_or("-"), "v-keepalive");
    // The daemon's "badreq" answer comes back as -1, not as a count of zero.
    EXPECT_EQ(h_->ops->num_nodes(h_), -1);
    // Filter level 4 sends nothing.
    EXPECT_EQ(h_->ops->setfmode(h_, 4), 0);
    // Level 2 is sent as mask "f" and answered. Together with the silent level 4 above, exactly
    // one setfilter request must be on record below.
    EXPECT_EQ(h_->ops->setfmode(h_, 2), 1);

    // Each request whose answer the client has read is already recorded, so these lists need no
    // waiting.
    const auto reqs = d.received(F_APIREQ);
    const auto masks = d.received(F_FILTERMASK);
    EXPECT_EQ(reqs.front(), "signon");
    EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "setfilter"), 1);
    EXPECT_NE(std::find(masks.begin(), masks.end(), "f"), masks.end());
    EXPECT_EQ(d.received(F_UID).front(), std::to_string(geteuid()));
    EXPECT_EQ(d.received(F_FROMID).front(), "tc");
    EXPECT_EQ(d.received(F_PID).front(), std::to_string(getpid()));

    // After the sign-off the handle stays usable for calls, but a query fails with an empty result
    // and an error text.
    EXPECT_EQ(h_->ops->signoff(h_, 1), 1);
    EXPECT_EQ(h_->ops->node_status(h_, "n2"), std::nullopt);
    EXPECT_EQ(h_->ops->errmsg(h_), "not signed on");
}

// While node_status waits for its answer, four other messages arrive first. They must be kept, not
// dropped or taken as the answer, and reach their callbacks later in order of arrival.
TEST_F(HbApi, MessagesArrivingBeforeAReplyAreHeldAndCallbacksRun) {
    daemon([](const ha_msg* req) {
        std::vector<ha_msg_ptr> out;
        if (val(req, F_APIREQ) == API_NODESTATUS) {
            out.push_back(make({{F_TYPE, "early"}}));
            out.push_back(make({{F_TYPE, T_IFSTATUS}, {F_NODE, "n2"}, {F_IFNAME, "eth1"}, {F_STATUS, "dead"}}));
            out.push_back(make({{F_TYPE, T_APICLISTAT}, {F_ORIG, "n2"}, {F_FROMID, "tc"}, {F_STATUS, "leave"}}));
            out.push_back(make({{F_TYPE, "NS_st"}, {F_ORIG, "n2"}, {F_STATUS, "dead"}}));
        }
        // The real answer is appended last, which puts the four extra messages ahead of it on the
        // channel.
        for (auto& m : standard(req)) out.push_back(std::move(m));
        return out;
    });
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    std::vector<std::string> seen;
    // The callbacks are plain function pointers, so the lambdas capture nothing and reach the
    // shared list through the user pointer. One list for all four kinds makes the order between
    // them visible.
    h_->ops->set_ifstatus_callback(h_, [](const char* n, const char* i, const char* s, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(std::string("if ") + n + " " + i + " " + s);
    }, &seen);
    h_->ops->set_cstatus_callback(h_, [](const char* n, const char* c, const char* s, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(std::string("client ") + n + " " + c + " " + s);
    }, &seen);
    h_->ops->set_nstatus_callback(h_, [](const char* n, const char* s, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back(std::string("node ") + n + " " + s);
    }, &seen);
    ASSERT_EQ(h_->ops->set_msg_callback(h_, "early", [](ha_msg* m, void* d) {
        static_cast<std::vector<std::string>*>(d)->push_back("type " + val(m, F_TYPE));
    }, &seen), 1);
    // Clearing a type that has no callback reports 0, unlike the successful registration above.
    EXPECT_EQ(h_->ops->set_msg_callback(h_, "never-set", nullptr, nullptr), 0);
    EXPECT_EQ(h_->ops->node_status(h_, "n2").value_or("-"), "active");
    EXPECT_EQ(h_->ops->msgready(h_), 1);
    // A single non-blocking read runs all four callbacks and returns nothing, since a message
    // taken by a callback is not handed to the caller as well.
    EXPECT_FALSE(h_->ops->readmsg(h_, 0));
    EXPECT_EQ(seen, (std::vector<std::string>{"type early", "if n2 eth1 dead", "client n2 tc leave", "node n2 dead"}));
}

// Signing on without a name gives a casual client: the sign-on succeeds and the pid serves as its
// id, but both kinds of send are refused with an error text.
TEST_F(HbApi, CasualClientsCannotSend) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, nullptr), 1);
    ha_msg_ptr m = make({{F_TYPE, "hello"}});
    EXPECT_EQ(h_->ops->sendclustermsg(h_, m.get()), 0);
    EXPECT_EQ(h_->ops->errmsg(h_), "sendclustermsg: casual client");
    EXPECT_EQ(h_->ops->sendnodemsg(h_, m.get(), "n2"), 0);
    EXPECT_EQ(h_->ops->errmsg(h_), "sendnodemsg: casual client");
    EXPECT_EQ(d.received(F_FROMID).front(), std::to_string(getpid()));
}

TEST_F(HbApi, OrderedSendsNumberEachDestination) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    // An empty string stands for a cluster-wide send. Mixing the destinations shows that each has
    // a counter of its own: the second cluster message is 2 although one for n2 went out in
    // between.
    for (const char* dest : {"", "n2", "", "n2", "n3"}) {
        ha_msg_ptr m = make({{F_TYPE, "o"}});
        if (*dest == '\0') {
            ASSERT_EQ(h_->ops->send_ordered_clustermsg(h_, m.get()), 1);
        } else {
            ASSERT_EQ(h_->ops->send_ordered_nodemsg(h_, m.get(), dest), 1);
        }
    }
    ha_msg_ptr m = make({{F_TYPE, "o"}});
    EXPECT_EQ(h_->ops->sendnodemsg(h_, m.get(), ""), 0);
    EXPECT_EQ(h_->ops->errmsg(h_), "sendnodemsg: bad nodename");
    h_->ops->node_status(h_, "n1");  // the daemon has read everything before this
    std::vector<std::string> got;
    // The three lists are matched by index, and the type check leaves out the API requests
    // recorded among the sends. A cluster-wide message has no F_TO, so its entry starts with ":".
    const auto oseq = d.received(F_ORDERSEQ);
    const auto dest = d.received(F_TO);
    const auto types = d.received(F_TYPE);
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i] == "o") got.push_back(dest[i] + ":" + oseq[i]);
    EXPECT_EQ(got, (std::vector<std::string>{":1", "n2:1", ":2", "n2:2", "n3:1"}));
}

// Ordered messages come out in order; late and duplicate numbers are dropped.
TEST_F(HbApi, OrderingQueue) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    // Message 1 goes out at once, 3 is held, and 2 releases 3. The second 2 and the second 1 are
    // duplicates, and 5 is held because 4 is missing. An unnumbered message is not held up by that
    // gap.
    for (int n : {1, 3, 2, 2, 1, 5}) d.push(ordered("m", n));
    d.push(make({{F_TYPE, "plain"}}));
    EXPECT_EQ(read_types(4), (std::vector<std::string>{"m1", "m2", "m3", "plain"}));
    // A dead node's held messages (5) go before its status is handed on.
    d.push(make({{F_TYPE, T_STATUS}, {F_ORIG, "n2"}, {F_STATUS, "dead"}}));
    d.push(ordered("m", 4));
    d.push(make({{F_TYPE, "end"}}));
    // If 5 were still held, 4 would release it and it would appear before "end". Its absence shows
    // that the dead status emptied the queue.
    EXPECT_EQ(read_types(3), (std::vector<std::string>{"status", "m4", "end"}));
    // A number far beyond the window restarts it there.
    d.push(ordered("m", 5000));
    d.push(ordered("m", 5001));
    // 5000 is 1388 in hex and 5001 is 1389. The first is accepted in spite of the gap after 4, and
    // counting goes on from it.
    EXPECT_EQ(read_types(2), (std::vector<std::string>{"m1388", "m1389"}));
}

// A new instance of the sending client waits until the old one's leave is out.
TEST_F(HbApi, NewerClientGenerationWaitsForTheLeave) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    // Message 1 of generation 1 is delivered, 3 is held, and message 1 of generation 2 has to
    // wait. The leave of generation 1 is handed on first and then releases "new1", while the held
    // 3 never comes out.
    d.push(ordered("m", 1, 1));
    d.push(ordered("m", 3, 1));  // held: 2 missing
    d.push(ordered("new", 1, 2));
    d.push(make({{F_TYPE, T_APICLISTAT}, {F_ORIG, "n2"}, {F_STATUS, "leave"}, {F_SEQ, "200"},
                 {F_HBGENERATION, "5"}, {F_CLIENT_GENERATION, "1"}, {F_FROMID, "tc"}}));
    EXPECT_EQ(read_types(3), (std::vector<std::string>{"m1", "hbapi-clstat", "new1"}));
}

// The daemon serves one connection at a time, so the second sign-on is answered only after the
// handle has let go of its first channel.
TEST_F(HbApi, SecondSignOnReleasesTheFirstChannel) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    // The counter is raised on the daemon's thread, so the test waits for it, at most about a
    // second.
    for (int i = 0; i < 500 && d.closed_connections.load() == 0; ++i) usleep(2000);
    EXPECT_EQ(d.closed_connections.load(), 1);
    const auto reqs = d.received(F_APIREQ);
    // The test never calls signoff here. The one in the middle comes from the second signon call
    // itself.
    EXPECT_EQ(reqs, (std::vector<std::string>{"signon", "signoff", "signon"}));
}

// One thread sends while the other does request and answer rounds on the same handle. Neither may
// spoil the other's messages or answers, and the sends must arrive complete and in order.
TEST_F(HbApi, ASecondThreadSendsThroughTheSameHandle) {
    FakeDaemon& d = daemon(standard);
    ASSERT_EQ(h_->ops->signon(h_, "tc"), 1);
    constexpr int kSends = 300;
    std::thread trap([this] {
        for (int i = 0; i < kSends; ++i) {
            ha_msg_ptr m = make({{F_TYPE, "trap"}, {"n", std::to_string(i)}});
            // A failed ASSERT in a thread leaves just this lambda. The test goes on, and the count
            // check below catches the missing sends.
            ASSERT_EQ(h_->ops->sendclustermsg(h_, m.get()), 1);
        }
    });
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(h_->ops->get_parameter(h_, "p").value_or("-"), "v-p");
    }
    trap.join();
    // A request sent after the join is answered once all earlier messages have been read, so the
    // record is complete when it returns.
    h_->ops->node_status(h_, "n1");
    std::vector<std::string> ns;
    const auto types = d.received(F_TYPE);
    const auto n = d.received("n");
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i] == "trap") ns.push_back(n[i]);
    // This has to be an ASSERT, because the loop below indexes ns up to kSends and would run past
    // the end of a shorter list.
    ASSERT_EQ(ns.size(), static_cast<std::size_t>(kSends));
    for (int i = 0; i < kSends; ++i) EXPECT_EQ(ns[static_cast<std::size_t>(i)], std::to_string(i));
}

// The local node's name is taken up to the width of the node records.
TEST_F(HbApi, NodeNamesUpTo255Characters) {
    // Names of 64, 65 and 255 characters pass and 256 is refused. The pair 64 and 65 would show a
    // shorter limit, 255 and 256 show the real one.
    for (const std::size_t len : {64u, 65u, 255u, 256u}) {
        const std::string name(len, 'n');
        // The script holds a reference to name, which is local to this round. The reset at the end
        // of the round stops the daemon thread before name goes away.
        daemon([&name](const ha_msg* req) {
            std::vector<ha_msg_ptr> out;
            if (val(req, F_APIREQ) == API_SIGNON)
                out.push_back(reply(req, {{F_APIRESULT, "OK"}, {F_DEADTIME, "4e20"}, {F_KEEPALIVE, "3e8"},
                                          {F_NODE, name}, {F_LOGFACILITY, "7"}}));
            return out;
        });
        const int ok = h_->ops->signon(h_, "tc");
        EXPECT_EQ(ok, len <= 255 ? 1 : 0) << len;
        if (ok == 1) {
            EXPECT_EQ(h_->ops->get_mynodeid(h_), name);
        } else {
            EXPECT_EQ(h_->ops->errmsg(h_), "hb_api_signon: Can't get local node name");
        }
        // Called after a failed sign-on too, and its result is ignored. The daemon goes next, so
        // that the following round can bind the same socket path.
        h_->ops->signoff(h_, 1);
        d_.reset();
    }
}

// With an emptied sandbox and no daemon started, the sign-on must return 0 with an error text
// rather than wait, and there is no descriptor to poll. The double space belongs to the expected
// text.
TEST_F(HbApi, NoDaemon) {
    EXPECT_EQ(h_->ops->signon(h_, "tc"), 0);
    EXPECT_EQ(h_->ops->errmsg(h_), "hb_api_signon: Can't initiate connection  to corvaneha");
    EXPECT_EQ(h_->ops->inputfd(h_), -1);
}

}  // namespace
