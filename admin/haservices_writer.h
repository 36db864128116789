// Writers of /etc/ha.d/haservices.xml: services, the five resource kinds,
// instances and dependency members become elements with their attributes in
// a fixed order. The element writers change a document the caller owns; the
// flag writers and the whole-service writer load, change and save the file
// through the save-and-send of the administration library.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "common/deptree.h"  // srvdep_pair_t, resdep_pair_t
#include "common/res_attr.h"

// One instance of a multi-instance service.
struct instance_t {
    std::string name;                  // at most 131 characters
    std::string id;                    // decimal, at most 15 characters
    std::vector<std::string> nodelist;
    std::vector<std::string> members;  // resource names
};

// srvdep_pair_t and resdep_pair_t (members of srvdep / resdep) come from
// common/deptree.h.

// A service with the resources it is created with.
struct service_desc_t {
    srv_attr_t srv;
    std::vector<ip_attr_t> ips;
    std::vector<nic_attr_t> nics;
    std::vector<app_attr_t> apps;
    std::vector<diskmount_attr_t> diskmounts;
};

// All writers return 0 on success and -1 on failure (messages on standard
// error); a failing writer leaves the document as it was before its element.

// Finds the service of that name (or appends one) and sets its fourteen
// attributes; its children stay. *out receives the element when given.
[[nodiscard]] int write_service_to_xml(xmlNodePtr root, const srv_attr_t* srv, xmlNodePtr* out);

// Delete any child of the service carrying the record's name, then append the
// resource as the last child of the service.
[[nodiscard]] int write_nic_to_xml(xmlNodePtr srv, const nic_attr_t* nic);
[[nodiscard]] int write_ip_to_xml(xmlNodePtr srv, const ip_attr_t* ip);
[[nodiscard]] int write_diskmount_to_xml(xmlNodePtr srv, const diskmount_attr_t* dm);
[[nodiscard]] int write_rawdisk_to_xml(xmlNodePtr srv, const raw_attr_t* raw);
[[nodiscard]] int write_app_to_xml(xmlNodePtr srv, const app_attr_t* app);

// Finds (or appends) the Instance of that id and appends one member per
// resource name.
[[nodiscard]] int write_instance(xmlNodePtr srv, const instance_t* inst);

// Append one member to the first resdep of the service / srvdep of the root,
// creating that element when absent.
[[nodiscard]] int write_resdep_member(xmlNodePtr srv, const resdep_pair_t* pair);
[[nodiscard]] int write_srvdep_member(xmlNodePtr root, const srvdep_pair_t* pair);

// Set the service's `enabled` ("yes" for flag 1), or a resource's `critical`
// or `enable` ("yes" for a non-zero flag), in haservices.xml and save and
// send the file. -1 when the element or its attribute is missing (nothing is
// saved then) or the save fails.
[[nodiscard]] int write_srv_enabled(const std::string& srv_name, int flag);
[[nodiscard]] int write_rsc_critical(const std::string& rsc_name, int flag);
[[nodiscard]] int write_rsc_enable(const std::string& rsc_name, int flag);

// Creates haservices.xml when missing, writes the service (CvhaService is
// rewritten whole) and its PubNIC, IP, Application and DiskMount resources,
// and saves and sends the file; nothing is saved unless every element was
// written.
[[nodiscard]] int write_service_with_resources(const service_desc_t* desc);
