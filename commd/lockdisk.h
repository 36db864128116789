// The lock-disk start-up check and the ipv6 module step of the daemon's
// start.
#pragma once

namespace cvha {

// Checks a configured lock-disk device: the device check, then the head
// check that lists the local node. False after the messages of the failed
// check (the caller reports that lockdiskd cannot be set up).
[[nodiscard]] bool lockdisk_check(const char* device);

// Loads the ipv6 module when lsmod does not list it; never fails the start.
void load_ipv6();

}  // namespace cvha
