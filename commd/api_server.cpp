// The local client API of corvaneha: one record per connection, sign-on
// with the peer-credential and apiauth checks, the request handlers, a
// client's cluster messages, delivery to local clients and client status.
#include "commd/api_server.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "commd/channel_source.h"
#include "commd/config.h"
#include "commd/hooks.h"
#include "commd/nodes.h"
#include "commd/media.h"
#include "commd/params.h"
#include "commd/media_flow.h"
#include "common/hb_api_proto.h"
#include "common/ratelimit.h"
#include "common/wire_check.h"
#include "common/msg_field.h"
#include "common/trap.h"

namespace {

using cvha::ha_msg_ptr;

// Keeps one record per local connection and carries its messages between the IPC channel and the
// cluster. A record is tied to a main-loop source; input dispatch reads one message at a time and
// passes it to sign-on while the pid is 0, and later to the request table or the cluster send
// path. Removal is asked for by setting a reason on the record: the dispatcher then returns FALSE,
// or a removal function deletes the source, and the source's removal callback unlinks the record
// and corrects the counters. The client list and those counters are shared by all paths without a
// lock.
constexpr std::size_t MAXCLIENTNAMELEN = 31;

// A connection must sign on within this time, and only so many may wait at
// once: idle connections would otherwise hold the daemon's descriptors.
constexpr guint SIGNON_TIMEOUT_MS = 5000;
constexpr int MAX_UNSIGNED_CLIENTS = 64;

// Room left in a packet for the control fields and the signature the send
// path adds to a client's message.
constexpr std::size_t CONTROL_FIELDS_RESERVE = 1024;
// An IPv4 packet holds 65535 bytes, less 20 for the IP header and 8 for the UDP header. The IPv6
// length does not include its fixed header, so there only the 8 bytes come off.
constexpr std::size_t UDP4_PAYLOAD_MAX = 65507;
constexpr std::size_t UDP6_PAYLOAD_MAX = 65527;
constexpr std::size_t SERIAL_PACKET_MAX = static_cast<std::size_t>(SERIAL_MAXMSG) - 1024;

// Why a client's cluster message is refused (the `info` of the answer).
constexpr const char* REFUSED_TYPE = "EPERM";
constexpr const char* REFUSED_SIZE = "EMSGSIZE";
// The `reqtype` of that answer: no request of the table has it, so a client
// waiting for a reply never takes it for one.
constexpr const char* REFUSED_REQTYPE = "clustermsg";

// Lives from the connect until its source is gone. The source and the sign-on timer hold its raw
// address as callback data, so the record must not move and must outlive both.
struct api_client {
    std::string name;
    long pid = 0;                 // 0 until signed on
    long uid = -1;
    long gid = -1;
    int casual = 0;
    // Set while the dispatcher is working on this client. The monitor and the sign-on timer then
    // leave removal to the dispatcher's return value, because the record is still in use further
    // up the stack.
    int in_dispatch = 0;
    std::string removereason;     // once set the client is removed
    // Kept apart from the text, so that even an empty reason counts as a request for removal.
    bool has_reason = false;
    IPC_Channel* channel = nullptr;
    GCHSource* source = nullptr;
    // Sent to the client's process after each message delivered to it; 0 sends nothing and only
    // tests that the process exists.
    int signal = 0;
    int filter = cvha::DELIVER_ACCEPTED;
    int empty_reads = 0;          // reads without a message in a row
    guint signon_timer = 0;       // until signed on


    // Replaces an earlier reason without asking. Callers that want the first cause to survive test
    // has_reason before they call it.
    void set_reason(const char* r) {
        removereason = r;
        has_reason = true;
    }
};

std::list<std::unique_ptr<api_client>> client_list;  // newest first
int total_client_count = 0;
// Number of records whose filter contains DELIVER_DEBUG. At 0 the monitor drops debug messages
// without walking the list, so each change of a filter must keep it exact.
int debug_client_count = 0;
int unsigned_client_count = 0;  // connections that have not signed on
cvha::LogLimiter client_log;    // lines a connecting or refused client causes

// Signal 0 delivers nothing and only checks the target. Any error but ESRCH leaves the process
// counted as present, and a pid of 0, a connection before sign-on, is never reported as gone.
bool process_gone(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) < 0 && errno == ESRCH; }

// EPERM also proves existence: the process is there but belongs to a user the daemon may not
// signal.
bool process_exists(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// Ownership is given up before the call, so the caller has no message left afterwards, whether or
// not sending worked.
[[nodiscard]] int send_cluster(ha_msg_ptr msg, msg_origin origin) {
    return cvha::ops_send_cluster_msg(msg.release(), origin);
}

// Either key is enough: the newest signed-on record that agrees in pid or in name is returned. Pid
// text without leading digits becomes -1, which no record has, while "12ab" is read as 12.
api_client* find_client(const char* name, const char* pidtext) {
    long pid = -1;
    if (pidtext != nullptr) {
        char* end = nullptr;
        pid = strtol(pidtext, &end, 10);
        if (end == pidtext) pid = -1;
    }
    for (auto& c : client_list) {
        if (c->pid == 0) continue;  // not signed on
        if (pidtext != nullptr && c->pid == pid) return c.get();
        if (name != nullptr && c->name == name) return c.get();
    }
    return nullptr;
}

api_client* find_by_pid(long pid) {
    for (auto& c : client_list)
        if (c->pid != 0 && c->pid == pid) return c.get();
    return nullptr;
}

// Reports failure through the record, not to the caller: a send error or a vanished process sets a
// removal reason unless one is already there. The message stays the caller's, so the monitor can
// pass the same one to several clients.
void api_send_to_client(api_client* client, ha_msg* msg) {
    if (msg2ipcchan(msg, client->channel) != HA_OK) {
        if (!client->has_reason) {
            client->set_reason(client->channel->failreason[0] != '\0' ? client->channel->failreason
                                                                      : "sendfail");
        }
    }
    // This runs even after a failed send. With signal 0 it is a plain existence test, so a dead
    // process is noticed on the next delivery.
    if (client->pid > 0 && kill(static_cast<pid_t>(client->pid), client->signal) < 0 && errno == ESRCH) {
        if (!client->has_reason) client->set_reason("died");
    }
}

// Announces a join or a leave to the cluster under the client's own name as sender and addressee.
// Casual clients come and go unannounced.
void send_client_status(const api_client* client, const char* st, const char* info) {
    if (client->casual) return;
    ha_msg_ptr m = cvha::make_ha_msg();
    if (!m) {
        cl_log(LOG_ERR, "api_send_client_status: out of memory/1");
        return;
    }
    if (ha_msg_add(m.get(), F_TYPE, T_APICLISTAT) != HA_OK || ha_msg_add(m.get(), F_STATUS, st) != HA_OK ||
        ha_msg_add(m.get(), F_FROMID, client->name.c_str()) != HA_OK ||
        ha_msg_add(m.get(), F_TOID, client->name.c_str()) != HA_OK ||
        ha_msg_add(m.get(), F_ORIG, localnodename.c_str()) != HA_OK ||
        (info != nullptr && ha_msg_add(m.get(), F_COMMENT, info) != HA_OK)) {
        cl_log(LOG_ERR, "api_send_client_status: cannot add fields");
        return;
    }
    if (strcmp(st, LEAVESTATUS) == 0 && client->channel != nullptr) {
        client->channel->ops->resume_io(client->channel);  // notices a peer that is gone
    }
    // The leave notice is written straight to the channel because a record being removed is
    // already off the list, where the monitor would not find it. The connection is tested after
    // resume_io, which may have changed its state.
    if (strcmp(st, LEAVESTATUS) == 0 && client->channel != nullptr && IPC_ISWCONN(client->channel)) {
        msg2ipcchan(m.get(), client->channel);
    }
    if (send_cluster(std::move(m), msg_origin::daemon) != HA_OK) {
        cl_log(LOG_ERR, "api_send_client_status: cannot send message to cluster");
    }
}

// The source of a client went away: forget the client.
void api_remove_client_int(gpointer data) {
    // Reached through the removal of the source, whichever path caused it. Counters are corrected
    // here and the record is freed at the end, so code that deletes a source must not touch the
    // client afterwards.
    auto* client = static_cast<api_client*>(data);
    --total_client_count;
    // A pending timer would fire with the address of a freed record. The field is 0 when sign-on
    // or the timer itself has already dealt with it.
    if (client->signon_timer != 0) {
        g_source_remove(client->signon_timer);
        client->signon_timer = 0;
    }
    // Sign-on lowers this count itself and sets the pid, so a pid still at 0 is the sign that this
    // connection is still counted.
    if (client->pid == 0) --unsigned_client_count;
    if ((client->filter & cvha::DELIVER_DEBUG) != 0) --debug_client_count;
    auto it = client_list.begin();
    while (it != client_list.end() && it->get() != client) ++it;
    if (it == client_list.end()) {
        cl_log(LOG_ERR, "api_remove_client_int: could not find pid [%ld]", client->pid);
        return;
    }
    // The record is taken off the list but kept alive for the leave notice. While that notice is
    // sent, lookups and the monitor no longer see the client; it is freed on return.
    std::unique_ptr<api_client> owned = std::move(*it);
    client_list.erase(it);
    if (owned->pid != 0) {
        send_client_status(owned.get(), LEAVESTATUS, owned->has_reason ? owned->removereason.c_str() : "?");
    }
}

// ---- requests -----------------------------------------------------------

enum api_ret { I_API_RET, I_API_IGN, I_API_BADREQ };

using api_handler = api_ret (*)(const ha_msg* msg, ha_msg* resp, api_client* client, const char** failreason);

// Only marks the client; no answer is sent, and the dispatcher drops the source on its return. The
// exact word matters: with the reason "signoff", api_remove_client_pid does not read what is still
// queued.
api_ret api_signoff(const ha_msg*, ha_msg*, api_client* client, const char**) {
    client->set_reason("signoff");
    return I_API_IGN;
}

api_ret api_setfilter(const ha_msg* msg, ha_msg*, api_client* client, const char** failreason) {
    const auto fmask = cvha::hex_field(msg, F_FILTERMASK);
    // A mask without a usable value counts as 0 and is refused just like one that has no known
    // delivery bit.
    const std::uint64_t mask = fmask.value_or(0);
    if ((mask & cvha::DELIVER_ALL) == 0) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    // Debug traffic is open only to root and to the user the daemon runs as. The uid was checked
    // against the peer's credentials at sign-on.
    if ((mask & cvha::DELIVER_DEBUG) != 0 && client->uid != 0 && client->uid != static_cast<long>(geteuid())) {
        *failreason = "EPERM";
        return I_API_BADREQ;
    }
    // The old filter is counted out before the new one is counted in, so setting the debug bit
    // twice goes from 1 to 0 and back to 1 and does not count the client twice.
    if ((client->filter & cvha::DELIVER_DEBUG) != 0) --debug_client_count;
    client->filter = static_cast<int>(mask);
    if ((client->filter & cvha::DELIVER_DEBUG) != 0) ++debug_client_count;
    return I_API_RET;
}

api_ret api_setsignal(const ha_msg* msg, ha_msg*, api_client* client, const char** failreason) {
    const char* text = ha_msg_value(msg, F_SIGNAL);
    char* end = nullptr;
    if (text == nullptr) return I_API_BADREQ;
    const long sig = strtol(text, &end, 10);
    // The whole text must be a number: "10" is taken, while an empty text and "10x" are refused
    // without a failure reason.
    if (end == text || *end != '\0') return I_API_BADREQ;
    // 0 is allowed and switches the notification off. SIGKILL and SIGSTOP cannot be caught, so
    // they would end or halt the client instead of telling it about a message.
    if (sig < 0 || sig == SIGKILL || sig == SIGSTOP || sig > 31) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    client->signal = static_cast<int>(sig);
    return I_API_RET;
}

// Sends `resp` with the extra fields and result.
void send_part(api_client* client, const ha_msg* resp, const char* field, const char* value, const char* result) {
    // Works on a copy, because the caller uses the same response as the template for its next
    // part. A part that cannot be built is logged and left out, and the caller goes on with the
    // next.
    ha_msg_ptr m(ha_msg_copy(resp));
    if (!m || ha_msg_add(m.get(), field, value) != HA_OK || ha_msg_add(m.get(), F_APIRESULT, result) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add field/%s", field);
        return;
    }
    api_send_to_client(client, m.get());
}

// Sends one answer per node itself and so returns I_API_IGN, which keeps the caller from adding
// another. With three nodes the results are API_MORE, API_MORE and API_OK; the last one tells the
// client that the list is complete.
api_ret api_nodelist(const ha_msg*, ha_msg* resp, api_client* client, const char**) {
    const int n = config != nullptr ? config->nodecount : 0;
    for (int i = 0; i < n; ++i) {
        send_part(client, resp, F_NODE, config->nodes[static_cast<std::size_t>(i)].nodename.c_str(),
                  i == n - 1 ? API_OK : API_MORE);
    }
    return I_API_IGN;
}

// A missing field and a name that is not found both give null, which is why the handlers answer
// the two cases with the same reason.
node_info* node_of(const ha_msg* msg) {
    const char* name = ha_msg_value(msg, F_NODE);
    return name != nullptr ? cvha::lookup_node(name) : nullptr;
}

api_ret api_nodestatus(const ha_msg* msg, ha_msg* resp, api_client*, const char** failreason) {
    node_info* node = node_of(msg);
    if (node == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    // The text is copied from the node table as it stands. If the field cannot be added, the
    // request is logged and gets no answer at all.
    if (ha_msg_add(resp, F_STATUS, node->status.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "api_nodestatus: cannot add field");
        return I_API_IGN;
    }
    return I_API_RET;
}

api_ret api_nodetype(const ha_msg* msg, ha_msg* resp, api_client*, const char** failreason) {
    node_info* node = node_of(msg);
    if (node == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    const char* type = node->nodetype == NORMALNODE_I ? "normal" : node->nodetype == PINGNODE_I ? "ping" : "unknown";
    if (ha_msg_add(resp, F_NODETYPE, type) != HA_OK) {
        cl_log(LOG_ERR, "api_nodetype: cannot add field");
        return I_API_IGN;
    }
    return I_API_RET;
}

// The result points into the node's own link array, so it is for immediate use and must not be
// freed. Names are compared exactly and only the first link_count entries are looked at.
const hb_link* find_link(const node_info* node, const char* ifname) {
    for (int i = 0; i < node->link_count; ++i)
        if (node->links[static_cast<std::size_t>(i)].name == ifname) return &node->links[static_cast<std::size_t>(i)];
    return nullptr;
}

api_ret api_ifstatus(const ha_msg* msg, ha_msg* resp, api_client*, const char** failreason) {
    node_info* node = node_of(msg);
    const char* ifname = ha_msg_value(msg, F_IFNAME);
    // An unknown node, a missing interface name and an unknown interface all end in a null link,
    // so a single test covers them.
    const hb_link* link = node != nullptr && ifname != nullptr ? find_link(node, ifname) : nullptr;
    if (link == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    if (ha_msg_add(resp, F_STATUS, link->status.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "api_ifstatus: cannot add field");
        return I_API_IGN;
    }
    return I_API_RET;
}

api_ret api_iflist(const ha_msg* msg, ha_msg* resp, api_client* client, const char** failreason) {
    node_info* node = node_of(msg);
    if (node == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    // For a ping node only the link that carries the node's own name is reported, as a list of one
    // that ends at once with API_OK.
    if (node->nodetype == PINGNODE_I) {
        const hb_link* link = find_link(node, node->nodename.c_str());
        if (link == nullptr) {
            *failreason = "UhOh";
            return I_API_BADREQ;
        }
        send_part(client, resp, F_IFNAME, link->name.c_str(), API_OK);
        return I_API_IGN;
    }
    // Without this test the loop below would send nothing, and the client would wait for a last
    // part that never comes.
    if (node->link_count == 0) {
        *failreason = "UhOh";
        return I_API_BADREQ;
    }
    for (int i = 0; i < node->link_count; ++i) {
        send_part(client, resp, F_IFNAME, node->links[static_cast<std::size_t>(i)].name.c_str(),
                  i == node->link_count - 1 ? API_OK : API_MORE);
    }
    return I_API_IGN;
}

api_ret api_clientstatus(const ha_msg* msg, ha_msg* resp, api_client*, const char** failreason) {
    if (ha_msg_add(resp, F_SUBTYPE, T_RCSTATUS) != HA_OK) {
        *failreason = "ENOMEM";
        return I_API_BADREQ;
    }
    const char* cn = ha_msg_value(msg, F_CLIENTNAME);
    const char* fromid = ha_msg_value(msg, F_FROMID);
    node_info* node = node_of(msg);
    if (cn == nullptr || fromid == nullptr || node == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    // This stays the answer for a remote node that is not active: no query is sent to it, and the
    // client hears "offline" at once.
    const char* cs = "offline";
    if (node->nodename == localnodename) {
        cs = api_client_online(cn) ? "online" : "offline";
    } else if (node->status == ACTIVESTATUS) {
        // An active remote node must be asked. The query carries the client's id;
        // HBDoMsg_T_QCSTATUS puts that id into F_TOID of its answer, by which the monitor here
        // finds the waiting client. That is why nothing is answered now.
        ha_msg_ptr q = cvha::make_ha_msg();
        if (!q || ha_msg_add(q.get(), F_TYPE, T_QCSTATUS) != HA_OK ||
            ha_msg_add(q.get(), F_TO, node->nodename.c_str()) != HA_OK ||
            ha_msg_add(q.get(), F_CLIENTNAME, cn) != HA_OK || ha_msg_add(q.get(), F_FROMID, fromid) != HA_OK) {
            *failreason = "ENOMEM";
            return I_API_BADREQ;
        }
        if (send_cluster(std::move(q), msg_origin::daemon) != HA_OK) {
            *failreason = "ECOMM";
            return I_API_BADREQ;
        }
        return I_API_IGN;
    }
    if (ha_msg_add(resp, F_CLIENTSTATUS, cs) != HA_OK) {
        *failreason = "ENOMEM";
        return I_API_BADREQ;
    }
    return I_API_RET;
}

api_ret api_getparm(const ha_msg* msg, ha_msg* resp, api_client*, const char** failreason) {
    const char* pname = ha_msg_value(msg, F_PNAME);
    if (pname == nullptr) {
        *failreason = "EINVAL";
        return I_API_BADREQ;
    }
    // A parameter without a value is still answered with API_OK, only without F_PVALUE, so the
    // client has to test for the field.
    if (const auto value = GetParameterValue(pname)) {
        if (ha_msg_add(resp, F_PVALUE, value->c_str()) != HA_OK) {
            cl_log(LOG_ERR, "api_getparm: cannot add field");
            return I_API_IGN;
        }
    }
    return I_API_RET;
}

struct api_query_handler {
    const char* queryname;
    api_handler handler;
};

// Searched from the top for an exact name. The sign-on request is not listed: it is handled while
// the pid is 0, and a client that repeats it later gets the answer for an unknown request.
const api_query_handler query_handler_list[] = {
    {API_SIGNOFF, api_signoff},       {API_SETFILTER, api_setfilter},
    {API_SETSIGNAL, api_setsignal},   {API_NODELIST, api_nodelist},
    {API_NODESTATUS, api_nodestatus}, {API_NODETYPE, api_nodetype},
    {API_IFSTATUS, api_ifstatus},     {API_IFLIST, api_iflist},
    {API_CLIENTSTATUS, api_clientstatus}, {API_GETPARM, api_getparm},
};

// Builds the answer first, then lets the handler fill it. I_API_RET sends it with API_OK,
// I_API_BADREQ sends it as a refusal, and I_API_IGN sends nothing because the handler answered
// itself, no answer is due now, or its field could not be added.
void api_process_request(api_client* client, ha_msg* msg) {
    const char* reqtype = ha_msg_value(msg, F_APIREQ);
    const char* fromid = ha_msg_value(msg, F_FROMID);
    const char* pidtext = ha_msg_value(msg, F_PID);
    if (reqtype == nullptr || (fromid == nullptr && pidtext == nullptr)) {
        cl_log(LOG_ERR, "api_process_request: no fromid/pid/reqtype in message.");
        return;
    }
    ha_msg_ptr resp = cvha::make_ha_msg();
    if (!resp) {
        cl_log(LOG_ERR, "api_process_request: out of memory/1");
        return;
    }
    if (ha_msg_add(resp.get(), F_TYPE, T_APIRESP) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add field/2");
        return;
    }
    if (ha_msg_add(resp.get(), F_APIREQ, reqtype) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add field/3");
        return;
    }
    api_client* c = find_client(fromid, pidtext);
    if (c == nullptr) {
        cl_log(LOG_ERR, "api_process_request: msg from non-client");
        return;
    }
    // If the ids in the message lead to another connection's record, the request is dropped
    // without an answer. The handler is given the record of the connection the message came in on,
    // not one chosen by the fields.
    if (c != client) {
        cl_log(LOG_ERR, "Client mismatch! (impersonation?)");
        cl_log(LOG_INFO, "pids (%ld vs %ld), Client IDs (%s vs %s)", c->pid, client->pid, c->name.c_str(),
               client->name.c_str());
        return;
    }
    const char* failreason = nullptr;
    // The starting value covers a request that is not in the table: the client gets a bad-request
    // answer without a failure reason.
    api_ret ret = I_API_BADREQ;
    bool found = false;
    for (const auto& q : query_handler_list) {
        if (strcmp(q.queryname, reqtype) == 0) {
            ret = q.handler(msg, resp.get(), client, &failreason);
            found = true;
            break;
        }
    }
    if (!found) cl_log(LOG_ERR, "Unknown API request");
    switch (ret) {
    case I_API_IGN:
        return;
    case I_API_RET:
        if (ha_msg_add(resp.get(), F_APIRESULT, API_OK) != HA_OK) {
            cl_log(LOG_ERR, "api_process_request: cannot add field/8.1");
            return;
        }
        break;
    case I_API_BADREQ:
        cl_log(LOG_ERR, "api_process_request: bad request [%s]", reqtype);
        if (ha_msg_add(resp.get(), F_APIRESULT, API_BADREQ) != HA_OK) {
            cl_log(LOG_ERR, "api_process_request: cannot add field/11");
            return;
        }
        // The reason is only an extra: when it cannot be added the refusal still goes out, unlike
        // a missing result field, which stops the answer.
        if (failreason != nullptr && ha_msg_add(resp.get(), F_COMMENT, failreason) != HA_OK) {
            cl_log(LOG_ERR, "api_process_request: cannot add failreason");
        }
        break;
    }
    api_send_to_client(client, resp.get());
}

// Types the daemon builds itself and signs as this node's own: status and
// protocol messages, client status notices and answers, API answers and the
// kernel-panic trap ("query-cstatus" stays open: the client library sends
// it). The receivers compare "status" without case.
bool daemon_message_type(const char* type) {
    static const char* const own[] = {T_STATUS, T_IFSTATUS, T_APICLISTAT, T_APIRESP, T_RCSTATUS, T_SNMP_KP_TRAP};
    // Comparing only the length of the prefix catches every type that begins with it. This test
    // minds upper and lower case, unlike the comparison with the listed types below.
    if (strncmp(type, NOSEQ_PREFIX, strlen(NOSEQ_PREFIX)) == 0) return true;
    for (const char* t : own)
        if (strcasecmp(type, t) == 0) return true;
    return false;
}

// The largest packet that every configured medium carries: a UDP datagram,
// or what a serial line's reader takes.
std::size_t largest_packet() {
    std::size_t limit = UDP4_PAYLOAD_MAX;
    bool any = false;
    for (int i = 0; i < nummedia; ++i) {
        const std::string& type = sysmedia[i]->type;
        const std::size_t max = type == "serial" ? SERIAL_PACKET_MAX
                                : (type == "ucast6" || type == "mcast6") ? UDP6_PAYLOAD_MAX
                                                                         : UDP4_PAYLOAD_MAX;
        // The first medium replaces the starting value and later ones can only lower it. With
        // ucast6 alone the limit is 65527, where a plain minimum would have stopped at 65507;
        // adding an IPv4 medium brings it down to 65507. Without media the IPv4 limit stands.
        limit = any ? std::min(limit, max) : max;
        any = true;
    }
    return limit;
}

// Whether the message, with the control fields still to come, fits in one
// packet. The wire form is made only when the plain lengths are too large
// (compression may still bring it down).
bool fits_in_packet(const ha_msg* msg) {
    const std::size_t limit = largest_packet();
    // The lengths are unsigned, so a limit below the reserve would wrap to a huge room and let
    // everything through. With IPv4 the room is 65507 - 1024 = 64483 bytes.
    if (limit <= CONTROL_FIELDS_RESERVE) return false;
    const std::size_t room = limit - CONTROL_FIELDS_RESERVE;
    const int text = get_stringlen(msg);
    const int net = get_netstringlen(msg);
    // Both plain forms must fit for the quick yes. A length of 0 or less is no usable answer and
    // leads to the full conversion as well.
    if (text > 0 && net > 0 && static_cast<std::size_t>(text) <= room && static_cast<std::size_t>(net) <= room) {
        return true;
    }
    size_t len = 0;
    // The cast only satisfies the parameter type of msg2wirefmt. The holder frees the text on
    // return, and a failed conversion leaves it empty, which counts as not fitting.
    const cvha::wire_text wire(msg2wirefmt(const_cast<ha_msg*>(msg), &len));
    return wire && len <= room;
}

// Tells a client that its cluster message was not sent, and why.
void send_refusal(api_client* client, const char* why) {
    ha_msg_ptr m = cvha::make_ha_msg();
    if (!m || ha_msg_add(m.get(), F_TYPE, T_APIRESP) != HA_OK ||
        ha_msg_add(m.get(), F_APIREQ, REFUSED_REQTYPE) != HA_OK ||
        ha_msg_add(m.get(), F_APIRESULT, API_BADREQ) != HA_OK || ha_msg_add(m.get(), F_COMMENT, why) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add failreason");
        return;
    }
    api_send_to_client(client, m.get());
}

// A signed-on client's cluster message.
void api_process_general(api_client* client, ha_msg_ptr msg) {
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    if (type == nullptr) {
        cl_log(LOG_ERR, "api_process_request: bad message type");
        return;
    }
    // A casual client is accepted for requests only; its first cluster message costs it the
    // connection.
    if (client->casual) {
        cl_log(LOG_DEBUG, "api_process_request: general message from casual client!");
        client->set_reason("badclient");
        return;
    }
    // The daemons' own types are signed as this node's word (a "status"
    // with a long dead time would hide the node's death): never a client's.
    if (daemon_message_type(type)) {
        client_log.log("type:" + client->name, LOG_WARNING, "api_process_request: client [%s] may not send [%s]",
                       client->name.c_str(), type);
        send_refusal(client, REFUSED_TYPE);
        // The refusal is sent before the reason is set, so the client can learn why it is dropped.
        // A message that is merely too large is refused too, but leaves the client signed on.
        client->set_reason("badclient");
        return;
    }
    // Whatever the client wrote into this field is replaced, so receivers see the name it signed
    // on with.
    if (ha_msg_mod(msg.get(), F_FROMID, client->name.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add F_FROMID field");
        return;
    }
    // The addressee is the sender's own name: the monitor delivers by F_TOID, so the message
    // reaches the client of the same name on the receiving nodes.
    if (ha_msg_mod(msg.get(), F_TOID, client->name.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot add F_TOID field");
        return;
    }
    // Refused before it gets a sequence number: a packet no medium carries
    // would be asked for again and again by every node.
    if (!fits_in_packet(msg.get())) {
        client_log.log("size:" + client->name, LOG_WARNING,
                       "api_process_request: message [%s] of client [%s] is larger than a packet", type,
                       client->name.c_str());
        send_refusal(client, REFUSED_SIZE);
        return;
    }
    if (send_cluster(std::move(msg), msg_origin::client) != HA_OK) {
        cl_log(LOG_ERR, "api_process_request: cannot forward message to cluster");
    }
}

// Checks the channel's peer against an authorisation set.
bool peer_matches(IPC_Channel* ch, IPC_Auth* auth) { return ch->ops->verify_auth(ch, auth) == IPC_OK; }

// The sign-on checks; the reason of a refusal, or null.
[[nodiscard]] const char* api_add_client(api_client* client, ha_msg* msg) {
    // The checks run from the cheap ones to the credentials and the authorisation sets, and
    // nothing is stored before all have passed. A refused connection therefore keeps pid 0, and
    // its removal lowers the count of unsigned connections and announces no leave.
    const char* fromid = ha_msg_value(msg, F_FROMID);
    const char* pidtext = ha_msg_value(msg, F_PID);
    long pid = 0;
    if (pidtext != nullptr) {
        char* end = nullptr;
        pid = strtol(pidtext, &end, 10);
        // Text without a number becomes 0 and is turned down below together with negative pids,
        // which kill would take as process groups.
        if (end == pidtext) pid = 0;
    }
    if (pid <= 0 || !process_exists(pid)) {
        cl_log(LOG_WARNING, "api_add_client: bad pid [%ld]", pid);
        return "bad pid";
    }
    if (fromid != nullptr && find_client(fromid, nullptr) != nullptr) {
        cl_log(LOG_WARNING, "duplicate client add request [%s] [%s]", fromid, pidtext);
        return "duplicate add request";
    }
    std::string name;
    int casual = 0;
    if (fromid != nullptr) {
        name = std::string(fromid).substr(0, MAXCLIENTNAMELEN);
        // A client that names itself by its own pid is casual: "4711" with pid 4711 gives 1. A
        // name such as "abc" reads as 0, which cannot equal a pid that passed the check above.
        casual = atol(fromid) == pid ? 1 : 0;
    } else {
        name = std::to_string(pid);
        casual = 1;
    }

    const char* uidtext = ha_msg_value(msg, F_UID);
    const char* gidtext = ha_msg_value(msg, F_GID);
    long uid = -1;
    long gid = -1;
    char* end = nullptr;
    bool ok = uidtext != nullptr && gidtext != nullptr;
    // Each id must be a number to its last character. The second is parsed only if the first was
    // good, so a gid shown as -1 in the log line may simply not have been read.
    if (ok) {
        uid = strtol(uidtext, &end, 10);
        ok = end != uidtext && *end == '\0';
    }
    if (ok) {
        gid = strtol(gidtext, &end, 10);
        ok = end != gidtext && *end == '\0';
    }
    if (!ok) {
        cl_log(LOG_ERR, "Client user/group id is incorrect [%s] => %ld [%s] => %ld",
               uidtext != nullptr ? uidtext : "<null>", uid, gidtext != nullptr ? gidtext : "<null>", gid);
        return "invalid id info";
    }
    // The peer's credentials must show exactly the claimed ids; a check that
    // cannot be made refuses.
    uid_t u = static_cast<uid_t>(uid);
    gid_t g = static_cast<gid_t>(gid);
    // Each set holds a single id and both must match, so a right uid does not make up for a wrong
    // gid. Later permission tests rely on the uid proved here.
    const ipc_auth_ptr uid_only(ipc_set_auth(&u, nullptr, 1, 0));
    const ipc_auth_ptr gid_only(ipc_set_auth(nullptr, &g, 0, 1));
    if (!uid_only || !gid_only || !peer_matches(client->channel, uid_only.get()) ||
        !peer_matches(client->channel, gid_only.get())) {
        return "incorrect/false credentials";
    }

    const char* reason = nullptr;
    IPC_Auth* auth = nullptr;
    if (casual) {
        // Casual clients share the entry "anon" and have no fallback: without that entry all of
        // them are refused.
        auto it = APIAuthorization.find("anon");
        if (it == APIAuthorization.end()) {
            cl_log(LOG_WARNING, "NO auth found for anonymous");
            reason = "no anon client auth";
        } else {
            auth = it->second.get();
        }
    } else {
        // An entry under the client's own name takes precedence; "default" is consulted only when
        // there is none.
        auto it = APIAuthorization.find(name);
        if (it == APIAuthorization.end()) it = APIAuthorization.find("default");
        if (it == APIAuthorization.end()) {
            reason = "no default client auth";
        } else {
            auth = it->second.get();
        }
    }
    // With a reason already set auth is still null, so the reason has to be tested before the set
    // is used.
    if (reason == nullptr && !peer_matches(client->channel, auth)) reason = "client failed authorization";
    if (reason == nullptr && client->channel->farside_pid > 0 && client->channel->farside_pid != pid) {
        cl_log(LOG_INFO, "PID mismatch: %ld vs farside_pid: %d", pid, client->channel->farside_pid);
        reason = "pid mismatch";
    }
    if (reason != nullptr) {
        cl_log(LOG_WARNING, "Client [%s] pid %ld failed authorization [%s]", name.c_str(), pid, reason);
        return reason;
    }
    // From here on nothing can fail. The nonzero pid is what the lookups, the monitor and the
    // dispatcher take as the mark of a signed-on client.
    client->name = name;
    client->casual = casual;
    client->uid = uid;
    client->gid = gid;
    client->pid = pid;
    return nullptr;
}

void api_process_registration_msg(api_client* client, ha_msg* msg) {
    // Until sign-on no other message is accepted. A wrong one is logged and dropped without
    // closing the connection, so the client may try again while its timer runs.
    const char* type = ha_msg_value(msg, F_TYPE);
    const char* reqtype = ha_msg_value(msg, F_APIREQ);
    if (type == nullptr || reqtype == nullptr || strcmp(type, T_APIREQ) != 0 || strcmp(reqtype, API_SIGNON) != 0) {
        cl_log(LOG_ERR, "api_process_registration_msg: bad message");
        return;
    }
    const char* fromid = ha_msg_value(msg, F_FROMID);
    if (fromid == nullptr && ha_msg_value(msg, F_PID) == nullptr) {
        cl_log(LOG_ERR, "api_process_registration_msg: no fromid in msg");
        return;
    }
    ha_msg_ptr resp = cvha::make_ha_msg();
    if (!resp) {
        cl_log(LOG_ERR, "api_process_registration_msg: out of memory/1");
        return;
    }
    if (ha_msg_add(resp.get(), F_TYPE, T_APIRESP) != HA_OK) {
        cl_log(LOG_ERR, "api_process_registration_msg: cannot add field/2");
        return;
    }
    if (ha_msg_add(resp.get(), F_APIREQ, reqtype) != HA_OK) {
        cl_log(LOG_ERR, "api_process_registration_msg: cannot add field/3");
        return;
    }
    if (const char* reason = api_add_client(client, msg)) {
        cl_log(LOG_ERR, "api_process_registration_msg: cannot add client(%s)",
               fromid != nullptr ? fromid : "(nullfromid)");
        // A refused client gets no answer; the reason makes the dispatcher close the connection,
        // which is how the client notices.
        client->set_reason(reason);
        return;
    }
    // The pid is set by now, so the removal callback will not lower this count a second time. The
    // timer has to go as well, since its only task was to end connections that do not sign on.
    --unsigned_client_count;
    if (client->signon_timer != 0) {
        g_source_remove(client->signon_timer);
        client->signon_timer = 0;
    }
    // The join is sent to the cluster before the client gets its answer. It needs the name and the
    // casual flag that the checks have just stored.
    send_client_status(client, JOINSTATUS, API_SIGNON);
    char dt[32];
    char ka[32];
    // Both times travel as hexadecimal milliseconds: 30000 becomes "7530". The log facility below
    // is decimal instead, with -1 when none is configured.
    snprintf(dt, sizeof dt, "%lx", config != nullptr ? config->deadtime_ms : 0L);
    snprintf(ka, sizeof ka, "%lx", config != nullptr ? config->keepalive_ms : 0L);
    const std::string fac = std::to_string(config != nullptr && config->log_facility > 0 ? config->log_facility : -1);
    if (ha_msg_add(resp.get(), F_APIRESULT, API_OK) != HA_OK || ha_msg_add(resp.get(), F_DEADTIME, dt) != HA_OK ||
        ha_msg_add(resp.get(), F_KEEPALIVE, ka) != HA_OK ||
        ha_msg_add(resp.get(), F_NODE, localnodename.c_str()) != HA_OK ||
        ha_msg_add(resp.get(), F_LOGFACILITY, fac.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "api_process_registration_msg: cannot add field/4");
        return;
    }
    api_send_to_client(client, resp.get());
}

// A client's message, its framing checked before the library parses it (the
// library aborts on some malformed input): a malformed one is dropped and
// counted, with one line per client and interval, and reads as none.
[[nodiscard]] ha_msg* checked_client_msg(IPC_Channel* ch, long pid) {
    // Both statics are shared by all connections, so the figure in the log line is the total over
    // all clients, not the count of the one named.
    static cvha::LogLimiter lines;
    static unsigned long dropped = 0;
    // Stays null for a malformed message and for no message alike, so callers need just one test.
    // A message that is returned belongs to the caller.
    ha_msg* msg = nullptr;
    std::string why;
    if (cvha::msg_from_ipc_checked(ch, 0, &msg, &why) == cvha::ipc_read::malformed) {
        ++dropped;
        lines.log(std::to_string(pid), LOG_WARNING, "Dropped a malformed message from client pid %ld: %s (%lu so far)",
                  pid, why.c_str(), dropped);
    }
    return msg;
}

void ProcessAnAPIRequest(api_client* client) {
    IPC_Channel* ch = client->channel;
    // A waiting message is read even if the peer has closed, so what a client sent just before it
    // left is still handled. With nothing waiting, a closed channel ends the client as "EOF", and
    // an open one only leads to a check that its process still exists.
    if (!ch->ops->is_message_pending(ch) || !IPC_ISRCONN(ch)) {
        if (!IPC_ISRCONN(ch) && !ch->ops->is_message_pending(ch)) {
            if (!client->has_reason) client->set_reason("EOF");
            return;
        }
        if (!ch->ops->is_message_pending(ch)) {
            if (process_gone(client->pid) && !client->has_reason) client->set_reason("died");
            return;
        }
    }
    ha_msg_ptr msg(checked_client_msg(ch, client->pid));
    if (!msg) {
        if (IPC_ISRCONN(ch)) {
            cl_log(LOG_DEBUG, "No message from pid %ld", client->pid);
            // Counted per client: another client's empty reads must not
            // get this one removed.
            if (++client->empty_reads > 9) {
                // Reached on the tenth read in a row that yields no message; malformed ones count
                // too. One good message sets the count back to 0.
                cl_log(LOG_WARNING, "Removing client pid %ld", client->pid);
                client->set_reason("noinput");
            }
        } else if (!client->has_reason) {
            client->set_reason("EOF");
        }
        return;
    }
    client->empty_reads = 0;
    // Must come before the message is handled, because the cluster path below takes ownership of
    // it. Clients whose filter includes API requests thus also see sign-on attempts.
    api_corvaneha_monitor(msg.get(), cvha::DELIVER_APIREQ, "<api>");
    if (client->pid == 0) {
        api_process_registration_msg(client, msg.get());
        return;
    }
    const char* type = ha_msg_value(msg.get(), F_TYPE);
    if (type != nullptr && strcmp(type, T_APIREQ) == 0) {
        api_process_request(client, msg.get());
    } else {
        api_process_general(client, std::move(msg));
    }
    // A client that exited right after sending is caught here rather than at its next input.
    if (process_gone(client->pid) && !client->has_reason) client->set_reason("died");
}

gboolean APIclients_input_dispatch(IPC_Channel* ch, gpointer data) {
    auto* client = static_cast<api_client*>(data);
    if (ch != client->channel) {
        cl_log(LOG_ERR, "APIclients_input_dispatch chan mismatch");
        return FALSE;
    }
    // The reason may have been set outside a dispatch, for example by a failed delivery. FALSE
    // makes the main loop drop the source, which leads to the removal callback.
    if (client->has_reason) return FALSE;
    // A sender that outruns the media waits until they drained.
    if (client->pid != 0 && cvha::media_backlogged()) {
        // Nothing is read, so the message stays queued and TRUE keeps the source. Connections
        // before sign-on are exempt, since their timer would go on running while they were held.
        cvha::hold_until_media_drain(client->source);
        return TRUE;
    }
    // Handling a message can deliver others to this same client through the monitor; the flag
    // keeps that from removing the record while it is in use here.
    client->in_dispatch = 1;
    ProcessAnAPIRequest(client);
    client->in_dispatch = 0;
    return client->has_reason ? FALSE : TRUE;
}

// A connection that did not sign on in time is closed.
gboolean signon_expired(gpointer data) {
    auto* client = static_cast<api_client*>(data);
    // Returning FALSE ends this timer. Clearing the id first keeps the removal callback, which the
    // deletion below leads to, from removing the running timer a second time.
    client->signon_timer = 0;
    if (client->pid != 0 || client->source == nullptr) return FALSE;
    client_log.log("signon-timeout", LOG_WARNING, "closed a client connection that did not sign on");
    if (!client->has_reason) client->set_reason("no signon");
    // Deleting the source leads to the freeing of the record, so nothing may use the client after
    // this call. During a dispatch the reason alone is enough.
    if (!client->in_dispatch) G_main_del_IPC_Channel(client->source);
    return FALSE;
}

bool should_msg_sendto_client(const ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "should_msg_sendto_client: invalid arguemts");
        return false;
    }
    const char* src = ha_msg_value(msg, F_ORIG);
    const char* seq = ha_msg_value(msg, F_SEQ);
    const char* gen = ha_msg_value(msg, F_HBGENERATION);
    // A message that lacks its origin, sequence or generation has nothing to be checked against
    // and is passed on; the tests below apply only when all three are present.
    if (src == nullptr || seq == nullptr || gen == nullptr) return true;
    if (!cvha::parse_hex_field(seq) || !cvha::parse_hex_field(gen)) {
        cl_log(LOG_ERR, "should_msg_sendto_client:wrong seq/gen format");
        return false;
    }
    cl_uuid_t uuid{};
    cl_get_uuid(msg, F_ORIGUUID, &uuid);
    // A numbered message from a node that is not in the tables is kept from local clients.
    if (lookup_tables(src, &uuid) == nullptr) {
        cl_log(LOG_ERR, "should_msg_sendto_client:node not found in table");
        return false;
    }
    if (ha_msg_value(msg, F_TYPE) == nullptr) {
        cl_log(LOG_ERR, "no type field found");
        return false;
    }
    return true;
}

}  // namespace

gboolean api_client_connect(IPC_Channel* ch) {
    if (ch == nullptr) return TRUE;
    if (unsigned_client_count >= MAX_UNSIGNED_CLIENTS) {
        client_log.log("unsigned", LOG_WARNING, "refused a client connection: %d connections wait to sign on",
                       unsigned_client_count);
        ch->ops->destroy(ch);
        return TRUE;
    }
    // Sending must not wait for the reader: one client that stops reading would otherwise hold up
    // the daemon for all others.
    ch->should_send_block = FALSE;
    auto client = std::make_unique<api_client>();
    client->channel = ch;
    // The list owns the record through a pointer, so this address stays valid when ownership moves
    // and when other entries come and go.
    api_client* raw = client.get();
    client_list.push_front(std::move(client));
    ++total_client_count;
    raw->source = cvha::add_channel_source(2, ch, APIclients_input_dispatch, raw, api_remove_client_int);
    if (raw->source == nullptr) {
        cl_log(LOG_ERR, "unable to add client [no memory]");
        // Without a source the removal callback never runs, so the steps so far are undone by
        // hand. The record is still at the front, and the unsigned count has not been raised yet.
        --total_client_count;
        client_list.pop_front();
        ch->ops->destroy(ch);
        return TRUE;
    }
    auto* gs = reinterpret_cast<GSource*>(raw->source);
    G_main_setdescription(gs, "API client");
    G_main_setmaxdispatchdelay(gs, static_cast<unsigned long>(config != nullptr ? config->keepalive_ms : 1000));
    G_main_setmaxdispatchtime(gs, 100);
    // Raised only once the source exists, because from then on either sign-on or the removal
    // callback is sure to lower it again.
    ++unsigned_client_count;
    raw->signon_timer = g_timeout_add(SIGNON_TIMEOUT_MS, signon_expired, raw);
    return TRUE;
}

void api_corvaneha_monitor(ha_msg* msg, int msgclass, const char* /*iface*/) {
    // The cheap exit comes first: with no client listening for debug messages, neither the class
    // check nor the list is needed.
    if ((msgclass & cvha::DELIVER_DEBUG) != 0 && debug_client_count == 0) return;
    if (msgclass <= 0 || msgclass > cvha::DELIVER_ALL) {
        cl_log(LOG_ERR, "corvaneha_monitor: unknown msgtype [%d]", msgclass);
        return;
    }
    if (msg == nullptr) {
        cl_log(LOG_ERR, "should_msg_sendto_client: invalid arguemts");
        return;
    }
    const char* toid = ha_msg_value(msg, F_TOID);
    std::vector<api_client*> clients;
    // The loop runs over copied pointers, because removing a client further down erases its list
    // entry and would invalidate an iterator standing on it.
    for (auto& c : client_list) clients.push_back(c.get());
    for (api_client* client : clients) {
        // A connection that has not signed on is not yet authorised to see anything.
        if (client->pid == 0) continue;
        // An addressed message is for the one client of that name, and the loop ends once it has
        // been dealt with. Without an addressee each connected client whose filter has the class
        // gets it.
        if (toid != nullptr && client->name != toid) continue;
        if (client->channel == nullptr || client->channel->ch_status != IPC_CONNECT) continue;
        if ((client->filter & msgclass) == 0) {
            if (toid != nullptr) break;
            continue;
        }
        if (should_msg_sendto_client(msg)) api_send_to_client(client, msg);
        // The delivery may just have failed and set the reason. The call can free the record, so
        // only toid is used after it; a client in dispatch is left to the dispatcher.
        if (client->has_reason && !client->in_dispatch) {
            api_remove_client_pid(client->pid, client->removereason.c_str());
        }
        if (toid != nullptr) break;
    }
}

void corvaneha_monitor(ha_msg* msg, int msgclass, const char* iface) { api_corvaneha_monitor(msg, msgclass, iface); }

void api_send_client_status(const std::string& client_name, const char* st, const char* info) {
    if (api_client* c = find_client(client_name.c_str(), nullptr)) send_client_status(c, st, info);
}

int api_remove_client_pid(long pid, const char* reason) {
    api_client* client = find_by_pid(pid);
    if (client == nullptr || client->channel == nullptr) return 0;
    const std::string why = reason;  // may point into the record
    client->set_reason(why.c_str());
    if (why != "signoff") {
        // Messages the client sent before its removal are still carried out, as long as the
        // channel can be read. A malformed or absent one ends the loop. A client that signed off
        // gets no such treatment.
        while (client->channel->ops->is_message_pending(client->channel) && IPC_ISRCONN(client->channel)) {
            ha_msg_ptr m(checked_client_msg(client->channel, client->pid));
            if (!m) break;
            api_corvaneha_monitor(m.get(), cvha::DELIVER_APIREQ, "<api>");
            const char* type = ha_msg_value(m.get(), F_TYPE);
            if (type != nullptr && strcmp(type, T_APIREQ) == 0) {
                api_process_request(client, m.get());
            } else {
                api_process_general(client, std::move(m));
            }
        }
        // Handling the queued messages may have put another reason in place; the leave notice is
        // to carry the one this removal was asked for.
        client->set_reason(why.c_str());
    }
    // The removal callback sends the leave notice and frees the record, so the client must not be
    // used after this.
    G_main_del_IPC_Channel(client->source);
    return 1;
}

void api_audit_clients() {
    // The pids are gathered first and looked up again one by one, because each removal changes the
    // list and may run other clients' code paths.
    std::vector<long> gone;
    for (auto& c : client_list)
        if (c->pid != 0 && process_gone(c->pid)) gone.push_back(c->pid);
    for (long pid : gone) {
        cl_log(LOG_DEBUG, "api_audit_clients: client %ld died", pid);
        if (api_client* c = find_by_pid(pid)) {
            c->removereason.clear();
            c->has_reason = false;
        }
        // As this reason is not "signoff", messages the dead process left in the channel are still
        // handled before the record goes.
        api_remove_client_pid(pid, "died-audit");
    }
}

int api_client_online(const char* name) { return name != nullptr && find_client(name, nullptr) != nullptr ? 1 : 0; }

void HBDoMsg_T_QCSTATUS(const char* /*type*/, node_info* fromnode, ha_msg* msg) {
    // The answering half of api_clientstatus for a query from another node. F_TO names that node
    // and F_TOID the client that asked, so the monitor there can hand the answer to it. The status
    // is taken from this node's own list.
    const char* cn = ha_msg_value(msg, F_CLIENTNAME);
    const char* fromid = ha_msg_value(msg, F_FROMID);
    if (cn == nullptr || fromid == nullptr || fromnode == nullptr) {
        cl_log(LOG_ERR, "%s ha_msg_value failed", "HBDoMsg_T_QCSTATUS");
        return;
    }
    ha_msg_ptr m = cvha::make_ha_msg();
    if (!m) {
        cl_log(LOG_ERR, "%s Cannot add field", "HBDoMsg_T_QCSTATUS");
        return;
    }
    if (ha_msg_add(m.get(), F_TYPE, T_RCSTATUS) != HA_OK ||
        ha_msg_add(m.get(), F_TO, fromnode->nodename.c_str()) != HA_OK ||
        ha_msg_add(m.get(), F_APIRESULT, API_OK) != HA_OK || ha_msg_add(m.get(), F_CLIENTNAME, cn) != HA_OK ||
        ha_msg_add(m.get(), F_TOID, fromid) != HA_OK ||
        ha_msg_add(m.get(), F_CLIENTSTATUS, api_client_online(cn) ? "online" : "offline") != HA_OK) {
        cl_log(LOG_ERR, "Cannot create clent status msg");
        return;
    }
    (void)send_cluster(std::move(m), msg_origin::daemon);  // the send path logs a message it cannot send
}

int api_total_client_count() { return total_client_count; }
int api_debug_client_count() { return debug_client_count; }

void api_remove_all_clients() {
    while (!client_list.empty()) {
        // The front is fetched afresh each time, because deleting a source makes its callback
        // erase the entry. That shrinking ends the loop; a record without a source has no callback
        // and is popped here. A reason already set is kept for the leave notice.
        api_client* c = client_list.front().get();
        if (c->source != nullptr) {
            if (!c->has_reason) c->set_reason("shutdown");
            G_main_del_IPC_Channel(c->source);
        } else {
            client_list.pop_front();
        }
    }
}
