// ha-halt: stops the cluster software on one node or on every node of
// ha.cf, or (-ha-halt-only) on every node with the services taken out of
// management first and enabled again afterwards. The exit status is the
// stop's result.
#include "admin/start_stop_tool.h"

int main(int argc, char* argv[]) { return start_stop_tool_main(start_stop_tool::halt, argc, argv); }
