// Enabling and disabling a service's management on a three-node cluster of
// ravden peers: the request names the service acted on, the enabled flags of
// it and its dependants are written on every node, and a write that cannot
// reach every node fails the operation after the request was sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/ops_client.h"
#include "admin/tests/admin_fixture.h"
#include "admin/tests/ops_fixture.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using ops_test::FakeOrc;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using Sent = std::vector<std::string>;

// A 40-character name: the request and the write use it whole.
const std::string kLong = "a_service_name_longer_than_thirty_one_ch";

std::string config(const std::string& enabled) {
    std::string s = "<haservices>\n";
    for (const std::string& n : std::vector<std::string>{"top", "mid", "leaf", "lone", kLong}) {
        s += "<service name=\"" + n + "\" enabled=\"" + enabled + "\"/>\n";
    }
    // mid relies on top (local, loose), leaf on mid (global)
    return s +
           "<srvdep><member parent=\"mid\" child=\"top\" relationship=\"local\" dependency-type=\"any\"/>"
           "<member parent=\"leaf\" child=\"mid\" relationship=\"global\" dependency-type=\"any\"/></srvdep>\n"
           "</haservices>\n";
}

std::string state(int mid_mgmt) {
    std::string s = "<syncroot>\n";
    for (const std::string& n : std::vector<std::string>{"top", "mid", "leaf", "lone", kLong}) {
        s += "<service srvid=\"" + n + "\" mgmt=\"" + (n == "mid" ? std::to_string(mid_mgmt) : "1") +
             "\" control=\"1\" multinstance=\"no\" run_node=\"\"><srvnode nodeid=\"n1\" status=\"0\"/></service>\n";
    }
    return s + "<node name=\"n1\" status=\"1\"/></syncroot>\n";
}

class OpsMgmtTest : public admin_test::ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        cvha_test::write_file(cvha::ONLINE_STATUS_XML, state(1));
    }
    // The enabled flag of each service in a node's file.
    std::string flags(const std::string& path) {
        xml_doc_ptr doc = xml_get_doc(path.c_str());
        std::string out;
        for (xmlNodePtr s : cvha::xml_children(xml_get_root_node(doc.get()))) {
            if (cvha::xml_is_element(s, "service")) {
                out += xml_get_prop(s, "enabled").value_or("?") + " ";
            }
        }
        return out;
    }
    FakeOrc orc_;
};

TEST_F(OpsMgmtTest, FlagsOfTheServiceAndItsDependantsOnEveryNode) {
    start_peers();
    struct Case {
        const char* name;
        std::string target;
        int flag;
        std::string before;
        std::string request;
        std::string after;  // top mid leaf lone long
    } cases[] = {
        {"enable the top of a chain", "top", 1, "no", "c_mgsrv top 1", "yes yes yes no no "},
        // a local, loose dependant acts on the top of its chain
        {"disable a local dependant", "mid", 0, "yes", "c_mgsrv top 0", "no no no yes yes "},
        {"disable a global dependant", "leaf", 0, "yes", "c_mgsrv leaf 0", "yes yes no yes yes "},
        {"enable a lone service", "lone", 1, "no", "c_mgsrv lone 1", "no no no yes no "},
        {"a long name", kLong, 1, "no", "c_mgsrv " + kLong + " 1", "no no no no yes "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::write_file(cvha::HASERVICES_XML, config(c.before));
        FakeOrc::sent.clear();
        CaptureStderr();
        const int rc = c.flag ? ops_enable_service(c.target) : ops_disable_service(c.target);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(rc, 0) << err;
        EXPECT_EQ(FakeOrc::sent, Sent{c.request});
        EXPECT_NE(err.find("Send message to HA system to " + std::string(c.flag ? "enable" : "disable")),
                  std::string::npos);
        for (const std::string& path :
             {std::string(cvha::HASERVICES_XML), on(2, cvha::HASERVICES_XML), on(3, cvha::HASERVICES_XML)}) {
            EXPECT_EQ(flags(path), c.after) << path;
        }
    }
}

TEST_F(OpsMgmtTest, EnablingBelowADisabledReliedServiceIsRefused) {
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, state(0));
    cvha_test::write_file(cvha::HASERVICES_XML, config("no"));
    CaptureStderr();
    EXPECT_EQ(ops_enable_service("leaf"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Relied service mid is disabled. Take it enabled first.\n");
    EXPECT_TRUE(FakeOrc::sent.empty());
}

// With no peer reachable the file is put back everywhere; orc already took
// the request, so the operation reports the failure.
TEST_F(OpsMgmtTest, AFailedWriteAfterTheRequestFails) {
    const std::string before = config("yes");
    cvha_test::write_file(cvha::HASERVICES_XML, before);
    CaptureStderr();
    EXPECT_EQ(ops_disable_service("lone"), -1);
    GetCapturedStderr();
    EXPECT_EQ(FakeOrc::sent, Sent{"c_mgsrv lone 0"});
    EXPECT_EQ(flags(cvha::HASERVICES_XML), "yes yes yes yes yes ");
}

}  // namespace
