// Whether a service's mirrors can follow it to another node: the state of
// each mirror the service uses, as configured in force, and whether two
// nodes share a domain (where a resynchronising mirror does not matter).
#pragma once

#include <string>

// Usability of one mirror (resource name, device or minor): 0 usable, -1 not
// connected or the peer does not answer, 9 resynchronising. With online 1 the
// state comes from the cluster state file, else from the mirror itself, on
// node when given.
[[nodiscard]] int check_mirror_res_state(const std::string& mirror, int online, const char* node);

// The first bad result over the service's mirrors in
// /var/corvaneha/haservices.xml.start.bak (that mirror's name or device into
// *bad_mirror), else 0; -1 when the file is missing, does not parse or lacks
// the service.
[[nodiscard]] int check_srv_mirror_state(const char* srv, std::string* bad_mirror, const char* node);

// 0 when one domain of ha.cf lists both nodes as whole words, else -1.
[[nodiscard]] int check_nodes_in_same_domain(const char* node_a, const char* node_b);
