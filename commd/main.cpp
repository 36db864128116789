// corvaneha: the cluster communication daemon.
#include "commd/api_server.h"
#include "commd/children.h"
#include "commd/panic.h"
#include "commd/compress.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/lockdisk.h"
#include "commd/mcast.h"
#include "commd/media_serial.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/send.h"
#include "commd/ucast.h"
#include "commd/worklink.h"
#include "commd/watchdog.h"

int main(int argc, char** argv) {
    register_ucast_media();
    register_mcast_media();
    register_serial_media();
    cvha::install_send_hooks();
    init_msg_compression();
    api_install_hooks();
    cvha::install_liveness_hooks();
    cvha::install_lockdisk_hooks();
    cvha::install_worklink_hooks();
    cvha::install_watchdog_hooks();
    cvha::install_children_hooks();
    cvha::install_panic_hooks();

    // Reception and retransmission, joined to the send path and the clients.
    cvha::daemon_hooks.register_message_handlers = cvha::register_message_handlers;
    cvha::daemon_hooks.init_message_history = cvha::init_msg_history;
    cvha::daemon_hooks.process_clustermsg = cvha::process_clustermsg;
    cvha::daemon_hooks.add2_xmit_hist = cvha::add2_xmit_hist;
    cvha::receive_hooks.deliver = api_corvaneha_monitor;
    cvha::receive_hooks.qcstatus_handler = [](const char* type, node_info* fromnode, std::uint64_t,
                                              std::uint64_t, const char*, ha_msg* msg) {
        HBDoMsg_T_QCSTATUS(type, fromnode, msg);
    };
    cvha::rexmit_hooks.send_cluster_msg = [](cvha::ha_msg_ptr msg) {
        return cvha::send_cluster_msg(msg.release());
    };
    cvha::rexmit_hooks.send_to_media = [](const void* pkt, int len) {
        cvha::hb_new_ipcmsg(pkt, static_cast<std::size_t>(len));
    };
    // Requests for numbers that stay missing go out on every liveness check.
    if (cvha::daemon_hooks.check_liveness == nullptr) {
        cvha::daemon_hooks.check_liveness = cvha::request_missing_rexmits;
    }
    api_send_cluster_msg = [](cvha::ha_msg_ptr msg, msg_origin origin) {
        return cvha::send_cluster_msg(msg.release(), origin);
    };
    return cvha::corvaneha_main(argc, argv);
}
