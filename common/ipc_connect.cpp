// Client channels to local Unix sockets.
#include "common/ipc_connect.h"

namespace cvha {

// The path travels in a temporary table without free functions, so destroying it frees neither
// string; sends are made blocking only on a non-null channel.
IPC_Channel* unix_client_channel(const char* path) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(path));
    IPC_Channel* ch = ipc_channel_constructor(IPC_DOMAIN_SOCKET, attrs);
    g_hash_table_destroy(attrs);
    if (ch != nullptr) ch->should_send_block = TRUE;
    return ch;
}

}  // namespace cvha
