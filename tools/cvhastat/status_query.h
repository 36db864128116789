// The questions cvhastat answers from the cluster state file: the state of a
// service, resource, node, work link or heartbeat link, whether a service is
// abnormal on a node, and the table of status codes. Each query parses the
// file anew, prints its value and returns it (clipped where the tool's exit
// status needs it); -1 for an error.
#pragma once

#include <functional>
#include <string>

// Overall state (node null): 1 when some node runs the service, else 0,
// printing nothing. On a node: the state printed, at most 5 returned.
[[nodiscard]] int cvhastat_get_srv_status(const std::string& srv, const std::string* node);
// The state of the first resource of that name on the node, not clipped.
[[nodiscard]] int cvhastat_get_rsc_status(const std::string& rsc, const std::string& node);
// The node's state, at most 4 returned.
[[nodiscard]] int cvhastat_get_node_status(const std::string& node);
// The state of the node's work link whose device is (or holds as a whole
// word) the given device, at most 2 returned.
[[nodiscard]] int cvhastat_get_wklink_status(const std::string& device, const std::string& node);
// The state of the node's heartbeat link of that name, at most 2 returned.
[[nodiscard]] int cvhastat_get_hblink_status(const std::string& device, const std::string& node);

// First stage of the abnormal test: 1 when the service's fault flags on the
// node name a failed IP, storage or work-link resource (each printed), else 0.
[[nodiscard]] int is_srv_abnormal(const std::string& srv, const std::string& node);

// The pause between two samples of the second stage (500 ms in the tool).
using sample_pause_fn = std::function<void()>;

// Second stage: 1 when a managed resource other than an application is not
// running on the node while the service runs there (the resources are
// printed), 0 when none is or the service does not run there, -1 when the
// samples disagree or the state cannot be read.
[[nodiscard]] int is_srv_abnormal_for_uncritcal(const std::string& srv, const std::string& node,
                                                const sample_pause_fn& pause);

// Both stages: the first when it finds a fault, else the second.
[[nodiscard]] int cvhastat_srv_abnormal(const std::string& srv, const std::string& node,
                                        const sample_pause_fn& pause);

// The tables printed by "-display code".
void print_status_code();
