// orc's tool command server: the command and callback sockets (root and
// hacluster only), the table of registered clients, the forwarding of tool
// commands to the master under orc's own sequence number, the pending-client
// list and the linkfail handshake watch. orc_cmd_sockets_init/_destroy are
// declared in orc/orc.h.
#pragma once

#include <cstddef>
#include <string>

#include "common/glue.h"

// One connection to the command socket.
struct orc_client_t {
    std::string app_name;             // `src_app` of its registration
    int pid = 0;                      // `pid` of its registration; 0 until registered
    int seq = 0;                      // tool's cli_seq, then the orc_seq of its last forward
    IPC_Channel* ch_cmd = nullptr;
    IPC_Channel* ch_cbk = nullptr;    // none until the callback registration
    GCHSource* src_cmd = nullptr;
    GCHSource* src_cbk = nullptr;
    bool registered = false;          // entered in the client table
};

// Registers the client under the message's `pid` (replacing an older client
// of that pid): 1, or 0 after a log line.
[[nodiscard]] int orc_client_register(orc_client_t* client, ha_msg* msg);

// Sends `return` with `ret` = value: 1 sent, 0 not.
[[nodiscard]] int send_ret_msg(IPC_Channel* ch, int value);

// Sends the immediate answer of a forwarded request type with `ret` (1, or
// 0 when the command did not reach a master) and the client's sequence
// number; a type without answer sends nothing.
void send_ret_to_client(orc_client_t* client, const char* type, int ret = 1);

// The linkfail handshake: answers, and re-arms the 30 s watch: 1, or 0.
[[nodiscard]] int orc_handshake_to_linkfail(orc_client_t* client, ha_msg* msg);

// Input handler of a client's command channel: TRUE keeps the client.
gboolean on_receive_cmd(IPC_Channel* ch, gpointer client);

// The registered client of a pid, or null.
[[nodiscard]] orc_client_t* orc_find_client(int pid);

// Number of registered clients.
[[nodiscard]] std::size_t orc_client_count();

// Process id last reported by the linkfail watcher (0: none).
[[nodiscard]] int orc_linkfail_pid();
