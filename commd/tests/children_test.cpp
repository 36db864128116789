// Child clients: the advertised dead time around forks, the start of each
// client (own process group, its user, descriptors on /dev/null) and the
// shutdown that stops them one at a time in reverse order, then the core
// processes; the emergency shutdown that ends its group but not itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commd/children.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/hooks.h"
#include "commd/nodes.h"
#include "commd/proctable.h"
#include "commd/signals.h"
#include "commd/tests/daemon_fixture.h"
#include "commd/tests/test_log.h"

namespace {

std::vector<long> sent_dead_times;  // ms, one per status sent

// Stands in for the send path: records the advertised dead time of every
// status message.
int record_status(ha_msg* msg, msg_origin) {
    const char* type = ha_msg_value(msg, F_TYPE);
    if (type != nullptr && std::string(type) == T_STATUS) {
        sent_dead_times.push_back(longclockto_ms(curnode->dead_time));
    }
    ha_msg_del(msg);
    return 1;
}

class Children : public cvha_test::DaemonFixture {
protected:
    void SetUp() override {
        DaemonFixture::SetUp();
        config->deadtime_ms = 10000;
        add_test_nodes({"n1"});
        curnode->dead_time = msto_longclock(10000);
        cvha::DaemonOps ops;
        ops.send_cluster_msg = record_status;
        cvha::set_daemon_ops(ops);
        cvha::reset_pending_deadtime_raises();
        sent_dead_times.clear();
    }
    void TearDown() override {
        cvha::reset_pending_deadtime_raises();
        DaemonFixture::TearDown();
    }

    // A client running `script` with sh as user `user`.
    void add_client(const std::string& script, const char* user) {
        const struct passwd* pw = getpwnam(user);
        ASSERT_NE(pw, nullptr);
        client_child c;
        c.respawn = 1;
        c.u_runas = pw->pw_uid;
        c.g_runas = pw->pw_gid;
        c.command = "/bin/sh " + script;
        c.path = "/bin/sh";
        config->client_list.push_back(c);
        config->last_client = &config->client_list.back();
    }

};

// The advertised dead time: deadtime + 2000 ms while any raise is pending,
// deadtime again once the last one is taken back; a status goes out on each
// change only.
TEST_F(Children, DeadTimeRaisedWhileRaisesPending) {
    struct Case {
        const char* what;
        long start_ms;                  // the local node's dead time before
        const char* ops;                // '+' raise, '-' lower
        std::vector<long> advertised;   // dead time after each op
        std::vector<long> sent;         // dead times of the statuses sent
    };
    const Case cases[] = {
        {"around one fork", 10000, "+-", {12000, 10000}, {12000, 10000}},
        {"a fork while the start-up raise is pending", 10000, "++--",
         {12000, 12000, 12000, 10000}, {12000, 10000}},
        {"the timer's lower with nothing pending", 10000, "-", {10000}, {10000}},
        {"a lower never leaves a raise counted", 10000, "-+-", {10000, 12000, 10000},
         {10000, 12000, 10000}},
        {"already advertised higher: no raise sent", 15000, "+-", {15000, 10000}, {10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cvha::reset_pending_deadtime_raises();
        sent_dead_times.clear();
        curnode->dead_time = msto_longclock(c.start_ms);
        std::vector<long> advertised;
        for (const char* op = c.ops; *op != '\0'; ++op) {
            if (*op == '+') {
                cvha::hb_push_deadtime();
            } else {
                cvha::hb_pop_deadtime();
            }
            advertised.push_back(longclockto_ms(curnode->dead_time));
        }
        EXPECT_EQ(advertised, c.advertised);
        EXPECT_EQ(sent_dead_times, c.sent);
        EXPECT_EQ(cvha::pending_deadtime_raises(), 0);
    }
}

TEST_F(Children, MissingProgramIsNotStarted) {
    client_child c;
    c.command = "/nonexistent/ccm -v";
    c.path = "/nonexistent/ccm";
    cvha::start_a_child_client(&c);
    EXPECT_EQ(c.pid, 0);
    EXPECT_TRUE(sent_dead_times.empty());
    EXPECT_NE(cvha_test::log_text().find("Cannot exec /nonexistent/ccm -v"), std::string::npos);
}

std::string proc_field(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream words(line.substr(key.size() + 1));
            std::string first;
            words >> first;
            return first;
        }
    }
    return "";
}

pid_t pgid_of(pid_t pid) { return getpgid(pid); }

std::string fd_target(pid_t pid, int fd) {
    char buf[256] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Three clients started in order, then the shutdown: the last configured
// client is stopped first and each next one only once the previous exited;
// after the first client the core processes are stopped and, none being
// left, the master exits 0. Runs in a child process of its own group, as the
// master is (the last phase signals the group).
TEST_F(Children, StartAndReverseOrderShutdown) {
    const std::string dir = cvha_test::make_temp_dir();
    chmod(dir.c_str(), 0777);
    const std::string order = dir + "/order";
    const std::string facts = dir + "/facts";
    for (const char* name : {"ccm", "orc", "dopd"}) {
        const std::string script = dir + "/" + name + ".sh";
        cvha_test::write_file(script,
                              std::string("trap 'echo ") + name + " TERM >>" + order +
                                  "; sleep 0.3; echo " + name + " EXIT >>" + order +
                                  "; exit 0' TERM\n"
                                  "echo " + name + " >" + dir + "/" + name + ".ready\n"
                                  "while :; do sleep 0.1; done\n",
                              0644);
        add_client(script, "nobody");
    }
    const std::string log = cvha_test::log_path();
    EXPECT_EXIT(
        {
            setpgid(0, 0);
            std::FILE* f = std::fopen(facts.c_str(), "w");
            cvha::start_client_children();
            for (const client_child& c : config->client_list) {
                const std::string ready = c.command.substr(std::string("/bin/sh ").size());
                const std::string mark = ready.substr(0, ready.size() - 3) + ".ready";
                // The client's shell has the ready file on its stdout while
                // it writes it; wait until it has put its own stdout back.
                const auto ready_done = [&] {
                    return access(mark.c_str(), F_OK) == 0 &&
                           fd_target(c.pid, 1).find(".ready") == std::string::npos;
                };
                for (int i = 0; i < 200 && !ready_done(); ++i) usleep(50000);
                std::fprintf(f, "pgid=%d uid=%s gid=%s fds=%s,%s,%s\n",
                             pgid_of(c.pid) == c.pid ? 1 : 0, proc_field(c.pid, "Uid").c_str(),
                             proc_field(c.pid, "Gid").c_str(), fd_target(c.pid, 0).c_str(),
                             fd_target(c.pid, 1).c_str(), fd_target(c.pid, 2).c_str());
            }
            for (long dt : sent_dead_times) std::fprintf(f, "dt=%ld\n", dt);
            std::fclose(f);
            cvha::startup_complete = 1;
            cvha::hb_initiate_shutdown();
            // The master's child tracker, without its main loop.
            for (;;) {
                int status = 0;
                const pid_t pid = waitpid(-1, &status, 0);
                if (pid < 0) break;
                ReportProcHasDied(pid, status);
            }
            std::_Exit(7);  // the shutdown never completed
        },
        ::testing::ExitedWithCode(0), "");

    const std::string nobody = std::to_string(getpwnam("nobody")->pw_uid);
    const std::string nogroup = std::to_string(getpwnam("nobody")->pw_gid);
    const std::string client_facts = "pgid=1 uid=" + nobody + " gid=" + nogroup +
                                     " fds=/dev/null,/dev/null,/dev/null\n";
    EXPECT_EQ(cvha_test::read_file(facts),
              client_facts + client_facts + client_facts +
                  "dt=12000\ndt=10000\ndt=12000\ndt=10000\ndt=12000\ndt=10000\n");
    EXPECT_EQ(cvha_test::read_file(order),
              "dopd TERM\ndopd EXIT\norc TERM\norc EXIT\nccm TERM\nccm EXIT\n");
    const std::string text = cvha_test::read_file(log);
    EXPECT_NE(text.find("CoreProcessDied: CorvaneHA shutdown complete."), std::string::npos) << text;
    EXPECT_EQ(text.find("ManagedChildDied(): config->last_client != NULL"), std::string::npos);
}

// The emergency shutdown ends every other process of the master's group and
// still reaches its own exit status.
TEST_F(Children, EmergencyShutdownExits100AndEndsItsGroup) {
    const std::string dir = cvha_test::make_temp_dir();
    const std::string pidfile = dir + "/member";
    EXPECT_EXIT(
        {
            setpgid(0, 0);
            const pid_t member = fork();
            if (member == 0) {
                // Deaf to SIGTERM: only the SIGKILL to the group ends it.
                execl("/bin/sh", "sh", "-c", "trap '' TERM; exec sleep 600", static_cast<char*>(nullptr));
                std::_Exit(1);
            }
            std::FILE* f = std::fopen(pidfile.c_str(), "w");
            std::fprintf(f, "%d\n", static_cast<int>(member));
            std::fclose(f);
            cvha::hb_emergency_shutdown();
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(100), "");
    const pid_t member = static_cast<pid_t>(std::atol(cvha_test::read_file(pidfile).c_str()));
    ASSERT_GT(member, 0);
    // Killed, then reaped by whoever adopted it: gone or a zombie.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        const std::string state = proc_field(member, "State");
        gone = state.empty() || state == "Z";
        if (!gone) usleep(50000);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
