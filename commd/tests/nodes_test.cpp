// Node tables (by name and uuid), nodes created on first sight when ha.cf
// lists them, the local uuid, the parameter table and the test options.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "commd/config.h"
#include "commd/nodes.h"
#include "commd/params.h"
#include "commd/testopts.h"
#include "commd/tests/config_support.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

using cfgtest::ConfigTest;

namespace {

// Sets only the two end bytes and leaves the rest zero, so a test can make uuids that differ in a
// single chosen byte.
cl_uuid_t uuid_of(unsigned char first, unsigned char last) {
    cl_uuid_t u{};
    u.uuid[0] = first;
    u.uuid[15] = last;
    return u;
}

// The text form has 36 characters plus the terminating null, which fits the 40-byte buffer.
std::string uuid_text(const cl_uuid_t& u) {
    char buf[40];
    cl_uuid_unparse(const_cast<cl_uuid_t*>(&u), buf);
    return buf;
}

}  // namespace

TEST_F(ConfigTest, NodesAreFoundByNameAndUuid) {
    ASSERT_EQ(run(base()).rc, 1);
    node_info* n1 = lookup_tables("n1", nullptr);
    ASSERT_NE(n1, nullptr);
    EXPECT_EQ(n1, curnode);

    // A uuid whose first byte is zero hashes to 0 but is still told apart.
    cl_uuid_t u1 = uuid_of(0, 1);
    cl_uuid_t u2 = uuid_of(0, 2);
    node_info* n2 = lookup_tables("n2", nullptr);
    // Each uuid goes into its node as well as into the uuid table, since the lookups below run
    // both ways: uuid to name and name to uuid.
    n1->uuid = u1;
    n2->uuid = u2;
    add_uuidtable(&u1, n1);
    add_uuidtable(&u2, n2);
    cl_uuid_t zero{};
    add_uuidtable(&zero, n1);  // ignored

    EXPECT_EQ(lookup_tables("whatever", &u2), n2);  // the uuid wins over the name
    EXPECT_EQ(uuid2nodename(&u1).value_or(""), "n1");
    EXPECT_FALSE(uuid2nodename(&zero).has_value());

    // Filled with nines first, so that both results below prove a write: n2's uuid on success, and
    // all zeros when the name is unknown.
    cl_uuid_t out = uuid_of(9, 9);
    EXPECT_EQ(nodename2uuid("n2", &out), 1);
    EXPECT_EQ(std::memcmp(out.uuid, u2.uuid, 16), 0);
    EXPECT_EQ(nodename2uuid("n7", &out), 0);
    EXPECT_EQ(std::memcmp(out.uuid, zero.uuid, 16), 0);  // cleared

    // With neither a name nor a uuid there is nothing to search by: the result is null and the log
    // gets a line.
    EXPECT_EQ(lookup_tables(nullptr, nullptr), nullptr);
    EXPECT_EQ(nodename2uuid(nullptr, &out), 0);
    std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("lookup_tables: bad parameters"), std::string::npos);
    EXPECT_NE(log.find("nodename2uuid:nodename is NULL "), std::string::npos);
}

TEST_F(ConfigTest, NodeListedInHacfAfterStartIsCreatedOnFirstSight) {
    ASSERT_EQ(run(base()).rc, 1);
    // Neither name is a node yet; "n" is only a prefix of "n1" and "n2", so a match on part of a
    // name would be caught here.
    EXPECT_EQ(lookup_tables("n3", nullptr), nullptr);
    EXPECT_EQ(lookup_tables("n", nullptr), nullptr);
    cvha_test::write_file(cvha::HA_CF, base() + "# node n4 192.0.2.4\nnode n3 192.0.2.3\n");
    // The configuration is not run again after ha.cf changes. The lookup itself has to find the
    // new line, create the node and raise nodecount to 3, so looking up a name can change the
    // configuration.
    node_info* n3 = lookup_tables("n3", nullptr);
    ASSERT_NE(n3, nullptr);
    EXPECT_EQ(config->nodecount, 3);
    EXPECT_EQ(n3->nodename, "n3");
    EXPECT_EQ(n3->status, "init");
    EXPECT_EQ(n3->link_count, 1);
    EXPECT_EQ(lookup_tables("n3", nullptr), n3);  // now in the name table
    EXPECT_EQ(lookup_tables("n4", nullptr), nullptr);  // commented out
    EXPECT_EQ(lookup_tables("192.0.2.3", nullptr), nullptr);  // only the second word counts
}

// Calling inittable a second time must drop the entry for "x", and a lookup after cleanuptable
// must still return 0 rather than fail on the missing tables. The node lives on the test's stack,
// so the tables must not free it.
TEST(InitTable, TablesAreRebuiltEmpty) {
    ASSERT_EQ(inittable(), 1);
    node_info n;
    add_nametable("x", &n);
    ASSERT_EQ(inittable(), 1);
    cl_uuid_t out;
    EXPECT_EQ(nodename2uuid("x", &out), 0);
    cleanuptable();
    EXPECT_EQ(nodename2uuid("x", &out), 0);
}

TEST_F(ConfigTest, UuidFromNodeNameIsStable) {
    ASSERT_EQ(run(base() + "uuidfrom nodename\n").rc, 1);
    cl_uuid_t a, b, c;
    // The same name is asked for twice and another name once: equal names must give equal uuids,
    // and different names different ones.
    ASSERT_EQ(GetUUID(config, "node1", &a), 1);
    ASSERT_EQ(GetUUID(config, "node1", &b), 1);
    ASSERT_EQ(GetUUID(config, "node2", &c), 1);
    EXPECT_EQ(uuid_text(a), uuid_text(b));
    EXPECT_NE(uuid_text(a), uuid_text(c));
    // glibc's rand() for the seed of "node1": the same on every start and node.
    EXPECT_EQ(uuid_text(a), "90b8de77-08c8-7a6c-fef1-993a43051dba");
    EXPECT_EQ(access(cvha::HB_UUID, F_OK), -1);  // no file in this mode
}

TEST_F(ConfigTest, UuidFileIsCreatedKeptAndReplacedWhenShort) {
    ASSERT_EQ(run(base()).rc, 1);
    cl_uuid_t a, b, c;
    ASSERT_EQ(GetUUID(config, "n1", &a), 1);
    struct stat st;
    // The file holds the 16 raw bytes of the uuid, not its text form.
    ASSERT_EQ(stat(cvha::HB_UUID, &st), 0);
    EXPECT_EQ(st.st_size, 16);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The length is passed explicitly because a uuid may contain zero bytes, which would end a C
    // string early.
    EXPECT_EQ(cvha_test::read_file(cvha::HB_UUID), std::string(reinterpret_cast<char*>(a.uuid), 16));
    // With a full file in place, the second call must return the stored uuid instead of making a
    // new one.
    ASSERT_EQ(GetUUID(config, "n1", &b), 1);
    EXPECT_EQ(uuid_text(a), uuid_text(b));

    // Ten bytes cannot hold a uuid, so the file counts as having none: a new uuid is generated and
    // the file is written again at its full 16 bytes.
    cvha_test::write_file(cvha::HB_UUID, std::string(10, 'x'));
    ASSERT_EQ(GetUUID(config, "n1", &c), 1);
    EXPECT_NE(uuid_text(a), uuid_text(c));
    EXPECT_EQ(cvha_test::read_file(cvha::HB_UUID).size(), 16u);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("No uuid found for current node - generating a new uuid."),
              std::string::npos);
}

TEST(Parameters, StoredAndExportedToTheEnvironment) {
    // The table and the environment belong to the whole process, so the test clears them at the
    // start and again at the end.
    ClearParameterTable();
    EXPECT_FALSE(GetParameterValue("hbversion").has_value());
    SetParameterValue("hbversion", "5.0.4");
    // Setting a name again replaces the value in both places, the table and the HA_ variable.
    SetParameterValue("hbversion", "5.0.5");
    EXPECT_EQ(GetParameterValue("hbversion").value_or(""), "5.0.5");
    EXPECT_STREQ(std::getenv("HA_hbversion"), "5.0.5");
    SetParameterValue("", "x");  // stored, not exported
    EXPECT_EQ(GetParameterValue("").value_or(""), "x");
    EXPECT_EQ(std::getenv("HA_"), nullptr);
    ClearParameterTable();
    EXPECT_FALSE(GetParameterValue("hbversion").has_value());
    // Clearing the table also has to remove the exported variables, or child processes would
    // inherit stale values.
    EXPECT_EQ(std::getenv("HA_hbversion"), nullptr);
}

class TestOptsTest : public ConfigTest {};

TEST_F(TestOptsTest, OptionFileTable) {
    std::string long_nodes(600, 'n');
    // In each row, file is the content of the option file, log lists texts that must all appear,
    // and check looks at TestOpts after the parse.
    struct {
        const char* name;
        std::string file;
        std::vector<const char*> log;
        std::function<void()> check;
    } cases[] = {
        {"loss and allowed nodes", "rcvloss=0.25\nxmitloss=0.5\nallownodes=n1;n2\n",
         {"WARNING: Enabling Test Code", "Receive loss probability = 0.250", "Xmit loss probability = 0.500",
          "Allow nodes = n1;n2", "WARNING: Above Options Now Enabled."},
         [] {
             EXPECT_EQ(TestOpts->enable_rcv_pkt_loss, 1);
             EXPECT_EQ(TestOpts->enable_send_pkt_loss, 1);
             EXPECT_FLOAT_EQ(TestOpts->rcv_loss_prob, 0.25f);
             EXPECT_FLOAT_EQ(TestOpts->send_loss_prob, 0.5f);
             EXPECT_EQ(TestOpts->allow_nodes, "n1;n2");
         }},
        {"unknown name", "droprate=0.1\nrcvloss=0.1\n",
         {"Cannot recognize test param [droprate] in [/etc/ha.d/OnlyForTesting]"},
         [] {
             EXPECT_EQ(TestOpts->enable_rcv_pkt_loss, 1);
             EXPECT_EQ(TestOpts->enable_send_pkt_loss, 0);
         }},
        {"over-long value", "allownodes=" + long_nodes + "\nxmitloss=0.1\n",
         {"Cannot recognize test param [allownodes] in [/etc/ha.d/OnlyForTesting]"},
         [] {
             EXPECT_EQ(TestOpts->allow_nodes, "");
             EXPECT_EQ(TestOpts->enable_send_pkt_loss, 1);
         }},
        {"over-long name", std::string(300, 'a') + "=1\n", {"Cannot recognize test param ["}, [] {}},
        {"longest allowed list", "allownodes=" + std::string(511, 'n') + "\n", {},
         [] { EXPECT_EQ(TestOpts->allow_nodes.size(), 511u); }},
        {"empty file", "", {"WARNING: Enabling Test Code"}, [] { EXPECT_EQ(TestOpts->enable_rcv_pkt_loss, 0); }},
    };
    // Every parse must start from defaults: the first row turns send loss on, and the second
    // expects it to be 0 again although its file never mentions it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each row, so that a text logged by an earlier row cannot satisfy this one.
        cvha_test::write_file(cvha::HA_LOG, "");
        cvha_test::write_file(cvha::ONLY_FOR_TESTING, c.file);
        // A line that is not recognised is logged and skipped without failing the parse: after
        // droprate is refused, the rcvloss line that follows still takes effect.
        EXPECT_EQ(ParseTestOpts(), 1);
        // Must stop the test here, as most of the check functions dereference TestOpts.
        ASSERT_NE(TestOpts, nullptr);
        std::string log = cvha_test::read_file(cvha::HA_LOG);
        for (const char* text : c.log) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
        c.check();
    }
}

TEST_F(TestOptsTest, RemovingTheFileSwitchesThemOff) {
    unlink(cvha::ONLY_FOR_TESTING);
    // Brings the options to the off state whatever an earlier test left behind; the result is
    // ignored because it depends on that earlier state.
    ParseTestOpts();
    // With no file and the options already off, nothing changes and the result is 0. The call that
    // switches them off still returns 1, as seen further down, and only the one after it returns
    // 0.
    EXPECT_EQ(ParseTestOpts(), 0);
    EXPECT_EQ(TestOpts, nullptr);
    cvha_test::write_file(cvha::ONLY_FOR_TESTING, "rcvloss=0.1\n");
    EXPECT_EQ(ParseTestOpts(), 1);
    EXPECT_NE(TestOpts, nullptr);
    unlink(cvha::ONLY_FOR_TESTING);
    // The log is emptied just before the parse that notices the removal, so the "now disabled"
    // line must come from that call.
    cvha_test::write_file(cvha::HA_LOG, "");
    EXPECT_EQ(ParseTestOpts(), 1);
    EXPECT_EQ(TestOpts, nullptr);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Test Code Now disabled."), std::string::npos);
    EXPECT_EQ(ParseTestOpts(), 0);
}
