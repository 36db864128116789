// ha.cf reading: line syntax, every directive's accepted and refused forms,
// defaults and checks, media and link tables, built-in lines.
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "commd/config.h"
#include "commd/media.h"
#include "commd/params.h"
#include "commd/tests/config_support.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

using cfgtest::ConfigTest;
using cfgtest::run_result;

namespace {

// The marker keeps a parameter that was not recorded apart from one recorded as an empty string.
std::string param(const char* name) { return GetParameterValue(name).value_or("<none>"); }

// An unset variable gets its own marker, because building a string from a null pointer is
// undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

// Compares whole names, and returns null when no configured node matches, so callers that
// dereference the result rely on the node being in their file.
const node_info* node_named(const std::string& name) {
    for (int i = 0; i < config->nodecount; ++i) {
        if (config->nodes[i].nodename == name) return &config->nodes[i];
    }
    return nullptr;
}

}  // namespace

// The base lines set no times, so each value here is a default. Times are checked twice, as the
// number in force and as the recorded parameter, since the two are kept separately and can differ.
TEST_F(ConfigTest, NodesMediaAndKeysOnlyRunWithDefaults) {
    run_result r = run(base());
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(config->keepalive_ms, 1000);
    EXPECT_EQ(config->deadtime_ms, 30000);
    EXPECT_EQ(config->initdead_ms, 30000);
    EXPECT_EQ(config->warntime_ms, 15000);
    EXPECT_EQ(config->deadping_ms, 30000);
    EXPECT_EQ(config->hopfudge, 1);
    EXPECT_EQ(config->memreserve, 6500);
    EXPECT_EQ(param("keepalive"), "1000ms");
    EXPECT_EQ(param("deadtime"), "30000ms");
    EXPECT_EQ(param("warntime"), "15000ms");
    EXPECT_EQ(param("deadping"), "30000ms");
    // No parameter is recorded for initdead unless the file sets it, although 30000 ms is in
    // force.
    EXPECT_EQ(param("initdead"), "<none>");
    EXPECT_EQ(param("udpport"), "694");
    EXPECT_EQ(param("baud"), "19200");
    EXPECT_EQ(param("compression"), "bz2");
    // Parameters are also exported to the environment with the prefix HA_, which is how this value
    // can be read back with getenv.
    EXPECT_EQ(env("HA_keepalive"), "1000ms");
    EXPECT_EQ(env("HA_CURHOST"), "n1");
    ASSERT_NE(curnode, nullptr);
    EXPECT_EQ(curnode->nodename, "n1");
    EXPECT_EQ(config->nodecount, 2);
    EXPECT_EQ(curnode->status, "init");
    EXPECT_EQ(curnode->dead_time, msto_longclock(30000));
    EXPECT_NE(r.log.find("Starting CorvaneHA."), std::string::npos);
    EXPECT_NE(r.log.find("worklink heartbeat is enabled"), std::string::npos);
    // Built-in lines: three child clients' authorisations and two programs.
    EXPECT_EQ(config->client_list.size(), 2u);
    EXPECT_EQ(config->client_list.front().path, cvha::CCM_BIN);
    // Has to be the address of the last list element: the shutdown stops clients from the last
    // configured one backwards.
    EXPECT_EQ(config->last_client, &config->client_list.back());
    for (const char* client : {"default", "ccm", "orc", "ping"}) {
        EXPECT_EQ(APIAuthorization.count(client), 1u) << client;
    }
    // Product type 4, the default of run, brings no built-in dopd line, so a file may still
    // authorise that client itself.
    EXPECT_EQ(APIAuthorization.count("dopd"), 0u);
}

TEST_F(ConfigTest, RestartAndParseOnlyRunsDoNotAnnounceTheStart) {
    // Set after SetUp has cleared it, and cleared again by the next SetUp, so the flag does not
    // reach other tests.
    hb_parse_only = true;
    run_result r = run(base());
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(r.log.find("Starting CorvaneHA."), std::string::npos);
}

// A bare number is seconds, and the units ms, msec, us and usec are taken in either case, as
// 500MSEC shows. Results are rounded to whole milliseconds: 1500us is 1.5 ms and gives 2, 2usec
// gives 0. White space around the value is allowed. A negative number, an empty text or an unknown
// unit such as s or min gives -1.
TEST(ParseTimeMs, Table) {
    struct {
        const char* text;
        long ms;
    } cases[] = {
        {"2", 2000},    {"500ms", 500}, {"500MSEC", 500}, {"1.5", 1500}, {".5", 500}, {"  3 ms", 3},
        {"1500us", 2},  {"2usec", 0},   {"10s", -1},      {"abc", -1},   {"", -1},    {"7\n", 7000},
        {"-5", -1},     {"1 min", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_time_ms(c.text), c.ms) << c.text;
}

// The whole text must match a known rate, so trailing characters fail. Zero is the refusal value,
// and 4800 is refused although it is a common serial rate.
TEST(StringToBaud, KnownRatesOnly) {
    EXPECT_EQ(StringToBaud("9600"), B9600);
    EXPECT_EQ(StringToBaud("460800"), B460800);
    EXPECT_EQ(StringToBaud("4800"), 0);
    EXPECT_EQ(StringToBaud("19200x"), 0);
}

// One directive line added to the base file: accepted or refused, with the
// messages it must log (or print on standard error) and its effect.
struct directive_case {
    const char* name;
    // Appended after the base lines, so a case can rely on two nodes and two unicast media being
    // present.
    const char* lines;
    int rc;
    // Each text must occur somewhere in the log, in no particular order.
    std::vector<const char*> log;
    // Null means standard error is not checked for this case.
    const char* err;
    // May be empty. It runs when the result is the expected one, so it can read the configuration
    // the run left behind.
    std::function<void()> check;
};

// Each case gets a fresh fixture and one run. Refusals leave a trace in two places: some
// directives explain themselves in the log, while others, such as baud and udpport, print on
// standard error and leave just the general message in the log.
TEST_F(ConfigTest, DirectiveTable) {
    const char* failed = "CorvaneHA not started: configuration error.";
    // Limits are probed at their edges. A dead time of 4000 ms is refused with a keepalive of 2000
    // ms, so exactly twice the keepalive is still too small. Hopfudge passes at 255 and fails at
    // 256, and udpport passes at 65535 and fails at 65536. A keepalive of 2 means seconds but 100
    // means milliseconds.
    std::vector<directive_case> cases = {
        {"deadtime in seconds", "deadtime 10\n", 1, {}, nullptr,
         [] {
             // The derived times follow the configured dead time: with 10000 ms, initdead becomes
             // 20000 ms. For warntime the number in force is 6000, while the recorded parameter
             // reads 5000ms, so the two are checked apart.
             EXPECT_EQ(config->deadtime_ms, 10000);
             EXPECT_EQ(config->initdead_ms, 20000);
             EXPECT_EQ(config->warntime_ms, 6000);
             EXPECT_EQ(param("initdead"), "<none>");
             // A value from the file is recorded as it was written, without a unit, whereas a
             // default is recorded in the form 30000ms.
             EXPECT_EQ(param("deadtime"), "10");
             EXPECT_EQ(param("warntime"), "5000ms");
         }},
        {"last deadtime word wins", "deadtime 10 20\n", 1, {}, nullptr,
         [] { EXPECT_EQ(config->deadtime_ms, 20000); }},
        {"deadtime with s suffix", "deadtime 10s\n", 0, {failed}, nullptr, nullptr},
        {"comment after value", "deadtime 40 # was 5\n", 1, {}, nullptr,
         [] { EXPECT_EQ(config->deadtime_ms, 40000); }},
        {"comma separated values", "keepalive,2\n", 0, {"Illegal directive [keepalive,2] in /etc/ha.d/ha.cf"},
         nullptr, nullptr},
        {"commas after the word", "deadtime ,, 40\n", 1, {}, nullptr, [] { EXPECT_EQ(config->deadtime_ms, 40000); }},
        {"keepalive seconds", "keepalive 2\n", 1, {}, nullptr, [] { EXPECT_EQ(config->keepalive_ms, 2000); }},
        {"keepalive 100 means ms", "keepalive 100\n", 1, {}, nullptr,
         [] { EXPECT_EQ(config->keepalive_ms, 100); }},
        {"keepalive ms", "keepalive 500ms\n", 1, {}, nullptr, [] { EXPECT_EQ(config->keepalive_ms, 500); }},
        {"keepalive zero", "keepalive 0\n", 0, {failed}, nullptr, nullptr},
        {"deadtime too small", "keepalive 2\ndeadtime 4\n", 0,
         {"Dead time [4000] is too small compared to keeplive [2000]"}, nullptr, nullptr},
        {"deadping", "deadping 5\n", 1, {}, nullptr, [] {
             // The parameter keeps the file's text while the number in force is converted to
             // milliseconds.
             EXPECT_EQ(config->deadping_ms, 5000);
             EXPECT_EQ(param("deadping"), "5");
         }},
        {"deadping too small", "deadping 2\n", 0,
         {"Ping dead time [2000] is too small compared to keeplive [1000]"}, nullptr, nullptr},
        {"initdead recorded, not in force", "initdead 90\n", 1, {}, nullptr, [] {
             // The line changes the recorded parameter and nothing else: the time in force stays
             // at the 30000 ms that follow from the default dead time.
             EXPECT_EQ(param("initdead"), "90");
             EXPECT_EQ(config->initdead_ms, 30000);
         }},
        {"warntime recorded, not in force", "warntime 5\n", 1, {}, nullptr, [] {
             // As with initdead, the time in force stays at its default of 15000 ms.
             EXPECT_EQ(param("warntime"), "5");
             EXPECT_EQ(config->warntime_ms, 15000);
         }},
        {"warntime zero", "warntime 0\n", 0, {failed}, "Warn time [0] is invalid.\n", nullptr},
        {"hopfudge 255", "hopfudge 255\n", 1, {}, nullptr, [] { EXPECT_EQ(config->hopfudge, 255); }},
        {"hopfudge 256", "hopfudge 256\n", 0, {failed}, nullptr, nullptr},
        {"baud", "baud 9600\n", 1, {}, nullptr, [] { EXPECT_EQ(param("baud"), "9600"); }},
        {"baud twice", "baud 9600 38400\n", 0, {failed}, "corvaneha: Baudrate multiply specified.\n", nullptr},
        {"baud unknown", "baud 1234\n", 0, {failed}, "corvaneha: invalid baudrate [1234] specified.\n", nullptr},
        {"udpport", "udpport 6940\n", 1, {}, nullptr, [] { EXPECT_EQ(param("udpport"), "6940"); }},
        {"udpport 65535", "udpport 65535\n", 1, {}, nullptr, nullptr},
        {"udpport of another service", "udpport 53\n", 1,
         {"corvaneha: udp port 53 reserved for service \"domain\"."}, nullptr,
         [] { EXPECT_EQ(param("udpport"), "53"); }},
        {"udpport zero", "udpport 0\n", 0, {failed}, "corvaneha: invalid port [0] specified.\n", nullptr},
        {"udpport above 16 bits", "udpport 65536\n", 0, {failed}, "corvaneha: invalid port [65536] specified.\n",
         nullptr},
        {"logfacility", "logfacility local0\n", 1, {}, nullptr, [] {
             // Naming a facility without a log file turns file logging off: both file names become
             // /dev/null and use_logfile is 0.
             EXPECT_EQ(config->log_facility, LOG_LOCAL0);
             EXPECT_EQ(config->facilityname, "local0");
             EXPECT_EQ(config->logfile, "/dev/null");
             EXPECT_EQ(config->use_logfile, 0);
             EXPECT_EQ(config->dbgfile, "/dev/null");
         }},
        {"logfacility unknown", "logfacility local9\n", 0, {"Log facility(local9) not valid"}, nullptr, nullptr},
        {"debugfile", "debugfile /var/log/ha-debug\n", 1, {}, nullptr, [] {
             // The debug file has its own switch, separate from the one for the log file.
             EXPECT_EQ(config->dbgfile, "/var/log/ha-debug");
             EXPECT_EQ(config->use_dbgfile, 1);
         }},
        {"clustername", "clustername c1\n", 1, {}, nullptr, [] { EXPECT_EQ(param("clustername"), "c1"); }},
        {"worklink_hb off", "worklink_hb off\n", 1, {"worklink heartbeat is disabled"}, nullptr,
         [] { EXPECT_EQ(config->worklink_hb, 0); }},
        {"lockdisk", "lockdisk /dev/sdb1\n", 1, {"qdisk is enabled in config"}, nullptr,
         [] { EXPECT_EQ(config->lockdisk, "/dev/sdb1"); }},
        {"lockdisk not a device", "lockdisk sdb1\n", 1, {"qdisk is disabled in config"}, nullptr,
         [] { EXPECT_EQ(config->lockdisk, ""); }},
        {"lockdisk under domains", "lockdisk /dev/sdb1\ndomain_node n2 n3 lockdisk /dev/sdc1\n", 1, {}, nullptr,
         [] { EXPECT_EQ(config->lockdisk, ""); }},
        {"domain of the local node", "domain_node n1 n2 lockdisk /dev/sdc1\n", 1, {"domain qdisk is enabled in config"},
         nullptr, [] { EXPECT_EQ(config->lockdisk, "/dev/sdc1"); }},
        {"domain naming n10 only", "domain_node n10 n2 lockdisk /dev/sdc1\n", 1, {}, nullptr,
         [] { EXPECT_EQ(config->lockdisk, ""); }},
        {"domain without lock disk", "domain_node n1 n2\n", 1, {"domain qdisk is disabled"}, nullptr,
         [] { EXPECT_EQ(config->lockdisk, ""); }},
        {"rtprio", "rtprio 5\n", 1, {}, nullptr, [] { EXPECT_EQ(hb_realtime_prio, 5); }},
        {"rtprio out of range", "rtprio 100\n", 0, {"Illegal realtime priority [100]"}, nullptr, nullptr},
        {"realtime off", "realtime off\n", 1, {}, nullptr, [] { EXPECT_EQ(enable_realtime, 0); }},
        {"realtime not boolean", "realtime maybe\n", 0, {failed}, nullptr, nullptr},
        {"msgfmt netstring", "msgfmt netstring\n", 1, {}, nullptr, [] { EXPECT_EQ(netstring_format, 1); }},
        {"msgfmt unknown", "msgfmt xml\n", 0, {failed}, nullptr, nullptr},
        {"log_badpack false", "log_badpack false\n", 1, {}, nullptr,
         [] { EXPECT_FALSE(log_badpack()); EXPECT_TRUE(cl_msg_quiet_fmterr); }},
        {"log_badpack not boolean", "log_badpack sometimes\n", 0, {failed}, nullptr, nullptr},
        {"coredumps not boolean", "coredumps maybe\n", 0, {failed}, nullptr, nullptr},
        {"coreroot missing", "coreroot /nonexistent/cores\n", 0, {"Invalid core directory [/nonexistent/cores]"},
         nullptr, nullptr},
        {"uuidfrom nodename", "uuidfrom nodename\n", 1, {}, nullptr, [] { EXPECT_EQ(config->uuidfromname, 1); }},
        {"uuidfrom other", "uuidfrom mac\n", 0, {"Invalid uuidfrom directive [mac]"}, nullptr, nullptr},
        {"compression", "compression zlib\n", 1, {}, nullptr, [] { EXPECT_EQ(param("compression"), "zlib"); }},
        {"compression_threshold", "compression_threshold 0\n", 0,
         {"set_compression_threshold: compress_threshhold(0) invalid"}, nullptr, nullptr},
        {"traditional_compression", "traditional_compression perhaps\n", 0,
         {"set_traditional_compression:Invalid directive value perhaps"}, nullptr, nullptr},
        {"env", "env FOO=bar\n", 1, {}, nullptr, [] {
             // The name gets the prefix HA_ before it is put in the environment, and the directive
             // leaves no parameter called env.
             EXPECT_EQ(env("HA_FOO"), "bar");
             EXPECT_EQ(param("env"), "<none>");
         }},
        {"env without =", "env FOO\n", 0, {"set_env: invalid nvpair(FOO)"}, nullptr, nullptr},
        {"env without name", "env =x\n", 0, {"set_env: invalid nvpair(=x)"}, nullptr, nullptr},
        {"max_rexmit_delay", "max_rexmit_delay 400\n", 1, {}, nullptr, [] { EXPECT_EQ(max_rexmit_delay, 400); }},
        {"max_rexmit_delay zero", "max_rexmit_delay 0\n", 0, {"Invalid max_rexmit_delay time(0)"}, nullptr,
         nullptr},
        {"record_config_changes", "record_config_changes maybe\n", 0,
         {"ha_config_check_boolean:Invalid directive value maybe"}, nullptr, nullptr},
        {"enable_config_writes off", "enable_config_writes off\n", 1, {}, nullptr, nullptr},
        {"memreserve", "memreserve 8000\n", 1, {}, nullptr, [] { EXPECT_EQ(config->memreserve, 8000); }},
        {"memreserve zero", "memreserve 0\n", 0, {failed}, nullptr, nullptr},
        {"udp becomes bcast", "udp eth1\n", 0,
         {"WARNING: directive 'udp' replaced by 'bcast'", "Illegal directive [bcast] in /etc/ha.d/ha.cf"}, nullptr,
         nullptr},
        {"unknown directive", "frobnicate 1\n", 0, {"Illegal directive [frobnicate] in /etc/ha.d/ha.cf"}, nullptr,
         nullptr},
        {"directives of other programs", "watchdog /dev/watchdog\nAUTO_FAILOVER on\nfence ipmilan\nkernel_panic on\n",
         1, {}, nullptr, nullptr},
        {"directive without value", "deadtime\n", 1, {}, nullptr, [] { EXPECT_EQ(param("deadtime"), "30000ms"); }},
        {"node without address", "node n3\n", 0, {"node config line error: n3"}, nullptr, nullptr},
        {"node line that does not split", "node 'n3 192.0.2.3\n", 0, {"node config line error: 'n3 192.0.2.3"},
         nullptr, nullptr},
        {"local node missing", "", 0, {}, nullptr, nullptr},
    };
    // The last case runs with a local name no node line has.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This case cannot be expressed by extra lines alone, since the base lines already name
        // n1. The local name has to change before the run, because init_config looks it up among
        // the nodes.
        bool foreign = std::string(c.name) == "local node missing";
        if (foreign) localnodename = "n9";
        run_result r = run(base() + c.lines);
        EXPECT_EQ(r.rc, c.rc) << r.log;
        // The whole log is added to the failure text, so a changed message can be seen without
        // running the case again.
        for (const char* text : c.log) EXPECT_NE(r.log.find(text), std::string::npos) << text << "\n" << r.log;
        if (c.err != nullptr) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        // Skipped when the result differs, so a case that already failed does not add misleading
        // errors from a configuration that was not completed.
        if (c.check && r.rc == c.rc) c.check();
        if (foreign) {
            EXPECT_NE(r.log.find("Current node [n9] not in configuration!"), std::string::npos);
            localnodename = "n1";
        }
        // Ends and restarts the fixture by hand, as the test framework does so once per test, not
        // per table row. Without it the message format or log file set by one case would carry
        // over into the next.
        TearDown();
        SetUp();
    }
}

// The order of the two lines matters: the unknown directive comes second, so its message has to go
// to the new file. It is also the reason the run fails.
TEST_F(ConfigTest, LogfileRedirectsTheLogger) {
    run_result r = run(base() + "logfile /var/log/other-log\nfrobnicate\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(config->logfile, "/var/log/other-log");
    EXPECT_EQ(config->use_logfile, 1);
    // Read straight from the new file, because the log that run returns is the default one.
    EXPECT_NE(cvha_test::read_file("/var/log/other-log").find("Illegal directive [frobnicate]"), std::string::npos);
}

struct apiauth_case {
    const char* line;
    int rc;
    std::vector<const char*> log;
    // Decides whether dopd is already authorised by a built-in line: it is for types 2, 3 and 5,
    // which makes the same directive a duplicate, and it is not for type 4.
    int product_type;
};

// Built-in authorisations count as earlier lines, so orc is a duplicate with no other mention in
// the file. An accepted line needs a uid or gid list, each at most once, with names the system
// knows.
TEST_F(ConfigTest, ApiauthTable) {
    const char* invalid_syntax = "Syntax: apiauth client [uid=uidlist] [gid=gidlist]";
    std::string longname(32, 'c');
    // Must stay alive and unchanged while the table is in use, as one row holds a pointer into it.
    std::string longline = "apiauth " + longname + " uid=root";
    std::vector<apiauth_case> cases = {
        {"apiauth anon gid=haclient", 1, {}, 4},
        {"apiauth mon uid=root,hacluster gid=root", 1, {}, 4},
        {"apiauth orc uid=root", 0, {"Duplicate apiauth directive for API client orc: [orc uid=root]"}, 4},
        {"apiauth dopd uid=root", 1, {}, 4},
        {"apiauth dopd uid=root", 0, {"Duplicate apiauth directive for API client dopd: [dopd uid=root]"}, 2},
        {"apiauth dopd uid=root", 0, {"Duplicate apiauth directive for API client dopd"}, 3},
        {"apiauth dopd uid=root", 0, {"Duplicate apiauth directive for API client dopd"}, 5},
        {"apiauth mon", 0, {"Missing uid or gid in apiauth", "Invalid apiauth directive [mon]", invalid_syntax}, 4},
        {"apiauth mon uid=root uid=root", 0, {"Duplicate uid list in apiauth", "Invalid apiauth directive"}, 4},
        {"apiauth mon gid=root gid=root", 0, {"Duplicate gid list in apiauth"}, 4},
        {"apiauth mon uid=root other", 0, {"Missing uid or gid in apiauth"}, 4},
        {"apiauth mon uid=no-such-user-here", 0, {"Invalid apiauth directive [mon uid=no-such-user-here]",
                                                   "Where uidlist is a comma-separated list of uids,",
                                                   "and gidlist is a comma-separated list of gids",
                                                   "One or the other must be specified."}, 4},
        {longline.c_str(), 0, {"too long"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " type " + std::to_string(c.product_type));
        run_result r = run(base() + c.line + "\n", c.product_type);
        EXPECT_EQ(r.rc, c.rc) << r.log;
        for (const char* text : c.log) EXPECT_NE(r.log.find(text), std::string::npos) << text << "\n" << r.log;
        if (c.rc == 1) {
            // Skips the eight characters of "apiauth " and then takes the text up to the next
            // space: "apiauth anon gid=haclient" gives anon.
            std::string client = std::string(c.line).substr(8);
            EXPECT_EQ(APIAuthorization.count(client.substr(0, client.find(' '))), 1u);
        }
        TearDown();
        SetUp();
    }
    // Repeats the last row to check the full message, whose text includes the 32 character name
    // built above. The loop ended with SetUp, so this run starts fresh.
    EXPECT_NE(run(base() + longline + "\n").log.find("client name [" + longname + "] too long"), std::string::npos);
}

// With type 2 dopd joins the two usual programs as the last client, and its authorisation is added
// with it.
TEST_F(ConfigTest, MirrorProductTypesStartDopd) {
    run_result r = run(base(), 2);
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(config->client_list.size(), 3u);
    EXPECT_EQ(config->client_list.back().path, cvha::DOPD_BIN);
    EXPECT_EQ(APIAuthorization.count("dopd"), 1u);
}

// A respawn line needs a known user, a full path and an executable program. The program is the
// first word of the command, so the -x in the last row plays no part in the check.
TEST_F(ConfigTest, RespawnTable) {
    // The length is checked separately from the lookup: a name of 64 characters is reported as too
    // long, not as unknown.
    std::string longuser(64, 'u');
    struct {
        std::string line;
        int rc;
        const char* log;
    } cases[] = {
        {"respawn hacluster /usr/lib64/corvaneha/ccm -v", 1, "respawn directive: hacluster /usr/lib64/corvaneha/ccm -v"},
        {"respawn no-such-user-here /bin/true", 0, "Invalid uid [no-such-user-here] specified for client child"},
        {"respawn " + longuser + " /bin/true", 0, "UID specified for client child is too long"},
        {"respawn root bin/true", 0, "Client child command [bin/true] is not full pathname"},
        {"respawn root", 0, "Client child command [] is not full pathname"},
        {"respawn root /nonexistent/prog -x", 0, "Client child command [/nonexistent/prog] is not executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        run_result r = run(base() + c.line + "\n");
        EXPECT_EQ(r.rc, c.rc) << r.log;
        EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
        TearDown();
        SetUp();
    }
    // Runs the accepted row once more, as the loop has already reset the fixture after it.
    run_result r = run(base() + cases[0].line + "\n");
    ASSERT_EQ(r.rc, 1);
    // Two built-in clients plus the one from the file. The file's client comes last, and it is
    // accepted although it names a program that is already in the list.
    ASSERT_EQ(config->client_list.size(), 3u);
    // Has to be a reference into the list, not a copy, because its address is compared with
    // last_client below.
    const client_child& child = config->client_list.back();
    EXPECT_EQ(child.command, "/usr/lib64/corvaneha/ccm -v");
    // The path is cut from the command before its first argument, while the command keeps the
    // whole text.
    EXPECT_EQ(child.path, cvha::CCM_BIN);
    EXPECT_EQ(child.respawn, 1);
    // Reading the configuration starts no process, so the process id is still zero.
    EXPECT_EQ(child.pid, 0);
    EXPECT_EQ(child.u_runas, getpwnam("hacluster")->pw_uid);
    EXPECT_EQ(config->last_client, &child);
}

TEST_F(ConfigTest, MissingFilesAndEmptyConfiguration) {
    // Valid keys are written first, so the missing configuration file is what makes this call
    // fail. The test calls init_config directly, because run would write the files whose absence
    // is being tested.
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 k\n", 0600);
    EXPECT_EQ(init_config("/etc/ha.d/no-such.cf"), 0);
    std::string log = cvha_test::read_file(cvha::HA_LOG);
    EXPECT_NE(log.find("Cannot open config file [/etc/ha.d/no-such.cf]"), std::string::npos);
    EXPECT_NE(log.find("CorvaneHA not started: configuration error."), std::string::npos);

    // Comments, empty lines and lines of white space are skipped without error. What remains is an
    // empty configuration, and its three complaints all come from the same run.
    run_result r = run("# nothing but a comment\n\n   \t\n");
    EXPECT_EQ(r.rc, 0);
    for (const char* text : {"No corvaneha media defined", "no nodes defined", "Current node [n1] not in configuration!"}) {
        EXPECT_NE(r.log.find(text), std::string::npos) << text;
    }

    cvha_test::write_file(cvha::HA_CF, base());
    // The previous run has just written this file, so it has to be removed after that run and
    // before the next call.
    unlink(cvha::AUTHKEYS);
    // Cleared so that the message found below comes from this call.
    cvha_test::write_file(cvha::HA_LOG, "");
    EXPECT_EQ(init_config(cvha::HA_CF), 0);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("Authentication configuration error."), std::string::npos);
}

TEST_F(ConfigTest, ErrorsAreAllReportedInOneRun) {
    // Reading goes on after a refused line, so an administrator sees the mistakes together. The
    // hopfudge value is out of range as well, though no text of its own is looked for.
    run_result r = run(base() + "frobnicate\nhopfudge 999\nuuidfrom mac\nnode n3\n");
    EXPECT_EQ(r.rc, 0);
    for (const char* text : {"Illegal directive [frobnicate]", "Invalid uuidfrom directive [mac]",
                             "node config line error: n3"}) {
        EXPECT_NE(r.log.find(text), std::string::npos) << text;
    }
}

TEST_F(ConfigTest, LongLineContinuesAsTheNextPiece) {
    // Lines are read in pieces of 5119 characters; the rest is read as a line of its own.
    std::string line = "clustername " + std::string(5107, 'c') + "frobnicate 1\n";
    run_result r = run(base() + line);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(param("clustername"), std::string(5107, 'c'));
    EXPECT_NE(r.log.find("Illegal directive [frobnicate] in /etc/ha.d/ha.cf"), std::string::npos);
}

TEST_F(ConfigTest, HundredNodesAtMost) {
    std::string lines = base();
    // The base lines give two nodes and this loop adds m3 to m100, which makes exactly 100.
    for (int i = 3; i <= 100; ++i) lines += "node m" + std::to_string(i) + " 192.0.2." + std::to_string(i) + "\n";
    run_result r = run(lines);
    EXPECT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(config->nodecount, 100);
    // One node more fails the run, and the 100 nodes already read stay in the table.
    r = run(lines + "node m101 192.0.2.101\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(config->nodecount, 100);
}

TEST_F(ConfigTest, OneLinkPerMediumNamePerNode) {
    // The three lines make 3 + 1 + 2 media, six in total, but use two device names. Links are made
    // per name, so each node has two. Switching the work link off makes sure no further medium is
    // added.
    run_result r = run("node n1 192.0.2.1\nnode n2 192.0.2.2\nnode n3 192.0.2.3\n"
                       "ucast eth1 192.0.2.1 192.0.2.2 192.0.2.3\n"
                       "mcast eth1 225.0.0.1 694 1 0\n"
                       "ucast eth2 198.51.100.1 198.51.100.2\n"
                       "worklink_hb off\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(nummedia, 6);
    for (const char* name : {"n1", "n2", "n3"}) {
        const node_info* n = node_named(name);
        ASSERT_NE(n, nullptr);
        // Asserted before the elements are read, so a short link list stops the test and is not
        // indexed past its end.
        ASSERT_EQ(n->link_count, 2) << name;
        EXPECT_EQ(n->links[0].name, "eth1");
        EXPECT_EQ(n->links[1].name, "eth2");
        // Links start as dead, since nothing has been heard over them while the file is being
        // read.
        EXPECT_EQ(n->links[0].status, "dead");
        // A null pointer marks an ordinary heartbeat link. Work links carry a flag here.
        EXPECT_EQ(n->links[0].wl_disable, nullptr);
    }
    // The reader completes what the kind's parse created.
    EXPECT_EQ(sysmedia[3]->name, "eth1");
    EXPECT_EQ(sysmedia[3]->type, "mcast");
    EXPECT_EQ(sysmedia[3]->description, "UDP/IP multicast");
    EXPECT_EQ(sysmedia[0]->type, "ucast");
}

TEST_F(ConfigTest, MediaLinesBeforeAndAfterNodes) {
    // One media line stands before the nodes and one after them. Both must reach n1, which works
    // only if links are made independently of the order of the lines.
    run_result r = run("ucast eth1 192.0.2.2\nnode n1 192.0.2.1\nnode n2 192.0.2.2\nucast eth2 198.51.100.2\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(node_named("n1")->link_count, 2);
}

TEST_F(ConfigTest, MediaLimitHoldsForEveryKind) {
    // Gives each line its own device and one target or group, so the number of lines equals the
    // number of media and of links.
    auto lines_of = [](const char* kind, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) {
            if (std::string(kind) == "serial") {
                s += "serial /dev/ttyS" + std::to_string(i) + "\n";
            } else if (std::string(kind) == "mcast") {
                s += "mcast eth" + std::to_string(i) + " 225.0.0.1 694 1 0\n";
            } else {
                s += "ucast eth" + std::to_string(i) + " 192.0.2.2\n";
            }
        }
        return s;
    };
    struct {
        const char* kind;
        // The start of the expected message. It differs by kind, which shows that each setter does
        // its own check.
        const char* caller;
    } kinds[] = {{"ucast", "_set_ucast_"}, {"mcast", "_set_mcast_"}, {"serial", "set_serial"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        // Exactly 64 media are still accepted.
        run_result r = run("node n1 192.0.2.1\n" + lines_of(k.kind, 64) + "worklink_hb off\n");
        EXPECT_EQ(r.rc, 1) << r.log;
        EXPECT_EQ(nummedia, 64);
        // The 65th line fails the run, but the first 64 media stay in the table and their links
        // are still made.
        r = run("node n1 192.0.2.1\n" + lines_of(k.kind, 65) + "worklink_hb off\n");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(nummedia, 64);
        EXPECT_NE(r.log.find(std::string(k.caller) + ": Too many media specified (> 64)"), std::string::npos)
            << r.log;
        EXPECT_EQ(config->nodes[0].link_count, 64);
        TearDown();
        SetUp();
    }
    // One unicast line with many targets is held to the limit too.
    std::string targets;
    for (int i = 0; i < 70; ++i) targets += " 192.0.2." + std::to_string(i + 1);
    run_result r = run("node n1 192.0.2.1\nucast eth1" + targets + "\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(nummedia, 64);
    EXPECT_NE(r.log.find("_set_ucast_: Too many media specified (> 64)"), std::string::npos);
}

TEST_F(ConfigTest, MediaLinesRefusedOrEmpty) {
    // The line has no device or group and adds nothing: the two media are the unicast targets of
    // the base lines.
    run_result r = run(base() + "mcast\n");
    EXPECT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(nummedia, 2);

    r = run(base() + "mcast bad 225.0.0.1 694 1 0\nucast bad 192.0.2.9\nserial /dev/bad\n");
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.log.find("_set_mcast_: 'bad 225.0.0.1 694 1 0'"), std::string::npos);
    EXPECT_NE(r.log.find("_set_ucast_: 'bad 192.0.2.9'"), std::string::npos);
    // The serial message is built from the kind's description and the device, unlike the other
    // two, which quote the line.
    EXPECT_NE(r.log.find("Illegal serial [serial ring] in config file [/dev/bad]"), std::string::npos);

    r = run(base() + "serial /dev/ttyS0\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(sysmedia[2]->name, "/dev/ttyS0");
    EXPECT_EQ(sysmedia[2]->type, "serial");

    // A kind no unit has registered: the line is taken and makes nothing.
    r = run(base() + "ucast6 eth1 2001:db8::2\n");
    EXPECT_EQ(r.rc, 1) << r.log;
    EXPECT_EQ(nummedia, 2);
}

// Work-link media on the PubNIC devices of haservices.xml.
class WorklinkTest : public ConfigTest {
  protected:
    // Builds one service with two PubNIC resources and, if wanted, an IP resource that refers to
    // nic1. The work link comes from the PubNIC the IP refers to: nic2 also lists n1, but its
    // device eth7 is not expected in any test. Naming another node as the first member, or leaving
    // the IP out, takes the local work link away.
    static std::string services(const std::string& n1_device, const std::string& n1_name = "n1",
                                bool with_ip = true) {
        return "<?xml version=\"1.0\"?>\n<haservices>\n"
               " <service name=\"s1\" multinstance=\"no\" enabled=\"yes\" starttimeout=\"30\" stoptimeout=\"30\""
               " checkinterval=\"5\" checktimeout=\"5\" maxerrcount=\"3\" maxlockcount=\"3\""
               " restartaftercheckfail=\"yes\" startanyway=\"no\" nodelist=\"n1 n2\" autostartlist=\"n1\">\n"
               "  <PubNIC name=\"nic1\" enable=\"yes\" critical=\"yes\" type=\"single\" networkhostip=\"\">\n"
               "   <member nodename=\"" + n1_name + "\" device=\"" + n1_device + "\"/>\n"
               "   <member nodename=\"n2\" device=\"eth3\"/>\n"
               "  </PubNIC>\n"
               "  <PubNIC name=\"nic2\" enable=\"yes\" critical=\"yes\" type=\"multiple\">\n"
               "   <member nodename=\"n1\" device=\"eth7\"/>\n"
               "  </PubNIC>\n"
               + std::string(with_ip ? "  <IP name=\"ip1\" enable=\"yes\" critical=\"yes\" type=\"ipv4\""
                                       " ipaddr=\"203.0.113.5\" netmask=\"255.255.255.0\" netprefix=\"24\""
                                       " PubNICResName=\"nic1\"/>\n"
                                     : "") +
               " </service>\n</haservices>\n";
    }
};

TEST_F(WorklinkTest, GroupFollowsTheFirstMcastLine) {
    // Written before the run, because init_config reads it and run does not write it.
    cvha_test::write_file(cvha::HASERVICES_XML, services("eth2"));
    run_result r = run("node n1 192.0.2.1\nnode n2 192.0.2.2\nmcast eth1 225.0.0.1 694 1 0\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    ASSERT_EQ(nummedia, 2);
    EXPECT_EQ(cfgtest::parsed_lines.back(), "mcast eth2 225.0.0.2 694 1 0");
    comm_medium* wl = sysmedia[1];
    EXPECT_EQ(wl->name, "eth2");
    ASSERT_NE(wl->wl_disable, nullptr);
    // A value of 1 means the work link starts out disabled.
    EXPECT_EQ(*wl->wl_disable, 1);
    const node_info* n2 = node_named("n2");
    ASSERT_EQ(n2->link_count, 2);
    // The link to n2 is named after the local device eth2, although n2 itself uses eth3, because
    // links are named after local media.
    EXPECT_EQ(n2->links[1].name, "eth2");
    // Medium and link share one flag by address, so a change made through either is seen by both.
    EXPECT_EQ(n2->links[1].wl_disable, wl->wl_disable);
    EXPECT_EQ(n2->links[0].wl_disable, nullptr);
}

TEST_F(WorklinkTest, AddressFromWorklinkLineAndFlagsInTheProcessTable) {
    // Static, so pointers kept in the media stay valid after the test body returns. It also starts
    // as zeros, so the 1 found below must have been written during the run.
    static int table[MAXMEDIA];
    // Has to be set before the run, which asks for the flag's address while it makes the medium.
    // The index is the medium's place in sysmedia, here 1. TearDown removes it again.
    set_worklink_flag_locator([](int index) { return &table[index]; });
    cvha_test::write_file(cvha::HASERVICES_XML, services("eth2"));
    run_result r = run("node n1 192.0.2.1\nnode n2 192.0.2.2\nmcast eth1 225.0.0.1 694 1 0\n"
                       "worklink_hb on 239.9.9.9\n");
    ASSERT_EQ(r.rc, 1) << r.log;
    // An address on the worklink_hb line replaces the one derived from the multicast line, while
    // the port and the other numbers are still taken from there.
    EXPECT_EQ(cfgtest::parsed_lines.back(), "mcast eth2 239.9.9.9 694 1 0");
    EXPECT_EQ(sysmedia[1]->wl_disable, &table[1]);
    EXPECT_EQ(table[1], 1);
}

// Without a multicast line the group falls back to 226.0.123.250. An IPv6 address selects mcast6
// and is written in its short form, so ff05:0::1:3 becomes ff05::1:3. A device that already
// carries a heartbeat gets no work link, and names are compared whole, so eth10 does not count as
// eth1.
TEST_F(WorklinkTest, Table) {
    struct {
        const char* name;
        // Two values are not devices: an empty text moves the first member to another node, and
        // "nic-only" leaves out the IP resource.
        std::string device;
        std::string hacf;
        std::string last_line;  // empty: no work-link medium
        const char* log;
    } cases[] = {
        {"default group with ucast", "eth2", "ucast eth1 192.0.2.2\n", "mcast eth2 226.0.123.250 694 1 0", nullptr},
        {"IPv6 group", "eth2", "ucast eth1 192.0.2.2\nworklink_hb on ff05:0::1:3\n", "mcast6 eth2 ff05::1:3 694 1 0",
         nullptr},
        {"device carries a heartbeat", "eth1", "ucast eth1 192.0.2.2\n", "", nullptr},
        {"eth1 is not eth10", "eth1", "ucast eth10 192.0.2.2\n", "mcast eth1 226.0.123.250 694 1 0", nullptr},
        {"switch off", "eth2", "ucast eth1 192.0.2.2\nworklink_hb off\n", "", nullptr},
        {"no network heartbeat", "eth2", "serial /dev/ttyS0\n", "",
         "File /etc/ha.d/ha.cf NOT include nic heartbeat."},
        {"bad IPv4 group", "eth2", "ucast eth1 192.0.2.2\nworklink_hb on 300.1.1.1\n", "",
         "get_hbstrs: inet_aton net mask error!"},
        {"bad IPv6 group", "eth2", "ucast eth1 192.0.2.2\nworklink_hb on ff05::zz\n", "",
         "get_hbstrs: Invalid IPv6 address: ff05::zz!"},
        {"no PubNIC of this node", "", "ucast eth1 192.0.2.2\n", "", "get_hbstrs: NOT found worklink from"},
        {"service with only NIC resources", "nic-only", "ucast eth1 192.0.2.2\n", "",
         "get_hbstrs: NOT found worklink from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = c.device.empty()         ? services("eth2", "n5")
                          : c.device == "nic-only" ? services("eth2", "n1", false)
                                                   : services(c.device);
        cvha_test::write_file(cvha::HASERVICES_XML, xml);
        run_result r = run("node n1 192.0.2.1\nnode n2 192.0.2.2\n" + c.hacf);
        // Holds for each row, including those with an invalid group: a work link that cannot be
        // made is logged and does not stop the start.
        EXPECT_EQ(r.rc, 1) << r.log;
        // The rows contain no multicast line of their own, so a last recorded line starting with
        // mcast, which includes mcast6, must come from the work link. The check for an empty list
        // has to come first, as back may not be called on one.
        bool made = !cfgtest::parsed_lines.empty() && cfgtest::parsed_lines.back().rfind("mcast", 0) == 0 &&
                    cfgtest::parsed_lines.back().find(" 694 1 0") != std::string::npos;
        if (c.last_line.empty()) {
            EXPECT_FALSE(made) << cfgtest::parsed_lines.back();
        } else {
            // Stops the test before the comparison, so a list that is empty is not read.
            ASSERT_TRUE(made);
            EXPECT_EQ(cfgtest::parsed_lines.back(), c.last_line);
        }
        if (c.log != nullptr) {
            EXPECT_NE(r.log.find(c.log), std::string::npos) << r.log;
        }
        TearDown();
        SetUp();
    }
}
