// cvhacluster: the cluster configuration tool. This build answers the
// per-node questions other nodes ask it through remote execution (is a
// device or path mounted, is an address or interface present here) and
// prints its usage; the exit status is the answer.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/com_init.h"
#include "common/eth.h"
#include "common/log.h"
#include "common/product_type.h"
#include "common/util.h"

namespace {

constexpr int kMaxWords = 8;

// Parser states: what the previous option allows next.
enum class State { start, check, done };

enum class Question { none, mount, ip, nic };

enum Opt { OPT_CHECK = 1, OPT_MOUNT, OPT_IP, OPT_NIC, OPT_NONLOG, OPT_HELP };

const option kOptions[] = {
    {"check", optional_argument, nullptr, OPT_CHECK}, {"mount", required_argument, nullptr, OPT_MOUNT},
    {"ip", required_argument, nullptr, OPT_IP},       {"nic", required_argument, nullptr, OPT_NIC},
    {"nonlog", no_argument, nullptr, OPT_NONLOG},     {"help", optional_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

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

}  // namespace

int main(int argc, char* argv[]) {
    const char* prog = argc > 0 ? argv[0] : nullptr;
    const char* base = prog != nullptr && std::strrchr(prog, '/') != nullptr ? std::strrchr(prog, '/') + 1 : prog;
    cvha::log_init(base != nullptr ? base : "cvhacluster", LOG_LOCAL6, 0, false);
    // The product type chooses the usage lines; read it quietly first.
    // A missing setting keeps the default here; com_init below ends the run for it.
    (void)read_product_type_setting(&com_product_type);

    if (argc < 2) {
        usage(prog, false, false);
        return 255;
    }
    if (argc > kMaxWords) {
        std::printf("Too more arguments!\n");
        usage(prog, false, false);
        return 255;
    }
    if (argv[1][0] != '-') {
        std::printf("Invalid argument -- '%s'\n", argv[1]);
        usage(prog, false, false);
        return 255;
    }

    State state = State::start;
    Question question = Question::none;
    std::string value;
    bool nonlog = false;
    bool error = false;
    bool help = false;
    bool hidden = false;
    opterr = 0;
    int opt;
    while (!error && (opt = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (opt) {
        case OPT_NONLOG:
            nonlog = true;
            break;
        case OPT_CHECK:
            if (state != State::start || optarg != nullptr) error = true;
            else state = State::check;
            break;
        case OPT_MOUNT:
        case OPT_IP:
        case OPT_NIC:
            if (state != State::check) {
                error = true;
                break;
            }
            question = opt == OPT_MOUNT ? Question::mount : opt == OPT_IP ? Question::ip : Question::nic;
            value = optarg;
            state = State::done;
            break;
        case OPT_HELP:
            if (state != State::start) {
                error = true;
                break;
            }
            help = true;
            // "-help vv": the following word asks for the hidden lines.
            if (optarg != nullptr) hidden = std::strcmp(optarg, "vv") == 0;
            else if (optind < argc && argv[optind][0] != '-') hidden = std::strcmp(argv[optind++], "vv") == 0;
            state = State::done;
            break;
        default:
            error = true;
            break;
        }
    }
    if (!error && optind < argc) error = true;
    if (error || (!help && question == Question::none)) {
        usage(prog, true, false);
        return 255;
    }

    // A mirror version that cannot be read keeps the default (the 8.3 layout).
    (void)com_init(nonlog ? 0 : 1, 1);
    const std::string line = com_command_line(argc, argv);
    if (!nonlog) com_log_execute_cmd(line);

    int result = 0;
    if (help) {
        usage(prog, false, hidden);
    } else if (question == Question::mount) {
        result = _check_disk_mounted(value);
    } else if (question == Question::ip) {
        result = eth_does_addr_exist(value);
    } else {
        result = eth_does_if_exist2(value);
    }
    if (!nonlog) com_log_execute_result(line, result);
    return exit_status(result);
}
