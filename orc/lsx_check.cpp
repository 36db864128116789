// Check rounds and the post-operation check of the executor.
#include "orc/lsx_check.h"

#include "orc/lsx_record.h"

gboolean check_srv_hook(gpointer) { return TRUE; }
int check_server(lsxd_op_srv*) { return 1; }
void on_check_rsc_op_finished(ProcTrack*, int, int, int) {}
void check_srv_done(lsxd_op_srv*) {}
void check_srv_fail_count(lsxd_op_srv*) {}
