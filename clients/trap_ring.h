// The trap ring between the resource manager's main thread and its trap
// thread, and the trap thread itself: the main thread queues trap messages
// into 30 slots and posts the `nstored` semaphore; the trap thread takes them
// one by one, waits where the configuration asks (SNMP delay, reachable trap
// receivers, running trap services), then sends the trap through the AgentX
// sub-agent when CvhaService runs here, or forwards it to the cluster.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ha_msg_ptr.h"
#include "common/ratelimit.h"
#include "common/trap.h"

inline constexpr int SNMP_TRAP_SLOTS = 30;
// Reason of the trap that ends the trap thread (the resource manager's exit).
inline constexpr int SNMP_REASON_EXIT = 9;
// Reason of a trap that is always forwarded to the cluster.
inline constexpr int SNMP_REASON_FORWARD = 14;

// Slot states.
inline constexpr int SNMP_SLOT_READY = 0;    // queued, or already processed
inline constexpr int SNMP_SLOT_WRITING = 1;  // being written by the main thread
inline constexpr int SNMP_SLOT_BUSY = 2;     // being processed by the trap thread

struct snmp_trap_slot_t {
    std::atomic<int> state{SNMP_SLOT_WRITING};
    // Set once the trap thread is done with the message, so a queued message
    // (also state 0) is never taken for a processed one.
    std::atomic<bool> processed{false};
    cvha::ha_msg_ptr msg;
};

// What the trap thread waits on and talks to; the defaults are the real
// ones, tests put fakes in.
struct snmp_trap_env {
    std::function<std::time_t()> now;
    // Sleeps whole seconds (snmp_wait_seconds).
    std::function<void(unsigned)> wait_seconds;
    // Sleeps milliseconds: the main thread's wait on a busy slot.
    std::function<void(unsigned)> wait_ms;
    // Sends one trap through the AgentX sub-agent: 1 handed over, 0 lost.
    std::function<int(int kind, const snmp_trap_event_t& event)> send_trap;
    // Sends a message to every node (result not examined).
    std::function<void(ha_msg* msg)> send_cluster;
    // 1 when an address of the list answers.
    std::function<int(const std::vector<std::string>& addrs)> ping;
    // The node where CvhaService runs, when it runs somewhere; asked of the
    // main thread, which owns the service list.
    std::function<std::optional<std::string>()> cvhaservice_node;
    // Whether a trap service runs according to the cluster state file.
    std::function<bool(const std::string& srv)> trap_srv_running;
};

// The settings the thread reads, copied from the cluster record at start.
struct snmp_trap_settings {
    std::string local_node;
    unsigned deadtime = 120;  // seconds
    int snmpdelay = 0;        // seconds
    int snmptrapcheck = 0;
    std::vector<std::string> trap_addr_list;
    std::vector<std::string> trap_srv_list;
};

// The flags shared with the main thread (the cluster record's, or a test's).
struct snmp_trap_flags {
    std::function<int()> runs_here;
    std::function<void()> set_runs_here;  // also sets has-run-here
    std::function<int()> stop;
    std::function<void()> set_stop;
};

// One trap ring per process.
struct snmp_trap_shared {
    std::array<std::atomic<snmp_trap_slot_t*>, SNMP_TRAP_SLOTS> slots{};
    sem_t* nstored = nullptr;
    std::atomic<std::uint64_t> put{0};
    std::atomic<std::uint64_t> get{0};
    snmp_trap_env env;
    snmp_trap_settings settings;
    snmp_trap_flags flags;
    // The producer's warnings (peers' traps reach it): main thread only.
    cvha::LogLimiter producer_log;

    snmp_trap_shared() = default;
    snmp_trap_shared(const snmp_trap_shared&) = delete;
    snmp_trap_shared& operator=(const snmp_trap_shared&) = delete;
    ~snmp_trap_shared();
};

// The environment of the running system: real clock and sleeps, ping_iplist,
// the state file; send_trap, send_cluster and cvhaservice_node are left for
// the resource manager to set.
[[nodiscard]] snmp_trap_env snmp_trap_default_env();

// Queues a message (main thread). A full ring of unprocessed messages drops
// the new one; a slot still used by the trap thread is skipped.
void snmp_trap_ring_put(snmp_trap_shared& ring, cvha::ha_msg_ptr msg);

// Processes the next queued message (trap thread), after a post of nstored.
void snmp_trap_process_next(snmp_trap_shared& ring);

// The trap thread's loop from step 2 on, until a message is processed with
// the stop flag set. Blocks on nstored.
void snmp_trap_thread_run(snmp_trap_shared& ring);

// The trap thread body (pthread routine; the argument is the ring): detaches,
// blocks every signal, runs the loop. Returns (void*)1.
void* snmp_send_trap_msg(void* ring);

// deadtime + 30 - (now - time) when positive, else 0; time is decimal
// seconds since the epoch.
[[nodiscard]] int snmp_time_to_wait(const snmp_trap_shared& ring, const char* time_text);

// 1 as soon as the runs-here flag is set (tested before each 2 s step), 0 when
// the seconds are used up.
[[nodiscard]] int snmp_wait_cvhaservice(snmp_trap_shared& ring, int seconds);

// Whether every trap service runs: a service of the state file with a
// srvnode of status "1" runs, one missing from the file counts as running,
// an unreadable file as not running.
[[nodiscard]] bool snmp_trap_srv_running_in_file(const char* path, const std::string& srv);

// Set-up wrappers: each logs the system error and returns as the call does.
[[nodiscard]] int Pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg);
[[nodiscard]] sem_t* Sem_open(const char* name, int flags, mode_t mode, unsigned value);
int Sem_unlink(const char* name);
int Sem_post(sem_t* sem);
int Sem_wait(sem_t* sem);
// A POSIX IPC name: PX_IPC_NAME (or "/") as prefix, a '/' after a prefix
// that lacks one, then the name.
[[nodiscard]] std::string Px_ipc_name(const char* name);
// Thread attributes with a 4 MiB stack: 0 or an error number.
[[nodiscard]] int snmp_thread_attr_init(pthread_attr_t* attr);
