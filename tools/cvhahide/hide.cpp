// The hidden-switch files and their command line.
#include "tools/cvhahide/hide.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "admin/cli_display.h"
#include "admin/kvfile.h"
#include "admin/tool_cli.h"
#include "common/cf_keys.h"
#include "common/paths.h"

namespace {

// Turns one command line into a hide_cmd and carries out its add, delete or display on the
// key-value files. hide_parse touches no file and only marks bad input in the error field, so the
// caller has to look at help, error and mode before it calls an operation. Adding and deleting
// read the whole list, edit it in memory with hide_set_pair or hide_drop_pair and save it again
// across the cluster. One key, cvha::MIRROR_CONN_KEY, bypasses that list and has a file of its
// own. Parsing goes through getopt's global state, so parses must not overlap.
enum Opt { OPT_ADD = 1, OPT_DELETE, OPT_NONLOG, OPT_DISPLAY, OPT_HELP };

const option kOptions[] = {
    {"add", required_argument, nullptr, OPT_ADD},
    {"delete", required_argument, nullptr, OPT_DELETE},
    {"nonlog", no_argument, nullptr, OPT_NONLOG},
    {"display", optional_argument, nullptr, OPT_DISPLAY},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

struct known_key {
    const char* key;
    const char* text;
};

// Used for display only: hide_add does not look here, so a key without a row, such as mirror, can
// still be stored.
const known_key kKnownKeys[] = {
    {"singleNIC", "1 cluster system can use a single NIC. default 0"},
    {"samehost", "1 cluster system hostname can be the same. default 0"},
    {"snmpdelay", "SNMP delay time of send trap message. default 0 seconds"},
    {"snmptrapcheck", "1 SNMP trap2sink(trap IP) active send trap message, inactive do not send. default 0"},
    {"worklink_hb_trap", "0 close worklink_hb SNMP trap message. default 1"},
    {"snmptrapsrv", "If the service is running, send trap message, otherwise do not send. service name as value"},
    {"mirrorwait", "Time to wait for remote mirror to be detected. default 0 seconds"},
    {"high-security", "1 mirror data high security. default 0"},
    {"mirror_remote_mount", "1 mirror device can be mount during synchronization. default 0"},
    {"mirror_fence", "0 mirror fence off. default 1"},
    {"mirror_diskless", "1 Running in diskless mode. default 0"},
    {"mirror_congest", "1 Auto deal with congestion. default 0"},
    {"mirror_link_fast_switch", "1 fast switching mirror link. default 0"},
    {"srv_disabled_show", "1 after the service is disabled, all resources show the original state. default 0"},
    {"proxy_wait_time", "Time waiting for mirror-proxy to brush data. default 60 seconds"},
};

bool is_display_word(const char* word) {
    return std::strcmp(word, "code") == 0 || std::strcmp(word, "key") == 0 || std::strcmp(word, "vv") == 0;
}

}  // namespace

void hide_usage(const char* program, bool error) {
    tool_usage(program, error, {"\t -add <key> <value>", "\t -delete <key>", "\t -display [code|key]", "\t -help"});
}

hide_cmd hide_parse(int argc, char* argv[]) {
    hide_cmd cmd;
    // A second -add, -delete or -display marks the line wrong, while mode moves on to the later
    // one.
    auto set_mode = [&cmd](hide_mode m) {
        if (cmd.mode != hide_mode::none) cmd.error = true;
        cmd.mode = m;
    };
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 1;
    int c;
    while ((c = getopt_long_only(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (c) {
        case OPT_ADD:
            set_mode(hide_mode::add);
            cmd.key = optarg;
            // The value is the word after the key, whatever it holds.
            if (optind < argc) cmd.value = argv[optind++];
            else cmd.error = true;
            // argc counts the program too: 4 is -add with key and value, 5 leaves room for
            // -nonlog. With -add a 1 x the count is also 5 and passes; the check for leftover
            // words below refuses it.
            if (argc != 4 && argc != 5) cmd.error = true;
            break;
        case OPT_DELETE:
            set_mode(hide_mode::del);
            cmd.key = optarg;
            break;
        case OPT_DISPLAY:
            set_mode(hide_mode::display);
            // For an optional argument getopt fills optarg only from -display=code. In -display
            // code the word stays behind, so it is taken by hand, and optind must move past it or
            // it would count as a leftover.
            if (optarg != nullptr) {
                cmd.display = optarg;
            } else if (optind < argc && argv[optind][0] != '-') {
                cmd.display = argv[optind++];
            }
            if (argc > 3 || (!cmd.display.empty() && !is_display_word(cmd.display.c_str()))) cmd.error = true;
            break;
        case OPT_NONLOG:
            cmd.nonlog = true;
            break;
        case OPT_HELP:
            cmd.help = true;
            return cmd;
        default:
            cmd.error = true;
            break;
        }
    }
    // Words no option took are not part of any form.
    if (optind < argc) cmd.error = true;
    if (cmd.mode == hide_mode::display && cmd.nonlog) cmd.error = true;
    // A delete leaves value empty, which hide_pair_ok accepts, so there only the key is judged.
    if ((cmd.mode == hide_mode::add || cmd.mode == hide_mode::del) && !hide_pair_ok(cmd.key, cmd.value)) {
        cmd.error = true;
    }
    return cmd;
}

// A line end in a value would split it on reading: snmpdelay with the value "0\nsamehost 1" would
// become two switches. Blanks within a value are allowed, since the key ends at the first one.
bool hide_pair_ok(const std::string& key, const std::string& value) {
    return !key.empty() && key.find_first_of(" \t\r\n") == std::string::npos &&
           value.find_first_of("\r\n") == std::string::npos;
}

void hide_set_pair(std::vector<kv_t>& list, const std::string& key, const std::string& value) {
    // Only the first match changes and it keeps its place in the list; a later duplicate would
    // stay as it is.
    const auto it = std::find_if(list.begin(), list.end(), [&key](const kv_t& kv) { return kv.key == key; });
    if (it != list.end()) {
        it->value = value;
    } else {
        list.push_back(kv_t{key, value});
    }
}

bool hide_drop_pair(std::vector<kv_t>& list, const std::string& key) {
    return std::erase_if(list, [&key](const kv_t& kv) { return kv.key == key; }) > 0;
}

int hide_add(const std::string& key, const std::string& value) {
    if (key == cvha::MIRROR_CONN_KEY) {
        if (write_kv_file(cvha::MIRROR_CONN, {kv_t{key, value}}) != 0) return -1;
        // The other nodes learn it when they can; the outcome is the local write.
        (void)com_sync_file_to_cluster(cvha::MIRROR_CONN);
        return 0;
    }
    std::vector<kv_t> list;
    (void)ha_read_kv_flie(cvha::HIDE_CF, list);  // missing or empty: a one-pair file
    hide_set_pair(list, key, value);
    return com_write_kv_file_on_cluster(cvha::HIDE_CF, list);
}

int hide_delete(const std::string& key) {
    if (key == cvha::MIRROR_CONN_KEY) return com_remove_file_on_cluster(cvha::MIRROR_CONN);
    std::vector<kv_t> list;
    // An unreadable list or an absent key counts as success and nothing is saved. The drop edits
    // the list inside the condition and runs only after a good read.
    if (ha_read_kv_flie(cvha::HIDE_CF, list) != 0 || !hide_drop_pair(list, key)) return 0;
    if (list.empty()) return com_remove_file_on_cluster(cvha::HIDE_CF);
    return com_write_kv_file_on_cluster(cvha::HIDE_CF, list);
}

int hide_display(const std::string& what) {
    if (what == "code") {
        print_return_code_table();
        return 0;
    }
    if (what == "key" || what == "vv") {
        std::printf("Key has the following values:\n");
        for (const auto& k : kKnownKeys) {
            if (what == "key") std::printf("\t%s\n", k.key);
            else std::printf("  %-24s %s\n", k.key, k.text);
        }
        return 0;
    }
    std::vector<kv_t> list;
    // Having nothing to list is a failure here, unlike in hide_delete.
    if (ha_read_kv_flie(cvha::HIDE_CF, list) != 0) {
        std::fprintf(stderr, "File '%s' does not exist or has no content.\n", cvha::HIDE_CF);
        return -1;
    }
    for (const auto& kv : list) std::printf("\t%s: %s\n", kv.key.c_str(), kv.value.c_str());
    return 0;
}
