// The local node's PubNIC devices in haservices.xml, from which the
// configuration derives the work-link media. Reads the file with libxml2 and
// applies the completeness checks the work-link step needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

// For every complete service and every complete PubNIC of type "single" (or
// without type), the device of the first member whose nodename is localnode,
// each device once, in document order. None when the file has no document or
// no root element.
std::optional<std::vector<std::string>> worklink_pubnic_devices(const std::string& localnode,
                                                                const char* path);
