// Ownership of cluster-glue messages: a unique_ptr that frees an ha_msg with
// ha_msg_del when its owner goes.
#pragma once

#include <memory>

#include "common/glue.h"

namespace cvha {

struct ha_msg_deleter {
    void operator()(ha_msg* m) const noexcept;
};

using ha_msg_ptr = std::unique_ptr<ha_msg, ha_msg_deleter>;

// A new empty message; empty pointer when cluster-glue has no memory.
ha_msg_ptr make_ha_msg();

}  // namespace cvha
