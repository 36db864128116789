// Mirror services of a cluster with domains: creating one with an Instance
// per domain and the mirror script on every node, tying a service with a
// mirrored mount to it (safe to repeat), and removing it with the mount.
#include "admin/mirror_srv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "admin/com_init.h"
#include "admin/tests/admin_fixture.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::ClusterTest;
using admin_test::prop;
using admin_test::XmlDoc;
using cvha_test::read_file;
using cvha_test::write_file;

// A service on all three nodes with one mirrored mount. Its device, /dev/drbd0, is the one r0
// declares, and that is the link from the mount to the mirror resource.
const char* kWeb =
    "<haservices><service name=\"web\" multinstance=\"no\" nodelist=\"n1 n2 n3\" autostartlist=\"n1\">"
    "<DiskMount name=\"fs1\" displayname=\"fs1\" critical=\"yes\" enable=\"yes\" type=\"drbd\" "
    "device=\"/dev/drbd0\" mountpoint=\"/srv/a\" fstype=\"ext4\" user=\"root\" group=\"root\" mode=\"755\" "
    "options=\"rw\" limitation=\"90\" stopWhenRO=\"yes\" FsckOpt=\"no\" NetStorage=\"no\" notcheck=\"no\"/>"
    "</service></haservices>";

// The hosts are n1 and n3, one from each of the two domains the fixture sets up, so this mirror
// runs between the domains.
const char* kR0 =
    "resource r0 {\n"
    "        on n1 {\n"
    "                device  /dev/drbd0;\n"
    "                disk    /dev/sdb1;\n"
    "                meta-disk  internal;\n"
    "                address 127.0.0.1:7788;\n"
    "        }\n"
    "        on n3 {\n"
    "                device  /dev/drbd0;\n"
    "                disk    /dev/sdb1;\n"
    "                meta-disk  internal;\n"
    "                address 127.0.0.3:7788;\n"
    "        }\n"
    "}\n\n";

// A cluster of two domains, n1 with n2 and n3 alone, holding the mirror r0. The tests edit an XML
// document in memory through the mirror_srv functions and then check its elements, its whole text
// and the scripts that were written to the nodes.
class MirrorServiceTest : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + "domain_node n1 n2\ndomain_node n3\n");
        write_file("/etc/drbd.d/r0.res", kR0);
        write_file(std::string(cvha::HA_RESOURCE_DIR) + "/cvha_drbd.sh",
                   read_file(std::string(CVHA_TESTS_DIR "/../resource.d/cvha_drbd.sh")), 0755);
        // The peers need the directory before a script can be put there.
        for (int n = 2; n <= 3; ++n) std::filesystem::create_directories(on(n, cvha::HA_RESOURCE_DIR));
        // Creating a mirror service is refused for another product type, as the refusal cases
        // below show with 2.
        com_product_type = 5;
        start_peers();
    }
    // Returns the nth direct child with this element name, counting from 0, or null when there are
    // fewer. Deeper descendants are not searched.
    static xmlNodePtr child(xmlNodePtr parent, const char* element, int nth = 0) {
        // The countdown sits behind the name test, so other elements do not use it up: with nth 1
        // the first match lowers it to 0 and the second is returned.
        for (xmlNodePtr c : cvha::xml_children(parent))
            if (cvha::xml_is_element(c, element) && nth-- == 0) return c;
        return nullptr;
    }
};

TEST_F(MirrorServiceTest, LinkCreatesTheServiceOnceAndDeleteRemovesIt) {
    XmlDoc doc(kWeb);
    // The caller passes just the service with the mount; the new service's name, MRsrv0, and its
    // resource are worked out by the call.
    ASSERT_EQ(link_service_to_mirrsrv(doc.service("web")), 0);
    xmlNodePtr mr = doc.service("MRsrv0");
    ASSERT_NE(mr, nullptr) << doc.text();
    EXPECT_EQ(prop(mr, "multinstance"), "mirror");
    // All nodes of both domains, including n2, which is no host of r0.
    EXPECT_EQ(prop(mr, "nodelist"), "n1 n2 n3");
    EXPECT_EQ(prop(mr, "autostartlist"), "n1");
    xmlNodePtr app = child(mr, "Application");
    ASSERT_NE(app, nullptr);
    // Built from the service name, the kind of resource and a number that starts at 0; interfaces
    // and addresses follow the same pattern with nic and ip.
    EXPECT_EQ(prop(app, "name"), "MRsrv0_app_0");
    EXPECT_EQ(prop(app, "script"), "/etc/ha.d/resource.d/r0_drbd.sh");
    // One Instance per domain, in ha.cf order, each running the Application.
    for (int i = 0; i < 2; ++i) {
        xmlNodePtr inst = child(mr, "Instance", i);
        ASSERT_NE(inst, nullptr) << doc.text();
        EXPECT_EQ(prop(inst, "nodelist"), i == 0 ? "n1 n2" : "n3");
        ASSERT_NE(child(inst, "member"), nullptr);
        EXPECT_EQ(prop(child(inst, "member"), "name"), "MRsrv0_app_0");
    }
    // Two domains give two Instances, not one for each of the three nodes.
    EXPECT_EQ(child(mr, "Instance", 2), nullptr);
    xmlNodePtr dep = child(child(doc.root, "srvdep"), "member");
    ASSERT_NE(dep, nullptr) << doc.text();
    // The service with the mount is recorded as the parent and the mirror service as the child.
    EXPECT_EQ(prop(dep, "parent"), "web");
    EXPECT_EQ(prop(dep, "child"), "MRsrv0");
    EXPECT_NE(doc.text().find("local"), std::string::npos);
    EXPECT_NE(doc.text().find("forced"), std::string::npos);

    // The script names the resource, is executable and is on every node.
    const std::string script = "/etc/ha.d/resource.d/r0_drbd.sh";
    const std::string text = read_file(script);
    EXPECT_NE(text.find("drbd_res=r0\n"), std::string::npos);
    // The same path on this node and below the roots of the two peers; the copies have to match
    // byte for byte.
    for (const std::string& path : {script, on(2, script), on(3, script)}) {
        EXPECT_EQ(read_file(path), text) << path;
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_NE(st.st_mode & S_IXUSR, 0u) << path;
    }

    // A second edit of the mount changes nothing and succeeds.
    const std::string once = doc.text();
    // Comparing the whole text would reveal a second service, Application or dependency that a
    // repeated call had added.
    ASSERT_EQ(link_service_to_mirrsrv(doc.service("web")), 0);
    EXPECT_EQ(doc.text(), once);

    // Deleting the mount takes the Application, and the emptied service with
    // its dependency.
    xmlNodePtr fs1 = child(doc.service("web"), "DiskMount");
    (void)xml_delete_node(fs1);
    ASSERT_EQ(delete_app_from_mirrsrv(doc.root, "drbd", "/dev/drbd0"), 0);
    EXPECT_EQ(doc.service("MRsrv0"), nullptr) << doc.text();
    // A search of the whole text also covers the srvdep entry, which a lookup of the service would
    // miss.
    EXPECT_EQ(doc.text().find("MRsrv0"), std::string::npos) << doc.text();
    EXPECT_NE(doc.service("web"), nullptr);
}

// Here the caller chooses the service name, with r0 given directly instead of through a mount. An
// existing mirror and a refused request have different results, 1 and -1.
TEST_F(MirrorServiceTest, NamedMirrorServiceAndItsRefusals) {
    XmlDoc doc("<haservices/>");
    ASSERT_EQ(add_mirrsrv(doc.root, "mr", "r0", 1), 0);
    ASSERT_NE(doc.service("mr"), nullptr);
    testing::internal::CaptureStderr();
    // The repeat is told apart from an error by its result, and the message names the script that
    // r0 already has.
    EXPECT_EQ(add_mirrsrv(doc.root, "mr", "r0", 1), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("r0_drbd.sh"), std::string::npos);
    testing::internal::CaptureStderr();
    // A name with a path in it is turned down like any resource that does not exist.
    EXPECT_EQ(add_mirrsrv(doc.root, "mr", "../x", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: mirror resource ../x does not exist.\n");

    // Each row breaks one condition: enough domains, domains at all, or the product type. The last
    // row keeps two valid domains, so its refusal can come from the product alone.
    struct Case {
        const char* what;
        int product;
        const char* hacf_extra;
        const char* message;
    } cases[] = {
        {"one domain", 5, "domain_node n1 n2\n", "Error: File ha.cf needs at least two 'domain_node'.\n"},
        {"no domain", 5, "", "Error: Get domain_node values failed, please add domain_node first.\n"},
        {"another product", 2, "domain_node n1 n2\ndomain_node n3\n", "The product is not remote disaster recovery.\n"},
    };
    for (const auto& c : cases) {
        // Rewrites the whole file, so the two domains from SetUp are gone unless the row adds them
        // again.
        write_file(cvha::HA_CF, std::string(admin_test::kThreeNodes) + c.hacf_extra);
        com_product_type = c.product;
        // A fresh document for each row, so finding no mr2 afterwards shows that a refused call
        // leaves no half-made service.
        XmlDoc empty("<haservices/>");
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_mirrsrv(empty.root, "mr2", "r0", 1), -1) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
        EXPECT_EQ(empty.service("mr2"), nullptr) << c.what;
    }
}

// The names of the members of an Instance, in order.
std::string members_of(xmlNodePtr inst) {
    std::string out;
    for (xmlNodePtr m : cvha::xml_children(inst))
        if (cvha::xml_is_element(m, "member")) out += prop(m, "name") + " ";
    return out;
}

TEST_F(MirrorServiceTest, InterfaceAndAddressJoinTheService) {
    XmlDoc doc("<haservices/>");
    // A new service with an interface and a mirror: both run in each domain.
    ASSERT_EQ(add_mirrsrv(doc.root, "mr", "eth1", nullptr, nullptr, "r0", nullptr, 1), 0);
    xmlNodePtr mr = doc.service("mr");
    ASSERT_NE(mr, nullptr);
    xmlNodePtr nic = child(mr, "PubNIC");
    ASSERT_NE(nic, nullptr) << doc.text();
    EXPECT_EQ(prop(nic, "name"), "mr_nic_0");
    EXPECT_EQ(prop(nic, "type"), "single");
    // The interface has an entry for each of the three nodes, all with the same device.
    int n = 0;
    for (xmlNodePtr m : cvha::xml_children(nic)) {
        EXPECT_EQ(prop(m, "device"), "eth1");
        ++n;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(members_of(child(mr, "Instance", 0)), "mr_nic_0 mr_app_0 ");
    EXPECT_EQ(members_of(child(mr, "Instance", 1)), "mr_nic_0 mr_app_0 ");
    // Ids count from 0, so "1" below names the Instance of the second domain, n3.
    ASSERT_EQ(prop(child(mr, "Instance", 1), "id"), "1");

    // An IPv4 address on it in the second domain's Instance only, then an
    // IPv6 one in the first.
    ASSERT_EQ(add_mirrsrv(doc.root, "mr", "eth1", "10.0.0.5", "255.255.255.0", nullptr, "1", 1), -1)
        << "eth1 is already a PubNIC device of the service";
    // The same address is accepted once no interface comes with it, so the refused call before it
    // has not reserved the address. The name mr_ip_0 checked below shows that it used up no number
    // either.
    ASSERT_EQ(add_mirrsrv(doc.root, "mr", nullptr, "10.0.0.5", "255.255.255.0", nullptr, "1", 1), 0);
    // One call adds both a new interface and an address on it. The prefix length 64 takes the
    // place of the netmask.
    ASSERT_EQ(add_mirrsrv(doc.root, "mr", "eth2", "fd00::5", "64", nullptr, "0", 1), 0);
    xmlNodePtr ip4 = child(mr, "IP", 0);
    xmlNodePtr ip6 = child(mr, "IP", 1);
    // Checking the second address is enough: if it exists, so does the first.
    ASSERT_NE(ip6, nullptr) << doc.text();
    EXPECT_EQ(prop(ip4, "name"), "mr_ip_0");
    EXPECT_EQ(prop(ip4, "type"), "ipv4");
    EXPECT_EQ(prop(ip6, "name"), "mr_ip_1");
    EXPECT_EQ(prop(ip6, "type"), "ipv6");
    // An address carries either a netmask or a prefix length, never both; "<absent>" stands for an
    // attribute that is not there.
    for (xmlNodePtr m : cvha::xml_children(ip4)) {
        EXPECT_EQ(prop(m, "ipaddr"), "10.0.0.5");
        EXPECT_EQ(prop(m, "netmask"), "255.255.255.0");
        EXPECT_EQ(prop(m, "netprefix"), "<absent>");
    }
    for (xmlNodePtr m : cvha::xml_children(ip6)) {
        EXPECT_EQ(prop(m, "ipaddr"), "fd00::5");
        EXPECT_EQ(prop(m, "PubNICResName"), "eth2");
        EXPECT_EQ(prop(m, "netprefix"), "64");
        EXPECT_EQ(prop(m, "netmask"), "<absent>");
    }
    // Interfaces go to every Instance, an address only to the one named.
    EXPECT_EQ(members_of(child(mr, "Instance", 0)), "mr_nic_0 mr_app_0 mr_ip_1 mr_nic_1 ");
    EXPECT_EQ(members_of(child(mr, "Instance", 1)), "mr_nic_0 mr_app_0 mr_ip_0 mr_nic_1 ");
    EXPECT_EQ(child(mr, "Instance", 2), nullptr);

    // Refusals fail before anything is written.
    const std::string before = doc.text();
    struct Case {
        const char* nic;
        const char* ip;
        const char* mask;
        const char* inst;
        const char* message;
    } cases[] = {
        {nullptr, "10.0.0.5", "255.255.255.0", "0", "10.0.0.5 has been used"},
        {nullptr, "10.0.0.300", "255.255.255.0", nullptr, "Invalid IP address: 10.0.0.300"},
        {nullptr, "10.0.0.6", "255.0.255.0", nullptr, "Invalid netmask 255.0.255.0"},
        {nullptr, "10.0.0.6", "64", nullptr, "Invalid netmask 64"},
        {nullptr, "fd00::6", "255.255.255.0", nullptr, "Invalid netprefix 255.255.255.0"},
        {nullptr, "fd00::6", nullptr, nullptr, "Invalid netprefix"},
        {nullptr, "10.0.0.6", "255.255.255.0", "7", "Error: Instance 7 of service mr does not exist.\n"},
        {"eth3 eth4", nullptr, nullptr, nullptr, "Invalid network interface eth3 eth4"},
        {"../eth3", nullptr, nullptr, nullptr, "Invalid network interface ../eth3"},
        {"eth3-is-far-too-long", nullptr, nullptr, nullptr, "Invalid network interface"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(add_mirrsrv(doc.root, "mr", c.nic, c.ip, c.mask, nullptr, c.inst, 1), -1) << c.message;
        // The two streams are joined because the refusals are not tied to one of them, and some
        // rows give just a part of the message.
        const std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(doc.text(), before) << c.message;
    }
}

TEST_F(MirrorServiceTest, OtherMountsAreLeftAlone) {
    XmlDoc doc(kWeb);
    ASSERT_EQ(link_service_to_mirrsrv(doc.service("web")), 0);
    const std::string linked = doc.text();
    // Neither the beginning of "drbd" nor a longer name that starts with it counts: the type has
    // to match exactly, even with the right device.
    for (const char* type : {"ext", "drbd8"}) {
        EXPECT_EQ(delete_app_from_mirrsrv(doc.root, type, "/dev/drbd0"), 0);
        EXPECT_EQ(doc.text(), linked) << type;
    }
    testing::internal::CaptureStderr();
    // A mirrored mount whose device belongs to no mirror service is no error. What the call may
    // print is captured and dropped, since only the result and the unchanged document matter here.
    EXPECT_EQ(delete_app_from_mirrsrv(doc.root, "drbd", "/dev/drbd9"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(doc.text(), linked);
}

}  // namespace
