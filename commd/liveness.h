// Node and link liveness in the master: the status message handler, the
// periodic dead-node and dead-link check, and the notices local clients get
// about both.
#pragma once

#include <cstdint>

#include "common/glue.h"

struct node_info;
struct hb_link;

namespace cvha {

// Handler of "status" and "NS_st": records the node's status, advertised
// dead time and the time it was last heard.
void HBDoMsg_T_STATUS(const char* type, node_info* fromnode, std::uint64_t msgtime, std::uint64_t seqno,
                      const char* iface, ha_msg* msg);

// Delivers the dead-node notice for node to local clients.
void notify_client_node_dead(node_info* node);

// Stores a link's status, logs it and delivers the "ifstat" notice.
void set_link_status(node_info* node, hb_link* link, const char* status);

// One pass of the liveness check (every LIVENESS_TICK_MS): dead nodes and
// dead links; the master's tick then runs check_missing_msgs (receive.h).
// The local links are looked at again only after the kernel reported a
// change of a link.
constexpr unsigned LIVENESS_TICK_MS = 250;
void check_liveness();

// After the master's own loop stalled for stalled_ms (longer than the dead
// time), what came in meanwhile is read before anyone is judged: the silence
// of that time is credited to every node and link not dead (logged), and the
// caller skips the judgement of this tick.
void credit_loop_stall(unsigned long stalled_ms);

}  // namespace cvha
