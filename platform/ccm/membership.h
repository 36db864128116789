// ccm's membership rules, free of I/O: the node table, the born-on exchange
// (ccm_bornon messages), who is a member, and when a new membership is due.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ccm_proto.h"
#include "common/ha_msg_ptr.h"

namespace cvha::ccm {

inline constexpr const char* T_CCM_BORNON = "ccm_bornon";
inline constexpr const char* CCM_F_BORNON = "bornon";
inline constexpr const char* CCM_F_ASK = "ask";
inline constexpr const char* CCM_F_NODEID = "nodeid";
inline constexpr const char* CCM_F_NODELIST = "nodelist";

// The node table: names sorted by their lower-case forms in byte order (ties
// by the names themselves); a node's id is its position.
[[nodiscard]] std::vector<std::string> sort_node_table(std::vector<std::string> names);
// The table's names joined by blanks, as ccm_bornon carries it.
[[nodiscard]] std::string join_node_list(const std::vector<std::string>& table);
// 1 + the highest non-zero born-on heard, 1 when none.
[[nodiscard]] std::int32_t choose_born_on(const std::vector<std::int32_t>& heard);
// The born-on wait: max(2 s, 2 x keepalive).
[[nodiscard]] long born_on_wait_ms(long keepalive_ms);
// Rounds of that wait while an awaited node is unheard: each asks it again,
// after the last the born-on is chosen without it.
inline constexpr int BORN_ON_ROUNDS = 15;

// A checked ccm_bornon message.
struct bornon_msg {
    std::string src;
    std::int32_t bornon = 0;
    int ask = 0;
    std::int32_t nodeid = 0;
    std::string nodelist;
};

// Checks a ccm_bornon message from the cluster: src names a node of 1..255
// characters, bornon is 0..INT32_MAX, ask 0 or 1, nodeid below CCM_MAX_NODES
// (all lower-case hexadecimal), nodelist at most max_list characters.
[[nodiscard]] bool parse_bornon(const ha_msg* msg, std::size_t max_list, bornon_msg* out, std::string* why);
// A ccm_bornon message; empty pointer when out of memory.
[[nodiscard]] ha_msg_ptr make_bornon(std::int32_t bornon, int ask, std::int32_t nodeid,
                                     const std::string& nodelist);

// The membership as one ccm sees it.
class membership_state {
public:
    membership_state(std::vector<std::string> table, int own_id);

    const std::vector<std::string>& table() const { return table_; }
    int own_id() const { return own_; }
    std::int32_t own_born_on() const { return own_bornon_; }
    // The id of a table name, -1 when it is not in the table.
    [[nodiscard]] int id_of(const std::string& name) const;

    // corvaneha's status of a node; true when the node left "dead" (it is to
    // be asked for its born-on). A dead node loses its born-on.
    [[nodiscard]] bool set_status(int id, const std::string& status);
    // The node's ccm left.
    void client_left(int id);
    // A checked ccm_bornon from node id; false when its nodeid or nodelist
    // do not match ours (*first_mismatch then says whether to log it).
    [[nodiscard]] bool on_bornon(int id, const bornon_msg& m, bool* first_mismatch);

    // The other nodes not heard yet whose born-on is awaited before the own
    // one is chosen: those corvaneha reports active, and those it has heard
    // from but has no status of yet ("init"); either may be a member already,
    // and choosing without its born-on could tie with it. Nodes "up" (their
    // ccm not started yet) and dead ones are not awaited.
    [[nodiscard]] std::vector<int> unheard_awaited() const;
    [[nodiscard]] bool all_awaited_heard() const { return unheard_awaited().empty(); }
    // Takes the own born-on (once); true when it was taken now.
    [[nodiscard]] bool choose();
    bool chosen() const { return own_bornon_ != 0; }

    // The members by born-on, then id (empty before the own born-on is chosen).
    [[nodiscard]] std::vector<ccm_member> members() const;
    // When the members differ from the last published ones: the next
    // membership (instance + 1, quorum 1), recorded as published.
    [[nodiscard]] bool next_membership(ccm_membership* out);
    // The last published membership; false when none.
    [[nodiscard]] bool current(ccm_membership* out) const;

private:
    struct peer {
        std::string status;
        std::int32_t bornon = 0;
        bool heard = false;
        bool mismatch = false;
    };
    std::vector<std::string> table_;
    std::string nodelist_;
    int own_;
    std::int32_t own_bornon_ = 0;
    std::vector<peer> peers_;
    bool published_ = false;
    ccm_membership last_;
};

}  // namespace cvha::ccm
