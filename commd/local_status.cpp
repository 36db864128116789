// The local node's status messages: built here, sent through the send-path
// seam, so the units that report a status change need not reach the media.
#include "commd/local_status.h"

#include <cstdio>
#include <cstring>

#include "commd/config_record.h"
#include "commd/hooks.h"
#include "common/ha_msg_ptr.h"

namespace cvha {

int send_local_status() {
    if (curnode == nullptr) return 0;
    ha_msg_ptr m = make_ha_msg();
    if (!m) {
        cl_log(LOG_ERR, "Cannot send local status.");
        return 0;
    }
    char dt[32];
    std::snprintf(dt, sizeof dt, "%lx", static_cast<unsigned long>(longclockto_ms(curnode->dead_time)));
    if (ha_msg_add(m.get(), F_TYPE, T_STATUS) != HA_OK ||
        ha_msg_add(m.get(), F_STATUS, curnode->status.c_str()) != HA_OK || ha_msg_add(m.get(), F_DT, dt) != HA_OK) {
        cl_log(LOG_ERR, "send_local_status: Cannot create local status msg");
        return 0;
    }
    return ops_send_cluster_msg(m.release());
}

int update_local_status(const char* status) {
    const size_t len = status != nullptr ? std::strlen(status) : 0;
    if (curnode == nullptr || len < 2 || len >= STATUSLENG || curnode->status == status) {
        cl_log(LOG_DEBUG, "Unable to set local status to: %s", status != nullptr ? status : "(null)");
        return 0;
    }
    curnode->status = status;
    (void)send_local_status();  // logged; the next keepalive carries the new status
    cl_log(LOG_DEBUG, "Local status now set to: '%s'", status);
    return 1;
}

}  // namespace cvha
