// The SNMP settings of the cluster, kept consistent in two places: the agent
// configuration /etc/ha.d/CVHA-agent.conf (key/value lines) and the built-in
// service CvhaService of haservices.xml (snmp_nic, snmp_source_ip,
// snmp_app). Every change is saved here and sent to every node. The agent
// file holds the read-write community: it, its backups and its copies are
// mode 0600.
#pragma once

#include <string>
#include <vector>

#include "common/cfreader.h"  // kv_t

struct trapinfo_t {
    std::string ip;    // 128
    std::string port;  // 8
};

struct snmp_conf_t {
    std::string sourceip;    // 128
    std::string type;        // 8: "ipv4" or "ipv6"
    std::string netmask;     // 32
    std::string prefix;      // 8
    std::string sourceport;  // 64
    std::string nic;         // 132
    std::string community;   // 128 (at most 127 characters)
    std::vector<trapinfo_t> traps;
};

// The communities of a new configuration, installation settings kept in a
// root-only file beside the product type; a missing file or key gives the
// default (zimtar, kestor, kestor).
struct snmp_communities_t {
    std::string template_word;  // the com2sec lines of the default file
    std::string trap;           // trap2sink lines that name a port
    std::string rw;             // rwcommunity of a new configuration
};
[[nodiscard]] snmp_communities_t read_snmp_communities();

// Attribute labels in listing order (the settings tool's indexes).
inline constexpr const char* snmp_attr_labels[] = {"SourcePort", "NIC", "SourceIP", "Netmask", "Prefix", "Rwcommunity"};
inline constexpr int SNMP_RWCOMMUNITY_MAX = 127;

[[nodiscard]] int add_snmp();
[[nodiscard]] int add_snmp_sourceip(const char* sourceip);
[[nodiscard]] int add_snmp_trap_sinks(const char* trapip, const char* port);
[[nodiscard]] int write_trap2sink(const char* trapip, const char* port);
[[nodiscard]] int delete_snmp();
[[nodiscard]] int delete_snmp_sourceip();
// 2 without agent file, and 2 without writing when no receiver has the address.
[[nodiscard]] int delete_snmp_trap_sinks(const char* trapip);
[[nodiscard]] int read_snmp_settings(snmp_conf_t* conf);
[[nodiscard]] int write_snmp_settings(const snmp_conf_t* conf);
[[nodiscard]] int cli_modify_snmp(const char* attr, const char* value);

[[nodiscard]] int check_snmp_agent_port(const char* port);
// 0 when another program holds the port here or on another node, else -1.
[[nodiscard]] int check_port_in_use(const char* port, const char* program);
[[nodiscard]] int check_snmp_source_ip_unused(const char* address, const char* device, int family);
// 0, 1 already configured, -1 invalid.
[[nodiscard]] int check_trap_ip(const char* address);
// 1 when a trap2sink entry holds the address, 2 when none, -1 without address.
[[nodiscard]] int check_trap2sink_exists(const std::vector<kv_t>& list, const char* address);

// The settings printer of cvhasnmp -display: the community is never shown.
[[nodiscard]] int print_snmp_settings(const snmp_conf_t* conf);
