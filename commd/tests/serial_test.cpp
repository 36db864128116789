// The serial medium on pseudo-terminals of the test's own making: creation
// rules, the tty lock, fragments and their pacing, classic text on the line
// (a netstring packet re-signed), reading between the markers, and the
// reports of write failures and time-outs.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/daemon.h"
#include "commd/media_serial.h"
#include "commd/params.h"
#include "commd/tests/config_support.h"
#include "commd/tests/test_log.h"
#include "commd/ttylock.h"
#include "common/ha_msg_ptr.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::ha_msg_ptr;

// A pseudo-terminal: the test keeps the master end, the medium opens the
// slave by its path.
struct pty_pair {
    // -1 means no open descriptor. A test that closes the master itself sets it back to -1, so
    // that the destructor does not close a number that may since have been reused.
    int master = -1;
    std::string path;
    pty_pair() {
        int slave = -1;
        char name[PATH_MAX] = {};
        // On failure the path stays empty and master stays -1, which SetUp checks before a test
        // goes on.
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = name;
            close(slave);
        }
    }
    ~pty_pair() {
        if (master >= 0) close(master);
    }
    // A copy would close the same master a second time.
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;
};

// The descriptor this process has open on a path (the medium's own).
int fd_open_on(const std::string& path) {
    // The medium does not hand out its descriptor, so it is found through the links in
    // /proc/self/fd. The error code keeps an entry that vanishes during the walk from throwing.
    // The master does not match, as its link names the multiplexer device and not the slave.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

std::string lock_text_of(pid_t pid) {
    char text[16];
    // Ten columns, right-aligned, and a newline: process 1234 gives six spaces, "1234" and "\n". A
    // process id has at most ten digits, so the 11 characters and the NUL fit the 16 bytes.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A classic packet of exactly `size` bytes.
std::string classic_packet(size_t size) {
    // The head takes 13 bytes and the tail 5, so size must be at least 18; below that the unsigned
    // subtraction wraps. For 100 bytes the filler is 82 long.
    const std::string head = ">>>\nt=x\nfill=", tail = "\n<<<\n";
    return head + std::string(size - head.size() - tail.size(), 'f') + tail;
}

// Reads the master end until the text holds `end`.
std::string read_until(int fd, const std::string& end) {
    std::string text;
    char buf[4096];
    // The marker may arrive split over two reads, so the whole text so far is searched and not
    // just the last piece. A read that fails or gives nothing ends the loop, and the caller gets
    // what has arrived.
    while (text.find(end) == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

class Serial : public ::testing::Test {
protected:
    // The sandbox is reset first because the log and the key file are written into it. The key
    // file must exist before parse_authfile reads it, and the signing hooks come last, once there
    // is a key to sign with.
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        debug_level = 1;
        register_serial_media();
        ClearParameterTable();
        auth_state = auth_settings{};
        cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 serial-test-key\n", 0600);
        ASSERT_EQ(parse_authfile(), 1);
        install_msg_auth_hooks();
        ASSERT_GE(pty.master, 0);
    }
    void TearDown() override {
        mp.reset();  // closes the line
        cvha::localdie = nullptr;  // the writes made it the line's flush
        debug_level = 0;
        // Message format and pause function are globals that some tests replace, so both are put
        // back here even when a test stopped at a failed ASSERT.
        cl_set_msg_format(MSGFMT_NVPAIR);
        serial_fragment_pause = saved_pause;
    }

    // Makes and opens the medium on the pty's slave.
    bool open_medium() {
        // mnew gives null for a path it refuses, and then open is not tried. The new medium
        // replaces the one held before, so a test may call this again.
        mp = serialOps.mnew(pty.path.c_str());
        return mp && serialOps.open(mp.get()) == 1;
    }

    pty_pair pty;
    std::unique_ptr<comm_medium> mp;
    // Read when the fixture is built, before a test can put its own function in place.
    void (*saved_pause)(long) = serial_fragment_pause;
};

TEST_F(Serial, NewTakesOnlyAnAbsolutePathToACharDevice) {
    struct Case {
        std::string port;
        bool made;
        std::string log;
    };
    // Each row fails a different check: no leading slash, no such file, and a directory that
    // exists but is no device. Every message names its port, so the log may pile up over the rows
    // without confusing them.
    const std::vector<Case> cases = {
        {pty.path, true, ""},
        {pty.path.substr(1), false, "Serial port not full pathname [" + pty.path.substr(1) + "] in config file"},
        {"/dev/ttyHA-none", false, "Nonexistent serial port [/dev/ttyHA-none] in config file"},
        {cvha::HA_DIR, false, "Serial port [/etc/ha.d] not a char device in config file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        std::unique_ptr<comm_medium> m = serialOps.mnew(c.port.c_str());
        EXPECT_EQ(m != nullptr, c.made);
        if (m) {
            EXPECT_EQ(m->name, c.port);
            EXPECT_EQ(m->vf, &serialOps);
        }
        if (!c.log.empty()) {
            EXPECT_NE(cvha_test::log_text().find(c.log), std::string::npos) << cvha_test::log_text();
        }
    }
    EXPECT_EQ(serialOps.mtype(), "serial");
    EXPECT_EQ(serialOps.descr(), "serial ring");
}

// The `serial` directive hands the whole rest of its line to the kind.
class SerialConfig : public cfgtest::ConfigTest {
protected:
    void SetUp() override {
        cfgtest::ConfigTest::SetUp();
        register_serial_media();
    }
};

TEST_F(SerialConfig, OneLineNamesOnePort) {
    pty_pair a, b;
    auto r = run(base());
    ASSERT_EQ(r.rc, 1) << r.log;
    // The base configuration may bring media of its own, so the test counts from this number; a
    // newly added medium then sits at index others.
    const int others = nummedia;

    r = run(base() + "serial " + a.path + "\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    ASSERT_EQ(nummedia, others + 1);
    EXPECT_EQ(sysmedia[others]->name, a.path);
    EXPECT_EQ(sysmedia[others]->type, "serial");

    // Both paths exist, but the rest of the line is taken as one path with a space in it, and no
    // such file exists. The run fails and leaves no serial medium behind.
    const std::string both = a.path + " " + b.path;
    r = run(base() + "serial " + both + "\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(nummedia, others);
    EXPECT_NE(r.log.find("Nonexistent serial port [" + both + "] in config file"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Illegal serial [serial ring] in config file [" + both + "]"), std::string::npos) << r.log;
}

TEST_F(Serial, FragmentPauseFollowsTheRate) {
    struct Case {
        const char* baud;
        long delay;
    };
    // The pauses are the microseconds that 512 bytes take at baud / 8 bytes a second, in whole
    // numbers: 19200 / 8 is 2400, and 512000000 / 2400 gives 213333. At 300 the division by 8
    // rounds down to 37, hence 13837837 and not 13653333.
    const Case cases[] = {
        {"19200", 213333}, {"115200", 35555}, {"9600", 426666}, {"300", 13837837},
        {"299", 13837837},  // refused: the previous pause stays
        {"fast", 13837837},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_fragment_write_delay(c.baud), c.delay) << c.baud;
    EXPECT_NE(cvha_test::log_text().find("compute_fragment_write_delay: invalid baud rate(299)"), std::string::npos);
    EXPECT_NE(cvha_test::log_text().find("compute_fragment_write_delay: invalid baud rate(fast)"), std::string::npos);
    // The pause is kept from call to call, so the default rate is set again for the tests that
    // expect 213333.
    compute_fragment_write_delay("19200");
}

// What arrives, fragment by fragment, on a socket put in place of the line,
// and where the writer pauses.
int fragment_sock = -1;
// One list for sizes and pauses, so that their order can be compared as well.
std::vector<std::string> fragment_events;

void drain_fragments() {
    // The socket keeps record boundaries, so each recv gives the size of one write. Room for two
    // fragments lets a write larger than SERIAL_FRAGSIZE show up with more than 512 bytes instead
    // of being cut to fit.
    char buf[SERIAL_FRAGSIZE * 2];
    ssize_t n;
    while ((n = recv(fragment_sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) fragment_events.push_back(std::to_string(n));
}

void record_pause(long usec) {
    // What was written before the pause must be listed before it, so the socket is emptied first.
    // Nothing sleeps here, which keeps the test fast.
    drain_fragments();
    fragment_events.push_back("pause " + std::to_string(usec));
}

TEST_F(Serial, WritesFragmentsOf512BytesWithAPauseBetween) {
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    const int line = fd_open_on(pty.path);
    ASSERT_GE(line, 0);
    // Puts the socket under the number the medium already holds, so the medium goes on writing
    // without noticing the change. The spare copy can then be closed.
    ASSERT_GE(dup2(sv[0], line), 0);
    close(sv[0]);
    fragment_sock = sv[1];
    serial_fragment_pause = record_pause;

    const std::string p = "pause 213333";  // 19200 baud, the default
    struct Case {
        size_t size;
        std::vector<std::string> events;
    };
    // A pause stands only between two fragments, never after the last: 513 bytes give 512, a pause
    // and 1, and 4096 bytes give eight fragments with seven pauses.
    const std::vector<Case> cases = {
        {100, {"100"}},
        {512, {"512"}},
        {513, {"512", p, "1"}},
        {1024, {"512", p, "512"}},
        {4096, {"512", p, "512", p, "512", p, "512", p, "512", p, "512", p, "512", p, "512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        fragment_events.clear();
        std::string pkt = classic_packet(c.size);
        // The length passed in counts the NUL, but the NUL is not sent: with it, the 512-byte
        // packet would need a second fragment.
        EXPECT_EQ(serialOps.write(mp.get(), pkt.data(), static_cast<int>(pkt.size() + 1)), 1);
        drain_fragments();
        EXPECT_EQ(fragment_events, c.events);
    }
    close(fragment_sock);
}

TEST_F(Serial, ClassicPacketGoesOutAsItIsOtherFormsAreRefused) {
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    std::string pkt = ">>>\nt=status\nsrc=n1\n<<<\n";
    ASSERT_EQ(serialOps.write(mp.get(), pkt.data(), static_cast<int>(pkt.size() + 1)), 1);
    // An exact match also shows that the line is in raw mode; a terminal's usual output processing
    // would turn each "\n" into "\r\n".
    EXPECT_EQ(read_until(pty.master, "<<<\n"), pkt);
    EXPECT_NE(cvha::localdie, nullptr) << "the line's flush is the writer's last wish";

    // Neither the ">>>" of classic text nor the "###" of a netstring packet opens this one, so the
    // write gives 0.
    std::string other = "t=status\n";
    EXPECT_EQ(serialOps.write(mp.get(), other.data(), static_cast<int>(other.size() + 1)), 0);
}

TEST_F(Serial, NetstringPacketGoesOutAsClassicTextFreshlySigned) {
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    ha_msg_ptr m = cvha::make_ha_msg();
    ha_msg_add(m.get(), F_TYPE, "status");
    ha_msg_add(m.get(), F_ORIG, "n1");
    ha_msg_add(m.get(), F_TIME, "6762a1b0");
    ha_msg_add(m.get(), F_STATUS, "active");
    // Only for building the packet: msg2wirefmt follows this global format. It is set back to
    // name-value text before the result is read.
    cl_set_msg_format(MSGFMT_NETSTRING);
    size_t len = 0;
    char* wire = msg2wirefmt(m.get(), &len);
    ASSERT_NE(wire, nullptr);
    ASSERT_EQ(std::string(wire, 4), "###\n");
    EXPECT_EQ(serialOps.write(mp.get(), wire, static_cast<int>(len)), 1);
    std::free(wire);
    cl_set_msg_format(MSGFMT_NVPAIR);

    const std::string text = read_until(pty.master, "<<<\n");
    // rfind with position 0 looks at the start only, so this checks that the text begins with the
    // marker.
    ASSERT_EQ(text.rfind(">>>\n", 0), 0u) << text;
    ha_msg_ptr got(string2msg(text.c_str(), text.size()));
    ASSERT_TRUE(got) << text;
    // Checks the signature against the classic text that arrived, not against the netstring form
    // that was handed in.
    EXPECT_TRUE(isauthentic(got.get())) << text;
    const char* auth = ha_msg_value(got.get(), "auth");
    ASSERT_NE(auth, nullptr);
    // The auth field starts with the number of the key, here 1 as in the key file written by
    // SetUp.
    EXPECT_EQ(std::string(auth).substr(0, 2), "1 ");
    for (const char* f : {F_TYPE, F_ORIG, F_TIME, F_STATUS}) {
        EXPECT_STREQ(ha_msg_value(got.get(), f), ha_msg_value(m.get(), f)) << f;
    }

    // A netstring packet that fails its check is not sent.
    std::string forged = "###\n" + std::string("garbage");
    EXPECT_EQ(serialOps.write(mp.get(), forged.data(), static_cast<int>(forged.size())), 0);
    EXPECT_NE(cvha_test::log_text().find("serial_write(): wirefmt2msg() failed"), std::string::npos);
}

TEST_F(Serial, ReadsOnePacketBetweenTheMarkers) {
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    const std::string packet = ">>>\nt=status\nsrc=n2\n<<<\n";
    // Writing to the master is what the medium sees as input from the line. Text before ">>>" must
    // be skipped and not returned.
    const std::string line = "noise before the start\n" + packet;
    ASSERT_EQ(write(pty.master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    int len = 0;
    auto* got = static_cast<char*>(serialOps.read(mp.get(), &len));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), packet);
    // The length counts the closing NUL, just as the lengths given to write do.
    EXPECT_EQ(len, static_cast<int>(packet.size() + 1));
}

TEST_F(Serial, OverlongLineGivesNothingAndTheNextPacketIsRead) {
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    const std::string next = ">>>\nt=ok\n<<<\n";
    struct Case {
        size_t line;
        bool read;
    };
    // The longest line whose packet (">>>\n", the line, "\n<<<\n") and its NUL
    // fit the buffer.
    const size_t longest = SERIAL_MAXMSG - 1 - 9;
    // One byte more spoils the packet although the line alone would still fit. The last two rows
    // have lines that, with their NUL, just fill the buffer or do not fit it at all.
    const Case cases[] = {
        {longest, true},
        {longest + 1, false},
        {SERIAL_MAXMSG - 1, false},
        {SERIAL_MAXMSG + 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string first = ">>>\n" + std::string(c.line, 'a') + "\n<<<\n";
        // The terminal holds only a limited amount of unread input, so a long write can block
        // until the medium reads. Doing both in one thread could hang; the loop takes care of
        // partial writes.
        std::thread writer([&] {
            const std::string all = first + next;
            size_t off = 0;
            while (off < all.size()) {
                const ssize_t n = write(pty.master, all.data() + off, all.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
        });
        int len = 0;
        auto* got = static_cast<char*>(serialOps.read(mp.get(), &len));
        if (c.read) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), first);
            EXPECT_EQ(len, SERIAL_MAXMSG);
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_NE(cvha_test::log_text().find("serial_read:serial_pkt exceeds MAXMSG"), std::string::npos);
        }
        // The remains of a refused packet, its end marker included, must not be taken for a
        // packet: this second read has to give the next one whole.
        got = static_cast<char*>(serialOps.read(mp.get(), &len));
        writer.join();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), next);
    }
}

TEST_F(Serial, LockFileNamesTheOpenerAndOutlivesItsClose) {
    const std::string lock = tty_lock_path(pty.path.c_str());
    // The name drops "/dev/" and turns the remaining slash into an underscore: /dev/pts/5 is
    // locked by LCK..pts_5.
    EXPECT_EQ(lock, std::string(cvha::TTY_LOCK_DIR) + "/LCK.." + "pts_" + pty.path.substr(std::strlen("/dev/pts/")));
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(getpid()));
    // The children go on using the line after the master closed its copy.
    EXPECT_EQ(serialOps.close(mp.get()), 1);
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(getpid()));
    // Closing left the file in place, so it takes an explicit unlock to remove it. A second unlock
    // finds no file and gives -1.
    EXPECT_EQ(ttyunlock(pty.path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_EQ(ttyunlock(pty.path.c_str()), -1);
}

TEST_F(Serial, StaleLockIsTakenOverALiveOneRefuses) {
    const std::string lock = tty_lock_path(pty.path.c_str());
    const pid_t dead = fork();
    // _exit ends the child without running the exit handlers it inherited from the test program.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    // Until it is waited for, an ended child remains as a zombie whose process id still counts as
    // in use; only then does the lock name a process that is gone.
    waitpid(dead, nullptr, 0);
    const pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(live, 0);

    cvha_test::write_file(lock, lock_text_of(dead));
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(getpid()));
    serialOps.close(mp.get());
    // Removes the lock just taken, so that the next part starts with nothing but the live
    // process's file.
    ASSERT_EQ(ttyunlock(pty.path.c_str()), 0);

    cvha_test::write_file(lock, lock_text_of(live));
    // A refused lock makes the open fail, and the file must still name its owner afterwards.
    EXPECT_FALSE(open_medium());
    EXPECT_NE(cvha_test::log_text().find("cannot lock line " + pty.path), std::string::npos);
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(live));
    EXPECT_EQ(ttyunlock(pty.path.c_str()), -1);  // not ours to remove
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(live));

    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
}

TEST_F(Serial, LockGoesWithTheExitOfItsTakerOnly) {
    const std::string lock = tty_lock_path(pty.path.c_str());
    ASSERT_EQ(ttylock(pty.path.c_str()), 0);
    // A child of the taker exits: the lock stays.
    pid_t child = fork();
    // std::exit, unlike _exit, runs the exit handlers inherited through fork. The child is not the
    // process that took the lock, so the file must survive this.
    if (child == 0) std::exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(cvha_test::read_file(lock), lock_text_of(getpid()));
    ASSERT_EQ(ttyunlock(pty.path.c_str()), 0);

    // A taker that exits leaves no lock behind.
    child = fork();
    if (child == 0) {
        // Status 3 tells a lock that could not be taken from one that was taken and removed.
        // Without that check below, a missing file would prove nothing.
        if (ttylock(pty.path.c_str()) != 0) _exit(3);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3);
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// SIGALRM interrupts a blocked write, as the write child's handler does.
void on_alarm(int) {}

TEST_F(Serial, WriteFailuresAndTimeOutsAreReportedOnceAndTheWriteSucceeds) {
    // No pause is needed between the fragments here, so the test does not wait for it.
    serial_fragment_pause = [](long) {};
    const std::string pkt = classic_packet(1024);  // two fragments

    // The other end is gone: each fragment fails, one report.
    ASSERT_TRUE(open_medium()) << cvha_test::log_text();
    const int line = fd_open_on(pty.path);
    ASSERT_GE(line, 0);
    // With the master gone, writes to the slave fail at once. The number in line stays open and is
    // used again for the second half of the test.
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(serialOps.write(mp.get(), const_cast<char*>(pkt.data()), static_cast<int>(pkt.size() + 1)), 1);
    const std::string failure = "TTY write failure on [" + pty.path + "]";
    std::string log = cvha_test::log_text();
    ASSERT_NE(log.find(failure), std::string::npos) << log;
    // First and last find at the same place means that the text occurs once, although both
    // fragments failed. The write itself still gives 1.
    EXPECT_EQ(log.find(failure), log.rfind(failure)) << log;

    // Nobody takes the data: each fragment times out under its alarm, one report.
    struct sigaction sa {}, old {};
    // The flags stay zero, so SA_RESTART is not set: the alarm makes a blocked write return with
    // EINTR instead of resuming it.
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A small send buffer fills quickly and has no room for a fragment once it is full.
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_GE(dup2(sv[0], line), 0);
    close(sv[0]);
    char fill[4096] = {};
    // Fills the socket until a send that may not wait fails, so the medium's next write blocks.
    // The other end stays open and unread; closing it would turn the time-out into a write
    // failure.
    while (send(line, fill, sizeof fill, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(serialOps.write(mp.get(), const_cast<char*>(pkt.data()), static_cast<int>(pkt.size() + 1)), 1);
    sigaction(SIGALRM, &old, nullptr);
    const std::string timeout = "TTY write timeout on [" + pty.path + "] (no connection or bad cable? [see documentation])";
    log = cvha_test::log_text();
    ASSERT_NE(log.find(timeout), std::string::npos) << log;
    // Again one report for two fragments, each of which waited for its own alarm.
    EXPECT_EQ(log.find(timeout), log.rfind(timeout)) << log;
    close(sv[1]);
}

}  // namespace
