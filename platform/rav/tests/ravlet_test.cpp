// ravlet and ravden on loopback inside the sandbox: commands and their exit
// status, unreachable servers, the cluster key, refused peers and addresses,
// and file copies both ways.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/rav/tests/rav_harness.h"

namespace {

using cvha_test::read_file;
using cvha_test::write_file;

// Runs the installed ravlet program through a shell against ravden servers on local addresses and
// judges it by standard output and exit status. Each test starts from a reset sandbox with one
// shared key and two temporary directories, which serve as server file roots or hold a marker file
// that shows whether a command ran. Where a wrongly signed request is needed, RawSession speaks
// the protocol itself. Its open must come first, since it reads the nonce that the request's mac
// covers; the request is then written and answered tells whether a reply came.
struct Result {
    std::string out;
    int status;
};

// popen hands the line to a shell, so each argument is quoted to arrive as one word. Without this,
// `$$` or `$HOME` in a test command would be expanded here and not by the shell on the server's
// side. The quoted text belongs to the caller and is freed once copied.
std::string q(const std::string& s) {
    gchar* quoted = g_shell_quote(s.c_str());
    std::string r(quoted);
    g_free(quoted);
    return r;
}

Result ravlet(const std::vector<std::string>& args) {
    std::string cmd = cvha::RAVLET_BIN;
    for (const auto& a : args) cmd += " " + q(a);
    cmd += " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reading goes on to end of file before pclose, so a long output cannot leave ravlet blocked
    // on a full pipe. Appending by count keeps zero bytes.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // pclose gives a wait status, not an exit code. A run ended by a signal becomes -1, which no
    // real exit status (0 to 255) can equal.
    return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

class RavletTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        rav_test::install_ravlet();
        rav_test::write_authkeys("cluster-secret");
        root2_ = cvha_test::make_temp_dir();
        root3_ = cvha_test::make_temp_dir();
    }
    std::string root2_, root3_;
};

TEST_F(RavletTest, CommandOutputAndStatusComeBack) {
    rav_test::Ravden d;
    d.start("127.0.0.2");
    struct Case {
        std::string cmd, out;
        int status;
    } cases[] = {
        {"echo hello; echo world", "hello\nworld\n", 0},
        {"echo partial; exit 7", "partial\n", 7},
        {"kill -9 $$", "", 128 + 9},
        {"echo \"a'b\" '$HOME' `echo x`", "a'b $HOME x\n", 0},
    };
    // In the third case the remote shell kills itself with signal 9, and ravlet must report 128 +
    // 9 = 137 while exiting normally itself. The fourth mixes both quote kinds and backquotes, so
    // it fails if any layer on the way expands or strips them.
    for (const auto& c : cases) {
        Result r = ravlet({"-g", c.cmd, "127.0.0.2"});
        EXPECT_EQ(r.out, c.out) << c.cmd;
        EXPECT_EQ(r.status, c.status) << c.cmd;
    }
    // Large output arrives whole.
    Result big = ravlet({"-g", "head -c 300000 /dev/zero | tr '\\0' a", "127.0.0.2"});
    // At 4096 bytes a buffer this takes at least 74 reads here. Only the length is compared.
    EXPECT_EQ(big.out.size(), 300000u);
}

TEST_F(RavletTest, UnreachableIs200AndNextAddressIsTried) {
    EXPECT_EQ(ravlet({"-g", "true", "127.0.0.2"}).status, 200);
    rav_test::Ravden d;
    d.start("127.0.0.3");
    Result r = ravlet({"-g", "echo here", "127.0.0.2", "127.0.0.3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "here\n");
    d.stop();
    // The address that has just served a command gives 200 once its server is stopped, so the
    // status follows the server and not the address.
    EXPECT_EQ(ravlet({"-g", "true", "127.0.0.3"}).status, 200);
}

TEST_F(RavletTest, KeyFileMustBeRootsAlone) {
    rav_test::Ravden d;
    d.start("127.0.0.2");
    // The secret stays the same and only the mode changes, so a refusal can come only from the
    // file being readable by others.
    rav_test::write_authkeys("cluster-secret", 0644);
    const std::string marker = root2_ + "/ran";
    EXPECT_EQ(ravlet({"-g", "touch " + marker, "127.0.0.2"}).status, 200);
    // The missing marker shows that the command did not run at all, which the status alone would
    // not prove.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// A hand-made client: the server's hello, then a request signed with key.
struct RawSession {
    rav::Fd fd;
    std::string snonce;
    // False covers a failed bind or connect as well as a server that closes without its hello. An
    // empty source leaves the choice of local address to the kernel.
    bool open(const std::string& address, const std::string& source = "") {
        sockaddr_storage sa{};
        socklen_t len = 0;
        rav::make_sockaddr(address, rav::RAVDEN_PORT, sa, len);
        fd.reset(socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!source.empty()) {
            sockaddr_storage src{};
            socklen_t slen = 0;
            // Port 0 lets the kernel pick a free source port; only the address matters to the
            // test.
            rav::make_sockaddr(source, 0, src, slen);
            if (bind(fd.get(), reinterpret_cast<sockaddr*>(&src), slen) != 0) return false;
        }
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) return false;
        rav::set_timeout(fd.get(), 10);
        std::vector<std::string> hello;
        if (!rav::read_fields(fd.get(), 2, hello)) return false;
        snonce = hello[1];
        return true;
    }
    // The nonce to sign for is a parameter, not taken from snonce, so that a test can send a
    // request over one connection that was signed for another.
    std::string request(const std::string& key, const std::string& cmd, const std::string& for_nonce,
                        const std::string& cnonce) {
        std::string out;
        for (const auto& f : {std::string(rav::OP_EXEC), cnonce, cmd, std::string(), std::string()}) {
            rav::put_field(out, f);
        }
        // The mac covers the server's nonce followed by the same five fields in the order sent.
        // The nonce itself is not put in the message, so the server has to check against the one
        // it issued.
        rav::put_field(out, rav::mac(key, "ravlet-request",
                                     {for_nonce, rav::OP_EXEC, cnonce, cmd, "", ""}));
        return out;
    }
    // True when the server answered at all.
    bool answered() {
        std::vector<std::string> reply;
        return rav::read_fields(fd.get(), 4, reply);
    }
};

TEST_F(RavletTest, WrongKeyOrReplayedRequestRunsNothing) {
    rav_test::Ravden d;
    d.start("127.0.0.2");
    const std::string marker = root2_ + "/ran";
    const std::string cmd = "touch " + marker;
    // All three requests share this client nonce, so the differing outcomes come from the key and
    // the server's nonce.
    const std::string cnonce = rav::make_nonce();

    RawSession wrong;
    ASSERT_TRUE(wrong.open("127.0.0.2"));
    // Signed for the right session nonce, so the key is the only thing wrong.
    ASSERT_TRUE(rav::write_all(wrong.fd.get(), wrong.request("not-the-key", cmd, wrong.snonce, cnonce)));
    EXPECT_FALSE(wrong.answered());

    // A request signed for one session is refused in the next.
    RawSession first;
    ASSERT_TRUE(first.open("127.0.0.2"));
    // Built now but sent only at the end; the first session stays open meanwhile.
    const std::string captured = first.request("cluster-secret", "true", first.snonce, cnonce);
    RawSession replay;
    ASSERT_TRUE(replay.open("127.0.0.2"));
    std::string replayed = replay.request("cluster-secret", cmd, first.snonce, cnonce);
    ASSERT_TRUE(rav::write_all(replay.fd.get(), replayed));
    EXPECT_FALSE(replay.answered());
    // Both refused requests carried the same touch command, so one look at the marker covers them
    // both.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);

    // The genuine request in its own session runs.
    ASSERT_TRUE(rav::write_all(first.fd.get(), captured));
    EXPECT_TRUE(first.answered());
}

TEST_F(RavletTest, ListensOnlyOnClusterAddressesAndServesOnlyClusterPeers) {
    // With both addresses on the loopback device, one machine can play a cluster peer and an
    // outsider.
    ASSERT_EQ(std::system("ip addr add 198.51.100.1/32 dev lo && ip addr add 203.0.113.5/32 dev lo"), 0);
    // The host name matches the first node line below, whose address is the one the server should
    // listen on.
    ASSERT_EQ(sethostname("n1", 2), 0);
    write_file(cvha::HA_CF, "node n1 198.51.100.1\nnode n2 198.51.100.2\n");
    rav_test::Ravden d;
    d.start_from_hacf("198.51.100.1");
    EXPECT_FALSE(rav_test::can_connect("127.0.0.1"));

    RawSession from_cluster, from_outside;
    EXPECT_TRUE(from_cluster.open("198.51.100.1", "198.51.100.1"));
    // The destination is the same as in the line before; only the source address differs, and it
    // belongs to no node line.
    EXPECT_FALSE(from_outside.open("198.51.100.1", "203.0.113.5"));
    d.stop();
    std::system("ip addr del 198.51.100.1/32 dev lo; ip addr del 203.0.113.5/32 dev lo");
}

TEST_F(RavletTest, FilesAreSentAndFetched) {
    rav_test::Ravden d2, d3;
    d2.start("127.0.0.2", root2_);
    d3.start("127.0.0.3", root3_);
    std::filesystem::create_directories(root2_ + "/etc/ha.d");
    std::filesystem::create_directories(root3_ + "/etc/ha.d");
    // The explicit length, 9 + 1 + 7 = 17, keeps the zero byte at which a plain C string would
    // end. The text also ends without a newline, so a copy that works by lines would show.
    const std::string content = std::string("line one\n\0binary\n", 17) + "last";
    write_file("/tmp/src.cf", content, 0600);

    Result r = ravlet({"-f", "/tmp/src.cf", "127.0.0.2:/etc/ha.d/x.cf", "127.0.0.3:/etc/ha.d/x.cf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (const auto& root : {root2_, root3_}) {
        EXPECT_EQ(read_file(root + "/etc/ha.d/x.cf"), content);
        struct stat st {};
        ASSERT_EQ(stat((root + "/etc/ha.d/x.cf").c_str(), &st), 0);
        // The copy takes over the source's 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // Failed targets are named one a line: a stopped server, a missing directory.
    d3.stop();
    r = ravlet({"-f", "/tmp/src.cf", "127.0.0.2:/nodir/x.cf", "127.0.0.3:/etc/ha.d/x.cf",
                "127.0.0.2:/etc/ha.d/y.cf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "127.0.0.2\n127.0.0.3\n");
    EXPECT_EQ(read_file(root2_ + "/etc/ha.d/y.cf"), content);

    write_file(root2_ + "/etc/ha.d/peer.cf", "peer\n", 0640);
    r = ravlet({"-f", "127.0.0.2:/etc/ha.d/peer.cf", "/tmp/fetched"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("/tmp/fetched"), "peer\n");
    EXPECT_NE(ravlet({"-f", "127.0.0.2:/etc/ha.d/none", "/tmp/none"}).status, 0);
    EXPECT_NE(ravlet({"-f", "127.0.0.3:/etc/ha.d/peer.cf", "/tmp/none"}).status, 0);
    // Neither failed fetch, from a running server without the file or from a stopped one, may
    // leave a local file behind.
    EXPECT_NE(access("/tmp/none", F_OK), 0);
}

}  // namespace
