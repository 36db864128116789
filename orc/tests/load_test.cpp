// Loading the cluster record: services with node states, instances,
// resources and mirrors; block disks; work links with their mac_global.cf
// addresses; heartbeat links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orc/load.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;

// Runs the cluster loaders over a three-node configuration and a services document held as
// strings, then checks the records they leave in g_cl. The fixture's load() writes the mirror
// resource file and both configuration files before it calls get_service_from_xml(). Block disks
// and heartbeat links are then read by their own calls, while work links need the services loaded
// first. Because g_cl is global, a test with several cases runs SetUp() again between them, and
// pointers taken before that must not be used after it.
constexpr const char* kHacf =
    "keepalive 1\nucast eth0 192.0.2.2\nmcast eth1 239.0.0.1 694 1 0\nserial /dev/ttyS0\n"
    "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3\n";

// "web": autostart B A order, every kind, an IPv6 address; "inst":
// multi-instance, an instance without nodelist; "old": a member-less IP;
// "noaddr": an IP whose members name no address, left out; "drbd": a drbd
// DiskMount; "ghost": nodes outside the cluster.
constexpr const char* kServices = R"(<?xml version="1.0"?>
<haservices>
  <service name="web" enabled="yes" multinstance="no" starttimeout="60" stoptimeout="30" checkinterval="10" checktimeout="10" maxerrcount="0" maxlockcount="4" restartaftercheckfail="yes" startanyway="no" nodelist="n1 n2 n3" autostartlist="n2 n1" preferrednode="n3 n9">
    <PubNIC name="nic1" enable="yes" critical="no" networkhostip="" type="single">
      <member nodename="n1" device="eth2"/>
      <member nodename="n2" device="eth3"/>
    </PubNIC>
    <IP name="ip1" enable="yes" critical="yes" type="ipv6">
      <member nodename="n1" ipaddr="2001:db8::10" netmask="ffff:ffff:ffff:ffff::" netprefix="64" PubNICResName="eth2"/>
      <member nodename="n2" ipaddr="2001:db8::10" netmask="ffff:ffff:ffff:ffff::" netprefix="64" PubNICResName="eth3"/>
    </IP>
    <Application name="app1" enable="no" critical="no" script="/etc/ha.d/resource.d/app1.sh" faultonchecktimeouts="3"/>
    <resdep>
      <member parent="ip1" child="app1"/>
    </resdep>
  </service>
  <service name="inst" enabled="no" multinstance="yes" starttimeout="10" stoptimeout="10" checkinterval="10" checktimeout="5" maxerrcount="3" maxlockcount="2" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <Application name="app2" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app2.sh" faultonchecktimeouts="1"/>
    <Instance id="1" name="i1" nodelist="n2">
      <member name="app2"/>
    </Instance>
    <Instance id="2" name="i2">
      <member name="app2"/>
    </Instance>
  </service>
  <service name="old" enabled="yes" multinstance="no" starttimeout="10" stoptimeout="10" checkinterval="10" checktimeout="5" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <PubNIC name="nic2" enable="yes" critical="yes" networkhostip="" type="single">
      <member nodename="n1" device="eth4"/>
      <member nodename="n2" device="eth5"/>
    </PubNIC>
    <IP name="ip2" enable="yes" critical="yes" type="ipv4" ipaddr="203.0.113.5" netmask="255.255.255.128" netprefix="25" PubNICResName="nic2"/>
  </service>
  <service name="drbd" enabled="yes" multinstance="no" starttimeout="10" stoptimeout="10" checkinterval="10" checktimeout="5" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1">
    <DiskMount name="fs1" enable="yes" critical="yes" type="drbd" device="/dev/drbd0" mountpoint="/srv/d" fstype="ext4" user="root" group="root" mode="0755" options="rw" limitation="90" stopWhenRO="no" FsckOpt="no" NetStorage="no" notcheck="no"/>
  </service>
  <service name="ghost" enabled="yes" multinstance="no" starttimeout="10" stoptimeout="10" checkinterval="10" checktimeout="5" maxerrcount="1" maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="x1 x2" autostartlist="x1">
    <Application name="app3" enable="yes" critical="yes" script="/etc/ha.d/resource.d/app3.sh" faultonchecktimeouts="1"/>
  </service>
</haservices>
)";

// The device /dev/drbd0 is the one that the DiskMount fs1 names, which ties service "drbd" to the
// mirror r0.
constexpr const char* kDrbdRes = R"(resource r0 {
  on n1 {
    device /dev/drbd0;
    disk /dev/sdb1;
    address 198.51.100.1:7789;
    meta-disk internal;
  }
  on n2 {
    device /dev/drbd0;
    disk /dev/sdb1;
    address 198.51.100.2:7789;
    meta-disk internal;
  }
}
)";

class Load : public OrcTest {
protected:
    // The product type has to be in g_cl before the services are read, since it decides whether
    // mirrors are built. A return of 1 does not mean that every service was kept: "ghost" is
    // dropped on each call and the result is still 1. EXPECT lets the calling test go on, so
    // callers check the pointer from srv() before using it.
    void load(unsigned product_type = 4) {
        g_cl.product_type = product_type;
        write(std::string(cvha::DRBD_CONF_DIR) + "/r0.res", kDrbdRes);
        configure(kHacf, kServices);
        EXPECT_EQ(get_service_from_xml(), 1) << log();
    }
    // The pointer is borrowed from the owner in g_cl.srv_list. Null means that the service was
    // left out, which some tests expect.
    static srv_struct* srv(const char* name) {
        for (auto& s : g_cl.srv_list)
            if (s->name == name) return s.get();
        return nullptr;
    }
    // Keeps the list order, because other arrays, such as a resource's nodes, are checked by the
    // same index. The service must not be null.
    static std::vector<std::string> nodests(const srv_struct* s) {
        std::vector<std::string> out;
        for (const auto& n : s->nodest_list) out.push_back(n->name);
        return out;
    }
};

TEST_F(Load, ServiceFields) {
    load();
    srv_struct* web = srv("web");
    ASSERT_NE(web, nullptr) << log();
    // The autostart nodes n2 and n1 come first in their own order, then n3, the one node that only
    // nodelist names.
    EXPECT_EQ(nodests(web), (std::vector<std::string>{"n2", "n1", "n3"}));
    EXPECT_EQ(web->nodest_list[0]->srvst, 5);
    EXPECT_EQ(web->nodest_list[0]->result, 1);
    EXPECT_EQ(web->nodest_list[0]->disk_flag, 2);
    // Start timeout 60, twice the stop timeout of 30, 10 for checks and a fixed 180 make 310. With
    // maxerrcount 0 the check part is still one checktimeout, not zero.
    EXPECT_EQ(web->total_timeout, 60 + 60 + 10 + 180);
    // An unknown preferred node is logged and skipped without losing the others or the service: of
    // "n3 n9" only n3 stays.
    EXPECT_EQ(web->preferred, (std::vector<std::string>{"n3"}));
    EXPECT_TRUE(logged("preferred node 'n9' does not in cluster nodes"));
    EXPECT_EQ(web->failback, 1);
    EXPECT_EQ(web->mgmt, 1);
    EXPECT_EQ(web->max_lock, 4);
    EXPECT_EQ(web->multinstance, 0);
    // One entry stands for the whole PubNIC, although its two members name eth2 and eth3.
    ASSERT_EQ(web->wklinks.size(), 1u);
    EXPECT_EQ(web->wklinks[0].rsc_name, "nic1");
    EXPECT_EQ(web->wklinks[0].device, "eth2");
    EXPECT_EQ(web->wklinks[0].critical, 0);

    // Resources in post-order of the tree, the top dropped.
    std::vector<std::string> rscs;
    for (const auto& r : web->rsc_list) rscs.push_back(r->rsc_name);
    ASSERT_EQ(rscs.size(), 3u);
    // The resdep entry makes app1 a child of ip1, so post-order puts ip1 after it. Only this last
    // place is checked.
    EXPECT_EQ(rscs.back(), "ip1");
    rsc_struct* ip = find_srv_rsc_by_name(web, "ip1");
    ASSERT_NE(ip, nullptr);
    EXPECT_EQ(ip->kind, 1);
    // The nodes follow the node state order n2, n1, n3, not the order of the members in the
    // document.
    EXPECT_EQ(ip->nodes[0], "n2");
    EXPECT_EQ(ip->nodes[2], "n3");
    // fail_op is read by the same index as nodes. The two nodes with an ip1 member have 1, and n3,
    // which has none, has 0.
    EXPECT_EQ(ip->fail_op[0], 1);
    EXPECT_EQ(ip->fail_op[1], 1);
    EXPECT_EQ(ip->fail_op[2], 0);
    ASSERT_EQ(ip->addrs.size(), 2u);
    // Addresses keep the member order, so index 0 is n1 here while nodes[0] is n2. Match them by
    // node name, not by index.
    EXPECT_EQ(ip->addrs[0].family, 6);
    EXPECT_EQ(ip->addrs[0].node, "n1");
    EXPECT_EQ(ip->addrs[0].pubnic, "eth2");
    rsc_struct* app = find_srv_rsc_by_name(web, "app1");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->kind, 2);
    // enable="no" clears mgmt but keeps the resource in the list, so it can still be found by
    // name.
    EXPECT_EQ(app->mgmt, 0);
    EXPECT_EQ(app->critical, 0);
    // A PubNIC is also a resource, the third in rsc_list, besides its entry in wklinks.
    EXPECT_EQ(find_srv_rsc_by_name(web, "nic1")->kind, 16);
}

TEST_F(Load, InstancesAndElementOnlyAddresses) {
    load();
    srv_struct* inst = srv("inst");
    ASSERT_NE(inst, nullptr) << log();
    // A service with enabled="no" is loaded in full and only has mgmt 0.
    EXPECT_EQ(inst->mgmt, 0);
    EXPECT_EQ(inst->max_lock, 2);
    // Start 10, twice the stop timeout of 10, maxerrcount 3 times checktimeout 5, and 180 make
    // 225.
    EXPECT_EQ(inst->total_timeout, 10 + 20 + 3 * 5 + 180);
    ASSERT_EQ(inst->inst_num, 2);
    // The instance's own nodelist narrows its domain to n2, although the service runs on n1 and
    // n2.
    ASSERT_EQ(inst->instances[0]->domain.size(), 1u);
    EXPECT_EQ(inst->instances[0]->domain[0]->nodename, "n2");
    // Without nodelist: every node state.
    ASSERT_EQ(inst->instances[1]->domain.size(), 2u);
    EXPECT_EQ(inst->instances[1]->domain[1]->nodename, "n2");
    EXPECT_EQ(inst->instances[1]->members, (std::vector<std::string>{"app2"}));

    // A member-less IP: one address per node of the service, on the first
    // interface of the PubNIC it names.
    rsc_struct* ip = find_srv_rsc_by_name(srv("old"), "ip2");
    ASSERT_NE(ip, nullptr) << log();
    ASSERT_EQ(ip->addrs.size(), 2u);
    EXPECT_EQ(ip->addrs[1].node, "n2");
    EXPECT_EQ(ip->addrs[1].addr, "203.0.113.5");
    // n2 gets eth4 as well, although its own member of nic2 names eth5.
    EXPECT_EQ(ip->addrs[1].pubnic, "eth4");
    EXPECT_EQ(ip->addrs[1].family, 4);
}

TEST_F(Load, AServiceThatFailsIsLeftOutAlone) {
    load();
    // No node state: its resources cannot load.
    EXPECT_EQ(srv("ghost"), nullptr);
    // Both of its nodes, x1 and x2, are unknown to the cluster. The failure is logged for this
    // service and the services around it stay loaded.
    EXPECT_TRUE(logged("add service ghost to g_cl.srv_list failed"));
    EXPECT_TRUE(logged("autostart node 'x1' does not in cluster nodes"));
    EXPECT_NE(srv("web"), nullptr);
    EXPECT_NE(srv("old"), nullptr);
}

TEST_F(Load, MirrorsByProductType) {
    load(4);
    // With product type 4 the drbd mount loads as a plain resource: the service is kept and no
    // mirror is made, although r0.res is there.
    ASSERT_NE(srv("drbd"), nullptr);
    EXPECT_TRUE(g_cl.mirror_list.empty());

    // Starts the next case from an empty g_cl; without it the mirror and service counts below
    // would mix two loads.
    SetUp();
    load(2);
    srv_struct* d = srv("drbd");
    ASSERT_NE(d, nullptr) << log();
    ASSERT_EQ(g_cl.mirror_list.size(), 1u);
    ASSERT_EQ(d->mirrors.size(), 1u);
    const mirror_struct* m = d->mirrors[0];
    EXPECT_EQ(m->name, "r0");
    EXPECT_EQ(m->device, "/dev/drbd0");
    ASSERT_EQ(m->nodes.size(), 2u);
    EXPECT_EQ(m->nodes[1]->nodename, "n2");
    // The only input is the resource file, so these are the states a mirror node starts with
    // before any status is known.
    EXPECT_EQ(m->nodes[1]->cstate, 22);
    EXPECT_EQ(m->nodes[1]->dstate, 9);
    EXPECT_EQ(m->nodes[1]->role, 5);
    ASSERT_EQ(m->nodes[1]->links.size(), 1u);
    EXPECT_EQ(m->nodes[1]->links[0].addr, "198.51.100.2");

    // A mirror whose resource file is missing leaves its service out.
    SetUp();
    // load() would write r0.res again, so this case sets the product type and configures by hand.
    g_cl.product_type = 2;
    configure(kHacf, kServices);
    EXPECT_EQ(get_service_from_xml(), 1);
    EXPECT_EQ(srv("drbd"), nullptr);
    EXPECT_TRUE(logged("add fs1 mirror failed."));
    // The failed mirror leaves no entry behind in the cluster's list either.
    EXPECT_TRUE(g_cl.mirror_list.empty());
}

TEST_F(Load, UnreadableServicesFile) {
    configure(kHacf, "");
    // Called directly because load() expects 1. A result of 0 means the document itself could not
    // be read, unlike a single service that fails.
    EXPECT_EQ(get_service_from_xml(), 0);
    EXPECT_TRUE(logged("file /etc/ha.d/haservices.xml not exist or permission error"));
    EXPECT_EQ(get_wklink_from_xml(), 0);
}

TEST_F(Load, BlockDisksAndHeartbeatLinks) {
    load();
    get_blockdisk_from_xml();
    // One record for each cluster node, in the order of the node lines, so n3 is last.
    ASSERT_EQ(g_cl.blockdisk_list.size(), 3u);
    EXPECT_EQ(g_cl.blockdisk_list[2]->nodename, "n3");
    EXPECT_EQ(g_cl.blockdisk_list[2]->status, 2);

    EXPECT_EQ(get_hblink_from_hacf(), 1);
    // Directive order mcast, ucast, ucast6, mcast6, serial; every node gets each.
    for (const auto& node : g_cl.node_list) {
        // The configuration gives ucast before mcast, yet eth1 comes first because links are
        // grouped by directive. The types 0, 1 and 4 are the places in that order, counted from 0.
        ASSERT_EQ(node->hblinks.size(), 3u);
        EXPECT_EQ(node->hblinks[0]->name, "eth1");
        EXPECT_EQ(node->hblinks[0]->type, 0);
        EXPECT_EQ(node->hblinks[1]->name, "eth0");
        EXPECT_EQ(node->hblinks[1]->type, 1);
        EXPECT_EQ(node->hblinks[2]->type, 4);
        EXPECT_EQ(node->hblinks[2]->prev_status, -1);
    }
    // Counts the links of one node, not the nine held by the three nodes together.
    EXPECT_EQ(g_cl.local_hblink_count, 3);

    // A medium given once per peer is one link, as ifstat names it.
    SetUp();
    // Four ucast lines name two interfaces, so each node gets two links. Counting lines instead
    // would give four.
    configure("ucast eth0 192.0.2.2\nucast eth0 192.0.2.3\nucast eth1 198.51.100.2\nucast eth1 198.51.100.3\n"
              "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n",
              "");
    EXPECT_EQ(get_hblink_from_hacf(), 1);
    for (const auto& node : g_cl.node_list) {
        ASSERT_EQ(node->hblinks.size(), 2u) << node->name;
        EXPECT_EQ(node->hblinks[0]->name, "eth0");
        EXPECT_EQ(node->hblinks[1]->name, "eth1");
    }
    EXPECT_EQ(g_cl.local_hblink_count, 2);

    // Without services every node still gets its record; without the file none.
    SetUp();
    configure(kHacf, "<?xml version=\"1.0\"?>\n<haservices/>\n");
    // Reads the services document itself, so no load() is needed before it.
    get_blockdisk_from_xml();
    EXPECT_EQ(g_cl.blockdisk_list.size(), 3u);
    SetUp();
    configure(kHacf, "");
    get_blockdisk_from_xml();
    EXPECT_TRUE(g_cl.blockdisk_list.empty());
    EXPECT_TRUE(logged("file /etc/ha.d/haservices.xml not exist or permission error"));
}

// Work links of the loaded services' PubNIC members, addresses by the
// lines of at least 4 words.
TEST_F(Load, WorkLinksAndTheirAddresses) {
    // The commented line holds another address for n1 eth2, which must not replace 192.0.2.31. The
    // lines for n2 eth4 and n1 eth5 match no PubNIC member: the file gives addresses to links but
    // never creates one.
    write(cvha::MAC_GLOBAL_CF,
          "# n1 eth2 00:11 192.0.2.99\n"
          "n1 eth2 00:00:5e:00:53:01 192.0.2.31\n"
          "n2 eth3 00:00:5e:00:53:02 fe80::1\n"
          "n1 eth4 00:00:5e:00:53:03 198.51.100.4 198.51.100.5\n"
          "n2 eth5 00:00:5e:00:53:04 xyz\n"
          "n2 eth4 00:00:5e:00:53:05 192.0.2.77\n"
          "n1 eth5 00:00:5e:00:53:06 192.0.2.78\n"
          "n1 eth3 00:00:5e:00:53:07\n");
    load();
    // Comes after load(), since the links are made from the loaded services, and after the address
    // file is written.
    ASSERT_EQ(get_wklink_from_xml(), 1);
    // Keeps two results apart: "<no link>" when the node or link is absent, and an empty string
    // when the link exists without a usable address.
    auto addr = [](const char* node, const char* dev) -> std::string {
        node_struct* n = find_node_by_name(node);
        link_struct* l = n != nullptr ? node_linklist_lookup(n, nullptr, dev) : nullptr;
        return l != nullptr ? l->addr : "<no link>";
    };
    EXPECT_EQ(addr("n1", "eth2"), "192.0.2.31");    // 4 words
    EXPECT_EQ(addr("n2", "eth3"), "fe80::1");       // 4 words, IPv6
    EXPECT_EQ(addr("n1", "eth4"), "198.51.100.4");  // 5 words: word 4
    EXPECT_EQ(addr("n2", "eth5"), "");              // not an address
    EXPECT_TRUE(logged("get_worklink_ip: invalid ipaddr string xyz"));
    EXPECT_EQ(addr("n2", "eth4"), "<no link>");     // another node's device
    // n3 is in the nodelist of "web", but nic1 has no member for it, so it gets no link.
    EXPECT_EQ(addr("n3", "eth2"), "<no link>");

    node_struct* n1 = find_node_by_name("n1");
    link_struct* l = node_linklist_lookup(n1, nullptr, "eth2");
    ASSERT_NE(l, nullptr);
    // The link takes the PubNIC's name as its id and records which services use it.
    EXPECT_EQ(l->linkid, "nic1");
    EXPECT_EQ(l->status, -1);
    EXPECT_EQ(l->services, (std::vector<std::string>{"web"}));

    // A line of 3 words, and no file at all, give no address.
    link_struct bare;
    bare.node = n1;
    bare.device = "eth3";
    get_worklink_ip(&bare);
    EXPECT_EQ(bare.addr, "");
    cvha_test::write_file(cvha::MAC_GLOBAL_CF, "");
    // n1 eth2 had an address earlier in this test, so getting none now shows that the file is read
    // again on each call.
    bare.device = "eth2";
    get_worklink_ip(&bare);
    EXPECT_EQ(bare.addr, "");
}

}  // namespace
