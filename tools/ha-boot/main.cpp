// ha-boot: starts the cluster software on one node or on every node of
// ha.cf, or (-ha-boot-only) on every node with automatic run switched off
// during the start. The command line and its outcome are logged; the exit
// status is the start's result.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/cli_display.h"
#include "admin/cluster_ctl.h"
#include "admin/com_init.h"
#include "common/log.h"

namespace {

constexpr const char* kModeOption = "-ha-boot-only";
constexpr int kMaxArgs = 2;  // words after the program name

enum Opt { OPT_DISPLAY = 1000, OPT_HELP, OPT_BOOT_ONLY };

const option kOptions[] = {
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"help", no_argument, nullptr, OPT_HELP},
    {"ha-boot-only", no_argument, nullptr, OPT_BOOT_ONLY},
    {nullptr, 0, nullptr, 0},
};

enum class Mode { start, display, boot_only };

struct Request {
    Mode mode = Mode::start;
    std::string node;  // empty: every node
    int no_mirror = 0;
    const char* display_word = nullptr;
    bool help = false;
};

// The words in order; false for a command error.
bool parse(int argc, char* argv[], Request& req) {
    bool display_open = false;  // -display may take the next word
    opterr = 0;
    int c;
    while ((c = getopt_long_only(argc, argv, "-", kOptions, nullptr)) != -1) {
        switch (c) {
        case 1: {
            const std::string word = optarg;
            const bool first = optind - 1 == 1;
            if (display_open && req.display_word == nullptr) {
                req.display_word = optarg;
            } else if (first && req.mode == Mode::start) {
                // "1" alone: every node without mirror handling.
                if (word == "1" && argc == 2) req.no_mirror = 1;
                else req.node = word.substr(0, COM_LOCAL_NODE_MAX);
            } else if (!first && word == "1" && req.mode != Mode::display &&
                       (!req.node.empty() || req.mode == Mode::boot_only) && req.no_mirror == 0) {
                req.no_mirror = 1;
            } else {
                return false;
            }
            display_open = false;
            break;
        }
        case OPT_HELP:
            req.help = true;
            return true;
        case OPT_DISPLAY:
        case OPT_BOOT_ONLY:
            if (req.mode != Mode::start || !req.node.empty() || req.no_mirror != 0) return false;
            req.mode = c == OPT_DISPLAY ? Mode::display : Mode::boot_only;
            if (c == OPT_DISPLAY) {
                req.display_word = optarg;
                display_open = optarg == nullptr;
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    cvha::log_init(prog != nullptr ? prog : "ha-boot", LOG_LOCAL6, 0, false);
    (void)com_init(1, 1);  // only the mirror version class can fail; the start needs none
    if (argc - 1 > kMaxArgs) {
        std::printf("Too more arguments!\n");
        print_start_stop_usage(prog, false, kModeOption);
        return 255;
    }
    Request req;
    if (!parse(argc, argv, req)) {
        print_start_stop_usage(prog, true, kModeOption);
        return 255;
    }
    if (req.help) {
        print_start_stop_usage(prog, false, kModeOption);
        return 0;
    }
    const std::string line = com_command_line(argc, argv);
    com_log_execute_cmd(line);
    int result = 0;
    switch (req.mode) {
    case Mode::display:
        result = start_stop_display(req.display_word, kModeOption);
        break;
    case Mode::boot_only:
        result = cluster_start_without_auto_run(req.no_mirror);
        break;
    case Mode::start:
        result = cli_cluster_start(req.node, req.no_mirror);
        break;
    }
    com_log_execute_result(line, result);
    return cli_exit_status(result);
}
