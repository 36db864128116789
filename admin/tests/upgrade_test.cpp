// Upgrade of old configuration files: an old ha.cf and haservices.xml become
// the current form, a second run changes nothing, and a file that cannot be
// converted or written whole is left exactly as it was.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "admin/upgrade.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using cvha_test::read_file;
using cvha_test::write_file;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each line has its own fate: watchdog_load and thirdparty are dropped, qdisk becomes lockdisk,
// and keepalive and the nodes are kept. The two nodes also supply the node list that the old
// services lack.
const char* kOldHacf =
    "keepalive 1\n"
    "watchdog_load softdog\n"
    "thirdparty /opt/x\n"
    "qdisk /dev/sdc\n"
    "node n1 192.0.2.1\n"
    "node n2 192.0.2.2\n";

// The service has no nodelist. Each Mount refers to an earlier BlockDisk by BlockDiskResName; d1
// is a local device and d2 a host:/path export, so the two must come out as different types. m2
// leaves out fstype and limitation to show defaults, and ip6 carries a stray netmask that must not
// survive.
const char* kOldServices = R"(<?xml version="1.0"?>
<haservices>
  <service name="web">
    <PubNIC name="pn" type="bond"><member nodename="n1" device="eth1"/></PubNIC>
    <IP name="ip4" ipaddr="203.0.113.10" netmask="255.255.255.0" PubNICResName="pn"/>
    <IP name="ip6" type="ipv6" ipaddr="2001:db8::10" netprefix="64" netmask="x"/>
    <BlockDisk name="d1" displayname="data"><disk device="/dev/sdc1"/></BlockDisk>
    <Mount name="m1" BlockDiskResName="d1" mountpoint="/mnt/d1" fstype="ext4" limitation="80"/>
    <BlockDisk name="d2"><disk device="192.0.2.5:/export"/></BlockDisk>
    <Mount name="m2" BlockDiskResName="d2" mountpoint="/mnt/d2"/>
    <Application name="app" script="/bin/true"/>
  </service>
</haservices>
)";

// modify_ha_config fails when the global one of these is absent, so both are in place before any
// upgrade runs.
void write_node_files() {
    write_file(cvha::MAC_LOCAL_CF, "n1 eth0 00:00:00:00:00:01 192.0.2.1\n");
    write_file(cvha::MAC_GLOBAL_CF, "n1 eth0 00:00:00:00:00:01 192.0.2.1\n");
}

class Upgrade : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come first, or it would wipe the files written after it.
        cvha_test::reset_sandbox();
        write_node_files();
        write_file(cvha::HA_CF, kOldHacf);
        write_file(cvha::HASERVICES_XML, kOldServices);
    }
    // upgrade_old_config with its standard output.
    int run(std::string* out = nullptr) {
        // Captures even when the caller passes no string, so the upgrade's messages stay out of
        // the test log.
        CaptureStdout();
        const int rc = upgrade_old_config();
        const std::string text = GetCapturedStdout();
        if (out != nullptr) *out = text;
        return rc;
    }
};

// Attributes of the element of that kind and name below the first service.
std::string attr(xmlDocPtr doc, const char* kind, const char* name, const char* a) {
    // Two different markers tell a missing element from a missing attribute. A row that expects
    // "<missing>" therefore also proves that the element itself exists.
    xmlNodePtr srv = xml_get_child_node(xml_get_root_node(doc), "service", nullptr, nullptr);
    xmlNodePtr e = xml_get_child_node(srv, kind, "name", name);
    return e == nullptr ? "<none>" : xml_get_prop(e, a).value_or("<missing>");
}

TEST_F(Upgrade, OldFilesBecomeTheCurrentForm) {
    std::string out;
    ASSERT_EQ(run(&out), 0);
    EXPECT_EQ(out,
              "Modify /etc/ha.d/ha.cf successful. Please manual copy to other node.\n"
              "Modify /etc/ha.d/haservices.xml successful. Please manual copy to other node.\n");
    // Kept lines hold their order, with lockdisk in the place of qdisk. The three "off" lines go
    // at the end because the old file had a watchdog_load directive.
    EXPECT_EQ(read_file(cvha::HA_CF),
              "keepalive 1\nlockdisk /dev/sdc\nnode n1 192.0.2.1\nnode n2 192.0.2.2\n"
              "watchdog off\nworklink_hb off\nkernel_panic off\n");
    // The backups must hold the bytes from before the upgrade, so a user can go back by copying
    // them.
    EXPECT_EQ(read_file("/var/corvaneha/ha.cf.bak"), kOldHacf);
    EXPECT_EQ(read_file("/var/corvaneha/haservices.xml.bak"), kOldServices);

    xml_doc_ptr doc = xml_get_doc(cvha::HASERVICES_XML);
    ASSERT_TRUE(doc);
    xmlNodePtr srv = xml_get_child_node(xml_get_root_node(doc.get()), "service", nullptr, nullptr);
    ASSERT_NE(srv, nullptr);
    // Both lists are filled from the node lines of ha.cf, in their order.
    EXPECT_EQ(xml_get_prop(srv, "nodelist"), "n1 n2");
    EXPECT_EQ(xml_get_prop(srv, "autostartlist"), "n1 n2");
    EXPECT_EQ(xml_get_prop(srv, "multinstance"), "no");
    // Each BlockDisk and its Mount fold into one DiskMount: two and two become two.
    EXPECT_EQ(xml_get_child_count(srv, "BlockDisk"), 0);
    EXPECT_EQ(xml_get_child_count(srv, "Mount"), 0);
    EXPECT_EQ(xml_get_child_count(srv, "DiskMount"), 2);

    struct Want {
        const char* kind;
        const char* name;
        const char* attr;
        const char* value;
    } wants[] = {
        {"PubNIC", "pn", "critical", "yes"},
        {"PubNIC", "pn", "type", "bond"},
        {"PubNIC", "pn", "networkhostip", "0.0.0.0"},
        {"DiskMount", "d1", "displayname", "data"},
        {"DiskMount", "d1", "device", "/dev/sdc1"},
        {"DiskMount", "d1", "type", "disk"},
        {"DiskMount", "d1", "mountpoint", "/mnt/d1"},
        {"DiskMount", "d1", "fstype", "ext4"},
        {"DiskMount", "d1", "limitation", "80"},
        {"DiskMount", "d1", "stopWhenRO", "yes"},
        {"DiskMount", "d1", "NetStorage", "no"},
        {"DiskMount", "d1", "FsckOpt", "no"},
        {"DiskMount", "d1", "notcheck", "no"},
        {"DiskMount", "d2", "displayname", "d2"},
        {"DiskMount", "d2", "type", "nfs"},
        {"DiskMount", "d2", "NetStorage", "yes"},
        {"DiskMount", "d2", "limitation", "90"},
        {"Application", "app", "faultonchecktimeouts", "0"},
        {"IP", "ip4", "type", "ipv4"},
        {"IP", "ip4", "ipaddr", "<missing>"},
        {"IP", "ip4", "PubNICResName", "<missing>"},
        {"IP", "ip6", "netprefix", "<missing>"},
    };
    for (const Want& w : wants) {
        EXPECT_EQ(attr(doc.get(), w.kind, w.name, w.attr), w.value) << w.kind << " " << w.name << " " << w.attr;
    }

    // One member per node of the service: the address, the mask of the
    // family, and the PubNIC's device in place of its name.
    for (const char* ip : {"ip4", "ip6"}) {
        xmlNodePtr e = xml_get_child_node(srv, "IP", "name", ip);
        ASSERT_NE(e, nullptr);
        // Collected so the final comparison fails for missing, extra or reordered members; an IP
        // without children would otherwise pass the loop unchecked.
        std::vector<std::string> nodes;
        for (xmlNodePtr m : cvha::xml_children(e)) {
            ASSERT_TRUE(cvha::xml_is_element(m, "member"));
            nodes.push_back(xml_get_prop(m, "nodename").value_or(""));
            if (std::string(ip) == "ip4") {
                EXPECT_EQ(xml_get_prop(m, "ipaddr"), "203.0.113.10");
                EXPECT_EQ(xml_get_prop(m, "netmask"), "255.255.255.0");
                // pn is resolved to its device. It has a member for n1 alone, yet the member for
                // n2 gets eth1 as well.
                EXPECT_EQ(xml_get_prop(m, "PubNICResName"), "eth1");
            } else {
                EXPECT_EQ(xml_get_prop(m, "ipaddr"), "2001:db8::10");
                EXPECT_EQ(xml_get_prop(m, "netprefix"), "64");
                // The old ip6 had netmask "x"; an IPv6 member carries just the prefix.
                EXPECT_FALSE(xml_get_prop(m, "netmask"));
            }
        }
        EXPECT_EQ(nodes, (std::vector<std::string>{"n1", "n2"}));
    }
}

TEST_F(Upgrade, SecondRunLeavesTheServicesByteIdentical) {
    ASSERT_EQ(run(), 0);
    // The first run's output is the input of the second, so converted elements must be recognised
    // as current and not converted again.
    const std::string once = read_file(cvha::HASERVICES_XML);
    const std::string hacf = read_file(cvha::HA_CF);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(read_file(cvha::HASERVICES_XML), once);
    // The rewritten ha.cf has no watchdog_ directive left, so the "off" lines are not added a
    // second time.
    EXPECT_EQ(read_file(cvha::HA_CF), hacf);
}

// ha.cf is rewritten from its pairs; only a file with the old watchdog
// directives gains the three "off" lines.
TEST_F(Upgrade, HacfRewrites) {
    // The first row has nothing old and comes back unchanged, order included. In the second,
    // watchdog_fork is dropped and brings in the "off" lines. In the third, the comment and
    // thirdparty_x vanish and qdisk is renamed, but without a watchdog directive no "off" line
    // appears.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"node n1 192.0.2.1\nkeepalive 1\n", "node n1 192.0.2.1\nkeepalive 1\n"},
        {"watchdog_fork 1\nnode n1 192.0.2.1\n", "node n1 192.0.2.1\nwatchdog off\nworklink_hb off\nkernel_panic off\n"},
        {"# old\nqdisk /dev/sdc\nthirdparty_x y\nnode n1 192.0.2.1\n", "lockdisk /dev/sdc\nnode n1 192.0.2.1\n"},
    };
    for (const Case& c : cases) {
        write_file(cvha::HA_CF, c.in);
        // Called directly, so the verdict concerns ha.cf alone and not the services file.
        EXPECT_EQ(modify_ha_config(), 0) << c.in;
        EXPECT_EQ(read_file(cvha::HA_CF), c.out) << c.in;
    }
}

// Services that cannot be converted whole: the upgrade fails and saves
// nothing, while ha.cf, upgraded independently, is still rewritten.
TEST_F(Upgrade, UnconvertibleServicesSaveNothing) {
    struct Case {
        const char* what;
        const char* children;
        // The line expected between the ha.cf success and the haservices.xml failure, empty where
        // the upgrade gives no reason. The first row holds a matching pair in the wrong order,
        // which shows that a BlockDisk must come before its Mount.
        const char* line;
    } cases[] = {
        {"a Mount before any BlockDisk",
         R"(<Mount name="m1" BlockDiskResName="d1" mountpoint="/m"/><BlockDisk name="d1"><disk device="/dev/sdc1"/></BlockDisk>)",
         "WARNING: Maybe mount node is too more.\n"},
        {"a Mount naming no BlockDisk",
         R"(<BlockDisk name="d1"><disk device="/dev/sdc1"/></BlockDisk><Mount name="m1" BlockDiskResName="dx"/>)",
         "WARNING: 0 == iflag mount node is too more.\n"},
        {"a BlockDisk without its Mount", R"(<BlockDisk name="d1"><disk device="/dev/sdc1"/></BlockDisk>)", ""},
    };
    for (const Case& c : cases) {
        // The fragment is set into an otherwise plain service with an Application, so the disk
        // elements are what stops the conversion.
        const std::string services =
            std::string("<?xml version=\"1.0\"?>\n<haservices>\n  <service name=\"web\">") + c.children +
            "<Application name=\"app\" script=\"/bin/true\"/></service>\n</haservices>\n";
        write_file(cvha::HASERVICES_XML, services);
        // Written again for every case, because the previous run has already upgraded it.
        write_file(cvha::HA_CF, kOldHacf);
        std::string out;
        EXPECT_EQ(run(&out), -1) << c.what;
        // Compared with the exact input: a conversion that stops halfway must not save the part it
        // finished.
        EXPECT_EQ(read_file(cvha::HASERVICES_XML), services) << c.what;
        EXPECT_EQ(out, std::string("Modify /etc/ha.d/ha.cf successful. Please manual copy to other node.\n") + c.line +
                           "Modify /etc/ha.d/haservices.xml fail.\n")
            << c.what;
        EXPECT_NE(read_file(cvha::HA_CF), kOldHacf) << c.what;
    }
}

// A file that cannot be written keeps its old contents and fails the upgrade.
TEST_F(Upgrade, FailedWriteKeepsTheOldFiles) {
    // A read-only mount makes writes fail even for root, whom file permissions would not stop.
    ASSERT_EQ(mount(nullptr, cvha::HA_DIR, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    std::string out;
    const int rc = run(&out);
    // Made writable again before any expectation, so a failed check cannot leave the directory
    // read-only for later tests.
    ASSERT_EQ(mount(nullptr, cvha::HA_DIR, nullptr, MS_REMOUNT, nullptr), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(read_file(cvha::HA_CF), kOldHacf);
    EXPECT_EQ(read_file(cvha::HASERVICES_XML), kOldServices);
    // Both failures are printed, so a failed ha.cf does not stop the attempt on the services.
    EXPECT_EQ(out,
              "Modify /etc/ha.d/ha.cf fail.\n"
              "Modify /etc/ha.d/haservices.xml fail.\n");
}

TEST_F(Upgrade, MissingFilesFail) {
    ::unlink(cvha::MAC_GLOBAL_CF);
    // Without the global MAC file the rewrite fails, and ha.cf stays as it was.
    EXPECT_EQ(modify_ha_config(), -1);
    EXPECT_EQ(read_file(cvha::HA_CF), kOldHacf);
    ::unlink(cvha::HASERVICES_XML);
    // The capture starts after the ha.cf call, so the text below belongs to the services step
    // alone.
    CaptureStdout();
    EXPECT_EQ(modify_old_haservicexml_to_new(), -1);
    EXPECT_EQ(GetCapturedStdout(),
              "WARNING: haservice.xml does not exist,please run service-init to configure service.\n");
}

}  // namespace
