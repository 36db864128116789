// State synchronisation: the master builds the cluster state document after
// every change, writes its own state file and keeps at most one `g_srvsyn`
// pending for the 1 s flush; the other nodes apply the master's document to
// their record before writing their file. Owns the pending message.
#include "orc/sync.h"

#include <libxml/parser.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "clients/hb_api.h"
#include "clients/online_xml.h"
#include "clients/states.h"
#include "common/c_ptr.h"
#include "common/glue.h"
#include "common/ha_msg_ptr.h"
#include "common/msg_field.h"
#include "common/paths.h"
#include "common/ratelimit.h"
#include "common/replace_file.h"
#include "common/res_type.h"
#include "common/xml.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

// Dropping blank nodes lets dump_indented indent a re-read file afresh, because libxml2 does not
// reformat around existing whitespace text. XML_PARSE_NONET keeps the parser from fetching
// anything over the network.
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NONET;
// A peer's document: its faults are reported by the rate-limited lines only.
constexpr int kPeerParseOptions = kParseOptions | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr mode_t kStateFileMode = 0755;

// The state message waiting for the flush; a newer one replaces it.
cvha::ha_msg_ptr g_srvsyn;

// The master's document arrives every second: its complaints are limited.
cvha::LogLimiter& sync_log() {
    // Created on first use and shared by parsing, applying and sending. Each complaint passes its
    // own key, such as "node" or "send".
    static cvha::LogLimiter limiter;
    return limiter;
}

// xmlFree is a function pointer variable in libxml2 and cannot serve as a template argument, hence
// this wrapper.
void free_xml_text(xmlChar* text) { xmlFree(text); }
using xml_text_ptr = cvha::c_ptr<xmlChar, free_xml_text>;

// The buffer belongs to libxml2's allocator; `owned` frees it on both returns. No buffer or a
// negative size gives nullopt, so callers can tell a failure from a text.
std::optional<std::string> dump_indented(xmlDocPtr doc) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &mem, &size, 1);
    const xml_text_ptr owned(mem);
    if (!owned || size < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(size));
}

// Null when memory runs out. Once set as root, the element belongs to the document and is freed
// with it.
xml_doc_ptr new_document() {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return doc;
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "syncroot");
    if (root == nullptr) return nullptr;
    xmlDocSetRootElement(doc.get(), root);
    return doc;
}

// The state file as last written when it parses with a root, else a new
// document: elements are kept until the file is removed.
xml_doc_ptr current_document() {
    // A missing, unreadable or damaged file is no error here: the snapshot simply starts from an
    // empty root.
    if (access(cvha::ONLINE_STATUS_XML, F_OK) == 0) {
        xml_doc_ptr doc(xmlReadFile(cvha::ONLINE_STATUS_XML, nullptr, kParseOptions));
        if (doc && xmlDocGetRootElement(doc.get()) != nullptr) return doc;
    }
    return new_document();
}

// Compares at most the first MODEL_NAME_CMP_SHORT characters, so longer names that share that
// prefix count as equal. Case matters here, unlike in find_node_by_name_nocase.
bool same_name(const std::string& a, const std::string& b) {
    return std::strncmp(a.c_str(), b.c_str(), MODEL_NAME_CMP_SHORT) == 0;
}

// A service that keeps a managed disk resource where it runs.
bool uses_managed_disk(const srv_struct& srv) {
    if (srv.diskmount_count <= 0) return false;
    for (const auto& r : srv.rsc_list) {
        const auto kind = static_cast<unsigned>(r->kind);
        // Only a resource with mgmt equal to 1 counts; a service whose disks are all unmanaged
        // does not mark its node.
        if ((kind == RSC_KIND_DISKMOUNT || kind == RSC_KIND_RAWDISK) && r->mgmt == 1) return true;
    }
    return false;
}

// 1 for a node that runs a service with a managed disk, else 2; a record
// holding 3 never changes.
void update_blockdisk_statuses() {
    // Worked out afresh from the services each time. With s1 running on n1 with a managed disk and
    // nothing on n2, n1 gets 1 and n2 gets 2; when s1 moves to n2 the next snapshot swaps them.
    for (const auto& b : g_cl.blockdisk_list) {
        if (b->status == 3) continue;
        int value = 2;
        for (const auto& s : g_cl.srv_list) {
            if (!s->run_node.empty() && same_name(s->run_node, b->nodename) && uses_managed_disk(*s)) {
                value = 1;
                break;
            }
        }
        b->status = value;
    }
}

// The cluster record into the document's root, in document order: false
// when a node record is missing.
bool fill_document(xmlNodePtr root) {
    for (const auto& s : g_cl.srv_list) {
        xmlNodePtr se = online_xml_set_srv(root, s.get());
        if (se == nullptr) continue;  // no memory: this snapshot lacks the service
        for (const auto& r : s->rsc_list) {
            // A resource that names another service is left out, so it does not appear under the
            // wrong element.
            if (r->srv_name != s->name) continue;
            xmlNodePtr re = online_xml_set_rsc(se, r.get());
            // The node slots are filled from the front: the first empty name ends the list, and
            // index i selects the same node in the parallel state arrays.
            for (std::size_t i = 0; re != nullptr && i < RSC_MAX_NODES && !r->nodes[i].empty(); ++i) {
                (void)online_xml_set_rsc_node(re, r.get(), i);  // null only without memory
            }
        }
        for (const auto& nst : s->nodest_list) (void)online_xml_set_srvnode(se, nst.get());
        for (const auto& inst : s->instances) (void)online_xml_set_instance(se, inst.get());
    }
    // Has to come before the node loop, because a node's element carries its blockdisk status and
    // would otherwise show the value of the previous snapshot.
    update_blockdisk_statuses();
    for (const auto& n : g_cl.node_list) {
        // One null record rejects the whole snapshot: the caller gets no text, so nothing is
        // written or sent.
        if (!n) {
            cl_log(LOG_ERR, " nodeinfo is NULL.");
            return false;
        }
        xmlNodePtr ne = online_xml_set_node(root, n.get());
        if (ne == nullptr) continue;
        for (const auto& l : n->links) (void)online_xml_set_link(ne, l.get());
        for (const auto& h : n->hblinks) (void)online_xml_set_hblink(ne, h.get());
        // The record keeps node states under each mirror, while the document keeps mirrors under
        // each node. A mirror between n1 and n2 therefore appears twice, once in each node's
        // element with that node's state.
        for (const auto& m : g_cl.mirror_list) {
            for (const auto& st : m->nodes) {
                if (same_name(st->nodename, n->name)) (void)online_xml_set_mirror(ne, m.get(), st.get());
            }
        }
    }
    return true;
}

std::optional<std::string> build_document_text() {
    xml_doc_ptr doc = current_document();
    if (!doc) {
        cl_log(LOG_ERR, "%s: cannot create the state document", "save_online_status");
        return std::nullopt;
    }
    // A partly filled document is dropped here and never reaches the file or a peer.
    if (!fill_document(xmlDocGetRootElement(doc.get()))) return std::nullopt;
    auto text = dump_indented(doc.get());
    if (!text) cl_log(LOG_ERR, "%s: cannot format the state document", "save_online_status");
    return text;
}

// The state file replaced whole: a failure leaves the old file for the readers.
void write_state_file(const std::string& text) {
    const cvha::replace_result done =
        cvha::replace_file(cvha::ONLINE_STATUS_XML, text, cvha::file_mode{.mode = kStateFileMode});
    if (!done) {
        cl_log(LOG_ERR, "%s: %s of %s failed: %s", "save_online_status", done.failed, cvha::ONLINE_STATUS_XML,
               std::strerror(done.error));
    }
}

// ---------------------------------------------------------------- applying

// The attribute as a decimal number; none when absent or not a number.
std::optional<int> int_prop(xmlNodePtr e, const char* attr) {
    const auto text = xml_get_prop(e, attr);
    if (!text) return std::nullopt;
    const auto v = cvha::parse_dec_field(text->c_str());
    // A number outside the range of int counts as absent instead of being cut: 3000000000 yields
    // nothing and the field keeps its value.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

// A missing or malformed attribute leaves the field as it was, so a document with fewer attributes
// does not reset local values.
void take(xmlNodePtr e, const char* attr, int& field) {
    if (const auto v = int_prop(e, attr)) field = *v;
}

// Read through int as well, so a value above INT32_MAX is ignored even though the field could hold
// it.
void take(xmlNodePtr e, const char* attr, unsigned& field) {
    if (const auto v = int_prop(e, attr)) field = static_cast<unsigned>(*v);
}

// Stores 0 or 1 whatever the number sent: 5 becomes 1.
void take_flag(xmlNodePtr e, const char* attr, int& field) {
    if (const auto v = int_prop(e, attr)) field = *v != 0 ? 1 : 0;
}

srv_struct* find_service(const std::string& name) {
    for (const auto& s : g_cl.srv_list) {
        if (same_name(s->name, name)) return s.get();
    }
    return nullptr;
}

// Null both when the attribute is missing and when the node is unknown; callers treat the two
// alike.
node_struct* node_of(xmlNodePtr e, const char* attr) {
    const auto name = xml_get_prop(e, attr);
    return name ? find_node_by_name_nocase(name->c_str()) : nullptr;
}

blockdisk_struct* blockdisk_of(const std::string& node) {
    for (const auto& b : g_cl.blockdisk_list) {
        if (same_name(b->nodename, node)) return b.get();
    }
    return nullptr;
}

// Keeps the node before the last change. From n1 to n2: previous n1, current n2. From stopped to
// n2: both n2. From n2 to stopped: previous n2, current empty. An unknown node name counts as
// stopped, a missing attribute changes nothing, and an unchanged node returns early so that the
// previous one is not overwritten.
void apply_run_node(srv_struct* srv, xmlNodePtr e) {
    const auto text = xml_get_prop(e, "run_node");
    if (!text) return;
    const node_struct* node = text->empty() ? nullptr : find_node_by_name_nocase(text->c_str());
    const std::string run = node != nullptr ? node->name : std::string();
    if (run == srv->run_node) return;
    srv->prev_run_node = srv->run_node.empty() ? run : srv->run_node;
    srv->run_node = run;
}

// A resource this node does not know is skipped without rejecting the document. Each child element
// gives the state on one node, stored in the slot whose name equals its nodeid exactly; a nodeid
// without a slot is ignored.
void apply_rsc(srv_struct* srv, xmlNodePtr e) {
    const auto name = xml_get_prop(e, "name");
    rsc_struct* rsc = name ? find_srv_rsc_by_name(srv, name->c_str()) : nullptr;
    if (rsc == nullptr) return;
    take(e, "mgmt", rsc->mgmt);
    take(e, "startorder", rsc->startorder);
    for (xmlNodePtr c : cvha::xml_children(e)) {
        if (!cvha::xml_is_element(c)) continue;
        const auto nodeid = xml_get_prop(c, "nodeid");
        if (!nodeid) continue;
        for (std::size_t i = 0; i < RSC_MAX_NODES && !rsc->nodes[i].empty(); ++i) {
            if (rsc->nodes[i] != *nodeid) continue;
            take(c, "status", rsc->state[i]);
            take(c, "fail_op", rsc->fail_op[i]);
            break;
        }
    }
}

// The instance's run node from the master: the marks of the old and the new
// node state follow it; an empty run node only clears.
void apply_instance(srv_struct* srv, xmlNodePtr e) {
    const auto id = int_prop(e, "id");
    srv_instance* inst = id ? find_srv_instance_by_id(srv, *id) : nullptr;
    if (inst == nullptr) return;
    const auto run = xml_get_prop(e, "run_node");
    if (!run) return;
    nodest* nst = run->empty() ? nullptr : find_srv_nodest(srv, run->c_str());
    if (nst == inst->run_node) return;
    // The old mark is cleared only if it still names this instance. Say A on n1 and B on n2 swap:
    // applying A clears n1 and marks n2 with A. When B follows, n2 already belongs to A and must
    // keep its mark; B then marks n1. Clearing without the check would lose A's mark.
    if (inst->run_node != nullptr && inst->run_node->run_inst == inst) inst->run_node->run_inst = nullptr;
    inst->run_node = nst;
    if (nst != nullptr) nst->run_inst = inst;
}

// False only for a srvnode this node has no record of, which makes restore_online_status stop.
// Unknown services, resources and instances are passed over, as configurations may differ.
bool apply_service(xmlNodePtr e) {
    const auto srvid = xml_get_prop(e, "srvid");
    srv_struct* srv = srvid ? find_service(srvid->substr(0, MODEL_NAME_MAX)) : nullptr;
    if (srv == nullptr) return true;  // a service this node does not know
    take_flag(e, "mgmt", srv->mgmt);
    take_flag(e, "auto_run", srv->auto_run);
    take_flag(e, "control", srv->control);
    apply_run_node(srv, e);
    for (xmlNodePtr c : cvha::xml_children(e)) {
        if (cvha::xml_is_element(c, "rsc")) {
            apply_rsc(srv, c);
        } else if (cvha::xml_is_element(c, "srvnode")) {
            const auto nodeid = xml_get_prop(c, "nodeid");
            nodest* nst = nodeid ? find_srv_nodest(srv, nodeid->c_str()) : nullptr;
            if (nst == nullptr) {
                sync_log().log("nodest", LOG_ERR, "update syncinfo: nodest is NULL");
                return false;
            }
            take(c, "srv_dep", nst->srv_dep);
            take(c, "status", nst->srvst);
            take(c, "result", nst->result);
            take(c, "fail_rsc", nst->fail_rsc);
        } else if (cvha::xml_is_element(c, "instance")) {
            apply_instance(srv, c);
        }
    }
    return true;
}

// A peer's mirror state; the local node's own states are never overwritten.
bool apply_mirror(xmlNodePtr e) {
    const node_struct* node = node_of(e, "nodeid");
    if (node == nullptr) return false;
    // Returns true, since skipping the local node is the normal case and must not stop the rest of
    // the document.
    if (node->name == g_cl.local_node) return true;
    const auto name = xml_get_prop(e, "name");
    mirror_struct* mirror = name ? find_mirror_by_name(name->c_str()) : nullptr;
    if (mirror == nullptr) return false;
    drbdnodest* st = nullptr;
    for (const auto& s : mirror->nodes) {
        if (same_name(s->nodename, node->name)) st = s.get();
    }
    if (st == nullptr) return false;
    // The attribute sits in each node's mirror element but the field belongs to the whole mirror,
    // so the last peer element applied decides its value.
    take(e, "status", mirror->splitbrain);
    if (const auto v = int_prop(e, "cstate")) {
        // The previous value is shifted on every document, changed or not. With 5 stored, a
        // document saying 7 gives previous 5 and current 7; a second one saying 7 gives 7 and 7.
        // The same holds for dstate and role.
        st->prev_cstate = st->cstate;
        st->cstate = *v;
    }
    if (const auto v = int_prop(e, "dstate")) {
        st->prev_dstate = st->dstate;
        st->dstate = *v;
    }
    if (const auto v = int_prop(e, "role")) {
        st->prev_role = st->role;
        st->role = *v;
    }
    return true;
}

// An unknown node, link owner or mirror gives false and ends the whole update. Children of other
// kinds, heartbeat links among them, are ignored.
bool apply_node(xmlNodePtr e) {
    node_struct* node = node_of(e, "name");
    if (node == nullptr) {
        sync_log().log("node", LOG_ERR, "update syncinfo: node is NULL");
        return false;
    }
    take(e, "status", node->status);
    if (const auto v = int_prop(e, "blockdisk_status")) {
        blockdisk_struct* b = blockdisk_of(node->name);
        // A record at 3 stays put, the same rule as in update_blockdisk_statuses; a node without a
        // blockdisk record is fine.
        if (b != nullptr && b->status != 3) b->status = *v;
    }
    for (xmlNodePtr c : cvha::xml_children(e)) {
        if (cvha::xml_is_element(c, "link")) {
            node_struct* owner = node_of(c, "nodeid");
            if (owner == nullptr) {
                sync_log().log("link", LOG_ERR, "update syncinfo: link node is NULL");
                return false;
            }
            const auto linkid = xml_get_prop(c, "linkid");
            // The owner comes from the link's own nodeid, not from the enclosing node element. An
            // unknown linkid leaves link null and is skipped below, while an unknown owner is an
            // error.
            link_struct* link = linkid ? node_linklist_lookup(owner, linkid->c_str(), nullptr) : nullptr;
            const auto status = int_prop(c, "status");
            // 2 is the master's "not reported": the local view stays.
            if (link != nullptr && status && *status != LINK_UNKNOWN) link->status = *status;
        } else if (cvha::xml_is_element(c, "mirror")) {
            if (!apply_mirror(c)) {
                sync_log().log("mirror", LOG_ERR, "update syncinfo: mirror is NULL");
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- document

std::optional<std::string> save_online_status(int kind) {
    // Kind 0 returns the text and leaves the file alone; kind 1 writes the file and returns
    // nullopt even on success, so with kind 1 an empty result says nothing about failure.
    if (kind != 0 && kind != 1) {
        cl_log(LOG_ERR, "%s: error type %d", "save_online_status", kind);
        return std::nullopt;
    }
    auto text = build_document_text();
    if (!text || kind == 0) return text;
    write_state_file(*text);
    return std::nullopt;
}

// Starts from a new document, not the state file, so only this service's resources are in it. Any
// failure returns an empty string rather than a partial list; a service without resources still
// gives a document with a bare root.
std::string build_enableinfo(const srv_struct* srv) {
    if (srv == nullptr) return {};
    xml_doc_ptr doc = new_document();
    if (!doc) return {};
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    for (const auto& r : srv->rsc_list) {
        xmlNodePtr e = xmlNewChild(root, nullptr, BAD_CAST "rsc", nullptr);
        if (e == nullptr) return {};
        const std::string type = std::to_string(r->kind);
        const std::string mgmt = std::to_string(r->mgmt);
        if (xml_modify_or_add_prop(e, "name", r->rsc_name.c_str()) != 0 ||
            xml_modify_or_add_prop(e, "srvid", srv->name.c_str()) != 0 ||
            xml_modify_or_add_prop(e, "type", type.c_str()) != 0 ||
            xml_modify_or_add_prop(e, "mgmt", mgmt.c_str()) != 0) {
            return {};
        }
    }
    return dump_indented(doc.get()).value_or(std::string());
}

// Returns 1 when the whole document was applied, else 0. Elements take effect in document order as
// they are read and nothing is rolled back, so after a 0 the record may hold the changes made
// before the bad element. Null, empty and unparsable text all end at the missing root, before
// anything is changed.
int restore_online_status(const char* text) {
    xml_doc_ptr doc;
    if (text != nullptr && *text != '\0') {
        doc.reset(xmlReadMemory(text, static_cast<int>(std::strlen(text)), nullptr, nullptr, kPeerParseOptions));
    }
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        sync_log().log("parse", LOG_ERR, "ERR, xml string is wrong");
        return 0;
    }
    for (xmlNodePtr c : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(c)) continue;
        if (cvha::xml_is_element(c, "service")) {
            if (!apply_service(c)) return 0;
        } else if (cvha::xml_is_element(c, "node")) {
            // A top-level hblink is accepted but not applied; any other unknown element ends the
            // update.
            if (!apply_node(c)) return 0;
        } else if (!cvha::xml_is_element(c, "hblink")) {
            sync_log().log("child", LOG_ERR, "update syncinfo: childnode not found");
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- sending

void orc_send_sync() {
    const auto text = save_online_status(0);
    if (!text) return;
    const bool master = !g_cl.master.empty() && g_cl.master == g_cl.local_node;
    // A master that is the only member has nobody to inform, so it queues nothing and only writes
    // its file.
    if (master && g_cl.member_count != 1) {
        // Dropped before the new one is built: if building fails, nothing is pending, rather than
        // a state already known to be outdated.
        g_srvsyn.reset();
        // Taken before the message exists, so a failed build leaves a gap in the sequence.
        const int seq = next_orc_seq();
        cvha::ha_msg_ptr msg = cvha::make_ha_msg();
        if (!msg) {
            cl_log(LOG_ERR, "%s: ha_msg_new:out of memory", __func__);
        } else if (ha_msg_add(msg.get(), F_TYPE, T_ORC_SRVSYN) != HA_OK ||
                   ha_msg_add(msg.get(), orc_field_name(orc_field::SYNCINFO), text->c_str()) != HA_OK ||
                   ha_msg_add(msg.get(), orc_field_name(orc_field::CLISEQ), std::to_string(seq).c_str()) != HA_OK ||
                   ha_msg_add(msg.get(), F_ORIG, g_cl.local_node.c_str()) != HA_OK) {
            cl_log(LOG_ERR, "%s: create T_ORC_SRVSYN msg failed", __func__);
        } else {
            g_srvsyn = std::move(msg);
        }
    }
    // Reached on every node, master or not, and also when the message could not be built.
    write_state_file(*text);
}

void orc_flush_sync() {
    if (!g_srvsyn) return;
    // Taken out of the pending slot before sending, so a failed send is not repeated. The state
    // reaches the peers with the next message orc_send_sync queues, which carries a whole document
    // and not a difference.
    const cvha::ha_msg_ptr msg = std::move(g_srvsyn);
    hb_handle* hb = g_cl.hb;
    if (hb == nullptr || hb->ops == nullptr || hb->ops->sendclustermsg(hb, msg.get()) != 1) {
        sync_log().log("send", LOG_ERR, "%s: send T_ORC_SRVSYN msg failed", __func__);
    }
}
