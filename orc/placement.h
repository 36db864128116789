// Placement of the services on the master: which nodes may run a service or
// an instance, the automatic distribution after failures, membership changes
// and commands, and the deploy tick that moves buffered operations on.
#pragma once

#include "clients/model.h"

// Chooses where the service should run and queues the deploy: 1 when an
// operation was queued, 0 otherwise.
int service_auto_distribute(srv_struct* srv);
