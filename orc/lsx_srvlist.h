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

#include "common/deptree.h"

// A vector holds at most this many entries with its terminating null.
inline constexpr std::size_t LSX_ARGV_MAX = 32;
// A mirror resource name longer than this is refused, never cut.
inline constexpr std::size_t LSX_MIRROR_NAME_MAX = 67;

// One resource of an executor service.
struct lsx_rsc {
    std::string name;
    std::string dir;  // agent directory
    int state = 2;    // stopped
    int kind = 0;     // kind bit
    // Program first, action last; at most LSX_ARGV_MAX - 1 entries each.
    std::vector<std::string> start;
    std::vector<std::string> stop;
    std::vector<std::string> forcedstop;
    std::vector<std::string> status;
    int managed = 1;
    int critical = 1;
    int stop_when_ro = 0;          // DiskMount
    int limitation = 0;            // DiskMount, per cent
    int netstorage = 1;            // DiskMount
    int faultonchecktimeouts = 0;  // Application
    int max_auto_resume = 0;
    int auto_resume_count = 0;
    int period_run_count = 0;
    std::string mirror_res;  // Application of a mirror service
};

// One service that can run on this node.
struct lsx_srv {
    std::string name;
    int state = 5;         // srvst, unknown
    int stable_state = 5;
    int changed = 0;
    int enabled = 0;
    int processing = 0;
    int busy_seconds = 0;
    int start_timeout = 0;  // seconds
    int stop_timeout = 0;
    int forcestop_timeout = 0;
    int startanyway = 0;
    int check_timeout = 0;
    int check_interval = 0;
    int maxerrcount = 0;
    int restartaftercheckfail = 0;
    int mirror = 0;
    int auto_running = 0;  // auto-running notice
    std::vector<std::unique_ptr<lsx_rsc>> rsc_list;  // start order
    ha_tree rsc_tree;      // complete resource dependency tree
    int instance_id = -1;
};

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

// The service record from its element (attributes only, no resources); null
// when the attributes cannot be read.
[[nodiscard]] std::unique_ptr<lsx_srv> get_lsx_srv_from_xml(xmlNodePtr srv_node);

// The kind bit of a resource element ("%s: ret is %d"); 0 for another element.
[[nodiscard]] int get_resource_type(xmlNodePtr res);

// Builders: 1 after appending a new resource to srv, else 0.
[[nodiscard]] int get_pubnic_from_xml(lsx_srv* srv, xmlNodePtr res);
[[nodiscard]] int get_ip_from_xml(lsx_srv* srv, xmlNodePtr res);
[[nodiscard]] int get_diskmount_from_xml(lsx_srv* srv, xmlNodePtr res);
[[nodiscard]] int get_rawdisk_from_xml(lsx_srv* srv, xmlNodePtr res);
[[nodiscard]] int get_application_from_xml(lsx_srv* srv, xmlNodePtr res);
// The builder of the element's class: its result, or -1 for another class.
[[nodiscard]] int get_lsx_rsc_from_xml(lsx_srv* srv, xmlNodePtr res);
