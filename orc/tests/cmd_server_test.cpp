// The tool command server on its real sockets, driven by a raw protocol
// client (malformed and out-of-order requests) and by the command client
// library in a child process; the master is a fake sender.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/orc_client.h"
#include "clients/states.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "orc/cmd_server.h"
#include "orc/orc.h"
#include "orc/tests/orc_fixture.h"

namespace {

using cvha::ha_msg_ptr;
using Fields = std::vector<std::pair<std::string, std::string>>;
using clock_type = std::chrono::steady_clock;

std::vector<ha_msg_ptr> g_forwarded;
int g_send_result = HA_OK;

int fake_sendnodemsg(hb_handle*, ha_msg* msg, const char* node) {
    ha_msg_ptr copy(ha_msg_copy(msg));
    (void)ha_msg_mod(copy.get(), "sent_to", node);
    g_forwarded.push_back(std::move(copy));
    return g_send_result;
}

const hb_ops kFakeOps = [] {
    hb_ops ops{};
    ops.sendnodemsg = fake_sendnodemsg;
    return ops;
}();

void iterate_once() { (void)g_main_context_iteration(nullptr, FALSE); }

// Runs the main loop until cond holds or the bound passes.
bool loop_until(const std::function<bool()>& cond, int bound_ms = 10000) {
    const auto end = clock_type::now() + std::chrono::milliseconds(bound_ms);
    while (!cond()) {
        if (clock_type::now() > end) return false;
        iterate_once();
        usleep(1000);
    }
    return true;
}

std::string field(const ha_msg* msg, const char* name) {
    const char* v = msg != nullptr ? ha_msg_value(msg, name) : nullptr;
    return v != nullptr ? v : "(none)";
}

// A client that speaks the protocol by hand.
class RawClient {
public:
    explicit RawClient(const char* path) {
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(path));
        ch_ = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        if (ch_ != nullptr && ch_->ops->initiate_connection(ch_) != IPC_OK) {
            ch_->ops->destroy(ch_);
            ch_ = nullptr;
        }
    }
    ~RawClient() {
        if (ch_ != nullptr) ch_->ops->destroy(ch_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return ch_ != nullptr; }

    bool send(const Fields& fields) {
        ha_msg_ptr msg = cvha::make_ha_msg();
        for (const auto& [k, v] : fields) {
            if (ha_msg_add(msg.get(), k.c_str(), v.c_str()) != HA_OK) return false;
        }
        return msg2ipcchan(msg.get(), ch_) == HA_OK;
    }

    bool register_as(const char* app, int pid) {
        return send({{"t", "register"}, {"src_app", app}, {"pid", std::to_string(pid)}, {"cli_seq", "8432"}});
    }

    // The next message, running the server meanwhile; empty when none came
    // or the server closed the channel.
    ha_msg_ptr reply(int bound_ms = 10000) {
        (void)loop_until([this] { return pending() || gone(); }, bound_ms);
        if (!pending()) return {};
        return ha_msg_ptr(msgfromIPC(ch_, MSG_ALLOWINTR));
    }

    // True once the server closed the channel (after anything it sent was read).
    bool closed(int bound_ms = 10000) {
        return loop_until([this] { return !pending() && gone(); }, bound_ms);
    }

    // Without serving (a child process): true once the server closed the
    // channel without sending anything.
    bool wait_closed_unanswered() {
        for (int i = 0; i < 200; ++i) {
            if (pending()) return false;
            if (gone()) return true;
            usleep(50000);
        }
        return false;
    }

private:
    // The library also calls a lost channel "pending": only a queued message counts.
    bool pending() { return ch_->ops->is_message_pending(ch_) && ch_->recv_queue->current_qlen > 0; }
    // Reading notices the server's end of the connection.
    bool gone() {
        (void)ch_->ops->resume_io(ch_);
        return ch_->ch_status != IPC_CONNECT;
    }
    IPC_Channel* ch_ = nullptr;
};

class CmdServerTest : public orc_test::OrcTest {
protected:
    void SetUp() override {
        OrcTest::SetUp();
        g_cl.local_node = "n1";
        g_cl.master = "n2";
        g_cl.clustername = "c1";
        for (const char* n : {"n1", "n2"}) g_cl.node_list.push_back(malloc_node_struct(n));
        g_cl.node_list[1]->role = ROLE_MASTER;
        g_cl.hb = &handle_;
        g_forwarded.clear();
        g_send_result = HA_OK;
        ASSERT_EQ(orc_cmd_sockets_init(), 1) << log();
    }
    void TearDown() override {
        orc_cmd_sockets_destroy();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        OrcTest::TearDown();
    }

    // A raw client registered on the command socket under this process's pid.
    static void register_cmd(RawClient& c, const char* app = "tool") {
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.register_as(app, getpid()));
        ha_msg_ptr r = c.reply();
        ASSERT_TRUE(r) << log();
        EXPECT_EQ(field(r.get(), "t"), "return");
        EXPECT_EQ(field(r.get(), "ret"), "1") << log();
    }

    static Fields opsrv(const char* cli_seq = "8433") {
        return {{"t", "c_opsrv"}, {"cli_seq", cli_seq}, {"src_app", "cli"}, {"dst_app", "orc"},
                {"service", "web"}, {"srvst", "1"}, {"node", "n1"}};
    }

    hb_handle handle_{nullptr, &kFakeOps};
};

TEST_F(CmdServerTest, ForwardedCommandCarriesOrcSequenceAndReachesTheMaster) {
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    g_cl.orc_seq = 24816;
    ASSERT_TRUE(c.send(opsrv()));
    ha_msg_ptr r = c.reply();
    ASSERT_TRUE(r) << log();
    EXPECT_EQ(field(r.get(), "t"), "c_opsrv_ret");
    EXPECT_EQ(field(r.get(), "ret"), "1");
    EXPECT_EQ(field(r.get(), "cli_seq"), "24817");  // orc's number, not the tool's 8433
    ASSERT_EQ(g_forwarded.size(), 1u);
    const ha_msg* fwd = g_forwarded[0].get();
    EXPECT_EQ(field(fwd, "sent_to"), "n2");
    EXPECT_EQ(field(fwd, "orc_seq"), "24817");
    EXPECT_EQ(field(fwd, "src"), "n1");
    EXPECT_EQ(field(fwd, "dest"), "n2");
    EXPECT_EQ(field(fwd, "service"), "web");
    EXPECT_EQ(field(fwd, "node"), "n1");
    EXPECT_EQ(field(fwd, "cli_seq"), "8433");
    ASSERT_FALSE(g_cl.pending_cli.empty());
    EXPECT_EQ(g_cl.pending_cli.front().orc_seq, 24817);
    EXPECT_EQ(g_cl.pending_cli.front().pid, getpid());
}

// A command that reaches no master is answered as refused (ret 0).
TEST_F(CmdServerTest, NoMasterOrFailedSendAnswersZero) {
    struct Case {
        const char* name;
        const char* master;
        int send_result;
        const char* ret;
        std::size_t forwarded;
    } cases[] = {
        {"sent", "n2", HA_OK, "1", 1},
        {"send fails", "n2", HA_FAIL, "0", 1},
        {"no master known", "", HA_OK, "0", 0},
    };
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_cl.master = k.master;
        g_send_result = k.send_result;
        g_forwarded.clear();
        ASSERT_TRUE(c.send(opsrv()));
        ha_msg_ptr r = c.reply();
        ASSERT_TRUE(r) << log();
        EXPECT_EQ(field(r.get(), "t"), "c_opsrv_ret");
        EXPECT_EQ(field(r.get(), "ret"), k.ret);
        EXPECT_EQ(g_forwarded.size(), k.forwarded);
    }
}

// Requests that get no answer: an unknown type keeps the connection,
// g_link_st is forwarded unanswered; the next command's answer is the next
// message the tool reads.
TEST_F(CmdServerTest, UnansweredRequestsKeepTheConnection) {
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    ASSERT_TRUE(c.send({{"t", "c_bogus"}, {"cli_seq", "1"}}));
    ASSERT_TRUE(c.send({{"cli_seq", "2"}}));  // no type at all
    ASSERT_TRUE(c.send({{"t", "g_link_st"}, {"cli_seq", "3"}}));
    ASSERT_TRUE(c.send({{"t", "c_mgsrv"}, {"cli_seq", "4"}, {"service", "web"}, {"switch", "0"}}));
    ha_msg_ptr r = c.reply();
    ASSERT_TRUE(r) << log();
    EXPECT_EQ(field(r.get(), "t"), "c_mgsrv_ret");
    ASSERT_EQ(g_forwarded.size(), 2u);
    EXPECT_EQ(field(g_forwarded[0].get(), "t"), "g_link_st");
    EXPECT_NE(field(g_forwarded[0].get(), "orc_seq"), "(none)");
    EXPECT_TRUE(logged("received an unknown msg:c_bogus")) << log();
}

TEST_F(CmdServerTest, TransWithoutAFieldClosesWithoutAnswer) {
    for (const char* missing : {"srcnode", "dstnode", "service"}) {
        SCOPED_TRACE(missing);
        RawClient c(cvha::ORC_CMD_SOCK);
        register_cmd(c);
        Fields f = {{"t", "c_trans"}, {"cli_seq", "9"}, {"srcnode", "n1"}, {"dstnode", "n2"}, {"service", "web"}};
        std::erase_if(f, [missing](const auto& kv) { return kv.first == missing; });
        ASSERT_TRUE(c.send(f));
        EXPECT_FALSE(c.reply());
        EXPECT_TRUE(c.closed());
        EXPECT_TRUE(loop_until([] { return orc_client_count() == 0; }));
    }
    EXPECT_TRUE(g_forwarded.empty());
    // A complete one is forwarded with its trap's log line.
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    ASSERT_TRUE(c.send({{"t", "c_trans"}, {"cli_seq", "9"}, {"srcnode", "n1"}, {"dstnode", "n2"}, {"service", "web"}}));
    ha_msg_ptr r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "t"), "c_trans_ret");
    EXPECT_TRUE(logged("Event_Snmp: service web initiating for switching from n1 to n2")) << log();
}

TEST_F(CmdServerTest, ShutdownRefusesEveryCommand) {
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    g_cl.shutting_down = 1;
    ASSERT_TRUE(c.send(opsrv()));
    ha_msg_ptr r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "t"), "return");
    EXPECT_EQ(field(r.get(), "ret"), "0");
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(g_forwarded.empty());
}

TEST_F(CmdServerTest, RegistrationRules) {
    // A malformed or foreign registration is answered 0 and the connection closes.
    struct Case {
        const char* name;
        Fields fields;
    } bad[] = {
        {"no src_app", {{"t", "register"}, {"pid", std::to_string(getpid())}}},
        {"no pid", {{"t", "register"}, {"src_app", "tool"}}},
        {"pid not a number", {{"t", "register"}, {"src_app", "tool"}, {"pid", "12x"}}},
        {"pid of another process", {{"t", "register"}, {"src_app", "tool"}, {"pid", std::to_string(getpid() + 1)}}},
    };
    for (const Case& k : bad) {
        SCOPED_TRACE(k.name);
        RawClient c(cvha::ORC_CMD_SOCK);
        ASSERT_TRUE(c.send(k.fields));
        ha_msg_ptr r = c.reply();
        ASSERT_TRUE(r) << log();
        EXPECT_EQ(field(r.get(), "t"), "return");
        EXPECT_EQ(field(r.get(), "ret"), "0");
        EXPECT_TRUE(c.closed());
        EXPECT_EQ(orc_client_count(), 0u);
    }

    // A second registration of the same pid replaces the first client, whose
    // connection closes.
    RawClient first(cvha::ORC_CMD_SOCK);
    register_cmd(first, "one");
    RawClient second(cvha::ORC_CMD_SOCK);
    register_cmd(second, "two");
    EXPECT_TRUE(first.closed());
    ASSERT_NE(orc_find_client(getpid()), nullptr);
    EXPECT_EQ(orc_find_client(getpid())->app_name, "two");
    EXPECT_EQ(orc_client_count(), 1u);
    EXPECT_TRUE(logged("already exists in internal client list")) << log();
}

TEST_F(CmdServerTest, CallbackRegistration) {
    // Before the command registration: ret 0, closed.
    {
        RawClient cbk(cvha::ORC_CALLBACK_SOCK);
        ASSERT_TRUE(cbk.register_as("tool", getpid()));
        ha_msg_ptr r = cbk.reply();
        ASSERT_TRUE(r) << log();
        EXPECT_EQ(field(r.get(), "ret"), "0");
        EXPECT_TRUE(cbk.closed());
    }
    auto cmd = std::make_unique<RawClient>(cvha::ORC_CMD_SOCK);
    register_cmd(*cmd);
    // Not a registration: ret 0, closed.
    {
        RawClient cbk(cvha::ORC_CALLBACK_SOCK);
        ASSERT_TRUE(cbk.send({{"t", "c_opsrv"}, {"pid", std::to_string(getpid())}}));
        ha_msg_ptr r = cbk.reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(field(r.get(), "ret"), "0");
        EXPECT_TRUE(cbk.closed());
    }
    RawClient cbk1(cvha::ORC_CALLBACK_SOCK);
    ASSERT_TRUE(cbk1.register_as("tool", getpid()));
    ha_msg_ptr r = cbk1.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "ret"), "1");
    ASSERT_NE(orc_find_client(getpid())->ch_cbk, nullptr);
    // A newer callback channel replaces the older one.
    RawClient cbk2(cvha::ORC_CALLBACK_SOCK);
    ASSERT_TRUE(cbk2.register_as("tool", getpid()));
    r = cbk2.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "ret"), "1");
    EXPECT_TRUE(cbk1.closed());
    // The command channel's end takes the callback channel with it.
    cmd.reset();
    EXPECT_TRUE(cbk2.closed());
    EXPECT_EQ(orc_client_count(), 0u);
}

// A peer that connects to the callback socket and says nothing holds up no
// other client.
TEST_F(CmdServerTest, SilentCallbackPeerDelaysNoOne) {
    RawClient silent(cvha::ORC_CALLBACK_SOCK);
    ASSERT_TRUE(silent.connected());
    loop_until([] { return false; }, 200);  // the accept has run
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    ASSERT_TRUE(c.send(opsrv()));
    ha_msg_ptr r = c.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "t"), "c_opsrv_ret");
}

// Every pending entry of a client goes with it, however often it was listed.
TEST_F(CmdServerTest, UnregisteredClientLeavesThePendingList) {
    g_cl.pending_cli.push_back({100, 4242});  // another client's entry stays
    {
        RawClient c(cvha::ORC_CMD_SOCK);
        register_cmd(c);
        for (const char* seq : {"1", "2", "3"}) {
            ASSERT_TRUE(c.send(opsrv(seq)));
            ASSERT_TRUE(c.reply());
        }
        EXPECT_EQ(g_cl.pending_cli.size(), 4u);
    }
    ASSERT_TRUE(loop_until([] { return orc_client_count() == 0; }));
    ASSERT_EQ(g_cl.pending_cli.size(), 1u);
    EXPECT_EQ(g_cl.pending_cli[0].pid, 4242);
}

TEST_F(CmdServerTest, LinkStateAppliedLocallyOnlyOffMaster) {
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c);
    ASSERT_TRUE(c.send({{"t", "c_lnkst"}, {"cli_seq", "5"}}));  // no lnklist on a non-master
    EXPECT_FALSE(c.reply());
    EXPECT_TRUE(c.closed());
    EXPECT_TRUE(g_forwarded.empty());
    // On the master the list is not read here.
    g_cl.node_list[0]->role = ROLE_MASTER;
    RawClient m(cvha::ORC_CMD_SOCK);
    register_cmd(m);
    ASSERT_TRUE(m.send({{"t", "c_lnkst"}, {"cli_seq", "5"}}));
    ha_msg_ptr r = m.reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(field(r.get(), "t"), "c_lnkst_ret");
}

TEST_F(CmdServerTest, UserOtherThanRootOrHaclusterIsRefused) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    // The sockets stay reachable for the other user: only orc's check refuses it.
    ASSERT_EQ(chmod(cvha::VAR_RUN_DIR, 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setuid(uid) != 0) _exit(10);
        RawClient c(cvha::ORC_CMD_SOCK);
        if (!c.connected()) _exit(11);
        // No loop runs here: the server's verdict shows on the socket. (Nothing
        // is sent first: the library leaks the buffer of a message that waits
        // in a channel it closes.)
        _exit(c.wait_closed_unanswered() ? 0 : 12);
    }
    int status = 0;
    ASSERT_TRUE(loop_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(orc_client_count(), 0u);
}

TEST_F(CmdServerTest, HandshakeAnswersAndItsWatchFiresOnceAfterTheLast) {
    RawClient c(cvha::ORC_CMD_SOCK);
    register_cmd(c, "linkfail");
    auto handshake = [&c](const char* seq) {
        ASSERT_TRUE(c.send({{"t", "c_lnk_handshake"}, {"cli_seq", seq}, {"lnkpid", "777"}}));
        ha_msg_ptr r = c.reply();
        ASSERT_TRUE(r);
        EXPECT_EQ(field(r.get(), "t"), "c_lnk_handshake_ret");
        EXPECT_EQ(field(r.get(), "ret"), "1");
        EXPECT_EQ(field(r.get(), "cli_seq"), seq);
        EXPECT_EQ(field(r.get(), "orcpid"), std::to_string(getpid()));
    };
    handshake("11");
    EXPECT_EQ(orc_linkfail_pid(), 777);
    loop_until([] { return false; }, 10000);
    handshake("12");
    const auto last = clock_type::now();
    const std::string line = "linkfail send handshake timeout!!!";
    ASSERT_TRUE(loop_until([&] { return logged(line); }, 90000)) << log();
    EXPECT_GE(clock_type::now() - last, std::chrono::seconds(29));
    loop_until([] { return false; }, 1000);
    auto count = [](const std::string& what) {
        const std::string text = log();
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(line), count("client linkfail ["));  // once, as the registration line
    EXPECT_TRUE(g_forwarded.empty());
}

// ---------------------------------------------------------------- client library

// Runs fn in a child process (a tool with its own pid) while this process
// serves. When the child calls go(), on_first runs here, serving goes on
// only when `serve` is set, and the child continues. Gives what fn returned.
struct ToolRun {
    std::function<void()> on_first = [] {};
    bool serve = true;
};

std::string run_tool(const std::function<std::string(const std::function<void()>& go)>& fn, ToolRun run = {}) {
    int out[2];
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        close(in[1]);
        auto go = [&] {
            (void)!write(out[1], "|", 1);
            char c;
            (void)!read(in[0], &c, 1);
        };
        const std::string text = fn(go);
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    close(out[1]);
    close(in[0]);
    std::string text;
    bool serving = true;
    bool done = false;
    const auto end = clock_type::now() + std::chrono::seconds(30);
    while (!done && clock_type::now() < end) {
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 1) > 0) {
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) done = true;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '|') {
                    text += buf[i];
                    continue;
                }
                run.on_first();
                serving = run.serve;
                (void)!write(in[1], "g", 1);
            }
        }
        if (serving) iterate_once();
    }
    close(out[0]);
    close(in[1]);
    int status = 0;
    (void)waitpid(child, &status, 0);
    return text;
}

// A command's result and the handle's state after it.
std::string outcome(const orc_handle* h, int result) { return std::to_string(result) + "/" + std::to_string(h->state); }

std::string signon(orc_handle* h) { return h->ops->signon(h, "tool") == 1 ? "on " : "off "; }

TEST_F(CmdServerTest, LibrarySequenceAndFields) {
    const std::string out = run_tool([](const auto&) {
        orc_handle* h = ll_orc_new("orc");
        std::string r = signon(h);
        r += outcome(h, h->ops->c_opsrv(h, "web", 1, nullptr)) + " ";
        h->cli_seq = 65535;
        r += std::to_string(h->ops->c_trans(h, "n1", "n2", "web")) + " ";
        r += std::to_string(h->ops->c_opinst(h, "web", 2, nullptr, 3)) + " ";
        r += std::to_string(h->ops->c_trans(h, "n1", "n2", nullptr)) + " ";  // refused by orc: no answer
        (void)h->ops->signoff(h);
        (void)h->ops->delete_handle(h);
        return r;
    });
    EXPECT_EQ(out, "on 1/1 1 1 0 ") << log();
    ASSERT_EQ(g_forwarded.size(), 3u);
    const ha_msg* first = g_forwarded[0].get();
    EXPECT_EQ(field(first, "t"), "c_opsrv");
    EXPECT_EQ(field(first, "cli_seq"), "8433");
    EXPECT_EQ(field(first, "src_app"), "cli");
    EXPECT_EQ(field(first, "dst_app"), "orc");
    EXPECT_EQ(field(first, "service"), "web");
    EXPECT_EQ(field(first, "srvst"), "1");
    EXPECT_EQ(field(first, "node"), "(none)");  // no node field for a null node
    EXPECT_EQ(field(g_forwarded[1].get(), "cli_seq"), "0");
    EXPECT_EQ(field(g_forwarded[1].get(), "dstnode"), "n2");
    EXPECT_EQ(field(g_forwarded[2].get(), "cli_seq"), "1");
    EXPECT_EQ(field(g_forwarded[2].get(), "instanceid"), "3");
    EXPECT_EQ(field(g_forwarded[2].get(), "node"), "(none)");
}

// What a command gives for each kind of answer: result / handle state.
TEST_F(CmdServerTest, LibraryAnswers) {
    struct Case {
        const char* name;
        std::function<void()> on_first;
        bool serve;
        const char* want;
    } cases[] = {
        {"accepted", [] {}, true, "1/1"},
        {"refused: no master", [] { g_cl.master = ""; }, true, "1/0"},
        {"another type: shutdown's return", [] { g_cl.shutting_down = 1; }, true, "0/7"},
        {"no answer", [] {}, false, "0/7 waited"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_cl.master = "n2";
        g_cl.shutting_down = 0;
        const std::string out = run_tool(
            [](const auto& go) {
                orc_handle* h = ll_orc_new("orc");
                std::string r = signon(h);
                go();
                h->state = 7;
                const auto t0 = clock_type::now();
                r += outcome(h, h->ops->c_mgsrv(h, "web", 1));
                if (clock_type::now() - t0 >= std::chrono::seconds(4)) r += " waited";
                (void)h->ops->delete_handle(h);
                return r;
            },
            {k.on_first, k.serve});
        EXPECT_EQ(out, std::string("on ") + k.want) << log();
        (void)loop_until([] { return orc_client_count() == 0; });
    }
}

TEST_F(CmdServerTest, LibrarySignOnWithoutOrc) {
    orc_cmd_sockets_destroy();
    const std::string out = run_tool([](const auto&) {
        orc_handle* h = ll_orc_new("orc");
        std::string r = signon(h);
        (void)h->ops->delete_handle(h);
        return r;
    });
    EXPECT_EQ(out, "off ");
}

TEST_F(CmdServerTest, LibraryConstructor) {
    EXPECT_EQ(ll_orc_new("orcd"), nullptr);
    EXPECT_EQ(ll_orc_new(nullptr), nullptr);
    EXPECT_TRUE(logged("ll_orc_new: wrong parameter")) << log();
    EXPECT_TRUE(logged("ll_orc_new: param error, llctype is NULL")) << log();
    orc_handle* h = ll_orc_new("orc");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->cli_seq, 8432);
    EXPECT_EQ(h->state, 0);
    EXPECT_EQ(h->ops->delete_handle(h), 1);
}

}  // namespace
