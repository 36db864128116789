// The media's import table, filled from the start-up, configuration and
// signal units.
#include "commd/media_imports.h"

#include "commd/config.h"
#include "commd/daemon_state.h"
#include "commd/params.h"
#include "commd/signals.h"
#include "commd/ttylock.h"

namespace {

void set_last_wish(void (*fun)(int)) { cvha::localdie = fun; }

}  // namespace

hb_media_imports MediaImports = {
    GetParameterValue, add_medium,    ttylock, ttyunlock, StringToBaud,
    set_last_wish,     cvha::hb_signal_process_pending,
};
