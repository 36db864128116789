// Command-line parsing of cvhamirror: long options only, each also taken
// with two dashes; words without a dash are read by their position.
#include "tools/cvhamirror/mirror_cli.h"

#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "admin/tool_cli.h"

namespace {

// Turns the words of one command line into a mirror_cmd and decides whether the command is logged.
// mirror_parse lets getopt walk the options: the first one found in k_commands fixes the
// operation, count_allowed then checks the word count, and read_positional picks the dashless
// words out of the original argv. The remaining options only add fields, and a few depend on an
// operation seen earlier, so option order matters for -modify and -format. Errors are collected in
// the result; no operation is run here, and the caller must test help and metadisk before error.
enum opt_id : int {
    O_ADD = 1, O_RES, O_PORT, O_IP, O_DISK, O_METADISK, O_FORMAT, O_MNT, O_DELETE, O_VALID, O_START,
    O_STOP, O_SET, O_FULL_SYNC, O_SPLITBRAIN, O_MODIFY, O_SYNC_RATE, O_GLOBAL_MODIFY, O_NODE,
    O_STATE, O_RESIZE, O_ADD_LINK, O_SWITCH_LINK, O_SWITCH_MODE, O_OPEN_NODE, O_CHECK_LINK,
    O_CREATE_SCRIPT, O_DOWN, O_UP, O_ATTACH, O_PRIMARY, O_SECONDARY, O_GET_VALID_NODE, O_LOCATION,
    O_FORCE, O_SINGLE, O_NONLOG, O_DETECT, O_STATUS, O_PROXY_STOP, O_PROXY_START, O_DISPLAY, O_HELP,
};

// Options marked optional_argument get a value from getopt only in the form -up=r0. In -up r0 the
// word stays separate, so for up, down, status and display read_positional fetches it.
const option k_options[] = {
    {"add", no_argument, nullptr, O_ADD},
    {"res", required_argument, nullptr, O_RES},
    {"port", required_argument, nullptr, O_PORT},
    {"ip", required_argument, nullptr, O_IP},
    {"disk", required_argument, nullptr, O_DISK},
    {"metadisk", required_argument, nullptr, O_METADISK},
    {"format", required_argument, nullptr, O_FORMAT},
    {"mnt", required_argument, nullptr, O_MNT},
    {"delete", required_argument, nullptr, O_DELETE},
    {"valid", required_argument, nullptr, O_VALID},
    {"start", optional_argument, nullptr, O_START},
    {"stop", optional_argument, nullptr, O_STOP},
    {"set", required_argument, nullptr, O_SET},
    {"full-sync", required_argument, nullptr, O_FULL_SYNC},
    {"splitbrain-recovery", required_argument, nullptr, O_SPLITBRAIN},
    {"modify", no_argument, nullptr, O_MODIFY},
    {"sync-rate", required_argument, nullptr, O_SYNC_RATE},
    {"global-modify", required_argument, nullptr, O_GLOBAL_MODIFY},
    {"node", required_argument, nullptr, O_NODE},
    {"state", required_argument, nullptr, O_STATE},
    {"resize", required_argument, nullptr, O_RESIZE},
    {"add-link", required_argument, nullptr, O_ADD_LINK},
    {"switch-link", required_argument, nullptr, O_SWITCH_LINK},
    {"switch-mode", required_argument, nullptr, O_SWITCH_MODE},
    {"open-node", required_argument, nullptr, O_OPEN_NODE},
    {"check-link", required_argument, nullptr, O_CHECK_LINK},
    {"create-script", required_argument, nullptr, O_CREATE_SCRIPT},
    {"down", optional_argument, nullptr, O_DOWN},
    {"up", optional_argument, nullptr, O_UP},
    {"attach", required_argument, nullptr, O_ATTACH},
    {"primary", no_argument, nullptr, O_PRIMARY},
    {"secondary", no_argument, nullptr, O_SECONDARY},
    {"get-valid-node", required_argument, nullptr, O_GET_VALID_NODE},
    {"location", required_argument, nullptr, O_LOCATION},
    {"force", no_argument, nullptr, O_FORCE},
    {"single", no_argument, nullptr, O_SINGLE},
    {"nonlog", no_argument, nullptr, O_NONLOG},
    {"detect-mirror-mode", required_argument, nullptr, O_DETECT},
    {"status", optional_argument, nullptr, O_STATUS},
    {"proxy-stop", optional_argument, nullptr, O_PROXY_STOP},
    {"proxy-start", optional_argument, nullptr, O_PROXY_START},
    {"display", optional_argument, nullptr, O_DISPLAY},
    {"help", optional_argument, nullptr, O_HELP},
    {nullptr, 0, nullptr, 0},
};

struct command_option {
    int id;
    mirror_op op;
};
// An option missing from this table is treated as a qualifier. A new command needs a row here as
// well as in k_options, or mirror_parse counts it as an unknown option.
const command_option k_commands[] = {
    {O_ADD, mirror_op::add}, {O_FORMAT, mirror_op::format}, {O_DELETE, mirror_op::del},
    {O_VALID, mirror_op::valid}, {O_START, mirror_op::start}, {O_STOP, mirror_op::stop},
    {O_SET, mirror_op::set}, {O_FULL_SYNC, mirror_op::full_sync}, {O_SPLITBRAIN, mirror_op::splitbrain},
    {O_MODIFY, mirror_op::modify}, {O_SYNC_RATE, mirror_op::sync_rate},
    {O_GLOBAL_MODIFY, mirror_op::global_modify}, {O_STATE, mirror_op::state}, {O_RESIZE, mirror_op::resize},
    {O_ADD_LINK, mirror_op::add_link}, {O_SWITCH_LINK, mirror_op::switch_link},
    {O_SWITCH_MODE, mirror_op::switch_mode}, {O_OPEN_NODE, mirror_op::open_node},
    {O_CHECK_LINK, mirror_op::check_link}, {O_CREATE_SCRIPT, mirror_op::create_script},
    {O_DOWN, mirror_op::down}, {O_UP, mirror_op::up}, {O_ATTACH, mirror_op::attach},
    {O_GET_VALID_NODE, mirror_op::get_valid_node}, {O_DETECT, mirror_op::detect_mode},
    {O_STATUS, mirror_op::status}, {O_PROXY_STOP, mirror_op::proxy_stop},
    {O_PROXY_START, mirror_op::proxy_start}, {O_DISPLAY, mirror_op::display},
};

mirror_op command_of(int id) {
    for (const auto& c : k_commands) {
        if (c.id == id) return c.op;
    }
    return mirror_op::none;
}

// The word count each command takes; false ends the parse with an error.
bool count_allowed(mirror_op op, int words) {
    // words is argc, so the program is counted: the shortest -add line, with -res, -node, -ip and
    // -disk and their values, has 10. For -start, 2 is the bare command, 4 adds one option with
    // its value and 6 adds two. Commands under default are not limited here.
    switch (op) {
    case mirror_op::add: return words > 9;
    case mirror_op::start:
    case mirror_op::stop: return words == 2 || words == 4 || words == 6;
    case mirror_op::full_sync: return words == 3;
    case mirror_op::sync_rate:
    case mirror_op::resize: return words == 3 || words == 4;
    case mirror_op::up:
    case mirror_op::down: return words == 2 || words == 3;
    case mirror_op::state: return words >= 3 && words <= 6;
    case mirror_op::global_modify: return words == 6 || words == 7;
    default: return true;
    }
}

bool dashed(const char* word) { return word[0] == '-'; }

// The words a command reads by position once it is chosen.
void read_positional(mirror_cmd& c, int argc, char* argv[]) {
    const int w = argc;
    switch (c.op) {
    case mirror_op::sync_rate:
        if (w == 4) {
            c.res = argv[3];
            c.has_res = true;
        }
        break;
    case mirror_op::resize:
        if (w == 4) {
            c.size = argv[3];
            c.has_size = true;
        }
        break;
    case mirror_op::up:
    case mirror_op::down:
        if (w == 3) {
            c.res = argv[2];
            c.has_res = true;
        }
        break;
    case mirror_op::global_modify:
        // In -global-modify r0 net timeout 60 there are 6 words: section1 is argv[3], net, and the
        // key and value are argv[4] and argv[5]. A second section makes 7 and pushes key and value
        // one further, so they are read from the end.
        c.section1 = argv[3];
        if (w == 7) c.section2 = argv[4];
        c.key = argv[w - 2];
        c.value = argv[w - 1];
        c.has_key = true;
        break;
    case mirror_op::state:
        if (w == 4) {
            if (strcasecmp(argv[3], "xmlonline") == 0) {
                c.state_online = true;
            } else {
                c.state_key = argv[3];
                c.has_key = true;
            }
        } else if (w == 5) {
            c.state_online = true;
            // Five words have two readings, told apart by length: in -state r0 cs xmlonline
            // argv[3] has two letters and is a key, in -state r0 xmlonline n2 it is longer, so the
            // last word is the node. Both turn state_online on.
            if (std::strlen(argv[3]) == 2) {
                c.state_key = argv[3];
                c.has_key = true;
            } else {
                c.state_node = argv[4];
                c.has_state_node = true;
            }
        } else if (w == 6) {
            c.state_online = true;
            c.state_key = argv[3];
            c.has_key = true;
            c.state_node = argv[5];
            c.has_state_node = true;
        }
        break;
    case mirror_op::display:
        // The count is tested before the word is touched. A word with a dash is another option, as
        // in -display -nonlog, and must not become the thing to display.
        if (w >= 3 && !dashed(argv[2])) {
            c.display = argv[2];
            c.has_display = true;
            if (w >= 4 && !dashed(argv[3])) {
                c.display_res = argv[3];
                c.has_display_res = true;
            }
        }
        break;
    case mirror_op::status:
        // With one word after -status, detail is the flag and anything else is the resource; with
        // two or more, argv[2] is the resource whatever it holds.
        if (w == 3) {
            if (std::strcmp(argv[2], "detail") == 0) {
                c.detail = true;
            } else {
                c.res = argv[2];
                c.has_res = true;
            }
        } else if (w >= 4) {
            c.res = argv[2];
            c.has_res = true;
            c.detail = std::strcmp(argv[3], "detail") == 0;
        }
        break;
    default:
        break;
    }
}

}  // namespace

void mirror_tool_usage(const char* program, bool error, bool hidden) {
    std::vector<const char*> lines = {
        "\t -add -res <resname> -node <nodename> -ip <ipaddrs> [-port <portnum>] -disk <disk> [-metadisk <mdisk>]",
        "\t -delete <resname>",
        "\t -modify -res <resname> <key> <value>",
        "\t -valid <resname> [-node <node>]",
        "\t -format <fstype> -res <resname> [-mnt <mountpoint>]",
        "\t -global-modify {global | <resname>} <section1> [<section2>] <key> <value>",
        "\t -sync-rate <rate> [<resname>]",
        "\t -start [-res <resname>] [-node <node>]",
        "\t -stop  [-res <resname>] [-node <node>]",
        "\t -set <res|dev> {-primary | -secondary} [-force]",
        "\t -full-sync <res|dev>",
        "\t -splitbrain-recovery <res|dev> -node <sync source>",
        "\t -state <res|dev> [cs | ds | ro] [xmlonline [<nodename>]]",
        "\t -resize <res|dev> [<size>K|M|G]",
        "\t -add-link <res|dev> -node <node> -ip <ipaddr> [-port <portnum>]",
        "\t -switch-link <res|dev> [-ip <ipaddr>] [-force]",
        "\t -switch-mode <mode>",
        "\t -open-node <res|dev> [-node <node>]",
        "\t -create-script <res|dev>",
        "\t -detect-mirror-mode <ipaddr|res|dev>",
        "\t -status [<res|dev>] [detail]",
    };
    // The hidden lines go in before the last two, so -display and -help close the list in both
    // forms.
    if (hidden) {
        for (const char* l : {"\t -check-link <res|dev>", "\t -down <res|dev>", "\t -up <res|dev>",
                              "\t -get-valid-node <res|dev> -location <l|r|a>", "\t -attach <res|dev>",
                              "\t -proxy-stop [-node <node>] ", "\t -proxy-start [-node <node>] "}) {
            lines.push_back(l);
        }
    }
    lines.push_back("\t -display [ code | <resname> | status-xml | online-xml | dump-xml [<resname>] ]");
    lines.push_back("\t -help");
    tool_usage(program, error, lines);
}

mirror_cmd mirror_parse(int argc, char* argv[]) {
    mirror_cmd c;
    // The parser reorders what it is given: it works on a copy so the words
    // keep the positions the commands read them at.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    optind = 0;  // a fresh scan, also when called again
    opterr = 1;
    int errors = 0;
    int id = 0;
    while ((id = getopt_long_only(argc, copy.data(), "", k_options, nullptr)) != -1) {
        const char* arg = optarg;
        const mirror_op op = command_of(id);
        if (op != mirror_op::none) {
            // A second command is counted as an error but the scan goes on, so a later -help can
            // still be answered.
            if (c.op != mirror_op::none) {
                ++errors;
                if (id == O_DETECT && arg != nullptr) {
                    c.res = arg;
                    c.has_res = true;
                }
                continue;
            }
            c.op = op;
            // The count must be accepted before read_positional runs, because -global-modify reads
            // argv[3] there and counts back from the end without a test of its own.
            if (!count_allowed(op, argc)) {
                c.error = true;
                return c;
            }
            if (arg != nullptr) {
                // For -format, -sync-rate and -switch-mode the argument is not a resource; for the
                // rest it goes to res, also when written as -start=r0.
                switch (op) {
                case mirror_op::format: c.fstype = arg; break;
                case mirror_op::sync_rate: c.value = arg; break;
                case mirror_op::global_modify: c.res = arg; c.has_res = true; break;
                case mirror_op::switch_mode: c.mode = arg; break;
                default: c.res = arg; c.has_res = true; break;
                }
            }
            read_positional(c, argc, argv);
            // Decided by the word count alone: one more word after -attach and its resource sets
            // it.
            if (op == mirror_op::attach && argc == 4) c.attach_everywhere = true;
            continue;
        }
        switch (id) {
        case O_RES:
            // The key and value of -modify -res r0 key value carry no option of their own, so they
            // are read at argv[4] and argv[5] and the line must have exactly 6 words. This works
            // only when -modify came first; in the other order modify_complete stays false and the
            // parse ends in an error.
            if (c.op == mirror_op::modify) {
                if (argc != 6) {
                    c.error = true;
                    return c;
                }
                c.key = argv[4];
                c.value = argv[5];
                c.has_key = true;
                c.modify_complete = true;
            }
            c.res = arg;
            c.has_res = true;
            break;
        case O_PORT: c.port = arg; c.has_port = true; break;
        case O_IP: c.ip = arg; c.has_ip = true; break;
        case O_DISK: c.disk = arg; c.has_disk = true; break;
        case O_METADISK:
            // Returns without judging errors gathered so far, so the caller can give -metadisk its
            // own answer.
            c.metadisk = true;
            return c;
        case O_MNT:
            // -mnt is accepted only once -format has been seen; before it, or with another
            // command, it is an error.
            if (c.op == mirror_op::format) {
                c.mnt = arg;
                c.has_mnt = true;
            } else {
                ++errors;
            }
            break;
        case O_NODE: c.node = arg; c.has_node = true; break;
        case O_PRIMARY: c.role = 1; break;
        case O_SECONDARY: c.role = 2; break;
        case O_LOCATION:
            // l gives 1, r gives 2, and any other word gives 3, the a of the usage included.
            c.location = std::strcmp(arg, "l") == 0 ? 1 : std::strcmp(arg, "r") == 0 ? 2 : 3;
            break;
        case O_FORCE: c.force = true; break;
        case O_SINGLE: c.single = true; break;
        case O_NONLOG: c.nonlog = true; break;
        case O_HELP:
            c.help = true;
            // Needs vv as a word of its own and nothing more on the line; -help=vv makes argc 2
            // and gives the plain usage.
            c.help_hidden = argc == 3 && std::strcmp(argv[2], "vv") == 0;
            return c;
        default:  // unknown: the parser has said so
            ++errors;
            break;
        }
    }
    // Judged at the end because -res comes after -modify, and a -modify without it has no key or
    // value.
    if (errors > 0 || (c.op == mirror_op::modify && !c.modify_complete)) c.error = true;
    return c;
}

// -nonlog overrides everything; the operations listed here are not logged even without it, and any
// operation added later is logged by default.
bool mirror_cmd_logged(const mirror_cmd& cmd) {
    if (cmd.nonlog) return false;
    switch (cmd.op) {
    case mirror_op::display:
    case mirror_op::state:
    case mirror_op::check_link:
    case mirror_op::up:
    case mirror_op::down:
    case mirror_op::attach:
    case mirror_op::status: return false;
    default: return true;
    }
}
