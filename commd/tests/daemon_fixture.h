// Fixture of the daemon's unit tests: every test starts from the globals of a
// fresh start (no seams, empty record, node tables, media, handler table and
// message history, flags cleared) in a fresh sandbox with its log captured,
// and leaves them so for the next one.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "commd/config_record.h"
#include "commd/daemon_state.h"
#include "commd/hooks.h"
#include "commd/media.h"
#include "commd/nodes.h"
#include "commd/receive.h"
#include "commd/retransmit.h"
#include "commd/tests/test_log.h"

namespace cvha_test {

class DaemonFixture : public ::testing::Test {
protected:
    void SetUp() override {
        reset_sandbox();
        capture_log();
        reset_daemon_globals();
        cfg_ = std::make_unique<comm_config>();
        config = cfg_.get();
        ASSERT_EQ(inittable(), 1);
    }
    void TearDown() override {
        reset_daemon_globals();
        cfg_.reset();
    }

    // Adds a medium of that name (no kind: it opens nothing).
    static void add_test_medium(const char* name) {
        auto mp = std::make_unique<comm_medium>();
        mp->name = name;
        ASSERT_EQ(add_medium(std::move(mp)), 1);
    }

    // Adds the nodes in order; the first is the local node.
    static void add_test_nodes(std::initializer_list<const char*> names) {
        for (const char* name : names) ASSERT_EQ(add_node(name, NORMALNODE_I), 1);
        localnodename = *names.begin();
        curnode = cvha::lookup_node(localnodename.c_str());
    }

    std::unique_ptr<comm_config> cfg_;

private:
    static void reset_daemon_globals() {
        cvha::set_daemon_ops(cvha::DaemonOps{});
        cvha::comm_up = 0;
        cvha::shutdown_in_progress = 0;
        cvha::startup_complete = 0;
        cvha::registration_open = 0;
        cvha::clear_msg_callbacks();
        cvha::init_msg_history();
        clear_media();
        curnode = nullptr;
        config = nullptr;
        localnodename.clear();
        debug_level = 0;
    }
};

}  // namespace cvha_test
