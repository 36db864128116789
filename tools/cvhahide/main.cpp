// cvhahide: adds, changes, deletes and lists the hidden switches of
// /etc/ha.d/hide.cf (and the congestion key of /etc/ha.d/.mirror_conn) and
// sends the file to every node. Exit 0 on success, 255 on failure.
#include <syslog.h>

#include <cstdio>
#include <string>

#include "admin/com_init.h"
#include "common/log.h"
#include "tools/cvhahide/hide.h"

int main(int argc, char* argv[]) {
    const char* prog = argv[0];
    if (argc < 2) {
        hide_usage(prog, false);
        return 255;
    }
    if (argc > 5) {
        std::printf("Too more arguments!\n");
        hide_usage(prog, false);
        return 255;
    }
    cvha::log_init(prog, LOG_LOCAL6, 0, false);
    (void)com_init(1, 1);  // ends the process when the product type cannot be read

    const hide_cmd cmd = hide_parse(argc, argv);
    if (cmd.help) {
        hide_usage(prog, false);
        return 0;
    }
    if (cmd.error || cmd.mode == hide_mode::none) {
        hide_usage(prog, true);
        return 255;
    }
    const std::string line = com_command_line(argc, argv);
    if (!cmd.nonlog) com_log_execute_cmd(line);
    int result = -1;
    switch (cmd.mode) {
    case hide_mode::add: result = hide_add(cmd.key, cmd.value); break;
    case hide_mode::del: result = hide_delete(cmd.key); break;
    case hide_mode::display: result = hide_display(cmd.display); break;
    case hide_mode::none: break;
    }
    if (!cmd.nonlog) com_log_execute_result(line, result);
    return result == 0 ? 0 : 255;
}
