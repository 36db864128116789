// corvaneha: the cluster communication daemon.
#include "commd/compress.h"
#include "commd/daemon.h"
#include "commd/send.h"
#include "commd/ucast.h"

int main(int argc, char** argv) {
    register_ucast_media();
    cvha::install_send_hooks();
    init_msg_compression();
    return cvha::corvaneha_main(argc, argv);
}
