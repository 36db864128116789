// Instance commands on a three-node loopback cluster: adding a resource to
// a new or an existing instance, deleting a member or a whole instance, the
// refusals that leave the file as it was, and the listing.
#include "admin/instance_cmds.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// "web" has three nodes and one instance on n1, which leaves n2 and n3 for a new instance and app2
// as a resource not yet in any. "single" is there for the refusal and for the empty listing.
const char* kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "  <service name=\"web\" multinstance=\"yes\" enabled=\"yes\" starttimeout=\"60\" stoptimeout=\"120\" "
    "checkinterval=\"30\" checktimeout=\"60\" maxerrcount=\"1\" maxlockcount=\"0\" restartaftercheckfail=\"no\" "
    "startanyway=\"no\" nodelist=\"n1 n2 n3\" autostartlist=\"n1\" preferrednode=\"\">\n"
    "    <Application name=\"app\" displayname=\"app\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\" "
    "faultonchecktimeouts=\"0\"/>\n"
    "    <Application name=\"app2\" displayname=\"app2\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\" "
    "faultonchecktimeouts=\"0\"/>\n"
    "    <Instance id=\"0\" name=\"web_0\" nodelist=\"n1\">\n"
    "      <member name=\"app\"/>\n"
    "    </Instance>\n"
    "  </service>\n"
    "  <service name=\"single\" multinstance=\"no\" enabled=\"yes\" nodelist=\"n1 n2\">\n"
    "    <Application name=\"app3\" displayname=\"app3\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\" "
    "faultonchecktimeouts=\"0\"/>\n"
    "  </service>\n"
    "</haservices>\n";

class InstanceCommands : public admin_test::ClusterTest {
protected:
    void SetUp() override {
        // This override replaces the base version, so the base has to be called by hand, before
        // the peers are started.
        admin_test::ClusterTest::SetUp();
        start_peers();
        // Only n1 gets the file. The peers receive theirs from the first command that saves, which
        // is what expect_everywhere then proves.
        cvha_test::write_file(cvha::HASERVICES_XML, kConfig);
    }
    std::string mine() { return cvha_test::read_file(cvha::HASERVICES_XML); }
};

TEST_F(InstanceCommands, AddAndDeleteReachEveryNode) {
    // Instance 1 does not exist yet, so this call creates it, with the given name and node, and
    // adds app2 as its first member.
    ASSERT_EQ(cli_add_instance("web", "app2", "second", "n2", 1), 0);
    EXPECT_NE(mine().find("<Instance id=\"1\" name=\"second\" nodelist=\"n2\">"), std::string::npos) << mine();
    expect_everywhere(cvha::HASERVICES_XML, mine());
    // An existing member: nothing to do, nothing written.
    const std::string before = mine();
    // Name and nodes may be null because instance 1 exists by now. For a new instance, missing
    // nodes would be refused.
    EXPECT_EQ(cli_add_instance("web", "app2", nullptr, nullptr, 1), 0);
    EXPECT_EQ(mine(), before);
    // Deleting the last member keeps the (empty) instance.
    ASSERT_EQ(cli_delete_instance("web", "app2", 1), 0);
    EXPECT_NE(mine().find("id=\"1\""), std::string::npos);
    // The search is for the member element, since the Application named app2 stays in the service.
    EXPECT_EQ(mine().find("<member name=\"app2\"/>"), std::string::npos);
    expect_everywhere(cvha::HASERVICES_XML, mine());
    // A null resource means the whole instance, not one member.
    ASSERT_EQ(cli_delete_instance("web", nullptr, 1), 0);
    EXPECT_EQ(mine().find("id=\"1\""), std::string::npos);
    expect_everywhere(cvha::HASERVICES_XML, mine());
}

TEST_F(InstanceCommands, RefusalsLeaveTheFile) {
    // The lambdas capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        int (*op)();
        // The refused adds return -1, while deleting something that does not exist is a warning
        // with code 2. The ID 100 is refused without a message.
        int rc;
        const char* err;
    } cases[] = {
        {"single instance", [] { return cli_add_instance("single", "app3", nullptr, "n1", 0); }, -1,
         "'single' is not a multi-instance service\nERROR: Add instance failed.\n"},
        {"no service", [] { return cli_add_instance("nosuch", "app", nullptr, "n1", 0); }, -1,
         "Warning: The service 'nosuch' does not exist.\nERROR: Add instance failed.\n"},
        {"id out of range", [] { return cli_add_instance("web", "app", nullptr, "n1", 100); }, -1, ""},
        {"no such instance", [] { return cli_delete_instance("web", nullptr, 5); }, 2,
         "Warning: The instance ID '5' does not exist.\n"},
        {"delete from no service", [] { return cli_delete_instance("nosuch", nullptr, 0); }, 2,
         "Warning: The service 'nosuch' does not exist.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        EXPECT_EQ(c.op(), c.rc);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        // The text is compared byte for byte, so saving the same content in another layout would
        // fail too.
        EXPECT_EQ(mine(), kConfig);
    }
}

TEST_F(InstanceCommands, Display) {
    CaptureStdout();
    EXPECT_EQ(cli_display_instances("web"), 0);
    EXPECT_EQ(cli_display_instances("single"), 0);
    // Both listings go into one capture. A service without instances still returns 0 and prints
    // its warning to stdout, while an unknown service returns 2 and prints to stderr.
    EXPECT_EQ(GetCapturedStdout(),
              "The service web has following instances:\nInstance web_0 id 0:\n\tapp\n\n"
              "The service single has following instances:\nWarning: There is no instance of the service single.\n\n");
    CaptureStderr();
    EXPECT_EQ(cli_display_instances("nosuch"), 2);
    EXPECT_EQ(GetCapturedStderr(), "Warning: The service 'nosuch' does not exist.\n");
}

}  // namespace
