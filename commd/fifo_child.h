// The FIFO child: reads whole messages that local processes write into the
// message FIFO and hands them to the master over a channel pair; the master
// sends each one as a cluster message.
#pragma once

namespace cvha {

// Forks the FIFO child and adds its channel to the master's main loop. A
// failure only costs the FIFO child (logged); the daemon runs on without it.
void start_fifo_child();

}  // namespace cvha
