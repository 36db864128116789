// orc's tool command server (first cut: sockets not yet opened).
#include "orc/cmd_server.h"

#include "orc/orc.h"

int orc_cmd_sockets_init() { return 1; }
void orc_cmd_sockets_destroy() {}
int orc_client_register(orc_client_t*, ha_msg*) { return 0; }
int send_ret_msg(IPC_Channel*, int) { return 0; }
void send_ret_to_client(orc_client_t*, const char*, int) {}
int orc_handshake_to_linkfail(orc_client_t*, ha_msg*) { return 0; }
gboolean on_receive_cmd(IPC_Channel*, gpointer) { return FALSE; }
orc_client_t* orc_find_client(int) { return nullptr; }
std::size_t orc_client_count() { return 0; }
int orc_linkfail_pid() { return 0; }
