// IPC channels as sources of the main loop that cost nothing while idle: the
// loop polls the channel's descriptor and wakes when input arrives.
#pragma once

#include "common/glue.h"

namespace cvha {

// Adds ch to the default main loop, as G_main_add_IPC_Channel does (the same
// dispatch, destroy notification, G_main_IPC_Channel_pause/resume and
// G_main_del_IPC_Channel). The library's own source asks every idle channel
// for input by system calls on each pass of the loop; this one looks at the
// channel's queues in memory and at what poll reported. dispatch is also
// called when queued output made progress, and never for a channel that
// was paused, until it is resumed. A lost channel is reported once (dispatch
// sees IPC_DISCONNECT) and is polled no more.
[[nodiscard]] GCHSource* add_channel_source(int priority, IPC_Channel* ch,
                                            gboolean (*dispatch)(IPC_Channel*, gpointer), gpointer data,
                                            GDestroyNotify notify);

// Pauses a source made by add_channel_source until the release below (flow
// control: a sender is not read meanwhile); a source held twice is held once,
// a source destroyed meanwhile is forgotten.
void hold_channel_source(GCHSource* src);
void release_held_channel_sources();
bool channel_sources_held();

}  // namespace cvha
