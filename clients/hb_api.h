// Client library of corvaneha's local API: a handle with its table of
// operations (sign-on, queries, sends, receiving with callbacks and the
// per-source ordering of ordered messages) over the registration socket.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"

// A C-style object: a handle pairs an opaque state pointer with a table of function pointers, and
// a caller writes h->ops->slot(h, ...). The handle is passed again on each call because a plain
// function pointer carries no object with it. ll_hb_new yields the handle, signon and signoff
// frame its use, and delete_handle, reached through the same table, ends it. This forward
// declaration is needed because the handle points to the table while the table's signatures name
// the handle.
struct hb_ops;

// The handle: private state and the operation table.
struct hb_handle {
    // Untyped so that the layout of the state stays out of this header; only code that knows the
    // real type may cast it.
    void* priv = nullptr;
    // Points to const, so no slot can be replaced through a handle. It is null in a default-built
    // handle, which therefore has nothing to call.
    const hb_ops* ops = nullptr;
};

using hb_msg_callback = void (*)(struct ha_msg* msg, void* data);
using hb_nstatus_callback = void (*)(const char* node, const char* status, void* data);
using hb_ifstatus_callback = void (*)(const char* node, const char* iface, const char* status,
                                      void* data);
using hb_cstatus_callback = void (*)(const char* node, const char* client, const char* status,
                                     void* data);

// The operations, in slot order; each takes the handle first. Texts are
// returned as values (never a shared static buffer), messages handed to the
// caller as owning pointers; a message given to a send stays the caller's.
struct hb_ops {
    // The order of the slots matters to an initialiser that fills the table by position. Many
    // slots share a signature, init_nodewalk and end_nodewalk for one, so swapping two of them
    // would still compile and call the wrong operation.
    int (*signon)(hb_handle*, const char* clientid);                                   // 0
    int (*signoff)(hb_handle*, int close_channel);                                     // 1
    // The table is reached through the handle, so h->ops must not be read again once this has
    // freed it.
    int (*delete_handle)(hb_handle*);                                                  // 2
    // The data pointer comes back as the callback's last argument with its type lost, so what it
    // points to must outlive the registration.
    int (*set_msg_callback)(hb_handle*, const char* type, hb_msg_callback, void* data); // 3
    int (*set_nstatus_callback)(hb_handle*, hb_nstatus_callback, void* data);          // 4
    int (*set_ifstatus_callback)(hb_handle*, hb_ifstatus_callback, void* data);        // 5
    int (*set_cstatus_callback)(hb_handle*, hb_cstatus_callback, void* data);          // 6
    int (*init_nodewalk)(hb_handle*);                                                  // 7
    // Takes no cursor, so nested walks over one handle cannot be told apart by their calls. The
    // name is a borrowed pointer, unlike the texts returned as strings; copy it to keep it.
    const char* (*nextnode)(hb_handle*);                                               // 8
    int (*end_nodewalk)(hb_handle*);                                                   // 9
    // An empty optional is distinct from an empty text, so test it before reading the value.
    std::optional<std::string> (*node_status)(hb_handle*, const char* node);           // 10
    std::optional<std::string> (*node_type)(hb_handle*, const char* node);             // 11
    int (*num_nodes)(hb_handle*);                                                      // 12
    int (*init_ifwalk)(hb_handle*, const char* node);                                  // 13
    const char* (*nextif)(hb_handle*);                                                 // 14
    int (*end_ifwalk)(hb_handle*);                                                     // 15
    std::optional<std::string> (*if_status)(hb_handle*, const char* node,
                                            const char* iface);                        // 16
    std::optional<std::string> (*client_status)(hb_handle*, const char* node,
                                                const char* client, int timeout_ms);   // 17
    int (*get_uuid_by_name)(hb_handle*, const char* node, cl_uuid_t* out);             // 18
    // The caller supplies the buffer, and len must be its real size.
    int (*get_name_by_uuid)(hb_handle*, const cl_uuid_t* uuid, char* out,
                            std::size_t len);                                          // 19
    // Takes a raw pointer without taking ownership: pass get() of an owning pointer, since
    // release() would leak the message.
    int (*sendclustermsg)(hb_handle*, struct ha_msg* msg);                             // 20
    int (*sendnodemsg)(hb_handle*, struct ha_msg* msg, const char* node);              // 21
    int (*sendnodemsg_byuuid)(hb_handle*, struct ha_msg* msg, const cl_uuid_t* uuid);  // 22
    int (*send_ordered_clustermsg)(hb_handle*, struct ha_msg* msg);                    // 23
    int (*send_ordered_nodemsg)(hb_handle*, struct ha_msg* msg, const char* node);     // 24
    int (*inputfd)(hb_handle*);                                                        // 25
    IPC_Channel* (*ipcchan)(hb_handle*);                                               // 26
    int (*msgready)(hb_handle*);                                                       // 27
    int (*setmsgsignal)(hb_handle*, int signal);                                       // 28
    int (*rcvmsg)(hb_handle*, int blocking);                                           // 29
    // Ownership moves to the caller with the return value, so ignoring the result destroys the
    // message that was read.
    cvha::ha_msg_ptr (*readmsg)(hb_handle*, int blocking);                             // 30
    int (*setfmode)(hb_handle*, int level);                                            // 31
    std::optional<std::string> (*get_parameter)(hb_handle*, const char* name);         // 32
    long (*get_deadtime)(hb_handle*);                                                  // 33
    long (*get_keepalive)(hb_handle*);                                                 // 34
    std::string (*get_mynodeid)(hb_handle*);                                           // 35
    int (*get_logfacility)(hb_handle*);                                                // 36
    std::optional<std::string> (*get_resources)(hb_handle*);                           // 37
    int (*chan_is_connected)(hb_handle*);                                              // 38
    int (*set_sendq_len)(hb_handle*, int length);                                      // 39
    int (*set_send_block_mode)(hb_handle*, int value);                                 // 40
    std::string (*errmsg)(hb_handle*);                                                 // 41
};

// A new handle for the daemon named `type` (exactly "corvaneha"), else null.
// The caller frees it with ops->delete_handle.
[[nodiscard]] hb_handle* ll_hb_new(const char* type);
