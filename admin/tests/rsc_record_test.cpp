// Resource default records and the add operation: the defaults of each kind,
// the per-node members and where their nodes come from, and the add saved on
// every node or nowhere.
#include "admin/rsc_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/xml.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The nodelist of web is out of the usual order on purpose: n3 n1 n2 shows that members follow the
// service, while n1 n2 n3 would come from ha.cf. The empty list of new makes the kinds with
// members fail.
const char* kConfig =
    "<?xml version=\"1.0\"?>\n<haservices>\n"
    "  <service name=\"web\" enabled=\"yes\" nodelist=\"n3 n1 n2\"/>\n"
    "  <service name=\"new\" enabled=\"yes\" nodelist=\"\"/>\n"
    "</haservices>\n";

class ResourceRecords : public admin_test::ClusterTest {
protected:
    // The files are written first and then parsed, so the tree and all three copies start out
    // equal. root_ points into doc_ and is fetched again with it; nodes obtained before a second
    // call would belong to the old tree.
    void write_config() {
        cvha_test::write_file(cvha::HASERVICES_XML, kConfig);
        for (int n : {2, 3}) cvha_test::write_file(on(n, cvha::HASERVICES_XML), kConfig);
        doc_ = xml_get_doc(cvha::HASERVICES_XML);
        root_ = xml_get_root_node(doc_.get());
    }
    // Usable only after write_config, since root_ is null until then.
    xmlNodePtr srv(const char* name) { return xml_get_srv_node_on_haservicesxml_by_name(root_, name); }
    std::string local() { return cvha_test::read_file(cvha::HASERVICES_XML); }
    void expect_everywhere(const std::string& text) {
        EXPECT_EQ(local(), text);
        EXPECT_EQ(cvha_test::read_file(on(2, cvha::HASERVICES_XML)), text);
        EXPECT_EQ(cvha_test::read_file(on(3, cvha::HASERVICES_XML)), text);
    }

    xml_doc_ptr doc_;
    xmlNodePtr root_ = nullptr;
};

// These kinds have no per-node members, so their defaults need neither a service nor a node list,
// and a null service is accepted.
TEST_F(ResourceRecords, KindsWithoutMembersGetTheirDefaults) {
    diskmount_attr_t dm;
    // A leftover value is planted to show that the defaults overwrite a used record: device must
    // come back empty.
    dm.device = "/dev/stale";
    ASSERT_EQ(init_diskmount_attr(nullptr, "fs", &dm), 0);
    const std::vector<std::string> dm_fields = {dm.name, dm.displayname, dm.critical, dm.enable, dm.type, dm.device,
                                                dm.mountpoint, dm.fstype, dm.user, dm.group, dm.mode, dm.options,
                                                dm.limitation, dm.stopWhenRO, dm.FsckOpt, dm.NetStorage, dm.notcheck};
    EXPECT_EQ(dm_fields, (std::vector<std::string>{"fs", "fs", "yes", "yes", "", "", "", "ext3", "root", "root", "755",
                                                   "rw", "90", "yes", "no", "no", "no"}));
    raw_attr_t raw;
    ASSERT_EQ(init_raw_attr(nullptr, "raw", &raw), 0);
    const std::vector<std::string> raw_fields = {raw.name, raw.displayname, raw.critical, raw.enable,
                                                 raw.devfile, raw.user, raw.group, raw.mode};
    EXPECT_EQ(raw_fields, (std::vector<std::string>{"raw", "raw", "yes", "yes", "", "root", "root", "755"}));

    // Three names bring their own script. The name must match as a whole: snmp_app2 begins like
    // snmp_app but gets an empty script.
    const struct {
        const char* name;
        const char* script;
    } apps[] = {
        {"snmp_app", "/etc/ha.d/resource.d/cvhaapp.sh"},
        {"ipvsadm_app", "/etc/ha.d/resource.d/cvha_ipvsadm.sh"},
        {"ldirectord_app", "/etc/ha.d/resource.d/cvha_ldir.sh"},
        {"snmp_app2", ""},
        {"web", ""},
    };
    for (const auto& a : apps) {
        app_attr_t r;
        ASSERT_EQ(init_app_attr(nullptr, a.name, &r), 0);
        EXPECT_EQ(r.script, a.script) << a.name;
        EXPECT_EQ(r.faultonchecktimeouts, "0");
        // Joining the two flags checks both at once, as "yesyes" needs each to be "yes".
        EXPECT_EQ(r.critical + r.enable, "yesyes");
    }
    EXPECT_EQ(init_app_attr(nullptr, nullptr, nullptr), -1);
}

TEST_F(ResourceRecords, MembersFollowTheServiceOrTheCluster) {
    write_config();
    nic_attr_t nic;
    ASSERT_EQ(init_nic_attr(srv("web"), "nic", &nic), 0);
    EXPECT_EQ(nic.type, "single");
    EXPECT_EQ(nic.networkhostip, "0.0.0.0");
    std::vector<std::string> nodes;
    for (const auto& m : nic.members) nodes.push_back(m.nodename + "=" + m.device);
    EXPECT_EQ(nodes, (std::vector<std::string>{"n3=", "n1=", "n2="}));

    ip_attr_t ip;
    ASSERT_EQ(init_ip_attr(nullptr, "ip", &ip), 0);  // no service: the nodes of ha.cf
    EXPECT_EQ(ip.type, "ipv4");
    nodes.clear();
    // The last three fields are joined without a separator and should all be empty, so each entry
    // ends in the space after the netmask. A stray value in any of them would show up behind it.
    for (const auto& m : ip.members) nodes.push_back(m.nodename + " " + m.netmask + " " + m.netprefix + m.ipaddr + m.PubNICResName);
    EXPECT_EQ(nodes, (std::vector<std::string>{"n1 255.255.255.0 ", "n2 255.255.255.0 ", "n3 255.255.255.0 "}));

    CaptureStderr();
    // A service with an empty nodelist is an error and does not fall back to ha.cf; only a null
    // service does that. The record still holds three members from the first call, and the failure
    // must leave none of them.
    EXPECT_EQ(init_nic_attr(srv("new"), "nic", &nic), -1);
    EXPECT_EQ(GetCapturedStderr(), "init_nic_attr: Get node list error.\n");
    EXPECT_TRUE(nic.members.empty());
    CaptureStderr();
    EXPECT_EQ(init_ip_attr(srv("new"), "ip", &ip), -1);
    EXPECT_EQ(GetCapturedStderr(), "Get node list error.\n");

    // With no node lines in ha.cf, the fallback for a null service has nothing to offer, so it
    // fails as well.
    cvha_test::write_file(cvha::HA_CF, "keepalive 1\n");
    CaptureStderr();
    EXPECT_EQ(init_nic_attr(nullptr, "nic", &nic), -1);
    EXPECT_NE(GetCapturedStderr().find("Get node list error.\n"), std::string::npos);
    EXPECT_TRUE(nic.members.empty());
}

TEST_F(ResourceRecords, AddedResourceIsSavedOnEveryNode) {
    start_peers();
    write_config();
    // The three adds work on the same tree and each must succeed, so the final file holds them all
    // in the order added.
    ASSERT_EQ(add_resource_by_type(doc_.get(), srv("web"), "nic", HA_RES_PUBNIC), 0);
    ASSERT_EQ(add_resource_by_type(doc_.get(), srv("web"), "ip", HA_RES_IP), 0);
    // An Application has no members, so it can be added to the service whose empty nodelist makes
    // a PubNIC fail.
    ASSERT_EQ(add_resource_by_type(doc_.get(), srv("new"), "app", HA_RES_APPLICATION), 0);
    const std::string mine = local();
    // The text is compared byte for byte, so indentation and attribute order count. The ipv4
    // members carry no netprefix attribute at all, although the record has such a field. Services
    // written as empty elements are opened up to take their new children.
    const char* want =
        "<?xml version=\"1.0\"?>\n<haservices>\n"
        "  <service name=\"web\" enabled=\"yes\" nodelist=\"n3 n1 n2\">\n"
        "    <PubNIC name=\"nic\" displayname=\"nic\" critical=\"yes\" enable=\"yes\" type=\"single\" "
        "networkhostip=\"0.0.0.0\">\n"
        "      <member nodename=\"n3\" device=\"\"/>\n"
        "      <member nodename=\"n1\" device=\"\"/>\n"
        "      <member nodename=\"n2\" device=\"\"/>\n"
        "    </PubNIC>\n"
        "    <IP name=\"ip\" displayname=\"ip\" critical=\"yes\" enable=\"yes\" type=\"ipv4\">\n"
        "      <member nodename=\"n3\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
        "      <member nodename=\"n1\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
        "      <member nodename=\"n2\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
        "    </IP>\n"
        "  </service>\n"
        "  <service name=\"new\" enabled=\"yes\" nodelist=\"\">\n"
        "    <Application name=\"app\" displayname=\"app\" critical=\"yes\" enable=\"yes\" script=\"\" "
        "faultonchecktimeouts=\"0\"/>\n"
        "  </service>\n"
        "</haservices>\n";
    EXPECT_EQ(mine, want);
    expect_everywhere(want);
}

TEST_F(ResourceRecords, FailedAddSavesNothing) {
    start_peers();
    write_config();
    CaptureStderr();
    // Neither 5 nor -1 is a known kind, so both are refused.
    EXPECT_EQ(add_resource_by_type(doc_.get(), srv("web"), "x", 5), -1);
    EXPECT_EQ(add_resource_by_type(doc_.get(), srv("web"), "x", -1), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: Resource type is incorrect.\nWarning: Resource type is incorrect.\n");
    CaptureStderr();
    // The record cannot be filled without nodes, so the add stops there and the files on all nodes
    // keep their text.
    EXPECT_EQ(add_resource_by_type(doc_.get(), srv("new"), "nic", HA_RES_PUBNIC), -1);
    EXPECT_EQ(GetCapturedStderr(), "init_nic_attr: Get node list error.\n");
    expect_everywhere(kConfig);

    // A peer that cannot be reached: the local file is put back.
    n3_.stop();
    // The add itself is valid and would succeed with all peers up. Only the save fails, and the
    // local file must not keep a resource that one node never received.
    EXPECT_EQ(add_resource_by_type(doc_.get(), srv("web"), "fs", HA_RES_DISKMOUNT), -1);
    EXPECT_EQ(local(), kConfig);
}

}  // namespace
