// cvhamirror's commands: the dispatch of a parsed command line and the
// operations of each command group.
#pragma once

#include <string>

#include "tools/cvhamirror/mirror_cli.h"

// Runs the parsed command. *result_line is set false for the early refusals
// of -add, which end without the command's result log line.
[[nodiscard]] int mirror_run(const mirror_cmd& cmd, bool* result_line);

// The resource name of a mirror given as name, device or minor; empty (after
// the lookup's message) when there is none.
[[nodiscard]] std::string mirror_resolve(const std::string& mirror);
// Whether the kernel's mirror report exists (the module is loaded).
[[nodiscard]] bool mirror_module_loaded();

// Displays and states (read-only, never logged).
[[nodiscard]] int mirror_state(const mirror_cmd& cmd);
[[nodiscard]] int mirror_state_from_online(const std::string& res, const std::string* key, const std::string* node);
[[nodiscard]] int mirror_status(const std::string* res, bool detail);
[[nodiscard]] int mirror_display(const std::string* word, const std::string* res);

// Links of the resource files.
[[nodiscard]] int mirror_add_link(const mirror_cmd& cmd);
[[nodiscard]] int mirror_switch_link(const mirror_cmd& cmd);
[[nodiscard]] int mirror_open_node(const mirror_cmd& cmd);
[[nodiscard]] int mirror_get_valid_node(const mirror_cmd& cmd);

// Resource operations and the mirror mode.
[[nodiscard]] int mirror_up(const std::string* res);
[[nodiscard]] int mirror_down(const std::string* res);
[[nodiscard]] int mirror_resize(const std::string& res, const std::string* size);
[[nodiscard]] int mirror_format(const mirror_cmd& cmd);
[[nodiscard]] int mirror_create_script(const std::string& res);
[[nodiscard]] int mirror_detect_mode(const std::string& arg);
[[nodiscard]] int switch_mirror_mode(const std::string& mode);

// The average round trip in milliseconds of the "time=" lines of a ping
// log: false when none counts.
[[nodiscard]] bool mirror_ping_average(const std::string& log_text, float* average);
