// The lock disk as lockdiskd keeps it: this node's heartbeat block, the
// liveness of the other nodes read from theirs, and the service and master
// locks, taken by claim-then-check so a lock never has two live holders.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/qdisk.h"

namespace cvha {

// Whole records at byte offsets of the lock disk.
class lock_disk_io {
public:
    virtual ~lock_disk_io() = default;
    [[nodiscard]] virtual bool read(off_t offset, void* buf, std::size_t len) = 0;
    [[nodiscard]] virtual bool write(off_t offset, const void* buf, std::size_t len) = 0;
};

// Values lockdiskd keeps in its own records (the layout is common/qdisk.h).
inline constexpr std::uint32_t STATUS_HB_MAGIC = 0x4C4B4831;
inline constexpr std::uint32_t CLAIM_MASTER = 0x100;

// What the arbiter needs of its surroundings; tests replace all three.
struct arbiter_env {
    std::function<long long()> now_ms;         // a monotonic clock
    std::function<int()> backoff_ms;           // a random wait of 50-300 ms
    std::function<void(int ms)> sleep_ms;      // the wait itself
};
[[nodiscard]] arbiter_env system_arbiter_env();

enum class node_status { active, dead, unknown };
[[nodiscard]] const char* node_status_name(node_status s);

class lock_arbiter {
public:
    // Reads the node and service tables, takes the slot of local, frees the
    // locks still recorded for it and writes its heartbeat block. False
    // (with a log line) when the disk cannot be read or does not list local.
    [[nodiscard]] bool start(lock_disk_io* io, const std::string& local, long deadtime_ms, arbiter_env env);

    // One heartbeat, then the other nodes' blocks read: true when a node's
    // status changed. A write failure is logged and tried again next beat.
    bool beat();
    // Reads every heartbeat block: true when a node's status changed.
    bool refresh();

    // 1 granted (or already held), 0 refused or failed.
    [[nodiscard]] int lock(const std::string& key);
    // 1 released (or not held by this node), 0 on a disk failure.
    [[nodiscard]] int unlock(const std::string& key);

    // The `qinfo` text and the status file's text.
    [[nodiscard]] std::string qinfo_xml();
    [[nodiscard]] std::string lockdisk_xml() const;

    // Frees this node's locks and zeroes its block (at SIGTERM).
    void stop();

    [[nodiscard]] std::size_t slot() const { return self_; }
    [[nodiscard]] node_status status_of(std::size_t slot) const { return peers_[slot].status; }
    [[nodiscard]] const std::vector<std::string>& nodes() const { return nodes_; }

private:
    struct peer {
        bool seen = false;
        std::uint64_t counter = 0;
        long long changed_ms = 0;
        std::uint32_t claim = 0;
        bool master = false;
        node_status status = node_status::unknown;
    };
    bool write_own();
    bool read_holder(std::size_t service, std::uint32_t* holder, std::vector<unsigned char>* record);
    bool write_holder(std::vector<unsigned char>& record, std::uint32_t holder, std::size_t service);
    // Another active node claims claim (after a refresh).
    [[nodiscard]] bool contended(std::uint32_t claim) const;
    // The slot + 1 of the active node holding the master lock, or 0.
    [[nodiscard]] std::uint32_t master_holder() const;
    [[nodiscard]] bool live_other(std::uint32_t holder) const;
    [[nodiscard]] int take(std::size_t service, bool master);
    void free_own_locks();

    lock_disk_io* io_ = nullptr;
    arbiter_env env_;
    long deadtime_ms_ = 30000;
    std::size_t self_ = 0;
    std::vector<std::string> nodes_;
    std::vector<std::string> services_;
    std::vector<peer> peers_;
    std::uint64_t counter_ = 0;
    std::uint32_t claim_ = 0;
    bool master_ = false;
};

}  // namespace cvha
