// The cluster MIB that cvhaagent serves under 1.3.6.1.4.1.32473.1: six
// cluster scalars, the node table and the service table. Every value is read
// from ha.cf, haservices.xml and the cluster state file when it is asked for
// (the tables through a 5-second cache), so the agent needs no daemon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* CVHA_VERSION = "5.0.4";
inline constexpr const char* CVHA_DEFAULT_CLUSTER_NAME = "default-name";
inline constexpr int MIB_CACHE_TIMEOUT_S = 5;
// A node list longer than this is cut.
inline constexpr std::size_t MIB_NODELIST_MAX = 2047;
// Rows kept per table: a configuration never comes near it, and a damaged
// file cannot make the agent grow without end.
inline constexpr std::size_t MIB_ROWS_MAX = 1024;

struct mib_node_row {
    std::uint64_t index = 0;
    std::string name;
    std::int32_t status = 0;
    std::int32_t hblinknum = 0;
};

struct mib_service_row {
    std::uint64_t index = 0;
    std::string name;
    std::uint64_t enable = 0;
    std::int32_t status = 0;
    std::string nodelist;
};

// The cluster information set at start.
struct mib_cluster_info {
    std::string cluster_name;
    std::string version;
    std::string node_name;
};

// ---- Values, read from the files (no SNMP library needed) ----

// First clustername of ha.cf, or "default-name" (with its warning).
[[nodiscard]] std::string mib_read_cluster_name();
// The kernel's node name.
[[nodiscard]] std::string mib_kernel_node_name();
// Number of node lines of ha.cf.
[[nodiscard]] std::uint32_t mib_total_node_count();
// Number of service elements of haservices.xml; 0 when unreadable.
[[nodiscard]] std::uint32_t mib_service_count();
// The node rows from ha.cf, their status from the cluster state file.
[[nodiscard]] std::vector<mib_node_row> mib_build_node_rows();
// The service rows from haservices.xml, their status from the state file.
[[nodiscard]] std::vector<mib_service_row> mib_build_service_rows();
// The service status over all of a service's srvnode states: 1 when one is
// 1; else 0 when one is 5 or fewer than two are given (the missing count as
// 5); else 2.
[[nodiscard]] std::int32_t mib_service_status(const std::vector<int>& srvnode_states);
// 2 for "yes", 1 for "no" (any case), else 0.
[[nodiscard]] std::uint64_t mib_enable_value(const std::string& enabled);

// ---- Registration with the SNMP agent ----

// Sets the cluster information (logged) and registers the scalars and both
// tables. Call after init_agent and before init_snmp.
void init_cvha_mib();
// Drops the rows and the cluster information.
void shutdown_cvha_mib();
