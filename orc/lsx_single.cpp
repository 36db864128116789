// Single-resource operations of the executor.
#include "orc/lsx_single.h"

#include "orc/lsx_record.h"
#include "orc/orc.h"

void on_msg_update_rsc(ha_msg*) {}
gboolean check_rsc_hook(gpointer) { return TRUE; }
void on_start_rsc_finished_single(ProcTrack*, int, int, int) {}
void on_stop_rsc_finished_single(ProcTrack*, int, int, int) {}
void on_forcestop_rsc_finished_single(ProcTrack*, int, int, int) {}
void on_check_rsc_finished_single(ProcTrack*, int, int, int) {}
void update_rsc_done(lsxd_op_rsc*) {}
