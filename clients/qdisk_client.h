// Client of the lock-disk daemon: sign-on on its two sockets, the five
// requests with their sequence numbers, waits and retries, and the test of
// whether this node uses a lock disk at all.
#pragma once

#include <cstddef>
#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"

inline constexpr std::size_t QDISK_DEVICE_MAX = 131;  // characters of the device kept

// Message types and fields of the lock-disk protocol.
inline constexpr const char* T_QDISK_SIGNON = "q_signon";
inline constexpr const char* T_QDISK_INFO = "q_info";
inline constexpr const char* T_QDISK_LOCKSRV = "q_locksrv";
inline constexpr const char* T_QDISK_UNLOCKSRV = "q_unlocksrv";
inline constexpr const char* T_QDISK_LOCKMASTER = "q_lockmaster";
inline constexpr const char* T_QDISK_UNLOCKMASTER = "q_unlockmaster";
inline constexpr const char* F_QDISK_SRC_APP = "src_app";
inline constexpr const char* F_QDISK_DST_APP = "dst_app";
inline constexpr const char* F_QDISK_PID = "qdisk_pid";
inline constexpr const char* F_QDISK_SEQNO = "seqno";
inline constexpr const char* F_QDISK_RET = "ret";
inline constexpr const char* F_QDISK_SERVICE = "service";
inline constexpr const char* F_QDISKINFO = "qinfo";
inline constexpr const char* QDISK_APP = "lockdisk";
inline constexpr const char* QDISK_MASTER_KEY = "node";
inline constexpr long QDISK_SEQNO_INIT = 8432;
inline constexpr long QDISK_SEQNO_MOD = 65536;

struct qdisk_handle;
using qdisk_msg_callback = void (*)(ha_msg* msg, void* data);

// The operation table, in slot order.
struct qdisk_ops {
    int (*signon)(qdisk_handle*, const char* name);
    int (*signoff)(qdisk_handle*);
    int (*del)(qdisk_handle*);
    int (*set_msg_callback)(qdisk_handle*, qdisk_msg_callback fn, void* data);
    IPC_Channel* (*inputfd)(qdisk_handle*);
    int (*msgready)(qdisk_handle*);
    int (*rcvmsg)(qdisk_handle*, int blocking);
    cvha::ha_msg_ptr (*q_info)(qdisk_handle*);
    int (*q_locksrv)(qdisk_handle*, const char* key);
    int (*q_unlocksrv)(qdisk_handle*, const char* key);
    int (*q_lockmaster)(qdisk_handle*, const char* any);
    int (*q_unlockmaster)(qdisk_handle*, const char* any);
};

struct qdisk_handle {
    int state = 1;
    long seqno = QDISK_SEQNO_INIT;  // the last number sent, kept below 65536
    const qdisk_ops* ops = nullptr;
};

// The lock key of a service: its name, or "%s:%d" with an instance id (>= 0).
[[nodiscard]] std::string qdisk_lock_key(const std::string& service, int instance);

// A handle for the type "lockdisk"; null for any other type.
[[nodiscard]] qdisk_handle* ll_qdisk_new(const char* type);

// The waits of the protocol; tests shorten them.
struct qdisk_client_timing {
    int reply_wait_ms = 10000;  // bound of one read of an answer
    int pause_ms = 1000;        // after a skipped answer, and between sign-on checks
    int signon_checks = 31;     // checks for a sign-on answer
};
void qdisk_client_set_timing(const qdisk_client_timing& timing);

// 1 when answer is later than request in the 16-bit sequence space.
[[nodiscard]] bool qdisk_seqno_after(long answer, long request);

// Reads the lock disk of this node's domain, else the cluster's plain
// `lockdisk`, from ha.cf into device (at most 131 characters): 1 when there is
// one, else 0 (device emptied).
[[nodiscard]] int check_qdisk_enabled(std::string& device);
