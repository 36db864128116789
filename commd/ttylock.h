// UUCP-style locks of tty devices: /var/lock/LCK..<device>, holding the
// locking process's pid as ten ASCII digits and a newline. cluster-glue as
// packaged here exports no tty locks, so the daemon keeps its own.
#pragma once

#include <string>

// The lock file of a device: its path with symbolic links resolved, the part
// after "/dev/" (else the last component) with '/' turned into '_', e.g.
// "/dev/pts/3" -> "/var/lock/LCK..pts_3".
std::string tty_lock_path(const char* device);

// Locks a device for this process: 0 locked (also when this process holds it
// already), -1 when a live process holds it or the lock file cannot be made.
// A lock naming a process that no longer exists is stale and taken over.
// The lock is kept until ttyunlock, or until this process exits normally
// (exit() or a return from main): processes forked from it share the device
// but neither hold nor remove the lock.
[[nodiscard]] int ttylock(const char* device);

// Removes this process's lock of a device: 0 removed, -1 none or another's.
[[nodiscard]] int ttyunlock(const char* device);
