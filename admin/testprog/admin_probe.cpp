// Test driver for the multi-node tests: runs one operation of the
// administration library on a test host and exits with its result.
//   admin_probe modify PATH KEY VALUE     modify_kv_in_file
//   admin_probe printf-all VALUE FILE     "printf %s VALUE > FILE" on every node
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/com_init.h"
#include "admin/kvfile.h"
#include "admin/remote_exec.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/shellword.h"

int main(int argc, char** argv) {
    cvha::log_init("admin_probe", LOG_LOCAL6, 0, false);
    com_init(0, 0);
    if (argc == 5 && std::strcmp(argv[1], "modify") == 0) {
        return modify_kv_in_file(argv[2], argv[3], argv[4]) & 0xff;
    }
    if (argc == 4 && std::strcmp(argv[1], "printf-all") == 0) {
        const std::string cmd = "printf %s " + cvha::shell_quote(argv[2]) + " > " + cvha::shell_quote(argv[3]);
        return com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 1) & 0xff;
    }
    std::fprintf(stderr, "usage: admin_probe modify PATH KEY VALUE | printf-all VALUE FILE\n");
    return 2;
}
