// Lock arbitration on the lock disk. Each node writes only its own heartbeat
// block and the holder word of the locks it takes or frees; liveness is a
// moving beat counter as this daemon sees it.
#include "platform/lockdiskd/arbiter.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "common/glue.h"
#include "common/qdisk.h"
#include "common/xml.h"

namespace cvha {

namespace {

// Block layout, little endian: magic at 0, node index at 4, beat counter at 8 (eight bytes), claim
// at 16, master flag at 20. write_own() and refresh() must agree on it.
constexpr std::size_t HB_SIZE = 24;
constexpr int CLAIM_ROUNDS = 3;

// Low word first. The high word is widened before the shift, because shifting a 32-bit value by 32
// is undefined.
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(qdisk_le32(p)) | static_cast<std::uint64_t>(qdisk_le32(p + 4)) << 32;
}
void put64(unsigned char* p, std::uint64_t v) {
    qdisk_put_le32(p, static_cast<std::uint32_t>(v));
    qdisk_put_le32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

// Time, waiting and randomness come in as functions, so a caller can supply its own. The steady
// clock keeps a change of the system time from making a peer look dead, and the random 50 to 300
// ms keeps two rivals from retrying in step.
arbiter_env system_arbiter_env() {
    arbiter_env env;
    env.now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    env.backoff_ms = [] {
        static std::mt19937 gen(std::random_device{}());
        return std::uniform_int_distribution<int>(50, 300)(gen);
    };
    env.sleep_ms = [](int ms) { usleep(static_cast<useconds_t>(ms) * 1000U); };
    return env;
}

const char* node_status_name(node_status s) {
    switch (s) {
    case node_status::active: return "active";
    case node_status::dead: return "dead";
    case node_status::unknown: return "unknown";
    }
    return "unknown";
}

// Loads the node and service tables, finds this node's slot, and publishes a first heartbeat with
// no claim and no master flag. It must succeed before the other methods are used, as they rely on
// self_ and io_. False means the tables, the local name or the heartbeat write failed.
bool lock_arbiter::start(lock_disk_io* io, const std::string& local, long deadtime_ms, arbiter_env env) {
    io_ = io;
    env_ = std::move(env);
    deadtime_ms_ = deadtime_ms;
    std::vector<unsigned char> info(QH_INFO_SIZE);
    if (!io_->read(QH_INFO_OFFSET, info.data(), info.size())) {
        cl_log(LOG_ERR, "lockdiskd: can not read the lock disk tables");
        return false;
    }
    const std::uint32_t service_num = qdisk_le32(info.data());
    const std::uint32_t node_num = qdisk_le32(info.data() + 4);
    // The counts come from the disk and drive the reads from the fixed-size buffer below, so they
    // are checked first.
    if (service_num > QH_SERVICE_MAX || node_num > QH_NODE_MAX) {
        cl_log(LOG_ERR, "lockdiskd: lock disk tables out of range (%u nodes, %u services)", node_num, service_num);
        return false;
    }
    const unsigned char* node_list = info.data() + 8;
    const unsigned char* service_list = node_list + QH_NODE_MAX * QH_NAME_SIZE;
    nodes_.clear();
    services_.clear();
    for (std::uint32_t i = 0; i < node_num; ++i) nodes_.push_back(qdisk_name(node_list + i * QH_NAME_SIZE));
    for (std::uint32_t i = 0; i < service_num; ++i) services_.push_back(qdisk_name(service_list + i * QH_NAME_SIZE));
    bool found = false;
    for (std::size_t j = 0; j < nodes_.size(); ++j) {
        if (!nodes_[j].empty() && nodes_[j] == local) {
            self_ = j;
            found = true;
            break;
        }
    }
    if (!found) {
        cl_log(LOG_ERR, "lockdiskd: node %s is not on the lock disk", local.c_str());
        return false;
    }
    // Slot j here matches nodes_[j]. On disk a holder is stored as j + 1, which leaves 0 for a
    // free lock.
    peers_.assign(nodes_.size(), peer{});
    // A restarted daemon goes on counting, so its beat keeps moving for the others.
    unsigned char own[HB_SIZE] = {};
    if (io_->read(status_hb_offset(self_), own, sizeof own) && qdisk_le32(own) == STATUS_HB_MAGIC) counter_ = get64(own + 8);
    claim_ = 0;
    master_ = false;
    // Holder words left from an earlier run of this node are released before the new heartbeat is
    // written, so the daemon starts out owning nothing.
    free_own_locks();
    if (!write_own()) {
        cl_log(LOG_ERR, "lockdiskd: can not write the heartbeat block of node %s", local.c_str());
        return false;
    }
    refresh();
    return true;
}

// Counter, claim and master flag go out together in one write. The counter is not advanced here,
// so publishing a claim does not count as a beat.
bool lock_arbiter::write_own() {
    unsigned char block[HB_SIZE] = {};
    qdisk_put_le32(block, STATUS_HB_MAGIC);
    qdisk_put_le32(block + 4, static_cast<std::uint32_t>(self_));
    put64(block + 8, counter_);
    qdisk_put_le32(block + 16, claim_);
    qdisk_put_le32(block + 20, master_ ? 1 : 0);
    return io_->write(status_hb_offset(self_), block, sizeof block);
}

// A failed write is only logged; the counter has moved anyway, so the next good write still shows
// a change. Returns true when some node's status changed.
bool lock_arbiter::beat() {
    ++counter_;
    if (!write_own()) cl_log(LOG_ERR, "lockdiskd: heartbeat write failed");
    return refresh();
}

// Rereads the peers' blocks and judges them by this node's own clock, so the nodes' clocks need
// not agree.
bool lock_arbiter::refresh() {
    const long long now = env_.now_ms();
    bool changed = false;
    for (std::size_t j = 0; j < peers_.size(); ++j) {
        peer& p = peers_[j];
        const node_status before = p.status;
        if (j == self_) {
            p.status = node_status::active;
            changed |= before != p.status;
            continue;
        }
        unsigned char block[HB_SIZE] = {};
        // The age check is skipped as well, so a read error here cannot turn a peer dead.
        if (!io_->read(status_hb_offset(j), block, sizeof block)) continue;  // keep what was known
        // A block without the magic, or with another slot's index, drops all that was remembered
        // of the peer, including its claim and master flag.
        if (qdisk_le32(block) != STATUS_HB_MAGIC || qdisk_le32(block + 4) != j) {
            p = peer{};
        } else {
            const std::uint64_t counter = get64(block + 8);
            // The first sight counts as a beat. With a deadtime of 30000 ms, a counter first seen
            // at 1000 that never moves stays active until 31000, then 30000 >= 30000 makes it
            // dead.
            if (!p.seen || counter != p.counter) {
                p.seen = true;
                p.counter = counter;
                p.changed_ms = now;
            }
            p.claim = qdisk_le32(block + 16);
            p.master = qdisk_le32(block + 20) == 1;
            p.status = now - p.changed_ms >= deadtime_ms_ ? node_status::dead : node_status::active;
        }
        if (before != p.status) {
            cl_log(LOG_INFO, "lockdiskd: node %s is %s", nodes_[j].c_str(), node_status_name(p.status));
            changed = true;
        }
    }
    return changed;
}

// Reads the whole record so that write_holder() can put it back with nothing but the holder word
// changed. On a failed read the holder is left as the caller set it.
bool lock_arbiter::read_holder(std::size_t service, std::uint32_t* holder, std::vector<unsigned char>* record) {
    record->assign(QH_SERVLOCK_SIZE, 0);
    if (!io_->read(servlock_offset(service), record->data(), record->size())) return false;
    *holder = qdisk_le32(record->data() + QH_NAME_SIZE);
    return true;
}

bool lock_arbiter::write_holder(std::vector<unsigned char>& record, std::uint32_t holder, std::size_t service) {
    qdisk_put_le32(record.data() + QH_NAME_SIZE, holder);
    return io_->write(servlock_offset(service), record.data(), record.size());
}

// Holder 2 means peers_[1]. Zero is tested first, as 0 - 1 would wrap around. A holder that is
// dead, unknown or out of range does not block a takeover.
bool lock_arbiter::live_other(std::uint32_t holder) const {
    if (holder == 0 || holder > peers_.size() || holder - 1 == self_) return false;
    return peers_[holder - 1].status == node_status::active;
}

bool lock_arbiter::contended(std::uint32_t claim) const {
    for (std::size_t j = 0; j < peers_.size(); ++j) {
        if (j != self_ && peers_[j].status == node_status::active && peers_[j].claim == claim) return true;
    }
    return false;
}

// The master lock has no record of its own: the flag in a live node's heartbeat block is the lock.
// Returns the 1-based number of the first such node other than this one, or 0.
std::uint32_t lock_arbiter::master_holder() const {
    for (std::size_t j = 0; j < peers_.size(); ++j) {
        if (j != self_ && peers_[j].status == node_status::active && peers_[j].master) {
            return static_cast<std::uint32_t>(j + 1);
        }
    }
    return 0;
}

// Takes a lock in steps: check the holder, publish a claim, look for rival claims, check the
// holder again, then write it. Returns 1 when this node holds the lock, also if it did already,
// and 0 otherwise. For the master lock the service argument is ignored.
int lock_arbiter::take(std::size_t service, bool master) {
    const std::uint32_t self_id = static_cast<std::uint32_t>(self_ + 1);
    std::vector<unsigned char> record;
    std::uint32_t holder = 0;
    refresh();
    if (master) {
        if (master_) return 1;
        holder = master_holder();
    } else if (!read_holder(service, &holder, &record)) {
        return 0;
    }
    if (holder == self_id) return 1;
    if (live_other(holder)) return 0;

    // Service 0 claims as 1, since 0 in the block means no claim.
    const std::uint32_t claim = master ? CLAIM_MASTER : static_cast<std::uint32_t>(service + 1);
    const auto withdraw = [this] {
        claim_ = 0;
        if (!write_own()) cl_log(LOG_ERR, "lockdiskd: can not withdraw a claim");
    };
    bool alone = false;
    for (int round = 0; round < CLAIM_ROUNDS && !alone; ++round) {
        // The claim is written before the rivals' blocks are read. When two nodes both do this, at
        // least one sees the other and steps back; read first, and both could find themselves
        // alone.
        claim_ = claim;
        if (!write_own()) {
            withdraw();
            return 0;
        }
        refresh();
        alone = !contended(claim);
        if (!alone) {
            withdraw();
            // If both saw each other, both have withdrawn, and the unequal waits let one go first.
            // With the system backoff, three contended rounds wait at most 900 ms in total.
            env_.sleep_ms(env_.backoff_ms());
        }
    }
    if (!alone) return 0;

    // Our claim is on the disk before this read: a node that finished its
    // own claim earlier has written its holder by now.
    if (master) {
        holder = master_holder();
    } else if (!read_holder(service, &holder, &record)) {
        withdraw();
        return 0;
    }
    // This repeats the earlier test because the lock may have been taken while this node was
    // claiming or waiting.
    if (live_other(holder)) {
        withdraw();
        return 0;
    }
    if (master) {
        master_ = true;
    } else if (!write_holder(record, self_id, service)) {
        withdraw();
        return 0;
    }
    // The claim is dropped after the holder word is written, so a rival finds one or the other.
    // For the master lock, this single write sets the flag and clears the claim at once.
    claim_ = 0;
    if (!write_own()) {
        if (master) master_ = false;
        return 0;
    }
    return 1;
}

// The key "node" stands for the master lock and is matched before the service names. An unknown
// key returns 0, the same as a lock that is held elsewhere.
int lock_arbiter::lock(const std::string& key) {
    if (key == "node") return take(0, true);
    for (std::size_t i = 0; i < services_.size(); ++i) {
        if (!services_[i].empty() && services_[i] == key) return take(i, false);
    }
    cl_log(LOG_WARNING, "lock %s is not on the lock disk", key.c_str());
    return 0;
}

// Releasing a lock this node does not hold counts as success and leaves the holder word alone, so
// another node's lock is not freed. Zero means an unknown key or a disk error.
int lock_arbiter::unlock(const std::string& key) {
    const std::uint32_t self_id = static_cast<std::uint32_t>(self_ + 1);
    if (key == "node") {
        if (!master_) {
            cl_log(LOG_INFO, "lockdiskd: master lock is not held by this node");
            return 1;
        }
        master_ = false;
        if (!write_own()) {
            // The flag goes back up so that memory does not claim a release that failed; later
            // beats keep publishing it and the caller can try again.
            master_ = true;
            return 0;
        }
        return 1;
    }
    for (std::size_t i = 0; i < services_.size(); ++i) {
        if (services_[i].empty() || services_[i] != key) continue;
        std::vector<unsigned char> record;
        std::uint32_t holder = 0;
        if (!read_holder(i, &holder, &record)) return 0;
        if (holder != self_id) {
            cl_log(LOG_INFO, "lockdiskd: lock %s is not held by this node", key.c_str());
            return 1;
        }
        return write_holder(record, 0, i) ? 1 : 0;
    }
    cl_log(LOG_WARNING, "lock %s is not on the lock disk", key.c_str());
    return 0;
}

// Covers the service locks; the master flag is left to the callers. A lock that cannot be read is
// skipped, and one failure does not keep the rest from being freed.
void lock_arbiter::free_own_locks() {
    const std::uint32_t self_id = static_cast<std::uint32_t>(self_ + 1);
    for (std::size_t i = 0; i < services_.size(); ++i) {
        std::vector<unsigned char> record;
        std::uint32_t holder = 0;
        if (read_holder(i, &holder, &record) && holder == self_id && !write_holder(record, 0, i)) {
            cl_log(LOG_ERR, "lockdiskd: can not free lock %s", services_[i].c_str());
        }
    }
}

// Locks are freed while the heartbeat block still stands, and the block is zeroed afterwards. That
// write also removes a published claim or master flag.
void lock_arbiter::stop() {
    free_own_locks();
    unsigned char zero[HB_SIZE] = {};
    if (!io_->write(status_hb_offset(self_), zero, sizeof zero)) {
        cl_log(LOG_ERR, "lockdiskd: can not clear the heartbeat block");
    }
    claim_ = 0;
    master_ = false;
}

// Holders are read from the disk at the time of the call, while node status comes from the last
// refresh(). A service is listed only if its holder is active, so a lock left by a dead node is
// not shown as running. The master lock does not appear.
std::string lock_arbiter::qinfo_xml() {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "qinfo", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    for (std::size_t j = 0; j < nodes_.size(); ++j) {
        xmlNodePtr n = xmlNewChild(root, nullptr, BAD_CAST "node", nullptr);
        xmlNewProp(n, BAD_CAST "name", BAD_CAST nodes_[j].c_str());
        xmlNewProp(n, BAD_CAST "status", BAD_CAST node_status_name(peers_[j].status));
    }
    for (std::size_t i = 0; i < services_.size(); ++i) {
        std::vector<unsigned char> record;
        std::uint32_t holder = 0;
        if (!read_holder(i, &holder, &record) || holder == 0 || holder > nodes_.size()) continue;
        if (peers_[holder - 1].status != node_status::active) continue;
        xmlNodePtr s = xmlNewChild(root, nullptr, BAD_CAST "service", nullptr);
        xmlNewProp(s, BAD_CAST "name", BAD_CAST services_[i].c_str());
        xmlNewProp(s, BAD_CAST "runnode", BAD_CAST nodes_[holder - 1].c_str());
    }
    return xml_dump_doc(doc.get()).value_or("");
}

// Works from memory alone, without touching the disk. All names sit under a single "node" element,
// with the status as an attribute of each name.
std::string lock_arbiter::lockdisk_xml() const {
    xml_doc_ptr doc(xmlNewDoc(BAD_CAST "1.0"));
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "lockdisk", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr list = xmlNewChild(root, nullptr, BAD_CAST "node", nullptr);
    for (std::size_t j = 0; j < nodes_.size(); ++j) {
        // xmlNewTextChild escapes characters such as & in the content, which xmlNewChild would
        // not.
        xmlNodePtr n = xmlNewTextChild(list, nullptr, BAD_CAST "name", BAD_CAST nodes_[j].c_str());
        xmlNewProp(n, BAD_CAST "status", BAD_CAST node_status_name(peers_[j].status));
    }
    return xml_dump_doc(doc.get()).value_or("");
}

}  // namespace cvha
