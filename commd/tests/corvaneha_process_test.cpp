// Runs the real corvaneha program. Every run happens in a child with its own
// PID namespace (and a private /run for the pid file), so the daemon's
// kill-by-name sweep and pid checks only ever see the test's own processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

// Each test puts configuration files in the sandbox, hands a bash script to in_pid_namespace and
// judges the daemon by the script's exit code, its captured output and the HA log. The scripts
// mostly print a line when something went wrong or has to be compared, so several tests demand an
// empty or exactly known standard output. SetUp has to come first, since it resets the sandbox and
// writes the product type file; then good_configuration writes ha.cf and authkeys whole, and a
// test's extra lines are added after that. The log is read after the run, when no process of the
// namespace is left to add to it.
struct RunResult {
    int rc = -1;
    std::string out;
    std::string err;
};

// The program under test is looked up beside the test binary, whatever the working directory:
// /b/some_test gives /b. If readlink fails, dir is empty, rfind finds nothing and the result is an
// empty string.
std::string build_dir() {
    char self[PATH_MAX] = {};
    // readlink does not end the text with a null byte, so the string is built from the returned
    // length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    return dir.substr(0, dir.rfind('/'));
}

// Runs `script` with bash as PID 1 of a new PID namespace; $CVHA is the
// program, $CVHAT the program with a stand-in medium kind (for starts that
// need a medium). A private /run holds the pid file, and a private program
// directory the child-client stand-ins that the built-in respawn lines name.
// When the script ends, the kernel ends every process left in the namespace.
RunResult in_pid_namespace(const std::string& script) {
    const std::string dir = cvha_test::make_temp_dir();
    // Exit codes 90 and 91 mark a failed mount and differ from the codes the tests expect of the
    // program. Leak detection is off because its report would change the exit code and standard
    // error. wait_for tries 100 times with 0.1 s between, about 10 seconds, and evaluates its
    // argument anew each time, so callers pass it in single quotes. What the condition prints
    // lands in the compared output, hence grep -q and the redirected pgrep.
    const std::string body =
        "set -u\n"
        "mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -p /run/corvaneha /run/lock || exit 90\n"
        "mount -t tmpfs -o mode=0755 tmpfs " + std::string(cvha::LIB_DIR) + " || exit 91\n"
        "for c in ccm orc dopd; do printf '#!/bin/sh\\nexec sleep 1000\\n' > " +
        cvha::LIB_DIR + "/$c; chmod 755 " + cvha::LIB_DIR + "/$c; done\n"
        "export ASAN_OPTIONS=detect_leaks=0\n"
        "CVHA='" + build_dir() + "/corvaneha'\n"
        "CVHAT='" + build_dir() + "/testmedia/corvaneha'\n"
        // Polls (bounded) until a command succeeds.
        "wait_for() { for i in $(seq 1 100); do eval \"$1\" && return 0; sleep 0.1; done; return 1; }\n" +
        script;
    // Going through a file spares the script a second round of shell quoting; the scripts contain
    // both kinds of quotes.
    cvha_test::write_file(dir + "/script", body);
    // --fork makes bash PID 1, and --mount-proc brings a mount namespace as well, so the tmpfs
    // mounts stay private and pgrep and ps see just the new PIDs. The redirections are opened by
    // the outer shell, before those mounts exist. A hanging run is killed after 120 seconds.
    const std::string cmd = "timeout -s KILL 120 unshare --pid --fork --mount-proc bash " + dir +
                            "/script >" + dir + "/out 2>" + dir + "/err";
    RunResult r;
    const int status = std::system(cmd.c_str());
    // unshare passes on the exit code of bash, so a script ending in "exit 3" gives rc 3. Anything
    // but a normal exit becomes -1, which no test expects.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = cvha_test::read_file(dir + "/out");
    r.err = cvha_test::read_file(dir + "/err");
    return r;
}

// An empty part is found in every text, so a table row with "" as its message accepts any standard
// error.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The helpers are static because the fixture holds no data of its own: all state lies in the
// sandbox files.
class Corvaneha : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        // Without this file a start ends with code 3, as ProductTypeMissing shows by deleting it
        // again.
        cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, "4\n");
    }
    static std::string log() { return cvha_test::read_file(cvha::HA_LOG); }
    // A configuration the daemon accepts.
    static void good_configuration() {
        // gethostname may leave a cut-off name without a terminator; the zeroed buffer and the
        // withheld last byte keep it a valid string.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // One ucast line means one medium, on which the process count of 4 in later tests rests.
        // The 10 second dead time lies well above the 1 second keepalive; the daemon refuses 2
        // seconds.
        cvha_test::write_file(cvha::HA_CF, std::string("keepalive 1\ndeadtime 10\n"
                                                       "ucast lo 127.0.0.1\nnode ") +
                                               host + " 127.0.0.1\n");
        // The mode matters as much as the content: with 0644 the daemon refuses the same kind of
        // file.
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 testkey\n", 0600);
    }
};

// No row writes ha.cf or authkeys, so these answers must not depend on a configuration. Each row
// gets a namespace of its own and thus starts without a pid file.
TEST_F(Corvaneha, CommandLineWithoutDaemon) {
    const std::string usage =
        "\nUsage: corvaneha [-dDkMrRsvWlV] [-C unknown-flag-argument]\n"
        "\t-C only valid with -R\n"
        "\t-r is mutually exclusive with -R\n";
    struct Case {
        const char* args;
        int rc;
        const char* out;   // exact standard output
        const char* err;   // text standard error must contain
    };
    const Case cases[] = {
        {"-V", 0, "5.0.4\n", ""},
        {"-d", 2, "", usage.c_str()},
        {"-W", 2, "", usage.c_str()},
        {"-C x", 2, "", usage.c_str()},
        {"-q", 2, "", usage.c_str()},
        {"positional", 2, "", usage.c_str()},
        {"-s", 3, "corvaneha is stopped. No process\n", ""},
        {"-k", 0, "", "DEBUG: CorvaneHA already stopped.\n"},
    };
    for (const Case& c : cases) {
        // The arguments stay unquoted so that the shell splits "-C x" into two words.
        const RunResult r = in_pid_namespace(std::string("\"$CVHA\" ") + c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_TRUE(contains(r.err, c.err)) << c.args << ": " << r.err;
        if (c.rc == 2) {
            EXPECT_EQ(r.err, usage) << c.args;  // nothing but the usage
        }
    }
    // A stale pid file: the status code of the pid-file check.
    const RunResult stale = in_pid_namespace("echo 999999 > /run/corvaneha.pid; \"$CVHA\" -s");
    // PIDs in a new namespace count up from 1, so 999999 names no process. A pid file without its
    // process gives 1, a missing pid file gave 3 in the table; the printed text is the same, so
    // only the code tells them apart.
    EXPECT_EQ(stale.rc, 1) << stale.err;
    EXPECT_EQ(stale.out, "corvaneha is stopped. No process\n");
}

TEST_F(Corvaneha, ProductTypeMissing) {
    unlink(cvha::PRODUCT_TYPE_FILE);
    // The rest of the configuration is good, which leaves the product type as the one reason to
    // fail.
    good_configuration();
    // rc is saved at once because the next command overwrites $?. The half second gives a process
    // that went to the background time to show up; RUNNING or PIDFILE in the output then breaks
    // the check for empty output.
    const RunResult r = in_pid_namespace(
        "\"$CVHA\"; rc=$?; sleep 0.5; pgrep -x corvaneha >/dev/null && echo RUNNING; "
        "[ -e /run/corvaneha.pid ] && echo PIDFILE; exit $rc");
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(contains(r.err, "Get product type failed.\n"));
    EXPECT_TRUE(contains(log(), "Get product type failed."));
    EXPECT_EQ(r.out, "");
}

TEST_F(Corvaneha, FaultyConfigurationIsRefused) {
    // $CVHAT has to be used here: $CVHA also ends with 6 when it merely finds no medium, so the
    // code would not point to the faulty row.
    const std::string refused_run =
        "\"$CVHAT\"; rc=$?; sleep 0.5; pgrep -x corvaneha >/dev/null && echo RUNNING; "
        "[ -e /run/corvaneha.pid ] && echo PIDFILE; exit $rc";
    struct Case {
        const char* what;
        const char* hacf_extra;  // appended to the good ha.cf
        const char* authkeys;
        int authkeys_mode;
        const char* message;
    };
    // In the last row "deadtime 2" follows the good "deadtime 10" and replaces it: 2 seconds
    // appear as 2000 in the message, against a keepalive of 1000.
    const Case cases[] = {
        {"no ha.cf", nullptr, "auth 1\n1 sha1 k\n", 0600, "Cannot open config file [/etc/ha.d/ha.cf]"},
        {"authkeys readable by others", "", "auth 1\n1 sha1 k\n", 0644,
         "Bad permissions on keyfile [/etc/ha.d/authkeys], 600 recommended."},
        {"missing key number", "", "auth 2\n1 sha1 k\n", 0600,
         "Auth Key [2] not found in keyfile [/etc/ha.d/authkeys]"},
        {"deadtime too small", "deadtime 2\n", "auth 1\n1 sha1 k\n", 0600,
         "Dead time [2000] is too small compared to keeplive [1000]"},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, not per row, so the loop repeats it to give
        // every row a reset sandbox.
        SetUp();
        good_configuration();
        // Null removes ha.cf, while an empty string leaves the good file as it is, so that the
        // fault comes from authkeys alone.
        if (c.hacf_extra == nullptr) {
            unlink(cvha::HA_CF);
        } else {
            cvha_test::write_file(cvha::HA_CF, cvha_test::read_file(cvha::HA_CF) + c.hacf_extra);
        }
        cvha_test::write_file(cvha::AUTHKEYS, c.authkeys, c.authkeys_mode);
        const RunResult r = in_pid_namespace(refused_run);
        EXPECT_EQ(r.rc, 6) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;  // no process, no pid file
        const std::string l = log();
        EXPECT_TRUE(contains(l, "Configuration error, corvaneha not started.")) << c.what;
        EXPECT_TRUE(contains(l, c.message)) << c.what << "\n" << l;
        EXPECT_FALSE(contains(l, "CorvaneHA starting.")) << c.what;
    }
}

TEST_F(Corvaneha, WithoutAnyMediumKindNothingStarts) {
    // The program as installed before any medium unit: a ucast line creates nothing.
    good_configuration();
    // pgrep is not silenced here: a PID it prints would spoil the empty output just as RUNNING
    // would.
    const RunResult r = in_pid_namespace("\"$CVHA\"; rc=$?; sleep 0.5; pgrep -x corvaneha && echo RUNNING; exit $rc");
    EXPECT_EQ(r.rc, 6) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(log(), "No corvaneha media defined"));
}

TEST_F(Corvaneha, StartsCountsGenerationsAndStopsOnSigterm) {
    good_configuration();
    // Both rounds share /var/lib/corvaneha, so the second start finds generation 1 and must go on
    // to 2. Waiting for the register socket is essential before SIGTERM: until communication is
    // up, the signal only records a request and the daemon keeps running.
    const RunResult r = in_pid_namespace(R"SH(
for round in 1 2; do
  "$CVHAT" || { echo "start rc $?"; exit 1; }
  wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
  "$CVHAT" -s || echo "status rc $?"
  "$CVHAT" || echo "second start rc $?"
  # master, FIFO child, write and read child of the one medium
  echo "procs $(pgrep -c -x corvaneha)"
  stat -c 'fifo %F %a %U' /var/lib/corvaneha/fifo
  echo "gen [$(cat /var/lib/corvaneha/hb_generation)] $(stat -c %s /var/lib/corvaneha/hb_generation)"
  kill -TERM "$(cat /run/corvaneha.pid)"
  wait_for '! pgrep -x corvaneha >/dev/null' || { echo "still running"; exit 1; }
  [ -e /run/corvaneha.pid ] && echo "pid file left"
done
exit 0
)SH");
    // ASSERT ends the test here, because after an early exit of the script the remaining checks
    // would only add noise.
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // Just the failure branches print "rc ", so this one search covers the start, the status query
    // and the second start.
    EXPECT_FALSE(contains(r.out, "rc ")) << r.out;
    EXPECT_FALSE(contains(r.out, "left")) << r.out;
    EXPECT_TRUE(contains(r.out, "procs 4\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "fifo fifo 600 root\n")) << r.out;
    // The number is right-aligned in 15 columns and followed by a newline, 16 bytes in all. The
    // shell's $(cat ...) drops the newline, which leaves 14 spaces and the digit between the
    // brackets.
    EXPECT_TRUE(contains(r.out, "gen [              1] 16\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "gen [              2] 16\n")) << r.out;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_TRUE(contains(r.out, std::string("is running on ") + host + " [" + host + "]...\n"))
        << r.out;
    // The log spans both rounds: the missing generation belongs to the first, "generation: 2" to
    // the second.
    const std::string l = log();
    EXPECT_TRUE(contains(l, "HA configuration OK.  CorvaneHA starting."));
    EXPECT_TRUE(contains(l, "No Previous generation - starting at 1"));
    EXPECT_TRUE(contains(l, "CorvaneHA generation: 2"));
    EXPECT_TRUE(contains(l, "FIFO child process ["));
    EXPECT_TRUE(contains(l, "write child process ["));
    EXPECT_TRUE(contains(l, "read child process ["));
    EXPECT_TRUE(contains(l, "already running [pid "));
    EXPECT_TRUE(contains(l, "CoreProcessDied: CorvaneHA shutdown complete."));
}

TEST_F(Corvaneha, KillStopsTheDaemonAndSweeps) {
    good_configuration();
    // pgrep follows -k without any wait, so -k may return only once the processes are gone.
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT" || exit 1
wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
"$CVHAT" -k; echo "k rc $?"
pgrep -x corvaneha && echo "left running"
"$CVHAT" -s; echo "s rc $?"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "k rc 0\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "left running")) << r.out;
    // Code 3 rather than 1 shows that the pid file went away too, not just its process.
    EXPECT_TRUE(contains(r.out, "corvaneha is stopped. No process\ns rc 3\n")) << r.out;
}

TEST_F(Corvaneha, KillSweepsStrayProcessesOfTheName) {
    // A stray process named corvaneha (8 words in ps -ef) is killed even
    // when no daemon runs; processes with arguments are left alone.
    const RunResult r = in_pid_namespace(R"SH(
mkdir -p /tmp/x /tmp/y && cp /bin/cat /tmp/x/corvaneha && cp /bin/sleep /tmp/y/corvaneha
sleep 300 | /tmp/x/corvaneha & stray=$!
/tmp/y/corvaneha 300 & withargs=$!
sleep 0.3
ps -ef | grep corvaneha | grep -v grep
"$CVHA" -k; echo "k rc $?"
sleep 0.2
kill -0 $stray 2>/dev/null && echo "stray alive"
kill -0 $withargs 2>/dev/null && echo "withargs alive"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "k rc 0\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "stray alive")) << r.out;
    EXPECT_TRUE(contains(r.out, "withargs alive")) << r.out;
}

TEST_F(Corvaneha, FifoChildTakesDownTheRestWhenTheMasterDies) {
    good_configuration();
    // SIGKILL leaves the master no chance to clean up, so the end of the other processes has to
    // come from one of them.
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT" || exit 1
wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
kill -KILL "$(cat /run/corvaneha.pid)"
wait_for '! pgrep -x corvaneha >/dev/null' || echo "children left"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "children left")) << r.out;
    EXPECT_TRUE(contains(log(), "Emergency Shutdown: Master Control process died."));
}

TEST_F(Corvaneha, FailedStartStopsTheChildrenItForked) {
    // The second medium cannot be opened: the FIFO child and the first
    // medium's children already run and must not outlive the start.
    good_configuration();
    // The order of the lines matters: the working medium comes first, so its children exist when
    // the second one fails.
    cvha_test::write_file(cvha::HA_CF, cvha_test::read_file(cvha::HA_CF) + "ucast nosuchdev 127.0.0.2\n");
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT"; echo "rc $?"
wait_for 'grep -q "cannot open ucast nosuchdev" /var/log/ha-log' || echo "no failure logged"
wait_for '! pgrep -x corvaneha >/dev/null' || { echo "left:"; ps -ef; }
[ -e /run/corvaneha.pid ] && echo "pid file left"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.err;
    // The exact comparison also catches the "left:" listing, which then shows the surviving
    // processes in the failure message.
    EXPECT_EQ(r.out, "rc 1\n");  // the launcher reports the failed start
    const std::string l = log();
    EXPECT_TRUE(contains(l, "write child process [")) << l;
    EXPECT_TRUE(contains(l, "Killing pid ")) << l;
}

TEST_F(Corvaneha, UncheckedLockDiskStopsTheStartBeforeAnyMediumChild) {
    good_configuration();
    // The lockdisk line stands after the ucast line, yet it must stop the start first, as the
    // missing write child in the log proves.
    cvha_test::write_file(cvha::HA_CF, cvha_test::read_file(cvha::HA_CF) + "lockdisk /dev/sdz9\n");
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT"; echo "rc $?"
wait_for 'grep -q "Setup lockdiskd failed, exit HA" /var/log/ha-log' || echo "no failure logged"
wait_for '! pgrep -x corvaneha >/dev/null' || { echo "left:"; ps -ef; }
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "rc 1\n");
    const std::string l = log();
    EXPECT_FALSE(contains(l, "write child process [")) << l;
    EXPECT_FALSE(contains(l, "Lockdiskd child process")) << l;
}

TEST_F(Corvaneha, SigtermBeforeCommunicationIsUpIsDelayed) {
    // A peer that is never heard from keeps communication down: no
    // registration socket, and SIGTERM only records the request.
    good_configuration();
    cvha_test::write_file(cvha::HA_CF, cvha_test::read_file(cvha::HA_CF) + "node peer 127.0.0.2\n");
    // The 1.5 seconds give a wrongly obeyed SIGTERM time to take effect. The count is still 4,
    // since the peer adds a node but no medium.
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT" || exit 1
wait_for 'grep -q "Waiting for child processes to start" /var/log/ha-log' || echo "not started"
kill -TERM "$(cat /run/corvaneha.pid)"
wait_for 'grep -q "Shutdown delayed until Communication is up." /var/log/ha-log' || echo "not delayed"
sleep 1.5
pgrep -c -x corvaneha
[ -e /run/corvaneha/register ] && echo "socket opened"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");
}

TEST_F(Corvaneha, RereadAndRestartModes) {
    good_configuration();
    // -r first starts a missing daemon, then has a running one reread its files: unchanged files
    // keep it alive, a changed ha.cf ends it. The touch moves the file time 2 seconds ahead, so
    // the change shows even when times are compared in whole seconds.
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT" -R; echo "R without daemon rc $?"
"$CVHAT" -r; echo "r without daemon rc $?"   # starts it
wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
"$CVHAT" -R; echo "R with another daemon rc $?"
"$CVHAT" -r; echo "r rc $?"
wait_for 'grep -q "Configuration unchanged." /var/log/ha-log' || echo "no reread"
pgrep -x corvaneha >/dev/null || echo "daemon gone after unchanged reread"
echo "# changed" >> /etc/ha.d/ha.cf; touch -d '+2 seconds' /etc/ha.d/ha.cf
"$CVHAT" -r; echo "r after change rc $?"
wait_for '! pgrep -x corvaneha >/dev/null' || echo "still running after ha.cf change"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    // Comparing the whole output fixes all five codes and excludes every failure line.
    EXPECT_EQ(r.out,
              "R without daemon rc 6\n"
              "r without daemon rc 0\n"
              "R with another daemon rc 1\n"
              "r rc 0\n"
              "r after change rc 0\n");
    const std::string l = log();
    EXPECT_TRUE(contains(r.err, "ERROR: corvaneha is not running.")) << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR: CorvaneHA already running [pid ")) << r.err;
    EXPECT_TRUE(contains(l, "CoreProcessDied: CorvaneHA shutdown complete.")) << l;
}

TEST_F(Corvaneha, MessageWrittenToTheFifoReachesTheMaster) {
    good_configuration();
    // Opening a FIFO for writing blocks until someone reads it, so printf relies on the FIFO
    // child. The first wait on the log has no failure branch; a lost message shows in the final
    // log check.
    const RunResult r = in_pid_namespace(R"SH(
"$CVHAT" -v || exit 1
wait_for '[ -S /run/corvaneha/register ]' || { echo "no socket"; exit 1; }
printf '>>>\nt=testmsg\n<<<\n' > /var/lib/corvaneha/fifo
wait_for 'grep -q "cluster message \[testmsg\]" /var/log/ha-log'
pgrep -c -x corvaneha
kill -TERM "$(cat /run/corvaneha.pid)"
wait_for '! pgrep -x corvaneha >/dev/null' || echo "still running"
exit 0
)SH");
    ASSERT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "4\n");  // every process survives a message
    EXPECT_TRUE(contains(log(), "test medium: cluster message [testmsg] from the daemon")) << log();
}

}  // namespace
