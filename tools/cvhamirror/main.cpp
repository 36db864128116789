// cvhamirror: administration of the replicated block devices (mirror
// resources) of the cluster. One command per run; the exit status is its
// result (-1 as 255).
#include <syslog.h>

#include <cstdio>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "common/log.h"
#include "tools/cvhamirror/mirror_cli.h"
#include "tools/cvhamirror/mirror_tool.h"

// Runs one mirror command: it sets up logging and the product type, refuses unsuitable lines, then
// passes the parsed command to mirror_run. The order of the tests on the parse result matters:
// help and -metadisk end the parse early and are answered before error and op are judged.
int main(int argc, char* argv[]) {
    cvha::log_init(argv[0], LOG_USER, 0, false);
    (void)com_init(0, 1);
    if (argc < 2) {
        mirror_tool_usage(argv[0], false, false);
        return 255;
    }
    if (com_product_type != 2 && com_product_type != 3 && com_product_type != 5) {
        std::fprintf(stderr, "The product is not a mirror version.\n");
        return 255;
    }
    if (argv[1][0] != '-') {
        std::fprintf(stderr, "Invalid argument -- '%s'\n", argv[1]);
        mirror_tool_usage(argv[0], false, false);
        return 255;
    }
    // argc - 1 leaves out the program, so -add needs nine words; count_allowed sets the same
    // limit, but this test answers with its own message.
    if (std::string(argv[1]) == "-add" && argc - 1 < 9) {
        std::fprintf(stderr, "Too few arguments!\n");
        mirror_tool_usage(argv[0], false, false);
        return 255;
    }
    const mirror_cmd cmd = mirror_parse(argc, argv);
    if (cmd.help) {
        mirror_tool_usage(argv[0], false, cmd.help_hidden);
        return 0;
    }
    if (cmd.metadisk) {
        std::printf("External metadata is not supported at present.\n");
        return 255;
    }
    if (cmd.error || cmd.op == mirror_op::none) {
        mirror_tool_usage(argv[0], true, false);
        return 255;
    }
    const bool logged = mirror_cmd_logged(cmd);
    const std::string line = com_command_line(argc, argv);
    if (logged) com_log_execute_cmd(line);
    // mirror_run can clear this flag to keep the result line out of the log.
    bool result_line = true;
    const int result = mirror_run(cmd, &result_line);
    if (logged && result_line) com_log_execute_result(line, result);
    return cli_exit_status(result);
}
