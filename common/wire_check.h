// Framing check of a message in wire form (a datagram from a heartbeat
// medium, or a request from a local client) before cluster-glue parses it:
// cluster-glue's parsers assert or leak on some malformed input.
#pragma once

#include <cstddef>
#include <string>

namespace cvha {

// True when data[0..len) is a well-formed message in classic (">>>" ...
// "<<<") or netstring ("###" ...) form that cluster-glue may parse; on false
// *why (if given) names the first fault found, for a log line.
[[nodiscard]] bool wire_frame_ok(const char* data, std::size_t len, std::string* why = nullptr);

}  // namespace cvha
