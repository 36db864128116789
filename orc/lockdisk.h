// orc's use of the lock disk through lockdiskd.
#pragma once

#include "clients/qdisk_client.h"

// 1 when a lock disk is used, else 0: asked of ha.cf once, then kept.
[[nodiscard]] int check_qdisk_enabled();
// Tests: the next check_qdisk_enabled() reads ha.cf again.
void lockdisk_forget_check();
// One sign-on to lockdiskd, its callback channel added to the main loop: 1, or 0.
[[nodiscard]] int signon_lockdiskd();
// Leaves lockdiskd: the callback watch removed, the handle signed off and freed.
void lockdisk_signoff();
// 1 when the lock disk shows the lock key ("service" or "service:instance")
// held by the node, else 0; 0 at once when no lock disk is used.
[[nodiscard]] int qdisk_service_status(const char* srv, const char* node);
// Locks or unlocks a service on the lock disk under its key: HA_OK or HA_FAIL.
[[nodiscard]] int orc_qdisk_lock_srv(const char* key);
[[nodiscard]] int orc_qdisk_unlock_srv(const char* key);
