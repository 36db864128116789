// Resource attribute editors: one per resource kind and the dispatcher that
// picks it by the element's kind. Each validates one new value (checks on
// the service's nodes included), sets the attribute in the parsed document
// and leaves saving to the caller.
#pragma once

#include <libxml/tree.h>

// Results: 0 changed, -1 refused or failed (with a message on standard
// error). For PubNIC and IP, attr is either an element attribute or
// "<node> <member attribute>".
[[nodiscard]] int modify_resource_attr(xmlNodePtr res, const char* attr, const char* value);

[[nodiscard]] int modify_nic_attr(xmlNodePtr res, const char* attr, const char* value);
[[nodiscard]] int modify_ip_attr(xmlNodePtr res, const char* attr, const char* value);
[[nodiscard]] int modify_diskmount_attr(xmlNodePtr res, const char* attr, const char* value);
[[nodiscard]] int modify_raw_attr(xmlNodePtr res, const char* attr, const char* value);
[[nodiscard]] int modify_app_attr(xmlNodePtr res, const char* attr, const char* value);
