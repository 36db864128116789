// Client library of corvaneha's local API: the handle's private state, the
// operation table, the request/reply exchange over the registration socket
// and the per-source ordering queues of ordered messages. One lock per handle
// serialises every use of the channel, so a second thread may send through it.
#include "clients/hb_api.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "common/hb_api_proto.h"
#include "common/msg_field.h"
#include "common/nodeinfo.h"
#include "common/paths.h"

namespace {

using cvha::ha_msg_ptr;

// Keeps an application's connection to the corvaneha daemon: it signs on, asks questions, sends
// messages and reads what arrives. Operations are reached through llc_ops and work on the
// llc_private behind the handle. While one waits for its reply, read_api_msg puts unrelated
// messages into held. read_msg_w_callbacks later drains held, then the order queues, then the
// channel; held and fresh messages pass the ordering step, and a registered callback or the caller
// gets the result. Sign-on must come before queries, sends and reads. Error text gathers per
// thread for APIError.
const char* const OUR_TYPE = "corvaneha";
const char OurID[] = "CorvaneHA private data";  // compared by identity
// Number of slots in an ordering window. A message this far or further ahead of the last delivered
// one makes the window give up what it holds.
constexpr int MAXMSGHIST = 1000;
constexpr std::size_t MAXERRTEXT = 5120;
constexpr std::size_t NODENAME_MAX = 255;  // the width of the node records
constexpr std::size_t ORDER_NAME_MAX = 255;

// The error text; one per thread, so the trap thread's errors never mix with
// the main thread's.
thread_local std::string errtext;

// Called at the start of most operations, so the error text describes the latest one. An operation
// that calls another loses what it had recorded before that call.
void ClearLog() { errtext.clear(); }

// Adds the text on a line of its own. When old and new text together would pass 5119 characters
// the old text is dropped, so the newest error survives.
void record(const std::string& text) {
    std::string t = text.substr(0, MAXERRTEXT);
    // Counts the line break that is put in when the earlier text does not end with one.
    std::size_t need = t.size() + ((!errtext.empty() && errtext.back() != '\n') ? 1 : 0);
    if (errtext.size() + need > MAXERRTEXT - 1) errtext.clear();
    if (!errtext.empty() && errtext.back() != '\n') errtext += '\n';
    errtext += t;
}

__attribute__((format(printf, 1, 2))) void ha_api_log(const char* fmt, ...) {
    char buf[MAXERRTEXT + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    record(buf);
}

void ha_api_perror(const char* text) {
    // Taken before any string is built, because an allocation may change errno.
    const int e = errno;
    record(std::string(text) + ": " + strerror(e));
}

// A lock the owning thread may take again (callbacks send through the
// handle) and may let go of entirely while it waits for input.
class reentrant_lock {
public:
    void lock() {
        // Read without holding m_. That works because just the owning thread can find its own id
        // here; another thread sees a different id, or none, and goes on to block on m_.
        if (owner_.load() == std::this_thread::get_id()) {
            ++depth_;
            return;
        }
        m_.lock();
        owner_.store(std::this_thread::get_id());
        depth_ = 1;
    }
    void unlock() {
        // depth_ is a plain int since the owner alone touches it. The owner id must be cleared
        // before m_ is released, or it could wipe the id of the next owner.
        if (--depth_ == 0) {
            owner_.store(std::thread::id());
            m_.unlock();
        }
    }
    // Gives up all nested holds at once and returns their number, which the caller must hand to
    // reacquire. Other threads may change the handle in between, so whatever was read earlier has
    // to be checked again.
    int release_all() {
        const int d = depth_;
        depth_ = 0;
        owner_.store(std::thread::id());
        m_.unlock();
        return d;
    }
    // Restores the depth from release_all, so the guards further up the call stack still unlock
    // the right number of times.
    void reacquire(int d) {
        m_.lock();
        owner_.store(std::this_thread::get_id());
        depth_ = d;
    }

private:
    std::mutex m_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

// One ordering window.
struct orderQ {
    // A ring: message n belongs in the slot (n - 1 - last_oseq) places after curr_index. An empty
    // slot at curr_index is a gap that blocks delivery of everything behind it.
    std::array<ha_msg_ptr, MAXMSGHIST> slots;
    int curr_index = 0;              // slot of the next expected message
    std::uint64_t last_oseq = 0;     // last delivered order number
    // The two generations order restarts: a higher curr_gen restarts the window, while a higher
    // client generation is collected in backupQ.
    std::uint64_t curr_gen = 0;
    std::uint64_t curr_client_gen = 0;
    // Sequence and generation of the message that started the window. Messages older than this are
    // dropped.
    std::uint64_t first_msg_seq = 0;
    std::uint64_t first_msg_gen = 0;
    bool started = false;
    // Window for the sender's next client generation. It fills while the old client's leave
    // message is outstanding and becomes the window in moveup_backupQ.
    std::unique_ptr<orderQ> backupQ;

    bool holds_messages() const {
        for (const auto& m : slots)
            if (m) return true;
        return false;
    }
    // Frees messages that were held but not delivered; counters and generations stay as they are.
    void clear_slots() {
        for (auto& m : slots) m.reset();
    }
};

// Receiving state for one sending node. Two windows are needed because a sender counts messages to
// one node apart from messages to the cluster, so the same number can occur in both.
struct order_queue {
    std::string from_node;
    orderQ node;     // ordered messages that carry dest
    orderQ cluster;  // those without
    // A client's leave, kept back until the ordered messages that can be delivered before it are
    // out.
    ha_msg_ptr leave_msg;
    bool client_leaving = false;  // the pending leave has been handed out
};

// Sending side: the next order number for one destination node. It starts at 1 because receivers
// ignore 0.
struct order_seq {
    std::string to_node;
    std::uint64_t seqno = 1;
};

// The handler for one message type. cf is not null while an entry is in the list, since
// set_msg_callback removes the entry when given a null callback.
struct gen_callback {
    std::string msgtype;
    hb_msg_callback cf = nullptr;
    void* pd = nullptr;
};

// State behind hb_handle::priv, allocated by ll_hb_new and freed by hb_api_delete.
struct llc_private {
    const char* PrivateId = OurID;
    reentrant_lock lock;
    hb_nstatus_callback nstatus_callback = nullptr;
    void* client_data = nullptr;
    hb_ifstatus_callback ifstatus_callback = nullptr;
    void* if_client_data = nullptr;
    hb_cstatus_callback cstatus_callback = nullptr;
    void* client_cstatus_data = nullptr;
    std::list<gen_callback> genlist;  // newest first
    IPC_Channel* chan = nullptr;
    // Results of the last node walk with their cursor. nextnode returns pointers into these
    // strings, so they must not change during a walk.
    std::deque<std::string> nodelist;
    std::size_t nextnode = 0;
    std::deque<std::string> iflist;
    std::size_t nextif = 0;
    int SignedOn = 0;
    // Set when sign-on gave no client id. Such a client may query but is refused when it sends
    // messages.
    int iscasual = 0;
    long deadtime = 0;
    long keepalive = 0;
    int logfacility = -1;
    std::deque<ha_msg_ptr> held;  // arrived while waiting for a reply
    std::uint64_t cluster_oseq = 1;
    std::list<order_seq> order_seq_head;
    std::list<order_queue> order_queue_head;  // newest first
    std::string OurPid;
    std::string OurClientID;
    std::string OurNode;
};

// Takes the pointer by reference and nulls it, so a second call, or a call for a channel that was
// never made, does nothing.
void destroy_channel(IPC_Channel*& ch) {
    if (ch != nullptr) {
        ch->ops->destroy(ch);
        ch = nullptr;
    }
}

// First step of the operations that use the handle's state: returns that state, or null after
// recording the text in bad. It does not take the lock; the caller does that next.
llc_private* checked(hb_handle* h, const char* bad) {
    if (h == nullptr || h->priv == nullptr) {
        ha_api_log("%s", bad);
        return nullptr;
    }
    auto* pi = static_cast<llc_private*>(h->priv);
    // Compares addresses, not characters, so equal text stored elsewhere does not pass.
    if (pi->PrivateId != OurID) {
        ha_api_log("%s", bad);
        return nullptr;
    }
    return pi;
}

using cvha::hex_field;

// Lower-case digits without a prefix: 26 becomes "1a".
std::string hex_text(std::uint64_t n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(n));
    return buf;
}

// ---- the channel --------------------------------------------------------

bool chan_connected(const llc_private* pi) {
    return pi->chan != nullptr && IPC_ISRCONN(pi->chan);
}

bool message_pending(llc_private* pi) {
    return pi->chan != nullptr && pi->chan->ops->is_message_pending(pi->chan);
}

// Waits (the lock let go) until the channel has input or timeout_ms passes
// (-1: no limit). True when something can be read or the channel changed.
// Another thread's send may read our input into the channel's queue while
// the lock is let go, so the wait looks at the queue again every 20 ms.
bool wait_input(llc_private* pi, int timeout_ms) {
    // Unused when timeout_ms is negative, as the loop then skips the time check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked at before the connection state, so messages queued before a disconnect can still
        // be read.
        if (message_pending(pi)) return true;
        if (!chan_connected(pi)) return false;
        int slice = 20;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            // With a timeout of 0 the wait ends here, after one look at the queue and without
            // polling.
            if (left <= 0) return false;
            slice = static_cast<int>(std::min<long long>(left, slice));
        }
        pollfd pfd{pi->chan->ops->get_recv_select_fd(pi->chan), POLLIN, 0};
        // Let go completely, including nested holds, so that another thread can send while this
        // one sleeps.
        const int depth = pi->lock.release_all();
        const int rc = poll(&pfd, 1, slice);
        pi->lock.reacquire(depth);
        // Another thread may have signed off and destroyed the channel during the poll.
        if (pi->chan == nullptr) return false;
        // poll also reports a hang-up or an error this way, so true does not promise a message;
        // the read that follows finds out.
        if (rc > 0) return true;
    }
}

// Returns 1 or 0 and does not take ownership: msg still belongs to the caller afterwards. The lock
// must be held.
int send_msg(llc_private* pi, ha_msg* msg, const char* failtext) {
    if (pi->chan == nullptr || msg2ipcchan(msg, pi->chan) != HA_OK) {
        ha_api_perror(failtext);
        return 0;
    }
    // In blocking mode a send is complete only once it left the queue:
    // nothing else would flush it while this thread waits for a reply.
    if (pi->chan->should_send_block) pi->chan->ops->waitout(pi->chan);
    return 1;
}

void waitout(llc_private* pi) {
    if (pi->chan != nullptr) pi->chan->ops->waitout(pi->chan);
}

// One message from the channel, or none.
ha_msg_ptr read_one(llc_private* pi) {
    if (pi->chan == nullptr) return nullptr;
    return ha_msg_ptr(msgfromIPC(pi->chan, MSG_ALLOWINTR));
}

// The reply to the request `reqtype`: other messages are held for later; a
// reply to another request (one whose answer nobody waited for) is dropped.
ha_msg_ptr read_api_msg(llc_private* pi, const char* reqtype) {
    for (;;) {
        // A broken connection ends the wait once the queue is empty as well.
        if (!chan_connected(pi) && !message_pending(pi)) return nullptr;
        // Without a time limit, false means the channel is gone or disconnected. The connection is
        // tested again because another thread may have signed on anew meanwhile.
        if (!wait_input(pi, -1)) {
            if (!chan_connected(pi)) return nullptr;
            continue;
        }
        ha_msg_ptr m = read_one(pi);
        if (!m) {
            ha_api_perror("read_api_msg: Cannot read reply from IPC channel");
            if (!chan_connected(pi)) return nullptr;
            continue;
        }
        const char* t = ha_msg_value(m.get(), F_TYPE);
        if (t != nullptr && strcmp(t, T_APIRESP) == 0) {
            const char* rt = ha_msg_value(m.get(), F_APIREQ);
            // This happens after set_sendq_len, for example, which returns without reading an
            // answer. A reply that carries no request name is accepted.
            if (rt != nullptr && reqtype != nullptr && strcmp(rt, reqtype) != 0) continue;
            return m;
        }
        // Kept in order of arrival for read_msg_w_callbacks, which takes from the front.
        pi->held.push_back(std::move(m));
    }
}

// A request with the boilerplate fields.
ha_msg_ptr hb_api_boilerplate(llc_private* pi, const char* apitype) {
    // The fields come from the sign-on state, so OurNode, OurPid and OurClientID must be set
    // first. On failure the partly built message is freed on return.
    ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) {
        ha_api_log("boilerplate: out of memory");
        return nullptr;
    }
    if (ha_msg_add(msg.get(), F_TYPE, T_APIREQ) != HA_OK) {
        ha_api_log("boilerplate: cannot add F_TYPE field");
        return nullptr;
    }
    if (ha_msg_add(msg.get(), F_APIREQ, apitype) != HA_OK) {
        ha_api_log("boilerplate: cannot add F_APIREQ field");
        return nullptr;
    }
    if (ha_msg_add(msg.get(), F_TO, pi->OurNode.c_str()) != HA_OK) {
        ha_api_log("boilerplate: cannot add F_TO field");
        return nullptr;
    }
    if (ha_msg_add(msg.get(), F_PID, pi->OurPid.c_str()) != HA_OK) {
        ha_api_log("boilerplate: cannot add F_PID field");
        return nullptr;
    }
    if (ha_msg_add(msg.get(), F_FROMID, pi->OurClientID.c_str()) != HA_OK) {
        ha_api_log("boilerplate: cannot add F_FROMID field");
        return nullptr;
    }
    return msg;
}

// A missing reply or a missing result field counts as failure, so callers can pass on whatever
// they got.
bool reply_ok(const ha_msg* reply) {
    const char* r = reply != nullptr ? ha_msg_value(reply, F_APIRESULT) : nullptr;
    return r != nullptr && strcmp(r, API_OK) == 0;
}

// Sends a request with fields and returns the reply, or none (recorded).
ha_msg_ptr request(llc_private* pi, const char* reqtype,
                   std::initializer_list<std::pair<const char*, std::string>> fields) {
    ha_msg_ptr req = hb_api_boilerplate(pi, reqtype);
    if (!req) return nullptr;
    for (const auto& [name, value] : fields) {
        if (ha_msg_add(req.get(), name, value.c_str()) != HA_OK) {
            ha_api_log("%s: cannot add field", reqtype);
            return nullptr;
        }
    }
    if (!send_msg(pi, req.get(), "can't send message to IPC")) return nullptr;
    // The reply may be a refusal; callers test it with reply_ok or read the result field
    // themselves.
    return read_api_msg(pi, reqtype);
}

// A text field of an "OK" reply.
std::optional<std::string> reply_field(llc_private* pi, const char* reqtype,
                                       std::initializer_list<std::pair<const char*, std::string>> fields,
                                       const char* field) {
    ha_msg_ptr reply = request(pi, reqtype, fields);
    if (!reply || !reply_ok(reply.get())) return std::nullopt;
    const char* v = ha_msg_value(reply.get(), field);
    if (v == nullptr) return std::nullopt;
    // Copied because the reply is freed on return, and cut to 127 characters.
    return std::string(v).substr(0, 127);
}

// Needs a local named pi and returns from the function that uses it. Placed after the guard, so
// the flag is read under the lock.
#define SIGNED_ON_OR(ret)                 \
    if (!pi->SignedOn) {                  \
        ha_api_log("not signed on");      \
        return ret;                       \
    }

using guard = std::lock_guard<reentrant_lock>;

// ---- ordering -----------------------------------------------------------

order_queue* find_order_queue(llc_private* pi, const char* node) {
    for (auto& q : pi->order_queue_head)
        if (q.from_node == node) return &q;
    return nullptr;
}

// Makes the next client generation's window the current one. With no backup the window goes back
// to "not started", so the next message begins it at whatever number it carries.
void moveup_backupQ(orderQ& q) {
    if (q.backupQ) {
        // Moved to a local first: assigning from *q.backupQ straight into q would destroy the
        // source in the middle of the assignment.
        std::unique_ptr<orderQ> b = std::move(q.backupQ);
        if (b->backupQ) cl_log(LOG_ERR, "moveup_backupQ:backupQ in backupQ is not NULL");
        q = std::move(*b);
    } else {
        if (q.holds_messages()) cl_log(LOG_ERR, "moveup_backupQ:queue is not empty possible memory leak");
        q = orderQ();
    }
}

// Places an ordered message in its window; returns the message to deliver now.
ha_msg_ptr process_ordered_msg(orderQ& q, ha_msg_ptr msg, std::uint64_t n, std::uint64_t g,
                               std::uint64_t c, std::uint64_t s, bool allow) {
    if (n == 0) return nullptr;  // order numbers start at 1
    // Begins the window at this message. With n = 7, last_oseq becomes 6 and curr_index 0, so
    // message 7 lands in slot 0 and is the next one due.
    auto restart = [&] {
        q.clear_slots();
        q.started = true;
        q.first_msg_seq = s;
        q.first_msg_gen = g;
        q.curr_gen = g;
        q.curr_client_gen = c;
        q.last_oseq = n - 1;
        q.curr_index = 0;
    };
    if (!q.started) {
        restart();
    } else {
        // Older than the message that opened this window, so it was sent before the point where
        // reception began.
        if (g < q.first_msg_gen || (g == q.first_msg_gen && s < q.first_msg_seq)) return nullptr;
        if (q.last_oseq != 0) {
            // A higher generation numbers its messages anew, so whatever is held from the old one
            // is dropped.
            if (g > q.curr_gen) {
                restart();
            } else if (g < q.curr_gen) {
                return nullptr;
            } else if (c > q.curr_client_gen) {
                if (!q.backupQ) q.backupQ = std::make_unique<orderQ>();
                // Stored with allow false, so nothing comes back and the return value can be
                // ignored. The message is delivered by take_next after the backup has moved up.
                process_ordered_msg(*q.backupQ, std::move(msg), n, g, c, s, false);
                return nullptr;
            } else if (c < q.curr_client_gen) {
                cl_log(LOG_ERR, "process_ordered_msg: Received message from previous client. "
                                "This should never happen");
                return nullptr;
            }
        } else {
            // last_oseq is 0 just while message 1 is still undelivered, as in a backup window that
            // began with it. The window then takes the generations of the arriving message.
            q.curr_gen = g;
            q.curr_client_gen = c;
        }
        // Late or duplicate: already delivered.
        if (n <= q.last_oseq) return nullptr;
        // The message would not fit the ring. With last_oseq 5, message 1004 still fits, but 1005
        // makes last_oseq 1004: numbers 6 to 1004 are given up and 1005 is due at once.
        if (n - q.last_oseq >= MAXMSGHIST) {
            q.clear_slots();
            q.last_oseq = n - 1;
            q.curr_index = 0;
        }
    }
    // Wraps around the ring: with curr_index 998 and last_oseq 10, message 13 goes to (998 + 2) %
    // 1000 = slot 0.
    const std::uint64_t idx = (static_cast<std::uint64_t>(q.curr_index) + (n - 1 - q.last_oseq)) % MAXMSGHIST;
    q.slots[idx] = std::move(msg);  // a duplicate replaces (and frees) the one held
    // Hands out just the message that is due, whose slot is curr_index here. Successors already
    // held follow one at a time through pop_orderQ.
    if (allow && g == q.curr_gen && n == q.last_oseq + 1) {
        ha_msg_ptr out = std::move(q.slots[q.curr_index]);
        q.last_oseq = n;
        q.curr_index = (q.curr_index + 1) % MAXMSGHIST;
        return out;
    }
    return nullptr;
}

// The message in the window's next slot, taken out.
ha_msg_ptr take_next(orderQ& q) {
    // Stops at a gap: if the due message has not arrived, later ones stay held.
    if (!q.started || !q.slots[q.curr_index]) return nullptr;
    ha_msg_ptr out = std::move(q.slots[q.curr_index]);
    q.last_oseq += 1;
    q.curr_index = (q.curr_index + 1) % MAXMSGHIST;
    return out;
}

// Lets a join through at once but puts a leave behind the ordered messages of the same node, so
// the application does not see a client leave before its last messages.
ha_msg_ptr process_client_status_msg(llc_private* pi, ha_msg_ptr msg, const char* from_node) {
    const char* st = ha_msg_value(msg.get(), F_STATUS);
    if (st == nullptr || (strcmp(st, JOINSTATUS) != 0 && strcmp(st, LEAVESTATUS) != 0)) {
        cl_log(LOG_ERR, "process_client_status_msg: no status found in client status msg");
        return nullptr;
    }
    if (strcmp(st, JOINSTATUS) == 0) return msg;
    order_queue* oq = find_order_queue(pi, from_node);
    // No ordered message from this node has been queued, so the leave has nothing to wait for.
    if (oq == nullptr) return msg;
    // There is room for one pending leave per node; a second one is dropped and logged.
    if (oq->leave_msg) {
        cl_log(LOG_ERR, "process_client_status_msg:  the previous leave msg is not delivered yet");
        return nullptr;
    }
    oq->leave_msg = std::move(msg);
    // One due message goes out in place of the leave. The rest, and then the leave itself, come
    // from pop_orderQ on later reads.
    if (ha_msg_ptr m = take_next(oq->node)) return m;
    if (ha_msg_ptr m = take_next(oq->cluster)) return m;
    // Nothing was due, so the leave goes out now and the windows move on to the next client
    // generation.
    ha_msg_ptr leave = std::move(oq->leave_msg);
    moveup_backupQ(oq->node);
    moveup_backupQ(oq->cluster);
    return leave;
}

// The ordering step: the message to deliver now (possibly another one), or none.
ha_msg_ptr process_hb_msg(llc_private* pi, ha_msg_ptr msg) {
    const auto seq = hex_field(msg.get(), F_SEQ);
    const auto gen = hex_field(msg.get(), F_HBGENERATION);
    const auto cgen = hex_field(msg.get(), F_CLIENT_GENERATION);
    // Messages without all three numbers take no part in ordering and go straight through.
    if (!seq || !gen || !cgen) return msg;
    const char* from = ha_msg_value(msg.get(), F_ORIG);
    if (from == nullptr) {
        ha_api_log("%s: extract F_ORIG failed", "process_hb_msg");
        return nullptr;
    }
    // The sender's order number is what makes a message an ordered one; others get here with
    // sequence and generations alone.
    if (const auto oseq = hex_field(msg.get(), F_ORDERSEQ)) {
        order_queue* oq = find_order_queue(pi, from);
        if (oq == nullptr) {
            // The first ordered message from a node creates its queue.
            pi->order_queue_head.emplace_front();
            oq = &pi->order_queue_head.front();
            oq->from_node = std::string(from).substr(0, ORDER_NAME_MAX);
        }
        // Settled before the next statement moves msg away. Messages with a destination and those
        // without are numbered separately by the sender.
        orderQ& q = ha_msg_value(msg.get(), F_TO) != nullptr ? oq->node : oq->cluster;
        return process_ordered_msg(q, std::move(msg), *oseq, *gen, *cgen, *seq, true);
    }
    const char* t = ha_msg_value(msg.get(), F_TYPE);
    if (t != nullptr && strcmp(t, T_APICLISTAT) == 0) {
        return process_client_status_msg(pi, std::move(msg), from);
    }
    return msg;
}

// The next message from the order queues, or none.
ha_msg_ptr pop_orderQ(llc_private* pi) {
    for (auto& oq : pi->order_queue_head) {
        // The second pass is for a client whose leave went out on an earlier call: pass 0 finds
        // the old windows drained and moves the backups up, and pass 1 looks for a message in
        // them.
        for (int pass = 0; pass < 2; ++pass) {
            if (ha_msg_ptr m = take_next(oq.node)) return m;
            if (ha_msg_ptr m = take_next(oq.cluster)) return m;
            if (oq.leave_msg) {
                // Remembers that the windows must move up, which happens on a later call once
                // nothing more is due in them.
                oq.client_leaving = true;
                return std::move(oq.leave_msg);
            }
            if (!oq.client_leaving) break;
            moveup_backupQ(oq.node);
            moveup_backupQ(oq.cluster);
            oq.client_leaving = false;
        }
    }
    return nullptr;
}

// Drops the per-node send counters and the receive windows, with any messages still held there.
// cluster_oseq is not touched; sign-on resets it.
void free_order_state(llc_private* pi) {
    pi->order_seq_head.clear();
    pi->order_queue_head.clear();
}

// ---- operations ---------------------------------------------------------

int hb_api_signoff(hb_handle* h, int close_channel);

// Also works on a handle that is signed on: it signs off and then connects anew. The steps are to
// reset the session state, connect, send the request, wait for the reply and take times, node name
// and log facility from it.
int hb_api_signon(hb_handle* h, const char* clientid) {
    ClearLog();
    llc_private* pi = checked(h, "hb_api_signon: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    IPC_Channel* old = nullptr;
    if (pi->SignedOn) {
        // The 0 keeps the channel open, so this function owns it from here and must release it on
        // the error paths below.
        hb_api_signoff(h, 0);
        old = pi->chan;  // released once the new channel is connected
        pi->chan = nullptr;
    }
    pi->OurPid = std::to_string(static_cast<long>(getpid()));
    // Without a client id the pid serves as the name and the client counts as casual.
    pi->OurClientID = clientid != nullptr ? clientid : pi->OurPid;
    pi->iscasual = clientid == nullptr;
    pi->OurNode = ha_get_localnode().substr(0, NODENAME_MAX);
    pi->cluster_oseq = 1;
    // Together with the counter above this begins numbering afresh, so nothing from an earlier
    // session mixes with the new one.
    free_order_state(pi);

    ha_msg_ptr req = hb_api_boilerplate(pi, API_SIGNON);
    if (!req) {
        destroy_channel(old);
        return 0;
    }
    if (ha_msg_add(req.get(), F_UID, std::to_string(geteuid()).c_str()) != HA_OK ||
        ha_msg_add(req.get(), F_GID, std::to_string(getegid()).c_str()) != HA_OK) {
        ha_api_log("hb_api_signon: cannot add field");
        destroy_channel(old);
        return 0;
    }
    // Created without destroy functions, so g_hash_table_destroy frees the table but not the
    // constant strings in it.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR),
                        const_cast<char*>(cvha::API_REGISTER_SOCK));
    pi->chan = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    if (pi->chan == nullptr) {
        ha_api_log("hb_api_signon: Can't connect to corvaneha");
        destroy_channel(old);
        return 0;
    }
    // Makes send_msg wait until its message has left the queue; set_send_block_mode can change
    // this after sign-on.
    pi->chan->should_send_block = TRUE;
    if (pi->chan->ops->initiate_connection(pi->chan) != IPC_OK) {
        ha_api_log("hb_api_signon: Can't initiate connection  to corvaneha");
        destroy_channel(pi->chan);
        destroy_channel(old);
        return 0;
    }
    destroy_channel(old);
    if (msg2ipcchan(req.get(), pi->chan) != HA_OK) {
        destroy_channel(pi->chan);
        ha_api_perror("can't send message to IPC");
        return 0;
    }
    // The request must have left the queue before waiting for the answer, since nothing else would
    // flush it meanwhile.
    waitout(pi);
    ha_msg_ptr reply = read_api_msg(pi, API_SIGNON);
    if (!reply || !reply_ok(reply.get())) return 0;
    pi->SignedOn = 1;
    const auto dt = hex_field(reply.get(), F_DEADTIME);
    // The times arrive as hexadecimal text, unlike the log facility below, which is decimal.
    if (!dt) {
        ha_api_log("hb_api_signon: Can't get deadtime ");
        return 0;
    }
    pi->deadtime = static_cast<long>(*dt);
    const auto ka = hex_field(reply.get(), F_KEEPALIVE);
    if (!ka) {
        ha_api_log("hb_api_signon: Can't get keepalive time ");
        return 0;
    }
    pi->keepalive = static_cast<long>(*ka);
    const char* node = ha_msg_value(reply.get(), F_NODE);
    if (node == nullptr || strlen(node) > NODENAME_MAX) {
        ha_api_log("hb_api_signon: Can't get local node name");
        return 0;
    }
    // The daemon's name for this node replaces the local one and goes into F_TO of later requests.
    pi->OurNode = node;
    int fac = -1;
    if (const char* lf = ha_msg_value(reply.get(), F_LOGFACILITY)) {
        char* end = nullptr;
        const long v = strtol(lf, &end, 10);
        // The facility is optional: a missing field, or text that is not wholly a number, leaves
        // -1 and does not fail the sign-on.
        if (end != lf && *end == '\0') fac = static_cast<int>(v);
    }
    pi->logfacility = fac;
    return 1;
}

// Signing off when not signed on counts as success. If the request cannot be sent, the handle
// stays signed on and keeps its channel.
int hb_api_signoff(hb_handle* h, int close_channel) {
    ClearLog();
    llc_private* pi = checked(h, "hb_api_signoff: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    if (!pi->SignedOn) return 1;
    ha_msg_ptr req = hb_api_boilerplate(pi, API_SIGNOFF);
    if (!req) {
        ha_api_log("hb_api_signoff: can't create msg");
        return 0;
    }
    if (!send_msg(pi, req.get(), "can't send message to IPC")) return 0;
    // The sign-off must be out before the channel may be destroyed below.
    waitout(pi);
    pi->OurClientID.clear();
    // With 0 the channel stays in the handle, and the caller decides what becomes of it.
    if (close_channel) destroy_channel(pi->chan);
    pi->SignedOn = 0;
    free_order_state(pi);
    return 1;
}

int hb_api_delete(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "hb_api_delete: bad cinfo");
    if (pi == nullptr) return 0;
    {
        // The block ends the guard before pi is deleted. The guard unlocks a mutex inside pi, so
        // it must not outlive it.
        guard g(pi->lock);
        hb_api_signoff(h, 1);
        // Needed because hb_api_signoff returns early, without closing, when the handle is not
        // signed on or the request cannot be sent.
        destroy_channel(pi->chan);
        pi->PrivateId = nullptr;
    }
    delete pi;
    h->priv = nullptr;
    delete h;
    return 1;
}

// Keeps one entry per type: a second call replaces callback and data in place, and a null callback
// removes the entry. Removing a type that has no entry gives 0. It works before sign-on.
int set_msg_callback(hb_handle* h, const char* type, hb_msg_callback cb, void* data) {
    ClearLog();
    llc_private* pi = checked(h, "set_msg_callback: bad cinfo");
    if (pi == nullptr || type == nullptr) return 0;
    guard g(pi->lock);
    for (auto it = pi->genlist.begin(); it != pi->genlist.end(); ++it) {
        if (it->msgtype == type) {
            if (cb == nullptr) {
                pi->genlist.erase(it);
            } else {
                it->cf = cb;
                it->pd = data;
            }
            return 1;
        }
    }
    if (cb == nullptr) return 0;
    pi->genlist.push_front(gen_callback{type, cb, data});
    return 1;
}

// May be set before sign-on. With a null callback, node status messages go to a handler for their
// type or back to the reader.
int set_nstatus_callback(hb_handle* h, hb_nstatus_callback cb, void* data) {
    ClearLog();
    llc_private* pi = checked(h, "set_nstatus_callback: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    pi->nstatus_callback = cb;
    pi->client_data = data;
    return 1;
}

int set_ifstatus_callback(hb_handle* h, hb_ifstatus_callback cb, void* data) {
    ClearLog();
    llc_private* pi = checked(h, "set_ifstatus_callback: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    pi->ifstatus_callback = cb;
    pi->if_client_data = data;
    return 1;
}

// Unlike the other callback setters this one needs a sign-on. The callback gets client joins and
// leaves as well as answers to cluster-wide status queries.
int set_cstatus_callback(hb_handle* h, hb_cstatus_callback cb, void* data) {
    ClearLog();
    llc_private* pi = checked(h, "set_cstatus_callback: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    pi->cstatus_callback = cb;
    pi->client_cstatus_data = data;
    return 1;
}

// A walk's list: names of the replies, each put at the front.
bool walk(llc_private* pi, const char* reqtype, const char* field,
          std::initializer_list<std::pair<const char*, std::string>> fields,
          std::deque<std::string>& list, std::size_t& cursor) {
    // Emptied first, so a failed walk cannot leave names from an earlier one.
    list.clear();
    cursor = 0;
    ha_msg_ptr reply = request(pi, reqtype, fields);
    while (reply) {
        const char* r = ha_msg_value(reply.get(), F_APIRESULT);
        const char* name = ha_msg_value(reply.get(), field);
        if (r == nullptr || name == nullptr ||
            (strcmp(r, API_MORE) != 0 && strcmp(r, API_OK) != 0)) {
            break;
        }
        // Replies a, b, c are therefore walked as c, b, a. The closing "OK" reply carries a name
        // too, so it is stored before the test below.
        list.emplace_front(name);
        if (strcmp(r, API_OK) == 0) return true;
        reply = read_api_msg(pi, reqtype);
    }
    // A walk is all or nothing: names gathered before the failure are dropped.
    list.clear();
    ha_api_log("General read_api_msg() failure");
    return false;
}

int init_nodewalk(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "init_nodewalk: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    return walk(pi, API_NODELIST, F_NODE, {}, pi->nodelist, pi->nextnode) ? 1 : 0;
}

// The returned text belongs to the handle and stays valid until the next init_nodewalk,
// end_nodewalk or deletion of the handle. Null marks the end of the list, and an error as well.
const char* nextnode(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "nextnode: bad cinfo");
    if (pi == nullptr) return nullptr;
    guard g(pi->lock);
    if (pi->nextnode >= pi->nodelist.size()) return nullptr;
    return pi->nodelist[pi->nextnode++].c_str();
}

int end_nodewalk(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "end_nodewalk: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    pi->nodelist.clear();
    pi->nextnode = 0;
    return 1;
}

std::optional<std::string> get_nodestatus(hb_handle* h, const char* node) {
    ClearLog();
    llc_private* pi = checked(h, "get_nodestatus: bad cinfo");
    if (pi == nullptr || node == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    return reply_field(pi, API_NODESTATUS, {{F_NODE, node}}, F_STATUS);
}

std::optional<std::string> get_nodetype(hb_handle* h, const char* node) {
    ClearLog();
    llc_private* pi = checked(h, "get_nodetype: bad cinfo");
    if (pi == nullptr || node == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    return reply_field(pi, API_NODETYPE, {{F_NODE, node}}, F_NODETYPE);
}

int get_num_nodes(hb_handle* h) {
    ClearLog();
    char bad[64];
    snprintf(bad, sizeof bad, "%s: bad cinfo", "get_num_nodes");
    llc_private* pi = checked(h, bad);
    if (pi == nullptr) return -1;
    guard g(pi->lock);
    SIGNED_ON_OR(-1);
    ha_msg_ptr reply = request(pi, API_NUMNODES, {});
    if (!reply) return -1;
    int n = 0;
    // A count of zero or less is treated as a bad reply, so a result other than -1 is at least 1.
    if (!reply_ok(reply.get()) || ha_msg_value_int(reply.get(), F_NUMNODES, &n) != HA_OK || n <= 0) {
        cl_log(LOG_ERR, "Wrong reply message");
        return -1;
    }
    return n;
}

// Uses its own list and cursor, so an interface walk can run inside a node walk.
int init_ifwalk(hb_handle* h, const char* node) {
    ClearLog();
    llc_private* pi = checked(h, "init_ifwalk: bad cinfo");
    if (pi == nullptr || node == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    return walk(pi, API_IFLIST, F_IFNAME, {{F_NODE, node}}, pi->iflist, pi->nextif) ? 1 : 0;
}

// The pointer follows the same rule as in nextnode: the next init_ifwalk or end_ifwalk ends its
// life.
const char* nextif(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "nextif: bad cinfo");
    if (pi == nullptr) return nullptr;
    guard g(pi->lock);
    if (pi->nextif >= pi->iflist.size()) return nullptr;
    return pi->iflist[pi->nextif++].c_str();
}

int end_ifwalk(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "end_ifwalk: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    pi->iflist.clear();
    pi->nextif = 0;
    return 1;
}

std::optional<std::string> get_ifstatus(hb_handle* h, const char* node, const char* iface) {
    ClearLog();
    llc_private* pi = checked(h, "get_ifstatus: bad cinfo");
    if (pi == nullptr || node == nullptr || iface == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    return reply_field(pi, API_IFSTATUS, {{F_NODE, node}, {F_IFNAME, iface}}, F_STATUS);
}

int sendclustermsg_locked(llc_private* pi, ha_msg* msg);

// Works in two ways. With a node it asks the daemon and waits up to timeout_ms for the answer.
// With a null node it sends a query to the whole cluster and returns nullopt in any case; answers
// come later as T_RCSTATUS messages through read_msg_w_callbacks.
std::optional<std::string> get_clientstatus(hb_handle* h, const char* node, const char* client,
                                            int timeout_ms) {
    ClearLog();
    llc_private* pi = checked(h, "get_clientstatus: bad cinfo");
    if (pi == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    const std::string cn = client != nullptr ? client : pi->OurClientID;
    if (node == nullptr) {
        ha_msg_ptr m = cvha::make_ha_msg();
        if (!m || ha_msg_add(m.get(), F_TYPE, T_QCSTATUS) != HA_OK ||
            ha_msg_add(m.get(), F_CLIENTNAME, cn.c_str()) != HA_OK ||
            ha_msg_add(m.get(), F_FROMID, pi->OurClientID.c_str()) != HA_OK) {
            ha_api_log("get_clientstatus: cannot create msg");
            return std::nullopt;
        }
        // Takes the lock again, which the reentrant lock allows. On failure it gives -1 and the
        // query goes out without a delay.
        const int nodes = get_num_nodes(h);
        if (nodes > 0) {
            static std::mt19937 rng(static_cast<unsigned>(time(nullptr)));
            // A random pause, up to 300 ms with three nodes, so that nodes asking at the same
            // moment do not all send together.
            const int delay_ms = std::uniform_int_distribution<int>(0, nodes * 100)(rng);
            // Lets other threads use the handle during the pause. sendclustermsg_locked tests the
            // sign-on again afterwards.
            const int depth = pi->lock.release_all();
            usleep(static_cast<useconds_t>(delay_ms) * 1000);
            pi->lock.reacquire(depth);
        }
        if (sendclustermsg_locked(pi, m.get()) != 1) {
            cl_log(LOG_ERR, "%s: sendclustermsg fail", "get_clientstatus");
        }
        return std::nullopt;
    }
    if (*node == '\0') {
        ha_api_log("client status : bad nodename");
        return std::nullopt;
    }
    ha_msg_ptr req = hb_api_boilerplate(pi, API_CLIENTSTATUS);
    if (!req || ha_msg_add(req.get(), F_NODE, node) != HA_OK ||
        ha_msg_add(req.get(), F_CLIENTNAME, cn.c_str()) != HA_OK) {
        return std::nullopt;
    }
    if (!send_msg(pi, req.get(), "can't send message to IPC")) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        // A message that is already waiting is still read after the deadline. A timeout of 0 or
        // less thus reads just what is there, and does not mean "no limit" as it does in
        // wait_input.
        if (left <= 0 && !message_pending(pi)) return std::nullopt;
        if (!wait_input(pi, static_cast<int>(left > 0 ? left : 0))) {
            if (!chan_connected(pi)) return std::nullopt;
            continue;
        }
        ha_msg_ptr m = read_one(pi);
        if (!m) {
            if (!chan_connected(pi)) return std::nullopt;
            continue;
        }
        const char* t = ha_msg_value(m.get(), F_TYPE);
        const char* st = ha_msg_value(m.get(), F_SUBTYPE);
        // The answer may carry its mark in either the type or the subtype, so both are tested.
        if ((t != nullptr && strcmp(t, T_RCSTATUS) == 0) || (st != nullptr && strcmp(st, T_RCSTATUS) == 0)) {
            const char* cs = ha_msg_value(m.get(), F_CLIENTSTATUS);
            if (reply_ok(m.get()) && cs != nullptr) return std::string(cs).substr(0, 127);
            ha_api_log("received wrong type of msg");
            return std::nullopt;
        }
        // Unrelated traffic is kept for the reader, as in read_api_msg.
        pi->held.push_back(std::move(m));
    }
}

int get_uuid_by_name(hb_handle* h, const char* node, cl_uuid_t* out) {
    ClearLog();
    llc_private* pi = checked(h, "get_uuid_by_name: bad cinfo");
    if (pi == nullptr) return 0;
    if (node == nullptr || out == nullptr) {
        ha_api_log("get_uuid_by_name: uuid or nodename is NULL");
        return 0;
    }
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    ha_msg_ptr reply = request(pi, API_GETUUID, {{F_QUERYNAME, node}});
    if (!reply || !reply_ok(reply.get())) return 0;
    return cl_get_uuid(reply.get(), F_QUERYUUID, out) == HA_OK ? 1 : 0;
}

int get_name_by_uuid(hb_handle* h, const cl_uuid_t* uuid, char* out, std::size_t len) {
    ClearLog();
    llc_private* pi = checked(h, "get_name_by_uuid: bad cinfo");
    if (pi == nullptr) return 0;
    if (uuid == nullptr || out == nullptr) {
        ha_api_log("get_name_by_uuid: bad paramter");
        return 0;
    }
    // Not even the terminating null would fit.
    if (len == 0) {
        ha_api_log("invalid argument, length =%d", 0);
        return 0;
    }
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    // Built by hand because request() adds text fields and this one takes a uuid.
    ha_msg_ptr req = hb_api_boilerplate(pi, API_GETNAME);
    if (!req || ha_msg_adduuid(req.get(), F_QUERYUUID, uuid) != HA_OK) return 0;
    if (!send_msg(pi, req.get(), "can't send message to IPC")) return 0;
    ha_msg_ptr reply = read_api_msg(pi, API_GETNAME);
    if (!reply || !reply_ok(reply.get())) return 0;
    const char* name = ha_msg_value(reply.get(), F_QUERYNAME);
    if (name == nullptr) return 0;
    // Writes at most len - 1 characters and a terminating null; a name that was cut still gives 1.
    snprintf(out, len, "%s", name);
    return 1;
}

// For callers that already hold the lock. It leaves the error text alone, so get_clientstatus can
// use it halfway through its work.
int sendclustermsg_locked(llc_private* pi, ha_msg* msg) {
    SIGNED_ON_OR(0);
    if (pi->iscasual) {
        ha_api_log("sendclustermsg: casual client");
        return 0;
    }
    return send_msg(pi, msg, "Can't send message to IPC Channel");
}

int sendclustermsg(hb_handle* h, ha_msg* msg) {
    ClearLog();
    llc_private* pi = checked(h, "sendclustermsg: bad cinfo");
    if (pi == nullptr || msg == nullptr) return 0;
    guard g(pi->lock);
    return sendclustermsg_locked(pi, msg);
}

// Checks and sets dest for a node send.
bool prepare_nodemsg(llc_private* pi, ha_msg* msg, const char* node) {
    SIGNED_ON_OR(false);
    if (pi->iscasual) {
        ha_api_log("sendnodemsg: casual client");
        return false;
    }
    if (node == nullptr || *node == '\0') {
        ha_api_log("sendnodemsg: bad nodename");
        return false;
    }
    // Replaces an earlier destination, so the same message can be sent to one node after another.
    if (ha_msg_mod(msg, F_TO, node) != HA_OK) {
        ha_api_log("sendnodemsg: cannot set F_TO field");
        return false;
    }
    return true;
}

int sendnodemsg(hb_handle* h, ha_msg* msg, const char* node) {
    ClearLog();
    llc_private* pi = checked(h, "sendnodemsg: bad cinfo");
    if (pi == nullptr || msg == nullptr) return 0;
    guard g(pi->lock);
    if (!prepare_nodemsg(pi, msg, node)) return 0;
    return send_msg(pi, msg, "Can't send message to IPC Channel");
}

int sendnodemsg_byuuid(hb_handle* h, ha_msg* msg, const cl_uuid_t* uuid) {
    ClearLog();
    llc_private* pi = checked(h, "sendnodemsg_byuuid: bad cinfo");
    if (pi == nullptr || msg == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    if (pi->iscasual) {
        ha_api_log("sendnodemsg: casual client");
        return 0;
    }
    if (uuid == nullptr) {
        ha_api_log("uuid is NULL");
        return 0;
    }
    // Addresses the node by uuid alone; an F_TO field already in the message is left as it is.
    if (cl_msg_moduuid(msg, F_TOUUID, uuid) != HA_OK) {
        ha_api_log("sendnodemsg_byuuid: cannot set F_TOUUID field");
        return 0;
    }
    return send_msg(pi, msg, "Can't send message to IPC Channel");
}

// Sets oseq from the destination's (or the cluster's) counter, sends, and
// counts up only when the send succeeded.
int send_ordered(llc_private* pi, ha_msg* msg) {
    std::uint64_t* counter = &pi->cluster_oseq;
    if (const char* dest = ha_msg_value(msg, F_TO)) {
        counter = nullptr;
        for (auto& s : pi->order_seq_head)
            if (s.to_node == dest) counter = &s.seqno;
        // The first ordered message to this node: its counter starts at 1. Pointers into a
        // std::list stay valid when entries are added.
        if (counter == nullptr) {
            pi->order_seq_head.push_front(order_seq{std::string(dest).substr(0, ORDER_NAME_MAX), 1});
            counter = &pi->order_seq_head.front().seqno;
        }
    }
    // Replaces a number left from an earlier send of the same message.
    if (ha_msg_mod(msg, F_ORDERSEQ, hex_text(*counter).c_str()) != HA_OK) {
        ha_api_log("add_order_seq failed");
        return 0;
    }
    const int rc = send_msg(pi, msg, "Can't send message to IPC Channel");
    // A number used up by a failed send would leave a gap, and receivers would hold back
    // everything after it. When sending 4 fails, the next message is 4 again.
    if (rc == 1) ++*counter;
    return rc;
}

int send_ordered_clustermsg(hb_handle* h, ha_msg* msg) {
    ClearLog();
    llc_private* pi = checked(h, "send_ordered_clustermsg: bad cinfo");
    if (pi == nullptr || msg == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    if (pi->iscasual) {
        ha_api_log("sendclustermsg: casual client");
        return 0;
    }
    return send_ordered(pi, msg);
}

int send_ordered_nodemsg(hb_handle* h, ha_msg* msg, const char* node) {
    ClearLog();
    llc_private* pi = checked(h, "sendnodemsg: bad cinfo");
    if (pi == nullptr || msg == nullptr) return 0;
    guard g(pi->lock);
    if (!prepare_nodemsg(pi, msg, node)) return 0;
    return send_ordered(pi, msg);
}

// For use with poll or select. A quiet descriptor does not mean there is nothing to read, as
// messages may wait in held or in the order queues; msgready looks there too.
int get_inputfd(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "get_inputfd: bad cinfo");
    if (pi == nullptr) return -1;
    guard g(pi->lock);
    SIGNED_ON_OR(-1);
    return pi->chan != nullptr ? pi->chan->ops->get_recv_select_fd(pi->chan) : -1;
}

// The channel still belongs to the handle and is gone after a closing sign-off or a new sign-on.
IPC_Channel* get_ipcchan(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "get_ipcchan: bad cinfo");
    if (pi == nullptr) return nullptr;
    guard g(pi->lock);
    SIGNED_ON_OR(nullptr);
    return pi->chan;
}

// A result of 1 means there is work, not that a message will be returned: the next read may keep
// it back for ordering or give it to a callback.
int msgready(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "msgready: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    if (!pi->held.empty()) return 1;
    for (auto& oq : pi->order_queue_head) {
        // The same test as in take_next, but without taking the message out.
        if ((oq.node.started && oq.node.slots[oq.node.curr_index]) ||
            (oq.cluster.started && oq.cluster.slots[oq.cluster.curr_index]) || oq.leave_msg) {
            return 1;
        }
    }
    return message_pending(pi) ? 1 : 0;
}

int hb_api_setsignal(hb_handle* h, int nsig) {
    ClearLog();
    llc_private* pi = checked(h, "hb_api_setsignal: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    ha_msg_ptr reply = request(pi, API_SETSIGNAL, {{F_SIGNAL, std::to_string(nsig)}});
    return reply && reply_ok(reply.get()) ? 1 : 0;
}

// Loops until a message turns up that no callback wants and returns it to the caller. Null means
// not signed on, connection lost or, without blocking, nothing to deliver.
cvha::ha_msg_ptr read_msg_w_callbacks(hb_handle* h, int blocking) {
    ClearLog();
    llc_private* pi = checked(h, "read_msg_w_callbacks: bad cinfo");
    if (pi == nullptr) return nullptr;
    guard g(pi->lock);
    if (!pi->SignedOn) {
        ha_api_log("read_msg_w_callbacks: Not signed on");
        return nullptr;
    }
    // Tested on each round because a callback may sign off through the same handle.
    while (pi->SignedOn) {
        ha_msg_ptr msg;
        if (!pi->held.empty()) {
            // Held messages were read from the channel earlier, so they go first to keep the order
            // of arrival. They have not been through the ordering step yet.
            msg = process_hb_msg(pi, std::move(pi->held.front()));
            pi->held.pop_front();
            if (!msg) continue;
        } else if (!(msg = pop_orderQ(pi))) {
            // The order queues were tried first, so a successor that has become due goes out
            // before newer input is read.
            if (!blocking && !message_pending(pi)) return nullptr;
            if (blocking) wait_input(pi, -1);
            ha_msg_ptr m = read_one(pi);
            if (!m) {
                // A lost connection ends the session: with SignedOn at 0, later operations are
                // refused until the next sign-on.
                if (!chan_connected(pi)) {
                    pi->SignedOn = 0;
                    return nullptr;
                }
                if (!blocking) return nullptr;
                continue;
            }
            msg = process_hb_msg(pi, std::move(m));
            // Kept in a window or dropped as late; the next round tries the other sources.
            if (!msg) continue;
        }
        const char* type = ha_msg_value(msg.get(), F_TYPE);
        const char* src = ha_msg_value(msg.get(), F_ORIG);
        if (type != nullptr && (strcasecmp(type, T_STATUS) == 0 || strcasecmp(type, T_NS_STATUS) == 0)) {
            const char* st = ha_msg_value(msg.get(), F_STATUS);
            if (st != nullptr && src != nullptr && strcmp(st, DEADSTATUS) == 0) {
                // A dead node's windows and held messages are dropped, with or without a status
                // callback. Its next ordered message then starts a new queue.
                pi->order_queue_head.remove_if([&](const order_queue& q) { return q.from_node == src; });
            }
            if (pi->nstatus_callback != nullptr) {
                // The strings point into msg, which is freed at the end of this round, so a
                // callback must copy what it wants to keep.
                pi->nstatus_callback(src, st, pi->client_data);
                continue;
            }
        } else if (type != nullptr && strcasecmp(type, T_IFSTATUS) == 0 && pi->ifstatus_callback != nullptr) {
            pi->ifstatus_callback(ha_msg_value(msg.get(), F_NODE), ha_msg_value(msg.get(), F_IFNAME),
                                  ha_msg_value(msg.get(), F_STATUS), pi->if_client_data);
            continue;
        } else if (type != nullptr && pi->cstatus_callback != nullptr && strcmp(type, T_APICLISTAT) == 0) {
            // Here the client's name is in F_FROMID, whereas the query answer below carries it in
            // F_CLIENTNAME.
            pi->cstatus_callback(src, ha_msg_value(msg.get(), F_FROMID), ha_msg_value(msg.get(), F_STATUS),
                                 pi->client_cstatus_data);
            continue;
        } else if (type != nullptr && pi->cstatus_callback != nullptr && strcmp(type, T_RCSTATUS) == 0) {
            pi->cstatus_callback(src, ha_msg_value(msg.get(), F_CLIENTNAME),
                                 ha_msg_value(msg.get(), F_CLIENTSTATUS), pi->client_cstatus_data);
            continue;
        }
        if (type != nullptr) {
            const gen_callback* hit = nullptr;
            for (const auto& gcb : pi->genlist)
                if (gcb.msgtype == type) hit = &gcb;
            if (hit != nullptr) {
                // The message stays owned by this loop and is freed after the call, so the handler
                // must neither free nor keep it.
                hit->cf(msg.get(), hit->pd);
                if (h->priv != pi || pi->PrivateId != OurID) {
                    ha_api_log("read_hb_msg: bad cinfo");
                    return nullptr;
                }
                continue;
            }
        }
        return msg;
    }
    return nullptr;
}

// Runs the callbacks. A message that none of them took is freed here and reported as 1.
int rcvmsg(hb_handle* h, int blocking) {
    return read_msg_w_callbacks(h, blocking) ? 1 : 0;
}

int setfmode(hb_handle* h, int level) {
    ClearLog();
    llc_private* pi = checked(h, "setfmode: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    using namespace cvha;
    // Each level lets more through: 0 accepted messages, 1 adds dropped and duplicate ones, 2 adds
    // DELIVER_NOCHANGE, 3 is DELIVER_ALL. The level is the index, so it is range-checked before
    // use.
    static const int masks[] = {DELIVER_ACCEPTED, DELIVER_ACCEPTED | DELIVER_DROPPED | DELIVER_DUPLICATE,
                                DELIVER_ACCEPTED | DELIVER_NOCHANGE | DELIVER_DROPPED | DELIVER_DUPLICATE,
                                DELIVER_ALL};
    if (level < 0 || level > 3) return 0;
    ha_msg_ptr reply = request(pi, API_SETFILTER, {{F_FILTERMASK, hex_text(masks[level])}});
    return reply && reply_ok(reply.get()) ? 1 : 0;
}

std::optional<std::string> get_parameter(hb_handle* h, const char* pname) {
    ClearLog();
    llc_private* pi = checked(h, "get_parameter: bad cinfo");
    if (pi == nullptr || pname == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    ha_msg_ptr reply = request(pi, API_GETPARM, {{F_PNAME, pname}});
    if (!reply || !reply_ok(reply.get())) return std::nullopt;
    const char* v = ha_msg_value(reply.get(), F_PVALUE);
    if (v == nullptr) return std::nullopt;
    // Returned in full, unlike the texts from reply_field.
    return std::string(v);
}

// The value from the last sign-on reply; 0 before one and for a bad handle. The error text of
// earlier operations is not cleared.
long get_deadtime(hb_handle* h) {
    llc_private* pi = checked(h, "get_deadtime: bad cinfo");
    return pi != nullptr ? pi->deadtime : 0;
}

long get_keepalive(hb_handle* h) {
    llc_private* pi = checked(h, "get_keepalive: bad cinfo");
    return pi != nullptr ? pi->keepalive : 0;
}

// Returns a copy, so the caller needs no lock. The name is empty until the first sign-on.
std::string get_mynodeid(hb_handle* h) {
    llc_private* pi = checked(h, "get_mynodeid: bad cinfo");
    if (pi == nullptr) return std::string();
    guard g(pi->lock);
    return pi->OurNode;
}

// -1 stands for a bad handle and for a daemon that named no facility.
int get_logfacility(hb_handle* h) {
    llc_private* pi = checked(h, "get_logfacility: bad cinfo");
    return pi != nullptr ? pi->logfacility : -1;
}

std::optional<std::string> get_resources(hb_handle* h) {
    ClearLog();
    llc_private* pi = checked(h, "get_resources: bad cinfo");
    if (pi == nullptr) return std::nullopt;
    guard g(pi->lock);
    SIGNED_ON_OR(std::nullopt);
    ha_msg_ptr reply = request(pi, API_GETRESOURCES, {});
    if (!reply) return std::nullopt;
    if (!reply_ok(reply.get())) {
        // A refusal may carry its reason, which becomes the error text.
        if (const char* info = ha_msg_value(reply.get(), F_COMMENT)) ha_api_log("%s", info);
        return std::nullopt;
    }
    const char* v = ha_msg_value(reply.get(), F_RESOURCES);
    if (v == nullptr) return std::nullopt;
    return std::string(v).substr(0, 63);
}

int chan_is_connected(hb_handle* h) {
    llc_private* pi = checked(h, "chan_is_connected: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    return pi->chan != nullptr && pi->chan->ch_status == IPC_CONNECT ? 1 : 0;
}

int set_sendq_len(hb_handle* h, int length) {
    ClearLog();
    llc_private* pi = checked(h, "set_sendq_len: bad cinfo");
    if (pi == nullptr) return 0;
    if (length <= 0) {
        ha_api_log("invalid argument, length =%d", length);
        return 0;
    }
    guard g(pi->lock);
    SIGNED_ON_OR(0);
    ha_msg_ptr req = hb_api_boilerplate(pi, API_SET_SENDQLEN);
    if (!req || ha_msg_add_int(req.get(), F_SENDQLEN, length) != HA_OK) return 0;
    // Success means the request was sent; no answer is awaited. Should one arrive, read_api_msg
    // drops it during a later request.
    return send_msg(pi, req.get(), "can't send message to IPC");
}

int set_send_block_mode(hb_handle* h, int value) {
    llc_private* pi = checked(h, "set_send_block_mode: bad cinfo");
    if (pi == nullptr) return 0;
    guard g(pi->lock);
    if (pi->chan == nullptr) return 0;
    // Applies to the present channel; the next sign-on makes a new one that blocks again. When
    // off, send_msg returns without waiting for the queue to empty.
    pi->chan->should_send_block = value ? TRUE : FALSE;
    return 1;
}

// Ignores the handle: the text belongs to the calling thread, so an error must be fetched on the
// thread where it occurred.
std::string APIError(hb_handle*) { return errtext; }

// Filled by position, so the entries must stay in the order in which hb_ops declares its members.
const hb_ops llc_ops = {
    hb_api_signon,        hb_api_signoff,
    hb_api_delete,        set_msg_callback,
    set_nstatus_callback, set_ifstatus_callback,
    set_cstatus_callback, init_nodewalk,
    nextnode,             end_nodewalk,
    get_nodestatus,       get_nodetype,
    get_num_nodes,        init_ifwalk,
    nextif,               end_ifwalk,
    get_ifstatus,         get_clientstatus,
    get_uuid_by_name,     get_name_by_uuid,
    sendclustermsg,       sendnodemsg,
    sendnodemsg_byuuid,   send_ordered_clustermsg,
    send_ordered_nodemsg, get_inputfd,
    get_ipcchan,          msgready,
    hb_api_setsignal,     rcvmsg,
    read_msg_w_callbacks, setfmode,
    get_parameter,        get_deadtime,
    get_keepalive,        get_mynodeid,
    get_logfacility,      get_resources,
    chan_is_connected,    set_sendq_len,
    set_send_block_mode,  APIError,
};

}  // namespace

// Returns null for a type other than "corvaneha" or when memory runs out. The new handle is not
// connected: the caller signs on through ops and ends with hb_api_delete, which frees both the
// handle and its state.
hb_handle* ll_hb_new(const char* type) {
    if (type == nullptr || strcmp(type, OUR_TYPE) != 0) return nullptr;
    auto* pi = new (std::nothrow) llc_private();
    if (pi == nullptr) return nullptr;
    auto* h = new (std::nothrow) hb_handle();
    if (h == nullptr) {
        // Without the handle nothing else would own this state.
        delete pi;
        return nullptr;
    }
    h->priv = pi;
    h->ops = &llc_ops;
    return h;
}
