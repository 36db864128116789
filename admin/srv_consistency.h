// Consistency checks of haservices.xml before a value is written: the same
// address, mount point, device or script used twice, an interface that is no
// PubNIC device of the service, instance membership and equal node lists.
// They only read the document and print warnings; the caller decides.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

// All return 0 without a clash, -1 for a clash or a missing argument.
// Across every service: a resource of the kind (element name), other than
// excluded, whose attribute equals value; one warning per clashing service
// with verbose 1.
int check_rsc_attr_used_in_cluster(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                   const char* kind, int verbose);
// The same on the member children of those resources.
int check_member_attr_used_in_cluster(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                      const char* kind, int verbose);
// The member test within this service only.
int check_member_attr_used_in_srv(xmlNodePtr srv, xmlNodePtr excluded, const char* attr, const char* value,
                                  const char* kind, int verbose);
// 0 when the device is one the service's single-type PubNICs use on the node.
[[nodiscard]] int check_nic_rsc_device(xmlNodePtr srv, const char* node, const char* device);
// 0 when an Instance of the service has the id.
[[nodiscard]] int check_instance_id_exists(xmlNodePtr srv, int id);
// 0 when both services' node lists hold the same nodes.
[[nodiscard]] int check_srv_nodelist_equal(xmlNodePtr srv1, xmlNodePtr srv2);
// 0 for a single-instance service or when one Instance holds both resources.
[[nodiscard]] int check_resdep_in_same_instance(xmlNodePtr srv, const char* parent, const char* child);
// -1 when an IP, RawDisk or non-nfs DiskMount of the list is already a
// member of an Instance of the service.
[[nodiscard]] int check_rsc_used_by_other_instance(xmlNodePtr srv, const std::vector<std::string>& rsc_names);
