// The unicast media and the send path end to end inside the test's own
// network namespace: parse rules, a signed message through write child,
// medium, read child and the master's intake, the FIFO from other
// processes, and the rate of the all-media failure report.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "commd/auth.h"
#include "commd/config.h"
#include "commd/hooks.h"
#include "commd/local_status.h"
#include "commd/params.h"
#include "commd/proctable.h"
#include "commd/retransmit.h"
#include "commd/send.h"
#include "commd/tests/config_support.h"
#include "commd/ucast.h"
#include "common/eth.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0 ? 0 : 1; }

struct seen_msg {
    std::string type, src, seq, hg, ttl, auth, link;
    std::string st, dt;
};
std::vector<seen_msg> seen;

std::string value(ha_msg* m, const char* name) {
    const char* v = ha_msg_value(m, name);
    return v != nullptr ? v : "";
}

void record(ha_msg* m, hb_link* lnk) {
    seen.push_back({value(m, F_TYPE), value(m, F_ORIG), value(m, F_SEQ), value(m, "hg"), value(m, "ttl"),
                    value(m, "auth"), lnk != nullptr ? lnk->name : "(none)", value(m, "st"), value(m, "dt")});
}

std::string hacf(const std::string& lines) {
    return "node n1 192.0.2.1\nnode n2 192.0.2.2\nworklink_hb off\n" + lines;
}

std::string log_text() { return cvha_test::read_file(cvha::HA_LOG); }

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class Wire : public cfgtest::ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        register_ucast_media();
        install_msg_auth_hooks();
        seen.clear();
        cvha::reset_send_counters();
        // The real send path: the master's own messages go to reception.
        cvha::DaemonOps ops;
        ops.send_cluster_msg = [](ha_msg* msg, msg_origin origin) { return cvha::send_cluster_msg(msg, origin); };
        cvha::set_daemon_ops(ops);
        ASSERT_EQ(sh("ip link set lo up"), 0);
    }
    void TearDown() override {
        cvha::set_daemon_ops(cvha::DaemonOps{});
        for (int i = 0; i < nummedia; ++i) {
            comm_medium* mp = sysmedia[i];
            for (IPC_Channel** pair : {mp->wchan, mp->rchan}) {
                for (int e = 0; e < 2; ++e) {
                    if (pair[e] != nullptr) pair[e]->ops->destroy(pair[e]);
                    pair[e] = nullptr;
                }
            }
            mp->vf->close(mp);
        }
        clear_media();
        cvha::processes[0] = 0;
        ConfigTest::TearDown();
    }
    // Channel pairs for every medium, as the start-up makes them.
    static void make_channels() {
        for (int i = 0; i < nummedia; ++i) {
            ASSERT_EQ(ipc_channel_pair(sysmedia[i]->wchan), IPC_OK);
            ASSERT_EQ(ipc_channel_pair(sysmedia[i]->rchan), IPC_OK);
        }
    }
};

TEST_F(Wire, UcastParseMakesOneMediumPerDottedTargetOtherThanOurs) {
    ASSERT_EQ(sh("ip addr add 192.0.2.1/24 dev lo"), 0);
    struct row {
        const char* line;
        int rc;
        int media;
    } rows[] = {
        {"lo 127.0.0.1 192.0.2.2", 1, 1},           // our own address is skipped
        {"lo 192.0.2.2 192.0.2.3", 1, 2},
        {"lo peerhost 192.0.2.3", 1, 1},            // host names make no medium
        {"lo", 0, 0},                               // no target
        {"", 1, 0},
    };
    for (const row& r : rows) {
        clear_media();
        EXPECT_EQ(ucastOps.parse(r.line), r.rc) << r.line;
        EXPECT_EQ(nummedia, r.media) << r.line;
        for (int i = 0; i < nummedia; ++i) {
            EXPECT_EQ(sysmedia[i]->name, "lo");
            EXPECT_EQ(sysmedia[i]->type, "ucast");
            EXPECT_EQ(sysmedia[i]->description, "UDP/IP unicast");
        }
    }
    EXPECT_NE(log_text().find("ucast: [lo] missing target IP address/hostname"), std::string::npos);
}

TEST_F(Wire, Ucast6ParseSkipsOwnSpecialAndNamedTargets) {
    ASSERT_EQ(sh("ip -6 addr add 2001:db8::5/128 dev lo nodad"), 0);
    struct row {
        const char* line;
        int rc;
        int media;
    } rows[] = {
        {"lo 2001:db8::5", 1, 0},                  // our own address only: accepted, nothing made
        {"lo 2001:db8::6 ff02::1 :: ::1 peerhost", 1, 1},
        {"lo fe80::1", 1, 1},
        {"lo", 0, 0},
        {"nosuchdev 2001:db8::6", 0, 0},
        {"", 0, 0},
    };
    for (const row& r : rows) {
        clear_media();
        EXPECT_EQ(ucast6Ops.parse(r.line), r.rc) << r.line;
        EXPECT_EQ(nummedia, r.media) << r.line;
    }
    // The link-local target is scoped to the device.
    clear_media();
    ASSERT_EQ(ucast6Ops.parse("lo fe80::1"), 1);
    ASSERT_EQ(nummedia, 1);
    ASSERT_EQ(ucast6Ops.open(sysmedia[0]), 1);
    EXPECT_NE(log_text().find("ucast6: started for [fe80::1%lo]:694 on interface lo"), std::string::npos);
    const std::string log = log_text();
    EXPECT_NE(log.find("ucast6 statement without device"), std::string::npos);
    EXPECT_NE(log.find("ucast6 device [nosuchdev] is invalid or not set up properly"), std::string::npos);
    EXPECT_NE(log.find("ucast6: [lo] missing target IPv6 address/hostname"), std::string::npos);
}

// Both kinds carry a datagram from write to read through the device; a
// datagram of the largest size is read whole.
TEST_F(Wire, UnicastMediaCarryDatagrams) {
    ASSERT_EQ(sh("ip addr add 192.0.2.1/24 dev lo && ip -6 addr add 2001:db8::5/128 dev lo nodad && "
                 "ip -6 addr add 2001:db8::6/128 dev lo nodad"),
              0);
    std::string own6;
    ASSERT_EQ(eth_get_ip_addr(AF_INET6, "lo", own6, 64), 0);
    const std::string other6 = own6 == "2001:db8::5" ? "2001:db8::6" : "2001:db8::5";
    for (const std::string& line : {std::string("ucast lo 192.0.2.2"), "ucast6 lo " + other6}) {
        clear_media();
        const bool v6 = line.rfind("ucast6", 0) == 0;
        const medium_ops& ops = v6 ? ucast6Ops : ucastOps;
        ASSERT_EQ(ops.parse(line.substr(line.find(' ') + 1).c_str()), 1) << line;
        ASSERT_EQ(nummedia, 1);
        comm_medium* mp = sysmedia[0];
        ASSERT_EQ(ops.open(mp), 1) << line << "\n" << log_text();
        for (size_t size : {size_t{5}, size_t{v6 ? 65000 : 65000}}) {
            std::string pkt(size, 'x');
            ASSERT_EQ(ops.write(mp, pkt.data(), static_cast<int>(pkt.size())), 1) << line;
            int len = 0;
            void* got = ops.read(mp, &len);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(len, static_cast<int>(size) + 1);
            EXPECT_EQ(std::string(static_cast<char*>(got)), pkt);
        }
        EXPECT_EQ(ops.close(mp), 1);
    }
}

// A message sent by the master is signed, processed locally, written by the
// write child and read back by the read child, whose channel yields it to an
// authenticated read; a forged datagram does not pass that read.
TEST_F(Wire, SignedMessageTravelsThroughTheChildren) {
    ASSERT_EQ(sh("ip addr add 192.0.2.1/24 dev lo"), 0);
    ASSERT_EQ(run(hacf("keepalive 500ms\ndeadtime 2\nucast lo 192.0.2.2\n")).rc, 1);
    ASSERT_EQ(nummedia, 1);
    comm_medium* mp = sysmedia[0];
    make_channels();
    ASSERT_EQ(mp->vf->open(mp), 1);
    cvha::processes[0] = getpid();

    ASSERT_EQ(curnode->heard, 0);
    ASSERT_EQ(cvha::update_local_status("up"), 1);
    EXPECT_EQ(curnode->heard, 1);  // local processing: reception heard the local node
    const std::uint64_t sent_seq = cvha::msghist_newest_seq();
    EXPECT_NE(sent_seq, 0u);
    cvha::write_child_once(mp);
    cvha::read_child_once(mp);
    ha_msg* got = msgfromIPC(mp->rchan[1], MSG_NEEDAUTH);
    ASSERT_NE(got, nullptr) << log_text();
    record(got, &config->nodes[0].links[0]);
    ha_msg_del(got);
    ASSERT_EQ(seen.size(), 1u) << log_text();
    const seen_msg& m = seen[0];
    EXPECT_EQ(m.type, "status");
    EXPECT_EQ(m.src, "n1");
    EXPECT_EQ(m.link, "lo");
    EXPECT_EQ(m.st, "up");
    EXPECT_EQ(m.dt, "7d0");
    EXPECT_FALSE(m.seq.empty());
    EXPECT_FALSE(m.hg.empty());
    EXPECT_FALSE(m.ttl.empty());
    EXPECT_EQ(m.auth.size(), 42u);
    EXPECT_EQ(m.auth.rfind("1 ", 0), 0u) << m.auth;
    EXPECT_EQ(m.auth.find_first_not_of("0123456789abcdef", 2), std::string::npos) << m.auth;

    // Same status again: refused, nothing sent.
    EXPECT_EQ(cvha::update_local_status("up"), 0);
    EXPECT_EQ(cvha::update_local_status("x"), 0);
    EXPECT_EQ(cvha::msghist_newest_seq(), sent_seq);

    // A forged digest reaches the intake and is dropped there.
    const std::string forged = ">>>\nt=status\nst=up\nsrc=n2\nseq=1\nhg=1\nts=1\nttl=3\nauth=1 " +
                               std::string(40, '0') + "\n<<<\n";
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(694);
    inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
    ASSERT_EQ(sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(forged.size()));
    close(fd);
    cvha::read_child_once(mp);
    ASSERT_TRUE(mp->rchan[1]->ops->is_message_pending(mp->rchan[1]));
    EXPECT_EQ(msgfromIPC(mp->rchan[1], MSG_NEEDAUTH), nullptr);

    // A message that cannot be built is reported as not sent.
    ha_msg* untyped = ha_msg_new(0);
    ha_msg_add(untyped, "foo", "bar");
    EXPECT_EQ(cvha::send_cluster_msg(untyped), 0);
    auth_state.authmethod = nullptr;  // signing fails without a key
    ha_msg* unsigned_msg = ha_msg_new(0);
    ha_msg_add(unsigned_msg, F_TYPE, "probe");
    EXPECT_EQ(cvha::send_cluster_msg(unsigned_msg), 0);
    EXPECT_EQ(cvha::msghist_newest_seq(), sent_seq);
}

// Outside the master a message goes into the FIFO as classic text, without
// control fields or signature.
TEST_F(Wire, OtherProcessesSendThroughTheFifo) {
    const auto r = run(hacf("ucast lo 192.0.2.2\n"));
    ASSERT_EQ(r.rc, 1) << r.log << r.err;
    ASSERT_EQ(mkfifo(cvha::FIFO, 0600), 0);
    const int rd = open(cvha::FIFO, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    cvha::processes[0] = getpid() + 1;
    ha_msg* m = ha_msg_new(0);
    ha_msg_add(m, F_TYPE, "probe");
    ha_msg_add(m, "foo", "bar");
    EXPECT_EQ(cvha::send_cluster_msg(m), 1);
    char buf[512] = {};
    const ssize_t n = read(rd, buf, sizeof buf - 1);
    close(rd);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), ">>>\nt=probe\nfoo=bar\n<<<\n");
    EXPECT_EQ(curnode->heard, 0);  // nothing processed here
}

TEST_F(Wire, AllMediaFailureIsReportedEveryTenthTime) {
    ASSERT_EQ(run(hacf("ucast lo 192.0.2.2 192.0.2.3\n")).rc, 1);
    ASSERT_EQ(nummedia, 2);
    make_channels();
    for (int i = 0; i < nummedia; ++i) {  // a queue without room refuses every packet
        IPC_Channel* ch = sysmedia[i]->wchan[1];
        ch->ops->set_send_qlen(ch, 0);
    }
    cl_log_set_debugfile("/var/log/ha-debug");  // each line once in ha-log
    const char pkt[] = ">>>\nt=x\n<<<\n";
    for (int i = 0; i < 25; ++i) EXPECT_EQ(cvha::hb_new_ipcmsg(pkt, sizeof pkt - 1), 0);
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "All medias failed to send packet,please CHECK them."), 3);
    // The media-pipe report is rate limited: once per medium here.
    EXPECT_EQ(count_of(log, "Cannot write to media pipe [lo]: the pipe is full"), 1);
    EXPECT_EQ(count_of(log, "write [lo] failed 1 times"), 1);
}

}  // namespace
