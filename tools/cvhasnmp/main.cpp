// cvhasnmp: initialises, changes, deletes or shows the SNMP settings of the
// cluster (the agent file and CvhaService on every node). The command line
// and its outcome are logged, the community of a change masked; the exit
// status is the operation's result.
#include <cstdio>

#include "admin/tool_cli.h"
#include "tools/cvhasnmp/snmp_tool.h"

int main(int argc, char* argv[]) {
    if (const int rc = tool_start(argc, argv, 6, snmp_tool_usage); rc != 0) return rc;
    const snmp_cmd cmd = snmp_parse(argc, argv);
    if (cmd.help) {
        snmp_tool_usage(argv[0], false);
        return 0;
    }
    if (cmd.error) {
        snmp_tool_usage(argv[0], true);
        return 255;
    }
    return tool_run_logged(snmp_logged_words(argc, argv), [&cmd] { return snmp_run(cmd); });
}
