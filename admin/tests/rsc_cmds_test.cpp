// Resource commands on a three-node loopback cluster: add, delete and modify
// leave the same file on every node or change nothing, with their results
// and messages; deletion cleans the instances; a node that cannot be
// reached undoes the change here too.
#include "admin/rsc_cmds.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/cli_display.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/xml.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using admin_test::Outcome;
using admin_test::run;

std::string app(const std::string& name) {
    return "    <Application name=\"" + name + "\" displayname=\"" + name +
           "\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\" faultonchecktimeouts=\"0\"/>\n";
}

// web is multi-instance: app1 relies on fs; instance 0 holds only app2.
// db is the child of a service dependency and has one resource.
const std::string kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "  <service name=\"web\" multinstance=\"yes\" enabled=\"yes\" nodelist=\"n1 n2\">\n" +
    app("app1") + app("app2") +
    "    <DiskMount name=\"fs\" displayname=\"fs\" critical=\"yes\" enable=\"yes\" type=\"nfs\" device=\"s:/e\" "
    "mountpoint=\"/mnt\" fstype=\"nfs\" user=\"root\" group=\"root\" mode=\"755\" options=\"rw\" "
    "limitation=\"90\" stopWhenRO=\"yes\" FsckOpt=\"no\" NetStorage=\"yes\" notcheck=\"no\"/>\n"
    "    <IP name=\"ip1\" displayname=\"ip1\" critical=\"yes\" enable=\"yes\" type=\"ipv4\">\n"
    "      <member nodename=\"n1\" PubNICResName=\"eth0\" ipaddr=\"203.0.113.5\" netmask=\"255.255.255.0\"/>\n"
    "      <member nodename=\"n2\" PubNICResName=\"eth0\" ipaddr=\"203.0.113.6\" netmask=\"255.255.255.0\"/>\n"
    "    </IP>\n"
    "    <resdep>\n      <member parent=\"app1\" child=\"fs\"/>\n    </resdep>\n"
    "    <Instance id=\"0\" name=\"web_0\" nodelist=\"n1\">\n      <member name=\"app2\"/>\n    </Instance>\n"
    "    <Instance id=\"1\" name=\"web_1\" nodelist=\"n2\">\n      <member name=\"app1\"/>\n"
    "      <member name=\"app2\"/>\n    </Instance>\n"
    "  </service>\n"
    "  <service name=\"db\" enabled=\"yes\" nodelist=\"n1 n2\">\n" +
    app("dbapp") +
    "  </service>\n"
    "  <service name=\"front\" enabled=\"yes\" nodelist=\"n1 n2\"/>\n"
    "  <srvdep>\n"
    "    <member parent=\"front\" child=\"db\" relationship=\"local\" dependency-type=\"forced\"/>\n"
    "  </srvdep>\n"
    "</haservices>\n";

class ResourceCommands : public admin_test::ClusterTest {
protected:
    // Each test starts with the same file on all three nodes, which is the state that a refused
    // command must leave behind unchanged.
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        com_product_type = 1;
        start_peers();
        write_everywhere(cvha::HASERVICES_XML, kConfig);
    }
    // Reads this node's copy. Tests take it after a change and compare every node with it; that
    // proves only agreement, so the content is checked separately.
    std::string local() { return cvha_test::read_file(cvha::HASERVICES_XML); }
};

TEST_F(ResourceCommands, AddWritesTheDefaultsEverywhereOrNothing) {
    struct Case {
        const char* rsc;
        const char* srv;
        int rc;
        std::string err;
    };
    // Names are unique across the whole file, not per service: dbapp belongs to db but is refused
    // for web, and web_0 belongs to web but is refused for db. The codes tell a taken name, an
    // unknown service and a malformed name apart.
    const Case refused[] = {
        {"dbapp", "web", CLI_CONF_EXIST, "Warning: The resource 'dbapp' already exist.\n"},
        // An instance name is taken like a resource name.
        {"web_0", "db", CLI_CONF_EXIST, "Warning: The resource 'web_0' already exist.\n"},
        {"x", "nope", CLI_CONF_NOT_EXIST, "Warning: The service 'nope' does not exist.\n"},
        {"my ip", "web", CLI_FAIL,
         "The value must be make up by a-z, A-Z, 0-9, '-' and '_'.\nERROR: Add resource failed.\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.rsc);
        Outcome r = run([&] { return cli_add_resource(c.rsc, HA_RES_IP, c.srv); });
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
    }
    // One character beyond the limit of 131 named in the message.
    const std::string too_long(132, 'r');
    Outcome r = run([&] { return cli_add_resource(too_long.c_str(), HA_RES_APPLICATION, "db"); });
    EXPECT_EQ(r.err, "Warning: The max resource name length is 131.\nERROR: Add resource failed.\n");
    // A single comparison after all the refusals is enough, because a resource added by one of
    // them would still show.
    expect_everywhere(cvha::HASERVICES_XML, kConfig);

    // db lists n1 and n2, so the new address gets one member for each. Card and address are saved
    // empty, and only the mask has a default, so a resource may be stored before it is complete.
    ASSERT_EQ(cli_add_resource("ip2", HA_RES_IP, "db"), CLI_SUCCESS);
    const std::string saved = local();
    EXPECT_NE(saved.find("<IP name=\"ip2\" displayname=\"ip2\" critical=\"yes\" enable=\"yes\" type=\"ipv4\">\n"
                         "      <member nodename=\"n1\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
                         "      <member nodename=\"n2\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
                         "    </IP>"),
              std::string::npos)
        << saved;
    expect_everywhere(cvha::HASERVICES_XML, saved);
}

// Two guards answer with different codes. fs is the child in a resdep member of web and gives
// CLI_CONF_EXIST; dbapp has no dependency of its own but is the only resource of db, a service
// bound by a srvdep member, and gives CLI_FAIL.
TEST_F(ResourceCommands, DeleteIsGuardedByDependencies) {
    Outcome r = run([] { return cli_delete_resource("fs"); });
    EXPECT_EQ(r.rc, CLI_CONF_EXIST);
    EXPECT_EQ(r.err, "Warning: Dependencies exist from/to the resource 'fs', cannot delete it.\n");
    r = run([] { return cli_delete_resource("dbapp"); });
    EXPECT_EQ(r.rc, CLI_FAIL);
    EXPECT_EQ(r.err,
              "Warning: Dependencies exist from/to the service 'db', and this is the only valid resource of the "
              "service.\nDelete resource failed.\n");
    r = run([] { return cli_delete_resource("nope"); });
    EXPECT_EQ(r.rc, CLI_CONF_NOT_EXIST);
    EXPECT_EQ(r.err, "Warning: The resource 'nope' does not exist.\n");
    // An instance is no resource to delete.
    EXPECT_EQ(run([] { return cli_delete_resource("web_1"); }).rc, CLI_CONF_NOT_EXIST);
    expect_everywhere(cvha::HASERVICES_XML, kConfig);
}

TEST_F(ResourceCommands, DeletingTheLastMemberRemovesTheInstance) {
    ASSERT_EQ(cli_delete_resource("app2"), CLI_SUCCESS);
    const std::string saved = local();
    // The name must be gone from the member lists of both instances too, not just from the
    // resource itself.
    EXPECT_EQ(saved.find("app2"), std::string::npos) << saved;
    // app2 was the sole member of web_0, so that instance goes with it; web_1 still has app1 and
    // stays.
    EXPECT_EQ(saved.find("web_0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Instance id=\"1\" name=\"web_1\" nodelist=\"n2\">\n      <member name=\"app1\"/>\n"
                         "    </Instance>"),
              std::string::npos)
        << saved;
    expect_everywhere(cvha::HASERVICES_XML, saved);
}

TEST_F(ResourceCommands, ModifySavesEverywhereOrNothing) {
    // Only checked: validated, nothing written.
    EXPECT_EQ(cli_modify_resource("ip1", "type", "ipv6", 1), CLI_SUCCESS);
    // The same change is saved further down with a last argument of 0; here it must pass and leave
    // no trace on any node.
    expect_everywhere(cvha::HASERVICES_XML, kConfig);
    struct Case {
        const char* rsc;
        const char* attr;
        const char* value;
        int rc;
        std::string err;
    };
    // Each row fails for its own reason: an unknown name, an instance instead of a resource, a
    // prefix asked of an IPv4 address, and disabling app1 while a resdep member ties it to fs.
    const Case refused[] = {
        {"nope", "enable", "no", CLI_CONF_NOT_EXIST, "Warning: The resource 'nope' does not exist.\n"},
        {"web_0", "name", "x", CLI_FAIL, "Warning: 'web_0' is not a resource.\nERROR: Modify resource failed.\n"},
        {"ip1", "n1 netprefix", "64", CLI_FAIL,
         "ERROR: The attribute 'netprefix' does not exist.\nERROR: Modify resource failed.\n"},
        {"app1", "enable", "no", CLI_FAIL,
         "Warning: Dependencies exist from/to the resource, cannot modify this property.\n"
         "ERROR: Modify resource failed.\n"},
    };
    // A check-only run must refuse with the same code and messages as a real one, so that its
    // answer can be used as a forecast.
    for (int check : {0, 1}) {
        for (const Case& c : refused) {
            SCOPED_TRACE(testing::Message() << c.rsc << " " << c.attr << " check " << check);
            Outcome r = run([&] { return cli_modify_resource(c.rsc, c.attr, c.value, check); });
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.err, c.err);
            expect_everywhere(cvha::HASERVICES_XML, kConfig);
        }
    }

    ASSERT_EQ(cli_modify_resource("ip1", "type", "ipv6", 0), CLI_SUCCESS);
    const std::string saved = local();
    EXPECT_NE(saved.find("<member nodename=\"n2\" PubNICResName=\"eth0\" ipaddr=\"\" netprefix=\"64\"/>"),
              std::string::npos)
        << saved;
    expect_everywhere(cvha::HASERVICES_XML, saved);

    // A node that cannot be reached: the change is undone here too.
    n3_.stop();
    // The change itself is valid, so the failure comes from the stopped n3 and not from the value.
    Outcome r = run([] { return cli_modify_resource("app2", "critical", "no", 0); });
    EXPECT_EQ(r.rc, CLI_FAIL);
    EXPECT_NE(r.err.find("ERROR: Modify resource failed.\n"), std::string::npos) << r.err;
    // The state to return to is the last saved one, which includes the IPv6 change, not kConfig.
    EXPECT_EQ(local(), saved);
}

TEST_F(ResourceCommands, ShowPrintsTheResourceOrRefuses) {
    CaptureStdout();
    // Standard output is captured around run, whose Outcome supplies the return code and the error
    // text.
    Outcome r = run([] { return cli_check_resource_exist("fs"); });
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(r.rc, CLI_SUCCESS);
    EXPECT_NE(out.find("s:/e"), std::string::npos) << out;
    // Showing an instance is refused with CLI_FAIL, whereas trying to delete one gives
    // CLI_CONF_NOT_EXIST.
    r = run([] { return cli_check_resource_exist("web_0"); });
    EXPECT_EQ(r.rc, CLI_FAIL);
    EXPECT_EQ(r.err, "Warning: The resource 'web_0' does not exist.\n");
}

}  // namespace
