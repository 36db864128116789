// The trap ring and the trap thread.
#include "clients/trap_ring.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/glue.h"
#include "common/ipprobe.h"
#include "common/msg_field.h"
#include "common/paths.h"
#include "common/xml.h"

namespace {

// Moves trap messages from the main thread to one trap thread through a ring of slots, addressed
// by the growing counters put and get modulo the slot count. snmp_trap_ring_put fills a slot,
// advances put and posts nstored; snmp_trap_thread_run wakes on that and lets
// snmp_trap_process_next read the fields, wait as configured and route the trap. The trap thread
// never deletes a slot: it hands it back through processed and state, and the producer deletes it
// when it needs the position again. The wrappers at the end log system errors of the semaphore and
// thread calls.
constexpr const char* SNMP_NET_CARD = "snmp_net_card";
constexpr int PRODUCER_TRIES = 10;      // 1 ms apart
constexpr int WRITER_WAITS = 10;        // 1 s apart
constexpr unsigned TRAP_IP_MAX_WAIT = 300;
constexpr int TRAP_SRV_TRIES = 300;     // 10 s apart
constexpr unsigned TRAP_SRV_WAIT = 10;
constexpr unsigned SCAN_WAIT = 2;
constexpr unsigned STACK_SIZE = 4U * 1024U * 1024U;

// The message's text for the log.
const char* message_text(ha_msg* msg) {
    // A missing message or field becomes an empty text, so the result can go straight to a %s.
    const char* text = msg != nullptr ? ha_msg_value(msg, F_SNMP_MESSAGE) : nullptr;
    return text != nullptr ? text : "";
}

// Marks the slot done with: processed, and free for the producer.
void release_slot(snmp_trap_slot_t* slot) {
    // The store to state must stay the last access to the slot. Once processed is set and state is
    // READY, the producer may claim and delete it at any moment.
    slot->processed.store(true, std::memory_order_release);
    slot->state.store(SNMP_SLOT_READY, std::memory_order_release);
}

// The fields of one trap message, read before it is routed.
struct trap_fields {
    int kind = 0;
    int reason = 0;
    std::string subtype, entity, container, message, event_time, occur_node, time;
};

// Reads every field the thread needs; logs and gives none on the first
// missing one.
std::optional<trap_fields> read_fields(ha_msg* msg, const std::string& local_node) {
    trap_fields f;
    const auto kind = cvha::dec_field(msg, F_SNMP_TRAP_TYPE);
    // The field is parsed into a wider type, so a value outside the int range is refused here
    // instead of being cut off by the cast below.
    if (!kind || *kind < INT32_MIN || *kind > INT32_MAX) {
        cl_log(LOG_ERR, "%s: failed get %s value", "snmp_send_trap_msg", "SNMP_TRAP_TYPE");
        return std::nullopt;
    }
    f.kind = static_cast<int>(*kind);
    struct text_field {
        const char* name;
        const char* tag;
        std::string* out;
    };
    const text_field texts[] = {
        {F_SNMP_ENTITY_SUBTYPE, "SNMP_ENTITY_SUBTYPE", &f.subtype},
        {F_SNMP_ENTITY_NAME, "SNMP_ENTITY_NAME", &f.entity},
        {F_SNMP_ENTITY_CONTAINER_NAME, "SNMP_ENTITY_CONTAINER_NAME", &f.container},
        {F_SNMP_MESSAGE, "SNMP_MESSAGE", &f.message},
        {F_SNMP_EVENT_TIME, "SNMP_EVENT_TIME", &f.event_time},
    };
    // The fields are tested in table order, so the log names the first one that is missing and the
    // rest are not looked at.
    for (const auto& t : texts) {
        const char* v = ha_msg_value(msg, t.name);
        if (v == nullptr) {
            cl_log(LOG_ERR, "get %s field from msg failed", t.tag);
            return std::nullopt;
        }
        *t.out = v;
    }
    const auto reason = cvha::dec_field(msg, F_SNMP_OCCUR_REASON);
    if (!reason || *reason < INT32_MIN || *reason > INT32_MAX) {
        cl_log(LOG_ERR, "%s: failed get %s value", "snmp_send_trap_msg", "SNMP_OCCUR_REASON");
        return std::nullopt;
    }
    f.reason = static_cast<int>(*reason);
    const char* node = ha_msg_value(msg, F_SNMP_TRAP_OCCUR_NODE);
    if (node == nullptr) {
        cl_log(LOG_ERR, "get %s field from msg failed", "SNMP_TRAP_OCCUR_NODE");
        return std::nullopt;
    }
    f.occur_node = node;
    // The node has to be known first, because it decides which time counts: the occurrence time
    // for an event of this node, the arrival time for one from elsewhere. Both the SNMP delay and
    // the wait for CvhaService are measured from f.time.
    const bool local = f.occur_node == local_node;
    const char* time = ha_msg_value(msg, local ? F_SNMP_OCCUR_TIME : F_SNMP_ARRIVAL_TIME);
    if (time == nullptr) {
        cl_log(LOG_ERR, "get %s field from msg failed", local ? "SNMP_OCCUR_TIME" : "SNMP_ARRIVAL_TIME");
        return std::nullopt;
    }
    f.time = time;
    return f;
}

// Text that is not a number counts as time 0, the epoch. The event then looks decades old, so
// neither the SNMP delay nor the wait for CvhaService holds it up.
std::time_t parse_time(const std::string& text) {
    const auto v = cvha::parse_dec_field(text.c_str());
    return v ? static_cast<std::time_t>(*v) : 0;
}

// Step 5: holds a local event until snmpdelay seconds after it happened.
void wait_snmp_delay(snmp_trap_shared& ring, const trap_fields& f) {
    const int delay = ring.settings.snmpdelay;
    if (delay <= 0) return;
    const long long elapsed = static_cast<long long>(ring.env.now() - parse_time(f.time));
    if (delay <= elapsed) return;
    // An event time in the future gives a negative elapsed time; taking it as 0 keeps the wait
    // from exceeding snmpdelay. With a delay of 60, an event 20 seconds old waits 40 more, and one
    // stamped 5 seconds ahead waits 60.
    const long long left = delay - std::max(elapsed, 0LL);
    cl_log(LOG_DEBUG, "[snmp_pthread] SNMP delay %d seconds to send, leaving %d seconds.", delay,
           static_cast<int>(left));
    ring.env.wait_seconds(static_cast<unsigned>(left));
    cl_log(LOG_DEBUG, "[snmp_pthread] SNMP thread arrival delay time.");
}

// Step 6: waits, ever longer, until a trap receiver answers (at most 300 s at once).
void wait_trap_receivers(snmp_trap_shared& ring) {
    const auto& addrs = ring.settings.trap_addr_list;
    if (ring.settings.snmptrapcheck == 0 || addrs.empty()) return;
    // The first ping comes before any wait, so a reachable receiver costs no delay.
    if (ring.env.ping(addrs) == 1) return;
    for (unsigned wait = 2;; ++wait) {
        cl_log(LOG_DEBUG, "[snmp_pthread] trap IP is inactive, wait %d seconds.", static_cast<int>(wait));
        ring.env.wait_seconds(wait);
        if (ring.env.ping(addrs) == 1) {
            cl_log(LOG_DEBUG, "[snmp_pthread] trap IP is active.");
            return;
        }
        // The waits run 2, 3, 4 and so on up to 300 seconds, about 12.5 hours in total if no
        // address ever answers. Running out is not a failure: the caller goes on and routes the
        // trap anyway.
        if (wait >= TRAP_IP_MAX_WAIT) {
            cl_log(LOG_DEBUG, "[snmp_pthread] trap IP is inactive, wait time out");
            return;
        }
    }
}

// Stops at the first service that is not running; an empty list counts as all running.
bool all_trap_srvs_running(snmp_trap_shared& ring) {
    for (const auto& srv : ring.settings.trap_srv_list)
        if (!ring.env.trap_srv_running(srv)) return false;
    return true;
}

// Step 7: waits, 10 s at a time, until every trap service runs.
void wait_trap_services(snmp_trap_shared& ring) {
    const auto& srvs = ring.settings.trap_srv_list;
    if (srvs.empty()) return;
    // The log lines name just the first service of the list, even when another one is being waited
    // for.
    const char* first = srvs.front().c_str();
    for (int attempt = 1;; ++attempt) {
        if (all_trap_srvs_running(ring)) {
            if (attempt > 1) cl_log(LOG_DEBUG, "[snmp_pthread] trap srv %s is active.", first);
            return;
        }
        // The last attempt returns without sleeping, so 300 attempts make 299 waits, or 2990
        // seconds at most. The trap is then routed as if the services were running.
        if (attempt >= TRAP_SRV_TRIES) {
            cl_log(LOG_DEBUG, "[snmp_pthread] trap srv %s is inactive, wait time out.", first);
            return;
        }
        cl_log(LOG_DEBUG, "[snmp_pthread] trap srv %s is inactive, wait %d seconds, count %d.", first,
               static_cast<int>(TRAP_SRV_WAIT), attempt);
        ring.env.wait_seconds(TRAP_SRV_WAIT);
    }
}

void snmp_trap_msg_besendto_cluster(snmp_trap_shared& ring, ha_msg* msg) {
    if (msg == nullptr) {
        cl_log(LOG_ERR, "[snmp_pthread] %s: msg is NULL", "snmp_trap_msg_besendto_cluster");
        return;
    }
    // The slot still owns the message after this call. Without a send function the message is
    // silently not forwarded.
    if (ring.env.send_cluster) ring.env.send_cluster(msg);
}

// Step 9 for an event that may wait for CvhaService: sends when it runs here
// (or comes within the wait); else the fallback.
bool send_when_cvhaservice_here(snmp_trap_shared& ring, const trap_fields& f, const char* wait_line) {
    if (ring.flags.runs_here() != 0) return true;
    // The time left depends on the age of the event, so a trap that already spent long in the
    // queue waits less or not at all. wait_line is used as a format and must take exactly one int.
    const int wait = snmp_time_to_wait(ring, f.time.c_str());
    cl_log(LOG_DEBUG, wait_line, wait);
    return snmp_wait_cvhaservice(ring, wait) == 1;
}

void send_to_agent(snmp_trap_shared& ring, const trap_fields& f, const snmp_trap_event_t& event) {
    cl_log(LOG_DEBUG, "[snmp_pthread] subagent send trap msg to cvhaagent, trapOccurNode = %s", f.occur_node.c_str());
    // The result is ignored, so a trap the sub-agent could not hand over is not tried again.
    if (ring.env.send_trap) (void)ring.env.send_trap(f.kind, event);
}

// Step 9: sends the trap here or forwards it; get moves on before the send.
void route_trap(snmp_trap_shared& ring, snmp_trap_slot_t* slot, const trap_fields& f,
                const snmp_trap_event_t& event) {
    const bool local = f.occur_node == ring.settings.local_node;
    if (!local) {
        cl_log(LOG_DEBUG, "[snmp_pthread] trap msg from other node trapType = %d, entitySubType = %s", f.kind,
               f.subtype.c_str());
        // The wait that follows can last minutes. Moving get first gives the producer this
        // position back in its count of free places, while the BUSY state still keeps it from
        // deleting the slot.
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        if (send_when_cvhaservice_here(
                ring, f, "[snmp_pthread] trap msg from other node, snmp thread wait %d second for Cvhaservice's coming")) {
            send_to_agent(ring, f, event);
        } else {
            // A trap from another node is not sent back to the cluster, which keeps nodes from
            // passing the same trap around.
            cl_log(LOG_DEBUG, "[snmp_pthread] waiting timeout, Cvhaservice had didn't migrate to here, so drop the trap msg");
        }
        return;
    }
    // These kinds wait for CvhaService to arrive on this node before they are forwarded; other
    // local traps are forwarded at once when it is not here.
    if (f.kind >= 19 && f.kind <= 22) {
        cl_log(LOG_DEBUG, "[snmp_pthread] trap msg occur in this node trapType = %d, entitySubType = %s", f.kind,
               f.subtype.c_str());
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        if (send_when_cvhaservice_here(
                ring, f, "[snmp_pthread] trap msg occur in this node, snmp thread wait %d second for Cvhaservice's coming")) {
            send_to_agent(ring, f, event);
        } else {
            cl_log(LOG_DEBUG, "[snmp_pthread] waiting timeout, send trap msg to other nodes");
            snmp_trap_msg_besendto_cluster(ring, slot->msg.get());
        }
        return;
    }
    // This test comes before the one for CvhaService, so these traps go to the cluster even when
    // it runs on this node.
    if (f.reason == SNMP_REASON_FORWARD || f.entity == SNMP_NET_CARD) {
        cl_log(LOG_DEBUG, "[snmp_pthread] send special trap msg to cluster, trapOccurNode = %s", f.occur_node.c_str());
        snmp_trap_msg_besendto_cluster(ring, slot->msg.get());
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (ring.flags.runs_here() != 0) {
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        send_to_agent(ring, f, event);
        return;
    }
    cl_log(LOG_DEBUG, "[snmp_pthread] send common trap msg to cluster, trapOccurNode = %s, message = %s",
           f.occur_node.c_str(), f.message.c_str());
    snmp_trap_msg_besendto_cluster(ring, slot->msg.get());
    ring.get.fetch_add(1, std::memory_order_acq_rel);
}

// The first slot from get on that holds a queued message; positions the
// producer skipped (their old, processed message still there) are passed.
snmp_trap_slot_t* next_queued_slot(snmp_trap_shared& ring) {
    for (;;) {
        const std::uint64_t get = ring.get.load(std::memory_order_acquire);
        // put is advanced only after the slot pointer is stored, so a position below put can be
        // read.
        if (get >= ring.put.load(std::memory_order_acquire)) return nullptr;
        snmp_trap_slot_t* slot = ring.slots[get % SNMP_TRAP_SLOTS].load(std::memory_order_acquire);
        if (slot != nullptr && !slot->processed.load(std::memory_order_acquire)) return slot;
        if (slot == nullptr) return nullptr;
        // Skipped positions have no semaphore post of their own. Passing them inside this loop
        // keeps one post matched to one queued message; otherwise a wake-up would be spent on an
        // old slot and the real message would stay behind.
        ring.get.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Step 2: waits for the main thread to finish writing the slot.
bool wait_for_writer(snmp_trap_shared& ring, snmp_trap_slot_t* slot) {
    for (int i = 1; i <= WRITER_WAITS; ++i) {
        // The producer posts the semaphore before it marks the slot READY, so the thread can get
        // here while the slot is still WRITING.
        if (slot->state.load(std::memory_order_acquire) != SNMP_SLOT_WRITING) return true;
        cl_log(LOG_DEBUG, "[snmp_pthread] the snmp trap message is accessed by orc main thread, wait %d", i);
        ring.env.wait_seconds(1);
    }
    // One more look after the last sleep, so a writer that finished during it is not missed.
    return slot->state.load(std::memory_order_acquire) != SNMP_SLOT_WRITING;
}

}  // namespace

snmp_trap_shared::~snmp_trap_shared() {
    // Frees queued and processed messages alike. The trap thread must have ended by then, and
    // since it is detached it cannot be joined to make sure.
    for (auto& s : slots) delete s.exchange(nullptr);
}

// send_trap and send_cluster are tested before use, but cvhaservice_node is called without a test,
// so it has to be set before the thread starts.
snmp_trap_env snmp_trap_default_env() {
    snmp_trap_env env;
    env.now = [] { return std::time(nullptr); };
    env.wait_seconds = [](unsigned s) { std::this_thread::sleep_for(std::chrono::seconds(s)); };
    env.wait_ms = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    env.ping = [](const std::vector<std::string>& addrs) { return ping_iplist(&addrs); };
    env.trap_srv_running = [](const std::string& srv) {
        // The state file is parsed again on each call, so repeated checks see a service that has
        // started in the meantime.
        return snmp_trap_srv_running_in_file(cvha::ONLINE_STATUS_XML, srv);
    };
    return env;
}

void snmp_trap_ring_put(snmp_trap_shared& ring, cvha::ha_msg_ptr msg) {
    const char* drop_line =
        "ORC main pthread want to overwrite the old non-processed trap msg, but here drop the new trap msg";
    // Relaxed order is enough here because put is written by this function alone, on the main
    // thread.
    std::uint64_t put = ring.put.load(std::memory_order_relaxed);
    // The difference counts the positions not yet passed by the trap thread, skipped ones
    // included. With put 35 and get 5 it is 30, so the ring is full and the new message is
    // dropped; with get 6 there is room for one.
    if (put - ring.get.load(std::memory_order_acquire) >= SNMP_TRAP_SLOTS) {
        ring.producer_log.log("full", LOG_WARNING, "%s", drop_line);
        return;
    }
    auto* rec = new snmp_trap_slot_t;
    rec->msg = std::move(msg);
    for (;;) {
        const int pos = static_cast<int>(put % SNMP_TRAP_SLOTS);
        snmp_trap_slot_t* old = ring.slots[pos].load(std::memory_order_acquire);
        // The fullness test has shown that get is already past this position, so the old message
        // is no longer waiting in line. It is either finished or still being sent by the trap
        // thread.
        if (old != nullptr) {
            cl_log(LOG_DEBUG, "snmp_trap_msg_buff is full, del a msg, position %d", pos);
            bool freed = false;
            for (int i = 0; i < PRODUCER_TRIES && !freed; ++i) {
                // A failed compare-exchange overwrites ready with the state it found, so it is set
                // afresh for each try.
                int ready = SNMP_SLOT_READY;
                // READY alone also describes a message still queued, so processed is tested too.
                // The exchange to WRITING then claims the slot, and it fails while the trap thread
                // holds it as BUSY.
                if (old->processed.load(std::memory_order_acquire) &&
                    old->state.compare_exchange_strong(ready, SNMP_SLOT_WRITING, std::memory_order_acq_rel)) {
                    ring.slots[pos].store(nullptr, std::memory_order_release);
                    delete old;
                    freed = true;
                } else if (ring.env.wait_ms) {
                    ring.env.wait_ms(1);
                }
            }
            if (!freed) {
                ring.producer_log.log("busy", LOG_WARNING, "msg %p is accessed by snmp thread, cannot del, insert next position",
                                   static_cast<void*>(old));
                // The busy slot stays where it is and put steps over it. For example, put 33 finds
                // position 3 busy, becomes 34, and the same record is tried at position 4.
                put = ring.put.fetch_add(1, std::memory_order_acq_rel) + 1;
                // The skip used a position: the ring may be full of queued messages now.
                if (put - ring.get.load(std::memory_order_acquire) >= SNMP_TRAP_SLOTS) {
                    ring.producer_log.log("full", LOG_WARNING, "%s", drop_line);
                    delete rec;
                    return;
                }
                continue;
            }
        }
        // Points into the message, not to a copy. It stays valid for the log line below, even
        // after the trap thread can see the slot, because that thread does not delete slots.
        const char* text = message_text(rec->msg.get());
        // The order matters: the pointer is stored before put makes the position visible, and put
        // is advanced before the post wakes the trap thread. Reversed, the thread could find an
        // empty position or no message at all.
        ring.slots[pos].store(rec, std::memory_order_release);
        ring.put.store(put + 1, std::memory_order_release);
        cl_log(LOG_DEBUG, "ORC insert the trap msg to msg queue, and post nstored semaphore");
        cl_log(LOG_DEBUG, "ORC message = %s", text);
        if (ring.nstored != nullptr) (void)Sem_post(ring.nstored);
        // Stored last, as the sign that the main thread is done with the slot. Until then the trap
        // thread waits in wait_for_writer.
        rec->state.store(SNMP_SLOT_READY, std::memory_order_release);
        return;
    }
}

// Every path that takes a slot advances get exactly once and sets processed. A path without the
// first would meet the same slot again; one without the second would leave a slot the producer can
// never reclaim.
void snmp_trap_process_next(snmp_trap_shared& ring) {
    snmp_trap_slot_t* slot = next_queued_slot(ring);
    if (slot == nullptr) {
        cl_log(LOG_WARNING, "[snmp_pthread] got a NULL snmp trap message");
        // An empty position is passed; get never runs ahead of put.
        if (ring.get.load(std::memory_order_acquire) < ring.put.load(std::memory_order_acquire))
            ring.get.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (!wait_for_writer(ring, slot)) {
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        cl_log(LOG_WARNING, "[snmp_pthread] the snmp trap message is accessed by orc main thread, send trap cancel");
        // The state is left alone because the producer may still be about to store READY. Once it
        // has, the slot meets both conditions for reuse.
        slot->processed.store(true, std::memory_order_release);
        return;
    }
    // Holds the slot against the producer from here until release_slot, even after get has moved
    // past it.
    slot->state.store(SNMP_SLOT_BUSY, std::memory_order_release);
    if (!slot->msg) {
        cl_log(LOG_WARNING, "[snmp_pthread] got a NULL trap message");
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        release_slot(slot);
        return;
    }
    const auto fields = read_fields(slot->msg.get(), ring.settings.local_node);
    if (!fields) {
        ring.get.fetch_add(1, std::memory_order_acq_rel);
        release_slot(slot);
        return;
    }
    cl_log(LOG_DEBUG, "[snmp_pthread] get a trap msg from msg queue, and go to process it");
    cl_log(LOG_DEBUG, "[snmp_pthread] message = %s", fields->message.c_str());
    // Traps from other nodes are not delayed here; the two waits below apply to them as well.
    if (fields->occur_node == ring.settings.local_node) wait_snmp_delay(ring, *fields);
    wait_trap_receivers(ring);
    wait_trap_services(ring);
    const snmp_trap_event_t event = snmp_make_trap_event(fields->subtype, fields->entity, ring.settings.local_node,
                                                         fields->container, fields->message, fields->event_time);
    // The stop flag is set before routing, but this trap is still routed. The loop in
    // snmp_trap_thread_run ends when it tests the flag afterwards, and messages queued behind this
    // one are not processed.
    if (fields->reason == SNMP_REASON_EXIT) ring.flags.set_stop();
    route_trap(ring, slot, *fields, event);
    // Comes after routing because forwarding to the cluster reads the message in the slot.
    release_slot(slot);
}

// Works in two phases: first it looks for a node running CvhaService every 2 seconds, then it
// handles one message per semaphore post. Messages queued during the first phase stay in the ring,
// and a stop in that phase leaves them unprocessed.
void snmp_trap_thread_run(snmp_trap_shared& ring) {
    for (;;) {
        // A stopping resource manager ends the wait for CvhaService too.
        if (ring.flags.stop() != 0) return;
        const auto node = ring.env.cvhaservice_node();
        if (node && !node->empty()) {
            if (*node == ring.settings.local_node) ring.flags.set_runs_here();
            cl_log(LOG_DEBUG, "[snmp_pthread] service %s is start up", SNMP_SERVICE_NAME);
            break;
        }
        ring.env.wait_seconds(SCAN_WAIT);
    }
    // The flag is tested only between messages, and the thread may be blocked on the semaphore.
    // Setting the flag from outside therefore takes effect only after another post.
    while (ring.flags.stop() == 0) {
        cl_log(LOG_DEBUG, "[snmp_pthread] waiting nstored semaphore");
        if (ring.nstored != nullptr) (void)Sem_wait(ring.nstored);
        // Limits the thread to about one message a second. It also gives the producer time to mark
        // the slot READY, and without a semaphore it sets the polling pace.
        ring.env.wait_seconds(1);
        cl_log(LOG_DEBUG, "[snmp_pthread] got nstored semaphore");
        snmp_trap_process_next(ring);
    }
}

// The thread keeps using the ring through arg, so the ring must outlive it.
void* snmp_send_trap_msg(void* arg) {
    (void)pthread_detach(pthread_self());
    sigset_t all;
    sigfillset(&all);
    // With all signals blocked here, those sent to the process are delivered to its other threads.
    // A failure is only logged and the thread runs on.
    if (pthread_sigmask(SIG_BLOCK, &all, nullptr) != 0) cl_log(LOG_DEBUG, "[snmp_pthread] set pthread mask failed");
    snmp_trap_thread_run(*static_cast<snmp_trap_shared*>(arg));
    return reinterpret_cast<void*>(1);
}

int snmp_time_to_wait(const snmp_trap_shared& ring, const char* time_text) {
    const std::time_t then = time_text != nullptr ? parse_time(time_text) : 0;
    const long long interval = static_cast<long long>(ring.env.now() - then);
    cl_log(LOG_DEBUG, "[snmp_pthread] interval_time = %d", static_cast<int>(std::clamp<long long>(interval, INT32_MIN, INT32_MAX)));
    // deadtime is unsigned, so it is widened first to let the result go negative. With a deadtime
    // of 120, an event 40 seconds old gives 110 and one 200 seconds old gives -50, which becomes
    // 0.
    const long long wait = static_cast<long long>(ring.settings.deadtime) + 30 - interval;
    return wait > 0 ? static_cast<int>(std::min<long long>(wait, INT32_MAX)) : 0;
}

int snmp_wait_cvhaservice(snmp_trap_shared& ring, int seconds) {
    cl_log(LOG_DEBUG, "[snmp_pthread] waiting %d seconds for cvhaservice's coming", seconds);
    int left = seconds;
    while (left > 0) {
        if (ring.flags.runs_here() != 0) return 1;
        // The last step is shortened to what is left, so 5 seconds are slept as 2, 2 and 1.
        const int step = std::min(left, static_cast<int>(SCAN_WAIT));
        ring.env.wait_seconds(static_cast<unsigned>(step));
        left -= step;
    }
    // Tests the flag once more after the last step. This is also the only test when seconds is 0
    // or less.
    return ring.flags.runs_here() != 0 ? 1 : 0;
}

bool snmp_trap_srv_running_in_file(const char* path, const std::string& srv) {
    const xml_doc_ptr doc = xml_parse_file(path);
    const xmlNodePtr root = xml_get_root_node(doc.get());
    if (root == nullptr) return false;
    const xmlNodePtr service = xml_get_child_node(root, "service", "srvid", srv.c_str());
    // A service the file does not know counts as running, so wait_trap_services does not wait for
    // something that may never appear.
    if (service == nullptr) return true;
    for (xmlNodePtr n = xml_get_child_node(service, "srvnode", nullptr, nullptr); n != nullptr;
         n = xml_get_next_same_type_node(n)) {
        // One node with status "1" is enough; the service need not run on this node.
        if (xml_get_prop(n, "status") == std::optional<std::string>("1")) return true;
    }
    return false;
}

int Pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    const int rc = pthread_create(thread, attr, routine, arg);
    // pthread_create returns the error number and does not set errno, so rc is what gets logged.
    if (rc != 0) cl_log(LOG_ERR, "pthread_create error, errno = %d, %s", rc, std::strerror(rc));
    return rc;
}

sem_t* Sem_open(const char* name, int flags, mode_t mode, unsigned value) {
    // The mode and the initial value are passed only with O_CREAT, the one case in which sem_open
    // reads them.
    sem_t* sem = (flags & O_CREAT) != 0 ? sem_open(name, flags, mode, value) : sem_open(name, flags);
    if (sem == SEM_FAILED) {
        // errno is saved before logging, since the log call may change it.
        const int e = errno;
        cl_log(LOG_ERR, "sem_open error for %s, errno = %d, %s", name, e, std::strerror(e));
        // SEM_FAILED is turned into null, which the ring's code tests for before it posts or
        // waits.
        return nullptr;
    }
    return sem;
}

int Sem_unlink(const char* name) {
    const int rc = sem_unlink(name);
    if (rc != 0) {
        const int e = errno;
        cl_log(LOG_ERR, "sem_unlink %s error, errno = %d, %s", name, e, std::strerror(e));
    }
    return rc;
}

int Sem_post(sem_t* sem) {
    const int rc = sem_post(sem);
    if (rc != 0) {
        const int e = errno;
        cl_log(LOG_ERR, "sem_post error, errno = %d, %s", e, std::strerror(e));
    }
    return rc;
}

int Sem_wait(sem_t* sem) {
    int rc;
    // A signal handler can interrupt the wait without a post. Waiting again keeps the caller from
    // taking that for a queued message.
    while ((rc = sem_wait(sem)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int e = errno;
        cl_log(LOG_ERR, "sem_wait error, errno = %d, %s", e, std::strerror(e));
    }
    return rc;
}

std::string Px_ipc_name(const char* name) {
    const char* env = std::getenv("PX_IPC_NAME");
    std::string prefix = env != nullptr ? env : "/";
    // The empty test also guards back(), which is undefined on an empty string. For the name "x",
    // an unset or empty variable gives "/x" and "/tmp" gives "/tmp/x".
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    return prefix + (name != nullptr ? name : "");
}

// Has to run before the thread is created, since the stack size is taken from the attributes at
// creation. The first failing call ends the set-up and its error number is returned.
int snmp_thread_attr_init(pthread_attr_t* attr) {
    int rc = pthread_attr_init(attr);
    if (rc != 0) {
        cl_log(LOG_ERR, "pthread_attr_init");
        return rc;
    }
    std::size_t size = 0;
    rc = pthread_attr_getstacksize(attr, &size);
    if (rc != 0) {
        cl_log(LOG_ERR, "pthread_attr_getstacksize");
        return rc;
    }
    cl_log(LOG_DEBUG, "Default stack size is %zuM; minimum is %uK", size / (1024 * 1024), 16U);
    rc = pthread_attr_setstacksize(attr, STACK_SIZE);
    if (rc != 0) {
        cl_log(LOG_ERR, "pthread_attr_setstacksize");
        return rc;
    }
    cl_log(LOG_DEBUG, "Now modify stack size to %zuM", static_cast<std::size_t>(STACK_SIZE) / (1024 * 1024));
    return 0;
}
