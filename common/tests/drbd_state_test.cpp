// Mirror state queries against fixture mirror reports (written where the test
// build reads the kernel's report): states by minor, never the line of a
// longer minor, resynchronisation progress, and the snapshot cleaned up.
#include "common/drbd_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// The tests start from this text unless they replace it. Minor 1 is followed directly by minor 2,
// so a search that runs past minor 1's own lines would pick up the progress of minor 2. Minor 3
// has a connection state but neither roles nor disk states, and minors 10 and 11 begin with the
// digit of minor 1.
const char* const kReport =
    "version: 8.3.11 (api:88/proto:86-96)\n"
    "GIT-hash: 0de839cee13a4160eed6037c4bddd066645e23c5 build by root@n1, 2026-01-01 00:00:00\n"
    " 1: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n"
    "    ns:0 nr:0 dw:0 dr:664 al:0 bm:0 lo:0 pe:0 ua:0 ap:0 ep:1 wo:f oos:0\n"
    " 2: cs:SyncSource ro:Primary/Secondary ds:UpToDate/Inconsistent C r-----\n"
    "    ns:100 nr:0 dw:0 dr:101 al:0 bm:5 lo:0 pe:0 ua:0 ap:0 ep:1 wo:f oos:9000\n"
    "\t[=>..................] sync'ed: 10.1% (936/1036)M\n"
    "\tfinish: 0:00:27 speed: 34,560 (34,560) K/sec\n"
    " 3: cs:Unconfigured\n"
    "10: cs:WFConnection ro:Secondary/Unknown ds:UpToDate/DUnknown C r-----\n"
    "11: cs:StandAlone ro:Secondary/Unknown ds:Outdated/DUnknown   r-----\n";

// The same without minor 1: its key "1:" must not find minors 10 or 11.
const char* const kReportNoMinor1 =
    "version: 8.3.11 (api:88/proto:86-96)\n"
    "11: cs:StandAlone ro:Secondary/Unknown ds:Outdated/DUnknown   r-----\n"
    "21: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n";

std::string res_file(const std::string& res) {
    return std::string(cvha::DRBD_CONF_DIR) + "/" + res + ".res";
}

// The device line is what ties a resource name to a minor. r0 is given /dev/drbd1, so a query for
// "r0" that finds minor 1 must have gone through this file and not through the digit in the name.
void write_res(const std::string& res, const std::string& device) {
    cvha_test::write_file(res_file(res), "resource " + res + " {\n  on n1 {\n    device  " +
                                             device + ";\n  }\n}\n");
}

// True while any snapshot file of a query exists.
bool snapshot_left() {
    // This form of the iterator throws when the directory does not exist, so VAR_DIR must be there
    // by the time of the call.
    for (const auto& e : std::filesystem::directory_iterator(cvha::VAR_DIR)) {
        // Searching backwards from position 0 can match only at the start of the name, so whatever
        // suffix follows "mirror_status" the file still counts as a snapshot.
        if (e.path().filename().string().rfind("mirror_status", 0) == 0) return true;
    }
    return false;
}

class DrbdState : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come first, so that the resource files and the report are written into
        // the fresh sandbox.
        cvha_test::reset_sandbox();
        write_res("r0", "/dev/drbd1");
        write_res("r2", "/dev/drbd2");
        write_res("r3", "/dev/drbd3");
        write_res("r10", "/dev/drbd10");
        write_res("r11", "/dev/drbd11");
        cvha_test::write_file(cvha::PROC_DRBD, kReport);
    }
    // Checked after every test of the fixture, so a query that leaves its snapshot behind on a
    // failure path is caught even where the test body does not look.
    void TearDown() override { EXPECT_FALSE(snapshot_left()); }
};

using Opt = std::optional<std::string>;

TEST_F(DrbdState, OneState) {
    struct Case {
        // An absent value and an empty one are different inputs: nullopt means the argument was
        // not given, while an empty device is tried separately after the loop.
        Opt res;
        Opt dev;
        int selector;
        int rc;
        const char* value;
    };
    // With only a resource the minor comes from its file: r11 names /dev/drbd11, so the line "11:"
    // is read and its ds field gives "Outdated/DUnknown". Minor 3 answers for the connection state
    // but fails for the roles, because its line ends after cs. Selectors 3 and -1 lie just outside
    // the accepted range.
    const Case cases[] = {
        {std::nullopt, "/dev/drbd1", DRBD_STATE_CS, 0, "Connected"},
        {std::nullopt, "/dev/drbd1", DRBD_STATE_RO, 0, "Primary/Secondary"},
        {std::nullopt, "/dev/drbd1", DRBD_STATE_DS, 0, "UpToDate/UpToDate"},
        {"r0", std::nullopt, DRBD_STATE_RO, 0, "Primary/Secondary"},
        {"r11", std::nullopt, DRBD_STATE_DS, 0, "Outdated/DUnknown"},
        {"r10", "/dev/drbd11", DRBD_STATE_CS, 0, "StandAlone"},  // the device wins
        {std::nullopt, "10", DRBD_STATE_CS, 0, "WFConnection"},   // a bare minor
        {std::nullopt, "/dev/drbd3", DRBD_STATE_CS, 0, "Unconfigured"},
        {std::nullopt, "/dev/drbd3", DRBD_STATE_RO, -1, ""},
        {std::nullopt, "/dev/drbd4", DRBD_STATE_CS, -1, ""},
        {"nosuch", std::nullopt, DRBD_STATE_CS, -1, ""},
        {std::nullopt, "/dev/drbd", DRBD_STATE_CS, -1, ""},
        {std::nullopt, "/dev/drbd1", 3, -1, ""},
        {std::nullopt, "/dev/drbd1", -1, -1, ""},
        {std::nullopt, std::nullopt, DRBD_STATE_CS, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.res.value_or("-") + " " + c.dev.value_or("-") + " " +
                     std::to_string(c.selector));
        // A new string for each row, so the "" expected of a failing row cannot be hidden by the
        // value of the row before.
        std::string out;
        EXPECT_EQ(_get_drbd_state(c.res, c.dev, c.selector, out), c.rc);
        EXPECT_EQ(out, c.value);
        // Looking here as well as in TearDown lets the trace name the row that left a snapshot.
        EXPECT_FALSE(snapshot_left());
    }
    testing::internal::CaptureStderr();
    std::string out;
    // The device is present but empty, which has its own message. Both calls share one capture, so
    // the comparison also fixes the order of the two messages and that each is printed once.
    EXPECT_EQ(_get_drbd_state(std::nullopt, std::string(), DRBD_STATE_CS, out), -1);
    EXPECT_EQ(_get_drbd_state(std::nullopt, "/dev/drbd1", 7, out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "device strlen is 0\nError: input state error.\n");
}

// Minor 1 absent: neither the line of minor 11 nor that of 21 answers for it.
TEST_F(DrbdState, MinorIsNotAPrefix) {
    // Replaces the report written by SetUp; the resource files stay, so r0 still leads to minor 1,
    // which now has no line.
    cvha_test::write_file(cvha::PROC_DRBD, kReportNoMinor1);
    std::string out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_get_drbd_state(std::nullopt, "/dev/drbd1", DRBD_STATE_RO, out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: device /dev/drbd1 does not exist.\n");
    EXPECT_EQ(out, "");
    drbd_state_t st;
    EXPECT_EQ(_get_drbd_all_state("r0", std::nullopt, st), -1);
    // The bare minor and the resource name must both miss, while "11" just below is found in the
    // same report.
    EXPECT_EQ(check_drbd_res_running("1"), -1);
    EXPECT_EQ(check_drbd_res_running("r0"), -1);
    EXPECT_EQ(check_drbd_res_running("11"), 0);
    EXPECT_EQ(_get_drbd_all_state(std::nullopt, "/dev/drbd11", st), 0);
    EXPECT_EQ(st.cs, "StandAlone");
}

// One record is reused for both successful queries, so the second has to overwrite all three
// fields: cs goes from "SyncSource" to "WFConnection". For the failing queries only the result is
// checked, not what the record then holds.
TEST_F(DrbdState, AllStates) {
    drbd_state_t st;
    ASSERT_EQ(_get_drbd_all_state("r2", std::nullopt, st), 0);
    EXPECT_EQ(st.cs, "SyncSource");
    EXPECT_EQ(st.ds, "UpToDate/Inconsistent");
    EXPECT_EQ(st.ro, "Primary/Secondary");
    ASSERT_EQ(_get_drbd_all_state(std::nullopt, "/dev/drbd10", st), 0);
    EXPECT_EQ(st.cs, "WFConnection");
    EXPECT_EQ(st.ds, "UpToDate/DUnknown");
    EXPECT_EQ(st.ro, "Secondary/Unknown");
    EXPECT_EQ(_get_drbd_all_state("nosuch", std::nullopt, st), -1);
    EXPECT_EQ(_get_drbd_all_state(std::nullopt, std::nullopt, st), -1);
}

TEST_F(DrbdState, ResyncProgress) {
    std::string percent, finish;
    // The percentage is the number between "sync'ed:" and the % sign, without the sign, and the
    // finish time is the word after "finish:".
    EXPECT_EQ(_get_drbd_resynced_percent("r2", std::nullopt, percent, &finish), 0);
    EXPECT_EQ(percent, "10.1");
    EXPECT_EQ(finish, "0:00:27");
    // Cleared so that the next "10.1" must come from the second query and not from the first.
    percent.clear();
    // A caller that does not need the finish time may pass a null pointer.
    EXPECT_EQ(_get_drbd_resynced_percent(std::nullopt, "/dev/drbd2", percent, nullptr), 0);
    EXPECT_EQ(percent, "10.1");
    // Minor 1's lines end where minor 2's begin: no progress of its own.
    percent.clear();
    EXPECT_EQ(_get_drbd_resynced_percent("r0", std::nullopt, percent, &finish), -1);
    // Minor 10 is followed by the line of minor 11 and has no progress either. The string was
    // cleared before both failing queries, so the check below shows that neither wrote to it.
    EXPECT_EQ(_get_drbd_resynced_percent("r10", std::nullopt, percent, nullptr), -1);
    EXPECT_EQ(percent, "");
}

TEST_F(DrbdState, Running) {
    struct Case {
        const char* mirror;
        int rc;
    };
    // A mirror may be given as a bare minor, a resource name or a device path. Minor 3 has a line
    // in the report, yet being unconfigured it counts as not running, the same result as minor 7,
    // which has no line at all.
    const Case cases[] = {{"1", 0},           {"r0", 0},      {"/dev/drbd10", 0}, {"r11", 0},
                          {"3", -1},          {"r3", -1},     {"nosuch", -1},     {"7", -1},
                          {"/dev/drbd", -1},  {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        EXPECT_EQ(check_drbd_res_running(c.mirror), c.rc);
        EXPECT_FALSE(snapshot_left());
    }
}

// Without the report every query fails and takes no snapshot.
TEST_F(DrbdState, MirrorNotRunning) {
    std::filesystem::remove(cvha::PROC_DRBD);
    std::string out, percent;
    drbd_state_t st;
    testing::internal::CaptureStderr();
    EXPECT_EQ(_get_drbd_state("r0", std::nullopt, DRBD_STATE_CS, out), -1);
    EXPECT_EQ(_get_drbd_all_state("r0", std::nullopt, st), -1);
    EXPECT_EQ(_get_drbd_resynced_percent("r2", std::nullopt, percent, nullptr), -1);
    EXPECT_EQ(check_drbd_res_running("r0"), -1);
    // Four queries fail but three messages are expected, so one of them reports its failure by the
    // result alone.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Mirror is not running\nMirror is not running\nMirror is not running\n");
    EXPECT_FALSE(snapshot_left());
}

}  // namespace
