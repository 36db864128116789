// The abnormal test's two stages: the fault flags of the first, and the
// samples of the second taken while the state file changes between them.
#include <gtest/gtest.h>
#include <syslog.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"
#include "tools/cvhastat/status_query.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The service web on n1 with its srvnode attributes, and the node state of
// its resources on n1: a managed IP, a managed application, an unmanaged
// disk, and a managed disk known on n2 only.
std::string state(const std::string& srvnode, const std::string& ip, const std::string& app = "4") {
    return "<syncroot><service srvid=\"web\">"
           "<rsc name=\"vip\" type=\"1\" mgmt=\"1\"><node nodeid=\"n1\" status=\"" + ip + "\"/></rsc>"
           "<rsc name=\"app\" type=\"2\" mgmt=\"1\"><node nodeid=\"n1\" status=\"" + app + "\"/></rsc>"
           "<rsc name=\"dm\" type=\"4\" mgmt=\"0\"><node nodeid=\"n1\" status=\"2\"/></rsc>"
           "<rsc name=\"dm2\" type=\"4\" mgmt=\"1\"><node nodeid=\"n2\" status=\"2\"/></rsc>"
           "<rsc name=\"raw\" mgmt=\"1\"><node nodeid=\"n1\" status=\"2\"/></rsc>"
           "<srvnode nodeid=\"n1\" " + srvnode + "/></service></syncroot>";
}

const char* kRunning = "status=\"1\" result=\"1\" srv_dep=\"4\" fail_rsc=\"0\"";

class Abnormal : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("cvhastat", LOG_LOCAL6, 0, false);
    }
    struct Outcome {
        int result;
        std::string out;
    };
    // Runs both stages; before each sample after the first the state file
    // becomes the next of files.
    Outcome run(const std::vector<std::string>& files, int* pauses = nullptr) {
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, files.at(0));
        std::size_t next = 1;
        int count = 0;
        CaptureStdout();
        const int r = cvhastat_srv_abnormal("web", "n1", [&] {
            ++count;
            if (next < files.size()) cvha_test::write_file(cvha::ONLINE_STATUS_XML, files[next++]);
        });
        if (pauses != nullptr) *pauses = count;
        return {r, GetCapturedStdout()};
    }
};

TEST_F(Abnormal, FaultFlagsDecideAtOnce) {
    int pauses = -1;
    Outcome o = run({state("status=\"1\" result=\"2\" srv_dep=\"4\" fail_rsc=\"5\"", "1")}, &pauses);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "IP abnormal!\nNet storage abnormal!\n");
    EXPECT_EQ(pauses, 0);
    o = run({state("status=\"0\" result=\"3\" srv_dep=\"1\" fail_rsc=\"88\"", "1")});
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.out, "Non-net storage abnormal!\nRawdisk storage abnormal!\nWork link abnormal!\n");
}

TEST_F(Abnormal, WithoutThoseFlagsTheResourcesDecide) {
    struct Case {
        const char* srvnode;
        const char* ip;
        int result;
        const char* out;
    };
    const Case cases[] = {
        // An application fault alone is left to the resources.
        {"status=\"1\" result=\"2\" srv_dep=\"4\" fail_rsc=\"2\"", "2", 1, "resource vip of service web is abnormal on node n1.\n"},
        // Flags are not read when the operation succeeded or nothing depends.
        {"status=\"1\" result=\"1\" srv_dep=\"4\" fail_rsc=\"1\"", "1", 0, ""},
        {"status=\"1\" result=\"2\" srv_dep=\"0\" fail_rsc=\"1\"", "7", 1, "resource vip of service web is abnormal on node n1.\n"},
        // The service does not run there: whatever its resources, normal.
        {"status=\"0\" result=\"1\" srv_dep=\"4\" fail_rsc=\"0\"", "2", 0, ""},
        {"status=\"2\" result=\"1\" srv_dep=\"4\" fail_rsc=\"0\"", "2", 0, ""},
    };
    for (const auto& c : cases) {
        const Outcome o = run({state(c.srvnode, c.ip)});
        EXPECT_EQ(o.result, c.result) << c.srvnode;
        EXPECT_EQ(o.out, c.out) << c.srvnode;
    }
}

TEST_F(Abnormal, SamplesMustAgree) {
    const std::string ok = state(kRunning, "1");
    const std::string bad = state(kRunning, "5");
    struct Case {
        std::vector<std::string> files;
        int result;
        int pauses;
        const char* out;
    };
    const Case cases[] = {
        {{ok, ok}, 0, 1, ""},
        {{bad, bad}, 1, 1, "resource vip of service web is abnormal on node n1.\n"},
        {{ok, bad, bad}, 1, 2, "resource vip of service web is abnormal on node n1.\n"},
        {{bad, ok, ok}, 0, 2, ""},
        {{bad, ok, bad}, -1, 2, ""},
        {{ok, bad, ok}, -1, 2, ""},
    };
    for (const auto& c : cases) {
        int pauses = -1;
        const Outcome o = run(c.files, &pauses);
        EXPECT_EQ(o.result, c.result) << &c - cases;
        EXPECT_EQ(pauses, c.pauses) << &c - cases;
        EXPECT_EQ(o.out, c.out) << &c - cases;
    }
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Resource status changes, can not be determined."),
              std::string::npos);
}

TEST_F(Abnormal, UnknownServiceOrNodeIsAnError) {
    struct Case {
        std::string file;
        std::string err;
    };
    const Case cases[] = {
        {"<syncroot><service srvid=\"db\"/></syncroot>",
         "The service \"web\" doesn't exist\nThe service \"web\" doesn't exist\n"},
        {"<syncroot><service srvid=\"web\"><srvnode nodeid=\"n10\" status=\"1\"/></service></syncroot>",
         "The node \"n1\" doesn't exist\nThe node \"n1\" doesn't exist\n"},
        {"<syncroot>", "is_srv_abnormal get_doc fail.\nis_srv_abnormal_for_uncritcal get_doc fail.\n"},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        const Outcome o = run({c.file});
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(o.result, -1) << c.file;
        // Both stages report it, in order; the parser adds its own lines.
        std::istringstream lines(c.err);
        std::size_t at = 0;
        for (std::string line; std::getline(lines, line);) {
            at = err.find(line + "\n", at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << err;
            at += line.size();
        }
    }
}

}  // namespace
