// haservices.xml writers: every writer's element against a golden fragment,
// the replacement and failure rules, and the writers that save the file,
// on a loopback cluster (n1 here, n2 and n3 served by ravden).
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "admin/haservices_writer.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::filesystem::path kGolden = std::filesystem::path(CVHA_TESTS_DIR) / "golden";

// A file that cannot be opened gives an empty string, not an error, so a missing golden file shows
// up as a mismatch against the full generated text. Binary mode keeps the line ends exactly as
// stored.
std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The element as libxml2 prints it indented; compared with golden/<name>.
// CVHA_UPDATE_GOLDEN=1 rewrites the golden file instead.
void expect_golden(xmlNodePtr node, const std::string& name) {
    // ASSERT in a void helper leaves only the helper. The failure is recorded, but the calling
    // test goes on with its next line.
    ASSERT_NE(node, nullptr) << name;
    xmlBufferPtr buf = xmlBufferCreate();
    // Level 0 starts the indentation at the left edge however deep the node sits in its document,
    // so a fragment does not depend on its parents. Format 1 asks for the indented form.
    xmlNodeDump(buf, node->doc, node, 0, 1);
    // The buffer owns the memory behind xmlBufferContent, so the text has to be copied before
    // xmlBufferFree.
    std::string text = reinterpret_cast<const char*>(xmlBufferContent(buf));
    xmlBufferFree(buf);
    // The dump ends right after the closing tag. The golden files end in a newline, so one is
    // added here.
    text += "\n";
    const auto path = kGolden / name;
    // Only the presence of the variable counts: an empty value or 0 also switches to rewriting. In
    // that mode nothing is compared, so the check passes whatever the writer produced.
    if (std::getenv("CVHA_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, read_all(path)) << name;
}

// Malformed text gives a null document, which the caller has to check for. Dropping blank text
// nodes matters for the golden tests, because libxml2 does not indent an element that has text
// among its children.
xml_doc_ptr parse(const std::string& text) {
    return xml_doc_ptr(xmlReadMemory(text.data(), static_cast<int>(text.size()), "mem", nullptr,
                                     XML_PARSE_NOBLANKS | XML_PARSE_NONET));
}

// A complete record for a single-instance service, so that a test changes just the fields it is
// about. The lists hold one node name per entry, and preferrednode is empty on purpose to cover an
// empty list.
srv_attr_t service(const std::string& name) {
    srv_attr_t s;
    s.name = name;
    s.multinstance = "no";
    s.enabled = "yes";
    s.starttimeout = "60";
    s.stoptimeout = "1200";
    s.checkinterval = "30";
    s.checktimeout = "60";
    s.maxerrcount = "1";
    s.maxlockcount = "0";
    s.restartaftercheckfail = "no";
    s.startanyway = "no";
    s.nodelist = {"n1", "n2"};
    s.autostartlist = {"n1"};
    s.preferrednode = {};
    return s;
}

// A "multiple" NIC carries both interfaces of a node in one string separated by a space. The other
// type names one interface per node.
nic_attr_t nic(const std::string& name, const std::string& type) {
    nic_attr_t n;
    n.name = name;
    n.critical = "yes";
    n.enable = "yes";
    n.type = type;
    n.networkhostip = "0.0.0.0";
    if (type == "multiple") n.members = {{"n1", "eth0 eth1"}, {"n2", "eth0 eth1"}};
    else n.members = {{"n1", "eth0"}, {"n2", "eth0"}};
    return n;
}

// Both variants give the same address to n1 and n2. In the IPv4 one the interface differs (eth0 on
// n1, eth1 on n2), so a writer that reused the first member's interface would not match its
// fragment. The IPv6 members still carry an IPv4 netmask beside the 64.
ip_attr_t ip(const std::string& name, const std::string& type) {
    ip_attr_t i;
    i.name = name;
    i.critical = "yes";
    i.enable = "no";
    i.type = type;
    if (type == "ipv6") {
        i.members = {{"n1", "eth0", "2001:db8:3::10", "255.255.255.0", "64"},
                     {"n2", "eth0", "2001:db8:3::10", "255.255.255.0", "64"}};
    } else {
        i.members = {{"n1", "eth0", "203.0.113.10", "255.255.255.0", "24"},
                     {"n2", "eth1", "203.0.113.10", "255.255.255.0", "24"}};
    }
    return i;
}

diskmount_attr_t diskmount(const std::string& name) {
    diskmount_attr_t d;
    d.name = name;
    d.critical = "yes";
    d.enable = "yes";
    d.user = "root";
    d.group = "root";
    d.mode = "755";
    d.limitation = "90";
    d.stopWhenRO = "yes";
    d.fstype = "ext3";
    d.type = "disk";
    d.device = "/dev/sdb1";
    d.mountpoint = "/data";
    d.options = "rw";
    d.FsckOpt = "no";
    d.NetStorage = "no";
    d.notcheck = "no";
    return d;
}

raw_attr_t rawdisk(const std::string& name) {
    raw_attr_t r;
    r.name = name;
    r.critical = "no";
    r.enable = "yes";
    r.devfile = "/etc/ha.d/raw.list";
    r.user = "oracle";
    r.group = "dba";
    r.mode = "0660";
    return r;
}

app_attr_t app(const std::string& name, const std::string& script) {
    app_attr_t a;
    a.name = name;
    a.critical = "yes";
    a.enable = "yes";
    a.script = script;
    a.faultonchecktimeouts = "0";
    return a;
}

// Every test gets a new document in memory with one service, "web", already written. Nothing here
// touches a configuration file.
class Writers : public ::testing::Test {
protected:
    void SetUp() override {
        doc_ = parse("<haservices/>");
        root_ = xml_get_root_node(doc_.get());
        auto s = service("web");
        // The third argument receives the service element, and the tests hang their resources on
        // it. A fatal failure in SetUp keeps the test body from running, so srv_ is not used when
        // it was never set.
        ASSERT_EQ(write_service_to_xml(root_, &s, &srv_), 0);
    }
    // doc_ owns the whole tree. root_ and srv_ only point into it and become invalid when it is
    // freed.
    xml_doc_ptr doc_;
    xmlNodePtr root_ = nullptr;
    xmlNodePtr srv_ = nullptr;
};

TEST_F(Writers, EveryElementMatchesItsGoldenFragment) {
    // The service is compared before it has children. Later the dump would include every resource
    // added below it.
    expect_golden(srv_, "service.xml");

    auto n1 = nic("nic_single", "single");
    ASSERT_EQ(write_nic_to_xml(srv_, &n1), 0);
    // A new resource goes to the end of the service, so the last child is the one just written.
    // Each compare therefore has to follow its own write directly.
    expect_golden(xmlGetLastChild(srv_), "pubnic_single.xml");
    auto n2 = nic("nic_multi", "multiple");
    ASSERT_EQ(write_nic_to_xml(srv_, &n2), 0);
    expect_golden(xmlGetLastChild(srv_), "pubnic_multiple.xml");

    auto i4 = ip("ip4", "ipv4");
    ASSERT_EQ(write_ip_to_xml(srv_, &i4), 0);
    expect_golden(xmlGetLastChild(srv_), "ip_ipv4.xml");
    auto i6 = ip("ip6", "ipv6");
    ASSERT_EQ(write_ip_to_xml(srv_, &i6), 0);
    expect_golden(xmlGetLastChild(srv_), "ip_ipv6.xml");

    auto d = diskmount("dm");
    ASSERT_EQ(write_diskmount_to_xml(srv_, &d), 0);
    expect_golden(xmlGetLastChild(srv_), "diskmount.xml");
    auto r = rawdisk("raw");
    ASSERT_EQ(write_rawdisk_to_xml(srv_, &r), 0);
    expect_golden(xmlGetLastChild(srv_), "rawdisk.xml");
    auto a = app("app", "/etc/ha.d/resource.d/my app.sh");
    ASSERT_EQ(write_app_to_xml(srv_, &a), 0);
    expect_golden(xmlGetLastChild(srv_), "application.xml");

    resdep_pair_t rd{"dm", "app"};
    ASSERT_EQ(write_resdep_member(srv_, &rd), 0);
    // Both pairs are written before the compare, so the fragment also covers a pair added when a
    // resdep element is already there.
    resdep_pair_t rd2{"ip4", "app"};
    ASSERT_EQ(write_resdep_member(srv_, &rd2), 0);
    expect_golden(xml_get_child_node(srv_, "resdep", nullptr, nullptr), "resdep.xml");

    instance_t inst{"inst0", "0", {"n1"}, {"ip4", "dm"}};
    ASSERT_EQ(write_instance(srv_, &inst), 0);
    // An instance without nodes is accepted by the writer. The rule that a new instance needs
    // nodes is enforced in init_instance_attr, not here.
    instance_t inst1{"inst1", "1", {}, {"app"}};
    ASSERT_EQ(write_instance(srv_, &inst1), 0);
    expect_golden(xml_get_child_node(srv_, "Instance", "id", "0"), "instance.xml");
    expect_golden(xml_get_child_node(srv_, "Instance", "id", "1"), "instance_no_nodes.xml");

    // Service dependencies hang on the root, not on a service. Neither "db" nor "mail" exists in
    // this document, so the writer does not require the services it names to be present.
    srvdep_pair_t sd{"db", "web", "local", "fixed"};
    ASSERT_EQ(write_srvdep_member(root_, &sd), 0);
    srvdep_pair_t sd2{"web", "mail", "global", "forced"};
    ASSERT_EQ(write_srvdep_member(root_, &sd2), 0);
    // The second pair has to join the existing srvdep element instead of opening another.
    EXPECT_EQ(xml_get_child_count(root_, "srvdep"), 1);
    expect_golden(xml_get_child_node(root_, "srvdep", nullptr, nullptr), "srvdep.xml");
}

TEST_F(Writers, ExistingServiceKeepsItsChildrenAndEmptyListsGiveEmptyValues) {
    auto a = app("app", "/bin/true");
    ASSERT_EQ(write_app_to_xml(srv_, &a), 0);
    // The pair names one resource on both sides and still gets 0: the writer does not reject a
    // resource that depends on itself.
    resdep_pair_t rd{"app", "app"};
    ASSERT_EQ(write_resdep_member(srv_, &rd), 0);
    instance_t inst{"i0", "0", {"n1"}, {"app"}};
    ASSERT_EQ(write_instance(srv_, &inst), 0);

    auto s = service("web");
    s.enabled = "no";
    s.nodelist.clear();
    s.autostartlist.clear();
    xmlNodePtr again = nullptr;
    ASSERT_EQ(write_service_to_xml(root_, &s, &again), 0);
    // The element is updated in place, not replaced, so pointers to the service taken earlier stay
    // valid.
    EXPECT_EQ(again, srv_);
    EXPECT_EQ(xml_get_child_count(root_, "service"), 1);
    // The three children are the Application, the resdep and the Instance written above.
    EXPECT_EQ(xml_get_child_count(srv_, nullptr), 3);
    EXPECT_EQ(xml_get_prop(srv_, "enabled"), "no");
    EXPECT_EQ(xml_get_prop(srv_, "nodelist"), "");
    EXPECT_EQ(xml_get_prop(srv_, "autostartlist"), "");
    EXPECT_EQ(xml_get_prop(srv_, "preferrednode"), "");
}

TEST_F(Writers, ResourceOfTheSameNameIsReplacedAndMovesLast) {
    auto a = app("shared", "/bin/true");
    ASSERT_EQ(write_app_to_xml(srv_, &a), 0);
    auto d = diskmount("other");
    ASSERT_EQ(write_diskmount_to_xml(srv_, &d), 0);
    // The name is the key within a service, whatever the element type. Before this write the
    // children are Application "shared" and DiskMount "other"; afterwards they are DiskMount
    // "other" and IP "shared".
    auto i = ip("shared", "ipv4");
    ASSERT_EQ(write_ip_to_xml(srv_, &i), 0);
    EXPECT_EQ(xml_get_child_count(srv_, "Application"), 0);
    ASSERT_EQ(xml_get_child_count(srv_, nullptr), 2);
    xmlNodePtr last = xmlGetLastChild(srv_);
    EXPECT_STREQ(reinterpret_cast<const char*>(last->name), "IP");
    EXPECT_EQ(xml_get_prop(last, "name"), "shared");
}

TEST_F(Writers, EmptyMemberListIsRefusedAndLeavesNothing) {
    auto n = nic("nic", "single");
    ASSERT_EQ(write_nic_to_xml(srv_, &n), 0);
    // The count is 1 here, from the valid NIC. Both refused writes have to leave it there, which
    // shows that no half-built element stays attached.
    const int before = xml_get_child_count(srv_, nullptr);

    auto empty_nic = nic("nic2", "single");
    empty_nic.members.clear();
    CaptureStderr();
    EXPECT_EQ(write_nic_to_xml(srv_, &empty_nic), -1);
    EXPECT_EQ(GetCapturedStderr(), "write_nic_to_xml: read node list error.\n");

    auto empty_ip = ip("ip", "ipv6");
    empty_ip.members.clear();
    CaptureStderr();
    EXPECT_EQ(write_ip_to_xml(srv_, &empty_ip), -1);
    EXPECT_EQ(GetCapturedStderr(), "write_ip_to_xml: read node list error.\n");
    EXPECT_EQ(xml_get_child_count(srv_, nullptr), before);
    EXPECT_EQ(xml_get_res_node_on_srv_node_by_name(srv_, "nic2"), nullptr);
    EXPECT_EQ(xml_get_res_node_on_srv_node_by_name(srv_, "ip"), nullptr);

    // The record is valid in this call and the parent is valid in the next, so each null argument
    // is tested by itself.
    EXPECT_EQ(write_nic_to_xml(nullptr, &n), -1);
    EXPECT_EQ(write_nic_to_xml(srv_, nullptr), -1);
    EXPECT_EQ(write_service_to_xml(nullptr, nullptr, nullptr), -1);
}

TEST_F(Writers, ExistingInstanceOnlyGainsMembers) {
    instance_t inst{"first", "3", {"n1"}, {"a"}};
    ASSERT_EQ(write_instance(srv_, &inst), 0);
    // The instance is matched by its id, 3. The new name and node list are ignored, and only the
    // members are taken over.
    instance_t again{"renamed", "3", {"n2"}, {"b", "a"}};
    ASSERT_EQ(write_instance(srv_, &again), 0);
    EXPECT_EQ(xml_get_child_count(srv_, "Instance"), 1);
    xmlNodePtr node = xml_get_child_node(srv_, "Instance", "id", "3");
    EXPECT_EQ(xml_get_prop(node, "name"), "first");
    EXPECT_EQ(xml_get_prop(node, "nodelist"), "n1");
    // Members are appended without a check for duplicates: "a" first, then "b" and "a" again,
    // which makes three.
    EXPECT_EQ(xml_get_child_count(node, "member"), 3);
}

TEST_F(Writers, ValuesAreEscapedNotInterpreted) {
    // The path holds all five characters for which XML has predefined entities: the double quote,
    // both angle brackets, the ampersand and the apostrophe.
    auto a = app("app", "/opt/a\"b<c>&'d");
    ASSERT_EQ(write_app_to_xml(srv_, &a), 0);
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, doc_.get(), root_, 0, 1);
    auto text = std::string(reinterpret_cast<const char*>(xmlBufferContent(buf)));
    xmlBufferFree(buf);
    // Reading the dumped text into a second document proves the round trip. Looking at the first
    // tree would show the value before it was ever serialized.
    auto back = parse(text);
    ASSERT_TRUE(back);
    xmlNodePtr res = xml_get_res_node_on_haservicesxml_by_name(xml_get_root_node(back.get()), "app");
    EXPECT_EQ(xml_get_prop(res, "script"), "/opt/a\"b<c>&'d");
}

// ---- Writers that save: the file reaches every node, or stays as it was.

class SavingWriters : public admin_test::ClusterTest {
protected:
    void write_config(const std::string& xml) {
        cvha_test::write_file(cvha::HASERVICES_XML, xml);
        // The peers start with the same text as n1, so a later difference can only come from the
        // writer under test.
        for (int n : {2, 3}) cvha_test::write_file(on(n, cvha::HASERVICES_XML), xml);
    }
    // The file is read from disk on every call, so a string kept from before a write can be
    // compared with a new one.
    std::string local() { return cvha_test::read_file(cvha::HASERVICES_XML); }
};

// Each element serves a case: "app" has both flags, "bare" has neither, the Instance has a name
// but no enable, and "old" lacks enabled. The failure tests compare the file with this text byte
// for byte, so even a re-indented save would be noticed.
const char* kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "  <service name=\"web\" enabled=\"yes\" nodelist=\"n1 n2\">\n"
    "    <Application name=\"app\" displayname=\"app\" critical=\"yes\" enable=\"yes\" script=\"/bin/true\"/>\n"
    "    <Application name=\"bare\" displayname=\"bare\" script=\"/bin/true\"/>\n"
    "    <Instance id=\"0\" name=\"inst\"><member name=\"app\"/></Instance>\n"
    "  </service>\n"
    "  <service name=\"old\" nodelist=\"n1\"/>\n"
    "</haservices>\n";

TEST_F(SavingWriters, FlagsAreWrittenIdenticallyOnEveryNode) {
    start_peers();
    write_config(kConfig);
    ASSERT_EQ(write_srv_enabled("web", 0), 0);
    ASSERT_EQ(write_rsc_critical("app", 0), 0);
    // The flag is already "yes". Writing 5 shows that a non-zero number is stored as "yes" and not
    // as the number.
    ASSERT_EQ(write_rsc_enable("app", 5), 0);
    const std::string mine = local();
    EXPECT_NE(mine.find("name=\"web\" enabled=\"no\""), std::string::npos) << mine;
    EXPECT_NE(mine.find("critical=\"no\" enable=\"yes\""), std::string::npos) << mine;
    EXPECT_EQ(cvha_test::read_file(on(2, cvha::HASERVICES_XML)), mine);
    EXPECT_EQ(cvha_test::read_file(on(3, cvha::HASERVICES_XML)), mine);
}

TEST_F(SavingWriters, MissingElementOrAttributeFailsAndSavesNothing) {
    start_peers();
    write_config(kConfig);
    struct Case {
        std::function<int()> write;
        std::string err;
    };
    // The error is the complete stderr text of the call. The "inst" case shows that the lookup by
    // resource name also finds an Instance, which is then refused for its missing attribute.
    const Case table[] = {
        {[] { return write_srv_enabled("nope", 1); }, "Can't find service 'nope' on configuration file.\n"},
        {[] { return write_rsc_enable("nope", 1); }, "Can't find resource 'nope' on configuration file.\n"},
        {[] { return write_rsc_critical("bare", 1); }, "ERROR: The attribute 'critical' does not exist.\n"},
        {[] { return write_rsc_enable("inst", 0); }, "ERROR: The attribute 'enable' does not exist.\n"},
        {[] { return write_srv_enabled("old", 0); }, "ERROR: The attribute 'enabled' does not exist.\n"},
    };
    for (const auto& c : table) {
        CaptureStderr();
        EXPECT_EQ(c.write(), -1) << c.err;
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(local(), kConfig);
        EXPECT_EQ(cvha_test::read_file(on(2, cvha::HASERVICES_XML)), kConfig);
    }
    // With no local file, each of the three writers has to fail as well, even for names that the
    // peers still have.
    std::remove(cvha::HASERVICES_XML);
    EXPECT_EQ(write_rsc_critical("app", 1), -1);
    EXPECT_EQ(write_rsc_enable("app", 1), -1);
    EXPECT_EQ(write_srv_enabled("web", 1), -1);
}

TEST_F(SavingWriters, PeerDownFailsTheWriteAndKeepsTheLocalFile) {
    start_peers();
    write_config(kConfig);
    // The peer stops only after the configuration is in place, so its absence is the one reason
    // for the failures below. The change itself is valid.
    n2_.stop();
    EXPECT_EQ(write_srv_enabled("web", 0), -1);
    EXPECT_EQ(local(), kConfig);
    service_desc_t d;
    d.srv = service("new");
    CaptureStderr();
    EXPECT_EQ(write_service_with_resources(&d), -1);
    // Only this message is searched for, since others about the unreachable peer may stand beside
    // it.
    EXPECT_NE(GetCapturedStderr().find("ERROR: write service 'new' failed.\n"), std::string::npos);
    EXPECT_EQ(local(), kConfig);
}

TEST_F(SavingWriters, WholeServiceOnANewFileAndCvhaServiceRewrittenWhole) {
    start_peers();
    ASSERT_FALSE(std::filesystem::exists(cvha::HASERVICES_XML));
    service_desc_t d;
    d.srv = service("CvhaService");
    d.srv.startanyway = "yes";
    d.nics = {nic("snmp_nic", "single")};
    d.ips = {ip("snmp_source_ip", "ipv4")};
    d.apps = {app("snmp_app", "/etc/ha.d/resource.d/cvhaapp.sh")};
    ASSERT_EQ(write_service_with_resources(&d), 0);
    // The second save changes one attribute and drops the IP. The golden file thus tells whether
    // the old service was rebuilt or merely merged with the new record.
    d.srv.checkinterval = "20";
    d.ips.clear();
    ASSERT_EQ(write_service_with_resources(&d), 0);

    service_desc_t web;
    web.srv = service("web");
    // Each kind of resource has its own list, so the order of these assignments has no effect on
    // the order in the file.
    web.diskmounts = {diskmount("dm")};
    web.apps = {app("app", "/bin/true")};
    web.nics = {nic("nic", "single")};
    web.ips = {ip("ip", "ipv6")};
    ASSERT_EQ(write_service_with_resources(&web), 0);

    const std::string mine = local();
    const auto path = kGolden / "whole_file.xml";
    // Unlike expect_golden, this goes on to the compare after rewriting. The temporary stream is
    // closed at the end of the statement, so read_all already sees the new text.
    if (std::getenv("CVHA_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << mine;
    EXPECT_EQ(mine, read_all(path));
    EXPECT_EQ(cvha_test::read_file(on(2, cvha::HASERVICES_XML)), mine);
    EXPECT_EQ(cvha_test::read_file(on(3, cvha::HASERVICES_XML)), mine);
}

TEST_F(SavingWriters, FailedElementSavesNothing) {
    start_peers();
    write_config(kConfig);
    service_desc_t d;
    d.srv = service("web2");
    d.apps = {app("a2", "/bin/true")};
    d.nics = {nic("n2", "single")};
    // The application is valid and only the NIC lacks members. One refused element is enough to
    // keep the whole service out of the file.
    d.nics[0].members.clear();
    CaptureStderr();
    EXPECT_EQ(write_service_with_resources(&d), -1);
    // The element writer reports its reason first, then the caller adds the name of the service.
    EXPECT_EQ(GetCapturedStderr(),
              "write_nic_to_xml: read node list error.\nERROR: write service 'web2' failed.\n");
    EXPECT_EQ(local(), kConfig);
}

}  // namespace
