// Placement of the services on the master: which nodes may run a service or
// an instance, the automatic distribution after failures, membership changes
// and commands, and the deploy tick that moves buffered operations on.
#pragma once

#include <string>

#include "clients/model.h"

// 1 when the service (instance id, or -1 for the whole service) may run on
// the node state, else 0 with the reason logged.
[[nodiscard]] int node_available_for_service(srv_struct* srv, nodest* nst, int instance);
// True (with the line naming func) while a split brain or the first start
// holds every distribution back.
[[nodiscard]] bool distribution_held(const char* func);

// Chooses where the service should run and queues the deploy: 1 when an
// operation was queued, 0 otherwise.
int service_auto_distribute(srv_struct* srv);
// The same for the instances of a multi-instance service.
int instance_auto_distribute(srv_struct* srv);
// Chooses preferred nodes for the instances: 1, or 0 for a service without
// instances.
int instance_select_prefer(srv_struct* srv);
// The node of a waiting deploy for the instance (-1: the service's target
// node) when it may run there: 1 with *node set, else 0.
[[nodiscard]] int get_buffer_node(srv_struct* srv, int instance, std::string* node);
// Every node state and instance of the service unchosen, the count 0.
void clear_service_deploy_flag(srv_struct* srv);
// The instance unchosen on the nodes of its domain.
void instance_deploy_reset(srv_instance* inst);
// The deploy flags cleared, then each instance's run node chosen for it.
void reset_instance_deploy(srv_struct* srv);
// A mirror of the service reached Connected: distributes a service that runs nowhere.
void srv_distribute_by_mirror_connected(srv_struct* srv, const mirror_struct* mirror);

// ---- The dependency scheduler's side (orc/srvdep*.cpp).

// Distributes in dependency mode: 1 done, 0 not taken.
[[nodiscard]] int service_auto_distribute_dep(srv_struct* srv);
// The node of a queued start of the service or instance in the scheduler's
// queues: 1 with *node set, else 0.
[[nodiscard]] int get_buffer_node_dep(srv_struct* srv, int instance, std::string* node);
