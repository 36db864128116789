// The cluster state document: what the master writes and queues, the one
// pending state message per flush, the receiver's application of the
// master's document with its edge cases, and whole-file replacement seen by
// a reader copying the file in a loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "commd/tests/test_log.h"
#include "common/paths.h"
#include "common/xml.h"
#include "orc/messages.h"
#include "orc/orc.h"
#include "orc/sync.h"
#include "orc/tests/state_fixture.h"
#include "tests/support/sandbox.h"
#include "orc/tests/reset.h"

namespace {

using orc_test::cluster_sends;
using orc_test::db;
using orc_test::web;

using attrs = std::map<std::string, std::string>;

// The length is passed, so the text is read in full from memory. XML_PARSE_NOBLANKS drops the
// whitespace-only nodes that indentation would add. Malformed text gives a null document, which
// the reader test at the end counts as a broken copy. The returned pointer owns the tree, so it
// must stay in scope for as long as a node taken from it is used.
xml_doc_ptr parse(const std::string& text) {
    return xml_doc_ptr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NOBLANKS));
}

// Collects an element's attributes into a map sorted by name, so comparing two maps ignores the
// order they were written in. The callers mostly compare the whole map, so an attribute that is
// added or lost fails the test just as a wrong value does.
attrs attributes(xmlNodePtr e) {
    attrs out;
    for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
        out[reinterpret_cast<const char*>(a->name)] = xml_get_prop(e, reinterpret_cast<const char*>(a->name)).value_or("");
    }
    return out;
}

// "name[key]" of every element child, in order.
std::vector<std::string> children(xmlNodePtr e) {
    // Keys are tried in the listed order and the first one present supplies the label. "node"
    // needs two: a node under the root carries "name", while a node under a resource carries only
    // "nodeid", and both come out as "node[n1]". An element missing from this table is listed by
    // its bare name.
    static const std::map<std::string, std::vector<const char*>> keys = {
        {"service", {"srvid"}}, {"rsc", {"name"}},     {"node", {"name", "nodeid"}}, {"srvnode", {"nodeid"}},
        {"instance", {"id"}},   {"member", {"name"}},  {"link", {"linkid"}},         {"hblink", {"name"}},
        {"mirror", {"name"}},
    };
    std::vector<std::string> out;
    for (xmlNodePtr c : cvha::xml_children(e)) {
        if (!cvha::xml_is_element(c)) continue;
        std::string name = reinterpret_cast<const char*>(c->name);
        const attrs a = attributes(c);
        const auto k = keys.find(name);
        // The conditional yields a temporary vector in both cases, and the range-for keeps it
        // alive for the whole loop. An unlisted element therefore loops zero times.
        for (const char* key : k != keys.end() ? k->second : std::vector<const char*>{}) {
            if (a.count(key) != 0) {
                name += "[" + a.at(key) + "]";
                break;
            }
        }
        out.push_back(name);
    }
    return out;
}

xmlNodePtr child(xmlNodePtr parent, const char* elem, const char* key, const char* value) {
    return xml_get_child_node(parent, elem, key, value);
}

std::string state_file() { return cvha_test::read_file(cvha::ONLINE_STATUS_XML); }

class Sync : public ::testing::Test {
protected:
    // The order matters. The sandbox is emptied first so that no state file is left to merge into.
    // The cluster is built before the flush so that a leftover message goes to the fake handle,
    // and the record of sends is cleared last because that flush may have added to it.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::build_cluster();
        orc_flush_sync();  // nothing pending from an earlier test
        cluster_sends().clear();
    }
    void TearDown() override { orc_test::reset_cluster(); }

    static std::string log() { return cvha_test::log_text(); }
};

// ---------------------------------------------------------------- writing

TEST_F(Sync, DocumentHoldsTheRecordInDocumentOrder) {
    // The changes below each touch one place that is checked further down. Resource arrays are
    // indexed by position in the service's node list, so state[0] belongs to n1 and fail_op[2] to
    // n3. Flags are written in decimal: fail_rsc 0x10 is expected as "16".
    set_srv_running_on_node(web(), find_srv_nodest(web(), "n1"), -1);
    find_srv_nodest(web(), "n1")->srvst = SRV_RUNNING;
    find_srv_nodest(web(), "n2")->srv_dep = 2;
    find_srv_nodest(web(), "n2")->fail_rsc = 0x10;
    web()->rsc_list[1]->state[0] = RSC_RUNNING;
    web()->rsc_list[1]->fail_op[2] = 2;
    db()->instances[0]->run_node = find_srv_nodest(db(), "n3");
    g_cl.blockdisk_list[2]->status = 3;
    g_cl.mirror_list[0]->nodes[1]->role = ROLE_PRIMARY_UNKNOWN;
    orc_send_sync();

    struct stat st {};
    ASSERT_EQ(stat(cvha::ONLINE_STATUS_XML, &st), 0);
    // The mask keeps the set-id and sticky bits along with the permissions, so a stray one of
    // those would fail the check as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string text = state_file();
    // rfind with position 0 can match only at the very start, which makes this a prefix test. It
    // fixes the declaration without an encoding, the root element and the two-space indent.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<syncroot>\n  <service", 0), 0u) << text;

    xml_doc_ptr doc = parse(text);
    xmlNodePtr root = xml_get_root_node(doc.get());
    ASSERT_NE(root, nullptr) << text;
    EXPECT_EQ(children(root), (std::vector<std::string>{"service[web]", "service[db]", "node[n1]", "node[n2]", "node[n3]"}));

    xmlNodePtr w = child(root, "service", "srvid", "web");
    EXPECT_EQ(attributes(w), (attrs{{"srvid", "web"}, {"mgmt", "1"}, {"auto_run", "1"}, {"run_node", "n1"},
                                    {"control", "1"}, {"multinstance", "no"}}));
    EXPECT_EQ(children(w), (std::vector<std::string>{"rsc[vip]", "rsc[data]", "srvnode[n1]", "srvnode[n2]", "srvnode[n3]"}));
    xmlNodePtr data = child(w, "rsc", "name", "data");
    EXPECT_EQ(attributes(data), (attrs{{"name", "data"}, {"type", "4"}, {"mgmt", "1"}, {"critical", "1"}, {"startorder", "0"}}));
    EXPECT_EQ(children(data), (std::vector<std::string>{"node[n1]", "node[n2]", "node[n3]"}));
    // n1 and n3 show the two array slots set above: state[0] gives n1 status "1", and fail_op[2]
    // gives n3 fail_op "2". The value not set for each node stays "0".
    EXPECT_EQ(attributes(child(data, "node", "nodeid", "n1")), (attrs{{"nodeid", "n1"}, {"status", "1"}, {"fail_op", "0"}}));
    EXPECT_EQ(attributes(child(data, "node", "nodeid", "n3")), (attrs{{"nodeid", "n3"}, {"status", "0"}, {"fail_op", "2"}}));
    EXPECT_EQ(attributes(child(w, "srvnode", "nodeid", "n2")),
              (attrs{{"nodeid", "n2"}, {"srv_dep", "2"}, {"status", "5"}, {"result", "1"}, {"fail_rsc", "16"}}));

    xmlNodePtr d = child(root, "service", "srvid", "db");
    EXPECT_EQ(attributes(d).at("multinstance"), "yes");
    EXPECT_EQ(children(d).back(), "instance[1]");
    xmlNodePtr inst = child(d, "instance", "id", "1");
    // nodelist is the instance's domain joined with single spaces, in domain order. It names n2
    // and n3 only, although the service itself also has n1.
    EXPECT_EQ(attributes(inst), (attrs{{"id", "1"}, {"name", "db1"}, {"run_node", "n3"}, {"nodelist", "n2 n3"}}));
    EXPECT_EQ(children(inst), (std::vector<std::string>{"member[app]"}));

    // Block disks: web with its managed DiskMount runs on n1; n3's 3 stays.
    xmlNodePtr n1 = child(root, "node", "name", "n1");
    EXPECT_EQ(attributes(n1), (attrs{{"name", "n1"}, {"status", "2"}, {"blockdisk_status", "1"}}));
    EXPECT_EQ(attributes(child(root, "node", "name", "n2")).at("blockdisk_status"), "2");
    EXPECT_EQ(attributes(child(root, "node", "name", "n3")).at("blockdisk_status"), "3");
    // Writing the document also changes the record: this status was 2 after the fixture ran and is
    // 1 once the document is saved. Saving is therefore not a read-only step.
    EXPECT_EQ(g_cl.blockdisk_list[0]->status, 1);
    EXPECT_EQ(children(n1), (std::vector<std::string>{"link[nic1]", "hblink[hb1]", "mirror[r0]"}));
    // n3 has no mirror element because r0 holds states for n1 and n2 only; a mirror is listed just
    // under the nodes it has a state for.
    EXPECT_EQ(children(child(root, "node", "name", "n3")), (std::vector<std::string>{"link[nic1]", "hblink[hb1]"}));
    EXPECT_EQ(attributes(child(n1, "link", "linkid", "nic1")),
              (attrs{{"linkid", "nic1"}, {"device", "eth0"}, {"nodeid", "n1"}, {"status", "1"}}));
    EXPECT_EQ(attributes(child(n1, "hblink", "name", "hb1")), (attrs{{"name", "hb1"}, {"type", "1"}, {"status", "1"}}));
    EXPECT_EQ(attributes(child(child(root, "node", "name", "n2"), "mirror", "name", "r0")),
              (attrs{{"name", "r0"}, {"status", "0"}, {"nodeid", "n2"}, {"cstate", "0"}, {"dstate", "9"}, {"role", "3"}}));

    // A managed DiskMount that is no longer managed frees the node's disk.
    web()->rsc_list[1]->mgmt = 0;
    // web still runs on n1, so the managed flag alone moves the disk from 1 back to 2. The status
    // is worked out again on this save, not just set once when the service starts.
    save_online_status(1);
    EXPECT_EQ(g_cl.blockdisk_list[0]->status, 2);
}

TEST_F(Sync, ElementsStayUntilTheFileIsRemoved) {
    orc_send_sync();
    // Only the in-memory record loses db. The save below still lists it, because an existing file
    // is updated in place: elements found there are kept and their attributes refreshed, as the
    // new run_node of web shows.
    g_cl.srv_list.pop_back();  // db deleted from the configuration
    web()->run_node = "n2";
    save_online_status(1);
    xml_doc_ptr doc = parse(state_file());
    xmlNodePtr root = xml_get_root_node(doc.get());
    EXPECT_EQ(children(root), (std::vector<std::string>{"service[web]", "service[db]", "node[n1]", "node[n2]", "node[n3]"}));
    EXPECT_EQ(attributes(child(root, "service", "srvid", "web")).at("run_node"), "n2");

    // A file that does not parse is started afresh.
    cvha_test::write_file(cvha::ONLINE_STATUS_XML, "<syncroot><service");
    // With nothing usable to merge into, the document comes from the record alone, so db, already
    // gone from the record, disappears from the file too.
    save_online_status(1);
    // Assigning doc releases the earlier tree, which leaves root dangling. The next line fetches
    // the root again for that reason.
    doc = parse(state_file());
    EXPECT_EQ(children(xml_get_root_node(doc.get())), (std::vector<std::string>{"service[web]", "node[n1]", "node[n2]", "node[n3]"}));
}

TEST_F(Sync, KindZeroReturnsTheTextWithoutWritingOtherKindsAreRefused) {
    const auto text = save_online_status(0);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("<service srvid=\"web\""), std::string::npos);
    // The sandbox starts without a state file, so its absence here shows that kind 0 created none.
    // The same check after kind 2 shows that the refusal happens before anything is written.
    EXPECT_NE(access(cvha::ONLINE_STATUS_XML, F_OK), 0);
    EXPECT_FALSE(save_online_status(2));
    EXPECT_NE(log().find("save_online_status: error type 2"), std::string::npos);
    EXPECT_NE(access(cvha::ONLINE_STATUS_XML, F_OK), 0);
}

TEST_F(Sync, EnableinfoListsTheServiceResourcesInOrder) {
    // An unmanaged resource must still be listed, with mgmt "0"; it is not filtered out.
    web()->rsc_list[1]->mgmt = 0;
    const std::string text = build_enableinfo(web());
    xml_doc_ptr doc = parse(text);
    xmlNodePtr root = xml_get_root_node(doc.get());
    ASSERT_NE(root, nullptr) << text;
    EXPECT_TRUE(cvha::xml_is_element(root, "syncroot"));
    EXPECT_EQ(children(root), (std::vector<std::string>{"rsc[vip]", "rsc[data]"}));
    EXPECT_EQ(attributes(child(root, "rsc", "name", "vip")), (attrs{{"name", "vip"}, {"srvid", "web"}, {"type", "1"}, {"mgmt", "1"}}));
    EXPECT_EQ(attributes(child(root, "rsc", "name", "data")), (attrs{{"name", "data"}, {"srvid", "web"}, {"type", "4"}, {"mgmt", "0"}}));
    EXPECT_NE(text.find("\n  <rsc"), std::string::npos);  // indented
    EXPECT_EQ(build_enableinfo(nullptr), "");
}

// ---------------------------------------------------------------- sending

TEST_F(Sync, ChangesWithinOneFlushSendOneMessageWithTheLastDocument) {
    // Each orc_send_sync takes a new number even when its message replaces a pending one. Three
    // calls from start give start + 3, and that number goes out on the single message, so a
    // receiver sees gaps in the sequence.
    const int start = g_cl.orc_seq;
    for (const char* run : {"n1", "n2", "n3"}) {
        web()->run_node = run;
        orc_send_sync();
    }
    EXPECT_TRUE(cluster_sends().empty());  // nothing leaves before the flush
    const std::string last = state_file();
    orc_flush_sync();
    ASSERT_EQ(cluster_sends().size(), 1u);
    // The fake handle stored its own copy, so the message can still be read after the flush. The
    // pointer belongs to the entry in cluster_sends() and goes when that is cleared.
    ha_msg* msg = cluster_sends()[0].get();
    EXPECT_STREQ(ha_msg_value(msg, F_TYPE), "g_srvsyn");
    EXPECT_STREQ(ha_msg_value(msg, "src"), "n1");
    // The message body must equal the file's text exactly. Comparing with a std::string checks the
    // characters, not the pointers.
    EXPECT_EQ(ha_msg_value(msg, "syncinfo"), last);
    EXPECT_NE(last.find("run_node=\"n3\""), std::string::npos);
    EXPECT_EQ(std::string(ha_msg_value(msg, "orc_seq")), std::to_string(start + 3));
    EXPECT_EQ(g_cl.orc_seq, start + 3);

    orc_flush_sync();  // the pending message went with the first flush
    EXPECT_EQ(cluster_sends().size(), 1u);

    // One send from 65535 must give 0, not 65536.
    g_cl.orc_seq = 65535;  // the number wraps
    orc_send_sync();
    orc_flush_sync();
    ASSERT_EQ(cluster_sends().size(), 2u);
    EXPECT_STREQ(ha_msg_value(cluster_sends()[1].get(), "orc_seq"), "0");
}

TEST_F(Sync, OnlyTheMasterOfSeveralMembersQueuesTheState) {
    // The fixture makes n1 master in every case, so choosing n2 as the local node is what makes
    // this node a non-master.
    const struct {
        const char* name;
        const char* local;
        int members;
        bool sent;
    } cases[] = {
        {"master of three", "n1", 3, true},
        {"master alone", "n1", 1, false},
        {"not the master", "n2", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh sandbox for each case, the file check at the end could be satisfied by a
        // file written in the case before.
        cvha_test::reset_sandbox();
        orc_test::build_cluster(c.local);
        // This must follow build_cluster, which sets the count to 3. Only the count changes; the
        // member list keeps its three entries.
        g_cl.member_count = c.members;
        const int start = g_cl.orc_seq;
        orc_send_sync();
        orc_flush_sync();
        EXPECT_EQ(cluster_sends().size(), c.sent ? 1u : 0u);
        // A number is used up only when a message is queued, so a master alone or a non-master
        // leaves orc_seq where it was.
        EXPECT_EQ(g_cl.orc_seq, c.sent ? start + 1 : start);
        EXPECT_NE(state_file().find("<service srvid=\"web\""), std::string::npos);  // the file is written in every case
    }
}

// ---------------------------------------------------------------- receiving

// The master's document, built from this record and changed by the test.
std::string master_document() {
    // Kind 0 leaves no file behind, so the receiver's later save has no master's file to merge
    // into. EXPECT is used because ASSERT cannot appear in a function that returns a value; on
    // failure the caller gets an empty string.
    const auto text = save_online_status(0);
    EXPECT_TRUE(text);
    return text.value_or("");
}

TEST_F(Sync, ReceiverAppliesTheMastersDocument) {
    // The master's view: web runs on n2 after n1, db's instance on n3,
    // links and mirror states changed.
    web()->run_node = "n2";
    web()->control = 0;
    web()->rsc_list[0]->mgmt = 0;
    // Index 1 is n2's slot, the node the master sees web running on.
    web()->rsc_list[0]->state[1] = RSC_RUNNING;
    web()->rsc_list[0]->fail_op[1] = 2;
    find_srv_nodest(web(), "n2")->srvst = SRV_RUNNING;
    find_srv_nodest(web(), "n3")->fail_rsc = 0x20;
    db()->instances[0]->run_node = find_srv_nodest(db(), "n3");
    find_node_by_name("n3")->status = NODE_DEAD;
    find_node_by_name("n2")->links[0]->status = LINK_OFFLINE;
    find_node_by_name("n3")->links[0]->status = LINK_NOT_REPORTED;  // written as 2
    g_cl.mirror_list[0]->splitbrain = 1;
    g_cl.mirror_list[0]->nodes[0]->cstate = CS_STANDALONE;
    g_cl.mirror_list[0]->nodes[1]->cstate = CS_WFCONNECTION;
    g_cl.blockdisk_list[1]->status = 1;
    // The document has to be taken as text here, since the rebuild below discards the record it
    // came from.
    const std::string doc = master_document();

    // The receiver n2 with its own view.
    orc_test::build_cluster("n2");
    web()->run_node = "n1";
    // Both directions of the link are set, from node to instance and from instance to node, so the
    // apply has to undo the old pair on n2 as well as make the new one on n3.
    find_srv_nodest(db(), "n2")->run_inst = db()->instances[0].get();
    db()->instances[0]->run_node = find_srv_nodest(db(), "n2");
    find_node_by_name("n3")->links[0]->status = LINK_ONLINE;
    g_cl.mirror_list[0]->nodes[1]->cstate = CS_SYNCSOURCE;  // n2's own state

    ASSERT_EQ(restore_online_status(doc.c_str()), 1) << log();
    EXPECT_EQ(web()->run_node, "n2");
    // The apply moves the old run node into prev_run_node before taking the new one. n1 was set
    // above so that this can be seen.
    EXPECT_EQ(web()->prev_run_node, "n1");
    EXPECT_EQ(web()->control, 0);
    EXPECT_EQ(web()->rsc_list[0]->mgmt, 0);
    EXPECT_EQ(web()->rsc_list[0]->state[1], RSC_RUNNING);
    EXPECT_EQ(web()->rsc_list[0]->fail_op[1], 2);
    EXPECT_EQ(find_srv_nodest(web(), "n2")->srvst, SRV_RUNNING);
    EXPECT_EQ(find_srv_nodest(web(), "n3")->fail_rsc, 0x20u);
    srv_instance* inst = db()->instances[0].get();
    EXPECT_EQ(inst->run_node, find_srv_nodest(db(), "n3"));
    EXPECT_EQ(find_srv_nodest(db(), "n3")->run_inst, inst);
    EXPECT_EQ(find_srv_nodest(db(), "n2")->run_inst, nullptr);
    EXPECT_EQ(find_node_by_name("n3")->status, NODE_DEAD);
    EXPECT_EQ(find_node_by_name("n2")->links[0]->status, LINK_OFFLINE);
    EXPECT_EQ(find_node_by_name("n3")->links[0]->status, LINK_ONLINE);  // the master's 2 leaves it
    // The rebuilt record starts every disk at 2, so the 1 can only have come from the document.
    EXPECT_EQ(g_cl.blockdisk_list[1]->status, 1);
    const mirror_struct* r0 = g_cl.mirror_list[0].get();
    EXPECT_EQ(r0->splitbrain, 1);
    EXPECT_EQ(r0->nodes[0]->cstate, CS_STANDALONE);  // the peer n1's state
    // The replaced state is kept as the previous one; CS_CONNECTED is what the fixture gave n1.
    EXPECT_EQ(r0->nodes[0]->prev_cstate, CS_CONNECTED);
    EXPECT_EQ(r0->nodes[1]->cstate, CS_SYNCSOURCE);  // never the receiver's own

    // Written from the applied record, the receiver's file agrees with the master's document.
    save_online_status(1);
    xml_doc_ptr mine = parse(state_file());
    xml_doc_ptr theirs = parse(doc);
    xmlNodePtr a = xml_get_root_node(mine.get());
    xmlNodePtr b = xml_get_root_node(theirs.get());
    // Only the service parts are compared. The node parts differ on purpose: n3's link stayed
    // online here, and n2 kept its own mirror state.
    for (const char* s : {"web", "db"}) {
        SCOPED_TRACE(s);
        xmlNodePtr sa = child(a, "service", "srvid", s);
        xmlNodePtr sb = child(b, "service", "srvid", s);
        EXPECT_EQ(attributes(sa), attributes(sb));
        for (const char* n : {"n1", "n2", "n3"}) {
            EXPECT_EQ(attributes(child(sa, "srvnode", "nodeid", n)), attributes(child(sb, "srvnode", "nodeid", n)));
        }
    }
}

TEST_F(Sync, ReceiverEdgeCases) {
    const std::string node_part =
        "<node name=\"n1\" status=\"2\"/><node name=\"n2\" status=\"2\"/><node name=\"n3\" status=\"2\"/>";
    // Each document that parses changes web first and then meets its special element, which shows
    // how far the apply got. The ghost service also holds an unknown srvnode n9; it is skipped
    // along with its service, whereas the same srvnode under db ends the apply.
    const struct {
        const char* name;
        std::string doc;
        int result;
        const char* line;  // logged, when given
    } cases[] = {
        {"unknown service skipped, the rest applied",
         "<syncroot><service srvid=\"ghost\" run_node=\"n1\"><srvnode nodeid=\"n9\" status=\"1\"/></service>"
         "<service srvid=\"web\" mgmt=\"0\" run_node=\"n3\"/>" + node_part + "</syncroot>",
         1, nullptr},
        {"srvnode of a node the service lacks ends the apply",
         "<syncroot><service srvid=\"web\" mgmt=\"0\" run_node=\"n3\"/>"
         "<service srvid=\"db\" mgmt=\"0\"><srvnode nodeid=\"n9\" status=\"1\"/></service>" + node_part + "</syncroot>",
         0, "update syncinfo: nodest is NULL"},
        {"unknown node ends the apply",
         "<syncroot><service srvid=\"web\" mgmt=\"0\" run_node=\"n3\"/><node name=\"n9\" status=\"2\"/></syncroot>", 0,
         nullptr},
        {"unknown element ends the apply, a top-level hblink does not",
         "<syncroot><service srvid=\"web\" mgmt=\"0\" run_node=\"n3\"/><hblink name=\"hb1\"/><what/></syncroot>", 0,
         "update syncinfo: childnode not found"},
        {"text that does not parse", "<syncroot><service srvid=\"web\"", 0, "ERR, xml string is wrong"},
        {"empty text", "", 0, nullptr},  // the same line again: held back by the rate limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cvha_test::capture_log();
        // A failed apply is not rolled back, so each case needs a new record.
        orc_test::build_cluster("n2");
        EXPECT_EQ(restore_online_status(c.doc.c_str()), c.result);
        if (c.line != nullptr) {
            EXPECT_NE(log().find(c.line), std::string::npos) << log();
        }
        // These two texts give no tree to apply, so mgmt keeps the fixture's 1. The branch is
        // chosen by the case name, so renaming a case here means changing this line too.
        if (std::string(c.name) == "text that does not parse" || std::string(c.name) == "empty text") {
            EXPECT_EQ(web()->mgmt, 1);
            continue;
        }
        // What came before the failing element stays applied.
        EXPECT_EQ(web()->mgmt, 0);
        EXPECT_EQ(web()->run_node, "n3");
        EXPECT_EQ(web()->prev_run_node, "n3");  // there was no run node before
        // db's own attributes are applied before its children, so its mgmt is already 0 when
        // srvnode n9 fails. Only that case has "srvnode" in its name, and this check depends on
        // it.
        EXPECT_EQ(db()->mgmt, std::string(c.name).find("srvnode") != std::string::npos ? 0 : 1);
    }
    EXPECT_EQ(restore_online_status(nullptr), 0);
}

TEST_F(Sync, InstanceRunNodeMovesAndClears) {
    orc_test::build_cluster("n2");
    srv_instance* inst = db()->instances[0].get();
    nodest* n2 = find_srv_nodest(db(), "n2");
    // The steps share one record and build on each other, so their order matters: n2 moves to n3,
    // the unknown id leaves n3 alone, the empty name clears it, and n9 then starts from null and
    // stays there.
    const struct {
        const char* run_node;  // in the master's document; null: instance id 7 (unknown)
        nodest* want;
    } steps[] = {
        {"n2", n2},
        {"n3", find_srv_nodest(db(), "n3")},
        {nullptr, find_srv_nodest(db(), "n3")},
        {"", nullptr},
        {"n9", nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.run_node != nullptr ? s.run_node : "unknown id");
        const std::string element = s.run_node != nullptr
                                        ? std::string("<instance id=\"1\" run_node=\"") + s.run_node + "\"/>"
                                        : std::string("<instance id=\"7\" run_node=\"n2\"/>");
        const std::string doc = "<syncroot><service srvid=\"db\">" + element + "</service></syncroot>";
        // An unknown instance id or run node does not end the apply, unlike an unknown srvnode.
        // Services and nodes left out of the document are no error either.
        ASSERT_EQ(restore_online_status(doc.c_str()), 1);
        EXPECT_EQ(inst->run_node, s.want);
        // The link must agree from both sides: the node the instance runs on points back to it and
        // every other node of the service points to nothing. A missed clear would leave two nodes
        // claiming the instance.
        for (const auto& nst : db()->nodest_list) {
            EXPECT_EQ(nst->run_inst, nst.get() == s.want ? inst : nullptr) << nst->name;
        }
    }
}

// ---------------------------------------------------------------- readers

// A reader copying the file in a tight loop while the master rewrites it
// with documents of changing size never gets a non-empty copy that fails to parse.
TEST_F(Sync, ReaderNeverSeesAHalfWrittenFile) {
    // libxml2 expects its global set-up to be done once, before threads use the parser at the same
    // time.
    xmlInitParser();
    // A file far larger than one write of a stream buffer.
    for (int i = 0; i < 50; ++i) orc_test::add_service(("svc" + std::to_string(i)).c_str(), {"n1", "n2", "n3"});
    // The first document is written before the reader starts, so there is a file to open from its
    // first pass.
    orc_send_sync();
    // This check stays ahead of the thread. A failed ASSERT returns from the test, and destroying
    // a thread that has not been joined ends the whole process.
    ASSERT_GT(state_file().size(), 16384u);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::atomic<int> broken{0};
    // The reader touches only the file and the three atomics, never the cluster record, which is
    // why the main thread can change that record without a lock.
    std::thread reader([&] {
        while (!stop.load()) {
            const int fd = open(cvha::ONLINE_STATUS_XML, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string text;
            char buf[4096];
            // With a 4096-byte buffer, a file over 16384 bytes needs at least five reads, which
            // leaves room for a rewrite to land in the middle of a copy. End of file and a read
            // error both end the loop.
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
            close(fd);
            if (text.empty()) continue;
            ++copies;
            if (!parse(text)) ++broken;
        }
    });
    // The name's length runs from 40 to 280 characters and then drops back: i = 6 gives 280 and i
    // = 7 gives 40. The file thus shrinks as well as grows, so leftover old text at the end would
    // show up as a parse failure.
    for (int i = 0; i < 150; ++i) {
        // Run-node texts of changing length change the file's size each time.
        web()->run_node = std::string(static_cast<std::size_t>(i % 7 + 1) * 40, 'x');
        find_srv_nodest(web(), "n1")->fail_rsc = static_cast<unsigned>(i);
        // Nothing is flushed here, so the last state message stays pending; the flush in SetUp
        // exists for such leftovers.
        orc_send_sync();
    }
    stop = true;
    // The lambda holds references to locals of this test, so the thread must finish before they go
    // out of scope. After the join the counters are final.
    reader.join();
    // Without at least one complete copy, the zero below would prove nothing.
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

}  // namespace
