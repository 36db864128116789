// The cluster record reset between tests, with every main-loop timer it
// holds removed first: a timer left armed would fire into freed records in
// a later test of the same process.
#pragma once

#include <glib.h>

#include <memory>
#include <vector>

#include "clients/model.h"
#include "orc/membership.h"

namespace orc_test {

inline void drop_timer(guint* id) {
    // Tests with a fake clock hold ids that are no main-loop source.
    if (*id != 0) {
        if (GSource* s = g_main_context_find_source_by_id(nullptr, *id)) g_source_destroy(s);
    }
    *id = 0;
}

inline void reset_cluster() {
    auto drop_ops = [](std::vector<std::unique_ptr<s_op>>& ops) {
        for (auto& op : ops)
            for (auto& n : op->nodeops) drop_timer(&n->lsx_timer);
    };
    drop_ops(g_cl.op_buf);
    for (auto& g : g_cl.op_buf_dep) drop_ops(g->ops);
    if (g_cl.op_proc_dep) drop_ops(g_cl.op_proc_dep->ops);
    if (g_cl.op_new) drop_ops(g_cl.op_new->ops);
    for (auto& [name, op] : g_cl.op_proc)
        for (auto& n : op->nodeops) drop_timer(&n->lsx_timer);
    for (auto& s : g_cl.srv_list) drop_timer(&s->lock_timer);
    drop_timer(&g_cl.delay_timer);
    drop_timer(&g_cl.fence_timer);
    drop_timer(&g_cl.sync_timer);
    drop_timer(&g_cl.member_timer);
    drop_timer(&orc_settle_record().timer);
    g_cl = orc_cluster{};
}

}  // namespace orc_test
