// Ownership of cluster-glue messages: an ha_msg freed with ha_msg_del when
// its owner goes.
#pragma once

#include "common/c_ptr.h"
#include "common/glue.h"

namespace cvha {

using ha_msg_ptr = c_ptr<ha_msg, ha_msg_del>;

// A new empty message; empty pointer when cluster-glue has no memory.
[[nodiscard]] ha_msg_ptr make_ha_msg();

}  // namespace cvha
