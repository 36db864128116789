// The cluster record g_cl, the allocators of its records and the lookups
// every part of the resource manager uses. Nothing here changes a record
// after creation; the changes live in model_update.cpp.
#include "clients/model.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "clients/states.h"
#include "common/drbd_res.h"
#include "common/glue.h"

// Holds the one global cluster record and searches its lists from front to back, so the first
// match wins where names repeat. The allocators hand out owning pointers that are in no list yet;
// a record can be found here only once the caller has moved it into one. The lookups return
// borrowed pointers, which stay good only while the owning list keeps the record. No lock is
// taken, so callers must not let another thread change the lists during a search or while they use
// its result. Whether case counts differs from lookup to lookup.
orc_cluster g_cl;

namespace {

// Compares over at most n characters, like the 256-byte fields did.
bool name_eq(const std::string& a, const char* b, std::size_t n = MODEL_NAME_CMP) {
    // With n at 256 the terminator of a 255-character name is compared too, so a prefix is never
    // taken for a match: a 300-character text differs from its own stored 255-character cut at
    // index 255.
    return b != nullptr && std::strncmp(a.c_str(), b, n) == 0;
}

// Same limits as name_eq but folding case, so "Node1" equals "node1"; a null text again matches
// nothing.
bool name_eq_nocase(const std::string& a, const char* b, std::size_t n = MODEL_NAME_CMP) {
    return b != nullptr && strncasecmp(a.c_str(), b, n) == 0;
}

// Null becomes an empty name, and 300 bytes become 255. Cutting here keeps stored names within
// what name_eq compares.
std::string cut_name(const char* s) {
    std::string v = s == nullptr ? std::string() : std::string(s);
    if (v.size() > MODEL_NAME_MAX) {
        v.resize(MODEL_NAME_MAX);
    }
    return v;
}

// The nothrow form turns a failed allocation of the record into null, which lets each allocator
// log it. The parentheses and the member initialisers give the record its starting values.
template <class T>
std::unique_ptr<T> alloc_record() {
    return std::unique_ptr<T>(new (std::nothrow) T());
}

node_struct* node_of(const char* name, bool nocase) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const auto& n : g_cl.node_list) {
        if (nocase ? name_eq_nocase(n->name, name) : name_eq(n->name, name)) {
            return n.get();
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- allocators

std::unique_ptr<srv_struct> malloc_srv_struct() {
    auto srv = alloc_record<srv_struct>();
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, srv is NULL", __func__);
        return nullptr;
    }
    // Replaces the record's own default of 1 with the cluster-wide setting as it is now; a later
    // change of g_cl.auto_run does not reach services already created.
    srv->auto_run = g_cl.auto_run;
    return srv;
}

std::unique_ptr<srv_instance> malloc_srv_instance() {
    auto inst = alloc_record<srv_instance>();
    // No early return is needed after logging, because no field is touched and the null pointer is
    // passed on as it is.
    if (inst == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "instance");
    }
    return inst;
}

std::unique_ptr<rsc_struct> malloc_rsc_struct() {
    auto rsc = alloc_record<rsc_struct>();
    if (rsc == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, srv is NULL", __func__);
    }
    return rsc;
}

std::unique_ptr<blockdisk_struct> malloc_blockdisk_struct() {
    auto bd = alloc_record<blockdisk_struct>();
    if (bd == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, node is NULL", __func__);
    }
    return bd;
}

// The service is stored as a plain back pointer and must outlive the record. The new state is not
// added to srv->nodest_list; that is left to the caller.
std::unique_ptr<nodest> malloc_nodest_struct(const char* nodename, srv_struct* srv) {
    auto nst = alloc_record<nodest>();
    if (nst == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, node is NULL", __func__);
        return nullptr;
    }
    nst->name = cut_name(nodename);
    nst->srv = srv;
    return nst;
}

std::unique_ptr<node_struct> malloc_node_struct(const char* name) {
    auto node = alloc_record<node_struct>();
    if (node == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, node is NULL", __func__);
        return nullptr;
    }
    node->name = cut_name(name);
    return node;
}

std::unique_ptr<link_struct> malloc_link_struct(const char* device, node_struct* node) {
    auto lnk = alloc_record<link_struct>();
    if (lnk == nullptr) {
        cl_log(LOG_ERR, "%s: malloc memory error, lnk is NULL", __func__);
        return nullptr;
    }
    // linkid stays empty here, so until it is filled in node_linklist_lookup finds this link by
    // its device and not by a resource name.
    lnk->device = cut_name(device);
    lnk->node = node;
    return lnk;
}

// ---------------------------------------------------------------- services and nodes

srv_struct* find_srv_by_name(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const auto& s : g_cl.srv_list) {
        if (name_eq_nocase(s->name, name)) {
            return s.get();
        }
    }
    // A miss is logged as an error, so a caller that merely probes for a service fills the log.
    cl_log(LOG_ERR, "can't get %s srv_struct in g_cl.srv_list", name);
    return nullptr;
}

// Only a null name is logged; an unknown node gives a silent null, because node_of reports
// nothing.
node_struct* find_node_by_name(const char* name) {
    if (name == nullptr) {
        cl_log(LOG_WARNING, "Event_Cluster: nodename is NULL.");
        return nullptr;
    }
    return node_of(name, false);
}

// An unknown node counts as inactive, and case matters, so the name must be spelt as it is stored.
bool node_is_active(const std::string& name) {
    const node_struct* n = find_node_by_name(name.c_str());
    return n != nullptr && n->status == NODE_ACTIVE;
}

node_struct* find_node_by_name_nocase(const char* name) { return node_of(name, true); }

// Compares with case, so the name must be in its stored spelling. With nodes a, b and c, asking
// for b gives a, the first in list order. The text belongs to the node record and must not be
// freed.
const char* get_other_node_name(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const auto& n : g_cl.node_list) {
        if (!name_eq(n->name, name)) {
            return n->name.c_str();
        }
    }
    return nullptr;
}

// The node name must match in case while the link name need not. The warning appears only when the
// node is known but has no such link.
hblink* find_node_hblink(const char* node, const char* link) {
    node_struct* n = node_of(node, false);
    if (n == nullptr || link == nullptr) {
        return nullptr;
    }
    for (const auto& l : n->hblinks) {
        if (name_eq_nocase(l->name, link)) {
            return l.get();
        }
    }
    cl_log(LOG_WARNING, "hblink %s not found on node %s", link, node);
    return nullptr;
}

// An unknown node gives 0, just like a node whose links are all down.
int count_node_hblinks_up(const char* node) {
    node_struct* n = node_of(node, false);
    int up = 0;
    if (n != nullptr) {
        for (const auto& l : n->hblinks) {
            up += l->status == 1 ? 1 : 0;
        }
    }
    return up;
}

int node_hblink_is_up(const char* node, const char* link) {
    node_struct* n = node_of(node, false);
    if (n == nullptr) {
        return 0;
    }
    for (const auto& l : n->hblinks) {
        // Here the link name must match in case, unlike in find_node_hblink. A null link accepts
        // the first one that is up.
        if ((link == nullptr || name_eq(l->name, link)) && l->status == 1) {
            return 1;
        }
    }
    return 0;
}

link_struct* node_linklist_lookup(node_struct* node, const char* name, const char* device) {
    if (node == nullptr || (name == nullptr && device == nullptr)) {
        return nullptr;
    }
    for (const auto& l : node->links) {
        // One matching key is enough and list order decides, not the name. With links (netA, eth1)
        // and (netB, eth0), asking for netB and eth1 returns netA.
        if ((name != nullptr && name_eq_nocase(l->linkid, name)) ||
            (device != nullptr && name_eq_nocase(l->device, device))) {
            return l.get();
        }
    }
    // The guard above ensures that at least one of the two is not null, so the format always gets
    // a valid text.
    cl_log(LOG_ERR, "%s: can't find link %s", __func__, name != nullptr ? name : device);
    return nullptr;
}

int link_has_service(const link_struct* link, const char* srv) {
    if (link == nullptr || srv == nullptr) {
        return 0;
    }
    for (const auto& s : link->services) {
        if (name_eq_nocase(s, srv)) {
            return 1;
        }
    }
    return 0;
}

// Ignores case and stays silent on a miss, whereas find_nodest_by_name starts from a service name
// and compares both names with case.
nodest* find_srv_nodest(srv_struct* srv, const char* node) {
    if (srv == nullptr || node == nullptr) {
        return nullptr;
    }
    for (const auto& n : srv->nodest_list) {
        if (name_eq_nocase(n->name, node)) {
            return n.get();
        }
    }
    return nullptr;
}

nodest* find_nodest_by_name(const char* srv, const char* node) {
    if (srv == nullptr || node == nullptr) {
        return nullptr;
    }
    for (const auto& s : g_cl.srv_list) {
        if (!name_eq(s->name, srv)) {
            continue;
        }
        for (const auto& n : s->nodest_list) {
            if (name_eq(n->name, node)) {
                return n.get();
            }
        }
        // The first service of that name settles the answer; a later one with the same name is not
        // searched.
        return nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------- instances

srv_instance* find_srv_instance_by_id(srv_struct* srv, int id) {
    // A new instance has id -1 until it is numbered, so without this test a lookup of -1 would
    // return an unnumbered one.
    if (srv == nullptr || id < 0) {
        return nullptr;
    }
    for (const auto& i : srv->instances) {
        if (i->id == id) {
            return i.get();
        }
    }
    return nullptr;
}

srv_instance* find_srv_instance_on_node(srv_struct* srv, const char* node) {
    if (srv == nullptr || node == nullptr) {
        return nullptr;
    }
    for (const auto& i : srv->instances) {
        // run_node is null while an instance is not running, so it must be tested before its name
        // is read.
        if (i->run_node != nullptr && name_eq(i->run_node->name, node)) {
            return i.get();
        }
    }
    return nullptr;
}

srv_instance* find_instance_by_domain_node(srv_struct* srv, const char* node) {
    if (srv == nullptr || node == nullptr) {
        return nullptr;
    }
    for (const auto& i : srv->instances) {
        for (const auto& d : i->domain) {
            // Looks at where an instance may run, not where it runs, and returns the first whose
            // domain lists the node.
            if (name_eq(d->nodename, node)) {
                return i.get();
            }
        }
    }
    return nullptr;
}

instdomain_node* find_instdomain_node(srv_instance* inst, const nodest* nst) {
    if (inst == nullptr || nst == nullptr) {
        return nullptr;
    }
    for (const auto& d : inst->domain) {
        // The domain keeps node names rather than pointers to node states, so the match goes by
        // name.
        if (name_eq(d->nodename, nst->name.c_str())) {
            return d.get();
        }
    }
    return nullptr;
}

// Only a null node state is logged; a null instance gives 0 through find_instdomain_node.
int check_nodeid_in_instdomain(srv_instance* inst, const nodest* nst) {
    if (nst == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "nodest");
        return 0;
    }
    return find_instdomain_node(inst, nst) != nullptr ? 1 : 0;
}

int instance_is_running(srv_struct* srv, int n, const char* node) {
    if (srv == nullptr) {
        return 0;
    }
    for (const auto& i : srv->instances) {
        // A negative n turns the id filter off. With n = 2 and a null node the answer is 1 if
        // instance 2 runs anywhere.
        if (n >= 0 && i->id != n) {
            continue;
        }
        if (i->run_node != nullptr && (node == nullptr || name_eq(i->run_node->name, node))) {
            return 1;
        }
    }
    return 0;
}

int instance_running_elsewhere(srv_struct* srv, const char* node) {
    if (srv == nullptr) {
        return 0;
    }
    for (const auto& i : srv->instances) {
        // One instance away from the node is enough: with instances on a and b, asking about a
        // gives 1 because of b. A null node makes any running instance count.
        if (i->run_node != nullptr && (node == nullptr || !name_eq(i->run_node->name, node))) {
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- resources and operations

std::vector<std::unique_ptr<rsc_struct>>* get_srv_rsc_list(const char* srv) {
    if (srv == nullptr) {
        return nullptr;
    }
    for (const auto& s : g_cl.srv_list) {
        // Compares one character fewer than the other lookups, so a 300-character text does match
        // its stored 255-character cut here.
        if (name_eq(s->name, srv, MODEL_NAME_CMP_SHORT)) {
            // The list itself is handed out, not a copy. A service without resources gives an
            // empty list, which differs from the null for an unknown service.
            return &s->rsc_list;
        }
    }
    return nullptr;
}

rsc_struct* find_srv_rsc_by_name(srv_struct* srv, const char* rsc) {
    if (srv == nullptr || rsc == nullptr) {
        return nullptr;
    }
    for (const auto& r : srv->rsc_list) {
        if (name_eq(r->rsc_name, rsc)) {
            return r.get();
        }
    }
    return nullptr;
}

srv_nodeop* find_nodeop_by_seqno(uint32_t seqno) {
    // The map only borrows its node operations, so an entry must be erased before the owning
    // service operation is destroyed, or this would return a dangling pointer.
    const auto it = g_cl.seq_lsx.find(seqno);
    if (it != g_cl.seq_lsx.end()) {
        return it->second;
    }
    // 0 is the number a node operation starts with, so looking it up in vain is not worth a
    // warning.
    if (seqno != 0) {
        cl_log(LOG_WARNING, "seqno %X not found in g_cl.seq_lsx", seqno);
    }
    return nullptr;
}

// Compares whole strings without a length limit. The result points into the vector and is invalid
// once the vector reallocates.
const std::string* find_str_in_list(const std::vector<std::string>& list, const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    for (const auto& s : list) {
        if (s == text) {
            return &s;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- mirrors and domains

mirror_struct* find_srv_mirror(srv_struct* srv, const char* res) {
    if (srv == nullptr || res == nullptr) {
        return nullptr;
    }
    // These are borrowed pointers into g_cl.mirror_list, so a mirror must leave this list before
    // it is destroyed there.
    for (mirror_struct* m : srv->mirrors) {
        if (name_eq(m->name, res)) {
            return m;
        }
    }
    return nullptr;
}

mirror_struct* find_mirror_by_name(const char* res) {
    if (res == nullptr) {
        return nullptr;
    }
    for (const auto& m : g_cl.mirror_list) {
        if (name_eq(m->name, res)) {
            return m.get();
        }
    }
    return nullptr;
}

mirror_struct* find_mirror_by_device(const char* device) {
    if (device == nullptr) {
        return nullptr;
    }
    for (const auto& m : g_cl.mirror_list) {
        // A plain text comparison with case: another path to the same device does not match.
        if (name_eq(m->device, device)) {
            return m.get();
        }
    }
    return nullptr;
}

drbd_linkaddr* find_mirror_ip(mirror_struct* mirror, const char* addr) {
    if (mirror == nullptr || addr == nullptr) {
        return nullptr;
    }
    for (const auto& n : mirror->nodes) {
        for (auto& l : n->links) {
            // Compares the text, so two spellings of one IPv6 address differ. The result points
            // into the node's links vector and is lost if that vector grows.
            if (l.addr == addr) {
                return &l;
            }
        }
    }
    return nullptr;
}

drbdnodest* get_drbdnodest(mirror_struct* mirror, int local) {
    if (mirror == nullptr) {
        return nullptr;
    }
    for (const auto& n : mirror->nodes) {
        const bool is_local = n->nodename == g_cl.local_node;
        if (local == 1 && is_local) {
            return n.get();
        }
        // The && order means the resource file check is made only for other nodes and only when
        // one is wanted; its result 0 means accepted. A value of local other than 0 or 1 selects
        // nothing.
        if (local == 0 && !is_local && _check_drbd_node_valid(mirror->name, n->nodename, false) == 0) {
            return n.get();
        }
    }
    return nullptr;
}

drbdnodest* find_srv_syncsource_mirror(srv_struct* srv, mirror_struct** mirror) {
    if (srv == nullptr) {
        return nullptr;
    }
    for (mirror_struct* m : srv->mirrors) {
        for (const auto& n : m->nodes) {
            if (n->cstate == 16) {
                // The output is written only on a hit, so the caller must check the returned state
                // before using it. The state may belong to any node of the mirror, the local one
                // included.
                if (mirror != nullptr) {
                    *mirror = m;
                }
                return n.get();
            }
        }
    }
    return nullptr;
}

const std::vector<std::string>* find_domain_of_node(const char* node) {
    if (node == nullptr) {
        return nullptr;
    }
    for (const auto& d : g_cl.domain_list) {
        // If a node is listed in several domains, the first one in list order is returned.
        for (const auto& n : d) {
            if (n == node) {
                return &d;
            }
        }
    }
    return nullptr;
}

int is_node_in_same_domain(const char* node, const char* other) {
    const auto* d = find_domain_of_node(node);
    // Null arguments and a node in no domain give 0. With domains {a, b} and {c}, a and b give 1,
    // a and c give 0, and a with itself gives 1.
    return d != nullptr && other != nullptr && find_str_in_list(*d, other) != nullptr ? 1 : 0;
}

int is_local_drbd_primary(mirror_struct* mirror) {
    drbdnodest* l = get_drbdnodest(mirror, 1);
    if (l == nullptr) {
        // A null mirror also ends up here, since get_drbdnodest returns null for it, so its name
        // must be guarded in the log call.
        cl_log(LOG_WARNING, "get %s drbdnodest by %s", mirror != nullptr ? mirror->name.c_str() : "",
               g_cl.local_node.c_str());
        return -1;
    }
    // Roles 0 and 3 count as primary; the initial role 5 gives 0. Callers should compare with 1,
    // because the -1 above is also true in a plain test.
    return l->role == 0 || l->role == 3 ? 1 : 0;
}

int check_service_fail_rsc(srv_struct* srv, int mask) {
    // A negative mask would convert to an unsigned value with high bits set, and -1 would match
    // every failure bit.
    if (srv == nullptr || mask <= 0) {
        return 0;
    }
    for (const auto& n : srv->nodest_list) {
        if (n == nullptr) {
            cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "nodest");
            return 0;
        }
        // One shared bit on one node is enough: fail_rsc 6 with mask 4 gives 1, with mask 1 it
        // gives nothing and the search goes on.
        if ((n->fail_rsc & static_cast<unsigned>(mask)) != 0) {
            return 1;
        }
    }
    return 0;
}
