// The master's orders about a whole service on this node. Each handler
// decides whether an operation is needed, refuses a start while the
// service's floating address answers from another node (or the lock disk
// refuses the service), and ends the order with exactly one reply through
// the intake's completion functions.
#include "orc/lsx_order.h"

#include <glib.h>

#include <set>
#include <string>
#include <vector>

#include "clients/model.h"
#include "clients/states.h"
#include "clients/trap_producer.h"
#include "common/ipaddr.h"
#include "common/ipprobe.h"
#include "common/res_type.h"
#include "common/trap.h"
#include "orc/lsx_check.h"
#include "orc/lsx_intake.h"
#include "orc/lsx_record.h"
#include "orc/lsx_report.h"
#include "orc/lsx_resume.h"
#include "orc/lsx_service.h"
#include "orc/lsx_srvlist.h"
#include "orc/messages.h"
#include "orc/lockdisk.h"
#include "orc/orc.h"

namespace {

// Passed to both the IPv4 and the IPv6 probe as their second argument, so the two families are
// tested alike.
constexpr int FLOAT_IP_PROBES = 3;
// Reasons for a refused start, stored alone in the start slot's fail_rsc. They are separate bits,
// so an address conflict and a lock refusal stay distinguishable there.
constexpr unsigned FAIL_FLOAT_IP = 0x80;
constexpr unsigned FAIL_LOCK = 0x200;
constexpr int TRAP_SRV_DISABLE = 7;
constexpr int TRAP_SRV_ENABLE = 8;
constexpr const char* IPVS_SERVICE = "IPVSservice";

// False means the handler must return at once. No service is known at that point, so nothing is
// changed and no reply is sent.
bool allocated(const ha_msg* msg) {
    if (msg != nullptr) return true;
    cl_log(LOG_ERR, "%s pointer 0x%lx is not allocated.", "message", 0UL);
    return false;
}

// Takes the result of ha_msg_value as it comes, null included. A non-null return also proves that
// the service name is not null, and the handlers rely on this when they use the name afterwards.
lsx_srv* order_srv(const char* service) {
    lsx_srv* srv = service != nullptr ? find_lsx_srv_by_name(service) : nullptr;
    if (srv == nullptr) {
        cl_log(LOG_ERR, "ERROR, Can't find service %s in lsx_srvlist.", service != nullptr ? service : "<null>");
    }
    return srv;
}

// Makes no null check of its own: call it only after order_srv has accepted the same name.
lsxd_op_srv* order_record(const char* service) {
    lsxd_op_srv* op = find_lsxd_op_srv_by_name(&op_srv_list, service);
    if (op == nullptr) cl_log(LOG_ERR, "ERROR, Can't find service %s in client->op_srv_list.", service);
    return op;
}

// Gives a pointer into g_cl, not a copy. An empty list becomes null, so the probes get either null
// or at least one MAC.
const std::vector<std::string>* remote_macs() {
    return g_cl.remote_mac_list.empty() ? nullptr : &g_cl.remote_mac_list;
}

// One text serves both the cluster log and the trap, for example "manually enable service web on
// node n1".
void raise_srv_trap(int kind, const std::string& service, const char* what) {
    const std::string text = std::string("manually ") + what + " service " + service + " on node " + g_cl.local_node;
    cl_log(LOG_INFO, "Event_Snmp: %s", text.c_str());
    snmp_construct_trap_msg(kind, "failover", 0, service, g_cl.local_node, g_cl.clustername, text,
                            snmp_get_event_time());
}

// "cvhamirror -open-node <mirror> -node <local> -nonlog" for every
// Application of the instance, each waited for; its status is not used.
void open_mirror_nodes(const lsx_srv* srv, int inst_id) {
    for (const auto& r : srv->rsc_list) {
        if (r->kind != static_cast<int>(RSC_KIND_APPLICATION) || r->mirror_res.empty()) continue;
        if (find_rsc_in_instance(srv->name.c_str(), r->name.c_str(), inst_id) != 1) continue;
        std::vector<std::string> args{"cvhamirror", "-open-node", r->mirror_res, "-node", g_cl.local_node, "-nonlog"};
        // The argv entries point into the strings of args, so args must stay unchanged until the
        // spawn returns. The closing null ends the vector for GLib.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* err = nullptr;
        // The call blocks until the command exits, so the order handler stands still meanwhile. A
        // false result means the command could not be run; its own exit status is not fetched, as
        // that argument is null.
        const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                                   G_SPAWN_STDERR_TO_DEV_NULL),
                                          nullptr, nullptr, nullptr, nullptr, nullptr, &err);
        if (!ran) {
            cl_log(LOG_WARNING, "mirror open %s: %s", r->mirror_res.c_str(), err != nullptr ? err->message : "");
            g_clear_error(&err);
        }
        cl_log(LOG_INFO, "mirror open %s %s", r->mirror_res.c_str(), g_cl.local_node.c_str());
    }
}

// A refused start: slot 1 failed with the bit, answered as a start.
void refuse_start(lsxd_op_srv* op, unsigned fail_bit) {
    op->slots[LSX_OP_START].fail_rsc = fail_bit;
    op->slots[LSX_OP_START].op_ret = 2;
    update_srv_done(op, LSX_RET_START);
}

// The order of steps matters: the address probe comes first, then the lock, then the start. A
// start refused for its address therefore has not taken the lock.
void start_ordered(lsx_srv* srv, lsxd_op_srv* op) {
    op->op_type = LSX_OP_START;
    // Set before the checks, so that a refused start also carries the sequence number of the order
    // it answers.
    op->slots[LSX_OP_START].seq = op->op_seq;
    // A startanyway of 1 skips only the address probe; the lock below is still required.
    if (srv->startanyway != 1) {
        std::string node;
        std::string ip;
        if (float_ip_exist(srv->name.c_str(), remote_macs(), node, op->instance_id, ip, srv->startanyway) == 1) {
            cl_log(LOG_WARNING, "remote %s float-IP %s exist, service %s start failed", node.c_str(), ip.c_str(),
                   srv->name.c_str());
            refuse_start(op, FAIL_FLOAT_IP);
            return;
        }
    }
    // The lock applies only when a lock disk is in use, and SNMP_SERVICE_NAME is exempt from it.
    // The key is built from service name and instance number.
    if (srv->name != SNMP_SERVICE_NAME && g_cl.lockdisk_used) {
        const std::string key = qdisk_lock_key(srv->name, op->instance_id);
        if (orc_qdisk_lock_srv(key.c_str()) != HA_OK) {
            cl_log(LOG_ERR, "Lock service %s %s", key.c_str(), "HA_FAIL");
            refuse_start(op, FAIL_LOCK);
            return;
        }
        cl_log(LOG_INFO, "Lock service %s %s", key.c_str(), "HA_OK");
    }
    // With a return of 1 nothing is answered here, as the operation is under way. Any other result
    // is completed at once, since no later event would do it.
    if (start_server(op) != 1) {
        cl_log(LOG_ERR, "ERROR, start service %s error .", srv->name.c_str());
        update_srv_done(op, op->op_type);
    }
}

// Answers an order that needs no operation. Only the operating record takes the state; srv->state
// is left as it was.
void acknowledge(lsxd_op_srv* op, int state) {
    op->state = state;
    update_srv_done(op, LSX_RET_DEPLOY);
}

}  // namespace

// Up to the point where enabled is set, a bad order is dropped with a log line at most and gets no
// reply. From there on each path either starts an operation or calls a completion function.
void on_msg_srv(ha_msg* msg) {
    if (!allocated(msg)) return;
    const char* service = ha_msg_value(msg, orc_field_name(orc_field::SERVICE));
    lsx_srv* srv = order_srv(service);
    if (srv == nullptr) return;
    const auto srvst = orc_msg_int(msg, orc_field::SRVST, "on_msg_srv");
    // 1 asks for a start and 0 for a stop, while 4 is only recorded and acknowledged.
    if (!srvst || (*srvst != 0 && *srvst != 1 && *srvst != 4)) {
        cl_log(LOG_WARNING, "WARNING, bad parameter: service status");
        return;
    }
    lsxd_op_srv* op = order_record(service);
    if (op == nullptr) return;
    const auto seqno = orc_msg_int(msg, orc_field::SEQNO, "on_msg_srv");
    if (!seqno) return;
    // Kept in the record first; the start and stop paths copy it into the slot of their own
    // operation.
    op->op_seq = static_cast<std::uint32_t>(*seqno);
    const char* src = ha_msg_value(msg, orc_field_name(orc_field::ORIG));
    cl_log(LOG_INFO, "the message from %s master %s", src != nullptr ? src : "<null>", g_cl.master.c_str());

    const char* enableinfo = ha_msg_value(msg, orc_field_name(orc_field::ENABLEINFO));
    // Missing or unreadable resource information is only warned about, and the order is still
    // carried out.
    if (enableinfo == nullptr) {
        cl_log(LOG_WARNING, "WARNING, bad parameter: rsc information");
    } else if (restore_rsc_enable_info(enableinfo, op) != 0) {
        cl_log(LOG_WARNING, "WARNING, bad parameter: rsc information");
    }

    srv->enabled = 1;
    srv->processing = 1;
    // A master's order starts the automatic resume afresh.
    clean_rsc_resume_counts(srv, nullptr, 1);
    const int cur = srv->state;
    const int want = static_cast<int>(*srvst);
    cl_log(LOG_INFO, "service %s current status %s, expect %s, instance %d", srv->name.c_str(), srvst_to_str(cur),
           srvst_to_str(want), op->instance_id);

    // The mirror nodes are opened even if the service already runs, so this case must come before
    // the plain comparison of states. With current 1 and expected 1, a mirrored service opens its
    // nodes and then acknowledges; one without a mirror acknowledges at once. A negative instance
    // takes the other branch.
    if (srv->mirror && want == 1 && op->instance_id >= 0) {
        open_mirror_nodes(srv, op->instance_id);
        if (cur == 0 || cur == 5) {
            start_ordered(srv, op);
            return;
        }
        if (cur == 1) {
            acknowledge(op, want);
            return;
        }
    } else {
        // An expected 4 is acknowledged whatever the current state is, and no agent is started for
        // it.
        if (want == cur || want == 4) {
            acknowledge(op, want);
            return;
        }
        if ((cur == 0 || cur == 5) && want == 1) {
            start_ordered(srv, op);
            return;
        }
    }
    // State 5 is stopped just like state 1. A current 0 does not get here with an expected 0,
    // because equal states were acknowledged above.
    if ((cur == 1 || cur == 5) && want == 0) {
        op->op_type = LSX_OP_STOP;
        op->slots[LSX_OP_STOP].seq = op->op_seq;
        if (stop_server(op) != 1) {
            cl_log(LOG_ERR, "ERROR, stop service %s error.", srv->name.c_str());
            update_srv_done(op, LSX_RET_STOP);
        }
        return;
    }
    // Pairs that no branch took end here, such as current 4 with expected 1. No start or stop is
    // run, and op->state is not changed before the reply.
    update_srv_done(op, LSX_RET_DEPLOY);
}

// Picks one IP resource of the service and probes the addresses that its other nodes have. The
// result 0 also covers a null or unknown service and one without a floating address, so a start is
// not refused in those cases. node_out and ip_out are written only when 1 is returned.
int float_ip_exist(const char* srvid, const std::vector<std::string>* remote_mac, std::string& node_out, int inst_id,
                   std::string& ip_out, int mode) {
    cl_log(LOG_INFO, "check %s float ip exist", srvid != nullptr ? srvid : "<null>");
    if (srvid == nullptr) {
        cl_log(LOG_ERR, "%s srvid is NULL", "float_ip_exist");
        return 0;
    }
    const srv_struct* srv = nullptr;
    for (const auto& s : g_cl.srv_list) {
        if (s->name == srvid) srv = s.get();
    }
    if (srv == nullptr) {
        cl_log(LOG_ERR, "%s does not exist in g_cl.srv_list", srvid);
        return 0;
    }
    const rsc_struct* ip = nullptr;
    const rsc_struct* first = nullptr;
    for (const auto& r : srv->rsc_list) {
        if (r->kind != static_cast<int>(RSC_KIND_IP)) continue;
        if (find_rsc_in_instance(srvid, r->rsc_name.c_str(), inst_id) != 1) continue;
        if (first == nullptr) first = r.get();
        // The first critical IP resource wins, otherwise the first one of the instance. With A not
        // critical and B and C critical, B is taken; with none critical, A.
        if (r->critical == 1) {
            ip = r.get();
            break;
        }
    }
    if (ip == nullptr) ip = first;
    if (ip == nullptr) {
        cl_log(LOG_WARNING, "%s has no float ip", srvid);
        return 0;
    }
    // The interface this node uses for the same resource; the routes to the probed addresses are
    // added through it. It stays empty when the resource has no entry for this node.
    std::string local_if;
    for (const auto& a : ip->addrs) {
        if (a.node == g_cl.local_node) {
            local_if = a.pubnic;
            break;
        }
    }
    const int flush_arp = std::string(srvid) == IPVS_SERVICE ? 1 : 0;
    std::set<std::string> probed;
    for (const auto& a : ip->addrs) {
        // The local test comes before the insert on purpose: a local entry does not mark its
        // address as probed, so the same address under another node is still tested. If n2 and n3
        // share an address, it is probed once and an answer names n2, the earlier entry.
        if (a.node == g_cl.local_node || !probed.insert(a.addr).second) continue;
        // A failed route is logged by ha_add_route; the probe goes on.
        (void)ha_add_route(a.addr, local_if, static_cast<char>(a.family));
        const int exists = a.family == 6
                               ? float_ipv6_exist(a.addr, FLOAT_IP_PROBES, a.pubnic, remote_mac, mode)
                               : float_ipv4_exist(a.addr, FLOAT_IP_PROBES, remote_mac, mode, flush_arp);
        if (exists == 1) {
            node_out = a.node;
            ip_out = a.addr;
            return 1;
        }
    }
    return 0;
}

// Unlike on_msg_srv, this order cannot start a service: it accepts 0 and 4 only, and a 1 is logged
// and dropped without a reply.
void on_msg_srv_stable(ha_msg* msg) {
    if (!allocated(msg)) return;
    const char* service = ha_msg_value(msg, orc_field_name(orc_field::SERVICE));
    const auto srvst = orc_msg_int(msg, orc_field::SRVST, "on_msg_srv_stable");
    const auto seqno = orc_msg_int(msg, orc_field::SEQNO, "on_msg_srv_stable");
    if (!srvst || !seqno) return;
    lsx_srv* srv = order_srv(service);
    if (srv == nullptr) return;
    if (*srvst != 0 && *srvst != 4) {
        cl_log(LOG_ERR, "ERROR, service %s fault status: %s.", service, srvst_to_str(static_cast<int>(*srvst)));
        return;
    }
    lsxd_op_srv* op = order_record(service);
    if (op == nullptr) return;
    srv->enabled = 1;
    op->slots[LSX_OP_STABLE].seq = static_cast<std::uint32_t>(*seqno);
    // Nothing has to run for 4, so both records take the state and the reply goes out directly.
    // The processing mark is not set on this path.
    if (*srvst == 4) {
        op->state = 4;
        srv->state = 4;
        if (report_stable_result(op) != 1) {
            cl_log(LOG_WARNING, "service %s: reply not sent", service);
        }
        return;
    }
    // The stop runs under the stable operation type. If it cannot be started, stable_srv_done ends
    // the order, not the update_srv_done used for an ordinary stop.
    op->op_type = LSX_OP_STABLE;
    srv->processing = 1;
    if (stop_server(op) != 1) {
        cl_log(LOG_ERR, "ERROR, stop service %s error.", service);
        stable_srv_done(op);
    }
}

void on_msg_srv_mgmt(ha_msg* msg) {
    if (!allocated(msg)) return;
    const char* service = ha_msg_value(msg, orc_field_name(orc_field::SERVICE));
    const auto sw = orc_msg_int(msg, orc_field::SWITCH, "on_msg_srv_mgmt");
    const auto seqno = orc_msg_int(msg, orc_field::SEQNO, "on_msg_srv_mgmt");
    if (!sw || !seqno) return;
    lsx_srv* srv = order_srv(service);
    if (srv == nullptr) return;
    if (*sw != 0 && *sw != 1) {
        cl_log(LOG_ERR, "ERROR, bad parameter:manageable = %d", static_cast<int>(*sw));
        return;
    }
    lsxd_op_srv* op = order_record(service);
    if (op == nullptr) return;
    // The number goes into the management slot only; op_seq keeps the value of the last
    // whole-service order.
    op->slots[LSX_OP_MGMT].seq = static_cast<std::uint32_t>(*seqno);
    // The enable's round runs on the operating record: later orders wait.
    srv->processing = 1;

    if (*sw == 1) {
        // A repeated enable is still answered, but raises no trap and starts no check.
        if (srv->enabled) {
            cl_log(LOG_WARNING, "service %s was enabled already.", service);
            mgmt_srv_done(op);
            return;
        }
        srv->enabled = 1;
        cl_log(LOG_INFO, "enable the manageable of service %s successfully", service);
        raise_srv_trap(TRAP_SRV_ENABLE, srv->name, "enable");
        // The type and the check mode must be in the record before check_server, which is given
        // nothing but that record.
        op->op_type = LSX_OP_MGMT;
        op->check_mode = 2;
        // The round ends in mgmt_srv_done, also a round that starts no agent.
        if (check_server(op) != 1) cl_log(LOG_ERR, "ERROR, check service %s error .", service);
        return;
    }
    // Disabling does not stop the service: it clears the flag, raises the trap and puts 5 in the
    // operating record, while srv->state stays as it is.
    if (srv->enabled) {
        srv->enabled = 0;
        cl_log(LOG_INFO, "disable the manageable of service %s successfully", service);
        raise_srv_trap(TRAP_SRV_DISABLE, srv->name, "disable");
        op->op_type = LSX_OP_MGMT;
        op->state = 5;
    } else {
        cl_log(LOG_WARNING, "service %s was disabled already.", service);
    }
    // Both disable cases end here, so an order for a service already disabled is answered too,
    // with op->state unchanged.
    mgmt_srv_done(op);
}
