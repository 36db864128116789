// Loading the cluster record g_cl from the configuration at start: services
// (with node states, instances, resources and mirrors), block-disk records,
// work links and heartbeat links. Nothing is read again while orc runs.
#pragma once

#include <libxml/tree.h>

#include <string>

struct link_struct;

// Whether the cluster record holds a service of exactly that name.
[[nodiscard]] bool srv_loaded(const std::string& name);

// The services of haservices.xml in pre-order of the service-dependency tree:
// 1 when every service was handled, 0 on an error that stops the load.
int get_service_from_xml();

// The DiskMount counts of the services and one block-disk record per node.
void get_blockdisk_from_xml();

// The work links of the PubNIC members: 1, or 0.
int get_wklink_from_xml();

// The work link's address from mac_global.cf (empty when none is found).
void get_worklink_ip(link_struct* link);

// The heartbeat links of every node from the ha.cf media lines; their status
// is asked at once. Always 1.
int get_hblink_from_hacf();
