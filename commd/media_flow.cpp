// Flow control of local senders against the media's write queues; the held
// senders themselves are kept by the channel sources.
#include "commd/media_flow.h"

#include <cstddef>

#include "commd/channel_source.h"
#include "commd/media.h"

namespace cvha {

namespace {

// A write child that is gone takes nothing: its queue holds nobody back.
size_t queued(const comm_medium* mp) {
    const IPC_Channel* ch = mp->wchan[1];
    if (ch == nullptr || ch->send_queue == nullptr || ch->ch_status == IPC_DISCONNECT) return 0;
    return ch->send_queue->current_qlen;
}

size_t queue_bound(const comm_medium* mp) {
    const IPC_Channel* ch = mp->wchan[1];
    return ch != nullptr && ch->send_queue != nullptr ? ch->send_queue->max_qlen : 0;
}

bool media_drained() {
    for (int i = 0; i < nummedia; ++i) {
        if (queued(sysmedia[i]) * 4 > queue_bound(sysmedia[i])) return false;
    }
    return true;
}

}  // namespace

bool media_backlogged() {
    for (int i = 0; i < nummedia; ++i) {
        if (queued(sysmedia[i]) * 2 >= queue_bound(sysmedia[i]) && queue_bound(sysmedia[i]) > 0) return true;
    }
    return false;
}

void hold_until_media_drain(GCHSource* src) { hold_channel_source(src); }

void media_output_progress() {
    if (channel_sources_held() && media_drained()) release_held_channel_sources();
}

}  // namespace cvha
