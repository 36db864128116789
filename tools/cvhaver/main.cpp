// cvhaver: prints the version of the installed cluster software. It reads
// no configuration file and logs no command line.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>

#include "admin/tool_cli.h"
#include "common/log.h"

namespace {

constexpr const char* kVersion = "V5";
constexpr const char* kDetailedVersion = "5.0.1_rc6";
constexpr const char* kRelease = "20171225";

// getopt hands these back as the option found, so they start at 1 and leave 0 for no option seen;
// they must also stay clear of '?', which getopt returns for a bad word.
enum Opt { OPT_NONE = 0, OPT_VERSION = 1, OPT_VERSION_DETAIL, OPT_HELP };

const option kOptions[] = {
    {"version", no_argument, nullptr, OPT_VERSION},
    {"version-detail", no_argument, nullptr, OPT_VERSION_DETAIL},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

void usage(const char* program, bool error) {
    tool_usage(program, error, {"\t -version", "\t -version-detail", "\t -help"});
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argv[0];
    cvha::log_init(prog, LOG_LOCAL6, 0, false);
    if (const int status = tool_check_words(argc, argv, 3, usage); status != 0) return status;
    int command = OPT_NONE;
    bool error = false;
    int c;
    // Long-only parsing takes -version and --version alike; the exact name wins although it also
    // begins version-detail.
    while ((c = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (c) {
        case OPT_HELP:
            usage(prog, false);
            return 0;
        case OPT_VERSION:
        case OPT_VERSION_DETAIL:
            // A second version option is an error even when it repeats the first, so -version
            // -version ends with 255. -help returns from inside the loop, so -help -version prints
            // the usage and gives 0.
            if (command != OPT_NONE) error = true;
            command = c;
            break;
        default:
            error = true;
            break;
        }
    }
    if (error || command == OPT_NONE) {
        usage(prog, true);
        return 255;
    }
    if (command == OPT_VERSION) {
        std::printf("HA version: %s\n", kVersion);
    } else {
        std::printf("HA detailed version: %s, release: %s\n", kDetailedVersion, kRelease);
    }
    return 0;
}
