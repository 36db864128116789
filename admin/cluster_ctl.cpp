// Cluster start and stop from this node.
#include "admin/cluster_ctl.h"

int cli_cluster_start(const std::string&, int) { return -1; }
int cli_cluster_stop(const std::string&) { return -1; }
int cli_check_lockdisk() { return 0; }
int check_haservices_xml_exist() { return -1; }
