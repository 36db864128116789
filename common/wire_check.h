// Framing check of a message in wire form (a datagram from a heartbeat
// medium, or a request from a local client) before cluster-glue parses it:
// cluster-glue's parsers assert or leak on some malformed input.
#pragma once

#include <cstddef>
#include <string>

struct IPC_CHANNEL;
struct ha_msg;

namespace cvha {

// True when data[0..len) is a well-formed message in classic (">>>" ...
// "<<<") or netstring ("###" ...) form that cluster-glue may parse; on false
// *why (if given) names the first fault found, for a log line. One NUL after
// the end line is allowed (classic senders count it).
[[nodiscard]] bool wire_frame_ok(const char* data, std::size_t len, std::string* why = nullptr);

// wire_frame_ok for a packet from a heartbeat medium, which the library
// parses with its digest check: a netstring packet must also carry its digest
// (without one the library dumps the packet into the log).
[[nodiscard]] bool wire_packet_ok(const char* data, std::size_t len, std::string* why = nullptr);

// What reading one message from an IPC channel gave.
enum class ipc_read {
    message,    // *out holds the message (the caller owns it)
    none,       // nothing could be read
    malformed,  // refused by the framing check; *why says why
    refused,    // the library refused it (decoding or digest)
};

// Receives one message from ch in wire form, checks its framing
// (wire_packet_ok with MSG_NEEDAUTH in flag, else wire_frame_ok) and only
// then has the library parse it with flag: msgfromIPC with the check between.
[[nodiscard]] ipc_read msg_from_ipc_checked(IPC_CHANNEL* ch, int flag, ha_msg** out, std::string* why = nullptr);

}  // namespace cvha
