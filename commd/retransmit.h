// Retransmission of lost cluster messages: the history of the last messages
// this node sent, requests for missing messages of other nodes ("NS_rexmit"),
// and the answers (the stored packets again, or "NS_nak_rexmit").
#pragma once

#include <cstdint>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"

struct node_info;

namespace cvha {

inline constexpr int MAXMSGHIST = 1000;          // messages kept for retransmission
inline constexpr int MAX_REXMIT_BATCH = 50;      // packets and naks sent per request
inline constexpr unsigned long REXMIT_MIN_MS = 990;   // between two sends of one packet
inline constexpr unsigned long REXMIT_REPEAT_MS = 1000; // between requests to one node

// Empties the history (start: newest slot 999, newest_seq and pushed_seq 0).
// The master calls it at its start.
void init_msg_history();

// Keeps a sent message (the one with its control fields and authentication)
// for retransmission; send_cluster_msg calls it for every message with seq.
void add_msg_history(ha_msg_ptr msg, std::uint64_t seq);

// The same for the send path: takes the message and reads its seq
// (a message without a readable seq is freed).
void add2_xmit_hist(ha_msg* msg);

// Asks `node` for its messages first..last; records the request time.
void request_msg_rexmit(node_info* node, std::uint64_t first, std::uint64_t last);

// For every node with missing messages and no request in the last 1000 ms:
// one request per missing number. check_missing_msgs calls it on every
// liveness check.
void request_missing_rexmits();

// Handler of "NS_rexmit" addressed to this node.
void process_rexmit(const char* type, node_info* fromnode, std::uint64_t msgtime,
                    std::uint64_t seqno, const char* iface, ha_msg* msg);

// Tells `fromnodename` that message seqno cannot be sent again, and why.
void send_rexmit_nak(const char* fromnodename, std::uint64_t seqno, const char* reason);

// max_rexmit_delay directive: stored (it takes no part in timing); a value of
// 0 or less is refused.
void hb_set_max_rexmit_delay(int value);

// Highest and pushed-out sequence numbers of the history (for tests).
std::uint64_t msghist_newest_seq();
std::uint64_t msghist_pushed_seq();

}  // namespace cvha
