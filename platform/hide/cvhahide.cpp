// cvhahide stand-in: only what the resource manager runs while a mirror link
// is congested, "-add mirror_conn <value> [-nonlog]" and "-delete mirror_conn
// [-nonlog]". The key lives in /etc/ha.d/.mirror_conn, changed here and on
// every other node through the key/value file save-and-send. Exit 0 on
// success, 255 on failure or for any other command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/com_init.h"
#include "admin/kvfile.h"
#include "common/cf_keys.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/paths.h"

namespace {

constexpr int EXIT_FAILED = 255;

int usage(const char* prog) {
    std::fprintf(stderr, "Command error!\nUsage: %s [OPTION][ARGUMENT]...\n\t -add <key> <value>\n\t -delete <key>\n",
                 prog);
    return EXIT_FAILED;
}

int add_mirror_conn(const std::string& value) {
    if (write_kv_file(cvha::MIRROR_CONN, {kv_t{cvha::MIRROR_CONN_KEY, value}}) != 0) return -1;
    // The other nodes learn it when they can; the outcome is the local write.
    (void)com_sync_file_to_cluster(cvha::MIRROR_CONN);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool nonlog = !args.empty() && args.back() == "-nonlog";
    if (nonlog) args.pop_back();
    const bool add = args.size() == 3 && args[0] == "-add";
    const bool del = args.size() == 2 && args[0] == "-delete";
    if ((!add && !del) || args[1] != cvha::MIRROR_CONN_KEY) return usage(argv[0]);

    cvha::log_init(argv[0], LOG_LOCAL6, 0, false);
    (void)com_init(0, 1);  // ends the process when the product type cannot be read
    const std::string line = com_command_line(argc, argv);
    if (!nonlog) com_log_execute_cmd(line);
    const int result = add ? add_mirror_conn(args[2]) : com_remove_file_on_cluster(cvha::MIRROR_CONN);
    if (!nonlog) com_log_execute_result(line, result);
    return result == 0 ? 0 : EXIT_FAILED;
}
