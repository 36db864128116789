/*
 * Checks how add_control_msg_fields stamps a message with sender, sequence, time, load, TTL and
 * signature before sending, and when it refuses and returns null. Most tests run on a fixture that
 * loads a signing key and installs a fake environment, so the expected values are fixed numbers a
 * test can alter between calls. A message is built with a type, handed over by move, and the
 * returned one is inspected field by field. The origin argument matters as much as the type, since
 * it decides whether fields already present survive. The last test removes the fake and reads the
 * same values from a parsed configuration.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/control_fields.h"
#include "commd/tests/config_support.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// Fills the 16 bytes with consecutive values, so uuid_of(0x20) is 20, 21 up to 2f in hex. The
// starting values used in these tests are far enough apart that no two of the ids match.
cl_uuid_t uuid_of(unsigned char first) {
    cl_uuid_t u{};
    for (int i = 0; i < 16; ++i) u.uuid[i] = static_cast<unsigned char>(first + i);
    return u;
}

// Supplies the node facts from plain public members, so a test can change one, such as netstring,
// and the next call sees it.
class fake_env : public control_field_env {
public:
    std::string name = "node1";
    cl_uuid_t uuid = uuid_of(1);
    std::uint64_t gen = 0x2a;
    int nodes = 3;
    int fudge = 1;
    bool netstring = false;
    // Serves lookups in both directions. The local node is not entered here; SetUp adds only
    // node2.
    std::map<std::string, cl_uuid_t> known;

    std::string local_node_name() const override { return name; }
    cl_uuid_t local_uuid() const override { return uuid; }
    std::uint64_t generation() const override { return gen; }
    int node_count() const override { return nodes; }
    int hopfudge() const override { return fudge; }
    bool netstring_format() const override { return netstring; }
    // Returns 1 when the name is known and 0 when it is not, in which case the output uuid is left
    // untouched.
    int nodename2uuid(const char* n, cl_uuid_t* out) const override {
        auto it = known.find(n);
        if (it == known.end()) return 0;
        *out = it->second;
        return 1;
    }
    // Searches by value, comparing all 16 bytes; if two names shared a uuid, the first in name
    // order would win.
    std::optional<std::string> uuid2nodename(const cl_uuid_t* u) const override {
        for (const auto& [n, v] : known) {
            if (std::memcmp(v.uuid, u->uuid, 16) == 0) return n;
        }
        return std::nullopt;
    }
};

class ControlFields : public ::testing::Test {
protected:
    // The key file is written after the sandbox reset and parsed after auth_state is cleared, so
    // the key in use is the one from this file and not one left by an earlier test. Signing needs
    // that key, hence the assertion before the environment is installed.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        auth_state = auth_settings{};
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 clusterkey\n", 0600);
        ASSERT_EQ(parse_authfile(), 1);
        env.known["node2"] = uuid_of(0x20);
        set_control_field_env(&env);
    }
    // The installed pointer refers to a member of the fixture, so it has to be withdrawn before
    // the fixture is destroyed.
    void TearDown() override { set_control_field_env(nullptr); }

    // A null type gives a message with no type field at all, which the rejection test relies on.
    static ha_msg_ptr msg_of(const char* type) {
        ha_msg_ptr m = cvha::make_ha_msg();
        if (type != nullptr) ha_msg_add(m.get(), F_TYPE, type);
        return m;
    }
    // Maps a missing field to a marker string, because building a std::string from a null pointer
    // is undefined.
    static std::string field(const ha_msg_ptr& m, const char* name) {
        const char* v = cl_get_string(m.get(), name);
        return v != nullptr ? v : "<none>";
    }
    // Counts occurrences by walking the name array, since a lookup by name returns a single value
    // and would hide a duplicate.
    static int count(const ha_msg_ptr& m, const char* name) {
        int n = 0;
        for (int i = 0; i < m->nfields; ++i) n += std::strcmp(m->names[i], name) == 0;
        return n;
    }

    fake_env env;
};

// Drops the newline; if there is none, find yields npos and the whole text is returned.
std::string first_loadavg_line() {
    std::string text = cvha_test::read_file(cvha::PROC_LOADAVG);
    return text.substr(0, text.find('\n'));
}

TEST_F(ControlFields, StampsEveryFieldAndSigns) {
    // Times taken on both sides of the call bracket the stamp, so the test holds even if the
    // second changes in between.
    std::time_t before = std::time(nullptr);
    ha_msg_ptr m = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(field(m, F_ORIG), "node1");
    cl_uuid_t srcuuid{};
    ASSERT_EQ(cl_get_uuid(m.get(), F_ORIGUUID, &srcuuid), HA_OK);
    EXPECT_EQ(std::memcmp(srcuuid.uuid, env.uuid.uuid, 16), 0);
    // Only presence is checked, because the counter belongs to the process and its value depends
    // on which tests ran earlier.
    EXPECT_NE(field(m, F_SEQ), "<none>");
    EXPECT_EQ(field(m, F_HBGENERATION), "2a");
    // The time travels as hexadecimal seconds, so it is parsed in base 16.
    long ts = std::strtol(field(m, F_TIME).c_str(), nullptr, 16);
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    std::string ld = field(m, F_LOAD);
    std::string now = first_loadavg_line();
    // Later figures in that line, such as the last process id, can change between the two reads.
    EXPECT_EQ(ld.substr(0, ld.find(' ')), now.substr(0, now.find(' ')));  // same first figure
    EXPECT_EQ(field(m, F_TTL), "4");  // three nodes + hopfudge 1
    std::string auth = field(m, F_AUTH);
    // The value is the key number, one space and then the digest, so the two extra characters are
    // "1 ".
    EXPECT_EQ(auth.size(), 2u + AUTH_DIGEST_LEN);
    EXPECT_EQ(auth.substr(0, 2), "1 ");
    EXPECT_TRUE(isauthentic(m.get()));
}

// Puts a retransmit request between two ordinary messages. The second ordinary one must follow the
// first directly, for example 5 then 6, which shows that the request used up no number. Both
// origins draw on the same counter.
TEST_F(ControlFields, SequenceCountsOnlyRetransmittableMessages) {
    ha_msg_ptr a = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
    ha_msg_ptr ns = add_control_msg_fields(msg_of(T_REXMIT), msg_origin::daemon);
    ha_msg_ptr b = add_control_msg_fields(msg_of("ip-request"), msg_origin::client);
    ASSERT_TRUE(a && ns && b);
    unsigned long sa = std::stoul(field(a, F_SEQ), nullptr, 16);
    unsigned long sb = std::stoul(field(b, F_SEQ), nullptr, 16);
    EXPECT_EQ(sb, sa + 1);
    EXPECT_EQ(count(ns, F_SEQ), 0);
    EXPECT_EQ(count(ns, F_LOAD), 0);
    EXPECT_EQ(field(ns, F_ORIG), "node1");
    EXPECT_EQ(field(ns, F_TTL), "4");
    EXPECT_TRUE(isauthentic(ns.get()));
}

// The counter starts at 1 in a new process (a re-executed test binary).
TEST_F(ControlFields, FirstSequenceNumberIsOne) {
    // The fast style only forks, so the child would inherit a counter already advanced by earlier
    // tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ha_msg_ptr one = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
            ha_msg_ptr two = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
            std::_Exit(one && two && field(one, F_SEQ) == "1" && field(two, F_SEQ) == "2" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ControlFields, UnreadableLoadIsNotAvailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // In the child's own mount namespace: an empty file over /proc/loadavg.
            cvha_test::write_file("/tmp/empty", "");
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("/tmp/empty", cvha::PROC_LOADAVG, nullptr, MS_BIND, nullptr) != 0) {
                // Exit code 2 tells a failed mount setup, for instance from lacking privilege,
                // from a wrong field value, which exits with 1. Either one fails the test.
                std::_Exit(2);
            }
            ha_msg_ptr m = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
            std::_Exit(m && field(m, F_LOAD) == "n/a" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs an ordinary type and an "NS_" type, because the latter keeps its preset fields when it
// comes from the daemon. From a client, both must be overwritten.
TEST_F(ControlFields, ClientCannotChooseControlFields) {
    for (const char* type : {"status", "NS_st"}) {
        ha_msg_ptr m = msg_of(type);
        ha_msg_add(m.get(), F_ORIG, "forged");
        // The second copy catches a replacement that removes just one occurrence; the count below
        // must be exactly 1.
        ha_msg_add(m.get(), F_ORIG, "forged2");
        ha_msg_add(m.get(), F_HBGENERATION, "ffff");
        ha_msg_add(m.get(), F_TIME, "1");
        ha_msg_add(m.get(), F_TTL, "200");
        cl_uuid_t other = uuid_of(0x40);
        ha_msg_adduuid(m.get(), F_ORIGUUID, &other);
        m = add_control_msg_fields(std::move(m), msg_origin::client);
        ASSERT_TRUE(m) << type;
        EXPECT_EQ(count(m, F_ORIG), 1) << type;
        EXPECT_EQ(field(m, F_ORIG), "node1") << type;
        EXPECT_EQ(field(m, F_HBGENERATION), "2a") << type;
        EXPECT_NE(field(m, F_TIME), "1") << type;
        EXPECT_EQ(field(m, F_TTL), "4") << type;
        cl_uuid_t srcuuid{};
        ASSERT_EQ(cl_get_uuid(m.get(), F_ORIGUUID, &srcuuid), HA_OK);
        EXPECT_EQ(std::memcmp(srcuuid.uuid, env.uuid.uuid, 16), 0) << type;
        EXPECT_TRUE(isauthentic(m.get())) << type;
    }
}

// Fields already present are kept, while a missing one is still filled in: the generation was not
// preset and comes out as 2a.
TEST_F(ControlFields, DaemonProtocolMessagesKeepTheirFields) {
    ha_msg_ptr m = msg_of(T_NAKREXMIT);
    ha_msg_add(m.get(), F_ORIG, "node3");
    ha_msg_add(m.get(), F_TIME, "abc");
    ha_msg_add(m.get(), F_SEQ, "77");
    m = add_control_msg_fields(std::move(m), msg_origin::daemon);
    ASSERT_TRUE(m);
    EXPECT_EQ(field(m, F_ORIG), "node3");
    EXPECT_EQ(field(m, F_TIME), "abc");
    EXPECT_EQ(field(m, F_SEQ), "77");  // rows for retransmittable messages are passed over
    EXPECT_EQ(field(m, F_HBGENERATION), "2a");
    EXPECT_EQ(count(m, F_LOAD), 0);

    // A daemon message outside "NS_" gets fresh fields whatever it carried.
    ha_msg_ptr s = msg_of("status");
    ha_msg_add(s.get(), F_ORIG, "node3");
    s = add_control_msg_fields(std::move(s), msg_origin::daemon);
    ASSERT_TRUE(s);
    EXPECT_EQ(field(s, F_ORIG), "node1");
}

// Whichever of name and uuid is given, the other is filled in through the environment's lookup.
// With neither, none is added, and an unknown uuid is logged without stopping the message.
TEST_F(ControlFields, Destination) {
    ha_msg_ptr by_name = msg_of("x");
    ha_msg_add(by_name.get(), F_TO, "node2");
    by_name = add_control_msg_fields(std::move(by_name), msg_origin::client);
    ASSERT_TRUE(by_name);
    cl_uuid_t u{};
    ASSERT_EQ(cl_get_uuid(by_name.get(), F_TOUUID, &u), HA_OK);
    EXPECT_EQ(std::memcmp(u.uuid, env.known["node2"].uuid, 16), 0);

    ha_msg_ptr by_uuid = msg_of("x");
    ha_msg_adduuid(by_uuid.get(), F_TOUUID, &env.known["node2"]);
    by_uuid = add_control_msg_fields(std::move(by_uuid), msg_origin::client);
    ASSERT_TRUE(by_uuid);
    EXPECT_EQ(field(by_uuid, F_TO), "node2");

    ha_msg_ptr unknown = msg_of("x");
    cl_uuid_t stranger = uuid_of(0x90);
    ha_msg_adduuid(unknown.get(), F_TOUUID, &stranger);
    unknown = add_control_msg_fields(std::move(unknown), msg_origin::client);
    ASSERT_TRUE(unknown);  // still sent
    EXPECT_EQ(count(unknown, F_TO), 0);
    EXPECT_NE(cvha_test::log_text().find(" nodename not found for uuid"), std::string::npos);

    ha_msg_ptr none = add_control_msg_fields(msg_of("x"), msg_origin::client);
    ASSERT_TRUE(none);
    EXPECT_EQ(count(none, F_TO) + count(none, F_TOUUID), 0);
}

// Leaving out the signature does not skip the other fields, so the origin is checked as well.
TEST_F(ControlFields, NetstringMessagesCarryNoAuth) {
    env.netstring = true;
    ha_msg_ptr m = add_control_msg_fields(msg_of("status"), msg_origin::daemon);
    ASSERT_TRUE(m);
    EXPECT_EQ(count(m, F_AUTH), 0);
    EXPECT_EQ(field(m, F_ORIG), "node1");

    // Classic format, but a nested message must travel as netstring.
    env.netstring = false;
    ha_msg_ptr nested = msg_of("crmd");
    ha_msg_ptr inner = msg_of("inner");
    ASSERT_EQ(ha_msg_addstruct(nested.get(), "data", inner.get()), HA_OK);
    nested = add_control_msg_fields(std::move(nested), msg_origin::client);
    ASSERT_TRUE(nested);
    EXPECT_EQ(count(nested, F_AUTH), 0);
}

// A null result means the message is not to be sent. The missing type is tested while the key is
// still loaded, so that failure cannot be blamed on signing.
TEST_F(ControlFields, MessagesThatCannotBeCompletedAreDropped) {
    EXPECT_FALSE(add_control_msg_fields(msg_of(nullptr), msg_origin::client));
    EXPECT_NE(cvha_test::log_text().find("No type (add_control_msg_fields): "), std::string::npos);
    auth_state = auth_settings{};  // no key: cannot sign
    EXPECT_FALSE(add_control_msg_fields(msg_of("status"), msg_origin::daemon));
    EXPECT_FALSE(add_control_msg_fields(nullptr, msg_origin::daemon));
}

// With no environment set, the fields come from the configuration record.
class ControlFieldsFromConfig : public cfgtest::ConfigTest {};

TEST_F(ControlFieldsFromConfig, StampsTheConfiguredValues) {
    // Without a fake installed, the values are looked up in config, which the run below has to
    // fill first.
    set_control_field_env(nullptr);
    ASSERT_EQ(run(base() + "node n3 192.0.2.3\n").rc, 1);
    // Set by hand after parsing to get a known value; 0x1f is stamped as "1f".
    config->generation = 0x1f;
    ha_msg_ptr m = add_control_msg_fields(cvha::make_ha_msg(), msg_origin::daemon);
    EXPECT_FALSE(m);  // no type
    m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "status");
    m = add_control_msg_fields(std::move(m), msg_origin::daemon);
    ASSERT_TRUE(m);
    EXPECT_STREQ(cl_get_string(m.get(), F_ORIG), "n1");
    EXPECT_STREQ(cl_get_string(m.get(), F_HBGENERATION), "1f");
    EXPECT_STREQ(cl_get_string(m.get(), F_TTL), "4");  // three nodes + the default hopfudge
    EXPECT_TRUE(isauthentic(m.get()));

    ASSERT_EQ(run(base() + "msgfmt netstring\n").rc, 1);
    m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "status");
    m = add_control_msg_fields(std::move(m), msg_origin::daemon);
    ASSERT_TRUE(m);
    EXPECT_EQ(cl_get_string(m.get(), F_AUTH), nullptr);
    // This configuration omits n3, so two nodes plus a hopfudge of 1 give 3 instead of 4, which
    // shows that the node count follows the newly parsed configuration.
    EXPECT_STREQ(cl_get_string(m.get(), F_TTL), "3");
}

}  // namespace
