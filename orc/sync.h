// The cluster state document (root `syncroot`): building it from the cluster
// record, writing the state file, the pending `g_srvsyn` message of the
// master, applying the master's document on the other nodes, and the
// service resource list sent as `enableinfo` with deploy operations.
#pragma once

#include <optional>
#include <string>

#include "clients/model.h"

// The service's resource list as the `enableinfo` document.
[[nodiscard]] std::string build_enableinfo(const srv_struct* srv);

// Builds the document from the state file (updated in place) or a new one.
// Kind 0: the document as text. Kind 1: the document replaces the state file
// whole (mode 0755) and nothing is returned. Any other kind logs
// "%s: error type %d". Nothing is returned either when the document cannot
// be built; failures are logged.
std::optional<std::string> save_online_status(int kind);

// Applies a master's document to the local cluster record: 1, or 0 on an
// error (elements handled before it stay applied).
[[nodiscard]] int restore_online_status(const char* doc);

// orc_send_sync and orc_flush_sync, the steps the rest of the daemon calls,
// are declared in orc/orc.h.
