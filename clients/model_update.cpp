// Changes of the cluster record: flags, dependency-failure bits, per-node
// service states from node reports, run nodes, the mirror rules, resource
// reports and operation release. Only orc's main thread calls these.
#include "clients/model_update.h"

#include <libxml/parser.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "clients/states.h"
#include "common/config_check.h"
#include "common/drbd_res.h"
#include "common/glue.h"
#include "common/ipaddr.h"
#include "common/paths.h"
#include "common/res_type.h"
#include "common/shellword.h"
#include "common/util.h"
#include "common/xml.h"

namespace {

// Only the value 1 prints as TRUE; 0, 2 or a negative number prints as FALSE.
const char* tf(int v) { return v == 1 ? "TRUE" : "FALSE"; }

std::string quoted(const std::string& word) { return cvha::shell_quote(word); }

// Equal means that the first n bytes agree, so two names that differ only after byte n count as
// the same. A null b never matches, not even an empty a.
bool eq_n(const std::string& a, const char* b, std::size_t n) {
    return b != nullptr && std::strncmp(a.c_str(), b, n) == 0;
}

// One accepted dependency bit with its two log texts. The texts are used as printf formats, so
// their placeholders must fit the arguments that set_srv_dep_flag passes.
struct bit_text {
    unsigned bit;
    const char* node_msg;  // format with the node state's names
    const char* inst_msg;
};

// This table is also the list of legal bits: setting or clearing a bit without a row is logged as
// an error and leaves srv_dep alone. The WORKLINK_FAIL row differs in that its node text takes the
// service name and then the node name, while the others take the node name alone.
const bit_text kBits[] = {
    {NODE_FAIL_FLAG, "nodest %s set srv_dep |= NODE_FAIL_FLAG", "instance %d nodest %s set srv_dep |= NODE_FAIL_FLAG"},
    {WORKLINK_FAIL, "service %s set WORKLINK_FAIL on node %s", "instance %d nodest %s set srv_dep |=  WORKLINK_FAIL"},
    {STORAGE_FAIL_FLAG, "nodest %s set srv_dep |= STORAGE_FAIL_FLAG",
     "instance %d nodest %s set srv_dep |= STORAGE_FAIL_FLAG"},
    {SOFTWARE_FAIL_FLAG, "nodest %s set srv_dep |= SOFTWARE_FAIL_FLAG",
     "instance %d nodest %s set srv_dep |= SOFTWARE_FAIL_FLAG"},
    {NON_NET_STORAGE_FAIL_FLAG, "nodest %s set srv_dep |= NON_NET_STORAGE_FAIL_FLAG",
     "instance %d nodest %s set srv_dep |= NON_NET_STORAGE_FAIL_FLAG"},
};

const bit_text* find_bit(unsigned bit) {
    for (const auto& b : kBits) {
        if (b.bit == bit) {
            return &b;
        }
    }
    return nullptr;
}

// Yields an empty string for a state without a service, so the result can go straight to a %s in a
// log call.
const char* srv_name_of(const nodest* nst) { return nst->srv != nullptr ? nst->srv->name.c_str() : ""; }

// Clears the bit for one instance on one node; clear_srv_dep_flag calls it for each instance it
// selects.
void clear_inst_dep_flag(instdomain_node* d, unsigned bit) {
    if (find_bit(bit) == nullptr) {
        cl_log(LOG_ERR, "%s: wrong srv_dependent type %d", "clear_inst_dep_flag", static_cast<int>(bit));
        return;
    }
    d->srv_dep &= ~bit;
}

// The report's root, parsed from text; null when it does not parse.
xml_doc_ptr parse_report(const char* report) {
    // Checked first because strlen must not see a null pointer.
    if (report == nullptr) {
        return nullptr;
    }
    return xml_doc_ptr(xmlReadMemory(report, static_cast<int>(std::strlen(report)), nullptr, nullptr,
                                     XML_PARSE_NOBLANKS | XML_PARSE_NONET));
}

// A missing attribute and one that is not a number both read as 0, so callers cannot tell either
// from a real 0. A resource without a status is therefore reported as status 0.
int int_prop(xmlNodePtr n, const char* attr) {
    const auto v = xml_get_prop(n, attr);
    return v ? std::atoi(v->c_str()) : 0;
}

}  // namespace

// ---------------------------------------------------------------- setters

void set_service_autorun(srv_struct* srv, int value) {
    if (srv == nullptr) {
        return;
    }
    srv->auto_run = value;
    cl_log(LOG_INFO, "%s: service %s auto_run == %s", __func__, srv->name.c_str(), tf(value));
}

void set_instance_autorun(srv_instance* inst, int value) {
    if (inst == nullptr) {
        return;
    }
    inst->auto_run = value;
    cl_log(LOG_INFO, "%s: instance %d auto_run == %s", __func__, inst->id, tf(value));
}

// Acts only on a change, so repeating the same value neither writes nor logs. The mirror setters
// below work the same way, which lets the recalculating functions call them on every pass.
void set_srv_frozen(srv_struct* srv, int value) {
    if (srv != nullptr && srv->frozen != value) {
        srv->frozen = value;
        cl_log(LOG_INFO, "set service %s frozen-flag to %s", srv->name.c_str(), tf(value));
    }
}

void set_srv_mirror_frozen(srv_struct* srv, int value) {
    if (srv != nullptr && srv->mirror_frozen != value) {
        srv->mirror_frozen = value;
        cl_log(LOG_INFO, "set service %s mirror frozen-flag to %s", srv->name.c_str(), tf(value));
    }
}

void set_mirror_splitbrain(mirror_struct* mirror, int value) {
    if (mirror != nullptr && mirror->splitbrain != value) {
        mirror->splitbrain = value;
        cl_log(LOG_INFO, "set mirror %s splitbrain-flag to %s", mirror->name.c_str(), tf(value));
    }
}

void set_mirror_outdated(mirror_struct* mirror, int value) {
    if (mirror != nullptr && mirror->outdated != value) {
        mirror->outdated = value;
        cl_log(LOG_INFO, "set mirror %s outdated-flag to %s", mirror->name.c_str(), tf(value));
    }
}

// Derives the service's flag from its mirrors: one mirror with splitbrain 1 is enough to freeze
// it, and it thaws only when none is left. With mirrors 0, 1, 0 the result is 1; a service without
// mirrors gets 0.
void update_srv_mirror_frozen(srv_struct* srv) {
    if (srv == nullptr) {
        return;
    }
    int frozen = 0;
    for (const mirror_struct* m : srv->mirrors) {
        frozen = frozen != 0 || m->splitbrain == 1 ? 1 : 0;
    }
    set_srv_mirror_frozen(srv, frozen);
}

// A negative id selects every instance and a null node every node; given both, an instance must
// match both. An instance with no run node never matches a named node.
void set_instance_frozen(srv_struct* srv, int id, const char* node, int value) {
    if (srv == nullptr) {
        return;
    }
    int any = 0;
    for (const auto& i : srv->instances) {
        const bool match = (id < 0 || i->id == id) &&
                           (node == nullptr || (i->run_node != nullptr && i->run_node->name == node));
        if (match && i->frozen != value) {
            i->frozen = value;
            cl_log(LOG_INFO, "set instance %d of service %s frozen-flag to %s", i->id, srv->name.c_str(), tf(value));
        }
        // Counts the instances that were not selected too, since inst_frozen is the summary of the
        // whole service. If instances 1 and 2 are frozen and only 1 is thawed, the result is still
        // 1 because of instance 2.
        any = any != 0 || i->frozen == 1 ? 1 : 0;
    }
    srv->inst_frozen = any;
}

// Stores the value in the node's block disk entry and copies it to the disk_flag of every service
// state for that node. An unknown node changes nothing.
void set_node_blockdisk_status(int value, const char* node) {
    if (node == nullptr) {
        return;
    }
    blockdisk_struct* bd = nullptr;
    for (const auto& b : g_cl.blockdisk_list) {
        if (b->nodename == node) {
            bd = b.get();
            break;
        }
    }
    // Status 3 is sticky here: once an entry has it, later values are dropped and the service
    // states are not touched either.
    if (bd == nullptr || bd->status == 3) {
        return;
    }
    bd->status = value;
    for (const auto& s : g_cl.srv_list) {
        for (const auto& n : s->nodest_list) {
            if (n->name == node) {
                n->disk_flag = value;
                break;
            }
        }
        // A service without a state for the node is passed over.
    }
}

// Each current value moves to its prev_ field before the initial value replaces it, so the order
// within each pair matters. A second reset in a row overwrites the saved values with the initial
// ones.
void reset_drbdnodest(drbdnodest* st) {
    if (st == nullptr) {
        return;
    }
    st->prev_cstate = st->cstate;
    st->cstate = CS_INIT;
    st->prev_dstate = st->dstate;
    st->dstate = DS_INIT;
    st->prev_role = st->role;
    st->role = ROLE_INIT;
}

void clear_mirror_ip_switched(mirror_struct* mirror) {
    if (mirror == nullptr) {
        return;
    }
    for (const auto& n : mirror->nodes) {
        // The reference is needed: with a plain auto the loop would reset copies and leave the
        // links unchanged.
        for (auto& l : n->links) {
            l.switched = 0;
        }
    }
}

// Zero means that no timer is running. The id is zeroed after removal, so a second call does
// nothing and cannot remove a source that later gets the same number.
void clear_timer(guint* id, const char* name) {
    if (id == nullptr || *id == 0) {
        return;
    }
    g_source_remove(*id);
    *id = 0;
    cl_log(LOG_INFO, "%s: %s timer removed", __func__, name == nullptr ? "" : name);
}

// Erases by number alone, whichever node operation is registered under it. When the operation
// itself is at hand, remove_nodeop_from_seqtable checks the owner first.
void remove_nodeop_seqno(uint32_t seqno) {
    g_cl.seq_lsx.erase(seqno);
    cl_log(LOG_INFO, "remove %X from seq_lsx", seqno);
}

// Drops every pending client with this number, not just the first.
void remove_pending_cli_by_seq(int seq) {
    std::erase_if(g_cl.pending_cli, [seq](const orc_pending_cli& c) { return c.orc_seq == seq; });
}

// Takes ownership, and the operation is destroyed when the call ends. Before that, each node
// operation must leave seq_lsx and lose its timer, or the table and the main loop would keep
// references to freed memory.
void free_srv_op(std::unique_ptr<s_op> op) {
    if (op == nullptr) {
        return;
    }
    for (auto& nop : op->nodeops) {
        if (remove_nodeop_from_seqtable(nop.get())) {
            cl_log(LOG_INFO, "remove nop %X from seq_lsx", nop->seqno);
        }
        clear_timer(&nop->lsx_timer, "LSX");
    }
}

// Returns true only if this very object was registered and has now been removed; the pointer is
// compared as well as the number.
bool remove_nodeop_from_seqtable(const srv_nodeop* nop) {
    if (nop == nullptr) {
        return false;
    }
    // After a wrap the number may belong to a newer node operation: leave that one registered.
    const auto it = g_cl.seq_lsx.find(nop->seqno);
    if (it == g_cl.seq_lsx.end() || it->second != nop) {
        return false;
    }
    g_cl.seq_lsx.erase(it);
    return true;
}

// Releases the running operation of the service if it has the given type, then all buffered ones
// of that type. Operations of other types stay where they are.
void release_srv_op(const char* srv, int type) {
    if (srv == nullptr) {
        return;
    }
    // The running table is looked up by the exact name, whereas the buffer below compares only the
    // first MODEL_NAME_CMP bytes.
    const auto it = g_cl.op_proc.find(srv);
    if (it != g_cl.op_proc.end() && it->second != nullptr && it->second->type == type) {
        // Ownership moves out before the entry is erased; erasing first would destroy the
        // operation before free_srv_op could unregister its node operations and stop their timers.
        std::unique_ptr<s_op> op = std::move(it->second);
        g_cl.op_proc.erase(it);
        free_srv_op(std::move(op));
        cl_log(LOG_INFO, "op_type %d of srv %s in proc table released", type, srv);
    }
    for (auto b = g_cl.op_buf.begin(); b != g_cl.op_buf.end();) {
        if ((*b)->type == type && eq_n((*b)->name, srv, MODEL_NAME_CMP)) {
            std::unique_ptr<s_op> op = std::move(*b);
            // Erasing invalidates the old iterator, so the loop goes on from the one returned, and
            // only the other branch advances.
            b = g_cl.op_buf.erase(b);
            free_srv_op(std::move(op));
            cl_log(LOG_INFO, "op_type %d srv %s in buffer released", type, srv);
        } else {
            ++b;
        }
    }
}

int is_valid_ipaddr(const char* text) {
    char family = 0;
    // The reader returns 0 on success, which is turned here into 1 for valid and 0 for invalid or
    // null text.
    return text != nullptr && read_iptype_by_ipaddr(text, family, 0) == 0 ? 1 : 0;
}

// Returns 1 as soon as one of the node's links answers a ping, and 0 for an unknown node or when
// none does. Links are tried one after another, so an unreachable node costs a ping for each link.
int remote_ip_exist(const char* node) {
    node_struct* n = find_node_by_name_nocase(node);
    if (n == nullptr) {
        return 0;
    }
    for (const auto& l : n->links) {
        cl_log(LOG_INFO, "%s: ping %s: %s", __func__, n->name.c_str(), l->addr.c_str());
        if (ping_host(l->addr) == 0) {
            return 1;
        }
    }
    return 0;
}

int run_fence_node(const char* node) {
    if (node == nullptr) {
        return 0;
    }
    cl_log(LOG_INFO, "begin fence node %s", node);
    // The node name is quoted because the command goes through a shell.
    const std::string cmd = std::string(cvha::LIB_RESOURCE_DIR) + "/fence_node " + quoted(node) + " > /dev/null 2>&1";
    // Exit status 0 becomes a return value of 1, so callers test for nonzero as success.
    if (ha_system(cmd, 3, 0) == 0) {
        cl_log(LOG_INFO, "fence node %s ok", node);
        return 1;
    }
    cl_log(LOG_WARNING, "%s failed", cmd.c_str());
    return 0;
}

// ---------------------------------------------------------------- dependency bits

void set_srv_dep_flag(nodest* nst, unsigned bit, int instance) {
    if (nst == nullptr) {
        return;
    }
    cl_log(LOG_INFO, "set service %s nodest %s srv_dep", srv_name_of(nst), nst->name.c_str());
    const bit_text* b = find_bit(bit);
    if (b == nullptr) {
        cl_log(LOG_ERR, "wrong srv_dependent type %d", static_cast<int>(bit));
        return;
    }
    nst->srv_dep |= bit;
    // This bit's text has two placeholders, the others have one, hence the separate calls.
    if (bit == WORKLINK_FAIL) {
        cl_log(LOG_INFO, b->node_msg, srv_name_of(nst), nst->name.c_str());
    } else {
        cl_log(LOG_INFO, b->node_msg, nst->name.c_str());
    }
    if (instance < 0 || nst->srv == nullptr) {
        return;
    }
    instdomain_node* d = find_instdomain_node(find_srv_instance_by_id(nst->srv, instance), nst);
    if (d != nullptr) {
        d->srv_dep |= bit;
        cl_log(LOG_INFO, b->inst_msg, instance, nst->name.c_str());
    }
}

void clear_srv_dep_flag(nodest* nst, unsigned bit, int instance) {
    if (nst == nullptr) {
        cl_log(LOG_ERR, "Err: %s: nodest is NULL, flag %d", __func__, static_cast<int>(bit));
        return;
    }
    if (find_bit(bit) == nullptr) {
        cl_log(LOG_ERR, "%s: wrong srv_dependent type %d", __func__, static_cast<int>(bit));
    } else {
        nst->srv_dep &= ~bit;
        // Only this bit also has its fail_rsc bit removed here. For storage and software bits,
        // fail_rsc is managed by update_srv_nodest.
        if (bit == WORKLINK_FAIL) {
            nst->fail_rsc &= ~FAIL_RSC_WORKLINK;
        }
    }
    // The result goes back to success only once no failed resource remains; while another fail_rsc
    // bit is set, the old result is kept.
    if (nst->fail_rsc == 0) {
        nst->result = OP_SUCCESS;
    }
    if (nst->srv == nullptr) {
        return;
    }
    for (const auto& i : nst->srv->instances) {
        // A negative number lets every instance through; otherwise only the one with that id is
        // cleared.
        if (instance >= 0 && i->id != instance) {
            continue;
        }
        if (instdomain_node* d = find_instdomain_node(i.get(), nst)) {
            clear_inst_dep_flag(d, bit);
        }
    }
}

// ---------------------------------------------------------------- run nodes

void set_srv_running_on_node(srv_struct* srv, nodest* nst, int instance) {
    if (srv == nullptr || nst == nullptr) {
        return;
    }
    srv->prev_run_node = srv->run_node;
    srv->run_node = nst->name;
    // Something that runs must have auto_run on, so a 0 is corrected here with a warning. The same
    // is done for the instance below.
    if (srv->auto_run == 0) {
        cl_log(LOG_WARNING, "service %s is running now, enable auto_run", srv->name.c_str());
        srv->auto_run = 1;
    }
    srv_instance* inst = find_srv_instance_by_id(srv, instance);
    if (inst == nullptr) {
        return;
    }
    inst->run_node = nst;
    nst->run_inst = inst;
    if (inst->auto_run == 0) {
        cl_log(LOG_WARNING, "instance %d of service %s is running now, enable auto_run", inst->id, srv->name.c_str());
        inst->auto_run = 1;
    }
}

// Unlinks the instance on this node, and changes the service's run node only if it was this one.
// With instance 1 on n1, instance 2 on n2 and run node n2, clearing n2 makes n1 the run node,
// while clearing n1 leaves n2.
void clear_srv_running_on_node(srv_struct* srv, const char* node) {
    if (srv == nullptr || node == nullptr) {
        return;
    }
    if (srv->run_node == node) {
        srv->prev_run_node = srv->run_node;
        srv->run_node.clear();
    }
    if (srv_instance* inst = find_srv_instance_on_node(srv, node)) {
        // The back link is cut first because it is reached through run_node, which the next line
        // sets to null.
        inst->run_node->run_inst = nullptr;
        inst->run_node = nullptr;
    }
    if (srv->run_node.empty()) {
        for (const auto& i : srv->instances) {
            if (i->run_node != nullptr) {
                srv->run_node = i->run_node->name;  // the last one still running wins
            }
        }
    }
}

// Applies one state report: first the failure bits, then the consequences of the new state.
// Passing -1 for both fail_bits and result means a clean report. The return value is 0 in every
// case.
int update_srv_nodest(nodest* nst, int new_state, int fail_bits, int result, int instance) {
    if (nst == nullptr) {
        return 0;
    }
    srv_struct* srv = nst->srv;
    // Must run before the assignment below, as the log shows the old state next to the new one.
    if (new_state != nst->srvst) {
        cl_log(LOG_INFO, "Event_ST: service %s(%s -> %s) on %s", srv_name_of(nst), srvst_to_str(nst->srvst),
               srvst_to_str(new_state), nst->name.c_str());
    }
    nst->srvst = new_state;

    if (fail_bits == -1 && result == -1) {
        // A clean report forgets all failures except storage and work link ones. If one of those
        // is still set, fail_rsc stays nonzero and the earlier result is kept.
        nst->fail_rsc &= FAIL_RSC_STORAGE | FAIL_RSC_WORKLINK;
        if (nst->fail_rsc == 0) {
            nst->result = OP_SUCCESS;
        }
        clear_srv_dep_flag(nst, STORAGE_FAIL_FLAG, instance);
        clear_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, instance);
    } else {
        // -1 without a clean result carries no bits.
        const unsigned bits = fail_bits == -1 ? 0U : static_cast<unsigned>(fail_bits);
        // The result is stored only together with at least one bit. New bits are added to those
        // already there, so failures from successive reports accumulate until a clean report or a
        // running state.
        if (bits != 0) {
            nst->fail_rsc |= bits;
            nst->result = result;
            if ((bits & STORAGE_FAIL_RSC_MASK) != 0) {
                set_srv_dep_flag(nst, STORAGE_FAIL_FLAG, instance);
            }
        }
        if ((bits & NON_NET_STORAGE_FAIL_RSC_MASK) != 0) {
            set_srv_dep_flag(nst, NON_NET_STORAGE_FAIL_FLAG, instance);
        }
        if ((bits & SOFTWARE_FAIL_RSC_MASK) != 0) {
            set_srv_dep_flag(nst, SOFTWARE_FAIL_FLAG, instance);
        }
    }

    if (new_state == SRV_RUNNING) {
        set_srv_running_on_node(srv, nst, instance);
        if (srv != nullptr) {
            // A service that runs here clears the software and storage dependency bits on its
            // other nodes. Their fail_rsc is not changed by this.
            for (const auto& other : srv->nodest_list) {
                if (other.get() != nst) {
                    clear_srv_dep_flag(other.get(), SOFTWARE_FAIL_FLAG, instance);
                    clear_srv_dep_flag(other.get(), STORAGE_FAIL_FLAG, instance);
                }
            }
        }
        // Comes after the bits were merged above, so a running report ends with fail_rsc 0 and a
        // success result even if it carried failure bits.
        nst->fail_rsc = 0;
        nst->result = OP_SUCCESS;
    } else if (new_state == SRV_STARTING) {
        set_srv_running_on_node(srv, nst, instance);
    } else {
        clear_srv_running_on_node(srv, nst->name.c_str());
    }
    cl_log(LOG_INFO, "update srv %s, node %s, srvst %s, failrsc %d, result %d", srv_name_of(nst), nst->name.c_str(),
           srvst_to_str(nst->srvst), static_cast<int>(nst->fail_rsc), nst->result);
    return 0;
}

// ---------------------------------------------------------------- mirrors

void update_mirror_splitbrain(mirror_struct* mirror) {
    if (mirror == nullptr) {
        return;
    }
    drbdnodest* l = get_drbdnodest(mirror, 1);
    if (l == nullptr) {
        cl_log(LOG_WARNING, "get %s local drbdnodest NULL ", mirror->name.c_str());
    }
    drbdnodest* r = get_drbdnodest(mirror, 0);
    if (r == nullptr) {
        cl_log(LOG_WARNING, "get %s remote drbdnodest NULL ", mirror->name.c_str());
    }
    if (l == nullptr || r == nullptr) {
        return;
    }
    const auto connected = [](int cs) { return cs == CS_CONNECTED || cs == CS_SYNCSOURCE || cs == CS_SYNCTARGET; };
    // Both sides standalone sets the flag, and a connected or syncing side clears it. Other pairs,
    // such as standalone against waiting for a connection, prove neither and leave the old value.
    if (l->cstate == CS_STANDALONE) {
        if (r->cstate == CS_STANDALONE) {
            set_mirror_splitbrain(mirror, 1);
        } else if (connected(r->cstate)) {
            set_mirror_splitbrain(mirror, 0);
        }
    } else if (connected(l->cstate) || connected(r->cstate)) {
        set_mirror_splitbrain(mirror, 0);
    }
    // Runs even when this mirror's flag did not change, so the service's frozen flag is always
    // rebuilt from all its mirrors.
    update_srv_mirror_frozen(mirror->srv);
}

// Marks the secondary side's data as outdated once the mirror link is lost and the peer does not
// answer. The checks run from cheap to costly, with the ping last before the command.
void set_drbd_outdate(mirror_struct* mirror) {
    if (mirror == nullptr) {
        return;
    }
    std::string addr;
    const bool allow_proxy = g_cl.product_type == 3 || g_cl.product_type == 5;
    if (get_drbd_addr(mirror->name, addr, 0, allow_proxy) != 0) {
        cl_log(LOG_WARNING, "read mirror %s remote IP failed", mirror->name.c_str());
        // An empty address skips the ping below, so a failed lookup counts as no answer from the
        // peer.
        addr.clear();
    }
    drbdnodest* l = get_drbdnodest(mirror, 1);
    if (l == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "l_drbdnodest");
        return;
    }
    drbdnodest* r = get_drbdnodest(mirror, 0);
    if (r == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", __func__, "r_drbdnodest");
        return;
    }
    const auto syncing = [](int cs) { return cs == CS_SYNCSOURCE || cs == CS_SYNCTARGET; };
    // A state of 0 or a running sync on either side withdraws the flag, which allows the mirror to
    // be outdated again after a later loss.
    if (l->cstate == 0 || r->cstate == 0 || syncing(l->cstate) || syncing(r->cstate)) {
        set_mirror_outdated(mirror, 0);
        return;
    }
    // The command has already been issued for this loss, so it is not repeated on each pass.
    if (mirror->outdated == 1) {
        return;
    }
    const auto lost = [](int cs) { return cs == CS_STANDALONE || cs == CS_WFCONNECTION; };
    if (!lost(l->cstate) && !lost(r->cstate)) {
        return;
    }
    if (g_cl.mirror_fence == 0 || (!addr.empty() && ping_host(addr) == 0)) {
        return;  // the peer is reachable (or fencing is off): nothing to outdate
    }
    std::string cmd;
    std::string target;
    // The outdated side must be the secondary one. If that is this node, drbdadm does it locally;
    // if it is the peer, the outdater program is given the peer's name. A side already at
    // DS_OUTDATED, or any other pair of roles, needs no command.
    if (l->role == ROLE_SECONDARY_UNKNOWN && r->role == ROLE_PRIMARY_UNKNOWN && l->dstate != DS_OUTDATED) {
        cmd = "drbdadm outdate " + quoted(mirror->name);
        target = g_cl.local_node;
    } else if (l->role == ROLE_PRIMARY_UNKNOWN && r->role == ROLE_SECONDARY_UNKNOWN && r->dstate != DS_OUTDATED) {
        cmd = std::string(cvha::DRBD_PEER_OUTDATER) + " -r " + quoted(mirror->name) + " -p " + quoted(r->nodename) +
              " -t 5";
        target = r->nodename;
    } else {
        return;
    }
    cl_log(LOG_INFO, "Event_mirror: set mirror %s outdate on node %s", mirror->name.c_str(), target.c_str());
    ha_popen(cmd, 1);
    // Blocks the calling thread for a second before the flag is set.
    sleep(1);
    set_mirror_outdated(mirror, 1);
}

// ---------------------------------------------------------------- resource reports

int rsc_status_find(const char* report, const char* rsc, int kind, int* state) {
    if (state != nullptr) {
        *state = 0;
    }
    xml_doc_ptr doc = parse_report(report);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_ERR, "%s:wrong format of xml", __func__);
        return -1;
    }
    if (rsc == nullptr || state == nullptr) {
        return 0;
    }
    // The first element with the right type and a matching name decides; later duplicates are
    // ignored.
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (cvha::xml_is_element(c, "rsc") && int_prop(c, "type") == kind &&
            eq_n(xml_get_prop(c, "name").value_or(""), rsc, MODEL_NAME_CMP_SHORT)) {
            *state = int_prop(c, "status");
            break;
        }
    }
    return 0;
}

// Reduces the report to one disk flag for the service on the node: 0 if a disk mount has a status
// other than 1, otherwise 1. A report without disk mounts gives 1.
int update_rsc_blockdisk_status(const char* report, const char* srv, const char* node) {
    xml_doc_ptr doc = parse_report(report);
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_ERR, "%s:wrong format of xml", __func__);
        return -1;
    }
    bool down = false;
    for (xmlNodePtr c : cvha::xml_children(root)) {
        down = cvha::xml_is_element(c, "rsc") && int_prop(c, "type") == static_cast<int>(RSC_KIND_DISKMOUNT) && int_prop(c, "status") != 1;
        // Stops at the first failed mount, since the next pass would overwrite down with the
        // result of a later element.
        if (down) break;
    }
    nodest* nst = find_nodest_by_name(srv, node);
    // As with the block disk status, a stored 3 is not overwritten by a report.
    if (nst != nullptr && nst->disk_flag != 3) {
        nst->disk_flag = down ? 0 : 1;
    }
    return 0;
}

void reset_srv_rsc_status_on_node(const char* srv, const char* node) {
    auto* list = get_srv_rsc_list(srv);
    if (list == nullptr || node == nullptr) {
        return;
    }
    for (const auto& r : *list) {
        // The slots are filled from the front, so the first empty name ends the search. The state
        // array runs parallel to the names and is indexed the same way.
        for (std::size_t i = 0; i < RSC_MAX_NODES && !r->nodes[i].empty(); ++i) {
            if (!eq_n(r->nodes[i], node, MODEL_NAME_CMP_SHORT)) {
                continue;
            }
            if (r->state[i] != 0) {
                cl_log(LOG_INFO, "Event_ST: resource %s(%s -> %s) of %s on %s", r->rsc_name.c_str(),
                       rscst_to_str(r->state[i]), rscst_to_str(0), r->srv_name.c_str(), r->nodes[i].c_str());
                r->state[i] = 0;
            }
            // Ends the search for this resource only; the outer loop continues with the next one.
            break;
        }
    }
}

// Returns -1 for bad arguments or a file that does not parse, and 0 when the file parses but has
// no root, another root element or no such service. Callers can thus tell an error from an empty
// count.
int count_valid_rsc_of_type(const char* file, const char* srv, int index) {
    if (srv == nullptr || index < 0 || index > 4) {
        cl_log(LOG_ERR, "service or restype index must be equal and greater than 0\n");
        return -1;
    }
    // The document must outlive the loop below, because root, s and c all point into it.
    xml_doc_ptr doc = xml_get_doc(file);
    if (doc == nullptr) {
        cl_log(LOG_ERR, "file %s not parsed successfully!\n", file == nullptr ? "" : file);
        return -1;
    }
    xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) {
        cl_log(LOG_ERR, "empty file:%s!\n", file);
        return 0;
    }
    if (!cvha::xml_is_element(root, "haservices")) {
        cl_log(LOG_ERR, "document of the wrong type,should begin with haservices!\n");
        return 0;
    }
    xmlNodePtr s = xml_get_srv_node_on_haservicesxml_by_name(root, srv);
    if (s == nullptr) {
        return 0;
    }
    const char* kind = ha_res_type_to_name(index);
    int count = 0;
    for (xmlNodePtr c : cvha::xml_children(s)) {
        // An element counts only if its name fits the type and its configuration check returns 0,
        // so misconfigured resources are left out. Three elements of the type with one failing the
        // check give 2.
        if (cvha::xml_is_element(c, kind) &&
            ha_check_resource_config_valid(c, nullptr) == 0) {
            ++count;
        }
    }
    return count;
}
