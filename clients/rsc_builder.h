// The node executor's service and resource records and the builders that make
// them from haservices.xml elements: each resource gets the four argument
// vectors (start, stop, forced stop, status) of its agent. orc's executor and
// rsctest build their records here, so both run the agents the same way.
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

// What the builders take from the program that runs them, handed over once
// before the first build.
struct lsx_build_env {
    std::string local_node;             // members are picked by this name
    int (*qdisk_enabled)() = nullptr;   // the DiskMount agent's lock-disk word; null gives 0
};
void lsx_set_build_env(lsx_build_env env);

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

// The device of the first member of the service's PubNIC of that name; the
// name itself when there is no such PubNIC (interface of a member-less IP).
[[nodiscard]] std::string pubnic_first_device(xmlNodePtr srv_node, const std::string& nic_name);
