// ccm's membership rules: see membership.h.
#include "platform/ccm/membership.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/msg_field.h"

namespace cvha::ccm {
namespace {

// Holds one node's view of a cluster whose members are ordered by born-on number. Incoming
// messages pass parse_bornon and then on_bornon, which stores the sender's number in the peer slot
// indexed by node id; status reports and departures edit the same slots. choose takes the own
// number once, one above the highest stored, and until then members returns nothing.
// next_membership compares the current members with the last published set and hands out a new one
// only on a difference.
std::string lower(const std::string& s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns false so that a failed check can store its reason and return in one statement; a null
// why just drops the text.
bool refuse(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

bool put_hex(ha_msg* m, const char* name, long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", value);
    return ha_msg_add(m, name, buf) == HA_OK;
}

}  // namespace

std::vector<std::string> sort_node_table(std::vector<std::string> names) {
    // The tie-break makes the order independent of the input order. Ids are positions and
    // on_bornon compares whole node lists, so nodes that sorted differently would reject each
    // other.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = lower(a);
        const std::string lb = lower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

std::string join_node_list(const std::vector<std::string>& table) {
    std::string out;
    for (const std::string& n : table) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

// For 3, 0, 7, 2 the top is 7 and the result 8. Zeros never raise the top, and at INT32_MAX the
// value stays put because adding one would overflow.
std::int32_t choose_born_on(const std::vector<std::int32_t>& heard) {
    std::int32_t top = 0;
    for (std::int32_t v : heard) top = std::max(top, v);
    return top == std::numeric_limits<std::int32_t>::max() ? top : top + 1;
}

// The floor applies up to a keepalive of 1000 ms: 300 gives 2000, 1500 gives 3000.
long born_on_wait_ms(long keepalive_ms) { return std::max(2000L, 2 * keepalive_ms); }

bool parse_bornon(const ha_msg* msg, std::size_t max_list, bornon_msg* out, std::string* why) {
    const char* src = ha_msg_value(msg, F_ORIG);
    if (src == nullptr || src[0] == '\0' || std::strlen(src) >= CCM_NODE_NAME_LEN) {
        return refuse(why, "bad or missing src");
    }
    const auto bornon = hex_field(msg, CCM_F_BORNON);
    const auto ask = hex_field(msg, CCM_F_ASK);
    const auto nodeid = hex_field(msg, CCM_F_NODEID);
    const char* list = ha_msg_value(msg, CCM_F_NODELIST);
    // The range is checked on the unsigned 64-bit value, before the cast: hex 80000000 is refused
    // here instead of turning negative.
    if (!bornon || *bornon > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return refuse(why, "bad or missing bornon");
    }
    if (!ask || *ask > 1) return refuse(why, "bad or missing ask");
    if (!nodeid || *nodeid >= CCM_MAX_NODES) return refuse(why, "bad or missing nodeid");
    if (list == nullptr || std::strlen(list) > max_list) return refuse(why, "bad or missing nodelist");
    // Written only after every check has passed, so a refused message leaves *out untouched.
    out->src = src;
    out->bornon = static_cast<std::int32_t>(*bornon);
    out->ask = static_cast<int>(*ask);
    out->nodeid = static_cast<std::int32_t>(*nodeid);
    out->nodelist = list;
    return true;
}

// Numbers go out in hexadecimal, so 12 is sent as "c". No F_ORIG is set here, and parse_bornon
// refuses a message without one.
ha_msg_ptr make_bornon(std::int32_t bornon, int ask, std::int32_t nodeid, const std::string& nodelist) {
    ha_msg_ptr m = make_ha_msg();
    if (!m) return m;
    if (ha_msg_add(m.get(), F_TYPE, T_CCM_BORNON) != HA_OK || !put_hex(m.get(), CCM_F_BORNON, bornon) ||
        !put_hex(m.get(), CCM_F_ASK, ask) || !put_hex(m.get(), CCM_F_NODEID, nodeid) ||
        ha_msg_add(m.get(), CCM_F_NODELIST, nodelist.c_str()) != HA_OK) {
        return ha_msg_ptr();
    }
    return m;
}

// The table must already be in sort_node_table order, since it is not sorted here. nodelist_ is
// built from table_, not from the moved-from parameter, which relies on table_ being declared
// first.
membership_state::membership_state(std::vector<std::string> table, int own_id)
    : table_(std::move(table)), nodelist_(join_node_list(table_)), own_(own_id), peers_(table_.size()) {}

int membership_state::id_of(const std::string& name) const {
    auto it = std::find(table_.begin(), table_.end(), name);
    return it == table_.end() ? -1 : static_cast<int>(it - table_.begin());
}

// Returns true only on a change from "dead" to another status. A first report returns false,
// because a new peer's status is empty. Clearing heard on death makes the node awaited again if it
// returns as "active" or "init"; mismatch is kept.
bool membership_state::set_status(int id, const std::string& status) {
    if (id < 0 || id >= static_cast<int>(peers_.size()) || id == own_) return false;
    peer& p = peers_[static_cast<std::size_t>(id)];
    const bool was_dead = p.status == "dead";
    p.status = status;
    if (status == "dead") {
        p.bornon = 0;
        p.heard = false;
        return false;
    }
    return was_dead;
}

// Zeroing the born-on is enough to drop the node from members. heard stays set, so the node does
// not hold up the choice again.
void membership_state::client_left(int id) {
    if (id < 0 || id >= static_cast<int>(peers_.size()) || id == own_) return;
    peers_[static_cast<std::size_t>(id)].bornon = 0;
}

bool membership_state::on_bornon(int id, const bornon_msg& m, bool* first_mismatch) {
    *first_mismatch = false;
    if (id < 0 || id >= static_cast<int>(peers_.size()) || id == own_) return true;
    peer& p = peers_[static_cast<std::size_t>(id)];
    // Set before the mismatch checks, so a node with a different table still counts as heard and
    // cannot block the choice.
    p.heard = true;
    if (p.mismatch) return false;
    if (m.nodeid != id || m.nodelist != nodelist_) {
        *first_mismatch = true;
        // Nothing resets this flag, so later messages from the node are refused even when they
        // match.
        p.mismatch = true;
        p.bornon = 0;
        return false;
    }
    // A zero is a ccm that has not chosen yet: a new instance on that node.
    p.bornon = m.bornon;
    return true;
}

std::vector<int> membership_state::unheard_awaited() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const peer& p = peers_[i];
        if (static_cast<int>(i) == own_ || p.heard) continue;
        if (p.status == "active" || p.status == "init") out.push_back(static_cast<int>(i));
    }
    return out;
}

bool membership_state::choose() {
    // Zero means not chosen yet; choose_born_on returns at least 1, so a second call always stops
    // here.
    if (own_bornon_ != 0) return false;
    std::vector<std::int32_t> heard;
    for (const peer& p : peers_) {
        if (!p.mismatch) heard.push_back(p.bornon);
    }
    own_bornon_ = choose_born_on(heard);
    return true;
}

std::vector<ccm_member> membership_state::members() const {
    std::vector<ccm_member> out;
    if (own_bornon_ == 0) return out;
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        const int id = static_cast<int>(i);
        // The own node is listed without a status check, because set_status ignores the own id and
        // its peer slot keeps its defaults.
        if (id == own_) {
            out.push_back({id, own_bornon_});
            continue;
        }
        const peer& p = peers_[i];
        if (p.status != "dead" && p.bornon != 0 && !p.mismatch) out.push_back({id, p.bornon});
    }
    // Lower born-on comes first and equal ones fall back to the id: {0, 3} and {1, 2} sort as {1,
    // 2}, {0, 3}.
    std::sort(out.begin(), out.end(), [](const ccm_member& a, const ccm_member& b) {
        if (a.born_on != b.born_on) return static_cast<std::uint32_t>(a.born_on) < static_cast<std::uint32_t>(b.born_on);
        return static_cast<std::uint32_t>(a.id) < static_cast<std::uint32_t>(b.id);
    });
    return out;
}

bool membership_state::next_membership(ccm_membership* out) {
    std::vector<ccm_member> now = members();
    if (now.empty()) return false;
    // Sizes are compared first because this form of std::equal reads as many elements from the
    // second range as the first one has.
    const bool same = published_ && now.size() == last_.members.size() &&
                      std::equal(now.begin(), now.end(), last_.members.begin(),
                                 [](const ccm_member& a, const ccm_member& b) {
                                     return a.id == b.id && a.born_on == b.born_on;
                                 });
    if (same) return false;
    last_.instance += 1;
    last_.quorum = 1;
    last_.members = std::move(now);
    published_ = true;
    *out = last_;
    return true;
}

bool membership_state::current(ccm_membership* out) const {
    if (!published_) return false;
    *out = last_;
    return true;
}

}  // namespace cvha::ccm
