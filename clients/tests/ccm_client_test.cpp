// The membership client against a fake ccm listening on the real socket
// path inside the sandbox: events, their data, and malformed messages.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clients/ccm_client.h"
#include "common/ccm_proto.h"
#include "common/glue.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// Drives the membership client through its public calls while the same process plays the ccm on
// the other end of the socket. A test sends a node table and then memberships, lets the client
// handle them, and checks what the callback stored in a shared list. The fixture empties that list
// before each test, and tests clear it again between steps. The node table has to come first,
// since the client fails without one. The last tests use bare tokens and need no connection.
struct got_event {
    oc_ed_t event;
    std::size_t size;
    std::optional<oc_ev_membership_t> data;
};

// Global because the callback is a plain function without access to the fixture. It grows by one
// entry for each callback, so its size also proves that no event came.
std::vector<got_event> events;

// The data is copied before oc_ev_callback_done gives the cookie back, so the checks never depend
// on the library's pointer. Null data is kept as an empty optional, which lets a test tell "no
// data" from an empty membership.
void record(oc_ed_t ev, void* cookie, std::size_t size, const void* data) {
    got_event g{ev, size, std::nullopt};
    if (data != nullptr) g.data = *static_cast<const oc_ev_membership_t*>(data);
    events.push_back(std::move(g));
    oc_ev_callback_done(cookie);
}

// own is a position in nodes, not a node id: with 2, 5 and 9 in the list, own 1 means node 5.
cvha::ccm_node_table table_of(std::vector<std::pair<int, std::string>> nodes, int own) {
    cvha::ccm_node_table t;
    t.own_index = own;
    for (auto& [id, name] : nodes) t.nodes.push_back({id, name});
    return t;
}

// Members go into the message in the order given, so a test can send them unsorted and see what
// order the client makes of them.
std::vector<char> membership(int instance, int quorum, std::vector<std::pair<int, int>> members) {
    cvha::ccm_membership m;
    m.instance = instance;
    m.quorum = quorum;
    for (auto& [id, born] : members) m.members.push_back({id, born});
    return cvha::ccm_build_membership(m);
}

// (id, born-on) of the entries [from, from + n).
std::vector<std::pair<unsigned, unsigned>> entries(const oc_ev_membership_t& d, int from, int n) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (int i = 0; i < n; ++i) {
        // at() checks the range, so a wrong index from the client throws and fails the test
        // instead of reading past the array.
        const oc_node_t& e = d.m_array.at(static_cast<std::size_t>(from + i));
        out.emplace_back(e.node_id, e.node_born_on);
    }
    return out;
}

std::vector<std::string> names(const oc_ev_membership_t& d, int from, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(d.m_array.at(static_cast<std::size_t>(from + i)).node_uname);
    return out;
}

// The own node is beta, id 5. Three nodes are known even where a test makes only one or two of
// them members, which is what the size and index checks rely on.
const cvha::ccm_node_table kTable = table_of({{2, "alpha"}, {5, "beta"}, {9, "gamma"}}, 1);

class CcmClient : public ::testing::Test {
protected:
    // The listener must exist before a test activates the client, and its directory before the
    // listener. mkdir has to succeed, so the sandbox reset must have left no such directory.
    void SetUp() override {
        cvha_test::reset_sandbox();
        events.clear();
        ASSERT_EQ(mkdir(cvha::CCM_SOCK_DIR, 0755), 0);
        // The table is created without free functions, so destroying it leaves the constant key
        // and path alone. The casts are needed because GLib takes non-const pointers.
        GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attrs, const_cast<char*>(IPC_PATH_ATTR), const_cast<char*>(cvha::CCM_SOCK));
        wc_ = ipc_wait_conn_constructor(IPC_DOMAIN_SOCKET, attrs);
        g_hash_table_destroy(attrs);
        ASSERT_NE(wc_, nullptr);
    }
    // Releases only what a test still holds. A test that destroys the channel or the listener
    // itself must set the pointer to null, or it would be destroyed a second time here.
    void TearDown() override {
        if (registered_) (void)oc_ev_unregister_client(token_);
        if (srv_ != nullptr) srv_->ops->destroy(srv_);
        if (wc_ != nullptr) wc_->ops->destroy(wc_);
    }

    // Registers, sets the callback, the special mode when asked, activates,
    // and accepts the connection on the fake ccm's side.
    void connect(bool special = true) {
        ASSERT_EQ(oc_ev_register_client(&token_), 0);
        registered_ = true;
        // Starts as a non-null value so that the null check below proves that the call wrote it:
        // no callback was set before.
        oc_ev_callback_t* prev = &record;
        ASSERT_EQ(oc_ev_set_callback(token_, OC_EV_MEMB_CLASS, record, &prev), 0);
        EXPECT_EQ(prev, nullptr);
        if (special) oc_ev_special_request(token_, OC_EV_MEMB_CLASS, 0);
        int fd = -1;
        // Activation returns before the fake has accepted or sent anything, which a single thread
        // needs: the connection waits in the listener until the accept below. The node table is
        // first needed when events are handled.
        ASSERT_EQ(oc_ev_activate_client(token_, &fd), 0);
        ASSERT_GE(fd, 0);
        srv_ = wc_->ops->accept_connection(wc_, nullptr);
        ASSERT_NE(srv_, nullptr);
    }
    void send(const std::vector<char>& body) {
        ASSERT_TRUE(cvha::ccm_send(srv_, body));
        // Waits until the queued message has gone out, so that a handle() right after it finds the
        // bytes on the socket.
        srv_->ops->waitout(srv_);
    }
    int handle() { return oc_ev_handle_events(token_); }
    // Connected, with the table handed over and a first membership of
    // alpha and beta seen.
    void start_with_members() {
        connect();
        send(cvha::ccm_build_node_table(kTable));
        // Quorum is 1 here, so this membership gives one event, which is checked and then cleared.
        // Later checks of the list see only what the test itself caused.
        send(membership(1, 1, {{2, 1}, {5, 1}}));
        ASSERT_EQ(handle(), 0);
        ASSERT_EQ(events.size(), 1U);
        events.clear();
    }

    // Both pointers are owned by the fixture and null when there is nothing to destroy. token_
    // means something only while registered_ is true.
    IPC_WaitConnection* wc_ = nullptr;
    IPC_Channel* srv_ = nullptr;
    oc_ev_t token_ = 0;
    bool registered_ = false;
};

TEST_F(CcmClient, MembersSortedByBornOnThenIdAndAllJoinedAtFirst) {
    connect();
    send(cvha::ccm_build_node_table(kTable));
    // Sent as 5, 9, 2 with born-on 7, 3, 3. Nodes 2 and 9 tie at 3, so the lower id goes first,
    // and node 5 comes last.
    send(membership(4, 1, {{5, 7}, {9, 3}, {2, 3}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    const got_event& e = events[0];
    EXPECT_EQ(e.event, OC_EV_MS_NEW_MEMBERSHIP);
    EXPECT_EQ(e.size, 3U * 32 + 48);
    ASSERT_TRUE(e.data);
    const oc_ev_membership_t& d = *e.data;
    EXPECT_EQ(d.m_instance, 4);
    EXPECT_EQ(d.m_n_member, 3);
    EXPECT_EQ(d.m_memb_idx, 0);
    using E = std::vector<std::pair<unsigned, unsigned>>;
    EXPECT_EQ(entries(d, 0, 3), (E{{2, 3}, {9, 3}, {5, 7}}));
    EXPECT_EQ(names(d, 0, 3), (std::vector<std::string>{"alpha", "gamma", "beta"}));
    EXPECT_EQ(d.m_n_in, 3);
    // With every member new, the joined list starts at 0 and so shares the entries of the member
    // list.
    EXPECT_EQ(d.m_in_idx, 0);
    EXPECT_EQ(d.m_n_out, 0);
    oc_node_t me{"", 5, 0};
    oc_node_t other{"", 2, 0};
    EXPECT_EQ(oc_ev_is_my_nodeid(token_, &me), 1);
    EXPECT_EQ(oc_ev_is_my_nodeid(token_, &other), 0);
}

TEST_F(CcmClient, BornOnComparedUnsigned) {
    connect();
    send(cvha::ccm_build_node_table(kTable));
    // As an unsigned number -1 is 4294967295, so node 2 sorts after node 5. A signed comparison
    // would put node 2 first.
    send(membership(1, 1, {{2, -1}, {5, 1}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].data->m_array[0].node_id, 5U);
}

TEST_F(CcmClient, EventSequence) {
    // Each step: a message and the event (or none) it gives, in special mode.
    struct step {
        const char* what;
        std::vector<char> body;
        std::optional<oc_ed_t> event;
    };
    connect();
    send(cvha::ccm_build_node_table(kTable));
    // The order of the steps matters, as each event depends on the membership before it. Step 2
    // also swaps the members in the message, which does not count as a change. Step 4 has the same
    // members as step 3, yet gives a new membership and not a restored one, because the quorum was
    // lost in between.
    const std::vector<step> steps = {
        {"first membership", membership(1, 1, {{2, 1}, {5, 1}}), OC_EV_MS_NEW_MEMBERSHIP},
        {"same members, same quorum", membership(2, 1, {{5, 1}, {2, 1}}), OC_EV_MS_PRIMARY_RESTORED},
        {"same members, quorum lost", membership(3, 0, {{2, 1}, {5, 1}}), OC_EV_MS_INVALID},
        {"same members, quorum back", membership(4, 1, {{2, 1}, {5, 1}}), OC_EV_MS_NEW_MEMBERSHIP},
        {"a born-on changed", membership(5, 1, {{2, 1}, {5, 2}}), OC_EV_MS_NEW_MEMBERSHIP},
        {"new members without quorum", membership(6, 0, {{2, 1}}), OC_EV_MS_INVALID},
        {"not primary", cvha::ccm_build_simple(cvha::CCM_MSG_NOT_PRIMARY), OC_EV_MS_NOT_PRIMARY},
        {"new node table", cvha::ccm_build_node_table(kTable), std::nullopt},
        {"unknown type", cvha::ccm_build_simple(77), std::nullopt},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        events.clear();
        send(s.body);
        ASSERT_EQ(handle(), 0);
        if (!s.event) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].event, *s.event);
    }
}

TEST_F(CcmClient, NotPrimaryKeepsThePreviousData) {
    start_with_members();
    send(cvha::ccm_build_simple(cvha::CCM_MSG_NOT_PRIMARY));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, OC_EV_MS_NOT_PRIMARY);
    // The size stays at 144 bytes with two members, as it follows the three nodes of the table and
    // not the member count.
    EXPECT_EQ(events[0].size, 3U * 32 + 48);
    ASSERT_TRUE(events[0].data);
    EXPECT_EQ(events[0].data->m_instance, 1);
    EXPECT_EQ(events[0].data->m_n_member, 2);
}

TEST_F(CcmClient, NotPrimaryBeforeAnyMembershipHasNoData) {
    connect();
    send(cvha::ccm_build_node_table(kTable));
    send(cvha::ccm_build_simple(cvha::CCM_MSG_NOT_PRIMARY));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].size, 0U);
    EXPECT_FALSE(events[0].data);
}

TEST_F(CcmClient, WithoutSpecialModeNoQuorumGivesNoCallback) {
    connect(false);
    send(cvha::ccm_build_node_table(kTable));
    // In special mode a membership without quorum gives OC_EV_MS_INVALID; here it gives nothing.
    // The next one has the same member but is still reported as new.
    send(membership(1, 0, {{2, 1}}));
    ASSERT_EQ(handle(), 0);
    EXPECT_TRUE(events.empty());
    send(membership(2, 1, {{2, 1}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, OC_EV_MS_NEW_MEMBERSHIP);
}

TEST_F(CcmClient, JoinedAndLeftNodes) {
    start_with_members();
    // Node 2 leaves, node 5 stays and node 9 joins. The members fill entries 0 and 1, the joined
    // node is entry 2, and the departed one is entry 5: three table nodes plus two members.
    send(membership(2, 1, {{5, 1}, {9, 2}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    const oc_ev_membership_t& d = *events[0].data;
    using E = std::vector<std::pair<unsigned, unsigned>>;
    EXPECT_EQ(d.m_n_in, 1);
    EXPECT_EQ(d.m_in_idx, 2);
    EXPECT_EQ(entries(d, d.m_in_idx, 1), (E{{9, 2}}));
    EXPECT_EQ(d.m_n_out, 1);
    EXPECT_EQ(d.m_out_idx, 3 + 2);
    EXPECT_EQ(entries(d, d.m_out_idx, 1), (E{{2, 1}}));
    EXPECT_EQ(names(d, d.m_out_idx, 1), (std::vector<std::string>{"alpha"}));
}

TEST_F(CcmClient, UnknownMemberGetsAnEmptyName) {
    connect();
    send(cvha::ccm_build_node_table(kTable));
    // Id 42 is not in the node table, yet the member is kept and only its name stays empty.
    send(membership(1, 1, {{2, 1}, {42, 2}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(names(*events[0].data, 0, 2), (std::vector<std::string>{"alpha", ""}));
}

TEST_F(CcmClient, EvictionDropsTheNodeTable) {
    start_with_members();
    send(cvha::ccm_build_simple(cvha::CCM_MSG_EVICTED));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, OC_EV_MS_EVICTED);
    EXPECT_EQ(events[0].size, 0U);
    EXPECT_FALSE(events[0].data);
    oc_node_t me{"", 5, 0};
    // Node 5 was the own node until now. With the table gone the client knows no own id and
    // answers 0.
    EXPECT_EQ(oc_ev_is_my_nodeid(token_, &me), 0);
    // What follows starts again with a node table; every member is new.
    events.clear();
    send(cvha::ccm_build_node_table(table_of({{7, "delta"}}, 0)));
    send(membership(1, 1, {{7, 1}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event, OC_EV_MS_NEW_MEMBERSHIP);
    EXPECT_EQ(events[0].data->m_n_in, 1);
    EXPECT_EQ(names(*events[0].data, 0, 1), (std::vector<std::string>{"delta"}));
}

// Raw bodies built by hand.
std::vector<char> ints(std::vector<std::int32_t> v) {
    // Four bytes for each number, copied in the byte order of the machine.
    std::vector<char> out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// A table message with one node: type 4, count 1, own index 0, id 3, then a name field of 256
// bytes. A shorter name ends in the zero fill, while one of 256 bytes fills the field and leaves
// no terminator.
std::vector<char> table_with_name(const std::string& name_bytes) {
    std::vector<char> out = ints({4, 1, 0, 3});
    std::vector<char> name(256, 0);
    std::memcpy(name.data(), name_bytes.data(), std::min<std::size_t>(name_bytes.size(), 256));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

TEST_F(CcmClient, MalformedMessagesAreDropped) {
    // Membership bodies hold type 2, the member count and two more numbers, then an id and born-on
    // pair for each member. Most rows break one rule: {2, 3, 1, 1, 2, 1} claims three members but
    // carries one pair. The row with four members has the right length and fails only because the
    // table knows three nodes. Setting byte 8 to 1 makes the own index 1 in a table of one node.
    const std::vector<std::pair<const char*, std::vector<char>>> bad = {
        {"shorter than a type", {'\2', '\0'}},
        {"truncated membership header", ints({2, 1, 1})},
        {"member count beyond the bytes", ints({2, 3, 1, 1, 2, 1})},
        {"member count beyond the node table", ints({2, 4, 1, 1, 2, 1, 5, 1, 9, 1, 11, 1})},
        {"negative member count", ints({2, -1, 1, 1})},
        {"bytes beyond the member count", ints({2, 1, 1, 1, 2, 1, 5, 1})},
        {"repeated member", ints({2, 2, 1, 1, 2, 1, 2, 1})},
        {"eviction with a body", ints({1, 0})},
        {"table with an unterminated name", table_with_name(std::string(256, 'x'))},
        {"table count beyond the bytes", ints({4, 2, 0})},
        {"table own index outside", [] { auto b = table_with_name("x"); b[8] = 1; return b; }()},
    };
    // A good table must be held first: a bad message is then dropped and handling still returns 0,
    // whereas a bad first table is an error.
    start_with_members();
    for (const auto& [what, body] : bad) {
        SCOPED_TRACE(what);
        send(body);
        ASSERT_EQ(handle(), 0);
        EXPECT_TRUE(events.empty());
    }
    // The old node table still holds, and a good message still works.
    send(membership(2, 1, {{2, 1}, {5, 1}, {9, 2}}));
    ASSERT_EQ(handle(), 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(names(*events[0].data, 0, 3), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(CcmClient, MalformedFirstTableFailsAndDropsTheClass) {
    connect();
    send(table_with_name(std::string(256, 'x')));
    EXPECT_EQ(handle(), -1);
    EXPECT_EQ(handle(), -1);  // no class any more
    // fd starts at 0 so that the check for -1 shows that the failed call wrote it.
    int fd = 0;
    EXPECT_EQ(oc_ev_activate_client(token_, &fd), OC_EV_ENOCLASS);
    EXPECT_EQ(fd, -1);
}

TEST_F(CcmClient, NoTableInTimeFails) {
    connect();
    // Nothing was sent, so handling gives up waiting for the table and returns an error.
    EXPECT_EQ(handle(), -1);
}

TEST_F(CcmClient, LostConnectionFails) {
    start_with_members();
    srv_->ops->destroy(srv_);
    // Already destroyed above; null keeps TearDown from doing it again.
    srv_ = nullptr;
    EXPECT_EQ(handle(), -1);
}

TEST_F(CcmClient, ActivateTwiceOrWithoutCcm) {
    start_with_members();
    int fd = 0;
    EXPECT_EQ(oc_ev_activate_client(token_, &fd), 1);  // a table is held already
    EXPECT_EQ(fd, -1);
    // Removes both the listener and its path, so the second client finds nothing to connect to.
    // Its activation returns 1, the same value as activating twice, and not an error code for a
    // bad token.
    wc_->ops->destroy(wc_);
    wc_ = nullptr;
    unlink(cvha::CCM_SOCK);
    oc_ev_t other = 0;
    ASSERT_EQ(oc_ev_register_client(&other), 0);
    EXPECT_NE(other, token_);
    ASSERT_EQ(oc_ev_set_callback(other, OC_EV_MEMB_CLASS, record, nullptr), 0);
    EXPECT_EQ(oc_ev_activate_client(other, &fd), 1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(oc_ev_unregister_client(other), 0);
}

// Separates two failures: a valid token without a callback has no class, while a token that was
// unregistered is itself invalid. Handling events returns -1 in the first case and OC_EV_EINVAL in
// the second.
TEST(CcmToken, BadTokensAndMissingClass) {
    oc_ev_t t = 0;
    ASSERT_EQ(oc_ev_register_client(&t), 0);
    int fd = 0;
    EXPECT_EQ(oc_ev_activate_client(t, &fd), OC_EV_ENOCLASS);
    EXPECT_EQ(oc_ev_handle_events(t), -1);
    oc_node_t n{"", 0, 0};
    EXPECT_EQ(oc_ev_is_my_nodeid(t, &n), 0);
    EXPECT_EQ(oc_ev_unregister_client(t), 0);
    EXPECT_EQ(oc_ev_unregister_client(t), OC_EV_EINVAL);
    EXPECT_EQ(oc_ev_set_callback(t, OC_EV_MEMB_CLASS, record, nullptr), OC_EV_EINVAL);
    EXPECT_EQ(oc_ev_activate_client(t, &fd), OC_EV_EINVAL);
    EXPECT_EQ(oc_ev_handle_events(t), OC_EV_EINVAL);
}

TEST(CcmTokenDeath, OtherClassIsFatal) {
    oc_ev_t t = 0;
    ASSERT_EQ(oc_ev_register_client(&t), 0);
    // The call runs in a child process, so the test program survives it. The empty pattern accepts
    // whatever the child prints.
    EXPECT_DEATH((void)oc_ev_set_callback(t, static_cast<oc_ev_class_t>(3), record, nullptr), "");
}

}  // namespace
