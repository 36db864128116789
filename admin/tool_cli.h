// The parts every administration tool's command line shares: the usage
// text, the first checks of the words, logging set-up, and the logged run
// of the chosen operation with its exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Prints "Command error!" (with error), the usage line with the program
// name (or "Usage:" without one), then each line.
void tool_usage(const char* program, bool error, const std::vector<const char*>& lines);

// The checks before parsing: no argument, more than max_argc words, a first
// argument without a dash. 0 to go on, else the exit status after the usage.
[[nodiscard]] int tool_check_words(int argc, char* argv[], int max_argc, void (*usage)(const char* program, bool error));

// tool_check_words, then logging and the library set up.
[[nodiscard]] int tool_start(int argc, char* argv[], int max_argc, void (*usage)(const char* program, bool error));

// Logs the command line, runs the operation, logs its outcome and returns
// the exit status for its result.
[[nodiscard]] int tool_run_logged(const std::vector<std::string>& args, const std::function<int()>& operation);
