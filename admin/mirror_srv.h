// The mirror service of a cluster with domains: a multi-instance service
// whose Applications run the mirror resources, one Instance per domain, and
// the tie of an ordinary service that mounts a mirror device to it.
#pragma once

#include <libxml/tree.h>

#include <string>

// Creates the mirror service srv when missing (an Instance per domain), then
// adds what is given (null skips it): a PubNIC on interface nic, an IP
// ipaddr with netmask (a prefix for IPv6) on nic, the Application of mirror
// resource resname; the IP becomes a member of Instance instance_id. The
// resources of the service join every Instance. The caller saves the
// document. 0, 1 when the resource's script is already an Application, or -1.
[[nodiscard]] int add_mirrsrv(xmlNodePtr root, const char* srv, const char* nic, const char* ipaddr,
                              const char* netmask, const char* resname, const char* instance_id, int verbose);
// The same with only a mirror resource.
[[nodiscard]] int add_mirrsrv(xmlNodePtr root, const char* srv, const char* resname, int verbose);

// Adds the mirror resources of the service's "drbd" DiskMounts to a mirror
// service and makes the service depend on it (local, forced). Repeating it
// changes nothing. 0, or non-zero.
[[nodiscard]] int link_service_to_mirrsrv(xmlNodePtr srv);

// After a DiskMount element is deleted: removes the Application of its
// mirror resource from every mirror service, and mirror services left empty.
// 0, or -1.
[[nodiscard]] int delete_app_from_mirrsrv(xmlNodePtr root, const std::string& type, const std::string& device);
