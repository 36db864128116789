// Service commands on a three-node loopback cluster: add, delete and modify
// leave the same file on every node or change nothing, with their results
// and messages; and the all-enabled query.
#include "admin/srv_cmds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/cli_display.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/xml.h"

namespace {


using admin_test::Outcome;
using admin_test::run;

// The services are chosen so each outcome has a subject. web carries an Application and an
// Instance, so deleting it must take nested elements along. front is the parent and db the child
// of the one srvdep member, so neither can be deleted, and db cannot be disabled while front is
// enabled. web and CvhaService stand in no dependency and can go.
const char* kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "  <service name=\"web\" multinstance=\"\" enabled=\"yes\" starttimeout=\"60\" stoptimeout=\"120\" "
    "checkinterval=\"30\" checktimeout=\"60\" maxerrcount=\"1\" maxlockcount=\"0\" restartaftercheckfail=\"no\" "
    "startanyway=\"no\" nodelist=\"n1 n2\" autostartlist=\"n1\" preferrednode=\"\">\n"
    "    <Application name=\"app\" displayname=\"app\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\" "
    "faultonchecktimeouts=\"0\"/>\n"
    "    <Instance id=\"0\" name=\"web_0\" nodelist=\"n1\">\n"
    "      <member name=\"app\"/>\n"
    "    </Instance>\n"
    "  </service>\n"
    "  <service name=\"db\" enabled=\"yes\" nodelist=\"n1 n2\"/>\n"
    "  <service name=\"CvhaService\" enabled=\"yes\" nodelist=\"n1 n2\"/>\n"
    "  <service name=\"front\" enabled=\"yes\" nodelist=\"n1 n2\"/>\n"
    "  <srvdep>\n"
    "    <member parent=\"front\" child=\"db\" relationship=\"local\" dependency-type=\"forced\"/>\n"
    "  </srvdep>\n"
    "</haservices>\n";

class ServiceCommands : public admin_test::ClusterTest {
protected:
    // Each test begins without a services file: nothing here writes one, so a test that needs
    // services calls write_config itself.
    void SetUp() override {
        admin_test::ClusterTest::SetUp();
        com_product_type = 1;
        start_peers();
    }
    // Seeds every node with the same bytes, so a later expect_everywhere against that text shows
    // that a refused command wrote nowhere. local reads this node's copy only.
    void write_config(const std::string& text) { write_everywhere(cvha::HASERVICES_XML, text); }
    std::string local() { return cvha_test::read_file(cvha::HASERVICES_XML); }
};

TEST_F(ServiceCommands, AddCreatesTheFileAndWritesTheDefaultsEverywhere) {
    // Guards the point of the test: the file must come from the add, not from an earlier write.
    ASSERT_FALSE(std::filesystem::exists(cvha::HASERVICES_XML));
    ASSERT_EQ(cli_add_service("web"), CLI_SUCCESS);
    // The whole text is compared, so attribute order, indentation and the self-closing element all
    // count. A new service starts enabled but with empty node lists.
    const std::string want =
        "<?xml version=\"1.0\"?>\n<haservices>\n"
        "  <service name=\"web\" multinstance=\"\" enabled=\"yes\" starttimeout=\"60\" stoptimeout=\"120\" "
        "checkinterval=\"30\" checktimeout=\"60\" maxerrcount=\"1\" maxlockcount=\"0\" restartaftercheckfail=\"no\" "
        "startanyway=\"no\" nodelist=\"\" autostartlist=\"\" preferrednode=\"\"/>\n"
        "</haservices>\n";
    expect_everywhere(cvha::HASERVICES_XML, want);

    // A duplicate name has its own code, CLI_CONF_EXIST rather than CLI_FAIL, and must not append
    // a second element.
    Outcome r = run([] { return cli_add_service("web"); });
    EXPECT_EQ(r.rc, CLI_CONF_EXIST);
    EXPECT_EQ(r.err, "Warning: web already exist.\n");
    expect_everywhere(cvha::HASERVICES_XML, want);
}

TEST_F(ServiceCommands, AddRefusesBadNames) {
    write_config(kConfig);
    // 131 is the limit itself and 132 one past it. Both hold legal letters alone, so length is the
    // one possible ground for refusal.
    const std::string longest(131, 'a');
    const std::string too_long(132, 'a');
    struct Case {
        std::string name;
        std::string err;
    };
    // Each refusal prints two lines: the specific reason, then the common "Add service failed"
    // line.
    const Case cases[] = {
        {"my web", "The value must be make up by a-z, A-Z, 0-9, '-' and '_'.\nWarning: Add service failed.\n"},
        {"", "The name can't be empty.\nWarning: Add service failed.\n"},
        {too_long, "Warning: The max service name length is 131.\nWarning: Add service failed.\n"},
    };
    for (const Case& c : cases) {
        Outcome r = run([&] { return cli_add_service(c.name.c_str()); });
        EXPECT_EQ(r.rc, CLI_FAIL) << c.name;
        EXPECT_EQ(r.err, c.err);
        expect_everywhere(cvha::HASERVICES_XML, kConfig);
    }
    EXPECT_EQ(cli_add_service(nullptr), CLI_FAIL);
    // Comes after the refusals because it changes the file, which the loop compares with kConfig.
    ASSERT_EQ(cli_add_service(longest.c_str()), CLI_SUCCESS);
    // The closing quote in the searched text proves that the name was stored whole and not cut or
    // extended.
    EXPECT_NE(local().find("name=\"" + longest + "\""), std::string::npos);
}

TEST_F(ServiceCommands, DeleteRemovesTheServiceWithEverythingBelowIt) {
    write_config(kConfig);
    Outcome r = run([] { return cli_delete_service("nope"); });
    EXPECT_EQ(r.rc, CLI_CONF_NOT_EXIST);
    EXPECT_EQ(r.err, "Warning: The service 'nope' does not exist.\n");
    // db is a child and front a parent, so this covers both directions of a dependency.
    for (const char* in_dep : {"db", "front"}) {
        r = run([&] { return cli_delete_service(in_dep); });
        EXPECT_EQ(r.rc, CLI_CONF_EXIST);
        EXPECT_EQ(r.err, std::string("Warning: Dependencies exist from/to the service '") + in_dep +
                             "', cannot delete it.\n");
    }
    expect_everywhere(cvha::HASERVICES_XML, kConfig);

    ASSERT_EQ(cli_delete_service("web"), CLI_SUCCESS);
    ASSERT_EQ(cli_delete_service("CvhaService"), CLI_SUCCESS);
    const std::string after = local();
    // The bare words reach further than the service element: "web" would also match the instance
    // name web_0, and "app" the Application's name and the Instance's member.
    EXPECT_EQ(after.find("web"), std::string::npos) << after;
    EXPECT_EQ(after.find("app"), std::string::npos) << after;
    EXPECT_EQ(after.find("CvhaService"), std::string::npos) << after;
    EXPECT_NE(after.find("<service name=\"db\""), std::string::npos) << after;
    // This node's result serves as the reference, so the peers must match it byte for byte.
    expect_everywhere(cvha::HASERVICES_XML, after);

    // Without the file the answer is CLI_FAIL, distinct from CLI_CONF_NOT_EXIST for a name missing
    // from an existing file.
    std::filesystem::remove(cvha::HASERVICES_XML);
    r = run([] { return cli_delete_service("db"); });
    EXPECT_EQ(r.rc, CLI_FAIL);
    EXPECT_EQ(r.err, "Warning: HA service configure file does not exist.\n");
}

TEST_F(ServiceCommands, ModifySavesEverywhereOrNothing) {
    write_config(kConfig);
    // Only checked: nothing written.
    EXPECT_EQ(cli_modify_service("web", "starttimeout", "30", 1), CLI_SUCCESS);
    expect_everywhere(cvha::HASERVICES_XML, kConfig);
    struct Case {
        const char* srv, *attr, *value;
        int rc;
        std::string err;
    };
    // 1201 is one past the upper bound. An empty maxlockcount is refused although 0 is in range.
    // An unknown service gets its own code and no closing "Modify service failed" line. The db row
    // is refused because front, which depends on it, is enabled.
    const Case refused[] = {
        {"web", "starttimeout", "1201", CLI_FAIL,
         "Warning: The value must be between 20 and 1200.\nError: Modify service failed.\n"},
        {"web", "maxlockcount", "", CLI_FAIL,
         "Warning: The value must be between 0 and 10.\nError: Modify service failed.\n"},
        {"web", "nodelist", "n1", CLI_FAIL, "Warning: The attribute 'nodelist' can't modify.\nError: Modify service failed.\n"},
        {"nope", "enabled", "no", CLI_CONF_NOT_EXIST, "Warning: The service 'nope' does not exist.\n"},
        {"db", "enabled", "no", CLI_FAIL,
         "Warning: Enabled services depend on service db. Take them disabled first.\nError: Modify service failed.\n"},
    };
    // Check-only and saving calls must refuse alike, with the same code and text, and a refused
    // save must leave every node untouched.
    for (int check : {0, 1}) {
        for (const Case& c : refused) {
            SCOPED_TRACE(testing::Message() << c.srv << " " << c.attr << " " << c.value << " check " << check);
            Outcome r = run([&] { return cli_modify_service(c.srv, c.attr, c.value, check); });
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.err, c.err);
            expect_everywhere(cvha::HASERVICES_XML, kConfig);
        }
    }
    EXPECT_EQ(cli_modify_service("web", nullptr, "1", 0), CLI_FAIL);

    // The widest time-out reads back whole.
    ASSERT_EQ(cli_modify_service("web", "starttimeout", "1200", 0), CLI_SUCCESS);
    // Becomes the baseline for the undo below, which must return to this state and not to kConfig.
    const std::string saved = local();
    expect_everywhere(cvha::HASERVICES_XML, saved);
    srv_attr_t rec;
    ASSERT_EQ(ha_read_srv_attr_info(nullptr, "web", &rec), 0);
    // All four digits must survive the trip through the file; a value cut to three would read 120,
    // itself a valid time-out.
    EXPECT_EQ(rec.starttimeout, "1200");

    // A node that cannot be reached: the change is undone here too.
    n2_.stop();
    // 60 differs from the stored 30, so a change left behind on this node would show in the final
    // comparison.
    Outcome r = run([] { return cli_modify_service("web", "checkinterval", "60", 0); });
    EXPECT_EQ(r.rc, CLI_FAIL);
    // Searches for the line instead of comparing the whole text, leaving room for other messages
    // about the failed node.
    EXPECT_NE(r.err.find("Error: Modify service failed.\n"), std::string::npos) << r.err;
    EXPECT_EQ(local(), saved);
}

TEST_F(ServiceCommands, AllServicesEnabled) {
    EXPECT_EQ(check_all_srv_enabled(), 0);  // no file
    // A plain local write is enough here, as the query is checked against this node's file.
    cvha_test::write_file(cvha::HASERVICES_XML, kConfig);
    EXPECT_EQ(check_all_srv_enabled(), 1);
    // The "no" on b makes the answer 0 even though a is enabled.
    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices><service name=\"a\" enabled=\"yes\"/><service name=\"b\" enabled=\"no\"/>"
                          "<service name=\"c\"/></haservices>");
    EXPECT_EQ(check_all_srv_enabled(), 0);
    // Upper-case NO does not count as disabled, so the comparison is case-sensitive.
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><service name=\"a\" enabled=\"NO\"/></haservices>");
    EXPECT_EQ(check_all_srv_enabled(), 1);
    // The element is never closed, so the document does not parse; the answer is 0, as for a
    // missing file.
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices>");
    EXPECT_EQ(check_all_srv_enabled(), 0);
}

}  // namespace
