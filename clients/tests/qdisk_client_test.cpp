// Whether this node uses a lock disk: its domain's disk, else the plain
// directive, with the device cut to its width and the outcome logged.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "clients/qdisk_client.h"
#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

TEST(QdiskClient, DomainDiskElsePlainDirective) {
    cvha_test::reset_sandbox();
    ASSERT_EQ(sethostname("n1", 2), 0);
    cvha::log_init("qdisktest", LOG_LOCAL6, 0, false);
    const std::string long_dev = "/dev/disk/by-id/" + std::string(140, 'x');
    struct Case {
        std::string hacf;
        int result;
        std::string device;
    };
    const Case cases[] = {
        {"node n1 192.0.2.1\n", 0, ""},
        {"lockdisk /dev/sdb1\n", 1, "/dev/sdb1"},
        {"domain_node n10 n11 lockdisk /dev/sdc\ndomain_node n2 n1 lockdisk /dev/sdd\nlockdisk /dev/sdb1\n", 1,
         "/dev/sdd"},
        // Domains have disks, but not this node's: none, whatever the plain one.
        {"domain_node n10 n11 lockdisk /dev/sdc\nlockdisk /dev/sdb1\n", 0, ""},
        {"lockdisk " + long_dev + "\n", 1, long_dev.substr(0, QDISK_DEVICE_MAX)},
    };
    for (const auto& c : cases) {
        cvha_test::write_file(cvha::HA_CF, c.hacf);
        std::string device = "stale";
        EXPECT_EQ(check_qdisk_enabled(device), c.result) << c.hacf;
        EXPECT_EQ(device, c.device) << c.hacf;
    }
    std::remove(cvha::HA_CF);
    std::string device;
    EXPECT_EQ(check_qdisk_enabled(device), 0);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("Event_Nq: qdisk enabled, device /dev/sdd\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Event_Nq: qdisk is disabled\n"), std::string::npos) << log;
}

}  // namespace
