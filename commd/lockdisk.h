// The lock-disk start-up check and the ipv6 module step of the daemon's
// start, plugged into the daemon through its hooks.
#pragma once

namespace cvha {

// Checks a configured lock-disk device: the device check, then the head
// check that lists the local node. False after the messages of the failed
// check (the caller reports that lockdiskd cannot be set up).
bool lockdisk_check(const char* device);

// Loads the ipv6 module when lsmod does not list it; never fails the start.
void load_ipv6();

// Sets daemon_hooks.lockdisk_check and daemon_hooks.load_ipv6.
void install_lockdisk_hooks();

}  // namespace cvha
