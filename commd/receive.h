// Reception of cluster messages in the master control process: the checks
// that accept or drop a message, per-node sequence and generation tracking
// with the missing-message table, the handler table of the daemon's own
// message types, and hand-over to local clients by delivery class.
#pragma once

#include <cstdint>
#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "common/hb_api_proto.h"

struct node_info;
struct hb_link;

namespace cvha {

// Handler of one message type: (type, origin, its ts, its seq, interface
// name, message). The message stays the caller's.
using msg_handler = void (*)(const char* type, node_info* fromnode, std::uint64_t msgtime,
                             std::uint64_t seqno, const char* iface, ha_msg* msg);

// Adds (or replaces) the handler of a message type; the empty type is the
// fallback for types without a handler of their own.
void hb_register_msg_callback(const char* type, msg_handler handler);
// Empties the handler table.
void clear_msg_callbacks();

// Registers the daemon's own handlers: "NS_rexmit", "snmp_kp_trap", "status"
// and "NS_st", and "query-cstatus". The start-up calls it.
void register_message_handlers();

// The single intake of cluster messages: those the read children pass up
// (link: the origin's link of that medium, may be null) and those the master
// sends itself (link null). The message stays the caller's.
void process_clustermsg(ha_msg* msg, hb_link* lnk);

// The first link of the node whose name equals `iface`, else null.
[[nodiscard]] hb_link* lookup_iface(node_info* node, const char* iface);

// Missing-message table of a node. missing_count always covers the highest
// used slot and lowest_missing is the smallest number still missing (0 when
// none). Removal reports whether the number was there.
void add_missing_seq(node_info* node, std::uint64_t seq);
bool remove_missing_seq(node_info* node, std::uint64_t seq);

// Hold-back: an "hbapi-clstat" message whose origin still misses packets
// below its seq is kept (one copy per message) on the origin's held_clstat
// instead of being handed to a client; true when held. Reception applies it
// to every class-1 delivery; the client side may call it again harmlessly.
bool hold_client_status_msg(const ha_msg* msg);

// Releases held client-status messages that no missing packet precedes any
// more, in class 1, oldest first.
void flush_held_clstat(node_info* node);

// At most this many notices are held per node; one more gives up the
// missing numbers below it.
inline constexpr size_t MAX_HELD_CLSTAT = 100;

// Gives up the missing numbers that keep the oldest held notice of `node`
// back once it has waited longer than the node's dead time (at least two
// rounds of retransmission requests), logs it and releases what it can.
void give_up_old_gaps(node_info* node, longclock_t now);

// After every liveness check: the old gaps of every node are given up
// (give_up_old_gaps), then the missing messages asked for again
// (request_missing_rexmits).
void check_missing_msgs();

// Whether an "NS_" message (no seq) of `fromnode` is current: its generation
// (hg) is not below the node's, and its time stamp (ts, the sender's clock)
// is within NS_FRESH_SLACK_S + keepalive of the sender's clock as estimated
// from its last accepted status message. Without a status since the node's
// start, restart or death there is no estimate and the message is not
// current. Messages of the local node are always current.
inline constexpr std::uint64_t NS_FRESH_SLACK_S = 2;
bool ns_msg_is_fresh(const node_info* fromnode, const ha_msg* msg, longclock_t now);

// Relays a peer's kernel-panic trap to local clients in class 1.
void HBDoMsg_T_SNMP_TRAP(const char* type, node_info* fromnode, std::uint64_t msgtime,
                         std::uint64_t seqno, const char* iface, ha_msg* msg);

}  // namespace cvha
