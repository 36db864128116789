// corvaneha: the cluster communication daemon.
#include "commd/api_server.h"
#include "common/msg_compress.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/mcast.h"
#include "commd/media_serial.h"
#include "commd/send.h"
#include "commd/ucast.h"

// Registers the heartbeat media kinds and sets up message compression, then gives the daemon its
// functions for child traffic, sending and client delivery and runs it; registration comes first
// because the kinds must be known before ha.cf is read.
int main(int argc, char** argv) {
    register_ucast_media();
    register_mcast_media();
    register_serial_media();
    init_msg_compression();

    cvha::DaemonOps ops;
    ops.write_child = cvha::write_child;
    ops.read_child = cvha::read_child;
    ops.read_child_dispatch = cvha::read_child_dispatch;
    ops.send_cluster_msg = [](ha_msg* msg, msg_origin origin) { return cvha::send_cluster_msg(msg, origin); };
    ops.send_to_media = [](const void* pkt, std::size_t len) { cvha::hb_new_ipcmsg(pkt, len); };
    ops.deliver = api_corvaneha_monitor;
    cvha::set_daemon_ops(ops);
    return cvha::corvaneha_main(argc, argv);
}
