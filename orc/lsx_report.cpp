// The executor's reports to the master: each reply or report is built from
// the operating records in the field order the master reads, stamped with
// this node and its destination, and sent to the master (and to a former
// master that ordered the operation); start, stop and fault results also
// raise their traps.
#include "orc/lsx_report.h"

#include <libxml/parser.h>

#include <cstring>
#include <source_location>
#include <string>

#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/trap_producer.h"
#include "common/glue.h"
#include "common/msg_field.h"
#include "common/trap.h"
#include "common/xml.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"

namespace {

constexpr const char* ORC_APP = "orc";
// Types are compared over at most 32 characters, so two that differ only after that count as the
// same.
constexpr std::size_t TYPE_CMP = 32;
constexpr std::size_t SRV_NAME_CMP = 255;

// Trap kinds and reasons of the service results.
constexpr int TRAP_SRV_STARTED = 5;
constexpr int TRAP_SRV_STOPPED = 6;
// The fault trap goes out with two reasons: REASON_SRV_FAULTED when a check finds the service
// abnormal, and REASON_SRV_FAILED when a start or stop did not succeed.
constexpr int TRAP_SRV_FAULT = 9;
constexpr int REASON_SRV_FAULTED = 16;
constexpr int REASON_SRV_OK = 17;
constexpr int REASON_SRV_FAILED = 18;

// The types a node sends the master.
constexpr const char* kReplyTypes[] = {
    T_LSX_SRV_RET,         T_LSX_MGMT_RET,      T_LSX_ABNORMAL,    T_LSX_PROBE,
    T_LSX_SRV_STABLE_RET,  T_LSX_RSC_OP_RET,    T_LSX_RSC_UPDATE_ST, T_LSX_SRV_CHANGE,
    T_LSX_DISKRESUME,      T_LSX_CHKSRV,        T_LSX_CHKDRBD,
};

// op_result_to_sender uses this as its gate, so a new report type must be entered in kReplyTypes
// or it is refused there and never sent.
bool is_reply_type(const char* type) {
    for (const char* t : kReplyTypes) {
        if (std::strncmp(t, type, TYPE_CMP) == 0) return true;
    }
    return false;
}

// Service states as the reports name them.
const char* srv_state_name(int state) {
    // The state is the index, so the order of the names matters: 4 gives "unstable", while 7 or a
    // negative number gives "illegal".
    static constexpr const char* kNames[] = {"stopped", "running", "starting", "stopping",
                                             "unstable", "unknown", "forcestopping"};
    return state >= 0 && state < static_cast<int>(std::size(kNames)) ? kNames[state] : "illegal";
}

// Resource states are numbered differently from service states: 0 is unknown and 2 is stopped
// here, whereas for a service 0 is stopped and 2 is starting.
const char* rsc_state_name(int state) {
    switch (state) {
    case 0: return "unknown";
    case 1: return "running";
    case 2: return "stopped";
    default: return "illegal";
    }
}

// Instance 3 gives "(instance_id=3)", which follows the service name without a space; a negative
// id gives an empty text, so plain services read normally.
std::string instance_suffix(int instance) {
    return instance >= 0 ? "(instance_id=" + std::to_string(instance) + ")" : std::string();
}

// The entity is the name of the service concerned. The same text goes into the trap and into the
// log, and prio affects the log line alone.
void raise_trap(int kind, int reason, const std::string& entity, const std::string& text, int prio) {
    snmp_construct_trap_msg(kind, "failover", reason, entity, g_cl.local_node, g_cl.clustername, text,
                            snmp_get_event_time());
    cl_log(prio, "Event_Snmp: %s", text.c_str());
}

// A message whose fields are added in order; the first failure names the
// builder and the line of the failing add, and the message is then dropped.
class msg_builder {
public:
    // If no message can be made, the builder starts out in the failed state, and all later adds
    // pass through without effect.
    explicit msg_builder(const char* builder) : builder_(builder), msg_(cvha::make_ha_msg()) {
        if (!msg_) fail("ha_msg_new", std::source_location::current());
    }

    msg_builder& add(const char* name, const std::string& value,
                     std::source_location where = std::source_location::current()) {
        // The test of msg_ makes a failure stick: once the message is gone, the rest of a chain
        // does nothing and logs nothing more. The default argument is evaluated at the call, so
        // the logged line is the caller's, and the other overloads hand it on for that reason.
        if (msg_ && ha_msg_add(msg_.get(), name, value.c_str()) != HA_OK) fail("ha_msg_add", where);
        return *this;
    }
    msg_builder& add(orc_field f, const std::string& value,
                     std::source_location where = std::source_location::current()) {
        return add(orc_field_name(f), value, where);
    }
    msg_builder& add(orc_field f, long long value, std::source_location where = std::source_location::current()) {
        // Numbers travel as decimal text. Unsigned values are widened first, so LSX_NO_SEQ goes
        // out as 4294967295 and not as -1.
        return add(orc_field_name(f), std::to_string(value), where);
    }
    // An optional text: a missing one fails the message like a refused add.
    msg_builder& add(orc_field f, const std::optional<std::string>& value, const char* what,
                     std::source_location where = std::source_location::current()) {
        if (!value) {
            // The failure is logged only while the message still exists, so that an earlier
            // failure stays the one that is reported.
            if (msg_) fail(what, where);
            return *this;
        }
        return add(f, *value, where);
    }
    msg_builder& apps() {
        // No location is taken from the caller, so a failure in these two adds is logged with a
        // line of this function.
        add(orc_field::SRC_APP, ORC_APP);
        return add(orc_field::DST_APP, ORC_APP);
    }

    [[nodiscard]] bool ok() const { return static_cast<bool>(msg_); }
    // Call this last: it hands the message to the caller and leaves the builder empty, after which
    // ok() is false.
    [[nodiscard]] cvha::ha_msg_ptr take() { return std::move(msg_); }

private:
    // Dropping the message is what marks the failure, since ok() and all the adds look at msg_
    // alone. A caller therefore gets either a complete message or none.
    void fail(const char* what, const std::source_location& where) {
        cl_log(LOG_DEBUG, "ERROR, %s(%d): %s failed.", builder_, static_cast<int>(where.line()), what);
        msg_.reset();
    }

    // The text is not copied, so it must outlive the builder; the callers pass string literals.
    const char* builder_;
    cvha::ha_msg_ptr msg_;
};

// One `rsc` element per resource under a new `syncroot` document.
template <typename Range>
std::optional<std::string> build_rscinfo(const Range& rscs) {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) return std::nullopt;
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "syncroot");
    if (root == nullptr) return std::nullopt;
    // From here on the document owns the root and all that is hung below it, so each early return
    // in the loop frees the whole tree through doc.
    xmlDocSetRootElement(doc.get(), root);
    // The attributes carry the plain numbers of kind and state, so a running resource has status
    // "1". An empty range yields a `syncroot` without children, which is still a valid result.
    for (const lsxd_op_rsc* r : rscs) {
        xmlNodePtr e = xmlNewChild(root, nullptr, BAD_CAST "rsc", nullptr);
        if (e == nullptr || xml_modify_or_add_prop(e, "name", r->name.c_str()) != 0 ||
            xml_modify_or_add_prop(e, "type", std::to_string(r->kind).c_str()) != 0 ||
            xml_modify_or_add_prop(e, "status", std::to_string(r->state).c_str()) != 0) {
            // One attribute that cannot be set discards the whole text, so the master is not sent
            // a list with resources missing.
            return std::nullopt;
        }
    }
    return xml_dump_doc(doc.get());
}

// There is no range check here. Callers pass one of the LSX_OP_ constants and a record they have
// already tested for null.
const lsx_result_slot& slot_of(const lsxd_op_srv* opsrv, int type) { return opsrv->slots[static_cast<std::size_t>(type)]; }

void log_srv_status(const lsxd_op_srv* opsrv) {
    cl_log(LOG_INFO, "service status: %s %s", opsrv->name.c_str(), srv_state_name(opsrv->state));
}

void log_result(const char* what, const lsx_result_slot& slot) {
    cl_log(LOG_DEBUG, "%s service result: %d", what, slot.op_ret);
    cl_log(LOG_DEBUG, "failed resource: %ld", static_cast<long>(slot.fail_rsc));
}

// The reply to a management or stable order; the management reply also
// carries `mgmt_stat`.
cvha::ha_msg_ptr build_order_result(const char* builder, const char* type, const lsxd_op_srv* opsrv,
                                    const char* dst_app, int op_type) {
    if (opsrv == nullptr || dst_app == nullptr) return {};
    // Result, failed resource and sequence number are all read from the slot of this op type, so
    // the reply belongs to that order even if the record's op_seq has since moved on.
    const lsx_result_slot& slot = slot_of(opsrv, op_type);
    msg_builder b(builder);
    b.add(orc_field::TYPE, type)
        .add(orc_field::SRC_APP, ORC_APP)
        .add(orc_field::DST_APP, dst_app)
        .add(orc_field::SERVICE, opsrv->name)
        .add(orc_field::SRVST, opsrv->state)
        .add(orc_field::RETURN, slot.op_ret)
        .add(orc_field::FAILRSC, static_cast<long long>(slot.fail_rsc))
        .add(orc_field::SEQNO, static_cast<long long>(slot.seq))
        .add(orc_field::INSTANCEID, opsrv->instance_id);
    // This field comes after all the common ones, so a stable reply is the same message without
    // its last field.
    if (op_type == LSX_OP_MGMT) b.add(orc_field::MGMTSTAT, opsrv->mgmt_status);
    // The log lines below describe a reply that exists, so they are written only after all the
    // fields have gone in.
    if (!b.ok()) return {};
    log_srv_status(opsrv);
    log_result(op_type == LSX_OP_MGMT ? "mgmt" : "stable", slot);
    return b.take();
}

// The check or probe report: `seqno` (a report number) only when given.
cvha::ha_msg_ptr build_check_report(const char* builder, const char* type, const lsxd_op_srv* opsrv, int op_type,
                                    bool numbered) {
    const lsx_result_slot& slot = slot_of(opsrv, op_type);
    msg_builder b(builder);
    b.add(orc_field::TYPE, type);
    // The number sits directly after the type, and the field order is part of the format. It is
    // drawn even if the message has already failed, so the sequence of reports can have gaps.
    if (numbered) b.add(orc_field::SEQNO, next_report_seq());
    b.apps()
        .add(orc_field::SERVICE, opsrv->name)
        .add(orc_field::RSCINFO, build_srv_rscinfo(opsrv), "build_srv_rscinfo")
        .add(orc_field::SRVST, opsrv->state)
        .add(orc_field::RETURN, slot.op_ret)
        .add(orc_field::FAILRSC, static_cast<long long>(slot.fail_rsc))
        .add(orc_field::INSTANCEID, opsrv->instance_id);
    return b.take();
}

// "n_rsc_update_st" of the service's resources, or of one with `rscid`.
cvha::ha_msg_ptr build_rsc_status(const char* builder, const lsxd_op_srv* opsrv, const lsxd_op_rsc* one) {
    msg_builder b(builder);
    b.add(orc_field::TYPE, T_LSX_RSC_UPDATE_ST).add(orc_field::SEQNO, next_report_seq()).add(orc_field::SERVICE, opsrv->name);
    // With a single resource, `rscid` names it and the XML holds that one element. Without one,
    // `rscid` is left out and the XML lists each resource of the service.
    if (one != nullptr) {
        b.add(orc_field::RSCID, one->name).add(orc_field::RSCINFO, build_rsc_rscinfo(one), "build_rsc_rscinfo");
    } else {
        b.add(orc_field::RSCINFO, build_srv_rscinfo(opsrv), "build_srv_rscinfo");
    }
    b.add(orc_field::HOSTNAME, g_cl.local_node);
    return b.take();
}

// Hands a built message on: 1 when it was built (whatever its sends did).
int send_built(cvha::ha_msg_ptr msg, const char* to) {
    // An empty message yields 0, which lets the report functions log a failed build and still call
    // this without returning early. The message is owned here and freed on return, as the sender
    // only borrows it.
    if (!msg) return 0;
    // A failed send is logged by op_result_to_sender; the master's time-out covers it.
    (void)op_result_to_sender(msg.get(), to);
    return 1;
}

// The pointer refers to the text inside g_cl.master, so use it at once and do not keep it across a
// change of master. With no master known it is an empty string, which op_result_to_sender treats
// as no sender.
const char* master_name() { return g_cl.master.c_str(); }

}  // namespace

// ---------------------------------------------------------------- routing

int op_result_to_sender(ha_msg* msg, const char* sender) {
    // A return of 1 means that the send to the current master was accepted. A null message, a
    // missing type or an unknown type gives 0 before any field is changed.
    const char* type_field = msg != nullptr ? orc_msg_value(msg, orc_field::TYPE) : nullptr;
    if (type_field == nullptr) return 0;
    const std::string type = type_field;  // the field may move when others change
    if (!is_reply_type(type.c_str())) {
        cl_log(LOG_ERR, "%s: received an unknown msg: %s", "op_result_to_sender", type.c_str());
        return 0;
    }
    // A report without an ordering node goes to the master alone, addressed to it.
    const std::string to = sender != nullptr && *sender != '\0' ? sender : g_cl.master;
    // Both address fields are set once, before either send, so a message that cannot be stamped
    // goes to nobody.
    if (ha_msg_mod(msg, F_ORIG, g_cl.local_node.c_str()) != HA_OK || ha_msg_mod(msg, F_TO, to.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "fillin %s failed", type.c_str());
        return 0;
    }
    // The connection may be absent, so the handle, its table and the function are each tested
    // before the call.
    hb_handle* hb = g_cl.hb;
    if (hb == nullptr || hb->ops == nullptr || hb->ops->sendnodemsg == nullptr) {
        cl_log(LOG_ERR, "%s: no connection to send %s", "op_result_to_sender", type.c_str());
        return 0;
    }
    // An order from node a with master b is answered twice, first to a and then to b; an order
    // from b itself is answered once. A failed send to the former master is logged and does not
    // stop the one to the current master, nor does it affect the return value.
    if (to != g_cl.master) {
        cl_log(LOG_DEBUG, "Event_Cl: sender is %s, but master is %s.", to.c_str(), g_cl.master.c_str());
        if (hb->ops->sendnodemsg(hb, msg, to.c_str()) != HA_OK) {
            cl_log(LOG_ERR, "%s: send %s to %s failed", "op_result_to_sender", type.c_str(), to.c_str());
        }
    }
    // If there is neither a sender nor a master, `to` is empty too and equals g_cl.master, so the
    // block above is skipped and the call ends here.
    if (g_cl.master.empty()) {
        cl_log(LOG_ERR, "%s: no master to send %s to", "op_result_to_sender", type.c_str());
        return 0;
    }
    if (hb->ops->sendnodemsg(hb, msg, g_cl.master.c_str()) != HA_OK) {
        cl_log(LOG_ERR, "%s: send %s to %s failed", "op_result_to_sender", type.c_str(), g_cl.master.c_str());
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- rscinfo

std::optional<std::string> build_srv_rscinfo(const lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) return std::nullopt;
    // The pointers are borrowed for the call only. They keep the order of rsc_list, and so do the
    // elements in the XML.
    std::vector<const lsxd_op_rsc*> rscs;
    for (const auto& r : opsrv->rsc_list) rscs.push_back(r.get());
    return build_rscinfo(rscs);
}

std::optional<std::string> build_rsc_rscinfo(const lsxd_op_rsc* oprsc) {
    if (oprsc == nullptr) return std::nullopt;
    // An array of one element lets the same template serve a single resource, so both reports have
    // the same XML form.
    const lsxd_op_rsc* one[] = {oprsc};
    return build_rscinfo(one);
}

// ---------------------------------------------------------------- builders

cvha::ha_msg_ptr create_lsx_updatesrv_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app, int kind) {
    if (opsrv == nullptr || dst_app == nullptr) return {};
    // These values stand when kind is neither start nor stop: success, no failed resource, and the
    // sequence number of the record's present operation. Start and stop take all three from their
    // own slot instead.
    int ret = 1;
    unsigned fail = 0;
    std::uint32_t seq = opsrv->op_seq;
    if (kind == LSX_RET_START || kind == LSX_RET_STOP) {
        const lsx_result_slot& slot = slot_of(opsrv, kind == LSX_RET_START ? LSX_OP_START : LSX_OP_STOP);
        ret = slot.op_ret;
        fail = slot.fail_rsc;
        seq = slot.seq;
    }
    msg_builder b("create_lsx_updatesrv_ret_msg");
    b.add(orc_field::TYPE, T_LSX_SRV_RET)
        .add(orc_field::SRC_APP, ORC_APP)
        .add(orc_field::DST_APP, dst_app)
        .add(orc_field::SERVICE, opsrv->name)
        .add(orc_field::RSCINFO, build_srv_rscinfo(opsrv), "build_srv_rscinfo")
        .add(orc_field::SRVST, opsrv->state)
        .add(orc_field::INSTANCEID, opsrv->instance_id)
        .add(orc_field::RETURN, ret)
        .add(orc_field::FAILRSC, static_cast<long long>(fail))
        .add(orc_field::SEQNO, static_cast<long long>(seq));
    if (!b.ok()) return {};
    log_srv_status(opsrv);
    if (kind == LSX_RET_START) {
        // In a service result 1 means success and any other value is a failure, which is the
        // reverse of the resource results, where 0 is success.
        cl_log(LOG_DEBUG, "start service result: %s", ret == 1 ? "ok" : "failed");
        cl_log(LOG_DEBUG, "failed resource: %ld", static_cast<long>(fail));
    } else if (kind == LSX_RET_STOP) {
        log_result("stop", slot_of(opsrv, LSX_OP_STOP));
    }
    return b.take();
}

cvha::ha_msg_ptr create_lsx_srv_mgmt_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app) {
    return build_order_result("create_lsx_srv_mgmt_ret_msg", T_LSX_MGMT_RET, opsrv, dst_app, LSX_OP_MGMT);
}

cvha::ha_msg_ptr create_lsx_srv_stable_ret_msg(const lsxd_op_srv* opsrv, const char* dst_app) {
    return build_order_result("create_lsx_srv_stable_ret_msg", T_LSX_SRV_STABLE_RET, opsrv, dst_app, LSX_OP_STABLE);
}

cvha::ha_msg_ptr create_lsx_updatersc_ret_msg(lsxd_op_rsc* oprsc, const char* dst_app) {
    // The owning service is needed for its name. A PubNIC record can have a null srv when its
    // service was not found, so this test matters.
    if (oprsc == nullptr || oprsc->srv == nullptr || dst_app == nullptr) return {};
    // single_op_state selects which stored result is sent. For any other value the 1 set here
    // stays, a warning is logged and the reply still goes out; as a resource result, 1 counts as a
    // failure.
    int ret = 1;
    if (oprsc->single_op_state == RSC_SINGLE_START) {
        ret = oprsc->single_start_result;
    } else if (oprsc->single_op_state == RSC_SINGLE_STOP) {
        ret = oprsc->single_other_result;
    } else {
        cl_log(LOG_WARNING, "%s: wrong op type %d", "create_lsx_updatersc_ret_msg", oprsc->single_op_state);
    }
    // The resource state is reduced to running or not: state 1 is sent as 1, while unknown (0) and
    // stopped (2) both go out as 0.
    msg_builder b("create_lsx_updatersc_ret_msg");
    b.add(orc_field::TYPE, T_LSX_RSC_OP_RET)
        .add(orc_field::SRC_APP, ORC_APP)
        .add(orc_field::DST_APP, dst_app)
        .add(orc_field::SERVICE, oprsc->srv->name)
        .add(orc_field::RESOURCE, oprsc->name)
        .add(orc_field::SEQNO, static_cast<long long>(oprsc->single_op_seq))
        .add(orc_field::RSCST, oprsc->state == 1 ? 1 : 0)
        .add(orc_field::HOSTNAME, g_cl.local_node)
        .add(orc_field::RETURN, ret);
    if (!b.ok()) return {};
    cl_log(LOG_INFO, "service name: %s", oprsc->srv->name.c_str());
    cl_log(LOG_INFO, "resource name: %s", oprsc->name.c_str());
    cl_log(LOG_INFO, "resource status: %s", rsc_state_name(oprsc->state));
    if (oprsc->single_op_state == RSC_SINGLE_START) {
        cl_log(LOG_DEBUG, "start resource result: %d", ret);
    } else if (oprsc->single_op_state == RSC_SINGLE_STOP) {
        cl_log(LOG_DEBUG, "stop resource result: %d", ret);
    }
    return b.take();
}

cvha::ha_msg_ptr create_lsx_abnormal_report_msg(const lsxd_op_srv* opsrv, const char* dst_app) {
    if (opsrv == nullptr || dst_app == nullptr) return {};
    cvha::ha_msg_ptr msg = build_check_report("create_lsx_abnormal_report_msg", T_LSX_ABNORMAL, opsrv, LSX_OP_CHECK, true);
    // Without a message the trap is not raised either, so the two do not part ways here.
    if (!msg) return {};
    log_srv_status(opsrv);
    log_result("check", slot_of(opsrv, LSX_OP_CHECK));
    cl_log(LOG_INFO, "service %s status abnormal on node %s, send service trap..", opsrv->name.c_str(),
           g_cl.local_node.c_str());
    // For service web with instance 2 on node n1 the text reads "service web(instance_id=2)
    // faulted on node n1".
    const std::string text = "service " + opsrv->name + instance_suffix(opsrv->instance_id) + " faulted on node " +
                             g_cl.local_node;
    // The trap goes out while the message is being created, before anything is sent to the master,
    // so calling this builder twice raises two traps.
    raise_trap(TRAP_SRV_FAULT, REASON_SRV_FAULTED, opsrv->name, text, LOG_WARNING);
    return msg;
}

cvha::ha_msg_ptr create_lsx_checksrv_report_msg(const lsxd_op_srv* opsrv, const char* dst_app) {
    if (opsrv == nullptr || dst_app == nullptr) return {};
    cvha::ha_msg_ptr msg = build_check_report("create_lsx_checksrv_report_msg", T_LSX_CHKSRV, opsrv, LSX_OP_CHECK, false);
    if (msg) log_srv_status(opsrv);
    return msg;
}

cvha::ha_msg_ptr create_lsx_probe_report_msg(const lsxd_op_srv* opsrv, const char* dst_app) {
    if (opsrv == nullptr || dst_app == nullptr) return {};
    // The result comes from the probe slot, not from the one that periodic checks use, so neither
    // overwrites the other.
    return build_check_report("create_lsx_probe_report_msg", T_LSX_PROBE, opsrv, LSX_OP_PROBE, true);
}

cvha::ha_msg_ptr _create_lsx_rsc_status_report_msg(const lsxd_op_rsc* oprsc) {
    if (oprsc == nullptr || oprsc->srv == nullptr) return {};
    // The resource serves only to find its service: the message lists all the resources of that
    // service and carries no `rscid`.
    return build_rsc_status("_create_lsx_rsc_status_report_msg", oprsc->srv, nullptr);
}

cvha::ha_msg_ptr create_lsx_rsc_status_report_msg(const lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) return {};
    return build_rsc_status("create_lsx_rsc_status_report_msg", opsrv, nullptr);
}

cvha::ha_msg_ptr create_lsx_checkdrbd_report_msg(mirror_struct* mirr, const char* dst_app) {
    if (mirr == nullptr || dst_app == nullptr) return {};
    const drbdnodest* st = get_drbdnodest(mirr, 1);
    // Without a state entry for the mirror there is nothing to report, so no message is built and
    // the caller's send returns 0.
    if (st == nullptr) {
        cl_log(LOG_ERR, "get drbd %s nodest failed", mirr->name.c_str());
        return {};
    }
    msg_builder b("create_lsx_checkdrbd_report_msg");
    b.add(orc_field::TYPE, T_LSX_CHKDRBD)
        .add(orc_field::SRC_APP, ORC_APP)
        .add(orc_field::DST_APP, dst_app)
        .add(orc_field::MIRRORNAME, mirr->name)
        .add(orc_field::DEVICE, mirr->device)
        .add(orc_field::NODEID, g_cl.local_node)
        .add(orc_field::CSTATE, st->cstate)
        .add(orc_field::DSTATE, st->dstate)
        .add(orc_field::ROLE, st->role)
        .add(orc_field::REDIST, mirr->redistribute);
    return b.take();
}

// ---------------------------------------------------------------- reports

int srv_result_snmp(const lsxd_op_srv* opsrv, int kind) {
    // The record in lsx_srvlist supplies the state, the stable state and the changed flag used
    // below, so update_lsx_srv has to run before this for the trap to match the finished
    // operation.
    const lsx_srv* srv_temp = opsrv != nullptr ? find_lsx_srv_by_name(opsrv->name.c_str()) : nullptr;
    if (srv_temp == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "srv_result_snmp", "srv_temp");
        return 0;
    }
    // A kind other than start or stop counts as a success, so only a change of state can raise a
    // trap for it.
    int outcome = 1;
    if (kind == LSX_RET_START) outcome = slot_of(opsrv, LSX_OP_START).op_ret;
    if (kind == LSX_RET_STOP) outcome = slot_of(opsrv, LSX_OP_STOP).op_ret;
    const std::string suffix = instance_suffix(opsrv->instance_id);
    const auto text = [&](const char* what, const char* how) {
        return "service " + opsrv->name + suffix + " " + what + " " + how + " on node " + g_cl.local_node;
    };
    if (outcome == 1) {
        // Repeating an order that changes nothing raises no trap: starting a service whose stable
        // state was already 1 leaves changed at 0.
        if (srv_temp->changed == 0) return 1;
        if (srv_temp->state == 1) {
            raise_trap(TRAP_SRV_STARTED, REASON_SRV_OK, opsrv->name, text("start", "success"), LOG_INFO);
        } else if (srv_temp->state == 0) {
            raise_trap(TRAP_SRV_STOPPED, REASON_SRV_OK, opsrv->name, text("stop", "success"), LOG_INFO);
        }
        return 1;
    }
    cl_log(LOG_DEBUG, "srv_temp->pre_st = %d", srv_temp->stable_state);
    // The last stable state tells which operation failed. A service that was running (1) must have
    // been asked to stop, and one that was stopped (0) to start. With stable state 5 neither can
    // be told, so no trap is raised.
    if (srv_temp->stable_state == 1) {
        raise_trap(TRAP_SRV_FAULT, REASON_SRV_FAILED, opsrv->name, text("stop", "failed"), LOG_WARNING);
    } else if (srv_temp->stable_state == 0) {
        raise_trap(TRAP_SRV_FAULT, REASON_SRV_FAILED, opsrv->name, text("start", "failed"), LOG_WARNING);
    }
    return 1;
}

int report_start_result(lsxd_op_srv* opsrv, int kind) {
    if (opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, %s: bad parameters", "report_start_result");
        return 0;
    }
    (void)srv_result_snmp(opsrv, kind);  // a missing record only loses the trap
    // The trap has been raised by now, so it goes out even if this reply cannot be built.
    cvha::ha_msg_ptr msg = create_lsx_updatesrv_ret_msg(opsrv, ORC_APP, kind);
    if (!msg) cl_log(LOG_DEBUG, "ERROR report_start_result: cannot create the ret mesage");
    // The reply goes to the node that gave the order, and op_result_to_sender adds the current
    // master if that is a different node.
    return send_built(std::move(msg), opsrv->sender.c_str());
}

int report_mgmt_result(lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, report_mgmt_result: bad parameters");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_srv_mgmt_ret_msg(opsrv, ORC_APP);
    if (!msg) cl_log(LOG_DEBUG, "ERROR report_mgmt_result: cannot create the ret mesage");
    const int built = send_built(std::move(msg), opsrv->sender.c_str());
    // The status is cleared once a reply has been built, whether or not its sends succeeded. If
    // the build failed it is kept, so the next reply can still carry it.
    if (built == 1) opsrv->mgmt_status = 0;  // sent once
    return built;
}

int report_stable_result(lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, %s: bad parameters", "report_stable_result");
        return 0;
    }
    // This trap depends on the record's own state alone; the changed flag that srv_result_snmp
    // looks at plays no part, so each stable order on a stopped service raises it.
    if (opsrv->state == 0) {
        raise_trap(TRAP_SRV_STOPPED, REASON_SRV_OK, opsrv->name,
                   "service " + opsrv->name + " stop success on node " + g_cl.local_node, LOG_INFO);
    }
    cvha::ha_msg_ptr msg = create_lsx_srv_stable_ret_msg(opsrv, ORC_APP);
    if (!msg) cl_log(LOG_DEBUG, "ERROR, %s: cannot create the ret mesage", "report_stable_result");
    return send_built(std::move(msg), opsrv->sender.c_str());
}

int report_updatersc_result(lsxd_op_rsc* oprsc) {
    if (oprsc == nullptr || oprsc->srv == nullptr) {
        cl_log(LOG_ERR, "%s: ERROR %s is NULL", "report_updatersc_result", oprsc == nullptr ? "oprsc" : "opsrv");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_updatersc_ret_msg(oprsc, ORC_APP);
    // Returning here also skips the step that takes a failed resource out of management, so the
    // flag changes only when a reply was built.
    if (!msg) {
        cl_log(LOG_ERR, "%s: ERROR, create ret mesage", "report_updatersc_result");
        return 0;
    }
    const int built = send_built(std::move(msg), oprsc->srv->sender.c_str());
    // A resource whose single operation failed is no longer managed, here
    // and for the periodic checks.
    const bool start_failed = oprsc->single_op_state == RSC_SINGLE_START && oprsc->single_start_result != 0 &&
                              oprsc->single_other_result != 3;
    // Results 0 and 3 are not counted as a failed stop. A stop that ended with 1 therefore clears
    // the managed flag, and one that ended with 3 keeps it.
    const bool stop_failed = oprsc->single_op_state == RSC_SINGLE_STOP && oprsc->single_other_result != 0 &&
                             oprsc->single_other_result != 3;
    // The state rules skip unmanaged critical resources, so after this the resource no longer
    // decides by itself whether its service counts as active or stopped.
    if (start_failed || stop_failed) {
        oprsc->managed = 0;
        // The periodic checks work on a separate record of the same resource, so the flag has to
        // be cleared there as well. The service is tested first, because it may be absent from
        // that list.
        lsxd_op_srv* chk = find_lsxd_op_srv_by_name(&chk_srv_list, oprsc->srv->name.c_str());
        if (lsxd_op_rsc* r = chk != nullptr ? find_lsxd_op_rsc_by_id(chk, oprsc->name.c_str()) : nullptr) r->managed = 0;
    }
    return built;
}

int report_checksrv_abnormal_result(lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) {
        cl_log(LOG_ERR, "%s: opsrv is NULL", "report_checksrv_abnormal_result");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_abnormal_report_msg(opsrv, ORC_APP);
    if (!msg) cl_log(LOG_ERR, "%s: cannot create the ret mesage", "report_checksrv_abnormal_result");
    // A check is not ordered by a node, so the report goes to the current master and the record's
    // sender is ignored. An empty message makes this return 0.
    return send_built(std::move(msg), master_name());
}

int report_checksrv_result(lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) {
        cl_log(LOG_ERR, "%s: opsrv is NULL", "report_checksrv_result");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_checksrv_report_msg(opsrv, ORC_APP);
    // Unlike the abnormal report, this one has no report number and raises no trap.
    if (!msg) cl_log(LOG_ERR, "%s: cannot create the ret mesage", "report_checksrv_result");
    return send_built(std::move(msg), master_name());
}

int report_probesrv_result(lsxd_op_srv* opsrv) {
    if (opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, report_provesrv_result: opsrv is NULL");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_probe_report_msg(opsrv, ORC_APP);
    if (!msg) cl_log(LOG_DEBUG, "ERROR report_probesrv_result: cannot create the ret mesage");
    return send_built(std::move(msg), master_name());
}

int _report_one_rsc_status(lsxd_op_rsc* oprsc) {
    if (oprsc == nullptr || oprsc->srv == nullptr) {
        cl_log(LOG_ERR, "oprsc is null when reporting resource status.");
        return 0;
    }
    // The XML holds this one resource only; report_oprsc_status takes the same argument but
    // reports the whole service.
    return send_built(build_rsc_status("_report_one_rsc_status", oprsc->srv, oprsc), master_name());
}

int report_oprsc_status(lsxd_op_rsc* oprsc) {
    // No null test is needed before this call, as the builder returns an empty message for a null
    // resource or a resource without a service.
    cvha::ha_msg_ptr msg = _create_lsx_rsc_status_report_msg(oprsc);
    if (!msg) cl_log(LOG_DEBUG, "ERROR report_checkrsc_result: cannot create the ret mesage");
    return send_built(std::move(msg), master_name());
}

int report_checkrsc_result(lsxd_op_srv* opsrv, int shutting_down) {
    if (opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, report_checkrsc_result: opsrv is NULL");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_rsc_status_report_msg(opsrv);
    if (!msg) {
        cl_log(LOG_DEBUG, "ERROR report_checkrsc_result: cannot create the ret mesage");
        return 0;
    }
    // During a shutdown the message is still built, so a failed build is noticed, but it is then
    // dropped without being sent and the call counts as done.
    if (shutting_down == 1) return 1;
    // This report goes to the node stored in the record as sender, plus the master if that is
    // another node. With an empty sender the master alone gets it.
    return send_built(std::move(msg), opsrv->sender.c_str());
}

int report_checkdrbd_result(mirror_struct* mirr) {
    if (mirr == nullptr) {
        cl_log(LOG_ERR, "%s: mirr is NULL", "report_checkdrbd_result");
        return 0;
    }
    cvha::ha_msg_ptr msg = create_lsx_checkdrbd_report_msg(mirr, ORC_APP);
    if (!msg) cl_log(LOG_ERR, "%s: cannot create the ret mesage", "report_checkdrbd_result");
    // A mirror belongs to no service record, so there is no sender to answer and the master is the
    // only destination.
    return send_built(std::move(msg), master_name());
}

// ---------------------------------------------------------------- records

void set_oprsc_states(lsxd_op_srv* opsrv, int state) {
    if (opsrv == nullptr) return;
    // Each resource is overwritten, managed or not. The state of the service itself stays as it is
    // and has to be derived or set separately.
    for (auto& r : opsrv->rsc_list) r->state = state;
}

// Returns -1 when the text is not usable XML. Null arguments and a completed pass both give 0,
// even if no entry matched.
int restore_rsc_enable_info(const char* enableinfo, lsxd_op_srv* opsrv) {
    if (enableinfo == nullptr || opsrv == nullptr) {
        cl_log(LOG_DEBUG, "ERROR, %s: opsrv is NULL", "restore_rsc_enable_info");
        return 0;
    }
    // The text is parsed from memory without network access, and the parser's own messages are
    // suppressed because the failure is logged below. doc owns the tree, so root and the elements
    // are valid only until this function returns.
    xml_doc_ptr doc(xmlReadMemory(enableinfo, static_cast<int>(std::strlen(enableinfo)), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        cl_log(LOG_DEBUG, "%s:wrong format of xml", "restore_rsc_enable_info");
        return -1;
    }
    // Both names are cut to 255 characters before the comparison, so a longer service name still
    // matches an entry that was stored cut.
    const std::string own = opsrv->name.substr(0, SRV_NAME_CMP);
    for (xmlNodePtr e : cvha::xml_children(root)) {
        if (!cvha::xml_is_element(e, "rsc")) continue;
        const auto srvid = xml_get_prop(e, "srvid");
        if (!srvid || srvid->substr(0, SRV_NAME_CMP) != own) continue;
        const auto name = xml_get_prop(e, "name");
        const auto type = xml_get_prop(e, "type");
        const auto mgmt = xml_get_prop(e, "mgmt");
        const auto kind = cvha::parse_dec_field(type ? type->c_str() : nullptr);
        const auto flag = cvha::parse_dec_field(mgmt ? mgmt->c_str() : nullptr);
        // An entry without a name, or with a type or mgmt that is not a number, is skipped and the
        // resource keeps its present flag; the remaining entries are still applied.
        if (!name || !kind || !flag) continue;
        // Kind and name must both agree, as the same name may occur with another kind. The loop
        // does not stop at a match, and if the XML repeats a resource, the last entry wins.
        for (auto& r : opsrv->rsc_list) {
            if (r->kind == *kind && r->name == *name) r->managed = static_cast<int>(*flag);
        }
    }
    return 0;
}
