// Watchdog decisions that need no kernel: the ha.cf line that configures it,
// the system family from release files, the device handling on a plain file
// and the tickle divisor. Nothing here loads a module or opens the machine's
// watchdog device: only the unknown family's paths and temp files are used.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <string>
#include <utility>
#include <vector>

#include "commd/tests/test_log.h"
#include "commd/watchdog.h"
#include "common/paths.h"

namespace {

bool logged(const std::string& text) { return cvha_test::log_text().find(text) != std::string::npos; }

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        cvha::g_wd_conf = cvha::wd_conf{};
    }
    void TearDown() override {
        (void)cvha::close_watchdog();  // nothing left to check
        cvha::g_wd_conf = cvha::wd_conf{};
    }
};

TEST_F(Watchdog, TheFirstLineWhoseFirstWordBeginsWithWatchdogDecides) {
    struct row {
        const char* name;
        const char* hacf;  // null: no ha.cf
        int found;
        const char* value;
    } rows[] = {
        {"no ha.cf", nullptr, 0, ""},
        {"no watchdog line", "keepalive 1\nnode n1\n", 0, ""},
        {"on", "keepalive 1\nwatchdog on\n", 1, "on"},
        {"off", "watchdog off\n", 1, "off"},
        {"a longer word first wins", "watchdogx off\nwatchdog on\n", 1, "off"},
        {"comment lines and one-word lines skipped", "# watchdog off\n#watchdog off\nwatchdog\nwatchdog on\n", 1, "on"},
        {"a line that cannot be split is skipped", "watchdog \"off\nwatchdog on\n", 1, "on"},
        {"a trailing comment is not a word", "watchdog on # feed it\n", 1, "on"},
        {"quoted value", "watchdog 'o n'\n", 1, "o n"},
        {"cut at 128 characters", nullptr, 1, nullptr},
    };
    const std::string long_value(200, 'w');
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cvha_test::reset_sandbox();
        std::string hacf = r.hacf != nullptr ? r.hacf : "";
        if (r.value == nullptr) hacf = "watchdog " + long_value + "\n";
        if (r.hacf != nullptr || r.value == nullptr) cvha_test::write_file(cvha::HA_CF, hacf);
        std::string value;
        EXPECT_EQ(cvha::get_watchdog_dev(value, cvha::WD_DEVICE_LEN), r.found);
        if (r.found == 1) {
            EXPECT_EQ(value, r.value != nullptr ? std::string(r.value) : long_value.substr(0, cvha::WD_DEVICE_LEN));
        }
    }

    cvha_test::capture_log();
    std::string value;
    cvha_test::write_file(cvha::HA_CF, "watchdog on\n");
    EXPECT_EQ(cvha::get_watchdog_dev(value, cvha::WD_DEVICE_LEN), 1);
    EXPECT_TRUE(logged("Event_Wd: watchdog device: on"));
    EXPECT_EQ(cvha::get_watchdog_dev(value, cvha::WD_DEVICE_LEN - 1), 0) << "a buffer under 128 bytes";
}

// Only "on" configures it; every other case passes the check untouched
// (no command runs: the check stops before the system family).
TEST_F(Watchdog, AnythingButOnLeavesTheWatchdogAlone) {
    for (const char* hacf : {"", "watchdog off\n", "watchdogx off\nwatchdog on\n", "watchdog /dev/watchdog\n"}) {
        SCOPED_TRACE(hacf);
        cvha_test::write_file(cvha::HA_CF, hacf);
        std::string value;
        (void)cvha::get_watchdog_dev(value, cvha::WD_DEVICE_LEN);  // the value is what counts
        ASSERT_NE(value, "on") << "this case would load softdog";
        cvha::wd_conf conf;
        EXPECT_EQ(cvha::check_watchdog(&conf), 1);
        EXPECT_EQ(conf.state, cvha::WD_STATE_UNCONFIGURED);
        EXPECT_EQ(conf.progress, cvha::WD_PROGRESS_TESTING);
    }
    EXPECT_TRUE(logged("watchdog has not configured!!"));
    EXPECT_FALSE(logged("watchdog has configured!!"));
    EXPECT_EQ(cvha::check_watchdog(nullptr), 0);
    EXPECT_TRUE(logged("check_watchdog:wd_conf is null"));
}

TEST_F(Watchdog, SystemFamilyFromTheReleaseFiles) {
    struct row {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        int type;
        const char* log;  // the line logged with the family, null: none
    } rows[] = {
        {"Red Hat", {{"redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n"}},
         cvha::WD_SYSTEM_REDHAT, "Event_Wd: Red Hat Enterprise Linux release 8.6 (Ootpa)"},
        {"SUSE", {{"os-release", "NAME=\"SLES\"\nPRETTY_NAME=\"SUSE Linux Enterprise Server 15 SP4\"\nID=sles\n"}},
         cvha::WD_SYSTEM_SUSE, "Event_Wd: PRETTY_NAME=\"SUSE Linux Enterprise Server 15 SP4\""},
        {"QELN counts as Red Hat", {{"os-release", "NAME=\"QELN Server\"\nVERSION=\"7\"\n"}},
         cvha::WD_SYSTEM_REDHAT, "Event_Wd: NAME=\"QELN Server\""},
        {"Red Hat wins over SUSE",
         {{"SuSE-release", "SUSE Linux Enterprise Server 12\n"}, {"redhat-release", "Red Hat Enterprise Linux 7\n"}},
         cvha::WD_SYSTEM_REDHAT, "Event_Wd: Red Hat Enterprise Linux 7"},
        {"Debian", {{"os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"}},
         cvha::WD_SYSTEM_UNKNOWN, nullptr},
        {"the text is case-sensitive", {{"os-release", "NAME=\"red hat linux\"\nNAME=\"suse\"\n"}},
         cvha::WD_SYSTEM_UNKNOWN, nullptr},
        {"only files named *release", {{"issue", "Red Hat Enterprise Linux 9\n"}}, cvha::WD_SYSTEM_UNKNOWN, nullptr},
        {"no release file", {}, cvha::WD_SYSTEM_UNKNOWN, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        cvha_test::capture_log();
        // A blank in the directory: it is one word on the command line.
        const std::string dir = cvha_test::make_temp_dir() + "/etc dir";
        cvha_test::write_file(dir + "/.keep", "");
        for (const auto& [file, text] : r.files) cvha_test::write_file(dir + "/" + file, text);
        EXPECT_EQ(cvha::check_system_type(dir.c_str()), r.type);
        if (r.log != nullptr) {
            EXPECT_TRUE(logged(r.log)) << cvha_test::log_text();
        } else {
            EXPECT_FALSE(logged("Event_Wd:")) << cvha_test::log_text();
        }
    }
}

TEST_F(Watchdog, UnknownFamilyAndShortMarginFailWithoutRunningAnything) {
    EXPECT_EQ(cvha::watchdog_enabled(cvha::WD_SYSTEM_UNKNOWN, 0), 0);
    EXPECT_EQ(cvha::watchdog_disabled(cvha::WD_SYSTEM_UNKNOWN), 0);
    EXPECT_TRUE(logged("Event_Wd: Is an unknown system. We can not support the system with watchdog."));
    EXPECT_EQ(cvha::g_wd_conf.fd, -1);
    EXPECT_NE(cvha::g_wd_conf.progress, cvha::WD_PROGRESS_DISABLED);
    EXPECT_EQ(cvha::modprobe_softdog_redhat(14), 0);
    EXPECT_TRUE(logged("Timeout is too smaller than 15s, 14s "));
}

// The device is a plain file here: opening writes one zero byte, every n-th
// status message one more, and the close the magic "V".
TEST_F(Watchdog, OpenTickleAndMagicCloseOnAPlainFile) {
    const std::string dev = cvha_test::make_temp_dir() + "/watchdog";
    cvha_test::write_file(dev, "");
    ASSERT_EQ(cvha::open_watchdog(dev), 1);
    ASSERT_NE(cvha::g_wd_conf.fd, -1);
    EXPECT_TRUE(fcntl(cvha::g_wd_conf.fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(logged("Event_Wd: Using watchdog device: " + dev));
    EXPECT_EQ(cvha_test::read_file(dev), std::string(1, '\0'));

    EXPECT_EQ(cvha::open_watchdog(dev), 0);
    EXPECT_TRUE(logged("Event_Wd: Watchdog device already open."));

    // 25 status messages with divisor 5: five tickles and one log line.
    cvha_test::capture_log();
    cl_log_set_debugfile("/var/log/ha-debug");  // each line once in the captured log
    for (int i = 0; i < 25; ++i) cvha::hb_tickle_watchdog(5);
    EXPECT_EQ(cvha_test::read_file(dev), std::string(6, '\0'));
    const std::string log = cvha_test::log_text();
    const auto first = log.find("tickle watchdog by corvaneha ...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("tickle watchdog by corvaneha ...", first + 1), std::string::npos);

    EXPECT_EQ(cvha::close_watchdog(), 1);
    EXPECT_EQ(cvha::g_wd_conf.fd, -1);
    EXPECT_EQ(cvha_test::read_file(dev), std::string(6, '\0') + "V");
    EXPECT_EQ(cvha::close_watchdog(), 1) << "closing a closed device";
    cvha::hb_tickle_watchdog(1);
    EXPECT_EQ(cvha_test::read_file(dev), std::string(6, '\0') + "V") << "no write once closed";
}

TEST_F(Watchdog, DevicesThatCannotBeUsed) {
    EXPECT_EQ(cvha::open_watchdog(""), 0);
    EXPECT_TRUE(logged("Event_Wd: Bad watchdog device name."));
    const std::string missing = cvha_test::make_temp_dir() + "/no/watchdog";
    EXPECT_EQ(cvha::open_watchdog(missing), 0);
    EXPECT_TRUE(logged("Event_Wd: Cannot open watchdog device: " + missing));
    EXPECT_EQ(cvha::g_wd_conf.fd, -1);
    // Every write to /dev/full fails: the first tickle closes the device.
    EXPECT_EQ(cvha::open_watchdog("/dev/full"), 1);
    EXPECT_TRUE(logged("Event_Wd: Watchdog write failure: closing watchdog!"));
    EXPECT_EQ(cvha::g_wd_conf.fd, -1);
}

// Five status messages per tickle, but never more than half the margin
// between two tickles.
TEST_F(Watchdog, TickleDivisorIsFiveCappedAtHalfTheMargin) {
    struct row {
        long keepalive_ms;
        int margin_s;
        int divisor;
    } rows[] = {
        {1000, 60, 5}, {300, 60, 5}, {6000, 60, 5}, {7000, 60, 4}, {12000, 60, 2},
        {30000, 60, 1}, {45000, 60, 1}, {1000, 0, 5}, {4000, 20, 2}, {1000, 1, 1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(cvha::watchdog_tickle_divisor(r.keepalive_ms, r.margin_s), r.divisor)
            << r.keepalive_ms << " ms, margin " << r.margin_s << " s";
    }
}

}  // namespace
