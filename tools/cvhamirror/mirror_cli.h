// cvhamirror's command line: the options, the words read by position, the
// word-count rules, and whether the run is logged.
#pragma once

#include <string>

enum class mirror_op {
    none, add, format, del, valid, start, stop, set, full_sync, splitbrain, modify, sync_rate,
    global_modify, state, resize, add_link, switch_link, switch_mode, open_node, check_link,
    create_script, down, up, attach, get_valid_node, detect_mode, status, proxy_stop, proxy_start,
    display,
};

struct mirror_cmd {
    mirror_op op = mirror_op::none;
    std::string res, node, ip, port, disk, fstype, mnt, key, value, section1, section2, size;
    std::string state_key, state_node, display, display_res, mode;
    bool has_res = false, has_node = false, has_ip = false, has_port = false, has_disk = false;
    bool has_mnt = false, has_size = false, has_key = false, has_state_node = false;
    bool state_online = false;  // the cluster state file, not the kernel
    bool detail = false;
    bool has_display = false, has_display_res = false;
    int role = 0;      // 1 primary, 2 secondary
    int location = 0;  // 1 l, 2 r, 3 any other word
    bool force = false, single = false, nonlog = false;
    bool attach_everywhere = false;
    bool modify_complete = false;  // -res came after -modify
    bool help = false, help_hidden = false;
    bool metadisk = false;  // refused at once
    bool error = false;     // usage with "Command error!"
};

void mirror_tool_usage(const char* program, bool error, bool hidden);

// Parses argv[1..]; argv itself is left in its order.
[[nodiscard]] mirror_cmd mirror_parse(int argc, char* argv[]);

// Whether the two command log lines are written for the parsed command.
[[nodiscard]] bool mirror_cmd_logged(const mirror_cmd& cmd);
