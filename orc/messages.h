// Cluster messages of orc.
#pragma once

// Registers the handlers of the cluster messages: 1 or 0.
[[nodiscard]] int register_orc_callbacks();
