// cvhares: the resource tool. One call adds, deletes, modifies, links,
// unlinks, shows or checks a resource of the service configuration, asks
// the local orc to start or stop one resource, or switches a resource's
// enable and critical flags. The command line and its outcome are logged;
// the exit status is the operation's result.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "admin/dependency.h"
#include "admin/ops_client.h"
#include "admin/rsc_cmds.h"
#include "admin/rsc_ops.h"
#include "admin/tool_cli.h"
#include "common/config_check.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// Turns one command line into one call of the resource library. After tool_start accepts the call,
// main's getopt loop settles on a single operation and checks the number of words, and the words
// after the option become that operation's arguments. tool_run_logged then runs a lambda that
// dispatches on the operation and yields its result. Malformed command lines print the usage and
// return 255 before that point, which is why the handlers can index their words without checking.
// The limit of 6 fits the longest form, -modify with three words and "check".
constexpr int kMaxArgs = 6;

// Numbering starts at 1 because main uses 0 in op and prev for "none yet". The values also stay
// below the character code of '?', which getopt returns for a bad option.
enum Opt {
    OPT_ADD = 1,
    OPT_DELETE,
    OPT_MODIFY,
    OPT_LINK,
    OPT_UNLINK,
    OPT_DISPLAY,
    OPT_NAME,
    OPT_START,
    OPT_STOP,
    OPT_ENABLE,
    OPT_DISABLE,
    OPT_CRITICAL,
    OPT_NONCRITICAL,
    OPT_CHECKCFG,
    OPT_HELP,
};

// With required_argument getopt itself rejects an option that has no word after it. The optional
// word of display reaches optarg only when attached with '=', so main looks for a separate word on
// its own.
const option res_tool_options[] = {
    {"add", required_argument, nullptr, OPT_ADD},
    {"delete", required_argument, nullptr, OPT_DELETE},
    {"modify", required_argument, nullptr, OPT_MODIFY},
    {"link", required_argument, nullptr, OPT_LINK},
    {"unlink", required_argument, nullptr, OPT_UNLINK},
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"name", required_argument, nullptr, OPT_NAME},
    {"start", required_argument, nullptr, OPT_START},
    {"stop", required_argument, nullptr, OPT_STOP},
    {"enable", required_argument, nullptr, OPT_ENABLE},
    {"disable", required_argument, nullptr, OPT_DISABLE},
    {"critical", required_argument, nullptr, OPT_CRITICAL},
    {"noncritical", required_argument, nullptr, OPT_NONCRITICAL},
    {"checkcfg", required_argument, nullptr, OPT_CHECKCFG},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// Type names of -add with the kind code handed to the library.
struct res_type_name {
    const char* name;
    int kind;
};
// The order is the one print_type_names lists. The codes do not follow it, so they must not be
// derived from the position.
const res_type_name res_types[] = {
    {"NIC", 0}, {"IP", 1}, {"Application", 4}, {"DiskMount", 2}, {"RawDisk", 3},
};

void res_tool_usage(const char* program, bool error) {
    tool_usage(program, error, {
        "\t -add <res> <type> <srv>",
        "\t -delete <res>",
        "\t -modify <res> <attr> <value>",
        "\t -link <parent res> <child res>",
        "\t -unlink <parent res> <child res>",
        "\t -start <res>",
        "\t -stop <res>",
        "\t -enable <res>",
        "\t -disable <res>",
        "\t -critical <res>",
        "\t -noncritical <res>",
        "\t -checkcfg <res>",
        "\t -display [-name <res> | type | code | link]",
        "\t -help",
    });
}

void print_type_names() {
    for (const auto& t : res_types) {
        std::fprintf(stderr, "\t%s\n", t.name);
    }
}

// Expects resource, type and service in w, which main ensures by demanding argc 5 for -add. Type
// names are compared exactly, so "ip" is refused and the known names are listed.
int add_resource(const std::vector<std::string>& w) {
    for (const auto& t : res_types) {
        if (w[1] == t.name) {
            return cli_add_resource(w[0].c_str(), t.kind, w[2].c_str());
        }
    }
    std::fprintf(stderr, "Warning: The resource type '%s' does not exist.\n", w[1].c_str());
    std::fprintf(stderr, "Following resource types you can use :\n");
    print_type_names();
    return -1;
}

// Both names cut to their field width.
resdep_pair_t make_pair(const std::string& parent, const std::string& child) {
    resdep_pair_t p;
    p.parent = parent.substr(0, DEP_NAME_MAX);
    p.child = child.substr(0, DEP_NAME_MAX);
    return p;
}

// The count is already settled by main, but an empty word such as "" can still arrive and is
// refused here before the library is called.
int res_tool_link(const std::vector<std::string>& w) {
    if (w.size() < 2 || w[0].empty() || w[1].empty()) {
        return -1;
    }
    const resdep_pair_t p = make_pair(w[0], w[1]);
    return cli_add_resdep(&p);
}

int res_tool_unlink(const std::vector<std::string>& w) {
    if (w.size() < 2 || w[0].empty() || w[1].empty()) {
        return -1;
    }
    const resdep_pair_t p = make_pair(w[0], w[1]);
    return cli_delete_resdep(&p);
}

int display_resources() {
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::printf("Warning: HA service configure file does not exist.\n");
        // A missing configuration counts as nothing to show, not as a failure.
        return 0;
    }
    // doc owns every node visited below and must outlive both loops.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    for (xmlNodePtr s : cvha::xml_children(xml_get_root_node(doc.get()))) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        std::printf("Resources of the service '%s':\n", xml_get_prop(s, "name").value_or("").c_str());
        for (xmlNodePtr r : cvha::xml_children(s)) {
            // resdep and Instance are children of the service too but are not resources, so they
            // are left out of the list.
            if (cvha::xml_is_element(r) && !cvha::xml_is_element(r, "resdep") && !cvha::xml_is_element(r, "Instance")) {
                std::printf("\t%s\n", xml_get_prop(r, "name").value_or("").c_str());
            }
        }
        std::printf("\n");
    }
    return 0;
}

// Only the first word is examined. The link display returns 0 whatever its call reports, while an
// unknown word gives -1.
int display(const std::vector<std::string>& w) {
    if (w.empty()) {
        return display_resources();
    }
    if (w[0] == "type") {
        std::fprintf(stderr, "Resource types:\n");
        print_type_names();
        std::fprintf(stderr, "\n");
        return 0;
    }
    if (w[0] == "code") {
        print_return_code_table();
        return 0;
    }
    if (w[0] == "link") {
        (void)com_display_resource_dependencies();  // prints its own findings
        return 0;
    }
    // An unknown word is a failed command, not a display.
    std::fprintf(stderr, "Argument error.\n");
    res_tool_usage(nullptr, false);
    return -1;
}

// Three outcomes are kept apart: 0 for valid, 2 for a resource that does not exist, and -1 for
// every other result of the check.
int check_config(const std::string& res) {
    std::fprintf(stderr, "Resource '%s' configuration check result:\n", res.c_str());
    const int rc = ha_check_resource_config_valid(nullptr, res.c_str());
    if (rc == 0) {
        std::fprintf(stderr, "OK.\n\n");
        return 0;
    }
    if (rc == 2) {
        std::fprintf(stderr, "The resource '%s' doesn't exist.\n\n", res.c_str());
        return 2;
    }
    std::fprintf(stderr, "Invalid.\n\n");
    return -1;
}

// Options whose wrong word count ends the call at once.
int fixed_argc(int op) {
    // The counts include the program and the option itself: -add with resource, type and service
    // makes 5. 0 means that the option has no fixed count here and its words are checked elsewhere
    // in main.
    switch (op) {
    case OPT_ADD: return 5;
    case OPT_DELETE:
    case OPT_CHECKCFG: return 3;
    case OPT_LINK:
    case OPT_UNLINK: return 4;
    default: return 0;
    }
}

// These six take exactly one resource name. Their count is checked after the option loop, unlike
// those in fixed_argc, which end the call inside it.
bool is_operation(int op) {
    return op == OPT_START || op == OPT_STOP || op == OPT_ENABLE || op == OPT_DISABLE || op == OPT_CRITICAL ||
           op == OPT_NONCRITICAL;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argv[0];
    if (const int rc = tool_start(argc, argv, kMaxArgs, res_tool_usage); rc != 0) {
        return rc;
    }

    // getopt permutes argv: keep the words as given.
    const std::vector<std::string> args(argv, argv + argc);
    int op = 0;
    bool error = false;
    bool display_name = false;
    std::string attached;  // -display's word given with '='
    int prev = 0;
    int c;
    opterr = 1;
    while ((c = getopt_long_only(argc, argv, "", res_tool_options, nullptr)) != -1) {
        const int cur = c;
        switch (c) {
        case OPT_HELP:
            res_tool_usage(prog, false);
            return 0;
        case OPT_MODIFY:
            // The optional sixth word must be exactly "check"; it later becomes the last argument
            // of cli_modify_resource.
            if (!(argc == 5 || (argc == 6 && args[5] == "check"))) {
                res_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_NAME:
            // -name is valid only directly after -display, so both the previous option and the
            // chosen operation must be that one.
            if (prev != OPT_DISPLAY || op != OPT_DISPLAY) {
                error = true;
                prev = cur;
                // Skips the code after the switch, so -name is not counted as a second operation.
                continue;
            }
            if (argc != 4) {
                res_tool_usage(prog, true);
                return 255;
            }
            display_name = true;
            prev = cur;
            continue;
        case '?':
        case ':':
            // The error is only noted, so getopt goes on and can report further bad options before
            // the usage is printed.
            error = true;
            prev = cur;
            continue;
        default:
            if (const int want = fixed_argc(c); want != 0 && argc != want) {
                res_tool_usage(prog, true);
                return 255;
            }
            break;
        }
        if (op != 0) {
            error = true;  // a second operation
        } else {
            op = c;
            // optarg is set for "-display=type" but null for "-display type", where the word is
            // picked up from args instead.
            if (c == OPT_DISPLAY && optarg != nullptr) {
                attached = optarg;
            }
        }
        prev = cur;
    }
    // The words after the operation option, as given.
    std::vector<std::string> words(args.begin() + 2, args.end());
    if (!attached.empty() && op == OPT_DISPLAY) {
        // "-display=type" has argc 2 and no further words, so the attached word is put in front
        // and display() sees the same list as for "-display type".
        words.insert(words.begin(), attached);
    }
    // For -display, argc 2 covers the bare form and the attached word, and argc 3 covers the
    // separate word. The -name form has argc 4, which the loop has already checked.
    if (op == 0 || (is_operation(op) && argc != 3) ||
        (op == OPT_DISPLAY && !display_name && !(argc == 2 || (argc == 3 && !words.empty())))) {
        error = true;
    }
    if (error) {
        res_tool_usage(prog, true);
        return 255;
    }

    return tool_run_logged(args, [&]() -> int {
        int result = -1;
        // Only start and stop go through the orc, so only they need its handle. Without one the
        // result is -1 and no request is made.
        if ((op == OPT_START || op == OPT_STOP) && ops_create_orc_handle() != 0) {
            result = -1;
        } else {
            switch (op) {
            case OPT_ADD: result = add_resource(words); break;
            case OPT_DELETE: result = cli_delete_resource(words[0].c_str()); break;
            case OPT_MODIFY:
                result = cli_modify_resource(words[0].c_str(), words[1].c_str(), words[2].c_str(), argc == 6 ? 1 : 0);
                break;
            case OPT_LINK: result = res_tool_link(words); break;
            case OPT_UNLINK: result = res_tool_unlink(words); break;
            // In "-display -name <res>" the resource is the fourth word of the line, so it is
            // taken from args and not from the front of words.
            case OPT_DISPLAY: result = display_name ? cli_check_resource_exist(args[3].c_str()) : display(words); break;
            case OPT_START: result = ops_start_resource(words[0]); break;
            case OPT_STOP: result = ops_stop_resource(words[0]); break;
            case OPT_ENABLE: result = ops_enable_resource(words[0]); break;
            case OPT_DISABLE: result = ops_disable_resource(words[0]); break;
            case OPT_CRITICAL: result = ops_set_resource_critical(words[0]); break;
            case OPT_NONCRITICAL: result = ops_set_resource_noncritical(words[0]); break;
            case OPT_CHECKCFG: result = check_config(words[0]); break;
            default: break;
            }
        }
        return result;
    });
}
