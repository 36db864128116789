// Reception of cluster messages in the master control process: acceptance
// checks, per-node sequence and generation tracking, the missing-message
// table, the handler table and hand-over to local clients. Owns the handler
// table; the tracking state lives in the node records.
#include "commd/receive.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "commd/api_server.h"
#include "commd/config.h"
#include "commd/comm_up.h"
#include "commd/daemon_config.h"
#include "commd/daemon_state.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/nodes.h"
#include "commd/packet_log.h"
#include "commd/retransmit.h"
#include "commd/testopts.h"
#include "common/msg_field.h"
#include "common/trap.h"

namespace cvha {


namespace {

constexpr std::uint64_t MAX_TRACKED_GAP = 500;  // larger gaps reset the tracking
constexpr const char* TYPE_STATUS = "status";
constexpr const char* TYPE_NS_STATUS = "NS_st";
constexpr const char* TYPE_REXMIT = "NS_rexmit";
constexpr const char* TYPE_NAKREXMIT = "NS_nak_rexmit";
constexpr const char* TYPE_QCSTATUS = "query-cstatus";
constexpr const char* TYPE_CLSTAT = "hbapi-clstat";
// Types with this prefix may come without a sequence number. process_clustermsg keeps them out of
// process_sequenced, so they do not touch the sequence tracking even when they carry one.
constexpr const char* NOSEQ = "NS_";

// A local static is built on the first call, so a handler can be registered at any point of
// start-up without depending on the order in which globals are initialised.
std::map<std::string, msg_handler>& handler_table() {
    static std::map<std::string, msg_handler> table;
    return table;
}

// The handler under the empty type is the fallback for types without their own. Null means that
// accept_msg hands the message to the local clients instead.
msg_handler find_handler(const char* type) {
    auto& table = handler_table();
    auto it = table.find(type);
    if (it == table.end()) it = table.find("");
    return it == table.end() ? nullptr : it->second;
}

// The number of a hexadecimal field (parse_hex_field).
[[nodiscard]] bool parse_hex(const char* text, std::uint64_t* out) {
    const auto v = parse_hex_field(text);
    if (!v) return false;
    *out = *v;
    return true;
}

// A client-status notice that missing packets of its origin precede is held
// back here, so that no client sees it before the messages sent ahead of it.
void deliver(ha_msg* msg, int msgclass, const char* iface) {
    // Only accepted messages can be held; duplicates and dropped ones go on at once. True means
    // that the queue has its own copy, so nothing more is done with this one.
    if (msgclass == DELIVER_ACCEPTED && hold_client_status_msg(msg)) return;
    ops_deliver(msg, msgclass, iface);
}

bool uuid_is_zero(const cl_uuid_t& u) {
    for (unsigned char b : u.uuid) {
        if (b != 0) return false;
    }
    return true;
}

// The smallest number in the table, 0 when none is missing.
void update_lowest_missing(node_info* node) {
    // Zero can mean "none" because process_sequenced refuses sequence number 0, so it does not
    // enter the table.
    std::uint64_t lowest = 0;
    for (int i = 0; i < node->missing_count; ++i) {
        std::uint64_t s = node->missing[static_cast<size_t>(i)];
        if (s == MISSING_EMPTY) continue;
        if (lowest == 0 || s < lowest) lowest = s;
    }
    node->lowest_missing = lowest;
}

void mark_link_up(node_info* node, hb_link* link, longclock_t now) {
    if (link == nullptr) return;
    // The arrival time is refreshed on each call, but set_link_status is called only when the link
    // was not up already, so steady traffic does not repeat the transition.
    link->last_arrival = now;
    if (strcasecmp(link->status.c_str(), "up") == 0) return;
    set_link_status(node, link, "up");
}

// Test option: drop a received message at random, unless the origin is an
// allowed node (its entry in the list is followed by ';').
bool receive_loss(const node_info* fromnode) {
    if (TestOpts == nullptr || !TestOpts->enable_rcv_pkt_loss || fromnode == curnode) return false;
    // random() yields 0 to 2147483647, so the probability scales that range: 0.25 drops the
    // message when the number is at most 536870911, about one time in four.
    if (static_cast<double>(random()) > TestOpts->rcv_loss_prob * 2147483647.0) return false;
    const std::string& list = TestOpts->allow_nodes;
    const std::string& name = fromnode->nodename;
    // In the list "n1;n2 n3", n1 is followed by ';' and its messages are kept, while those of n2
    // may be dropped. For the name n1 in "n10;n1;" the hit inside n10 is passed over and the entry
    // at position 4 decides.
    for (size_t pos = list.find(name); pos != std::string::npos; pos = list.find(name, pos + 1)) {
        const size_t end = pos + name.size();
        const bool starts = pos == 0 || list[pos - 1] == ';' || list[pos - 1] == ' ';
        const bool whole = end == list.size() || list[end] == ';' || list[end] == ' ';
        if (!starts || !whole) continue;  // part of a longer name
        // The first whole entry decides.
        return !(end < list.size() && list[end] == ';');
    }
    return true;
}

void log_replay(const node_info* node, std::uint64_t gen) {
    packet_log_limiter().log("replay/" + node->nodename, LOG_ERR,
                             "should_drop_message: attempted replay attack [%s]? [gen = %ld, curgen = %ld]",
                             node->nodename.c_str(), static_cast<long>(gen), static_cast<long>(node->generation));
}

// Releases held notices from the front of the queue and stops at the first one that a missing
// number still precedes. With lowest_missing 7, a held 6 goes out and a held 9 stays, along with
// whatever is queued behind it.
void flush_held(node_info* node, const char* iface) {
    if (node->held_clstat.empty()) return;
    while (!node->held_clstat.empty()) {
        ha_msg* held = node->held_clstat.front().msg.get();
        const char* cseq = ha_msg_value(held, F_SEQ);
        std::uint64_t s = 0;
        if (!parse_hex(cseq, &s) || s == 0) {
            cl_log(LOG_ERR, "bad sequence number");
            cl_log(LOG_INFO, "cseq =%s", cseq != nullptr ? cseq : "(null)");
            return;
        }
        if (node->lowest_missing != 0 && s >= node->lowest_missing) return;
        cl_log(LOG_DEBUG, "delivering client status message to a client from queue");
        // deliver runs the hold check again, and the notice passes it this time because its number
        // is below lowest_missing or nothing is missing. The queue owns the message, so it must be
        // delivered before pop_front frees it.
        deliver(held, DELIVER_ACCEPTED, iface);
        node->held_clstat.pop_front();
    }
    cl_log(LOG_DEBUG, "client_status_msg_queuefor node %s destroyed", node->nodename.c_str());
}

// Gives up every missing number of the node below seq, then releases the
// held notices that nothing precedes any more.
void give_up_below(node_info* node, std::uint64_t seq, const char* why) {
    int given_up = 0;
    for (int i = 0; i < node->missing_count; ++i) {
        const std::uint64_t s = node->missing[static_cast<size_t>(i)];
        // remove_missing_seq empties the slot and may trim the tail of the table. Looking at the
        // same slot again after the step back finds it empty or beyond the count, so the loop
        // still ends.
        if (s != MISSING_EMPTY && s < seq && remove_missing_seq(node, s)) {
            ++given_up;
            --i;  // the count may have shrunk below this slot
        }
    }
    if (given_up > 0) {
        cl_log(LOG_WARNING, "Gave up %d lost packet(s) from %s before its client status message %lu: %s",
               given_up, node->nodename.c_str(), static_cast<unsigned long>(seq), why);
    }
    // No arriving message triggers this release, so there is no interface to name.
    flush_held(node, "?");
}

// An unreadable number gives 0, which matches no held notice: hold_client_status_msg does not
// queue number 0.
std::uint64_t held_seq(const held_msg& held) {
    std::uint64_t s = 0;
    return parse_hex(ha_msg_value(held.msg.get(), F_SEQ), &s) ? s : 0;
}

// State of one message on its way through the checks.
struct incoming {
    ha_msg* msg;
    const char* type;
    node_info* fromnode;
    // Null when the message came without a link or the node has no link of that name; mark_link_up
    // then does nothing.
    hb_link* link;
    const char* iface;
    std::uint64_t ts;
    // 0 for an NS_ message that carries no number.
    std::uint64_t seq;
    longclock_t now;
    // A status message older than one already accepted from its node (a late
    // or replayed copy that fills a gap): handed on, but it proves nothing
    // about the node now.
    bool stale_status = false;
};

// Hands an accepted message to its handler or, without one, to the local clients once
// communication is up. A message with a handler reaches clients only if the handler passes it on.
void accept_msg(const incoming& in, bool filled_gap) {
    node_info* node = in.fromnode;
    mark_link_up(node, in.link, in.now);
    node->last_medium = in.iface;
    if (in.stale_status) {
        deliver(in.msg, DELIVER_NOCHANGE, in.iface);
        if (filled_gap) flush_held(node, in.iface);
        return;
    }
    msg_handler h = find_handler(in.type);
    if (h != nullptr) {
        h(in.type, node, in.ts, in.seq, in.iface, in.msg);
        // The handler may have changed what the start of communication depends on, so the check
        // follows it.
        if (!comm_up) check_comm_up();
    } else if (comm_up) {
        deliver(in.msg, DELIVER_ACCEPTED, in.iface);
    } else {
        // Before communication is up, a message without a handler is delivered only if this check
        // brings communication up; otherwise it goes no further. The handler is looked up again
        // because the table may have changed during the check.
        check_comm_up();
        if (comm_up) {
            h = find_handler(in.type);
            if (h != nullptr) {
                h(in.type, node, in.ts, in.seq, in.iface, in.msg);
            } else {
                deliver(in.msg, DELIVER_ACCEPTED, in.iface);
            }
        }
    }
    // The message that filled the gap must go out before the notices that waited for it, so the
    // flush comes last.
    if (filled_gap) flush_held(node, in.iface);
}

// A copy of a message already seen. It does not count as the node being
// heard: a copy may be a capture replayed after the node died.
void duplicate_msg(const incoming& in) {
    deliver(in.msg, DELIVER_DUPLICATE, in.iface);
    mark_link_up(in.fromnode, in.link, in.now);
}

// seq is now the highest number in order from the node.
void set_highest(node_info* node, std::uint64_t seq, const char* iface) {
    node->highest_seq = seq;
    node->seq_seen = true;
    // Only ever raised here and left alone by reset_node_tracking, so numbers accepted before a
    // reset are still recognised as old afterwards.
    if (seq > node->seq_high_water) node->seq_high_water = seq;
    node->last_medium = iface;
}

// A sender numbers its messages in one sequence whatever their destination, so a message for
// another node still moves the tracking on and can release held notices. It does not mark the link
// up or reach a handler.
void accept_or_drop(const incoming& in, bool to_me, bool filled_gap) {
    if (to_me) {
        accept_msg(in, filled_gap);
    } else {
        deliver(in.msg, DELIVER_DROPPED, in.iface);
        if (filled_gap) flush_held(in.fromnode, in.iface);
    }
}

// A nak says that the sender can no longer supply the packet in F_FIRSTSEQ. The number is taken
// out of the missing table so that notices held behind it are not kept waiting for it.
void process_nak(const incoming& in) {
    ha_msg* msg = in.msg;
    std::uint64_t first = 0;
    if (!parse_hex(ha_msg_value(msg, F_FIRSTSEQ), &first) || first == 0) {
        packet_log_limiter().log("bad nak/" + in.fromnode->nodename, LOG_ERR,
                                 "should_drop_message: bad nak seq number");
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    const char* dest = ha_msg_value(msg, F_TO);
    // A nak without a destination is treated as meant for this node.
    bool for_me = true;
    if (dest == nullptr) {
        packet_log_limiter().log("nak dest/" + in.fromnode->nodename, LOG_WARNING,
                                 "should_drop_message: tonodename not found corvaneha version not matching?");
    } else {
        for_me = std::strncmp(dest, localnodename.c_str(), HOSTLENG) == 0;
    }
    if (for_me) {
        packet_log_limiter().log("lost/" + in.fromnode->nodename, LOG_ERR, "%s: node %s seq %ld",
                                 "Irretrievably lost packet", in.fromnode->nodename.c_str(), static_cast<long>(first));
    }
    // Done even when the nak answers another node: the packet is lost at its origin, so this node
    // cannot get it either.
    if (remove_missing_seq(in.fromnode, first)) flush_held(in.fromnode, in.iface);
    deliver(msg, DELIVER_DROPPED, in.iface);
}

// Checks the number, the generation and the destination in that order, then places the message by
// comparing its number with the highest one seen. Messages refused before that last step leave the
// sequence tracking unchanged.
void process_sequenced(incoming& in) {
    ha_msg* msg = in.msg;
    node_info* node = in.fromnode;
    const bool is_status = strcasecmp(in.type, TYPE_STATUS) == 0;

    if (!parse_hex(ha_msg_value(msg, F_SEQ), &in.seq) || in.seq == 0) {
        packet_log_limiter().log("bad seq/" + node->nodename, LOG_ERR, "should_drop_message: bad sequence number");
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    // A message without a generation counts as generation 0, so it is dropped below once the node
    // has a higher one.
    std::uint64_t gen = 0;
    if (const char* hg = ha_msg_value(msg, F_HBGENERATION); hg != nullptr && !parse_hex(hg, &gen)) {
        packet_log_limiter().log("bad gen/" + node->nodename, LOG_ERR, "should_drop_message: bad generation number");
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }

    bool to_me;
    cl_uuid_t touuid{};
    // A destination uuid that is not all zero decides alone, and the name is not consulted.
    // Without one the name decides, and a message with neither is for all nodes.
    if (cl_get_uuid(msg, F_TOUUID, &touuid) == HA_OK && !uuid_is_zero(touuid)) {
        to_me = config != nullptr && std::memcmp(touuid.uuid, config->uuid.uuid, sizeof touuid.uuid) == 0;
    } else {
        const char* dest = ha_msg_value(msg, F_TO);
        to_me = dest == nullptr || localnodename == dest;
    }

    // Generation: lower is a replay; a higher one on a status message is a restart.
    if (node->generation > gen) {
        log_replay(node, gen);
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    bool restart = false;
    bool partition = false;
    if (is_status) {
        if (gen == node->generation && gen != 0 && strcasecmp(node->status.c_str(), "dead") == 0) {
            // Only a status newer than every message seen before the node
            // was declared dead brings it back; an older one is a copy.
            if (in.seq <= node->status_number || in.seq <= node->seq_high_water) {
                deliver(msg, DELIVER_DROPPED, in.iface);
                return;
            }
            cl_log(LOG_CRIT, "CRIT: Cluster node %s returning after partition.", node->nodename.c_str());
            partition = true;
        } else if (gen > node->generation) {
            // Generation 0 means that no generation was recorded yet, so first contact is not
            // logged as a restart.
            if (node->generation != 0) {
                cl_log(LOG_INFO, "CorvaneHA restart on node %s", node->nodename.c_str());
            }
            // This also clears seq_seen, so the first number of the new generation is taken as the
            // starting point below. Without it, low numbers would look like copies of messages
            // from the earlier run.
            reset_node_tracking(node);
            node->seq_high_water = 0;  // a new generation numbers from 1 again
            // With the stamp at 0, ns_msg_is_fresh refuses NS_ messages of the node until a new
            // status stamp has been recorded.
            node->status_stamp = 0;
            node->status_number = 0;
            node->last_status_time = 0;
            restart = true;
        }
        // Only status messages raise the generation. Another type with a higher generation passes
        // the check above but leaves the recorded value as it is.
        node->generation = gen;
    }

    const std::uint64_t seq = in.seq;
    // Read after the restart handling, which may have just set it back to 0.
    const std::uint64_t last = node->highest_seq;
    // Must be worked out before set_highest raises seq_high_water to this very number, or each new
    // status would look stale.
    in.stale_status = is_status && seq <= node->seq_high_water;
    if (!node->seq_seen) {
        // Nothing seen since a reset: anything new is accepted, but not a
        // number this generation already had.
        if (seq <= node->seq_high_water) {
            duplicate_msg(in);
            return;
        }
        set_highest(node, seq, in.iface);
        accept_or_drop(in, to_me, false);
    } else if (seq == last + 1) {
        set_highest(node, seq, in.iface);
        accept_or_drop(in, to_me, false);
    } else if (seq == last) {
        duplicate_msg(in);
    } else if (seq < last) {
        // An older number is new only if it is still listed as missing. It then fills its gap and
        // highest_seq stays where it is; otherwise it is a copy.
        if (remove_missing_seq(node, seq)) {
            accept_or_drop(in, to_me, true);
        } else if (restart || partition) {
            std::uint64_t ts = 0;
            if (!parse_hex(ha_msg_value(msg, F_TIME), &ts) || ts == 0) {
                packet_log_limiter().log("bad ts/" + node->nodename, LOG_ERR, "should_drop_message: bad timestamp");
                deliver(msg, DELIVER_DROPPED, in.iface);
                return;
            }
            node->status_stamp = ts;
            reset_node_tracking(node);
            set_highest(node, seq, in.iface);
            accept_or_drop(in, to_me, false);
        } else {
            duplicate_msg(in);
        }
    } else {
        // With last 10 and seq 14, numbers 11 to 13 are lost: 14 - 10 - 1 = 3.
        const std::uint64_t lost = seq - last - 1;
        packet_log_limiter().log("lost pkts/" + node->nodename, LOG_DEBUG,
                                 "WARN: %lu lost packet(s) for [%s] [%lu:%lu]", static_cast<unsigned long>(lost),
                                 node->nodename.c_str(), static_cast<unsigned long>(last),
                                 static_cast<unsigned long>(seq));
        // Tracking starts afresh at this number and none of the skipped ones is requested. The
        // reset also frees held notices without delivering them, so set_highest has to come after
        // it.
        if (lost > MAX_TRACKED_GAP) {
            reset_node_tracking(node);
            set_highest(node, seq, in.iface);
            packet_log_limiter().log("lost a lot/" + node->nodename, LOG_WARNING,
                                     "lost a lot of packets, not rexmit those msgs!");
        } else if (node == curnode) {
            set_highest(node, seq, in.iface);
            node->seq_seen = false;
        } else {
            packet_log_limiter().log("rexmit/" + node->nodename, LOG_INFO, "Rexmit [%s] [%lu:%lu] msgs",
                                     node->nodename.c_str(), static_cast<unsigned long>(last + 1),
                                     static_cast<unsigned long>(seq - 1));
            // For last 10 and seq 14 this asks for 11 to 13 in one request, then enters each
            // number in the table. When 12 arrives later it is below highest_seq and is found
            // there as a gap to fill.
            request_msg_rexmit(node, last + 1, seq - 1);
            for (std::uint64_t s = last + 1; s < seq; ++s) add_missing_seq(node, s);
            set_highest(node, seq, in.iface);
        }
        // The flag is false because this message opened a gap or jumped over one but filled none.
        accept_or_drop(in, to_me, false);
    }
}

}  // namespace

// A null type registers the fallback handler. Registering a type again replaces its earlier
// handler.
void hb_register_msg_callback(const char* type, msg_handler handler) {
    handler_table()[type != nullptr ? type : ""] = handler;
}

void clear_msg_callbacks() { handler_table().clear(); }

// The nak type is not registered, because process_clustermsg passes it straight to process_nak.
void register_message_handlers() {
    hb_register_msg_callback(TYPE_REXMIT, process_rexmit);
    hb_register_msg_callback(TYPE_STATUS, HBDoMsg_T_STATUS);
    hb_register_msg_callback(TYPE_NS_STATUS, HBDoMsg_T_STATUS);
    // This handler takes fewer arguments than msg_handler provides, so the lambda drops the ones
    // it does not use.
    hb_register_msg_callback(TYPE_QCSTATUS, [](const char* t, node_info* fromnode, std::uint64_t, std::uint64_t,
                                               const char*, ha_msg* msg) { HBDoMsg_T_QCSTATUS(t, fromnode, msg); });
    hb_register_msg_callback(T_SNMP_KP_TRAP, HBDoMsg_T_SNMP_TRAP);
}

hb_link* lookup_iface(node_info* node, const char* iface) {
    if (node == nullptr || iface == nullptr) return nullptr;
    for (int i = 0; i < node->link_count && i < MAXMEDIA; ++i) {
        hb_link& l = node->links[static_cast<size_t>(i)];
        // Links are filled from the front, so the first empty name ends the used part.
        if (l.name.empty()) break;
        if (l.name == iface) return &l;
    }
    return nullptr;
}

void add_missing_seq(node_info* node, std::uint64_t seq) {
    // This quick path leaves the last slot free. From then on the search below reuses emptied
    // slots first, and takes the last slot when there are none.
    if (node->missing_count <= MAXMISSING - 2) {
        node->missing[static_cast<size_t>(node->missing_count++)] = seq;
    } else {
        // Full: the first empty slot, else the one of the oldest number.
        int slot = -1;
        int smallest = 0;
        for (int i = 0; i < MAXMISSING; ++i) {
            const std::uint64_t s = node->missing[static_cast<size_t>(i)];
            if (i >= node->missing_count || s == MISSING_EMPTY) {
                slot = i;
                break;
            }
            if (s < node->missing[static_cast<size_t>(smallest)]) smallest = i;
        }
        if (slot < 0) slot = smallest;
        // In a full table the oldest number is overwritten and no longer waited for. If that
        // packet still arrives, it is treated as a duplicate.
        node->missing[static_cast<size_t>(slot)] = seq;
        if (slot >= node->missing_count) node->missing_count = slot + 1;
    }
    update_lowest_missing(node);
}

// Tells a gap filler (true) from a copy (false). The other numbers keep their slots and only empty
// slots at the end are trimmed: removing 7 from {5, empty, 7} leaves a count of 1.
bool remove_missing_seq(node_info* node, std::uint64_t seq) {
    for (int i = 0; i < node->missing_count; ++i) {
        if (node->missing[static_cast<size_t>(i)] != seq) continue;
        node->missing[static_cast<size_t>(i)] = MISSING_EMPTY;
        while (node->missing_count > 0 &&
               node->missing[static_cast<size_t>(node->missing_count - 1)] == MISSING_EMPTY) {
            --node->missing_count;
        }
        if (node->missing_count == 0) {
            cl_log(LOG_INFO, "No pkts missing from %s!", node->nodename.c_str());
        }
        update_lowest_missing(node);
        return true;
    }
    return false;
}

// True means that the caller must not deliver the message: a copy is queued, or one with the same
// number already was. False lets it through, also for other types and unreadable numbers.
bool hold_client_status_msg(const ha_msg* msg) {
    if (msg == nullptr) return false;
    const char* type = ha_msg_value(msg, F_TYPE);
    const char* src = ha_msg_value(msg, F_ORIG);
    if (type == nullptr || src == nullptr || std::strcmp(type, TYPE_CLSTAT) != 0) return false;
    std::uint64_t seq = 0;
    if (!parse_hex(ha_msg_value(msg, F_SEQ), &seq)) return false;
    cl_uuid_t uuid{};
    if (cl_get_uuid(msg, F_ORIGUUID, &uuid) != HA_OK) uuid = cl_uuid_t{};
    node_info* node = lookup_tables(src, &uuid);
    // With lowest_missing 7, a notice numbered 6 goes through and one numbered 9 is held, since
    // the missing 7 was sent before it.
    if (node == nullptr || node->missing_count <= 0 || seq <= node->lowest_missing) return false;
    for (const auto& held : node->held_clstat) {
        if (held_seq(held) == seq) return true;
    }
    if (node->held_clstat.size() >= MAX_HELD_CLSTAT) {
        // Full: no more waiting for what precedes this one.
        give_up_below(node, seq, "too many held");
        // Once the numbers below seq are given up, nothing precedes this notice any more, so it
        // goes out now instead of joining the queue.
        if (node->missing_count <= 0 || seq <= node->lowest_missing) return false;
    }
    ha_msg_ptr copy(ha_msg_copy(msg));
    // Without memory for a copy the notice is delivered early rather than lost.
    if (!copy) return false;
    // The caller keeps its message and the queue owns the copy. The time stored here is what
    // give_up_old_gaps measures the wait from.
    node->held_clstat.push_back({std::move(copy), daemon_now()});
    cl_log(LOG_DEBUG, "one entry added to client_status_msg_queuefor node %s", node->nodename.c_str());
    return true;
}

void flush_held_clstat(node_info* node) {
    if (node != nullptr) flush_held(node, "?");
}

void give_up_old_gaps(node_info* node, longclock_t now) {
    if (node == nullptr || node->held_clstat.empty()) return;
    const longclock_t floor = msto_longclock(2 * REXMIT_REPEAT_MS);
    // The wait lasts for the node's dead time, but at least two retransmission repeat intervals,
    // so a short dead time still leaves room for a repeated request.
    const longclock_t limit = node->dead_time > floor ? node->dead_time : floor;
    const held_msg& oldest = node->held_clstat.front();
    // The first test keeps the subtraction from running below zero when now is earlier than since.
    if (now < oldest.since || now - oldest.since <= limit) return;
    // The number is read before the call, because the flush inside may free the notice that oldest
    // refers to.
    give_up_below(node, held_seq(oldest), "waited too long");
}

void check_missing_msgs() {
    const longclock_t now = daemon_now();
    // Old gaps are given up before the requests go out, so that numbers just abandoned are not
    // asked for again.
    for (int i = 0; i < daemoncfg::node_count(); ++i) give_up_old_gaps(daemoncfg::node(i), now);
    request_missing_rexmits();
}

// Decides whether a message without sequence protection is current: its generation must not be
// lower than the recorded one, and its time stamp must lie near the sender's estimated clock.
// Messages of the local node pass unchecked.
bool ns_msg_is_fresh(const node_info* fromnode, const ha_msg* msg, longclock_t now) {
    if (fromnode == curnode) return true;
    std::uint64_t gen = 0;
    if (const char* hg = ha_msg_value(msg, F_HBGENERATION); hg != nullptr && !parse_hex(hg, &gen)) return false;
    if (gen < fromnode->generation) return false;
    std::uint64_t ts = 0;
    if (!parse_hex(ha_msg_value(msg, F_TIME), &ts)) return false;
    // The sender's clock now: the time stamp of its last status plus the
    // time passed here since. No absolute agreement of clocks is needed.
    if (fromnode->status_stamp == 0 || now < fromnode->last_status_time) return false;
    // A last status stamped 1000 and received 5500 ms ago gives 1000 + 5 = 1005, as the division
    // drops the fraction.
    const std::uint64_t expected =
        fromnode->status_stamp + longclockto_ms(now - fromnode->last_status_time) / 1000;
    const long keepalive_ms = config != nullptr ? config->keepalive_ms : 1000;
    // The keepalive interval is rounded up to whole seconds, so 1500 ms adds 2 to the fixed slack.
    const std::uint64_t slack = NS_FRESH_SLACK_S + static_cast<std::uint64_t>((keepalive_ms + 999) / 1000);
    // The slack is added on either side rather than subtracted, since these unsigned values would
    // wrap below zero.
    return ts + slack >= expected && ts <= expected + slack;
}

void HBDoMsg_T_SNMP_TRAP(const char*, node_info*, std::uint64_t, std::uint64_t, const char* iface,
                         ha_msg* msg) {
    cl_log(LOG_ERR, "%s: receive other node's kernel panic trap msg, and then send it to orc",
           "HBDoMsg_T_SNMP_TRAP");
    // Having a handler takes the trap out of the default hand-over in accept_msg, so the handler
    // delivers it to the clients itself.
    deliver(msg, DELIVER_ACCEPTED, iface);
}

// Entry point for a received message: required fields, number, time stamp and sender are checked
// before any state of the node changes. Messages refused in these first checks are not passed to
// deliver.
void process_clustermsg(ha_msg* msg, hb_link* lnk) {
    if (msg == nullptr) return;
    const char* iface = lnk != nullptr ? lnk->name.c_str() : "?";
    const char* type = ha_msg_value(msg, F_TYPE);
    const char* from = ha_msg_value(msg, F_ORIG);
    const char* cts = ha_msg_value(msg, F_TIME);
    const char* cseq = ha_msg_value(msg, F_SEQ);
    cl_uuid_t fromuuid{};
    if (cl_get_uuid(msg, F_ORIGUUID, &fromuuid) != HA_OK) fromuuid = cl_uuid_t{};

    if (cts == nullptr || from == nullptr || type == nullptr) {
        packet_log_limiter().log(std::string("no from/ts/type/") + iface, LOG_ERR,
                                 "process_clustermsg: %s: iface %s, from %s", "missing from/ts/type", iface,
                                 from != nullptr ? from : "<?>");
        return;
    }
    std::uint64_t seq = 0;
    if (cseq == nullptr) {
        // Only NS_ types may lack a number; they are judged by generation and time stamp instead.
        if (std::strncmp(type, NOSEQ, std::strlen(NOSEQ)) != 0) {
            packet_log_limiter().log(std::string("no seq/") + iface, LOG_ERR,
                                     "process_clustermsg: %s: iface %s, from %s", "missing seqno", iface, from);
            return;
        }
    } else if (!parse_hex(cseq, &seq)) {
        packet_log_limiter().log(std::string("bad cseq/") + iface, LOG_ERR, "process_clustermsg: %s: iface %s, from %s",
                                 "has bad cseq", iface, from);
        return;
    }
    std::uint64_t ts = 0;
    if (!parse_hex(cts, &ts) || ts == 0) return;

    // This can create the node when ha.cf lists the name but the tables do not have it yet.
    node_info* fromnode = lookup_tables(from, &fromuuid);
    if (fromnode == nullptr) {
        packet_log_limiter().log(std::string("bad node/") + iface, LOG_DEBUG,
                                 "ERROR, process_status_message: bad node [%s] in message", from);
        return;
    }
    // Comes before heard is set, so a message dropped by the test option leaves no trace in the
    // node's state.
    if (receive_loss(fromnode)) return;

    fromnode->heard = 1;
    // lnk gives only the name of the medium; the link whose state is updated is the sender's own
    // link of that name.
    incoming in{msg, type, fromnode, lnk != nullptr ? lookup_iface(fromnode, iface) : nullptr,
                iface, ts, seq, daemon_now()};

    if (std::strncmp(type, NOSEQ, std::strlen(NOSEQ)) == 0) {
        // Without seq only the generation and time stamp tell a current
        // message from a captured one sent again.
        if (!ns_msg_is_fresh(fromnode, msg, in.now)) {
            packet_log_limiter().log("stale ns/" + fromnode->nodename, LOG_WARNING,
                                     "should_drop_message: %s from %s is not current (hg %s, ts %s)", type,
                                     fromnode->nodename.c_str(), ha_msg_value(msg, F_HBGENERATION) != nullptr
                                                       ? ha_msg_value(msg, F_HBGENERATION) : "none", cts);
            deliver(msg, DELIVER_DROPPED, iface);
            return;
        }
        // Handled before the destination is looked at, because process_nak also uses naks
        // addressed to other nodes.
        if (strcasecmp(type, TYPE_NAKREXMIT) == 0) {
            process_nak(in);
            return;
        }
        const char* dest = ha_msg_value(msg, F_TO);
        if (dest == nullptr || localnodename == dest) {
            accept_msg(in, false);
        } else {
            deliver(msg, DELIVER_DROPPED, iface);
        }
        return;
    }
    process_sequenced(in);
}

}  // namespace cvha
