// A small cluster record for the state-document and distribution tests:
// nodes n1..n3 (n1 local and master of a three-member membership), each
// with a work link and a heartbeat link and a block-disk record; service
// `web` (an IP and a DiskMount) and the multi-instance service `db` with one
// instance on n2/n3; mirror r0 with states on n1 and n2. A fake
// communication handle records what is sent to the cluster.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/states.h"
#include "common/ha_msg_ptr.h"
#include "common/res_type.h"
#include "orc/membership.h"
#include "orc/tests/reset.h"

namespace orc_test {

inline std::vector<cvha::ha_msg_ptr>& cluster_sends() {
    static std::vector<cvha::ha_msg_ptr> sent;
    return sent;
}

inline int fake_sendclustermsg(hb_handle*, ha_msg* msg) {
    cluster_sends().emplace_back(ha_msg_copy(msg));
    return 1;
}

inline int fake_sendnodemsg(hb_handle*, ha_msg*, const char*) { return 1; }

inline const hb_ops& fake_hb_ops() {
    static const hb_ops ops = [] {
        hb_ops o{};
        o.sendclustermsg = fake_sendclustermsg;
        o.sendnodemsg = fake_sendnodemsg;
        return o;
    }();
    return ops;
}

inline hb_handle& fake_hb() {
    static hb_handle h{nullptr, &fake_hb_ops()};
    return h;
}

inline srv_struct* add_service(const char* name, std::vector<const char*> nodes) {
    auto s = malloc_srv_struct();
    s->name = name;
    for (const char* n : nodes) s->nodest_list.push_back(malloc_nodest_struct(n, s.get()));
    g_cl.srv_list.push_back(std::move(s));
    return g_cl.srv_list.back().get();
}

inline rsc_struct* add_resource(srv_struct* s, const char* name, unsigned kind) {
    auto r = malloc_rsc_struct();
    r->srv_name = s->name;
    r->rsc_name = name;
    r->kind = static_cast<int>(kind);
    r->mgmt = 1;
    r->critical = 1;
    for (std::size_t i = 0; i < s->nodest_list.size(); ++i) r->nodes[i] = s->nodest_list[i]->name;
    s->rsc_list.push_back(std::move(r));
    return s->rsc_list.back().get();
}

// The record described above, local node `local`; the communication handle
// is the fake one and its record of sends is emptied.
inline void build_cluster(const char* local = "n1") {
    orc_test::reset_cluster();
    orc_settle_init();
    g_cl.hb = &fake_hb();
    cluster_sends().clear();
    g_cl.local_node = local;
    g_cl.master = "n1";
    g_cl.clustername = "c1";
    g_cl.product_type = 2;
    g_cl.first_start = 0;
    g_cl.first_deploy = 0;
    g_cl.node_count = 3;
    g_cl.member_count = 3;
    for (const char* name : {"n1", "n2", "n3"}) {
        auto n = malloc_node_struct(name);
        n->status = NODE_ACTIVE;
        n->role = std::string(name) == "n1" ? ROLE_MASTER : ROLE_NORMAL;
        auto l = malloc_link_struct("eth0", n.get());
        l->linkid = "nic1";
        l->status = LINK_ONLINE;
        n->links.push_back(std::move(l));
        auto h = std::make_unique<hblink>();
        h->name = "hb1";
        h->type = 1;
        h->status = 1;
        n->hblinks.push_back(std::move(h));
        g_cl.member_list.push_back(orc_member{name, 1, static_cast<int>(g_cl.node_list.size()) + 1});
        g_cl.node_list.push_back(std::move(n));
        auto b = malloc_blockdisk_struct();
        b->nodename = name;
        b->status = 2;
        g_cl.blockdisk_list.push_back(std::move(b));
    }

    srv_struct* web = add_service("web", {"n1", "n2", "n3"});
    add_resource(web, "vip", RSC_KIND_IP);
    add_resource(web, "data", RSC_KIND_DISKMOUNT);
    web->diskmount_count = 1;

    srv_struct* db = add_service("db", {"n1", "n2", "n3"});
    db->multinstance = 1;
    add_resource(db, "app", RSC_KIND_APPLICATION);
    auto inst = malloc_srv_instance();
    inst->id = 1;
    inst->name = "db1";
    inst->srv = db;
    inst->members = {"app"};
    for (const char* n : {"n2", "n3"}) {
        auto d = std::make_unique<instdomain_node>();
        d->id = 1;
        d->nodename = n;
        inst->domain.push_back(std::move(d));
    }
    db->instances.push_back(std::move(inst));

    auto m = std::make_unique<mirror_struct>();
    m->name = "r0";
    m->device = "/dev/drbd0";
    m->srv = web;
    for (const char* n : {"n1", "n2"}) {
        auto st = std::make_unique<drbdnodest>();
        st->nodename = n;
        st->cstate = CS_CONNECTED;
        m->nodes.push_back(std::move(st));
    }
    web->mirrors.push_back(m.get());
    g_cl.mirror_list.push_back(std::move(m));
}

inline srv_struct* web() { return g_cl.srv_list[0].get(); }
inline srv_struct* db() { return g_cl.srv_list[1].get(); }

}  // namespace orc_test
