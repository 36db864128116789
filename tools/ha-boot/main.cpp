// ha-boot: starts the cluster software on one node or on every node of
// ha.cf, or (-ha-boot-only) on every node with automatic run switched off
// during the start. The exit status is the start's result.
#include "admin/start_stop_tool.h"

int main(int argc, char* argv[]) { return start_stop_tool_main(start_stop_tool::boot, argc, argv); }
