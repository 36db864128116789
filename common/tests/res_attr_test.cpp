/*
 * Checks the readers that turn services, resources and fence devices from the XML configuration
 * into records. A reader gets either an XML node or a null node and a name to look up in the
 * configuration file. Besides the record, with its values cut to field widths, the resource
 * readers can return the raw attributes in full, as a list of keys and values. ResAttr starts each
 * test with a sample haservices file, while FenceAttr starts with a bare sandbox and its tests
 * write the fence file themselves.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "common/res_attr.h"
#include "common/tests/haservices_fixture.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using Words = std::vector<std::string>;

// A comparable copy of one raw attribute. A nodename of std::nullopt marks an attribute of the
// resource itself, while an empty string marks one of a member that names no node.
struct Kv {
    std::optional<std::string> nodename;
    std::string key;
    std::string value;
    bool operator==(const Kv&) const = default;
};

// Keeps the order, so comparing two lists also checks the order in which the attributes were read.
std::vector<Kv> plain(const std::vector<attr_kv_t>& kv) {
    std::vector<Kv> out;
    for (const auto& e : kv) out.push_back({e.nodename, e.key, e.value});
    return out;
}

class ResAttr : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HASERVICES_XML, fixture::kHaservices);
    }
};

TEST_F(ResAttr, ServiceRecords) {
    srv_attr_t s;
    // A null node makes the reader find the service by name in the configuration file.
    ASSERT_EQ(ha_read_srv_attr_info(nullptr, "web", &s), 0);
    EXPECT_EQ(s.name, "web");
    // A four-character time-out fills its field and stays whole.
    EXPECT_EQ(s.starttimeout, "1200");
    EXPECT_EQ(s.stoptimeout, "60");
    EXPECT_EQ(s.checkinterval, "30");
    EXPECT_EQ(s.checktimeout, "20");
    EXPECT_EQ(s.maxerrcount, "3");
    EXPECT_EQ(s.maxlockcount, "5");
    EXPECT_EQ(s.multinstance, "no");
    EXPECT_EQ(s.enabled, "yes");
    EXPECT_EQ(s.restartaftercheckfail, "yes");
    EXPECT_EQ(s.startanyway, "no");
    EXPECT_EQ(s.nodelist, (Words{"n1", "n2"}));
    EXPECT_EQ(s.autostartlist, (Words{"n1", "n2"}));
    EXPECT_TRUE(s.preferrednode.empty());  // present but empty: success

    // The document owns its nodes, so doc must live as long as a node taken from it is in use.
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    xmlNodePtr root = xml_get_root_node(doc.get());
    // Clears what was read for "web", so that old values cannot pass for those of "db".
    s = srv_attr_t{};
    // With a node given, the name is not needed and may be null.
    ASSERT_EQ(ha_read_srv_attr_info(xml_get_srv_node_on_haservicesxml_by_name(root, "db"), nullptr, &s), 0);
    // Values come back as they are written, without a change of case or a check of their meaning.
    EXPECT_EQ(s.enabled, "No");
    EXPECT_EQ(s.preferrednode, (Words{"n2", "n1"}));
    EXPECT_EQ(s.startanyway, "3");
    // Absent preferrednode: skipped.
    ASSERT_EQ(ha_read_srv_attr_info(nullptr, "mirror", &s), 0);
    EXPECT_EQ(s.multinstance, "mirror");
    EXPECT_TRUE(s.preferrednode.empty());

    // An unknown name, neither node nor name, and no record to fill are all refused with -1.
    EXPECT_EQ(ha_read_srv_attr_info(nullptr, "nosuch", &s), -1);
    EXPECT_EQ(ha_read_srv_attr_info(nullptr, nullptr, &s), -1);
    EXPECT_EQ(ha_read_srv_attr_info(nullptr, "web", nullptr), -1);
}

TEST_F(ResAttr, ServiceListErrors) {
    // nodelist and autostartlist must hold at least one name, while preferrednode may be empty or
    // absent. A quote that is not closed spoils any of the three. In the last row the XML parser
    // turns &quot; into a quote character, so the list reader sees an open quote before n2.
    const struct {
        const char* attrs;
        const char* message;
    } rows[] = {
        {R"(nodelist="" autostartlist="n1")", "Get node list error.\n"},
        {R"(nodelist="n1" autostartlist="")", "Get autostart list error.\n"},
        {R"(nodelist="n1" autostartlist="'n1")", "Get autostart list error.\n"},
        {R"(nodelist="n1" autostartlist="n1" preferrednode="'n1")", "Get preferrednode list error.\n"},
        {R"(nodelist="n1 &quot;n2" autostartlist="n1")", "Get node list error.\n"},
    };
    for (const auto& r : rows) {
        cvha_test::write_file(cvha::HASERVICES_XML,
                              std::string("<haservices><service name=\"s\" ") + r.attrs + "/></haservices>");
        srv_attr_t s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ha_read_srv_attr_info(nullptr, "s", &s), -1) << r.attrs;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.attrs;
        // Lists read before the failure are dropped as well: in the fourth row the first two lists
        // are valid, and only preferrednode fails.
        EXPECT_TRUE(s.nodelist.empty() && s.autostartlist.empty()) << r.attrs;
    }
}

TEST_F(ResAttr, DiskMountRawAndApplication) {
    diskmount_attr_t d;
    std::vector<attr_kv_t> kv;
    ASSERT_EQ(ha_read_diskmount_attr_info(nullptr, "fs1", &d, &kv), 0);
    EXPECT_EQ(d.name, "fs1");
    EXPECT_EQ(d.displayname, "fs1");
    EXPECT_EQ(d.type, "normal");
    EXPECT_EQ(d.device, "/dev/sdb1");
    EXPECT_EQ(d.mountpoint, "/srv/data");
    EXPECT_EQ(d.fstype, "ext4");
    EXPECT_EQ(d.mode, "0755");
    EXPECT_EQ(d.options, "rw,noatime");
    EXPECT_EQ(d.limitation, "90");
    EXPECT_EQ(d.FsckOpt, "");
    EXPECT_EQ(d.notcheck, "no");
    EXPECT_EQ(kv.size(), 15u);  // every attribute of the table is present
    EXPECT_EQ(kv.front().key, "enable");
    EXPECT_EQ(kv.back().key, "notcheck");

    // Only name and device: the rest stays empty, one raw attribute.
    ASSERT_EQ(ha_read_diskmount_attr_info(nullptr, "fs2", &d, &kv), 0);
    EXPECT_EQ(d.device, "/dev/sdc1");
    EXPECT_EQ(d.mountpoint, "");
    EXPECT_EQ(d.enable, "");
    EXPECT_EQ(d.type, "");
    EXPECT_EQ(plain(kv), (std::vector<Kv>{{std::nullopt, "device", "/dev/sdc1"}}));

    raw_attr_t r;
    ASSERT_EQ(ha_read_raw_attr_info(nullptr, "raw1", &r), 0);
    EXPECT_EQ(r.devfile, "/dev/raw/raw1");
    EXPECT_EQ(r.user, "oracle");
    EXPECT_EQ(r.group, "dba");
    EXPECT_EQ(r.mode, "0660");
    EXPECT_EQ(r.critical, "no");

    // A name held by two services: the first in document order wins.
    app_attr_t a;
    ASSERT_EQ(ha_read_app_attr_info(nullptr, "app1", &a), 0);
    EXPECT_EQ(a.script, "/etc/ha.d/resource.d/app1.sh");
    EXPECT_EQ(a.faultonchecktimeouts, "3");
    // Cut to the field width, while the raw attribute keeps the whole value.
    ASSERT_EQ(ha_read_app_attr_info(nullptr, "app2", &a, &kv), 0);
    EXPECT_EQ(a.faultonchecktimeouts, "12345678");
    EXPECT_EQ(kv.back().value, "12345678901");

    EXPECT_EQ(ha_read_app_attr_info(nullptr, "nosuch", &a), -1);
    EXPECT_EQ(ha_read_app_attr_info(nullptr, nullptr, &a), -1);
    EXPECT_EQ(ha_read_app_attr_info(nullptr, "app1", nullptr), -1);
    // A lookup by name needs the file: the same call that succeeded above now fails.
    unlink(cvha::HASERVICES_XML);
    EXPECT_EQ(ha_read_app_attr_info(nullptr, "app1", &a), -1);
}

// Each field has its own width: 140 characters of the name become 132, 300 of the script become
// 256, and "yesyes" becomes "yesy". The element has no displayname, so that field takes the name
// and its width.
TEST_F(ResAttr, LongValuesAreCutToTheirWidth) {
    const std::string name(140, 'n');
    const std::string script(300, 's');
    cvha_test::write_file(cvha::HASERVICES_XML, "<haservices><service name=\"s\"><Application name=\"" + name +
                                                    "\" script=\"" + script + "\" enable=\"yesyes\"/>"
                                                    "</service></haservices>");
    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    // Index 0 is the first resource of the service, here the Application element.
    xmlNodePtr app = xml_get_res_node_by_index(
        xml_get_srv_node_on_haservicesxml_by_name(xml_get_root_node(doc.get()), "s"), 0, nullptr);
    app_attr_t a;
    ASSERT_EQ(ha_read_app_attr_info(app, nullptr, &a), 0);
    EXPECT_EQ(a.name, name.substr(0, 132));
    EXPECT_EQ(a.displayname, name.substr(0, 132));
    EXPECT_EQ(a.script, script.substr(0, 256));
    EXPECT_EQ(a.enable, "yesy");
}

TEST_F(ResAttr, IpAddressesInBothForms) {
    ip_attr_t ip;
    std::vector<attr_kv_t> kv;
    ASSERT_EQ(ha_read_ip_attr_info(nullptr, "ip1", &ip, &kv), 0);
    EXPECT_EQ(ip.name, "ip1");
    EXPECT_EQ(ip.displayname, "ip1");  // the displayname attribute is not read
    EXPECT_EQ(ip.type, "ipv4");
    ASSERT_EQ(ip.members.size(), 2u);
    EXPECT_EQ(ip.members[1].nodename, "n2");
    EXPECT_EQ(ip.members[1].ipaddr, "192.0.2.11");
    EXPECT_EQ(ip.members[1].netmask, "255.255.255.0");
    EXPECT_EQ(ip.members[1].netprefix, "24");
    EXPECT_EQ(ip.members[1].PubNICResName, "nic1");
    // The attributes of the resource come first and carry no node name. Those of the members
    // follow, one member after the other, each under the name of its node.
    const std::vector<Kv> expected = {
        {std::nullopt, "enable", "yes"},     {std::nullopt, "critical", "no"},
        {std::nullopt, "type", "ipv4"},      {"n1", "ipaddr", "192.0.2.10"},
        {"n1", "netmask", "255.255.255.0"},  {"n1", "netprefix", "24"},
        {"n1", "PubNICResName", "nic1"},     {"n2", "ipaddr", "192.0.2.11"},
        {"n2", "netmask", "255.255.255.0"},  {"n2", "netprefix", "24"},
        {"n2", "PubNICResName", "nic1"},
    };
    EXPECT_EQ(plain(kv), expected);

    // Member-less IPv6 form: one member without node name.
    ASSERT_EQ(ha_read_ip_attr_info(nullptr, "ip6", &ip, &kv), 0);
    EXPECT_EQ(ip.type, "ipv6");
    ASSERT_EQ(ip.members.size(), 1u);
    EXPECT_EQ(ip.members[0].nodename, "");
    EXPECT_EQ(ip.members[0].ipaddr, "2001:db8::10");
    EXPECT_EQ(ip.members[0].netmask, "ffff:ffff:ffff:ffff::");  // 21 characters fit in 32
    EXPECT_EQ(ip.members[0].netprefix, "64");
    EXPECT_EQ(ip.members[0].PubNICResName, "nic2");
    EXPECT_EQ(kv.size(), 7u);
    EXPECT_FALSE(kv.back().nodename.has_value());

    // Only comment children: no member.
    ASSERT_EQ(ha_read_ip_attr_info(nullptr, "ip9", &ip, &kv), 0);
    EXPECT_TRUE(ip.members.empty());

    // A member without nodename gives an empty node name in its attributes.
    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices><service name=\"s\"><IP name=\"i\"><member ipaddr=\"192.0.2.5\"/>"
                          "<other ipaddr=\"192.0.2.6\"/></IP></service></haservices>");
    // Only elements called "member" count, so the address in "other" appears neither in the record
    // nor among the raw attributes.
    ASSERT_EQ(ha_read_ip_attr_info(nullptr, "i", &ip, &kv), 0);
    ASSERT_EQ(ip.members.size(), 1u);
    EXPECT_EQ(plain(kv), (std::vector<Kv>{{"", "ipaddr", "192.0.2.5"}}));
}

TEST_F(ResAttr, PubNicMembers) {
    nic_attr_t nic;
    std::vector<attr_kv_t> kv;
    ASSERT_EQ(ha_read_nic_attr_info(nullptr, "nic1", &nic, &kv), 0);
    EXPECT_EQ(nic.type, "multiple");
    EXPECT_EQ(nic.networkhostip, "");
    ASSERT_EQ(nic.members.size(), 2u);
    EXPECT_EQ(nic.members[0].nodename, "n1");
    EXPECT_EQ(nic.members[0].device, "eth0 eth1");  // both names in one field
    EXPECT_EQ(nic.members[1].device, "eth2 eth3");
    // networkhostip is present but empty and stays in the list with an empty value. An absent
    // attribute gets no entry, as the list of fs2 shows.
    const std::vector<Kv> expected = {
        {std::nullopt, "enable", "yes"},     {std::nullopt, "critical", "yes"},
        {std::nullopt, "networkhostip", ""}, {std::nullopt, "type", "multiple"},
        {"n1", "device", "eth0 eth1"},       {"n2", "device", "eth2 eth3"},
    };
    EXPECT_EQ(plain(kv), expected);

    // Comments among the members are passed over.
    ASSERT_EQ(ha_read_nic_attr_info(nullptr, "nic2", &nic), 0);
    EXPECT_EQ(nic.networkhostip, "2001:db8::1");
    ASSERT_EQ(nic.members.size(), 2u);
    EXPECT_EQ(nic.members[1].nodename, "n2");
}

// Leaves both fence files unwritten, so that each test decides which of them the reader can find.
class FenceAttr : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

TEST_F(FenceAttr, ReadsTheDeviceAndEveryNamedNode) {
    // The file holds passwords, so it is written readable for its owner only.
    cvha_test::write_file(cvha::FENCE_XML, fixture::kFence, 0600);
    fence_info_t f;
    ASSERT_EQ(ha_read_fence_attr_info(&f, nullptr), 0);  // no .start.bak: /etc/ha.d/fence.xml
    EXPECT_EQ(f.type, "ipmilan");
    EXPECT_EQ(f.agent, "fence_ipmilan");
    ASSERT_EQ(f.args.size(), 3u);  // the unnamed clusternode is skipped

    // The parameters of a node come from the agentpara whose type is that of the fence device,
    // here ipmilan.
    const fence_args& n1 = f.args[0];
    EXPECT_EQ(n1.nodename, "n1");
    EXPECT_EQ(n1.type, "ipmilan");
    EXPECT_EQ(n1.ipaddr, "192.0.2.101");
    EXPECT_EQ(n1.login, "admin");
    EXPECT_EQ(n1.passwd, "s3cret-pw");
    EXPECT_EQ(n1.auth, "password");
    EXPECT_EQ(n1.lanplus, "1");
    EXPECT_EQ(n1.device, "");

    // No agentpara of the device type: the node name only.
    const fence_args& n2 = f.args[1];
    EXPECT_EQ(n2.nodename, "n2");
    EXPECT_EQ(n2.type, "");
    EXPECT_EQ(n2.device, "");
    EXPECT_EQ(n2.ipaddr, "");

    // An agentpara without type ends the search and is taken as it is.
    const fence_args& n3 = f.args[2];
    EXPECT_EQ(n3.type, "");
    EXPECT_EQ(n3.ipaddr, "2001:db8::103");
    EXPECT_EQ(n3.login, "root");
}

// Without a path the start copy is used if it exists, and fence.xml otherwise. A path given by the
// caller goes before both, which is why the last read finds ipmilan again.
TEST_F(FenceAttr, PrefersTheStartCopyAndTakesAPath) {
    cvha_test::write_file(cvha::FENCE_XML, fixture::kFence, 0600);
    cvha_test::write_file(cvha::FENCE_START_BAK,
                          "<f><fencedevices><fencedevice type=\"scsi\" agent=\"fence_scsi\"/></fencedevices>"
                          "<clusternodes><clusternode name=\"n9\"><fence/></clusternode></clusternodes></f>",
                          0600);
    fence_info_t f;
    ASSERT_EQ(ha_read_fence_attr_info(&f, nullptr), 0);
    EXPECT_EQ(f.type, "scsi");
    // An empty fence element is enough for n9 to get its entry.
    ASSERT_EQ(f.args.size(), 1u);
    EXPECT_EQ(f.args[0].nodename, "n9");
    ASSERT_EQ(ha_read_fence_attr_info(&f, cvha::FENCE_XML), 0);
    EXPECT_EQ(f.type, "ipmilan");
    EXPECT_EQ(ha_read_fence_attr_info(nullptr, cvha::FENCE_XML), -1);
}

TEST_F(FenceAttr, FailuresLeaveNoArgsAndNeverLogThePassword) {
    cvha::log_init("fencetest", LOG_LOCAL6, 1, false);
    // Each text fails at a later point than the one before: no file, no fencedevices, no device in
    // it, no clusternodes, a node without fence, and finally no node with a name.
    const char* const files[] = {
        "",  // missing file (not written)
        "<f/>",
        "<f><fencedevices/></f>",
        "<f><fencedevices><fencedevice type=\"ipmilan\"/></fencedevices></f>",
        // A named node without fence: the entries built so far are dropped.
        "<f><fencedevices><fencedevice type=\"ipmilan\"/></fencedevices><clusternodes>"
        "<clusternode name=\"n1\"><fence><agentpara type=\"ipmilan\" passwd=\"s3cret-pw\"/></fence></clusternode>"
        "<clusternode name=\"n2\"/></clusternodes></f>",
        // No named node.
        "<f><fencedevices><fencedevice type=\"ipmilan\"/></fencedevices><clusternodes>"
        "<clusternode><fence/></clusternode></clusternodes></f>",
    };
    for (const char* text : files) {
        // Removes the text of the round before, which would otherwise be read in a round that
        // writes no file.
        unlink(cvha::FENCE_XML);
        if (*text != '\0') cvha_test::write_file(cvha::FENCE_XML, text, 0600);
        fence_info_t f;
        EXPECT_EQ(ha_read_fence_attr_info(&f, nullptr), -1) << text;
        // In the fifth text n1 is read completely before n2 fails, and its entry must not be
        // handed out.
        EXPECT_TRUE(f.args.empty()) << text;
    }
    // A successful read is added, so that the search for passwords covers the messages of that
    // path too.
    cvha_test::write_file(cvha::FENCE_XML, fixture::kFence, 0600);
    fence_info_t f;
    ASSERT_EQ(ha_read_fence_attr_info(&f, nullptr), 0);
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("has no 'fence' node."), std::string::npos) << log;
    EXPECT_NE(log.find("ha_read_fence_attr_info list is NULL"), std::string::npos) << log;
    // The search is for the beginning of the password, so that a cut one would be found as well.
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("other-pw"), std::string::npos);
}

TEST_F(FenceAttr, ACutValueIsLoggedByNameOnly) {
    cvha::log_init("fencetest", LOG_LOCAL6, 1, false);
    // 3 + 37 characters are 8 more than the 32 that are kept. The address, with 130, is 2 over its
    // limit of 128.
    const std::string passwd = "pw-" + std::string(37, 'q');  // 40 characters
    const std::string ipaddr(130, '7');
    cvha_test::write_file(cvha::FENCE_XML,
                          "<cluster name=\"c\"><fencedevices><fencedevice type=\"ipmilan\" agent=\"fence_ipmilan\"/>"
                          "</fencedevices><clusternodes><clusternode name=\"n1\"><fence>"
                          "<agentpara type=\"ipmilan\" ipaddr=\"" + ipaddr + "\" login=\"admin\" passwd=\"" + passwd +
                              "\"/></fence></clusternode></clusternodes></cluster>",
                          0600);
    fence_info_t f;
    // A value that is too long does not make the read fail: it is cut, and the log names the
    // attribute, the node and the limit.
    ASSERT_EQ(ha_read_fence_attr_info(&f, nullptr), 0);
    ASSERT_EQ(f.args.size(), 1u);
    EXPECT_EQ(f.args[0].passwd, passwd.substr(0, 32));
    EXPECT_EQ(f.args[0].ipaddr, ipaddr.substr(0, 128));
    EXPECT_EQ(f.args[0].login, "admin");
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("'passwd' of node n1 is longer than 32 characters and was cut."), std::string::npos) << log;
    EXPECT_NE(log.find("'ipaddr' of node n1 is longer than 128 characters"), std::string::npos) << log;
    // "admin" fits its field, so no message about login may appear.
    EXPECT_EQ(log.find("'login'"), std::string::npos) << log;
    // "pw-q" is how the password begins, so this also catches a log line holding only its cut
    // form.
    EXPECT_EQ(log.find("pw-q"), std::string::npos) << log;
}

}  // namespace
