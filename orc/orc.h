// The resource manager daemon `orc`: its process frame (start-up, timers, main
// loop, shutdown) and the seams that later units fill in.
#pragma once

#include <glib.h>

// Exit statuses of the process frame.
inline constexpr int ORC_EXIT_STARTUP_FAILED = 255;
inline constexpr int ORC_EXIT_CMD_SOCKET = 100;

// The daemon's main loop; null before it is created and after shutdown.
[[nodiscard]] GMainLoop* orc_mainloop();

// End of a shutdown, called each time a stop of the shutdown completes:
// 0 not finished yet, 1 finished.
int orc_finish_shutdown();

// ---- Seams: steps of later units. Each succeeds (1) and does nothing yet.

// Places and deploys the services across the cluster (deploy tick).
void service_deploy_in_cluster();
// Sends the pending state synchronisation message (sync flush tick).
void orc_send_sync();
