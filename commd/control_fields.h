// Control fields of outgoing cluster messages: completes the destination,
// stamps origin, sequence, generation, time, load and hop limit on every
// message to the cluster, signs it, and renders the wire form the media
// carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/ha_msg_ptr.h"

// What the control fields are made of: the daemon's configuration and node
// tables. The daemon installs one; tests install their own.
class control_field_env {
public:
    virtual ~control_field_env() = default;
    virtual std::string local_node_name() const = 0;   // localnodename
    virtual cl_uuid_t local_uuid() const = 0;          // the local node's uuid
    virtual std::uint64_t generation() const = 0;      // start generation
    virtual int node_count() const = 0;
    virtual int hopfudge() const = 0;
    virtual bool netstring_format() const = 0;         // msgfmt netstring
    // 1 with the uuid of a known node in out, else 0.
    [[nodiscard]] virtual int nodename2uuid(const char* nodename, cl_uuid_t* out) const = 0;
    virtual std::optional<std::string> uuid2nodename(const cl_uuid_t* uuid) const = 0;
};

// The daemon's environment: the configuration record (`config`,
// `localnodename`, `netstring_format`) and the node tables. In force unless
// another is set.
const control_field_env& config_control_field_env();

// The environment add_control_msg_fields uses (not owned; must outlive its
// use); null restores the daemon's.
void set_control_field_env(const control_field_env* env);

// Who built a message: only the daemon's own messages (its protocol messages
// and those injected through its root-only FIFO) keep control fields they
// already carry; a client's are always replaced.
enum class msg_origin { daemon, client };

// Completes and signs a message about to be written to the media. Returns the
// message, or an empty pointer when it was deleted (no type, a field that
// could not be set, signing failed).
[[nodiscard]] cvha::ha_msg_ptr add_control_msg_fields(cvha::ha_msg_ptr msg, msg_origin origin);

namespace cvha {

// The wire form of a message that add_control_msg_fields completed: classic
// text with its auth field, unless `msgfmt netstring` is configured or the
// message library must send it as netstring (nested or compressed data, or
// too large for classic text), where the library renders and signs it. Empty
// when it cannot be rendered.
using wire_text = c_ptr<char, ::free>;
[[nodiscard]] wire_text msg2wire(struct ha_msg* m, std::size_t* len);

}  // namespace cvha
