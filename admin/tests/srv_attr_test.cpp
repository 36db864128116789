// Service defaults and the service attribute editor on documents in memory:
// bounds and words of every attribute, the fill-once rule, the lock-disk
// refusal, the order in which the node lists must be configured, the
// clean-up of dependent lists and members, and the enable/disable refusals.
#include "admin/srv_attr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "admin/com_init.h"
#include "admin/tests/xml_doc.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using admin_test::prop;
using admin_test::XmlDoc;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The tests build a services document in memory, change one service through edit, and then read
// its attributes back from the same tree along with the return code and the error text. The
// cluster configuration is a real file in the sandbox: SetUp writes these three nodes before each
// test, and one test adds a lock disk to them. Many cases depend on earlier edits, because
// nodelist must be filled before autostartlist, and both autostartlist and multinstance before
// preferrednode. The later tests call the list sync and the dependency check directly.
const char* kHaCf = "node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n";

// The timeouts and counts are fixed here, so extra must not repeat one of them: an element with
// the same attribute twice is not well-formed XML. The lists, enabled and multinstance come from
// extra, and child resources from body.
std::string service(const std::string& name, const std::string& extra, const std::string& body = "") {
    return "<service name=\"" + name + "\" " + extra +
           " starttimeout=\"60\" stoptimeout=\"120\" checkinterval=\"30\" checktimeout=\"60\" maxerrcount=\"1\""
           " maxlockcount=\"0\" restartaftercheckfail=\"no\" startanyway=\"no\">" + body + "</service>";
}

// A service as cli_add_service makes it: lists and multinstance empty.
std::string fresh(const std::string& name = "web") {
    // The lists and multinstance are present but empty, which counts as not configured yet and
    // lets them be filled. Leaving them out would be a different case, since updating a missing
    // attribute fails.
    return "<haservices>" +
           service(name, "multinstance=\"\" enabled=\"yes\" nodelist=\"\" autostartlist=\"\" preferrednode=\"\"") +
           "</haservices>";
}

struct Edit {
    int rc;
    std::string err;
};

// Runs one edit and returns its code with what it printed to stderr. The capture has to start
// before the call and be collected after it, and just one can be active at a time, so a test must
// not call this inside a capture of its own.
Edit edit(xmlNodePtr srv, const char* attr, const std::string& value) {
    CaptureStderr();
    int rc = modify_service_attr(srv, attr, value.c_str());
    return {rc, GetCapturedStderr()};
}

class ServiceEditor : public ::testing::Test {
protected:
    // The reset comes first, as it would otherwise take the node configuration with it. The
    // product type is a global that the first test changes, so it is put back to 1 here.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::write_file(cvha::HA_CF, kHaCf);
        com_product_type = 1;
    }
};

TEST_F(ServiceEditor, DefaultsFollowTheProductTypeAndTheName) {
    struct Case {
        int product_type;
        const char* name;
        const char* start, *stop, *startanyway;
    };
    // Product types 3 and 5 get the longer timeouts, 240 and 360, and the others 60 and 120. The
    // last row differs from the first by its name alone, and that turns startanyway to yes.
    const Case cases[] = {
        {1, "web", "60", "120", "no"},      {2, "web", "60", "120", "no"},
        {3, "web", "240", "360", "no"},     {4, "db", "60", "120", "no"},
        {5, "web", "240", "360", "no"},     {1, "CvhaService", "60", "120", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.product_type << " " << c.name);
        com_product_type = c.product_type;
        srv_attr_t r;
        // Filled beforehand to show that the defaults replace what the caller's struct held: the
        // list must be empty afterwards.
        r.nodelist = {"stale"};
        ASSERT_EQ(init_srv_attr(nullptr, c.name, &r), 0);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.starttimeout, c.start);
        EXPECT_EQ(r.stoptimeout, c.stop);
        EXPECT_EQ(r.checkinterval, "30");
        EXPECT_EQ(r.checktimeout, "60");
        EXPECT_EQ(r.maxerrcount, "1");
        EXPECT_EQ(r.maxlockcount, "0");
        EXPECT_EQ(r.multinstance, "");
        EXPECT_EQ(r.enabled, "yes");
        EXPECT_EQ(r.restartaftercheckfail, "no");
        EXPECT_EQ(r.startanyway, c.startanyway);
        EXPECT_TRUE(r.nodelist.empty() && r.autostartlist.empty() && r.preferrednode.empty());
    }
    srv_attr_t r;
    // A name that is too long is cut, not refused: of 140 characters the first 131 are kept, and
    // the call still returns 0.
    ASSERT_EQ(init_srv_attr(nullptr, std::string(140, 'a').c_str(), &r), 0);
    EXPECT_EQ(r.name, std::string(131, 'a'));
    // A null name or a null result is an error, while the null first argument is accepted in all
    // the calls of this test.
    EXPECT_EQ(init_srv_attr(nullptr, nullptr, &r), -1);
    EXPECT_EQ(init_srv_attr(nullptr, "web", nullptr), -1);
}

TEST_F(ServiceEditor, EveryAttributeItsBoundsAndWords) {
    struct Case {
        const char* attr;
        const char* value;
        int rc;
        const char* stored;  // after the edit (the old value when refused)
        const char* err;
    };
    const char* kTime = "Warning: The value must be between 20 and 1200.\n";
    const char* kInterval = "Warning: The value must be between 15 and 120.\n";
    const char* kErr = "Warning: The value must be between 1 and 10.\n";
    const char* kLock = "Warning: The value must be between 0 and 10.\n";
    const char* kYesNo = "The value must be \"yes\" or \"no\".\n";
    // Numbers are tested on both sides of their limits and are stored as typed, so 0060 stays
    // 0060, while a sign is refused even when the value is in range. Words are accepted in any
    // case and stored in lower case. startanyway takes either a word or a number from 2 to 10, so
    // 5 passes and 11 doesn't. A node list keeps the order given, as with "n3 n1".
    const Case cases[] = {
        {"starttimeout", "19", -1, "60", kTime},
        {"starttimeout", "20", 0, "20", ""},
        {"starttimeout", "1200", 0, "1200", ""},  // fills the 4-character field
        {"starttimeout", "1201", -1, "60", kTime},
        {"stoptimeout", "", -1, "120", kTime},
        {"checktimeout", "0060", 0, "0060", ""},
        {"checktimeout", "00060", -1, "60", kTime},  // would read back cut to 4
        {"checktimeout", "+60", -1, "60", kTime},
        {"checkinterval", "14", -1, "30", kInterval},
        {"checkinterval", "15", 0, "15", ""},
        {"checkinterval", "120", 0, "120", ""},
        {"checkinterval", "121", -1, "30", kInterval},
        {"maxerrcount", "0", -1, "1", kErr},
        {"maxerrcount", "10", 0, "10", ""},
        {"maxlockcount", "0", 0, "0", ""},
        {"maxlockcount", "", -1, "0", kLock},  // a required number, not 0
        {"maxlockcount", "11", -1, "0", kLock},
        {"restartaftercheckfail", "YES", 0, "yes", ""},
        {"restartaftercheckfail", "1", -1, "no", kYesNo},
        {"startanyway", "5", 0, "5", ""},
        {"startanyway", "No", 0, "no", ""},
        {"startanyway", "11", -1, "no", "The value must be between 2 to 10 digits, or between \"yes\" and \"no\".\n"},
        {"enabled", "NO", 0, "no", ""},
        {"enabled", "off", -1, "yes", kYesNo},
        {"multinstance", "YES", 0, "yes", ""},
        {"multinstance", "Mirror", 0, "mirror", ""},
        {"multinstance", "many", -1, "", "The value must be \"yes\", \"no\" or \"mirror\".\n"},
        {"nodelist", "n1 n9", -1, "", "<any>"},
        {"nodelist", "n1 n1", -1, "", "Warning: The node n1 is repeated.\n"},
        {"nodelist", "", -1, "", "Warning: Parameter is null.\n"},
        {"nodelist", "n3 n1", 0, "n3 n1", ""},
        {"name", "other", -1, "web", "Error: The attribute 'name' doesn't exist.\n"},
        {"colour", "red", -1, "<absent>", "Error: The attribute 'colour' doesn't exist.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attr << " '" << c.value << "'");
        // A new document for each case, because nodelist and multinstance can be filled once and
        // an accepted value would make later rows fail.
        XmlDoc d(fresh());
        Edit e = edit(d.service("web"), c.attr, c.value);
        EXPECT_EQ(e.rc, c.rc);
        // Checked for refused values as well, so a refusal has to leave the old value in place.
        // For colour, prop gives "<absent>", which shows that an unknown name doesn't create an
        // attribute.
        EXPECT_EQ(prop(d.service("web"), c.attr), c.stored);
        // Marks a case where some message is required but its text isn't compared.
        if (std::string(c.err) == "<any>") {
            EXPECT_NE(e.err, "");
        } else {
            EXPECT_EQ(e.err, c.err);
        }
    }
}

TEST_F(ServiceEditor, NodelistAndMultinstanceAreFilledOnce) {
    XmlDoc d(fresh());
    xmlNodePtr web = d.service("web");
    // Both attributes start empty, so the first value is taken. From then on they are locked.
    ASSERT_EQ(edit(web, "nodelist", "n1 n2").rc, 0);
    ASSERT_EQ(edit(web, "multinstance", "no").rc, 0);
    // All three nodes exist and the new list just adds one to the old, so the value itself is
    // valid and the refusal comes from the list being filled already.
    Edit e = edit(web, "nodelist", "n1 n2 n3");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: The attribute 'nodelist' can't modify.\n");
    e = edit(web, "multinstance", "yes");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: The attribute 'multinstance' can't modify.\n");
    EXPECT_EQ(prop(web, "nodelist"), "n1 n2");
    EXPECT_EQ(prop(web, "multinstance"), "no");
}

TEST_F(ServiceEditor, LockDiskForbidsMultipleInstances) {
    cvha_test::write_file(cvha::HA_CF, std::string(kHaCf) + "lockdisk /dev/sdb1\n");
    XmlDoc d(fresh());
    // Written with a capital to show that the lock-disk rule applies however the word is spelled.
    // The attribute stays empty, so it can still be filled below.
    Edit e = edit(d.service("web"), "multinstance", "Yes");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: lockdisk exists, and is not allowed to configure multiple instance service.\n");
    EXPECT_EQ(prop(d.service("web"), "multinstance"), "");
    // A lock disk rules out yes but not mirror.
    EXPECT_EQ(edit(d.service("web"), "multinstance", "mirror").rc, 0);
}

TEST_F(ServiceEditor, ListsAreConfiguredInOrderAndFollowEachOther) {
    XmlDoc d(fresh());
    xmlNodePtr web = d.service("web");
    // An empty node list is not configured: nothing can be checked against it.
    Edit e = edit(web, "autostartlist", "n3");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: Please configure the service's nodelist first.\n");
    e = edit(web, "preferrednode", "n1");
    EXPECT_EQ(e.err, "Warning: Please configure the service's autostartlist first.\n");
    EXPECT_EQ(e.rc, -1);

    ASSERT_EQ(edit(web, "nodelist", "n1 n2").rc, 0);
    EXPECT_EQ(edit(web, "autostartlist", "n3").rc, -1);  // outside the node list
    // The list may be in a different order from nodelist. n2 stands first here.
    ASSERT_EQ(edit(web, "autostartlist", "n2 n1").rc, 0);
    // multinstance has to be known first, because it decides whether the value is read as one node
    // or as a list of nodes.
    e = edit(web, "preferrednode", "n1");
    EXPECT_EQ(e.err, "Warning: Please configure the service's multinstance first.\n");
    ASSERT_EQ(edit(web, "multinstance", "no").rc, 0);

    // For a single-instance service the value is taken as one name, so "n1 n2" is looked up whole
    // and not found, though both nodes are in the list. An empty value is allowed and clears the
    // preference. The last row leaves n1 as the preferred node, which the next step relies on.
    const struct {
        const char* value;
        int rc;
        const char* err;
    } preferred[] = {
        {"n3", -1, "Error: Preferred node n3 does not exist in service's autostartlist.\n"},
        {"n1 n2", -1, "Error: Preferred node n1 n2 does not exist in service's autostartlist.\n"},
        {"", 0, ""},
        {"n1", 0, ""},
    };
    for (const auto& p : preferred) {
        SCOPED_TRACE(p.value);
        e = edit(web, "preferrednode", p.value);
        EXPECT_EQ(e.rc, p.rc);
        EXPECT_EQ(e.err, p.err);
    }
    // The preferred node that leaves autostartlist is replaced by its first node.
    ASSERT_EQ(edit(web, "autostartlist", "n2").rc, 0);
    EXPECT_EQ(prop(web, "autostartlist"), "n2");
    EXPECT_EQ(prop(web, "preferrednode"), "n2");
}

TEST_F(ServiceEditor, MultiInstancePreferredNodesAreANodeList) {
    XmlDoc d("<haservices>" +
             service("m", "multinstance=\"yes\" enabled=\"yes\" nodelist=\"n1 n2 n3\" autostartlist=\"n1 n2\" preferrednode=\"\"") +
             service("s", "enabled=\"yes\" nodelist=\"n1 n2\" autostartlist=\"n1 n2\" preferrednode=\"\"") +
             "</haservices>");
    // With multinstance set to yes, the same kind of value that a single-instance service refuses
    // is accepted, and its order is kept.
    EXPECT_EQ(edit(d.service("m"), "preferrednode", "n2 n1").rc, 0);
    EXPECT_EQ(prop(d.service("m"), "preferrednode"), "n2 n1");
    // n3 is in the node list but not in autostartlist, and it is the latter that counts. One node
    // outside it makes the whole value fail.
    Edit e = edit(d.service("m"), "preferrednode", "n1 n3");
    EXPECT_EQ(e.rc, -1);
    // Searches for the message instead of comparing the whole text, so other output around it
    // doesn't matter.
    EXPECT_NE(e.err.find("Error: Preferred node  does not exist in service's autostartlist.\n"), std::string::npos);
    // Without a multinstance attribute the service is single-instance.
    EXPECT_EQ(edit(d.service("s"), "preferrednode", "n2").rc, 0);
    EXPECT_EQ(edit(d.service("s"), "preferrednode", "n1 n2").rc, -1);
}

TEST_F(ServiceEditor, NodeListSyncKeepsListsAndMembersInLine) {
    // Starting point for the sync to the nodes n1 and n3: nic has one member to keep and one to
    // drop, ip4 has just one to drop, ip6 has no members at all, and app is of a kind that takes
    // none.
    const std::string members =
        "<PubNIC name=\"nic\" type=\"single\"><member nodename=\"n1\" device=\"eth0\"/>"
        "<member nodename=\"n2\" device=\"eth1\"/></PubNIC>"
        "<IP name=\"ip4\" type=\"ipv4\"><member nodename=\"n2\" PubNICResName=\"nic\" ipaddr=\"203.0.113.5\" "
        "netmask=\"255.255.255.0\"/></IP>"
        "<IP name=\"ip6\" type=\"ipv6\"/>"
        "<Application name=\"app\" script=\"/bin/true\"/>";
    XmlDoc d("<haservices>" +
             service("web", "enabled=\"yes\" nodelist=\"n1 n3\" autostartlist=\"n2 n3 n1\" preferrednode=\"n2\"", members) +
             "</haservices>");
    xmlNodePtr web = d.service("web");
    // n2 is not in the node list "n1 n3", so autostartlist goes from "n2 n3 n1" to "n3 n1" with
    // its order kept. The preferred n2 is gone as well, and the first node left, n3, replaces it.
    ASSERT_EQ(sync_srv_node_lists(web), 0);
    EXPECT_EQ(prop(web, "autostartlist"), "n3 n1");
    EXPECT_EQ(prop(web, "preferrednode"), "n3");
    const std::string text = d.text();
    const char* want[] = {
        "<PubNIC name=\"nic\" type=\"single\">\n"
        "      <member nodename=\"n1\" device=\"eth0\"/>\n"
        "      <member nodename=\"n3\" device=\"\"/>\n"
        "    </PubNIC>",
        "<IP name=\"ip4\" type=\"ipv4\">\n"
        "      <member nodename=\"n1\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
        "      <member nodename=\"n3\" PubNICResName=\"\" ipaddr=\"\" netmask=\"255.255.255.0\"/>\n"
        "    </IP>",
        "<IP name=\"ip6\" type=\"ipv6\">\n"
        "      <member nodename=\"n1\" PubNICResName=\"\" ipaddr=\"\" netprefix=\"64\"/>\n"
        "      <member nodename=\"n3\" PubNICResName=\"\" ipaddr=\"\" netprefix=\"64\"/>\n"
        "    </IP>",
        "<Application name=\"app\" script=\"/bin/true\"/>",
    };
    for (const char* w : want) EXPECT_NE(text.find(w), std::string::npos) << w << "\nin\n" << text;

    // No allowed node left: the first node of the list stands in.
    XmlDoc d2("<haservices>" +
              service("web", "enabled=\"yes\" nodelist=\"n2 n3\" autostartlist=\"n1\" preferrednode=\"\"") +
              "</haservices>");
    // autostartlist holds just n1, which is not in "n2 n3", so nothing would be left and n2 steps
    // in. The preferred node was empty and stays so: the sync replaces a lost preference but
    // doesn't invent one.
    ASSERT_EQ(sync_srv_node_lists(d2.service("web")), 0);
    EXPECT_EQ(prop(d2.service("web"), "autostartlist"), "n2");
    EXPECT_EQ(prop(d2.service("web"), "preferrednode"), "");
}

TEST_F(ServiceEditor, NodeListSyncWithoutNodesTouchesNothing) {
    const std::string body = "<PubNIC name=\"nic\" type=\"single\"><member nodename=\"n1\" device=\"eth0\"/></PubNIC>";
    XmlDoc d("<haservices>" +
             service("web", "enabled=\"yes\" nodelist=\"\" autostartlist=\"n1\" preferrednode=\"n1\"", body) +
             "</haservices>");
    // The whole document is compared as text, so a change to a list, a member or even the layout
    // would be noticed.
    const std::string before = d.text();
    CaptureStderr();
    // An empty node list is an error, because syncing to it would mean removing all members and
    // list entries.
    EXPECT_EQ(sync_srv_node_lists(d.service("web")), -1);
    EXPECT_EQ(GetCapturedStderr(), "Error: get srv node list failed.\n");
    EXPECT_EQ(d.text(), before);

    // An empty autostartlist ends the sync with nothing changed.
    XmlDoc d2("<haservices>" +
              service("web", "enabled=\"yes\" nodelist=\"n2\" autostartlist=\"\" preferrednode=\"\"", body) +
              "</haservices>");
    const std::string before2 = d2.text();
    // This returns 0, not an error. The member under nic is for n1 while the node list is n2, so a
    // sync that went on to the members would change the text.
    EXPECT_EQ(sync_srv_node_lists(d2.service("web")), 0);
    EXPECT_EQ(d2.text(), before2);
}

TEST_F(ServiceEditor, EnablingFollowsServiceDependencies) {
    // a is relied on by b and c; d stands alone.
    auto srv = [](const char* name, const char* enabled) {
        return service(name, std::string("multinstance=\"no\" enabled=\"") + enabled +
                                 "\" nodelist=\"n1 n2\" autostartlist=\"n1\" preferrednode=\"\"");
    };
    // In a dependency the parent relies on the child, so b and c both need a. The order of the two
    // members matters for the check of the second dependant below.
    XmlDoc d("<haservices>" + srv("a", "no") + srv("b", "no") + srv("c", "yes") + srv("d", "yes") +
             "<srvdep><member parent=\"b\" child=\"a\" relationship=\"local\" dependency-type=\"forced\"/>"
             "<member parent=\"c\" child=\"a\" relationship=\"local\" dependency-type=\"forced\"/></srvdep>"
             "</haservices>");
    // b needs a, and a is still disabled, so b can't be enabled.
    Edit e = edit(d.service("b"), "enabled", "yes");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: Service b depend on disabled services. Take them enabled first.\n");
    EXPECT_EQ(prop(d.service("b"), "enabled"), "no");

    // a relies on nothing, so it can be enabled while its dependant b is disabled: enabling looks
    // at what a service needs, and disabling at what needs it.
    ASSERT_EQ(edit(d.service("a"), "enabled", "yes").rc, 0);
    // The second of two dependants is enabled.
    e = edit(d.service("a"), "enabled", "no");
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.err, "Warning: Enabled services depend on service a. Take them disabled first.\n");
    EXPECT_EQ(prop(d.service("a"), "enabled"), "yes");

    // Taken in the order the rules ask for: b can be enabled now that a is, and once c and b are
    // both disabled nothing holds a any more.
    ASSERT_EQ(edit(d.service("b"), "enabled", "yes").rc, 0);
    ASSERT_EQ(edit(d.service("c"), "enabled", "no").rc, 0);
    ASSERT_EQ(edit(d.service("b"), "enabled", "no").rc, 0);
    EXPECT_EQ(edit(d.service("a"), "enabled", "no").rc, 0);
    EXPECT_EQ(edit(d.service("d"), "enabled", "no").rc, 0);
    // d appears in no dependency, so the direct check returns 0, the code for no objection.
    EXPECT_EQ(check_srv_enable_deps(d.root, "d", SRV_BECOMES_ENABLED), 0);
}

TEST_F(ServiceEditor, AMissingAttributeIsAFailedUpdate) {
    // Hand-written element without the attribute: the value is valid, the
    // update fails, and that is a failure (not "already exists").
    XmlDoc d("<haservices><service name=\"web\" enabled=\"yes\"/></haservices>");
    // 30 is within 15 to 120, so the value passes its check and the failure comes from the update.
    Edit e = edit(d.service("web"), "checkinterval", "30");
    EXPECT_EQ(e.rc, -1);
    // The edit changes existing attributes and doesn't add the missing one.
    EXPECT_EQ(prop(d.service("web"), "checkinterval"), "<absent>");
}

}  // namespace
