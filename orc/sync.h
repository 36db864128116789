// The cluster state document (root `syncroot`): building it from the cluster
// record, writing the state file, the pending `g_srvsyn` message of the
// master, applying the master's document on the other nodes, and the
// service resource list sent as `enableinfo` with deploy operations.
#pragma once

#include <string>

#include "clients/model.h"

// The service's resource list as the `enableinfo` document.
[[nodiscard]] std::string build_enableinfo(const srv_struct* srv);
