// The executor in a box: one service "web" on node n1 with stub agents whose
// status answers from a code file (or hangs), the operating and checking
// records built from it, a recording sender and captured traps, in the real
// main loop with the process tracker.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/ha_msg_ptr.h"
#include "common/res_type.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_run.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/tests/ops_fixture.h"
#include "orc/tests/orc_fixture.h"

namespace lsx_box {

using orc_test::run_until;
// How often the text occurs in the captured log.
inline std::size_t count(const std::string& line) {
    const std::string text = cvha_test::log_text();
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}
// The last message of that type the sink received, or null.
inline const ops_test::sent_msg* sent(const char* type) {
    for (auto it = ops_test::g_sent.rbegin(); it != ops_test::g_sent.rend(); ++it)
        if (it->get("t") == type) return &*it;
    return nullptr;
}
inline std::string field(const ops_test::sent_msg* m, orc_field f) {
    return m != nullptr ? m->get(orc_field_name(f)) : "<no message>";
}

inline constexpr const char* kMarker = "lsx box ready";

class Box : public orc_test::OrcTest {
protected:
    void SetUp() override {
        OrcTest::SetUp();
        orc_test::track_children();
        g_cl.local_node = "n1";
        g_cl.master = "n1";
        g_cl.clustername = "c1";
        g_cl.first_start = 0;
        g_cl.hb = &handle_;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = ops_test::capture_trap;
        ops_test::g_sent.clear();
        ops_test::g_trap_kinds.clear();
        install_lsx_service_hooks();
        dir = cvha_test::make_temp_dir();
        // Status: the code in <name>.code (1 when missing); "hang" sleeps.
        script("status", "c=$(cat " + dir + "/$1.code 2>/dev/null || echo 1)\n"
                         "[ \"$c\" = hang ] && exec sleep 30\nexit $c\n");
        // Actions: logged; <name>.<action> holding "hang" sleeps (once), "slow" takes
        // a second; a start makes
        // the status answer 0 unless <name>.nostart exists, a stop 1.
        script("agent", "echo \"$1 $2\" >>" + dir + "/agent.log\n"
                        "w=$(cat " + dir + "/$1.$2 2>/dev/null)\n"
                        "[ \"$w\" = hang ] && rm -f " + dir + "/$1.$2 && exec sleep 30\n[ \"$w\" = slow ] && sleep 1\n"
                        "case \"$2\" in start) [ -e " + dir + "/$1.nostart ] || echo 0 >" + dir + "/$1.code;;\n"
                        "*) echo 1 >" + dir + "/$1.code;; esac\nexit 0\n");

        cl_log(LOG_INFO, "%s", kMarker);
        auto srv = std::make_unique<lsx_srv>();
        srv->name = "web";
        srv->enabled = 1;
        srv->state = SRV_RUNNING;
        srv->stable_state = SRV_RUNNING;
        srv->check_interval = 1;
        srv->check_timeout = 30;
        srv->start_timeout = 30;
        srv->stop_timeout = 30;
        srv->forcestop_timeout = 30;
        srv->maxerrcount = 1;
        srv->startanyway = 1;  // no floating-address probes from the box
        lsx_srvlist.push_back(std::move(srv));
        auto s = malloc_srv_struct();
        s->name = "web";
        s->nodest_list.push_back(malloc_nodest_struct("n1", s.get()));
        g_cl.srv_list.push_back(std::move(s));
        auto n1 = malloc_node_struct("n1");
        n1->status = NODE_ACTIVE;
        g_cl.node_list.push_back(std::move(n1));
    }

    void TearDown() override {
        // Agents still running would complete into freed records.
        run_until([] { return !agents_running(); });
        for (auto* list : {&op_srv_list, &chk_srv_list}) {
            for (auto& o : *list) {
                lsx_cancel_timer(&o->op_timer);
                lsx_cancel_timer(&o->post_check_timer);
                for (auto& r : o->rsc_list) lsx_cancel_timer(&r->post_check_timer);
            }
        }
        lsx_postponed_clear();
        op_srv_list.clear();
        chk_srv_list.clear();
        lsx_srvlist.clear();
        trap_ring_enqueue = nullptr;
        OrcTest::TearDown();
    }

    void script(const std::string& name, const std::string& body) {
        const std::string path = dir + "/" + name;
        write(path, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    lsx_srv* srv() { return lsx_srvlist.front().get(); }

    // A resource of the service whose status answers code.
    lsx_rsc* resource(const std::string& name, unsigned kind, const std::string& code) {
        auto r = std::make_unique<lsx_rsc>();
        r->name = name;
        r->kind = static_cast<int>(kind);
        r->status = {dir + "/status", name};
        r->start = {dir + "/agent", name, "start"};
        r->stop = {dir + "/agent", name, "stop"};
        r->forcedstop = {dir + "/agent", name, "forcedstop"};
        r->state = RSC_RUNNING;
        srv()->rsc_list.push_back(std::move(r));
        set_code(name, code);
        return srv()->rsc_list.back().get();
    }
    void set_code(const std::string& name, const std::string& code) { write(dir + "/" + name + ".code", code); }
    void set_file(const std::string& name, const std::string& text) { write(dir + "/" + name, text); }

    // Both record lists built from the service, as at start.
    void build() {
        ASSERT_EQ(generate_op_srv_list(op_srv_list), 1);
        ASSERT_EQ(generate_op_srv_list(chk_srv_list), 1);
        for (auto* list : {&op_srv_list, &chk_srv_list}) {
            lsxd_op_srv* o = list->front().get();
            o->state = srv()->state;
            o->check_timeout = srv()->check_timeout;
            o->start_timeout = srv()->start_timeout;
            o->stop_timeout = srv()->stop_timeout;
            o->forcestop_timeout = srv()->forcestop_timeout;
            o->maxerrcount = srv()->maxerrcount;
            o->restartaftercheckfail = srv()->restartaftercheckfail;
        }
    }
    lsxd_op_srv* chk() { return chk_srv_list.front().get(); }
    lsxd_op_srv* opr() { return op_srv_list.front().get(); }
    lsxd_op_rsc* chk_rsc(const char* n) { return find_lsxd_op_rsc_by_id(chk(), n); }
    lsxd_op_rsc* op_rsc(const char* n) { return find_lsxd_op_rsc_by_id(opr(), n); }

    static bool agents_running() {
        for (auto* list : {&op_srv_list, &chk_srv_list})
            for (auto& o : *list)
                for (auto& r : o->rsc_list)
                    if (r->pid > 0) return true;
        return false;
    }

    // How often the line was logged (the capture may hold each line twice).
    static std::size_t lines(const std::string& line) {
        const std::size_t per_line = count(kMarker);
        return per_line == 0 ? 0 : count(line) / per_line;
    }
    // An order from the master as the intake receives it.
    static cvha::ha_msg_ptr order(const char* type, std::vector<std::pair<const char*, std::string>> fields) {
        auto m = cvha::make_ha_msg();
        EXPECT_EQ(ha_msg_add(m.get(), F_TYPE, type), HA_OK);
        EXPECT_EQ(ha_msg_add(m.get(), F_ORIG, "n1"), HA_OK);
        for (const auto& [k, v] : fields) EXPECT_EQ(ha_msg_add(m.get(), k, v.c_str()), HA_OK);
        return m;
    }
    static std::size_t sent_count(const char* type) {
        std::size_t n = 0;
        for (const auto& m : ops_test::g_sent) n += m.get("t") == type ? 1 : 0;
        return n;
    }
    std::string agent_log() const { return cvha_test::read_file(dir + "/agent.log"); }

    hb_handle handle_{nullptr, &ops_test::kFakeOps};
    std::string dir;
};

}  // namespace lsx_box
