// A client channel to a local daemon's Unix socket, the one way the client
// libraries build theirs.
#pragma once

#include "common/glue.h"

namespace cvha {

// An unconnected channel to the socket at path, its sends blocking; null
// when cluster-glue cannot make one. The caller initiates the connection.
[[nodiscard]] IPC_Channel* unix_client_channel(const char* path);

}  // namespace cvha
