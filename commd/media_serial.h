// The `serial` heartbeat medium: a tty line between two nodes carrying each
// message as classic text between ">>>" and "<<<" lines, written in 512-byte
// fragments paced to the line speed.
#pragma once

#include <string>

#include "commd/media.h"

extern const medium_ops serialOps;

// Registers the kind under the `serial` directive; call before reading ha.cf.
void register_serial_media();

// Bytes written per fragment.
inline constexpr int SERIAL_FRAGSIZE = 512;

// Sets this process's pause between two fragments from a rate text: the time
// 512 bytes take at that rate, in microseconds (213333 at "19200"). A rate
// below 300 logs "compute_fragment_write_delay: invalid baud rate(<text>)"
// and keeps the previous pause. Returns the pause in force.
long compute_fragment_write_delay(const std::string& baud);

// The pause between fragments (usleep by default; tests watch the fragments
// through their own).
extern void (*serial_fragment_pause)(long usec);
