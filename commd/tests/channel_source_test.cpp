// The main loop's channel sources: input wakes the loop at once (no timer
// needed), a paused channel waits, a lost channel is reported once and then
// left alone; local senders are held while the media queues are backlogged
// and go on once the write children drained them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commd/channel_source.h"
#include "commd/media_flow.h"
#include "commd/config.h"
#include "commd/media.h"
#include "commd/send.h"
#include "commd/tests/test_log.h"

namespace {

struct counter {
    int calls = 0;
    int messages = 0;
    bool saw_lost = false;
};

gboolean count_input(IPC_Channel* ch, gpointer data) {
    auto* c = static_cast<counter*>(data);
    ++c->calls;
    while (ch->ops->is_message_pending(ch)) {
        IPC_Message* m = nullptr;
        if (ch->ops->recv(ch, &m) != IPC_OK || m == nullptr) break;
        ++c->messages;
        if (m->msg_done != nullptr) m->msg_done(m);
    }
    if (ch->ch_status == IPC_DISCONNECT) c->saw_lost = true;
    return TRUE;
}

void send_text(IPC_Channel* ch, const std::string& text) {
    IPC_Message* m = ch->ops->new_ipcmsg(ch, text.data(), text.size(), nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(ch->ops->send(ch, m), IPC_OK);
}

// Runs the loop until it has nothing ready; how many passes dispatched.
int run_ready() {
    int n = 0;
    while (n < 100 && g_main_context_iteration(nullptr, FALSE)) ++n;
    return n;
}

gboolean set_flag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

TEST(ChannelSource, InputWakesTheLoopPauseHoldsItALostChannelIsReportedOnce) {
    IPC_Channel* pair[2] = {nullptr, nullptr};
    ASSERT_EQ(ipc_channel_pair(pair), IPC_OK);
    counter c;
    GCHSource* src = cvha::add_channel_source(0, pair[0], count_input, &c, nullptr);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(run_ready(), 0);  // idle: nothing to dispatch

    // A blocking pass ends because the input came, long before the guard.
    bool guard_fired = false;
    const guint guard = g_timeout_add(20000, set_flag, &guard_fired);
    send_text(pair[1], "one");
    g_main_context_iteration(nullptr, TRUE);
    EXPECT_FALSE(guard_fired);
    EXPECT_EQ(c.messages, 1);

    G_main_IPC_Channel_pause(src);
    send_text(pair[1], "two");
    pair[1]->ops->waitout(pair[1]);
    run_ready();
    EXPECT_EQ(c.messages, 1) << "a paused channel was read";
    G_main_IPC_Channel_resume(src);
    run_ready();
    EXPECT_EQ(c.messages, 2);

    pair[1]->ops->destroy(pair[1]);
    run_ready();
    EXPECT_TRUE(c.saw_lost);
    const int calls = c.calls;
    EXPECT_EQ(run_ready(), 0) << "a lost channel keeps the loop busy";
    EXPECT_EQ(c.calls, calls);
    g_source_remove(guard);
    G_main_del_IPC_Channel(src);
}

class FlowControl : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        cvha::reset_send_counters();
        clear_media();
        auto mp = std::make_unique<comm_medium>();
        mp->name = "eth1";
        ASSERT_EQ(add_medium(std::move(mp)), 1);
        ASSERT_EQ(ipc_channel_pair(sysmedia[0]->wchan), IPC_OK);
        IPC_Channel* w = sysmedia[0]->wchan[1];
        w->ops->set_send_qlen(w, 8);
    }
    void TearDown() override {
        for (IPC_Channel*& ch : sysmedia[0]->wchan) {
            if (ch != nullptr) ch->ops->destroy(ch);
            ch = nullptr;
        }
        clear_media();
    }
    // Packets that fill the socket first, then the queue.
    static void queue_until_backlogged() {
        const std::string pkt(2000, 'x');
        for (int i = 0; i < 1000 && !cvha::media_backlogged(); ++i) {
            ASSERT_EQ(cvha::hb_new_ipcmsg(pkt.data(), pkt.size()), 1) << "a packet was refused before the backlog";
        }
        ASSERT_TRUE(cvha::media_backlogged());
    }
    // The write child takes everything; the master's loop writes the rest.
    static void write_child_drains() {
        IPC_Channel* r = sysmedia[0]->wchan[0];
        IPC_Channel* w = sysmedia[0]->wchan[1];
        const auto take_all = [r] {
            while (r->ops->is_message_pending(r)) {
                IPC_Message* m = nullptr;
                if (r->ops->recv(r, &m) != IPC_OK || m == nullptr) break;
                if (m->msg_done != nullptr) m->msg_done(m);
            }
        };
        for (int round = 0; round < 1000 && w->send_queue->current_qlen > 0; ++round) {
            take_all();
            w->ops->resume_io(w);
        }
        take_all();
        ASSERT_EQ(w->send_queue->current_qlen, 0u);
    }
};

TEST_F(FlowControl, SendersAreHeldWhileTheMediaAreBackloggedAndResumedOnceDrained) {
    IPC_Channel* clients[2][2] = {};
    GCHSource* sources[2] = {};
    counter c[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ipc_channel_pair(clients[i]), IPC_OK);
        sources[i] = cvha::add_channel_source(2, clients[i][0], count_input, &c[i], nullptr);
    }
    queue_until_backlogged();
    for (GCHSource* s : sources) {
        cvha::hold_until_media_drain(s);
        cvha::hold_until_media_drain(s);  // held once
    }
    send_text(clients[0][1], "held");
    clients[0][1]->ops->waitout(clients[0][1]);
    run_ready();
    EXPECT_EQ(c[0].messages, 0) << "a held sender was read";

    // A held sender that goes away meanwhile is simply forgotten.
    G_main_del_IPC_Channel(sources[1]);
    cvha::media_output_progress();  // still backlogged: nobody resumes
    run_ready();
    EXPECT_EQ(c[0].messages, 0);

    write_child_drains();
    EXPECT_FALSE(cvha::media_backlogged());
    cvha::media_output_progress();
    run_ready();
    EXPECT_EQ(c[0].messages, 1);
    EXPECT_EQ(cvha_test::log_text().find("All medias failed"), std::string::npos);
    G_main_del_IPC_Channel(sources[0]);
    clients[0][1]->ops->destroy(clients[0][1]);
    clients[1][1]->ops->destroy(clients[1][1]);
}

}  // namespace
