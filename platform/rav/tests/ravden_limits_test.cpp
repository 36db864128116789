// ravden against peers that do not play by the protocol: fields longer than
// their cap, a large announced field that never comes, a peer that sends
// slowly; and the cluster key read as the daemon reads it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/rav/tests/rav_harness.h"

namespace {

constexpr const char* ADDR = "127.0.0.4";

// A raw connection that has read ravden's greeting.
rav::Fd greeted() {
    sockaddr_storage sa{};
    socklen_t len = 0;
    EXPECT_TRUE(rav::make_sockaddr(ADDR, rav::RAVDEN_PORT, sa, len));
    rav::Fd fd(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len), 0);
    rav::set_timeout(fd.get(), 120);  // only a bound: ravden is expected to close first
    std::vector<std::string> hello;
    EXPECT_TRUE(rav::read_fields(fd.get(), 2, hello));
    return fd;
}

std::string header(std::uint32_t len) {
    const std::uint32_t be = htonl(len);
    return std::string(reinterpret_cast<const char*>(&be), sizeof be);
}

// True when ravden closed the connection (end of stream, not a time-out).
bool closed_by_server(int fd) {
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (in >> word) {
        if (word == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
    }
    return -1;
}

class RavdenLimits : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        rav_test::write_authkeys("cluster-secret");
        d_.start(ADDR);
    }
    rav_test::Ravden d_;
};

TEST_F(RavdenLimits, FieldAboveItsCapEndsTheRequest) {
    // op, client nonce, command, mode, data, code: each announced too long.
    const std::vector<std::string> before = {"exec", std::string(rav::NONCE_LEN, 'n'), "true", ""};
    const std::uint32_t too_long[] = {1u << 20, rav::NONCE_LEN + 1, 1u << 20, 1u << 20, (64u << 20) + 1,
                                      1u << 20};
    for (std::size_t i = 0; i < 6; ++i) {
        rav::Fd fd = greeted();
        std::string out;
        for (std::size_t k = 0; k < i; ++k) rav::put_field(out, k < before.size() ? before[k] : "");
        out += header(too_long[i]);
        ASSERT_TRUE(rav::write_all(fd.get(), out));
        EXPECT_TRUE(closed_by_server(fd.get())) << "field " << i;
    }
}

TEST_F(RavdenLimits, AnnouncedDataIsNotAllocatedBeforeItArrives) {
    rav::Fd fd = greeted();
    std::string out;
    for (const std::string& f : {std::string("put"), std::string(rav::NONCE_LEN, 'n'), std::string("/x"),
                                 std::string("644")}) {
        rav::put_field(out, f);
    }
    out += header(60u << 20) + "a few bytes";
    ASSERT_TRUE(rav::write_all(fd.get(), out));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // lets a wrong reader allocate
    // The serving child: the largest of the server's children (the probe
    // connection of the start may have left one that is ending).
    long serving = -1;
    for (int i = 0; i < 200 && serving < 0; ++i) {
        std::ifstream kids("/proc/" + std::to_string(d_.pid()) + "/task/" + std::to_string(d_.pid()) +
                           "/children");
        pid_t child = -1;
        while (kids >> child) serving = std::max(serving, rss_kb(child));
        if (serving < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long server = rss_kb(d_.pid());
    ASSERT_GT(server, 0);
    ASSERT_GT(serving, 0);
    EXPECT_LT(serving - server, 30 * 1024) << "the child holds the announced 60 MiB";
}

TEST_F(RavdenLimits, SlowSenderMeetsOneDeadlinePerRequest) {
    rav::Fd fd = greeted();
    // One byte every two seconds never trips a per-read time-out; the whole
    // request still has to arrive within ravden's deadline.
    std::string out;
    rav::put_field(out, "exec");
    rav::put_field(out, std::string(rav::NONCE_LEN, 'n'));
    rav::put_field(out, std::string(200, 'c'));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    bool closed = false;
    for (std::size_t i = 0; i < out.size() && std::chrono::steady_clock::now() < end; ++i) {
        if (send(fd.get(), &out[i], 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, 2000) == 1) {
            closed = closed_by_server(fd.get());
            break;
        }
    }
    EXPECT_TRUE(closed);
}

TEST_F(RavdenLimits, KeyWithBlanksIsCutAsTheDaemonCutsIt) {
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 cluster secret\n", 0600);
    std::string why;
    EXPECT_EQ(rav::load_cluster_key(cvha::AUTHKEYS, &why).value_or("(none) " + why), "cluster");
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 a\n16 sha1 b\n", 0600);
    EXPECT_FALSE(rav::load_cluster_key(cvha::AUTHKEYS, &why));
}

}  // namespace
