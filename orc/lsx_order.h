// The master's orders about a whole service on this node: run, stop or count
// as unstable ("n_srv"), settle after a failure elsewhere ("n_srv_stable"),
// management on or off ("n_mgmt"); and the test that refuses a start while
// the service's floating address answers from another node.
#pragma once

#include <string>
#include <vector>

#include "common/glue.h"

// The order handlers, run by the intake with the sender already stored in
// the service's operating record. The message stays the caller's.
void on_msg_srv(ha_msg* msg);
void on_msg_srv_stable(ha_msg* msg);
void on_msg_srv_mgmt(ha_msg* msg);

// 1 when an address of the service (of the instance; all when inst_id is
// negative) answers from another node, with that node's name and the
// address in node_out and ip_out; else 0. remote_mac: the other nodes'
// MACs; mode: the probes' ping mode (the service's startanyway).
[[nodiscard]] int float_ip_exist(const char* srvid, const std::vector<std::string>* remote_mac,
                                 std::string& node_out, int inst_id, std::string& ip_out, int mode);
