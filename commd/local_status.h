// The local node's status in the master: the status message every keepalive
// and a change of the status, both sent through the daemon's send path.
#pragma once

namespace cvha {

// Sends the local node's status with its advertised dead time: 1, or 0.
[[nodiscard]] int send_local_status();
// Sets the local status (2 to 31 characters, different from the current one)
// and sends it: 1, or 0 when refused.
[[nodiscard]] int update_local_status(const char* status);

}  // namespace cvha
