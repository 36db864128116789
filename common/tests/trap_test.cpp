// Trap kinds, event records, trap messages and the event and system texts.
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/res_type.h"
#include "common/trap.h"
#include "tests/support/sandbox.h"

namespace {

// Checks trap data from the kind table up to the finished message: rows found by number, subtype
// texts, event records cut to their widths, and message fields in a fixed order. field_names and
// value read a built message back, so order and contents are checked apart. The SystemType tests
// bind-mount their own text over the release files, which needs the right to mount, and count on
// TearDown to take the mounts off again.
std::vector<std::string> field_names(const ha_msg* m) {
    std::vector<std::string> names;
    for (int i = 0; i < m->nfields; ++i) names.emplace_back(m->names[i]);
    return names;
}

// Returns a marker for an absent field, which keeps it apart from a field that is present but
// empty; building a std::string from a null pointer would be undefined.
std::string value(const ha_msg* m, const char* name) {
    const char* v = ha_msg_value(m, name);
    return v == nullptr ? "<none>" : v;
}

TEST(TrapTable, RowsAreFoundByKindNumber) {
    const struct {
        int kind, severity;
        const char *type, *container, *state;
        // The last three numbers of the OID; the nine before them are the same in each row checked
        // here.
        unsigned long a, b, c;
    } cases[] = {
        {0, 1, "resource", "service", "Resource monitor timeout", 1, 0, 2},
        {4, 0, "resource", "service", "Resource fault recovery", 1, 0, 11},
        {7, 0, "service", "CorvaneHA", "Service disable", 2, 0, 3},
        {8, 0, "service", "CorvaneHA", "Service enable", 2, 0, 13},
        {9, 2, "service", "CorvaneHA", "Service faulted", 2, 0, 4},
        {15, 2, "service", "CorvaneHA", "Service operation timeout", 2, 0, 12},
        {16, 1, "system", "CorvaneHA", "System restarting", 3, 0, 2},
        {18, 3, "system", "CorvaneHA", "System faulted", 3, 0, 4},
        {22, 1, "heartbeat", "CorvaneHA", "Heartbeat offline", 4, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const snmp_trap_kind_t* row = snmp_find_trap_kind(c.kind);
        // An ASSERT, because the row is dereferenced below.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, c.kind);
        EXPECT_EQ(row->severity, c.severity);
        EXPECT_STREQ(row->entityType, c.type);
        EXPECT_STREQ(row->entityContainerType, c.container);
        EXPECT_STREQ(row->entityState, c.state);
        // Kind 9, for example, must give 1.3.6.1.4.1.32473.1.900.2.0.4.
        const std::array<unsigned long, SNMP_TRAP_OID_LEN> oid = {1, 3,   6,   1,   4,   1,
                                                                 32473, 1, 900, c.a, c.b, c.c};
        EXPECT_EQ(row->oid, oid);
    }
}

TEST(TrapTable, EveryKindHasOneRowAndTheEndRowMatchesNothing) {
    // Kinds run from 0 up to SNMP_TRAP_KIND_END without gaps, so a new kind below the end value
    // also needs a table row.
    for (int kind = 0; kind < SNMP_TRAP_KIND_END; ++kind) {
        const snmp_trap_kind_t* row = snmp_find_trap_kind(kind);
        ASSERT_NE(row, nullptr) << kind;
        EXPECT_EQ(row->kind, kind);
        EXPECT_EQ(row->oid[6], 32473UL) << kind;
        EXPECT_EQ(row->oid[8], 900UL) << kind;
    }
    // The end value is the kind of the table's last row, yet looking it up must give null, just
    // like numbers outside the range.
    for (int kind : {SNMP_TRAP_KIND_END, -1, 24, 100}) {
        EXPECT_EQ(snmp_find_trap_kind(kind), nullptr) << kind;
    }
    EXPECT_EQ(snmp_trap_table.back().kind, SNMP_TRAP_KIND_END);
    // Kind 8 stands after kind 15 in the table; lookups do not depend on position.
    EXPECT_EQ(snmp_trap_table[15].kind, 8);
    EXPECT_EQ(snmp_trap_table[14].kind, 15);
    EXPECT_EQ(snmp_trap_table[8].kind, 9);
}

TEST(TrapText, EntitySubtypeOfKindBits) {
    const struct {
        int bit;
        const char* text;
    } cases[] = {{RSC_KIND_IP, "ip"},         {RSC_KIND_APPLICATION, "application"},
                 {RSC_KIND_DISKMOUNT, "diskmount"}, {RSC_KIND_PUBNIC, "pubnic"},
                 {RSC_KIND_RAWDISK, "rawdisk"}, {8, ""}, {0, ""}, {3, ""}, {-1, ""}};
    // Only a value equal to a known kind gets a text. Others, such as 0, -1 and 3 with its two
    // bits set, give an empty string and not a null pointer.
    for (const auto& c : cases) EXPECT_STREQ(snmp_get_entitysubtype(c.bit), c.text) << c.bit;
}

TEST(TrapText, EventRecordKeepsFieldWidths) {
    // Longer than either limit: the entity name is cut to 255 characters and the message to 511,
    // with no error.
    const std::string long_text(600, 'x');
    const snmp_trap_event_t ev =
        snmp_make_trap_event("ip", long_text, "n1", "web", long_text, "2026/01/02 03:04:05");
    EXPECT_EQ(ev.origin, "CorvaneHA_Cluster_Server");
    EXPECT_EQ(ev.entitySubType, "ip");
    EXPECT_EQ(ev.entityName, std::string(255, 'x'));
    EXPECT_EQ(ev.systemName, "n1");
    EXPECT_EQ(ev.entityContainerName, "web");
    EXPECT_EQ(ev.message, std::string(511, 'x'));
    EXPECT_EQ(ev.eventTime, "2026/01/02 03:04:05");
}

TEST(TrapText, EventTimeIsLocalTime) {
    // A zone far from UTC, so a UTC text would not pass.
    const char* old_tz = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old_tz ? old_tz : "";
    // POSIX offsets count westward, so CVT-5:30 lies five and a half hours ahead of UTC.
    setenv("TZ", "CVT-5:30", 1);
    tzset();
    const std::time_t before = std::time(nullptr);
    const std::string text = snmp_get_event_time();
    const std::time_t after = std::time(nullptr);
    std::tm tm{};
    // strptime returns null on a mismatch, else the place where it stopped; a terminator there
    // means that nothing follows the seconds.
    const char* end = strptime(text.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
    ASSERT_NE(end, nullptr) << text;
    EXPECT_EQ(*end, '\0') << text;
    // strptime also accepts single digits, so the length is checked too: 10 for the date, 1 for
    // the space and 8 for the time.
    EXPECT_EQ(text.size(), 19U) << text;  // zero-padded fields
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t parsed = mktime(&tm);
    // The clock may pass into a new second during the call, so the parsed time must lie between
    // the two readings and need not equal either.
    EXPECT_LE(before, parsed) << text;
    EXPECT_LE(parsed, after) << text;
    if (old_tz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

// Binds fixtures over the release files of /etc, inside this test binary's
// own mount namespace only; undone by TearDown.
class SystemType : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
    void TearDown() override {
        // Newest first, because a test may cover the same file twice and the mounts then lie on
        // top of each other. MNT_DETACH takes a mount off even while it is in use.
        for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }

    // Every /etc/*release file shows content (none when there are none).
    void cover_release_files(const std::string& content) {
        const std::string fixture = cvha_test::make_temp_dir() + "/release";
        cvha_test::write_file(fixture, content);
        glob_t g{};
        // glob returns a nonzero value when nothing matches, and then nothing is mounted.
        if (glob("/etc/*release", 0, nullptr, &g) == 0) {
            for (std::size_t i = 0; i < g.gl_pathc; ++i) {
                ASSERT_EQ(mount(fixture.c_str(), g.gl_pathv[i], nullptr, MS_BIND, nullptr), 0)
                    << g.gl_pathv[i];
                // Recorded only after the mount succeeded, so TearDown undoes just the mounts that
                // were made. The path is copied, as globfree releases the original.
                bound_.emplace_back(g.gl_pathv[i]);
            }
        }
        globfree(&g);
    }

    std::vector<std::string> bound_;
};

TEST_F(SystemType, FirstLineOfOsInfoComesFirst) {
    // Differs from the texts written below, so the result shows which source was used.
    cover_release_files("Release Linux 9\n");
    const struct {
        const char* content;
        std::string expected;
    } cases[] = {
        {"Corvane OS 7.2\nsecond line\n", "Corvane OS 7.2"},
        {"Corvane OS 7.2\r\n", "Corvane OS 7.2"},
        {"no line end", "no line end"},
    };
    for (const auto& c : cases) {
        cvha_test::write_file(cvha::OS_INFO, c.content);
        EXPECT_EQ(snmp_get_system_type(), c.expected) << c.content;
    }
    // A first line of 300 characters is cut to 255; the release text below has the same limit.
    cvha_test::write_file(cvha::OS_INFO, std::string(300, 'o') + "\n");
    EXPECT_EQ(snmp_get_system_type(), std::string(255, 'o'));
}

TEST_F(SystemType, ReleaseFilesWithoutOsInfo) {
    cover_release_files("Release Linux 9 (fixture)\nID=fixture\n");
    EXPECT_EQ(snmp_get_system_type(), "Release Linux 9 (fixture)");
    // Mounted over the first fixture, so the longer text is now the visible one.
    cover_release_files(std::string(300, 'r') + "\n");
    EXPECT_EQ(snmp_get_system_type(), std::string(255, 'r'));
}

TEST_F(SystemType, NeitherOsInfoNorReleaseText) {
    cover_release_files("");
    // Empty release files count as having no text. The fallback is compared letter for letter, so
    // its spelling must stay as it is.
    EXPECT_EQ(snmp_get_system_type(), "unknow system vision");
}

TEST(TrapMessage, FieldsInOrderWithTheTimeFieldOfTheEventsNode) {
    const snmp_trap_args ev{9, "failover", 1, "web", "n1", "clusterA", "service web faulted",
                            "2026/01/02 03:04:05"};
    const struct {
        const char* local;
        const char* time_field;
    } cases[] = {{"n1", F_SNMP_OCCUR_TIME}, {"n2", F_SNMP_ARRIVAL_TIME}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        // The number passed here fills the time field, while snmp_eventTime keeps the text from
        // the event.
        cvha::ha_msg_ptr m = snmp_build_trap_msg(ev, c.local, 1700000000);
        ASSERT_TRUE(m);
        const std::vector<std::string> order = {
            "t",
            c.time_field,
            "snmp_trap_type",
            "snmp_occurReason",
            "snmp_entitySubType",
            "snmp_entityName",
            "snmp_trapOccurNode",
            "snmp_entityContainerName",
            "snmp_message",
            "snmp_eventTime",
        };
        // Comparing the whole list also shows that the other time field is absent and that no
        // field is added twice.
        EXPECT_EQ(field_names(m.get()), order);
        EXPECT_EQ(value(m.get(), "t"), "snmp_trap");
        EXPECT_EQ(value(m.get(), c.time_field), "1700000000");
        EXPECT_EQ(value(m.get(), "snmp_trap_type"), "9");
        EXPECT_EQ(value(m.get(), "snmp_occurReason"), "1");
        EXPECT_EQ(value(m.get(), "snmp_entitySubType"), "failover");
        EXPECT_EQ(value(m.get(), "snmp_entityName"), "web");
        EXPECT_EQ(value(m.get(), "snmp_trapOccurNode"), "n1");
        EXPECT_EQ(value(m.get(), "snmp_entityContainerName"), "clusterA");
        EXPECT_EQ(value(m.get(), "snmp_message"), "service web faulted");
        EXPECT_EQ(value(m.get(), "snmp_eventTime"), "2026/01/02 03:04:05");
    }
}

TEST(TrapMessage, AddsFieldsInTheGivenOrder) {
    // The kernel-panic message has its time field last and no container name.
    cvha::ha_msg_ptr m = cvha::make_ha_msg();
    ASSERT_TRUE(m);
    // The first item of each entry is the stored field name and the third its value; the second
    // does not appear among the stored names.
    ASSERT_TRUE(snmp_add_msg_fields(m.get(), {{F_TYPE, "F_TYPE", T_SNMP_KP_TRAP},
                                              {F_SNMP_TRAP_TYPE, "SNMP_TRAP_TYPE", "18"},
                                              {F_SNMP_MESSAGE, "SNMP_MESSAGE", ""},
                                              {F_SNMP_OCCUR_TIME, "SNMP_OCCUR_TIME", "5"}}));
    const std::vector<std::string> order = {"t", "snmp_trap_type", "snmp_message",
                                            "snmp_occur_time"};
    EXPECT_EQ(field_names(m.get()), order);
    EXPECT_EQ(value(m.get(), "snmp_message"), "");
    // A null message must be reported as false.
    EXPECT_FALSE(snmp_add_msg_fields(nullptr, {{F_TYPE, "F_TYPE", T_SNMP_KP_TRAP}}));
}

}  // namespace
