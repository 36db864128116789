// A small cluster record for the model tests: nodes n1, n2 and n10 with work
// and heartbeat links; a single-instance service "web" with one resource of
// every kind; a multi-instance service "db" with two instances; a mirror
// "r0" of web on /dev/drbd0 with states on n1 and n2.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/states.h"

namespace model_fixture {

// The list holds owning pointers, so the returned pointer stays valid when more nodes are added.
inline nodest* add_nodest(srv_struct* srv, const char* node) {
    srv->nodest_list.push_back(malloc_nodest_struct(node, srv));
    return srv->nodest_list.back().get();
}

// Copies the node names from nodest_list as it stands now. Nodes must therefore be added before
// resources, and those beyond RSC_MAX_NODES are left out.
inline rsc_struct* add_rsc(srv_struct* srv, const char* name, int kind) {
    auto r = malloc_rsc_struct();
    r->srv_name = srv->name;
    r->rsc_name = name;
    r->kind = kind;
    for (std::size_t i = 0; i < srv->nodest_list.size() && i < RSC_MAX_NODES; ++i) {
        r->nodes[i] = srv->nodest_list[i]->name;
    }
    srv->rsc_list.push_back(std::move(r));
    return srv->rsc_list.back().get();
}

// Resets g_cl and fills it; the local node is n1.
inline void build() {
    // Frees the previous cluster, so pointers taken from an earlier build() must not be used after
    // this.
    g_cl = orc_cluster{};
    g_cl.local_node = "n1";
    g_cl.domain_list = {{"n1", "n2"}, {"n10"}};
    const struct {
        const char* name;
        const char* addr;
    } nodes[] = {{"n1", "192.0.2.1"}, {"n2", "192.0.2.2"}, {"n10", "192.0.2.10"}};
    for (const auto& [name, addr] : nodes) {
        auto node = malloc_node_struct(name);
        // The link keeps a plain pointer to its node. It survives the move into node_list, which
        // moves the owner and not the node.
        auto lnk = malloc_link_struct("eth0", node.get());
        lnk->linkid = "nic1";
        lnk->addr = addr;
        lnk->services = {"web"};
        node->links.push_back(std::move(lnk));
        for (const char* hb : {"eth1", "ttyS0"}) {
            auto h = std::make_unique<hblink>();
            h->name = hb;
            // The first letter decides the type: ttyS0 gets 4 and eth1 gets 1.
            h->type = hb[0] == 't' ? 4 : 1;
            node->hblinks.push_back(std::move(h));
        }
        auto bd = malloc_blockdisk_struct();
        bd->nodename = name;
        bd->status = 2;
        g_cl.blockdisk_list.push_back(std::move(bd));
        g_cl.node_list.push_back(std::move(node));
    }

    auto web = malloc_srv_struct();
    web->name = "web";
    // The order matters to the tests: nodest_list[0] is n2 and nodest_list[1] is n1.
    add_nodest(web.get(), "n2");  // autostartlist "n2", nodelist "n1 n2"
    add_nodest(web.get(), "n1");
    add_rsc(web.get(), "nic1", RSC_KIND_PUBNIC);
    add_rsc(web.get(), "ip1", RSC_KIND_IP)->addrs.push_back({"192.0.2.100", "nic1", "", 4});
    add_rsc(web.get(), "fs1", RSC_KIND_DISKMOUNT);
    add_rsc(web.get(), "raw1", RSC_KIND_RAWDISK);
    add_rsc(web.get(), "app1", RSC_KIND_APPLICATION);
    web->wklinks.push_back({"nic1", "eth0", 1});
    web->diskmount_count = 1;

    auto mirror = std::make_unique<mirror_struct>();
    mirror->name = "r0";
    mirror->device = "/dev/drbd0";
    // Service and mirror point at each other without owning. The owners are srv_list and
    // mirror_list in g_cl, which take both over below.
    mirror->srv = web.get();
    for (const char* n : {"n1", "n2"}) {
        auto st = std::make_unique<drbdnodest>();
        st->nodename = n;
        // The last digit of the address follows the node name, 1 for n1 and 2 for n2.
        st->links.push_back({std::string("198.51.100.") + (n[1] == '1' ? "1" : "2"), 0});
        mirror->nodes.push_back(std::move(st));
    }
    web->mirrors.push_back(mirror.get());
    g_cl.mirror_list.push_back(std::move(mirror));

    auto db = malloc_srv_struct();
    db->name = "db";
    db->multinstance = 1;
    for (const char* n : {"n1", "n2", "n10"}) {
        add_nodest(db.get(), n);
    }
    add_rsc(db.get(), "app2", RSC_KIND_APPLICATION);
    for (int id : {1, 2}) {
        auto inst = malloc_srv_instance();
        inst->id = id;
        inst->name = "inst" + std::to_string(id);
        inst->srv = db.get();
        inst->members = {"app2"};
        // The domains do not overlap: instance 1 may use n1, instance 2 may use n2 and n10. A node
        // thus leads to one instance.
        for (const char* n : id == 1 ? std::vector<const char*>{"n1"} : std::vector<const char*>{"n2", "n10"}) {
            auto d = std::make_unique<instdomain_node>();
            d->id = id;
            d->nodename = n;
            inst->domain.push_back(std::move(d));
        }
        db->instances.push_back(std::move(inst));
    }
    // Set by hand, so it has to be changed along with the list of ids above.
    db->inst_num = 2;

    // web must go in first, because the two accessors below pick the services by index 0 and 1.
    g_cl.srv_list.push_back(std::move(web));
    g_cl.srv_list.push_back(std::move(db));
    g_cl.srv_count = 2;
}

// Valid only after build(), since an empty list is not checked for.
inline srv_struct* web() { return g_cl.srv_list[0].get(); }
inline srv_struct* db() { return g_cl.srv_list[1].get(); }

}  // namespace model_fixture
