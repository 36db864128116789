// The local client API of corvaneha: connections on the registration
// socket, sign-on with the apiauth checks, the request table, delivery of
// cluster messages and notices to local clients, and client status notices.
#pragma once

#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "commd/control_fields.h"

struct node_info;

// Delivery classes (a client's filter is a mask of them).
inline constexpr int KEEPIT = 0x01;         // for clients
inline constexpr int NOCHANGE = 0x02;       // debug: not changed
inline constexpr int DROPIT = 0x04;         // debug: dropped
inline constexpr int DUPLICATE = 0x08;      // debug: duplicate
inline constexpr int APICALL = 0x10;        // debug: a client's request
inline constexpr int PROTOCOL = 0x20;       // debug: protocol message
inline constexpr int DEBUGTREATMENTS = NOCHANGE | DROPIT | DUPLICATE | APICALL | PROTOCOL;
inline constexpr int ALLTREATMENTS = KEEPIT | DEBUGTREATMENTS;

namespace cvha {

// The same classes as reception names them.
inline constexpr int DELIVER_ACCEPTED = 1;    // accepted, changed status, local notices
inline constexpr int DELIVER_NOCHANGE = 2;    // status messages that changed nothing
inline constexpr int DELIVER_DROPPED = 4;     // dropped, or addressed to another node
inline constexpr int DELIVER_DUPLICATE = 8;   // duplicates
inline constexpr int DELIVER_APIREQ = 16;     // requests of local clients
inline constexpr int DELIVER_REXMIT = 32;     // retransmission requests

}  // namespace cvha

// Registration source: a new connection (the server takes the channel).
gboolean api_client_connect(IPC_Channel* ch);

// Delivers a message to the local clients whose filter has `msgclass`
// (`to_id`, when present, names the one client). Reception calls it for
// every accepted cluster message; the daemon for its local notices.
void api_corvaneha_monitor(struct ha_msg* msg, int msgclass, const char* iface);
void corvaneha_monitor(struct ha_msg* msg, int msgclass, const char* iface);

// Tells the cluster that a client joined or left (nothing for casual ones).
void api_send_client_status(const std::string& client_name, const char* st, const char* info);

// Removes the client of that pid with a reason: 1 when there was one.
int api_remove_client_pid(long pid, const char* reason);

// Removes clients whose process is gone (every 9000 ms).
void api_audit_clients();

// 1 when a client of that name is signed on here.
int api_client_online(const char* name);

// Handler of "query-cstatus" from a node: answers with "respond-cstatus".
void HBDoMsg_T_QCSTATUS(const char* type, node_info* fromnode, struct ha_msg* msg);

// Number of connections and of clients with debug classes in their filter.
int api_total_client_count();
int api_debug_client_count();

// Removes every client at once (shutdown and tests).
void api_remove_all_clients();
