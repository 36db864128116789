// cvhastat: answers one question about the running cluster per call from the
// cluster state file and returns the answer as its exit status (200 when the
// cluster does not run here, 255 for an error), or prints the status table.
#include <getopt.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/product_type.h"
#include "tools/cvhastat/status_query.h"
#include "tools/cvhastat/status_table.h"

namespace {

// Turns one option and its words into a single question about the cluster and returns the answer
// as the exit status. The words are settled before the state file is looked at, so a malformed
// line gets 255 even where the cluster is down. A query hands back its value, or -1 for an error;
// that result is logged, except for the overall service state, and then mapped to the exit status.
// The display texts do not depend on a running cluster and skip the state file test.
constexpr int kMaxWords = 4;  // the program and three arguments

// Values start at 1 because main uses 0 for "no option seen yet".
enum Opt { OPT_SERVICE = 1, OPT_RESOURCE, OPT_NODE, OPT_WORKLINK, OPT_HBLINK, OPT_STATUS, OPT_ABNORMAL, OPT_DISPLAY, OPT_HELP };

const option kOptions[] = {
    {"service", required_argument, nullptr, OPT_SERVICE},   {"resource", required_argument, nullptr, OPT_RESOURCE},
    {"node", required_argument, nullptr, OPT_NODE},         {"worklink", required_argument, nullptr, OPT_WORKLINK},
    {"hblink", required_argument, nullptr, OPT_HBLINK},     {"status", no_argument, nullptr, OPT_STATUS},
    {"abnormal", required_argument, nullptr, OPT_ABNORMAL}, {"display", required_argument, nullptr, OPT_DISPLAY},
    {"help", no_argument, nullptr, OPT_HELP},               {nullptr, 0, nullptr, 0},
};

// Whether argc words (the program included) fit the option.
bool word_count_fits(int opt, int argc) {
    // The program counts as a word: "-service web" is 3 and "-service web n1" is 4. The '?' that
    // getopt returns for an unknown option ends in the default branch and is refused there.
    switch (opt) {
    case OPT_SERVICE:
    case OPT_ABNORMAL:
        return argc == 3 || argc == 4;
    case OPT_RESOURCE:
    case OPT_WORKLINK:
    case OPT_HBLINK:
        return argc == 4;
    case OPT_NODE:
    case OPT_DISPLAY:
        return argc == 3;
    case OPT_STATUS:
        return argc == 2;
    default:
        return false;
    }
}

void usage(const char* prog) {
    if (prog != nullptr) std::printf("Usage: %s [OPTION][ARGUMENT]...\n", prog);
    else std::printf("Usage:\n");
    std::printf("\t -service <srv> <node>\n");
    std::printf("\t -resource <res> <node>\n");
    std::printf("\t -node <node>\n");
    std::printf("\t -worklink <device> <node>\n");
    std::printf("\t -hblink <device> <node>\n");
    std::printf("\t -status\n");
    std::printf("\t -abnormal <srv> [<node>]\n");
    std::printf("\t -display {code | hbtype}\n");
    std::printf("\t -help\n");
}

int command_error(const char* prog) {
    std::printf("Command error!\n");
    usage(prog);
    return 255;
}

// Values other than 0 and -1 are logged as "unknown" with their number even when they are ordinary
// states: a service that is running on the node gives "unknown, 1".
void log_result(const std::string& line, int result) {
    if (result == 0) cl_log(LOG_INFO, "cmd '%s' execute result: ok", line.c_str());
    else if (result == -1) cl_log(LOG_INFO, "cmd '%s' execute result: error", line.c_str());
    else cl_log(LOG_INFO, "cmd '%s' execute result: unknown, %d", line.c_str(), result);
}

int display(const std::string& what) {
    if (what == "code") {
        print_status_code();
        return 0;
    }
    if (what == "hbtype") {
        std::printf("Heartbeat types include: mcast ucast serial\n\n");
        return 0;
    }
    // A misspelt word must not read as a state of 0.
    std::fprintf(stderr, "Argument error.\n");
    usage(nullptr);
    return -1;
}

int status_table() {
    int product_type = 0;
    // The type only decides the mirror note; an unreadable setting shows none.
    if (read_product_type_setting(&product_type) != 0) product_type = 0;
    std::string table;
    const int r = cvhastat_status_table(table, std::time(nullptr), product_type);
    std::fwrite(table.data(), 1, table.size(), stdout);
    std::fflush(stdout);
    return r;
}

// Waiting time between the resource samples of the abnormal query, which calls it once, or twice
// when the first two samples differ.
void half_second() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    if (argc < 2) {
        usage(prog);
        return 255;
    }
    // Keeps what follows the last slash, so "/usr/bin/cvhastat" logs as "cvhastat"; a name without
    // a slash is used whole and a null one stays null.
    const char* base = prog != nullptr && std::strrchr(prog, '/') != nullptr ? std::strrchr(prog, '/') + 1 : prog;
    cvha::log_init(base != nullptr ? base : "cvhastat", LOG_LOCAL6, 0, false);
    // No mirror version class is needed here; its detection never runs.
    (void)com_init(1, 0);

    if (argc > kMaxWords) {
        std::printf("Too more arguments!\n");
        usage(prog);
        return 255;
    }
    // An empty first word is refused here too. GNU getopt steps over leading plain words, so
    // without this test "n1 -service web" would pass the word count as four words.
    if (argv[1][0] != '-') {
        std::printf("Invalid argument -- '%s'\n", argv[1]);
        usage(prog);
        return 255;
    }

    int query = 0;
    std::string arg;
    // Silences getopt's own messages; command_error prints the one the user sees.
    opterr = 0;
    int opt;
    // The long_only form accepts options with a single dash. It also takes "-node=n1", but that
    // makes two words instead of three and fails the word count.
    while ((opt = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
        if (opt == OPT_HELP) {
            usage(prog);
            return 0;
        }
        // A second option is refused even if its word count fits, so one call asks one question.
        if (query != 0 || !word_count_fits(opt, argc)) return command_error(prog);
        query = opt;
        if (optarg != nullptr) arg = optarg;
    }
    // Reached when the first word starts with a dash but holds no option, such as "-" or "--".
    if (query == 0) return command_error(prog);
    // The node of a two-word form is the fourth word as it stands.
    const std::string node_word = argc == 4 ? argv[3] : "";

    // A readable state file stands for a running cluster. This return comes before the logging, so
    // such a call leaves no command line in the log.
    if (query != OPT_DISPLAY && access(cvha::ONLINE_STATUS_XML, R_OK) != 0) {
        std::fprintf(stderr, "Warning: CorvaneHA is not running.\n");
        return CLI_NOT_RUNNING;
    }
    // The overall service state is asked for in loops by scripts: not logged.
    const bool logged = !(query == OPT_SERVICE && argc == 3);
    const std::string line = com_command_line(argc, argv);
    if (logged) com_log_execute_cmd(line);

    int result = -1;
    switch (query) {
    case OPT_SERVICE:
        result = cvhastat_get_srv_status(arg, argc == 4 ? &node_word : nullptr);
        break;
    case OPT_RESOURCE:
        result = cvhastat_get_rsc_status(arg, node_word);
        break;
    case OPT_NODE:
        result = cvhastat_get_node_status(arg);
        break;
    case OPT_WORKLINK:
        result = cvhastat_get_wklink_status(arg, node_word);
        break;
    case OPT_HBLINK:
        result = cvhastat_get_hblink_status(arg, node_word);
        break;
    case OPT_STATUS:
        result = status_table();
        break;
    case OPT_ABNORMAL:
        // Without a node the question is about the local one.
        result = cvhastat_srv_abnormal(arg, argc == 4 ? node_word : com_local_node, half_second);
        break;
    case OPT_DISPLAY:
        result = display(arg);
        break;
    default:
        break;
    }
    std::fflush(stdout);
    if (logged) log_result(line, result);
    return cli_exit_status(result);
}
