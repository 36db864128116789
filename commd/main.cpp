// corvaneha: the cluster communication daemon.
#include <cstdlib>

#include "commd/compress.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/liveness.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/send.h"
#include "commd/ucast.h"

int main(int argc, char** argv) {
    register_ucast_media();
    cvha::install_send_hooks();
    cvha::install_liveness_hooks();
    cvha::daemon_hooks.register_message_handlers = cvha::register_message_handlers;
    cvha::daemon_hooks.read_child_dispatch = cvha::read_child_dispatch;
    cvha::daemon_hooks.init_message_history = cvha::init_msg_history;
    cvha::daemon_hooks.process_clustermsg = cvha::process_clustermsg;
    cvha::daemon_hooks.add2_xmit_hist = [](ha_msg* msg) {
        const char* seq = ha_msg_value(msg, F_SEQ);
        const std::uint64_t n = seq != nullptr ? std::strtoull(seq, nullptr, 16) : 0;
        cvha::add_msg_history(cvha::ha_msg_ptr(msg), n);
    };
    cvha::rexmit_hooks.send_cluster_msg = [](cvha::ha_msg_ptr msg) { return cvha::send_cluster_msg(msg.release()); };
    cvha::rexmit_hooks.send_to_media = [](const void* pkt, int len) {
        cvha::hb_new_ipcmsg(pkt, static_cast<std::size_t>(len));
    };
    init_msg_compression();
    return cvha::corvaneha_main(argc, argv);
}
