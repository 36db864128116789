// ha-halt: stops the cluster software on one node or on every node of
// ha.cf, or (-ha-halt-only) on every node with the services taken out of
// management first and enabled again afterwards. The command line and its
// outcome are logged; the exit status is the stop's result.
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

constexpr const char* kModeOption = "-ha-halt-only";
constexpr int kMaxArgs = 2;  // words after the program name

enum Opt { OPT_DISPLAY = 1000, OPT_HELP, OPT_HALT_ONLY };

const option kOptions[] = {
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"help", no_argument, nullptr, OPT_HELP},
    {"ha-halt-only", no_argument, nullptr, OPT_HALT_ONLY},
    {nullptr, 0, nullptr, 0},
};

enum class Mode { stop, display, halt_only };

struct Request {
    Mode mode = Mode::stop;
    std::string node;  // empty: every node
    const char* display_word = nullptr;
    bool help = false;
};

// A word without "-" is the node only when it is the only word; otherwise
// such words are passed over (but for the word of -display) and only the
// options count. False for a command error.
bool parse(int argc, char* argv[], Request& req) {
    if (argc == 2 && argv[1][0] != '-') {
        req.node = std::string(argv[1]).substr(0, COM_LOCAL_NODE_MAX);
        return true;
    }
    bool display_open = false;
    opterr = 0;
    int c;
    while ((c = getopt_long_only(argc, argv, "-", kOptions, nullptr)) != -1) {
        switch (c) {
        case 1:
            if (display_open && req.display_word == nullptr) req.display_word = optarg;
            display_open = false;
            break;
        case OPT_HELP:
            req.help = true;
            return true;
        case OPT_DISPLAY:
        case OPT_HALT_ONLY:
            if (req.mode != Mode::stop) return false;
            req.mode = c == OPT_DISPLAY ? Mode::display : Mode::halt_only;
            if (c == OPT_DISPLAY) {
                req.display_word = optarg;
                display_open = optarg == nullptr;
            }
            break;
        default:
            return false;
        }
    }
    // Words that name neither a node nor a mode.
    return argc == 1 || req.mode != Mode::stop;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    cvha::log_init(prog != nullptr ? prog : "ha-halt", LOG_LOCAL6, 0, false);
    (void)com_init(1, 1);  // only the mirror version class can fail; the stop needs none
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
    case Mode::halt_only:
        result = cluster_stop_keeping_services();
        break;
    case Mode::stop:
        result = cli_cluster_stop(req.node);
        break;
    }
    com_log_execute_result(line, result);
    return cli_exit_status(result);
}
