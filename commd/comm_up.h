// The moment communication comes up in the master: every node heard (or
// dead), the registration socket opened, the child clients started, then a
// delayed shutdown or the kernel-panic timer.
#pragma once

namespace cvha {

// Called by every liveness check and after each dispatched cluster message
// until communication is up.
void check_comm_up();

}  // namespace cvha
