// The command line of the cluster start and stop tools (ha-boot, ha-halt):
// their options and positional words, usage, -display, and the logged run of
// the start, the stop or their special sequence.
#pragma once

// Which of the two tools.
enum class start_stop_tool { boot, halt };

// The whole tool: parses argv, runs the request and returns the exit status.
[[nodiscard]] int start_stop_tool_main(start_stop_tool tool, int argc, char* argv[]);
