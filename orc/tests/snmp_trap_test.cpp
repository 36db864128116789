// Trap messages of other nodes taken in by the receivers, and the main
// thread's answer about CvhaService.
#include "orc/snmp_trap.h"

#include <gtest/gtest.h>

#include "clients/trap_producer.h"
#include "orc/messages.h"
#include "common/trap.h"
#include "orc/tests/orc_fixture.h"

namespace {

// Stands in for the trap ring. The replacement hook in SetUp captures nothing and reaches this
// list through the function, so the list has static storage and outlives a single test; SetUp and
// TearDown both empty it.
std::vector<cvha::ha_msg_ptr>& queued() {
    static std::vector<cvha::ha_msg_ptr> q;
    return q;
}

class SnmpTrapTest : public orc_test::OrcTest {
protected:
    void SetUp() override {
        orc_test::OrcTest::SetUp();
        g_cl.local_node = "n1";
        g_cl.clustername = "prod";
        g_cl.snmp_srv_configured = 1;
        queued().clear();
        // The hook is a global, so the previous one is kept here and put back in TearDown;
        // otherwise later tests in the same binary would still queue into this list.
        saved_ = trap_ring_enqueue;
        trap_ring_enqueue = [](cvha::ha_msg_ptr m) { queued().push_back(std::move(m)); };
    }
    void TearDown() override {
        trap_ring_enqueue = saved_;
        queued().clear();
        orc_test::OrcTest::TearDown();
    }
    // Builds the event with the producer's own builder, then overwrites the type, so one event can
    // feed either receiver. The node is both where the event occurred and the builder's node
    // argument; the cluster is always cluster2, which differs from the local prod.
    static cvha::ha_msg_ptr peer_trap(const char* type, const char* node) {
        const snmp_trap_args ev{9, "failover", 0, "web", node, "cluster2", "web faulted", "2026/12/17 10:00:00"};
        cvha::ha_msg_ptr m = snmp_build_trap_msg(ev, node, 1000);
        EXPECT_EQ(ha_msg_mod(m.get(), F_TYPE, type), HA_OK);
        return m;
    }
    trap_ring_enqueue_fn saved_ = nullptr;
};

TEST_F(SnmpTrapTest, PeerTrapIsQueuedWithItsArrivalTimeAndOwnOnesAreDropped) {
    t_snmp_trap_cbk(peer_trap(T_SNMP_TRAP, "n2").get());
    ASSERT_EQ(queued().size(), 1U);
    ha_msg* q = queued()[0].get();
    EXPECT_STREQ(ha_msg_value(q, F_SNMP_TRAP_OCCUR_NODE), "n2");
    EXPECT_STREQ(ha_msg_value(q, F_SNMP_ENTITY_CONTAINER_NAME), "cluster2");
    // The receiver stamps the arrival time itself, and the queued copy carries no occurrence time.
    EXPECT_NE(ha_msg_value(q, F_SNMP_ARRIVAL_TIME), nullptr);
    EXPECT_EQ(ha_msg_value(q, F_SNMP_OCCUR_TIME), nullptr);
    // A node's own event came back from the cluster: already queued at its source.
    t_snmp_trap_cbk(peer_trap(T_SNMP_TRAP, "n1").get());
    EXPECT_EQ(queued().size(), 1U);
}

TEST_F(SnmpTrapTest, KernelPanicReportNamesTheLocalCluster) {
    t_snmp_kp_trap_cbk(peer_trap(T_SNMP_KP_TRAP, "n3").get());
    ASSERT_EQ(queued().size(), 1U);
    // The event was built with cluster2, so prod can only come from g_cl.clustername; an ordinary
    // peer trap keeps the sender's cluster.
    EXPECT_STREQ(ha_msg_value(queued()[0].get(), F_SNMP_ENTITY_CONTAINER_NAME), "prod");
}

TEST_F(SnmpTrapTest, MalformedPeerTrapsAreDropped) {
    // Row order matters: "9x" expects no line of its own because the missing type before it logged
    // the same one. "9x" checks that trailing characters are refused, and 99999999999 is above the
    // 32-bit maximum of 2147483647.
    const struct {
        const char* field;
        const char* value;  // null: removed
        const char* logged;  // null: an earlier case logged it (lines are rate-limited)
    } cases[] = {
        {F_SNMP_TRAP_TYPE, nullptr, "t_snmp_trap_cbk: failed get SNMP_TRAP_TYPE value"},
        {F_SNMP_TRAP_TYPE, "9x", nullptr},
        {F_SNMP_OCCUR_REASON, "99999999999", "t_snmp_trap_cbk: failed get SNMP_OCCUR_REASON value"},
        {F_SNMP_MESSAGE, nullptr, "get SNMP_MESSAGE field from msg failed"},
        {F_SNMP_TRAP_OCCUR_NODE, nullptr, "get SNMP_TRAP_OCCUR_NODE field from msg failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + (c.value != nullptr ? c.value : "(none)"));
        cvha_test::capture_log();
        cvha::ha_msg_ptr m = peer_trap(T_SNMP_TRAP, "n2");
        if (c.value == nullptr) {
            ASSERT_EQ(cl_msg_remove(m.get(), c.field), HA_OK);
        } else {
            ASSERT_EQ(ha_msg_mod(m.get(), c.field, c.value), HA_OK);
        }
        t_snmp_trap_cbk(m.get());
        // The list is not emptied between cases, so one trap let through fails the later cases
        // too.
        EXPECT_TRUE(queued().empty());
        if (c.logged != nullptr) {
            EXPECT_TRUE(logged(c.logged)) << log();
        }
    }
}

TEST_F(SnmpTrapTest, CvhaServiceRunNodeComesFromTheServiceList) {
    EXPECT_EQ(cvhaservice_run_node(), std::nullopt);
    auto srv = malloc_srv_struct();
    ASSERT_NE(srv, nullptr);
    srv->name = "CvhaService";
    g_cl.srv_list.push_back(std::move(srv));
    // A listed service with no run node gives the same empty answer as a missing one.
    EXPECT_EQ(cvhaservice_run_node(), std::nullopt);
    g_cl.srv_list.back()->run_node = "n2";
    EXPECT_EQ(cvhaservice_run_node(), std::optional<std::string>("n2"));
}

}  // namespace
