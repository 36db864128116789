// The child clients of the master (the programs of the respawn lines):
// started once when communication is up, with the local dead time advertised
// higher around every fork. Their deaths and their stop belong to the shutdown
// (signals.h).
#pragma once

#include "common/glue.h"

struct client_child;

namespace cvha {

// Starts one child client: its own process group, the uid, gid and
// supplementary groups of its respawn user, descriptors 0-2 on /dev/null,
// "/bin/sh -c 'exec <command>'". A client whose program is not executable
// is not started ("Cannot exec %s").
void start_a_child_client(client_child* client);

// Starts every configured child client in configuration order.
void start_client_children();

// Raises the local node's advertised dead time to deadtime + 2000 ms (one
// pending raise more), and lowers it back to deadtime once the last pending
// raise is taken back.
void hb_push_deadtime();
void hb_pop_deadtime();
// Pending raises (tests).
int pending_deadtime_raises();
void reset_pending_deadtime_raises();

}  // namespace cvha
