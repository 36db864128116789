// Wire protocol shared by the remote-execution pair ravlet (client) and
// ravden (server): length-prefixed fields over TCP, with every request and
// reply carrying an HMAC-SHA256 under the cluster key of authkeys over the
// fields and both sides' fresh nonces, so nothing can be forged or replayed.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"

namespace rav {

inline constexpr std::uint16_t RAVDEN_PORT = 7719;
inline constexpr const char* HELLO = "RAVDEN/1";
inline constexpr std::size_t NONCE_LEN = 32;
inline constexpr std::size_t FIELD_MAX = 64u << 20;  // largest field accepted
inline constexpr int STATUS_UNREACHABLE = 200;       // ravlet: no ravden answered

// Request operations.
inline constexpr const char* OP_EXEC = "exec";
inline constexpr const char* OP_PUT = "put";
inline constexpr const char* OP_GET = "get";

using Fd = cvha::Fd;

// The key of the current key number of /etc/ha.d/authkeys (`auth N` and a
// line `N method key`). nullopt when the file is missing, not owned by root,
// open to group or others, or names no usable key; why is put in *error.
[[nodiscard]] std::optional<std::string> load_cluster_key(const std::string& path, std::string* error);

// NONCE_LEN bytes from the kernel's random source.
[[nodiscard]] std::string make_nonce();

// One field on the wire: 4-byte big-endian length, then the bytes.
void put_field(std::string& out, const std::string& field);

// Lowercase hex HMAC-SHA256 of label followed by the encoded fields.
[[nodiscard]] std::string mac(const std::string& key, const char* label, const std::vector<std::string>& fields);

// Equality without an early exit on the first difference.
[[nodiscard]] bool same_digest(const std::string& a, const std::string& b);

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Writes every byte; false on error or when the deadline passes first.
[[nodiscard]] bool write_all(int fd, const std::string& data, const std::optional<Deadline>& deadline = std::nullopt);

// Reads one message of caps.size() fields, field i at most caps[i] bytes;
// a field's buffer grows as its bytes arrive. False on error, end of
// stream, a field above its cap, the deadline or a time-out of the socket.
[[nodiscard]] bool read_fields(int fd, const std::vector<std::size_t>& caps, std::vector<std::string>& fields,
                               const std::optional<Deadline>& deadline);

// The same with count fields of at most FIELD_MAX each.
[[nodiscard]] bool read_fields(int fd, std::size_t count, std::vector<std::string>& fields);

// Sets a receive and send time-out (seconds; 0: none).
void set_timeout(int fd, int seconds);

// Parses an IPv4 or IPv6 address text (IPv6 may be bracketed) with a port.
bool make_sockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& sa,
                   socklen_t& len);

// The canonical text of an address, or empty when it does not parse.
[[nodiscard]] std::string canonical_address(const std::string& address);

// Replaces path whole with data and mode (cvha::replace_file). Empty on
// success, else why, as a text for the peer.
[[nodiscard]] std::string replace_file_reason(const std::string& path, const std::string& data, unsigned mode);

// Reads a whole regular file and its permission bits. Empty on success, else why.
[[nodiscard]] std::string read_whole_file(const std::string& path, std::string& data, unsigned& mode);

}  // namespace rav
