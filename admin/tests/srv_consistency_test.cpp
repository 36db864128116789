// Consistency checks on one document of three services: clashes reported once
// per clashing service, self-exclusion by identity, NIC devices, instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/srv_consistency.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The value /data is mounted in all three services and twice within b, to test one report per
// service. a and b list the same nodes in opposite order. Instance i0 holds nic, nfs, raw and app
// but leaves out ipa and dma, and c's PubNIC is of the multiple type.
const char* kDoc = R"(<haservices>
  <service name="a" nodelist="n1 n2" multinstance="yes">
    <PubNIC name="nic" type="single"><member nodename="n1" device="eth0"/><member nodename="n2" device="eth1"/></PubNIC>
    <IP name="ipa"><member nodename="n1" ipaddr="203.0.113.5"/></IP>
    <DiskMount name="dma" mountpoint="/data"/>
    <DiskMount name="nfs" type="nfs" mountpoint="/nfs"/>
    <RawDisk name="raw" devfile="/r"/>
    <Application name="app" script="/s.sh"/>
    <Instance id="0" name="i0"><member name="nic"/><member name="nfs"/><member name="raw"/><member name="app"/></Instance>
  </service>
  <service name="b" nodelist="n2 n1">
    <DiskMount name="dmb1" mountpoint="/data"/>
    <DiskMount name="dmb2" mountpoint="/data"/>
    <IP name="ipb"><member nodename="n2" ipaddr="203.0.113.5"/></IP>
  </service>
  <service name="c" nodelist="n1">
    <DiskMount name="dmc" mountpoint="/data"/>
    <PubNIC name="m" type="multiple"><member nodename="n1" device="eth0 eth1"/></PubNIC>
  </service>
  <srvdep/>
</haservices>
)";

class ConsistencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file("/tmp/h.xml", kDoc);
        doc_ = xml_get_doc("/tmp/h.xml");
        root_ = xml_get_root_node(doc_.get());
        ASSERT_NE(root_, nullptr);
        a_ = xml_get_srv_node_on_haservicesxml_by_name(root_, "a");
        b_ = xml_get_srv_node_on_haservicesxml_by_name(root_, "b");
        c_ = xml_get_srv_node_on_haservicesxml_by_name(root_, "c");
    }
    // Owns the parsed tree. The node pointers below point into it and are valid only as long as it
    // lives.
    xml_doc_ptr doc_;
    xmlNodePtr root_ = nullptr, a_ = nullptr, b_ = nullptr, c_ = nullptr;
};

TEST_F(ConsistencyTest, ClashesReportedOncePerService) {
    xmlNodePtr dma = xml_get_res_node_on_srv_node_by_name(a_, "dma");
    CaptureStderr();
    // Passing dma itself keeps it from clashing with its own value. b also has dmb2 on /data, yet
    // only dmb1 is named: the search reports the first match in a service and moves on to the
    // next.
    EXPECT_EQ(check_rsc_attr_used_in_cluster(a_, dma, "mountpoint", "/data", "DiskMount", 1), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: mountpoint /data has been used by resource dmb1 of service b.\n"
              "Warning: mountpoint /data has been used by resource dmc of service c.\n");
    // Quiet without verbose; own value with self excluded is no clash.
    CaptureStderr();
    EXPECT_EQ(check_rsc_attr_used_in_cluster(a_, nullptr, "mountpoint", "/data", "DiskMount", 0), -1);
    xmlNodePtr app = xml_get_res_node_on_srv_node_by_name(a_, "app");
    // app is the one user of /s.sh, so excluding it leaves no clash and, even with verbose set, no
    // message.
    EXPECT_EQ(check_rsc_attr_used_in_cluster(a_, app, "script", "/s.sh", "Application", 1), 0);
    EXPECT_EQ(GetCapturedStderr(), "");

    CaptureStderr();
    // ipa has the address on n1 and ipb on n2; the clash counts although the nodes differ.
    EXPECT_EQ(check_member_attr_used_in_cluster(a_, xml_get_res_node_on_srv_node_by_name(a_, "ipa"), "ipaddr",
                                                "203.0.113.5", "IP", 1),
              -1);
    // This variant looks inside the given service alone: eth1 belongs to a's nic, while b has no
    // PubNIC and passes.
    EXPECT_EQ(check_member_attr_used_in_srv(a_, nullptr, "device", "eth1", "PubNIC", 1), -1);
    EXPECT_EQ(check_member_attr_used_in_srv(b_, nullptr, "device", "eth1", "PubNIC", 1), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: ipaddr 203.0.113.5 has been used by resource ipb of service b.\n"
              "Warning: device eth1 has been used by resource nic of service a.\n");
}

TEST_F(ConsistencyTest, NicDevices) {
    // The device must fit the node: nic has eth1 on n2 but eth0 on n1, so eth1 passes here and
    // fails for n1 below.
    EXPECT_EQ(check_nic_rsc_device(a_, "n2", "eth1"), 0);
    CaptureStderr();
    EXPECT_EQ(check_nic_rsc_device(a_, "n1", "eth1"), -1);
    EXPECT_EQ(check_nic_rsc_device(b_, "n1", "eth0"), -1);
    // Only single-type PubNICs count.
    EXPECT_EQ(check_nic_rsc_device(c_, "n1", "eth0"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: The device 'eth1' is not a NIC resource.\n"
              "Warning: The device 'eth0' is not a NIC resource.\n"
              "Warning: The device 'eth0' is not a NIC resource.\n");
}

TEST_F(ConsistencyTest, InstancesAndNodeLists) {
    EXPECT_EQ(check_instance_id_exists(a_, 0), 0);
    EXPECT_EQ(check_instance_id_exists(a_, 1), -1);
    EXPECT_EQ(check_instance_id_exists(a_, -1), -1);
    // Order does not matter: "n1 n2" equals "n2 n1", while c's "n1" lacks a node.
    EXPECT_EQ(check_srv_nodelist_equal(a_, b_), 0);
    EXPECT_EQ(check_srv_nodelist_equal(a_, c_), -1);
    EXPECT_EQ(check_resdep_in_same_instance(a_, "app", "raw"), 0);
    // b defines no Instance, so there is nothing to separate the two resources.
    EXPECT_EQ(check_resdep_in_same_instance(b_, "dmb1", "ipb"), 0);
    CaptureStderr();
    // app is in i0 and ipa in no instance, which counts as different instances.
    EXPECT_EQ(check_resdep_in_same_instance(a_, "app", "ipa"), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: app and ipa are in different instances.\n");

    CaptureStderr();
    // nic, nfs and app already belong to i0 and still pass, so a PubNIC, an nfs DiskMount and an
    // Application may be shared. ipa is in no instance, and a name without a resource is no
    // conflict.
    EXPECT_EQ(check_rsc_used_by_other_instance(a_, {"nic", "nfs", "app", "ipa", "unknown"}), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    // raw is a RawDisk held by i0 and is refused; nfs ahead of it in the list neither fails nor is
    // named.
    EXPECT_EQ(check_rsc_used_by_other_instance(a_, {"nfs", "raw"}), -1);
    EXPECT_EQ(GetCapturedStderr(), "Waring: The resource raw has been used by other instance.\n");
}

}  // namespace
