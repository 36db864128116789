// Instance rules on documents in memory and on files: free ids, the record
// of a resource added to an instance, clean-up when a resource goes, the
// service slot names and the instance test on the cluster state document.
#include "admin/instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/tests/xml_doc.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::prop;
using admin_test::XmlDoc;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each instance gets its name from its id and one member, so id 2 becomes instance "i2" with
// member "a". The order of the ids is kept.
std::string instances(const std::vector<const char*>& ids) {
    std::string s;
    for (const char* id : ids) s += std::string("<Instance id=\"") + id + "\" name=\"i" + id + "\"><member name=\"a\"/></Instance>";
    return s;
}

TEST(Instances, FreeIdCountsDownFromTheNumberOfInstances) {
    struct Case {
        const char* multinstance;  // null: absent
        std::vector<const char*> ids;
        int want;
    };
    // The search starts at the number of instances and goes down to the first unused id. With ids
    // 0 and 2 it starts at 2, which is taken, and returns 1. With ids 0 and 1 it starts at 2,
    // which is free. With only id 1 it goes from 1 to 0.
    const Case cases[] = {
        {"yes", {}, 0},
        {"yes", {"0", "1"}, 2},
        {"yes", {"1"}, 0},
        {"yes", {"0", "2"}, 1},
        {"mirror", {"1", "2"}, 0},
        {"", {"0"}, 1},  // an empty value is multi-instance here
        {"no", {}, -1},
        {nullptr, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.multinstance ? c.multinstance : "<absent>") << " with " << c.ids.size());
        // A null leaves the attribute out altogether, which counts as single-instance. An empty
        // string still writes the attribute, and that gives a different result.
        std::string attr = c.multinstance ? std::string("multinstance=\"") + c.multinstance + "\"" : "";
        XmlDoc d("<haservices><service name=\"m\" " + attr + ">" + instances(c.ids) + "</service></haservices>");
        EXPECT_EQ(com_get_free_instance_id(d.service("m")), c.want);
    }
    std::vector<const char*> full;
    std::vector<std::string> names;
    // Ids 0 to 100 are all taken, so there is none left to give out and the result is -1.
    for (int i = 0; i <= 100; ++i) names.push_back(std::to_string(i));
    // The pointers are taken in a second loop, after names has stopped growing. A reallocation
    // during the first loop could move the strings and leave the pointers dangling.
    for (const auto& n : names) full.push_back(n.c_str());
    XmlDoc d("<haservices><service name=\"m\" multinstance=\"yes\">" + instances(full) + "</service></haservices>");
    EXPECT_EQ(com_get_free_instance_id(d.service("m")), -1);
}

// m: two nodes, instance 0 on n1 holding ipa; s: a single-instance service.
const char* kServices =
    "<haservices>"
    "<service name=\"m\" multinstance=\"yes\" nodelist=\"n1 n2\">"
    "<IP name=\"ipa\" type=\"ipv4\"/><IP name=\"ipb\" type=\"ipv4\"/><PubNIC name=\"nic\"/>"
    "<DiskMount name=\"nfs\" type=\"nfs\"/><Application name=\"app\"/>"
    "<Instance id=\"0\" name=\"m_0\" nodelist=\"n1\"><member name=\"ipa\"/><member name=\"nic\"/></Instance>"
    "</service>"
    "<service name=\"s\" multinstance=\"no\" nodelist=\"n1 n2\"><Application name=\"other\"/></service>"
    "<service name=\"bare\" multinstance=\"yes\" nodelist=\"n1\"/>"
    "<service name=\"nonodes\" multinstance=\"yes\" nodelist=\"\"><Application name=\"app2\"/></service>"
    "</haservices>";

// Everything one call leaves behind: its return code, what it printed and the record it filled in.
struct Built {
    int rc;
    std::string err;
    instance_t inst;
};

Built build(const XmlDoc& d, const char* srv, const char* rsc, const char* name, const char* nodes, int id) {
    Built b;
    // The capture encloses just this one call, so err is its complete output and can be compared
    // for equality.
    CaptureStderr();
    b.rc = init_instance_attr(d.service(srv), rsc, name, nodes, id, &b.inst);
    b.err = GetCapturedStderr();
    return b;
}

TEST(Instances, ResourceJoinsAnExistingInstanceKeepingItsNameAndNodes) {
    XmlDoc d(kServices);
    // Instance 0 already exists on n1, so both the name and the node given here are ignored.
    Built b = build(d, "m", "app", "ignored", "n2", 0);
    ASSERT_EQ(b.rc, 0) << b.err;
    EXPECT_EQ(b.inst.id, "0");
    EXPECT_EQ(b.inst.name, "m_0");
    // The node list stays empty although the instance has one in the document. write_instance does
    // not change the nodes of an existing instance, so the record need not repeat them.
    EXPECT_TRUE(b.inst.nodelist.empty());
    // The record lists only the resource to be added, not the members "ipa" and "nic" that are
    // already there.
    EXPECT_EQ(b.inst.members, std::vector<std::string>{"app"});
    // A PubNIC and an NFS mount may be in several instances, an IP not.
    b = build(d, "m", "nic", nullptr, "n2", 1);
    EXPECT_EQ(b.rc, 0) << b.err;
    // Without a name, the service name and the id are joined: "m" and 1 give "m_1".
    EXPECT_EQ(b.inst.name, "m_1");
    EXPECT_EQ(b.inst.nodelist, std::vector<std::string>{"n2"});
    // Building a record does not change the document. Instance 1 is therefore still new in each of
    // these calls and needs its node every time.
    EXPECT_EQ(build(d, "m", "nfs", nullptr, "n2", 1).rc, 0);
    b = build(d, "m", "ipb", "second", "n2", 1);
    EXPECT_EQ(b.rc, 0) << b.err;
    EXPECT_EQ(b.inst.name, "second");
}

TEST(Instances, RulesRefuseWithTheirMessages) {
    // One character more than the longest name allowed, 131.
    const std::string long_name(132, 'x');
    struct Case {
        const char* srv;
        const char* rsc;
        const char* name;
        const char* nodes;
        int id;
        int rc;
        std::string err;
    };
    // One node in use is enough to refuse a list, as "n2 n1" shows. A new instance name must not
    // match a resource, an instance or a resource of another service. For "bare" the result is -1
    // and not the 2 of an unknown resource, so an empty service is noticed before the resource is
    // looked up. Ids 100 and -1 are refused without a message.
    const Case cases[] = {
        {"s", "other", nullptr, "n1", 0, -1, "'s' is not a multi-instance service\n"},
        {"nonodes", "app2", nullptr, "n1", 0, -1, "service 'nonodes' has no nodelist\n"},
        {"bare", "x", nullptr, "n1", 0, -1, "There is no resource for the service 'bare'\n"},
        {"m", "ipb", nullptr, "n1", 1, -1, "Error: One of the nodes(n1) is used by other instances.\n"},
        {"m", "ipb", nullptr, "n2 n1", 1, -1, "Error: One of the nodes(n2 n1) is used by other instances.\n"},
        {"m", "ipb", nullptr, nullptr, 1, -1, "Instance 1 is newly created, nodes can not be empty.\n"},
        {"m", "ipb", nullptr, "", 1, -1, "Instance 1 is newly created, nodes can not be empty.\n"},
        {"m", "ipa", nullptr, "n2", 1, -1, "Waring: The resource ipa has been used by other instance.\n"},
        {"m", "ipb", "bad name", "n2", 1, -1, "The value must be make up by a-z, A-Z, 0-9, '-' and '_'.\n"},
        {"m", "ipb", long_name.c_str(), "n2", 1, -1, "Error: The max instance name length is 131.\n"},
        {"m", "ipb", "app", "n2", 1, -1, "Error: app already exist.\n"},
        {"m", "ipb", "other", "n2", 1, -1, "Error: other already exist.\n"},  // a name in another service
        {"m", "ipb", "m_0", "n2", 1, -1, "Error: m_0 already exist.\n"},
        // Only a resource of this service may become a member.
        {"m", "other", nullptr, "n2", 1, 2, "Warning: The resource 'other' does not exist.\n"},
        {"m", "nope", nullptr, "n2", 1, 2, "Warning: The resource 'nope' does not exist.\n"},
        {"m", "m_0", nullptr, "n2", 1, 2, "Warning: The resource 'm_0' does not exist.\n"},
        {"m", "ipb", nullptr, "n2", 100, -1, ""},
        {"m", "ipb", nullptr, "n2", -1, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srv << " " << c.rsc << " id " << c.id);
        // Each case parses the document again, so no case can depend on what an earlier one did.
        XmlDoc d(kServices);
        Built b = build(d, c.srv, c.rsc, c.name, c.nodes, c.id);
        EXPECT_EQ(b.rc, c.rc);
        EXPECT_EQ(b.err, c.err);
    }
}

TEST(Instances, NoMoreInstancesThanNodes) {
    XmlDoc d(kServices);
    Built b = build(d, "m", "ipb", nullptr, "n2", 1);
    ASSERT_EQ(b.rc, 0);
    // With this write "m" has two instances on its two nodes, which is the limit. Building the
    // record alone would not have counted.
    ASSERT_EQ(write_instance(d.service("m"), &b.inst), 0);
    // No instance uses n3, so the refusal comes from the count and not from a node in use.
    b = build(d, "m", "app", nullptr, "n3", 2);
    EXPECT_EQ(b.rc, -1);
    EXPECT_EQ(b.err, "The number of instances can not be more than the number of nodes\n");
    // An existing instance still takes resources.
    EXPECT_EQ(build(d, "m", "app", nullptr, nullptr, 1).rc, 0);
}

TEST(Instances, DeletedResourceLeavesNoMemberAndNoEmptyInstance) {
    // The three instances cover a member listed twice beside another, a member that is the only
    // one, and an instance that never had it. The Application without a name is needed further
    // down.
    XmlDoc d("<haservices><service name=\"m\" multinstance=\"yes\">"
             "<IP name=\"ipa\"/><Application name=\"app\"/><Application/>"
             "<Instance id=\"0\" name=\"i0\"><member name=\"ipa\"/><member name=\"app\"/><member name=\"ipa\"/></Instance>"
             "<Instance id=\"1\" name=\"i1\"><member name=\"ipa\"/></Instance>"
             "<Instance id=\"2\" name=\"i2\"><member name=\"app\"/></Instance>"
             "</service></haservices>");
    xmlNodePtr srv = d.service("m");
    ASSERT_EQ(delete_rsc_from_instances(xml_get_res_node_on_srv_node_by_name(srv, "ipa")), 0);
    std::vector<std::string> left;
    for (xmlNodePtr inst : cvha::xml_children(srv)) {
        // The resources are children of the service as well and have to be passed over.
        if (!cvha::xml_is_element(inst, "Instance")) continue;
        std::string members;
        for (xmlNodePtr m : cvha::xml_children(inst)) members += " " + prop(m, "name");
        // Each member adds a space and its name, so instance 0 with "app" becomes "0: app".
        left.push_back(prop(inst, "id") + ":" + members);
    }
    // Both entries of "ipa" are gone from instance 0, and instance 1, left without members, is
    // gone as a whole.
    EXPECT_EQ(left, (std::vector<std::string>{"0: app", "2: app"}));
    // A resource without a name changes nothing.
    const std::string before = d.text();
    // The lookup returns the first Application, "app", and its next sibling is the one without a
    // name. This works because the literal has no white space between the two elements.
    EXPECT_EQ(delete_rsc_from_instances(xml_get_child_node(srv, "Application", nullptr, nullptr)->next), 0);
    EXPECT_EQ(d.text(), before);
    EXPECT_EQ(delete_rsc_from_instances(nullptr), -1);
    EXPECT_EQ(delete_rsc_from_instances(srv), -1);  // a service has no service above it
}

TEST(Instances, ServiceSlotNames) {
    cvha_test::reset_sandbox();
    cvha_test::write_file("/tmp/slots.xml",
                          "<haservices><service name=\"S1\" multinstance=\"no\"/>"
                          "<service name=\"M\" multinstance=\"yes\"><Instance id=\"0\"/><Instance name=\"noid\"/>"
                          "<Instance id=\"1\"/></service>"
                          "<service multinstance=\"no\"/>"
                          "<service name=\"S2\"/>"
                          "<service name=\"R\" multinstance=\"mirror\"><Instance id=\"3\"/></service>"
                          "</haservices>");
    std::vector<std::string> names;
    ASSERT_EQ(get_srv_instance_names(&names, "/tmp/slots.xml"), 0);
    // A single-instance service gives its plain name, a multi-instance one gives a name and id for
    // each instance. A missing multinstance counts as single and "mirror" as multiple. The
    // instance without an id and the service without a name are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"S1", "M:0", "M:1", "S2", "R:3"}));
    EXPECT_EQ(get_srv_instance_names(&names, "/tmp/none.xml"), -1);
    // The root element is never closed, so the file exists but cannot be parsed. It gives the same
    // -1 as a missing file.
    cvha_test::write_file("/tmp/bad.xml", "<haservices>");
    EXPECT_EQ(get_srv_instance_names(&names, "/tmp/bad.xml"), -1);
}

TEST(Instances, InstanceHasNodeOnTheStateDocument) {
    // The state document has its own vocabulary: services are found by srvid, and the instance
    // element is in lower case.
    XmlDoc d("<syncroot>"
             "<service srvid=\"M\" multinstance=\"yes\"><instance id=\"0\" nodelist=\"n1 n2\"/>"
             "<instance id=\"1\" nodelist=\"n3\"/></service>"
             "<service srvid=\"S\" multinstance=\"no\"><instance id=\"0\" nodelist=\"n1\"/></service>"
             "</syncroot>");
    struct Case {
        const char* srv;
        int id;
        const char* nodes;
        int want;
    };
    // The result is 0 when at least one given node is in the instance's list: "n3 n1" matches "n1
    // n2" through n1. Names are compared whole, so n10 does not match n1. Service "S" lists n1 but
    // is not multi-instance, so it gives -1, as do an unknown service, an unknown id and an empty
    // list.
    const Case cases[] = {
        {"M", 0, "n2", 0},     {"M", 0, "n3 n1", 0}, {"M", 0, "n3", -1}, {"M", 0, "n10", -1},
        {"M", 1, "n3 n4", 0},  {"M", 2, "n1", -1},   {"M", 0, "", -1},   {"S", 0, "n1", -1},
        {"X", 0, "n1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srv << ":" << c.id << " '" << c.nodes << "'");
        EXPECT_EQ(check_instance_has_node(d.root, c.srv, c.id, c.nodes), c.want);
    }
}

}  // namespace
