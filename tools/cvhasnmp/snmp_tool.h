// cvhasnmp's command line: the parsed forms, the operation each runs, and
// the words logged for it (the community of a change never in clear).
#pragma once

#include <string>
#include <vector>

enum class snmp_op { none, add, add_sourceip, add_trap, del, del_sourceip, del_trap, modify, display };

struct snmp_cmd {
    snmp_op op = snmp_op::none;
    std::string ip, port, attr, value, display;
    bool help = false;
    bool error = false;
};

void snmp_tool_usage(const char* program, bool error);

// The options of argv[1..] in order; error for any form the tool does not take.
[[nodiscard]] snmp_cmd snmp_parse(int argc, char* argv[]);

// The command line as logged: the word after "-modify Rwcommunity" is "******".
[[nodiscard]] std::vector<std::string> snmp_logged_words(int argc, char* argv[]);

// Runs the parsed operation: its result.
[[nodiscard]] int snmp_run(const snmp_cmd& cmd);
