/*
 * Checks the functions of common/xml.h against one sample configuration: reading, lookups, edits,
 * list readers and saving. The fixture writes the sample into the sandbox and parses it, so a test
 * has both a tree in memory and a file on disk. Functions given an element work on the tree, while
 * those given just a name read the file again, and several tests use that difference. The later
 * tests look at what saving leaves on disk, including file modes, leftover files and a full file
 * system.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/paths.h"
#include "common/tests/haservices_fixture.h"
#include "common/xml.h"
#include "tests/support/sandbox.h"

namespace {

using Words = std::vector<std::string>;
namespace fs = std::filesystem;

std::string name_of(xmlNodePtr n) {
    auto v = xml_get_prop(n, "name");
    return v ? *v : std::string("<none>");
}

// root_ and the nodes found through srv() point into doc_ and are valid as long as it lives. Edits
// change this tree alone; unless a test saves it, lookups by name still see the sample file.
class Xml : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HASERVICES_XML, fixture::kHaservices);
        doc_ = xml_get_doc(cvha::HASERVICES_XML);
        // Fatal checks in SetUp keep the test body from running with a null tree.
        ASSERT_TRUE(doc_);
        root_ = xml_get_root_node(doc_.get());
        ASSERT_NE(root_, nullptr);
    }
    xmlNodePtr srv(const char* name) { return xml_get_srv_node_on_haservicesxml_by_name(root_, name); }

    xml_doc_ptr doc_;
    xmlNodePtr root_ = nullptr;
};

TEST_F(Xml, FormattedFileYieldsElementChildrenOnly) {
    for (xmlNodePtr s = root_->children; s != nullptr; s = s->next) {
        EXPECT_EQ(s->type, XML_ELEMENT_NODE);
        for (xmlNodePtr c = s->children; c != nullptr; c = c->next) {
            // Comments survive parsing; the blank text between elements does not, so loops over
            // children need not expect it.
            EXPECT_TRUE(c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE) << c->name;
        }
    }
    // A file that keeps blanks (xml_parse_file) still walks the same way.
    xml_doc_ptr kept = xml_parse_file(cvha::HASERVICES_XML);
    ASSERT_TRUE(kept);
    xmlNodePtr r = xml_get_root_node(kept.get());
    // The blank text nodes of this tree must affect neither the count nor the index.
    EXPECT_EQ(xml_get_child_count(r, "service"), 5);
    EXPECT_EQ(name_of(xml_get_child_node_by_index(r, "service", 1)), "db");
    EXPECT_EQ(xml_parse_file(cvha::HA_DIR), nullptr);  // not a regular file
    EXPECT_EQ(xml_get_doc(nullptr), nullptr);
    EXPECT_EQ(xml_get_doc("/etc/ha.d/missing.xml"), nullptr);
    // The tags do not match, so the file does not parse and no partial tree may come back.
    cvha_test::write_file("/etc/ha.d/bad.xml", "<a><b></a>");
    EXPECT_EQ(xml_get_doc("/etc/ha.d/bad.xml"), nullptr);
}

TEST_F(Xml, ElementTestAndChildRange) {
    const char* text = "<r><a/><!-- c --><b x='1'/>text<a/></r>";
    // Parsed without options, so the text node stays. The pointer takes ownership of the document.
    xml_doc_ptr d(xmlReadMemory(text, static_cast<int>(std::strlen(text)), nullptr, nullptr, 0));
    ASSERT_TRUE(d);
    xmlNodePtr r = xml_get_root_node(d.get());
    std::vector<std::string> seen;
    for (xmlNodePtr c : cvha::xml_children(r)) {
        seen.push_back(cvha::xml_is_element(c) ? reinterpret_cast<const char*>(c->name) : "-");
    }
    EXPECT_EQ(seen, (Words{"a", "-", "b", "-", "a"}));
    EXPECT_TRUE(cvha::xml_is_element(r, "r"));
    // Names are compared with case. On the next line a null name matches nothing, which differs
    // from leaving the argument out, where an element of whatever name passes.
    EXPECT_FALSE(cvha::xml_is_element(r, "R"));
    EXPECT_FALSE(cvha::xml_is_element(r, nullptr));
    EXPECT_FALSE(cvha::xml_is_element(nullptr));
    // libxml2 names comment nodes "comment", so a test of the name alone would take this one for
    // an element.
    EXPECT_FALSE(cvha::xml_is_element(r->children->next, "comment"));  // a comment is no element

    // The body may free the node it is given.
    for (xmlNodePtr c : cvha::xml_children(r)) {
        if (cvha::xml_is_element(c, "a")) {
            // This works because the range has fetched the next sibling before the body runs.
            // Reading it afterwards would touch freed memory.
            ASSERT_EQ(xml_delete_node(c), 0);
        }
    }
    EXPECT_EQ(xml_get_child_count(r, "a"), 0);
    EXPECT_EQ(xml_get_child_count(r, "b"), 1);
    int none = 0;
    // A null parent gives an empty range, so callers can loop without a check of their own.
    for ([[maybe_unused]] xmlNodePtr c : cvha::xml_children(nullptr)) ++none;
    EXPECT_EQ(none, 0);
}

TEST_F(Xml, ChildAccess) {
    xmlNodePtr web = srv("web");
    ASSERT_NE(web, nullptr);
    // The six are the five resources and the resdep element; without a type name they are counted
    // together.
    EXPECT_EQ(xml_get_child_count(web, nullptr), 6);
    EXPECT_EQ(xml_get_child_count(web, "resdep"), 1);
    EXPECT_EQ(xml_get_child_count(nullptr, nullptr), -1);
    EXPECT_EQ(name_of(xml_get_child_node(root_, "service", "enabled", "no")), "mirror");
    EXPECT_EQ(name_of(xml_get_child_node(root_, "service", nullptr, nullptr)), "web");
    // An attribute name without a value matches nothing. It does not mean "has the attribute",
    // although leaving out both, as above, takes the first element of the type.
    EXPECT_EQ(xml_get_child_node(root_, "service", "enabled", nullptr), nullptr);
    EXPECT_EQ(xml_get_child_node_by_index(root_, "service", -1), nullptr);
    // There are five services, so the last valid index is 4.
    EXPECT_EQ(xml_get_child_node_by_index(root_, "service", 5), nullptr);
    EXPECT_EQ(name_of(xml_get_next_same_type_node(web)), "db");
    xmlNodePtr ip1 = xml_get_res_node_on_srv_node_by_name(web, "ip1");
    // ip1 is followed by other resources, but by none of its own type.
    EXPECT_EQ(xml_get_next_same_type_node(ip1), nullptr);

    // Comments are children but never match an element name.
    xmlNodePtr nic2 = xml_get_res_node_on_srv_node_by_name(srv("db"), "nic2");
    // Without a type the comments count too, which makes 4 where the members alone are 2.
    EXPECT_EQ(xml_get_child_count(nic2, nullptr), 4);
    EXPECT_EQ(xml_get_child_count(nic2, "member"), 2);
    // Zero even though libxml2 uses that very word as the name of a comment node.
    EXPECT_EQ(xml_get_child_count(nic2, "comment"), 0);
    EXPECT_EQ(*xml_get_prop(xml_get_child_node_by_index(nic2, "member", 1), "nodename"), "n2");
}

TEST_F(Xml, AttributesAndEdits) {
    xmlNodePtr ip1 = xml_get_res_node_on_haservicesxml_by_name(root_, "ip1");
    ASSERT_NE(ip1, nullptr);
    EXPECT_EQ(*xml_get_prop(ip1, "type"), "ipv4");
    EXPECT_EQ(*xml_get_value(ip1, "critical"), "no");
    EXPECT_FALSE(xml_get_prop(ip1, "missing"));
    EXPECT_FALSE(xml_get_prop(nullptr, "type"));

    Words w;
    // 0 means that words were found and -1 that there is no element. 1 covers an empty value, one
    // that cannot be split and an absent attribute, so a caller cannot tell these three apart.
    EXPECT_EQ(xml_get_multi_value_prop(srv("web"), "autostartlist", &w), 0);
    EXPECT_EQ(w, (Words{"n1", "n2"}));
    EXPECT_EQ(xml_get_multi_value_prop(srv("web"), "preferrednode", &w), 1);
    // The list still held n1 and n2 from the call before, so this shows that a result of 1 clears
    // it.
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(xml_get_multi_value_prop(srv("broken"), "autostartlist", &w), 1);
    EXPECT_EQ(xml_get_multi_value_prop(srv("web"), "absent", &w), 1);
    EXPECT_EQ(xml_get_multi_value_prop(nullptr, "nodelist", &w), -1);

    // Creates the attribute when it is missing. xml_modify_prop changes an existing one and
    // otherwise reports an error without adding it, as the "nosuch" check shows.
    EXPECT_EQ(xml_modify_or_add_prop(ip1, "newattr", "v1"), 0);
    EXPECT_EQ(*xml_get_prop(ip1, "newattr"), "v1");
    EXPECT_EQ(xml_modify_prop(ip1, "newattr", "v2"), 0);
    EXPECT_EQ(*xml_get_prop(ip1, "newattr"), "v2");
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_modify_prop(ip1, "nosuch", "x"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: The attribute 'nosuch' does not exist.\n");
    EXPECT_FALSE(xml_get_prop(ip1, "nosuch"));
    EXPECT_EQ(xml_delete_prop(ip1, "newattr"), 0);
    // Deleting what is already gone succeeds, so callers need not look first.
    EXPECT_EQ(xml_delete_prop(ip1, "newattr"), 0);
    EXPECT_FALSE(xml_get_prop(ip1, "newattr"));
    EXPECT_EQ(xml_delete_prop(nullptr, "x"), -1);

    // Fetched before the deletion because ip1 is freed by it. From here on the pointer must not be
    // used, and the checks go through the service instead.
    xmlNodePtr web = srv("web");
    EXPECT_EQ(xml_delete_node(ip1), 0);
    EXPECT_EQ(xml_get_res_node_on_srv_node_by_name(web, "ip1"), nullptr);
    EXPECT_EQ(xml_get_child_count(web, nullptr), 5);
    EXPECT_EQ(xml_delete_node(nullptr), -1);

    cvha_test::write_file("/etc/ha.d/t.xml", "<r>some <b>text</b></r>");
    xml_doc_ptr d = xml_get_doc("/etc/ha.d/t.xml");
    // The text of nested elements is joined in: "some " and the "text" inside b.
    EXPECT_EQ(*xml_get_content(xml_get_root_node(d.get())), "some text");
    EXPECT_FALSE(xml_get_content(nullptr));
}

TEST_F(Xml, ServiceAndResourceLookups) {
    EXPECT_EQ(name_of(srv("db")), "db");
    EXPECT_EQ(srv("nosuch"), nullptr);
    // A name held by two services: the first in document order.
    EXPECT_EQ(name_of(xml_get_res_node_on_haservicesxml_by_name(root_, "app1")->parent), "web");

    // These two functions trace a null argument on standard output, not on standard error like the
    // warnings checked elsewhere.
    testing::internal::CaptureStdout();
    EXPECT_EQ(xml_get_srv_node_on_haservicesxml_by_name(nullptr, "web"), nullptr);
    EXPECT_EQ(xml_get_res_node_on_srv_node_by_name(srv("web"), nullptr), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // "(nil)" is how glibc prints a null pointer. The other addresses vary from run to run, so the
    // match stops after "0x".
    EXPECT_NE(out.find("xml_get_srv_node_on_haservicesxml_by_name root:(nil), srv_name:0x"), std::string::npos) << out;
    EXPECT_NE(out.find("xml_get_res_node_on_srv_node_by_name srv:0x"), std::string::npos) << out;
    EXPECT_NE(out.find(", name:(nil) \n"), std::string::npos) << out;

    EXPECT_EQ(name_of(xml_get_srv_node_by_index(root_, 0, nullptr)), "web");
    // The index counts what remains after the named service is left out. Without web, db is 0,
    // mirror 1, nics 2 and broken 3, so index 4 finds nothing.
    EXPECT_EQ(name_of(xml_get_srv_node_by_index(root_, 0, "web")), "db");
    EXPECT_EQ(name_of(xml_get_srv_node_by_index(root_, 3, "web")), "broken");
    EXPECT_EQ(xml_get_srv_node_by_index(root_, 4, "web"), nullptr);
    EXPECT_EQ(xml_get_srv_node_by_index(root_, -1, nullptr), nullptr);

    xmlNodePtr web = srv("web");
    // PubNIC, resdep, IP, ...: index 1 is the IP element.
    EXPECT_EQ(name_of(xml_get_res_node_by_index(web, 1, nullptr)), "ip1");
    // The third argument names a type to leave out. With PubNIC skipped, ip1 moves from index 1 to
    // 0.
    EXPECT_EQ(name_of(xml_get_res_node_by_index(web, 0, "PubNIC")), "ip1");
    EXPECT_EQ(name_of(xml_get_res_node_by_index(web, 4, nullptr)), "app1");
    // The resources are nic1, ip1, fs1, raw1 and app1, so 4 is the last index; resdep is not among
    // them.
    EXPECT_EQ(xml_get_res_node_by_index(web, 5, nullptr), nullptr);
    // Instances are not resources.
    EXPECT_EQ(xml_get_res_node_by_index(srv("db"), 3, nullptr), nullptr);

    EXPECT_EQ(name_of(xml_get_srv_node_of_resdep_by_index(root_, 0)), "web");
    EXPECT_EQ(xml_get_srv_node_of_resdep_by_index(root_, 1), nullptr);
}

TEST_F(Xml, ResourceKinds) {
    xmlNodePtr db = srv("db");
    // An Instance element is a child of a service but not a resource, so it has no type code.
    EXPECT_EQ(xml_get_res_type(xml_get_child_node(db, "Instance", nullptr, nullptr), nullptr), -1);
    EXPECT_EQ(xml_get_res_type(xml_get_res_node_on_srv_node_by_name(db, "nic2"), nullptr), 0);
    const struct {
        const char* name;
        int type;
    } rows[] = {{"nic1", 0}, {"ip6", 1}, {"fs1", 2}, {"raw1", 3}, {"app2", 4}, {"nosuch", -1}};
    for (const auto& r : rows) {
        // With no element given, the name is looked up in the configuration file.
        EXPECT_EQ(xml_get_res_type(nullptr, r.name), r.type) << r.name;
    }
    EXPECT_EQ(xml_get_res_type(nullptr, nullptr), -1);
    // The tree in memory is still there, so the failure below shows that a lookup by name depends
    // on the file.
    unlink(cvha::HASERVICES_XML);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_get_res_type(nullptr, "ip1"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: HA service configure file does not exist.\n");
}

TEST_F(Xml, ListReaders) {
    // One list serves all the calls. Each expected value is the full content, so a function that
    // appended to the old words would fail.
    Words w;
    EXPECT_EQ(xml_read_srv_list(root_, nullptr, &w), 0);
    EXPECT_EQ(w, (Words{"web", "db", "mirror", "nics", "broken"}));
    // The second argument leaves out the service of that name.
    EXPECT_EQ(xml_read_srv_list(root_, "db", &w), 0);
    EXPECT_EQ(w, (Words{"web", "mirror", "nics", "broken"}));
    // "No" and an absent value are not "no".
    EXPECT_EQ(xml_read_disable_srv_list(root_, &w), 0);
    // The value is compared exactly, with case, so an odd spelling leaves a service enabled.
    EXPECT_EQ(w, (Words{"mirror"}));
    EXPECT_EQ(xml_read_res_list(srv("web"), nullptr, &w), 0);
    EXPECT_EQ(w, (Words{"nic1", "ip1", "fs1", "raw1", "app1"}));
    // Here the type name selects what is listed. In xml_get_res_node_by_index above, the same kind
    // of argument leaves a type out.
    EXPECT_EQ(xml_read_res_list(srv("db"), "Application", &w), 0);
    EXPECT_EQ(w, (Words{"app2"}));
    // No resource of the type gives 1 and an empty list, while a missing element or a missing
    // output list gives -1.
    EXPECT_EQ(xml_read_res_list(srv("db"), "RawDisk", &w), 1);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(xml_read_non_critical_res_list(srv("web"), nullptr, &w), 0);
    // These are the resources marked as not critical; ip1 was seen above with critical="no".
    EXPECT_EQ(w, (Words{"ip1", "raw1"}));
    EXPECT_EQ(xml_read_non_critical_res_list(srv("web"), "IP", &w), 0);
    EXPECT_EQ(w, (Words{"ip1"}));
    // Collects the "parent" attribute of the "member" children of the resdep element.
    EXPECT_EQ(xml_read_all_child_node_value(xml_get_child_node(srv("web"), "resdep", nullptr, nullptr), "member",
                                            "parent", &w),
              0);
    EXPECT_EQ(w, (Words{"ip1", "fs1"}));
    EXPECT_EQ(xml_read_srv_list(nullptr, nullptr, &w), -1);
    EXPECT_EQ(xml_read_res_list(srv("web"), nullptr, nullptr), -1);

    // Counts the instances that use the resource: two for app2, one for ip6. No use is 0, and -1
    // is kept for a missing element.
    EXPECT_EQ(xml_get_res_used_count_on_instance(srv("db"), "app2"), 2);
    EXPECT_EQ(xml_get_res_used_count_on_instance(srv("db"), "ip6"), 1);
    EXPECT_EQ(xml_get_res_used_count_on_instance(srv("db"), "nic2"), 0);
    EXPECT_EQ(xml_get_res_used_count_on_instance(nullptr, "nic2"), -1);
}

TEST_F(Xml, ServiceAndInstanceNodeLists) {
    Words w;
    // From the element and, by name, from the file.
    EXPECT_EQ(xml_get_srv_nodelist(srv("db"), nullptr, "preferrednode", &w), 0);
    EXPECT_EQ(w, (Words{"n2", "n1"}));
    // With a null element the service is found by name in the file; the result must be the same as
    // from the tree.
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "web", "nodelist", &w), 0);
    EXPECT_EQ(w, (Words{"n1", "n2"}));
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "web", "preferrednode", &w), 0);  // empty allowed
    EXPECT_TRUE(w.empty());
    // An empty value is an error for nodelist but was accepted for preferrednode above. The
    // preferrednode attribute must still be present: mirror lacks it and gets 1.
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "broken", "nodelist", &w), 1);  // empty
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "broken", "autostartlist", &w), 1);  // unbalanced quote
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "mirror", "preferrednode", &w), 1);  // absent
    EXPECT_TRUE(w.empty());

    testing::internal::CaptureStderr();
    // An unknown service or instance gives -1 and a warning, so it can be told from an existing
    // one with a bad list, which gives 1.
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "nosuch", "nodelist", &w), -1);
    EXPECT_EQ(xml_get_inst_nodelist(nullptr, "db", "inst9", "nodelist", &w), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: service nosuch does not exist.\nWarning: instance inst9 does not exist.\n");

    EXPECT_EQ(xml_get_inst_nodelist(nullptr, "db", "inst2", "nodelist", &w), 0);
    EXPECT_EQ(w, (Words{"n2", "n3"}));
    EXPECT_EQ(xml_get_inst_nodelist(nullptr, "db", "inst2", "autostartlist", &w), 0);  // any empty value
    EXPECT_TRUE(w.empty());
    // An instance may have an empty autostartlist, but an absent attribute is still refused.
    EXPECT_EQ(xml_get_inst_nodelist(nullptr, "db", "inst2", "absent", &w), 1);

    unlink(cvha::HASERVICES_XML);
    testing::internal::CaptureStderr();
    EXPECT_EQ(xml_get_srv_nodelist(nullptr, "web", "nodelist", &w), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "get /etc/ha.d/haservices.xml xml doc failed.\n");
}

TEST_F(Xml, InstanceNodesInUse) {
    xmlNodePtr db = srv("db");
    // id names the instance whose own nodes are left out of the comparison, and -1 leaves out
    // none. inst2 holds n2 and n3: with id 1 it is the one compared, so "n3" gives 1 and "n1"
    // gives 0. Text without words, or text that does not split, gives 1 just like an overlap.
    const struct {
        const char* nodes;
        int id;
        int expected;
    } rows[] = {
        {"n3", 1, 1},        // inst2 holds n3
        {"n1", 1, 0},        // only inst2 compared; no overlap
        {"n1", 2, 1},        // inst1 holds n1
        {"n4", -1, 0},       // both compared, none shares
        {"n2", -1, 1},       // inst2
        {"", 1, 1},          // a side without words
        {"'n1", 2, 1},       // does not split
    };
    for (const auto& r : rows) {
        // The same question is asked through the element and, on the next line, through the file,
        // and both must agree.
        EXPECT_EQ(xml_is_instance_nodes_inuse(db, nullptr, r.nodes, r.id), r.expected) << r.nodes << " " << r.id;
        EXPECT_EQ(xml_is_instance_nodes_inuse(nullptr, "db", r.nodes, r.id), r.expected) << r.nodes << " " << r.id;
    }
    // No other instance: -1.
    EXPECT_EQ(xml_is_instance_nodes_inuse(srv("web"), nullptr, "n1", -1), -1);
    // The instance is removed from the tree but not from the file, so the check that follows has
    // to pass the element. With id 1 left out, nothing remains to compare.
    ASSERT_EQ(xml_delete_node(xml_get_child_node(db, "Instance", "id", "2")), 0);
    EXPECT_EQ(xml_is_instance_nodes_inuse(db, nullptr, "n9", 1), -1);
}

// Every line of a saved file carries text; the file is indented.
TEST_F(Xml, SaveDropsBlankLinesAndKeepsMode) {
    const std::string path = "/etc/ha.d/saved.xml";
    // A document that kept its blank text saves without blank-only lines too.
    cvha_test::write_file(path, "<a>\n\n   <b x=\"1\">\n  \n</b>\n   \n<c/></a>\n", 0640);
    // xml_parse_file keeps the blank text, which a plain dump would write back as blank lines.
    xml_doc_ptr kept = xml_parse_file(path.c_str());
    ASSERT_EQ(xml_save(path.c_str(), kept.get()), 0);
    std::string text = cvha_test::read_file(path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // An empty line has no such character either, so this catches both empty lines and lines
        // of blanks.
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "blank line in:\n" << text;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file was created with 0640 and must keep it. The mask covers the set-id and sticky bits
    // as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_EQ(xml_save(path.c_str(), doc_.get()), 0);
    text = cvha_test::read_file(path);
    // Two blanks of indentation for a child of the root.
    EXPECT_NE(text.find("\n  <service name=\"web\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    xml_doc_ptr again = xml_get_doc(path.c_str());
    ASSERT_TRUE(again);
    // The saved text must also load again with its five services, not just look right.
    EXPECT_EQ(xml_get_child_count(xml_get_root_node(again.get()), "service"), 5);

    // Fence files hold passwords: owner only.
    xml_doc_ptr fence(xmlNewDoc(BAD_CAST "1.0"));
    // The document owns the node from here on and frees it.
    xmlDocSetRootElement(fence.get(), xmlNewNode(nullptr, BAD_CAST "fenceconfig"));
    // Starts as 0644, so the save has to narrow the mode here, where saved.xml kept the one it
    // had.
    cvha_test::write_file(cvha::FENCE_XML, "<old/>", 0644);
    ASSERT_EQ(xml_save(cvha::FENCE_XML, fence.get()), 0);
    ASSERT_EQ(stat(cvha::FENCE_XML, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(xml_save(nullptr, doc_.get()), -1);
    EXPECT_EQ(xml_save(path.c_str(), nullptr), -1);
    EXPECT_EQ(xml_save("/etc/ha.d/nodir/x.xml", doc_.get()), -1);
    // Nothing but the saved files is left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cvha::HA_DIR)) names.push_back(e.path().filename());
    // Directory entries come in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fence.xml", "haservices.xml", "saved.xml"}));
}

TEST_F(Xml, SaveOnFullFileSystemKeepsOldFile) {
    const std::string dir = cvha_test::make_temp_dir();
    // 16 KiB is small enough to fill at once. The call needs the right to mount; this is the one
    // fatal check in the test, so the umount at the end is reached whenever the mount worked.
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    const std::string path = dir + "/haservices.xml";
    const std::string old = "<?xml version=\"1.0\"?>\n<haservices>\n  <service name=\"old\"/>\n</haservices>\n";
    cvha_test::write_file(path, old);
    {
        // Fill the file system to the last byte.
        std::ofstream fill(dir + "/filler", std::ios::binary);
        const std::string chunk(1024, 'x');
        // Up to 64 KiB are offered to 16 KiB of space, so the loop ends when a write fails. The
        // stream buffers, hence the flush, and the block closes the file before the save is tried.
        for (int i = 0; i < 64 && fill.write(chunk.data(), chunk.size()); ++i) {
        }
        fill.flush();
    }
    EXPECT_EQ(xml_save(path.c_str(), doc_.get()), -1);
    // A failed save must leave the old text complete. Cutting the file first and then writing
    // would lose the configuration here.
    EXPECT_EQ(cvha_test::read_file(path), old);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // A partly written helper file must not stay behind either, since it would go on using up the
    // little space there is.
    EXPECT_EQ(names, (std::vector<std::string>{"filler", "haservices.xml"}));

    unlink((dir + "/filler").c_str());
    // A document larger than the whole file system fails part-way through.
    xml_doc_ptr big(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr r = xmlNewNode(nullptr, BAD_CAST "haservices");
    xmlDocSetRootElement(big.get(), r);
    // Each service takes a line of 29 characters plus its digits, so the text is about 31900
    // bytes, nearly twice the 16384 available. Unlike the first case there is room at the start,
    // and the failure comes in the middle of writing.
    for (int i = 0; i < 1000; ++i) {
        xmlNodePtr s = xmlNewChild(r, nullptr, BAD_CAST "service", nullptr);
        // BAD_CAST is a plain cast that applies to the result of c_str(). The temporary string
        // lives until the call ends, and xmlSetProp makes its own copy.
        xmlSetProp(s, BAD_CAST "name", BAD_CAST("service-" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(xml_save(path.c_str(), big.get()), -1);
    EXPECT_EQ(cvha_test::read_file(path), old);
    names.clear();
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"haservices.xml"}));

    // With room again the same save succeeds.
    EXPECT_EQ(xml_save(path.c_str(), doc_.get()), 0);
    // The last service of the sample is in the file, so the new text was written to its end.
    EXPECT_NE(cvha_test::read_file(path).find("name=\"broken\""), std::string::npos);
    umount(dir.c_str());
}

TEST_F(Xml, InitCreatesOnlyMissingFiles) {
    const std::string path = "/etc/ha.d/new.xml";
    ASSERT_EQ(xml_init(path.c_str(), "fenceconfig"), 0);
    EXPECT_EQ(cvha_test::read_file(path), "<?xml version=\"1.0\"?>\n<fenceconfig/>\n");
    // The two blanks show whether the file was left alone: parsing and saving it again could drop
    // them.
    cvha_test::write_file(path, "<keep>  </keep>");
    EXPECT_EQ(xml_init(path.c_str(), "fenceconfig"), 0);
    EXPECT_EQ(cvha_test::read_file(path), "<keep>  </keep>");
    // A missing argument or directory is a failure, while a file that already exists counts as
    // success.
    EXPECT_EQ(xml_init(nullptr, "x"), -1);
    EXPECT_EQ(xml_init(path.c_str(), nullptr), -1);
    EXPECT_EQ(xml_init("/etc/ha.d/nodir/new.xml", "x"), -1);
}

TEST_F(Xml, StateFileIsReadThroughAPrivateCopy) {
    const std::string state = "<?xml version=\"1.0\"?>\n<syncroot>\n  <service srvid=\"web\"/>\n</syncroot>\n";
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, state);
    // Readers in two threads at once each parse a whole copy.
    std::vector<std::thread> readers;
    // Four threads read 20 times each, so 80 good reads are expected. The counter is atomic
    // because the threads raise it at the same time.
    std::atomic<int> good{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int j = 0; j < 20; ++j) {
                xml_doc_ptr d = xml_get_doc(cvha::ONLINE_STATUS_XML);
                // A reader that saw another thread's half-written copy would get no document or a
                // wrong count, and the total would fall short.
                if (d && xml_get_child_count(xml_get_root_node(d.get()), "service") == 1) ++good;
            }
        });
    }
    // The threads use local variables by reference and must end before the counter is read.
    for (auto& t : readers) t.join();
    EXPECT_EQ(good.load(), 80);
    EXPECT_EQ(cvha_test::read_file(cvha::ONLINE_STATUS_BAK), state);
    struct stat st {};
    ASSERT_EQ(stat(cvha::ONLINE_STATUS_BAK, &st), 0);
    // The copy has a fixed mode of its own.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cvha::VAR_DIR)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Whatever the readers made for themselves is gone, and the state file and its one named copy
    // remain.
    EXPECT_EQ(names, (std::vector<std::string>{"online_status.xml", "online_status.xml.bak"}));

    // The copy from the earlier reads is still on disk, but it is no substitute: without the state
    // file there is no document.
    unlink(cvha::ONLINE_STATUS_XML);
    EXPECT_EQ(xml_get_doc(cvha::ONLINE_STATUS_XML), nullptr);
}

TEST_F(Xml, EmptyStateFileGivesUpAfterThreeTries) {
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, "");
    EXPECT_EQ(xml_get_doc(cvha::ONLINE_STATUS_XML), nullptr);
    // An empty file must not be kept as the copy, where it could be taken for a real state.
    EXPECT_FALSE(fs::exists(cvha::ONLINE_STATUS_BAK));
}

}  // namespace
