// The wire form the send path and retransmissions share: the configured
// message format, except where the message library must use netstring; a
// receiver takes both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/send.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// Sender and receiver run in one process and share one global message format, so the test plays
// each side in turn by switching it. The key loaded in SetUp serves both, which is why a packet
// signed by one side verifies on the other.
class WireFormat : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        auth_state = auth_settings{};
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 shared\n", 0600);
        ASSERT_EQ(parse_authfile(), 1);
        install_msg_auth_hooks();
    }
    // The format is global to the process, so it goes back to classic for whatever test runs next.
    void TearDown() override { use_format(false); }

    // Sets the daemon's flag and the message library's format together, so that the two cannot
    // disagree.
    static void use_format(bool netstring) {
        netstring_format = netstring ? 1 : 0;
        cl_set_msg_format(netstring ? MSGFMT_NETSTRING : MSGFMT_NVPAIR);
    }
};

ha_msg_ptr status_msg(bool nested) {
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "status");
    ha_msg_add(m.get(), F_ORIG, "n1");
    ha_msg_add(m.get(), F_SEQ, "1f");
    if (nested) {
        ha_msg_ptr inner = cvha::make_ha_msg();
        ha_msg_add(inner.get(), "k", "v");
        ha_msg_addstruct(m.get(), "inner", inner.get());
    }
    return m;
}

TEST_F(WireFormat, ConfiguredFormatUnlessTheLibraryNeedsNetstring) {
    struct Case {
        const char* name;
        bool netstring_configured;
        bool nested;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"classic", false, false, ">>>\n", "<<<\n"},
        {"netstring configured", true, false, "###\n", "%%%\n"},
        {"nested message under classic", false, true, "###\n", "%%%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_format(c.netstring_configured);
        ha_msg_ptr m = status_msg(c.nested);
        // Classic messages carry their own signature (add_control_msg_fields).
        if (!c.netstring_configured && !c.nested) {
            // The netstring cases are not signed here yet must still pass MSG_NEEDAUTH below, so
            // their signature has to come from msg2wire.
            ASSERT_EQ(add_msg_auth(m.get()), 1);
        }
        size_t len = 0;
        const cvha::wire_text wire = cvha::msg2wire(m.get(), &len);
        ASSERT_TRUE(wire);
        const std::string packet(wire.get(), len);
        // Searching backwards from position 0 can match only at the very start; the end mark may
        // stand anywhere in the packet.
        EXPECT_EQ(packet.rfind(c.start, 0), 0u) << packet;
        EXPECT_NE(packet.find(c.end), std::string::npos) << packet;

        // A node of either format takes it, signature checked.
        for (bool receiver_netstring : {false, true}) {
            // The packet is already built, so this changes only how it is read: three cases times
            // two receivers give six decodes.
            use_format(receiver_netstring);
            ha_msg_ptr back(wirefmt2msg(packet.data(), packet.size(), MSG_NEEDAUTH));
            ASSERT_TRUE(back) << "receiver netstring=" << receiver_netstring;
            EXPECT_STREQ(ha_msg_value(back.get(), F_SEQ), "1f");
        }
    }
}

}  // namespace
