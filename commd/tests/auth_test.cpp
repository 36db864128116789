/*
 * Checks how cluster messages are signed and verified with the keys in the authkeys file. Most
 * tests write a key file into a sandbox and have parse_authfile load it into the global
 * auth_state. add_msg_auth then signs with the key in force, and isauthentic looks up the slot
 * named in the message's token and recomputes the digest. Because the keys are process-wide, a
 * test plays two nodes by loading a second file between signing and checking. The log is captured
 * as well, since what is reported, and which secrets stay out of it, is part of the expected
 * behaviour.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commd/auth.h"
#include "commd/media.h"
#include "commd/tests/test_log.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// Computes an expected digest from a slot of its own, so the result does not depend on the keys
// loaded in auth_state. It runs the same sha1Ops as the code under test, so its values are only as
// good as the RFC 2202 test below. The failure text can never equal a 40-digit digest, so a failed
// computation shows up as a mismatch.
std::string hmac_hex(const std::string& key, const std::string& data) {
    auth_key_slot slot;
    slot.auth = &sha1Ops;
    slot.key = key;
    char out[AUTH_DIGEST_LEN + 1] = {};
    if (sha1Ops.auth(&slot, data.data(), data.size(), out, sizeof out) != 1) return "<failed>";
    return out;
}

// Gives each test an empty sandbox, a fresh log and no keys. The state it resets is global, so
// anything new that a test changes must be put back here too.
class Auth : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        debug_level = 0;
        // BadTokens ends with this switched off, and TearDown does not restore it.
        set_log_badpack(true);
        reset_auth_refusal_lines();
        // Drops the keys of the previous test; NoCurrentKeyCannotSign relies on starting without
        // any.
        auth_state = auth_settings{};
    }
    // Undoes what the tests leave behind: one raises debug_level to 3, and the wire format test
    // ends with netstring selected.
    void TearDown() override {
        debug_level = 0;
        cl_set_msg_format(MSGFMT_NVPAIR);
    }

    // Writes the key file and parses it at once, returning parse_authfile's result: 1 when the
    // file is accepted, 0 when it is refused. The default mode is one the permission check
    // accepts.
    static int load_keys(const std::string& content, int mode = 0600) {
        cvha_test::write_file(cvha::AUTHKEYS, content, mode);
        return parse_authfile();
    }

    // The order in which the fields are added matters: the classic text is signed in that order,
    // and SignsTheClassicTextWithoutAuth spells it out.
    static ha_msg_ptr status_msg() {
        ha_msg_ptr m = cvha::make_ha_msg();
        ha_msg_add(m.get(), F_TYPE, "status");
        ha_msg_add(m.get(), F_ORIG, "node1");
        ha_msg_add(m.get(), F_TIME, "6762a1b0");
        ha_msg_add(m.get(), F_STATUS, "active");
        return m;
    }
};

// RFC 2202, section 3 (HMAC-SHA-1), all seven cases.
TEST_F(Auth, DigestMatchesRfc2202Vectors) {
    // The key of case 4 is the 25 bytes 0x01 to 0x19.
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    struct Case {
        std::string key, data, digest;
    };
    // The 80-byte keys are longer than SHA-1's 64-byte block, so HMAC hashes them down first. The
    // truncation case expects the full 40-digit digest, not the shortened one.
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Adding 1 makes the printed number match the RFC's own numbering, which starts at 1.
        EXPECT_EQ(hmac_hex(cases[i].key, cases[i].data), cases[i].digest) << "test case " << i + 1;
    }
}

TEST_F(Auth, DigestNeedsRoomForFortyDigitsAndTerminator) {
    auth_key_slot slot;
    slot.auth = &sha1Ops;
    slot.key = "Jefe";
    const char* text = "what do ya want for nothing?";
    // These are the sizes where an off-by-one would hide: nothing, the 20 raw digest bytes, those
    // plus a terminator, and 40 hex digits with no room for the terminator.
    for (size_t size : {size_t{0}, size_t{20}, size_t{21}, size_t{40}}) {
        // One guard byte lies just past the size that is passed on. With size 0 the vector still
        // holds that byte, so data() points at real storage.
        std::vector<char> out(size + 1, 'Z');
        EXPECT_EQ(sha1Ops.auth(&slot, text, std::strlen(text), out.data(), size), 0) << size;
        EXPECT_EQ(out[size], 'Z') << "wrote past a buffer of " << size;
    }
    // 40 hex digits and the terminating null: the smallest buffer that is accepted.
    char out[41];
    EXPECT_EQ(sha1Ops.auth(&slot, text, std::strlen(text), out, sizeof out), 1);
    EXPECT_STREQ(out, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(sha1Ops.needskey(), 1);
}

// The key file must be root's alone: readable or writable by anyone else,
// or owned by another user, it is refused.
TEST_F(Auth, KeyFilePermissions) {
    struct Case {
        int mode;
        uid_t owner;
        int result;
    };
    // 0400 passes as well as 0600, so the check is about access for others and not about one exact
    // mode. In the last two rows the mode is fine and only the owner, uid 1, causes the refusal.
    const Case cases[] = {
        {0600, 0, 1}, {0400, 0, 1}, {0640, 0, 0}, {0604, 0, 0}, {0620, 0, 0},
        {0602, 0, 0}, {0644, 0, 0}, {0600, 1, 0}, {0400, 1, 0},
    };
    for (const Case& c : cases) {
        // Starts each case with a fresh log; otherwise the refusal line of an earlier case would
        // be found again in a later one that should pass.
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 secret\n", c.mode);
        // Giving a file to another user needs root, so without that privilege the test stops here.
        ASSERT_EQ(chown(cvha::AUTHKEYS, c.owner, 0), 0);
        EXPECT_EQ(parse_authfile(), c.result) << std::oct << c.mode << " uid " << std::dec << c.owner;
        bool refused = cvha_test::log_text().find("Bad permissions on keyfile [/etc/ha.d/authkeys], 600 recommended.") !=
                       std::string::npos;
        EXPECT_EQ(refused, c.result == 0) << std::oct << c.mode << " uid " << std::dec << c.owner;
    }
    // With no file at all the result is also 0, but the log gives a different reason.
    cvha_test::reset_sandbox();
    cvha_test::capture_log();
    EXPECT_EQ(parse_authfile(), 0);
    EXPECT_NE(cvha_test::log_text().find("Cannot open keyfile [/etc/ha.d/authkeys].  Stop."), std::string::npos);
}

TEST_F(Auth, KeyFileContents) {
    struct Case {
        const char* content;
        int result;
        const char* logged;  // a line the reading must log, or null
    };
    // A log line does not always mean refusal. A slot without a key ("2 sha1") is reported and the
    // file still loads, while a number outside the range or a malformed line fails the whole file
    // even though a good key 1 follows. When there are several auth lines the last one counts:
    // "auth 1", key 1, "auth 2" leaves 2 in force with no key after it, so the result is 0.
    const Case cases[] = {
        {"auth 1\n1 sha1 key1\n", 1, nullptr},
        {"# keys\n\n   auth 3\n\t3 sha1 key3\n", 1, nullptr},
        {"1 sha1 key1\nauth 1\n", 0, "Auth Key [1] not found in keyfile [/etc/ha.d/authkeys]"},
        {"1 sha1 key1\n", 0, "Missing auth directive in keyfile [/etc/ha.d/authkeys]"},
        {"auth 1\n2 sha1\n1 sha1 key1\n", 1, "Auth method [sha1] requires a key"},
        {"auth 1\n16 sha1 k\n1 sha1 key1\n", 0, "Invalid authnum [16] in /etc/ha.d/authkeys"},
        {"auth 1\n-1 sha1 k\n1 sha1 key1\n", 0, "Invalid authnum [-1] in /etc/ha.d/authkeys"},
        {"auth x\nauth 1\n1 sha1 key1\n", 0, "Invalid auth line [line 1] in /etc/ha.d/authkeys"},
        {"authz 1\nauth 1\n1 sha1 key1\n", 0, "Invalid auth line [line 1] in /etc/ha.d/authkeys"},
        {"auth 1\n7\n1 sha1 key1\n", 0, "Auth line [line 2] is invalid."},
        // The key of the number in force must follow its auth line.
        {"auth 1\n1 sha1 key1\nauth 2\n", 0, "Auth Key [2] not found in keyfile [/etc/ha.d/authkeys]"},
        {"auth 1\n1 sha1 key1\nauth 2\n2 sha1 key2\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        EXPECT_EQ(load_keys(c.content), c.result) << c.content;
        if (c.logged != nullptr) {
            EXPECT_NE(cvha_test::log_text().find(c.logged), std::string::npos) << c.content;
        }
    }
}

TEST_F(Auth, KeySlotsAndCurrentKey) {
    // The three method names differ on purpose: md5 and crc are accepted in the file, but their
    // slots end up with the SHA-1 operations and the name "sha1".
    ASSERT_EQ(load_keys("auth 2\n1 md5 one\n2 sha1 two\n15 crc fifteen with words\n"), 1);
    EXPECT_EQ(auth_state.authnum, 2);
    ASSERT_EQ(auth_state.authmethod, &auth_state.auth_config[2]);
    for (int n : {1, 2, 15}) {
        EXPECT_EQ(auth_state.auth_config[n].auth, &sha1Ops) << n;
        EXPECT_EQ(auth_state.auth_config[n].authname, "sha1") << n;
    }
    EXPECT_EQ(auth_state.auth_config[1].key, "one");
    // The key ends at the first blank, so "fifteen with words" is stored as "fifteen".
    EXPECT_EQ(auth_state.auth_config[15].key, "fifteen");
    // Slots are indexed by the key number itself, and no line here filled slot 0.
    EXPECT_EQ(auth_state.auth_config[0].auth, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(cvha::AUTHKEYS, &st), 0);
    // The file's modification time is kept along with the keys.
    EXPECT_EQ(auth_state.auth_time, st.st_mtime);

    // A reread replaces every slot.
    ASSERT_EQ(load_keys("auth 1\n1 sha1 other\n"), 1);
    EXPECT_EQ(auth_state.auth_config[2].auth, nullptr);
    EXPECT_EQ(auth_state.auth_config[1].key, "other");
}

// A refused line of a key file is named by its number: its text may be a key.
TEST_F(Auth, RefusedLinesNeverLogTheirText) {
    EXPECT_EQ(load_keys("auth 1\nsha1 TopSecretKey\nanotherSecret\n1 sha1 key1\n"), 0);
    std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("Auth line [line 2] is invalid."), std::string::npos);
    EXPECT_NE(log.find("Invalid auth line [line 3]"), std::string::npos);
    EXPECT_EQ(log.find("TopSecretKey"), std::string::npos);
    EXPECT_EQ(log.find("anotherSecret"), std::string::npos);
}

TEST_F(Auth, SignsTheClassicTextWithoutAuth) {
    ASSERT_EQ(load_keys("auth 1\n1 md5 k3y\n"), 1);
    ha_msg_ptr m = status_msg();
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    const char* auth = cl_get_string(m.get(), F_AUTH);
    ASSERT_NE(auth, nullptr);
    // The token is the key number, a space and the digest. The digest covers one name=value line
    // per field, in the order added, with the auth field left out.
    std::string expected = "1 " + hmac_hex("k3y", "t=status\nsrc=node1\nts=6762a1b0\nst=active\n");
    EXPECT_EQ(std::string(auth), expected);

    // Signing again replaces the field and covers the same text.
    ha_msg_mod(m.get(), F_AUTH, "9 junk");
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    EXPECT_EQ(std::string(cl_get_string(m.get(), F_AUTH)), expected);
    EXPECT_EQ(cl_msg_remove(m.get(), F_AUTH), HA_OK);
    EXPECT_EQ(cl_get_string(m.get(), F_AUTH), nullptr);
    EXPECT_TRUE(isauthentic(m.get()) == FALSE);
}

TEST_F(Auth, MissingControlFieldsAreLoggedButSigned) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 k\n"), 1);
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "x");
    EXPECT_EQ(add_msg_auth(m.get()), 1);
    // Only the type is set, so the sender shows up as <?> in the warning. The warning does not
    // stop the signing, and the message still verifies.
    EXPECT_NE(cvha_test::log_text().find("add_msg_auth: missing from/ts/type:  from <?>"), std::string::npos);
    EXPECT_TRUE(isauthentic(m.get()));
}

TEST_F(Auth, AnyChangeOutsideAuthFailsTheCheck) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 k\n"), 1);
    ha_msg_ptr signed_msg = status_msg();
    ASSERT_EQ(add_msg_auth(signed_msg.get()), 1);
    ASSERT_TRUE(isauthentic(signed_msg.get()));
    for (const char* field : {F_TYPE, F_ORIG, F_TIME, F_STATUS}) {
        // Each round changes a fresh copy, so only one field differs from what was signed.
        ha_msg_ptr m(ha_msg_copy(signed_msg.get()));
        std::string value = cl_get_string(m.get(), field);
        // Flips the lowest bit of the last character, which keeps the length the same: "node1"
        // becomes "node0" and "active" becomes "activd".
        value.back() ^= 1;
        ASSERT_EQ(ha_msg_mod(m.get(), field, value.c_str()), HA_OK);
        EXPECT_FALSE(isauthentic(m.get())) << field;
    }
    ha_msg_ptr added(ha_msg_copy(signed_msg.get()));
    ha_msg_add(added.get(), "extra", "1");
    EXPECT_FALSE(isauthentic(added.get()));
    ha_msg_ptr digest_changed(ha_msg_copy(signed_msg.get()));
    std::string token = cl_get_string(digest_changed.get(), F_AUTH);
    // Picks a digit that is certain to differ from the present one while staying valid hex.
    token.back() = token.back() == '0' ? '1' : '0';
    ha_msg_mod(digest_changed.get(), F_AUTH, token.c_str());
    EXPECT_FALSE(isauthentic(digest_changed.get()));
    ha_msg_ptr padded(ha_msg_copy(signed_msg.get()));
    // The right digest with one digit too many. A comparison that stopped after the 40 computed
    // digits would accept it.
    ha_msg_mod(padded.get(), F_AUTH, (std::string(cl_get_string(signed_msg.get(), F_AUTH)) + "0").c_str());
    EXPECT_FALSE(isauthentic(padded.get()));
}

TEST_F(Auth, PeersWithOtherKeys) {
    // The sender's current key is 2; the receiver uses 1 but holds the same slot 2.
    ASSERT_EQ(load_keys("auth 2\n1 sha1 alpha\n2 sha1 beta\n"), 1);
    ha_msg_ptr m = status_msg();
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    EXPECT_EQ(std::string(cl_get_string(m.get(), F_AUTH)).substr(0, 2), "2 ");
    ASSERT_EQ(load_keys("auth 1\n1 sha1 alpha\n2 sha1 beta\n"), 1);
    // The slot is chosen by the number in the token, not by the receiver's own current key. This
    // lets nodes move to a new key one at a time, provided they all hold it already.
    EXPECT_TRUE(isauthentic(m.get()));
    // Same number, another key text: refused.
    ASSERT_EQ(load_keys("auth 1\n1 sha1 alpha\n2 sha1 gamma\n"), 1);
    EXPECT_FALSE(isauthentic(m.get()));
    // The sender's slot is empty here.
    ASSERT_EQ(load_keys("auth 1\n1 sha1 alpha\n"), 1);
    EXPECT_FALSE(isauthentic(m.get()));
    EXPECT_NE(cvha_test::log_text().find("Invalid authentication type [2] in message!"), std::string::npos);
}

TEST_F(Auth, BadTokens) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 k\n"), 1);
    struct Case {
        const char* token;  // null: no auth field
        const char* logged;
    };
    // The first four tokens do not yield both a number and a digest, so the token itself is
    // reported. The last three do, but their numbers name no usable slot, so the number is
    // reported instead. Zero is refused like 16 and -1.
    const Case cases[] = {
        {nullptr, "Bad/invalid auth token, authtoken="},
        {"", "Bad/invalid auth token, authtoken="},
        {"1", "Bad/invalid auth token, authtoken="},
        {"x 0123", "Bad/invalid auth token, authtoken="},
        {"16 effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "Invalid authentication type [16] in message!"},
        {"-1 effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "Invalid authentication type [-1] in message!"},
        {"0 effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", "Invalid authentication type [0] in message!"},
    };
    for (const Case& c : cases) {
        cvha_test::capture_log();
        // Clears the state kept about refusal lines between cases, so that each case is judged on
        // its own logging.
        reset_auth_refusal_lines();
        ha_msg_ptr m = status_msg();
        if (c.token != nullptr) ha_msg_add(m.get(), F_AUTH, c.token);
        EXPECT_FALSE(isauthentic(m.get())) << (c.token ? c.token : "(none)");
        EXPECT_NE(cvha_test::log_text().find(c.logged), std::string::npos) << (c.token ? c.token : "(none)");
    }
    // log_badpack off quietens the token warning only.
    set_log_badpack(false);
    reset_auth_refusal_lines();
    cvha_test::capture_log();
    ha_msg_ptr m = status_msg();
    // The message is still refused; the setting affects the logging and not the verdict.
    EXPECT_FALSE(isauthentic(m.get()));
    EXPECT_EQ(cvha_test::log_text().find("Bad/invalid auth token"), std::string::npos);
}

// A failed check never shows the digest it computed, nor the key.
TEST_F(Auth, FailedCheckLogsNoDigestAndNoKey) {
    // Debug output is turned up because that is where a digest or key would most likely appear.
    // The "Packet authenticated" check below confirms that such lines really reach the captured
    // log.
    debug_level = 3;
    ASSERT_EQ(load_keys("auth 1\n1 sha1 VerySecretKey\n"), 1);
    ha_msg_ptr m = status_msg();
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    std::string good = cl_get_string(m.get(), F_AUTH);
    ASSERT_TRUE(isauthentic(m.get()));
    EXPECT_NE(cvha_test::log_text().find("Packet authenticated"), std::string::npos);
    ha_msg_mod(m.get(), F_AUTH, "1 0000000000000000000000000000000000000000");
    EXPECT_FALSE(isauthentic(m.get()));
    std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("Packet failed authentication check"), std::string::npos);
    // Skips the leading "1 " so that the search is for the digest alone.
    EXPECT_EQ(log.find(good.substr(2)), std::string::npos);
    EXPECT_EQ(log.find("VerySecretKey"), std::string::npos);
}

TEST_F(Auth, LargeMessagesSignAndCheck) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 k\n"), 1);
    ha_msg_ptr m = status_msg();
    std::string big(20000, 'q');
    ha_msg_add(m.get(), "payload", big.c_str());
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    EXPECT_TRUE(isauthentic(m.get()));
    // Changes only the last of the 20000 bytes, which shows that the digest covers the value to
    // its end and not just a first part of it.
    big[19999] = 'r';
    ha_msg_mod(m.get(), "payload", big.c_str());
    EXPECT_FALSE(isauthentic(m.get()));
}

TEST_F(Auth, NoCurrentKeyCannotSign) {
    ha_msg_ptr m = status_msg();
    EXPECT_EQ(add_msg_auth(m.get()), 0);
    EXPECT_EQ(cl_get_string(m.get(), F_AUTH), nullptr);
}

TEST_F(Auth, RereadOnChangeFlag) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 old\n"), 1);
    // The file on disk now differs from the keys in memory; these stay in use until the flag asks
    // for a reread.
    cvha_test::write_file(cvha::AUTHKEYS, "auth 3\n3 sha1 new\n", 0600);
    check_auth_change();  // flag not set: nothing read
    EXPECT_EQ(auth_state.authnum, 1);
    auth_state.rereadauth = 1;
    ha_msg_ptr m = status_msg();
    // Signing does the pending reread first, so this very message already carries key number 3.
    ASSERT_EQ(add_msg_auth(m.get()), 1);
    EXPECT_EQ(auth_state.rereadauth, 0);
    EXPECT_EQ(auth_state.authnum, 3);
    EXPECT_EQ(std::string(cl_get_string(m.get(), F_AUTH)).substr(0, 2), "3 ");
}

TEST_F(Auth, FailedRereadEndsTheProcess) {
    ASSERT_EQ(load_keys("auth 1\n1 sha1 old\n"), 1);
    chmod(cvha::AUTHKEYS, 0644);
    auth_state.rereadauth = 1;
    // The statement runs in a child process. If add_msg_auth returned, the child would leave with
    // status 0 and the expected status 1 would not be met.
    EXPECT_EXIT(
        {
            ha_msg_ptr m = status_msg();
            (void)add_msg_auth(m.get());  // exits inside on the failed reread
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    // The parent's flag is untouched; the child's log says why it ended.
    EXPECT_NE(cvha_test::log_text().find("Authentication reparsing error, exiting."), std::string::npos);
}

// The master goes on after a failed reread (its orderly shutdown must run to
// its end): the keys in force stay, and the flag is not left set to fail again
// on every message.
TEST_F(Auth, FailedRereadKeepsTheKeysInForce) {
    // Being static, the counter can be used in the handler below without a capture.
    static int failures = 0;
    failures = 0;
    // Returning true tells the reread code to carry on with the old keys instead of ending the
    // process.
    set_auth_reparse_failure_handler([] {
        ++failures;
        return true;
    });
    ASSERT_EQ(load_keys("auth 1\n1 sha1 old\n"), 1);
    struct Case {
        const char* what;
        const char* content;
        int mode;
    };
    // Each file contains a well-formed key 2, yet none of it may take effect: a reread replaces
    // the keys completely or not at all.
    const Case cases[] = {
        {"readable by others", "auth 2\n2 sha1 new\n", 0644},
        {"a refused line beside a good key", "auth 2\n2 sha1 new\nbogus line\n", 0600},
        {"no key for the number in force", "auth 3\n2 sha1 new\n", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        failures = 0;
        cvha_test::write_file(cvha::AUTHKEYS, c.content, c.mode);
        // Sets the mode explicitly, because the file already exists from load_keys and the first
        // case depends on 0644 being in force.
        chmod(cvha::AUTHKEYS, static_cast<mode_t>(c.mode));
        auth_state.rereadauth = 1;
        ha_msg_ptr m = status_msg();
        ASSERT_EQ(add_msg_auth(m.get()), 1);
        EXPECT_EQ(std::string(cl_get_string(m.get(), F_AUTH)).substr(0, 2), "1 ");
        EXPECT_TRUE(isauthentic(m.get()));
        // One failure for both the signing and the check: the flag was cleared by the first
        // attempt, so the second call did not try again.
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(auth_state.rereadauth, 0);
        EXPECT_EQ(auth_state.authnum, 1);
    }
    // The wording is the same as when the process does end, so this line in a log does not prove
    // that it exited.
    EXPECT_NE(cvha_test::log_text().find("Authentication reparsing error, exiting."), std::string::npos);
    // The handler is global; left in place it would keep FailedRereadEndsTheProcess from exiting
    // if that test ran later.
    set_auth_reparse_failure_handler(nullptr);
}

TEST_F(Auth, NetstringHook) {
    ASSERT_EQ(load_keys("auth 2\n1 sha1 one\n2 sha1 two\n"), 1);
    const std::string text = "###\n6:(0)t=x,%%%\n";
    char out[64];
    // A number of -1 asks for the key in force. The return value is the number of the key used,
    // here 2, which the caller needs because it did not choose one.
    EXPECT_EQ(netstring_auth_hook(-1, text.data(), text.size(), out, sizeof out), 2);
    EXPECT_EQ(std::string(out), hmac_hex("two", text));
    EXPECT_EQ(netstring_auth_hook(1, text.data(), text.size(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), hmac_hex("one", text));
    // Zero means there is no such key, whether the number is out of range (16) or its slot is
    // empty (5).
    EXPECT_EQ(netstring_auth_hook(16, text.data(), text.size(), out, sizeof out), 0);
    EXPECT_EQ(netstring_auth_hook(5, text.data(), text.size(), out, sizeof out), 0);
    // The key exists, but 40 bytes leave no room for the terminator. This has its own result, -2,
    // so it can be told apart from a missing key.
    EXPECT_EQ(netstring_auth_hook(1, text.data(), text.size(), out, 40), -2);
    std::string log = cvha_test::log_text();
    EXPECT_NE(log.find("sha1"), std::string::npos);
    EXPECT_EQ(log.find("one"), std::string::npos) << log;
    auth_state = auth_settings{};
    // With no key in force, asking for the current one gives 0 as well.
    EXPECT_EQ(netstring_auth_hook(-1, text.data(), text.size(), out, sizeof out), 0);
}

// Through the message library, in both wire formats: what one node sends,
// another with the same key accepts, and a changed byte or key is refused.
TEST_F(Auth, WireFormatsThroughTheMessageLibrary) {
    install_msg_auth_hooks();
    for (cl_msgfmt format : {MSGFMT_NVPAIR, MSGFMT_NETSTRING}) {
        SCOPED_TRACE(format == MSGFMT_NVPAIR ? "classic" : "netstring");
        cl_set_msg_format(format);
        ASSERT_EQ(load_keys("auth 1\n1 sha1 shared\n"), 1);
        ha_msg_ptr m = status_msg();
        // The classic writer adds no signature, so the message must be signed beforehand. In the
        // netstring format the signature is written by msg2wirefmt itself through the installed
        // hooks.
        if (format == MSGFMT_NVPAIR) {
            ASSERT_EQ(add_msg_auth(m.get()), 1);
        }
        size_t len = 0;
        // msg2wirefmt always writes netstring; the classic text comes from msg2wirefmt_noac.
        std::unique_ptr<char, decltype(&free)> wire(
            format == MSGFMT_NVPAIR ? msg2wirefmt_noac(m.get(), &len) : msg2wirefmt(m.get(), &len), free);
        ASSERT_TRUE(wire);
        std::string packet(wire.get(), len);
        // rfind with position 0 matches only at the start, so this tests the packet's prefix.
        EXPECT_EQ(packet.rfind(format == MSGFMT_NVPAIR ? MSG_START : MSG_START_NETSTRING, 0), 0u) << packet;

        ha_msg_ptr back(wirefmt2msg(packet.data(), packet.size(), MSG_NEEDAUTH));
        ASSERT_TRUE(back);
        EXPECT_STREQ(cl_get_string(back.get(), F_STATUS), "active");

        std::string tampered = packet;
        size_t at = tampered.find("active");
        ASSERT_NE(at, std::string::npos);
        // Replaces one byte by another, so the lengths inside a netstring packet remain correct
        // and the refusal comes from the signature, not from the framing.
        tampered[at] = 'A';
        EXPECT_FALSE(ha_msg_ptr(wirefmt2msg(tampered.data(), tampered.size(), MSG_NEEDAUTH)));

        if (format == MSGFMT_NETSTRING) {
            // The signature names a key number this node cannot have.
            size_t sig = packet.rfind("42:1 ");
            ASSERT_NE(sig, std::string::npos);
            // Key number 16 has two digits, so the length grows to 43 and the framing stays valid.
            // The offset of 5 skips the old "42:1 ".
            std::string renumbered = packet.substr(0, sig) + "43:16 " + packet.substr(sig + 5);
            EXPECT_FALSE(ha_msg_ptr(wirefmt2msg(renumbered.data(), renumbered.size(), MSG_NEEDAUTH)));
        }

        // The number is still 1 but the key text differs, so the untouched packet must now be
        // refused.
        ASSERT_EQ(load_keys("auth 1\n1 sha1 another\n"), 1);
        EXPECT_FALSE(ha_msg_ptr(wirefmt2msg(packet.data(), packet.size(), MSG_NEEDAUTH)));
    }
}

}  // namespace
