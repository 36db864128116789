// Shared set-up of orc's unit tests: a fresh sandbox and log, the cluster
// record reset, configuration files written under the sandbox's /etc/ha.d.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clients/model.h"
#include "commd/tests/test_log.h"
#include "common/deptree.h"
#include "common/glue.h"
#include "common/paths.h"
#include "orc/signon.h"
#include "tests/support/sandbox.h"
#include "orc/tests/reset.h"

namespace orc_test {

inline std::string in_ha_dir(const char* name) { return std::string(cvha::HA_DIR) + "/" + name; }

// Child processes reaped in the main loop, set up once per process as orc
// does (a second set-up would add a second SIGCHLD source).
inline void track_children() {
    static bool tracking = false;
    if (!tracking) set_sigchld_proctrack(G_PRIORITY_HIGH, DEFAULT_MAXDISPATCHTIME);
    tracking = true;
}

// Runs the main loop until cond holds (bounded generously).
template <class F>
bool run_until(F cond) {
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!cond() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    return cond();
}

// Every tracked child reaped: one left running would report into records
// freed by the time it ends, in a later test of the same process.
inline void reap_children() {
    track_children();
    (void)run_until([] {
        int tracked = 0;
        ForEachProc(nullptr, [](ProcTrack*, void* n) { ++*static_cast<int*>(n); }, &tracked);
        return tracked == 0;
    });
}

class OrcTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha_test::capture_log();
        orc_test::reset_cluster();
        g_cl.ha_dir = cvha::HA_DIR;
        g_cl.product_type = 4;
    }
    void TearDown() override { orc_test::reset_cluster(); }

    static void write(const std::string& path, const std::string& text) { cvha_test::write_file(path, text); }
    static std::string log() { return cvha_test::log_text(); }
    static bool logged(const std::string& line) { return log().find(line) != std::string::npos; }

    // ha.cf with the given lines, the node list read with `local` as the
    // local node, the service tree built from the services file.
    static void configure(const std::string& hacf, const std::string& services, const char* local = "n1") {
        write(cvha::HA_CF, hacf);
        if (!services.empty()) write(cvha::HASERVICES_XML, services);
        ASSERT_EQ(get_node_list(cvha::HA_CF, local), 1) << log();
        if (!services.empty()) {
            ASSERT_GE(ha_create_complete_srvdep_tree(nullptr, &g_cl.srvdep_tree, &g_cl.srvdep_names), 0);
        }
    }
};

}  // namespace orc_test
