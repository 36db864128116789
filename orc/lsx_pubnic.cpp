// The PubNIC check cycle: agents started together, the watchdog that kills
// the hung ones, the completion handler that records each state and, once
// every PubNIC is done, reports the node's work links.
#include "orc/lsx_pubnic.h"

#include <libxml/tree.h>

#include <string>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/states.h"
#include "common/ha_msg_ptr.h"
#include "common/xml.h"
#include "orc/lsx_report.h"
#include "orc/lsx_run.h"
#include "orc/lsx_timer.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

constexpr std::size_t LINK_TEXT_MAX = 256;
constexpr gulong START_PAUSE_US = 200;
constexpr int LINK_TYPE = 1;

pubnic_check g_pubnic;

void pubnic_died(ProcTrack* p, int status, int signo, int exitcode, int /*waslogged*/) {
    on_pubnic_check_finished(p, status, signo, exitcode);
    reset_proctrack_data(p);  // the record is the list's, not the tracker's
}

ProcTrack_ops pubnic_ops{pubnic_died, nullptr, lsx_pubnic_proctype};

std::string cut(std::string s) {
    if (s.size() > LINK_TEXT_MAX) s.resize(LINK_TEXT_MAX);
    return s;
}

// The devices that follow "-d" in the status vector, joined by one blank.
std::string link_id(const lsxd_op_rsc& rsc) {
    std::string out;
    for (std::size_t i = 0; i + 1 < rsc.status.size(); ++i) {
        if (rsc.status[i] != "-d") continue;
        if (!out.empty()) out += ' ';
        out += rsc.status[i + 1];
    }
    return cut(out);
}

bool all_done() {
    for (const auto& r : pubnic_op_list)
        if (r->progress != RSC_PROGRESS_DONE) return false;
    return true;
}

bool is_master() { return !g_cl.master.empty() && g_cl.master == g_cl.local_node; }

// Every agent of the cycle is done: the list is applied here (not on the
// master, which applies what it receives) and sent.
void finish_cycle() {
    g_pubnic.checking = 0;
    const auto list = build_linkinfo();
    if (!list) return;
    if (!is_master()) (void)update_node_linkst(list->c_str(), g_cl.local_node.c_str());  // 1 only says a link changed
    (void)report_linkinfo_master(*list);  // a failed send is logged; the next cycle reports again
}

}  // namespace

pubnic_check& pubnic_check_record() { return g_pubnic; }

gboolean pubnic_check_timer(gpointer) {
    if (g_cl.shutting_down) {
        cl_log(LOG_INFO, "Event_Nic: shutdown in process");
        return TRUE;
    }
    if (g_pubnic.checking) return TRUE;
    lsx_cancel_timer(&g_pubnic.watchdog);
    if (pubnic_op_list.empty()) return FALSE;
    int started = 0;
    for (const auto& r : pubnic_op_list) {
        r->progress = RSC_PROGRESS_CHECKING;
        g_pubnic.checking = 1;
        if (check_resource(r.get(), &pubnic_ops) == 1) {
            ++started;
        } else {
            r->progress = RSC_PROGRESS_DONE;
            cl_log(LOG_ERR, "Event_Nic: check resource error.");
        }
        g_usleep(START_PAUSE_US);
    }
    // No agent means no completion to end the cycle: the next tick tries again.
    if (started == 0) {
        g_pubnic.checking = 0;
        return TRUE;
    }
    lsx_arm_timer(&g_pubnic.watchdog, LSX_PUBNIC_WATCHDOG_MS, pubnic_watchdog_timer, &g_pubnic);
    return TRUE;
}

gboolean pubnic_watchdog_timer(gpointer) {
    lsx_cancel_timer(&g_pubnic.watchdog);
    int hung = 0;
    for (const auto& r : pubnic_op_list) {
        if (r->progress != RSC_PROGRESS_CHECKING) continue;
        ++hung;
        r->result = 2;
        lsx_kill_child(r->pid);
        cl_log(LOG_ERR, "Event_Nic: check pubnic %s time out pid %d", r->name.c_str(), static_cast<int>(r->pid));
    }
    // Nothing left to complete the cycle: without this the checks stop for good.
    if (hung == 0) g_pubnic.checking = 0;
    return FALSE;
}

void on_pubnic_check_finished(ProcTrack* p, int /*status*/, int signo, int exitcode) {
    auto* rsc = static_cast<lsxd_op_rsc*>(proctrack_data(p));
    if (rsc == nullptr) return;
    rsc->pid = -1;
    rsc->progress = RSC_PROGRESS_DONE;
    if (signo != 0) {
        cl_log(LOG_INFO, "Event_Nic: finsh checking %s exitcode %d", rsc->name.c_str(), exitcode);
        rsc->result = 1;
        rsc->state = RSC_NOT_CHECKED;
    } else if (exitcode == 0) {
        rsc->result = 0;
        rsc->state = RSC_RUNNING;
    } else if (exitcode == LSX_EXIT_NOT_EXECUTED) {
        rsc->result = 1;
        rsc->state = RSC_NOT_CHECKED;
    } else {
        rsc->result = 0;
        rsc->state = RSC_STOPPED;
    }
    (void)_report_one_rsc_status(rsc);  // a failed report is logged; the next cycle reports again
    if (!all_done()) return;
    finish_cycle();
}

std::optional<std::string> build_linkinfo() {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return std::nullopt;
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "linkroot", nullptr);
    if (root == nullptr) return std::nullopt;
    xmlDocSetRootElement(doc.get(), root);
    for (const auto& r : pubnic_op_list) {
        xmlNodePtr e = xmlNewChild(root, nullptr, BAD_CAST "link", nullptr);
        const std::string status = r->state == RSC_STOPPED ? "0" : "1";
        const std::string type = std::to_string(LINK_TYPE);
        if (e == nullptr || xml_modify_or_add_prop(e, "rscid", cut(r->name).c_str()) != 0 ||
            xml_modify_or_add_prop(e, "linkid", link_id(*r).c_str()) != 0 ||
            xml_modify_or_add_prop(e, "status", status.c_str()) != 0 ||
            xml_modify_or_add_prop(e, "type", type.c_str()) != 0) {
            cl_log(LOG_ERR, "%s: cannot build the link list", "build_linkinfo");
            return std::nullopt;
        }
    }
    return xml_dump_doc(doc.get());
}

int report_linkinfo_master(const std::string& lnklist) {
    cvha::ha_msg_ptr msg = cvha::make_ha_msg();
    if (!msg) {
        cl_log(LOG_ERR, "ERROR, %s: ha_msg_new error", "report_linkinfo_master");
        return 0;
    }
    const std::string seq = std::to_string(g_cl.orc_seq);
    const struct {
        const char* name;
        const char* value;
        const char* label;
    } fields[] = {
        {F_TYPE, T_CLI_LINKST, "F_TYPE"},
        {orc_field_name(orc_field::CLISEQ), seq.c_str(), "F_CLISEQ"},
        {F_ORIG, g_cl.local_node.c_str(), "F_ORIG"},
        {F_TO, g_cl.master.c_str(), "F_TO"},
        {orc_field_name(orc_field::LINKLIST), lnklist.c_str(), "F_LINKLIST"},
    };
    for (const auto& f : fields) {
        if (ha_msg_add(msg.get(), f.name, f.value) != HA_OK) {
            cl_log(LOG_ERR, "ha_msg_add %s failed", f.label);
            return 0;
        }
    }
    hb_handle* hb = g_cl.hb;
    if (hb == nullptr || hb->ops == nullptr || hb->ops->sendnodemsg == nullptr ||
        hb->ops->sendnodemsg(hb, msg.get(), g_cl.master.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "%s: send %s to %s failed", "report_linkinfo_master", T_CLI_LINKST, g_cl.master.c_str());
        return 0;
    }
    return 1;
}
