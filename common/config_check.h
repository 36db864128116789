// Completeness checks of haservices.xml: whether a resource or a service has
// every attribute it needs (present attributes must not be empty), consistent
// members and, for multi-instance services, an instance; plus membership
// checks on a service's node list and on key/value lists. Values are not
// judged here.
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "common/cfreader.h"

// 0 valid; 1 invalid; 2 no resource of that name; -1 for null arguments, an
// unreadable haservices.xml, no root element, or an element that is not one
// of the five resource kinds (a comment, an Instance ...).
[[nodiscard]] int ha_check_resource_config_valid(xmlNodePtr res, const char* name);

// 0 valid; 1 invalid; 2 no service of that name; -1 for null arguments, an
// unreadable file, or no resource examined. leave_out names a resource not to
// check; verbose 1 examines every resource and prints why the service is
// invalid on standard error.
[[nodiscard]] int ha_check_service_config_valid(xmlNodePtr srv, const char* name, const char* leave_out, int verbose);

// 1 when the local node is in the service's nodelist; 0 otherwise.
[[nodiscard]] int ha_check_srv_on_local_node(xmlNodePtr srv, const char* name);

// 0 when every node of the text is in the service's nodelist; 1 when one or
// more are not (each logged and printed); -1 for a null or empty text, both
// service arguments null, or a nodelist that cannot be read.
[[nodiscard]] int ha_check_nodes_on_srv_nodelist(xmlNodePtr srv, const char* name, const char* nodes);

// 0 when the root of haservices.xml has a srvdep element; 1 when not; -1
// when the file cannot be parsed or has no root.
[[nodiscard]] int ha_check_srvdep_exist();

// 3 when a pair has the key and its value equals value, or holds it as one of
// its words, or value is null; 2 when none does; -1 for a null key or an
// empty list.
[[nodiscard]] int ha_check_kvlist_kv_exist(const std::vector<kv_t>& list, const char* key, const char* value);
