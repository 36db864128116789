/*
 * Checks the validators of the service configuration by running them on a sample file and on small
 * documents built from attribute strings. A validator is given either a node of a loaded document
 * or a null node and a name, which it looks up in the file at the fixed path. Tests therefore
 * rewrite or remove that file to set the input, and keep the document alive while they use its
 * nodes. Result codes keep a wrong configuration, a name not found and input that cannot be judged
 * apart, and the captured standard error shows which messages verbose mode adds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/config_check.h"
#include "common/paths.h"
#include "common/tests/haservices_fixture.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

// Complete service attributes; a test adds its own children.
const std::string kSrvAttrs =
    R"(enabled="yes" starttimeout="60" stoptimeout="60" checkinterval="10" checktimeout="10" maxerrcount="1" )"
    R"(maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1")";
const std::string kApp = R"(enable="yes" critical="yes" script="/bin/true" faultonchecktimeouts="1")";
// The address sits on the IP element itself, which is the form without members.
const std::string kIp =
    R"(enable="yes" critical="yes" type="ipv4" ipaddr="192.0.2.20" netmask="255.255.255.0" netprefix="24" )"
    R"(PubNICResName="nic")";
// networkhostip is empty on purpose: rows built on this string still expect 0, so an empty value
// there is accepted.
const std::string kNic = R"(enable="yes" critical="yes" type="single" networkhostip="")";

// Adds the two attributes kSrvAttrs lacks, name and multinstance, so that a test can vary them.
// Empty children give a service without resources.
std::string service(const std::string& name, const std::string& children, const std::string& multi = "no") {
    return "<service name=\"" + name + "\" multinstance=\"" + multi + "\" " + kSrvAttrs + ">" + children +
           "</service>";
}

class ConfigCheck : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HASERVICES_XML, fixture::kHaservices);
    }
};

TEST_F(ConfigCheck, ResourcesOfTheSampleFile) {
    // 0 is valid, 1 is a fault in the resource, and 2 means that no resource has the name. Input
    // that cannot be judged gives -1, as the calls after the table show.
    const struct {
        const char* name;
        int expected;
    } rows[] = {
        {"nic1", 0},    // two interfaces on each member
        {"nic2", 0},    // members interleaved with comments
        {"nic3", 0},
        {"nic4", 1},    // one interface against two
        {"ip1", 0},
        {"ip6", 0},     // member-less IPv6 form
        {"ip9", 0},     // comment children only: no member to judge
        {"fs1", 0},     // empty FsckOpt is allowed
        {"fs2", 0},     // absent attributes are not errors
        {"fs3", 1},     // empty notcheck
        {"raw1", 0},
        {"app1", 0},
        {"app2", 0},
        {"nosuch", 2},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ha_check_resource_config_valid(nullptr, r.name), r.expected) << r.name;
    }
    EXPECT_EQ(ha_check_resource_config_valid(nullptr, nullptr), -1);

    // The nodes below point into this document, so doc has to outlive them.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr db = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), "db");
    // An Instance is a child of the service but not a resource type, so it gives -1 rather than 1.
    EXPECT_EQ(ha_check_resource_config_valid(xml_get_child_node(db, "Instance", nullptr, nullptr), nullptr), -1);
    xmlNodePtr nic2 = xml_get_res_node_on_srv_node_by_name(db, "nic2");
    EXPECT_EQ(ha_check_resource_config_valid(nic2->children, nullptr), -1);  // a comment
    EXPECT_EQ(ha_check_resource_config_valid(nic2, nullptr), 0);

    unlink(cvha::HASERVICES_XML);
    // Without a file the answer is -1, not 2: the name could not be looked up at all.
    EXPECT_EQ(ha_check_resource_config_valid(nullptr, "ip1"), -1);
}

// Present but empty is the fault in many rows, while an absent attribute may pass: RawDisk with
// mode="" gives 1 and without mode 0. In the first row n1 has one device and n2 none, so the
// counts differ and the result is 1.
TEST_F(ConfigCheck, ResourceAttributeRules) {
    const struct {
        std::string element;
        int expected;
    } rows[] = {
        {"<PubNIC name=\"r\" " + kNic + "><member nodename=\"n1\" device=\"eth0\"/><member nodename=\"n2\"/></PubNIC>", 1},
        {"<PubNIC name=\"r\" " + kNic + "><member nodename=\"n1\" device=\"\"/></PubNIC>", 1},
        {"<PubNIC name=\"r\" " + kNic + "><member device=\"eth0\"/><member device=\"eth1\"/></PubNIC>", 0},
        // A device that does not split is not counted.
        {"<PubNIC name=\"r\" " + kNic + "><member device=\"eth0\"/><member device=\"'a b\"/></PubNIC>", 0},
        {"<PubNIC name=\"r\" enable=\"yes\" critical=\"yes\" type=\"\"/>", 1},
        {"<PubNIC name=\"\" enable=\"yes\" critical=\"yes\" type=\"single\"/>", 1},
        {"<IP name=\"r\" enable=\"yes\" critical=\"yes\" type=\"ipv4\"><member ipaddr=\"192.0.2.1\" netmask=\"x\" "
         "netprefix=\"\" PubNICResName=\"n\"/></IP>",
         1},
        {"<IP name=\"r\" enable=\"yes\" critical=\"\" type=\"ipv6\"><member ipaddr=\"2001:db8::1\" netmask=\"x\" "
         "netprefix=\"64\" PubNICResName=\"n\"/></IP>",
         1},
        {"<IP name=\"\" " + kIp + "/>", 0},  // member-less: name not examined
        {"<IP name=\"r\" enable=\"yes\" critical=\"yes\" type=\"ipv4\" ipaddr=\"\"/>", 1},
        {"<RawDisk name=\"r\" devfile=\"/dev/sdb\" mode=\"\"/>", 1},
        {"<RawDisk name=\"r\" devfile=\"/dev/sdb\"/>", 0},
        {"<Application name=\"r\" " + kApp + "/>", 0},
        {"<Application name=\"r\" script=\"/bin/true\" faultonchecktimeouts=\"\"/>", 1},
        {"<DiskMount name=\"r\" FsckOpt=\"\" options=\"\"/>", 1},
        {"<Unknown name=\"r\"/>", -1},
    };
    for (const auto& r : rows) {
        cvha_test::write_file(cvha::HASERVICES_XML, "<haservices>" + service("s", r.element) + "</haservices>");
        xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
        xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), "s");
        // Fetched by position because some rows have an empty name, which a lookup by name could
        // not use.
        EXPECT_EQ(ha_check_resource_config_valid(xml_get_res_node_by_index(srv, 0, nullptr), nullptr), r.expected)
            << r.element;
    }
}

// An unknown service gives 2 without a message even in verbose mode, so a caller that wants to
// report it has to act on the code.
TEST_F(ConfigCheck, ServicesOfTheSampleFile) {
    const struct {
        const char* name;
        int verbose;
        int expected;
        const char* printed;
    } rows[] = {
        {"web", 0, 0, ""},
        {"web", 1, 0, ""},
        {"db", 1, 0, ""},
        {"mirror", 0, 1, ""},
        {"mirror", 1, 1, "multi-instance service 'mirror' has no instances.\n"},
        {"nics", 0, 1, ""},
        {"nics", 1, 1, "The service nics has only NIC resource.\n"},
        {"broken", 1, 1, ""},  // empty nodelist: no message
        {"nosuch", 1, 2, ""},
    };
    for (const auto& r : rows) {
        // Capture starts before the call and ends after it in each round, so the text compared
        // belongs to this row alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ha_check_service_config_valid(nullptr, r.name, nullptr, r.verbose), r.expected)
            << r.name << " verbose " << r.verbose;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.printed) << r.name << " verbose " << r.verbose;
    }
    EXPECT_EQ(ha_check_service_config_valid(nullptr, nullptr, nullptr, 0), -1);
    unlink(cvha::HASERVICES_XML);
    EXPECT_EQ(ha_check_service_config_valid(nullptr, "web", nullptr, 0), -1);
}

TEST_F(ConfigCheck, ServiceRulesInBothVerboseModes) {
    // Fails through its empty enable attribute; the script is fine.
    const std::string bad_app = "<Application name=\"a1\" enable=\"\" script=\"/bin/true\"/>";
    const std::string good_ip = "<IP name=\"i1\" " + kIp + "/>";
    const std::string good_nic = "<PubNIC name=\"n1\" " + kNic + "><member device=\"eth0\"/></PubNIC>";
    const std::string good_app = "<Application name=\"a2\" " + kApp + "/>";
    // Its member refers to a2, the name of good_app, so the rows pair the two.
    const std::string instance = "<Instance id=\"1\" name=\"i\"><member name=\"a2\"/></Instance>";
    const struct {
        std::string body;
        std::string multi;
        // Name of a resource to judge the service without. Leaving out a1 makes a bad service
        // pass, while leaving out a2 when it is the sole resource gives -1.
        const char* leave_out;
        // A valid NIC is not enough for the quiet walk: good_nic with bad_app gives 1, but good_ip
        // with bad_app gives 0. With good_nic and a comment the result is -1, the code the
        // resource check gives for a comment.
        int quiet;  // result with verbose 0
        // Verbose mode is stricter as well as louder: one invalid resource makes the result 1
        // wherever it stands. The instance check still runs after the NIC message, so one service
        // can print both. An Instance with an empty id, or whose member has no name, does not
        // count, and multinstance "mirror" needs instances just as "yes" does.
        int loud;   // result with verbose 1
        std::string printed;
    } rows[] = {
        // One valid non-NIC resource passes the quiet walk; verbose names the bad one.
        {bad_app + good_ip, "no", nullptr, 0, 1, "Resource 'a1' is invalid, please check it.\n"},
        {good_ip + bad_app, "no", nullptr, 0, 1, "Resource 'a1' is invalid, please check it.\n"},
        {good_nic + bad_app, "no", nullptr, 1, 1, "Resource 'a1' is invalid, please check it.\n"},
        {good_nic + good_app, "no", nullptr, 0, 0, ""},
        {bad_app + good_ip, "no", "a1", 0, 0, ""},
        // Nothing left to examine.
        {good_app, "no", "a2", -1, -1, ""},
        {"", "no", nullptr, 1, 1, "The service s has no resource.\n"},
        {"<resdep/>", "no", nullptr, 1, 1, "The service s has only NIC resource.\n"},
        // A comment counts as an invalid resource and prints an empty name.
        {"<!-- note -->" + good_app, "no", nullptr, 0, 1, "Resource '' is invalid, please check it.\n"},
        {good_app + "<!-- note -->", "no", nullptr, 0, 1, "Resource '' is invalid, please check it.\n"},
        {good_nic + "<!-- note -->", "no", nullptr, -1, 1, "Resource '' is invalid, please check it.\n"},
        // Instances of multi-instance services.
        {good_app + instance, "yes", nullptr, 0, 0, ""},
        {good_app, "yes", nullptr, 1, 1, "multi-instance service 's' has no instances.\n"},
        {good_app + "<Instance id=\"\" name=\"i\"><member name=\"a2\"/></Instance>", "mirror", nullptr, 1, 1,
         "multi-instance service 's' has no instances.\n"},
        {good_app + "<Instance id=\"1\"><member/></Instance>", "yes", nullptr, 1, 1,
         "multi-instance service 's' has no instances.\n"},
        {good_nic, "yes", nullptr, 1, 1,
         "The service s has only NIC resource.\nmulti-instance service 's' has no instances.\n"},
    };
    for (const auto& r : rows) {
        cvha_test::write_file(cvha::HASERVICES_XML, "<haservices>" + service("s", r.body, r.multi) + "</haservices>");
        testing::internal::CaptureStderr();
        // The same file is judged twice, and the quiet run has to print nothing whatever its
        // result.
        EXPECT_EQ(ha_check_service_config_valid(nullptr, "s", r.leave_out, 0), r.quiet) << r.body;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.body;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ha_check_service_config_valid(nullptr, "s", r.leave_out, 1), r.loud) << r.body;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.printed) << r.body;
    }
    // Every required service attribute must not be empty; preferrednode may be.
    for (const char* attr : {"name", "multinstance", "enabled", "starttimeout", "stoptimeout", "checkinterval",
                             "checktimeout", "maxerrcount", "maxlockcount", "restartaftercheckfail", "startanyway",
                             "nodelist", "autostartlist"}) {
        cvha_test::write_file(cvha::HASERVICES_XML, "<haservices>" + service("s", good_app) + "</haservices>");
        xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
        // The lookup goes by name, so it has to come before the loop empties that attribute.
        xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), "s");
        // Shows that the service is valid beforehand, so the 1 below comes from the emptied
        // attribute.
        EXPECT_EQ(ha_check_service_config_valid(srv, nullptr, nullptr, 1), 0);
        // Changes the tree in memory and not the file, which is why the check gets the node
        // instead of a name.
        ASSERT_EQ(xml_modify_or_add_prop(srv, attr, ""), 0);
        EXPECT_EQ(ha_check_service_config_valid(srv, nullptr, nullptr, 1), 1) << attr;
    }
    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices>" + service("s", good_app) + "</haservices>");
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), "s");
    // kSrvAttrs has no preferrednode, so this call adds the attribute, empty.
    ASSERT_EQ(xml_modify_or_add_prop(srv, "preferrednode", ""), 0);
    EXPECT_EQ(ha_check_service_config_valid(srv, nullptr, nullptr, 0), 0);
}

TEST_F(ConfigCheck, NodeListMembership) {
    // Needs the privilege to set the host name, and changes it for the whole UTS namespace, not
    // just for this process. web lists n2, nics does not.
    ASSERT_EQ(sethostname("n2", 2), 0);
    EXPECT_EQ(ha_check_srv_on_local_node(nullptr, "web"), 1);
    EXPECT_EQ(ha_check_srv_on_local_node(nullptr, "nics"), 0);
    EXPECT_EQ(ha_check_srv_on_local_node(nullptr, nullptr), 0);
    testing::internal::CaptureStderr();
    // Failures also give 0 here, so a caller cannot tell them from a node that is not listed. The
    // capture just keeps the messages out of the test output.
    EXPECT_EQ(ha_check_srv_on_local_node(nullptr, "nosuch"), 0);
    EXPECT_EQ(ha_check_srv_on_local_node(nullptr, "broken"), 0);  // empty nodelist
    testing::internal::GetCapturedStderr();

    // The order of the names does not matter.
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "web", "n2 n1"), 0);
    testing::internal::CaptureStderr();
    // The check goes on after a miss: n9 and n10 are both reported, and n1 between them passes.
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "web", "n9 n1 n10"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "node 'n9' does not exist on the service nodelist.\n"
              "node 'n10' does not exist on the service nodelist.\n");
    // Whole names only: n1 does not cover n10.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "nics", "n10"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "web", ""), -1);
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "web", nullptr), -1);
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, nullptr, "n1"), -1);
    // An empty nodelist is an error here, although the local-node check above answers 0 for the
    // same service.
    EXPECT_EQ(ha_check_nodes_on_srv_nodelist(nullptr, "broken", "n1"), -1);
}

// 0 means that a dependency exists and 1 that there is none, so the result must not be used as a
// truth value. A file that is not well formed gives -1, like a missing one.
TEST_F(ConfigCheck, ServiceDependencyPresence) {
    EXPECT_EQ(ha_check_srvdep_exist(), 0);
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices>" + service("s", "") + "</haservices>");
    EXPECT_EQ(ha_check_srvdep_exist(), 1);
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><broken></haservices>");
    EXPECT_EQ(ha_check_srvdep_exist(), -1);
    unlink(cvha::HASERVICES_XML);
    EXPECT_EQ(ha_check_srvdep_exist(), -1);
}

// 3 means that key and value match, 2 that they do not, and -1 that the key is null or the list
// empty. A value matches as the whole text or as one whole word of it; a null value asks for the
// key alone.
TEST(KvList, KeyAndValueMatches) {
    const std::vector<kv_t> list = {{"mirror", "r0 r1"}, {"snmp", "1"}, {"mirror", "r7"}};
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirror", "r1"), 3);  // second word
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirror", "r0 r1"), 3);
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirror", "r7"), 3);  // a later pair
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirror", nullptr), 3);
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirror", "r"), 2);
    // r1 is in the list, but under mirror: key and value have to match in the same pair.
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "snmp", "r1"), 2);
    // Keys are compared whole, so a leading part finds nothing.
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, "mirr", nullptr), 2);
    EXPECT_EQ(ha_check_kvlist_kv_exist(list, nullptr, "r1"), -1);
    EXPECT_EQ(ha_check_kvlist_kv_exist({}, "mirror", "r1"), -1);
}

}  // namespace
