// The executor's service list: element -> the four agent vectors per kind,
// service fields, order of services and resources, the failures that stop
// orc, the remote MAC list and the public-NIC list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/deptree.h"
#include "common/xml.h"
#include "orc/load.h"
#include "orc/lsx_record.h"
#include "orc/lsx_srvlist.h"
#include "orc/options.h"
#include "orc/orc.h"
#include "orc/tests/orc_fixture.h"

namespace {

using orc_test::OrcTest;
using strings = std::vector<std::string>;

// n3 is a cluster member without an address. It is enough for service lists that leave out n1.
constexpr const char* kHacf = "keepalive 1\nucast eth0 192.0.2.2\nnode n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3\n";

// Two tests switch the instance mode by replacing the text multinstance="no" in the finished XML,
// so that spelling must stay as it is.
constexpr const char* kSrvAttrs =
    R"(enabled="yes" multinstance="no" starttimeout="60" stoptimeout="30" checkinterval="10" checktimeout="7" maxerrcount="2" maxlockcount="4" restartaftercheckfail="yes" startanyway="no")";

// A haservices.xml of the given services (each the text inside <haservices>).
std::string services(const std::string& body) {
    return std::string("<?xml version=\"1.0\"?>\n<haservices>\n") + body + "</haservices>\n";
}
// The node list is used both for nodelist and for autostartlist. Leaving n1 out of it, as in "n2
// n3", makes a service that this host does not run.
std::string service(const std::string& name, const std::string& resources, const std::string& extra = "",
                    const std::string& nodes = "n1 n2") {
    return "<service name=\"" + name + "\" " + kSrvAttrs + " nodelist=\"" + nodes + "\" autostartlist=\"" + nodes +
           "\" " + extra + ">\n" + resources + "</service>\n";
}

// One resource of each kind and the variants of the edge list.
const std::string kEveryKind =
    R"(<PubNIC name="nic1" enable="yes" critical="no" networkhostip="0.0.0.0" type="multiple">
  <member nodename="n1" device="eth0 eth1"/><member nodename="n2" device="eth0 eth1"/>
</PubNIC>
<PubNIC name="nic2" enable="yes" critical="yes" networkhostip="192.0.2.9 192.0.2.10" type="single">
  <member nodename="n1" device="eth2,eth3"/><member nodename="n2" device="eth2"/>
</PubNIC>
<IP name="ip1" enable="yes" critical="yes" type="ipv4">
  <member nodename="n1" ipaddr="203.0.113.10" netmask="255.255.255.0" netprefix="24" PubNICResName="eth2,eth3"/>
  <member nodename="n2" ipaddr="203.0.113.10" netmask="255.255.255.0" netprefix="24" PubNICResName="eth2"/>
</IP>
<IP name="ip6" enable="yes" critical="no" type="ipv6">
  <member nodename="n2" ipaddr="2001:db8:3::11" netmask="ffff:ffff:ffff:ffff::" netprefix="64" PubNICResName="eth2"/>
  <member nodename="n1" ipaddr="2001:db8:3::10" netmask="ffff:ffff:ffff:ffff::" netprefix="64" PubNICResName="eth2"/>
</IP>
<DiskMount name="fs1" enable="yes" critical="yes" type="lvm" device="/dev/vg0/lv0" mountpoint="/srv/d" fstype="ext4" user="root" group="root" mode="0755" options="noatime,rw" limitation="90" stopWhenRO="yes" FsckOpt="yes" NetStorage="no" notcheck="no"/>
<RawDisk name="raw1" enable="yes" critical="yes" devfile="/etc/ha.d/devlist" user="u1" group="g1" mode="0660"/>
<Application name="app1" enable="nope" critical="no" script="/etc/ha.d/app1.sh" faultonchecktimeouts="3"/>
)";

// The start vector is given in full, and the other three are derived from it by changing the last
// element. The three actions are null for a PubNIC, which has its own rule.
struct VectorCase {
    const char* rsc;
    int kind;
    const char* dir;
    strings start;
    const char* stop_action;
    const char* forced_action;
    const char* status_action;
};

class SrvList : public OrcTest {
protected:
    void SetUp() override {
        OrcTest::SetUp();
        // The XML members are chosen by node name, so the host must be called n1 for the expected
        // addresses and devices to be picked.
        ASSERT_EQ(sethostname("n1", 2), 0);
        lsx_srvlist.clear();
        lsx_pubnic_list.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
    }
    void TearDown() override {
        lsx_srvlist.clear();
        lsx_pubnic_list.clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        OrcTest::TearDown();
    }
    // Loads the cluster record from the file and builds the executor's list.
    int build(const std::string& xml) {
        // Only the loading step is required to succeed. The result of config_srvlist() is
        // returned, because several tests expect it to be 0.
        configure(kHacf, xml);
        EXPECT_EQ(get_service_from_xml(), 1) << log();
        return config_srvlist();
    }
    static lsx_srv* srv(const char* name) { return find_lsx_srv_by_name(name); }
    static lsx_rsc* rsc(const char* srv_name, const char* name) { return find_lsxd_rsc_by_id(srv(srv_name), name); }
};

TEST_F(SrvList, EveryKindGetsItsFourVectors) {
    // The file is written before the build because its values are read into the resource records
    // there; app1 is listed with 3 and ip1 is not listed at all.
    write(cvha::HIDE_CF, "app1 3\nsnmpdelay 5\n");
    ASSERT_EQ(build(services(service("web", kEveryKind))), 1) << log();
    const std::string fs = "/etc/ha.d/resource.d/Filesystem";
    const std::string lasting = "/usr/lib64/corvaneha/resource.d/LastingRes";
    // A device list separated by spaces gives one -d for each name, whereas "eth2,eth3" gives eth2
    // alone, both for nic2 and for the interface of ip1. For ip6 the member of n2 comes first in
    // the XML, yet the address ends in ::10, so the member is found by name and not by position.
    // An Application is run through a login shell with its script as an argument.
    const std::vector<VectorCase> cases = {
        {"nic1", 16, "/usr/lib64/corvaneha/resource.d",
         {lasting, "-t", "netcard", "-d", "eth0", "-d", "eth1", "-o", "start"}, nullptr, nullptr, nullptr},
        {"nic2", 16, "/usr/lib64/corvaneha/resource.d",
         {lasting, "-t", "netcard", "-d", "eth2", "-o", "start", "-i", "192.0.2.9", "-i", "192.0.2.10"}, nullptr,
         nullptr, nullptr},
        {"ip1", 1, "/etc/ha.d/resource.d", {"/etc/ha.d/resource.d/IPaddr", "203.0.113.10/24/eth2", "start"}, "stop",
         "forcedstop", "status"},
        {"ip6", 1, "/usr/lib64/corvaneha/resource.d",
         {"/usr/lib64/corvaneha/resource.d/IPv6addr", "eth2", "2001:db8:3::10/64", "start"}, "stop", "forcedstop",
         "status"},
        {"fs1", 4, "/etc/ha.d/resource.d",
         {fs, "/dev/vg0/lv0", "/srv/d", "lvm", "ext4", "noatime,rw", "root", "root", "0755", "90", "0", "0", "1", "0", "start"},
         "stop", "forcestop", "status"},
        {"raw1", 64, "/etc/ha.d/resource.d",
         {"/etc/ha.d/resource.d/RawDisk", "/etc/ha.d/devlist", "u1", "g1", "0660", "start"}, "stop", "forcedstop",
         "status"},
        {"app1", 2, "/etc/ha.d/resource.d", {"/bin/bash", "--login", "/etc/ha.d/app1.sh", "start"}, "stop",
         "forcedstop", "status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rsc);
        lsx_rsc* r = rsc("web", c.rsc);
        ASSERT_NE(r, nullptr) << log();
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->dir, c.dir);
        EXPECT_EQ(r->state, 2);
        EXPECT_EQ(r->start, c.start);
        if (c.kind == 16) {
            // The NIC is never acted on: stop, forced stop and status all ask "status".
            strings status = c.start;
            // Only the word "start" is exchanged and not the last element, since for nic2 the -i
            // options follow the action.
            for (auto& e : status)
                if (e == "start") e = "status";
            EXPECT_EQ(r->stop, status);
            EXPECT_EQ(r->forcedstop, status);
            EXPECT_EQ(r->status, status);
            continue;
        }
        // For the other kinds the action is the last element. Dropping it leaves the common head,
        // so any difference in device, address or options between the four vectors would show.
        strings head(c.start.begin(), c.start.end() - 1);
        auto with = [&head](const char* a) {
            strings v = head;
            v.emplace_back(a);
            return v;
        };
        EXPECT_EQ(r->stop, with(c.stop_action));
        EXPECT_EQ(r->forcedstop, with(c.forced_action));
        EXPECT_EQ(r->status, with(c.status_action));
    }
    // Switches compare leading characters only; hide.cf gives max_auto_resume.
    EXPECT_EQ(rsc("web", "app1")->managed, 0);
    // app1 has enable="nope", and its managed flag is 0 because the comparison ends after the
    // leading "no".
    EXPECT_EQ(rsc("web", "app1")->critical, 0);
    EXPECT_EQ(rsc("web", "app1")->faultonchecktimeouts, 3);
    EXPECT_EQ(rsc("web", "app1")->max_auto_resume, 3);
    // A resource that hide.cf does not name gets 0.
    EXPECT_EQ(rsc("web", "ip1")->max_auto_resume, 0);
    EXPECT_TRUE(logged("resource app1 max_auto_resume is 3"));
    EXPECT_EQ(rsc("web", "nic1")->critical, 0);
    EXPECT_EQ(rsc("web", "fs1")->stop_when_ro, 1);
    EXPECT_EQ(rsc("web", "fs1")->limitation, 90);
    EXPECT_EQ(rsc("web", "fs1")->netstorage, 0);
    EXPECT_TRUE(logged("Event_Nic: pubnic name nic1 dev eth0 eth1"));
    EXPECT_TRUE(logged("Event_Nic: pubnic name nic2 dev eth2"));
    EXPECT_TRUE(logged("get_ip_from_xml:203.0.113.10/24/eth2"));
    EXPECT_TRUE(logged("config_srvlist: lsx service num: 1"));
}

TEST_F(SrvList, NetmaskPrefixesAndElementOnlyAddresses) {
    struct Case {
        const char* netmask;
        const char* arg;  // null: the builder fails
    };
    const std::vector<Case> cases = {
        {"255.255.255.0", "203.0.113.10/24/eth2"},
        {"255.255.255.128", "203.0.113.10/25/eth2"},
        {"255.255.255.255", "203.0.113.10/32/eth2"},
        {"255.0.0.0", "203.0.113.10/8/eth2"},
        {"255.255.300.0", nullptr},
        {"garbage", nullptr},
        {"0.0.0.0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.netmask);
        // Each case needs its own sandbox and log, or a line logged by an earlier case would
        // satisfy the checks of a later one.
        SetUp();
        const std::string ip = std::string(R"(<IP name="ip1" enable="yes" critical="yes" type="ipv4">
  <member nodename="n1" ipaddr="203.0.113.10" netmask=")") +
                               c.netmask + R"(" netprefix="24" PubNICResName="eth2"/>
</IP>
)";
        const int ok = build(services(service("web", ip)));
        if (c.arg == nullptr) {
            EXPECT_EQ(ok, 0);
            EXPECT_TRUE(logged("ERROR, netmask configed error")) << log();
            EXPECT_TRUE(logged("get_ip_from_xml:get ip lsx_rsc ip1 failed"));
            EXPECT_TRUE(logged("ERROR, get lsx_rsc ip1 failed."));
            EXPECT_TRUE(logged("ERROR, can not config server list"));
            EXPECT_TRUE(lsx_srvlist.empty());
        } else {
            ASSERT_EQ(ok, 1) << log();
            // Element 0 is the agent's path; element 1 is the joined address, prefix and
            // interface.
            EXPECT_EQ(rsc("web", "ip1")->start[1], c.arg);
        }
        TearDown();
    }

    // A member-less IP stands for one address per node of the service, on
    // the first interface of the PubNIC it names.
    SetUp();
    // The IP carries its own address and names nic9. This host is n1, so the interface becomes
    // eth4, and the mask ending in 128 again gives 25.
    const std::string old = R"(<PubNIC name="nic9" enable="yes" critical="yes" networkhostip="" type="single">
  <member nodename="n1" device="eth4"/><member nodename="n2" device="eth5"/>
</PubNIC>
<IP name="ip2" enable="yes" critical="yes" type="ipv4" ipaddr="203.0.113.5" netmask="255.255.255.128" netprefix="25" PubNICResName="nic9"/>
)";
    ASSERT_EQ(build(services(service("old", old))), 1) << log();
    EXPECT_EQ(rsc("old", "ip2")->start, (strings{"/etc/ha.d/resource.d/IPaddr", "203.0.113.5/25/eth4", "start"}));
}

TEST_F(SrvList, ServiceFields) {
    struct Case {
        const char* startanyway;  // null: attribute absent
        int want;
    };
    // "yes" and "no" become 1 and 0, a number is kept as it is, and an absent attribute counts as
    // 0.
    const std::vector<Case> cases = {{"yes", 1}, {"no", 0}, {"5", 5}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startanyway != nullptr ? c.startanyway : "absent");
        std::string attrs = std::string("<service name=\"s\" enabled=\"yes\" multinstance=\"mirror\" starttimeout=\"60\" "
                                        "stoptimeout=\"30\" checkinterval=\"10\" checktimeout=\"7\" maxerrcount=\"2\" "
                                        "maxlockcount=\"4\" restartaftercheckfail=\"yes\" nodelist=\"n1\" ") +
                            (c.startanyway != nullptr ? std::string("startanyway=\"") + c.startanyway + "\"" : "") +
                            "/>";
        // One service element is parsed from memory and given straight to the builder, so neither
        // files nor the cluster record play a part.
        xml_doc_ptr doc(xmlReadMemory(attrs.data(), static_cast<int>(attrs.size()), nullptr, nullptr, 0));
        ASSERT_TRUE(doc);
        auto s = get_lsx_srv_from_xml(xmlDocGetRootElement(doc.get()));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->startanyway, c.want);
        EXPECT_EQ(s->start_timeout, 60);
        EXPECT_EQ(s->stop_timeout, 30);
        // The XML has no attribute for this limit; it takes the 30 of stoptimeout.
        EXPECT_EQ(s->forcestop_timeout, 30);
        EXPECT_EQ(s->check_timeout, 7);
        EXPECT_EQ(s->check_interval, 10);
        EXPECT_EQ(s->maxerrcount, 2);
        EXPECT_EQ(s->restartaftercheckfail, 1);
        EXPECT_EQ(s->enabled, 1);
        // This comes from multinstance="mirror". instance_id stays -1 since the element holds no
        // Instance.
        EXPECT_EQ(s->mirror, 1);
        EXPECT_EQ(s->state, 5);
        EXPECT_EQ(s->stable_state, 5);
        EXPECT_EQ(s->instance_id, -1);
    }
}

TEST_F(SrvList, OrderOfServicesAndResources) {
    // web depends on db; other runs on n2 and n3 only and is left out.
    const std::string app = R"(<Application name="%" enable="yes" critical="yes" script="/s" faultonchecktimeouts="1"/>
)";
    // Puts each name in place of the % in a copy of the template, so the template itself stays
    // usable for the next name.
    auto apps = [&app](std::initializer_list<const char*> names) {
        std::string out;
        for (const char* n : names) {
            std::string a = app;
            a.replace(a.find('%'), 1, n);
            out += a;
        }
        return out;
    };
    // a3 is the child of both a1 and a2, so a walk of the tree can meet it twice; the list must
    // hold it once.
    const std::string web_rscs = apps({"a1", "a2", "a3"}) +
                                 R"(<resdep><member parent="a1" child="a3"/><member parent="a2" child="a3"/></resdep>
)";
    const std::string xml = services(service("web", web_rscs) + service("db", apps({"d1"})) +
                                     service("other", apps({"o1"}), "", "n2 n3") +
                                     R"(<srvdep><member parent="db" child="web" relationship="local" dependency-type="fixed"/></srvdep>
)");
    ASSERT_EQ(build(xml), 1) << log();
    // The expected order is taken from the dependency tree itself, minus its root and the service
    // that n1 does not run. The test therefore checks that the list follows the tree and does not
    // fix one particular order.
    strings want_srvs;
    strings walk;
    ASSERT_GE(ha_get_traverse_node_from_tree(g_cl.srvdep_tree.get(), DEP_PRE_ORDER, 1, &walk), 0);
    for (const auto& n : walk)
        if (n != "root" && n != "other") want_srvs.push_back(n);
    strings got_srvs;
    for (const auto& s : lsx_srvlist) got_srvs.push_back(s->name);
    EXPECT_EQ(got_srvs, want_srvs);
    // Without this count, two empty lists would also compare equal.
    EXPECT_EQ(got_srvs.size(), 2u);

    // Post-order of the service's own tree, a shared node listed once, root last and dropped.
    lsx_srv* web = srv("web");
    ASSERT_NE(web, nullptr);
    walk.clear();
    ASSERT_GE(ha_get_traverse_node_from_tree(web->rsc_tree.get(), DEP_POST_ORDER, 0, &walk), 0);
    // Checked with ASSERT because the next step removes the last entry, which must be the root and
    // not a resource.
    ASSERT_EQ(walk.back(), "root");
    walk.pop_back();
    strings got;
    for (const auto& r : web->rsc_list) got.push_back(r->name);
    EXPECT_EQ(got, walk);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(logged("******** resource in the resdep tree = root"));

    // Both operating lists mirror the service list.
    ASSERT_EQ(op_srv_list.size(), 2u);
    ASSERT_EQ(chk_srv_list.size(), 2u);
    EXPECT_EQ(op_srv_list[0]->name, got_srvs[0]);
    // The operating and the check list hold separate records for the same service, so a state
    // changed in one does not appear in the other.
    EXPECT_NE(op_srv_list[0].get(), chk_srv_list[0].get());
    // The starting number lies between 41201 and 45296, both included, so a test must not rely on
    // one exact value.
    EXPECT_GE(g_cl.nodeop_seq, 41201);
    EXPECT_LE(g_cl.nodeop_seq, 41201 + 4095);
}

// The built-in service alone is a configuration the manager runs: no
// dependency tree comes from the file, yet the service is loaded and listed.
TEST_F(SrvList, BuiltInServiceAlone) {
    const std::string app = R"(<Application name="snmp_app" enable="yes" critical="yes" script="/s" faultonchecktimeouts="1"/>
)";
    // The steps are done one by one instead of through build(), because the result of
    // orc_build_srvdep_tree() is part of what is tested. The nodes are loaded first, then the
    // tree, then the services.
    write(cvha::HA_CF, kHacf);
    write(cvha::HASERVICES_XML, services(service("CvhaService", app)));
    ASSERT_EQ(get_node_list(cvha::HA_CF, "n1"), 1) << log();
    ASSERT_EQ(orc_build_srvdep_tree(), 0) << log();
    EXPECT_EQ(get_service_from_xml(), 1) << log();
    ASSERT_EQ(config_srvlist(), 1) << log();
    EXPECT_FALSE(logged("ERROR, get srv dep list failed."));
    EXPECT_EQ(g_cl.snmp_srv_configured, 1);
    ASSERT_EQ(lsx_srvlist.size(), 1u);
    EXPECT_EQ(lsx_srvlist[0]->name, "CvhaService");
    ASSERT_EQ(op_srv_list.size(), 1u);

    // A file without services still has no tree and nothing to run.
    lsx_srvlist.clear();
    op_srv_list.clear();
    chk_srv_list.clear();
    // The cluster record keeps its services between loads. Left in place, CvhaService would still
    // be there when the empty file is read.
    g_cl.srv_list.clear();
    write(cvha::HASERVICES_XML, services(""));
    EXPECT_EQ(orc_build_srvdep_tree(), 1);
    EXPECT_EQ(g_cl.srvdep_tree, nullptr);
    // Having nothing to run is not an error: the call returns 1 and the list stays empty.
    EXPECT_EQ(config_srvlist(), 1) << log();
    EXPECT_TRUE(lsx_srvlist.empty());
}

TEST_F(SrvList, BuilderFailuresStopTheList) {
    // Fourteen names give 28 elements with their -d options. Together with the agent, "-t netcard"
    // and "-o start" that makes 33, above the limit of 31.
    auto many_devices = [] {
        std::string d;
        for (int i = 0; i < 14; ++i) d += (i ? " eth" : "eth") + std::to_string(i);
        return d;
    };
    // These two lengths sit on either side of the limit: 68 is refused and 67 is accepted.
    const std::string long_name(68, 'm');
    const std::string fit_name(67, 'm');
    // A service of PubNICs alone is not valid: an application beside them.
    const std::string app = R"(<Application name="a" enable="yes" critical="yes" script="/s" faultonchecktimeouts="1"/>)";
    const std::string mirror_inst = R"(<Instance id="1" name="i1"><member name="r"/></Instance>)";
    struct Case {
        const char* what;
        std::string resources;
        bool mirror;
        const char* line;
    };
    // Each case breaks the building of one resource named r and gives the log line that tells this
    // failure from the others. The final message about the server list is the same for all.
    const std::vector<Case> cases = {
        {"IP without a member for n1",
         R"(<IP name="r" enable="yes" critical="yes" type="ipv4"><member nodename="n2" ipaddr="203.0.113.10" netmask="255.255.255.0" netprefix="24" PubNICResName="eth2"/></IP>)",
         false, "get_ip_from_xml:get ip lsx_rsc r failed"},
        {"PubNIC without a member for n1",
         R"(<PubNIC name="r" enable="yes" critical="yes" networkhostip="" type="single"><member nodename="n2" device="eth0"/></PubNIC>)" +
             app,
         false, "ERROR, get lsx_rsc r failed."},
        {"PubNIC vector that would not fit",
         R"(<PubNIC name="r" enable="yes" critical="yes" networkhostip="" type="single"><member nodename="n1" device=")" +
             many_devices() + R"("/></PubNIC>)" + app,
         false, "at most 31 fit"},
        {"networkhostip that cannot be split",
         R"(<PubNIC name="r" enable="yes" critical="yes" networkhostip="'192.0.2.9" type="single"><member nodename="n1" device="eth0"/></PubNIC>)" +
             app,
         false, "ERROR get_pubnic_from_xml: parse networkhostip failed"},
        {"mirror name over 67 characters",
         R"(<Application name="r" enable="yes" critical="yes" script="/etc/ha.d/long.sh" faultonchecktimeouts="1"/>)" +
             mirror_inst,
         true, "longer than 67 characters"},
    };
    auto xml_of = [](const std::string& resources, bool mirror) {
        std::string xml = services(service("web", resources + "\n"));
        // 17 is the length of the replaced text multinstance="no". Only the first occurrence is
        // changed, which is enough for a single service.
        if (mirror) xml.replace(xml.find(R"(multinstance="no")"), 17, R"(multinstance="mirror")");
        return xml;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The assignment has spaces before it and around its equals sign, while the script further
        // down has none; the name must be found in both forms. The file is there in each case but
        // matters only to the one whose script names it.
        write("/etc/ha.d/long.sh", "#!/bin/bash\n# mirror\n drbd_res = " + long_name + "\n");
        EXPECT_EQ(build(xml_of(c.resources, c.mirror)), 0) << log();
        EXPECT_TRUE(logged(c.line)) << log();
        EXPECT_TRUE(logged("ERROR, can not config server list"));
        // Nothing built before the failure may remain in the list.
        EXPECT_TRUE(lsx_srvlist.empty());
        TearDown();
    }

    // 67 characters fit and are kept whole.
    SetUp();
    write("/etc/ha.d/fit.sh", "#!/bin/bash\ndrbd_res=" + fit_name + "\n");
    ASSERT_EQ(build(xml_of(R"(<Application name="r" enable="yes" critical="yes" script="/etc/ha.d/fit.sh" faultonchecktimeouts="1"/>)" +
                               mirror_inst,
                           true)),
              1)
        << log();
    EXPECT_EQ(rsc("web", "r")->mirror_res, fit_name);
    EXPECT_TRUE(logged("r is mirror " + fit_name + " app"));

    // A service without resources (the loader never lets one through) makes
    // the operating lists fail.
    lsx_srvlist.push_back(std::make_unique<lsx_srv>());
    // The list now holds the valid service web followed by one with no resources. The second makes
    // the call fail, and the record of web must not be left behind in the result.
    EXPECT_EQ(generate_op_srv_list(op_srv_list), 0);
    EXPECT_TRUE(op_srv_list.empty());
    EXPECT_TRUE(logged("generate op_rsc_list failed."));
}

TEST_F(SrvList, RemoteMacsAndInstance) {
    // n1 is this host, so its MAC is left out, and the n3 line has none to give. The two n2
    // entries remain, in file order although they are not adjacent.
    write(cvha::MAC_GLOBAL_CF,
          "n1 eth0 52:54:00:00:00:01 192.0.2.1\nn2 eth0 52:54:00:00:00:02 192.0.2.2\nn3 eth1\n"
          "n2 eth1 52:54:00:00:00:12\n");
    const std::string rscs = R"(<Application name="a" enable="yes" critical="yes" script="/s" faultonchecktimeouts="1"/>
<Instance id="1" name="i1" nodelist="n2"><member name="a"/></Instance>
<Instance id="2" name="i2" nodelist="n1"><member name="a"/></Instance>
)";
    std::string xml = services(service("inst", rscs));
    // The switch is needed for the Instance elements to count. This host appears in the nodelist
    // of i2 only, so the service gets instance 2.
    xml.replace(xml.find(R"(multinstance="no")"), 17, R"(multinstance="yes")");
    ASSERT_EQ(build(xml), 1) << log();
    EXPECT_EQ(g_cl.remote_mac_list, (strings{"52:54:00:00:00:02", "52:54:00:00:00:12"}));
    EXPECT_TRUE(logged("other node mac: 52:54:00:00:00:02"));
    EXPECT_EQ(srv("inst")->instance_id, 2);
    EXPECT_TRUE(logged("lsx service inst: instance_id 2 on n1"));
    // The operating record carries the instance number too, so it must have been settled before
    // that list was generated.
    EXPECT_EQ(op_srv_list[0]->instance_id, 2);

    destroy_remote_mac();
    EXPECT_TRUE(g_cl.remote_mac_list.empty());
    EXPECT_TRUE(logged("destroy_remote_mac:delete remote mac list over"));
    lsx_destroy_srvlist();
    EXPECT_TRUE(lsx_srvlist.empty());
    // A second call finds an empty list and only logs it; it must not crash.
    lsx_destroy_srvlist();
    EXPECT_TRUE(logged("lsx_destroy_srvlist: ERROR lsx_srvlist is NULL"));

    // Without mac_global.cf: a warning, and the list still builds.
    SetUp();
    ASSERT_EQ(build(xml), 1) << log();
    EXPECT_TRUE(logged("WARNING, can't open file /var/corvaneha/mac_global.cf"));
    EXPECT_TRUE(g_cl.remote_mac_list.empty());
}

TEST_F(SrvList, PubnicList) {
    // nic1 names n2 before n1, with different devices. The first list entry carries eth0,eth1, so
    // this list goes through the members in file order and does not begin with the one for this
    // host. The member of nic2 has no device at all.
    const std::string nics = R"(<PubNIC name="nic1" enable="yes" critical="yes" networkhostip="" type="multiple">
  <member nodename="n2" device="eth0,eth1"/><member nodename="n1" device="eth3"/>
</PubNIC>
<PubNIC name="nic2" enable="yes" critical="yes" networkhostip="" type="single">
  <member nodename="n1"/>
</PubNIC>
<Application name="a" enable="yes" critical="yes" script="/s" faultonchecktimeouts="1"/>
)";
    configure(kHacf, services(service("web", nics) + service("other", nics, "", "n2 n3")));
    ASSERT_EQ(get_service_from_xml(), 1) << log();
    // "other" runs on n2 and n3 only, yet it is in the cluster record: listed too.
    ASSERT_EQ(get_pubnic_list(), 1);
    ASSERT_FALSE(lsx_pubnic_list.empty()) << log();
    const lsx_pubnic& e = lsx_pubnic_list[0];
    EXPECT_EQ(e.name, "nic1");
    EXPECT_EQ(e.device, "eth0,eth1");
    // The raw text is kept in device and split at the comma into devices. Both names are kept
    // here, unlike in the agent vector, where a comma list gives one interface.
    EXPECT_EQ(e.devices, (strings{"eth0", "eth1"}));
    EXPECT_EQ(e.srv, "web");
    EXPECT_FALSE(g_cl.nic_list.empty());
    EXPECT_TRUE(logged("Add PubNIC nic1 to PubNIC list with device eth0,eth1."));

    // No file: failure with its line.
    ASSERT_EQ(unlink(cvha::HASERVICES_XML), 0);
    EXPECT_EQ(get_pubnic_list(), 0);
    EXPECT_TRUE(logged("ERROR, Can not read file /etc/ha.d/haservices.xml."));
    // The file now exists but ends inside its first tag, so reading it fails at parsing and logs a
    // different line from the one for an absent file.
    write(cvha::HASERVICES_XML, "<haservices");
    EXPECT_EQ(get_pubnic_list(), 0);
    EXPECT_TRUE(logged("ERROR, Read file /etc/ha.d/haservices.xml error."));
}

}  // namespace
