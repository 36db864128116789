// The executor's intake of the master's orders: at most one operation per
// service at a time, orders for a busy service postponed in arrival order and
// replayed when its operation ends, and the completion functions that end an
// ordered operation and answer the master.
#pragma once

#include <cstddef>

#include "common/ha_msg_ptr.h"
#include "orc/lsx_report.h"

struct lsx_srv;
struct lsxd_op_srv;

// Reply kinds of update_srv_done (the kinds of "n_srv_ret").
inline constexpr int LSX_REPLY_ACK = LSX_RET_DEPLOY;  // the order needed no operation
inline constexpr int LSX_REPLY_START = LSX_RET_START;  // a start ended
inline constexpr int LSX_REPLY_STOP = LSX_RET_STOP;    // a stop ended

// process_msg (the intake, owning the copy) is declared in orc/messages.h.

// Takes the oldest postponed order of the service out of the list and runs
// process_msg on it; while that order is dropped and the service stays idle
// with orders waiting, goes on with the next one.
void replay_postponed(lsx_srv* srv);

// Ends an ordered start or stop (or an order that needed none) and answers
// the master with "n_srv_ret" of the kind; a stop of the shutdown's stop list
// goes back to the list instead, unanswered.
void update_srv_done(lsxd_op_srv* opsrv, int kind);
// Ends an "n_srv_stable" order and answers with "n_srv_stable_ret".
void stable_srv_done(lsxd_op_srv* opsrv);
// Ends an "n_mgmt" order and answers with "n_mgmt_ret".
void mgmt_srv_done(lsxd_op_srv* opsrv);

// Unlocks the service on the lock disk under its key ("service" or
// "service:instance") and logs the result.
void lsx_unlock_service(const lsxd_op_srv* op);

// Number of postponed orders (all services).
[[nodiscard]] std::size_t lsx_postponed_count();
// Drops every postponed order (executor teardown).
void lsx_postponed_clear();
