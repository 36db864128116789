// The client API server over real cluster-glue channels on the registration
// socket: sign-on checks against the peer's credentials and apiauth, every
// request and its answer, a client's cluster messages (no "NS_" types),
// delivery to clients and the audit of dead clients.
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commd/api_server.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/nodes.h"
#include "commd/tests/config_support.h"
#include "common/hb_api_proto.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// Holds one message handed to the cluster send path, copied into strings so that a test can
// compare it after the message itself is freed. A field the message lacks is stored as "".
struct sent_msg {
    std::string type, st, info, from_id, to_id, dest;
    msg_origin origin;
};
// Filled by record_send in call order. A named sign-on adds a "join" here, so tests that count
// later messages clear it after signing on.
std::vector<sent_msg> sent;
// The result record_send gives the server. The message is recorded whatever this says, so a test
// that sets HA_FAIL still finds its message in sent.
int send_result = HA_OK;

// A null message and a missing field both read as "". A check against "" therefore also passes
// when no answer came, unless the test asserts the pointer first.
std::string val(const ha_msg* m, const char* f) {
    const char* v = m != nullptr ? ha_msg_value(m, f) : nullptr;
    return v != nullptr ? v : "";
}

// Stands in for the daemon's send path and takes over msg: the ha_msg_ptr frees it on return, for
// HA_OK and HA_FAIL alike.
int record_send(ha_msg* msg, msg_origin origin) {
    ha_msg_ptr m(msg);
    sent.push_back({val(m.get(), F_TYPE), val(m.get(), F_STATUS), val(m.get(), F_COMMENT), val(m.get(), F_FROMID),
                    val(m.get(), F_TOID), val(m.get(), F_TO), origin});
    return send_result;
}

// Runs the default main loop until done() holds or the rounds are used up. 200 rounds sleep at
// least 200 x 2 ms = 0.4 s in total. Running out of rounds is not reported, so callers check the
// condition themselves; with the default done, which stays false, it is a plain wait.
void pump(const std::function<bool()>& done = [] { return false; }, int rounds = 200) {
    for (int i = 0; i < rounds && !done(); ++i) {
        // FALSE keeps the iteration from blocking, so the inner loop ends once nothing is ready
        // and done() is tested again.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return;
        usleep(2000);
    }
}

// The server and its clients share one process and one thread here. The server handles a
// connection or message only while pump runs the loop, so a helper that expects a reaction has to
// pump after sending.
class ApiServer : public cfgtest::ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        sent.clear();
        send_result = HA_OK;
        // Only the cluster send is replaced; the other operations keep the values a new DaemonOps
        // starts with.
        cvha::DaemonOps ops;
        ops.send_cluster_msg = record_send;
        cvha::set_daemon_ops(ops);
    }
    // The server's clients go first, and two rounds let their removal finish before the test's own
    // channel ends are destroyed. The containers and wconn_ are reset because some tests call
    // TearDown and SetUp by hand for each table row.
    void TearDown() override {
        api_remove_all_clients();
        pump([] { return false; }, 2);
        for (IPC_Channel* ch : channels_) {
            // cluster-glue does not free what a channel received but nobody read.
            ch->ops->resume_io(ch);
            while (ch->ops->is_message_pending(ch)) {
                ha_msg* m = msgfromIPC_noauth(ch);
                // A null read ends the drain, even if the channel still reports something pending.
                if (m == nullptr) break;
                ha_msg_del(m);
            }
            ch->ops->destroy(ch);
        }
        channels_.clear();
        if (wconn_ != nullptr) G_main_del_IPC_WaitConnection(wconn_);
        wconn_ = nullptr;
        ConfigTest::TearDown();
    }

    // Loads the base configuration plus extra and opens the registration socket; it has to run
    // before connect(). A failed ASSERT leaves only this helper, not the calling test.
    void start(const std::string& extra) {
        ASSERT_EQ(run(base() + extra).rc, 1);
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
        IPC_WaitConnection* wc = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        ASSERT_NE(wc, nullptr);
        // The null authorisation argument sets no credential filter on the socket itself, so every
        // connection reaches api_client_connect and the sign-on checks decide.
        wconn_ = G_main_add_IPC_WaitConnection(
            300, wc, nullptr, FALSE, [](IPC_Channel* ch, gpointer) { return api_client_connect(ch); }, nullptr,
            nullptr);
        ASSERT_NE(wconn_, nullptr);
    }

    // Returns the client end of a new connection that has not signed on yet. TearDown destroys it,
    // so tests must not.
    IPC_Channel* connect() {
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
        IPC_Channel* ch = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        EXPECT_NE(ch, nullptr);
        EXPECT_EQ(ch->ops->initiate_connection(ch), IPC_OK);
        channels_.push_back(ch);
        // Nothing can have accepted the connection yet, because the loop runs only inside pump.
        // The count taken here still lacks it, and a higher count shows that the server has taken
        // it in.
        const int before = api_total_client_count();
        pump([&] { return api_total_client_count() > before; });
        return ch;
    }

    // Builds an API request whose sender may be incomplete or false: an empty fromid or a negative
    // pid leaves that field out, while pid 0 is sent as "0".
    static ha_msg_ptr request(const char* reqtype, const std::string& fromid, long pid,
                              std::vector<std::pair<const char*, std::string>> fields = {}) {
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, T_APIREQ);
        ha_msg_add(m.get(), F_APIREQ, reqtype);
        if (!fromid.empty()) ha_msg_add(m.get(), F_FROMID, fromid.c_str());
        if (pid >= 0) ha_msg_add(m.get(), F_PID, std::to_string(pid).c_str());
        for (auto& [f, v] : fields) ha_msg_add(m.get(), f, v.c_str());
        return m;
    }

    // The ids are mere claims written as decimal text. Tests pass false ones to see them checked
    // against the real peer.
    static ha_msg_ptr signon_msg(const std::string& fromid, long pid, long uid, long gid) {
        return request(API_SIGNON, fromid, pid, {{F_UID, std::to_string(uid)}, {F_GID, std::to_string(gid)}});
    }

    // Sends and pumps until the client has an answer (or the channel closed).
    ha_msg_ptr exchange(IPC_Channel* ch, ha_msg* m) {
        // The channel gets a serialised copy, so m stays the caller's. A temporary is enough,
        // since it lives to the end of the calling expression.
        EXPECT_EQ(msg2ipcchan(m, ch), HA_OK);
        return next(ch);
    }

    // The next message for the client; copies of requests (class 16, seen
    // while the client's filter has the debug classes) are counted apart.
    ha_msg_ptr next(IPC_Channel* ch, int rounds = 200) {
        for (;;) {
            // The rounds start afresh after each skipped copy. A closed channel ends the wait as
            // well, but messages already queued on it are still returned before null. A small
            // rounds value serves to show that nothing arrives: 20 rounds wait about 40 ms.
            pump([&] { return ch->ops->is_message_pending(ch) || ch->ch_status != IPC_CONNECT; }, rounds);
            if (!ch->ops->is_message_pending(ch)) return nullptr;
            ha_msg_ptr m(msgfromIPC_noauth(ch));
            if (val(m.get(), F_TYPE) != T_APIREQ) return m;
            ++request_copies_;
        }
    }
    int request_copies_ = 0;

    // A signed-on client named `name`.
    IPC_Channel* signed_on(const std::string& name) {
        // Signs on with this process's real pid, uid and gid, so only the name and the apiauth
        // lines decide. The channel is returned even when the sign-on was refused; the failure is
        // then only recorded.
        IPC_Channel* ch = connect();
        ha_msg_ptr a = exchange(ch, signon_msg(name, getpid(), geteuid(), getegid()).get());
        EXPECT_EQ(val(a.get(), F_APIRESULT), "OK");
        return ch;
    }

    static bool closed(IPC_Channel* ch) {
        // Nothing else reads the test's end of the channel, so the hangup shows only when
        // resume_io tries the socket. A channel that stays open costs the full wait of about 0.4
        // s.
        pump([&] {
            ch->ops->resume_io(ch);
            return ch->ch_status != IPC_CONNECT;
        });
        return ch->ch_status != IPC_CONNECT;
    }

    GWCSource* wconn_ = nullptr;
    std::vector<IPC_Channel*> channels_;
};

TEST_F(ApiServer, NamedClientSignsOnWithTheDaemonsParameters) {
    start("keepalive 2\ndeadtime 20\napiauth tc uid=root\n");
    IPC_Channel* ch = connect();
    ha_msg_ptr a = exchange(ch, signon_msg("tc", getpid(), geteuid(), getegid()).get());
    ASSERT_TRUE(a);
    EXPECT_EQ(val(a.get(), F_TYPE), "hbapi-resp");
    EXPECT_EQ(val(a.get(), F_APIRESULT), "OK");
    // Times are sent as milliseconds in hexadecimal: deadtime 20 is 20000 ms = 0x4e20, and
    // keepalive 2 is 2000 ms = 0x7d0.
    EXPECT_EQ(val(a.get(), F_DEADTIME), "4e20");
    EXPECT_EQ(val(a.get(), F_KEEPALIVE), "7d0");
    EXPECT_EQ(val(a.get(), F_NODE), "n1");
    EXPECT_EQ(val(a.get(), F_LOGFACILITY), "-1");
    ASSERT_EQ(sent.size(), 1u);
    // The join goes out with the daemon's origin although a client caused it, because clients may
    // not send this type themselves.
    EXPECT_EQ(sent[0].type, "hbapi-clstat");
    EXPECT_EQ(sent[0].st, "join");
    EXPECT_EQ(sent[0].info, "signon");
    EXPECT_EQ(sent[0].to_id, "tc");
    EXPECT_EQ(sent[0].origin, msg_origin::daemon);
}

// Each refusal closes the connection without an answer and logs its reason.
TEST_F(ApiServer, SignOnRefusals) {
    struct Case {
        const char* what;
        const char* extra;   // ha.cf lines
        std::string name;
        long pid, uid, gid;
        const char* logged;  // null: refused without a line of its own
    };
    // The true identity of this process. The rows that test a false claim change one of these
    // values and leave the others true, so the refusal can be traced to that value.
    const long me = getpid();
    const long uid = geteuid();
    const long gid = getegid();
    // The uid=root entries match only when the test runs as root. The parent's pid belongs to a
    // live process, so it passes the existence check and fails on the comparison with the peer,
    // whereas 999999 is taken to belong to no process.
    const Case cases[] = {
        {"claims another uid", "apiauth tc uid=root\n", "tc", me, 65534, gid, nullptr},
        {"claims another gid", "apiauth tc uid=root\n", "tc", me, uid, 65534, nullptr},
        {"not in its own entry", "apiauth tc uid=hacluster\n", "tc", me, uid, gid, "client failed authorization"},
        {"only the built-in default", "", "other", me, uid, gid, "client failed authorization"},
        {"pid of no process", "apiauth tc uid=root\n", "tc", 999999, uid, gid, "api_add_client: bad pid"},
        {"pid of another process", "apiauth tc uid=root\n", "tc", getppid(), uid, gid, "pid mismatch"},
        {"casual without anon", "", "", me, uid, gid, "NO auth found for anonymous"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own configuration and an empty client table. The fixture is therefore
        // rebuilt by hand before the row starts its server.
        TearDown();
        SetUp();
        start(c.extra);
        IPC_Channel* ch = connect();
        ASSERT_EQ(msg2ipcchan(signon_msg(c.name, c.pid, c.uid, c.gid).get(), ch), HA_OK);
        EXPECT_TRUE(closed(ch));
        // A pending flag alone does not count as an answer; only a message that can be read from
        // the channel does.
        EXPECT_FALSE(ch->ops->is_message_pending(ch) && msgfromIPC_noauth(ch) != nullptr);
        const std::string log = cvha_test::read_file(cvha::HA_LOG);
        if (c.logged != nullptr) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        // This line is logged for every refusal, including the two rows that have no reason of
        // their own in the log.
        EXPECT_NE(log.find("api_process_registration_msg: cannot add client("), std::string::npos);
        EXPECT_TRUE(sent.empty());  // no join, and no leave for one never signed on
    }
}

TEST_F(ApiServer, SecondSignOnUnderAUsedNameIsRefused) {
    start("apiauth tc uid=root\n");
    signed_on("tc");
    // The second sign-on repeats the first one's valid pid, uid and gid, so the name already in
    // use is all that can refuse it.
    IPC_Channel* second = connect();
    ASSERT_EQ(msg2ipcchan(signon_msg("tc", getpid(), geteuid(), getegid()).get(), second), HA_OK);
    EXPECT_TRUE(closed(second));
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("duplicate client add request [tc]"), std::string::npos);
}

TEST_F(ApiServer, RequestsAndAnswers) {
    start("apiauth tc uid=root\nkeepalive 2\n");
    IPC_Channel* ch = signed_on("tc");
    const long me = getpid();
    struct Case {
        const char* reqtype;
        std::vector<std::pair<const char*, std::string>> fields;
        const char* result;
        const char* field;  // the answer's field to check ("info" for a reason)
        const char* value;
    };
    // The rows share one connection and run in order, so a filter set by one row holds for the
    // next. Signals 9 and 19 are SIGKILL and SIGSTOP on Linux, which no process can catch, and 32
    // is one past the standard signals 1 to 31. Masks are hexadecimal: 3f sets the six lowest bits
    // and 40 is the next one. Node n2 is still "init", so its client status is answered at once
    // instead of being asked of the cluster.
    const Case cases[] = {
        {"setsignal", {{F_SIGNAL, "0"}}, "OK", nullptr, nullptr},
        {"setsignal", {{F_SIGNAL, "9"}}, "badreq", F_COMMENT, "EINVAL"},
        {"setsignal", {{F_SIGNAL, "19"}}, "badreq", F_COMMENT, "EINVAL"},
        {"setsignal", {{F_SIGNAL, "32"}}, "badreq", F_COMMENT, "EINVAL"},
        {"setsignal", {{F_SIGNAL, "x"}}, "badreq", F_COMMENT, ""},
        {"setfilter", {{F_FILTERMASK, "40"}}, "badreq", F_COMMENT, "EINVAL"},
        {"setfilter", {{F_FILTERMASK, "3f"}}, "OK", nullptr, nullptr},  // root may debug
        {"setfilter", {{F_FILTERMASK, "1"}}, "OK", nullptr, nullptr},
        {"nodestatus", {{F_NODE, "n2"}}, "OK", F_STATUS, "init"},
        {"nodestatus", {{F_NODE, "n3"}}, "badreq", F_COMMENT, "EINVAL"},
        {"nodestatus", {}, "badreq", F_COMMENT, "EINVAL"},
        {"nodetype", {{F_NODE, "n1"}}, "OK", F_NODETYPE, "normal"},
        {"nodetype", {{F_NODE, "n1x"}}, "badreq", F_COMMENT, "EINVAL"},
        {"ifstatus", {{F_NODE, "n2"}, {F_IFNAME, "eth1"}}, "OK", F_STATUS, "dead"},
        {"ifstatus", {{F_NODE, "n2"}, {F_IFNAME, "eth9"}}, "badreq", F_COMMENT, "EINVAL"},
        {"getparm", {{F_PNAME, "keepalive"}}, "OK", F_PVALUE, "2"},
        {"getparm", {{F_PNAME, "nosuch"}}, "OK", F_PVALUE, ""},
        {"getparm", {}, "badreq", F_COMMENT, "EINVAL"},
        {"clientstatus", {{F_NODE, "n1"}, {F_CLIENTNAME, "tc"}}, "OK", F_CLIENTSTATUS, "online"},
        {"clientstatus", {{F_NODE, "n1"}, {F_CLIENTNAME, "ccm"}}, "OK", F_CLIENTSTATUS, "offline"},
        {"clientstatus", {{F_NODE, "n2"}, {F_CLIENTNAME, "tc"}}, "OK", F_CLIENTSTATUS, "offline"},
        {"clientstatus", {{F_NODE, "n9"}, {F_CLIENTNAME, "tc"}}, "badreq", F_COMMENT, "EINVAL"},
        {"numnodes", {}, "badreq", F_COMMENT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reqtype) + (c.fields.empty() ? "" : " " + c.fields.back().second));
        ha_msg_ptr a = exchange(ch, request(c.reqtype, "tc", me, c.fields).get());
        ASSERT_TRUE(a);
        EXPECT_EQ(val(a.get(), F_TYPE), "hbapi-resp");
        EXPECT_EQ(val(a.get(), F_APIREQ), c.reqtype);
        EXPECT_EQ(val(a.get(), F_APIRESULT), c.result);
        if (c.field != nullptr) {
            EXPECT_EQ(val(a.get(), c.field), c.value);
        }
    }
    // Lowering the mask from 3f to 1 must also take the client off the count of debugging clients.
    EXPECT_EQ(api_debug_client_count(), 0);
    EXPECT_EQ(request_copies_, 1);  // the one request made while the filter was 3f
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Unknown API request"), std::string::npos);
}

TEST_F(ApiServer, WalksGiveOneAnswerPerNameAndEndWithOK) {
    start("apiauth tc uid=root\n");
    IPC_Channel* ch = signed_on("tc");
    // Sends one request and collects its stream of answers as "field/result". Any result but
    // "ok/more" ends the walk, and so does a missing answer. A list with a single name thus gives
    // just "eth1/OK", and an error gives "/badreq" because it carries no name.
    auto walk = [&](const char* req, std::vector<std::pair<const char*, std::string>> f, const char* field) {
        std::vector<std::string> got;
        ha_msg_ptr a = exchange(ch, request(req, "tc", getpid(), f).get());
        while (a) {
            got.push_back(val(a.get(), field) + "/" + val(a.get(), F_APIRESULT));
            if (val(a.get(), F_APIRESULT) != "ok/more") break;
            a = next(ch);
        }
        return got;
    };
    EXPECT_EQ(walk("nodelist", {}, F_NODE), (std::vector<std::string>{"n1/ok/more", "n2/OK"}));
    EXPECT_EQ(walk("iflist", {{F_NODE, "n2"}}, F_IFNAME), (std::vector<std::string>{"eth1/OK"}));
    EXPECT_EQ(walk("iflist", {{F_NODE, "zz"}}, F_IFNAME), (std::vector<std::string>{"/badreq"}));
}

TEST_F(ApiServer, ClientStatusOfAnActiveRemoteNodeIsAskedOfTheCluster) {
    start("apiauth tc uid=root\n");
    IPC_Channel* ch = signed_on("tc");
    // No heartbeat from n2 exists here, so the status is set directly. With "active" the server
    // asks the node instead of answering "offline" itself.
    cvha::lookup_node("n2")->status = "active";
    sent.clear();
    ASSERT_EQ(msg2ipcchan(request("clientstatus", "tc", getpid(), {{F_NODE, "n2"}, {F_CLIENTNAME, "orc"}}).get(), ch),
              HA_OK);
    pump([] { return !sent.empty(); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "query-cstatus");
    EXPECT_EQ(sent[0].dest, "n2");
    // The query carries the asking client's name, which the other node copies into the reply's
    // to-id so that it finds its way back.
    EXPECT_EQ(sent[0].from_id, "tc");
    EXPECT_FALSE(next(ch, 20));  // no answer now

    // The send path failing is answered at once.
    send_result = HA_FAIL;
    // The failed send leaves no remote reply to wait for, so the client gets ECOMM under the
    // subtype the reply would have had.
    ha_msg_ptr a = exchange(ch, request("clientstatus", "tc", getpid(), {{F_NODE, "n2"}, {F_CLIENTNAME, "orc"}}).get());
    EXPECT_EQ(val(a.get(), F_COMMENT), "ECOMM");
    EXPECT_EQ(val(a.get(), F_SUBTYPE), "respond-cstatus");
}

TEST_F(ApiServer, QueryFromAnotherNodeIsAnsweredWithTheLocalClientStatus) {
    start("apiauth tc uid=root\n");
    signed_on("tc");
    sent.clear();
    // One name is signed on and the other is not; each query must bring a reply, also for the
    // unknown client.
    for (const char* cn : {"tc", "ccm"}) {
        ha_msg_ptr q = cvha::make_ha_msg();
        ha_msg_add(q.get(), F_TYPE, T_QCSTATUS);
        ha_msg_add(q.get(), F_CLIENTNAME, cn);
        ha_msg_add(q.get(), F_FROMID, "orc");
        // The handler is called directly and sends before it returns, so no pump is needed. The
        // query stays owned by q.
        HBDoMsg_T_QCSTATUS(T_QCSTATUS, cvha::lookup_node("n2"), q.get());
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, "respond-cstatus");
    EXPECT_EQ(sent[0].dest, "n2");
    EXPECT_EQ(sent[0].to_id, "orc");
}

TEST_F(ApiServer, ClientMessagesGoToTheClusterUnderTheClientsName) {
    start("apiauth tc uid=root\n");
    IPC_Channel* ch = signed_on("tc");
    sent.clear();
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "tc-hello");
    // The false sender must not get through: the server overwrites it with the name the client
    // signed on with, and fills in the missing to-id the same way.
    ha_msg_add(m.get(), F_FROMID, "someone-else");
    ASSERT_EQ(msg2ipcchan(m.get(), ch), HA_OK);
    pump([] { return !sent.empty(); });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "tc-hello");
    EXPECT_EQ(sent[0].from_id, "tc");
    EXPECT_EQ(sent[0].to_id, "tc");
    EXPECT_EQ(sent[0].origin, msg_origin::client);
}

// A client may not send the daemons' own types, and a casual client no
// cluster message at all: either is removed with "badclient".
TEST_F(ApiServer, ForbiddenClusterMessagesRemoveTheClient) {
    struct Case {
        const char* what;
        bool casual;
        const char* type;
    };
    // "Status" shows that the type is compared without regard to case.
    for (const Case& c : {Case{"NS_ type", false, "NS_st"}, Case{"NS_ rexmit", false, "NS_rexmit"},
                          Case{"status", false, "status"}, Case{"status in capitals", false, "Status"},
                          Case{"client status notice", false, "hbapi-clstat"},
                          Case{"kernel-panic trap", false, "snmp_kp_trap"}, Case{"casual client", true, "hello"}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        start("apiauth tc uid=root\napiauth anon uid=root\n");
        // A casual client goes by its pid in decimal and is authorised by the "anon" entry.
        const std::string name = c.casual ? std::to_string(getpid()) : "tc";
        IPC_Channel* ch = signed_on(name);
        sent.clear();
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, c.type);
        // Tells the client's message from the server's notice in the "hbapi-clstat" row, where
        // both have the same type. Had it got through, sent would hold a second entry, with "dead"
        // instead of "leave".
        ha_msg_add(m.get(), F_STATUS, "dead");
        ASSERT_EQ(msg2ipcchan(m.get(), ch), HA_OK);
        // Waiting for the hangup also reads in what the server sent before closing, so the refusal
        // and the leave notice can still be taken from the queue below.
        EXPECT_TRUE(closed(ch));
        for (const sent_msg& s : sent) EXPECT_EQ(s.type, "hbapi-clstat");  // nothing of the client's
        if (c.casual) {
            EXPECT_TRUE(sent.empty());  // no join/leave for casual clients
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].st, "leave");
            EXPECT_EQ(sent[0].info, "badclient");
            // The client is told why, then gets its own leave.
            ha_msg_ptr why = ch->ops->is_message_pending(ch) ? ha_msg_ptr(msgfromIPC_noauth(ch)) : nullptr;
            EXPECT_EQ(val(why.get(), F_TYPE), T_APIRESP);
            EXPECT_EQ(val(why.get(), F_APIRESULT), "badreq");
            EXPECT_EQ(val(why.get(), F_COMMENT), "EPERM");
            ha_msg_ptr own = ch->ops->is_message_pending(ch) ? ha_msg_ptr(msgfromIPC_noauth(ch)) : nullptr;
            EXPECT_EQ(val(own.get(), F_STATUS), "leave");
        }
        EXPECT_EQ(api_total_client_count(), 0);
    }
}

// What no datagram carries is refused before the send path sees it; the
// client is told and stays. Asking another client's status stays open.
TEST_F(ApiServer, MessagesLargerThanADatagramAreRefused) {
    start("apiauth tc uid=root\n");
    IPC_Channel* ch = signed_on("tc");
    sent.clear();
    // A UDP datagram is at most 65535 bytes with its headers. 100000 bytes of padding cannot fit,
    // while 60000 leaves room for the other fields.
    for (std::size_t pad : {std::size_t{100000}, std::size_t{60000}}) {
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, "tc-data");
        ha_msg_add(m.get(), "pad", std::string(pad, 'x').c_str());
#if defined(__SANITIZE_ADDRESS__)
        // The library's compression plugin loader keeps a few bytes for good.
        __lsan::ScopedDisabler plugin_loader;
#endif
        ASSERT_EQ(msg2ipcchan(m.get(), ch), HA_OK);
    }
    ha_msg_ptr q = cvha::make_ha_msg();
    ha_msg_add(q.get(), F_TYPE, T_QCSTATUS);
    ha_msg_add(q.get(), F_CLIENTNAME, "other");
    ASSERT_EQ(msg2ipcchan(q.get(), ch), HA_OK);
    // Only the oversized message is answered, so the first answer has to be its refusal, although
    // a message that fits and a query follow it.
    ha_msg_ptr answer = next(ch);
    EXPECT_EQ(val(answer.get(), F_TYPE), T_APIRESP);
    EXPECT_EQ(val(answer.get(), F_COMMENT), "EMSGSIZE");
    pump([] { return sent.size() >= 2; });
    ASSERT_EQ(sent.size(), 2u);  // the one that fits, and the query
    EXPECT_EQ(sent[0].type, "tc-data");
    EXPECT_EQ(sent[1].type, T_QCSTATUS);
    EXPECT_FALSE(closed(ch));
}

// Reads that bring no message are counted per client: another client's
// junk never removes this one.
TEST_F(ApiServer, EmptyReadsAreCountedPerClient) {
    start("apiauth bad uid=root\napiauth good uid=root\n");
    IPC_Channel* bad = signed_on("bad");
    IPC_Channel* good = signed_on("good");
    // Sends bytes that are no message, bypassing the message library. The channel needs msgpad
    // bytes free in front of the body for its own header, hence the two pointers into one buffer.
    auto junk = [](IPC_Channel* ch) {
        static const char text[] = "not a message";
        auto* buf = static_cast<char*>(std::malloc(ch->msgpad + sizeof text));
        std::memcpy(buf + ch->msgpad, text, sizeof text);
        auto* m = new IPC_Message{};
        m->msg_buf = buf;
        m->msg_body = buf + ch->msgpad;
        m->msg_len = sizeof text;
        // The library calls this once it has finished with the message. It has to match the
        // allocations above: free for the buffer, delete for the struct.
        m->msg_done = [](IPC_Message* msg) {
            std::free(msg->msg_buf);
            delete msg;
        };
        m->msg_ch = ch;
        ASSERT_EQ(ch->ops->send(ch, m), IPC_OK);
        // Flushing and pumping after each piece lets the server take them in one by one before the
        // next is sent.
        ch->ops->waitout(ch);
        pump([] { return false; }, 5);
    };
    // The limit is ten empty reads. After nine from bad, the one from good is the tenth overall
    // and would remove good if the count were shared. The next one is bad's own tenth and removes
    // bad.
    for (int i = 0; i < 9; ++i) junk(bad);
    junk(good);
    EXPECT_FALSE(closed(good));
    junk(bad);
    EXPECT_TRUE(closed(bad));
    EXPECT_FALSE(closed(good));
}

TEST_F(ApiServer, ImpersonationAndSignoff) {
    start("apiauth tc uid=root\napiauth tc2 uid=root\n");
    IPC_Channel* a = signed_on("tc");
    signed_on("tc2");
    // The request comes over tc's channel but names tc2. It is logged and left unanswered, yet the
    // connection stays usable for the signoff below.
    ASSERT_EQ(msg2ipcchan(request("nodelist", "tc2", 0).get(), a), HA_OK);
    EXPECT_FALSE(next(a, 30));
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Client mismatch! (impersonation?)"), std::string::npos);
    sent.clear();
    // Both clients are this process: the name alone tells them apart.
    ASSERT_EQ(msg2ipcchan(request("signoff", "tc", -1).get(), a), HA_OK);
    EXPECT_TRUE(closed(a));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].info, "signoff");
    // Only tc is gone; tc2, which has the same pid, stays.
    EXPECT_EQ(api_total_client_count(), 1);
}

TEST_F(ApiServer, DeliveryFollowsFilterAndToId) {
    start("apiauth tc uid=root\napiauth tc2 uid=root\n");
    IPC_Channel* a = signed_on("tc");
    IPC_Channel* b = signed_on("tc2");
    // Builds a message without an origin, optionally addressed to one client by name.
    auto notice = [](const char* type, const char* toid) {
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, type);
        if (toid != nullptr) ha_msg_add(m.get(), F_TOID, toid);
        return m;
    };
    api_corvaneha_monitor(notice("to-all", nullptr).get(), cvha::DELIVER_ACCEPTED, "eth1");
    EXPECT_EQ(val(next(a).get(), F_TYPE), "to-all");
    EXPECT_EQ(val(next(b).get(), F_TYPE), "to-all");
    api_corvaneha_monitor(notice("to-b", "tc2").get(), cvha::DELIVER_ACCEPTED, "eth1");
    EXPECT_FALSE(next(a, 10));
    EXPECT_EQ(val(next(b).get(), F_TYPE), "to-b");
    // Debug classes reach nobody while no client asked for them.
    api_corvaneha_monitor(notice("dup", nullptr).get(), cvha::DELIVER_DUPLICATE, "eth1");
    EXPECT_FALSE(next(a, 10));
    // A message of an unknown origin is not handed over.
    ha_msg_ptr forged = notice("forged", nullptr);
    // The notices above have no origin field and are delivered. This one names n7, which is not in
    // the node table, and that alone keeps it from the clients.
    ha_msg_add(forged.get(), F_ORIG, "n7");
    ha_msg_add(forged.get(), F_SEQ, "1");
    ha_msg_add(forged.get(), F_HBGENERATION, "1");
    api_corvaneha_monitor(forged.get(), cvha::DELIVER_ACCEPTED, "eth1");
    EXPECT_FALSE(next(a, 10));
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("should_msg_sendto_client:node not found in table"),
              std::string::npos);
}

TEST_F(ApiServer, AuditRemovesAClientWhoseProcessDied) {
    start("apiauth tc uid=root\n");
    // The audit needs a client whose process is really gone, so a child signs on under its own
    // pid.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::API_REGISTER_SOCK));
        IPC_Channel* ch = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
        // The child leaves through _exit, so it runs none of the test program's cleanup. Its
        // status tells which step failed: 1 connecting, 2 sending, 3 the answer.
        if (ch == nullptr || ch->ops->initiate_connection(ch) != IPC_OK) _exit(1);
        if (msg2ipcchan(signon_msg("tc", getpid(), geteuid(), getegid()).get(), ch) != HA_OK) _exit(2);
        ch->ops->waitin(ch);
        ha_msg* a = msgfromIPC_noauth(ch);
        _exit(a != nullptr && val(a, F_APIRESULT) == "OK" ? 0 : 3);
    }
    // The child blocks in waitin until this loop serves it, so pumping has to come before waitpid.
    // 30000 rounds allow at least 60 s, but the wait ends at the join.
    pump([] { return !sent.empty(); }, 30000);  // a busy machine may take seconds
    int status = 0;
    // Reaping matters for the audit too: until then the dead child is a zombie and its pid still
    // exists.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].st, "join");
    sent.clear();
    // The loop does not run between the reaping and this call, so the audit, not a hangup on the
    // channel, gives the reason "died-audit".
    api_audit_clients();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].st, "leave");
    EXPECT_EQ(sent[0].info, "died-audit");
    EXPECT_EQ(api_total_client_count(), 0);
}

}  // namespace

namespace {

// Bytes that make the message library abort or leak are dropped (and
// logged) before it parses them, also before sign-on; the client may still
// sign on afterwards.
TEST_F(ApiServer, MalformedMessagesAreDroppedBeforeParsing) {
    start("apiauth tc uid=root\n");
    IPC_Channel* ch = connect();
    // The first text is a length-prefixed field, 3 bytes "xyz", without the type that should
    // precede its name. The second opens a message with ">>>" and never closes it.
    for (std::string raw : {"###\n3:xyz,%%%\n", ">>>\nt=x\n"}) {
        // The bytes are wrapped as they are, because the message library would not itself build
        // such a message.
        IPC_Message* m = wirefmt2ipcmsg(raw.data(), raw.size(), ch);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(ch->ops->send(ch, m), IPC_OK);
    }
    ch->ops->waitout(ch);
    // Dropped messages bring no answer, so the log line is the only sign that the server has read
    // them. The client shows there as pid 0 because it has not signed on yet.
    pump([] { return cvha_test::read_file(cvha::HA_LOG).find("field without type") != std::string::npos; });
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("Dropped a malformed message from client pid 0: field without type"), std::string::npos) << log;
    // Signing on over the same channel shows that the two dropped messages did not cost the client
    // its connection.
    ha_msg_ptr a = exchange(ch, signon_msg("tc", getpid(), geteuid(), getegid()).get());
    EXPECT_EQ(val(a.get(), F_APIRESULT), "OK");
}

}  // namespace
