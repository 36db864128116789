// The main loop's source for an IPC channel: poll(2) on the channel's
// descriptor, the channel's queues read in memory, no system call while idle.
#include "commd/channel_source.h"

#include <algorithm>
#include <vector>

// The library's layout of its channel source, to build one with its own
// constructor and destructor (no `private` in it, unlike the other headers).
extern "C" {
#include <clplumbing/GSource_internal.h>
}

namespace cvha {

namespace {

constexpr gushort INPUT_EVENTS = G_IO_IN | G_IO_PRI;
constexpr gushort FAULT_EVENTS = G_IO_HUP | G_IO_ERR | G_IO_NVAL;

GCHSource* as_chsource(GSource* s) { return reinterpret_cast<GCHSource*>(s); }

bool lost(const IPC_Channel* ch) { return ch->ch_status == IPC_DISCONNECT; }

bool input_queued(const GCHSource* chp) {
    return !chp->dontread && chp->ch->recv_queue != nullptr && chp->ch->recv_queue->current_qlen > 0;
}

bool output_queued(const IPC_Channel* ch) { return ch->send_queue != nullptr && ch->send_queue->current_qlen > 0; }

bool recv_queue_full(const IPC_Channel* ch) {
    return ch->recv_queue != nullptr && ch->recv_queue->max_qlen > 0 &&
           ch->recv_queue->current_qlen >= ch->recv_queue->max_qlen;
}

void set_events(GPollFD* fd, gushort events) {
    fd->events = events;
    fd->revents = 0;
}

gboolean channel_prepare(GSource* s, gint* timeout) {
    GCHSource* chp = as_chsource(s);
    IPC_Channel* ch = chp->ch;
    *timeout = -1;
    if (lost(ch)) {
        set_events(&chp->infd, 0);
        if (!chp->fd_fdx) set_events(&chp->outfd, 0);
        return FALSE;
    }
    // Input is polled while the source reads and its queue has room: a
    // full queue holds the writer back until dispatch takes from it.
    const gushort in = (!chp->dontread && !recv_queue_full(ch)) ? INPUT_EVENTS : 0;
    const gushort out = output_queued(ch) ? G_IO_OUT : 0;
    if (chp->fd_fdx) {
        set_events(&chp->infd, static_cast<gushort>(in | out));
    } else {
        set_events(&chp->infd, in);
        set_events(&chp->outfd, out);
    }
    return input_queued(chp);
}

gboolean channel_check(GSource* s) {
    GCHSource* chp = as_chsource(s);
    IPC_Channel* ch = chp->ch;
    if (lost(ch)) return FALSE;
    const gushort revents = chp->fd_fdx ? chp->infd.revents : static_cast<gushort>(chp->infd.revents | chp->outfd.revents);
    bool progress = false;
    if ((revents & (G_IO_OUT | FAULT_EVENTS)) != 0 && output_queued(ch)) {
        // The library writes what the peer can take now.
        const size_t before = ch->send_queue->current_qlen;
        ch->ops->resume_io(ch);
        progress = ch->send_queue->current_qlen < before || lost(ch);
    }
    if (chp->dontread) return FALSE;
    return progress || (revents & (INPUT_EVENTS | FAULT_EVENTS)) != 0 || input_queued(chp) || lost(ch);
}

gboolean channel_dispatch(GSource* s, GSourceFunc, gpointer) {
    GCHSource* chp = as_chsource(s);
    if (chp->dontread && !lost(chp->ch)) return TRUE;
    if (chp->dispatch == nullptr || chp->dispatch(chp->ch, chp->udata)) return TRUE;
    // Removed by its dispatch: the reference G_main_del_IPC_Channel would
    // have dropped goes too, so the source is finalized.
    g_source_unref(s);
    return FALSE;
}

// Sources paused by hold_channel_source; a source leaves the set when it is
// finalized, so none is resumed after it is gone.
std::vector<GCHSource*> held;

void channel_finalize(GSource* s) {
    std::erase(held, as_chsource(s));
    G_CH_destroy_int(s);
}

GSourceFuncs channel_funcs = {channel_prepare, channel_check, channel_dispatch, channel_finalize, nullptr, nullptr};

}  // namespace

void hold_channel_source(GCHSource* src) {
    if (src == nullptr || std::find(held.begin(), held.end(), src) != held.end()) return;
    G_main_IPC_Channel_pause(src);
    held.push_back(src);
}

void release_held_channel_sources() {
    std::vector<GCHSource*> now;
    now.swap(held);
    for (GCHSource* src : now) G_main_IPC_Channel_resume(src);
}

bool channel_sources_held() { return !held.empty(); }

GCHSource* add_channel_source(int priority, IPC_Channel* ch, gboolean (*dispatch)(IPC_Channel*, gpointer),
                              gpointer data, GDestroyNotify notify) {
    if (ch == nullptr) return nullptr;
    GSource* s = g_source_new(&channel_funcs, sizeof(GCHSource));
    GCHSource* chp = G_main_IPC_Channel_constructor(s, ch, data, notify);
    if (chp == nullptr) {
        g_source_unref(s);
        return nullptr;
    }
    chp->dispatch = dispatch;
    chp->description = "IPC channel";
    g_source_set_priority(s, priority);
    g_source_set_can_recurse(s, FALSE);
    // The reference of g_source_new stays until G_main_del_IPC_Channel, or
    // until dispatch removes the source, as with the library's own sources.
    chp->gsourceid = g_source_attach(s, nullptr);
    return chp;
}

}  // namespace cvha
