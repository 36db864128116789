// The child clients of the master (the programs of the respawn lines):
// started once when communication is up, stopped one at a time during the
// shutdown, and the local dead time advertised higher around every fork.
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

// Signals the client at the shutdown position (walking back over clients that
// do not run): 1 when one was signalled, 0 when the start of the list was
// passed.
int shutdown_last_clent_child();

// Child tracker callback for a child client.
void ManagedChildDied(ProcTrack* p, int status, int signo, int exitcode, int waslogged);

// The tracker operations for child clients.
extern ProcTrack_ops ManagedChildTrackOps;

// Sets the daemon hooks of this unit.
void install_children_hooks();

}  // namespace cvha
