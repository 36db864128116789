// Service and resource dependencies: the rule tables with their exact
// messages, the tree checks (one relied service, cycles, depth, location),
// the stop/start state check over every dependant, and the link / unlink
// commands saved to a loopback cluster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admin/dependency.h"
#include "admin/tests/admin_fixture.h"
#include "common/paths.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Builds one service element. Without a body the service gets an application resource named app_
// plus its own name, because a service with no valid resource is refused by the rule check, as X
// is in ServiceRules. A caller that passes a body supplies all the children itself.
std::string service(const std::string& name, const std::string& nodes = "n1 n2", const std::string& multi = "no",
                    const std::string& body = "") {
    const std::string res = body.empty() ? "<Application name=\"app_" + name +
                                               "\" displayname=\"x\" critical=\"yes\" enable=\"yes\" "
                                               "script=\"/bin/true\" faultonchecktimeouts=\"0\"/>"
                                         : body;
    return "<service name=\"" + name + "\" multinstance=\"" + multi +
           "\" enabled=\"yes\" starttimeout=\"60\" stoptimeout=\"60\" checkinterval=\"30\" checktimeout=\"60\" "
           "maxerrcount=\"1\" maxlockcount=\"0\" restartaftercheckfail=\"no\" startanyway=\"no\" nodelist=\"" +
           nodes + "\" autostartlist=\"n1\" preferrednode=\"\">" + res + "</service>\n";
}

// Builds an application resource. Passing "no" as enable gives the disabled resource that the
// resource rules refuse.
std::string app(const std::string& name, const std::string& enable = "yes") {
    return "<Application name=\"" + name + "\" displayname=\"" + name + "\" critical=\"yes\" enable=\"" + enable +
           "\" script=\"/bin/true\" faultonchecktimeouts=\"0\"/>";
}

// Each inner vector must hold four strings in the order parent, child, relationship, dependency
// type; they are indexed without a length check. The parent is the side that depends: {"A", "B",
// ...} means that A depends on B.
std::string srvdep(const std::vector<std::vector<std::string>>& members) {
    std::string s = "<srvdep>";
    for (const auto& m : members) {
        s += "<member parent=\"" + m[0] + "\" child=\"" + m[1] + "\" relationship=\"" + m[2] +
             "\" dependency-type=\"" + m[3] + "\"/>";
    }
    return s + "</srvdep>\n";
}

// Parses a body wrapped in the haservices root. Every Doc writes the same path, so the file holds
// only the text of the latest one, while the parsed tree is kept in doc. root points into that
// tree and must not be used after the Doc is gone.
struct Doc {
    explicit Doc(const std::string& body) {
        cvha_test::write_file("/tmp/deps.xml", "<haservices>\n" + body + "</haservices>\n");
        doc = xml_get_doc("/tmp/deps.xml");
        root = xml_get_root_node(doc.get());
    }
    xml_doc_ptr doc;
    xmlNodePtr root = nullptr;
};

struct Result {
    int rc;
    std::string err;
};

// Runs the rule check alone and returns its code with exactly what it printed. Googletest allows
// one stderr capture at a time, so the capture is closed here before a caller can open another.
Result srv_rule(const Doc& d, const srvdep_pair_t& p, int verbose = 1) {
    CaptureStderr();
    int rc = check_srvdep_rule(d.root, &p, verbose);
    return {rc, GetCapturedStderr()};
}

// The rule check and then, when it passes and srvdep exists, the tree check.
Result srv_add(const Doc& d, const srvdep_pair_t& p) {
    Result r = srv_rule(d, p);
    // A refused pair never reaches the tree check. Without a srvdep element there is no tree to
    // build, so the result of the rule check stands.
    if (r.rc != 0 || xml_get_child_node(d.root, "srvdep", nullptr, nullptr) == nullptr) {
        return r;
    }
    ha_tree tree;
    // Built before the capture starts, so that r.err holds only the output of the tree check.
    EXPECT_EQ(ha_create_srvdep_tree(d.root, &tree, nullptr), 0);
    CaptureStderr();
    // Replaces the 0 of the rule check, so the caller sees the verdict of the last check that ran.
    r.rc = check_srvdep_tree(tree.get(), &p);
    r.err = GetCapturedStderr();
    ha_destroy_tree(tree);
    return r;
}

class DependencyTest : public ::testing::Test {
protected:
    void SetUp() override { cvha_test::reset_sandbox(); }
};

TEST_F(DependencyTest, ServiceRules) {
    // A depends on B, the only link. C and D list the same nodes in different order and E has
    // another node set. M is multi-instance, and X has neither settings nor resources.
    Doc d(service("A") + service("B") + service("C") + service("D", "n2 n1") + service("E", "n1 n3") +
          service("M", "n1 n2", "yes",
                  app("app_M") + "<Instance id=\"0\" name=\"i\" nodelist=\"n1\"><member name=\"app_M\"/></Instance>") + service("CvhaService") +
          "<service name=\"X\" nodelist=\"n1 n2\"/>\n" + srvdep({{"A", "B", "global", "fixed"}}));
    struct Case {
        srvdep_pair_t pair;
        // 0 accepts the pair, 1 means that it already exists, 2 that one of the services is
        // missing, and -1 is any other refusal.
        int rc;
        const char* err;
    } cases[] = {
        {{"CvhaService", "A", "global", "fixed"}, -1,
         "Warning: Service 'CvhaService' is an internal service that cannot be a part of any dependency.\n"},
        {{"A", "A", "global", "fixed"}, -1, "Warning: Can not depend on self.\n"},
        {{"Z", "A", "global", "fixed"}, 2, "Warning: The service 'Z' does not exist.\n"},
        {{"A", "Z", "global", "fixed"}, 2, "Warning: The service 'Z' does not exist.\n"},
        {{"X", "C", "global", "fixed"}, -1,
         "Warning: Config of service 'X' is not complete or the service has no valid resource except NIC "
         "resource.\n"},
        {{"C", "D", "remote", "fixed"}, -1, "Warning: Relationship error, relationship value range: local, global.\n"},
        {{"C", "D", "global", "soft"}, -1,
         "Warning: Dependency type error, dependency type value range: fixed, forced.\n"},
        {{"C", "D", "local", "fixed"}, -1, "Warning: 'local' relationship only support 'forced' dependency type.\n"},
        {{"C", "D", "global", "forced"}, -1, "Warning: 'global' relationship only support 'fixed' dependency type.\n"},
        {{"C", "D", "local", "forced"}, 0, ""},  // same nodes, other order
        {{"C", "E", "local", "forced"}, -1, "Warning: Service domain 'nodelist' of E and C is different.\n"},
        {{"M", "C", "global", "fixed"}, -1, "Warning: Multi instance service M cannot be used as parent.\n"},
        {{"C", "M", "global", "fixed"}, 0, ""},
        {{"A", "B", "global", "fixed"}, 1, "Warning: The dependency (parent 'A', child 'B') already exist.\n"},
        {{"C", "A", "local", "forced"}, -1,
         "Warning: The forced type only used in a pair of parent and child, but service 'A' has been linked.\n"},
    };
    // The document is only checked, never changed, so each pair is judged against the single link
    // from A to B. C to A as forced fails for that reason: A already takes part in a link.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair.parent + "->" + c.pair.child);
        Result r = srv_rule(d, c.pair);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(DependencyTest, ForcedPairIsExclusive) {
    Doc d(service("A") + service("B") + service("C") + srvdep({{"A", "B", "local", "forced"}}));
    // Both ends of a forced pair are closed to new links: A, which depends, and B, which is
    // depended on.
    for (const char* other : {"A", "B"}) {
        srvdep_pair_t p{"C", other, "global", "fixed"};
        Result r = srv_rule(d, p, 1);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, "Warning: Service '" + std::string(other) + "' already used for the forced dependency type.\n");
        // With verbose 0 the refusal stays and only the message goes away.
        r = srv_rule(d, p, 0);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(DependencyTest, ServiceTreeChecks) {
    std::string body;
    // S1 to S7 only need to exist and be valid; the links below give them their places in the
    // tree.
    for (int i = 1; i <= 7; ++i) {
        body += service("S" + std::to_string(i));
    }
    body += service("A") + service("B") + service("C");
    // S5 heads a chain of five services down to S1. S7 depends on S6, which has nothing below it
    // yet, and A depends on B apart from them.
    Doc d(body + srvdep({{"S2", "S1", "global", "fixed"},
                         {"S3", "S2", "global", "fixed"},
                         {"S4", "S3", "global", "fixed"},
                         {"S5", "S4", "global", "fixed"},
                         {"S7", "S6", "global", "fixed"},
                         {"A", "B", "global", "fixed"}}));
    // S4 heads four services, so S6 above it makes five and passes. S5 heads five, so S6 would
    // make six and is refused. A already relies on B and cannot take C as well. B to A would close
    // a loop with the existing A to B, while C, not yet in the tree, may depend on A.
    struct Case {
        srvdep_pair_t pair;
        int rc;
        const char* err;
    } cases[] = {
        {{"S6", "S4", "global", "fixed"}, 0, ""},
        {{"S6", "S5", "global", "fixed"}, -1, "Warning: Dependent hierarchy of service 'S5' is more than 5.\n"},
        {{"A", "C", "global", "fixed"}, -1, "Warning: Service A can not depend on more than one service.\n"},
        {{"B", "A", "global", "fixed"}, -1,
         "Warning: Unable to create dependency(parent 'B', child 'A'). Dependency is circular.\n"},
        {{"C", "A", "global", "fixed"}, 0, ""},  // a parent new to the tree
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair.parent + "->" + c.pair.child);
        // Nothing is saved between the cases: accepting S6 to S4 does not count when S6 to S5 is
        // checked next.
        Result r = srv_add(d, c.pair);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
    }
}

// Appends a child node with its service data. The parent owns the node, so the returned pointer is
// only borrowed and ends with the tree. The node lives on the heap and keeps its address when more
// siblings are added. Relationship 1 stands for local and 3 for global.
ha_gnode* add_srv_node(ha_gnode* parent, const std::string& name, int relationship) {
    auto n = std::make_unique<ha_gnode>();
    auto data = std::make_shared<srvdep_gnodedata>();
    data->name = name;
    data->relationship = relationship;
    n->data = data;
    n->parent = parent;
    parent->children.push_back(std::move(n));
    return parent->children.back().get();
}

TEST_F(DependencyTest, LocationConflictOnHandMadeTree) {
    // Only a hand-edited file puts a second P below Y: root > P (local),
    // root > Y > {T (global), P}. The ancestor holding P is Y.
    ha_tree tree = std::make_unique<ha_gnode>();
    // The root needs service data like the other nodes, though its name belongs to no service.
    auto root_data = std::make_shared<srvdep_gnodedata>();
    root_data->name = "root";
    tree->data = root_data;
    add_srv_node(tree.get(), "P", 1);
    ha_gnode* y = add_srv_node(tree.get(), "Y", 3);
    add_srv_node(y, "T", 3);
    // The second P has the same name but is a separate node, so the tree now holds P both directly
    // under the root and under Y.
    add_srv_node(y, "P", 1);
    // The two pairs share parent and child, so the differing verdicts come from the relationship
    // and type alone.
    srvdep_pair_t global{"P", "T", "global", "fixed"};
    srvdep_pair_t local{"P", "T", "local", "forced"};
    // One capture spans both checks. The expected text is a single warning, which also proves that
    // the accepted global pair printed nothing.
    CaptureStderr();
    EXPECT_EQ(check_srvdep_tree(tree.get(), &global), 0);
    EXPECT_EQ(check_srvdep_tree(tree.get(), &local), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Unable to create dependency(parent 'P', child 'T').Relationship of location conflict.\n");
    ha_destroy_tree(tree);
}

TEST_F(DependencyTest, ResourceRules) {
    // Gives a device for both n1 and n2, the nodes of the service it is put into.
    const std::string nic =
        "<PubNIC name=\"nic\" displayname=\"nic\" critical=\"yes\" enable=\"yes\" type=\"single\" "
        "networkhostip=\"0.0.0.0\"><member nodename=\"n1\" device=\"eth0\"/><member nodename=\"n2\" "
        "device=\"eth0\"/></PubNIC>";
    // web holds the special cases: a disabled resource, a NIC, an application with an empty script
    // and one existing link from a1 to a2. mail and CvhaService give resources of other services,
    // and multi splits i1 and i2 from i3 by instance.
    Doc d(service("web", "n1 n2", "no",
                  app("a1") + app("a2") + app("off", "no") + nic + "<Application name=\"bad\" displayname=\"bad\" critical=\"yes\" enable=\"yes\" script=\"\" "
                      "faultonchecktimeouts=\"0\"/>" +
                      "<resdep><member parent=\"a1\" child=\"a2\"/></resdep>") +
          service("mail", "n1 n2", "no", app("m1")) + service("CvhaService", "n1 n2", "no", app("snmp")) +
          service("multi", "n1 n2", "yes",
                  app("i1") + app("i2") + app("i3") +
                      "<Instance id=\"0\" name=\"x\"><member name=\"i1\"/><member name=\"i2\"/></Instance>"
                      "<Instance id=\"1\" name=\"y\"><member name=\"i3\"/></Instance>"));
    // Direction matters for the NIC: a2 may depend on it, but it may not depend on a1. i1 and i2
    // share instance 0 and can be linked, while i3 sits in instance 1. The return codes have the
    // same meaning as in the service rules.
    struct Case {
        resdep_pair_t pair;
        int rc;
        const char* err;
    } cases[] = {
        {{"a1", "a1"}, -1, "Warning: Can not depend on self.\n"},
        {{"zz", "a1"}, 2, "Warning: The resource 'zz' does not exist.\n"},
        {{"a1", "zz"}, 2, "Warning: The resource 'zz' does not exist.\n"},
        {{"off", "a1"}, -1, "Warning: Resource 'off' is disabled, please enable it first.\n"},
        {{"a1", "off"}, -1, "Warning: Resource 'off' is disabled, please enable it first.\n"},
        {{"snmp", "a1"}, -1,
         "Warning: Resource 'snmp' belong to the internal service 'CvhaService',cannot be used for dependency.\n"},
        {{"nic", "a1"}, -1, "Warning: NIC resources can only be dependent on.\n"},
        {{"a2", "nic"}, 0, ""},
        {{"i1", "i3"}, -1, "Warning: i1 and i3 are in different instances.\n"},
        {{"i1", "i2"}, 0, ""},
        {{"a1", "m1"}, -1, "Warning: Resources links can't span services.\n"},
        {{"a1", "bad"}, -1, "Warning: Config of resource 'bad' is not complete.\n"},
        {{"a1", "a2"}, 1, "Warning: The dependency (parent 'a1', child 'a2') already exist.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair.parent + "->" + c.pair.child);
        // Cleared for each case, so a pointer left by an earlier success cannot satisfy the check
        // below.
        xmlNodePtr srv = nullptr;
        CaptureStderr();
        EXPECT_EQ(check_resdep_rule(d.root, &c.pair, &srv), c.rc);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        // An accepted pair must also hand back a service node. For a refused pair the test asks
        // nothing of srv.
        if (c.rc == 0) {
            EXPECT_NE(srv, nullptr);
        }
    }
    // a2 already lies below a1: a2 -> a1 closes a cycle.
    ha_tree tree;
    // Has to succeed before the tree is used, hence an assertion that ends the test.
    ASSERT_EQ(ha_create_resdep_tree(xml_get_srv_node_on_haservicesxml_by_name(d.root, "web"), nullptr, &tree), 0);
    CaptureStderr();
    EXPECT_EQ(check_resdep_circular(tree.get(), "a2", "a1"), -1);
    // nic is not above a1, so this link is fine and adds nothing to the captured text.
    EXPECT_EQ(check_resdep_circular(tree.get(), "a1", "nic"), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Unable to create dependency(parent 'a2', child 'a1'). Dependency is circular.\n");
    ha_destroy_tree(tree);
}

TEST_F(DependencyTest, ReadersLookupsAndServiceRemoval) {
    // Two srvdep elements with three members in all. The first member lacks the relationship and
    // type attributes, and the service gone is once a parent and once a child.
    Doc d(service("A") + service("B") + "<service name=\"gone\"/>" +
          "<srvdep><member parent=\"A\" child=\"B\"/><member parent=\"gone\" child=\"A\" relationship=\"global\" "
          "dependency-type=\"fixed\"/></srvdep><srvdep><member parent=\"B\" child=\"gone\"/></srvdep>");
    std::vector<srvdep_pair_t> list;
    ASSERT_EQ(get_srvdep_list(d.root, &list), 0);
    // Members of both srvdep elements land in one list, in document order.
    ASSERT_EQ(list.size(), 3u);
    // A missing attribute is read as an empty string and does not fail the read.
    EXPECT_EQ(list[0].relationship, "");
    EXPECT_EQ(list[1].dependency_type, "fixed");
    // 0 means that the service is named in some dependency, -1 that it is in none.
    EXPECT_EQ(check_srv_in_srvdep(d.root, "gone"), 0);
    EXPECT_EQ(check_srv_in_srvdep(d.root, "Z"), -1);

    xmlNodePtr elem = nullptr, member = nullptr;
    srvdep_pair_t p{"A", "B", "", ""};
    EXPECT_EQ(get_srvdep_member(d.root, &p, &elem, &member), 0);
    CaptureStderr();
    srvdep_pair_t q{"B", "A", "", ""};
    // The direction counts: A to B is stored, so B to A is reported as a missing link. An unknown
    // service also gives 2, but with its own message.
    EXPECT_EQ(get_srvdep_member(d.root, &q, &elem, &member), 2);
    srvdep_pair_t z{"Z", "A", "", ""};
    EXPECT_EQ(get_srvdep_member(d.root, &z, &elem, &member), 2);
    EXPECT_EQ(GetCapturedStderr(),
              "The link parent:'B' child:'A' does not exist.\nThe service 'Z' does not exist.\n");

    // gone has no child elements, so its links may go: the one where it is parent and the one
    // where it is child.
    EXPECT_EQ(delete_srvdep_of_service(xml_get_srv_node_on_haservicesxml_by_name(d.root, "gone")), 0);
    ASSERT_EQ(get_srvdep_list(d.root, &list), 0);
    // The list still held three entries from the first read, so a size of one also proves that the
    // reader replaces the old content.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].parent, "A");
    // The second srvdep element lost its only member and was removed with it. The first stays
    // because A to B is left.
    EXPECT_EQ(xml_get_child_count(d.root, "srvdep"), 1);
    // A service that still has children is not touched.
    EXPECT_EQ(delete_srvdep_of_service(xml_get_srv_node_on_haservicesxml_by_name(d.root, "A")), -1);
}

TEST_F(DependencyTest, StopGuardChecksEveryDependant) {
    // x and z both depend on y; only z is managed.
    Doc d(service("web", "n1 n2", "no",
                  app("x") + app("y") + app("z") + app("w") +
                      "<resdep><member parent=\"x\" child=\"y\"/><member parent=\"z\" child=\"y\"/></resdep>"));
    // mgmt is what decides: y and z count as running, x and w do not.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML,
                          "<syncroot><service srvid=\"web\" mgmt=\"1\" run_node=\"n1\">"
                          "<rsc name=\"x\" mgmt=\"0\"/><rsc name=\"y\" mgmt=\"1\"/><rsc name=\"z\" mgmt=\"1\"/>"
                          "<rsc name=\"w\" mgmt=\"0\"/></service></syncroot>\n");
    xmlNodePtr srv = xml_get_srv_node_on_haservicesxml_by_name(d.root, "web");
    CaptureStderr();
    // The last argument is 1 for a stop and 0 for a start. Of the two dependants of y, x comes
    // first and is not running, so a check that ended there would miss z.
    EXPECT_EQ(check_rsc_dep_state(srv, "y", 1), -1);
    // Nothing depends on x, so its stop is free although x itself depends on y.
    EXPECT_EQ(check_rsc_dep_state(srv, "x", 1), 0);
    EXPECT_EQ(check_rsc_dep_state(srv, "w", 1), 0);  // in no dependency
    EXPECT_EQ(check_rsc_dep_state(srv, "x", 0), 0);  // y runs
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Running resources depend on resource y. Take them stopped first.\n");
    // Now y is listed with mgmt 0, so starting x, which needs y, must be refused.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML,
                          "<syncroot><service srvid=\"web\"><rsc name=\"y\" mgmt=\"0\"/></service></syncroot>\n");
    CaptureStderr();
    EXPECT_EQ(check_rsc_dep_state(srv, "x", 0), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Resource x depend on stopped resources. Take them running first.\n");
}

// Runs the link commands against the cluster fixture, where n1 uses the plain paths and on() gives
// the place of the same file for another node.
class DependencyCommandTest : public admin_test::ClusterTest {};

TEST_F(DependencyCommandTest, LinkAndUnlinkOnEveryNode) {
    start_peers();
    CaptureStderr();
    srvdep_pair_t p{"A", "B", "global", "fixed"};
    // The services file has not been written yet, so the command fails before the pair is looked
    // at.
    EXPECT_EQ(cli_add_srvdep(&p), -1);
    EXPECT_EQ(GetCapturedStderr(), "Warning: HA service configure file does not exist.\n");

    cvha_test::write_file(cvha::HASERVICES_XML,
                          "<haservices>" + service("A") + service("B") +
                              service("W", "n1 n2", "no", app("r1") + app("r2")) + "</haservices>\n");
    EXPECT_EQ(cli_add_srvdep(&p), 0);
    CaptureStderr();
    // The same link again: 1 tells the caller that it was already there, unlike the -1 of a
    // refusal.
    EXPECT_EQ(cli_add_srvdep(&p), 1);
    // The text is not compared, but the capture has to be closed before the next one can start.
    GetCapturedStderr();
    resdep_pair_t r{"r1", "r2"};
    EXPECT_EQ(cli_add_resdep(&r), 0);
    // The commands ran on n1, so finding the members here shows that the saved file was sent to
    // the others. The exact text also fixes the attribute order, and that a resource member has
    // only parent and child.
    for (int node : {2, 3}) {
        std::string text = cvha_test::read_file(on(node, cvha::HASERVICES_XML));
        EXPECT_NE(text.find("<member parent=\"A\" child=\"B\" relationship=\"global\" dependency-type=\"fixed\"/>"),
                  std::string::npos);
        EXPECT_NE(text.find("<member parent=\"r1\" child=\"r2\"/>"), std::string::npos);
    }
    // The reverse of the link just saved. r1 already depends on r2, so the command must find the
    // cycle in the stored file.
    resdep_pair_t back{"r2", "r1"};
    CaptureStderr();
    EXPECT_EQ(cli_add_resdep(&back), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "Warning: Unable to create dependency(parent 'r2', child 'r1'). Dependency is circular.\n");

    // Removing the last member removes the element.
    EXPECT_EQ(cli_delete_srvdep(&p), 0);
    EXPECT_EQ(cli_delete_resdep(&r), 0);
    CaptureStderr();
    // The link is gone, so a second removal reports 2, not found.
    EXPECT_EQ(cli_delete_resdep(&r), 2);
    GetCapturedStderr();
    for (int node : {1, 2, 3}) {
        // Node 1 is the local machine and is read at the plain path.
        std::string text = cvha_test::read_file(node == 1 ? cvha::HASERVICES_XML : on(node, cvha::HASERVICES_XML));
        // Searching for the bare word would also find an empty element left behind.
        EXPECT_EQ(text.find("srvdep"), std::string::npos);
        EXPECT_EQ(text.find("resdep"), std::string::npos);
    }
}

}  // namespace
