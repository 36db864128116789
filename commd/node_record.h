// The node and link records of the communication daemon: one node_info per
// configured node, one hb_link per medium that reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "commd/media.h"

inline constexpr int NORMALNODE_I = 0;
inline constexpr int PINGNODE_I = 1;
inline constexpr int HOSTLENG = 256;            // node names keep at most HOSTLENG-1 characters
inline constexpr int STATUSLENG = 32;           // status texts keep at most STATUSLENG-1 characters
inline constexpr int MAXMISSING = 1000;
inline constexpr std::uint64_t MISSING_EMPTY = 0;  // an empty missing slot (0 is never a seq)

// One link: how a node is reached through one medium.
struct hb_link {
    longclock_t last_arrival = 0;  // local time of the last accepted message through it
    std::string name;              // the medium's name (empty: unused)
    std::string status;            // "up" or "dead"
    int* wl_disable = nullptr;     // the medium's work-link disable flag, null for ordinary media
};

// A client-status notice held back behind missing messages, and since when.
struct held_msg {
    cvha::ha_msg_ptr msg;
    longclock_t since = 0;
};

// One configured node.
struct node_info {
    int nodetype = NORMALNODE_I;
    std::string nodename;          // at most HOSTLENG-1 characters
    cl_uuid_t uuid{};              // all zero until learned
    std::string status;            // "init", then the node's own status or "dead"
    std::array<hb_link, MAXMEDIA> links{};
    int link_count = 0;
    std::uint64_t status_stamp = 0;
    std::uint64_t status_number = 0;
    longclock_t dead_time = 0;     // in clock ticks
    longclock_t last_status_time = 0;
    int heard = 0;
    longclock_t last_rexmit_request = 0;
    int missing_count = 0;
    std::uint64_t generation = 0;
    bool seq_seen = false;         // highest_seq holds a number (false: nothing seen yet)
    std::uint64_t highest_seq = 0;
    // The highest seq accepted from the node's current generation; tracking
    // resets keep it, so nothing at or below it is accepted a second time.
    std::uint64_t seq_high_water = 0;
    std::uint64_t lowest_missing = 0;
    std::deque<held_msg> held_clstat;
    std::array<std::uint64_t, MAXMISSING> missing{};  // MISSING_EMPTY marks a free slot
    std::string last_medium;
};
