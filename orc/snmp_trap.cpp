// The resource manager's trap thread: its set-up at start, the main thread's
// answers to it, and the receivers of other nodes' trap messages.
#include "orc/snmp_trap.h"

#include <fcntl.h>
#include <glib.h>
#include <libxml/parser.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "agent/trap_sender.h"
#include "clients/hb_api.h"
#include "clients/model.h"
#include "clients/trap_producer.h"
#include "clients/trap_ring.h"
#include "common/glue.h"
#include "common/msg_field.h"
#include "common/ratelimit.h"
#include "orc/messages.h"
#include "orc/orc.h"

namespace {

// How long the trap thread waits for the main thread's answer.
constexpr auto QUERY_WAIT = std::chrono::seconds(5);

// The ring lives as long as the process: the detached trap thread may still
// use it while the process exits.
snmp_trap_shared* g_ring = nullptr;

cvha::LogLimiter& receiver_log() {
    static cvha::LogLimiter limiter;
    return limiter;
}

void enqueue(cvha::ha_msg_ptr msg) {
    if (g_ring != nullptr) snmp_trap_ring_put(*g_ring, std::move(msg));
}

// One answer of the main thread to the trap thread.
struct node_query {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> node;
};

gboolean answer_node_query(gpointer data) {
    auto& q = *static_cast<std::shared_ptr<node_query>*>(data);
    auto node = cvhaservice_run_node();
    {
        const std::lock_guard<std::mutex> lock(q->m);
        q->node = std::move(node);
        q->done = true;
    }
    q->cv.notify_all();
    return FALSE;
}

// Asks the main thread, which owns the service list, where CvhaService runs.
std::optional<std::string> query_cvhaservice_node() {
    auto q = std::make_shared<node_query>();
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_node_query, new std::shared_ptr<node_query>(q),
                    [](gpointer data) { delete static_cast<std::shared_ptr<node_query>*>(data); });
    std::unique_lock<std::mutex> lock(q->m);
    q->cv.wait_for(lock, QUERY_WAIT, [&q] { return q->done; });
    return q->done ? q->node : std::nullopt;
}

void send_to_cluster(ha_msg* msg) {
    hb_handle* hb = g_cl.hb;
    if (hb != nullptr && hb->ops != nullptr) (void)hb->ops->sendclustermsg(hb, msg);
}

int send_trap(int kind, const snmp_trap_event_t& event) {
    int registered = g_cl.trap_registered;
    const int rc = snmp_cvha_trap(kind, event, g_cl.snmp_srv_up, &registered);
    g_cl.trap_registered = registered;
    return rc;
}

// Unlinks any old semaphore of the name and creates it anew.
sem_t* create_semaphore(const char* name, unsigned value) {
    const std::string full = Px_ipc_name(name);
    (void)sem_unlink(full.c_str());  // none left from an earlier run is the usual case
    return Sem_open(full.c_str(), O_CREAT | O_EXCL, 0644, value);
}

// The receivers' common part: a trap message of another node queued here.
void receive_trap(ha_msg* msg, const char* receiver, bool kernel_panic) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "%s: ORC reveiced snmp msg is NULL", receiver);
        return;
    }
    const auto kind = cvha::dec_field(msg, F_SNMP_TRAP_TYPE);
    if (!kind || *kind < INT32_MIN || *kind > INT32_MAX) {
        receiver_log().log(std::string(receiver) + ":type", LOG_ERR, "%s: failed get %s value", receiver, "SNMP_TRAP_TYPE");
        return;
    }
    const auto reason = cvha::dec_field(msg, F_SNMP_OCCUR_REASON);
    if (!reason || *reason < INT32_MIN || *reason > INT32_MAX) {
        receiver_log().log(std::string(receiver) + ":reason", LOG_ERR, "%s: failed get %s value", receiver, "SNMP_OCCUR_REASON");
        return;
    }
    struct text_field {
        const char* name;
        const char* tag;
        std::string value;
    };
    text_field texts[] = {
        {F_SNMP_ENTITY_SUBTYPE, "SNMP_ENTITY_SUBTYPE", {}},
        {F_SNMP_ENTITY_NAME, "SNMP_ENTITY_NAME", {}},
        {F_SNMP_TRAP_OCCUR_NODE, "SNMP_TRAP_OCCUR_NODE", {}},
        {F_SNMP_ENTITY_CONTAINER_NAME, "SNMP_ENTITY_CONTAINER_NAME", {}},
        {F_SNMP_MESSAGE, "SNMP_MESSAGE", {}},
        {F_SNMP_EVENT_TIME, "SNMP_EVENT_TIME", {}},
    };
    for (auto& t : texts) {
        // A kernel-panic report names the local cluster as container instead.
        if (kernel_panic && t.name == F_SNMP_ENTITY_CONTAINER_NAME) {
            t.value = g_cl.clustername;
            continue;
        }
        const char* v = ha_msg_value(msg, t.name);
        if (v == nullptr) {
            receiver_log().log(std::string(receiver) + ":" + t.tag, LOG_ERR, "get %s field from msg failed", t.tag);
            return;
        }
        t.value = v;
    }
    const std::string& occur_node = texts[2].value;
    if (occur_node == g_cl.local_node) return;  // a node's own events are queued by their source
    receiver_log().log(std::string(receiver) + ":recv", LOG_DEBUG, "%s: ORC receive other node's message", receiver);
    receiver_log().log(std::string(receiver) + ":text", LOG_DEBUG, "ORC message = %s", texts[4].value.c_str());
    snmp_construct_trap_msg(static_cast<int>(*kind), texts[0].value, static_cast<int>(*reason), texts[1].value,
                            occur_node, texts[3].value, texts[4].value, texts[5].value);
}

}  // namespace

std::optional<std::string> cvhaservice_run_node() {
    if (g_cl.srv_list.empty()) {
        cl_log(LOG_DEBUG, "[snmp_pthread] these is not start up all the services yet");
        return std::nullopt;
    }
    for (const auto& srv : g_cl.srv_list) {
        if (srv->name == SNMP_SERVICE_NAME && !srv->run_node.empty()) return srv->run_node;
    }
    return std::nullopt;
}

int snmp_trap_thread_start() {
    if (g_ring != nullptr) return 1;
    sem_t* mutex = create_semaphore("mutex", 1);
    sem_t* nstored = create_semaphore("nstored", 0);
    if (mutex == nullptr || nstored == nullptr) return 0;
    // The thread parses the state file: the parser is set up here, once.
    xmlInitParser();
    auto* ring = new snmp_trap_shared;
    ring->nstored = nstored;
    ring->settings = snmp_trap_settings{g_cl.local_node,   g_cl.deadtime,       g_cl.snmpdelay,
                                        g_cl.snmptrapcheck, g_cl.trap_addr_list, g_cl.trap_srv_list};
    ring->env = snmp_trap_default_env();
    ring->env.send_trap = send_trap;
    ring->env.send_cluster = send_to_cluster;
    ring->env.cvhaservice_node = query_cvhaservice_node;
    ring->flags.runs_here = [] { return static_cast<int>(g_cl.trap_srv_running); };
    ring->flags.set_runs_here = [] {
        g_cl.trap_srv_running = 1;
        g_cl.snmp_srv_up = 1;
    };
    ring->flags.stop = [] { return static_cast<int>(g_cl.trap_thread_stop); };
    ring->flags.set_stop = [] { g_cl.trap_thread_stop = 1; };
    g_ring = ring;
    trap_ring_enqueue = enqueue;
    pthread_attr_t attr;
    if (snmp_thread_attr_init(&attr) != 0) return 0;
    pthread_t thread;
    const int rc = Pthread_create(&thread, &attr, snmp_send_trap_msg, ring);
    (void)pthread_attr_destroy(&attr);
    return rc == 0 ? 1 : 0;
}

void t_snmp_trap_cbk(ha_msg* msg) { receive_trap(msg, "t_snmp_trap_cbk", false); }

void t_snmp_kp_trap_cbk(ha_msg* msg) { receive_trap(msg, "t_snmp_kp_trap_cbk", true); }
