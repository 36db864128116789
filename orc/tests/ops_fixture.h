// Shared set-up of the operation and placement tests: a master with active
// nodes, a recording stand-in for corvaneha's send, a recording clock for
// the "LSX" timers, captured traps, and the services built on the nodes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/model_update.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "commd/tests/test_log.h"
#include "common/trap.h"
#include "orc/opbuf.h"
#include "orc/placement.h"
#include "orc/tests/reset.h"

namespace ops_test {

// One message as it left for a node: its fields in the order they were added.
struct sent_msg {
    std::string node;
    std::vector<std::pair<std::string, std::string>> fields;

    [[nodiscard]] std::string get(const std::string& name) const {
        for (const auto& [k, v] : fields) {
            if (k == name) return v;
        }
        return "<none>";
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : fields) out.push_back(f.first);
        return out;
    }
};

struct armed_timer {
    guint id;
    guint interval_ms;
    GSourceFunc fn;
    gpointer data;
};

inline std::vector<sent_msg> g_sent;
inline std::vector<armed_timer> g_timers;
inline std::vector<int> g_trap_kinds;

inline int fake_sendnodemsg(hb_handle*, ha_msg* msg, const char* node) {
    sent_msg m{node, {}};
    for (int i = 0; i < msg->nfields; ++i) {
        m.fields.emplace_back(msg->names[i], static_cast<const char*>(msg->values[i]));
    }
    g_sent.push_back(std::move(m));
    return HA_OK;
}

// A real source (so removing it works as in the daemon) that the test fires by hand.
inline guint recording_timer_add(guint interval_ms, GSourceFunc fn, gpointer data) {
    const guint id = g_timeout_add(interval_ms, fn, data);
    g_timers.push_back({id, interval_ms, fn, data});
    return id;
}

inline void capture_trap(cvha::ha_msg_ptr msg) {
    const char* kind = ha_msg_value(msg.get(), F_SNMP_TRAP_TYPE);
    g_trap_kinds.push_back(kind != nullptr ? std::atoi(kind) : -1);
}

// Messages to the whole cluster (the state document) are only counted.
inline int g_cluster_sends = 0;
inline int fake_sendclustermsg(hb_handle*, ha_msg*) {
    ++g_cluster_sends;
    return HA_OK;
}

inline const hb_ops kFakeOps = [] {
    hb_ops ops{};
    ops.sendnodemsg = fake_sendnodemsg;
    ops.sendclustermsg = fake_sendclustermsg;
    return ops;
}();

class OpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::capture_log();
        orc_test::reset_cluster();
        g_cl.local_node = "A";
        g_cl.master = "A";
        g_cl.clustername = "c1";
        g_cl.first_start = 0;
        g_cl.first_deploy = 0;
        g_cl.product_type = 4;
        g_cl.nodeop_seq = 41300;
        for (const char* n : {"A", "B", "C"}) {
            auto node = malloc_node_struct(n);
            node->status = NODE_ACTIVE;
            g_cl.node_list.push_back(std::move(node));
        }
        g_cl.hb = &handle_;
        g_cl.snmp_srv_configured = 1;
        trap_ring_enqueue = capture_trap;
        lsx_timer_add = recording_timer_add;
        g_sent.clear();
        g_cluster_sends = 0;
        g_timers.clear();
        g_trap_kinds.clear();
    }

    void TearDown() override {
        // Freeing the operations removes their timers.
        g_cl.op_buf.clear();
        for (auto& [name, op] : g_cl.op_proc) {
            for (auto& nop : op->nodeops) clear_timer(&nop->lsx_timer, "LSX");
        }
        trap_ring_enqueue = nullptr;
        lsx_timer_add = g_timeout_add;
        orc_test::reset_cluster();
    }

    static std::string log() { return cvha_test::log_text(); }
    static bool logged(const std::string& line) { return log().find(line) != std::string::npos; }

    // A single-instance service with node states in the given order.
    static srv_struct* add_service(const char* name, std::initializer_list<const char*> nodes, int srvst = SRV_STOPPED) {
        auto s = malloc_srv_struct();
        s->name = name;
        s->total_timeout = 310;
        for (const char* n : nodes) {
            s->nodest_list.push_back(malloc_nodest_struct(n, s.get()));
            s->nodest_list.back()->srvst = srvst;
        }
        g_cl.srv_list.push_back(std::move(s));
        return g_cl.srv_list.back().get();
    }

    // Instances 0..count-1 of the service, each allowed on the given nodes.
    static void add_instances(srv_struct* s, const std::vector<std::vector<const char*>>& domains) {
        s->multinstance = 1;
        s->inst_num = static_cast<int>(domains.size());
        int id = 0;
        for (const auto& d : domains) {
            auto inst = malloc_srv_instance();
            inst->id = id++;
            inst->srv = s;
            for (const char* n : d) {
                auto dn = std::make_unique<instdomain_node>();
                dn->id = inst->id;
                dn->nodename = n;
                inst->domain.push_back(std::move(dn));
            }
            s->instances.push_back(std::move(inst));
        }
    }

    // Nodes of the operation's node operations with their targets, in list order ("-C" stop, "+B" run).
    static std::vector<std::string> plan(const s_op* op) {
        std::vector<std::string> out;
        for (const auto& nop : op->nodeops) out.push_back((nop->target == 1 ? "+" : "-") + nop->node);
        return out;
    }

    static s_op* in_process(const char* srv) {
        const auto it = g_cl.op_proc.find(srv);
        return it == g_cl.op_proc.end() ? nullptr : it->second.get();
    }

    hb_handle handle_{nullptr, &kFakeOps};
};

}  // namespace ops_test
