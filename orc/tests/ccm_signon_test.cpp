// Sign-on to ccm and the membership input source against a fake ccm on the
// real socket path: events reach the handler through the main loop, and a
// lost connection is signed on again with a new source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/model_update.h"
#include "commd/tests/test_log.h"
#include "common/ccm_proto.h"
#include "common/glue.h"
#include "common/paths.h"
#include "orc/membership.h"
#include "orc/tests/reset.h"

namespace {

// Listens where ccm does; sends bodies as ccm does, one IPC message each.
class FakeCcm {
public:
    // A socket file left by an earlier instance would make the bind fail, so it is unlinked before
    // the listener is constructed. The attribute table has no destroy functions and frees neither
    // key nor value, which is why constant strings can go in behind the casts.
    FakeCcm() {
        mkdir(cvha::CCM_SOCK_DIR, 0755);
        unlink(cvha::CCM_SOCK);
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::CCM_SOCK));
        wc_ = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
    }
    ~FakeCcm() {
        for (IPC_Channel* ch : chans_) ch->ops->destroy(ch);
        if (wc_ != nullptr) wc_->ops->destroy(wc_);
    }
    bool listening() const { return wc_ != nullptr; }

    // The client's pending connection, given the node table and a membership.
    IPC_Channel* accept_and_send(const cvha::ccm_membership& m) {
        // The client must have signed on before this call, since the connection accepted here is
        // the one its sign-on left pending.
        IPC_Channel* ch = wc_->ops->accept_connection(wc_, nullptr);
        if (ch == nullptr) return nullptr;
        chans_.push_back(ch);
        const cvha::ccm_node_table table{0, {{0, "n1"}, {1, "n2"}}};
        send(ch, cvha::ccm_build_node_table(table));
        send(ch, cvha::ccm_build_membership(m));
        // Flushes both queued messages to the socket before the caller starts running the main
        // loop.
        ch->ops->waitout(ch);
        return ch;
    }

    // The channel leaves chans_ before it is destroyed; otherwise the destructor would destroy it
    // a second time.
    void hang_up(IPC_Channel* ch) {
        std::erase(chans_, ch);
        ch->ops->destroy(ch);
    }

private:
    // A failed ASSERT here returns from send only: the test is marked failed, but accept_and_send
    // carries on.
    static void send(IPC_Channel* ch, const std::vector<char>& body) {
        IPC_Message* m = ch->ops->new_ipcmsg(ch, body.data(), static_cast<int>(body.size()), nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(ch->ops->send(ch, m), IPC_OK);
    }

    IPC_WaitConnection* wc_ = nullptr;
    std::vector<IPC_Channel*> chans_;
};

// Runs the default main context until cond holds (bounded).
template <typename Cond>
bool run_until(Cond cond) {
    // An idle pass sleeps 5 ms, so 2000 passes give up after roughly 10 seconds; a pass that
    // dispatched something goes on without sleeping.
    for (int i = 0; i < 2000 && !cond(); ++i) {
        if (!g_main_context_iteration(nullptr, FALSE)) usleep(5000);
    }
    // Asked once more, so that a condition met by the very last pass still counts.
    return cond();
}

class CcmSignon : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::reset_cluster();
        orc_settle_init();
        g_cl.local_node = "n1";
        g_cl.node_count = 2;
        for (const char* n : {"n1", "n2"}) g_cl.node_list.push_back(malloc_node_struct(n));
    }
    void TearDown() override {
        orc_ccm_signoff();
        // A settlement timer left armed could fire in a later test that runs the same default main
        // context.
        clear_timer(&orc_settle_record().timer, "nodes deal timer");
        orc_test::reset_cluster();
    }
};

TEST_F(CcmSignon, WithoutCcmTheSignOnFails) {
    EXPECT_EQ(orc_ccm_signon(), 0);
    EXPECT_NE(cvha_test::log_text().find("WARN: Sign on ccm failed"), std::string::npos);
}

TEST_F(CcmSignon, EventsArriveAndALostConnectionIsSignedOnAgain) {
    FakeCcm ccm;
    ASSERT_TRUE(ccm.listening());
    ASSERT_EQ(orc_ccm_signon(), 1);
    EXPECT_NE(cvha_test::log_text().find("Sign on ccm success"), std::string::npos);
    // Ids index the node table sent just before: 1 is n2 and 0 is n1. n2 is listed first on
    // purpose, yet ends up second in member_list.
    IPC_Channel* ch = ccm.accept_and_send({1, 1, {{1, 1}, {0, 1}}});
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(run_until([] { return g_cl.member_list.size() == 2; })) << cvha_test::log_text();
    EXPECT_EQ(g_cl.master, "n1");  // born-on ties go by id
    EXPECT_EQ(g_cl.member_list[1].name, "n2");

    ccm.hang_up(ch);
    ASSERT_TRUE(run_until([] { return cvha_test::log_text().find("try to reconn CCM") != std::string::npos; }));
    EXPECT_NE(cvha_test::log_text().find("ERR: CCM connection failed: rc="), std::string::npos);
    // The listener outlives the dropped channel, so the new sign-on is waiting here. Only id 1
    // remains, so the list shrinks from 2 to 1 and n2 becomes master, which shows that the new
    // source delivers events.
    ASSERT_NE(ccm.accept_and_send({2, 1, {{1, 1}}}), nullptr);
    ASSERT_TRUE(run_until([] { return g_cl.member_list.size() == 1; })) << cvha_test::log_text();
    EXPECT_EQ(g_cl.master, "n2");
}

TEST_F(CcmSignon, NoReconnectionWhileShuttingDown) {
    FakeCcm ccm;
    ASSERT_EQ(orc_ccm_signon(), 1);
    IPC_Channel* ch = ccm.accept_and_send({1, 1, {{0, 1}}});
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(run_until([] { return g_cl.member_list.size() == 1; }));
    // Set before the hang-up, so that the loss is handled with the flag already on.
    g_cl.shutting_down = 1;
    ccm.hang_up(ch);
    // A negative descriptor shows that the loss was handled; without this wait, the missing log
    // line below would prove nothing.
    ASSERT_TRUE(run_until([] { return g_cl.ccm_fd < 0; }));
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);  // the source is gone, nothing spins
    EXPECT_EQ(cvha_test::log_text().find("try to reconn CCM"), std::string::npos);
}

}  // namespace
