// Command-line frame of the administration tools.
#include "admin/tool_cli.h"

#include <syslog.h>

#include <cstdio>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "common/log.h"

// Takes a tool's raw words to an exit status: tool_start refuses bad words through
// tool_check_words before it opens the log, and tool_run_logged then puts one log record before
// the chosen operation and one after it. Every refusal prints the usage through the caller's
// callback and ends with 255, while 0 means that parsing may go on. Messages go to standard
// output.
void tool_usage(const char* program, bool error, const std::vector<const char*>& lines) {
    if (error) {
        std::printf("Command error!\n");
    }
    if (program != nullptr) {
        std::printf("Usage: %s [OPTION][ARGUMENT]...\n", program);
    } else {
        std::printf("Usage:\n");
    }
    for (const char* l : lines) {
        std::printf("%s\n", l);
    }
}

int tool_check_words(int argc, char* argv[], int max_argc, void (*usage)(const char* program, bool error)) {
    const char* prog = argv[0];
    if (argc < 2) {
        usage(prog, false);
        return 255;
    }
    // The program name counts as a word: with max_argc 3, a program and two words pass, and a
    // third word is refused.
    if (argc > max_argc) {
        std::printf("Too more arguments!\n");
        usage(prog, false);
        return 255;
    }
    if (argv[1][0] != '-') {
        std::printf("Invalid argument -- '%s'\n", argv[1]);
        usage(prog, false);
        return 255;
    }
    return 0;
}

int tool_start(int argc, char* argv[], int max_argc, void (*usage)(const char* program, bool error)) {
    if (const int status = tool_check_words(argc, argv, max_argc, usage); status != 0) return status;
    cvha::log_init(argv[0], LOG_LOCAL6, 0, false);
    (void)com_init(1, 1);  // only the mirror version, which these tools do not use, can fail
    return 0;
}

int tool_run_logged(const std::vector<std::string>& args, const std::function<int()>& operation) {
    std::vector<char*> given;
    for (const auto& a : args) {
        given.push_back(const_cast<char*>(a.c_str()));
    }
    const std::string line = com_command_line(static_cast<int>(given.size()), given.data());
    com_log_execute_cmd(line);
    const int result = operation();
    com_log_execute_result(line, result);
    // The log gets the operation's raw result; only the caller sees the converted exit status.
    return cli_exit_status(result);
}
