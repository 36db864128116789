// cvhacluster: the cluster configuration tool. It creates and edits ha.cf
// (cluster name, nodes, heartbeat links, lock disk, domains, directives),
// prints it, upgrades old configuration files, and answers the per-node
// questions other nodes ask it through remote execution (is a device
// mounted, is an address or interface present, does an address answer).
// Each command is one fixed form; the exit status is the operation's result.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/cli_display.h"
#include "admin/cluster_cfg.h"
#include "admin/com_init.h"
#include "admin/domain.h"
#include "admin/hacf.h"
#include "admin/qdisk_format.h"
#include "admin/upgrade.h"
#include "common/cfreader.h"
#include "common/eth.h"
#include "common/ipaddr.h"
#include "common/log.h"
#include "common/nodeinfo.h"
#include "common/product_type.h"
#include "common/util.h"

namespace {

// The longest form sets this limit: the program name, -add, -node, a name, -ip and three addresses
// make 8 words. A longer form would need a higher value here as well as its own count in
// Parser::step.
constexpr int kMaxWords = 8;
constexpr const char* kVersion = "V5";

// Numbering starts at 1 and ends at 26, so no value collides with the '?' (63) that getopt returns
// for an unknown option or a missing argument. That code ends in the default branch of
// Parser::step.
enum Opt {
    OPT_ADD = 1, OPT_DELETE, OPT_MODIFY, OPT_NODE, OPT_IP, OPT_DISPLAY, OPT_HB, OPT_MCAST, OPT_MCAST6, OPT_UCAST,
    OPT_UCAST6, OPT_SERIAL, OPT_LOCKDISK, OPT_FORMAT, OPT_HELP, OPT_GET, OPT_UPGRADE, OPT_VALID_LOCKDISK,
    OPT_ADD_DOMAIN, OPT_DEL_DOMAIN, OPT_MOUNT, OPT_NONLOG, OPT_FORMAT_QDISK, OPT_CHECK, OPT_NIC, OPT_PING,
};

// getopt fills an optional_argument only in the joined spelling, "-add=c1". With "-add c1" optarg
// stays null and Parser::step has to fetch the word itself. A required_argument takes the
// following word in either case, even one beginning with '-'.
const option kOptions[] = {
    {"add", optional_argument, nullptr, OPT_ADD},
    {"delete", optional_argument, nullptr, OPT_DELETE},
    {"modify", required_argument, nullptr, OPT_MODIFY},
    {"node", required_argument, nullptr, OPT_NODE},
    {"ip", required_argument, nullptr, OPT_IP},
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"hb", no_argument, nullptr, OPT_HB},
    {"mcast", required_argument, nullptr, OPT_MCAST},
    {"mcast6", required_argument, nullptr, OPT_MCAST6},
    {"ucast", required_argument, nullptr, OPT_UCAST},
    {"ucast6", required_argument, nullptr, OPT_UCAST6},
    {"serial", required_argument, nullptr, OPT_SERIAL},
    {"lockdisk", required_argument, nullptr, OPT_LOCKDISK},
    {"format", required_argument, nullptr, OPT_FORMAT},
    {"help", optional_argument, nullptr, OPT_HELP},
    {"get", required_argument, nullptr, OPT_GET},
    {"upgrade", no_argument, nullptr, OPT_UPGRADE},
    {"valid-lockdisk", no_argument, nullptr, OPT_VALID_LOCKDISK},
    {"add-domain", required_argument, nullptr, OPT_ADD_DOMAIN},
    {"del-domain", required_argument, nullptr, OPT_DEL_DOMAIN},
    {"mount", required_argument, nullptr, OPT_MOUNT},
    {"nonlog", no_argument, nullptr, OPT_NONLOG},
    {"format-qdisk", required_argument, nullptr, OPT_FORMAT_QDISK},
    {"check", optional_argument, nullptr, OPT_CHECK},
    {"nic", required_argument, nullptr, OPT_NIC},
    {"ping", required_argument, nullptr, OPT_PING},
    {nullptr, 0, nullptr, 0},
};

// Link kinds in their type order 0..4 and the keys they write.
const char* const kHbKeys[] = {"mcast", "ucast", "ucast6", "mcast6", "serial"};

// Everything goes to standard output, for errors as well as for help. The product type changes
// only the lines printed, not the forms Parser accepts, so com_product_type must be read before
// the first call.
void usage(const char* prog, bool error, bool hidden) {
    if (error) std::printf("Command error!\n");
    if (prog != nullptr) std::printf("Usage: %s [OPTION][ARGUMENT]...\n", prog);
    else std::printf("Usage:\n");
    switch (com_product_type) {
    case 2:
        std::printf("\t -add {<cluster-name> | -node <node-name> -ip <ipaddr1 [ipaddr2] [ipaddr3]> | \n\t       -hb "
                    "{-mcast | -mcast6 | -ucast | -ucast6 | -serial} <nic-name>} | -lockdisk <disk-name> -format "
                    "{yes | no}}\n");
        std::printf("\t -delete {-node <node-name> | -hb {-mcast | -mcast6 | -ucast | -ucast6 | -serial} "
                    "<nic-name>} | -lockdisk <disk-name>\n");
        break;
    case 3:
    case 5:
        std::printf("\t -add {<cluster-name> | -node <node-name> -ip <ipaddr1 [ipaddr2] [ipaddr3]> | \n\t       -hb "
                    "{-ucast | -ucast6} <nic-name>} | -lockdisk <disk-name> -format {yes | no}}\n");
        std::printf("\t -delete {-node <node-name> | -hb {-ucast} <nic-name> | -lockdisk <disk-name>}\n");
        break;
    case 4:
        std::printf("\t -add {<cluster-name> | -node <node-name> -ip <ipaddr1 [ipaddr2] [ipaddr3]> | \n\t       -hb "
                    "{-mcast} <nic-name> | -lockdisk <disk-name> -format {yes | no}}\n");
        std::printf("\t -delete {-node <node-name> | -hb {-mcast} <nic-name> | \n\t          -lockdisk "
                    "<disk-name>}\n");
        std::printf("\t -valid-lockdisk\n");
        break;
    default:
        std::printf("\t -add {<cluster-name> | -node <node-name> -ip <ipaddr1 [ipaddr2] [ipaddr3]> | \n\t       -hb "
                    "{-mcast | -mcast6 | -ucast | -ucast6 | -serial} <nic-name> | -lockdisk <disk-name> -format "
                    "{yes | no}}\n");
        std::printf("\t -delete {-node <node-name> | -hb {-mcast | -mcast6 | -ucast | -ucast6 | -serial} "
                    "<nic-name> | \n\t          -lockdisk <disk-name>}\n");
        std::printf("\t -valid-lockdisk\n");
        break;
    }
    std::printf("\t -add-domain <nodes> [-lockdisk <disk-name> -format {yes | no}]\n");
    std::printf("\t -del-domain <nodes>\n");
    std::printf("\t -modify <key> <value>\n");
    std::printf("\t -upgrade\n");
    if (hidden) {
        std::printf("\t -check {-mount <disk> | -ip <ipaddr> | -nic <nic-name>}\n");
        std::printf("\t -format-qdisk <disk>\n");
        std::printf("\t -get {product | version}\n");
        std::printf("\t -ping <ipaddr>\n");
    }
    std::printf("\t -display [code | product-type | <key>]\n");
    std::printf("\t -help\n");
}

// The tool's exit status of an operation's result.
int exit_status(int result) { return (result == -1 || result == -2) ? 255 : (result & 0xff); }

// What the command line asks for.
enum class Form {
    none, add_cluster, add_node, add_hb, add_lockdisk, del_node, del_hb, del_lockdisk, modify, add_domain,
    del_domain, display, get, upgrade, valid_lockdisk, format_qdisk, check_mount, check_ip, check_nic, ping, help,
};

// Parser states: what the previous option allows next.
enum class State { start, add, add_node, add_hb, add_lockdisk, del, del_hb, add_domain, domain_lockdisk, check, done };

// Filled by Parser::step, then read by main and run(). The fields count only after parse() has
// returned true, because several branches store a word before the check that may still refuse the
// line.
struct Command {
    Form form = Form::none;
    std::string key;    // ha.cf key (heartbeat kind, modify key)
    std::string value;  // the form's main value
    std::string device; // lock disk of -add-domain
    std::string format; // argument of -format
    bool check_only = false;
    bool nonlog = false;
    bool hidden = false;
};

// getopt_long_only takes a long option with one dash or two, so both spellings must be recognised
// here for the word count to come out right.
bool is_nonlog_word(const char* w) { return std::strcmp(w, "-nonlog") == 0 || std::strcmp(w, "--nonlog") == 0; }

// A state machine over getopt_long_only: parse() hands each option except -nonlog to step(), which
// accepts it only in the states that allow it and stores its argument in the Command. The
// constructor counts the words beforehand, so a form's length can be checked as soon as it begins.
// The position is getopt's global optind, which is not reset here, so a process can parse one
// command line.
class Parser {
public:
    Parser(int argc, char* argv[]) : argc_(argc), argv_(argv) {
        // The program name is counted too, so "cvhacluster -add c1" is 3 words, with or without
        // -nonlog.
        for (int i = 0; i < argc; ++i)
            if (!is_nonlog_word(argv[i])) ++words_;
    }

    // false on any error (an option out of place, an unknown option, a form
    // with the wrong number of words, words left over).
    bool parse(Command& cmd) {
        // Silences getopt's own messages; main prints the usage lines instead.
        opterr = 0;
        int opt;
        while ((opt = getopt_long_only(argc_, argv_, "", kOptions, nullptr)) != -1) {
            if (opt == OPT_NONLOG) {
                // The state stays as it is, so -nonlog may stand before, between or after the
                // options of a form.
                cmd.nonlog = true;
                continue;
            }
            if (!step(opt, cmd)) return false;
        }
        // getopt moves the words it skips to the end of argv, so optind below argc_ means that
        // something was left over. The state test refuses a line that holds nothing but -nonlog.
        return optind >= argc_ && state_ != State::start;
    }

    // The form is complete (e.g. not -add -lockdisk without -format).
    [[nodiscard]] bool complete() const { return state_ == State::done || state_ == State::add_domain; }

private:
    // The form begun by this option has one of the allowed word counts.
    bool words_are(std::initializer_list<int> counts) const {
        for (int c : counts)
            if (words_ == c) return true;
        return false;
    }
    // The next word when it is not an option; consumed.
    const char* next_word() {
        // optind already points behind the current option and its argument. Advancing it here
        // takes the word away from getopt, which would otherwise treat it as left over.
        if (optind < argc_ && argv_[optind][0] != '-') return argv_[optind++];
        return nullptr;
    }
    // Also a word beginning with '-' (a value).
    const char* next_any_word() {
        // -nonlog still ends the search, so it cannot be taken for a value.
        if (optind < argc_ && !is_nonlog_word(argv_[optind])) return argv_[optind++];
        return nullptr;
    }
    // Returns true so that callers can chain it behind a word count with &&. No branch of step()
    // accepts State::done, which means that a second form on the same line fails.
    bool finish(Command& cmd, Form form) {
        cmd.form = form;
        state_ = State::done;
        return true;
    }
    bool start_only(State s) const { return s == State::start; }

    bool step(int opt, Command& cmd) {
        switch (opt) {
        case OPT_ADD:
            if (state_ != State::start) return false;
            // Joined spelling "-add=c1": the program name and one word.
            if (optarg != nullptr) {
                cmd.value = optarg;
                return words_are({2}) && finish(cmd, Form::add_cluster);
            }
            // Separate spelling "-add c1": getopt left the name alone, so it is taken here and the
            // count is 3.
            if (const char* name = next_word()) {
                cmd.value = name;
                return words_are({3}) && finish(cmd, Form::add_cluster);
            }
            // Without a name, -node, -hb or -lockdisk has to follow. A bare "-add" is only 2 words
            // and fails at once.
            state_ = State::add;
            return words_ > 2;
        case OPT_DELETE:
            if (state_ != State::start || optarg != nullptr) return false;
            state_ = State::del;
            return true;
        case OPT_NODE:
            if (state_ == State::add) {
                // Program name, -add, -node, the name, -ip and one address are 6 words; a second
                // and a third address make 7 and 8.
                if (!words_are({6, 7, 8})) return false;
                cmd.value = optarg;
                state_ = State::add_node;
                return true;
            }
            if (state_ == State::del) {
                cmd.value = optarg;
                return words_are({4}) && finish(cmd, Form::del_node);
            }
            return false;
        case OPT_IP:
            if (state_ == State::add_node) {
                cmd.value += std::string(" ") + optarg;
                for (int extra = 0; extra < 2; ++extra) {
                    const char* ip = next_word();
                    // The addresses end at the last word or at the next option, so -nonlog may
                    // follow them.
                    if (ip == nullptr) break;
                    cmd.value += std::string(" ") + ip;
                }
                return finish(cmd, Form::add_node);
            }
            if (state_ == State::check) {
                cmd.value = optarg;
                return finish(cmd, Form::check_ip);
            }
            return false;
        case OPT_HB:
            if (state_ == State::add || state_ == State::del) {
                state_ = state_ == State::add ? State::add_hb : State::del_hb;
                // Five words: program name, -add or -delete, -hb, the link kind and its argument.
                return words_are({5});
            }
            return false;
        case OPT_MCAST:
        case OPT_UCAST:
        case OPT_UCAST6:
        case OPT_MCAST6:
        case OPT_SERIAL: {
            if (state_ != State::add_hb && state_ != State::del_hb) return false;
            // The index has to agree with the order of kHbKeys: -ucast6 gives 2 and kHbKeys[2] is
            // "ucast6". A new kind needs a change in both places.
            const int type = opt == OPT_MCAST ? 0 : opt == OPT_UCAST ? 1 : opt == OPT_UCAST6 ? 2 : opt == OPT_MCAST6 ? 3 : 4;
            cmd.key = kHbKeys[type];
            cmd.value = optarg;
            // The form is chosen before finish() runs, while state_ still tells adding from
            // deleting.
            return finish(cmd, state_ == State::add_hb ? Form::add_hb : Form::del_hb);
        }
        // Three forms share this option. After -add it waits for -format, after -delete it ends
        // the form, and after -add-domain it names the disk that goes with the nodes.
        case OPT_LOCKDISK:
            if (state_ == State::add) {
                if (!words_are({6})) return false;
                cmd.value = optarg;
                state_ = State::add_lockdisk;
                return true;
            }
            if (state_ == State::del) {
                cmd.value = optarg;
                return words_are({4}) && finish(cmd, Form::del_lockdisk);
            }
            if (state_ == State::add_domain) {
                if (!words_are({7})) return false;
                // Stored in device because value already holds the node list.
                cmd.device = optarg;
                state_ = State::domain_lockdisk;
                return true;
            }
            return false;
        case OPT_FORMAT:
            if (state_ == State::add_lockdisk) {
                // Kept as typed; main compares it with "yes" before anything is run.
                cmd.format = optarg;
                return finish(cmd, Form::add_lockdisk);
            }
            if (state_ == State::domain_lockdisk) {
                cmd.format = optarg;
                return finish(cmd, Form::add_domain);
            }
            return false;
        case OPT_MODIFY: {
            if (!start_only(state_) || !words_are({4, 5})) return false;
            cmd.key = optarg;
            // The value may begin with '-', so "-modify key -1" reaches cli_modify_cluster with
            // "-1" instead of failing as an unknown option.
            const char* value = next_any_word();
            if (value == nullptr) return false;
            cmd.value = value;
            // A fifth word is accepted only if it is exactly "check", and then sets check_only.
            if (words_ == 5) {
                const char* check = next_any_word();
                if (check == nullptr || std::strcmp(check, "check") != 0) return false;
                cmd.check_only = true;
            }
            return finish(cmd, Form::modify);
        }
        case OPT_ADD_DOMAIN:
            if (!start_only(state_) || !words_are({3, 7})) return false;
            cmd.value = optarg;
            // The form is set without finish() because the lock disk is optional. With 3 words the
            // line ends here and complete() accepts this state; with 7 it goes on through
            // -lockdisk and -format. The node list is a single word, so a shell user has to quote
            // it.
            cmd.form = Form::add_domain;
            state_ = State::add_domain;
            return true;
        case OPT_DEL_DOMAIN:
            if (!start_only(state_) || !words_are({3})) return false;
            cmd.value = optarg;
            return finish(cmd, Form::del_domain);
        case OPT_DISPLAY:
            if (!start_only(state_)) return false;
            if (optarg != nullptr) cmd.value = optarg;
            else if (const char* what = next_word()) cmd.value = what;
            // "-display" and "-display=code" are 2 words, "-display code" is 3.
            return words_are({2, 3}) && finish(cmd, Form::display);
        case OPT_GET:
            if (!start_only(state_) || !words_are({3})) return false;
            cmd.value = optarg;
            return finish(cmd, Form::get);
        case OPT_UPGRADE:
            return start_only(state_) && words_are({2}) && finish(cmd, Form::upgrade);
        case OPT_VALID_LOCKDISK:
            return start_only(state_) && words_are({2}) && finish(cmd, Form::valid_lockdisk);
        case OPT_FORMAT_QDISK:
            if (!start_only(state_) || !words_are({3})) return false;
            cmd.value = optarg;
            return finish(cmd, Form::format_qdisk);
        case OPT_CHECK:
            // The joined spelling is refused. The 4 words are the program name, -check, one of
            // -mount, -ip or -nic, and its argument, so those three need no count of their own.
            if (!start_only(state_) || optarg != nullptr || !words_are({4})) return false;
            state_ = State::check;
            return true;
        case OPT_MOUNT:
        case OPT_NIC:
            if (state_ != State::check) return false;
            cmd.value = optarg;
            return finish(cmd, opt == OPT_MOUNT ? Form::check_mount : Form::check_nic);
        case OPT_PING:
            if (!start_only(state_) || !words_are({3})) return false;
            cmd.value = optarg;
            return finish(cmd, Form::ping);
        case OPT_HELP:
            // No count is checked here, since parse() refuses words left over. A word other than
            // "vv" still prints the ordinary help.
            if (!start_only(state_)) return false;
            // "-help vv": the following word asks for the hidden lines.
            if (optarg != nullptr) cmd.hidden = std::strcmp(optarg, "vv") == 0;
            else if (const char* w = next_word()) cmd.hidden = std::strcmp(w, "vv") == 0;
            return finish(cmd, Form::help);
        // Reached for getopt's '?'.
        default:
            return false;
        }
    }

    int argc_;
    // Not owned. getopt may reorder the pointers while it parses.
    char** argv_;
    int words_ = 0;  // words of the command line, -nonlog not counted
    State state_ = State::start;
};

// The names "code" and "product-type" are tested before the lookup, so they always mean the
// built-in listings and not keys of ha.cf.
int display(const std::string& what) {
    if (what.empty()) return print_hacf();
    if (what == "code") {
        print_return_code_table();
        return 0;
    }
    if (what == "product-type") {
        std::printf("%s\n", product_type_list_line().c_str());
        return 0;
    }
    const auto values = ha_get_value_from_hacf(what);
    // A key without any value counts as invalid and ends in exit status 255. Otherwise each value
    // gets its own line.
    if (values.empty()) {
        std::printf("Key '%s' is invalid.\n", what.c_str());
        return -1;
    }
    for (const auto& v : values) std::printf("%s\n", v.c_str());
    return 0;
}

// The node list is read from ha.cf first, and check_init_qdisk is not called when that fails.
// Otherwise its result becomes the command's result.
int valid_lockdisk() {
    std::vector<node_iplist_t> nodes;
    if (get_node_name_and_ip_list(com_hacf_path, nodes) != 0) {
        std::printf("Get node list of the cluster failed, please check cluster configuration.\n");
        return -1;
    }
    return check_init_qdisk(&nodes);
}

// Expects a command for which complete() is true. Each result is returned unchanged for main to
// log and to turn into an exit status.
int run(const Command& cmd, const char* prog) {
    switch (cmd.form) {
    case Form::add_cluster:
        return cli_add_cluster("clustername", cmd.value, 0);
    case Form::add_node:
        return cli_add_cluster("node", cmd.value, 0);
    case Form::add_hb:
        return cli_add_cluster(cmd.key, cmd.value, 0);
    case Form::add_lockdisk:
        return cli_add_cluster("lockdisk", cmd.value, 0);
    case Form::del_node:
        return cli_delete_hacf_key("node", cmd.value, 0);
    case Form::del_hb:
        return cli_delete_hacf_key(cmd.key, cmd.value, 0);
    case Form::del_lockdisk:
        return cli_delete_hacf_key("lockdisk", cmd.value, 0);
    case Form::modify:
        return cli_modify_cluster(cmd.key, cmd.value, 0, cmd.check_only);
    case Form::add_domain:
        // device is empty when -add-domain came without -lockdisk.
        return cli_add_domain_node(cmd.value, cmd.device, 0);
    case Form::del_domain:
        return cli_delete_domain_node(cmd.value, 0);
    case Form::display:
        return display(cmd.value);
    case Form::get:
        if (cmd.value == "product") {
            std::printf("%s\n", product_type_name(com_product_type));
            // The type number itself becomes the exit status: with product type 4 a successful
            // "-get product" exits with 4, so callers must not read nonzero as failure here.
            return com_product_type;
        }
        if (cmd.value == "version") {
            std::printf("HA version: %s\n", kVersion);
            return 0;
        }
        std::printf("Argument error.\n");
        usage(prog, false, false);
        return -1;
    case Form::upgrade:
        return upgrade_old_config();
    case Form::valid_lockdisk:
        return valid_lockdisk();
    case Form::format_qdisk:
        return format_qdisk_device(cmd.value);
    case Form::check_mount:
        return _check_disk_mounted(cmd.value);
    case Form::check_ip:
        return eth_does_addr_exist(cmd.value);
    case Form::check_nic:
        return eth_does_if_exist2(cmd.value);
    case Form::ping:
        // Any nonzero answer becomes -1, so the caller sees just 0 or 255.
        return ping_host(cmd.value) == 0 ? 0 : -1;
    case Form::help:
        usage(prog, false, cmd.hidden);
        return 0;
    // Leaves the switch for the error usage below, so a form without a case of its own would also
    // end with -1.
    case Form::none:
        break;
    }
    usage(prog, true, false);
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    // The log name is the part after the last slash, or the whole word if there is none. It is
    // null only when argc is 0, and the fixed name below covers that.
    const char* base = prog != nullptr && std::strrchr(prog, '/') != nullptr ? std::strrchr(prog, '/') + 1 : prog;
    cvha::log_init(base != nullptr ? base : "cvhacluster", LOG_LOCAL6, 0, false);
    // The product type chooses the usage lines; read it quietly first.
    // A missing setting keeps the default here; com_init below ends the run for it.
    (void)read_product_type_setting(&com_product_type);

    if (argc < 2) {
        usage(prog, false, false);
        return 255;
    }
    // This is the raw count, in which -nonlog is a word like any other, unlike Parser's words_.
    if (argc > kMaxWords) {
        std::printf("Too more arguments!\n");
        usage(prog, false, false);
        return 255;
    }
    // Catches a leading plain word, or an empty one, and names it in the message. getopt would
    // merely skip it and leave it over.
    if (argv[1][0] != '-') {
        std::printf("Invalid argument -- '%s'\n", argv[1]);
        usage(prog, false, false);
        return 255;
    }

    Command cmd;
    Parser parser(argc, argv);
    const bool parsed = parser.parse(cmd);
    if (!parsed) {
        usage(prog, true, false);
        return 255;
    }
    // Adding a lock disk overwrites it, so the user must say "yes" in exactly that spelling. The
    // test comes before com_init and before the command is logged, so a refused line changes
    // nothing.
    if ((cmd.form == Form::add_lockdisk || (cmd.form == Form::add_domain && !cmd.device.empty())) &&
        cmd.format != "yes") {
        std::printf("Warning: The disk must be format, so option 'format' needs argument 'yes'\n");
        return 255;
    }

    // A mirror version that cannot be read keeps the default (the 8.3 layout).
    (void)com_init(cmd.nonlog ? 0 : 1, cmd.form == Form::upgrade ? 0 : 1);
    // Built once and used for both log calls, so that the entry for the command and the entry for
    // its result carry the same text.
    const std::string line = com_command_line(argc, argv);
    if (!cmd.nonlog) com_log_execute_cmd(line);

    // parse() also accepts a line that stops halfway, such as a bare "-delete". Such a line is not
    // run: it prints the error usage, and its result of -1 is still logged.
    const int result = parser.complete() ? run(cmd, prog) : (usage(prog, true, false), -1);
    if (!cmd.nonlog) com_log_execute_result(line, result);
    return exit_status(result);
}
