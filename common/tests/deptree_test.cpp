/*
 * Builds dependency trees from an haservices XML document or from a list of pairs, and checks
 * their shape by walking them and looking nodes up. Small string helpers assemble the XML.
 * Resource tests mostly use the document kTrees, which the fixture writes before each test;
 * service tests replace it through load() and mostly hand the parsed root to the builder. The
 * builders answer 0 for a tree, 1 when there is nothing to build and -1 for bad input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/deptree.h"
#include "common/paths.h"
#include "common/tests/haservices_fixture.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using names = std::vector<std::string>;

// Must stay above kTrees: both strings are built at run time in the order of their definition, and
// kTrees already reads this one through service().
const std::string kSrv =
    R"(enabled="yes" starttimeout="60" stoptimeout="60" checkinterval="10" checktimeout="10" maxerrcount="1" )"
    R"(maxlockcount="1" restartaftercheckfail="no" startanyway="no" nodelist="n1 n2" autostartlist="n1")";

// An empty script makes the resource invalid. The default tree then leaves it out, and a service
// with no other resource drops out of the complete service tree.
std::string app(const std::string& name, const std::string& script = "/bin/true") {
    return "<Application name=\"" + name + "\" enable=\"yes\" critical=\"yes\" script=\"" + script +
           "\" faultonchecktimeouts=\"1\"/>";
}
std::string ip(const std::string& name, const std::string& addr) {
    return "<IP name=\"" + name + R"(" enable="yes" critical="yes" type="ipv4" ipaddr=")" + addr +
           R"(" netmask="255.255.255.0" netprefix="24" PubNICResName="nicA"/>)";
}
std::string fs(const std::string& name) {
    return "<DiskMount name=\"" + name +
           R"(" enable="yes" critical="yes" type="normal" device="/dev/sdb1" mountpoint="/srv/)" + name + R"("/>)";
}
std::string raw(const std::string& name) {
    return "<RawDisk name=\"" + name + R"(" enable="yes" critical="yes" devfile="/dev/raw/raw1"/>)";
}
std::string nic(const std::string& name) {
    return "<PubNIC name=\"" + name +
           R"(" enable="yes" critical="yes" type="single" networkhostip=""><member nodename="n1" device="eth0"/></PubNIC>)";
}
// Takes the parent first, while srvdep() below takes the child first. Both arguments are strings,
// so the compiler does not notice a swap, which would turn the tree upside down.
std::string pair(const std::string& p, const std::string& c) {
    return "<member parent=\"" + p + "\" child=\"" + c + "\"/>";
}
std::string service(const std::string& name, const std::string& body, const std::string& multi = "no") {
    return "<service name=\"" + name + "\" multinstance=\"" + multi + "\" " + kSrv + ">" + body + "</service>";
}

// Resources of every kind in a mixed order, several dependency shapes and broken ones.
const std::string kTrees =
    "<?xml version=\"1.0\"?><haservices>" +
    service("order", app("app1") + ip("ip2", "192.0.2.2") + nic("nicA") + app("appBad", "") + fs("fs1") +
                         ip("ip1", "192.0.2.1") + raw("raw1") + app("mirrproxy_app")) +
    service("deep", app("appC") + app("appB") + app("appA") + fs("fsA") + ip("ipA", "192.0.2.3") +
                        "<resdep>" + pair("fsA", "appA") + pair("appA", "appB") + pair("ipA", "appB") +
                        "<!-- last -->" + pair("appB", "appC") + "</resdep>") +
    service("bad", app("appX") + app("appY") + "<resdep>" + pair("appX", "appY") +
                       "<member child=\"appX\"/></resdep>") +
    service("cyc", app("appP") + app("appQ") + app("appR") + "<resdep>" + pair("appP", "appQ") +
                       pair("appQ", "appR") + pair("appR", "appP") + "</resdep>") +
    service("self", app("appS") + "<resdep>" + pair("appS", "appS") + "</resdep>") +
    service("badref", app("appZ") + app("appV", "") + "<resdep>" + pair("appZ", "appV") + "</resdep>") +
    "</haservices>";

class DepTree : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HASERVICES_XML, kTrees);
    }

    // Collects the names in visiting order. srv selects the node layout, 0 for resources and 1 for
    // services, and has to match the tree. A record that hangs in several places is listed once,
    // at its first visit, so the result can be shorter than the number of nodes.
    static names walk(const ha_tree& t, int order, int srv = 0) {
        names out;
        ha_get_traverse_node_from_tree(t.get(), order, srv, &out);
        return out;
    }
};

// The kinds come as network card, address, disk mount, raw disk and application, wherever they
// stand in the document; within a kind ip2 stays ahead of ip1.
TEST_F(DepTree, DefaultTreeGroupsValidResourcesByKindInDocumentOrder) {
    ha_tree t;
    ASSERT_EQ(ha_create_default_resdep_tree(nullptr, "order", &t), 0);
    names top;
    for (const auto& c : t->children) {
        top.push_back(c->name());
        EXPECT_TRUE(c->children.empty());
    }
    // appBad has an empty script: left out; mirrproxy_app ahead of its kind.
    EXPECT_EQ(top, (names{"nicA", "ip2", "ip1", "fs1", "raw1", "mirrproxy_app", "app1"}));
    EXPECT_EQ(t->name(), "root");
    EXPECT_EQ(t->children[1]->res()->type, 1);
    // No resdep: the plain builder has nothing to build.
    ha_tree none;
    // 1 sets an absent resdep apart from an error, which is -1.
    EXPECT_EQ(ha_create_resdep_tree(nullptr, "order", &none), 1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(DepTree, TwoParentsShareOneCopiedChild) {
    cvha_test::write_file(cvha::HASERVICES_XML, fixture::kHaservices);
    ha_tree t;
    ASSERT_EQ(ha_create_resdep_tree(nullptr, "web", &t), 0);
    // app1 hangs below ip1 and below fs1 but is named once: the walk meets it under ip1 first and
    // skips the second node, which has the same record.
    EXPECT_EQ(walk(t, DEP_POST_ORDER), (names{"app1", "ip1", "fs1", "root"}));
    std::vector<ha_gnode*> copies;
    ASSERT_EQ(ha_read_all_gnode_by_name(t.get(), "app1", 0, &copies), 0);
    ASSERT_EQ(copies.size(), 2U);
    EXPECT_EQ(copies[0]->res(), copies[1]->res());
    EXPECT_EQ(copies[0]->parent->name(), "ip1");
    EXPECT_EQ(copies[1]->parent->name(), "fs1");

    // The complete tree puts the resources outside any pair ahead, by kind.
    ha_tree full;
    ASSERT_EQ(ha_create_complete_resdep_tree(nullptr, "web", &full), 0);
    EXPECT_EQ(walk(full, DEP_POST_ORDER), (names{"nic1", "raw1", "app1", "ip1", "fs1", "root"}));
    ha_destroy_tree(full);
    EXPECT_EQ(full, nullptr);
}

// The pairs give root > ipA > appB > appC and root > fsA > appA > appB > appC, with ipA ahead of
// fsA because of its kind. Each expected list follows from these two branches once the second appB
// and appC are skipped as visited. The XML comment among the pairs has no effect.
TEST_F(DepTree, SeveralLevelsGiveTheStartAndStopOrders) {
    ha_tree t;
    ASSERT_EQ(ha_create_resdep_tree(nullptr, "deep", &t), 0);
    EXPECT_EQ(walk(t, DEP_POST_ORDER), (names{"appC", "appB", "ipA", "appA", "fsA", "root"}));
    EXPECT_EQ(walk(t, DEP_PRE_ORDER), (names{"root", "ipA", "appB", "appC", "fsA", "appA"}));
    EXPECT_EQ(walk(t, DEP_LEVEL_ORDER), (names{"root", "ipA", "fsA", "appB", "appA", "appC"}));
    // In order means the first child, then the node, then its other children: the root comes after
    // the whole ipA branch and before the fsA one.
    EXPECT_EQ(walk(t, DEP_IN_ORDER), (names{"appC", "appB", "ipA", "root", "appA", "fsA"}));

    // Shared records are marked only during a walk.
    std::vector<ha_gnode*> c;
    ASSERT_EQ(ha_read_all_gnode_by_name(t.get(), "appC", 0, &c), 0);
    ASSERT_EQ(c.size(), 2U);
    // The walks above have cleared their marks again; a mark left behind would make the next walk
    // skip the resource.
    EXPECT_EQ(c[0]->res()->visited, 0);
    EXPECT_EQ(ha_get_gnode_by_name(t.get(), "appC", 0), c[0]);

    // Climbs from a node to its ancestor just below the given top: from c[1] over appB and appA to
    // fsA. A start that is the top itself, or its direct child, has no such ancestor and gives
    // null.
    ha_gnode* second = ha_get_second_root_by_gnode(t.get(), c[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name(), "fsA");
    EXPECT_EQ(ha_get_second_root_by_gnode(t.get(), second), nullptr);
    EXPECT_EQ(ha_get_second_root_by_gnode(t.get(), t.get()), nullptr);
    EXPECT_EQ(ha_get_second_root_by_gnode(c[1]->parent, c[1]), nullptr);
    // A top node that is no ancestor: the topmost ancestor.
    EXPECT_EQ(ha_get_second_root_by_gnode(c[0], c[1]), t.get());

    // The complete tree keeps the pairs and adds nothing: every resource is in one.
    ha_tree full;
    ASSERT_EQ(ha_create_complete_resdep_tree(nullptr, "deep", &full), 0);
    EXPECT_EQ(walk(full, DEP_POST_ORDER), walk(t, DEP_POST_ORDER));
}

// Each row lists pairs as parent and child, and the walk they must lead to. Rows one, two and four
// reach the same chain fsA > ipA > appA in different ways, so the order of the pairs makes no
// difference there.
TEST_F(DepTree, PairsFromAListMoveAndCopyNodes) {
    const struct {
        std::vector<resdep_pair_t> pairs;
        names post;
    } rows[] = {
        // The child hangs at the top: it moves below the new parent.
        {{{"ipA", "appA"}, {"fsA", "ipA"}}, {"appA", "ipA", "fsA", "root"}},
        // The parent lies in the subtree of the child's parent: the child moves down.
        {{{"fsA", "appA"}, {"fsA", "ipA"}, {"ipA", "appA"}}, {"appA", "ipA", "fsA", "root"}},
        // Kind order among siblings; equal kinds keep insertion order.
        {{{"fsA", "appB"}, {"fsA", "appA"}, {"fsA", "ipA"}}, {"ipA", "appB", "appA", "fsA", "root"}},
        // A pair already implied changes nothing.
        {{{"fsA", "ipA"}, {"ipA", "appA"}, {"fsA", "appA"}}, {"appA", "ipA", "fsA", "root"}},
        // A new parent of a nested child gets a copy.
        {{{"fsA", "appA"}, {"ipA", "appA"}, {"appA", "appC"}}, {"appC", "appA", "ipA", "fsA", "root"}},
    };
    for (const auto& r : rows) {
        ha_tree t;
        ASSERT_EQ(ha_create_resdep_tree_from_deplist(r.pairs, &t), 0);
        EXPECT_EQ(walk(t, DEP_POST_ORDER), r.post) << r.post.front();
    }
    ha_tree t;
    EXPECT_EQ(ha_create_resdep_tree_from_deplist({}, &t), 1);
    EXPECT_EQ(t, nullptr);
}

// One bad pair fails the whole build: service bad begins with a sound pair appX > appY, yet no
// partial tree is handed out.
TEST_F(DepTree, MalformedCyclicAndUnknownInputsGiveNoTree) {
    const struct {
        const char* srv;
        int expected;
    } rows[] = {
        {"bad", -1},     // a pair without parent
        {"cyc", -1},     // appP > appQ > appR > appP
        {"self", -1},    // a resource its own parent
        {"nosuch", -1},  // no such service
    };
    for (const auto& r : rows) {
        ha_tree t;
        EXPECT_EQ(ha_create_resdep_tree(nullptr, r.srv, &t), r.expected) << r.srv;
        EXPECT_EQ(t, nullptr) << r.srv;
        // The complete builder does not fall back to a flat list when the resource pairs are bad,
        // in contrast to the one for services.
        EXPECT_EQ(ha_create_complete_resdep_tree(nullptr, r.srv, &t), r.expected) << r.srv;
        EXPECT_EQ(t, nullptr) << r.srv;
    }
    // In the last row appA already hangs below both fsA and ipA when ipA is to go under it. The
    // loop has to be found although the place below fsA has no ipA above it.
    const std::vector<std::vector<resdep_pair_t>> cyclic = {
        {{"appA", "appB"}, {"appB", "appA"}},
        {{"appA", "appB"}, {"appB", "appC"}, {"appC", "appA"}},
        {{"fsA", "appA"}, {"ipA", "appA"}, {"appA", "ipA"}},
    };
    for (const auto& pairs : cyclic) {
        ha_tree t;
        EXPECT_EQ(ha_create_resdep_tree_from_deplist(pairs, &t), -1);
        EXPECT_EQ(t, nullptr);
    }
    // An invalid resource named by a pair is in the resdep tree, not in the default one.
    ha_tree t;
    ASSERT_EQ(ha_create_resdep_tree(nullptr, "badref", &t), 0);
    EXPECT_EQ(walk(t, DEP_POST_ORDER), (names{"appV", "appZ", "root"}));
    ASSERT_EQ(ha_create_default_resdep_tree(nullptr, "badref", &t), 0);
    EXPECT_EQ(walk(t, DEP_POST_ORDER), (names{"appZ", "root"}));

    cvha_test::write_file(cvha::HASERVICES_XML, "not xml");
    EXPECT_EQ(ha_create_default_resdep_tree(nullptr, "order", &t), -1);
    EXPECT_EQ(ha_get_traverse_node_from_tree(nullptr, DEP_PRE_ORDER, 0, nullptr), -1);
    EXPECT_EQ(ha_get_gnode_by_name(nullptr, "x", 0), nullptr);
}

// ---------------------------------------------------------------- services

std::string srvdep(const std::string& child, const std::string& parent, const std::string& rel = "local",
                   const std::string& dep = "fixed") {
    // The parent depends on the child, so the parent hangs below the child in the service tree.
    return "<member child=\"" + child + "\" parent=\"" + parent + "\" relationship=\"" + rel +
           "\" dependency-type=\"" + dep + "\"/>";
}

std::string plain(const std::string& name) { return service(name, app("a_" + name)); }

class SrvDepTree : public DepTree {
protected:
    // Writes the document and builds with the file's root.
    xml_doc_ptr load(const std::string& body) {
        // File and returned document have the same text, so a builder sees the same services
        // whether it gets the parsed root or null. The caller keeps the document for as long as it
        // uses the root.
        cvha_test::write_file(cvha::HASERVICES_XML, "<?xml version=\"1.0\"?><haservices>" + body + "</haservices>");
        return xml_get_doc(cvha::HASERVICES_XML);
    }
};

// The relationship codes are 1 for local, 2 for remote and 3 for global; the dependency types are
// 1 for forced and 2 for fixed. They describe the link to the service above, which is why A, at
// the top, has relationship 0.
TEST_F(SrvDepTree, ParentServiceHangsBelowChildWithItsCodes) {
    auto doc = load(plain("A") + plain("B") + plain("C") + plain("D") + "<srvdep>" +
                    srvdep("A", "B", "global", "forced") + srvdep("B", "C", "remote", "fixed") +
                    srvdep("D", "C") + "</srvdep>");
    ha_tree t;
    srvdep_name_table table;
    ASSERT_EQ(ha_create_srvdep_tree(xml_get_root_node(doc.get()), &t, &table), 0);
    // C has two records (below B and below D): both are listed.
    EXPECT_EQ(walk(t, DEP_PRE_ORDER, 1), (names{"root", "A", "B", "C", "D", "C"}));
    ha_gnode* b = ha_get_gnode_by_name(t.get(), "B", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->parent->name(), "A");
    EXPECT_EQ(b->srv()->relationship, 3);
    EXPECT_EQ(b->srv()->dependency_type, 1);
    EXPECT_EQ(t->children[0]->srv()->relationship, 0);  // A hangs at the top
    // The second record of C below D carries the local pair's codes.
    std::vector<ha_gnode*> cs;
    // These two nodes do not share a record as copied resources do: one pair is remote and the
    // other local, so each needs its own codes.
    ASSERT_EQ(ha_read_all_gnode_by_name(t.get(), "C", 1, &cs), 0);
    ASSERT_EQ(cs.size(), 2U);
    EXPECT_EQ(cs[0]->parent->name(), "B");
    EXPECT_EQ(cs[0]->srv()->relationship, 2);
    EXPECT_EQ(cs[1]->parent->name(), "D");
    EXPECT_EQ(cs[1]->srv()->relationship, 1);
    EXPECT_EQ(cs[1]->srv()->dependency_type, 2);
    // There are five service nodes but four names: for C the table keeps the first node, the one
    // below B.
    EXPECT_EQ(table.size(), 4U);
    EXPECT_EQ(table.at("C"), cs[0]);
    // The resource layout finds nothing in a service tree.
    EXPECT_EQ(ha_get_gnode_by_name(t.get(), "B", 0), nullptr);
}

TEST_F(SrvDepTree, SharedParentsAreCopiedSeveralLevelsDown) {
    // B depends on A and on C; D depends on B; E depends on D.
    auto doc = load(plain("A") + plain("B") + plain("C") + plain("D") + plain("E") + "<srvdep>" +
                    srvdep("A", "B") + srvdep("C", "B") + srvdep("B", "D") + srvdep("D", "E") + "</srvdep>");
    ha_tree t;
    ASSERT_EQ(ha_create_srvdep_tree(xml_get_root_node(doc.get()), &t, nullptr), 0);
    // Start order: every service after the services it depends on.
    EXPECT_EQ(walk(t, DEP_PRE_ORDER, 1), (names{"root", "A", "B", "D", "E", "C", "B"}));
    // D and E are named once in the walk although they hang in both branches, since their copies
    // share one record. B is named twice because each of its two pairs made a record.
    std::vector<ha_gnode*> es;
    ASSERT_EQ(ha_read_all_gnode_by_name(t.get(), "E", 1, &es), 0);
    ASSERT_EQ(es.size(), 2U);
    EXPECT_EQ(es[0]->srv(), es[1]->srv());  // copies share the record
    EXPECT_EQ(ha_get_second_root_by_gnode(t.get(), es[0])->name(), "A");
    EXPECT_EQ(ha_get_second_root_by_gnode(t.get(), es[1])->name(), "C");
    // Closing the loop E > A is refused.
    doc = load(plain("A") + plain("B") + plain("C") + plain("D") + plain("E") + "<srvdep>" + srvdep("A", "B") +
               srvdep("C", "B") + srvdep("B", "D") + srvdep("D", "E") + srvdep("E", "C") + "</srvdep>");
    // The added pair would put C below E, while E already lies below C through B and D.
    EXPECT_EQ(ha_create_srvdep_tree(xml_get_root_node(doc.get()), &t, nullptr), -1);
}

// The second body spreads the loop A > B > C > A over two srvdep elements, so pairs from both have
// to be checked together. The last body has a pair without its dependency type.
TEST_F(SrvDepTree, CyclesAndMalformedPairsFailTheBuild) {
    const std::string bodies[] = {
        "<srvdep>" + srvdep("A", "B") + srvdep("B", "A") + "</srvdep>",
        "<srvdep>" + srvdep("A", "B") + srvdep("B", "C") + "</srvdep><srvdep>" + srvdep("C", "A") + "</srvdep>",
        "<srvdep>" + srvdep("A", "A") + "</srvdep>",
        "<srvdep><member child=\"A\" parent=\"B\" relationship=\"local\"/></srvdep>",
    };
    for (const auto& body : bodies) {
        auto doc = load(plain("A") + plain("B") + plain("C") + body);
        ha_tree t;
        srvdep_name_table table;
        EXPECT_EQ(ha_create_srvdep_tree(xml_get_root_node(doc.get()), &t, &table), -1) << body;
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(table.empty());
        // The complete tree passes the failure over and lists the services flat.
        ASSERT_EQ(ha_create_complete_srvdep_tree(nullptr, &t, &table), 0);
        // All pairs are dropped together, even a sound one such as A > B, and the services stand
        // in document order.
        EXPECT_EQ(walk(t, DEP_PRE_ORDER, 1), (names{"root", "A", "B", "C"}));
    }
    // The list form names the parent first, then the child, unlike srvdep().
    const std::vector<srvdep_pair_t> cyclic = {{"B", "A", "local", "fixed"}, {"A", "B", "local", "fixed"}};
    ha_tree t;
    EXPECT_EQ(ha_create_srvdep_tree_from_deplist(cyclic, &t), -1);
    EXPECT_EQ(ha_create_srvdep_tree_from_deplist({}, &t), 1);
    // An unknown dependency type does not stop a build from a list, whereas a missing one in the
    // document does, as the last body above shows.
    ASSERT_EQ(ha_create_srvdep_tree_from_deplist({{"B", "A", "remote", "x"}}, &t), 0);
    EXPECT_EQ(walk(t, DEP_PRE_ORDER, 1), (names{"root", "A", "B"}));
    EXPECT_EQ(ha_get_gnode_by_name(t.get(), "B", 1)->srv()->relationship, 2);
}

// The three built-in names lead in an order of their own: mirrproxy is second although it stands
// last in the document. Then come the mirror service mA, the pair s3 > s4, and s1 and s2 in
// document order. s5 is absent, having no valid resource.
TEST_F(SrvDepTree, CompleteTreeOrder) {
    const std::string inst = R"(<Instance id="1" name="i1" nodelist="n1"><member name="a_mA"/></Instance>)";
    auto doc = load(plain("s1") + service("mA", app("a_mA") + inst, "mirror") + plain("CvhaService") +
                    plain("s2") + plain("cvhamirrsrv") + plain("s3") + plain("s4") +
                    service("s5", app("a_s5", "")) + plain("mirrproxy") + "<srvdep>" + srvdep("s3", "s4") +
                    "</srvdep>");
    ha_tree t;
    srvdep_name_table table;
    ASSERT_EQ(ha_create_complete_srvdep_tree(xml_get_root_node(doc.get()), &t, &table), 0);
    EXPECT_EQ(walk(t, DEP_PRE_ORDER, 1),
              (names{"root", "CvhaService", "mirrproxy", "cvhamirrsrv", "mA", "s3", "s4", "s1", "s2"}));
    EXPECT_EQ(table.count("s5"), 0U);
    EXPECT_EQ(table.size(), 8U);

    // Only the built-in service and no srvdep: nothing to build.
    doc = load(plain("CvhaService"));
    // t and table still hold the previous result. The build has to clear both, because the table
    // has pointers to nodes of the old tree.
    EXPECT_EQ(ha_create_complete_srvdep_tree(xml_get_root_node(doc.get()), &t, &table), 1);
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(table.empty());
    doc = load(plain("x"));
    EXPECT_EQ(ha_create_srvdep_tree(xml_get_root_node(doc.get()), &t, nullptr), 1);
}

}  // namespace
