// corvaneha: the cluster communication daemon.
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/receive.h"
#include "commd/retransmit.h"

int main(int argc, char** argv) {
    cvha::daemon_hooks.register_message_handlers = cvha::register_message_handlers;
    cvha::daemon_hooks.read_child_dispatch = cvha::read_child_dispatch;
    cvha::daemon_hooks.init_message_history = cvha::init_msg_history;
    return cvha::corvaneha_main(argc, argv);
}
