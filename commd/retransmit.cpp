// Retransmission of lost cluster messages: owns the history ring of the
// messages this node sent, sends requests for other nodes' missing messages
// and answers theirs with the stored packets or a negative acknowledgement.
#include "commd/retransmit.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <string>

#include "commd/config.h"
#include "commd/api_server.h"
#include "commd/daemon_config.h"
#include "commd/nodes.h"
#include "commd/hooks.h"
#include "commd/packet_log.h"
#include "commd/control_fields.h"
#include "common/msg_field.h"

namespace cvha {

namespace {

// Keeps the most recently sent messages in a ring and resends them when a peer reports a gap. The
// send path fills the ring through add2_xmit_hist and add_msg_history, which also move the two
// sequence bounds. process_rexmit checks a peer's range against those bounds, then sends the
// stored packet or a refusal through send_rexmit_nak. In the other direction,
// request_missing_rexmits walks the nodes' missing tables and sends one request per number. The
// ring is one static object shared by these functions, and init_msg_history empties it.
constexpr const char* TYPE_REXMIT = "NS_rexmit";
constexpr const char* TYPE_NAKREXMIT = "NS_nak_rexmit";
constexpr int TOO_MANY_MISSING = 20;

struct msg_slot {
    ha_msg_ptr msg;
    std::uint64_t seq = 0;
    longclock_t lastrexmit = 0;  // zero: never retransmitted
};

struct msg_history {
    std::array<msg_slot, MAXMSGHIST> slots;
    // Starting at 999 makes the first message advance to slot 0.
    int lastmsg = MAXMSGHIST - 1;  // newest slot
    std::uint64_t newest_seq = 0;
    // Sequence number of the message overwritten last, 0 until the ring has wrapped. Numbers up to
    // it are refused without a search.
    std::uint64_t pushed_seq = 0;
};

msg_history& msghist() {
    static msg_history hist;
    return hist;
}

// Gives up ownership whatever the result, so the caller must not touch the message afterwards.
// request_msg_rexmit takes 1 as success.
int send_msg(ha_msg_ptr msg) { return ops_send_cluster_msg(msg.release()); }

[[nodiscard]] bool parse_decimal(const char* text, std::uint64_t* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    // No digits or an overflow fails and leaves *out untouched. Text after the digits is ignored,
    // so "12abc" gives 12.
    if (end == text || errno == ERANGE) return false;
    *out = v;
    return true;
}

int prev_slot(int slot) { return slot == 0 ? MAXMSGHIST - 1 : slot - 1; }

// The slot holding seq, searched backwards from start over every slot but
// the newest; -1 when none.
int find_slot(const msg_history& h, int start, std::uint64_t seq) {
    int slot = start;
    for (int n = 0; n < MAXMSGHIST; ++n, slot = prev_slot(slot)) {
        if (slot == h.lastmsg) continue;
        const msg_slot& s = h.slots[static_cast<size_t>(slot)];
        if (s.msg && s.seq == seq) return slot;
    }
    return -1;
}

}  // namespace

void init_msg_history() {
    msg_history& h = msghist();
    // Assigning an empty slot also frees the message it held.
    for (msg_slot& s : h.slots) s = msg_slot{};
    h.lastmsg = MAXMSGHIST - 1;
    h.newest_seq = 0;
    h.pushed_seq = 0;
}

// Sequence numbers must arrive in ascending order, because process_rexmit treats pushed_seq and
// newest_seq as the lower and upper bounds of what is stored. With 1 to 1000 in slots 0 to 999,
// message 1001 goes to slot 0 and pushed_seq becomes 1.
void add_msg_history(ha_msg_ptr msg, std::uint64_t seq) {
    msg_history& h = msghist();
    h.newest_seq = seq;
    const int slot = h.lastmsg == MAXMSGHIST - 1 ? 0 : h.lastmsg + 1;
    msg_slot& s = h.slots[static_cast<size_t>(slot)];
    // Must be read before the next lines replace the old message and its number.
    if (s.msg) h.pushed_seq = s.seq;
    s.msg = std::move(msg);
    s.seq = seq;
    // The slot's previous message may have been resent; its time must not hold back the new one.
    s.lastrexmit = 0;
    h.lastmsg = slot;
}

void add2_xmit_hist(ha_msg* msg) {
    // Ownership is taken first so that the early returns below free the message.
    ha_msg_ptr owned(msg);
    if (!owned) return;
    const auto seq = hex_field(owned.get(), F_SEQ);
    // Zero is refused because the bounds use it to mean that nothing is stored or pushed out yet.
    if (!seq || *seq == 0) return;
    add_msg_history(std::move(owned), *seq);
}

std::uint64_t msghist_newest_seq() { return msghist().newest_seq; }
std::uint64_t msghist_pushed_seq() { return msghist().pushed_seq; }

void request_msg_rexmit(node_info* node, std::uint64_t first, std::uint64_t last) {
    ha_msg_ptr msg = make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "no memory for NS_rexmit");
        return;
    }
    const std::string firsttext = std::to_string(first);
    const std::string lasttext = std::to_string(last);
    if (ha_msg_add(msg.get(), F_TYPE, TYPE_REXMIT) != HA_OK ||
        ha_msg_add(msg.get(), F_TO, node->nodename.c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_FIRSTSEQ, firsttext.c_str()) != HA_OK ||
        ha_msg_add(msg.get(), F_LASTSEQ, lasttext.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "ERROR, Cannot create NS_rexmit message.");
        return;
    }
    if (send_msg(std::move(msg)) != 1) {
        cl_log(LOG_DEBUG, "ERROR, cannot send NS_rexmit request to %s", node->nodename.c_str());
    }
    // Set even when the send failed, so a failed request also waits for the repeat interval. The
    // early returns above leave the old time, and the next check tries again.
    node->last_rexmit_request = daemon_now();
}

void request_missing_rexmits() {
    const longclock_t now = daemon_now();
    const longclock_t repeat = msto_longclock(REXMIT_REPEAT_MS);
    for (int i = 0; i < daemoncfg::node_count(); ++i) {
        node_info* node = daemoncfg::node(i);
        if (node == nullptr) continue;
        if (node->missing_count <= 0) continue;
        // Tested once per node, before its loop. request_msg_rexmit renews the time on each call,
        // so a test inside the loop would stop after the first number. A clock reading before the
        // last request skips the node.
        if (now < node->last_rexmit_request || now - node->last_rexmit_request < repeat) continue;
        // Only a warning: all the missing numbers are still requested.
        if (node->missing_count > TOO_MANY_MISSING) {
            cl_log(LOG_WARNING, "too many missing pkts(%d) from node %s", node->missing_count,
                   node->nodename.c_str());
        }
        // Copy first: a request sent here is processed locally at once.
        const auto missing = node->missing;
        const int count = node->missing_count;
        for (int j = 0; j < count; ++j) {
            const std::uint64_t s = missing[static_cast<size_t>(j)];
            // The table can have holes below missing_count, so empty entries are passed over.
            if (s != MISSING_EMPTY) request_msg_rexmit(node, s, s);
        }
    }
}

void send_rexmit_nak(const char* fromnodename, std::uint64_t seqno, const char* reason) {
    if (fromnodename == nullptr || lookup_node(fromnodename) == nullptr) {
        packet_log_limiter().log("rexmit fromnode", LOG_ERR, "fromnode not found ");
        return;
    }
    // The limiter key holds the node and the reason but not the number, so refusals of many
    // packets for one cause share a key. The refusal itself is sent regardless of the log.
    packet_log_limiter().log(std::string("nak/") + fromnodename + "/" + reason, LOG_ERR,
                             "Cannot rexmit pkt %lu for %s: %s", static_cast<unsigned long>(seqno), fromnodename,
                             reason);
    ha_msg_ptr msg = make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "no memory for NS_nak_rexmit");
        return;
    }
    char first[32];
    // Hexadecimal here, while request_msg_rexmit writes decimal: packet 26 is "1a" in a refusal
    // and "26" in a request.
    std::snprintf(first, sizeof first, "%" PRIx64, seqno);
    if (ha_msg_add(msg.get(), F_TYPE, TYPE_NAKREXMIT) != HA_OK ||
        ha_msg_add(msg.get(), F_FIRSTSEQ, first) != HA_OK ||
        ha_msg_add(msg.get(), F_TO, fromnodename) != HA_OK ||
        ha_msg_add(msg.get(), F_COMMENT, reason) != HA_OK) {
        cl_log(LOG_ERR, "cannot create NS_nak_rexmit msg.");
        return;
    }
    send_msg(std::move(msg));
}

void process_rexmit(const char*, node_info* fromnode, std::uint64_t, std::uint64_t, const char* iface,
                    ha_msg* msg) {
    // Delivered before any check, so even this node's own requests and malformed ones are handed
    // on.
    ops_deliver(msg, DELIVER_REXMIT, iface);
    if (fromnode != nullptr && fromnode == curnode) return;

    const char* fromname = ha_msg_value(msg, F_ORIG);
    if (fromname == nullptr) {
        packet_log_limiter().log("rexmit no from", LOG_ERR, "process_rexmit: from node not found in the message");
        return;
    }
    if (lookup_node(fromname) == nullptr) {
        packet_log_limiter().log("rexmit fromnode", LOG_ERR, "fromnode not found ");
        return;
    }
    msg_history& h = msghist();
    // The search starts below the newest slot; below slot 0 it wraps to 999
    // (the newest slot itself stays where it is).
    int start = h.lastmsg - 1;
    if (start < 0 || start >= MAXMSGHIST) {
        cl_log(LOG_DEBUG, "process_rexmit: firstslot out of range [%d]", start);
        start = MAXMSGHIST - 1;
    }

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // A malformed range is logged and gets no answer. The loop below relies on first <= last,
    // since it ends only when s equals last.
    if (!parse_decimal(ha_msg_value(msg, F_FIRSTSEQ), &first) ||
        !parse_decimal(ha_msg_value(msg, F_LASTSEQ), &last) || first == 0 || first > last) {
        packet_log_limiter().log(std::string("invalid rexmit/") + fromname, LOG_ERR, "Invalid rexmit seqnos");
        return;
    }
    // Every number above the newest is too high: one answer says it for all.
    if (last > h.newest_seq) last = first > h.newest_seq ? first : h.newest_seq + 1;

    const longclock_t now = daemon_now();
    const longclock_t min_interval = msto_longclock(REXMIT_MIN_MS);
    int sent = 0;  // packets and negative acknowledgements of this request
    bool done = false;
    // Testing s <= last instead would never end for the largest 64-bit number, as ++s wraps to 0.
    // Setting done first also keeps each continue below correct.
    for (std::uint64_t s = first; !done; ++s) {
        done = s == last;  // also when last is the largest number
        if (s <= h.pushed_seq || s > h.newest_seq) {
            // The rest of the range is dropped without an answer once the batch is full; the peer
            // has to ask again.
            if (sent >= MAX_REXMIT_BATCH) return;
            ++sent;
            if (s <= h.pushed_seq) {
                send_rexmit_nak(fromname, s, "seqno too low");
            } else {
                packet_log_limiter().log(std::string("too high/") + fromname, LOG_WARNING,
                                         "Rexmit of seq %lu requested. %lu is max.", static_cast<unsigned long>(s),
                                         static_cast<unsigned long>(h.newest_seq));
                send_rexmit_nak(fromname, s, "seqno too high");
            }
            continue;
        }
        const int slot = find_slot(h, start, s);
        if (slot < 0) {
            if (sent >= MAX_REXMIT_BATCH) return;
            ++sent;
            send_rexmit_nak(fromname, s, "seqno not found");
            continue;
        }
        start = prev_slot(slot);
        msg_slot& found = h.slots[static_cast<size_t>(slot)];
        // A packet resent less than 990 ms ago is skipped silently and takes no place in the
        // batch. The interval is just under the 1000 ms between requests, so a regular repeat is
        // still answered. If the clock reads earlier than the stored time, the packet is sent.
        if (found.lastrexmit != 0 && now >= found.lastrexmit && now - found.lastrexmit < min_interval) {
            continue;
        }
        if (sent >= MAX_REXMIT_BATCH) return;
        ++sent;
        size_t len = 0;
        const wire_text pkt = msg2wire(found.msg.get(), &len);  // the send path's wire form
        // A failed conversion has used a place in the batch, but lastrexmit stays as it was, so
        // the next request can try at once.
        if (!pkt) continue;
        found.lastrexmit = now;
        ops_send_to_media(pkt.get(), len);
    }
}

void hb_set_max_rexmit_delay(int value) {
    if (value <= 0) {
        cl_log(LOG_ERR, "%s: invalid value (%d)", "hb_set_max_rexmit_delay", value);
        return;
    }
    max_rexmit_delay = value;
    // Reseeds rand() for the whole process. A refused value returns earlier and changes neither
    // the seed nor the stored delay.
    srand(cl_randseed());
}

}  // namespace cvha
