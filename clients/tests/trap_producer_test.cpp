// The resource manager's trap producer, its system description and the
// work-link texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/trap_producer.h"
#include "common/paths.h"
#include "common/trap.h"
#include "tests/support/sandbox.h"

namespace {

// Has to be a global because capture is a free function with no object to store into. SetUp and
// TearDown both empty it, so no message passes from one test to the next.
std::vector<cvha::ha_msg_ptr> g_queued;

void capture(cvha::ha_msg_ptr msg) { g_queued.push_back(std::move(msg)); }

class TrapProducer : public ::testing::Test {
protected:
    // Starts each test as node n1 with traps switched on and an otherwise default cluster record.
    // The producer reads these globals, so they must be in place before the first raise.
    void SetUp() override {
        cvha_test::reset_sandbox();
        g_cl = orc_cluster{};
        g_cl.local_node = "n1";
        g_cl.snmp_srv_configured = 1;
        g_queued.clear();
        trap_ring_enqueue = capture;
    }
    void TearDown() override {
        trap_ring_enqueue = nullptr;
        g_queued.clear();
        g_cl = orc_cluster{};
    }

    // Only entity, node and kind vary between tests. The fixed reason 3 and container "clusterA"
    // are the values the field checks look for later.
    static void raise(const std::string& entity, const std::string& node, int kind = 5) {
        snmp_construct_trap_msg(kind, "failover", 3, entity, node, "clusterA", "text",
                                "2026/01/02 03:04:05");
    }
};

TEST_F(TrapProducer, QueuesNothingWhenSwitchedOffOrAboutTheBuiltInService) {
    g_cl.snmp_srv_configured = 0;
    raise("web", "n1");
    EXPECT_TRUE(g_queued.empty());
    g_cl.snmp_srv_configured = 1;
    // The exemption depends on the entity name alone: several kinds, and an event of the other
    // node n2, all leave the queue empty.
    for (int kind : {0, 5, 9, 19}) raise("CvhaService", "n1", kind);
    raise("CvhaService", "n2");
    EXPECT_TRUE(g_queued.empty());
    raise("cvhaservice", "n1");  // only the exact name is exempt
    EXPECT_EQ(g_queued.size(), 1U);
}

TEST_F(TrapProducer, TimeFieldTellsOwnEventsFromOtherNodes) {
    raise("web", "n1");
    raise("web", "n2");
    ASSERT_EQ(g_queued.size(), 2U);
    // The first message is about the local node n1 and carries the occurrence time; the second is
    // about n2 and carries the arrival time instead. One of the two fields is present, never both.
    const struct {
        const char* present;
        const char* absent;
    } expect[] = {{F_SNMP_OCCUR_TIME, F_SNMP_ARRIVAL_TIME}, {F_SNMP_ARRIVAL_TIME, F_SNMP_OCCUR_TIME}};
    for (std::size_t i = 0; i < 2; ++i) {
        const ha_msg* m = g_queued[i].get();
        EXPECT_STREQ(ha_msg_value(m, F_TYPE), "snmp_trap");
        // Checks the position as well as the presence: the time field is the second field of the
        // message in both cases.
        EXPECT_STREQ(m->names[1], expect[i].present);
        EXPECT_EQ(ha_msg_value(m, expect[i].absent), nullptr);
        EXPECT_STREQ(ha_msg_value(m, F_SNMP_ENTITY_NAME), "web");
        EXPECT_STREQ(ha_msg_value(m, F_SNMP_ENTITY_CONTAINER_NAME), "clusterA");
        EXPECT_STREQ(ha_msg_value(m, F_SNMP_OCCUR_REASON), "3");
    }
}

TEST_F(TrapProducer, DropsTheMessageWhileNoRingIsSet) {
    trap_ring_enqueue = nullptr;
    raise("web", "n1");  // must neither crash nor leak (sanitizers watch)
    EXPECT_TRUE(g_queued.empty());
}

TEST_F(TrapProducer, StoresTheSystemDescriptionInTheClusterRecord) {
    cvha_test::write_file(cvha::OS_INFO, "Corvane OS 7.2\n");
    // The file's trailing newline is stripped, and the returned text is the same as the one stored
    // in the record.
    EXPECT_EQ(snmp_store_system_type(), "Corvane OS 7.2");
    EXPECT_EQ(g_cl.system_type, "Corvane OS 7.2");
}

TEST_F(TrapProducer, ResourceNameOfALink) {
    link_struct link;
    // The list only has to be non-empty. Its entries are not matched against the link, as "a,b" is
    // returned below without being listed.
    g_cl.nic_list = {"nic1"};
    const std::string long_name(1000, 'r');
    // An empty name and no name are different results: ",eth0" has a comma with nothing before it
    // and gives an empty string, while an id without a comma gives nullopt. The 1000-character
    // name shows that long names are not cut.
    const struct {
        std::string linkid;
        std::optional<std::string> expected;
    } cases[] = {
        {"nic1,eth0", "nic1"},
        {"a,b,eth0", "a,b"},  // up to the last comma
        {",eth0", ""},
        {"nic1", std::nullopt},
        {"", std::nullopt},
        {long_name + ",eth0", long_name},
    };
    for (const auto& c : cases) {
        link.linkid = c.linkid;
        EXPECT_EQ(snmp_get_resource_name_by_link(&link), c.expected) << c.linkid;
    }
    EXPECT_EQ(snmp_get_resource_name_by_link(nullptr), std::nullopt);
    link.linkid = "nic1,eth0";
    // The same link id gave "nic1" above; with an empty list it gives nullopt.
    g_cl.nic_list.clear();
    EXPECT_EQ(snmp_get_resource_name_by_link(&link), std::nullopt);
}

TEST_F(TrapProducer, ServiceNamesOfALink) {
    link_struct link;
    std::vector<std::string> many;
    std::string joined;
    // Builds a joined text of 2789 characters (2500 for the prefixes, 190 digits, 99 commas) to
    // show that the result is not cut to a fixed size.
    for (int i = 0; i < 100; ++i) {
        many.push_back("service_with_a_long_name_" + std::to_string(i));
        joined += (i ? "," : "") + many.back();
    }
    // A list holding one empty name counts as no service and gives nullopt, just like an empty
    // list.
    const struct {
        std::vector<std::string> services;
        std::optional<std::string> expected;
    } cases[] = {
        {{"web"}, "web"},
        {{"web", "db"}, "web,db"},
        {{}, std::nullopt},
        {{""}, std::nullopt},
        {many, joined},
    };
    for (const auto& c : cases) {
        link.services = c.services;
        EXPECT_EQ(snmp_get_service_name_by_link(&link), c.expected);
    }
    EXPECT_EQ(snmp_get_service_name_by_link(nullptr), std::nullopt);
}

}  // namespace
