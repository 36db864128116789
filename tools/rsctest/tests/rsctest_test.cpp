// rsctest run for real inside the sandbox on one node: a service of two
// applications whose last one behaves as each case sets (tests/app), the
// verdict lines, the exit value, the end phase, and the refusals of the
// set-up (arguments, the test log, the configuration).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

// The refusal test spells this path out again in the message it expects, so the two must change
// together.
constexpr const char* kLog = "/tmp/test_script.log";
const std::string kApp = std::string(CVHA_TESTS_DIR) + "/../../../tests/app/rsctest_app.sh";

// Holds the exit status, 0 to 255, or -1 when the process did not exit by itself, such as after a
// signal; out has standard output only, as standard error stays that of the test.
struct RunResult {
    int status;
    std::string out;
};

// Runs rsctest with the arguments; its standard output is captured.
RunResult rsctest(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Login shells of the agents read no profile of the machine's root.
        setenv("HOME", "/var/lib/corvaneha", 1);
        std::vector<std::string> a{RSCTEST_BUILD_PATH};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // These pointers lead into the strings of a, so a must not grow or change between here and
        // execv.
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 127 matches no status these tests expect, and _exit keeps
        // the forked copy of the test process from running its exit handlers or flushing its
        // buffers a second time.
        _exit(127);
    }
    // The parent must drop its own write end, or the read loop below would never see end of file.
    close(fds[1]);
    std::string out;
    char buf[512];
    // The output is drained before waitpid: a child blocked on a full pipe would never exit. The
    // loop ends once the last holder of the write end has closed it, including any process that
    // inherited it from rsctest.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string app(const char* name) {
    return std::string("<Application name=\"") + name + "\" displayname=\"" + name +
           "\" enable=\"yes\" critical=\"yes\" script=\"/etc/ha.d/" + name + ".sh\" faultonchecktimeouts=\"0\"/>";
}

// The same space-separated node list serves as nodelist and autostartlist; resources are placed in
// the order given, which the tests rely on for the start order.
std::string service(const std::string& name, const std::string& nodes, const std::string& resources) {
    return "<service name=\"" + name + "\" enabled=\"yes\" multinstance=\"no\" starttimeout=\"20\" stoptimeout=\"5\" "
           "checkinterval=\"10\" checktimeout=\"20\" maxerrcount=\"2\" maxlockcount=\"4\" restartaftercheckfail=\"yes\" "
           "startanyway=\"no\" nodelist=\"" + nodes + "\" autostartlist=\"" + nodes + "\">" + resources + "</service>";
}

// The thirteen step lines in their field, each with its verdict.
std::string step_lines(const std::vector<const char*>& verdicts) {
    // The index is the step number that the exit value is built from: a timeout at index 4 gives 1
    // << 4 = 16, a failure at index 5 gives 32, and a timeout at index 9 gives 240 + 9 = 249.
    static const char* const kLines[] = {
        "Start resource app1:",          "Check resource app1 when running:",  "Start resource app1 when running:",
        "Check resource app1 when running:", "Stop resource app1 when running:", "Check resource app1 when stopped:",
        "Stop resource app1 when stopped:",  "Check resource app1 when stopped:", "Start resource app1:",
        "Forcedstop resource app1 when running:", "Check resource app1 when stopped:",
        "Forcedstop resource app1 when stopped:", "Check resource app1 when stopped:"};
    std::string out;
    // Runs over the verdicts and not the labels, so a shorter list describes a run that ended
    // early; more than thirteen would read past kLines.
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%-64s%s\n", kLines[i], verdicts[i]);
        out += line;
    }
    return out;
}

class Rsctest : public ::testing::Test {
protected:
    // The host name has to match a node of ha.cf, as it decides which services belong here: web
    // lists n1, while db lists only n2 and serves as the foreign service. Both scripts are copies
    // of one file and differ by name alone.
    void SetUp() override {
        cvha_test::reset_sandbox();
        ASSERT_EQ(sethostname("n1", 2), 0);
        cvha_test::write_file("/etc/ha.d/ha.cf", "node n1 127.0.0.1\nnode n2 127.0.0.2\n");
        const std::string script = cvha_test::read_file(kApp);
        ASSERT_FALSE(script.empty());
        for (const char* name : {"app0", "app1"}) cvha_test::write_file(std::string("/etc/ha.d/") + name + ".sh", script, 0755);
        configure(service("web", "n1 n2", app("app0") + app("app1")) + service("db", "n2", app("app2")));
    }
    static void configure(const std::string& services) {
        cvha_test::write_file("/etc/ha.d/haservices.xml",
                              "<?xml version=\"1.0\"?>\n<haservices>" + services + "</haservices>\n");
    }
    // Only app1 gets a behaviour file, so app0 stays sound in each case.
    static void behave(const std::string& conf) { cvha_test::write_file("/etc/ha.d/app1.sh.conf", conf); }
    static std::string state(const char* name) {
        return cvha_test::read_file(std::string("/var/run/corvaneha/") + name + ".state");
    }
};

TEST_F(Rsctest, ScriptBehaviourGivesItsVerdictsAndExitValue) {
    struct Case {
        const char* what;
        const char* conf;
        int status;
        std::vector<const char*> verdicts;
        const char* extra;  // a further line of the output, or null
    };
    const std::vector<const char*> all_pass(13, "pass");
    const std::vector<Case> cases = {
        {"a sound script", "", 0, all_pass, nullptr},
        // Status answers "stopped" twice after each start: step 1 asks again, its line once.
        {"a slow status", "late_status=2\n", 0, all_pass, nullptr},
        {"status still running after stop", "status_after_stop=running\n", 32,
         {"pass", "pass", "pass", "pass", "pass", "failed"}, nullptr},
        {"a stop that hangs", "stop=hang\n", 16, {"pass", "pass", "pass", "pass", "timeout"},
         "Stop resource app1 timeout.\n"},
        // Steps 8 to 12 do not fit 1 << step into an exit status: 240 + step.
        {"a forced stop that hangs", "forcedstop=hang\n", 249,
         {"pass", "pass", "pass", "pass", "pass", "pass", "pass", "pass", "pass", "timeout"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the sandbox again for each case, since the log check below expects the file to
        // begin with this run's first start.
        SetUp();
        behave(c.conf);
        const RunResult r = rsctest({"web", "x"});
        EXPECT_EQ(r.status, c.status) << r.out;
        const std::string want = "\nBegin to test resource script......\n" + step_lines(c.verdicts);
        // Only the beginning is compared, as the end phase prints more after the step lines.
        EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
        EXPECT_NE(r.out.find("\nEnd to test resource\n"), std::string::npos) << r.out;
        if (c.extra != nullptr) {
            EXPECT_NE(r.out.find(c.extra), std::string::npos) << r.out;
        }
        // The end phase leaves both applications stopped, forced when it must.
        EXPECT_EQ(state("app1"), "stopped\n");
        EXPECT_EQ(state("app0"), "stopped\n");
        // Agent output lands in the test log, in the order run; stderr is left alone.
        const std::string log = cvha_test::read_file(kLog);
        // rfind with position 0 tests for a prefix. app0 starts before app1, the resource under
        // test, and is stopped last.
        EXPECT_EQ(log.rfind("app0 start\napp1 start\napp1 status\n", 0), 0u) << log;
        EXPECT_TRUE(log.ends_with("app0 stop\n")) << log;
    }
}

TEST_F(Rsctest, SecondRunAppendsToTheTestLog) {
    ASSERT_EQ(rsctest({"web", "x"}).status, 0);
    const std::string first = cvha_test::read_file(kLog);
    struct stat st{};
    ASSERT_EQ(stat(kLog, &st), 0);
    // umask can only be read by setting it, so it is put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The log is created write-only for owner and group, less the umask: a mask of 022 leaves
    // 0200.
    EXPECT_EQ(st.st_mode & 07777, 0220u & ~mask);
    ASSERT_EQ(rsctest({"web", "x"}).status, 0);
    // Holds only while the log carries nothing that differs between runs, such as a time or
    // process id.
    EXPECT_EQ(cvha_test::read_file(kLog), first + first);
}

TEST_F(Rsctest, SetUpRefusals) {
    // The usage line repeats argv[0], which is the full build path here.
    const std::string usage = std::string("usage: ") + RSCTEST_BUILD_PATH + "  servicename\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"one argument", {"web"}, usage},
        {"three arguments", {"web", "x", "y"}, usage},
        {"a service of another node", {"db", "x"}, "Service db cannot be run on this node.\n"},
        {"no such service", {"nosuch", "x"}, "Service nosuch cannot be run on this node.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = rsctest(c.args);
        // 255 marks a refused set-up and stays clear of the step values, whose highest is 240 + 12
        // = 252.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(state("app1"), "");  // no agent ran

    ASSERT_EQ(unlink("/etc/ha.d/haservices.xml"), 0);
    RunResult r = rsctest({"web", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Please check the configuration file haservices.xml.\n");
    // With no service left for n1, the complaint is about the configuration file, even though db
    // is named; above, where web was still present, the same arguments gave the "cannot be run"
    // message.
    configure(service("db", "n2", app("app2")));
    r = rsctest({"db", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Please check the configuration file haservices.xml.\n");
}

TEST_F(Rsctest, TestLogMustBeAPlainRootFile) {
    // Both link cases point here; unchanged content proves that nothing was written through the
    // link.
    cvha_test::write_file("/tmp/target", "precious\n", 0644);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing: kLog has
        // namespace scope.
        void (*make)();
    };
    const std::vector<Case> cases = {
        {"a symbolic link", [] { ASSERT_EQ(symlink("/tmp/target", kLog), 0); }},
        {"a hard link", [] { ASSERT_EQ(link("/tmp/target", kLog), 0); }},
        {"another user's file", [] {
             cvha_test::write_file(kLog, "");
             ASSERT_EQ(chown(kLog, 1, 1), 0);
         }},
        {"a directory", [] { ASSERT_EQ(mkdir(kLog, 0755), 0); }},
    };
    // The sandbox is not reset between cases, so the log path is cleared by hand: unlink removes a
    // file or link, rmdir the directory, and the call that does not apply simply fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)unlink(kLog);
        (void)rmdir(kLog);
        c.make();
        const RunResult r = rsctest({"web", "x"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "Can't open file: /tmp/test_script.log\n");
        EXPECT_EQ(cvha_test::read_file("/tmp/target"), "precious\n");
        EXPECT_EQ(state("app1"), "");
    }
}

TEST_F(Rsctest, MissingAgentEndsTheRun) {
    // The RawDisk agent is not installed in the sandbox.
    configure(service("web", "n1",
                      "<RawDisk name=\"raw1\" displayname=\"raw1\" enable=\"yes\" critical=\"yes\" "
                      "devfile=\"/etc/ha.d/ha.cf\" user=\"root\" group=\"root\" mode=\"0600\"/>" + app("app1")));
    const RunResult r = rsctest({"web", "x"});
    EXPECT_EQ(r.status, 255);
    // The text must match rsctest's output letter for letter, spelling included. Being the whole
    // output, it also shows that the run ended before the "Begin to test" line; raw1 comes first
    // in the service, so app1 was never started.
    EXPECT_EQ(r.out, "on_start_rsc_finished_adv: the excuting script /etc/ha.d/resource.d/RawDisk may be bad script "
                     "or not exist.\n");
    EXPECT_EQ(state("app1"), "");
}

}  // namespace
