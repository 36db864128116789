// The lock-disk start-up check (device, then the disk's head) that must pass
// before lockdiskd is started, and loading the ipv6 module at start.
#include "commd/lockdisk.h"

#include <cstdio>

#include "common/glue.h"
#include "common/qdisk.h"
#include "common/sysprobe.h"

namespace cvha {

namespace {
constexpr const char* kEvent = "Event_HB";
}  // namespace

bool lockdisk_check(const char* device) {
    if (device == nullptr || disk_validate(device) != 1) {
        std::fprintf(stderr, "Disk %s is not valid.\n", device != nullptr ? device : "");
        cl_perror("%s disk %s is not valid", kEvent, device != nullptr ? device : "");
        return false;
    }
    if (qdisk_check(device) != 0) {
        std::fprintf(stderr, "Disk %s dose not match ID of lock disk.\n", device);
        cl_log(LOG_ERR, "%s qdisk %s dose not match ID", kEvent, device);
        return false;
    }
    return true;
}

void load_ipv6() {
    // Best effort: without the module the IPv6 media report their own failure.
    if (check_module_insmod("ipv6") == 1) (void)insmod_module("ipv6");
}

}  // namespace cvha
