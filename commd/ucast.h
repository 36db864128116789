// The unicast heartbeat media: `ucast` (UDP over IPv4) and `ucast6` (UDP over
// IPv6), one medium per target, each bound to its device.
#pragma once

#include "commd/media.h"

extern const medium_ops ucastOps;
extern const medium_ops ucast6Ops;

// Registers both kinds under their directives; call before reading ha.cf.
void register_ucast_media();

// Size of each kind's packet buffer: a datagram of up to this minus one bytes
// is read whole.
inline constexpr int UCAST_PKT_BUF = 262144;
