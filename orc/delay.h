// Delayed distribution: after a membership change (mode 2) or a public-NIC
// change (mode 1) the master waits up to a maximum for the nodes' probe
// results, then redistributes every service. The arming lives with its
// callers; this unit holds the maximum and the 1000 ms tick.
#pragma once

// Stores the maximum delay in seconds ("Event_Orc: set max delay time: %d").
void set_delay_max_time(int seconds);

// One tick of the "delay distribute" timer in the given mode: 1 keep
// ticking, 0 stop (the distribution ran, was skipped or was cancelled).
[[nodiscard]] int delay_auto_distribute(int mode);

// Arms the "delay distribute" tick (1000 ms) after a public-NIC change with a
// 5-second maximum, unless the tick already runs: true when it was armed.
bool delay_distribute_by_pubnic();
