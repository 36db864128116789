// Operation timers of the executor: main-loop time-outs that kill the agent
// child of the matching progress with SIGKILL (to the pid only); the child's
// completion handler then sees signal 9 and treats it as a time-out.
#pragma once

#include <sys/types.h>

#include <glib.h>

#include "orc/lsx_record.h"

// Post-operation check periods (startanyway set, else) and the PubNIC watchdog.
inline constexpr guint LSX_POST_CHECK_FAST_MS = 200;
inline constexpr guint LSX_POST_CHECK_MS = 2000;
inline constexpr guint LSX_PUBNIC_WATCHDOG_MS = 16000;

// Arms the slot (cancelling what it held) for ms milliseconds.
void lsx_arm_timer(lsx_timer_slot* slot, guint ms, GSourceFunc fn, gpointer data);
// Cancels what the slot holds and sets it to LSX_NO_TIMER.
void lsx_cancel_timer(lsx_timer_slot* slot);

// Sends SIGKILL to pid when it is greater than 1 ("Cannot kill pid %d" when
// that fails for another reason than a process that is gone).
void lsx_kill_child(pid_t pid);

// Expiry callbacks (data: the service record for the service timers, the
// resource record for the resource timers); each returns FALSE.
gboolean check_server_timer_out(gpointer opsrv);
gboolean start_server_timer_out(gpointer opsrv);
gboolean stop_server_timer_out(gpointer opsrv);
gboolean forcestop_server_timer_out(gpointer opsrv);
gboolean start_resource_timer_out(gpointer oprsc);
gboolean stop_resource_timer_out(gpointer oprsc);
gboolean forcedstop_resource_timer_out(gpointer oprsc);
gboolean check_resource_single_timer_out(gpointer oprsc);
