// Lock arbitration with two simulated nodes on one image file laid out as
// the administration library lays out a lock disk: holders, dead holders,
// a node starting while another holds a lock, and contended claims.
#include "platform/lockdiskd/arbiter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "common/qdisk.h"
#include "tests/support/sandbox.h"

namespace {

using cvha::lock_arbiter;
using cvha::node_status;

// Runs lock_arbiter objects as two nodes in one process: each has its own descriptor on a shared
// image file, and all of them read one simulated clock. Nothing really waits; time moves only when
// a test adds to now_ or when an arbiter backs off through sleep_ms, which also calls a hook where
// a test can change the other node's block. Checks look at the raw image as well as at return
// values, so they cover what reached the disk and not just what an arbiter remembers. Setting
// fail_ makes a node's reads and writes fail until it is cleared.
class file_disk : public cvha::lock_disk_io {
public:
    explicit file_disk(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~file_disk() override { close(fd_); }
    bool read(off_t offset, void* buf, std::size_t len) override {
        return !fail_ && pread(fd_, buf, len, offset) == static_cast<ssize_t>(len);
    }
    bool write(off_t offset, const void* buf, std::size_t len) override {
        return !fail_ && pwrite(fd_, buf, len, offset) == static_cast<ssize_t>(len);
    }
    bool fail_ = false;

private:
    int fd_;
};

// Stores the low byte first, whatever the host's byte order: 0x100 becomes the bytes 00 01 00 00.
void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* p) {
    // Each byte is widened before the shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A formatted and initialised lock disk: magic, tables, service lock names,
// status ids, zero heartbeat blocks.
std::string make_image(const std::vector<std::string>& nodes, const std::vector<std::string>& services) {
    const std::string path = cvha_test::make_temp_dir() + "/lockdisk.img";
    // What is not written below stays zero, and that matters: a zero holder word means a free
    // lock, and a zero heartbeat block means a node that never wrote.
    std::vector<unsigned char> img(0x88000, 0);
    put32(img, 0, QDISK_MAGIC);
    put32(img, 4, 1);
    put32(img, QH_INFO_OFFSET, static_cast<std::uint32_t>(services.size()));
    put32(img, QH_INFO_OFFSET + 4, static_cast<std::uint32_t>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::memcpy(&img[QH_INFO_OFFSET + 8 + i * QH_NAME_SIZE], nodes[i].data(), nodes[i].size());
    }
    for (std::size_t i = 0; i < services.size(); ++i) {
        // Service names come after all QH_NODE_MAX node fields, used or not: with two nodes,
        // service 0 is in field QH_NODE_MAX, not in field 2.
        const std::size_t field = QH_INFO_OFFSET + 8 + (QH_NODE_MAX + i) * QH_NAME_SIZE;
        std::memcpy(&img[field], services[i].data(), services[i].size());
        // The name is repeated at the start of the service's own lock record; the holder word
        // follows it at QH_NAME_SIZE.
        std::memcpy(&img[servlock_offset(i)], services[i].data(), services[i].size());
    }
    // Every possible slot gets its id, not just the slots that have a node name.
    for (std::uint32_t j = 0; j < QH_NODE_MAX; ++j) {
        put32(img, static_cast<std::size_t>(status_id_offset(j)), status_id_of(j));
    }
    cvha_test::write_file(path, std::string(img.begin(), img.end()));
    return path;
}

// Returns slot + 1 of the holder, or 0 for a free lock, so n2 in slot 1 shows as 2. It opens the
// image anew and is therefore not affected by a test's fail_ flag.
std::uint32_t holder_on_disk(const std::string& path, std::size_t service) {
    file_disk d(path);
    unsigned char rec[QH_SERVLOCK_SIZE] = {};
    EXPECT_TRUE(d.read(servlock_offset(service), rec, sizeof rec));
    return get32(rec + QH_NAME_SIZE);
}

class Arbiter : public ::testing::Test {
protected:
    void SetUp() override {
        cvha_test::reset_sandbox();
        cvha::log_init("arbitertest", LOG_LOCAL6, 0, false);
        // The order gives the numbers used below: n1 is slot 0 and n2 slot 1, web is service 0 and
        // db:1 service 1.
        image_ = make_image({"n1", "n2"}, {"web", "db:1"});
    }
    cvha::arbiter_env env() {
        cvha::arbiter_env e;
        e.now_ms = [this] { return now_; };
        // A fixed wait keeps runs repeatable. Three waits add 300 ms, far below the deadtime of
        // 2000, so no node dies just because another one backs off.
        e.backoff_ms = [] { return 100; };
        e.sleep_ms = [this](int ms) {
            // The clock moves before the hook runs, so what the hook writes counts as written at
            // the end of the wait.
            now_ += ms;
            ++backoffs_;
            if (on_backoff_) on_backoff_();
        };
        return e;
    }
    long long now_ = 1000000;
    int backoffs_ = 0;
    std::function<void()> on_backoff_;
    std::string image_;
    static constexpr long kDeadtime = 2000;
};

TEST_F(Arbiter, StartNeedsTheNodeListed) {
    file_disk d(image_);
    lock_arbiter a;
    EXPECT_FALSE(a.start(&d, "n3", kDeadtime, env()));
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("node n3 is not on the lock disk"), std::string::npos);
    lock_arbiter b;
    ASSERT_TRUE(b.start(&d, "n2", kDeadtime, env()));
    EXPECT_EQ(b.slot(), 1U);
    EXPECT_EQ(b.status_of(0), node_status::unknown);  // n1 never wrote its block
}

TEST_F(Arbiter, HolderKeepsItsLockWhileItBeats) {
    file_disk d1(image_), d2(image_);
    lock_arbiter n1, n2;
    ASSERT_TRUE(n1.start(&d1, "n1", kDeadtime, env()));
    ASSERT_TRUE(n2.start(&d2, "n2", kDeadtime, env()));
    EXPECT_EQ(n2.status_of(0), node_status::active);  // in use: active during the first deadtime
    EXPECT_EQ(n1.lock("web"), 1);
    EXPECT_EQ(n1.lock("web"), 1);  // held already
    EXPECT_EQ(holder_on_disk(image_, 0), 1U);
    // Five rounds add 5000 ms, more than twice the deadtime, yet n1 stays active because n2 sees
    // its counter move in each round.
    for (int i = 0; i < 5; ++i) {
        now_ += 1000;
        n1.beat();
        n2.beat();
        EXPECT_EQ(n2.lock("web"), 0);
    }
    EXPECT_EQ(n2.unlock("web"), 1);  // not its lock: nothing changes
    EXPECT_EQ(holder_on_disk(image_, 0), 1U);
    EXPECT_EQ(n2.lock("db:1"), 1);
    EXPECT_EQ(holder_on_disk(image_, 1), 2U);
    // Keys are compared whole: db is only the front part of db:1 and must not match it.
    EXPECT_EQ(n2.lock("db"), 0);
    EXPECT_NE(cvha_test::read_file(cvha::HA_LOG).find("lock db is not on the lock disk"), std::string::npos);

    const std::string q = n1.qinfo_xml();
    EXPECT_NE(q.find("<node name=\"n2\" status=\"active\"/>"), std::string::npos) << q;
    EXPECT_NE(q.find("<service name=\"web\" runnode=\"n1\"/>"), std::string::npos) << q;
    EXPECT_NE(q.find("<service name=\"db:1\" runnode=\"n2\"/>"), std::string::npos) << q;

    EXPECT_EQ(n1.unlock("web"), 1);
    EXPECT_EQ(holder_on_disk(image_, 0), 0U);
    EXPECT_EQ(n2.lock("web"), 1);
}

TEST_F(Arbiter, DeadHolderLosesItsLocks) {
    file_disk d1(image_), d2(image_);
    lock_arbiter n1, n2;
    ASSERT_TRUE(n1.start(&d1, "n1", kDeadtime, env()));
    ASSERT_TRUE(n2.start(&d2, "n2", kDeadtime, env()));
    ASSERT_EQ(n1.lock("web"), 1);
    // The image has no service called node, so this key is the master lock; it is taken over from
    // a dead holder just like a service lock.
    ASSERT_EQ(n1.lock("node"), 1);
    EXPECT_EQ(n2.lock("node"), 0);
    // n1 stops beating: n2 waits a whole deadtime of its own clock.
    now_ += kDeadtime - 1;
    // At 1999 ms without a change n1 still counts as active, so the beat reports nothing and the
    // lock stays refused.
    EXPECT_FALSE(n2.beat());
    EXPECT_EQ(n2.lock("web"), 0);
    now_ += 1;
    // The limit is inclusive: at exactly 2000 ms n1 turns dead, and this beat reports the change.
    EXPECT_TRUE(n2.beat());
    EXPECT_EQ(n2.status_of(0), node_status::dead);
    EXPECT_NE(n2.lockdisk_xml().find("<name status=\"dead\">n1</name>"), std::string::npos) << n2.lockdisk_xml();
    // The disk still names n1 as holder of web at this point, but a dead holder is not reported as
    // running it.
    EXPECT_EQ(n2.qinfo_xml().find("runnode=\"n1\""), std::string::npos);
    EXPECT_EQ(n2.lock("web"), 1);
    EXPECT_EQ(n2.lock("node"), 1);
    EXPECT_EQ(holder_on_disk(image_, 0), 2U);
}

TEST_F(Arbiter, NodeStartingWhileAnotherHolds) {
    file_disk d1(image_), d2(image_);
    lock_arbiter n1;
    ASSERT_TRUE(n1.start(&d1, "n1", kDeadtime, env()));
    ASSERT_EQ(n1.lock("web"), 1);
    now_ += 10 * kDeadtime;  // n2 starts much later; n1 beats on
    n1.beat();
    lock_arbiter n2;
    ASSERT_TRUE(n2.start(&d2, "n2", kDeadtime, env()));
    EXPECT_EQ(n2.lock("web"), 0);
    // A restarted holder frees what it held before.
    lock_arbiter again;
    // Stands for a reboot of n1: same name and disk, but a new object that remembers no locks, so
    // what it frees must come from the records on the disk.
    ASSERT_TRUE(again.start(&d1, "n1", kDeadtime, env()));
    EXPECT_EQ(holder_on_disk(image_, 0), 0U);
    // Succeeds without waiting for a deadtime, because the restart itself has cleared the holder.
    EXPECT_EQ(n2.lock("web"), 1);
}

TEST_F(Arbiter, ContendedClaimBacksOffThenGivesUp) {
    file_disk d1(image_), d2(image_);
    lock_arbiter n1, n2;
    ASSERT_TRUE(n1.start(&d1, "n1", kDeadtime, env()));
    ASSERT_TRUE(n2.start(&d2, "n2", kDeadtime, env()));
    // n2's block shows a claim on web (slot 0 -> 1), its counter moving.
    auto claim_by_n2 = [&](std::uint32_t claim) {
        std::vector<unsigned char> b(24, 0);
        unsigned char cur[24] = {};
        ASSERT_TRUE(d2.read(status_hb_offset(1), cur, sizeof cur));
        // The present block is copied first, so only the counter and the claim change and the rest
        // of n2's block stays valid.
        std::memcpy(b.data(), cur, sizeof cur);
        b[8]++;
        put32(b, 16, claim);
        ASSERT_TRUE(d2.write(status_hb_offset(1), b.data(), b.size()));
    };
    claim_by_n2(1);
    on_backoff_ = [&] {
        // n1 has withdrawn before it waits.
        unsigned char own[24] = {};
        ASSERT_TRUE(d1.read(status_hb_offset(0), own, sizeof own));
        EXPECT_EQ(get32(own + 16), 0U);
        // Renewing the claim in each wait keeps the contention up in every round, so n1 waits
        // three times and then returns 0.
        claim_by_n2(1);
    };
    EXPECT_EQ(n1.lock("web"), 0);
    EXPECT_EQ(backoffs_, 3);
    // The holder word is still 0, so a lost contention leaves no trace in the lock record.
    EXPECT_EQ(holder_on_disk(image_, 0), 0U);

    // The other claimant withdraws during the first wait: the next round wins.
    backoffs_ = 0;
    on_backoff_ = [&] { claim_by_n2(0); };
    claim_by_n2(1);
    // The first check sees the claim, the single wait runs the hook that withdraws it, and the
    // next check finds the way free.
    EXPECT_EQ(n1.lock("web"), 1);
    EXPECT_EQ(backoffs_, 1);
    EXPECT_EQ(holder_on_disk(image_, 0), 1U);
    // A claim on another lock does not stand in the way.
    claim_by_n2(2);
    EXPECT_EQ(n1.lock("db:1"), 1);
}

TEST_F(Arbiter, DiskFailureAndStop) {
    file_disk d1(image_), d2(image_);
    lock_arbiter n1, n2;
    ASSERT_TRUE(n1.start(&d1, "n1", kDeadtime, env()));
    ASSERT_TRUE(n2.start(&d2, "n2", kDeadtime, env()));
    ASSERT_EQ(n1.lock("web"), 1);
    d1.fail_ = true;
    // A failed unlock must not make the arbiter forget the lock: the record still names n1, and
    // stop has to free it once the disk works again.
    EXPECT_EQ(n1.unlock("web"), 0);
    EXPECT_EQ(n1.lock("db:1"), 0);
    d1.fail_ = false;
    n1.stop();
    EXPECT_EQ(holder_on_disk(image_, 0), 0U);
    unsigned char own[24] = {};
    ASSERT_TRUE(d1.read(status_hb_offset(0), own, sizeof own));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(own), sizeof own), std::string(sizeof own, '\0'));
    n2.beat();
    // A zeroed block reads as unknown rather than dead. The clock has not moved in this test, so
    // n2 gets the lock without any deadtime passing.
    EXPECT_EQ(n2.status_of(0), node_status::unknown);
    EXPECT_EQ(n2.lock("web"), 1);
}

}  // namespace
