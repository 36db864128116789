// The service record a new service starts from and the editor of one
// attribute of an existing `service` element of haservices.xml: validation,
// the enable/disable dependency test, and keeping autostartlist,
// preferrednode and the per-node members of PubNIC and IP resources in line
// with the node list. Nothing here saves the file.
#pragma once

#include <libxml/tree.h>

#include "common/res_attr.h"  // srv_attr_t

// Modes of check_srv_enable_deps.
inline constexpr int SRV_BECOMES_ENABLED = 2;
inline constexpr int SRV_BECOMES_DISABLED = 3;

// Resets the record and fills the defaults of a new service (time-outs by
// the product type read at start-up). 0, or -1 for a missing name or record.
[[nodiscard]] int init_srv_attr(xmlNodePtr root, const char* name, srv_attr_t* record);

// Validates value for the attribute and sets it on the element. 0, or -1
// when refused (the element unchanged) or when the update fails.
[[nodiscard]] int modify_service_attr(xmlNodePtr srv, const char* attr, const char* value);

// Whether the service may become enabled (mode 2: its relied service is not
// disabled) or disabled (mode 3: no enabled service relies on it). 0, or -1.
[[nodiscard]] int check_srv_enable_deps(xmlNodePtr root, const char* srv_name, int mode);

// After a nodelist or autostartlist change: autostartlist and preferrednode
// keep only nodes still allowed, and every PubNIC and IP resource has one
// member per node of the node list. 0, or -1 (an empty node list touches
// nothing).
[[nodiscard]] int sync_srv_node_lists(xmlNodePtr srv);
