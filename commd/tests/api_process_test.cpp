// The client API of the real corvaneha (the build with a stand-in medium),
// driven by the test client hbclient through the client library, in a
// private PID namespace like the other process tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

std::string build_dir() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    return dir.substr(0, dir.rfind('/'));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs `script` as PID 1 of a new PID namespace with a private /run and
// child-client stand-ins; $CVHAT is the daemon, $HBC the test client.
std::string run_script(const std::string& script, int* rc) {
    const std::string dir = cvha_test::make_temp_dir();
    const std::string body =
        "set -u\n"
        "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p /run/corvaneha /run/lock || exit 90\n"
        "mount -t tmpfs -o mode=0755 tmpfs " + std::string(cvha::LIB_DIR) + " || exit 91\n"
        "for c in ccm orc dopd; do printf '#!/bin/sh\\nexec sleep 1000\\n' > " + cvha::LIB_DIR +
        "/$c; chmod 755 " + cvha::LIB_DIR + "/$c; done\n"
        "export ASAN_OPTIONS=detect_leaks=0\n"
        "CVHAT='" + build_dir() + "/testmedia/corvaneha'\n"
        "HBC='" + build_dir() + "/../tests/hbclient'\n"
        "wait_for() { for i in $(seq 1 100); do eval \"$1\" && return 0; sleep 0.1; done; return 1; }\n" +
        script;
    cvha_test::write_file(dir + "/script", body);
    const std::string cmd = "timeout -s KILL 120 unshare --pid --fork --mount-proc bash " + dir + "/script >" +
                            dir + "/out 2>&1";
    const int status = std::system(cmd.c_str());
    *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cvha_test::read_file(dir + "/out");
}

std::string hostname() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

void one_node_configuration() {
    cvha_test::reset_sandbox();
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "4\n");
    cvha_test::write_file(cvha::HA_CF, "keepalive 1\ndeadtime 10\nucast lo 127.0.0.1\napiauth tc uid=root\nnode " +
                                           hostname() + " 127.0.0.1\n");
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 testkey\n", 0600);
}

TEST(ApiProcess, TestClientSignsOnWalksSendsAndIsRefusedAnNSType) {
    one_node_configuration();
    const std::string host = hostname();
    int rc = -1;
    const std::string out = run_script(R"SH(
"$CVHAT" || { echo "start rc $?"; exit 1; }
wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
"$HBC" tc nodes || echo "nodes rc $?"
"$HBC" tc param keepalive || echo "param rc $?"
"$HBC" tc send tc-hello || echo "send rc $?"
"$HBC" tc send NS_st || echo "NS send rc $?"
"$HBC" - nodes || echo "casual rc $?"
"$HBC" other nodes || echo "other rc $?"
kill -TERM "$(cat /run/corvaneha.pid)"
wait_for '! pgrep -x corvaneha >/dev/null' || echo "still running"
exit 0
)SH",
                                     &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(contains(out, "signed on to " + host + "\n")) << out;
    EXPECT_TRUE(contains(out, "node " + host + " ")) << out;
    EXPECT_TRUE(contains(out, "link " + host + ":lo ")) << out;
    EXPECT_TRUE(contains(out, "param keepalive 1\n")) << out;
    // The client stays connected after tc-hello and is dropped after NS_st.
    const auto kept = out.find("connected 1\n");
    const auto dropped = out.find("connected 0\n");
    EXPECT_NE(kept, std::string::npos) << out;
    EXPECT_NE(dropped, std::string::npos) << out;
    EXPECT_LT(kept, dropped) << out;
    EXPECT_TRUE(contains(out, "casual rc 1")) << out;                   // no "anon" entry
    EXPECT_TRUE(contains(out, "other rc 1")) << out;                    // only the default entry
    EXPECT_FALSE(contains(out, "still running")) << out;
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_TRUE(contains(log, "test medium: cluster message [tc-hello] from the client")) << log;
    EXPECT_TRUE(contains(log, "test medium: cluster message [hbapi-clstat] from the daemon [badclient]")) << log;
    EXPECT_FALSE(contains(log, "cluster message [NS_st]")) << log;
    EXPECT_TRUE(contains(log, "NO auth found for anonymous")) << log;
    EXPECT_TRUE(contains(log, "Client [other] pid ")) << log;
}

// The registration socket is root's and haclient's alone; a connection that
// does not sign on is closed, and only so many may wait at once; a client
// may neither speak for the daemon nor send what no packet carries, and it
// is told so.
TEST(ApiProcess, RegistrationIsGuardedAndClientMessagesAreChecked) {
    one_node_configuration();
    int rc = -1;
    const std::string out = run_script(R"SH(
"$CVHAT" || { echo "start rc $?"; exit 1; }
S=/run/corvaneha/register
wait_for "[ -S $S ]" || { echo "no socket"; exit 1; }
stat -c 'socket %a %U:%G' $S
setpriv --reuid=65534 --regid=65534 --clear-groups socat -u UNIX-CONNECT:$S STDOUT </dev/null >/dev/null 2>&1
echo "nobody rc $?"
# A connection that sends nothing and keeps its end open until the daemon
# closes it (or the bound ends it: status 124).
idle() { timeout 60 socat UNIX-CONNECT:$S EXEC:'sleep 50' 2>&1; echo "idle rc $?"; }
idle
# 70 idle connections at once, from one process: every one is closed.
python3 - $S <<'PY'
import select, socket, sys, time
conns = []
for _ in range(70):
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(sys.argv[1])
    conns.append(c)
end = time.monotonic() + 60
while conns and time.monotonic() < end:
    ready, _, _ = select.select(conns, [], [], 1)
    for c in ready:
        if not c.recv(1):
            conns.remove(c)
print("flood left open", len(conns))
PY
grep -q "connections wait to sign on" /var/log/ha-log || echo "no connection refused"
"$HBC" tc nodes >/dev/null || echo "nodes after the flood rc $?"
"$HBC" tc send status
"$HBC" tc send STATUS
"$HBC" tc sendbig tc-big 100000
"$HBC" tc sendbig tc-fits 60000
kill -TERM "$(cat /run/corvaneha.pid)"
wait_for '! pgrep -x corvaneha >/dev/null' || echo "still running"
exit 0
)SH",
                                       &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_TRUE(contains(out, "socket 660 root:haclient\n")) << out;
    EXPECT_TRUE(contains(out, "nobody rc 1\n")) << out;  // refused at connect
    EXPECT_TRUE(contains(out, "idle rc 0\n")) << out;    // closed by the daemon, not by timeout
    EXPECT_FALSE(contains(out, "no connection refused")) << out;
    EXPECT_TRUE(contains(out, "flood left open 0\n")) << out;
    EXPECT_FALSE(contains(out, "nodes after the flood")) << out;
    // A daemon type, in any case, is refused and the client dropped; a
    // message too large for a datagram is refused and the client kept.
    const std::string type_refused = "refused EPERM\nconnected 0\n";
    const auto first = out.find(type_refused);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(type_refused, first + 1), std::string::npos) << out;
    EXPECT_TRUE(contains(out, "refused EMSGSIZE\nconnected 1\n")) << out;
    EXPECT_FALSE(contains(out, "still running")) << out;
    const std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_TRUE(contains(log, "closed a client connection that did not sign on")) << log;
    EXPECT_FALSE(contains(log, "cluster message [status] from the client")) << log;
    EXPECT_FALSE(contains(log, "cluster message [STATUS] from the client")) << log;
    EXPECT_FALSE(contains(log, "cluster message [tc-big]")) << log;
    EXPECT_TRUE(contains(log, "cluster message [tc-fits] from the client")) << log;
}

}  // namespace
