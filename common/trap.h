// The vocabulary of trap reporting: the event record handed to the trap
// sender, the table of trap kinds with their texts, severities and
// identifiers, the fields of trap messages, and the texts that describe an
// event's entity, its time and the system.
#pragma once

#include <array>
#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"

// Widths of the event record's fields: each text keeps at most width - 1 characters.
inline constexpr std::size_t SNMP_TEXT_WIDTH = 256;
inline constexpr std::size_t SNMP_MESSAGE_WIDTH = 512;

inline constexpr const char* SNMP_TRAP_ORIGIN = "CorvaneHA_Cluster_Server";
// The built-in service raises no traps about itself.
inline constexpr const char* SNMP_SERVICE_NAME = "CvhaService";

// The event as the trap sender takes it.
struct snmp_trap_event_t {
    std::string origin;               // 256
    std::string entitySubType;        // 256
    std::string entityName;           // 256
    std::string systemName;           // 256
    std::string entityContainerName;  // 256
    std::string message;              // 512
    std::string eventTime;            // 256
};

// An event record with origin SNMP_TRAP_ORIGIN and every text cut to its width.
snmp_trap_event_t snmp_make_trap_event(const std::string& entitySubType,
                                       const std::string& entityName,
                                       const std::string& systemName,
                                       const std::string& entityContainerName,
                                       const std::string& message, const std::string& eventTime);

// One trap kind. Identifiers have 12 sub-identifiers, of the SNMP library's
// object-identifier type (unsigned long).
inline constexpr std::size_t SNMP_TRAP_OID_LEN = 12;
struct snmp_trap_kind_t {
    int kind;
    int severity;  // 0 informational .. 3 gravest
    const char* entityType;
    const char* entityContainerType;
    const char* entityState;
    std::array<unsigned long, SNMP_TRAP_OID_LEN> oid;
};

// The kind of the table's end row, which matches nothing.
inline constexpr int SNMP_TRAP_KIND_END = 23;

// The 23 kinds in table order (not kind order), then the end row.
extern const std::array<snmp_trap_kind_t, 24> snmp_trap_table;

// The row of a kind, looked up by kind number; null for the end kind and
// any kind without a row.
[[nodiscard]] const snmp_trap_kind_t* snmp_find_trap_kind(int kind);

// Messages that carry an event.
inline constexpr const char* T_SNMP_TRAP = "snmp_trap";
inline constexpr const char* T_SNMP_KP_TRAP = "snmp_kp_trap";
inline constexpr const char* F_SNMP_OCCUR_TIME = "snmp_occur_time";
inline constexpr const char* F_SNMP_ARRIVAL_TIME = "snmp_arrivalTime";
inline constexpr const char* F_SNMP_TRAP_TYPE = "snmp_trap_type";
inline constexpr const char* F_SNMP_OCCUR_REASON = "snmp_occurReason";
inline constexpr const char* F_SNMP_ENTITY_SUBTYPE = "snmp_entitySubType";
inline constexpr const char* F_SNMP_ENTITY_NAME = "snmp_entityName";
inline constexpr const char* F_SNMP_TRAP_OCCUR_NODE = "snmp_trapOccurNode";
inline constexpr const char* F_SNMP_ENTITY_CONTAINER_NAME = "snmp_entityContainerName";
inline constexpr const char* F_SNMP_MESSAGE = "snmp_message";
inline constexpr const char* F_SNMP_EVENT_TIME = "snmp_eventTime";

// A field to add: its name in the message, the tag that names it in the
// log, and its value.
struct snmp_msg_field {
    const char* name;
    const char* tag;
    std::string value;
};

// Adds the fields to msg in the given order. On the first field that cannot
// be added, logs error "ha_msg_add %s failed" with its tag and returns false.
[[nodiscard]] bool snmp_add_msg_fields(ha_msg* msg, std::initializer_list<snmp_msg_field> fields);

// The event handed to the producer of trap messages.
struct snmp_trap_args {
    int kind = 0;
    std::string entitySubType;
    int reason = 0;
    std::string entityName;
    std::string occurNode;  // the node where the event happened
    std::string entityContainerName;
    std::string message;
    std::string eventTime;
};

// An "snmp_trap" message for the event, its fields in their fixed order; the
// time field is snmp_occur_time (when occurNode is local_node) or
// snmp_arrivalTime, holding now in seconds since the epoch. Empty after
// logging when the message cannot be made or a field cannot be added.
cvha::ha_msg_ptr snmp_build_trap_msg(const snmp_trap_args& event, const std::string& local_node,
                                     std::time_t now);

// The entity subtype text of a resource kind bit: 1 "ip", 2 "application",
// 4 "diskmount", 16 "pubnic", 64 "rawdisk", anything else "".
[[nodiscard]] const char* snmp_get_entitysubtype(int kind_bit);

// The current local time as "YYYY/MM/DD hh:mm:ss".
[[nodiscard]] std::string snmp_get_event_time();

// The system description: the first line of the os_info file (at most 255
// characters), else the first line printed by the release files, else
// "unknow system vision".
[[nodiscard]] std::string snmp_get_system_type();
