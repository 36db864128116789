// Default records of the five resource kinds (PubNIC and IP with one member
// per node) and the operation that adds one resource of a kind to a service
// of haservices.xml and saves the file on every node.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "common/res_attr.h"

// Fill functions: the record is reset, then filled with the kind's defaults
// (name and displayname the given name, critical and enable "yes"). The
// member nodes are the service's nodelist, or the nodes of ha.cf when no
// service is given. 0, or -1.
[[nodiscard]] int init_nic_attr(xmlNodePtr srv, const char* name, nic_attr_t* record);
[[nodiscard]] int init_ip_attr(xmlNodePtr srv, const char* name, ip_attr_t* record);
[[nodiscard]] int init_diskmount_attr(xmlNodePtr srv, const char* name, diskmount_attr_t* record);
[[nodiscard]] int init_raw_attr(xmlNodePtr srv, const char* name, raw_attr_t* record);
[[nodiscard]] int init_app_attr(xmlNodePtr srv, const char* name, app_attr_t* record);

// One IP member of the node: empty interface and address, netmask
// 255.255.255.0. 0, or -1 for a missing argument.
[[nodiscard]] int init_ip_memb(const char* node, ipmemb* out);

// One PubNIC member with an empty device per node of the list, or of ha.cf
// without a list. 0, or -1 with the list left empty.
[[nodiscard]] int com_ask_nic_members(const std::vector<std::string>* nodes, std::vector<nmemb>* out);

// Adds a resource of the kind (ha_res_type_t) with its defaults to the
// service of the document and saves haservices.xml on every node: 0, -1, or
// the failing result of a step. The caller owns the document.
[[nodiscard]] int add_resource_by_type(xmlDocPtr doc, xmlNodePtr srv, const char* name, int kind);

// Empty lists of records together with their members.
void com_free_ip_attr_list(std::vector<ip_attr_t>& list);
void com_free_nic_attr_list(std::vector<nic_attr_t>& list);
