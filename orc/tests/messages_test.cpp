// The message catalogue: registration order and refusal, the master-only
// and dest checks on the dispatch path, missing fields, the link reports of
// other nodes, the executor intake and the sequence counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "orc/messages.h"
#include "orc/tests/reset.h"

namespace {

// One accepted registration. The fake client appends these in call order, so an entry's index is
// its place in the protocol order and deliver() can look a callback up by its type.
struct registration {
    std::string type;
    hb_msg_callback cb;
    void* data;
};

std::vector<registration> g_registered;
// Compared with the number of registrations accepted so far: -1 matches no size, so nothing is
// refused, while 12 lets twelve through and refuses the thirteenth.
int g_refuse_at = -1;  // index of the registration the fake refuses

// Returns 1 for an accepted callback and 0 for a refused one. A refused call is not recorded, so
// g_registered keeps its size.
int fake_set_msg_callback(hb_handle*, const char* type, hb_msg_callback cb, void* data) {
    if (static_cast<int>(g_registered.size()) == g_refuse_at) return 0;
    g_registered.push_back({type, cb, data});
    return 1;
}

// Value-initialised first, so the table holds no indeterminate pointers and the test fills in just
// the operation that registration uses.
const hb_ops kFakeOps = [] {
    hb_ops ops{};
    ops.set_msg_callback = fake_set_msg_callback;
    return ops;
}();

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::capture_log();
        orc_test::reset_cluster();
        g_cl.local_node = "n1";
        // n1 is this node; n2 and n3 serve as other masters, senders and destinations.
        for (const char* n : {"n1", "n2", "n3"}) g_cl.node_list.push_back(malloc_node_struct(n));
        // Registration reaches the fake through this handle, which is a fixture member and so is
        // valid only as long as the running test.
        g_cl.hb = &handle_;
        g_registered.clear();
        g_refuse_at = -1;
    }
    void TearDown() override {
        // Timers are cleared while the map still leads to the operations that hold their ids; the
        // reset of the cluster comes after.
        for (auto& [seq, nop] : g_cl.seq_lsx) clear_timer(&nop->lsx_timer, "LSX");
        orc_test::reset_cluster();
    }

    // Delivers a message the way the API client does: through the callback
    // registered for its type.
    static void deliver(const ha_msg* msg) {
        // An ASSERT here leaves deliver() only, not the calling test, which goes on with its own
        // checks.
        const char* type = ha_msg_value(msg, F_TYPE);
        ASSERT_NE(type, nullptr);
        for (const auto& r : g_registered) {
            if (r.type == type) {
                r.cb(const_cast<ha_msg*>(msg), r.data);
                return;
            }
        }
        FAIL() << "no handler for " << type;
    }

    // Uses EXPECT because ASSERT needs a function that returns void; a field that cannot be added
    // marks the test failed but still yields a message.
    static cvha::ha_msg_ptr message(std::initializer_list<std::pair<const char*, const char*>> fields) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        for (const auto& [k, v] : fields) EXPECT_EQ(ha_msg_add(m.get(), k, v), HA_OK);
        return m;
    }

    // The name must be one of the nodes SetUp() lists, since the lookup result is dereferenced
    // directly.
    static void make_master(const char* name) {
        g_cl.master = name;
        find_node_by_name(name)->role = ROLE_MASTER;
    }

    hb_handle handle_{nullptr, &kFakeOps};
};

TEST_F(Messages, RegistersEveryTypeInProtocolOrder) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    // Compared as a whole vector, so a missing, extra, doubled or moved type fails. The positions
    // matter to the next test: n_op_timeout is index 12, c_lnkst 29 and n_chkdrbd, the last of 36,
    // is 35.
    const std::vector<std::string> want = {
        "ifstat",      "g_srvsyn",    "n_srv",        "n_srv_ret",      "n_mgmt",         "n_mgmt_ret",
        "n_ab",        "n_ab_ret",    "n_chksrv",     "n_probe",        "n_srv_stable",   "n_srv_stable_ret",
        "n_op_timeout", "n_rscop",    "n_rscop_ret",  "n_rsc_update_st", "n_disk_resume", "c_inst_migr",
        "c_inst_migr_ret", "c_opinst", "c_opinst_ret", "c_trans",        "c_trans_ret",    "c_opsrv",
        "c_opsrv_ret", "c_mgsrv",     "c_mgsrv_ret",  "c_clrf",         "c_clrf_ret",     "c_lnkst",
        "c_lnkst_ret", "c_oprsc",     "c_oprsc_ret",  "snmp_trap",      "snmp_kp_trap",   "n_chkdrbd"};
    std::vector<std::string> got;
    for (const auto& r : g_registered) got.push_back(r.type);
    EXPECT_EQ(got, want);
}

TEST_F(Messages, FirstRefusalNamesTheTypeAndStops) {
    // The first, the last and two middle positions of the catalogue; refuse_at is the zero-based
    // index in the order checked above.
    const struct {
        int refuse_at;
        const char* log_name;
    } cases[] = {{0, "T_IFSTATUS"}, {12, "T_LSX_OP_TIMEOUT"}, {29, "T_CLI_LINKST"}, {35, "T_LSX_CHKDRBD"}};
    for (const auto& c : cases) {
        cvha_test::capture_log();
        g_registered.clear();
        g_refuse_at = c.refuse_at;
        EXPECT_EQ(register_orc_callbacks(), 0) << c.log_name;
        // This alone does not show that registration stopped: a refusal leaves the size unchanged,
        // so the fake would refuse later calls as well. The count of "Cannot set " lines below
        // shows that no further type was tried.
        EXPECT_EQ(g_registered.size(), static_cast<std::size_t>(c.refuse_at));
        const std::string log = cvha_test::log_text();
        EXPECT_NE(log.find(std::string("Cannot set ") + c.log_name + " callback"), std::string::npos) << log;
        // Only the refused type is named (the logger may write a line to two files).
        EXPECT_EQ(count(log, "Cannot set "), count(log, std::string("Cannot set ") + c.log_name + " callback"));
    }
    // Without an API handle registration reports failure, the same result as a refusal.
    g_cl.hb = nullptr;
    EXPECT_EQ(register_orc_callbacks(), 0);
}

// A node operation's time-out is master-only; its effect (the "LSX" timer
// cleared) shows whether the handler ran.
TEST_F(Messages, MasterOnlyHandlersCheckRoleAndDest) {
    const struct {
        const char* name;
        const char* master;  // the master as this node knows it
        const char* dest;    // null: no dest field
        bool handled;
        const char* line;
    } cases[] = {
        {"master, dest is us", "n1", "n1", true, nullptr},
        {"not master", "n2", "n2", false, "not Master recved T_LSX_OP_TIMEOUT, ignored"},
        {"no dest", "n1", nullptr, false, "get F_TO field from msg failed"},
        {"dest names a former master", "n1", "n2", false, "not send to us(Master), ignored"},
    };
    for (const auto& c : cases) {
        // Run again for each case, so the master role and registrations of the previous case do
        // not carry over.
        SetUp();
        ASSERT_EQ(register_orc_callbacks(), 1);
        make_master(c.master);
        srv_nodeop nop;
        // 0xa001 is 40961, the decimal text the message carries in its seqno field.
        nop.seqno = 0xa001;
        // Ten minutes, far longer than the test, so a zero timer id can only come from the handler
        // and not from the timer firing.
        nop.lsx_timer = g_timeout_add(600000, [](gpointer) { return FALSE; }, nullptr);
        // The map points at a local variable, so the entry must be gone before the iteration ends;
        // otherwise the cleanup in TearDown() would follow a dangling pointer.
        g_cl.seq_lsx[nop.seqno] = &nop;
        auto m = message({{F_TYPE, "n_op_timeout"}, {"seqno", "40961"}});
        if (c.dest != nullptr) {
            ASSERT_EQ(ha_msg_add(m.get(), F_TO, c.dest), HA_OK);
        }
        deliver(m.get());
        EXPECT_EQ(nop.lsx_timer == 0, c.handled) << c.name;
        if (c.line != nullptr) {
            EXPECT_NE(cvha_test::log_text().find(c.line), std::string::npos) << c.name;
        }
        // In the refused cases the timer is still armed, and its id would be lost with nop.
        clear_timer(&nop.lsx_timer, "LSX");
        g_cl.seq_lsx.clear();
    }
}

TEST_F(Messages, LinkReportOfANonMasterNamesTheList) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    make_master("n2");
    // The message is addressed to the master n2 but delivered on n1, so the role check is what
    // turns it away.
    auto m = message({{F_TYPE, "c_lnkst"}, {"orc_seq", "24816"}, {F_ORIG, "n3"}, {F_TO, "n2"}, {"lnklist", "<x/>"}});
    deliver(m.get());
    EXPECT_NE(cvha_test::log_text().find("not Master recved lnklist, ignored"), std::string::npos);
}

TEST_F(Messages, MissingOrMalformedFieldLogsItsLabelOnce) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    make_master("n1");
    // One case per kind of fault: an absent sequence number, one with trailing text ("12x" is
    // refused, not read as 12) and an absent sender.
    const struct {
        std::vector<std::pair<const char*, const char*>> fields;
        const char* line;
    } cases[] = {
        {{{F_TYPE, "n_op_timeout"}, {F_TO, "n1"}}, "t_lsx_op_timeout_cbk: failed get F_SEQNO value"},
        {{{F_TYPE, "c_opsrv_ret"}, {"orc_seq", "12x"}}, "t_cli_ret_cbk: failed get F_CLISEQ value"},
        {{{F_TYPE, "g_srvsyn"}, {"syncinfo", "<syncroot/>"}}, "get F_ORIG field from msg failed"},
    };
    for (const auto& c : cases) {
        cvha::ha_msg_ptr m = cvha::make_ha_msg();
        for (const auto& [k, v] : c.fields) ASSERT_EQ(ha_msg_add(m.get(), k, v), HA_OK);
        deliver(m.get());
        // The first delivery may leave more than one copy of the line, so this count is the
        // baseline: the second delivery must leave it as it is, whether it is 1 or 2.
        const std::size_t once = count(cvha_test::log_text(), c.line);
        EXPECT_GE(once, 1u) << c.line << "\n" << cvha_test::log_text();
        deliver(m.get());  // a flood of the same fault adds no line
        EXPECT_EQ(count(cvha_test::log_text(), c.line), once) << c.line;
    }
}

TEST_F(Messages, LinkStatusOnlyFromTheLocalDaemon) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    // An absent sender and our own name both pass; a report that names another node as its sender
    // is dropped before the handler.
    const struct {
        const char* src;  // null: none, as the local daemon sends it
        bool reaches_handler;
    } cases[] = {{nullptr, true}, {"n1", true}, {"n2", false}};
    for (const auto& c : cases) {
        cvha_test::capture_log();
        auto m = message({{F_TYPE, "ifstat"}, {"node", "n2"}, {"ifname", "eth1"}, {"st", "dead"}});
        if (c.src != nullptr) {
            ASSERT_EQ(ha_msg_add(m.get(), F_ORIG, c.src), HA_OK);
        }
        deliver(m.get());
        const std::string log = cvha_test::log_text();
        EXPECT_EQ(log.find("worklink_hb is ") != std::string::npos, c.reaches_handler)
            << (c.src ? c.src : "(none)") << "\n" << log;
        if (!c.reaches_handler) {
            EXPECT_NE(log.find("ifstat from node n2 dropped"), std::string::npos);
        }
    }
}

TEST_F(Messages, OrdersReachTheExecutorWhateverTheRole) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    make_master("n2");  // this node is not master
    for (const char* type : {"n_srv", "n_mgmt", "n_srv_stable", "n_rscop"}) {
        // Fresh log per type, so the line left by the previous type cannot satisfy this one.
        cvha_test::capture_log();
        // Each names a service the executor does not have (one log key each).
        auto m = message({{F_TYPE, type}, {"service", type}, {F_ORIG, "n2"}, {"seqno", "7"}, {F_TO, "n1"}});
        deliver(m.get());
        // The line comes from the executor's lookup of the unknown service, so it proves the order
        // passed the dispatch path on a node that is not master.
        EXPECT_NE(cvha_test::log_text().find("process_msg: ERROR srv_temp is NULL"),
                  std::string::npos)
            << type;
    }
}

TEST_F(Messages, ToolReplyDropsItsPendingClient) {
    ASSERT_EQ(register_orc_callbacks(), 1);
    // Two pending clients with neighbouring numbers: the reply carries 24817, so only that entry
    // may go.
    g_cl.pending_cli = {{24817, 100}, {24818, 101}};
    auto m = message({{F_TYPE, "c_clrf_ret"}, {F_ORIG, "n2"}, {F_TO, "n1"}, {"ret", "1"}, {"orc_seq", "24817"}});
    deliver(m.get());
    ASSERT_EQ(g_cl.pending_cli.size(), 1u);
    EXPECT_EQ(g_cl.pending_cli[0].orc_seq, 24818);
}

TEST_F(Messages, SequenceCounters) {
    // This counter holds the last number issued: it advances first and then returns, and it wraps
    // from 65535 to 0.
    EXPECT_EQ(g_cl.orc_seq, static_cast<int>(ORC_SEQ_START));
    EXPECT_EQ(next_orc_seq(), 24817);
    g_cl.orc_seq = 65535;
    EXPECT_EQ(next_orc_seq(), 0);

    // The seed varies, so only its range is checked: 41201 to 45296 inclusive, 4096 possible
    // values.
    seed_nodeop_seq();
    EXPECT_GE(g_cl.nodeop_seq, 41201);
    EXPECT_LE(g_cl.nodeop_seq, 45296);
    g_cl.nodeop_seq = 65535;
    EXPECT_EQ(next_nodeop_seq(), 0u);
    EXPECT_EQ(next_nodeop_seq(), 1u);

    // Unlike the counter above, this one hands out its start value first and advances afterwards.
    const std::uint32_t first = next_report_seq();
    EXPECT_EQ(first, REPORT_SEQ_START);
    EXPECT_EQ(next_report_seq(), first + 1);
    EXPECT_EQ(LSX_LOCAL_STOP_SEQNO, 4292734719u);
}

}  // namespace
