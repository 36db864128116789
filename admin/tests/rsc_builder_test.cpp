// Resources as cvhares makes them (the add operation's defaults, then one
// editor call per attribute) fed to the executor's builders: every kind of
// element the editors can produce maps to the agent's four vectors.
#include "clients/rsc_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "admin/com_init.h"
#include "admin/haservices_writer.h"
#include "admin/rsc_edit.h"
#include "admin/rsc_record.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::XmlDoc;
using strings = std::vector<std::string>;

// The node list holds just n1, the host name that SetUp sets. An IP resource gets one member per
// listed node, which the edits then address as "n1 ipaddr" and the like.
const char* kService =
    "<haservices><service name=\"web\" enabled=\"yes\" multinstance=\"no\" starttimeout=\"60\" stoptimeout=\"30\" "
    "checkinterval=\"10\" checktimeout=\"7\" maxerrcount=\"2\" maxlockcount=\"4\" restartaftercheckfail=\"yes\" "
    "startanyway=\"no\" nodelist=\"n1\" autostartlist=\"n1\"/></haservices>";

const std::string kLib = "/usr/lib64/corvaneha/resource.d/";
const std::string kHa = "/etc/ha.d/resource.d/";

// A resource of the kind with the defaults of cvhares -add, written into the
// service as the add operation writes it (without sending it to the nodes).
int add(xmlNodePtr srv, const char* name, int kind) {
    // The branches share two steps: init fills a record with defaults, and the write function
    // turns it into an element under the service. A failed init gives -1 and skips the write.
    switch (kind) {
        case HA_RES_PUBNIC: {
            nic_attr_t r;
            return init_nic_attr(srv, name, &r) != 0 ? -1 : write_nic_to_xml(srv, &r);
        }
        case HA_RES_IP: {
            ip_attr_t r;
            return init_ip_attr(srv, name, &r) != 0 ? -1 : write_ip_to_xml(srv, &r);
        }
        case HA_RES_DISKMOUNT: {
            diskmount_attr_t r;
            return init_diskmount_attr(srv, name, &r) != 0 ? -1 : write_diskmount_to_xml(srv, &r);
        }
        case HA_RES_RAWDISK: {
            raw_attr_t r;
            return init_raw_attr(srv, name, &r) != 0 ? -1 : write_rawdisk_to_xml(srv, &r);
        }
        default: {
            app_attr_t r;
            return init_app_attr(srv, name, &r) != 0 ? -1 : write_app_to_xml(srv, &r);
        }
    }
}

// Fixed answers for the lock-disk query handed to lsx_set_build_env; the answer ends up as a 0 or
// 1 among the Filesystem arguments.
int qdisk_used() { return 1; }
int qdisk_unused() { return 0; }

struct Case {
    const char* what;
    // kind chooses the element that add creates, while kind_bit is what the built resource must
    // carry: a single bit per kind, such as 4 for mounts and 64 for raw disks.
    int kind;
    std::vector<std::pair<const char*, std::string>> edits;  // in the order an operator must give them
    bool qdisk;
    int kind_bit;
    std::string dir;
    strings start;       // the start vector
    const char* stop;    // action words of the other three; null: the NIC is only asked
    // The word differs between agents: mounts take forcestop, while addresses, raw disks and
    // applications take forcedstop.
    const char* forced;
    const char* status;
};

class BuilderFromEditors : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // Edits, node file and network card file all refer to n1, so the host must carry that name
        // as well.
        ASSERT_EQ(sethostname("n1", 2), 0);
        cvha_test::write_file(cvha::HA_CF, "node n1 127.0.0.1\n");
        cvha_test::write_file(cvha::MAC_GLOBAL_CF, "n1 eth0 02:00:00:00:01:00 192.0.2.1\n"
                                                   "n1 eth1 02:00:00:00:01:01 198.51.100.1\n");
        cvha_test::write_file("/etc/ha.d/app.sh", "#!/bin/bash\nexit 0\n");
        ASSERT_EQ(chmod("/etc/ha.d/app.sh", 0755), 0);
        cvha_test::write_file("/etc/ha.d/rawdev", "");
        std::filesystem::create_directories("/var/corvaneha/mnt");
        // lvdisplay answers for any volume.
        bin_ = cvha_test::make_temp_dir();
        cvha_test::write_file(bin_ + "/lvdisplay", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod((bin_ + "/lvdisplay").c_str(), 0755), 0);
        // The old search path is kept for TearDown. The null test is needed because a string must
        // not be built from a null pointer.
        path_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        // The directory goes in front so that this lvdisplay is found before any installed one.
        // The setting holds for the whole process, hence the reset in TearDown.
        setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
        (void)com_init(0, 0);
        // Assigned after com_init, so that nothing done there can overwrite it.
        com_product_type = 2;  // offers drbd mounts
    }
    void TearDown() override { setenv("PATH", path_.c_str(), 1); }

    std::string bin_, path_;
};

TEST_F(BuilderFromEditors, EveryKindMapsToItsFourVectors) {
    const std::string fs = kHa + "Filesystem";
    const std::vector<Case> cases = {
        {"single PubNIC with host addresses",
         HA_RES_PUBNIC,
         {{"n1 device", "eth0"}, {"networkhostip", "192.0.2.9 192.0.2.10"}},
         false,
         16,
         kLib,
         {kLib + "LastingRes", "-t", "netcard", "-d", "eth0", "-o", "start", "-i", "192.0.2.9", "-i", "192.0.2.10"},
         nullptr, nullptr, nullptr},
        {"PubNIC of two devices, no host address",
         HA_RES_PUBNIC,
         {{"n1 device", "eth0 eth1"}, {"networkhostip", "0.0.0.0"}},
         false,
         16,
         kLib,
         {kLib + "LastingRes", "-t", "netcard", "-d", "eth0", "-d", "eth1", "-o", "start"},
         nullptr, nullptr, nullptr},
        {"ipv4 address",
         HA_RES_IP,
         {{"n1 PubNICResName", "eth1"}, {"n1 ipaddr", "203.0.113.10"}, {"n1 netmask", "255.255.255.128"}},
         false,
         1,
         kHa,
         {kHa + "IPaddr", "203.0.113.10/25/eth1", "start"},
         "stop", "forcedstop", "status"},
        {"ipv6 address",
         HA_RES_IP,
         {{"type", "ipv6"}, {"n1 PubNICResName", "eth0"}, {"n1 ipaddr", "2001:db8::10"}, {"n1 netprefix", "48"}},
         false,
         1,
         kLib,
         {kLib + "IPv6addr", "eth0", "2001:db8::10/48", "start"},
         "stop", "forcedstop", "status"},
        {"disk mount without lock disk",
         HA_RES_DISKMOUNT,
         {{"type", "disk"}, {"device", "/dev/loop0"}, {"mountpoint", "/var/corvaneha/mnt"}, {"fstype", "ext4"},
          {"options", "rw,noatime"}, {"mode", "0750"}, {"limitation", "80"}, {"FsckOpt", "yes"}},
         false,
         4,
         kHa,
         {fs, "/dev/loop0", "/var/corvaneha/mnt", "disk", "ext4", "rw,noatime", "root", "root", "0750", "80", "0", "0",
          "1", "0", "start"},
         "stop", "forcestop", "status"},
        {"nfs mount with lock disk",
         HA_RES_DISKMOUNT,
         {{"type", "nfs"}, {"device", "192.0.2.9:/export"}, {"mountpoint", "/var/corvaneha/mnt"}, {"fstype", "nfs"},
          {"notcheck", "yes"}},
         true,
         4,
         kHa,
         {fs, "192.0.2.9:/export", "/var/corvaneha/mnt", "nfs", "nfs", "rw", "root", "root", "755", "90", "1", "1",
          "0", "1", "start"},
         "stop", "forcestop", "status"},
        {"lvm mount",
         HA_RES_DISKMOUNT,
         {{"type", "lvm"}, {"device", "/dev/vg0/lv0"}, {"mountpoint", "/var/corvaneha/mnt"}, {"fstype", "xfs"},
          {"NetStorage", "yes"}},
         false,
         4,
         kHa,
         {fs, "/dev/vg0/lv0", "/var/corvaneha/mnt", "lvm", "xfs", "rw", "root", "root", "755", "90", "0", "1", "0",
          "0", "start"},
         "stop", "forcestop", "status"},
        {"drbd mount",
         HA_RES_DISKMOUNT,
         {{"type", "drbd"}, {"device", "/dev/drbd0"}, {"mountpoint", "/var/corvaneha/mnt"}},
         false,
         4,
         kHa,
         {fs, "/dev/drbd0", "/var/corvaneha/mnt", "drbd", "ext3", "rw", "root", "root", "755", "90", "0", "0", "0",
          "0", "start"},
         "stop", "forcestop", "status"},
        {"raw disk",
         HA_RES_RAWDISK,
         {{"devfile", "/etc/ha.d/rawdev"}, {"user", "root"}, {"group", "root"}, {"mode", "0660"}},
         false,
         64,
         kHa,
         {kHa + "RawDisk", "/etc/ha.d/rawdev", "root", "root", "0660", "start"},
         "stop", "forcedstop", "status"},
        {"application",
         HA_RES_APPLICATION,
         {{"script", "/etc/ha.d/app.sh"}, {"faultonchecktimeouts", "3"}},
         false,
         2,
         kHa,
         {"/bin/bash", "--login", "/etc/ha.d/app.sh", "start"},
         "stop", "forcedstop", "status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new document for each case lets the name r1 be used again and keeps the edits of one
        // case out of the next.
        XmlDoc doc(kService);
        xmlNodePtr srv_node = doc.service("web");
        ASSERT_EQ(add(srv_node, "r1", c.kind), 0);
        xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv_node, "r1");
        ASSERT_NE(res, nullptr);
        // A refused edit ends the whole test, since a half-edited element would only produce
        // misleading differences in the vectors below.
        for (const auto& [attr, value] : c.edits) {
            ASSERT_EQ(modify_resource_attr(res, attr, value.c_str()), 0) << attr << " = " << value;
        }

        // The node name decides which member of an address is used, and the lock-disk query
        // supplies a flag for mounts, so both are set before anything is built.
        lsx_set_build_env({"n1", c.qdisk ? qdisk_used : qdisk_unused});
        auto srv = get_lsx_srv_from_xml(srv_node);
        ASSERT_TRUE(srv);
        // The result is 1 when a resource was added to the service and 0 when it has nothing for
        // this node, as the last test shows for an address.
        ASSERT_EQ(get_lsx_rsc_from_xml(srv.get(), res), 1);
        ASSERT_EQ(srv->rsc_list.size(), 1u);
        const lsx_rsc& r = *srv->rsc_list.front();
        EXPECT_EQ(r.name, "r1");
        EXPECT_EQ(r.kind, c.kind_bit);
        // r.dir carries no trailing slash, unlike the expected constants.
        EXPECT_EQ(r.dir + "/", c.dir);
        EXPECT_EQ(r.managed, 1);
        EXPECT_EQ(r.critical, 1);
        EXPECT_EQ(r.start, c.start);
        // Dropping the last word leaves the arguments shared by all actions. That works only where
        // the action comes last, which is not so for a network card with host addresses, whose -i
        // options follow it.
        strings head(c.start.begin(), c.start.end() - 1);
        auto with = [&head](const char* action) {
            strings v = head;
            v.emplace_back(action);
            return v;
        };
        if (c.stop == nullptr) {
            // The NIC itself is never stopped: the other three only ask its status.
            strings status = c.start;
            // The action can sit in the middle of the vector, so it is searched for and replaced
            // in place.
            for (auto& w : status)
                if (w == "start") w = "status";
            EXPECT_EQ(r.stop, status);
            EXPECT_EQ(r.forcedstop, status);
            EXPECT_EQ(r.status, status);
        } else {
            EXPECT_EQ(r.stop, with(c.stop));
            EXPECT_EQ(r.forcedstop, with(c.forced));
            EXPECT_EQ(r.status, with(c.status));
        }
    }
}

TEST_F(BuilderFromEditors, FlagsAndResumeLimitFollowTheElement) {
    XmlDoc doc(kService);
    xmlNodePtr srv_node = doc.service("web");
    ASSERT_EQ(add(srv_node, "app9", HA_RES_APPLICATION), 0);
    xmlNodePtr res = xml_get_res_node_on_srv_node_by_name(srv_node, "app9");
    ASSERT_EQ(modify_resource_attr(res, "script", "/etc/ha.d/app.sh"), 0);
    ASSERT_EQ(modify_resource_attr(res, "critical", "no"), 0);
    // enable ends up as managed in the built resource, so "no" gives 0 there instead of the
    // default 1.
    ASSERT_EQ(modify_resource_attr(res, "enable", "no"), 0);
    ASSERT_EQ(modify_resource_attr(res, "faultonchecktimeouts", "4"), 0);
    // The resume limit comes not from the element but from the line that starts with the
    // resource's name: "app9 2" gives 2, and the line with another key has no effect on it.
    cvha_test::write_file(cvha::HIDE_CF, "snmpdelay 5\napp9 2\n");

    // No mount is built in this test, so the lock-disk query can be left null.
    lsx_set_build_env({"n1", nullptr});
    auto srv = get_lsx_srv_from_xml(srv_node);
    ASSERT_TRUE(srv);
    ASSERT_EQ(get_lsx_rsc_from_xml(srv.get(), res), 1);
    const lsx_rsc& r = *srv->rsc_list.front();
    EXPECT_EQ(r.managed, 0);
    EXPECT_EQ(r.critical, 0);
    EXPECT_EQ(r.faultonchecktimeouts, 4);
    EXPECT_EQ(r.max_auto_resume, 2);

    // A node without a member of the address gets no resource.
    ASSERT_EQ(add(srv_node, "ip9", HA_RES_IP), 0);
    // ip9 has a member for n1 alone, so with n7 as the building node the result is 0 and the list
    // keeps its single entry, app9.
    lsx_set_build_env({"n7", nullptr});
    EXPECT_EQ(get_ip_from_xml(srv.get(), xml_get_res_node_on_srv_node_by_name(srv_node, "ip9")), 0);
    EXPECT_EQ(srv->rsc_list.size(), 1u);
}

}  // namespace
