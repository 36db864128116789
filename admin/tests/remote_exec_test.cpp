// Commands run here, on one node and on every node; the ravden check; the
// tests whether the cluster software runs here or elsewhere.
#include "admin/remote_exec.h"

#include <sys/mount.h>

#include "admin/tests/admin_fixture.h"
#include "common/shellword.h"

namespace {

using admin_test::ClusterTest;
using cvha_test::read_file;
using cvha_test::write_file;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

using RemoteExecTest = ClusterTest;

TEST_F(RemoteExecTest, LocalRunGivesStatusAndCutOutput) {
    // outlen is a buffer size with room for a terminator: 4 keeps "abc" of "abcdef", and 1025
    // keeps 1024 characters. A command killed by a signal yields 128 plus the signal number, here
    // 137, as a shell reports it.
    struct Case {
        std::string cmd;
        std::size_t outlen;
        std::string out;
        int result;
    } cases[] = {
        {"echo hello", 100, "hello\n", 0},
        {"echo abcdef; exit 3", 4, "abc", 3},
        {"kill -9 $$", 10, "", 128 + 9},
        // Output beyond what is kept is still read: the command is not cut off.
        {"head -c 200000 /dev/zero | tr '\\0' x; echo done >&2; exit 0", 1025, std::string(1024, 'x'), 0},
    };
    for (const auto& c : cases) {
        std::string out = "old";
        EXPECT_EQ(com_execute_command_on_local(c.cmd, &out, c.outlen, 0, 0), c.result) << c.cmd;
        EXPECT_EQ(out, c.out) << c.cmd;
    }
    EXPECT_EQ(com_execute_command_on_local("", nullptr, 0, 0, 0), -1);
}

TEST_F(RemoteExecTest, LocalStartWaitsForTheInitScript) {
    ASSERT_EQ(mount("tmpfs", "/etc/init.d", "tmpfs", 0, "mode=0755"), 0);
    // The script succeeds only when asked for status while /tmp/running exists, so it reports the
    // software as running for both calls below.
    write_file(cvha::INIT_SCRIPT, "#!/bin/sh\n[ \"$1\" = status ] && [ -e /tmp/running ]\n", 0755);
    write_file("/tmp/running", "");
    EXPECT_EQ(com_execute_command_on_local("true", nullptr, 0, 1, 0), 0);
    testing::internal::CaptureStderr();
    // The start command itself fails, and a running status does not hide that: the result is -1,
    // not the 1 that false exits with.
    EXPECT_EQ(com_execute_command_on_local("false", nullptr, 0, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARN:start corvaneha failed on local node.\n");
    umount("/etc/init.d");
}

// A named node's exit status is returned unchanged. With an empty name each node's output and
// status replace those of the node before, so in the last call n2's 0 gives way to n3's 1, because
// only n2's root matches.
TEST_F(RemoteExecTest, RemoteRunsOnNamedNodeOrOnEveryOtherNode) {
    start_peers();
    std::string out;
    EXPECT_EQ(com_execute_command_on_remote("pwd; exit 4", nullptr, "n3", &out, 1024, 0), 4);
    // Remote commands start in the node's root directory, which is why pwd and the relative file
    // names below show where a command ran.
    EXPECT_EQ(out, roots_[1] + "\n");

    EXPECT_EQ(com_execute_command_on_remote("touch ran; pwd", nullptr, "", &out, 1024, 0), 0);
    EXPECT_TRUE(exists(on(2, "/ran")));
    EXPECT_TRUE(exists(on(3, "/ran")));
    EXPECT_FALSE(exists(local_ + "/ran"));
    EXPECT_EQ(out, roots_[1] + "\n");  // the last node's output

    // The last node decides.
    EXPECT_EQ(com_execute_command_on_remote("test \"$RAVDEN_ROOT\" = " + cvha::shell_quote(roots_[0]),
                                            nullptr, "", nullptr, 0, 0),
              1);
}

TEST_F(RemoteExecTest, NodesThatDoNotAnswerAreSkipped) {
    start_peers();
    // n4 comes last and has no address that answers. A run on every node passes over it and keeps
    // n2's 0, but naming it gives -1.
    write_file(cvha::HA_CF, "node n1 127.0.0.1\nnode n2 198.51.100.9 127.0.0.2\nnode n4 198.51.100.10\n");
    EXPECT_EQ(com_execute_command_on_remote("touch ran", nullptr, "", nullptr, 0, 0), 0);
    EXPECT_TRUE(exists(on(2, "/ran")));
    EXPECT_EQ(com_execute_command_on_remote("true", nullptr, "n4", nullptr, 0, 1), -1);
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "n4", 0), -1);
    n2_.stop();
    // A node that answers ping but whose ravden is down: ravlet's 200.
    EXPECT_EQ(com_execute_command_on_remote("true", nullptr, "n2", nullptr, 0, 0), 200);
}

TEST_F(RemoteExecTest, HostileValueRunsNothingButTheIntendedCommand) {
    start_peers();
    const std::string value = "a'b\"c $HOME `touch pwned1`; touch pwned2 $(touch pwned3) \\ end";
    // The caller quotes the value once, for one shell; the same string must then survive both the
    // local run and the trip to the peers without a further round of expansion.
    const std::string cmd = "printf %s " + cvha::shell_quote(value) + " > got";
    EXPECT_EQ(com_execute_command_on_cluster(cmd, nullptr, "", nullptr, 0, 0, 0), 0);
    for (const auto& dir : {local_, roots_[0], roots_[1]}) {
        EXPECT_EQ(read_file(dir + "/got"), value) << dir;
        for (const char* f : {"/pwned1", "/pwned2", "/pwned3"}) EXPECT_FALSE(exists(dir + f)) << dir << f;
    }
}

TEST_F(RemoteExecTest, ClusterRunsLocallyForThisNodeAndEverywhereOtherwise) {
    // This node: never through ravlet (no ravden runs at all here).
    EXPECT_EQ(com_execute_command_on_cluster("touch ran", nullptr, "n1", nullptr, 0, 0, 0), 0);
    EXPECT_TRUE(exists(local_ + "/ran"));

    start_peers();
    std::string out;
    EXPECT_EQ(com_execute_command_on_cluster("echo at; pwd", nullptr, "n2", &out, 1024, 0, 0), 0);
    EXPECT_EQ(out, "at\n" + roots_[0] + "\n");

    // A local failure still runs on every other node, and the result is -1.
    testing::internal::CaptureStderr();
    // RAVDEN_ROOT is set for commands run by the peers but not for the local one, so test fails
    // only here. The touch comes first and leaves its mark on all three nodes whatever test
    // returns.
    EXPECT_EQ(com_execute_command_on_cluster("touch ran2; test -n \"$RAVDEN_ROOT\"", nullptr, "", nullptr,
                                             0, 0, 1),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARN:execute command"), std::string::npos);
    EXPECT_TRUE(exists(local_ + "/ran2"));
    EXPECT_TRUE(exists(on(2, "/ran2")));
    EXPECT_TRUE(exists(on(3, "/ran2")));
}

// When no node is named, one answering peer is enough, so the result turns to -1 only after n2 has
// stopped too. A list that holds just this node has no peer to ask and fails as well.
TEST_F(RemoteExecTest, RavdenCheck) {
    start_peers();
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "", 0), 0);
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "n3", 0), 0);
    n3_.stop();
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "n3", 0), -1);
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "", 0), 0);  // n2 still answers
    n2_.stop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "", 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("WARN: connect 'n3' ravden failed"),
              std::string::npos);
    std::vector<node_iplist_t> only_me{{"n1", {"127.0.0.1"}}};
    EXPECT_EQ(check_ravden_on_nodes(&only_me, "", 0), -1);
}

// A server that greets like ravden and then never answers: the check ends
// after its bound, with everything it started.
TEST_F(RemoteExecTest, StalledRavdenEndsTheCheckAfterItsBound) {
    // The child must never return into the test, or it would run the remaining tests a second
    // time; it leaves through _exit or is killed.
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        sockaddr_storage sa{};
        socklen_t len = 0;
        rav::make_sockaddr("127.0.0.2", rav::RAVDEN_PORT, sa, len);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, 4) != 0) _exit(1);
        std::string hello;
        rav::put_field(hello, rav::HELLO);
        rav::put_field(hello, rav::make_nonce());
        // Accepted sockets are never closed, since an end of file would let the client finish at
        // once instead of waiting until its bound.
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            // A greeting that did not go out leaves the peer just as silent.
            if (c >= 0) (void)rav::write_all(c, hello);  // and keep it open, silent
        }
    }
    // Wait until the child listens, at most 100 times 50 ms, about 5 s; otherwise the check could
    // meet a refused connection instead of a stall.
    for (int i = 0; i < 100 && !rav_test::can_connect("127.0.0.2"); ++i) usleep(50000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_ravden_on_nodes(nullptr, "n2", 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Ravden failed! Maybe local or remote OS is busy,please check!\n");
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
}

// A corvaneha -s stand-in whose exit code is read from the node's root.
class RunningTest : public ClusterTest {
protected:
    void SetUp() override {
        ClusterTest::SetUp();
        // A remote command finds RAVDEN_ROOT set and reads that node's file; a local one falls
        // back to /tmp. Each node's state can thus be set separately, and the word kill makes the
        // script die by a signal.
        write_file(cvha::CORVANEHA_BIN,
                   "#!/bin/sh\n[ \"$1\" = -s ] || exit 9\n"
                   "s=$(cat \"${RAVDEN_ROOT:-/tmp}/cvha_status\")\n"
                   "[ \"$s\" = kill ] && kill -9 $$\nexit $s\n",
                   0755);
        status("/tmp", "3");
    }
    void status(const std::string& dir, const std::string& s) { write_file(dir + "/cvha_status", s); }
};

// There are three outcomes: 1 for running, 0 for stopped and -1 for unknown. Exit codes 1 and 3
// both mean stopped, while 4 or death by a signal gives no usable answer.
TEST_F(RunningTest, LocalQuery) {
    struct Case {
        const char* status;
        int result;
    } cases[] = {{"0", 1}, {"1", 0}, {"3", 0}, {"4", -1}, {"kill", -1}};
    for (const auto& c : cases) {
        status("/tmp", c.status);
        EXPECT_EQ(is_corvaneha_exist_on_local_node(), c.result) << c.status;
    }
}

TEST_F(RunningTest, RemoteQueryAndNotRunningCheck) {
    std::string name;
    // With no peer answering, the remote query reports -1, yet the combined check returns 0: an
    // unknown remote state does not count as running.
    EXPECT_EQ(is_corvaneha_exist_on_remote_node(nullptr, "", &name), -1);  // no ravden answers
    EXPECT_EQ(check_ha_not_running(nullptr, 0), 0);                        // kept as specified

    start_peers();
    status(roots_[0], "3");
    status(roots_[1], "3");
    EXPECT_EQ(is_corvaneha_exist_on_remote_node(nullptr, "", &name), 0);
    EXPECT_EQ(check_ha_not_running(nullptr, 1), 0);

    status(roots_[1], "0");
    EXPECT_EQ(is_corvaneha_exist_on_remote_node(nullptr, "", &name), 1);
    EXPECT_EQ(name, "n3");
    EXPECT_EQ(is_corvaneha_exist_on_remote_node(nullptr, "n2", &name), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_ha_not_running(nullptr, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The HA system is running on remote node n3.\n");

    // n3 still runs too, but only the local message appears, so a running local node settles the
    // result without naming a peer.
    status("/tmp", "0");
    testing::internal::CaptureStderr();
    EXPECT_EQ(check_ha_not_running(nullptr, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: The HA system is running.\n");
}

}  // namespace
