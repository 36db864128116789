// The executor's service list: the services of haservices.xml that can run on
// this node, each with its time-outs and switches and its resources in start
// order, every resource with the four argument vectors of its agent. Built
// once at start; also the remote MAC list and the public-NIC list.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "clients/rsc_builder.h"

// One PubNIC resource of a loaded service (g_cl.nic_list names them).
struct lsx_pubnic {
    std::string name;
    std::string device;                // device text of the first member
    std::vector<std::string> devices;  // split at commas
    std::string srv;
};

// The executor's services in service-tree order.
extern std::vector<std::unique_ptr<lsx_srv>> lsx_srvlist;
// The public-NIC list built at start (names also in g_cl.nic_list).
extern std::vector<lsx_pubnic> lsx_pubnic_list;

// config_srvlist, get_pubnic_list, lsx_destroy_srvlist and destroy_remote_mac
// are declared in orc/orc.h (start-up and shutdown call them).
