// Builders of the elements of the cluster state document online_status.xml
// (root `syncroot`): each finds its element among the parent's children by
// the key attribute, creates it when missing, sets the other attributes and
// returns it (null for a null argument).
#pragma once

#include <libxml/tree.h>

#include <cstddef>

#include "clients/model.h"

[[nodiscard]] xmlNodePtr online_xml_set_srv(xmlNodePtr parent, const srv_struct* srv);
// `rsc` of a service, and one `node` child of it for a node slot of the
// record (null for an empty slot).
[[nodiscard]] xmlNodePtr online_xml_set_rsc(xmlNodePtr parent, const rsc_struct* rsc);
[[nodiscard]] xmlNodePtr online_xml_set_rsc_node(xmlNodePtr parent, const rsc_struct* rsc, std::size_t slot);
[[nodiscard]] xmlNodePtr online_xml_set_instance(xmlNodePtr parent, const srv_instance* inst);
[[nodiscard]] xmlNodePtr online_xml_set_srvnode(xmlNodePtr parent, const nodest* nst);
[[nodiscard]] xmlNodePtr online_xml_set_node(xmlNodePtr parent, const node_struct* node);
[[nodiscard]] xmlNodePtr online_xml_set_link(xmlNodePtr parent, const link_struct* link);
[[nodiscard]] xmlNodePtr online_xml_set_hblink(xmlNodePtr parent, const hblink* link);
[[nodiscard]] xmlNodePtr online_xml_set_mirror(xmlNodePtr parent, const mirror_struct* mirror, const drbdnodest* st);
