// The local client API of corvaneha: connections on the registration
// socket, sign-on with the apiauth checks, the request table, delivery of
// cluster messages and notices to local clients, and client status notices.
#pragma once

#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "common/hb_api_proto.h"
#include "commd/control_fields.h"

struct node_info;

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
