// Fixture of the configuration tests (see config_support.h).
#include "commd/tests/config_support.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commd/config.h"
#include "commd/hooks.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/params.h"
#include "common/glue.h"
#include "common/log.h"
#include "common/paths.h"
#include "tests/support/sandbox.h"

namespace cfgtest {

std::vector<std::string> parsed_lines;

namespace {

// Splits on spaces and tabs, and a run of them yields no empty words. The terminator is handled as
// a separator first, so the last word is stored before the loop ends.
std::vector<std::string> words_of(const char* line) {
    std::vector<std::string> words;
    std::string w;
    for (const char* p = line;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    return words;
}

// Unicast stand-in: one medium per target, named after the device; device
// "bad" fails the parse.
int fake_ucast_parse(const char* line) {
    // Recorded before any check, so refused lines and lines without a target appear in the list
    // too.
    parsed_lines.push_back(std::string("ucast ") + line);
    auto w = words_of(line);
    if (w.empty()) return 1;
    if (w[0] == "bad") return 0;
    for (size_t i = 1; i < w.size(); ++i) {
        auto mp = std::make_unique<comm_medium>();
        mp->name = w[0];
        (void)add_medium(std::move(mp));  // the setter checks refusals
    }
    return 1;
}

// Multicast stand-in: one medium per line with a group, left unnamed so the
// reader names it; device "bad" fails the parse.
int fake_mcast_parse(const char* line) {
    parsed_lines.push_back(std::string("mcast ") + line);
    auto w = words_of(line);
    // A device without a group is accepted and makes no medium.
    if (w.size() < 2) return 1;
    if (w[0] == "bad") return 0;
    (void)add_medium(std::make_unique<comm_medium>());  // the setter checks refusals
    return 1;
}

int fake_mcast6_parse(const char* line) {
    parsed_lines.push_back(std::string("mcast6 ") + line);
    auto w = words_of(line);
    if (w.size() < 2) return 1;
    (void)add_medium(std::make_unique<comm_medium>());  // the setter checks refusals
    return 1;
}

std::unique_ptr<comm_medium> fake_serial_new(const char* device) {
    parsed_lines.push_back(std::string("serial ") + device);
    // A null result is how this kind reports failure, as it has no parse operation to return 0.
    if (std::strcmp(device, "/dev/bad") == 0) return nullptr;
    return std::make_unique<comm_medium>();
}

std::string ucast_type() { return "ucast"; }
std::string ucast_descr() { return "UDP/IP unicast"; }
std::string mcast_type() { return "mcast"; }
std::string mcast6_type() { return "mcast6"; }
std::string mcast_descr() { return "UDP/IP multicast"; }
std::string serial_type() { return "serial"; }
std::string serial_descr() { return "serial ring"; }
int not_ping() { return 0; }

// The tables are filled by position: the first slot creates a medium from a device, the second
// parses a whole line. Network kinds fill the second and the serial kind the first.
const medium_ops fake_ucast = {nullptr, fake_ucast_parse, nullptr, nullptr, nullptr,
                               nullptr, ucast_type,       ucast_descr, not_ping};
const medium_ops fake_mcast = {nullptr, fake_mcast_parse, nullptr, nullptr, nullptr,
                               nullptr, mcast_type,       mcast_descr, not_ping};
const medium_ops fake_mcast6 = {nullptr, fake_mcast6_parse, nullptr, nullptr, nullptr,
                                nullptr, mcast6_type,       mcast_descr, not_ping};
const medium_ops fake_serial = {fake_serial_new, nullptr,     nullptr,      nullptr, nullptr,
                                nullptr,         serial_type, serial_descr, not_ping};

// The built-in respawn lines need their programs: a private tmpfs over the
// program directory (inside the test's own mount namespace).
void install_programs() {
    // SetUp runs many times in one process, also from inside the table tests, and another mount
    // would stack on top of the first.
    static bool mounted = false;
    if (!mounted) {
        ASSERT_EQ(mount("tmpfs", cvha::LIB_DIR, "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        mounted = true;
    }
    // Written again at each SetUp and made executable, because a respawn line whose program is not
    // executable fails the configuration.
    for (const char* prog : {cvha::CCM_BIN, cvha::ORC_BIN, cvha::DOPD_BIN}) {
        cvha_test::write_file(prog, "#!/bin/sh\nexit 0\n", 0755);
    }
}

}  // namespace

void ConfigTest::SetUp() {
    cvha_test::reset_sandbox();
    cvha::set_daemon_ops(cvha::DaemonOps{});
    install_programs();
    register_medium_kind("ucast", &fake_ucast);
    register_medium_kind("mcast", &fake_mcast);
    register_medium_kind("mcast6", &fake_mcast6);
    register_medium_kind("serial", &fake_serial);
    parsed_lines.clear();
    // The parameter table outlives a single run, so values left by an earlier test would otherwise
    // hide a missing default.
    ClearParameterTable();
    ASSERT_EQ(inittable(), 1);
    localnodename = "n1";
    hb_restart_mode = false;
    hb_parse_only = false;
    cl_log_set_entity("corvaneha");
    cl_log_set_logfile(cvha::HA_LOG);
    cl_log_set_debugfile(cvha::HA_LOG);
    cl_log_enable_stderr(FALSE);
    debug_level = 1;
}

// Puts back process-wide settings that a tested directive or a test may have changed: the log
// files, the message format, the reporting of bad packets and the work-link flag locator.
void ConfigTest::TearDown() {
    cvha::set_daemon_ops(cvha::DaemonOps{});
    cl_log_set_logfile(cvha::HA_LOG);
    cl_log_set_debugfile(cvha::HA_LOG);
    cl_set_msg_format(MSGFMT_NVPAIR);
    cl_msg_quiet_fmterr = FALSE;
    set_log_badpack(true);
    set_worklink_flag_locator(nullptr);
}

// The one unicast line has two targets, so these lines alone give two media.
std::string ConfigTest::base() {
    return "node n1 192.0.2.1\n"
           "node n2 192.0.2.2\n"
           "ucast eth1 192.0.2.1 192.0.2.2\n";
}

run_result ConfigTest::run(const std::string& hacf, int product_type) {
    cvha_test::write_file(cvha::HA_CF, hacf);
    cvha_test::write_file(cvha::AUTHKEYS, "auth 1\n1 sha1 fixture-key\n", 0600);
    cvha_test::write_file(cvha::PRODUCT_TYPE_FILE, std::to_string(product_type) + "\n");
    // The logger may keep the file open: empty it in place.
    cvha_test::write_file(cvha::HA_LOG, "");
    // Points the logger back at the captured file, because a logfile or logfacility line in the
    // previous run may have sent it elsewhere.
    cl_log_set_logfile(cvha::HA_LOG);
    cl_log_set_debugfile(cvha::HA_LOG);

    run_result r;
    std::string errfile = "/tmp/config-test.stderr";
    // Flushing before the switch keeps earlier text out of the capture. The second flush, before
    // descriptor 2 is restored, makes sure buffered output of this run lands in the file.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    r.rc = init_config(cvha::HA_CF);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // Read after standard error is restored, so a failure here is reported on the real one.
    r.err = cvha_test::read_file(errfile);
    r.log = cvha_test::read_file(cvha::HA_LOG);
    return r;
}

}  // namespace cfgtest
