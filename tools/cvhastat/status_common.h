// What the queries and the status table share: reading a number of the
// cluster state file.
#pragma once

#include <libxml/tree.h>

#include <cstdlib>
#include <optional>

#include "common/xml.h"

// The attribute as a decimal number (as atoi reads it); none for a null node
// or a missing attribute.
[[nodiscard]] inline std::optional<int> int_prop(xmlNodePtr node, const char* attr) {
    const auto v = xml_get_prop(node, attr);
    if (!v) return std::nullopt;
    return std::atoi(v->c_str());
}
