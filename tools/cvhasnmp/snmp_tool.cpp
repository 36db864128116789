// cvhasnmp: one SNMP settings operation per call, on every node.
#include "tools/cvhasnmp/snmp_tool.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "admin/cli_display.h"
#include "admin/snmp_conf.h"
#include "admin/tool_cli.h"
#include "admin/validate.h"
#include "common/paths.h"

namespace {

// rfind with position 0 looks for a match at the very start, so "-display=code" starts with
// "-display=" while "x-display=" does not.
bool starts_with(const std::string& word, const char* head) { return word.rfind(head, 0) == 0; }

void print_attr_names() {
    for (const char* a : snmp_attr_labels) std::fprintf(stderr, "\t%s\n", a);
}

// F_OK asks whether the file exists on this node, not whether it can be read or holds valid
// settings.
bool agent_file_exists() { return access(cvha::AGENT_CONF, F_OK) == 0; }

// The checks run in order (agent file, address, port), so nothing is changed until all of them
// have passed. The result of check_trap_ip is returned as it is, because its codes differ: an
// address that is already a trap sink ends with status 1, where a failed add ends with -1.
int add_trap(const snmp_cmd& cmd) {
    if (!agent_file_exists()) {
        std::fprintf(stderr, "Warning: Source IP does not exist, please run command 'cvhasnmp -add' to add it first.\n");
        return -1;
    }
    if (const int r = check_trap_ip(cmd.ip.c_str()); r != 0) return r;
    // An empty port means none was given: the range check is skipped and a null pointer goes on in
    // its place. The limits are inclusive, so 65535 passes and 65536 gives -1.
    if (!cmd.port.empty() && check_int_range(cmd.port.c_str(), 0, 65535) != 0) return -1;
    if (add_snmp_trap_sinks(cmd.ip.c_str(), cmd.port.empty() ? nullptr : cmd.port.c_str()) != 0) {
        std::fprintf(stderr, "Add SNMP trap IP failed!\n");
        return -1;
    }
    return 0;
}

// The name must equal one of snmp_attr_labels exactly, case included. "Rwcommunity" is handed on
// with its value, while "Community" gets the list of valid names and -1. The value itself is not
// checked here.
int modify(const snmp_cmd& cmd) {
    for (const char* a : snmp_attr_labels)
        if (cmd.attr == a) return cli_modify_snmp(cmd.attr.c_str(), cmd.value.c_str());
    std::fprintf(stderr, "Warning: The attribute '%s' does not exist.\n", cmd.attr.c_str());
    std::fprintf(stderr, "Following attributes you can modify :\n");
    print_attr_names();
    return -1;
}

// The empty word stands for the settings themselves, so "-display" and "-display=" do the same.
// "type" and "code" print fixed tables and need no configuration, whereas the settings need a
// successful read.
int display(const std::string& what) {
    if (what.empty()) {
        snmp_conf_t conf;
        if (read_snmp_settings(&conf) != 0) return -1;
        return print_snmp_settings(&conf);
    }
    if (what == "type") {
        std::fprintf(stderr, "Option '-modify' attributes:\n");
        print_attr_names();
        std::fprintf(stderr, "\n");
        return 0;
    }
    if (what == "code") {
        print_return_code_table();
        return 0;
    }
    // An unknown word is a failed command, not a display.
    std::fprintf(stderr, "Argument error.\n");
    snmp_tool_usage(nullptr, false);
    return -1;
}

}  // namespace

void snmp_tool_usage(const char* program, bool error) {
    tool_usage(program, error, {
        "\t -add [-sourceip <ipaddr> | -trapip <ipaddr> [-port <trapport>]]",
        "\t -delete [-sourceip | -trapip <ipaddr>]",
        "\t -modify <attr> <value>",
        "\t -display [type|code]",
        "\t -help",
    });
}

snmp_cmd snmp_parse(int argc, char* argv[]) {
    snmp_cmd cmd;
    std::vector<std::string> w(argv, argv + argc);
    // This pass comes before any form is checked, so "-help" wins at any position, even in a line
    // that would otherwise be an error, such as "-add -x -help".
    for (int i = 1; i < argc; ++i) {
        if (w[static_cast<std::size_t>(i)] == "-help") {
            cmd.help = true;
            return cmd;
        }
    }
    // Starting again from an empty snmp_cmd drops what was already stored, for instance the trap
    // address when a wrong word follows it. An error thus leaves op at none.
    auto error = [&cmd] {
        cmd = snmp_cmd{};
        cmd.error = true;
        return cmd;
    };
    if (argc < 2) return error();
    const std::string& first = w[1];
    if (first == "-add" || first == "-delete") {
        const bool add = first == "-add";
        if (argc == 2) {
            cmd.op = add ? snmp_op::add : snmp_op::del;
            return cmd;
        }
        if (!starts_with(w[2], "-t") && !starts_with(w[2], "-s")) return error();
        if (w[2] == "-sourceip") {
            if (argc != (add ? 4 : 3)) return error();
            cmd.op = add ? snmp_op::add_sourceip : snmp_op::del_sourceip;
            if (add) cmd.ip = w[3];
            return cmd;
        }
        if (w[2] != "-trapip" || argc < 4) return error();
        cmd.ip = w[3];
        if (!add) {
            if (argc != 4) return error();
            cmd.op = snmp_op::del_trap;
            return cmd;
        }
        if (argc == 4) {
            cmd.op = snmp_op::add_trap;
            return cmd;
        }
        // argc is at least 5 here, since 4 has returned above, so w[4] exists. The count of 6 must
        // be confirmed before w[5] is read as the port.
        if (!starts_with(w[4], "-p") || w[4] != "-port" || argc != 6) return error();
        cmd.port = w[5];
        cmd.op = snmp_op::add_trap;
        return cmd;
    }
    if (first == "-modify") {
        if (argc != 4) return error();
        cmd.op = snmp_op::modify;
        cmd.attr = w[2];
        cmd.value = w[3];
        return cmd;
    }
    if (first == "-display" || starts_with(first, "-display=")) {
        const bool attached = first != "-display";
        // With the word attached by '=' nothing may follow, so "-display=code x" is an error. In
        // the separate form one more word may follow, which makes argc at most 3.
        if (attached ? argc != 2 : argc > 3) return error();
        cmd.op = snmp_op::display;
        cmd.display = attached ? first.substr(std::strlen("-display=")) : (argc == 3 ? w[2] : "");
        return cmd;
    }
    return error();
}

std::vector<std::string> snmp_logged_words(int argc, char* argv[]) {
    std::vector<std::string> w(argv, argv + argc);
    // The bound guarantees that a word follows the attribute. For the four words of "-modify
    // Rwcommunity s3cret", i = 1 gives 3 < 4 and w[3] is masked. The change is made in a copy, so
    // the command still gets the real value.
    for (std::size_t i = 1; i + 2 < w.size(); ++i) {
        if (w[i] == "-modify" && w[i + 1] == "Rwcommunity") w[i + 2] = "******";
    }
    return w;
}

int snmp_run(const snmp_cmd& cmd) {
    switch (cmd.op) {
    case snmp_op::add: return add_snmp();
    case snmp_op::add_sourceip:
        if (!agent_file_exists()) {
            std::fprintf(stderr, "Warning:  please run command 'cvhasnmp -add' to initialize SNMP first.\n");
            return -1;
        }
        if (add_snmp_sourceip(cmd.ip.c_str()) != 0) {
            std::fprintf(stderr, "Add SNMP source IP failed!\n");
            return -1;
        }
        return 0;
    case snmp_op::add_trap: return add_trap(cmd);
    case snmp_op::del: {
        const int r = delete_snmp();
        // The message is tied to -1. Other non-zero results pass through without it and become the
        // exit status, so callers can tell them apart.
        if (r == -1) std::fprintf(stderr, "Delete SNMP failed.\n");
        return r;
    }
    case snmp_op::del_sourceip:
        if (!agent_file_exists()) {
            std::fprintf(stderr, "Warning:  please run command 'cvhasnmp -add' to initialize SNMP first.\n");
            return -1;
        }
        if (delete_snmp_sourceip() != 0) {
            std::fprintf(stderr, "Delete SNMP source IP failed!\n");
            return -1;
        }
        return 0;
    case snmp_op::del_trap: {
        const int r = delete_snmp_trap_sinks(cmd.ip.c_str());
        // A trap address that is not configured gives 2, which is returned without this message.
        if (r == -1) std::fprintf(stderr, "Delete SNMP trap IP failed!\n");
        return r;
    }
    case snmp_op::modify: return modify(cmd);
    case snmp_op::display: return display(cmd.display);
    case snmp_op::none: break;
    }
    // Reached for snmp_op::none, the value of a command that was not recognised.
    return -1;
}
