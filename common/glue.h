// The one place that includes cluster-glue's C headers. They use `private`
// as a parameter name, which C++ reserves, so it is renamed around them.
#pragma once

#include <glib.h>
#include <syslog.h>

extern "C" {
#define private private_
#include <heartbeat/ha_msg.h>
#include <heartbeat/compress.h>
#include <clplumbing/netstring.h>
#include <clplumbing/cl_log.h>
#include <clplumbing/cl_signal.h>
#include <clplumbing/cl_pidfile.h>
#include <clplumbing/cl_uuid.h>
#include <clplumbing/ipc.h>
#include <clplumbing/GSource.h>
#include <clplumbing/Gmain_timeout.h>
#include <clplumbing/proctrack.h>
#include <clplumbing/realtime.h>
#include <clplumbing/longclock.h>
#include <clplumbing/cl_misc.h>
#include <clplumbing/cl_random.h>
#include <clplumbing/uids.h>
#include <clplumbing/coredumps.h>
#include <clplumbing/cl_syslog.h>
#ifdef CVHA_GLUE_PILS
// Only plugin modules define this: the plugin loader's headers need ltdl,
// and name a field `typename`.
#define typename typename_
#include <pils/plugin.h>
#include <pils/interface.h>
#include <pils/generic.h>
#undef typename
#endif
#undef private
}
