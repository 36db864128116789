// ccm's membership rules without I/O: node table order, born-on choice,
// checks of ccm_bornon messages, and who counts as a member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ccm/membership.h"

namespace {

using namespace cvha::ccm;
using members_t = std::vector<std::pair<int, int>>;

members_t as_pairs(const std::vector<cvha::ccm_member>& v) {
    members_t out;
    for (const auto& m : v) out.emplace_back(m.id, m.born_on);
    return out;
}

TEST(CcmTable, SortedByLowerCaseBytesWhateverTheLineOrder) {
    // Raw byte order would put "Zed" before "beta".
    const std::vector<std::string> want = {"Alpha", "B_x", "beta", "node10", "node9", "Zed"};
    EXPECT_EQ(sort_node_table({"node9", "Zed", "B_x", "beta", "node10", "Alpha"}), want);
    EXPECT_EQ(sort_node_table({"Alpha", "node10", "Zed", "node9", "beta", "B_x"}), want);
    // Names equal but for case keep one order too.
    EXPECT_EQ(sort_node_table({"n1", "N1"}), (std::vector<std::string>{"N1", "n1"}));
    EXPECT_EQ(join_node_list(want), "Alpha B_x beta node10 node9 Zed");
}

TEST(CcmBornOn, ChoiceAndWait) {
    EXPECT_EQ(choose_born_on({}), 1);
    EXPECT_EQ(choose_born_on({0, 0}), 1);
    EXPECT_EQ(choose_born_on({3, 0, 7, 2}), 8);
    EXPECT_EQ(choose_born_on({2147483647}), 2147483647);
    EXPECT_EQ(born_on_wait_ms(300), 2000);
    EXPECT_EQ(born_on_wait_ms(1500), 3000);
}

TEST(CcmBornOn, MessageChecks) {
    struct row {
        const char* what;
        std::vector<std::pair<const char*, const char*>> fields;
        bool ok;
    };
    const std::vector<row> rows = {
        {"good", {{"src", "n2"}, {"bornon", "1f"}, {"ask", "1"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, true},
        {"no src", {{"bornon", "1"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"no bornon", {{"src", "n2"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"bornon not hex", {{"src", "n2"}, {"bornon", "12x"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"bornon negative", {{"src", "n2"}, {"bornon", "-1"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"bornon above int", {{"src", "n2"}, {"bornon", "80000000"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"ask 2", {{"src", "n2"}, {"bornon", "1"}, {"ask", "2"}, {"nodeid", "1"}, {"nodelist", "n1 n2"}}, false},
        {"nodeid huge", {{"src", "n2"}, {"bornon", "1"}, {"ask", "0"}, {"nodeid", "ffffffff"}, {"nodelist", "n1 n2"}}, false},
        {"no nodelist", {{"src", "n2"}, {"bornon", "1"}, {"ask", "0"}, {"nodeid", "1"}}, false},
        {"nodelist too long", {{"src", "n2"}, {"bornon", "1"}, {"ask", "0"}, {"nodeid", "1"}, {"nodelist", "n1 n2 n3 n4 n5 n6"}}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        for (auto& [f, v] : r.fields) ASSERT_EQ(ha_msg_add(m.get(), f, v), HA_OK);
        bornon_msg b;
        std::string why;
        EXPECT_EQ(parse_bornon(m.get(), 10, &b, &why), r.ok) << why;
        if (r.ok) {
            EXPECT_EQ(b.src, "n2");
            EXPECT_EQ(b.bornon, 31);
            EXPECT_EQ(b.ask, 1);
            EXPECT_EQ(b.nodeid, 1);
        }
    }
    // What make_bornon builds passes the check unchanged.
    cvha::ha_msg_ptr m = make_bornon(12, 0, 2, "a b c");
    ASSERT_TRUE(m);
    ASSERT_EQ(ha_msg_add(m.get(), "src", "c"), HA_OK);
    bornon_msg b;
    ASSERT_TRUE(parse_bornon(m.get(), 100, &b, nullptr));
    EXPECT_EQ(std::string(ha_msg_value(m.get(), "t")), "ccm_bornon");
    EXPECT_EQ(b.bornon, 12);
    EXPECT_EQ(b.ask, 0);
    EXPECT_EQ(b.nodeid, 2);
    EXPECT_EQ(b.nodelist, "a b c");
}

bornon_msg from(int id, int bornon, const std::string& list = "n1 n2 n3") {
    bornon_msg m;
    m.src = "n" + std::to_string(id + 1);
    m.bornon = bornon;
    m.nodeid = id;
    m.nodelist = list;
    return m;
}

class CcmState : public ::testing::Test {
protected:
    membership_state s{{"n1", "n2", "n3"}, 1};
    void hear(int id, int bornon, const std::string& list = "n1 n2 n3") {
        bool first = false;
        (void)s.on_bornon(id, from(id, bornon, list), &first);
    }
};

TEST_F(CcmState, ChoiceWaitsForActiveNodesOnly) {
    ASSERT_FALSE(s.set_status(0, "active"));
    ASSERT_FALSE(s.set_status(2, "dead"));
    EXPECT_FALSE(s.all_awaited_heard());
    EXPECT_TRUE(s.members().empty());  // nothing before the own born-on
    hear(0, 4);
    EXPECT_TRUE(s.all_awaited_heard());
    ASSERT_TRUE(s.choose());
    EXPECT_EQ(s.own_born_on(), 5);
    EXPECT_FALSE(s.choose());  // kept for life
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 4}, {1, 5}}));
}

// Which nodes hold the choice back, by what corvaneha reports of them.
TEST_F(CcmState, AwaitedNodesByStatus) {
    struct row {
        const char* status;
        bool awaited;
    };
    // "init": heard by corvaneha, its status not yet known; it may be an
    // old member. "up": its ccm has not started, it holds no born-on.
    const std::vector<row> rows = {{"active", true}, {"init", true}, {"up", false}, {"dead", false}, {"", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.status);
        membership_state m{{"n1", "n2", "n3"}, 1};
        (void)m.set_status(0, r.status);
        (void)m.set_status(2, "dead");
        EXPECT_EQ(m.unheard_awaited(), r.awaited ? std::vector<int>{0} : std::vector<int>{});
        bool first = false;
        (void)m.on_bornon(0, from(0, 0), &first);  // its ccm answers, not chosen yet
        EXPECT_TRUE(m.all_awaited_heard());
    }
}

// A node joining a running member that corvaneha still reports "init" when
// the joiner's client activates: the joiner waits for the member's born-on
// and comes after it on both sides, instead of tying with it and taking the
// first place by its lower id.
TEST(CcmOrder, JoinerComesAfterAMemberReportedLate) {
    const std::vector<std::string> table = {"n1", "n2", "n3"};
    membership_state old_member{table, 2};
    (void)old_member.set_status(0, "dead");
    (void)old_member.set_status(1, "dead");
    ASSERT_TRUE(old_member.choose());
    ASSERT_EQ(old_member.own_born_on(), 1);

    membership_state joiner{table, 0};
    (void)joiner.set_status(1, "dead");
    (void)joiner.set_status(2, "init");
    EXPECT_FALSE(joiner.all_awaited_heard());  // no choice yet
    bool first = false;
    ASSERT_TRUE(joiner.on_bornon(2, from(2, old_member.own_born_on()), &first));
    (void)joiner.set_status(2, "active");
    ASSERT_TRUE(joiner.all_awaited_heard());
    ASSERT_TRUE(joiner.choose());
    EXPECT_EQ(joiner.own_born_on(), 2);

    EXPECT_TRUE(old_member.set_status(0, "active"));  // back from dead: to be asked
    ASSERT_TRUE(old_member.on_bornon(0, from(0, joiner.own_born_on()), &first));
    const members_t want = {{2, 1}, {0, 2}};
    EXPECT_EQ(as_pairs(joiner.members()), want);
    EXPECT_EQ(as_pairs(old_member.members()), want);
}

TEST_F(CcmState, MemberRules) {
    (void)s.set_status(0, "active");
    (void)s.set_status(2, "active");
    ASSERT_TRUE(s.choose());  // nothing heard: 1
    hear(0, 1);
    hear(2, 0);  // not chosen yet
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 1}, {1, 1}}));
    hear(2, 1);
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 1}, {1, 1}, {2, 1}}));
    // Dead: out, and its born-on forgotten; leaving dead asks again.
    EXPECT_FALSE(s.set_status(2, "dead"));
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 1}, {1, 1}}));
    EXPECT_TRUE(s.set_status(2, "active"));
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 1}, {1, 1}}));
    hear(2, 2);
    EXPECT_EQ(as_pairs(s.members()), (members_t{{0, 1}, {1, 1}, {2, 2}}));
    // Its ccm leaves.
    s.client_left(0);
    EXPECT_EQ(as_pairs(s.members()), (members_t{{1, 1}, {2, 2}}));
}

TEST_F(CcmState, MismatchNeverCountsAndIsReportedOnce) {
    (void)s.set_status(0, "active");
    (void)s.set_status(2, "active");
    ASSERT_TRUE(s.choose());
    bool first = false;
    EXPECT_FALSE(s.on_bornon(0, from(0, 1, "n1 n2"), &first));
    EXPECT_TRUE(first);
    EXPECT_FALSE(s.on_bornon(0, from(0, 1, "n1 n2"), &first));
    EXPECT_FALSE(first);
    bornon_msg wrong_id = from(2, 1);
    wrong_id.nodeid = 0;
    EXPECT_FALSE(s.on_bornon(2, wrong_id, &first));
    EXPECT_TRUE(first);
    // A later matching message from the same node still does not count.
    EXPECT_FALSE(s.on_bornon(0, from(0, 1), &first));
    EXPECT_EQ(as_pairs(s.members()), (members_t{{1, 1}}));
}

TEST_F(CcmState, NewMembershipOnlyOnChange) {
    (void)s.set_status(0, "active");
    (void)s.set_status(2, "dead");
    cvha::ccm_membership m;
    EXPECT_FALSE(s.next_membership(&m));  // none before the own born-on
    EXPECT_FALSE(s.current(&m));
    hear(0, 1);
    ASSERT_TRUE(s.choose());
    ASSERT_TRUE(s.next_membership(&m));
    EXPECT_EQ(m.instance, 1);
    EXPECT_EQ(m.quorum, 1);
    EXPECT_EQ(as_pairs(m.members), (members_t{{0, 1}, {1, 2}}));
    EXPECT_FALSE(s.next_membership(&m));
    hear(0, 1);  // the same again
    EXPECT_FALSE(s.next_membership(&m));
    hear(0, 3);  // a born-on changed
    ASSERT_TRUE(s.next_membership(&m));
    EXPECT_EQ(m.instance, 2);
    EXPECT_EQ(as_pairs(m.members), (members_t{{1, 2}, {0, 3}}));
    cvha::ccm_membership cur;
    ASSERT_TRUE(s.current(&cur));
    EXPECT_EQ(cur.instance, 2);
}

}  // namespace
