// Resource attribute editors on documents in memory: the attributes each
// kind lets change, the value rules that need no other node, the side
// effects of a change, and refusals that must leave the element untouched.
#include "admin/rsc_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/com_init.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::prop;
using admin_test::XmlDoc;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// web (n1 n2) holds one resource of each kind; app and fs are linked by a
// resdep; the Instance carries a name like a resource.
const char* kConfig =
    "<haservices><service name=\"web\" nodelist=\"n1 n2\">"
    "<PubNIC name=\"nic\" displayname=\"nic\" critical=\"yes\" enable=\"yes\" type=\"single\" "
    "networkhostip=\"0.0.0.0\"><member nodename=\"n1\" device=\"\"/><member nodename=\"n2\" device=\"\"/></PubNIC>"
    "<IP name=\"ip\" displayname=\"ip\" critical=\"yes\" enable=\"yes\" type=\"ipv4\">"
    "<member nodename=\"n1\" PubNICResName=\"\" ipaddr=\"203.0.113.5\" netmask=\"255.255.255.0\"/>"
    "<member nodename=\"n2\" PubNICResName=\"\" ipaddr=\"203.0.113.6\" netmask=\"255.255.255.0\"/></IP>"
    "<DiskMount name=\"fs\" displayname=\"fs\" critical=\"yes\" enable=\"yes\" type=\"\" device=\"\" "
    "mountpoint=\"\" fstype=\"ext3\" user=\"root\" group=\"root\" mode=\"755\" options=\"rw\" limitation=\"90\" "
    "stopWhenRO=\"yes\" FsckOpt=\"no\" NetStorage=\"no\" notcheck=\"no\"/>"
    "<RawDisk name=\"raw\" displayname=\"raw\" critical=\"yes\" enable=\"yes\" devfile=\"\" user=\"root\" "
    "group=\"root\" mode=\"755\"/>"
    "<Application name=\"app\" displayname=\"app\" critical=\"yes\" enable=\"yes\" script=\"\" "
    "faultonchecktimeouts=\"0\"/>"
    "<resdep><member parent=\"app\" child=\"fs\"/></resdep>"
    "<Instance id=\"0\" name=\"web_0\" nodelist=\"n1\"><member name=\"app\"/></Instance>"
    "</service></haservices>";

// Holds one edit's return code and both output streams. They stay apart because most refusals
// explain themselves on stderr, while the digit check for limitation writes to stdout.
struct Edit {
    int rc;
    std::string err;
    std::string out;
};

class ResourceEditor : public ::testing::Test {
protected:
    // com_product_type is a global that the drbd tests change, so it is put back to 1 before each
    // test. At 1 the type 'drbd' is refused, which a row of the refusal table relies on. Both
    // nodes of web's nodelist are declared in ha.cf.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HA_CF, "node n1 192.0.2.1\nnode n2 192.0.2.2\n");
        com_product_type = 1;
    }
    // Looks the element up again on each call, starting at the root. The lookup goes by name alone
    // and also returns an Instance, as the web_0 row shows.
    xmlNodePtr res(const char* name) { return xml_get_res_node_on_haservicesxml_by_name(doc_.root, name); }
    // The attr argument is either one word for the resource's own attribute, or a node name and a
    // word for that node's member, as in "n1 ipaddr". Both captures must be collected on each
    // call, because gtest aborts when a stream is captured again while a capture is still open.
    Edit edit(const char* name, const char* attr, const std::string& value) {
        CaptureStderr();
        CaptureStdout();
        const int rc = modify_resource_attr(res(name), attr, value.c_str());
        std::string out = GetCapturedStdout();
        return {rc, GetCapturedStderr(), out};
    }
    // gtest builds a new fixture for each test, so edits never leak from one test to the next.
    // Within one test they add up, and later rows or steps see the earlier ones.
    XmlDoc doc_{kConfig};
};

// The rows share one document, which works only because each refusal must leave it as it was. A
// row that changed something would fail its own comparison and could also mislead the rows after
// it.
TEST_F(ResourceEditor, RefusalsNameTheirReasonAndChangeNothing) {
    // The message is searched for inside stderr, not compared whole. An empty message is found in
    // any text, so such a row checks only the return code and the unchanged document.
    struct Case {
        const char* res;
        const char* attr;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"app", "name", "x", "ERROR: The attribute 'name' doesn't exist or not allowed to modify.\n"},
        {"nic", "type", "multiple", "ERROR: The attribute 'type' doesn't exist or not allowed to modify.\n"},
        {"ip", "n1 type", "ipv6", "ERROR: The attribute 'type' doesn't exist or not allowed to modify.\n"},
        {"ip", "n9 ipaddr", "203.0.113.9", "Warning: nodename 'n9' is incorrect.\n"},
        {"ip", "n1 ipaddr x", "1", "Warning: The number of 'attr' can only be 1 or 2.\n"},
        {"ip", "'n1 ipaddr", "1", "ERROR: g_shell_parse_argv attr error.\n"},
        {"ip", "type", "IPv6", "Warning: IP type value includes: ipv4, ipv6.\n"},
        {"ip", "n1 ipaddr", "2001:db8::5", "Warning: This is not an IPv4 address.\n"},
        {"ip", "n1 netmask", "255.0.255.0", ""},
        // The members of an ipv4 IP have no netprefix to set.
        {"ip", "n1 netprefix", "24", "ERROR: The attribute 'netprefix' does not exist."},
        {"app", "enable", "no", "Warning: Dependencies exist from/to the resource, cannot modify this property.\n"},
        {"fs", "enable", "no", "Warning: Dependencies exist from/to the resource, cannot modify this property.\n"},
        {"app", "critical", "maybe", "The value must be \"yes\" or \"no\".\n"},
        {"app", "faultonchecktimeouts", "", "Warning: The value must be between 0 and 65535.\n"},
        {"app", "faultonchecktimeouts", "65536", "Warning: The value must be between 0 and 65535.\n"},
        {"fs", "device", "/dev/loop0", "Warning: Please add value for 'type' attribute first.\n"},
        {"fs", "type", "drbd", "Type value range: disk, nfs, lvm.\n"},
        {"fs", "type", "Disk", "Type value range: disk, nfs, lvm.\n"},
        {"fs", "options", "", ""},
        {"fs", "fstype", "ext3;x", ""},
        {"fs", "mode", "75", ""},
        {"raw", "mode", "0758", ""},
        {"nic", "networkhostip", "192.0.2.9 192.0.2.10 192.0.2.11 192.0.2.12 192.0.2.13 192.0.2.14 192.0.2.15",
         "Warning: The max network host IP number is 6.\n"},
        {"nic", "n1 device", "eth0 eth1 eth2", "Warning: The max device number is 2.\n"},
        {"nic", "n1 device", "'eth0", "Warning: The device is incorrect.\n"},
        // The name lookup also finds an Instance; it is no resource.
        {"web_0", "enable", "no", "Warning: 'web_0' is not a resource.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.res) + " [" + c.attr + "] = " + c.value);
        // The text of the whole document is kept, not just the edited attribute, so a side effect
        // on a member or on another resource is caught too.
        const std::string before = doc_.text();
        const Edit e = edit(c.res, c.attr, c.value);
        EXPECT_EQ(e.rc, -1);
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        EXPECT_EQ(doc_.text(), before);
    }
}

// This case stands outside the refusal table because its message goes to stdout, and the table
// looks only at stderr.
TEST_F(ResourceEditor, EmptyLimitationIsRefusedLikeANonNumber) {
    const Edit e = edit("fs", "limitation", "");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.out, "input string is not an digit string\n");
    EXPECT_EQ(prop(res("fs"), "limitation"), "90");
}

TEST_F(ResourceEditor, AcceptedValuesAreStoredAsTheirRuleSays) {
    // The attribute to check is named apart from the one edited, so a row can also look at a
    // different attribute. In the present rows the two are the same.
    struct Case {
        const char* res;
        const char* attr;
        const char* value;
        const char* stored_attr;
        const char* stored;
    };
    const Case cases[] = {
        {"app", "critical", "YES", "critical", "yes"},
        {"raw", "enable", "No", "enable", "no"},  // RawDisk has no dependency test
        {"nic", "enable", "no", "enable", "no"},
        {"fs", "stopWhenRO", "NO", "stopWhenRO", "no"},
        {"fs", "mode", "0755", "mode", "0755"},
        {"raw", "mode", "644", "mode", "644"},
        {"fs", "limitation", "100", "limitation", "100"},
        {"fs", "options", "rw,noatime", "options", "rw,noatime"},
        {"fs", "fstype", "xfs", "fstype", "xfs"},
        {"app", "faultonchecktimeouts", "65535", "faultonchecktimeouts", "65535"},
        {"nic", "networkhostip", "", "networkhostip", ""},
        {"nic", "networkhostip", "0.0.0.0", "networkhostip", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.res) + " " + c.attr + " = " + c.value);
        const Edit e = edit(c.res, c.attr, c.value);
        EXPECT_EQ(e.rc, 0) << e.err;
        EXPECT_EQ(prop(res(c.res), c.stored_attr), c.stored);
    }
}

// Choosing nfs turns NetStorage from "no" to "yes" as a side effect, and from then on the flag
// cannot be turned off by hand.
TEST_F(ResourceEditor, NfsMountIsNetworkStorage) {
    ASSERT_EQ(edit("fs", "type", "nfs").rc, 0);
    EXPECT_EQ(prop(res("fs"), "NetStorage"), "yes");
    EXPECT_EQ(prop(res("fs"), "device"), "");  // the device stays
    // The spelling "No" is not what fails, since yes/no words are accepted in any case. The exact
    // stderr text shows that the refusal comes from the nfs type.
    const Edit e = edit("fs", "NetStorage", "No");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: NFS belongs to the network storage.\n");
    EXPECT_EQ(prop(res("fs"), "NetStorage"), "yes");
}

// The product type decides whether drbd belongs to the allowed values, and the list printed on a
// refusal follows it: with 1 it ends at lvm, with 2 it also names drbd.
TEST_F(ResourceEditor, DrbdMountsOnlyForMirrorProducts) {
    // The device of fs is empty and ha.cf has no domain_node line here, so product 5 accepts drbd
    // too. The domain cluster test below sets both and gets a refusal.
    for (int type : {2, 3, 5}) {
        com_product_type = type;
        EXPECT_EQ(edit("fs", "type", "drbd").rc, 0) << type;
    }
    com_product_type = 4;
    EXPECT_EQ(edit("fs", "type", "lvm").rc, 0);
    com_product_type = 2;
    // Type words are case-sensitive, unlike yes/no values, so "Disk" is refused although "disk" is
    // in the list.
    EXPECT_EQ(edit("fs", "type", "Disk").err, "Type value range: disk, nfs, lvm, drbd.\n");
}

TEST_F(ResourceEditor, DrbdMountOfADomainClusterIsRefusedWithoutItsMirrorService) {
    // One domain is too few for a mirror service.
    cvha_test::write_file(cvha::HA_CF, "node n1 192.0.2.1\nnode n2 192.0.2.2\ndomain_node n1 n2 /dev/sdb\n");
    // This file ties /dev/drbd0 to the mirror r0. The edit starts from the device of fs and has to
    // arrive at that name, which then appears in the expected error.
    cvha_test::write_file("/etc/drbd.d/r0.res",
                          "resource r0 {\n        on n1 {\n                device  /dev/drbd0;\n        }\n}\n");
    // The device is written straight into the tree because the editor refuses a device while the
    // type is still empty.
    xmlSetProp(res("fs"), BAD_CAST "device", BAD_CAST "/dev/drbd0");
    com_product_type = 5;
    const Edit refused = edit("fs", "type", "drbd");
    EXPECT_EQ(refused.rc, -1);
    // The three lines run from the cause to the effect: too few domain_node lines, then the mirror
    // that could not be added, then the mount that needed it. The whole text is compared, so their
    // order counts.
    EXPECT_EQ(refused.err,
              "Error: File ha.cf needs at least two 'domain_node'.\n"
              "Error: add mirror r0 to service MRsrv0 failed.\n"
              "Error: The mirror service of 'fs' can not be set up.\n");
    // The failed attempt must not leave a half-built mirror service in the document.
    EXPECT_EQ(doc_.service("MRsrv0"), nullptr);
    // With the same files and the same device, product 2 accepts the edit, so the need for a
    // mirror service here comes from product 5.
    com_product_type = 2;
    EXPECT_EQ(edit("fs", "type", "drbd").rc, 0);
}

// A change of family clears the addresses, since an ipv4 address has no meaning under ipv6, and
// swaps netmask for netprefix. A member carries only the one that fits its family.
TEST_F(ResourceEditor, NewIpFamilyResetsEveryMember) {
    ASSERT_EQ(edit("ip", "type", "ipv6").rc, 0);
    // This pointer is used across all later edits, so the test also relies on the editor changing
    // the IP element in place and not replacing it.
    xmlNodePtr ip = res("ip");
    EXPECT_EQ(prop(ip, "type"), "ipv6");
    for (xmlNodePtr m : cvha::xml_children(ip)) {
        EXPECT_EQ(prop(m, "ipaddr"), "");
        // "<absent>" stands for a missing attribute, as opposed to one that is present but empty,
        // like ipaddr above.
        EXPECT_EQ(prop(m, "netmask"), "<absent>");
        EXPECT_EQ(prop(m, "netprefix"), "64");
    }
    // The same family again changes nothing.
    ASSERT_EQ(edit("ip", "n1 netprefix", "48").rc, 0);
    // The prefix was just set to 48, which differs from the default 64. If naming the same family
    // again ran the reset, 48 would turn back into 64.
    ASSERT_EQ(edit("ip", "type", "ipv6").rc, 0);
    EXPECT_EQ(prop(xml_get_child_node(ip, "member", "nodename", "n1"), "netprefix"), "48");
    ASSERT_EQ(edit("ip", "type", "ipv4").rc, 0);
    for (xmlNodePtr m : cvha::xml_children(ip)) {
        EXPECT_EQ(prop(m, "netprefix"), "<absent>");
        EXPECT_EQ(prop(m, "netmask"), "255.255.255.0");
    }
}

// The type of a PubNIC cannot be edited directly, as the refusal table shows. It follows from the
// number of devices given to a member: one keeps "single", two make it "multiple".
TEST_F(ResourceEditor, PubNicDeviceCountSetsItsType) {
    // The node's interfaces as the NIC inventory lists them.
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n2 eth0 02:00:00:00:02:00 192.0.2.2\n"
                                               "n2 eth1 02:00:00:00:02:01 198.51.100.2\n");
    ASSERT_EQ(edit("nic", "n2 device", "eth1").rc, 0);
    EXPECT_EQ(prop(res("nic"), "type"), "single");
    ASSERT_EQ(edit("nic", "n2 device", "eth0 eth1").rc, 0);
    EXPECT_EQ(prop(xml_get_child_node(res("nic"), "member", "nodename", "n2"), "device"), "eth0 eth1");
    EXPECT_EQ(prop(res("nic"), "type"), "multiple");
    // eth7 is not among the listed interfaces of n2. It is a single device, so a type set before
    // the device was checked would have dropped back to "single".
    EXPECT_EQ(edit("nic", "n2 device", "eth7").rc, -1);
    EXPECT_EQ(prop(res("nic"), "type"), "multiple");
}

TEST_F(ResourceEditor, LongDiskMountValuesAreRefused) {
    // The type has to be set first, or the device edits below would be refused for the missing
    // type and never reach the length check.
    ASSERT_EQ(edit("fs", "type", "nfs").rc, 0);
    // One slash and 255 letters make 256 characters, one more than the limit of 255.
    const std::string long_path = "/" + std::string(255, 'd');
    Edit e = edit("fs", "device", long_path);
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "The max device length is 255\n");
    EXPECT_EQ(edit("fs", "device", "server:/export").rc, 0);
    EXPECT_EQ(prop(res("fs"), "device"), "server:/export");
    e = edit("fs", "options", std::string(256, 'o'));
    EXPECT_EQ(e.err, "The max options length is 255\n");
}

}  // namespace
