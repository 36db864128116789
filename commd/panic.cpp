// Kernel-panic handling of the master. The trap goes out before the panic so
// the other nodes learn why this node is about to vanish; should the panic
// not take the node down, the shutdown and the reboot still do.
#include "commd/panic.h"

#include <ctime>
#include <cstring>
#include <string>

#include "commd/config.h"
#include "commd/hooks.h"
#include "common/cfreader.h"
#include "common/kernel_panic.h"
#include "common/trap.h"
#include "common/util.h"

namespace cvha {

namespace {

bool panic_enabled = false;

constexpr int KERNEL_PANIC_REBOOT = 242;
constexpr const char* KP_TRAP_TYPE = "18";
constexpr const char* KP_OCCUR_REASON = "14";

}  // namespace

ha_msg_ptr snmp_construct_trap_msg2(const std::string& system_type, const std::string& node_name,
                                    const std::string& occur_node, const std::string& message,
                                    const std::string& event_time) {
    ha_msg_ptr msg = make_ha_msg();
    if (!msg) {
        if (debug_level > 0) cl_log(LOG_DEBUG, "ERROR, %s: ha_msg_new error", "snmp_construct_trap_msg2");
        return {};
    }
    const std::string now = std::to_string(static_cast<long long>(time(nullptr)));
    const bool ok = snmp_add_msg_fields(msg.get(), {
                                                       {F_TYPE, "F_TYPE", T_SNMP_KP_TRAP},
                                                       {F_SNMP_TRAP_TYPE, "SNMP_TRAP_TYPE", KP_TRAP_TYPE},
                                                       {F_SNMP_OCCUR_REASON, "SNMP_OCCUR_REASON", KP_OCCUR_REASON},
                                                       {F_SNMP_ENTITY_SUBTYPE, "SNMP_ENTITY_SUBTYPE", system_type},
                                                       {F_SNMP_ENTITY_NAME, "SNMP_ENTITY_NAME", node_name},
                                                       {F_SNMP_TRAP_OCCUR_NODE, "SNMP_TRAP_OCCUR_NODE", occur_node},
                                                       {F_SNMP_MESSAGE, "SNMP_MESSAGE", message},
                                                       {F_SNMP_EVENT_TIME, "SNMP_EVENT_TIME", event_time},
                                                       {F_SNMP_OCCUR_TIME, "SNMP_OCCUR_TIME", now},
                                                   });
    return ok ? std::move(msg) : ha_msg_ptr{};
}

void kernel_panic_timer() {
    panic_enabled = is_kernel_panic_enabled() == 1 && kernel_panic_init() == 1;
    cl_log(LOG_INFO, "kernel panic %s now", panic_enabled ? "Enabled" : "Disabled");
}

bool kernel_panic_enabled() { return panic_enabled; }
void set_kernel_panic_enabled(bool on) { panic_enabled = on; }

void kernel_panic_path(const char* text) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", text != nullptr ? text : "");
    const std::string event_time = snmp_get_event_time();
    const std::string system_type = snmp_get_system_type();
    if (ha_msg_ptr msg = snmp_construct_trap_msg2(system_type, localnodename, localnodename, buf,
                                                  event_time)) {
        (void)ops_send_cluster_msg(msg.release());  // the panic follows either way
        cl_log(LOG_INFO, "************** kill -9 process, sent out kernel panic msg to another node");
    }
    cl_log(LOG_ERR, "Event_Snmp: %s", buf);
    kernel_panic(KERNEL_PANIC_REBOOT, buf, static_cast<int>(std::strlen(buf)));
}

// Nothing is left to do when the reboot fails: the panic record and the log say what happened.
void reboot_node() { (void)cshell_system_p("reboot", 0); }

}  // namespace cvha
