// Reception of cluster messages in the master control process: acceptance
// checks, per-node sequence and generation tracking, the missing-message
// table, the handler table and hand-over to local clients. Owns the handler
// table; the tracking state lives in the node records.
#include "commd/receive.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "commd/config.h"
#include "commd/comm_up.h"
#include "commd/daemon_state.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/nodes.h"
#include "commd/retransmit.h"
#include "commd/testopts.h"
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
constexpr const char* NOSEQ = "NS_";

std::map<std::string, msg_handler>& handler_table() {
    static std::map<std::string, msg_handler> table;
    return table;
}

msg_handler find_handler(const char* type) {
    auto& table = handler_table();
    auto it = table.find(type);
    if (it == table.end()) it = table.find("");
    return it == table.end() ? nullptr : it->second;
}

// Hexadecimal number at the start of text (as sscanf "%lx" reads it).
bool parse_hex(const char* text, std::uint64_t* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (end == text || errno == ERANGE) return false;
    *out = v;
    return true;
}

// A client-status notice that missing packets of its origin precede is held
// back here, so that no client sees it before the messages sent ahead of it.
void deliver(ha_msg* msg, int msgclass, const char* iface) {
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
    std::uint64_t lowest = 0;
    for (int i = 0; i < node->missing_count; ++i) {
        std::uint64_t s = node->missing[static_cast<size_t>(i)];
        if (s == SEQ_NONE) continue;
        if (lowest == 0 || s < lowest) lowest = s;
    }
    node->lowest_missing = lowest;
}

void mark_link_up(node_info* node, hb_link* link, longclock_t now) {
    if (link == nullptr) return;
    link->last_arrival = now;
    if (strcasecmp(link->status.c_str(), "up") == 0) return;
    set_link_status(node, link, "up");
}

// Test option: drop a received message at random, unless the origin is an
// allowed node (its entry in the list is followed by ';').
bool receive_loss(const node_info* fromnode) {
    if (TestOpts == nullptr || !TestOpts->enable_rcv_pkt_loss || fromnode == curnode) return false;
    if (static_cast<double>(random()) > TestOpts->rcv_loss_prob * 2147483647.0) return false;
    const std::string& list = TestOpts->allow_nodes;
    const std::string& name = fromnode->nodename;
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

void flush_held(node_info* node, const char* iface) {
    if (node->held_clstat.empty()) return;
    while (!node->held_clstat.empty()) {
        ha_msg* held = node->held_clstat.front().get();
        const char* cseq = ha_msg_value(held, F_SEQ);
        std::uint64_t s = 0;
        if (!parse_hex(cseq, &s) || s == 0) {
            cl_log(LOG_ERR, "bad sequence number");
            cl_log(LOG_INFO, "cseq =%s", cseq != nullptr ? cseq : "(null)");
            return;
        }
        if (node->lowest_missing != 0 && s >= node->lowest_missing) return;
        cl_log(LOG_DEBUG, "delivering client status message to a client from queue");
        deliver(held, DELIVER_ACCEPTED, iface);
        node->held_clstat.pop_front();
    }
    cl_log(LOG_DEBUG, "client_status_msg_queuefor node %s destroyed", node->nodename.c_str());
}

// State of one message on its way through the checks.
struct incoming {
    ha_msg* msg;
    const char* type;
    node_info* fromnode;
    hb_link* link;
    const char* iface;
    std::uint64_t ts;
    std::uint64_t seq;
    longclock_t now;
};

void accept_msg(const incoming& in, bool filled_gap) {
    node_info* node = in.fromnode;
    mark_link_up(node, in.link, in.now);
    node->last_medium = in.iface;
    msg_handler h = find_handler(in.type);
    if (h != nullptr) {
        h(in.type, node, in.ts, in.seq, in.iface, in.msg);
        if (!comm_up) check_comm_up();
    } else if (comm_up) {
        deliver(in.msg, DELIVER_ACCEPTED, in.iface);
    } else {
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
    if (filled_gap) flush_held(node, in.iface);
}

void duplicate_msg(const incoming& in) {
    node_info* node = in.fromnode;
    deliver(in.msg, DELIVER_DUPLICATE, in.iface);
    mark_link_up(node, in.link, in.now);
    if (std::strcmp(in.type, TYPE_STATUS) == 0 && in.now > node->last_status_time) {
        node->last_status_time = in.now;
    }
}

void accept_or_drop(const incoming& in, bool to_me, bool filled_gap) {
    if (to_me) {
        accept_msg(in, filled_gap);
    } else {
        deliver(in.msg, DELIVER_DROPPED, in.iface);
        if (filled_gap) flush_held(in.fromnode, in.iface);
    }
}

void process_nak(const incoming& in) {
    ha_msg* msg = in.msg;
    std::uint64_t first = 0;
    if (!parse_hex(ha_msg_value(msg, F_FIRSTSEQ), &first) || first == 0) {
        cl_log(LOG_ERR, "should_drop_message: bad nak seq number");
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    const char* dest = ha_msg_value(msg, F_TO);
    bool for_me = true;
    if (dest == nullptr) {
        cl_log(LOG_WARNING, "should_drop_message: tonodename not found corvaneha version not matching?");
    } else {
        for_me = std::strncmp(dest, localnodename.c_str(), HOSTLENG) == 0;
    }
    if (for_me) {
        cl_log(LOG_ERR, "%s: node %s seq %ld", "Irretrievably lost packet",
               in.fromnode->nodename.c_str(), static_cast<long>(first));
    }
    if (remove_missing_seq(in.fromnode, first)) flush_held(in.fromnode, in.iface);
    deliver(msg, DELIVER_DROPPED, in.iface);
}

void process_sequenced(incoming& in) {
    ha_msg* msg = in.msg;
    node_info* node = in.fromnode;
    const bool is_status = strcasecmp(in.type, TYPE_STATUS) == 0;

    if (!parse_hex(ha_msg_value(msg, F_SEQ), &in.seq) || in.seq == 0) {
        cl_log(LOG_ERR, "should_drop_message: bad sequence number");
        cl_log_message(LOG_ERR, msg);
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    std::uint64_t gen = 0;
    if (const char* hg = ha_msg_value(msg, F_HBGENERATION); hg != nullptr && !parse_hex(hg, &gen)) {
        cl_log(LOG_ERR, "should_drop_message: bad generation number");
        cl_log_message(LOG_ERR, msg);
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }

    bool to_me;
    cl_uuid_t touuid{};
    if (cl_get_uuid(msg, F_TOUUID, &touuid) == HA_OK && !uuid_is_zero(touuid)) {
        to_me = config != nullptr && std::memcmp(touuid.uuid, config->uuid.uuid, sizeof touuid.uuid) == 0;
    } else {
        const char* dest = ha_msg_value(msg, F_TO);
        to_me = dest == nullptr || localnodename == dest;
    }

    // Generation: lower is a replay; a higher one on a status message is a restart.
    if (node->generation > gen) {
        cl_log(LOG_ERR, "should_drop_message: attempted replay attack [%s]? [gen = %ld, curgen = %ld]",
               node->nodename.c_str(), static_cast<long>(gen), static_cast<long>(node->generation));
        deliver(msg, DELIVER_DROPPED, in.iface);
        return;
    }
    bool restart = false;
    bool partition = false;
    if (is_status) {
        if (gen == node->generation && gen != 0 && strcasecmp(node->status.c_str(), "dead") == 0) {
            if (in.seq <= node->status_number) {
                deliver(msg, DELIVER_DROPPED, in.iface);
                return;
            }
            cl_log(LOG_CRIT, "CRIT: Cluster node %s returning after partition.", node->nodename.c_str());
            partition = true;
        } else if (gen > node->generation) {
            if (node->generation != 0) {
                cl_log(LOG_INFO, "CorvaneHA restart on node %s", node->nodename.c_str());
            }
            reset_node_tracking(node);
            node->status_stamp = 0;
            node->status_number = 0;
            node->last_status_time = 0;
            restart = true;
        }
        node->generation = gen;
    }

    const std::uint64_t seq = in.seq;
    const std::uint64_t last = node->highest_seq;
    if (last == SEQ_NONE || seq == last + 1) {
        node->highest_seq = seq;
        node->last_medium = in.iface;
        accept_or_drop(in, to_me, false);
    } else if (seq == last) {
        duplicate_msg(in);
    } else if (seq < last) {
        if (remove_missing_seq(node, seq)) {
            accept_or_drop(in, to_me, true);
        } else if (restart || partition) {
            std::uint64_t ts = 0;
            if (!parse_hex(ha_msg_value(msg, F_TIME), &ts) || ts == 0) {
                cl_log(LOG_ERR, "should_drop_message: bad timestamp");
                deliver(msg, DELIVER_DROPPED, in.iface);
                return;
            }
            node->status_stamp = ts;
            reset_node_tracking(node);
            node->last_medium = in.iface;
            node->highest_seq = seq;
            accept_or_drop(in, to_me, false);
        } else {
            duplicate_msg(in);
        }
    } else {
        const std::uint64_t lost = seq - last - 1;
        cl_log(LOG_DEBUG, "WARN: %lu lost packet(s) for [%s] [%lu:%lu]", static_cast<unsigned long>(lost),
               node->nodename.c_str(), static_cast<unsigned long>(last), static_cast<unsigned long>(seq));
        if (lost > MAX_TRACKED_GAP) {
            reset_node_tracking(node);
            node->last_medium = in.iface;
            node->highest_seq = seq;
            cl_log(LOG_WARNING, "lost a lot of packets, not rexmit those msgs!");
        } else if (node == curnode) {
            node->highest_seq = SEQ_NONE;
            node->last_medium = in.iface;
        } else {
            cl_log(LOG_INFO, "Rexmit [%s] [%lu:%lu] msgs", node->nodename.c_str(),
                   static_cast<unsigned long>(last + 1), static_cast<unsigned long>(seq - 1));
            request_msg_rexmit(node, last + 1, seq - 1);
            for (std::uint64_t s = last + 1; s < seq; ++s) add_missing_seq(node, s);
            node->highest_seq = seq;
            node->last_medium = in.iface;
        }
        accept_or_drop(in, to_me, false);
    }
}

}  // namespace

void hb_register_msg_callback(const char* type, msg_handler handler) {
    handler_table()[type != nullptr ? type : ""] = handler;
}

void clear_msg_callbacks() { handler_table().clear(); }

void register_message_handlers() {
    hb_register_msg_callback(TYPE_REXMIT, process_rexmit);
    hb_register_msg_callback(TYPE_STATUS, HBDoMsg_T_STATUS);
    hb_register_msg_callback(TYPE_NS_STATUS, HBDoMsg_T_STATUS);
    hb_register_msg_callback(TYPE_QCSTATUS, [](const char* t, node_info* fromnode, std::uint64_t, std::uint64_t,
                                               const char*, ha_msg* msg) { HBDoMsg_T_QCSTATUS(t, fromnode, msg); });
    hb_register_msg_callback(T_SNMP_KP_TRAP, HBDoMsg_T_SNMP_TRAP);
}

hb_link* lookup_iface(node_info* node, const char* iface) {
    if (node == nullptr || iface == nullptr) return nullptr;
    for (int i = 0; i < node->link_count && i < MAXMEDIA; ++i) {
        hb_link& l = node->links[static_cast<size_t>(i)];
        if (l.name.empty()) break;
        if (l.name == iface) return &l;
    }
    return nullptr;
}

void add_missing_seq(node_info* node, std::uint64_t seq) {
    if (node->missing_count <= MAXMISSING - 2) {
        node->missing[static_cast<size_t>(node->missing_count++)] = seq;
    } else {
        // Full: the first empty slot, else the one of the oldest number.
        int slot = -1;
        int smallest = 0;
        for (int i = 0; i < MAXMISSING; ++i) {
            const std::uint64_t s = node->missing[static_cast<size_t>(i)];
            if (i >= node->missing_count || s == SEQ_NONE) {
                slot = i;
                break;
            }
            if (s < node->missing[static_cast<size_t>(smallest)]) smallest = i;
        }
        if (slot < 0) slot = smallest;
        node->missing[static_cast<size_t>(slot)] = seq;
        if (slot >= node->missing_count) node->missing_count = slot + 1;
    }
    update_lowest_missing(node);
}

bool remove_missing_seq(node_info* node, std::uint64_t seq) {
    for (int i = 0; i < node->missing_count; ++i) {
        if (node->missing[static_cast<size_t>(i)] != seq) continue;
        node->missing[static_cast<size_t>(i)] = SEQ_NONE;
        while (node->missing_count > 0 &&
               node->missing[static_cast<size_t>(node->missing_count - 1)] == SEQ_NONE) {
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
    if (node == nullptr || node->missing_count <= 0 || seq <= node->lowest_missing) return false;
    for (const auto& held : node->held_clstat) {
        std::uint64_t hs = 0;
        if (parse_hex(ha_msg_value(held.get(), F_SEQ), &hs) && hs == seq) return true;
    }
    ha_msg_ptr copy(ha_msg_copy(msg));
    if (!copy) return false;
    node->held_clstat.push_back(std::move(copy));
    cl_log(LOG_DEBUG, "one entry added to client_status_msg_queuefor node %s", node->nodename.c_str());
    return true;
}

void flush_held_clstat(node_info* node) {
    if (node != nullptr) flush_held(node, "?");
}

void HBDoMsg_T_SNMP_TRAP(const char*, node_info*, std::uint64_t, std::uint64_t, const char* iface,
                         ha_msg* msg) {
    cl_log(LOG_ERR, "%s: receive other node's kernel panic trap msg, and then send it to orc",
           "HBDoMsg_T_SNMP_TRAP");
    deliver(msg, DELIVER_ACCEPTED, iface);
}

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
        cl_log(LOG_ERR, "process_clustermsg: %s: iface %s, from %s", "missing from/ts/type", iface,
               from != nullptr ? from : "<?>");
        cl_log_message(LOG_ERR, msg);
        return;
    }
    std::uint64_t seq = 0;
    if (cseq == nullptr) {
        if (std::strncmp(type, NOSEQ, std::strlen(NOSEQ)) != 0) {
            cl_log(LOG_ERR, "process_clustermsg: %s: iface %s, from %s", "missing seqno", iface, from);
            cl_log_message(LOG_ERR, msg);
            return;
        }
    } else if (!parse_hex(cseq, &seq)) {
        cl_log(LOG_ERR, "process_clustermsg: %s: iface %s, from %s", "has bad cseq", iface, from);
        cl_log_message(LOG_ERR, msg);
        return;
    }
    std::uint64_t ts = 0;
    if (!parse_hex(cts, &ts) || ts == 0) return;

    node_info* fromnode = lookup_tables(from, &fromuuid);
    if (fromnode == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, process_status_message: bad node [%s] in message", from);
        cl_log_message(LOG_ERR, msg);
        return;
    }
    if (receive_loss(fromnode)) return;

    fromnode->heard = 1;
    incoming in{msg, type, fromnode, lnk != nullptr ? lookup_iface(fromnode, iface) : nullptr,
                iface, ts, seq, daemon_now()};

    if (std::strncmp(type, NOSEQ, std::strlen(NOSEQ)) == 0) {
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
