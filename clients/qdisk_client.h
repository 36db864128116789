// The lock-disk client's configuration test: whether this node uses a lock
// disk, and which.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t QDISK_DEVICE_MAX = 131;  // characters of the device kept

// Reads the lock disk of this node's domain, else the cluster's plain
// `lockdisk`, from ha.cf into device (at most 131 characters): 1 when there is
// one, else 0 (device emptied).
[[nodiscard]] int check_qdisk_enabled(std::string& device);
