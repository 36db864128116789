// cvhaopsrv: starts or stops the resources of one service, or of every
// service, on this node by running the resource agents itself, without orc.
// The exit status is the result (255 for -1).
#include <syslog.h>

#include <cstdio>
#include <string>

#include "admin/com_init.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "tools/cvhaopsrv/opsrv.h"

int main(int argc, char* argv[]) {
    const char* prog = argv[0];
    if (argc < 2 || argv[1][0] != '-') {
        if (argc >= 2) std::printf("Invalid argument -- '%s'\n", argv[1]);
        opsrv_usage(prog, false);
        return 255;
    }
    opsrv_local_node = ha_get_localnode();
    cvha::log_init("cvhaopsrv", LOG_LOCAL6, 0, false);

    const opsrv_cmd cmd = opsrv_parse(argc, argv);
    if (cmd.help) {
        opsrv_usage(prog, false);
        return 0;
    }
    if (cmd.error) {
        opsrv_usage(prog, true);
        return 255;
    }
    const std::string line = com_command_line(argc, argv);
    com_log_execute_cmd(line);
    int result = -1;
    if (cmd.command == opsrv_command::none) {
        opsrv_usage(prog, true);
    } else {
        result = opsrv_run(cmd.service, cmd.command == opsrv_command::stop, cmd.force);
    }
    // Only ok and error have their own words here.
    com_log_execute_result(line, result == 0 || result == -1 ? result : 1);
    return result & 0xff;
}
