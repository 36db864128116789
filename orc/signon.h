// orc's client side of corvaneha: sign-on as client `orc`, the node list of
// ha.cf, the input source of the client channel, and sign-off.
#pragma once

#include <string>

// The node list from the ha.cf at path into g_cl.node_list, with the local
// node found by local_name: 1, or 0 (logged).
[[nodiscard]] int get_node_list(const std::string& path, const std::string& local_name);

// Signs on to corvaneha, builds the node list, registers the message
// handlers and adds the channel to the main loop: 1, or 0 (logged).
[[nodiscard]] int orc_hb_signon();

// Signs off and deletes the handle (failures logged).
void orc_hb_signoff();
