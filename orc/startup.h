// Pieces of orc's process frame that tests reach.
#pragma once

#include <glib.h>

#include <functional>

// Whether the process of that pid is an orc (its /proc comm).
[[nodiscard]] bool pid_is_orc(int pid);

// Adds one main-loop timer of the period (ms) running the handler.
using timer_factory = std::function<void(guint period_ms, GSourceFunc handler)>;

// Arms the start-up timers through add_timer.
void arm_startup_timers(const timer_factory& add_timer);

// The timer handlers of the deploy tick and the sync flush.
gboolean deploy_tick(gpointer data);
gboolean sync_flush_tick(gpointer data);

// 1 when the installed mirror tools are other than version 8.3 (recorded
// when the mirror check is armed).
extern int drbd_tools_not83;
