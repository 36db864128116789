// Membership client: the token table, the membership class with its channel
// to ccm, and the events built from ccm's messages. Everything ccm sends is
// checked (common/ccm_proto.h) before use; a malformed message is dropped.
#include "clients/ccm_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/ccm_proto.h"
#include "common/glue.h"
#include "common/paths.h"
#include "common/ratelimit.h"

namespace {

constexpr int MEM_CLASS = OC_EV_MEMB_CLASS;
constexpr unsigned int MEM_MAGIC = 0xABCDEF;
// ccm sends its node table at once on a connection; a ccm that does not is
// given up after this long, so orc's main loop is never held for long.
constexpr int TABLE_WAIT_MS = 5000;
// While connected but without a message, read_node_table tries again after this pause, so at most
// about 5000 / 100 = 50 times.
constexpr int TABLE_RETRY_MS = 100;

// The record behind the data handed to the callback: quorum and size first.
struct event_record {
    // Kept with the data because the next membership is compared with it to choose the event.
    int quorum = 0;
    std::size_t size = 0;
    oc_ev_membership_t data;
};

// Reference-counted holder of one event's data.
struct cookie_t {
    // oc_ev_callback_done gets the cookie as a void pointer and releases it through this member.
    void (*release)(cookie_t*) = nullptr;
    event_record* data = nullptr;
    void (*free_data)(event_record*) = nullptr;
    // The first reference belongs to the membership class; each callback adds one for the client.
    int refcount = 1;
};

void free_event_record(event_record* r) { delete r; }

// Frees the data with the last reference. A cookie can carry no data, as after an eviction, and
// then only the holder goes.
void cookie_release(cookie_t* c) {
    if (--c->refcount > 0) return;
    if (c->data != nullptr && c->free_data != nullptr) c->free_data(c->data);
    delete c;
}

cookie_t* cookie_new(event_record* data) {
    auto* c = new cookie_t;
    c->release = cookie_release;
    c->data = data;
    c->free_data = free_event_record;
    return c;
}

// Private state of the membership class.
struct mem_private {
    unsigned int magic = MEM_MAGIC;
    // Gate for the callback: events are passed on only while this is 1. A membership withheld for
    // lack of quorum sets it to 0, and later not-primary messages stay undelivered until a
    // delivered membership or an eviction sets it again.
    int have_membership = 0;
    oc_ev_callback_t* callback = nullptr;
    IPC_Channel* channel = nullptr;
    // Empty until ccm's first message and again after an eviction; mem_handle_events reads a table
    // first whenever it is empty.
    std::optional<cvha::ccm_node_table> node_table;
    std::unordered_map<unsigned int, unsigned int> born_on;  // id -> born-on + 1
    // Holds the last event, against which the next membership is compared; null until there is
    // one.
    cookie_t* cookie = nullptr;
    // Once 1, memberships without quorum are delivered as OC_EV_MS_INVALID instead of being
    // withheld.
    int special = 0;
};

struct class_obj;

// The class operations, in this order.
struct class_ops {
    oc_ev_callback_t* (*set_callback)(class_obj*, oc_ev_callback_t*);
    int (*handle_events)(class_obj*);  // 1 handled, 0 failed
    int (*activate)(class_obj*);       // receive descriptor or -1
    void (*unregister)(class_obj*);    // frees the class
    int (*is_my_nodeid)(class_obj*, const oc_node_t*);
    void (*special)(class_obj*, int);
};

struct class_obj {
    int class_type = MEM_CLASS;
    const class_ops* ops = nullptr;
    mem_private* priv = nullptr;
};

// Owns its classes, which are freed through their unregister operation before the record goes.
struct token_record {
    int state = 1;
    std::map<int, class_obj*> classes;
};

// Created by the first registration, so find_token has to cope with null.
std::map<oc_ev_t, token_record*>* tokens = nullptr;
oc_ev_t token_counter = 0;

cvha::LogLimiter& limiter() {
    static cvha::LogLimiter l;
    return l;
}

// Each operation passes its class through here first and turns a null into its own failure value.
mem_private* checked(class_obj* cls) {
    if (cls == nullptr || cls->class_type != MEM_CLASS || cls->priv == nullptr ||
        cls->priv->magic != MEM_MAGIC) {
        return nullptr;
    }
    return cls->priv;
}

const char* event_name(oc_ed_t e) {
    switch (e) {
    case OC_EV_MS_INVALID: return "OC_EV_MS_INVALID";
    case OC_EV_MS_NEW_MEMBERSHIP: return "OC_EV_MS_NEW_MEMBERSHIP";
    case OC_EV_MS_NOT_PRIMARY: return "OC_EV_MS_NOT_PRIMARY";
    case OC_EV_MS_PRIMARY_RESTORED: return "OC_EV_MS_PRIMARY_RESTORED";
    case OC_EV_MS_EVICTED: return "OC_EV_MS_EVICTED";
    }
    // Reached for a value outside the enumeration, which the switch does not stop.
    return "OC_EV_MS_INVALID";
}

// Clears the pointer, so a second call, such as mem_unregister after a failed poll, does nothing.
void destroy_channel(mem_private* p) {
    if (p->channel != nullptr) p->channel->ops->destroy(p->channel);
    p->channel = nullptr;
}

// --- class operations -------------------------------------------------------

oc_ev_callback_t* mem_set_callback(class_obj* cls, oc_ev_callback_t* fn) {
    mem_private* p = checked(cls);
    if (p == nullptr) return nullptr;
    oc_ev_callback_t* prev = p->callback;
    p->callback = fn;
    return prev;
}

int mem_activate(class_obj* cls) {
    mem_private* p = checked(cls);
    // A node table means that the connection is already in use, and activating again is refused.
    if (p == nullptr || p->node_table) return -1;
    if (p->channel == nullptr) {
        // Needed only while the channel is constructed. The table has no destroy functions, so
        // destroying it leaves the two constant strings alone.
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::CCM_SOCK));
        p->channel = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        if (p->channel == nullptr) return -1;
    }
    if (p->channel->ops->initiate_connection(p->channel) != IPC_OK) {
        // The channel is dropped with the failed connection, so a later activation builds a fresh
        // one.
        destroy_channel(p);
        return -1;
    }
    return p->channel->ops->get_recv_select_fd(p->channel);
}

void mem_unregister(class_obj* cls) {
    mem_private* p = checked(cls);
    if (p != nullptr) {
        destroy_channel(p);
        // Gives up only the class's own reference. A client that has yet to finish with an event
        // keeps its data, even after the class is gone.
        if (p->cookie != nullptr) cookie_release(p->cookie);
        p->magic = 0;
        delete p;
    }
    delete cls;
}

int mem_is_my_nodeid(class_obj* cls, const oc_node_t* node) {
    mem_private* p = checked(cls);
    if (p == nullptr || node == nullptr || !p->node_table) return 0;
    const cvha::ccm_node_table& t = *p->node_table;
    // The own node is an index into the table, not an id, so it is looked up before comparing.
    // Without a table the answer is 0 for every node.
    return static_cast<unsigned int>(t.nodes[static_cast<std::size_t>(t.own_index)].id) == node->node_id ? 1 : 0;
}

// The value passed in is ignored: any request switches the mode on, and no operation switches it
// off.
void mem_special(class_obj* cls, int) {
    mem_private* p = checked(cls);
    if (p != nullptr) p->special = 1;
}

// --- events -----------------------------------------------------------------

// The event data of a checked membership against the node table and the
// previous event's data (null when there is none).
event_record* build_event(const cvha::ccm_membership& m, const cvha::ccm_node_table& table,
                          const event_record* prev) {
    const std::size_t nts = table.nodes.size();
    auto* r = new event_record;
    // The size reported to the callback, computed from the node table and not from the members: 3
    // nodes give 3 x 32 + 48 = 144.
    r->size = nts * 32 + 48;
    r->quorum = m.quorum;
    oc_ev_membership_t& d = r->data;
    d.m_instance = m.instance;
    d.m_n_member = static_cast<int>(m.members.size());
    d.m_memb_idx = 0;
    std::vector<oc_node_t> members;
    members.reserve(m.members.size());
    for (const cvha::ccm_member& mb : m.members) {
        oc_node_t n;
        n.node_id = static_cast<unsigned int>(mb.id);
        n.node_born_on = static_cast<unsigned int>(mb.born_on);
        auto it = std::find_if(table.nodes.begin(), table.nodes.end(),
                               [&](const cvha::ccm_node& t) { return t.id == mb.id; });
        if (it != table.nodes.end()) {
            n.node_uname = it->name;
        } else {
            // The member stays in the event with the name it was constructed with, so the counts
            // still match what ccm sent.
            limiter().log("unknown-member", LOG_ERR,
                          "mem_handle_event: member id %d is not in the node table", mb.id);
        }
        members.push_back(std::move(n));
    }
    // Lowest born-on first, equal values by id: id 3 born on 1 comes before id 1 born on 4.
    // same_members compares position by position and depends on this order.
    std::sort(members.begin(), members.end(), [](const oc_node_t& a, const oc_node_t& b) {
        if (a.node_born_on != b.node_born_on) return a.node_born_on < b.node_born_on;
        return a.node_id < b.node_id;
    });
    std::vector<oc_node_t> joined;
    std::vector<oc_node_t> left;
    // Without an earlier event all members count as new, so the joined range is laid over the
    // member range instead of being stored twice.
    if (prev == nullptr) {
        d.m_in_idx = 0;
        d.m_n_in = d.m_n_member;
    } else {
        const oc_ev_membership_t& pd = prev->data;
        // Joined and left are decided by id alone. A node that comes back with another born-on
        // between two events is in neither list, yet same_members sees the difference and the
        // event is a new membership.
        std::unordered_set<unsigned int> old_ids;
        for (int i = 0; i < pd.m_n_member; ++i) old_ids.insert(pd.m_array[static_cast<std::size_t>(pd.m_memb_idx + i)].node_id);
        std::unordered_set<unsigned int> new_ids;
        for (const oc_node_t& n : members) {
            new_ids.insert(n.node_id);
            if (old_ids.count(n.node_id) == 0) joined.push_back(n);
        }
        // A node that left is copied from the previous event, since the new message no longer
        // describes it.
        for (int i = 0; i < pd.m_n_member; ++i) {
            const oc_node_t& n = pd.m_array[static_cast<std::size_t>(pd.m_memb_idx + i)];
            if (new_ids.count(n.node_id) == 0) left.push_back(n);
        }
        d.m_in_idx = d.m_n_member;
        d.m_n_in = static_cast<int>(joined.size());
    }
    // The array holds members, then joined, then a gap, then left. With a table of 3 nodes and a
    // change from {1, 2} to {2, 3}, the members take 0 and 1, node 3 takes 2 as joined, and node 1
    // takes 3 + 2 = 5 as left.
    d.m_out_idx = static_cast<int>(nts) + d.m_n_member;
    d.m_n_out = static_cast<int>(left.size());
    // Covers whichever range ends last; in the example max(2 + 1, 5 + 1) = 6, with default nodes
    // at 3 and 4. Readers must go by the index and count of a range and not walk the whole array.
    d.m_array.resize(std::max(members.size() + joined.size(),
                              static_cast<std::size_t>(d.m_out_idx) + left.size()));
    std::copy(members.begin(), members.end(), d.m_array.begin());
    std::copy(joined.begin(), joined.end(), d.m_array.begin() + d.m_in_idx);
    std::copy(left.begin(), left.end(), d.m_array.begin() + d.m_out_idx);
    return r;
}

bool same_members(const oc_ev_membership_t& a, const oc_ev_membership_t& b) {
    if (a.m_n_member != b.m_n_member) return false;
    for (int i = 0; i < a.m_n_member; ++i) {
        const oc_node_t& x = a.m_array[static_cast<std::size_t>(a.m_memb_idx + i)];
        const oc_node_t& y = b.m_array[static_cast<std::size_t>(b.m_memb_idx + i)];
        if (x.node_id != y.node_id || x.node_born_on != y.node_born_on) return false;
    }
    return true;
}

void update_born_on(mem_private* p, const event_record& r) {
    const oc_ev_membership_t& d = r.data;
    for (int i = 0; i < d.m_n_member; ++i) {
        const oc_node_t& n = d.m_array[static_cast<std::size_t>(d.m_memb_idx + i)];
        p->born_on[n.node_id] = n.node_born_on + 1;
    }
    for (int i = 0; i < d.m_n_out; ++i) {
        p->born_on.erase(d.m_array[static_cast<std::size_t>(d.m_out_idx + i)].node_id);
    }
}

// Takes ownership of data, which may be null. The previous event is freed here unless a client
// still holds it, so pointers into it must not be used afterwards.
void replace_cookie(mem_private* p, event_record* data) {
    if (p->cookie != nullptr) cookie_release(p->cookie);
    p->cookie = cookie_new(data);
}

// A type-2 message: the event to deliver, or nullopt when there is none.
std::optional<oc_ed_t> on_membership(mem_private* p, const void* body, std::size_t len) {
    cvha::ccm_membership m;
    std::string why;
    // Checked against the current node table, which the caller guarantees to be there. On failure
    // neither the last event nor the gate changes.
    if (!cvha::ccm_parse_membership(body, len, *p->node_table, &m, &why)) {
        limiter().log("bad-membership", LOG_ERR, "mem_handle_event: malformed membership from ccm dropped: %s",
                      why.c_str());
        return std::nullopt;
    }
    // Null data also occurs with a cookie present, after a not-primary message that came before
    // any membership; build_event then treats all members as new.
    const event_record* prev = p->cookie != nullptr ? p->cookie->data : nullptr;
    event_record* r = build_event(m, *p->node_table, prev);
    // The event is withheld and the cookie stays, so the next membership is compared with the last
    // one delivered and not with this one.
    if (r->quorum == 0 && p->special == 0) {
        update_born_on(p, *r);
        p->have_membership = 0;
        delete r;
        return std::nullopt;
    }
    p->have_membership = 1;
    oc_ed_t ev;
    if (prev != nullptr && same_members(prev->data, r->data)) {
        // Quorum is compared as yes or no, so 1 and 2 count as equal. The same members with the
        // same quorum mean that the earlier membership holds again.
        if ((prev->quorum != 0) == (r->quorum != 0)) {
            ev = OC_EV_MS_PRIMARY_RESTORED;
        } else {
            cl_log(LOG_DEBUG, "membership unchanged but quorum changed");
            ev = r->quorum != 0 ? OC_EV_MS_NEW_MEMBERSHIP : OC_EV_MS_INVALID;
        }
    } else {
        // Without quorum the special mode is set here (the other case left above).
        ev = r->quorum != 0 ? OC_EV_MS_NEW_MEMBERSHIP : OC_EV_MS_INVALID;
    }
    update_born_on(p, *r);
    // Comes last because prev points into the old cookie, which this may free.
    replace_cookie(p, r);
    return ev;
}

void log_event(oc_ed_t ev, const event_record* r) {
    cl_log(LOG_DEBUG, "%s: Got an event %s from ccm", "mem_handle_event", event_name(ev));
    if (r == nullptr) {
        cl_log(LOG_DEBUG, "%s: no mbr_track info", "mem_handle_event");
    } else {
        cl_log(LOG_DEBUG, "%s: instance=%d, nodes=%d, new=%d, lost=%d", "mem_handle_event",
               r->data.m_instance, r->data.m_n_member, r->data.m_n_in, r->data.m_n_out);
    }
}

// Waits (bounded) for ccm's first message, the node table.
bool read_node_table(mem_private* p) {
    IPC_Channel* ch = p->channel;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TABLE_WAIT_MS);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        // Tested on each turn, so neither interrupted polls nor a silent ccm can stretch the wait.
        // Returning false here makes oc_ev_handle_events unregister the class.
        if (left <= 0) {
            cl_log(LOG_ERR, "mem_handle_event: no node table from ccm");
            return false;
        }
        if (!ch->ops->is_message_pending(ch)) {
            pollfd pfd{ch->ops->get_recv_select_fd(ch), POLLIN, 0};
            // A timeout or an interrupted poll falls through to the receive, which then finds no
            // message and goes to the retry path.
            if (poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                destroy_channel(p);
                return false;
            }
        }
        IPC_Message* msg = nullptr;
        const int rc = ch->ops->recv(ch, &msg);
        if (rc == IPC_BROKEN) {
            std::fputs("connection denied\n", stderr);
            return false;
        }
        // No message on a living connection is no failure: a dot is printed and the loop tries
        // again until the deadline.
        if (rc != IPC_OK || msg == nullptr) {
            if (!IPC_ISRCONN(ch)) {
                std::fputs("connection denied\n", stderr);
                return false;
            }
            std::fputs(".", stderr);
            usleep(TABLE_RETRY_MS * 1000);
            continue;
        }
        cvha::ccm_node_table t;
        std::string why;
        // The body belongs to the message, so it is parsed before msg_done gives the message back.
        const bool ok = cvha::ccm_parse_node_table(msg->msg_body, msg->msg_len, &t, &why);
        msg->msg_done(msg);
        if (!ok) {
            limiter().log("bad-table", LOG_ERR, "mem_handle_event: malformed node table from ccm: %s", why.c_str());
            return false;
        }
        p->node_table = std::move(t);
        // What is known from before does not carry over to a new table: without the old cookie the
        // next membership reports all its members as new.
        p->born_on.clear();
        if (p->cookie != nullptr) cookie_release(p->cookie);
        p->cookie = nullptr;
        // Opens the gate at once, so a not-primary message that arrives before the first
        // membership is delivered.
        p->have_membership = 1;
        return true;
    }
}

int mem_handle_events(class_obj* cls) {
    mem_private* p = checked(cls);
    // Without an activation there is no channel. The 0 counts as a failure, and
    // oc_ev_handle_events removes the class for it.
    if (p == nullptr || p->channel == nullptr) return 0;
    if (!p->node_table && !read_node_table(p)) return 0;
    IPC_Channel* ch = p->channel;
    // Takes all that is waiting in one call, with at most one callback for each message. A dropped
    // message does not end the loop.
    while (ch->ops->is_message_pending(ch)) {
        IPC_Message* msg = nullptr;
        if (ch->ops->recv(ch, &msg) != IPC_OK || msg == nullptr) {
            cl_log(LOG_DEBUG, "mem_handle_func:IPC broken, ccm is dead before the client!");
            return 0;
        }
        std::int32_t type = 0;
        std::optional<oc_ed_t> ev;
        bool evicted = false;
        if (!cvha::ccm_msg_type(msg->msg_body, msg->msg_len, &type)) {
            limiter().log("bad-type", LOG_ERR, "mem_handle_event: message of %zu bytes from ccm dropped",
                          msg->msg_len);
        } else if (type == cvha::CCM_MSG_EVICTED) {
            // An eviction consists of the type alone, so a longer message is malformed and changes
            // nothing.
            if (msg->msg_len != sizeof type) {
                limiter().log("bad-type", LOG_ERR, "mem_handle_event: eviction of %zu bytes dropped", msg->msg_len);
            } else {
                p->have_membership = 1;
                // An eviction has no membership data, but delivery needs a cookie, so one without
                // data is put in place.
                replace_cookie(p, nullptr);
                ev = OC_EV_MS_EVICTED;
                evicted = true;
            }
        } else if (type == cvha::CCM_MSG_MEMBERSHIP) {
            ev = on_membership(p, msg->msg_body, msg->msg_len);
        } else if (type == cvha::CCM_MSG_NOT_PRIMARY) {
            // An existing cookie is kept, and the client gets the last membership's data again
            // with this event. Only when there is none does an empty one fill in.
            if (p->cookie == nullptr) p->cookie = cookie_new(nullptr);
            ev = OC_EV_MS_NOT_PRIMARY;
        } else if (type == cvha::CCM_MSG_NODE_TABLE) {
            cvha::ccm_node_table t;
            std::string why;
            if (cvha::ccm_parse_node_table(msg->msg_body, msg->msg_len, &t, &why)) {
                // A table arriving between events replaces the old one but keeps the last event,
                // so the next membership still reports only its differences.
                p->node_table = std::move(t);
            } else {
                limiter().log("bad-table", LOG_ERR, "mem_handle_event: malformed node table from ccm dropped: %s",
                              why.c_str());
            }
        }
        // Everything needed has been copied out by now, so the message goes back before the
        // client's code runs.
        msg->msg_done(msg);
        const event_record* r = p->cookie != nullptr ? p->cookie->data : nullptr;
        // A message without an event is logged as well, as invalid and without member data.
        log_event(ev.value_or(OC_EV_MS_INVALID), ev ? r : nullptr);
        if (ev && p->callback != nullptr && p->have_membership == 1 && p->cookie != nullptr) {
            cookie_t* c = p->cookie;
            // The client's reference is taken before the call, because the callback may already
            // hand it back through oc_ev_callback_done. Until it does, the data stays valid even
            // when newer events replace it.
            ++c->refcount;
            p->callback(*ev, c, r != nullptr ? r->size : 0, r != nullptr ? &r->data : nullptr);
        }
        // The loop stops here because later messages need a new table. What is still waiting is
        // left for the next call, which starts with read_node_table.
        if (evicted) {
            // The next message on the channel is a node table again.
            p->node_table.reset();
            p->born_on.clear();
            if (p->cookie != nullptr) cookie_release(p->cookie);
            p->cookie = nullptr;
            return 1;
        }
    }
    // Checked after the loop, so events that arrived before the connection broke are delivered
    // first.
    if (!IPC_ISRCONN(ch)) {
        cl_log(LOG_DEBUG, "mem_handle_func:IPC broken, ccm is dead before the client!");
        return 0;
    }
    return 1;
}

const class_ops mem_ops = {mem_set_callback, mem_handle_events, mem_activate,
                           mem_unregister,   mem_is_my_nodeid,  mem_special};

class_obj* new_mem_class() {
    auto* cls = new class_obj;
    cls->class_type = MEM_CLASS;
    cls->ops = &mem_ops;
    cls->priv = new mem_private;
    return cls;
}

token_record* find_token(oc_ev_t token) {
    if (tokens == nullptr) return nullptr;
    auto it = tokens->find(token);
    if (it == tokens->end() || it->second->state != 1) return nullptr;
    return it->second;
}

class_obj* find_class(token_record* t, int class_type) {
    auto it = t->classes.find(class_type);
    return it == t->classes.end() ? nullptr : it->second;
}

}  // namespace

int oc_ev_register_client(oc_ev_t* token) {
    // Taken before anything can fail, so a failed registration uses up a number and *token is left
    // unchanged.
    const oc_ev_t number = token_counter++;
    try {
        if (tokens == nullptr) tokens = new std::map<oc_ev_t, token_record*>;
        // Owned by the pointer until the map holds it; if inserting runs out of memory, the record
        // is freed on the way out.
        auto rec = std::make_unique<token_record>();
        (*tokens)[number] = rec.get();
        rec.release();
    } catch (const std::bad_alloc&) {
        return OC_EV_ENOMEM;
    }
    *token = number;
    return OC_EV_OK;
}

int oc_ev_unregister_client(oc_ev_t token) {
    token_record* t = find_token(token);
    if (t == nullptr) return OC_EV_EINVAL;
    for (auto& [type, cls] : t->classes) cls->ops->unregister(cls);
    t->classes.clear();
    t->state = 0;
    tokens->erase(token);
    delete t;
    return OC_EV_OK;
}

int oc_ev_set_callback(oc_ev_t token, oc_ev_class_t class_type, oc_ev_callback_t* fn,
                       oc_ev_callback_t** prev_fn) {
    token_record* t = find_token(token);
    if (t == nullptr) return OC_EV_EINVAL;
    class_obj* cls = find_class(t, class_type);
    // The membership class comes into being here, so a client must set its callback before it
    // activates or makes a special request.
    if (cls == nullptr && class_type == MEM_CLASS) {
        cls = new_mem_class();
        t->classes[MEM_CLASS] = cls;
    }
    // Only the membership class can be created, so asking for another type ends the process.
    if (cls == nullptr || cls->ops->set_callback == nullptr) {
        cl_log(LOG_CRIT, "oc_ev_set_callback: assertion \"class && class->set_callback\" failed");
        std::abort();
    }
    // The first call gives back null. A null fn stops delivery, while events are still tracked.
    oc_ev_callback_t* prev = cls->ops->set_callback(cls, fn);
    if (prev_fn != nullptr) *prev_fn = prev;
    return OC_EV_OK;
}

void oc_ev_special_request(oc_ev_t token, oc_ev_class_t class_type, int value) {
    token_record* t = find_token(token);
    if (t == nullptr) return;
    // Before the class exists the request is dropped and not remembered.
    class_obj* cls = find_class(t, class_type);
    if (cls != nullptr) cls->ops->special(cls, value);
}

int oc_ev_activate_client(oc_ev_t token, int* fd) {
    // Set first, so the caller finds -1 after every failure.
    if (fd != nullptr) *fd = -1;
    token_record* t = find_token(token);
    if (t == nullptr) return OC_EV_EINVAL;
    class_obj* cls = find_class(t, MEM_CLASS);
    if (cls == nullptr) return OC_EV_ENOCLASS;
    const int got = cls->ops->activate(cls);
    if (got < 0) return 1;
    if (fd != nullptr) *fd = got;
    return OC_EV_OK;
}

int oc_ev_handle_events(oc_ev_t token) {
    token_record* t = find_token(token);
    if (t == nullptr) return OC_EV_EINVAL;
    // Also the answer after a failed call has removed the last class.
    if (t->classes.empty()) return -1;
    int rc = 0;
    for (auto it = t->classes.begin(); it != t->classes.end();) {
        class_obj* cls = it->second;
        if (cls->ops->handle_events(cls) == 0) {
            // A class that failed is removed for good: the client has to set its callback and
            // activate again to get a new connection. The token itself stays valid.
            cls->ops->unregister(cls);
            it = t->classes.erase(it);
            rc = -1;
        } else {
            ++it;
        }
    }
    return rc;
}

int oc_ev_is_my_nodeid(oc_ev_t token, const oc_node_t* node) {
    token_record* t = find_token(token);
    if (t == nullptr) return 0;
    class_obj* cls = find_class(t, MEM_CLASS);
    return cls == nullptr ? 0 : cls->ops->is_my_nodeid(cls, node);
}

// To be called once for each delivered callback; another call would take the reference that the
// class or another callback still relies on. It needs no token, so it works after the client has
// unregistered.
void oc_ev_callback_done(void* cookie) {
    if (cookie == nullptr) return;
    auto* c = static_cast<cookie_t*>(cookie);
    c->release(c);
}
