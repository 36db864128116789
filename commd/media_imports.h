// The operations the daemon hands to its media, in the order the media
// expect them: parameters, registering a medium, tty locks, baud rates, the
// last-wish hook and pending-signal processing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "commd/media.h"

struct hb_media_imports {
    std::optional<std::string> (*ParamValue)(const std::string& name);
    int (*RegisterNewMedium)(std::unique_ptr<comm_medium> mp);
    // tty locks (commd/ttylock.h): 0 locked or unlocked, -1 refused.
    int (*devlock)(const char* device);
    int (*devunlock)(const char* device);
    int (*StrToBaud)(const char* text);
    void (*RegisterCleanup)(void (*fun)(int));
    void (*CheckForEvents)();
};

extern hb_media_imports MediaImports;
