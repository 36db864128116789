// The read child's check of a received packet: a malformed frame is dropped
// and counted, with one line per sender and interval that names the sender
// and never shows the packet; log_badpack off keeps the count, not the line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "commd/media.h"
#include "commd/tests/test_log.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(MediumPacketCheck, MalformedPacketsAreDroppedCountedAndLoggedOncePerSender) {
    cvha_test::capture_log();
    set_log_badpack(true);
    comm_medium mp;
    mp.name = "eth0";
    mp.type = "ucast";
    auto from = [&](const char* addr) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&mp.rfrom);
        sin->sin_family = AF_INET;
        inet_pton(AF_INET, addr, &sin->sin_addr);
        mp.rfromlen = sizeof(sockaddr_in);
    };
    const std::string good = "###\n9:(0)t=test,%%%\n42:1 0123456789abcdef0123456789abcdef01234567,";
    const std::string bad = "###\n3:xyz,%%%\n";
    from("192.0.2.3");
    EXPECT_TRUE(medium_packet_ok(&mp, good.data(), good.size()));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(medium_packet_ok(&mp, bad.data(), bad.size()));
    from("192.0.2.4");
    EXPECT_FALSE(medium_packet_ok(&mp, bad.data(), bad.size()));
    // Without its digest a netstring packet is dropped too: the library would dump it.
    const std::string unsigned_pkt = good.substr(0, good.find("%%%\n") + 4);
    EXPECT_FALSE(medium_packet_ok(&mp, unsigned_pkt.data(), unsigned_pkt.size()));
    EXPECT_EQ(mp.rdropped, 102u);

    const std::string log = cvha_test::log_text();
    // One line each (the test log takes every line twice: log and debug file).
    EXPECT_NE(log.find("Dropped a malformed packet from 192.0.2.3 on ucast eth0: field without type (1 so far)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Dropped a malformed packet from 192.0.2.4 on ucast eth0: field without type (101 so far)"),
              std::string::npos)
        << log;
    EXPECT_EQ(count(log, "Dropped a malformed packet"), 2 * count(log, "Dropped a malformed packet from 192.0.2.3"));
    EXPECT_EQ(log.find("(2 so far)"), std::string::npos);
    EXPECT_EQ(log.find("xyz"), std::string::npos);

    set_log_badpack(false);
    cvha_test::capture_log();
    from("192.0.2.5");
    EXPECT_FALSE(medium_packet_ok(&mp, bad.data(), bad.size()));
    EXPECT_EQ(mp.rdropped, 103u);
    EXPECT_EQ(cvha_test::log_text().find("Dropped"), std::string::npos);
    set_log_badpack(true);
}

}  // namespace
