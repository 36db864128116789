// corvaneha: the cluster communication daemon.
#include "commd/api_server.h"
#include "commd/daemon.h"

int main(int argc, char** argv) {
    api_install_hooks();
    return cvha::corvaneha_main(argc, argv);
}
