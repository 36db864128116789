// The status table against golden files: the row layout of lock-disk and
// mirror cells beside a node's services, the state texts and fault letters,
// instances, the Enable cell, the notes by product type and the legend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "common/drbd_res.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"
#include "tools/cvhastat/status_table.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Lines with their trailing blanks removed: the cells pad every row.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::string golden(const std::string& name) { return cvha_test::read_file(std::string(CVHA_TESTS_DIR) + "/golden/" + name); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// n1 runs three services and has two mirrors, connected over eth2; n2 runs
// one service with a storage fault; n3 is down with one disconnected,
// diskless mirror. The lock disk's state is known for n1 and n2 only.
const char* kMirrorState = R"(<?xml version="1.0"?>
<syncroot>
  <service srvid="web" mgmt="1">
    <srvnode nodeid="n1" status="1" result="1" fail_rsc="0"/>
    <srvnode nodeid="n2" status="1" result="2" fail_rsc="72"/>
  </service>
  <service srvid="db" mgmt="0"><srvnode nodeid="n1" status="0" result="1" fail_rsc="0"/></service>
  <service srvid="batch" mgmt="1"><srvnode nodeid="n1" status="2" result="1" fail_rsc="0"/></service>
  <node name="n1" status="1">
    <hblink name="eth0" status="1"/><hblink name="eth1" status="0"/><hblink status="1"/>
    <mirror name="r0" role="1" cstate="0" dstate="8"/>
    <mirror name="r1" role="1" cstate="16" dstate="8"/>
  </node>
  <node name="n2" status="2">
    <hblink name="eth0" status="1"/>
    <mirror name="r0" role="2" cstate="0" dstate="8"/>
  </node>
  <node name="n3" status="3">
    <hblink name="eth0" status="0"/>
    <mirror name="r0" role="2" cstate="9" dstate="0"/>
  </node>
</syncroot>
)";

std::string res_file(const std::string& name, int port) {
    std::string text = "resource " + name + " {\n";
    const char* hosts[][2] = {{"n1", "192.0.2.1"}, {"n2", "192.0.2.2"}, {"n3", "192.0.2.3"}};
    for (const auto& h : hosts) {
        text += std::string("  on ") + h[0] + " {\n    device /dev/drbd" + std::to_string(port - 7788) +
                ";\n    disk /dev/sdb1;\n    meta-disk internal;\n    address " + h[1] + ":" + std::to_string(port) +
                ";\n  }\n";
    }
    return text + "}\n";
}

class StatusTable : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The table dated at the epoch.
    std::string table(int product_type) {
        std::string out;
        EXPECT_EQ(cvhastat_status_table(out, 0, product_type), 0);
        return out;
    }
    void expect_golden(const std::string& out, const std::string& name) {
        // Mirrors are listed in the directory order of /etc/drbd.d, which
        // the golden file leaves open as @1 and @2.
        std::string expected = golden(name);
        std::vector<std::string> order;
        if (get_drbd_resources(order, 64) == 2) {
            expected = replace_all(replace_all(expected, "@1", order[0]), "@2", order[1]);
        }
        EXPECT_EQ(lines_of(out), lines_of(expected)) << out;
    }
    void mirror_cluster() {
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, kMirrorState);
        cvha_test::write_file(cvha::HA_CF_START_BAK, "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n"
                                                     "lockdisk /dev/sdc1\n");
        cvha_test::write_file(cvha::LOCKDISK_XML, R"(<lockdisk><node>
            <name status="active">n1</name><name status="inactive">n10</name><name status="unknown">n2</name>
          </node><node><name status="active">n3</name></node></lockdisk>)");
        cvha_test::write_file(cvha::HASERVICES_XML,
                              "<haservices><service name=\"web\"><DiskMount name=\"dm\" type=\"drbd\" "
                              "device=\"/dev/drbd0\" mountpoint=\"/data\"/></service></haservices>\n");
        cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r0.res", res_file("r0", 7788));
        cvha_test::write_file(std::string(cvha::DRBD_CONF_DIR) + "/r1.res", res_file("r1", 7789));
        cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n1 eth0 02:00:00:00:01:00 198.51.100.1\n"
                                                   "n1 eth2 02:00:00:00:01:02 192.0.2.10 192.0.2.1\n"
                                                   "n2 eth2 02:00:00:00:02:02 192.0.2.2\n");
    }
};

TEST_F(StatusTable, LockDiskAndMirrorCellsBesideTheServices) {
    mirror_cluster();
    expect_golden(table(2), "mirrors_lockdisk.txt");
}

TEST_F(StatusTable, WithoutLockDiskEveryMirrorGetsItsRow) {
    mirror_cluster();
    cvha_test::write_file(cvha::HA_CF_START_BAK, "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n");
    // n2's address is on no NIC of its list: no link is named.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n1 eth2 02:00:00:00:01:02 192.0.2.1\nn2 eth2 02:00:00:00:02:02 192.0.2.20\n");
    expect_golden(table(3), "mirrors_only.txt");
}

TEST_F(StatusTable, MirrorsNeedADrbdDiskMount) {
    mirror_cluster();
    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices><service name=\"web\"><DiskMount name=\"dm\" type=\"disk\"/></service>"
                          "</haservices>\n");
    cvha_test::write_file(cvha::HA_CF_START_BAK, "node n1 192.0.2.1\n");
    const std::string out = table(5);
    EXPECT_EQ(out.find("MI("), std::string::npos) << out;
    EXPECT_EQ(out.find("LDisk("), std::string::npos) << out;
    EXPECT_NE(out.find("Note: MI - Mirror, dl - Diskless"), std::string::npos);
}

TEST_F(StatusTable, UnreadableNicListLeavesTheMirrorCellBlank) {
    mirror_cluster();
    cvha_test::write_file(cvha::HA_CF_START_BAK, "lockdisk /dev/sdc1\n");
    // No list, and none can be gathered without a cluster configuration.
    std::remove(cvha::MAC_GLOBAL_CF);
    CaptureStderr();
    const std::string out = table(2);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("get NIC of n1 from /var/corvaneha/mac_global.cf failed.\n"), std::string::npos) << err;
    EXPECT_EQ(out.find("MI(r0,eth2)"), std::string::npos) << out;
    EXPECT_NE(out.find("MI(r0,--,dl)"), std::string::npos) << out;  // n3 is not connected: no list needed
}

// Services without mirrors or lock disk: instances, the Enable cell, every
// state word and result suffix, and the legend at the highest level seen.
TEST_F(StatusTable, ServiceCellsAndTheLegend) {
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, R"(<?xml version="1.0"?>
<syncroot>
  <service srvid="web" mgmt="1">
    <instance id="3" name="web_3" run_node="n1"/>
    <instance id="4" name="web_4" run_node="n2"/>
    <srvnode nodeid="n1" status="4" result="1" fail_rsc="0"/>
    <srvnode nodeid="n2" status="1" result="1" fail_rsc="0"/>
  </service>
  <service srvid="boot" mgmt="2"><srvnode nodeid="n1" status="5" result="6" fail_rsc="0"/></service>
  <service srvid="noattrs"><srvnode nodeid="n2"/></service>
  <service srvid="a_very_long_service_name" mgmt="1">
    <srvnode nodeid="n2" status="3" result="7" fail_rsc="1023"/>
  </service>
  <service srvid="nowhere" mgmt="1"><srvnode nodeid="n9" status="1" result="1"/></service>
  <node name="n1" status="4"><hblink name="eth0" status="1"/><hblink name="eth1" status="1"/></node>
  <node name="n2" status="0"/>
</syncroot>
)");
    expect_golden(table(4), "services.txt");
}

TEST_F(StatusTable, StateTextTable) {
    struct Case {
        int status, result, fail_rsc;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, 0x48, "running"},         {1, 2, 0x48, "running:str(S)"},  {5, 6, 0, "unknown:op()"},
        {0, 2, 0, "stopped:str()"},      {3, 3, 0x3, "stopping:stu(IA)"}, {2, 4, 0x4, "starting:stp(M)"},
        {4, 5, 0x40, "unstable:stp(S)"}, {-1, 0, 0x3b0, "unknown:unk(WTBPL)"},
        {1, 9, 0x3ff, "running:unk(IAMSWTBPL)"},
    };
    for (const auto& c : cases) EXPECT_EQ(srv_status_text(c.status, c.result, c.fail_rsc), c.text) << c.text;
}

TEST_F(StatusTable, NoStateFileIsAWarningAndNoTable) {
    std::string out;
    CaptureStderr();
    EXPECT_EQ(cvhastat_status_table(out, 0, 2), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: The HA system is not running now, please start it first.\n");
    EXPECT_EQ(out, "");
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, "<syncroot>");
    CaptureStderr();
    EXPECT_EQ(cvhastat_status_table(out, 0, 2), -1);
    (void)GetCapturedStderr();
    EXPECT_EQ(out, "");
}

}  // namespace
