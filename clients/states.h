// State numbering of the service model: service, resource, node, link and
// mirror states, the dependency-failure and failed-resource bits, operation
// results, and the lookups that name them. These numbers travel in messages
// and are written into the state document: never renumber them.
#pragma once

#include "common/res_type.h"

// Service state `srvst` (per service and node; target of an operation).
enum srvst : int {
    SRV_STOPPED = 0,
    SRV_RUNNING = 1,
    SRV_STARTING = 2,
    SRV_STOPPING = 3,
    SRV_UNSTABLE = 4,
    SRV_UNKNOWN = 5,    // initial value of every per-node service state
    SRV_FSTOPPING = 6,  // forced stop under way; named like SRV_STOPPING
};

// Resource state `rscst` (per resource and node). 3 is not a state.
enum rscst : int {
    RSC_UNKNOWN = 0,
    RSC_RUNNING = 1,
    RSC_STOPPED = 2,
    RSC_STARTING = 4,
    RSC_STOPPING = 5,
    RSC_NOT_CHECKED = 8,  // carried by executor reports; has no name
    RSC_RUNNING_PENDING = 9,
    RSC_STOPPED_PENDING = 10,
    RSC_STOPPING_ADMIN = 11,
};

// Node status (`status` of a node record and of the `node` element).
enum node_state : int {
    NODE_UNKNOWN = 0,
    NODE_UP = 1,
    NODE_ACTIVE = 2,
    NODE_DEAD = 3,
    NODE_PING = 4,
};

// Master-election view of a node.
enum node_role : int {
    ROLE_UNKNOWN = 0,
    ROLE_MASTER = 1,
    ROLE_BACKUP = 2,
    ROLE_NORMAL = 3,
};

// Work-link and block-disk status. A work link record starts at
// LINK_NOT_REPORTED; a heartbeat link is up at 1 and not up otherwise.
enum link_state : int {
    LINK_NOT_REPORTED = -1,
    LINK_OFFLINE = 0,
    LINK_ONLINE = 1,
    LINK_UNKNOWN = 2,
    LINK_DISKMASK = 3,
};

// Mirror connection state in this system's own numbering (not the kernel's).
enum drbd_cstate : int {
    CS_CONNECTED = 0,
    CS_STANDALONE,
    CS_DISCONNECTING,
    CS_UNCONNECTED,
    CS_TIMEOUT,
    CS_BROKENPIPE,
    CS_NETWORKFAILURE,
    CS_PROTOCOLERROR,
    CS_TEARDOWN,
    CS_WFCONNECTION,
    CS_WFREPORTPARAMS,
    CS_STARTINGSYNCS,
    CS_STARTINGSYNCT,
    CS_WFBITMAPS,
    CS_WFBITMAPT,
    CS_WFSYNCUUID,
    CS_SYNCSOURCE,
    CS_SYNCTARGET,
    CS_PAUSEDSYNCS,
    CS_PAUSEDSYNCT,
    CS_VERIFYS,
    CS_VERIFYT,
    CS_INIT = 22,  // not read yet
};

// Mirror disk state.
enum drbd_dstate : int {
    DS_DISKLESS = 0,
    DS_ATTACHING,
    DS_FAILED,
    DS_NEGOTIATING,
    DS_INCONSISTENT,
    DS_OUTDATED,
    DS_DUNKNOWN,
    DS_CONSISTENT,
    DS_UPTODATE,
    DS_INIT = 9,  // not read yet
};

// Mirror role pair, local/peer. The local node is primary for 0 and 3.
enum drbd_role : int {
    ROLE_PRIMARY_SECONDARY = 0,
    ROLE_SECONDARY_PRIMARY = 1,
    ROLE_SECONDARY_SECONDARY = 2,
    ROLE_PRIMARY_UNKNOWN = 3,
    ROLE_SECONDARY_UNKNOWN = 4,
    ROLE_INIT = 5,  // not read yet
};

// Per-node dependency-failure bits `srv_dep`: why a service may not run there.
inline constexpr unsigned NODE_FAIL_FLAG = 1;
inline constexpr unsigned WORKLINK_FAIL = 2;
inline constexpr unsigned STORAGE_FAIL_FLAG = 4;
inline constexpr unsigned SOFTWARE_FAIL_FLAG = 8;
inline constexpr unsigned NON_NET_STORAGE_FAIL_FLAG = 16;

// Failed-resource bits `fail_rsc` of a node's service report.
inline constexpr unsigned FAIL_RSC_IP = 0x1;
inline constexpr unsigned FAIL_RSC_APP = 0x2;
inline constexpr unsigned FAIL_RSC_NET_STORAGE = 0x4;
inline constexpr unsigned FAIL_RSC_STORAGE = 0x8;
inline constexpr unsigned FAIL_RSC_WORKLINK = 0x10;
inline constexpr unsigned FAIL_RSC_TIMEOUT = 0x20;
inline constexpr unsigned FAIL_RSC_RAWDISK = 0x40;
inline constexpr unsigned FAIL_RSC_SPLITBRAIN = 0x80;
inline constexpr unsigned FAIL_RSC_PING = 0x100;
inline constexpr unsigned FAIL_RSC_LOCK = 0x200;

// Which `fail_rsc` bits of a report set which `srv_dep` bit.
inline constexpr unsigned STORAGE_FAIL_RSC_MASK = FAIL_RSC_NET_STORAGE;
inline constexpr unsigned SOFTWARE_FAIL_RSC_MASK =
    FAIL_RSC_IP | FAIL_RSC_APP | FAIL_RSC_TIMEOUT | FAIL_RSC_SPLITBRAIN | FAIL_RSC_PING | FAIL_RSC_LOCK;
inline constexpr unsigned NON_NET_STORAGE_FAIL_RSC_MASK = FAIL_RSC_STORAGE | FAIL_RSC_RAWDISK;

// Operation result of a per-node service state; OP_SUCCESS is also the value
// restored whenever the failure bits are cleared.
enum op_result : int {
    OP_SUCCESS = 1,
    OP_START_FAILED = 2,
    OP_CHECK_FAILED = 3,
    OP_STOP_FAILED = 4,
    OP_FSTOP_FAILED = 5,
    OP_FAILED = 6,
};

// Name lookups; each returns a constant text the caller must not free.
[[nodiscard]] const char* rscst_to_str(int state);       // unknown values "illegal"
[[nodiscard]] const char* srvst_to_str(int state);       // unknown values "illegal"
[[nodiscard]] const char* nodest_to_str(int state);      // 4 and every unknown value "ping"
[[nodiscard]] const char* linkst_to_str(int state);      // 3 and every unknown value "diskmask"
[[nodiscard]] const char* drbd_cstate_to_str(int state); // unknown values "init"
[[nodiscard]] const char* drbd_dstate_to_str(int state); // unknown values "init"
[[nodiscard]] const char* drbd_role_to_str(int role);    // unknown values "init"
