// Instances of multi-instance services: the rules for their numbers, names,
// nodes and members, building the record of a resource added to an
// instance, the free number, the clean-up when a resource goes, the service
// slot names, and the instance test on the cluster state document.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "admin/haservices_writer.h"  // instance_t

inline constexpr int INSTANCE_ID_MAX = 99;

// The first id no Instance of the service uses, searched from the number of
// instances down to 0; -1 for a single-instance service, when none is free
// or when the service has more than 100 instances.
[[nodiscard]] int com_get_free_instance_id(xmlNodePtr srv);

// The record that adds the resource of the service to instance id, creating
// that instance (with the name, or "<service>_<id>", and the nodes) when it
// does not exist. 0; 2 when the service has no resource of that name; -1
// when a rule refuses it (with its message).
[[nodiscard]] int init_instance_attr(xmlNodePtr srv, const char* rsc_name, const char* inst_name, const char* nodes,
                                     int id, instance_t* out);

// Removes every member naming the resource from the Instances of its
// service, then every Instance left without members. 0 (also for a resource
// without a name), -1 when the element or its service is missing.
[[nodiscard]] int delete_rsc_from_instances(xmlNodePtr res);

// For every named service of the file in order: its name when
// single-instance, else "<service>:<id>" per Instance with an id. 0, or -1
// when the file cannot be read or parsed.
[[nodiscard]] int get_srv_instance_names(std::vector<std::string>* out, const char* path);

// On the cluster state document: 0 when the service is multi-instance and
// its instance id shares a node with the blank-separated nodes; else -1.
[[nodiscard]] int check_instance_has_node(xmlNodePtr state_root, const char* srv_name, int id, const char* nodes);
