// The trap's variable bindings, the refusal of unknown kinds, and a send
// while the AgentX master is away.
#include "agent/trap_sender.h"

#include <gtest/gtest.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <chrono>
#include <string>
#include <vector>

#include "commd/tests/test_log.h"

namespace {

// A copy of one variable binding, so that a test can free the library's list and still check the
// values.
struct binding {
    std::string name;
    u_char type;
    // Also holds an object identifier value, written as dotted text.
    std::string text;  // octet strings
    long integer = 0;
};

// Each number gets a dot in front, so {1, 3, 6} becomes ".1.3.6"; the expected names below start
// with a dot for this reason.
std::string oid_text(const oid* name, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += "." + std::to_string(name[i]);
    return s;
}

// Keeps the order of the list, which lets the tests address a binding by its position.
std::vector<binding> bindings(netsnmp_variable_list* list) {
    std::vector<binding> out;
    for (netsnmp_variable_list* v = list; v != nullptr; v = v->next_variable) {
        binding b{oid_text(v->name, v->name_length), v->type, {}, 0};
        // The length comes from val_len, as add_text stores the text without a terminator.
        if (v->type == ASN_OCTET_STR) b.text.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        if (v->type == ASN_INTEGER) b.integer = *v->val.integer;
        // val_len counts bytes, so it is divided by the size of one element to get the number of
        // elements.
        if (v->type == ASN_OBJECT_ID) b.text = oid_text(v->val.objid, v->val_len / sizeof(oid));
        out.push_back(b);
    }
    return out;
}

TEST(TrapSender, ServiceFaultedTrapCarriesTheTableRowAndTheEvent) {
    const snmp_trap_event_t ev =
        snmp_make_trap_event("failover", "web", "n1", "cluster", "service web faulted", "2026/12/17 10:00:00");
    netsnmp_variable_list* list = cvha_trap_varbinds(9, ev);
    ASSERT_NE(list, nullptr);
    const auto b = bindings(list);
    // Freed before the checks, so an ASSERT that leaves the test early does not leak the list.
    snmp_free_varbind(list);
    const std::string p = ".1.3.6.1.4.1.32473.1.11.";
    // The expected texts in sending order. The variables 5, 7, 11 and 12 are not sent, so
    // positions and variable numbers drift apart after the fourth.
    const std::vector<std::pair<std::string, std::string>> want = {
        {".1.3.6.1.6.3.1.1.4.1.0", ".1.3.6.1.4.1.32473.1.900.2.0.4"},
        {p + "1", "CorvaneHA_Cluster_Server"},
        {p + "2", "service"},
        {p + "3", "failover"},
        {p + "4", "web"},
        {p + "6", "n1"},
        {p + "8", "Service faulted"},
        {p + "9", "CorvaneHA"},
        {p + "10", "cluster"},
        {p + "13", "service web faulted"},
        {p + "14", "2026/12/17 10:00:00"},
    };
    // The one extra binding is the severity, checked apart from the others because it is an
    // integer.
    ASSERT_EQ(b.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(b[i].name, want[i].first);
        EXPECT_EQ(b[i].text, want[i].second) << b[i].name;
    }
    EXPECT_EQ(b[0].type, ASN_OBJECT_ID);
    EXPECT_EQ(b[1].type, ASN_OCTET_STR);
    EXPECT_EQ(b.back().name, p + "15");
    EXPECT_EQ(b.back().type, ASN_INTEGER);
    EXPECT_EQ(b.back().integer, 2);
}

TEST(TrapSender, FullMessageIsSentWholeAndWithoutWhatFollowsIt) {
    // The longest text expected to survive: one character less than the width. The word appended
    // to it must vanish from the binding.
    const std::string full(SNMP_MESSAGE_WIDTH - 1, 'm');
    const snmp_trap_event_t ev = snmp_make_trap_event("ip", "vip", "n1", "cluster", full + "overflow", "t");
    netsnmp_variable_list* list = cvha_trap_varbinds(5, ev);
    ASSERT_NE(list, nullptr);
    const auto b = bindings(list);
    snmp_free_varbind(list);
    // Position 9 holds variable 13 and position 10 variable 14: the trap's identifier takes
    // position 0, and variables 1, 2, 3, 4, 6, 8, 9 and 10 fill positions 1 to 8.
    EXPECT_EQ(b[9].text, full);
    EXPECT_EQ(b[10].text, "t");
}

TEST(TrapSender, KindWithoutRowIsRefused) {
    cvha_test::reset_sandbox();
    cvha_test::capture_log();
    const snmp_trap_event_t ev = snmp_make_trap_event("", "", "", "", "", "");
    // The builder refuses silently; the log lines checked below come from the two cvha_trap calls.
    EXPECT_EQ(cvha_trap_varbinds(SNMP_TRAP_KIND_END, ev), nullptr);
    EXPECT_EQ(cvha_trap(SNMP_TRAP_KIND_END, ev), -1);
    EXPECT_EQ(cvha_trap(99, ev), -1);
    const std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("find trap error: type:23"), std::string::npos);
    EXPECT_NE(log.find("find trap error: type:99"), std::string::npos);
}

// The library reports a dropped session (a restarted cvhaagent) and, later,
// the session opened again, as its AgentX sub-agent code does.
TEST(TrapSender, SendWaitsForADroppedMasterAndOtherwiseReportsTheTrapLost) {
    cvha_test::reset_sandbox();
    cvha_test::capture_log();
    // Registers the callbacks directly, so the simulated reports reach the sender without
    // snmp_trap_init2 and a real session.
    agentx_watch_master();
    const snmp_trap_event_t ev = snmp_make_trap_event("failover", "web", "n1", "cluster", "service web faulted", "t");
    // Already registered, so the send skips the wait, the process check and the registration.
    int registered = 1;
    // Replaces the default of 25 s, since the first send has to use up its whole limit.
    const std::chrono::milliseconds short_wait(300);
    (void)snmp_call_callbacks(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, nullptr);
    EXPECT_EQ(snmp_cvha_trap(9, ev, 1, &registered, 0, short_wait), 0);
    EXPECT_NE(cvha_test::log_text().find("[snmp_pthread] snmp_cvha_trap: cvhaagent is not reachable, trap not sent"),
              std::string::npos);
    // This line is logged after the hand-over to the library, so its absence shows that cvha_trap
    // was not reached.
    EXPECT_EQ(cvha_test::log_text().find("sending trap"), std::string::npos);
    // A lost session leaves the registration standing, and the next send does not register again.
    EXPECT_EQ(registered, 1);
    (void)snmp_call_callbacks(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, nullptr);
    // The 1 means that the library was given the trap; no receiver takes part in this test.
    EXPECT_EQ(snmp_cvha_trap(9, ev, 1, &registered, 0, short_wait), 1);
    EXPECT_NE(cvha_test::log_text().find("message:service web faulted"), std::string::npos);
}

}  // namespace
