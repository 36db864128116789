// orc's lock-disk use against a fake lockdiskd: the sign-on, where the disk
// shows a lock key held (exact keys, instance keys, unreadable answers),
// the lock and unlock results, and the check made once at start.
#include "orc/lockdisk.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/tests/fake_lockdiskd.h"
#include "common/log.h"
#include "common/paths.h"
#include "orc/tests/reset.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::Reply;

// Drives orc's lock-disk client against a fake daemon whose replies each test supplies as a
// callback. A test that needs the daemon starts the fake, signs on and sets g_cl.lockdisk_used
// before it asks anything. The sign-on, the cluster record and the result of the start check are
// process-wide state, so SetUp() and TearDown() reset them around each test.
class Lockdisk : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("orc", LOG_LOCAL6, 0, false);
        orc_test::reset_cluster();
        qdisk_client_set_timing({.reply_wait_ms = 2000, .pause_ms = 10, .signon_checks = 31});
    }
    void TearDown() override {
        // Signs off while the fake can still answer. Some tests never sign on or have already
        // stopped the fake, so these calls must accept that too.
        lockdisk_signoff();
        fake_.stop();
        lockdisk_forget_check();
    }
    // Searches the whole log, so a match may come from an earlier call in the same test.
    static bool logged(const std::string& text) {
        return cvha_test::read_file(cvha::HA_LOG).find(text) != std::string::npos;
    }
    cvha_test::FakeLockdiskd fake_;
};

TEST_F(Lockdisk, NoLockDiskAsksNothing) {
    g_cl.lockdisk_used = 0;
    EXPECT_EQ(qdisk_service_status("web", "n1"), 0);
    // The missing log line shows that the 0 came without a query, not from a failed one.
    EXPECT_FALSE(logged("get_qdisk_info"));
    EXPECT_EQ(signon_lockdiskd(), 0);  // no daemon listening
    EXPECT_TRUE(logged("WARN: connect to LOCKDISKD failed"));
}

TEST_F(Lockdisk, ServiceStatusFromTheDaemonsDocument) {
    const char* doc =
        "<qinfo><node name=\"n1\" status=\"active\"/><node name=\"n2\" status=\"active\"/>"
        "<service name=\"web\" runnode=\"n1\"/><service name=\"db:2\" runnode=\"n2\"/></qinfo>";
    struct Case {
        const char* key;
        const char* node;
        const char* info;  // null: the answer has no qinfo
        int want;
        const char* logged;
    };
    const Case cases[] = {
        {"web", "n1", doc, 1, "get_qdisk_info return HA_OK"},
        {"web", "n2", doc, 0, nullptr},
        {"db:2", "n2", doc, 1, nullptr},
        {"db", "n2", doc, 0, nullptr},  // an instance is locked under its own key only
        {"db:1", "n2", doc, 0, nullptr},
        {"ftp", "n1", doc, 0, nullptr},
        {"web", "n1", "<qinfo", 0, "qdisk_service_status: ERROR doc is NULL"},
        {"web", "n1", nullptr, 0, "get qinfo field from msg failed"},
    };
    std::vector<const char*> infos;
    // Each case must send exactly one query: the fake answers the nth q_info with infos[n], so an
    // extra or missing one would shift all later answers.
    for (const Case& c : cases) infos.push_back(c.info);
    // infos is captured by copy because the fake runs until TearDown(), after this test's locals
    // are gone.
    ASSERT_TRUE(fake_.start([infos](int n, const std::string& type, long s) {
        if (type != "q_info") return std::vector<Reply>{{0, type + "_ret", s, n % 2}};
        return std::vector<Reply>{{0, "q_info_ret", s, 1, infos[static_cast<std::size_t>(n)]}};
    }));
    ASSERT_EQ(signon_lockdiskd(), 1);
    EXPECT_TRUE(logged("connect to LOCKDISKD success"));
    g_cl.lockdisk_used = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(qdisk_service_status(c.key, c.node), c.want) << c.key << " " << c.node;
        if (c.logged != nullptr) {
            EXPECT_TRUE(logged(c.logged)) << c.logged;
        }
    }
}

TEST_F(Lockdisk, LockResultsAndTheDaemonGone) {
    ASSERT_TRUE(fake_.start([](int n, const std::string& type, long s) {
        // The lock request is answered with 1 and the unlock request with 0, giving HA_OK and then
        // HA_FAIL.
        return std::vector<Reply>{{0, type + "_ret", s, n == 0 ? 1 : 0}};
    }));
    ASSERT_EQ(signon_lockdiskd(), 1);
    g_cl.lockdisk_used = 1;
    EXPECT_EQ(orc_qdisk_lock_srv("web"), HA_OK);
    EXPECT_EQ(orc_qdisk_unlock_srv("web"), HA_FAIL);
    fake_.stop();
    EXPECT_EQ(orc_qdisk_lock_srv("web"), HA_FAIL);
    // A failed query gives the same 0 as a key that is not held; only the log tells them apart.
    EXPECT_EQ(qdisk_service_status("web", "n1"), 0);
    EXPECT_TRUE(logged("get_qdisk_info return HA_FAIL"));
}

TEST_F(Lockdisk, CheckedOnceAtStart) {
    // Makes this host the node n1 of the configuration. Setting the host name needs privileges, so
    // the test stops here without them.
    ASSERT_EQ(sethostname("n1", 2), 0);
    cvha_test::write_file(cvha::HA_CF, "node n1\nlockdisk /dev/sdb1\n");
    EXPECT_EQ(check_qdisk_enabled(), 1);
    cvha_test::write_file(cvha::HA_CF, "node n1\n");
    EXPECT_EQ(check_qdisk_enabled(), 1);  // the configuration in force is the one read at start
    // Drops the kept result, so the next call reads the file again and finds no lockdisk line.
    lockdisk_forget_check();
    EXPECT_EQ(check_qdisk_enabled(), 0);
}

}  // namespace
