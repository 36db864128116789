// Display printers and return codes: every printer's standard output against
// a golden file, headers only on standard error, and the missing-file and
// missing-service refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "admin/cli_display.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each printer writes to the real standard output and error; capture collects both, and the tests
// compare them with literal text or with files below this golden directory. Input reaches the
// printers in two ways. The property printers take an element, which Fragment parses and keeps
// alive, while the service, dependency and ha.cf displays read their configuration file
// themselves, so those tests write it into the sandbox first. Within a test the missing-file case
// therefore has to run before the write.
const std::filesystem::path kGolden = std::filesystem::path(CVHA_TESTS_DIR) / "golden";

// A file that cannot be opened gives an empty string and no error, so a mistyped name shows up
// only later, as a failed comparison or an unparsed fragment.
std::string golden(const std::string& rel) {
    std::ifstream in(kGolden / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Captured {
    std::string out, err;
};

// gtest allows one capture per stream at a time, so f must not capture anything itself. When an
// EXPECT inside f fails, its message goes to standard output and ends up in out as well.
Captured capture(const std::function<void()>& f) {
    CaptureStdout();
    CaptureStderr();
    f();
    std::fflush(stdout);
    Captured c;
    c.out = GetCapturedStdout();
    c.err = GetCapturedStderr();
    return c;
}

// A document holding one element parsed from a golden fragment.
struct Fragment {
    // xml_get_doc takes a path, hence the detour through a file. Each Fragment overwrites the same
    // one, which is fine because the tree is already in memory by then.
    explicit Fragment(const std::string& xml) {
        cvha_test::write_file("/tmp/fragment.xml", xml);
        doc = xml_get_doc("/tmp/fragment.xml");
    }
    // The node belongs to doc and is valid only as long as this Fragment lives.
    xmlNodePtr node() const { return xml_get_root_node(doc.get()); }
    xml_doc_ptr doc;
};

// web has one resource of each of four kinds, plus resdep and Instance children that must not be
// listed as resources. The last srvdep member names mail, which has no service element here.
const char* kServices = R"(<?xml version="1.0"?>
<haservices>
  <service name="web" multinstance="no" enabled="yes" nodelist="n1 n2" autostartlist="n1">
    <PubNIC name="nic" type="single"><member nodename="n1" device="eth0"/></PubNIC>
    <Application name="app" script="/bin/true"/>
    <DiskMount name="dm" device="/dev/sdb1"/>
    <IP name="ip4" type="ipv4" ipaddr="203.0.113.20"/>
    <resdep>
      <member parent="dm" child="app"/>
      <member parent="ip4" child="app"/>
    </resdep>
    <Instance id="0" name="i0"><member name="app"/></Instance>
  </service>
  <service name="db" multinstance="no" enabled="yes"/>
  <srvdep>
    <member parent="db" child="web" relationship="local" dependency-type="fixed"/>
    <member parent="web" child="mail" relationship="global" dependency-type="forced"/>
  </srvdep>
</haservices>
)";

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

TEST_F(DisplayTest, ReturnCodesAndExitStatuses) {
    auto c = capture([] { print_return_code_table(); });
    EXPECT_EQ(c.out, golden("display/return_codes.out"));
    EXPECT_EQ(cli_exit_status(CLI_FAIL), 255);
    EXPECT_EQ(cli_exit_status(CLI_CANCEL), 255);
    for (int code : {0, 1, 2, 5, 6, 8, CLI_MIRROR_OFFLINE, CLI_NOT_RUNNING}) {
        EXPECT_EQ(cli_exit_status(code), code);
    }
}

struct PropertyCase {
    // Usually a file in the golden directory. Two values are switches instead: "" selects the
    // edited diskmount text and "ip_plain" the literal IP element.
    const char* fragment;
    std::function<void(xmlNodePtr)> printer;
    const char* header;
    const char* expected;
};

TEST_F(DisplayTest, PropertyPrintersMatchGoldenOutput) {
    // The fragment has to contain the options attribute: 13 is the length of that text with its
    // leading space, and if find came back with npos, replace would throw.
    std::string dm = golden("diskmount.xml");
    // Without options the line is left out and limitation follows.
    dm.replace(dm.find(" options=\"rw\""), 13, "");
    const std::string ip_plain =
        R"(<IP name="ipx" enable="yes" critical="yes" type="ipv4" ipaddr="203.0.113.20" netmask="255.255.255.0" PubNICResName="nic"/>)";
    const PropertyCase cases[] = {
        {"service.xml", print_srv_properties, "Property information of 'web':\n", "display/service.out"},
        {"", print_diskmount_properties, "DiskMount resource 'dm' property information:\n",
         "display/diskmount_no_options.out"},
        {"rawdisk.xml", print_raw_properties, "RawDisk resource 'raw' property information:\n", "display/rawdisk.out"},
        {"application.xml", print_app_properties, "APP resource 'app' property information:\n",
         "display/application.out"},
        {"pubnic_multiple.xml", print_nic_member_properties, "NIC resource 'nic_multi' property information:\n",
         "display/pubnic.out"},
        {"ip_ipv4.xml", print_ip_member_properties, "IP resource 'ip4' property information:\n", "display/ip.out"},
        {"ip_plain", print_ip_member_properties, "IP resource 'ipx' property information:\n",
         "display/ip_no_member.out"},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.expected);
        std::string xml = std::string(pc.fragment) == "" ? dm
                          : std::string(pc.fragment) == "ip_plain" ? ip_plain
                                                                    : golden(pc.fragment);
        Fragment f(xml);
        // print_app_properties is silent for a null node, so without this check a fragment that
        // failed to parse could look like a mere golden mismatch.
        ASSERT_NE(f.node(), nullptr);
        auto c = capture([&] { pc.printer(f.node()); });
        EXPECT_EQ(c.out, golden(pc.expected));
        EXPECT_EQ(c.err, pc.header);
    }
    // A missing element prints nothing.
    auto c = capture([] { print_app_properties(nullptr); });
    EXPECT_EQ(c.out + c.err, "");
}

TEST_F(DisplayTest, ServiceInfo) {
    // capture takes a void function and returns only text, so the return code has to be checked
    // inside the lambda.
    auto c = capture([] { EXPECT_EQ(print_service_info("web"), -1); });
    EXPECT_EQ(c.err, "Warning: HA service configure file does not exist.\n");
    cvha_test::write_file(cvha::HASERVICES_XML, kServices);
    c = capture([] { EXPECT_EQ(print_service_info("nope"), -1); });
    EXPECT_EQ(c.err, "Warning: The service 'nope' does not exist.\n");
    c = capture([] { EXPECT_EQ(print_service_info("web"), 0); });
    EXPECT_EQ(c.err,
              "Information of service 'web':\nProperty information of 'web':\nResource information of 'web':\n");
    // Headers go to standard error, so standard output holds just two blocks, each closed by an
    // empty line: the properties, then the resources in document order.
    EXPECT_EQ(c.out, "\tenabled: yes\n\tmultinstance: no\n\tnodelist: n1 n2\n\tautostartlist: n1\n\n"
                     "\tnic\n\tapp\n\tdm\n\tip4\n\n");
}

TEST_F(DisplayTest, DependencyDisplays) {
    auto c = capture([] { EXPECT_EQ(com_display_service_dependencies(), -1); });
    EXPECT_EQ(c.err, "Warning: HA service configure file does not exist.\n");
    cvha_test::write_file(cvha::HASERVICES_XML, kServices);
    c = capture([] { EXPECT_EQ(com_display_service_dependencies(), 0); });
    EXPECT_EQ(c.out, golden("display/srvdep.out"));
    c = capture([] { EXPECT_EQ(com_display_resource_dependencies(), 0); });
    EXPECT_EQ(c.out, golden("display/resdep.out"));

    // A document without srvdep or resdep is no failure: both calls return 0, unlike the -1 for a
    // missing file. They share one capture, so their two lines arrive joined.
    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices><service name=\"a\"><Application name=\"x\"/></service></haservices>\n");
    c = capture([] {
        EXPECT_EQ(com_display_service_dependencies(), 0);
        EXPECT_EQ(com_display_resource_dependencies(), 0);
    });
    EXPECT_EQ(c.out, "No service dependency information.\nNo resource dependency information.\n");
}

TEST_F(DisplayTest, ClusterConfiguration) {
    EXPECT_EQ(print_hacf(), -1);
    cvha_test::write_file(cvha::HA_CF, "# comment\nkeepalive 2\nnode n1\nnode n2\nucast eth0 203.0.113.2\n");
    auto c = capture([] { EXPECT_EQ(print_hacf(), 0); });
    EXPECT_EQ(c.out, golden("display/hacf.out"));
}

}  // namespace
