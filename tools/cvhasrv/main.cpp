// cvhasrv: the service tool. One call edits, shows or checks the service
// configuration, or hands one operation on services and instances to the
// local orc. The command line and its outcome are logged; the exit status is
// the operation's result.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/cli_display.h"
#include "admin/com_init.h"
#include "admin/dependency.h"
#include "admin/instance_cmds.h"
#include "admin/kvfile.h"
#include "admin/mirror_srv.h"
#include "admin/ops_client.h"
#include "admin/ops_menu.h"
#include "admin/srv_cmds.h"
#include "admin/tool_cli.h"
#include "admin/validate.h"
#include "common/config_check.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// The count includes the program name. The longest forms, "-addinstance" with a name and
// "-addmrrsrv" with an address, use all 7.
constexpr int kMaxArgs = 7;

// The values start at 1 because main uses 0 for "no operation yet". They also stay clear of -1,
// '?' and ':', which getopt returns itself.
enum Opt {
    OPT_ADD = 1,
    OPT_DELETE,
    OPT_MODIFY,
    OPT_LINK,
    OPT_UNLINK,
    OPT_DISPLAY,
    OPT_NAME,
    OPT_MIGRATE,
    OPT_START,
    OPT_STOP,
    OPT_ENABLE,
    OPT_DISABLE,
    OPT_CLEARFAULT,
    OPT_CHECKCFG,
    OPT_ADDINSTANCE,
    OPT_DELINSTANCE,
    OPT_INSTANCE,
    OPT_ADDMRRSRV,
    OPT_DELMRRSRV,
    OPT_HELP,
};

// With optional_argument, getopt fills optarg only from the "=" form: "-display=link" sets it,
// while "-display link" leaves "link" as an ordinary word. With required_argument the next word is
// consumed too. main therefore takes the words from its own copy of the command line and needs
// optarg just for the attached form. The all-zero entry ends the table for getopt.
const option srv_tool_options[] = {
    {"add", required_argument, nullptr, OPT_ADD},
    {"delete", required_argument, nullptr, OPT_DELETE},
    {"modify", required_argument, nullptr, OPT_MODIFY},
    {"link", required_argument, nullptr, OPT_LINK},
    {"unlink", required_argument, nullptr, OPT_UNLINK},
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"name", required_argument, nullptr, OPT_NAME},
    {"migrate", required_argument, nullptr, OPT_MIGRATE},
    {"start", required_argument, nullptr, OPT_START},
    {"stop", required_argument, nullptr, OPT_STOP},
    {"enable", required_argument, nullptr, OPT_ENABLE},
    {"disable", required_argument, nullptr, OPT_DISABLE},
    {"clearfault", required_argument, nullptr, OPT_CLEARFAULT},
    {"checkcfg", optional_argument, nullptr, OPT_CHECKCFG},
    {"addinstance", required_argument, nullptr, OPT_ADDINSTANCE},
    {"delinstance", required_argument, nullptr, OPT_DELINSTANCE},
    {"instance", required_argument, nullptr, OPT_INSTANCE},
    {"addmrrsrv", optional_argument, nullptr, OPT_ADDMRRSRV},
    {"delmrrsrv", required_argument, nullptr, OPT_DELMRRSRV},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

void srv_tool_usage(const char* program, bool error) {
    tool_usage(program, error, {
        "\t -add <srv>",
        "\t -delete <srv>",
        "\t -modify <srv> <attr> <value>",
        "\t -link <parent srv> <child srv> <relationship> <depend type>",
        "\t -unlink <parent srv> <child srv>",
        "\t -start <srv> [<node>]",
        "\t -stop <srv>",
        "\t -enable <srv>",
        "\t -disable <srv>",
        "\t -migrate <srv> [<instance id>] <destination node>",
        "\t -clearfault <srv> [<node>]",
        "\t -checkcfg [<srv>]",
        "\t -addinstance <srv> <instance id> [<instance name>] <nodes> <res> ",
        "\t -delinstance <srv> <instance id> [<res>] ",
        "\t -addmrrsrv <srv> {[<mirror resname>] | [<nic> <ipaddr> <netmask> <instance id>]}",
        "\t -delmrrsrv <srv> <resname>",
        "\t -display [-name <srv> | code | link | -instance <srv>]",
        "\t -help",
    });
}

// The relationship and dependency-type texts are cut to their field widths.
srvdep_pair_t make_pair(const std::string& parent, const std::string& child, const std::string& rel,
                        const std::string& type) {
    srvdep_pair_t p;
    // Names are cut as well, to DEP_NAME_MAX characters. Shorter and empty texts come through
    // substr unchanged.
    p.parent = parent.substr(0, DEP_NAME_MAX);
    p.child = child.substr(0, DEP_NAME_MAX);
    p.relationship = rel.substr(0, DEP_CODE_MAX);
    p.dependency_type = type.substr(0, DEP_CODE_MAX);
    return p;
}

// The words are parent, child, relationship and dependency type, in that order. Empty service
// names are refused here, while the two codes are left to cli_add_srvdep.
int srv_tool_link(const std::vector<std::string>& w) {
    if (w.size() < 4 || w[0].empty() || w[1].empty()) {
        return -1;
    }
    const srvdep_pair_t p = make_pair(w[0], w[1], w[2], w[3]);
    return cli_add_srvdep(&p);
}

int srv_tool_unlink(const std::vector<std::string>& w) {
    if (w.size() < 2 || w[0].empty() || w[1].empty()) {
        return -1;
    }
    // A link is removed by its two names, so the relationship and the type stay empty.
    const srvdep_pair_t p = make_pair(w[0], w[1], "", "");
    return cli_delete_srvdep(&p);
}

// A missing configuration file counts as having nothing to list: the warning goes to standard
// output and the result is 0.
int display_services() {
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::printf("Warning: HA service configure file does not exist.\n");
        return 0;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    std::printf("Services of the cluster:\n");
    // The nodes belong to doc, which must stay alive for the whole loop.
    for (xmlNodePtr s : cvha::xml_children(xml_get_root_node(doc.get()))) {
        if (cvha::xml_is_element(s, "service")) {
            std::printf("\t%s\n", xml_get_prop(s, "name").value_or("").c_str());
        }
    }
    std::printf("\n");
    return 0;
}

// No words means the list of services. The forms with "-name" and "-instance" do not come here,
// because main handles them first. The "link" form reports 0 whatever the dependency display
// returns.
int display(const std::vector<std::string>& w) {
    if (w.empty()) {
        return display_services();
    }
    if (w[0] == "code") {
        print_return_code_table();
        return 0;
    }
    if (w[0] == "link") {
        (void)com_display_service_dependencies();  // prints its own findings
        return 0;
    }
    std::fprintf(stderr, "Argument error.\n");
    srv_tool_usage(nullptr, false);
    return -1;
}

// With a name, one service is checked and an unknown one gives 2, so that it differs from an
// invalid one with -1. Without a name, all services of the file are checked and the result is 0 or
// -1.
int check_config(const std::vector<std::string>& w) {
    if (!w.empty()) {
        const char* srv = w[0].c_str();
        std::fprintf(stderr, "Service '%s' configuration check result:\n", srv);
        // No node is at hand in this form, so null is passed and the name alone identifies the
        // service.
        const int rc = ha_check_service_config_valid(nullptr, srv, nullptr, 1);
        if (rc == 0) {
            std::fprintf(stderr, "OK.\n\n");
            return 0;
        }
        if (rc == 2) {
            std::fprintf(stderr, "The service '%s' doesn't exist.\n\n", srv);
            return 2;
        }
        std::fprintf(stderr, "Invalid.\n\n");
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    // Without a root element there is nothing to check, and that counts as a failure, not as a
    // clean result.
    if (root == nullptr) {
        return -1;
    }
    // Every service is checked; one invalid service fails the whole check.
    int result = 0;
    for (xmlNodePtr s : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(s, "service")) {
            continue;
        }
        const std::string name = xml_get_prop(s, "name").value_or("");
        std::fprintf(stderr, "Service '%s' configuration check result:\n", name.c_str());
        // The node is already known here and is passed along with the name. Any non-zero result
        // counts as invalid.
        if (ha_check_service_config_valid(s, name.c_str(), nullptr, 1) == 0) {
            std::fprintf(stderr, "OK.\n\n");
        } else {
            std::fprintf(stderr, "Invalid.\n\n");
            result = -1;
        }
    }
    return result;
}

// count_ok has limited argc to 6 or 7, which leaves four or five words. The optional name stands
// in the middle and shifts what follows: with four words the nodes are w[2] and the resource w[3],
// with five they are w[3] and w[4].
int add_instance(const std::vector<std::string>& w) {
    const std::string& srv = w[0];
    const std::string& id = w[1];
    const bool named = w.size() == 5;
    const std::string& nodes = w[named ? 3 : 2];
    const std::string& res = w[named ? 4 : 3];
    // An empty id would read as instance 0.
    if (id.empty() || check_int_range(id.c_str(), 0, 99) != 0) {
        // For an empty id the condition above stops before check_int_range, so the range message
        // has to be printed here.
        if (id.empty()) {
            std::fprintf(stderr, "Warning: The value must be between %d and %d.\n", 0, 99);
        }
        return -1;
    }
    // The nodes are compared with the service's own node list before the instance is added, so a
    // mismatch changes nothing.
    if (ha_check_nodes_on_srv_nodelist(nullptr, srv.c_str(), nodes.c_str()) != 0) {
        return -1;
    }
    // atoi cannot report an error, which is why the id had to pass the range check first. A
    // missing name is passed as null, not as an empty string.
    return cli_add_instance(srv.c_str(), res.c_str(), named ? w[2].c_str() : nullptr, nodes.c_str(),
                            std::atoi(id.c_str()));
}

// A third word names a resource. Without it null is passed, so the callee can tell the two forms
// apart.
int delete_instance(const std::vector<std::string>& w) {
    return cli_delete_instance(w[0].c_str(), w.size() == 3 ? w[2].c_str() : nullptr, std::atoi(w[1].c_str()));
}

// Removes a mirror resource from a mirror service, with every instance
// member that names it.
int delete_mirror_resource(const std::string& srv, const std::string& res) {
    // All checks and deletions work on the document in memory. The files of the cluster are
    // touched by the save at the end, so each early return leaves them as they were.
    if (access(cvha::HASERVICES_XML, F_OK) != 0) {
        std::fprintf(stderr, "Error: %s does not exist.\n", cvha::HASERVICES_XML);
        return -1;
    }
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), srv.c_str());
    if (s == nullptr) {
        std::fprintf(stderr, "Error: %s does not exist.\n", srv.c_str());
        return -1;
    }
    // A service without the attribute yields an empty string here and is refused like any other
    // that does not contain "mirror".
    if (xml_get_prop(s, "multinstance").value_or("").find("mirror") == std::string::npos) {
        std::fprintf(stderr, "Error: srv %s is not a mirror service.\n", srv.c_str());
        return -1;
    }
    xmlNodePtr r = nullptr;
    // Resources are direct children of the service, with element names that vary, so the search
    // excludes the two kinds that are not resources instead of listing those that are. The first
    // match ends it.
    for (xmlNodePtr c : cvha::xml_children(s)) {
        if (cvha::xml_is_element(c) && !cvha::xml_is_element(c, "Instance") && !cvha::xml_is_element(c, "resdep") &&
            xml_get_prop(c, "name") == std::optional<std::string>(res)) {
            r = c;
            break;
        }
    }
    if (r == nullptr) {
        std::fprintf(stderr, "Error: Resource %s of %s does not exist.\n", res.c_str(), srv.c_str());
        return -1;
    }
    (void)xml_delete_node(r);  // a found node is always deleted
    // Members refer to a resource by name. Those left behind would name something that no longer
    // exists, so they go before the document is saved.
    for (xmlNodePtr inst : cvha::xml_children(s)) {
        if (!cvha::xml_is_element(inst, "Instance")) {
            continue;
        }
        for (xmlNodePtr m : cvha::xml_children(inst)) {
            if (cvha::xml_is_element(m, "member") && xml_get_prop(m, "name") == std::optional<std::string>(res)) {
                (void)xml_delete_node(m);
            }
        }
    }
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
}

// Adds a mirror service, a mirror resource to one, or an address on an
// interface to one of its Instances.
int add_mirror_resource(const std::vector<std::string>& w) {
    // count_ok tests argc, but a service attached by '=' adds a word without changing argc's
    // limits: "-addmrrsrv=srv a b" has argc 4 and gives three words. The count is therefore tested
    // again here, before the words are indexed.
    if (w.size() != 2 && w.size() != 5) return -1;
    if (xml_init(cvha::HASERVICES_XML, "haservices") != 0) return -1;
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return -1;
    // The number of arguments selects the add_mirrsrv overload. Two words are service and mirror
    // resource. Five are service, interface, address, netmask and instance id, and the null before
    // the id fills a parameter for which the command line has no word.
    const int rc = w.size() == 2 ? add_mirrsrv(root, w[0].c_str(), w[1].c_str(), 1)
                                 : add_mirrsrv(root, w[0].c_str(), w[1].c_str(), w[2].c_str(), w[3].c_str(), nullptr,
                                               w[4].c_str(), 1);
    // Returning before the save discards whatever was changed in memory.
    if (rc != 0) return -1;
    return com_save_xml_on_cluster(cvha::HASERVICES_XML, doc.get());
}

// The words of an operation joined by single blanks.
std::string join(const std::vector<std::string>& w) {
    std::string text;
    for (std::size_t i = 0; i < w.size(); ++i) {
        // The blank goes before each word but the first, so {"web", "node2"} becomes "web node2"
        // and an empty list gives an empty text.
        text += (i == 0 ? "" : " ") + w[i];
    }
    return text;
}

// argc includes the program name and the option, so "-add web" counts 3. These limits are also
// what lets the operations index their words: argc 4 leaves two words after the option, as
// "-delmrrsrv" needs.
bool count_ok(int op, int argc, const std::vector<std::string>& w) {
    switch (op) {
    case OPT_ADD:
    case OPT_DELETE:
    case OPT_ENABLE:
    case OPT_DISABLE:
        return argc == 3;
    case OPT_START:
        return argc >= 3 && argc <= 5;
    case OPT_STOP:
    case OPT_CLEARFAULT:
        return argc == 3 || argc == 4;
    case OPT_MIGRATE:
        return argc == 4 || argc == 5;
    case OPT_ADDINSTANCE:
        return argc == 6 || argc == 7;
    case OPT_DELINSTANCE:
        return argc == 4 || argc == 5;
    case OPT_DELMRRSRV:
        return argc == 4;
    case OPT_ADDMRRSRV:
        return argc == 4 || argc == 7;
    case OPT_DISPLAY:
        return argc == 2 || (argc == 3 && !w.empty());
    // The operations not listed have had their count tested in main's option loop.
    default:
        return true;
    }
}

}  // namespace

// The order is: start-up checks, reading the options, testing the word counts, then the logged
// run. A command refused before that last step returns 255 without reaching tool_run_logged.
int main(int argc, char* argv[]) {
    const char* prog = argv[0];
    if (const int rc = tool_start(argc, argv, kMaxArgs, srv_tool_usage); rc != 0) {
        return rc;
    }

    // getopt permutes argv: keep the words as given.
    const std::vector<std::string> args(argv, argv + argc);
    int op = 0;
    bool error = false;
    bool display_name = false;
    bool display_instance = false;
    std::string attached;  // an optional argument given with '='
    int prev = 0;
    int c;
    opterr = 1;
    // The "long only" variant accepts these names with a single dash, and the empty string
    // declares no short options. Ordinary words do not stop the scan, because getopt moves them
    // behind the options.
    while ((c = getopt_long_only(argc, argv, "", srv_tool_options, nullptr)) != -1) {
        const int cur = c;
        switch (c) {
        case OPT_HELP:
            srv_tool_usage(prog, false);
            return 0;
        case OPT_MODIFY:
            // Five is the program, the option, service, attribute and value. A sixth word is
            // accepted if it is exactly "check", and it later sets the last argument of
            // cli_modify_service to 1.
            if (!(argc == 5 || (argc == 6 && args[5] == "check"))) {
                srv_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_LINK:
            if (argc != 6) {
                srv_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_UNLINK:
            if (argc != 4) {
                srv_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_CHECKCFG:
            if (argc > 3) {
                srv_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_ADDMRRSRV:
        case OPT_DELMRRSRV:
            // The two mirror operations exist for product type 5. With another type they are
            // answered like a wrong command line.
            if (com_product_type != 5) {
                srv_tool_usage(prog, true);
                return 255;
            }
            break;
        case OPT_NAME:
        case OPT_INSTANCE:
            // Both options are qualifiers and must come directly after "-display". Testing op as
            // well catches a "-display" that was itself a second operation, as in "-stop web
            // -display -name web".
            if (prev != OPT_DISPLAY || op != OPT_DISPLAY) {
                error = true;
                break;
            }
            // Exactly four words put the service at args[3], where it is read later. "-name=web"
            // would make three and is refused.
            if (argc != 4) {
                srv_tool_usage(prog, true);
                return 255;
            }
            (c == OPT_NAME ? display_name : display_instance) = true;
            // Going on from here skips the operation handling below, so op stays OPT_DISPLAY and
            // the qualifier is not taken for a second operation.
            prev = cur;
            continue;
        case '?':
        case ':':
            // getopt prints its own message because opterr is set. The scan goes on, and the usage
            // follows once after the loop.
            error = true;
            prev = cur;
            continue;
        default:
            break;
        }
        if (op != 0) {
            // The first operation is kept and the command is refused as a whole, so "-start a
            // -stop b" runs neither.
            error = true;  // a second operation
        } else {
            op = c;
            // For these three options optarg is set just when the word was attached. That word is
            // part of args[1] and would otherwise be missing from the list of words.
            if ((c == OPT_DISPLAY || c == OPT_CHECKCFG || c == OPT_ADDMRRSRV) && optarg != nullptr) {
                attached = optarg;
            }
        }
        prev = cur;
    }
    // The words after the operation option, as given.
    std::vector<std::string> words(args.begin() + 2, args.end());
    if (!attached.empty() && (op == OPT_DISPLAY || op == OPT_CHECKCFG || op == OPT_ADDMRRSRV)) {
        // The attached word takes the place it would have had if given separately: "-display=code"
        // leaves no words after the option and becomes {"code"}.
        words.insert(words.begin(), attached);
    }
    // The forms with "-name" and "-instance" have argc 4, which count_ok would refuse for a
    // display. Their count was tested when the qualifier was read.
    const bool display_one = op == OPT_DISPLAY && (display_name || display_instance);
    if (op == 0 || (!display_one && !count_ok(op, argc, words))) {
        error = true;
    }
    if (error) {
        srv_tool_usage(prog, true);
        return 255;
    }

    // These six are carried out by the local orc and need a handle to it first. The other
    // operations run without one.
    const bool operation = op == OPT_START || op == OPT_STOP || op == OPT_MIGRATE || op == OPT_ENABLE ||
                           op == OPT_DISABLE || op == OPT_CLEARFAULT;
    // args is logged, not argv, because getopt may have changed the order of argv. The lambda
    // refers to main's variables, which outlive the call.
    return tool_run_logged(args, [&]() -> int {
        int result = -1;
        // Without a handle no command is attempted, and the failure is still logged as the
        // operation's result.
        if (operation && ops_create_orc_handle() != 0) {
            result = -1;
        } else {
            const std::string text = join(words);
            switch (op) {
            case OPT_ADD: result = cli_add_service(words[0].c_str()); break;
            case OPT_DELETE: result = cli_delete_service(words[0].c_str()); break;
            case OPT_MODIFY:
                result = cli_modify_service(words[0].c_str(), words[1].c_str(), words[2].c_str(), argc == 6 ? 1 : 0);
                break;
            case OPT_LINK: result = srv_tool_link(words); break;
            case OPT_UNLINK: result = srv_tool_unlink(words); break;
            case OPT_DISPLAY:
                // The service is read from args[3], since words still begins with the qualifier
                // here: "-display -name web" gives {"-name", "web"}.
                if (display_name) {
                    result = print_service_info(args[3].c_str());
                } else if (display_instance) {
                    result = cli_display_instances(args[3].c_str());
                } else {
                    result = display(words);
                }
                break;
            // The six orc operations take their words as one text, in the order given on the
            // command line.
            case OPT_START: result = ops_start_cmd(text); break;
            case OPT_STOP: result = ops_stop_cmd(text); break;
            case OPT_MIGRATE: result = ops_migrate_cmd(text); break;
            case OPT_ENABLE: result = ops_enable_service(text); break;
            case OPT_DISABLE: result = ops_disable_service(text); break;
            case OPT_CLEARFAULT: result = ops_clear_fault(text); break;
            case OPT_CHECKCFG: result = check_config(words); break;
            case OPT_ADDINSTANCE: result = add_instance(words); break;
            case OPT_DELINSTANCE: result = delete_instance(words); break;
            case OPT_ADDMRRSRV: result = add_mirror_resource(words); break;
            case OPT_DELMRRSRV: result = delete_mirror_resource(words[0], words[1]); break;
            default: break;
            }
        }
        return result;
    });
}
