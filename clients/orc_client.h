// Client library of orc's tool command sockets: a handle with its operation
// table; sign-on registers on the command and the callback socket, each
// command is sent on the command socket and waits for its immediate answer.
// Single-threaded and blocking.
#pragma once

#include "common/glue.h"

struct orc_ops;

// The handle. `state` receives the `ret` of each answer.
struct orc_handle {
    int state = 0;
    int reserved = 0;
    int cli_seq = 8432;  // 16 bits; the first command carries 8433
    const orc_ops* ops = nullptr;
};

// The operations, in slot order; each takes the handle first. Commands give
// 1 when their answer arrived with a `ret` (its value is then in `state`),
// else 0; a NULL node or service of an optional field leaves the field out.
struct orc_ops {
    int (*signon)(orc_handle*, const char* name);                                       // 0
    int (*signoff)(orc_handle*);                                                        // 1
    int (*delete_handle)(orc_handle*);                                                  // 2
    IPC_Channel* (*ipcchan)(orc_handle*);                                               // 3
    int (*msgready)(orc_handle*);                                                       // 4
    int (*rcvmsg)(orc_handle*, int block);                                              // 5
    int (*c_trans)(orc_handle*, const char* srcnode, const char* dstnode, const char* service);  // 6
    int (*c_opsrv)(orc_handle*, const char* service, int srvst, const char* node);      // 7
    int (*c_mgsrv)(orc_handle*, const char* service, int sw);                           // 8
    int (*c_clrf)(orc_handle*, const char* service, const char* node);                  // 9
    int (*c_oprsc)(orc_handle*, const char* service, const char* resource, int rscst);  // 10
    int (*c_inst_migr)(orc_handle*, const char* srcnode, const char* dstnode, const char* service,
                       int instanceid);                                                 // 11
    int (*c_opinst)(orc_handle*, const char* service, int srvst, const char* node,
                    int instanceid);                                                    // 12
};

// A new handle for the daemon named `type` (exactly "orc"), else null after a
// log line. The caller frees it with ops->delete_handle.
[[nodiscard]] orc_handle* ll_orc_new(const char* type);

// Field names of the command protocol (shared with orc's command server).
inline constexpr const char* F_ORC_CLISEQ = "cli_seq";
inline constexpr const char* F_ORC_SRC_APP = "src_app";
inline constexpr const char* F_ORC_DST_APP = "dst_app";
inline constexpr const char* F_ORC_PID = "pid";
inline constexpr const char* F_ORC_RET = "ret";
inline constexpr const char* F_ORC_SEQ = "orc_seq";
inline constexpr const char* F_ORC_LNKPID = "lnkpid";
inline constexpr const char* F_ORC_ORCPID = "orcpid";
inline constexpr const char* T_ORC_REGISTER = "register";
inline constexpr const char* T_ORC_RETURN = "return";
inline constexpr const char* T_CLI_LNK_HANDSHAKE = "c_lnk_handshake";
inline constexpr const char* T_CLI_LNK_HANDSHAKE_RET = "c_lnk_handshake_ret";
inline constexpr const char* T_G_LINK_ST = "g_link_st";

// The answer type of a command ("c_opsrv" → "c_opsrv_ret"), looked up on the
// first 32 characters of its name; null for a type without answer.
[[nodiscard]] const char* orc_cmd_ret_type(const char* type);

// 1 when this process signed on under the name "linkfail".
[[nodiscard]] int orc_client_linkfail();
