// Lock-disk client: the configuration test of whether a lock disk is used.
#include "clients/qdisk_client.h"

#include "common/glue.h"
#include "common/nodeinfo.h"
#include "common/paths.h"

int check_qdisk_enabled(std::string& device) {
    std::string found;
    if (read_qdisk_from_hacf(cvha::HA_CF, found) != 0 || found.empty()) {
        device.clear();
        cl_log(LOG_INFO, "%s qdisk is disabled", "Event_Nq:");
        return 0;
    }
    device = found.substr(0, QDISK_DEVICE_MAX);
    cl_log(LOG_INFO, "%s qdisk enabled, device %s", "Event_Nq:", device.c_str());
    return 1;
}
