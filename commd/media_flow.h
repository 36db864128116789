// Flow control between local senders and the media: whether the write
// children's queues are backlogged, and holding senders until they drain.
#pragma once

#include "common/glue.h"

namespace cvha {

// Flow control of local senders: the media queues are backlogged when a
// write child's queue is half full. A sender's source is then held (paused)
// until every write child has taken its queue below a quarter; the master's
// own messages still fit in the rest of the queue.
bool media_backlogged();
// Holds src (made by add_channel_source) until the media drain.
void hold_until_media_drain(GCHSource* src);
// Output to a write child made progress: resumes held senders once drained.
void media_output_progress();

}  // namespace cvha
