// Command line of ha-boot and ha-halt. Both take at most two words: a node
// name (ha-boot also "1" for no mirror handling), -display [code], -help, and
// their special sequence (-ha-boot-only, -ha-halt-only).
#include "admin/start_stop_tool.h"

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

constexpr int kMaxArgs = 2;  // words after the program name

enum Opt { OPT_DISPLAY = 1000, OPT_HELP, OPT_SPECIAL };

enum class Mode { plain, display, special };

struct Request {
    Mode mode = Mode::plain;
    std::string node;  // empty: every node
    int no_mirror = 0;
    const char* display_word = nullptr;
    bool help = false;
};

const char* special_option(start_stop_tool tool) {
    return tool == start_stop_tool::boot ? "-ha-boot-only" : "-ha-halt-only";
}

void print_usage(start_stop_tool tool, const char* program, bool error) {
    if (error) std::printf("Command error!\n");
    if (program != nullptr) std::printf("Usage: %s [OPTION][ARGUMENT]...\n", program);
    else std::printf("Usage:\n");
    std::printf("\t [node name]\n");
    std::printf("\t -display [code]\n");
    std::printf("\t %s\n", special_option(tool));
    std::printf("\t -help\n");
}

int display(start_stop_tool tool, const char* word) {
    if (word == nullptr || std::strcmp(word, "code") == 0) {
        print_return_code_table();
        return 0;
    }
    std::fprintf(stderr, "Argument error.\n");
    print_usage(tool, nullptr, false);
    return -1;
}

// A word without "-" at position pos (1 or 2). ha-boot: the first is the
// node, but "1" alone means every node without mirror handling; a second
// "1" after a node or the special option asks for no mirror handling.
// ha-halt takes its node before the parse and passes other words over.
bool take_word(start_stop_tool tool, int argc, int pos, const char* word, Request& req) {
    if (tool == start_stop_tool::halt) return true;
    const std::string w = word;
    if (pos == 1 && req.mode == Mode::plain) {
        if (w == "1" && argc == 2) req.no_mirror = 1;
        else req.node = w.substr(0, COM_LOCAL_NODE_MAX);
        return true;
    }
    if (pos == 2 && w == "1" && req.no_mirror == 0 && (!req.node.empty() || req.mode == Mode::special)) {
        req.no_mirror = 1;
        return true;
    }
    return false;
}

// False for a command error.
bool parse(start_stop_tool tool, int argc, char* argv[], Request& req) {
    if (tool == start_stop_tool::halt && argc == 2 && argv[1][0] != '-') {
        req.node = std::string(argv[1]).substr(0, COM_LOCAL_NODE_MAX);
        return true;
    }
    const option options[] = {
        {"display", optional_argument, nullptr, OPT_DISPLAY},
        {"help", no_argument, nullptr, OPT_HELP},
        {special_option(tool) + 1, no_argument, nullptr, OPT_SPECIAL},
        {nullptr, 0, nullptr, 0},
    };
    bool display_open = false;  // -display may take the next word
    opterr = 0;
    int c;
    // "-": words without "-" come back in their place, as option 1.
    while ((c = getopt_long_only(argc, argv, "-", options, nullptr)) != -1) {
        switch (c) {
        case 1:
            if (display_open && req.display_word == nullptr) {
                req.display_word = optarg;
            } else if (!take_word(tool, argc, optind - 1, optarg, req)) {
                return false;
            }
            display_open = false;
            break;
        case OPT_HELP:
            req.help = true;
            return true;
        case OPT_DISPLAY:
        case OPT_SPECIAL:
            // One mode, and none after a node or the no-mirror word.
            if (req.mode != Mode::plain || !req.node.empty() || req.no_mirror != 0) return false;
            req.mode = c == OPT_DISPLAY ? Mode::display : Mode::special;
            if (c == OPT_DISPLAY) {
                req.display_word = optarg;
                display_open = optarg == nullptr;
            }
            break;
        default:
            return false;
        }
    }
    // ha-halt: words that name neither a node nor a mode.
    return tool == start_stop_tool::boot || argc == 1 || req.mode != Mode::plain;
}

int run(start_stop_tool tool, const Request& req) {
    const bool boot = tool == start_stop_tool::boot;
    switch (req.mode) {
    case Mode::display:
        return display(tool, req.display_word);
    case Mode::special:
        return boot ? cluster_start_without_auto_run(req.no_mirror) : cluster_stop_keeping_services();
    case Mode::plain:
        break;
    }
    return boot ? cli_cluster_start(req.node, req.no_mirror) : cli_cluster_stop(req.node);
}

}  // namespace

int start_stop_tool_main(start_stop_tool tool, int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    const char* entity = prog != nullptr ? prog : (tool == start_stop_tool::boot ? "ha-boot" : "ha-halt");
    cvha::log_init(entity, LOG_LOCAL6, 0, false);
    (void)com_init(1, 1);  // only the mirror version class can fail; nothing here needs it
    if (argc - 1 > kMaxArgs) {
        std::printf("Too more arguments!\n");
        print_usage(tool, prog, false);
        return 255;
    }
    Request req;
    if (!parse(tool, argc, argv, req)) {
        print_usage(tool, prog, true);
        return 255;
    }
    if (req.help) {
        print_usage(tool, prog, false);
        return 0;
    }
    const std::string line = com_command_line(argc, argv);
    com_log_execute_cmd(line);
    const int result = run(tool, req);
    com_log_execute_result(line, result);
    return cli_exit_status(result);
}
