// The master's orders about a whole service on this node.
#include "orc/lsx_order.h"

void on_msg_srv(ha_msg*) {}
void on_msg_srv_stable(ha_msg*) {}
void on_msg_srv_mgmt(ha_msg*) {}
int float_ip_exist(const char*, const std::vector<std::string>*, std::string&, int, std::string&, int) { return 0; }
