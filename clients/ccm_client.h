// Client library of the membership daemon ccm: a token with the membership
// event class, a channel to ccm's socket, and the events built from ccm's
// messages (sorted member list, joined and left nodes) handed to a callback.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A registered client: a token number from a running counter.
using oc_ev_t = unsigned int;

// Event classes; only membership exists.
enum oc_ev_class_t : int {
    OC_EV_MEMB_CLASS = 2,
};

// Membership events.
enum oc_ed_t : int {
    OC_EV_MS_INVALID = 0x800000,
    OC_EV_MS_NEW_MEMBERSHIP = 0x800001,
    OC_EV_MS_NOT_PRIMARY = 0x800002,
    OC_EV_MS_PRIMARY_RESTORED = 0x800003,
    OC_EV_MS_EVICTED = 0x800004,
};

// One entry of the event data: a node's name, id and born-on value.
struct oc_node_t {
    std::string node_uname;
    unsigned int node_id = 0;
    unsigned int node_born_on = 0;
};

// Membership event data. Members are m_array[m_memb_idx .. +m_n_member),
// sorted by born-on, then id (unsigned); nodes that joined follow at m_in_idx,
// nodes that left start at m_out_idx (node-table size + member count).
struct oc_ev_membership_t {
    int m_instance = 0;
    int m_n_member = 0;
    int m_memb_idx = 0;
    int m_n_out = 0;
    int m_out_idx = 0;
    int m_n_in = 0;
    int m_in_idx = 0;
    std::vector<oc_node_t> m_array;
};

// The event callback: event code, cookie (hand it back to
// oc_ev_callback_done), record size (0 without data), the event data
// (an oc_ev_membership_t, or null without data).
using oc_ev_callback_t = void(oc_ed_t event, void* cookie, std::size_t size, const void* data);

// Result codes.
inline constexpr int OC_EV_OK = 0;
inline constexpr int OC_EV_ENOMEM = 12;
inline constexpr int OC_EV_EINVAL = 22;
inline constexpr int OC_EV_ENOCLASS = 24;

// A new token in *token: 0, 12 when out of memory (the counter still advances).
[[nodiscard]] int oc_ev_register_client(oc_ev_t* token);
// Unregisters every class of the token and frees it: 0, 22 bad token.
int oc_ev_unregister_client(oc_ev_t token);
// Sets the class's callback (creating the membership class on first use);
// the previous one in *prev_fn when given: 0, 22 bad token. A class other
// than 2 is a fatal assertion.
[[nodiscard]] int oc_ev_set_callback(oc_ev_t token, oc_ev_class_t class_type,
                                     oc_ev_callback_t* fn, oc_ev_callback_t** prev_fn);
// Switches the class into its special mode (the value is not used).
void oc_ev_special_request(oc_ev_t token, oc_ev_class_t class_type, int value);
// Connects the class to ccm; *fd is its receive descriptor, else -1:
// 0 with a descriptor, 1 without, 22 bad token, 24 no class.
[[nodiscard]] int oc_ev_activate_client(oc_ev_t token, int* fd);
// Handles the pending messages of every class (callbacks run here): 0,
// 22 bad token, -1 no class. A class whose handling fails is unregistered.
[[nodiscard]] int oc_ev_handle_events(oc_ev_t token);
// 1 when the node's id is the own entry's id in the held node table, else 0.
[[nodiscard]] int oc_ev_is_my_nodeid(oc_ev_t token, const oc_node_t* node);
// Releases the reference that a callback was given with its cookie.
void oc_ev_callback_done(void* cookie);
