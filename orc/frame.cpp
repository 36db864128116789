// The daemon's main loop and the end of a shutdown.
#include "orc/orc.h"

namespace {
GMainLoop* g_mainloop = nullptr;
}  // namespace

GMainLoop* orc_mainloop() { return g_mainloop; }

int orc_finish_shutdown() { return 1; }
