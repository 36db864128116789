// Starting and stopping the resources of a service on this node by running
// the resource agents directly: in the post-order of the service's resource
// dependency tree to start, the reverse to stop, PubNIC resources never
// stopped. Every agent runs from an argument vector (no shell), its output
// appended to the cluster log.
#pragma once

#include <libxml/tree.h>

#include <string>

enum class opsrv_command { none, start, stop };

// One parsed command line.
struct opsrv_cmd {
    opsrv_command command = opsrv_command::none;
    std::string service;  // empty: every service
    bool force = false;
    bool help = false;
    bool error = false;
};

// Parses the command line (argv[0] is the program).
[[nodiscard]] opsrv_cmd opsrv_parse(int argc, char* argv[]);

void opsrv_usage(const char* program, bool error);

// Where the agents are; the tests point these at their own stand-ins.
struct opsrv_agent_dirs {
    std::string ha_resource_dir;   // IPaddr, Filesystem, RawDisk
    std::string lib_resource_dir;  // IPv6addr, LastingRes
};
extern opsrv_agent_dirs opsrv_dirs;

// The local node's name, set by the caller before opsrv_run.
extern std::string opsrv_local_node;

// Starts (stop false) or stops one service, or every service of
// haservices.xml when service is empty: 0 on success (for every service: when
// one of them succeeded), -1 on failure, or another agent status.
[[nodiscard]] int opsrv_run(const std::string& service, bool stop, bool force);

// The per-kind operations on a resource element: 0, -1 or an agent status.
[[nodiscard]] int cvhaop_ip(xmlNodePtr res, bool stop, bool force);
[[nodiscard]] int opsrv_diskmount(xmlNodePtr res, bool stop);
[[nodiscard]] int opsrv_rawdisk(xmlNodePtr res, bool stop);
[[nodiscard]] int opsrv_app(xmlNodePtr res, bool stop);
[[nodiscard]] int cvhaop_nic(xmlNodePtr res, bool force);
