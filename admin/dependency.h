// Service and resource dependencies of haservices.xml: lookups and readers
// of the srvdep / resdep members, the rules a new dependency must pass, the
// tree checks, the start/stop state check of one resource, the writers and
// removals, and the link/unlink commands of the service and resource tools.
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "common/deptree.h"  // srvdep_pair_t, resdep_pair_t, ha_gnode

// 0 when a srvdep member names the service as parent or child; else -1.
[[nodiscard]] int check_srv_in_srvdep(xmlNodePtr root, const char* srv_name);
// 0 when a resdep member of the service names the resource; else -1.
[[nodiscard]] int check_rsc_in_resdep(xmlNodePtr srv, const char* rsc_name);

// 0 with the srvdep element and the member of the pair; 2 (with a message)
// when a service or the member is missing; -1 for null arguments.
[[nodiscard]] int get_srvdep_member(xmlNodePtr root, const srvdep_pair_t* pair, xmlNodePtr* elem, xmlNodePtr* member);
// The same for a resource pair; -1 also when the resources belong to
// different services.
[[nodiscard]] int get_resdep_member(xmlNodePtr root, const resdep_pair_t* pair, xmlNodePtr* elem, xmlNodePtr* member);

// Every member of every srvdep element in document order: 0, or -1 with an
// empty list when there is none or a member lacks parent or child.
[[nodiscard]] int get_srvdep_list(xmlNodePtr root, std::vector<srvdep_pair_t>* out);
// Every member of the service's resdep elements: 0, or -1 with an empty list.
[[nodiscard]] int get_resdep_list(xmlNodePtr srv, std::vector<resdep_pair_t>* out);

// 0 acceptable, 1 exists already, 2 a service is missing, -1 refused.
[[nodiscard]] int check_srvdep_rule(xmlNodePtr root, const srvdep_pair_t* pair, int verbose);
// Tree checks of a new service pair on the tree of the existing ones: 0 or -1.
[[nodiscard]] int check_srvdep_tree(ha_gnode* tree, const srvdep_pair_t* pair);
// 0 acceptable (*srv_out: the common service), 1 exists, 2 a resource is
// missing, -1 refused.
[[nodiscard]] int check_resdep_rule(xmlNodePtr root, const resdep_pair_t* pair, xmlNodePtr* srv_out);
// 0, or -1 when the parent already lies below the child (cycle).
[[nodiscard]] int check_resdep_circular(ha_gnode* tree, const char* parent, const char* child);
// 0 when the resource may be stopped (stopping != 0) or started; else -1.
[[nodiscard]] int check_rsc_dep_state(xmlNodePtr srv, const char* rsc_name, int stopping);

// The member writers are write_srvdep_member / write_resdep_member of
// admin/haservices_writer.h.
// Removes every srvdep member naming the (childless, linked) service, and
// srvdep elements left empty: 0, or -1.
[[nodiscard]] int delete_srvdep_of_service(xmlNodePtr srv);

// The link / unlink commands on /etc/ha.d/haservices.xml, saved and sent to
// every node: 0, 1, 2 or -1 (return codes of the tools).
[[nodiscard]] int cli_add_srvdep(const srvdep_pair_t* pair);
[[nodiscard]] int cli_delete_srvdep(const srvdep_pair_t* pair);
[[nodiscard]] int cli_add_resdep(const resdep_pair_t* pair);
[[nodiscard]] int cli_delete_resdep(const resdep_pair_t* pair);
