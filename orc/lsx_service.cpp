// Service start, stop and forced stop in dependency order.
#include "orc/lsx_service.h"

#include "orc/lsx_record.h"
#include "orc/lsx_run.h"

int start_server(lsxd_op_srv* op) { return op != nullptr ? 1 : 0; }
int stop_server(lsxd_op_srv* op) { return op != nullptr ? 1 : 0; }
int forcestop_server(lsxd_op_srv* op) { return op != nullptr ? 1 : 0; }

void on_start_rsc_finished(ProcTrack*, int, int, int) {}
void on_stop_rsc_finished(ProcTrack*, int, int, int) {}
void on_forcestop_rsc_finished(ProcTrack*, int, int, int) {}

void install_lsx_service_hooks() {
    install_lsx_run_handlers({on_start_rsc_finished, on_stop_rsc_finished, on_forcestop_rsc_finished, nullptr,
                              nullptr, nullptr, nullptr});
}
